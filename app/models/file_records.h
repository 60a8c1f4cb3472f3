// The records file transfer shares: directory entries and listings as the
// core reports them, a pane's view options, the sort orders, the rows of the
// job list and the source of job ids, and path functions for the two path
// styles (POSIX and Windows).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

class AppInstance;
class VelmoraImpl;

// A listing or entry whose JSON lacks a key or holds one of another type.
class FileRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One item of a directory listing.
struct Entry {
    int entryType = 4;       // below 3 a folder kind, 3 a drive, above 3 a file kind
    qint64 modifiedTime = 0; // seconds since 1970-01-01 UTC
    QString name;
    QString path; // set by FileDirectory::format
    qint64 size = 0;

    bool isDrive() const { return entryType == 3; }
    bool isDirectory() const { return entryType < 3; }
    bool isFile() const { return entryType > 3; }
    QDateTime lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000); }

    // The four keys are required with their JSON types; path stays empty.
    static Entry fromJson(const nlohmann::json &map);
};

enum class SortBy { name, modified, type, size };
// "Name", "Modified", "Type", "Size".
QString sortByText(SortBy sort);

class FileDirectory {
public:
    int id = 0;
    QString path;
    // Shared so that panes and selections hold the same entries.
    QList<std::shared_ptr<Entry>> entries;

    FileDirectory() = default;
    FileDirectory(const FileDirectory &) = default;
    FileDirectory(FileDirectory &&) noexcept = default;
    FileDirectory &operator=(const FileDirectory &) = default;
    FileDirectory &operator=(FileDirectory &&) noexcept = default;
    ~FileDirectory();

    void clear();
    static FileDirectory fromJson(const nlohmann::json &map);
    // Sets each entry's path (listing path joined with its name in the
    // style), then sorts when a key is given.
    void format(bool isWindows, std::optional<SortBy> sort = std::nullopt, bool ascending = true);
    void changeSortStyle(SortBy sort, bool ascending = true);
};

struct DirectoryOptions {
    QString home;
    bool showHidden = false;
    bool isWindows = false;
    void clear() { *this = DirectoryOptions(); }
};

// References to one pane's current options and listing.
struct DirectoryData {
    DirectoryOptions &options;
    FileDirectory &directory;
};

enum class JobType { transfer, deleteFile, deleteDir };
enum class JobState { none, inProgress, done, error, paused };

// The label of a state, before translation ("" for paused, which is not translated).
QString jobStateLabel(JobState state);

using TranslateText = std::function<QString(const QString &)>;

// One row of a session's job list.
struct JobProgress {
    JobType type = JobType::transfer;
    JobState state = JobState::none;
    bool fileNumReported = false;
    int id = 0;
    int fileNum = 0;
    double speed = 0;
    std::optional<qint64> speedSampledAt; // ms of the UI clock when the last progress came
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    int fileCount = 0;
    bool isRemote = false;
    QString path;
    QString jobName;
    QString err; // "cancel" and "skipped" are special

    QString percentText() const;
    // The state word of the row, translated.
    QString display(const TranslateText &tr) const;
    // The status line; a finished row reads as complete (finishedSize = totalSize).
    QString getStatus(const TranslateText &tr);
};

// The source of job ids, one per window: the core's "transfer-job-id", or a
// counter of the window's own when the core cannot give one. The counter
// never hands out an id the core gave, nor one twice.
class JobID {
public:
    int next(VelmoraImpl &core);
    int counter() const { return counter_; }
    // The window's instance.
    static JobID &of(AppInstance &instance);

private:
    int counter_ = 0;
};

namespace PathUtil {

QString join(const QString &base, const QString &name, bool isWindows);
QString dirname(const QString &path, bool isWindows);
QStringList split(const QString &path, bool isWindows);
// The path of path relative to from, in the style.
QString relative(const QString &path, const QString &from, bool isWindows);
bool validName(const QString &name, bool isWindows);
// The place below currentPath that path names, mapped below otherPath on
// the other side.
QString getOtherSidePath(const QString &currentPath, const QString &path, bool isWindows, const QString &otherPath,
                         bool otherIsWindows);

} // namespace PathUtil

} // namespace velmora
