/*
 * Sends mouse movement to the peer as relative deltas from one of two sources. Under the host's
 * native capture, deltas arrive through the window's channel and go out at once; otherwise pointer
 * positions are subtracted, accumulated and flushed in batches, and the cursor is put back to the
 * picture's centre near an edge. Models of one app instance share a window, whose nativeOwner_
 * names the holder of the capture. Switching on waits for the host's answer, which a generation
 * count can void. Coroutines test a shared alive flag after a wait before they touch the model
 * again.
 */
#include "models/relative_mouse_model.h"

#include "generated_bridge/velmora_impl.h"
#include "models/input_keys.h"
#include "models/input_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/instance_registry.h"
#include "platform/multi_window.h"
#include "platform/platform_channel.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace velmora {

namespace {

// Turns the mode on at the peer; "x" and "y" make it a move of nothing.
MouseMessage enableMarker() {
    MouseMessage m;
    m.set("relative_mouse_mode", "1");
    m.set("type", "move_relative");
    m.set("x", "0");
    m.set("y", "0");
    return m;
}

MouseMessage disableMarker() {
    MouseMessage m;
    m.set("relative_mouse_mode", "0");
    return m;
}

MouseMessage movement(long long dx, long long dy) {
    MouseMessage m;
    m.set("type", "move_relative");
    m.set("x", std::to_string(dx));
    m.set("y", std::to_string(dy));
    return m;
}

// Narrows without wrapping: 3000000000 becomes 2147483647 and not a negative number.
int clampToInt(qint64 v) {
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The window of an app instance: its host channel, and its frame through
// the multi-window facility (the main window is window 0 there).
class AppRelativeMouseWindow : public RelativeMouseWindow {
public:
    explicit AppRelativeMouseWindow(AppInstance &instance) : instance_(&instance) {}
    // The QPointer turns null once the app instance is destroyed, so a window still held by a
    // model answers null or none.
    QxPlatformChannel *hostChannel() override { return instance_ ? instance_->platformChannel() : nullptr; }
    UiClock &clock() override { return *clock_; }
    std::optional<QRect> frame() override {
        if (!instance_ || !instance_->multiWindow) return std::nullopt;
        return instance_->multiWindow->controller(instance_->windowId.value_or(0)).frameGeometry();
    }
    std::optional<double> contentHeight() override {
        if (!instance_ || !instance_->multiWindow) return std::nullopt;
        // The controller's frame() is the content area, while the override above returns
        // frameGeometry(). updatePointerLockCenter relies on the difference in height.
        const std::optional<QRect> content =
            instance_->multiWindow->controller(instance_->windowId.value_or(0)).frame();
        if (!content) return std::nullopt;
        return content->height();
    }

private:
    QPointer<AppInstance> instance_;
    std::shared_ptr<UiClock> clock_ = makeQtUiClock();
};

} // namespace

// ---- RelativeMouseWindow ----

std::shared_ptr<RelativeMouseWindow> RelativeMouseWindow::of(AppInstance &instance) {
    // The local type serves as the registry key, so each call for the same instance finds the same
    // window, and with it the same nativeOwner_.
    struct Holder {
        std::shared_ptr<RelativeMouseWindow> window;
    };
    if (auto *h = instance.registry().find<Holder>()) return h->window;
    auto window = std::make_shared<AppRelativeMouseWindow>(instance);
    instance.registry().put<Holder>(std::make_shared<Holder>(Holder{window}), QString(), true);
    return window;
}

void RelativeMouseWindow::initHostChannel() {
    // The handlers are installed once. A missing channel leaves the flag unset, so the next enable
    // request tries again.
    if (hostHandlerInstalled_) return;
    channel_ = hostChannel();
    if (!channel_) return;
    hostHandlerInstalled_ = true;
    // The channel may outlive the window's state: the handler holds it weakly.
    std::weak_ptr<RelativeMouseWindow> weak = weak_from_this();
    channel_->setRelativeMouseHandler(
        [weak](qint64 dx, qint64 dy) {
            // The owner is looked up at each delta, so a change of owner needs no new handler, and
            // deltas without an owner are dropped.
            if (auto self = weak.lock(); self && self->nativeOwner_) self->nativeOwner_->onNativeMouseDelta(dx, dy);
        },
        [weak] {
            auto self = weak.lock();
            if (!self || !self->nativeOwner_) return;
            // The callback may end the owner: call a copy.
            std::function<void()> exit = self->nativeOwner_->cb_.onExitRequest;
            if (exit) exit();
        });
}

// ---- RelativeMouseModel ----

RelativeMouseModel::RelativeMouseModel(VelmoraImpl &impl, QUuid sessionId, std::shared_ptr<RelativeMouseWindow> window,
                                       Callbacks callbacks, QObject *parent)
    : QObject(parent), impl_(impl), sessionId_(sessionId), window_(std::move(window)), cb_(std::move(callbacks)) {}

RelativeMouseModel::~RelativeMouseModel() {
    *alive_ = false;
    // The window keeps no pointer to a gone model. The host is released by
    // dispose, which the session's close runs; nothing here can wait.
    if (window_ && window_->nativeOwner_ == this) window_->nativeOwner_ = nullptr;
}

QString RelativeMouseModel::exitHint() { return QStringLiteral("Alt＋點一下退出相對滑鼠"); }

// A peer whose version is unknown counts as unsupported; 1.4.5 is the lowest version accepted.
bool RelativeMouseModel::isSupported() const {
    if (cb_.peerPlatform && cb_.peerPlatform() == QLatin1String("Linux")) return false;
    const QString version = cb_.peerVersion ? cb_.peerVersion() : QString();
    if (version.isEmpty()) return false;
    return versionCmp(impl_, version, QStringLiteral("1.4.5")) >= 0;
}

// When switching on, true means that the request has started, not that the mode is on:
// relativeModeOn changes only after the host agrees. Switching off takes effect locally at once.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
    if (disposed_) return false;
    if (!on) {
        // An answer of the host still on its way is void too: the mode must
        // not come back on after the user turned it off.
        ++enableGeneration_;
        wantOn_ = false;
        sendDetached(disableMarker(), {true, false}, "[RelMouse] Failed to send disable marker: ");
        runDetached(disableNativeRelativeMouseMode(), QStringLiteral("[RelMouse] "));
        relativeModeOn.set(false);
        resetState();
        if (cb_.onDisabled) cb_.onDisabled();
        return true;
    }
    if (!cb_.hasKeyboardPermission() || cb_.isCameraView()) return false;
    // Without the size of the picture there is no centre to hold the cursor at.
    if (!imageViewSize_) {
        if (cb_.showToast) cb_.showToast(cb_.translate(QStringLiteral("rel-mouse-not-ready-tip")));
        return false;
    }
    if (!isSupported()) {
        if (cb_.showToast) cb_.showToast(cb_.translate(QStringLiteral("rel-mouse-not-supported-peer-tip")));
        return false;
    }
    // Each request gets its own number, which requestEnable compares with the latest one when the
    // answer arrives.
    const int generation = ++enableGeneration_;
    wantOn_ = true;
    try {
        runDetached(requestEnable(generation), QStringLiteral("[RelMouse] "));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Failed to enable native relative mouse mode: ") +
                                  QString::fromUtf8(e.what());
        disableWithCleanup();
        return false;
    }
    return true;
}

