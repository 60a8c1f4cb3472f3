// The directory reads of one file-transfer session. A local read is answered
// by the core at once; a read on the peer is only started by a core call and
// answered later by a session event, which the session's file model passes
// in. Pending reads are kept per path (or job id), joined to their answers,
// failed when they time out and when the connection starts again.
#pragma once

#include "models/file_records.h"
#include "models/pending_result.h"
#include "platform/clock.h"

#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class VelmoraImpl;

// A read that failed: the core's error, a time-out or a restarted session.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long each kind of read on the peer may wait for its answer.
struct FetcherTimeouts {
    int remoteReadMs = 30000;
    int emptyDirsMs = 2000;
    int recursiveMs = 2000;
};

class FileFetcher : public QObject {
    Q_OBJECT
public:
    FileFetcher(VelmoraImpl &core, std::function<QUuid()> getSessionID,
                std::shared_ptr<UiClock> clock = makeQtUiClock(), FetcherTimeouts timeouts = {});
    ~FileFetcher() override;

    QUuid sessionId() const { return getSessionID_(); }
    int generation() const { return generation_; }

    QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
    QCoro::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
    // Every item below path (hidden ones included), before the folder is deleted.
    QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(int jobId, QString path, bool isLocal);

    // Waits for an answer of the peer; a second wait for the same key throws.
    PendingResult<QList<FileDirectory>> registerReadEmptyDirsTask(const QString &path);
    PendingResult<FileDirectory> registerReadRecursiveTask(int jobId);

    // The connection (re)started: pending directory reads of the last one fail.
    void beginRemoteSession();
    bool hasPendingRemoteRead(const QString &path) const;
    bool isLikelyRemoteHomeResponse(const QString &path) const;

    // Answers from the session's events ("file_dir", "empty_dirs", "job_error").
    void tryCompleteTask(const std::optional<QString> &value, const std::optional<QString> &isLocal);
    void tryCompleteEmptyDirsTask(const std::optional<QString> &value, const std::optional<QString> &isLocal);
    bool tryCompleteRemoteTaskWithError(const QString &err);
    void tryCompleteRecursiveTaskWithError(int jobId, const QString &err);

private:
    struct RemoteReadTask {
        bool showHidden = false;
        PendingResult<FileDirectory> completer;
        PendingResult<bool> finished; // when the task leaves the table, whatever the outcome
        std::unique_ptr<UiTimer> timer;
    };
    template <typename T> struct Wait {
        PendingResult<T> result;
        std::unique_ptr<UiTimer> timer;
    };

    QCoro::Task<FileDirectory> fetchRemote(QString path, bool showHidden);
    std::shared_ptr<RemoteReadTask> remoteTask(const QString &path) const;
    std::shared_ptr<RemoteReadTask> registerReadTask(const QString &path, bool showHidden);
    // Removes the task when it is still the path's; answers whether it was.
    bool removeTask(const QString &path, const std::shared_ptr<RemoteReadTask> &task);

    VelmoraImpl &core_;
    std::function<QUuid()> getSessionID_;
    std::shared_ptr<UiClock> clock_;
    FetcherTimeouts timeouts_;
    int generation_ = 0;
    // In the order the reads were registered.
    std::vector<std::pair<QString, std::shared_ptr<RemoteReadTask>>> remoteReads_;
    std::map<QString, std::shared_ptr<Wait<QList<FileDirectory>>>> emptyDirReads_;
    std::map<int, std::shared_ptr<Wait<FileDirectory>>> recursiveReads_;
};

} // namespace velmora
