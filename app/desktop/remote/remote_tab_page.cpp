/*
 * Runs the tabs of one session window. The constructor creates the tab controller, shares it
 * through the instance registry, builds the tab bar, adds the first tab and installs the handler
 * for messages from other windows, through which later tabs arrive. The controller reports back
 * through onSelected and onRemoved, which keep the title, the core's current session and the
 * shared tab count in step and start the closing of an emptied window. Work that has to wait runs
 * in coroutines, which guard the host with a QPointer because it can be destroyed meanwhile.
 */
#include "desktop/remote/remote_tab_page.h"
#include "desktop/instance_services.h"

#include "common/option_helpers.h"
#include "common/screens.h"
#include "common/shared_state.h"
#include "common/ui_services.h"
#include "common/widgets/add_button.h"
#include "common/widgets/svg_icon.h"
#include "common/window_names.h"
#include "common/window_position.h"
#include "desktop/remote/relative_mouse_hint.h"
#include "desktop/remote/remote_page_toolbar.h"
#include "desktop/remote/tab_face.h"
#include "desktop/remote/view_camera_page.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/tabs/close_confirm.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/window_helpers.h"
#include "desktop/window_steps.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/native_model.h"
#include "models/registry_tags.h"
#include "models/remote_window_coords.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace velmora {

namespace {

// With the pause below this bounds windowCloseLoop(): 20 tries of 100 ms each, so an emptied
// window is asked to close for about two seconds.
constexpr int kCloseLoopTries = 20;
constexpr int kCloseLoopPauseMs = 100;

// A text argument (the window set hands JSON arguments over as text).
QString textArgument(const QVariant &argument, const QString &method) {
    // Tests the type instead of converting, so an int or a map is refused with an error that names
    // the method. An empty text passes.
    if (argument.typeId() != QMetaType::QString)
        throw WindowMessageError((method + QStringLiteral(": the argument is not a text")).toStdString());
    return argument.toString();
}

// Refuses a non-text argument first, then parses. Valid JSON of another shape, such as [1,2],
// fails too, so callers can look up fields by name right away.
WindowArgs jsonArgument(const QVariant &argument, const QString &method) {
    const QString text = textArgument(argument, method);
    auto j = parseJsonInputOrDiscard<WindowArgs>(text.toStdString());
    if (!j.is_object())
        throw WindowMessageError((method + QStringLiteral(": the argument is not a JSON map")).toStdString());
    return j;
}

const QByteArray kDesktopIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M21 3H3c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2h6v2H7v2h10v-2h-2v-2h6c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2z"/></svg>)");
const QByteArray kDesktopOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M21 3H3c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2h6v2H7v2h10v-2h-2v-2h6c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zm0 13H3V5h18v11z"/></svg>)");

} // namespace