QCoro::Task<void> RelativeMouseModel::requestEnable(int generation) {
    // The shared copy outlives the model, whose destructor sets the flag to false.
    const std::shared_ptr<bool> alive = alive_;
    const bool granted = co_await enableNativeRelativeMouseMode();
    if (!*alive) co_return;
    if (!granted) co_return;
    // On (1) then off (2): answer 1 no longer matches and wantOn_ is false, so the capture is
    // released below. On (1), off (2), on (3): answer 1 is void too, but wantOn_ is true, so the
    // capture stays for answer 3.
    if (generation == enableGeneration_) {
        completeEnableRelativeMouseMode();
        co_return;
    }
    // A newer enable request has its own answer coming; after a switch-off
    // nothing will ask again, so the capture the host just took goes.
    if (!wantOn_) co_await disableNativeRelativeMouseMode();
}

QCoro::Task<bool> RelativeMouseModel::enableNativeRelativeMouseMode() {
    if (!window_) co_return false;
    window_->initHostChannel();
    // A capture held by another model is never taken over; the request is refused.
    if (window_->nativeOwner_ && window_->nativeOwner_ != this) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Another model already has native relative mouse mode active");
        co_return false;
    }
    QxPlatformChannel *channel = window_->channel_;
    if (!channel) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Failed to enable native relative mouse mode: no host channel");
        co_return false;
    }
    const std::shared_ptr<bool> alive = alive_;
    // The channel and a copy of the window are held in locals because window_ cannot be read once
    // the model is gone.
    const std::shared_ptr<RelativeMouseWindow> window = window_;
    try {
        const bool on = co_await channel->enableNativeRelativeMouseMode();
        if (!on) co_return false;
        if (!*alive) {
            // The model went while the host agreed: nobody holds the capture.
            runDetached(channel->disableNativeRelativeMouseMode(), QStringLiteral("[RelMouse] "));
            co_return false;
        }
        // Tested again because another model may have become the owner while this one waited.
        if (window->nativeOwner_ && window->nativeOwner_ != this) co_return false;
        // Set only after the host has agreed; requestEnable then decides whether the capture is
        // still wanted.
        window->nativeOwner_ = this;
        co_return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Failed to enable native relative mouse mode: ") +
                                  QString::fromUtf8(e.what());
    }
    co_return false;
}

