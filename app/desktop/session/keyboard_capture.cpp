/*
 * Combines window, application, tab, focus and pointer events into one decision: whether this
 * session holds the keyboard now. The handlers record what changed in a few flags, then mostly
 * call syncMacOSKeyboardGrab, which weighs all the flags, tells the input model and moves the Qt
 * focus to match. That focus change comes back through onFocusChange and runs the decision again,
 * so taking the keyboard often needs two passes. Full screen changes reach the same decision
 * later, through a generation counter and two timer steps. A separate debounce timer re-centres
 * the pointer lock in relative mouse mode.
 */
#include "desktop/session/keyboard_capture.h"

#include "desktop/tabs/tab_controller.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/window_facility.h"

#include <QDebug>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

namespace velmora {

// Qt reports four states and none of them maps to detached, so that value can only come from a
// caller that passes it to didChangeAppLifecycleState directly.
AppLifecycle lifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycle::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycle::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycle::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycle::paused;
    }
    // Reached only by a value outside the four enumerators; inactive makes the capture let go
    // instead of holding on.
    return AppLifecycle::inactive;
}

KeyboardCapture::KeyboardCapture(KeyboardCaptureHost host, QObject *parent)
    : QObject(parent), host_(std::move(host)), lifecycleState_(lifecycleOf(QGuiApplication::applicationState())) {
    // The signal reports changes only, which is why the initialiser list reads the current state
    // first.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { didChangeAppLifecycleState(lifecycleOf(s)); });
    if (host_.tabController)
        connect(host_.tabController.data(), &DesktopTabController::stateChanged, this,
                &KeyboardCapture::onTabStateChanged);
    // Leaving relative mouse mode ends the pending re-centre with it.
    QPointer<KeyboardCapture> self(this);
    // The callback is stored in the input model, outside this object's control, so it holds a
    // QPointer and does nothing once the capture is gone.
    host_.ffi.inputModel().onRelativeMouseModeOff = [self] {
        if (self) self->cancelPointerLockCenterDebounceTimer();
    };
}

// Uses host_.ffi, a plain reference, so the FFI must outlive the capture.
KeyboardCapture::~KeyboardCapture() {
    cancelPointerLockCenterDebounceTimer();
    host_.ffi.inputModel().onRelativeMouseModeOff = {};
}

// Connections add up and none is dropped here: attaching the same window twice would run each
// handler twice per event. They end when the window or the capture is destroyed.
void KeyboardCapture::attachWindow(WindowFacility &w) {
    connect(&w, &WindowFacility::focused, this, &KeyboardCapture::onWindowFocus);
    connect(&w, &WindowFacility::blurred, this, &KeyboardCapture::onWindowBlur);
    connect(&w, &WindowFacility::minimized, this, &KeyboardCapture::onWindowMinimize);
    connect(&w, &WindowFacility::maximized, this, &KeyboardCapture::onWindowMaximizeOrRestore);
    connect(&w, &WindowFacility::restored, this, &KeyboardCapture::onWindowMaximizeOrRestore);
    connect(&w, &WindowFacility::unmaximized, this, &KeyboardCapture::onWindowMaximizeOrRestore);
    connect(&w, &WindowFacility::resized, this, &KeyboardCapture::onWindowResizeOrMove);
    connect(&w, &WindowFacility::moved, this, &KeyboardCapture::onWindowResizeOrMove);
    connect(&w, &WindowFacility::enteredFullScreen, this, [this] { onWindowFullScreen(true); });
    connect(&w, &WindowFacility::leftFullScreen, this, [this] { onWindowFullScreen(false); });
}

// ---------------------------------------------------------------- state

bool KeyboardCapture::isSelectedTab() const {
    // A page without a tab controller has no rival tabs and counts as selected.
    if (!host_.tabController) return true;
    const DesktopTabState &s = host_.tabController->state();
    // The range is checked before the index is used: selected = -1, or selected = 2 with two tabs,
    // answers false instead of reading outside the list.
    return s.selected >= 0 && s.selected < int(s.tabs.size()) && s.tabs[size_t(s.selected)].key == host_.peerId;
}

