/*
 * Keeps member computers as tabs of the main window. attach puts one workspace into the app's
 * registry and makes it the target of the tab controller's, the portal's and, where several
 * windows are in use, the window manager's callbacks. Requests then reach open or openMemberFiles,
 * which demand a launch token and either jump to the tab with that key or add a new one. Selecting
 * a tab moves the core's current session and quiets the other remote pages. closeTab and
 * closeWindow ask before closing, while closeMemberTabs and endMemberWork do not. The static
 * functions look the workspace up through of and fall back to a harmless answer when there is
 * none.
 */
#include "desktop/orvo/orvo_workspace.h"

#include "common/shared_state.h"
#include "common/widgets/svg_icon.h"
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/remote/remote_page.h"
#include "desktop/remote/remote_page_toolbar.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/tabs/close_confirm.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "generated_bridge/velmora_impl.h"
#include "models/input_model.h"
#include "models/reconnect_status.h"
#include "models/registry_tags.h"
#include "models/state_model.h"
#include "orvo/orvo_controller.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QApplication>
#include <QPalette>

namespace velmora {
namespace {

// Marks a password as a launch token. open and openMemberFiles turn away anything without it, so
// an ordinary password gets no member tab.
const QString kLaunchPrefix = QStringLiteral("orvo-launch:");
// Compared with the selected tab's key in homeSelected, so it must equal the key the Home tab was
// added under.
const QString kHome = QStringLiteral("Home");

const QByteArray kDesktopIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M21 3H3c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2h6v2H7v2h10v-2h-2v-2h6c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2z"/></svg>)");
const QByteArray kDesktopOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M21 3H3c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2h6v2H7v2h10v-2h-2v-2h6c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zm0 13H3V5h18v11z"/></svg>)");

// A member tab's toolbar, with a state of its own for as long as the tab lives.
std::function<RemoteToolbar *(RemotePage &)> toolbarFor(AppInstance &app, const QString &key) {
    // Made once here and captured by the builder, so a toolbar built again for the same page finds
    // the state of the earlier one.
    auto state = std::make_shared<ToolbarState>(app.core());
    AppInstance *a = &app;
    return [a, state, key](RemotePage &page) -> RemoteToolbar * {
        return new RemoteToolbar(*a, remotePageToolbarConfig(page, key, state));
    };
}

const QByteArray kFolderOpenIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 6h-8l-2-2H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2zm0 12H4V8h16v10z"/></svg>)");
const QByteArray kFolderOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M9.17 6l2 2H20v10H4V6h5.17M10 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2h-8l-2-2z"/></svg>)");

// The prefix keeps the two kinds of tab apart, as a desktop tab uses the bare peer id: "123" and
// "ft_123" can be open side by side.
QString memberFilesKey(const QString &peerId) { return QStringLiteral("ft_") + peerId; }

// A file page counts however it was started; a remote page counts when a launch token started it.
bool isMemberPage(QWidget *page) {
    if (qobject_cast<FileManagerPage *>(page)) return true;
    auto *remote = qobject_cast<RemotePage *>(page);
    return remote && remote->launchedByToken();
}

} // namespace

// No QObject parent, because the registry holds the object by shared pointer and a parent would
// delete it a second time.
OrvoWorkspace::OrvoWorkspace(AppInstance &app, DesktopTabController &controller)
    : QObject(nullptr), app_(app), controller_(&controller) {}

void OrvoWorkspace::attach(AppInstance &app, DesktopTabController &controller) {
    app.core().mainInitInputSource();
    app.stateGlobal().getInputSource(true);
    auto workspace = std::shared_ptr<OrvoWorkspace>(new OrvoWorkspace(app, controller));
    // Registered before the openers are set, since open and openMemberFiles find the workspace
    // through the registry.
    app.registry().put<OrvoWorkspace>(workspace);
    app.stateGlobal().windowId = 0;
    OrvoWorkspace *w = workspace.get();
    controller.onSelected = [w](const QString &key) { w->selected(key); };
    controller.onRemoved = [w](int, const QString &key) { w->removed(key); };
    AppInstance *a = &app;
    app.orvoController().setMemberTabs(w);
    app.orvoController().setTabOpener([a](const QString &peerId, const QString &token, const QString &label) {
        return open(*a, StartArgs{.id = peerId, .password = token}, label);
    });
    // detach tests the same condition, so the two hooks set here are the ones it clears.
    if (app.multiWindow && app.platformFFI().isBound()) {
        app.multiWindowManager().setOpenMemberSession([a](const StartArgs &request) { return open(*a, request); });
        // A request without a password becomes an empty string, which lacks the token prefix, so
        // openMemberFiles answers false.
        app.multiWindowManager().setOpenMemberFiles([a](const StartArgs &request) {
            return openMemberFiles(*a, request.id, request.password.value_or(QString()),
                                   request.droppedFiles.value_or(QStringList()));
        });
    }
}