void RelativeMouseModel::completeEnableRelativeMouseMode() {
    // The peer is told last, after the host has granted the capture and the mode is on locally.
    relativeModeOn.set(true);
    if (cb_.showToast) cb_.showToast(exitHint());
    sendDetached(enableMarker(), {false, false}, "[RelMouse] Failed to send enable marker: ");
}

QCoro::Task<void> RelativeMouseModel::disableNativeRelativeMouseMode() {
    // Only the owner may release, so a model that never got the capture cannot end another one's.
    if (!window_ || !window_->channel_ || window_->nativeOwner_ != this) co_return;
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<RelativeMouseWindow> window = window_;
    QxPlatformChannel *channel = window_->channel_;
    try {
        co_await channel->disableNativeRelativeMouseMode();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Failed to disable native relative mouse mode: ") +
                                  QString::fromUtf8(e.what());
    }
    // Ownership is given up even if the host call failed, since the exception is caught above.
    // Until then the owner stays set, and enable requests of other models are refused.
    if (*alive && window->nativeOwner_ == this) window->nativeOwner_ = nullptr;
}

// The way out when the mode cannot go on. Unlike setRelativeMouseMode(false), it leaves the
// generation and wantOn_ as they are.
void RelativeMouseModel::disableWithCleanup() {
    performCleanupCore();
    relativeModeOn.set(false);
    if (cb_.onDisabled) cb_.onDisabled();
}

void RelativeMouseModel::performCleanupCore() {
    sendDetached(disableMarker(), {true, false}, "[RelMouse] Failed to send disable marker: ");
    // Must come before the model goes: the destructor only clears the owner pointer and does not
    // call the host.
    runDetached(disableNativeRelativeMouseMode(), QStringLiteral("[RelMouse] "));
    resetState();
}

