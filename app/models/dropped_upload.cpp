/*
 * Prepares the two halves of an upload: the destination paths of empty sub-folders, and the
 * transfer jobs for the dropped items. Both build peer paths from the target and the entry's own
 * name, so the folders land in the same tree as the files. The first half only computes paths and
 * leaves creating them to its caller.
 */
#include "models/dropped_upload.h"

#include "generated_bridge/velmora_impl.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"
#include "platform/async_util.h"

#include <QDebug>

namespace velmora {

QCoro::Task<QStringList> droppedEmptyFolders(FileFetcher &fetcher, QList<DroppedEntry> entries, QString target,
                                             bool peerWindows, bool showHidden) {
    QStringList out;
    for (const DroppedEntry &entry : entries) {
        if (!entry.directory) continue;
        QCoro::Task<QList<FileDirectory>> read = fetcher.readEmptyDirs(entry.path, true, showHidden);
        const QList<FileDirectory> empties = co_await std::move(read);
        for (const FileDirectory &dir : empties) {
            QString rel;
            try {
                // Example: for "/home/u/docs" an empty "/home/u/docs/a/b" gives "a/b", and target
                // "/dst" on a non-Windows peer leads to "/dst/docs/a/b".
                rel = PathUtil::relative(dir.path, entry.path, false);
            } catch (const std::exception &) {
                continue; // another root: not below the dropped folder
            }
            // The slash matters: "../x" lies outside and is skipped, while a folder really named
            // "..x" is kept.
            if (rel != QLatin1String(".") && (rel == QLatin1String("..") || rel.startsWith(QLatin1String("../")))) {
                qDebug().noquote() << QStringLiteral("Skipped an empty folder outside the dropped folder: ") + dir.path;
                continue;
            }
            const QString destination =
                rel == QLatin1String(".") ? entry.name : PathUtil::join(entry.name, rel, peerWindows);
            out << PathUtil::join(target, destination, peerWindows);
        }
    }
    co_return out;
}

QList<int> startDroppedJobs(VelmoraImpl &core, JobController &jobs, const QUuid &sessionId,
                            const QList<DroppedEntry> &entries, const QString &target, bool peerWindows,
                            bool includeHidden) {
    QList<int> ids;
    for (const DroppedEntry &d : entries) {
        Entry entry;
        entry.name = d.name;
        entry.path = d.path;
        entry.size = d.size;
        entry.entryType = d.directory ? 0 : 4;
        entry.modifiedTime = 0;
        // One id is added per entry in the same order; the sending loop relies on ids[i] belonging
        // to entries[i].
        ids << jobs.addTransferJob(entry, false);
    }
    // All ids must exist before the batch is registered, and it is registered before the first
    // send, so no transfer starts outside it.
    jobs.registerTransferConflictBatch(ids);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const DroppedEntry &d = entries[i];
        const QString to = PathUtil::join(target, d.name, peerWindows);
        runDetached(core.sessionSendFiles(sessionId, ids[i], d.path, to, 0, includeHidden, false, d.directory),
                    QStringLiteral("sessionSendFiles: "));
    }
    return ids;
}

} // namespace velmora
