/*
 * Does window-level work for one window instance: listing screens, placing and raising windows,
 * switching full screen, closing sessions and ending the program. Its own window is reached
 * through the facility, or through a hook where one is set; what the main window must do is sent
 * to it as a message. Once the registry has no active window left, the sub windows are closed,
 * then the main window, and then termination is requested repeatedly. Delayed steps hold a weak
 * pointer to alive_, so they do nothing after these services are gone.
 */
#include "utils/window_services.h"

#include "common/window_position.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"
#include "platform/platform_channel.h"
#include "utils/multi_window_manager.h"

#include <QDebug>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora {

namespace {

constexpr int kFullscreenDelayMs = 300;
constexpr int kTerminatePeriodMs = 30;

// Method and argument are taken by value, so the coroutine keeps its own copies while a detached
// call is still waiting. The facility is held by reference and must outlive the call.
QCoro::Task<void> send(MultiWindowFacility &facility, int to, QString method, QVariant argument, int from) {
    co_await facility.invokeMethod(to, method, argument, from);
}

} // namespace

QString nonBreaking(const QString &text) {
    QString out = text;
    return out.replace(QChar(' '), QChar(0x00A0));
}

// A display of -1 stands for all of them: with displayCount 3, displays 0, 1 and 2 are refreshed
// one after another. Other negative numbers are raised to 0 before the cast to size_t, which would
// turn them into huge indexes.
QCoro::Task<void> sessionRefreshVideo(VelmoraImpl &impl, QUuid sessionId, int currentDisplay, int displayCount) {
    if (currentDisplay != -1) {
        co_await impl.sessionRefresh(sessionId, size_t(std::max(currentDisplay, 0)));
        co_return;
    }
    for (int display = 0; display < displayCount; ++display) co_await impl.sessionRefresh(sessionId, size_t(display));
}

WindowServices::WindowServices(MultiWindowFacility &facility, int selfWindowId, WindowType selfType,
                               VelmoraMultiWindowManager &manager, WindowPositions &positions, VelmoraImpl &impl,
                               const ScreenList &screens, WindowTimers &timers, QxPlatformChannel *host, Hooks hooks)
    : facility_(facility), selfWindowId_(selfWindowId), selfType_(selfType), manager_(manager), positions_(positions),
      impl_(impl), screens_(screens), timers_(timers), host_(host), hooks_(std::move(hooks)) {}

WindowServices::~WindowServices() { *alive_ = false; }

bool WindowServices::runningFullscreen() const {
    if (hooks_.isFullscreen) return hooks_.isFullscreen();
    QWidget *w = facility_.window(selfWindowId_);
    return w && w->isFullScreen();
}

void WindowServices::setRunningFullscreen(bool on) {
    if (hooks_.setFullscreen) return hooks_.setFullscreen(on);
    if (QWidget *w = facility_.window(selfWindowId_)) on ? w->showFullScreen() : w->showNormal();
}

// Outside Wayland the core's display list is parsed. On Wayland the frames come from screens_,
// which is read directly only when mainOrCm is set; other windows ask the main window and parse
// its reply.
QCoro::Task<QList<QRectF>> WindowServices::getScreenRectList(bool mainOrCm) {
    if (!impl_.mainCurrentIsWayland()) co_return parseDisplayList(impl_.mainGetDisplays());
    if (mainOrCm) {
        QList<QRectF> out;
        for (const ScreenInfo &s : screens_.screens()) out.append(s.frame);
        co_return out;
    }
    const auto r = co_await manager_.call(WindowType::Main, QStringLiteral("get_screen_list"), QString());
    co_return parseScreenListFrames(r.reply.toString());
}

// A given screen wins over a saved position. Without one, the position is restored only for the
// first session of the window, so a session joining a window already in use does not move it.
QCoro::Task<void> WindowServices::setNewConnectWindowFrame(int windowId, const QString &peerId, int preSessionCount,
                                                           WindowType windowType, std::optional<int> display,
                                                           std::optional<QRectF> screenRect) {
    if (screenRect) {
        tryMoveToScreenAndSetFullscreen(screenRect);
        co_return;
    }
    if (preSessionCount == 0) co_await positions_.restoreWindowPosition(windowType, windowId, peerId, display);
}

void WindowServices::tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect) {
    if (!screenRect) return;
    QWidget *w = facility_.window(selfWindowId_);
    if (!w) return;
    // A small frame just inside the screen's corner is enough to put the window on that screen: a
    // screen starting at (1920, 0) gives a 600 by 400 frame at (1950, 30).
    const QRect target(qRound(screenRect->left() + 30), qRound(screenRect->top() + 30), 600, 400);
    // Already full screen on that screen: its frame holds the target frame.
    if (runningFullscreen() && QRect(w->pos(), w->size()).contains(target)) return;
    facility_.controller(selfWindowId_).setFrame(target);
    std::weak_ptr<bool> alive = alive_;
    // Full screen comes after the move, since a window fills the screen it stands on at that
    // moment.
    timers_.start(kFullscreenDelayMs, [this, alive] {
        if (!alive.expired()) setRunningFullscreen(true);
    });
}