void RelativeMouseModel::resetState() {
    // Movement still waiting for its batch is sent now, since the timer that would have flushed it
    // is stopped.
    const bool pending = pendingDx_ != 0 || pendingDy_ != 0;
    if ((flushTimer_ && flushTimer_->isActive()) || pending) {
        if (flushTimer_) flushTimer_->stop();
        if (pending) {
            const int dx = pendingDx_;
            const int dy = pendingDy_;
            // Taken and zeroed before the send, so a nested reset finds nothing left to send
            // twice.
            pendingDx_ = pendingDy_ = 0;
            sendDetached(movement(dx, dy), {false, false}, "[RelMouse] Failed to send the last movement: ");
        }
    }
    accumulator_.reset();
    localCenter_.reset();
    screenCenter_.reset();
    regionTopLeft_.reset();
    lastPosition_.reset();
    // A skip left over from the last recentring would swallow the first real move of the next
    // session of the mode.
    skipNextMove_ = false;
    if (cb_.setPointerInside) cb_.setPointerInside(false);
}

// The message is taken by value because the coroutine can outlive the caller's copy. The result is
// false for a refusal as well as for a failed send, but only a failed send can end the mode.
QCoro::Task<bool> RelativeMouseModel::sendMouseMessageToSession(MouseMessage message, SendOptions options) {
    if (!options.bypassKeyboardPerm && !cb_.hasKeyboardPermission()) co_return false;
    if (cb_.isCameraView()) co_return false;
    // Must run before toJson, or what it adds would not be in the text sent.
    if (cb_.decorate) cb_.decorate(message);
    const std::shared_ptr<bool> alive = alive_;
    try {
        co_await impl_.sessionSendMouse(sessionId_, message.toJson());
        co_return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Error sending mouse message: ") + QString::fromUtf8(e.what());
        // The flag is tested first because the other operands lead to members. The relativeModeOn
        // test keeps a late failure from cleaning up again after the mode has ended.
        if (*alive && options.disableRelativeOnError && relativeModeOn()) disableWithCleanup();
    }
    co_return false;
}

void RelativeMouseModel::sendDetached(MouseMessage message, SendOptions options, const char *failure) {
    const QString label = QString::fromUtf8(failure);
    try {
        runDetached(sendMouseMessageToSession(std::move(message), options), label);
    } catch (const std::exception &e) {
        qDebug().noquote() << label + QString::fromUtf8(e.what());
    }
}

void RelativeMouseModel::onNativeMouseDelta(qint64 dx, qint64 dy) {
    if (!relativeModeOn()) return;
    // Host deltas skip the accumulator and the batch timer: each one goes out as its own message.
    sendDetached(movement(clampToInt(dx), clampToInt(dy)), {}, "[RelMouse] Error sending mouse message: ");
}

bool RelativeMouseModel::handleKeyEvent(const KeyInput &event, bool /*alt*/, bool command, bool /*ctrl*/) {
    return handleExitShortcut(event, command);
}

bool RelativeMouseModel::handleExitShortcut(const KeyInput &event, bool command) {
    // Outside the mode the shortcut is left alone, so the same keys keep their ordinary use.
    if (!cb_.hasKeyboardPermission() || cb_.isCameraView() || !relativeModeOn()) return false;
    // Only the press counts; the release of the same key returns false and stays with the caller.
    if (event.action != KeyAction::down || event.logicalKey != Qt::Key_G || !command) return false;
    setRelativeMouseMode(false);
    return true;
}

