/*
 * Runs one file-transfer tab: the constructor starts a session bundle for the peer, registers it
 * and lays out the local pane, the remote pane and the job list in one row. While droppedFiles is
 * not empty, withDroppedFiles keeps that row inside a panel, and puts it back when the list
 * empties. Files dropped on the remote pane become upload jobs in handleDragDone. The destructor
 * removes the widgets that use the session first, then hands the bundle to dispose, a detached
 * task that closes it without needing the page.
 */
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/instance_services.h"

#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/file_transfer/dropped_files_panel.h"
#include "desktop/file_transfer/file_manager_view.h"
#include "desktop/file_transfer/job_list_view.h"
#include "desktop/session_notices.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/dropped_upload.h"
#include "models/file_model.h"
#include "models/model.h"
#include "models/pending_result.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/window_services.h"

#include <QDebug>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <filesystem>

namespace velmora {

namespace {

// One tag per peer, not per session: peer 123 has the tag ft_123 whichever tab registered last, so
// dispose compares bundles before it removes the entry.
QString registryTag(const QString &peerId) { return QStringLiteral("ft_") + peerId; }

VelmoraImpl &coreOf(AppInstance &app) { return app.platformFFI().ffiBind(); }

} // namespace

// ---- drop target ----------------------------------------------------------------

PaneDropArea::PaneDropArea(QWidget *pane, std::function<void(const QStringList &)> onDrop, QWidget *parent)
    : QWidget(parent), pane_(pane), onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane_);
}

// Keeps local files only: a drag of one file and one web address gives one path. An empty list,
// also given for missing data, means there is nothing to take.
QStringList PaneDropArea::localPaths(const QMimeData *mime) {
    QStringList out;
    if (!mime) return out;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile()) out << url.toLocalFile();
    return out;
}

