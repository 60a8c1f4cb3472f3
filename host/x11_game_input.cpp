/*
 * Captures the mouse and keyboard for one window at a time and reports input to the app through
 * the channel that asked. handle checks a request, and start takes the event filter, backend, raw
 * motion, pointer and keyboard in that order, recording progress in flags so that stop can undo a
 * partial start. While locked, motion and button callbacks become "input" messages; Alt with the
 * left button, or a deactivation, ends the capture with "stopped".
 */
#include "x11_game_input.h"

#include "platform/method_channel.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QVariantMap>

namespace velmora::host {

namespace {

constexpr int kLeft = 1;

// The app's button numbers: left, right, wheel, back, forward.
std::optional<int> appButton(int xButton) {
    // X numbers the wheel 2 and the right button 3, the app the other way round: X button 3
    // becomes 1.
    switch (xButton) {
    case 1:
        return 0;
    case 3:
        return 1;
    case 2:
        return 2;
    case 8:
        return 3;
    case 9:
        return 4;
    default:
        return std::nullopt;
    }
}

// X buttons 4 to 7 are the wheel's steps: up, down, left, right.
bool isWheel(int xButton) { return xButton >= 4 && xButton <= 7; }

MethodCallError invalidArgument() {
    return MethodCallError(QStringLiteral("invalid-argument"), QStringLiteral("無效的遊戲接管請求"));
}

} // namespace

TarrowGameMouse::TarrowGameMouse(BackendFactory factory) : factory_(std::move(factory)) {}

TarrowGameMouse::~TarrowGameMouse() {
    // The process ends: the server lets a gone client's grabs go by itself.
    if (capturing() && QCoreApplication::instance()) stop(false);
}

void TarrowGameMouse::registerChannel(HostMethodChannel &channel, QWidget *window) {
    // The window may be gone when a call arrives; the guard is then null and a start is answered
    // with "inactive".
    QPointer<QWidget> guard(window);
    HostMethodChannel *target = &channel;
    channel.setHostHandler([this, target, guard](const QString &method, const QVariant &argument) {
        return handle(*target, guard, method, argument);
    });
}

QCoro::Task<QVariant> TarrowGameMouse::handle(HostMethodChannel &channel, QPointer<QWidget> window, QString method,
                                              QVariant argument) {
    if (method == QLatin1String("stop")) {
        // A stop from a channel that does not own the capture changes nothing, yet still succeeds.
        if (owns(channel)) stop(false);
        co_return QVariant();
    }
    if (method != QLatin1String("start")) throw MethodNotImplementedError(method);
    if (argument.typeId() != QMetaType::QVariantMap) throw invalidArgument();
    const QVariantMap args = argument.toMap();
    const QVariant lock = args.value(QStringLiteral("lock"));
    const QVariant request = args.value(QStringLiteral("request"));
    // The exact types are required, so a text "true" or a number is no lock value.
    if (lock.typeId() != QMetaType::Bool || request.typeId() != QMetaType::QString || request.toString().isEmpty())
        throw invalidArgument();
    QWidget *w = window ? window->window() : nullptr;
    if (!w || !w->windowHandle() || !w->isActiveWindow() ||
        QGuiApplication::applicationState() != Qt::ApplicationActive)
        throw MethodCallError(QStringLiteral("inactive"), QStringLiteral("請先點選遠端分頁"));
    if (std::optional<MethodCallError> refused = start(channel, *w, request.toString(), lock.toBool())) throw *refused;
    co_return QVariant();
}

std::optional<MethodCallError> TarrowGameMouse::start(HostMethodChannel &channel, QWidget &window,
                                                      const QString &request, bool lock) {
    // Runs before the new channel and request are stored, because "stopped" must go out under the
    // old ones. A channel that restarts its own capture is not told.
    if (capturing()) stop(channel_ != &channel);
    channel_ = &channel;
    request_ = request;
    window_ = &window;
    // The window's deactivation and the application's end the capture.
    qApp->installEventFilter(this);
    filtering_ = true;
    // The backend is made at the first start and kept for later ones; when the factory gives none,
    // the next start tries again.
    if (!backend_ && factory_) backend_ = factory_(*this);
    if (!backend_) {
        stop(false);
        return MethodCallError(QStringLiteral("capture-failed"), QStringLiteral("無法啟用 Mac 滑鼠事件監聽"));
    }
    // Without the lock nothing is grabbed and no motion or button is sent; the capture only waits
    // for what ends it.
    if (!lock) return std::nullopt;
    if (!backend_->selectRawMotion(true)) {
        stop(false);
        return MethodCallError(QStringLiteral("capture-failed"), QStringLiteral("無法啟用 Mac 滑鼠事件監聽"));
    }
    rawMotion_ = true;
    int status = backend_->grabPointer(window, true);
    if (status == 0) {
        // Set before the keyboard is tried, so that a refused keyboard grab still makes stop
        // release the pointer. With pointer status 0 and keyboard status 1, both releases run and
        // the error text carries 1.
        locked_ = true;
        status = backend_->grabKeyboard(window);
    }
    if (status != 0) {
        stop(false);
        return MethodCallError(QStringLiteral("capture-failed"),
                               QStringLiteral("無法鎖定 Mac 游標（Core Graphics 錯誤 %1）").arg(status));
    }
    return std::nullopt;
}

// May be called after any step of start, since each undo depends on its own flag. Failed starts
// pass false because the returned error already tells the caller.
void TarrowGameMouse::stop(bool notify) {
    if (filtering_ && QCoreApplication::instance()) qApp->removeEventFilter(this);
    filtering_ = false;
    if (backend_ && rawMotion_) backend_->selectRawMotion(false);
    rawMotion_ = false;
    if (locked_ && backend_) {
        backend_->releaseKeyboard();
        if (!backend_->releasePointer()) qWarning().noquote() << "[Velmora] Failed to release the pointer";
    }
    locked_ = false;
    // Must come before channel_ is cleared, or send would drop the message.
    if (notify) send(QStringLiteral("stopped"), 0, 0);
    channel_ = nullptr;
    window_.clear();
    accumulator_.reset();
    deltas_.reset();
}

void TarrowGameMouse::send(const QString &type, qint64 x, qint64 y) {
    if (!channel_) return;
    // For "down" and "up", x carries the app's button number and y is 0; for "wheel" and
    // "move_rel" the two are steps along the axes.
    channel_->invokeAppMethod(QStringLiteral("input"), QVariantMap{{QStringLiteral("request"), request_},
                                                                   {QStringLiteral("type"), type},
                                                                   {QStringLiteral("x"), x},
                                                                   {QStringLiteral("y"), y}});
}

bool TarrowGameMouse::ownerActive() const {
    return window_ && window_->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool TarrowGameMouse::watches(QWidget *window) const {
    // Compares top-level windows, so an event on any child widget of the captured window counts.
    return capturing() && window && window_ && window->window() == window_.data() && ownerActive();
}

void TarrowGameMouse::onRawMotion(const RawPointerMotion &motion) {
    if (!locked_ || !ownerActive()) return;
    const auto [dx, dy] = deltas_.delta(motion);
    if (dx == 0 && dy == 0) return;
    // The accumulator may answer with no step, and then nothing is sent for this motion.
    if (const std::optional<RelativeMouseDelta> step = accumulator_.add(dx, dy))
        send(QStringLiteral("move_rel"), step->dx, step->dy);
}

bool TarrowGameMouse::onButtonPress(QWidget *window, int button, bool alt) {
    if (!watches(window)) return false;
    // Tested before the lock, so this way out also works in a capture that grabbed nothing.
    if (button == kLeft && alt) {
        stop(true);
        return true;
    }
    if (!locked_) return false;
    if (isWheel(button)) {
        // Up and left are positive, as the wheel's deltas are.
        const qint64 x = button == 6 ? 1 : button == 7 ? -1 : 0;
        const qint64 y = button == 4 ? 1 : button == 5 ? -1 : 0;
        send(QStringLiteral("wheel"), x, y);
    } else if (const std::optional<int> b = appButton(button)) {
        send(QStringLiteral("down"), *b, 0);
    }
    // A button without an app number, such as 10, sends nothing but still counts as handled while
    // locked.
    return true;
}

bool TarrowGameMouse::onButtonRelease(QWidget *window, int button) {
    if (!watches(window) || !locked_) return false;
    // Wheel buttons have no app number, so their releases send nothing; the press already reported
    // the step.
    if (const std::optional<int> b = appButton(button)) send(QStringLiteral("up"), *b, 0);
    return true;
}

bool TarrowGameMouse::eventFilter(QObject *watched, QEvent *event) {
    if (!capturing()) return false;
    // A filter on the application sees the events of every object, so the deactivation must be
    // matched to the captured window.
    const bool deactivated = (event->type() == QEvent::WindowDeactivate && watched == window_.data()) ||
                             (event->type() == QEvent::ApplicationStateChange &&
                              QGuiApplication::applicationState() != Qt::ApplicationActive);
    if (deactivated) stop(true);
    // The event is only observed and goes on to its receiver.
    return false;
}

} // namespace velmora::host
