// The file-transfer state of one session bundle: the directory fetcher and
// the job list, and the entry of the file-transfer events the bundle's
// dispatcher routes to it by name.
#pragma once

#include "models/event_fields.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

namespace velmora {

class FFI;

class FileModel : public QObject {
    Q_OBJECT
public:
    explicit FileModel(FFI &parent);

    // The bundle's session id; throws once the bundle is gone.
    QUuid sessionId() const;

    FileFetcher fileFetcher;
    JobController jobController;

    // A file-transfer session (re)connected: reads of the last connection fail.
    QCoro::Task<void> onReady();

    void receiveFileDir(const EventMap &evt);
    void receiveEmptyDirs(const EventMap &evt);
    void handleJobError(const EventMap &evt);

private:
    QPointer<FFI> parent_;
};

} // namespace velmora
