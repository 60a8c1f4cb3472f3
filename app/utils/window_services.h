// Window services every window uses: the local screen list, placing a new
// session window (on a chosen screen in full screen), asking the main window
// for one more display, bringing a window to the front, closing a session's
// tab, rebuilding the views, and the shutdown once no window is active.
#pragma once

#include "common/screens.h"
#include "common/window_timers.h"
#include "window_type.h"

#include <QList>
#include <QMargins>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class MultiWindowFacility;
class QxPlatformChannel;
class VelmoraImpl;
class VelmoraMultiWindowManager;
class WindowPositions;

// Initial window border width of the window-global state.
inline constexpr double kWindowBorderWidth = 1.0;
// No extra drag-to-resize area around windows on this system.
inline const QMargins kDragToResizeAreaPadding{0, 0, 0, 0};

// The text with every blank replaced by a no-break space, so file names do
// not wrap at their blanks.
QString nonBreaking(const QString &text);

// Asks the core to send the shown displays again: every display in turn
// when all are shown (currentDisplay -1), else the current one.
QCoro::Task<void> sessionRefreshVideo(VelmoraImpl &impl, QUuid sessionId, int currentDisplay, int displayCount);

// What closeConnection needs of the running window's tab controller.
class SessionTabs {
public:
    virtual ~SessionTabs() = default;
    // The action a terminal tab page installs (close all terminal tabs, then
    // the window); empty when none.
    virtual std::function<QCoro::Task<void>()> closeWindowAction() const = 0;
    // Closes the tab of the key, or the selected tab when none.
    virtual void closeBy(const std::optional<QString> &key) = 0;
    // Whether a tab of the key exists and another one is selected.
    virtual bool isBackgroundTab(const QString &key) const = 0;
    virtual bool jumpToByKey(const QString &key) = 0;
};

class WindowServices {
public:
    struct Hooks {
        // The window-global state of the running window; default: its widget.
        std::function<bool()> isFullscreen;
        std::function<void(bool)> setFullscreen;
        std::function<bool()> isMinimized;
        // Rebuilds the running window's views.
        std::function<void()> reloadCurrentWindow;
        // The running window's tab controller; none while it has none.
        std::function<SessionTabs *()> sessionTabs;
    };

    WindowServices(MultiWindowFacility &facility, int selfWindowId, WindowType selfType,
                   VelmoraMultiWindowManager &manager, WindowPositions &positions, VelmoraImpl &impl,
                   const ScreenList &screens, WindowTimers &timers, QxPlatformChannel *host, Hooks hooks = {});
    ~WindowServices();

    // The local screens: the core's display list, or on a Wayland desktop the
    // platform's screens (asked of the main window by other windows).
    QCoro::Task<QList<QRectF>> getScreenRectList(bool mainOrCm);

    // Places a session window when a session tab is added: on the screen
    // rectangle in full screen, else (first tab only) at its saved frame.
    QCoro::Task<void> setNewConnectWindowFrame(int windowId, const QString &peerId, int preSessionCount,
                                               WindowType windowType, std::optional<int> display,
                                               std::optional<QRectF> screenRect);
    // Moves the running window onto the screen and switches it to full
    // screen 300 ms later, unless it is already full screen there.
    void tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect);
    // Asks the main window to show one more display of the peer.
    void openMonitorInNewTabOrWindow(int display, const QString &peerId, int displayCount,
                                     std::optional<QRectF> screenRect = std::nullopt);

    // Brings a window to the front; none means the main window.
    QCoro::Task<void> windowOnTop(std::optional<int> windowId = std::nullopt);
    // Closes the session tab of the peer (none: the selected one) in the
    // running window's tab controller; a terminal window closes itself.
    QCoro::Task<void> closeConnection(std::optional<QString> id = std::nullopt);
    // The shutdown listener of the main window: once no window is active,
    // closes every sub window, then the main window, and asks the host to
    // terminate at once and every 30 ms.
    QCoro::Task<void> onActiveWindowChanged();
    bool terminating() const { return terminating_; }

    // Rebuilds this window's views and tells every sub window to rebuild.
    void reloadAllWindows();
    void disableWindowMovable(std::optional<int> windowId = std::nullopt);

private:
    bool runningFullscreen() const;
    void setRunningFullscreen(bool on);
    void requestTerminate();

    MultiWindowFacility &facility_;
    int selfWindowId_;
    WindowType selfType_;
    VelmoraMultiWindowManager &manager_;
    WindowPositions &positions_;
    VelmoraImpl &impl_;
    const ScreenList &screens_;
    WindowTimers &timers_;
    QxPlatformChannel *host_;
    Hooks hooks_;
    bool terminating_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
