/*
 * Runs the mode in two layers: the mode itself lasts from enable() to end(), while the pointer
 * grab inside it is dropped and retaken as the window loses and regains activation. The back end
 * calls in with raw motion, keys and buttons, and a filter on the application reports activation
 * changes and closing popups. Motion goes through deltas_ and then accumulator_ to the owner's
 * channel, and only while the mode is on, the grab is held and the window is active.
 */
#include "x11_relative_mouse.h"

#include "host_channel.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace velmora::host {

X11RelativeMouseService::X11RelativeMouseService(BackendFactory factory) : factory_(std::move(factory)) {}

X11RelativeMouseService::~X11RelativeMouseService() {
    // The process ends: the server lets a gone client's grab go by itself.
    if (enabled_ && QCoreApplication::instance()) end();
}

bool X11RelativeMouseService::ownerActive() const {
    return window_ && window_->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool X11RelativeMouseService::isOwnerWindow(QWidget *window) const {
    // The event may name a child widget, so its top level is compared; window_ must itself be a
    // top-level widget to match.
    return window && window_ && window->window() == window_.data();
}

bool X11RelativeMouseService::enable(HostMethodChannel &owner, QWidget *window) {
    if (!window || !window->windowHandle() || !window->internalWinId()) return false;
    if (!window->isActiveWindow() || QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    // A repeated call from the owner succeeds and changes nothing; another channel is refused
    // until end().
    if (enabled_) return deltaChannel_ == &owner;
    if (!backend_ && factory_) backend_ = factory_(*this);
    if (!backend_) return false;
    if (backend_->grabPointer(*window, false) != 0) {
        qWarning().noquote() << "[Velmora] Failed to grab the pointer for relative mouse mode";
        return false;
    }
    deltaChannel_ = &owner;
    accumulator_.reset();
    deltas_.reset();
    // enabled_ is still false here, so end() would do nothing and the grab has to be undone by
    // hand.
    if (!backend_->selectRawMotion(true)) {
        qWarning().noquote() << "[Velmora] Failed to select the mouse's movement for relative mouse mode";
        backend_->releasePointer();
        deltaChannel_ = nullptr;
        return false;
    }
    window_ = window;
    grabbed_ = true;
    enabled_ = true;
    // The window's activation, and popups of the process closing: a popup's
    // ungrab on Qt's connection ends this grab too.
    qApp->installEventFilter(this);
    return true;
}

bool X11RelativeMouseService::owns(const HostMethodChannel &channel) const {
    return enabled_ && deltaChannel_ == &channel;
}

void X11RelativeMouseService::end() {
    if (!enabled_) return;
    enabled_ = false;
    if (QCoreApplication::instance()) qApp->removeEventFilter(this);
    deltaChannel_ = nullptr;
    accumulator_.reset();
    deltas_.reset();
    window_.clear();
    if (backend_) backend_->selectRawMotion(false);
    // While the window is inactive dropCapture() has already let go, and there is nothing to
    // release.
    if (grabbed_) release();
    grabbed_ = false;
}

void X11RelativeMouseService::release() {
    if (!backend_ || backend_->releasePointer()) return;
    qWarning().noquote() << "[Velmora] Failed to release the pointer, scheduling retry...";
    QTimer::singleShot(releaseRetryMs, this, [this] {
        // A new capture may have started meanwhile: it keeps its grab.
        if (enabled_ || !backend_) return;
        if (!backend_->releasePointer())
            qWarning().noquote() << "[Velmora] Retry failed to release the pointer. The pointer may remain held.";
    });
}

void X11RelativeMouseService::takeCapture() {
    if (!enabled_ || !window_ || !backend_ || !ownerActive()) return;
    // Also after a popup's ungrab, which the server does not tell us about.
    grabbed_ = backend_->grabPointer(*window_, false) == 0;
    if (!grabbed_) qWarning().noquote() << "[Velmora] Failed to grab the pointer for relative mouse mode";
}

void X11RelativeMouseService::dropCapture() {
    // One loss of focus can arrive as both a window and an application event; the second stops
    // here.
    if (!grabbed_) return;
    grabbed_ = false;
    // What moved before the window went inactive is not sent later.
    accumulator_.reset();
    // Otherwise an absolute device last seen at x 500 and next at 900 would send a jump of 400 on
    // return.
    deltas_.reset();
    release();
}

bool X11RelativeMouseService::eventFilter(QObject *watched, QEvent *event) {
    if (!enabled_) return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (watched == window_.data()) takeCapture();
        break;
    case QEvent::WindowDeactivate:
        if (watched == window_.data()) dropCapture();
        break;
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) takeCapture();
        else dropCapture();
        break;
    case QEvent::Hide:
        // The new grab waits for the next turn of the event loop, so that the popup's closing
        // cannot end it.
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->windowType() == Qt::Popup)
            QTimer::singleShot(0, this, [this] {
                if (grabbed_ || ownerActive()) takeCapture();
            });
        break;
    default:
        break;
    }
    return false;
}

void X11RelativeMouseService::onRawMotion(const RawPointerMotion &motion) {
    if (!enabled_ || !grabbed_ || !ownerActive()) return;
    const auto [dx, dy] = deltas_.delta(motion);
    // An absolute device's first report only sets the base: 500 then 512 gives 0, then 12.
    if (dx == 0 && dy == 0) return;
    const std::optional<RelativeMouseDelta> delta = accumulator_.add(dx, dy);
    if (!delta || !deltaChannel_) return;
    deltaChannel_->invokeAppMethod(
        QStringLiteral("onMouseDelta"),
        QVariantMap{{QStringLiteral("dx"), qint64(delta->dx)}, {QStringLiteral("dy"), qint64(delta->dy)}});
}

bool X11RelativeMouseService::onKeyPress(QWidget *window, bool keyG, bool super) {
    // exitChord() ends the mode, so it must be tested last.
    return keyG && super && exitChord(window);
}

bool X11RelativeMouseService::onButtonRelease(QWidget *, int) { return false; }

bool X11RelativeMouseService::onButtonPress(QWidget *window, int button, bool alt) {
    return button == 1 && alt && exitChord(window);
}

bool X11RelativeMouseService::exitChord(QWidget *window) {
    if (!enabled_ || !isOwnerWindow(window) || !ownerActive()) return false;
    // end() clears deltaChannel_, so the owner is kept first; it is told once the mode is already
    // off.
    HostMethodChannel *owner = deltaChannel_;
    end();
    if (owner) owner->invokeAppMethod(QStringLiteral("onExitRelativeMouseMode"), QVariant());
    return true;
}

} // namespace velmora::host