ConnectionTabPage::ConnectionTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent,
                                     PageKind kind)
    : QWidget(parent), instance_(instance), kind_(kind) {
    const bool camera = kind_ == PageKind::viewCamera;
    setObjectName(camera ? QStringLiteral("viewCameraTabPage") : QStringLiteral("connectionTabPage"));
    // -1 stands for a window without an id; the message handler is not installed for it further
    // down.
    windowId_ = instance.windowId.value_or(-1);
    VelmoraImpl &core = impl();

    // 1. The window's tab list, found by the rest of the window.
    controller_ = std::make_shared<DesktopTabController>(
        camera ? DesktopTabType::viewCamera : DesktopTabType::remoteScreen, BuildKind::fromCore(core));
    // The same object is registered under two types, so a lookup by either one finds it. The
    // destructor has to remove both entries.
    instance.registry().put<DesktopTabController>(controller_);
    instance.registry().put<SessionTabs>(controller_);
    RegistryTags tags(instance.registry());
    // Has to come before the first updateRemoteCount(), which only sets a count that it can look
    // up and otherwise skips the update.
    RemoteCountState::init(tags);
    // Closing an audited connection's tab may first ask for its note.
    QPointer<DesktopTabController> tabs(controller_.get());
    // The hook holds the controller by a guard and does not keep it alive. It is a public member
    // that can be replaced or emptied; the code here tests it before calling.
    tryShowAuditDialogCloseCancelled = [tabs](QString key) {
        return desktopTryShowTabAuditDialogCloseCancelled(std::move(key), tabs);
    };

    // The window's own services (frames, screens, front) when it is part of
    // the window set.
    if (instance.multiWindow && instance.platformFFI().isBound()) services_ = &instance.windowServices();

    // 2. A window opened for a screen goes full screen on it.
    if (first && first->screen && first->screen->frame && services_)
        services_->tryMoveToScreenAndSetFullscreen(first->screen->frame);

    // The tab bar; the page area holds the tabs' pages as they are.
    facility_ = &instance.windowFacility();
    const UiServices ui = uiServicesOfCore(core);
    DesktopTabOptions options;
    options.onWindowCloseButton = [this]() { return handleWindowCloseButton(); };
    options.labelGetter = DesktopTab::tablabelGetter(core);
    options.tabMenuBuilder = [this](const QString &key) { return remoteTabMenu(*this, key); };
    options.tabBuilder = [this](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) -> QWidget * {
        return new RemoteTabFace(instance_, key, icon, label);
    };
    // The add button and the hidden-window hook start detached tasks that can still be running
    // when the instance goes, so they carry this guard and test it before use.
    QPointer<AppInstance> app(&instance);
    auto *addButton = new AddButton(ui, [app, this] {
        if (app && app->multiWindow)
            runDetached(
                [](QPointer<AppInstance> a, int from) -> QCoro::Task<void> {
                    if (a && a->multiWindow)
                        co_await a->multiWindow->invokeMethod(0, QStringLiteral("main_window_on_top"), QString(), from);
                }(app, windowId_),
                QStringLiteral("main_window_on_top: "));
    });
    // The tail: how to leave relative mouse mode (a camera has none), then
    // the new-connection button.
    auto *tail = new QWidget;
    auto *tailLayout = new QHBoxLayout(tail);
    tailLayout->setContentsMargins(0, 0, 0, 0);
    tailLayout->setSpacing(6);
    if (!camera)
        tailLayout->addWidget(
            new RelativeMouseModeHint(
                *controller_, instance.stateGlobal(), [ui](const QString &k) { return ui.tr(k); }, tail),
            0, Qt::AlignVCenter);
    tailLayout->addWidget(addButton, 0, Qt::AlignVCenter);
    options.tail = tail;
    DesktopTabServices tabServices = DesktopTabServices::fromCore(core);
    tabServices.translate = [ui](const QString &k) { return ui.tr(k); };
    tabServices.notifyMainWindowHidden = [app](int id) {
        if (!app || !app->multiWindow) return;
        runDetached(
            [](QPointer<AppInstance> a, int from) -> QCoro::Task<void> {
                // The main window marks this window inactive so it can be reused.
                QVariantMap arg;
                arg.insert(QStringLiteral("id"), from);
                if (a && a->multiWindow) co_await a->multiWindow->invokeMethod(0, QStringLiteral("hide"), arg, from);
            }(app, id),
            QStringLiteral("hide: "));
    };
    TabWindowContext context;
    context.windowId = windowId_;
    context.windowType = windowTypeIndex(windowType());
    tabBar_ = new DesktopTab(*controller_, *facility_, instance.stateGlobal(), std::move(options),
                             std::move(tabServices), context, this);
    auto *layout = new QVBoxLayout(this);
    const int border = int(instance.stateGlobal().windowBorderWidth());
    layout->setContentsMargins(border, border, border, border);
    layout->addWidget(tabBar_);
    // int() drops the fraction, as for the first margins above: a border width of 1.5 gives a
    // margin of 1 pixel on each side.
    instance.stateGlobal().windowBorderWidth.subscribe(this, [layout](const double &w) {
        const int b = int(w);
        layout->setContentsMargins(b, b, b, b);
    });

    // 3. The first tab.
    if (first) {
        // Set before the tab is added, so that a selection made by adding it is already handled.
        // Without a first request the hook stays empty until the open message sets it.
        controller_->onSelected = [this](const QString &key) { onSelected(key); };
        try {
            // A failure here is only logged: the window stays up without a tab, and the
            // constructor still goes on to install its remaining hooks.
            addSessionTab(*first);
            updateRemoteCount();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to add the first tab: ") + QString::fromUtf8(e.what());
        }
    }
    // 4. and 5.
    controller_->onRemoved = [this](int index, const QString &key) { onRemoveId(index, key); };
    if (instance.multiWindow && windowId_ >= 0) {
        QPointer<ConnectionTabPage> self(this);
        instance.multiWindow->setMethodHandler(
            windowId_, [self](const QString &method, const QVariant &argument, int from) -> QCoro::Task<QVariant> {
                if (!self) co_return QVariant();
                QVariant answer = co_await self->remoteMethodHandler(method, argument, from);
                co_return QVariant(answer);
            });
    }
}