// The portal and window manager let go of the workspace before the registry does, so none of them
// keeps a pointer to a deleted object. A second call finds nothing through of and returns.
void OrvoWorkspace::detach(AppInstance &app) {
    if (!of(app)) return;
    app.orvoController().setTabOpener({});
    app.orvoController().setMemberTabs(nullptr);
    if (app.multiWindow && app.platformFFI().isBound()) {
        app.multiWindowManager().setOpenMemberSession({});
        app.multiWindowManager().setOpenMemberFiles({});
    }
    app.registry().remove<OrvoWorkspace>();
}

// Also null once the tab controller is destroyed, because controller_ is a QPointer. That lets
// callers use controller_ unchecked right after this call, but not after a co_await.
OrvoWorkspace *OrvoWorkspace::of(AppInstance &app) {
    OrvoWorkspace *w = app.registry().find<OrvoWorkspace>();
    return w && w->controller_ ? w : nullptr;
}

// Lists remote pages however they were started; callers that mean member computers test
// launchedByToken themselves.
QList<RemotePage *> OrvoWorkspace::remotePages() const {
    QList<RemotePage *> out;
    if (!controller_) return out;
    for (const auto &tab : controller_->state().tabs)
        if (auto *page = qobject_cast<RemotePage *>(tab.page.data())) out << page;
    return out;
}

// Gives the core the session of the page now shown and makes the other remote pages let go of
// input. A Home or file tab matches no remote page, so then all of them are quieted and the core's
// current session is not changed.
void OrvoWorkspace::selected(const QString &key) {
    const auto &s = controller_->state();
    // A notice whose key is not that of the selected tab is dropped, as is one that comes while
    // the selection is out of range.
    if (s.selected < 0 || s.selected >= int(s.tabs.size()) || s.tabs[size_t(s.selected)].key != key) return;
    if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
    QWidget *shown = s.tabs[size_t(s.selected)].page;
    for (RemotePage *page : remotePages()) {
        if (page == shown) {
            runDetached(app_.core().setCurSessionId(page->sessionId()), QStringLiteral("setCurSessionId: "));
            continue;
        }
        // Only the selected computer may reconnect by itself or hold the pointer.
        ReconnectStatus &reconnect = page->ffi().ffiModel().reconnectStatus();
        // A reconnect that is not automatic keeps running in the background.
        if (reconnect.active() && reconnect.isAuto()) reconnect.stop();
        page->ffi().inputModel().gameMode().stop();
        page->ffi().inputModel().enterOrLeave(false);
    }
    // Full screen ends when the tab shown is no remote page, such as Home or a file tab.
    if (!qobject_cast<RemotePage *>(shown) && app_.stateGlobal().fullscreen()) app_.stateGlobal().setFullscreen(false);
}

// Drops the connection type that open set up under the same key, then counts again.
void OrvoWorkspace::removed(const QString &key) {
    RegistryTags tags(app_.registry());
    ConnectionTypeState::remove(tags, key);
    app_.stateGlobal().forgetPeerInputIndicators(key);
    count();
}

// Counted afresh from the tabs rather than stepped up and down, so the number cannot drift.
// Without a registered observable nothing happens.
void OrvoWorkspace::count() {
    RegistryTags tags(app_.registry());
    if (auto *n = tags.lookup<RemoteCountState::Observable>(RemoteCountState::tag())) n->set(int(remotePages().size()));
}

