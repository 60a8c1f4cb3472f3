// The file-transfer state of one session bundle: the directory fetcher, the
// job list, the local and the remote pane and the queue of overwrite
// questions, wired to each other and to the bundle; and the entry of the
// file-transfer events the bundle's dispatcher routes to it by name.
#pragma once

#include "models/event_fields.h"
#include "models/file_controller.h"
#include "models/file_dialog_event_loop.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class FFI;
class VelmoraImpl;

class SessionEvents;

class FileModel : public QObject {
    Q_OBJECT
public:
    explicit FileModel(FFI &parent);
    ~FileModel() override;

    // The bundle's session id; throws once the bundle is gone.
    QUuid sessionId() const;

    // The file events: folder listings, jobs and their questions, and the
    // connection's readiness (the transfer speeds start again).
    void registerEvents(SessionEvents &events);

    FileFetcher fileFetcher;
    JobController jobController;
    FileController localController;
    FileController remoteController;
    FileDialogEventLoop evtLoop;
    // The tick box of the last overwrite dialog.
    bool fileConfirmCheckboxRemember = false;

    // A file-transfer session (re)connected: reads of the last connection
    // fail, the questions are asked again and both panes get ready.
    QCoro::Task<void> onReady();
    // The page goes: questions stop, dialogs close, the panes keep their folders.
    QCoro::Task<void> close();
    QCoro::Task<void> refreshAll();

    void receiveFileDir(const EventMap &evt);
    void receiveEmptyDirs(const EventMap &evt);
    void handleJobError(const EventMap &evt);
    // A job ended: its pane learns it, and both panes re-read their folders
    // when the job changed them.
    QCoro::Task<void> onJobDone(EventMap evt);

    // ---- overwrite questions ----
    void postOverrideFileConfirm(const EventMap &evt);
    QCoro::Task<void> overrideFileConfirm(EventMap evt, std::optional<bool> overrideConfirm, bool skip);
    QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                           bool isIdentical);

private:
    VelmoraImpl &core_;
    QPointer<FFI> parent_;
};

} // namespace velmora