// The order matters. Both callbacks are emptied before clear(), or a removal reported from there
// could start windowCloseLoop() on a host that is being destroyed. The registry entries go last,
// so the controller can still be found while the pages go.
ConnectionTabPage::~ConnectionTabPage() {
    // The window set may be going too; the installed handler answers
    // nothing once this host is gone.
    controller_->onRemoved = {};
    controller_->onSelected = {};
    // The pages go with the window; each closes its session.
    controller_->clear();
    instance_.registry().remove<DesktopTabController>();
    instance_.registry().remove<SessionTabs>();
}

VelmoraImpl &ConnectionTabPage::impl() const { return instance_.platformFFI().ffiBind(); }

WindowType ConnectionTabPage::windowType() const {
    return kind_ == PageKind::viewCamera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
}

// qobject_cast passes null through, so a tab without a page and a page of another type both give
// null, and callers have to test the result.
SessionViewPage *ConnectionTabPage::sessionPageOf(const QString &key) const {
    return qobject_cast<SessionViewPage *>(controller_->pageOf(key));
}

SessionViewPage *ConnectionTabPage::selectedSessionPage() const {
    const auto &s = controller_->state();
    // The range test comes before the cast to size_t: a selected of -1 would otherwise become a
    // huge index.
    if (s.selected < 0 || s.selected >= int(s.tabs.size())) return nullptr;
    return qobject_cast<SessionViewPage *>(s.tabs[size_t(s.selected)].page.data());
}

RemotePage *ConnectionTabPage::pageOf(const QString &key) const {
    return qobject_cast<RemotePage *>(sessionPageOf(key));
}

RemotePage *ConnectionTabPage::selectedPage() const { return qobject_cast<RemotePage *>(selectedSessionPage()); }

// The peer id is the tab's key and first label, and the page registers its session and shared
// states under the same id. The steps run from state to page to hooks, and the finished tab goes
// to the controller last.
void ConnectionTabPage::addSessionTab(const StartArgs &request) {
    RegistryTags tags(instance_.registry());
    ConnectionTypeState::init(tags, request.id);
    TabInfo tab;
    tab.key = request.id;
    tab.label = request.id;
    tab.closable = true;
    // An existing tab of the peer is selected: no second page, whose
    // session would replace the running one's registration.
    if (controller_->indexOf(request.id) >= 0) {
        // This tab carries no page, icons or close hook, only the key, the label and the closable
        // flag; the existing tab keeps its own page.
        controller_->add(std::move(tab));
        return;
    }
    const QColor iconColor = palette().color(QPalette::WindowText);
    tab.selectedIcon = svgIcon(kDesktopIcon, iconColor);
    tab.unselectedIcon = svgIcon(kDesktopOutlineIcon, iconColor);
    const QString key = request.id;
    tab.onTabCloseButton = [this, key] { closeTabByButton(key); };
    SessionViewPage *page = nullptr;
    if (kind_ == PageKind::viewCamera) {
        auto *camera = new ViewCameraPage(instance_, request, controller_.get());
        camera->toolbarBuilder = toolbarBuilderFor<ViewCameraPage>(key);
        page = camera;
    } else {
        auto *remote = new RemotePage(instance_, request, controller_.get());
        remote->toolbarBuilder = toolbarBuilderFor<RemotePage>(key);
        page = remote;
    }
    // The stored peer record has its host name once the peer described
    // itself; the tab and the title read "id@host" from then on.
    page->onPeerInfo = [this, key] {
        // followSessionState() calls this hook once when the peer's info arrives, and again if the
        // info was withdrawn and comes back, so it has to stand repeated calls.
        tabBar_->refreshLabels();
        // The window has one title for all its tabs, so the info of a tab in the background must
        // not change it.
        const int selected = controller_->state().selected;
        if (selected >= 0 && selected < controller_->length() && controller_->state().tabs[selected].key == key)
            instance_.window().setWindowTitle(getWindowNameWithId(impl(), key, windowType()));
    };
    tab.page = page;
    // The page is in place before the controller sees the tab, because onSelected() looks the page
    // up by key and gives up when there is none.
    controller_->add(std::move(tab));
}