bool KeyboardCapture::isMacOSKeyboardContextActive() const {
    // Two flags describe the window's focus, one in the app's shared state and one of this page.
    // The handlers that change one also bring the other in line; if they disagreed, the keyboard
    // could not be taken.
    return host_.app.stateGlobal().isFocused() && !windowBlurred_ && isSelectedTab();
}

bool KeyboardCapture::nodeHasFocus() const { return host_.focusNode && host_.focusNode->hasFocus(); }

bool KeyboardCapture::relativeModeOn() const { return host_.ffi.inputModel().relativeModeOn(); }

bool KeyboardCapture::fullScreen() const { return host_.app.stateGlobal().fullscreen(); }

void KeyboardCapture::refreshInputSource() { host_.app.stateGlobal().getInputSource(true); }

void KeyboardCapture::enterOrLeave(bool enter) {
    InputModel &input = host_.ffi.inputModel();
    // Letting go releases every key and button still held on the peer, not
    // only the modifiers.
    if (!enter) input.onViewFocusLost();
    input.enterOrLeave(enter);
}

void KeyboardCapture::letGo() {
    // Leaves only if the keyboard is held, so repeated calls send a single leave. Unlike the full
    // decision it touches neither the Qt focus nor the suspension.
    if (keyboardEntered_) enterOrLeave(false);
    keyboardEntered_ = false;
}

// ---------------------------------------------------------------- decision

void KeyboardCapture::syncMacOSKeyboardGrab(bool reassert, bool allowInactiveLifecycle) {
    // Window focus, pointer entry and clicks pass allowInactiveLifecycle, so they can take the
    // keyboard while the recorded state is still inactive.
    const bool lifecycleOk = allowInactiveLifecycle || !lifecycleState_ || *lifecycleState_ == AppLifecycle::resumed;
    // Everything the grab needs except the Qt focus. Keeping the two apart lets the code below
    // request focus when that is the one thing lacking.
    const bool should = lifecycleOk && isMacOSKeyboardContextActive() && !remoteInputReleased_ &&
                        !host_.pageBlocked() && cursorOverImage() && !keyboardGrabSuspended_;
    const bool focused = nodeHasFocus();
    const bool hold = should && focused;
    // With the keyboard already held, reassert = false sends nothing and reassert = true sends
    // another enter. A leave is never repeated.
    if (hold != keyboardEntered_ || (hold && reassert)) enterOrLeave(hold);
    // Recorded before the focus moves below, because Qt can deliver the focus event inside that
    // call and re-enter this function through onFocusChange. A stale value would send a second
    // leave.
    keyboardEntered_ = hold;
    if (!should) {
        focusAllowsInactiveLifecycle_ = false;
        // If the pointer leaves the image while the window stays active, this leads to
        // onFocusChange(false), which also suspends the grab until something such as a pointer
        // entry or a click lifts it.
        if (focused) host_.focusNode->clearFocus();
    } else if (focused) {
        focusAllowsInactiveLifecycle_ = false;
    } else if (host_.focusNode) {
        // The focus change that follows runs the decision again and takes
        // the keyboard.
        focusAllowsInactiveLifecycle_ = allowInactiveLifecycle;
        // The allowance has to be stored before this call, since onFocusChange may read it while
        // the call is still running.
        host_.focusNode->setFocus(Qt::OtherFocusReason);
    }
}

// ---------------------------------------------------------------- handlers

void KeyboardCapture::onFocusChange(bool hasFocus) {
    qDebug().noquote() << QStringLiteral("onFocusChange(window active:%1) %2")
                              .arg(windowBlurred_ ? QStringLiteral("false") : QStringLiteral("true"),
                                   hasFocus ? QStringLiteral("true") : QStringLiteral("false"));
    if (hasFocus) {
        // The allowance is good for one focus gain: it is copied and cleared before the decision
        // runs, so a later, unrelated gain cannot use it.
        const bool allow = focusAllowsInactiveLifecycle_;
        focusAllowsInactiveLifecycle_ = false;
        if (allow && isMacOSKeyboardContextActive()) keyboardGrabSuspended_ = false;
        syncMacOSKeyboardGrab(false, allow);
        return;
    }
    // The Qt focus is already gone, so letting go is enough here and the full decision is not
    // needed.
    letGo();
    // The user comes back to the image or clicks it to take the keyboard again.
    if (isMacOSKeyboardContextActive()) keyboardGrabSuspended_ = true;
}