void PaneDropArea::dragEnterEvent(QDragEnterEvent *e) {
    // An entry that is not accepted refuses the drag, so one without local files gets no drop
    // here.
    if (!localPaths(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void PaneDropArea::dragMoveEvent(QDragMoveEvent *e) {
    if (!localPaths(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void PaneDropArea::dropEvent(QDropEvent *e) {
    const QStringList paths = localPaths(e->mimeData());
    if (paths.isEmpty()) return;
    e->acceptProposedAction();
    // The callback may be empty, as it is for the local pane's area, and calling an empty
    // std::function would throw.
    if (onDrop_) onDrop_(paths);
}

// ---- page -----------------------------------------------------------------------

FileManagerPage::FileManagerPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController,
                                 TransferDockLinkPtr dock, QWidget *parent)
    : QWidget(parent), droppedFiles(args.droppedFiles.value_or(QStringList())), instance_(instance),
      args_(std::move(args)), tabController_(tabController),
      dock_(dock ? std::move(dock) : std::make_shared<TransferDockLink>(false)) {
    setObjectName(QStringLiteral("fileManagerPage"));
    setAutoFillBackground(true);
    // 1. A hidden tab keeps its page (the tab host's stack only hides it):
    //    the session and the panes stay as they are.
    // 2.
    ffi_ = std::make_shared<FFI>(instance, QUuid::createUuid());
    // start() consumes its argument, so it gets a copy: args_.id is still needed for the tag, the
    // tab selection and the tear-down. The kind is set to file transfer whatever the caller
    // passed.
    StartArgs start = args_;
    start.kind = ConnType::fileTransfer;
    notices_ = std::make_unique<SessionNotices>(*ffi_);
    ffi_->start(std::move(start));
    // 3. and 9. run after the first frame.
    QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
    // 4. A dialog of a docked tab first brings the tab's window up.
    TransferDockLinkPtr link = dock_;
    // The hook captures the shared link and not the page, so it does not depend on the page's
    // life.
    ffi_->onBeforeDialog = [link] {
        if (link->docked() && link->open) link->open();
    };
    // 5.
    instance.registry().put<FFI>(ffi_, registryTag(args_.id));
    // 6.
    wakelockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The key is this page's own; dispose is given a copy, so that it disables with the same key.
    WakelockManager::enable(instance, wakelockKey_);
    // 7.
    qDebug().noquote() << QStringLiteral("File manager page init success with id ") + args_.id;
    // 8. The session's dialogs are drawn inside this page, not over the window.
    notices_->dialogs().setOverlayState(std::make_shared<OverlayKeyState>(this));
    // 10. Back in the foreground, the job list paints its rows again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) ffi_->fileModel().jobController.jobTable.notify();
    });

    // The body: local pane, remote pane and job list at 3 : 3 : 2.
    FileModel &files = ffi_->fileModel();
    row_ = new QWidget(this);
    row_->setObjectName(QStringLiteral("fileManagerRow"));
    auto *rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(8, 8, 8, 8);
    rowLayout->setSpacing(8);
    localArea_ = new PaneDropArea(new FileManagerView(files.localController, *ffi_), {}, row_);
    localArea_->setObjectName(QStringLiteral("localPaneArea"));
    QPointer<FileManagerPage> self(this);
    remoteArea_ = new PaneDropArea(
        new FileManagerView(files.remoteController, *ffi_),
        [self](const QStringList &paths) {
            if (self) runDetached(self->handleDragDone(paths, true), QStringLiteral("File drop: "));
        },
        row_);
    remoteArea_->setObjectName(QStringLiteral("remotePaneArea"));
    jobList_ = new JobListPanel(*ffi_, row_);
    // In a row 832 wide, 32 go to margins and gaps and the remaining 800 are split into 300, 300
    // and 200, as far as the widgets' minimum widths allow.
    rowLayout->addWidget(localArea_, 3);
    rowLayout->addWidget(remoteArea_, 3);
    rowLayout->addWidget(jobList_, 2);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Kept because withDroppedFiles swaps the content of this layout between the row and the
    // panel.
    body_ = layout;
    layout->addWidget(row_);
    droppedFiles.subscribe(this, [this](const QStringList &) { withDroppedFiles(); });
    // Files that came with the start arguments are there already, so the panel is set up now and
    // not only at the next change.
    withDroppedFiles();
}

// The order matters: whatever reads the session goes first, and the session last. Closing it takes
// longer than this destructor, so dispose gets copies and a share of the bundle instead of the
// page.
FileManagerPage::~FileManagerPage() {
    // An open picker answers "nothing" before the pane it shows goes.
    if (auto *picker = qobject_cast<QDialog *>(picker_.data())) picker->reject();
    // Closing a dialog with WA_DeleteOnClose only schedules its deletion, which would come after
    // the panes' session has been given up, so it is deleted here. After an earlier deletion the
    // pointer is null and this does nothing.
    delete picker_;
    // The panel goes before the row it holds and the session it reads.
    if (panel_) {
        // Takes the row out, so that deleting the panel leaves it for its own delete further down.
        panel_->takeChild();
        delete panel_;
    }
    // The session's dialogs live in this page's overlay, which goes now.
    ffi_->dismissAllDialogs();
    ffi_->onBeforeDialog = {};
    notices_.reset();
    // The panes go before the bundle whose controllers they show.
    delete row_;
    row_ = nullptr;
    runDetached(dispose(ffi_, QPointer<AppInstance>(&instance_), args_.id, wakelockKey_),
                QStringLiteral("File manager page tear-down: "));
}

FFI &FileManagerPage::ffi() const {
    if (!ffi_) throw std::logic_error("the file manager page has no session yet");
    return *ffi_;
}

// All arguments are taken by value, because they then live in the coroutine's frame and outlast
// the page whose destructor starts the task. If the application is gone already, there is nothing
// left to undo.
QCoro::Task<void> FileManagerPage::dispose(std::shared_ptr<FFI> owned, QPointer<AppInstance> app, QString peerId,
                                           QString wakelockKey) {
    if (!app) co_return;
    // The window keeps the bundle while it closes; when the window goes
    // first, the bundle goes with it and the rest is skipped.
    const QString holdTag = QStringLiteral("disposing:") + owned->sessionId().toString(QUuid::WithoutBraces);
    app->registry().put<FFI>(owned, holdTag);
    std::weak_ptr<FFI> weak = owned;
    FFI *raw = owned.get();
    // Given up on purpose: with a share of its own, this task would keep the bundle alive past the
    // window and the expiry test below could never fail.
    owned.reset();
    // After the wait, raw may be used only when this holds, since the bundle may have been freed
    // along with the window.
    auto alive = [&] { return app && !weak.expired(); };
    // The bundle's close first lets the file model keep the panes' folders
    // as peer options, which needs the session still open, and only then
    // closes the session in the core.
    try {
        QCoro::Task<void> close = raw->close();
        co_await std::move(close);
    } catch (const std::exception &e) {
        // A failed close is only logged, as the dialogs, the wakelock and the registry entries
        // still have to be cleared.
        qDebug().noquote() << QStringLiteral("Failed to close the session of ") + peerId + QStringLiteral(": ") +
                                  QString::fromUtf8(e.what());
    }
    if (!alive()) co_return;
    raw->dismissAllDialogs();
    WakelockManager::disable(*app, wakelockKey);
    // A new tab of the same peer may have registered its own bundle meanwhile.
    InstanceRegistry &registry = app->registry();
    if (registry.find<FFI>(registryTag(peerId)) == raw) registry.remove<FFI>(registryTag(peerId));
    // Removed last, because this may free the bundle raw points to.
    registry.remove<FFI>(holdTag);
}

// Runs from a zero timer, so the constructor has finished and the session may even have closed by
// now, which is why closed() is tested.
void FileManagerPage::afterFirstFrame() {
    // 3. No box for a docked tab: its window is not seen.
    if (!dock_->docked() && !ffi_->closed()) {
        QPointer<AppInstance> app(&instance_);
        try {
            const UiServices ui = uiServicesOfCore(coreOf(instance_));
            dialogsOf(*ffi_).showLoading(ui.tr(QStringLiteral("Connecting...")), [app] {
                if (app) runDetached(app->windowServices().closeConnection(), QStringLiteral("[closeConnection] "));
            });
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to show the connecting box: ") + QString::fromUtf8(e.what());
        }
    }
    // 9.
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
}

// Brings the layout in line with the list. Waiting files without a panel create one, and an empty
// list with a panel takes it down; the other two cases change nothing, so files added while the
// panel is up do not make a second one.
void FileManagerPage::withDroppedFiles() {
    const bool waiting = !droppedFiles().isEmpty();
    if (waiting && !panel_) {
        QPointer<FileManagerPage> self(this);
        std::function<void()> onClose;
        if (tabController_) {
            QPointer<DesktopTabController> controller(tabController_);
            const QString key = args_.id;
            // The tab is looked up by its key when the close is asked for, as an index taken now
            // would be wrong once tabs are moved or closed. A negative index means the tab has
            // gone.
            onClose = [controller, key] {
                if (!controller) return;
                const int at = controller->indexOf(key);
                if (at < 0) return;
                const auto &tab = controller->state().tabs[size_t(at)];
                // The handler is copied before the call, since closing may remove the tab that
                // holds it.
                if (auto close = tab.onTabCloseButton) close();
            };
        }
        body_->removeWidget(row_);
        panel_ = new DroppedFilesPanel(
            *ffi_, droppedFiles,
            [self]() -> QCoro::Task<std::optional<QString>> {
                if (!self) co_return std::nullopt;
                QCoro::Task<std::optional<QString>> pick = self->chooseRemoteFolder();
                auto picked = co_await std::move(pick);
                co_return picked;
            },
            row_, std::move(onClose), dock_, makeQtUiClock(), this);
        body_->addWidget(panel_);
        return;
    }
    if (!waiting && panel_) {
        // The row has to leave the panel before the delete, or it would be deleted as the panel's
        // child.
        QWidget *row = panel_->takeChild();
        delete panel_;
        row->setParent(this);
        body_->addWidget(row);
        // Changing a widget's parent hides it, so it must be shown again.
        row->show();
    }
}

// Answers with the remote pane's folder when the user confirms. It answers nothing on cancel or
// Escape, when a picker is already open, or when the page's destructor rejects the dialog.
QCoro::Task<std::optional<QString>> FileManagerPage::chooseRemoteFolder() {
    QPointer<FileManagerPage> self(this);
    if (picker_) co_return std::nullopt;
    FileController &remote = ffi_->fileModel().remoteController;
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("remoteFolderPicker"));
    dialog->setModal(true);
    dialog->resize(680, 520);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(QStringLiteral("選擇遠端儲存位置"), dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    // The same pane: browsing here moves the remote pane too.
    layout->addWidget(new FileManagerView(remote, *ffi_, dialog), 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("pickerCancel"));
    auto *use = new QPushButton(QStringLiteral("使用此資料夾"), dialog);
    use->setObjectName(QStringLiteral("pickerUse"));
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    layout->addLayout(buttons);
    // The confirm button is usable only while the remote pane has a path, checked now and after
    // each change of directory. With the button as context object, the connection ends when the
    // button does.
    auto follow = [use, &remote] { use->setEnabled(!remote.directory().path.isEmpty()); };
    follow();
    connect(&remote, &FileController::directoryChanged, use, follow);
    PendingResult<std::optional<QString>> chosen;
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(use, &QPushButton::clicked, dialog, [dialog, &remote] {
        if (!remote.directory().path.isEmpty()) dialog->accept();
    });
    // Read when the dialog ends, however it ends (Escape included).
    connect(dialog, &QDialog::finished, dialog, [chosen, &remote](int result) mutable {
        chosen.complete(result == QDialog::Accepted ? std::optional<QString>(remote.directory().path) : std::nullopt);
    });
    picker_ = dialog;
    // open() returns at once, unlike exec(), so no nested event loop runs; the task itself waits
    // below.
    dialog->open();
    QCoro::Task<std::optional<QString>> wait = chosen.wait();
    const std::optional<QString> answer = co_await std::move(wait);
    co_return answer;
}

// Works in two steps: upload jobs for all the entries, then the folders reported by
// droppedEmptyFolders, created one after another. The paths are taken by value because the
// caller's list may be gone after the first wait.
QCoro::Task<void> FileManagerPage::handleDragDone(QStringList paths, bool onRemotePane) {
    if (!onRemotePane) co_return;
    QPointer<FileManagerPage> self(this);
    QList<DroppedEntry> entries;
    QSet<QString> seen;
    for (const QString &path : paths) {
        // A path listed twice is uploaded once.
        if (seen.contains(path)) continue;
        seen.insert(path);
        DroppedEntry e;
        e.path = path;
        // Local paths from a QUrl use forward slashes on Windows too, so /home/a/b.txt and
        // C:/a/b.txt both give b.txt.
        e.name = path.section(QLatin1Char('/'), -1);
        std::error_code ec;
        const std::filesystem::path native(path.toStdString());
        // With an error code this does not throw: a path that cannot be examined counts as no
        // directory, and file_size below then reports the error.
        e.directory = std::filesystem::is_directory(native, ec);
        if (!e.directory) {
            // Links are followed for the length of a dropped file.
            const auto size = std::filesystem::file_size(native, ec);
            // One unreadable length ends the whole drop before any job starts, since the jobs are
            // started after this loop.
            if (ec) throw std::runtime_error("Cannot retrieve length of file: " + path.toStdString());
            e.size = qint64(size);
        }
        entries << e;
    }
    if (entries.isEmpty()) co_return;
    FileModel &files = ffi_->fileModel();
    FileController &remote = files.remoteController;
    // Folder and options are copied before the first wait, so both steps use the folder shown at
    // the drop, even if the user browses on meanwhile.
    const QString target = remote.directory().path;
    const bool peerWindows = remote.options().isWindows;
    const bool showHidden = remote.options().showHidden;
    startDroppedJobs(coreOf(instance_), files.jobController, ffi_->sessionId(), entries, target, peerWindows,
                     showHidden);
    // Keeps the bundle, and with it the fetcher in use, alive through the wait even if the page
    // goes.
    std::shared_ptr<FFI> hold = ffi_;
    QCoro::Task<QStringList> read = droppedEmptyFolders(files.fileFetcher, entries, target, peerWindows, showHidden);
    const QStringList folders = co_await std::move(read);
    if (!self || hold->closed()) co_return;
    for (const QString &folder : folders) {
        QCoro::Task<void> create = files.remoteController.createDirWithRemote(folder, true);
        co_await std::move(create);
        // The page may have gone during each creation; the remaining folders are then left out.
        if (!self) co_return;
    }
}

} // namespace velmora