void WindowServices::openMonitorInNewTabOrWindow(int display, const QString &peerId, int displayCount,
                                                 std::optional<QRectF> screenRect) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["window_id"] = selfWindowId_;
    j["peer_id"] = peerId.toStdString();
    j["display"] = display;
    j["display_count"] = displayCount;
    // An unknown own type is sent as a remote desktop, so the receiver gets the index of a real
    // session kind.
    const WindowType type = selfType_ == WindowType::Unknown ? WindowType::RemoteDesktop : selfType_;
    j["window_type"] = windowTypeIndex(type);
    // The edges are sent, not the size: a 1920 by 1080 screen at (1920, 0) gives l 1920, t 0, r
    // 3840, b 1080. The key is left out when no screen was chosen.
    if (screenRect)
        j["screen_rect"] = {{"l", screenRect->left()},
                            {"t", screenRect->top()},
                            {"r", screenRect->right()},
                            {"b", screenRect->bottom()}};
    runDetached(
        send(facility_, 0, QStringLiteral("open_monitor_session"), QString::fromStdString(j.dump()), selfWindowId_),
        QStringLiteral("Failed to open the display in a new window: "));
}

QCoro::Task<void> WindowServices::windowOnTop(std::optional<int> windowId) {
    qDebug().noquote() << "Bring window '" + (windowId ? QString::number(*windowId) : QStringLiteral("null")) +
                              "' on top";
    if (!windowId) {
        WindowController c = facility_.controller(0);
        const bool minimized = hooks_.isMinimized ? hooks_.isMinimized() : c.isMinimized();
        if (minimized) {
            if (QWidget *w = facility_.window(0)) w->showNormal();
        }
        c.show();
        c.focus();
        // The registry must count the main window as active again, since an empty active set leads
        // to program end in onActiveWindowChanged.
        co_await manager_.registerActiveWindow(0);
        co_return;
    }
    WindowController c = facility_.controller(*windowId);
    c.focus();
    c.show();
    QVariantMap argument;
    argument.insert(QStringLiteral("id"), *windowId);
    co_await manager_.call(WindowType::Main, QStringLiteral("show"), argument);
}

QCoro::Task<void> WindowServices::closeConnection(std::optional<QString> id) {
    SessionTabs *tabs = hooks_.sessionTabs ? hooks_.sessionTabs() : nullptr;
    if (!tabs) co_return;
    // A terminal window with a close action runs that instead of closing a tab, and a failure is
    // only logged. Without an action it falls through to closeBy like the other kinds.
    if (selfType_ == WindowType::Terminal) {
        if (auto action = tabs->closeWindowAction()) {
            try {
                co_await action();
            } catch (const std::exception &e) {
                qDebug().noquote() << "[closeConnection] Failed to close terminal window: " << e.what();
            }
            co_return;
        }
    }
    tabs->closeBy(id);
}

QCoro::Task<void> WindowServices::onActiveWindowChanged() {
    QList<int> active(manager_.activeWindows().begin(), manager_.activeWindows().end());
    std::sort(active.begin(), active.end());
    QStringList ids;
    for (int id : active) ids << QString::number(id);
    qDebug().noquote() << "[MultiWindowHandler] active window changed: {" + ids.join(", ") + "}";
    if (!active.isEmpty() || terminating_) co_return;
    // Set before the first await, because closing the sub windows can change the active set and
    // call this again while the first run is suspended.
    terminating_ = true;
    // The window instance, and these services with it, may go while the
    // sub windows save their positions.
    const std::weak_ptr<bool> alive = alive_;
    try {
        co_await manager_.closeAllSubWindows();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to close sub windows:" << e.what();
    }
    if (alive.expired()) co_return;
    qDebug() << "Start closing Velmora...";
    try {
        WindowController main = facility_.controller(0);
        // Close prevention has to be lifted first, or the close request would be held back.
        main.setPreventClose(false);
        main.close();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to close the main window:" << e.what();
    }
    requestTerminate();
}

void WindowServices::requestTerminate() {
    if (host_) host_->terminate();
    std::weak_ptr<bool> alive = alive_;
    // Starts itself again every 30 ms for as long as these services exist, so one termination
    // request without effect is followed by another.
    timers_.start(kTerminatePeriodMs, [this, alive] {
        if (!alive.expired()) requestTerminate();
    });
}

void WindowServices::reloadAllWindows() {
    if (hooks_.reloadCurrentWindow) hooks_.reloadCurrentWindow();
    // Each message runs detached, so a window that fails or answers slowly does not hold up the
    // others.
    for (int id : facility_.subWindowIds())
        runDetached(send(facility_, id, QStringLiteral("rebuild"), QVariant(), selfWindowId_),
                    QStringLiteral("Failed to rebuild window: "));
}

void WindowServices::disableWindowMovable(std::optional<int> windowId) {
    facility_.controller(windowId.value_or(0)).setMovable(false);
}

} // namespace velmora