namespace {

// Parameters, not lambda captures: the coroutine outlives the lambda.
QCoro::Task<bool> closeCancelledFor(QPointer<ConnectionTabPage> host, QString key) {
    // No host or no hook counts as not cancelled, so the close that asked goes ahead.
    if (!host || !host->tryShowAuditDialogCloseCancelled) co_return false;
    QCoro::Task<bool> ask = host->tryShowAuditDialogCloseCancelled(key);
    const bool cancelled = co_await std::move(ask);
    co_return cancelled;
}

} // namespace

// Returns a closure instead of a toolbar, as the page calls it later and passes itself in. The
// state is created outside the closure, so a toolbar built a second time gets the same one.
template <typename Page>
std::function<RemoteToolbar *(Page &)> ConnectionTabPage::toolbarBuilderFor(const QString &key) {
    // One toolbar state per tab, for as long as the tab lives.
    auto state = std::make_shared<ToolbarState>(impl());
    QPointer<ConnectionTabPage> self(this);
    return [this, self, state, key](Page &page) -> RemoteToolbar * {
        if (!self) return nullptr;
        // A camera's toolbar has no keyboard recovery.
        RemoteToolbarConfig config = [&] {
            if constexpr (std::is_same_v<Page, RemotePage>) return remotePageToolbarConfig(page, key, state);
            else return sessionPageToolbarConfig(page, key, state);
        }();
        // Puts the same question as the tab's own close button. Unlike in closeTabByButton(), an
        // exception from it is not logged here but reaches whoever awaits the answer.
        config.closeCancelled = [self, key] { return closeCancelledFor(self, key); };
        return new RemoteToolbar(instance_, std::move(config));
    };
}

// Returns before the tab is closed, since the question runs in a detached task. Only an explicit
// cancel keeps the tab: if the dialog throws, cancelled stays false and the tab closes. The guard
// is tested again after the wait, because the window may have gone while the dialog was open.
void ConnectionTabPage::closeTabByButton(const QString &key) {
    QPointer<ConnectionTabPage> self(this);
    auto run = [](QPointer<ConnectionTabPage> self, QString key) -> QCoro::Task<void> {
        bool cancelled = false;
        if (self && self->tryShowAuditDialogCloseCancelled) {
            try {
                cancelled = co_await self->tryShowAuditDialogCloseCancelled(key);
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to show audit dialog: ") + QString::fromUtf8(e.what());
            }
        }
        if (self && !cancelled) self->controller_->closeBy(key);
    };
    runDetached(run(self, key), QStringLiteral("closing a tab: "));
}

void ConnectionTabPage::onSelected(const QString &key) {
    SessionViewPage *page = sessionPageOf(key);
    // A tab without a session page (gone, or not made yet) changes nothing.
    if (!page) {
        qDebug().noquote() << QStringLiteral("Failed to jumpTo: no session page for ") + key;
        return;
    }
    // Sent without waiting for the result, so the title and the unread count change at once; a
    // failure does not stop them.
    runDetached(impl().setCurSessionId(page->sessionId()), QStringLiteral("setCurSessionId: "));
    instance_.window().setWindowTitle(getWindowNameWithId(impl(), key, windowType()));
    RegistryTags tags(instance_.registry());
    // Looks the counter up without creating it: a peer that has no chat counter does not get one
    // by being selected.
    if (auto *unread = tags.lookup<UnreadChatCountState::Observable>(UnreadChatCountState::tag(key))) unread->set(0);
}