void KeyboardCapture::didChangeAppLifecycleState(AppLifecycle state) {
    if (lifecycleState_ == state) return;
    lifecycleState_ = state;
    if (state == AppLifecycle::resumed) syncMacOSKeyboardGrab(true);
    else letGo();
    // A full screen recovery may still be waiting. Inactive and resumed schedule it again under
    // its old generation, paused and detached drop it, and hidden leaves it pending for a later
    // change.
    if (!focusRecovery_.pending) return;
    if (state == AppLifecycle::inactive || state == AppLifecycle::resumed)
        scheduleMacOSKeyboardAfterFullScreen(*focusRecovery_.pending, false);
    else if (state == AppLifecycle::paused || state == AppLifecycle::detached) focusRecovery_.cancel();
}

void KeyboardCapture::onWindowFocus() {
    windowBlurred_ = false;
    refreshInputSource();
    host_.app.stateGlobal().isFocused.set(true);
    // Outside relative mode the decision at the end fails if the pointer is not yet known to be
    // over the image. In full screen this queued recovery can set that flag itself.
    if (fullScreen() && !relativeModeOn()) queueMacOSKeyboardAfterFullScreen(true);
    if (relativeModeOn()) {
        // In relative mode the pointer counts as over the image without a pointer entry, and the
        // suspension left by onWindowBlur is lifted, unless something covers the page.
        if (!host_.pageBlocked()) {
            cursorOverImage.set(true);
            keyboardGrabSuspended_ = false;
        }
        host_.ffi.inputModel().onWindowFocus();
    }
    syncMacOSKeyboardGrab(true, true);
}

void KeyboardCapture::onWindowBlur() {
    windowBlurred_ = true;
    host_.ffi.inputModel().gameMode().pause();
    focusRecovery_.cancel();
    // Set here explicitly, because onFocusChange suspends only while the context is active, and it
    // no longer is. The suspension survives the window's return, so focus alone does not bring the
    // keyboard back outside relative mode and full screen.
    keyboardGrabSuspended_ = true;
    host_.app.stateGlobal().isFocused.set(false);
    syncMacOSKeyboardGrab();
    if (relativeModeOn()) host_.ffi.inputModel().onWindowBlur();
}

void KeyboardCapture::onWindowMinimize() {
    WakelockManager::disable(host_.app, host_.wakelockKey);
    focusRecovery_.cancel();
    windowBlurred_ = true;
    host_.ffi.inputModel().gameMode().pause();
    // Minimising clears the pointer flag instead of setting the suspension, so after a restore the
    // pointer normally has to enter the image again.
    cursorOverImage.set(false);
    host_.app.stateGlobal().isFocused.set(false);
    syncMacOSKeyboardGrab();
    if (relativeModeOn()) host_.ffi.inputModel().onWindowBlur();
}

void KeyboardCapture::onWindowMaximizeOrRestore() {
    WakelockManager::enable(host_.app, host_.wakelockKey);
    updatePointerLockCenterIfNeeded();
}

void KeyboardCapture::onWindowResizeOrMove() { updatePointerLockCenterIfNeeded(); }

void KeyboardCapture::onWindowFullScreen(bool entered) {
    // Recorded first, as the queued recovery reads the full screen state when it runs.
    host_.app.stateGlobal().setFullscreen(entered, false);
    queueMacOSKeyboardAfterFullScreen();
}

