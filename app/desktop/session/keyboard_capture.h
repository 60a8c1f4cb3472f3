// When the remote session of a page holds the keyboard: exactly while the
// user works in it (window focused, tab selected, pointer over the image,
// nothing over the page). It lets go, releasing what is held on the peer,
// when any of that changes, and takes the keyboard again when the user
// comes back. Fed by the window's events, the application state, the tab
// controller, the view's focus and the pointer over the image.
#pragma once

#include "platform/clock.h"
#include "platform/rx.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class AppInstance;
class DesktopTabController;
class FFI;
class WindowFacility;

// The application's state as the capture tells them apart.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };
AppLifecycle lifecycleOf(Qt::ApplicationState state);

// Entering or leaving full screen switches the window's place on the screen;
// the keyboard is taken again once that settled. Every change is a new
// generation, and only the newest pending one may act.
struct MacOSFullScreenFocusRecovery {
    int generation = 0;
    std::optional<int> pending;

    int queue() {
        ++generation;
        pending = generation;
        return generation;
    }
    bool consume(int g) {
        if (pending != g) return false;
        pending.reset();
        return true;
    }
    void cancel() { pending.reset(); }
};

// What the capture needs of its page.
struct KeyboardCaptureHost {
    AppInstance &app;
    FFI &ffi;
    QString peerId;
    QPointer<DesktopTabController> tabController;
    // The view's focus widget (the RawKeyFocusScope).
    QWidget *focusNode = nullptr;
    // Something lies over the page that keeps the keyboard (its overlay is
    // blocked, a dialog is shown, the session shows no picture yet).
    std::function<bool()> pageBlocked;
    // The first frame is shown.
    std::function<bool()> frameShown;
    // The toolbar's pointer-over-image listener.
    std::function<void(bool over)> notifyPointerOverImage;
    QString wakelockKey;
    std::shared_ptr<UiClock> clock = makeQtUiClock();
};

class KeyboardCapture : public QObject {
    Q_OBJECT
public:
    KeyboardCapture(KeyboardCaptureHost host, QObject *parent);
    ~KeyboardCapture() override;

    // Follows the events of the page's window from now on.
    void attachWindow(WindowFacility &window);

    // The capture decision: take or let go of the keyboard as the state
    // says now.
    void syncMacOSKeyboardGrab(bool reassert = false, bool allowInactiveLifecycle = false);

    // Event handlers.
    void didChangeAppLifecycleState(AppLifecycle state);
    void onFocusChange(bool hasFocus);
    void onWindowFocus();
    void onWindowBlur();
    void onWindowMinimize();
    void onWindowMaximizeOrRestore();
    void onWindowResizeOrMove();
    void onWindowFullScreen(bool entered);
    void onTabStateChanged();
    void onPointerEnter();
    void onPointerLeave(std::optional<QPointF> edgeExitPos);
    void onPointerDown();

    // Lets go of everything at once: the tab moves away or closes. Nothing
    // but the keyboard recovery and the grab re-assert takes it again.
    void releaseMacOSRemoteInput();
    // The toolbar's keyboard recovery (after the next frame) and the grab
    // re-assert of the game-mode control.
    void recoverMacKeyboard();
    void reassertKeyboardGrab();
    // Whether the keyboard recovery can act now.
    bool canRecoverKeyboard() const;

    Rx<bool> cursorOverImage{false};

    bool keyboardEntered() const { return keyboardEntered_; }
    bool keyboardGrabSuspended() const { return keyboardGrabSuspended_; }
    bool remoteInputReleased() const { return remoteInputReleased_; }
    bool windowBlurred() const { return windowBlurred_; }
    const MacOSFullScreenFocusRecovery &focusRecovery() const { return focusRecovery_; }
    bool pointerLockCenterPending() const;

    // This page's tab is the one its window shows.
    bool isSelectedTab() const;

private:
    bool isMacOSKeyboardContextActive() const;
    bool nodeHasFocus() const;
    bool relativeModeOn() const;
    bool fullScreen() const;
    void enterOrLeave(bool enter);
    void letGo();
    void refreshInputSource();
    void queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle = false);
    void scheduleMacOSKeyboardAfterFullScreen(int generation, bool allowHiddenLifecycle);
    void restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int generation);
    void afterNextFrame(std::function<void()> step);
    void updatePointerLockCenterIfNeeded();
    void cancelPointerLockCenterDebounceTimer();

    KeyboardCaptureHost host_;
    std::optional<AppLifecycle> lifecycleState_;
    bool windowBlurred_ = false;
    bool keyboardGrabSuspended_ = false;
    bool keyboardEntered_ = false;
    bool remoteInputReleased_ = false;
    bool focusAllowsInactiveLifecycle_ = false;
    MacOSFullScreenFocusRecovery focusRecovery_;
    std::unique_ptr<UiTimer> pointerLockCenterDebounceTimer_;
};

} // namespace velmora