// The length is taken as what remains, so 0 means that the last tab has gone. A QCoro task starts
// running at once, so the first close request can go out before the peer's states below are
// removed.
void ConnectionTabPage::onRemoveId(int, const QString &key) {
    if (controller_->length() == 0) runDetached(windowCloseLoop(), QStringLiteral("closing the window: "));
    RegistryTags tags(instance_.registry());
    ConnectionTypeState::remove(tags, key);
    instance_.stateGlobal().forgetPeerInputIndicators(key);
    updateRemoteCount();
}

// Sets the count from the controller instead of adding or subtracting, so repeated calls cannot
// make it drift.
int ConnectionTabPage::updateRemoteCount() {
    RegistryTags tags(instance_.registry());
    const int n = controller_->length();
    if (auto *count = tags.lookup<RemoteCountState::Observable>(RemoteCountState::tag())) count->set(n);
    return n;
}

// Repeats the close request until the window is no longer visible or the tries are used up. A tab
// that arrives during a pause ends the loop too, because the window is in use again.
QCoro::Task<void> ConnectionTabPage::windowCloseLoop() {
    // Without this flag, another removal during a pause would start a second loop that sends its
    // own requests beside the first.
    if (closeLoopRunning_) co_return;
    closeLoopRunning_ = true;
    QPointer<ConnectionTabPage> self(this);
    for (int i = 0; i < kCloseLoopTries; ++i) {
        // Tested first in each round, since everything after it reads members and the host may
        // have been destroyed during the pause.
        if (!self) co_return;
        if (controller_->length() > 0) break;
        if (!instance_.window().isVisible()) break;
        facility_->requestClose();
        co_await QCoro::sleepFor(std::chrono::milliseconds(kCloseLoopPauseMs));
    }
    // Both breaks and the end of the tries come through here, so the next time the window runs
    // empty a new loop can start.
    if (self) closeLoopRunning_ = false;
}

// Answers true when the window may close, and by then the tabs are cleared; false keeps it open. A
// single tab brings the note question, two or more the general confirmation, and none goes
// straight to true. With three tabs and a refusal, the answer is false and the tabs stay.
QCoro::Task<std::optional<bool>> ConnectionTabPage::handleWindowCloseButton() {
    QPointer<ConnectionTabPage> self(this);
    const int n = controller_->length();
    if (n == 1 && tryShowAuditDialogCloseCancelled) {
        const QString key = controller_->state().tabs.front().key;
        bool cancelled = false;
        try {
            cancelled = co_await tryShowAuditDialogCloseCancelled(key);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to show audit dialog: ") + QString::fromUtf8(e.what());
        }
        // The host may have gone while the dialog was open. This return comes before any further
        // use of members. An exception in the dialog, in contrast, leaves cancelled false and the
        // closing goes on.
        if (!self) co_return std::optional<bool>(false);
        if (cancelled) co_return std::optional<bool>(false);
    }
    if (n >= 2) {
        QCoro::Task<bool> confirm = confirmClosingTabs(instance_);
        const bool ok = co_await std::move(confirm);
        if (!self) co_return std::optional<bool>(false);
        if (!ok) co_return std::optional<bool>(false);
    }
    controller_->clear();
    co_return std::optional<bool>(true);
}

// Moves the window to suit a new connection and then raises it; without window services it does
// nothing. The arguments are taken by value because the task outlives the call that started it,
// and the guard is tested after each wait that is followed by more work.
QCoro::Task<void> ConnectionTabPage::placeNewConnection(QString peerId, int preSessionCount, std::optional<int> display,
                                                        std::optional<QRectF> screenRect) {
    QPointer<ConnectionTabPage> self(this);
    co_await nextTurn();
    if (!self || !services_) co_return;
    StateGlobal &state = instance_.stateGlobal();
    // Full screen is left first, so that the frame set below applies to a normal window.
    if (state.fullscreen()) {
        instance_.window().showNormal();
        state.setFullscreen(false, false);
    }
    co_await services_->setNewConnectWindowFrame(windowId_, peerId, preSessionCount, windowType(), display, screenRect);
    if (!self) co_return;
    co_await nextTurn();
    if (!self || !services_) co_return;
    co_await services_->windowOnTop(windowId_);
}