bool OrvoWorkspace::open(AppInstance &app, const StartArgs &request, const QString &label) {
    const QString &peerId = request.id;
    const std::optional<QString> &password = request.password;
    OrvoWorkspace *w = of(app);
    if (!w || !password || !password->startsWith(kLaunchPrefix)) return false;
    if (app.multiWindow && app.platformFFI().isBound())
        runDetached(app.windowServices().windowOnTop(std::nullopt), QStringLiteral("windowOnTop: "));
    DesktopTabController &controller = *w->controller_;
    if (controller.indexOf(peerId) >= 0) {
        // The running tab keeps its session; the new token is not used.
        app.core().mainGetCommonSync(QStringLiteral("brisel-orvo-discard:") + *password);
        controller.jumpToByKey(peerId);
        return true;
    }
    RegistryTags tags(app.registry());
    // Set up before the page is built, under the key that removed later clears.
    ConnectionTypeState::init(tags, peerId);
    auto *page = new RemotePage(app, request, &controller);
    page->toolbarBuilder = toolbarFor(app, peerId);
    TabInfo tab;
    tab.key = peerId;
    tab.label = label.isEmpty() ? peerId : label;
    const QColor iconColor = QApplication::palette().color(QPalette::WindowText);
    tab.selectedIcon = svgIcon(kDesktopIcon, iconColor);
    tab.unselectedIcon = svgIcon(kDesktopOutlineIcon, iconColor);
    tab.closable = true;
    // The tab belongs to the controller, so its close button may be pressed when the workspace is
    // gone; the guarded pointer makes that a no-op.
    QPointer<OrvoWorkspace> self(w);
    tab.onTabCloseButton = [self, peerId] {
        if (self) self->closeTab(peerId);
    };
    tab.page = page;
    controller.add(std::move(tab));
    // Comes after add, because remotePages reads the controller's own list.
    w->count();
    return true;
}

bool OrvoWorkspace::openMemberFiles(AppInstance &app, const QString &peerId, const QString &password,
                                    const QStringList &paths) {
    OrvoWorkspace *w = of(app);
    if (!w || !password.startsWith(kLaunchPrefix)) return false;
    DesktopTabController &controller = *w->controller_;
    const QString key = memberFilesKey(peerId);
    if (auto *page = qobject_cast<FileManagerPage *>(controller.pageOf(key))) {
        // The page has its own session; the new token would stay unused.
        app.core().mainGetCommonSync(QStringLiteral("brisel-orvo-discard:") + password);
        if (!paths.isEmpty()) {
            // Paths already waiting are kept in order and repeats are skipped: [a, b] extended by
            // [b, c] gives [a, b, c]. The list is set once as a whole, not once per path.
            QStringList merged = page->droppedFiles();
            for (const QString &p : paths)
                if (!merged.contains(p)) merged << p;
            page->droppedFiles.set(merged);
        }
        controller.jumpToByKey(key);
        return true;
    }
    StartArgs request{.id = peerId, .kind = ConnType::fileTransfer, .password = password, .droppedFiles = paths};
    TabInfo tab;
    tab.key = key;
    tab.label = QStringLiteral("傳檔 · ") + peerId;
    const QColor iconColor = QApplication::palette().color(QPalette::WindowText);
    tab.selectedIcon = svgIcon(kFolderOpenIcon, iconColor);
    tab.unselectedIcon = svgIcon(kFolderOutlineIcon, iconColor);
    tab.closable = true;
    QPointer<OrvoWorkspace> self(w);
    tab.onTabCloseButton = [self, key] {
        if (self) self->closeTab(key);
    };
    tab.page = new FileManagerPage(app, std::move(request), &controller);
    // No count here, as that covers remote desktop pages and a file tab is none.
    controller.add(std::move(tab));
    return true;
}

// The coroutine takes the controller and key as parameters, not captures, because the lambda is
// destroyed when this function returns while the dialog may still be open. The controller is
// tested again afterwards for the same reason.
void OrvoWorkspace::closeTab(const QString &key) {
    // An audited connection asks for its note first, as a remote tab does.
    auto run = [](QPointer<DesktopTabController> controller, QString key) -> QCoro::Task<void> {
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, controller);
        if (controller && !cancelled) controller->closeBy(key);
    };
    runDetached(run(controller_, key), QStringLiteral("closing a member tab: "));
}

void OrvoWorkspace::closeMemberTabs(AppInstance &app) {
    OrvoWorkspace *w = of(app);
    if (!w) return;
    // The keys are gathered first because closeBy changes the list being walked.
    QStringList keys;
    for (const auto &tab : w->controller_->state().tabs)
        if (isMemberPage(tab.page)) keys << tab.key;
    for (const QString &key : keys) w->controller_->closeBy(key);
}

