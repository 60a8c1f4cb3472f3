// Sends dropped local files and folders into one folder of the peer: one
// transfer job per item, all of them one conflict batch, and the empty
// sub-folders of each dropped folder created below the folder's own name
// (not below wherever the local pane happens to be).
#pragma once

#include "models/dropped_paths.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

namespace velmora {

class FileFetcher;
class JobController;
class VelmoraImpl;

// The folders to create on the peer for the empty folders found below the
// dropped folders (local side): target, the folder's name, then its place
// below the dropped folder, in the peer's path style.
QCoro::Task<QStringList> droppedEmptyFolders(FileFetcher &fetcher, QList<DroppedEntry> entries, QString target,
                                             bool peerWindows, bool showHidden);

// Adds one job per entry, registers them as one conflict batch and starts
// each transfer into target joined with the entry's name. Answers the ids.
QList<int> startDroppedJobs(VelmoraImpl &core, JobController &jobs, const QUuid &sessionId,
                            const QList<DroppedEntry> &entries, const QString &target, bool peerWindows,
                            bool includeHidden);

} // namespace velmora