void KeyboardCapture::onTabStateChanged() {
    if (isSelectedTab()) {
        // Once the tab change has settled.
        QMetaObject::invokeMethod(
            this, [this] { syncMacOSKeyboardGrab(true); }, Qt::QueuedConnection);
        return;
    }
    // Another tab is shown now, so letting go is not queued: a waiting recovery must not take the
    // keyboard for a hidden page.
    focusRecovery_.cancel();
    syncMacOSKeyboardGrab();
}

void KeyboardCapture::onPointerEnter() {
    host_.ffi.canvasModel()->rearmEdgeScroll();
    cursorOverImage.set(true);
    if (host_.notifyPointerOverImage) host_.notifyPointerOverImage(true);
    keyboardGrabSuspended_ = false;
    refreshInputSource();
    syncMacOSKeyboardGrab(true, true);
}

void KeyboardCapture::onPointerLeave(std::optional<QPointF> edgeExitPos) {
    // A locked game view holds the pointer in a window of its own over the
    // picture: the pointer is still over the image, and the keys stay.
    if (host_.ffi.inputModel().gameMode().capturesMouse()) return;
    host_.ffi.canvasModel()->disableEdgeScroll();
    // Runs before the decision below lets go of the keyboard.
    if (edgeExitPos && host_.ffi.ffiModel().keyboard()) host_.ffi.inputModel().tryMoveEdgeOnExit(*edgeExitPos);
    cursorOverImage.set(false);
    if (host_.notifyPointerOverImage) host_.notifyPointerOverImage(false);
    syncMacOSKeyboardGrab();
}

void KeyboardCapture::onPointerDown() {
    if (windowBlurred_) {
        qDebug().noquote() << QStringLiteral(
            "Unexpected status: onPointerDown is triggered while the remote window is in blur status");
        windowBlurred_ = false;
    }
    StateGlobal &state = host_.app.stateGlobal();
    // A click shows that the window is in use, so both focus flags are corrected even if no focus
    // event came.
    if (!state.isFocused()) state.isFocused.set(true);
    cursorOverImage.set(true);
    keyboardGrabSuspended_ = false;
    refreshInputSource();
    // With the UI input source this layer hands every key to the peer itself,
    // so the core needs no new enter while the keyboard is held.
    syncMacOSKeyboardGrab(!isInputSourceUi(host_.app), true);
}

// ---------------------------------------------------------------- full screen

void KeyboardCapture::afterNextFrame(std::function<void()> step) {
    // update() only schedules a paint. The timer has this object as its context, so the step is
    // dropped if the capture is destroyed first.
    if (host_.focusNode) host_.focusNode->update();
    QTimer::singleShot(0, this, std::move(step));
}

void KeyboardCapture::queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle) {
    // A new generation is drawn even if it is cancelled right below, which makes any step
    // scheduled earlier stale.
    const int g = focusRecovery_.queue();
    if (lifecycleState_ == AppLifecycle::paused || lifecycleState_ == AppLifecycle::detached) {
        focusRecovery_.cancel();
        return;
    }
    scheduleMacOSKeyboardAfterFullScreen(g, allowHiddenLifecycle);
}

void KeyboardCapture::scheduleMacOSKeyboardAfterFullScreen(int generation, bool allowHiddenLifecycle) {
    afterNextFrame([this, generation, allowHiddenLifecycle] {
        QTimer::singleShot(0, this, [this, generation, allowHiddenLifecycle] {
            restoreMacOSKeyboardAfterFullScreen(allowHiddenLifecycle, generation);
        });
    });
}

void KeyboardCapture::restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int generation) {
    // Entering and quickly leaving full screen queues generations 1 and 2: step 1 finds 2 pending
    // and returns, step 2 acts. An empty pending matches no generation.
    if (focusRecovery_.pending != generation) return;
    // Returns without consuming, so the recovery stays pending and a later lifecycle change can
    // schedule it again.
    if (!allowHiddenLifecycle && lifecycleState_ == AppLifecycle::hidden) return;
    const bool active = isMacOSKeyboardContextActive();
    const bool forcePointer = active && !cursorOverImage() && allowHiddenLifecycle && fullScreen();
    const bool proceed = active && !host_.pageBlocked() && (cursorOverImage() || forcePointer);
    // Consumed even when the attempt is refused below, so a refused recovery is not retried.
    focusRecovery_.consume(generation);
    if (!proceed) return;
    if (forcePointer) cursorOverImage.set(true);
    keyboardGrabSuspended_ = false;
    refreshInputSource();
    syncMacOSKeyboardGrab(true, true);
}