// True means that the move belongs to this mode, even when nothing is sent for it.
bool RelativeMouseModel::handleRelativeMouseMove(QPointF pos) {
    if (!relativeModeOn()) return false;
    if (isNativeOwner()) return true; // the host delivers the movement
    ensurePointerLockEngaged();
    // The jump made by recentring is not the user's. If the cursor was put from x 790 back to 400,
    // a move of -390 would go out without this; the new position only becomes the base for the
    // next difference.
    if (skipNextMove_) {
        skipNextMove_ = false;
        lastPosition_ = pos;
        return true;
    }
    const std::optional<QPointF> previous = lastPosition_;
    lastPosition_ = pos;
    // The first position after a reset has nothing to be compared with, so it sends nothing.
    if (!previous || *previous == pos) return true;
    sendRelativeMouseMove(pos.x() - previous->x(), pos.y() - previous->y());
    return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
    // The accumulator may hold the movement back; then there is nothing to queue yet.
    const std::optional<RelativeMouseDelta> delta = accumulator_.add(dx, dy);
    if (!delta) return;
    pendingDx_ += delta->dx;
    pendingDy_ += delta->dy;
    if (!window_) return;
    if (!flushTimer_) {
        flushTimer_ = window_->clock().createTimer(true);
        flushTimer_->onTimeout = [this] { runDetached(flushPendingDelta(), QStringLiteral("[RelMouse] ")); };
    }
    // All movement within one batch goes out as one message.
    if (!flushTimer_->isActive()) flushTimer_->start(16);
}

QCoro::Task<void> RelativeMouseModel::flushPendingDelta() {
    if (pendingDx_ == 0 && pendingDy_ == 0) co_return;
    // One message carries at most one accumulator step per axis; the rest
    // goes in the next batch.
    constexpr int cap = RelativeMouseAccumulator::kMaxStep;
    // With pendingDx_ at cap + 5, cap goes out now and 5 stays for the next batch; negative values
    // work the same way.
    const int dx = std::clamp(pendingDx_, -cap, cap);
    const int dy = std::clamp(pendingDy_, -cap, cap);
    // Subtracted before the wait, so movement that arrives during the send adds to the rest and is
    // not lost.
    pendingDx_ -= dx;
    pendingDy_ -= dy;
    if ((pendingDx_ != 0 || pendingDy_ != 0) && flushTimer_) flushTimer_->start(16);
    const std::shared_ptr<bool> alive = alive_;
    const bool sent = co_await sendMouseMessageToSession(movement(dx, dy), {});
    if (!*alive) co_return;
    // A jump beyond one message's steps goes on in the next batch, once no
    // other batch is waiting.
    const bool batchWaiting = pendingDx_ != 0 || pendingDy_ != 0 || (flushTimer_ && flushTimer_->isActive());
    // Adding a move of nothing lets the accumulator hand out the whole steps it still holds.
    if (!batchWaiting && (std::abs(accumulator_.accX()) >= 1 || std::abs(accumulator_.accY()) >= 1))
        sendRelativeMouseMove(0, 0);
    // The cursor is moved only after a successful send; a failed one may have ended the mode.
    if (sent) recenterIfNearEdge();
}

double RelativeMouseModel::calculateEdgeThreshold() const {
    if (!imageViewSize_) return 20;
    const double side = std::min(imageViewSize_->width(), imageViewSize_->height());
    // A tenth of the shorter side, from 20 to 100: a picture of 1920 x 1080 gives 108, cut to 100;
    // 640 x 480 gives 48; a side of 150 gives 15, raised to 20.
    return std::clamp(side * 0.1, 20.0, 100.0);
}

void RelativeMouseModel::recenterIfNearEdge() {
    if (!lastPosition_ || !imageViewSize_) return;
    const double t = calculateEdgeThreshold();
    const double x = lastPosition_->x();
    const double y = lastPosition_->y();
    // At 800 x 600 the threshold is 60, so the cursor is put back when x is below 60 or above 740,
    // or y below 60 or above 540.
    if (x < t || x > imageViewSize_->width() - t || y < t || y > imageViewSize_->height() - t)
        runDetached(recenterMouse(), QStringLiteral("[RelMouse] "));
}