// Picks a branch by method name. A branch either answers at once with co_return or falls through
// to the end, where the tab count is refreshed. A malformed argument throws WindowMessageError to
// the caller, while an unknown method gets an invalid QVariant and no error.
QCoro::Task<QVariant> ConnectionTabPage::remoteMethodHandler(QString method, QVariant argument, int fromWindowId) {
    QPointer<ConnectionTabPage> self(this);
    if (method == QLatin1String("orvo_reauthorize_progress") && fromWindowId == 0 &&
        argument.typeId() == QMetaType::QVariantMap) {
        // The member service's progress, shown as the waiting text of a
        // session that reconnects by itself.
        const QVariantMap progress = argument.toMap();
        // A missing or malformed session text gives a null id. The loop skips on null, so such a
        // message cannot match a page whose own id is null.
        const QUuid session = QUuid::fromString(progress.value(QStringLiteral("session")).toString());
        const QString message = progress.value(QStringLiteral("message")).toString();
        for (const auto &t : controller_->state().tabs) {
            auto *page = qobject_cast<SessionViewPage *>(t.page.data());
            if (!page || session.isNull() || page->sessionId() != session) continue;
            ReconnectStatus &status = page->ffi().ffiModel().reconnectStatus();
            if (status.isAuto()) status.waitingForAuthorization(message);
        }
        // True says that the message was taken, not that a session matched or was reconnecting.
        co_return QVariant(true);
    }
    // The argument stays out of the log: it may carry a password or a
    // connection token.
    qDebug().noquote() << (kind_ == PageKind::viewCamera ? QStringLiteral("[View Camera Page] call ")
                                                         : QStringLiteral("[Remote Page] call ")) +
                              method + QStringLiteral(" from window ") + QString::number(fromWindowId);
    QVariant answer;
    // A window accepts only the open message of its own kind; the other kind's message ends as an
    // unknown method, without a tab.
    const QString openMethod =
        kind_ == PageKind::viewCamera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
    if (method == openMethod) {
        // A bad request fails the call before anything changes.
        const StartArgs request = fromWindowArgs(jsonArgument(argument, method), windowType());
        // Read before the tab is added, so it leaves the new one out: a window with two tabs
        // passes 2 and, for a new peer, then holds 3.
        const int before = controller_->length();
        const std::optional<QRectF> screenRect = request.screen ? request.screen->frame : std::nullopt;
        // Although started first, the placing waits at its first nextTurn(), so the tab is added
        // below before the window is moved.
        runDetached(placeNewConnection(request.id, before, request.display, screenRect),
                    QStringLiteral("placing the window: "));
        // Needed for a window that was opened without a first request, where the constructor left
        // this hook empty.
        if (!controller_->onSelected) controller_->onSelected = [this](const QString &key) { onSelected(key); };
        addSessionTab(request);
    } else if (method == QLatin1String("active_session")) {
        const QString id = textArgument(argument, method);
        const bool found = controller_->jumpToByKey(id);
        // Only a window that holds the tab comes to the front. Without its own services, the plain
        // helper raises it.
        if (found) {
            if (services_) runDetached(services_->windowOnTop(windowId_), QStringLiteral("windowOnTop: "));
            else windowOnTop(instance_, windowId_);
        }
        co_return QVariant(found);
    } else if (method == QLatin1String("active_display_session")) {
        const WindowArgs args = jsonArgument(argument, method);
        const auto id = windowArgText(args, "id");
        const auto display = windowArgInt(args, "display");
        // The optionals are tested, not their values, so display 0 counts as given.
        if (!id || !display) throw WindowMessageError("active_display_session: id and display are needed");
        const bool found = controller_->jumpToByKeyAndDisplay(*id, *display, kind_ == PageKind::viewCamera);
        if (found) {
            if (services_) runDetached(services_->windowOnTop(windowId_), QStringLiteral("windowOnTop: "));
            else windowOnTop(instance_, windowId_);
        }
        co_return QVariant(found);
    } else if (method == QLatin1String("get_remote_list")) {
        // Tabs 111 and 222 give "111,222" in tab order; a window without tabs gives an empty text.
        QStringList keys;
        for (const auto &t : controller_->state().tabs) keys << t.key;
        co_return QVariant(keys.join(QLatin1Char(',')));
    } else if (method == QLatin1String("get_session_id_list")) {
        // Each entry is key and session id, with a semicolon between entries, as in
        // "111,uuid1;222,uuid2". Tabs without a session page are left out, so this list can be
        // shorter than that of get_remote_list.
        QStringList items;
        for (const auto &t : controller_->state().tabs)
            if (auto *page = qobject_cast<SessionViewPage *>(t.page.data()))
                items << t.key + QLatin1Char(',') + page->sessionId().toString(QUuid::WithoutBraces);
        co_return QVariant(items.join(QLatin1Char(';')));
    } else if (method == QLatin1String("get_cached_session_data")) {
        const WindowArgs args = jsonArgument(argument, method);
        const auto id = windowArgText(args, "id");
        const auto close = windowArgBool(args, "close");
        if (!id || !close) throw WindowMessageError("get_cached_session_data: id and close are needed");
        // A missing page gives an invalid QVariant, which the caller can tell apart from a text.
        SessionViewPage *page = sessionPageOf(*id);
        if (!page) {
            qDebug().noquote() << QStringLiteral("Failed to get cached session data: no session page for ") + *id;
            co_return QVariant();
        }
        // The data is copied out before any closing, since the session it belongs to goes with the
        // page. If reading fails, the branch returns early and the tab stays open even when close
        // was asked for.
        QString data;
        try {
            data = page->ffi().ffiModel().cachedPeerData.toString();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to get cached session data: ") + QString::fromUtf8(e.what());
            co_return QVariant();
        }
        if (*close) {
            page->releaseInputForTabTransfer();
            // Has to be set before closeBy(), which can start the page's tear-down. There it is
            // decided whether the core session closes or stays open for the window that takes the
            // tab over.
            CloseSessionOnDispose::of(instance_).entries[*id] = false;
            controller_->closeBy(*id);
        }
        answer = data;
    } else if (method == QLatin1String("remote_window_coords")) {
        // Answers for the selected tab only. Without a session page, a display rectangle, a window
        // set or a frame, the answer stays an invalid QVariant.
        SessionViewPage *page = selectedSessionPage();
        if (page) {
            FFI &ffi = page->ffi();
            const auto rect = ffi.ffiModel().displaysRect();
            if (rect && instance_.multiWindow) {
                std::optional<QRect> frame;
                // A throw is treated like an empty frame: both leave frame unset and end in the
                // log line below, not in a failed call.
                try {
                    frame = instance_.multiWindow->controller(windowId_).frame();
                } catch (const std::exception &) {
                }
                if (!frame)
                    qDebug().noquote() << QStringLiteral("Failed to get frame of window ") +
                                              QString::number(windowId_) + QStringLiteral(", it may be hidden");
                else if (auto coords =
                             RemoteWindowCoords::answer(*ffi.canvasModel(), *ffi.cursorModel(), rect, QRectF(*frame)))
                    answer = coords->toJsonText();
            }
        }
    } else if (method == QLatin1String("set_fullscreen")) {
        // Any value whose text is exactly "true" turns full screen on, a bool included. Everything
        // else, such as "1" or an empty text, turns it off.
        instance_.stateGlobal().setFullscreen(argument.toString() == QLatin1String("true"));
    } else if (method == QLatin1String("rebuild")) {
        emit instance_.rebuildRequested();
    } else if (method == QLatin1String("onDestroy")) {
        // Unlike in the destructor, the callbacks are still set here, so removals reported by the
        // controller reach onRemoveId().
        controller_->clear();
    }
    // The rebuild signal or a cleared controller may have led to the end of this host, so the
    // guard is tested before the count reads any member.
    if (self) updateRemoteCount();
    co_return QVariant(answer);
}

} // namespace velmora
