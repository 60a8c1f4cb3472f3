/*
 * Turns raw paths into checked transfer entries and, as a separate step, adds up what they
 * contain. The check is strict: one bad path fails the whole drop, so a returned list is never
 * partial. The count uses the sizes stored in file entries and walks only the folders, pausing
 * regularly for the event loop.
 */
#include "models/dropped_paths.h"

#include "platform/async_util.h"

#include <QDir>
#include <QPointer>
#include <QSet>

#include <filesystem>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Items walked between two turns of the event loop.
constexpr int kItemsPerTurn = 256;

fs::path nativePath(const QString &path) { return fs::path(path.toStdString()); }

} // namespace

QList<DroppedEntry> readDroppedPathsNow(const QStringList &paths) {
    QList<DroppedEntry> out;
    QSet<QString> seen;
    for (const QString &raw : paths) {
        if (!QDir::isAbsolutePath(raw) || !raw.startsWith(QLatin1Char('/')))
            throw DropFormatError(QStringLiteral("請拖入已儲存的本機檔案。"));
        // Cleaning comes before the duplicate test, so "/a/b/" and "/a/x/../b" both become "/a/b"
        // and give one entry.
        const QString path = QDir::cleanPath(raw);
        if (seen.contains(path)) continue;
        seen.insert(path);
        std::error_code ec;
        // Looks at the item itself, so a link is neither a regular file nor a folder and is
        // refused, as is a missing path.
        const fs::file_status status = fs::symlink_status(nativePath(path), ec);
        const bool regular = !ec && fs::is_regular_file(status);
        const bool folder = !ec && fs::is_directory(status);
        if (!regular && !folder) throw DropFormatError(QStringLiteral("檔案不存在或不支援此捷徑，請拖入原始檔案。"));
        // For "/home/u/a.txt" the name is "a.txt"; for "/" it is empty, which the next test
        // rejects.
        const QString name = path.section(QLatin1Char('/'), -1);
        const QString parent = QDir::cleanPath(path + QStringLiteral("/.."));
        if (name.isEmpty() || parent == path)
            throw DropFormatError(QStringLiteral("請拖入檔案或資料夾，不支援整個磁碟。"));
        DroppedEntry entry;
        entry.directory = folder;
        entry.name = name;
        entry.path = path;
        // A file's length; the file-system error, when it cannot be read, goes on.
        if (regular) entry.size = qint64(fs::file_size(nativePath(path)));
        out.append(entry);
    }
    if (out.isEmpty()) throw DropFormatError(QStringLiteral("沒有可傳送的檔案。"));
    return out;
}

QCoro::Task<QList<DroppedEntry>> readDroppedPaths(QStringList paths) { co_return readDroppedPathsNow(paths); }

QCoro::Task<DroppedTotals> countDroppedFiles(QList<DroppedEntry> entries, QObject *context,
                                             std::function<bool()> keepGoing) {
    QPointer<QObject> guard(context);
    DroppedTotals totals;
    // Runs on across entries: after a folder of 200 items, the first pause comes at item 56 of the
    // next one.
    int sinceTurn = 0;
    for (const DroppedEntry &entry : entries) {
        if (!entry.directory) {
            totals.totalBytes += entry.size;
            ++totals.fileCount;
            continue;
        }
        // Links are neither followed nor counted.
        fs::recursive_directory_iterator it(nativePath(entry.path), fs::directory_options::none), end;
        for (; it != end; ++it) {
            if (++sinceTurn >= kItemsPerTurn) {
                sinceTurn = 0;
                const bool alive = co_await nextTurn(guard.data());
                // Tested before keepGoing is called, so a context destroyed during the pause ends
                // the walk without calling it again.
                if (!alive || !guard) {
                    totals.complete = false;
                    co_return totals;
                }
            }
            if (!keepGoing()) {
                totals.complete = false;
                co_return totals;
            }
            const fs::file_status status = it->symlink_status();
            if (!fs::is_regular_file(status)) continue;
            totals.totalBytes += qint64(it->file_size());
            ++totals.fileCount;
        }
    }
    co_return totals;
}

} // namespace velmora