QCoro::Task<void> RelativeMouseModel::recenterMouse() {
    // A run can wait between its tries, and further moves near the edge ask again meanwhile; they
    // must not start a second run.
    if (recentering_) co_return;
    recentering_ = true;
    const std::shared_ptr<bool> alive = alive_;
    // The copy keeps the window's clock available for the delay even if the model goes.
    const std::shared_ptr<RelativeMouseWindow> window = window_;
    // Cleared however the steps below end, unless the model is gone.
    struct Clear {
        std::shared_ptr<bool> alive;
        bool *flag;
        ~Clear() {
            if (*alive) *flag = false;
        }
    } clear{alive, &recentering_};
    // The mode, the pointer flag and the centre can all change during a delay, so this is asked
    // before each try. It reads members, so alive has to be tested first.
    const auto stillWanted = [this] {
        return relativeModeOn() && cb_.getPointerInside && cb_.getPointerInside() && screenCenter_.has_value();
    };
    if (!stillWanted() || !window) co_return;
    try {
        // Three tries with 100 ms after the first and the second, so a lasting failure ends the
        // mode after about 200 ms.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!stillWanted()) co_return;
            bool moved = false;
            try {
                // The call takes whole pixels: 812.7 becomes 812.
                moved = impl_.mainSetCursorPosition(int32_t(std::trunc(screenCenter_->x())),
                                                    int32_t(std::trunc(screenCenter_->y())));
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("[RelMouse] Failed to move the cursor: ") +
                                          QString::fromUtf8(e.what());
            }
            if (moved) {
                // handleRelativeMouseMove drops the next move, which this jump causes.
                skipNextMove_ = true;
                co_return;
            }
            if (attempt < 2) {
                co_await delayOn(window->clock(), 100);
                if (!*alive) co_return;
            }
        }
        // If the mode went off or the pointer left meanwhile, the lock has not failed and the user
        // gets no message.
        if (!stillWanted()) co_return;
        disableWithCleanup();
        if (cb_.showToast) cb_.showToast(cb_.translate(QStringLiteral("rel-mouse-lock-failed-tip")));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[RelMouse] Unexpected error in recenterMouse: ") +
                                  QString::fromUtf8(e.what());
    }
}

void RelativeMouseModel::ensurePointerLockEngaged() {
    if (!relativeModeOn()) return;
    // Set before recenterMouse starts, which returns at once while the pointer counts as outside.
    if (cb_.setPointerInside) cb_.setPointerInside(true);
    // Both centres known means that the lock is in place; only the first move after a reset does
    // the work below.
    if (localCenter_ && screenCenter_) return;
    try {
        // This may itself end the mode; recenterMouse then finds nothing wanted and returns.
        updatePointerLockCenter();
        runDetached(recenterMouse(), QStringLiteral("[RelMouse] "));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") +
                                  QString::fromUtf8(e.what());
        disableWithCleanup();
    }
}

// Works out the centre twice: localCenter_ in coordinates of the picture, screenCenter_ in those
// of the screen, where the cursor is put. Without a frame, a picture size or a content height the
// mode ends, as there is no place to hold the cursor.
void RelativeMouseModel::updatePointerLockCenter() {
    const auto fail = [this] {
        if (relativeModeOn()) disableWithCleanup();
    };
    try {
        const std::optional<QRect> frame = window_ ? window_->frame() : std::nullopt;
        if (!frame || frame->width() <= 0 || frame->height() <= 0) return fail();
        if (!imageViewSize_) return fail();
        localCenter_ = QPointF(imageViewSize_->width() / 2.0, imageViewSize_->height() / 2.0);
        const std::optional<double> contentHeight = window_->contentHeight();
        if (!contentHeight) {
            qDebug().noquote() << QStringLiteral("[RelMouse] No view available for coordinate calculation");
            return fail();
        }
        if (regionTopLeft_ && *contentHeight > 0) {
            // With the frame's top at 100, a frame height of 630 and a content height of 600, the
            // title bar takes 30. A region 50 below the content's top with a picture 400 high
            // gives p.y 250, so the centre lies at 100 + 30 + 250 = 380.
            const QPointF p = *regionTopLeft_ + *localCenter_;
            // What the frame has above the content is the title bar.
            screenCenter_ = QPointF(frame->left() + p.x(), frame->top() + (frame->height() - *contentHeight) + p.y());
        } else {
            // Until a pointer event has told where the region lies, the middle of the whole frame
            // stands in.
            screenCenter_ = QRectF(*frame).center();
        }
    } catch (const std::exception &) {
        if (relativeModeOn()) {
            disableWithCleanup();
        } else {
            // While the mode is off there is nothing to end, but a half-computed pair of centres
            // must not stay.
            localCenter_.reset();
            screenCenter_.reset();
        }
    }
}

