// The page of one file-transfer session with one peer: it owns the
// session's bundle and shows the local pane, the remote pane and the job
// list side by side (3 : 3 : 2), or, while files dropped for the peer wait,
// the dropped-files panel. Files dragged from the desktop onto the remote
// pane are sent into the folder it shows. Closing the page keeps the
// panes' folders before the session closes.
#pragma once

#include "common/start_args.h"
#include "desktop/file_transfer/dropped_files_panel.h"
#include "desktop/tabs/tab_controller.h"
#include "models/transfer_dock_link.h"
#include "platform/rx.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QBoxLayout;
class QMimeData;

namespace velmora {

class AppInstance;
class DesktopTabController;
class DroppedFilesPanel;
class FFI;
class FileController;
class JobListPanel;
class SessionNotices;

// Wraps a pane as a target for files dragged from the desktop.
class PaneDropArea : public QWidget {
    Q_OBJECT
public:
    PaneDropArea(QWidget *pane, std::function<void(const QStringList &)> onDrop, QWidget *parent = nullptr);
    QWidget *pane() const { return pane_; }
    // The local paths of a drag (none for items without a file).
    static QStringList localPaths(const QMimeData *mime);

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    QWidget *pane_;
    std::function<void(const QStringList &)> onDrop_;
};

class FileManagerPage : public QWidget, public SessionBundlePage {
    Q_OBJECT
public:
    // args: the request of the tab's peer; its dropped files wait to be sent.
    FileManagerPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController = nullptr,
                    TransferDockLinkPtr dock = nullptr, QWidget *parent = nullptr);
    ~FileManagerPage() override;

    const QString &id() const { return args_.id; }
    // The session's bundle; throws before the page made it.
    FFI &ffi() const;
    std::shared_ptr<FFI> sharedFfi() const { return ffi_; }
    FFI *sessionBundle() const override { return ffi_.get(); }
    TransferDockLink &dock() const { return *dock_; }
    // Absolute local paths that wait to be sent; the panel shows while any wait.
    Rx<QStringList> droppedFiles;

    // Lets the user pick a folder on the peer; none when cancelled.
    QCoro::Task<std::optional<QString>> chooseRemoteFolder();
    // Files and folders dragged from the desktop onto a pane (only the
    // remote pane sends them).
    QCoro::Task<void> handleDragDone(QStringList paths, bool onRemotePane);

    DroppedFilesPanel *droppedFilesPanel() const { return panel_; }
    QWidget *paneRow() const { return row_; }
    PaneDropArea *localArea() const { return localArea_; }
    PaneDropArea *remoteArea() const { return remoteArea_; }
    JobListPanel *jobList() const { return jobList_; }
    // The remote-folder picker while it is open.
    QWidget *folderPicker() const { return picker_; }

private:
    void afterFirstFrame();
    void withDroppedFiles();
    static QCoro::Task<void> dispose(std::shared_ptr<FFI> owned, QPointer<AppInstance> app, QString peerId,
                                     QString wakelockKey);

    AppInstance &instance_;
    StartArgs args_;
    QPointer<DesktopTabController> tabController_;
    TransferDockLinkPtr dock_;
    std::shared_ptr<FFI> ffi_;
    // The session's dialogs and toasts, drawn inside this page.
    std::unique_ptr<SessionNotices> notices_;
    QString wakelockKey_;
    QBoxLayout *body_ = nullptr;
    QWidget *row_ = nullptr;
    PaneDropArea *localArea_ = nullptr;
    PaneDropArea *remoteArea_ = nullptr;
    JobListPanel *jobList_ = nullptr;
    QPointer<DroppedFilesPanel> panel_;
    QPointer<QWidget> picker_;
};

} // namespace velmora