// ---------------------------------------------------------------- release and recovery

void KeyboardCapture::releaseMacOSRemoteInput() {
    host_.ffi.inputModel().gameMode().pause();
    focusRecovery_.cancel();
    focusAllowsInactiveLifecycle_ = false;
    // Blocks the decision whatever the other flags say, until recoverMacKeyboard or
    // reassertKeyboardGrab clears it. Pointer entry and clicks lift only the suspension.
    remoteInputReleased_ = true;
    keyboardGrabSuspended_ = true;
    letGo();
    if (nodeHasFocus()) host_.focusNode->clearFocus();
}

bool KeyboardCapture::canRecoverKeyboard() const {
    const FfiModel &m = host_.ffi.ffiModel();
    // Pointer position and suspension are left out on purpose of the check, since
    // recoverMacKeyboard sets both itself.
    return isMacOSKeyboardContextActive() && !host_.pageBlocked() && m.keyboard() && !m.viewOnly && host_.frameShown();
}

void KeyboardCapture::recoverMacKeyboard() {
    afterNextFrame([this] {
        // Checked when the step runs, not when it was asked for, because the window or page may
        // have changed in between.
        if (!canRecoverKeyboard()) return;
        host_.ffi.inputModel().gameMode().stop();
        host_.ffi.inputModel().exitRelativeMouseModeWithKeyRelease();
        // From here until the flag is cleared below, no event can take the keyboard back while the
        // input source is set up again.
        releaseMacOSRemoteInput();
        try {
            host_.app.platformFFI().ffiBind().mainInitInputSource();
        } catch (const std::exception &e) {
            // A failure is logged and the recovery goes on; stopping here would leave the session
            // released.
            qDebug().noquote() << QStringLiteral("Failed to initialise the keyboard input source: ") +
                                      QString::fromUtf8(e.what());
        }
        refreshInputSource();
        remoteInputReleased_ = false;
        keyboardGrabSuspended_ = false;
        cursorOverImage.set(true);
        syncMacOSKeyboardGrab(true, true);
    });
}

void KeyboardCapture::reassertKeyboardGrab() {
    // Acts at once, without the input source set-up of recoverMacKeyboard, and does nothing if the
    // page is covered or not in use.
    if (!isMacOSKeyboardContextActive() || host_.pageBlocked()) return;
    keyboardGrabSuspended_ = false;
    remoteInputReleased_ = false;
    cursorOverImage.set(true);
    syncMacOSKeyboardGrab(true, true);
}

// ---------------------------------------------------------------- pointer lock

void KeyboardCapture::updatePointerLockCenterIfNeeded() {
    if (!relativeModeOn()) return;
    // Each move or resize replaces the waiting timer, so a drag that sends many events ends in one
    // re-centre after the last of them.
    cancelPointerLockCenterDebounceTimer();
    pointerLockCenterDebounceTimer_ = host_.clock->createTimer(true);
    QPointer<KeyboardCapture> self(this);
    pointerLockCenterDebounceTimer_->onTimeout = [self] {
        if (!self) return;
        // Asked again because relative mode may have ended while the timer ran.
        if (self->relativeModeOn()) self->host_.ffi.inputModel().updatePointerLockCenter();
    };
    pointerLockCenterDebounceTimer_->start(100);
}

void KeyboardCapture::cancelPointerLockCenterDebounceTimer() {
    if (pointerLockCenterDebounceTimer_) pointerLockCenterDebounceTimer_->stop();
    pointerLockCenterDebounceTimer_.reset();
}

bool KeyboardCapture::pointerLockCenterPending() const {
    return pointerLockCenterDebounceTimer_ && pointerLockCenterDebounceTimer_->isActive();
}

} // namespace velmora