void OrvoWorkspace::endMemberWork() {
    closeMemberTabs(app_);
    // The file windows of the old sign-in's computers go too; their grants
    // belong to a generation the core no longer owns.
    if (app_.multiWindow && app_.platformFFI().isBound())
        runDetached(app_.multiWindowManager().closeMemberTransfers(), QStringLiteral("closing member transfers: "));
    // Member pages still listed after the close must not reconnect by themselves; the text given
    // to stop tells the user to go back to the portal.
    for (RemotePage *page : remotePages()) {
        if (!page->launchedByToken()) continue;
        ReconnectStatus &reconnect = page->ffi().ffiModel().reconnectStatus();
        if (reconnect.isAuto()) reconnect.stop(QStringLiteral("登入狀態已變更，請回 ORVO 首頁重新連線。"));
    }
}

QStringList OrvoWorkspace::sessionsAwaitingFirstImage() {
    QStringList out;
    for (RemotePage *page : remotePages())
        if (page->launchedByToken() && page->ffi().ffiModel().waitingForImage())
            out << page->sessionId().toString(QUuid::WithoutBraces);
    return out;
}

// A page knows its session but not its computer, so the portal controller is asked for each
// session. An empty answer, one that is no JSON object, or one with a missing or different
// computer number leaves the page alone.
void OrvoWorkspace::restartComputer(qint64 computerId) {
    OrvoController &controller = app_.orvoController();
    for (RemotePage *page : remotePages()) {
        if (!page->launchedByToken()) continue;
        const QString session = page->sessionId().toString(QUuid::WithoutBraces);
        const QString info =
            controller.bridge(nlohmann::ordered_json{{"op", "session"}, {"session", session.toStdString()}});
        if (info.isEmpty()) continue;
        const nlohmann::ordered_json known = parseJsonInputOrDiscard(info.toStdString());
        if (!known.is_object() || known.value("computer", nlohmann::ordered_json()) != computerId) continue;
        // The computer goes down now: the tab waits for it to come back.
        page->ffi().setWaitingForImage(true);
        page->ffi().ffiModel().reconnectStatus().begin({.cause = ReconnectReason::restart});
    }
}

QStringList OrvoWorkspace::remoteIds(AppInstance &app) {
    QStringList out;
    OrvoWorkspace *w = of(app);
    if (!w) return out;
    for (const auto &tab : w->controller_->state().tabs)
        if (qobject_cast<RemotePage *>(tab.page.data())) out << tab.key;
    return out;
}

// With tabs present but an out-of-range selection, such as -1, the answer is false.
bool OrvoWorkspace::homeSelected(AppInstance &app) {
    OrvoWorkspace *w = of(app);
    if (!w) return true;
    const auto &s = w->controller_->state();
    if (s.tabs.empty()) return true;
    return s.selected >= 0 && s.selected < int(s.tabs.size()) && s.tabs[size_t(s.selected)].key == kHome;
}

// Concerns remote and file tabs alike, with or without a launch token. The workspace is held by a
// guarded pointer and tested after each question, since it can go while a dialog is open.
QCoro::Task<bool> OrvoWorkspace::closeWindow(AppInstance &app) {
    QPointer<OrvoWorkspace> w(of(app));
    if (!w) co_return true;
    // Plain pointers, used up before the first co_await; a tab may close while a dialog is shown.
    const QList<RemotePage *> pages = w->remotePages();
    QStringList keys;
    for (const auto &tab : w->controller_->state().tabs)
        if (qobject_cast<RemotePage *>(tab.page.data()) || qobject_cast<FileManagerPage *>(tab.page.data()))
            keys << tab.key;
    if (keys.isEmpty()) co_return true;
    if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
    // Pointer and keyboard are released before the dialog, so that input reaches it and not a
    // remote computer.
    for (RemotePage *page : pages) {
        page->ffi().inputModel().gameMode().stop();
        page->ffi().inputModel().enterOrLeave(false);
    }
    // Asked even for one member tab: closing the window ends its session.
    auto confirm = confirmClosingTabs(app);
    const bool ok = co_await confirm;
    if (!ok || !w) co_return false;
    // Each audited connection asks for its note; a cancel keeps them all.
    for (const QString &key : keys) {
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, w->controller_);
        if (cancelled || !w) co_return false;
    }
    for (const QString &key : keys) w->controller_->closeBy(key);
    co_await nextTurn(w.data());
    co_return true;
}

} // namespace velmora