QCoro::Task<void> RelativeMouseModel::sendRelativeMouseButton(int buttons, QString type) {
    if (!relativeModeOn()) co_return;
    // A click shows that the pointer is on the picture, so the lock is set up here too if no move
    // has done it.
    ensurePointerLockEngaged();
    // Types other than these two give null, and nothing is sent.
    const char *kind = type == QLatin1String("mousedown") ? "down" : type == QLatin1String("mouseup") ? "up" : nullptr;
    // None, or several at once: the peer has no name for it.
    const char *name = mouseButtonName(buttons);
    if (!kind || !*name) co_return;
    MouseMessage m;
    m.set("type", kind);
    m.set("buttons", name);
    co_await sendMouseMessageToSession(std::move(m), {});
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(const PointerInput &event) {
    // The same point seen from the window and from the region differs by the region's corner:
    // (310, 240) less (300, 200) gives (10, 40).
    regionTopLeft_ = event.windowPos - event.regionPos;
}

void RelativeMouseModel::updateImageViewSize(QSize size) {
    // Kept while the mode is off as well, because setRelativeMouseMode refuses to switch on
    // without it.
    imageViewSize_ = size;
    if (relativeModeOn()) localCenter_ = QPointF(size.width() / 2.0, size.height() / 2.0);
}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
    if (!relativeModeOn()) return;
    if (cb_.setPointerInside) cb_.setPointerInside(entered);
    // Under the native capture the host delivers the movement, so the cursor needs no centring.
    if (!isNativeOwner() && entered) {
        // Worked out anew at each entry, since the window may have moved or changed size since the
        // last one.
        updatePointerLockCenter();
        runDetached(recenterMouse(), QStringLiteral("[RelMouse] "));
    }
}

void RelativeMouseModel::onWindowBlur() {
    // Clearing the flag also stops a recentring that is between two tries, so the cursor is not
    // pulled back from another window.
    if (relativeModeOn() && cb_.setPointerInside) cb_.setPointerInside(false);
}

void RelativeMouseModel::onWindowFocus() {
    if (!relativeModeOn()) return;
    if (isNativeOwner()) {
        if (cb_.setPointerInside) cb_.setPointerInside(false);
    } else if (!imageViewSize_) {
        disableWithCleanup();
    } else {
        // Focus alone does not put the pointer on the picture: the flag stays false until a move,
        // a click or an entry sets it, but the centre is brought up to date already.
        if (cb_.setPointerInside) cb_.setPointerInside(false);
        updatePointerLockCenter();
    }
}

void RelativeMouseModel::dispose() {
    if (disposed_) return;
    // Set first, so a callback run by the cleanup cannot switch the mode on again.
    disposed_ = true;
    // An enable answer still on its way no longer matches, and with wantOn_ false requestEnable
    // gives the capture back.
    ++enableGeneration_;
    wantOn_ = false;
    performCleanupCore();
    imageViewSize_.reset();
    relativeModeOn.set(false);
    if (cb_.onDisabled) cb_.onDisabled();
    // Dropped after its last call, so a send that fails later cannot reach the session through it.
    cb_.onDisabled = {};
    cb_.onExitRequest = {};
}

} // namespace velmora
