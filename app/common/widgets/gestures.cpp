/*
 * Turns a widget's touch and pen input into mouse, scale and scroll commands for the remote
 * session. Qt events become frames of GesturePointer for the GestureArbiter; its recognizers,
 * three of them written here, compete for the pointers and call the lambdas set in
 * buildRecognizers. Lambdas with work to do queue a coroutine step, and drain runs the steps one
 * after another in the order they were queued. The steps share fields such as pendingTapDown_,
 * panning_ and lastScale_, and rely on that order to find them up to date.
 */
#include "common/widgets/gestures.h"

#include "generated_bridge/velmora_impl.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QLineF>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace velmora {

namespace {

constexpr int kDebounceMs = 200;
constexpr int kDoubleFingerWindowMs = 300;
constexpr int kHoldTapTimeoutMs = 300;
constexpr double kHoldTapSlop = 100;
// The pen's pointer in the arena, apart from the touch screen's point ids.
constexpr int kPenPointer = 1 << 24;

} // namespace

// ---------------------------------------------------------------- custom touch

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureArena &arena, UiClock &clock)
    : ScaleGestureRecognizer(arena, clock) {
    debounce_ = timer([this] {
        if (auto then = std::exchange(afterDebounce_, {})) then();
    });
}

CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() { debounce_->stop(); }

void CustomTouchGestureRecognizer::debounce(std::function<void()> then) {
    afterDebounce_ = std::move(then);
    debounce_->start(kDebounceMs);
}

// Chooses the gesture by finger count and passes the update on. An update first drops a change of
// state that is still waiting, so a debounced change takes effect only after 200 ms without
// updates.
void CustomTouchGestureRecognizer::scaleUpdate(const ScaleUpdateDetails &d) {
    debounce_->stop();
    afterDebounce_ = {};
    const PanStartDetails start{d.localFocalPoint, d.focalPoint, d.kind};
    if (d.pointerCount == 1 && state_ != GestureState::oneFingerPan) {
        auto startPan = [this, start] {
            state_ = GestureState::oneFingerPan;
            if (onOneFingerPanStart) onOneFingerPanStart(start);
        };
        // From rest a pan starts at once. After a pinch or a three-finger drag it is debounced,
        // because the fingers may lift one after the other and the last one is then no pan. Until
        // the change is made, updates still go to the old state's handler: a pinch with one finger
        // left keeps getting onTwoFingerScaleUpdate.
        if (state_ == GestureState::none) startPan();
        else debounce(startPan);
    } else if (d.pointerCount == 2 && state_ != GestureState::twoFingerScale) {
        auto startScale = [this, start] {
            state_ = GestureState::twoFingerScale;
            if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
        };
        // A second finger turns a pan into a pinch at once; only going from three fingers down to
        // two waits.
        if (state_ == GestureState::threeFingerVerticalDrag) debounce(startScale);
        else startScale();
    } else if (d.pointerCount == 3) {
        state_ = GestureState::threeFingerVerticalDrag;
    }
    switch (state_) {
    case GestureState::oneFingerPan:
        if (onOneFingerPanUpdate) onOneFingerPanUpdate({d.localFocalPoint, d.focalPoint, d.focalPointDelta});
        break;
    case GestureState::twoFingerScale:
        if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
        break;
    case GestureState::threeFingerVerticalDrag:
        if (onThreeFingerVerticalDragUpdate)
            onThreeFingerVerticalDragUpdate({d.localFocalPoint, d.focalPoint, d.focalPointDelta});
        break;
    case GestureState::none:
        break;
    }
}

void CustomTouchGestureRecognizer::scaleEnd() {
    debounce_->stop();
    afterDebounce_ = {};
    // The end goes to the state in force, which may lag behind the finger count: a pinch that lost
    // one finger just before the last lift still ends as a pinch.
    switch (state_) {
    case GestureState::oneFingerPan:
        if (onOneFingerPanEnd) onOneFingerPanEnd();
        break;
    case GestureState::twoFingerScale:
        if (onTwoFingerScaleEnd) onTwoFingerScaleEnd();
        break;
    case GestureState::threeFingerVerticalDrag:
    case GestureState::none:
        break;
    }
    // A touch right after the lift goes on with the gesture it ended.
    debounce([this] { state_ = GestureState::none; });
}

// Reached when another recognizer won a pointer or the sequence was cancelled. The state drops at
// once, with no debounce, and only a one-finger pan is told.
void CustomTouchGestureRecognizer::rejected() {
    debounce_->stop();
    afterDebounce_ = {};
    const bool wasPanning = state_ == GestureState::oneFingerPan;
    state_ = GestureState::none;
    if (wasPanning && onOneFingerPanCancel) onOneFingerPanCancel();
}

// ---------------------------------------------------------------- two-finger tap

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(GestureArena &arena, UiClock &clock)
    : GestureRecognizer(arena, clock) {
    firstTapTimer_ = timer([this] { windowEnded(); });
}

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() { reset(); }

void DoubleFinerTapGestureRecognizer::addPointer(const GesturePointer &down) {
    if (!(down.buttons & kPrimaryPointerButton) || (!onDoubleFinerTapDown && !onDoubleFinerTap)) return;
    if (!waiting_) {
        waiting_ = true;
        firstDown_ = down;
        // The window runs 300 ms from the first finger and later fingers do not extend it. While
        // it runs, each further finger is reported as a tap-down.
        if (!firstTapTimer_->isActive()) firstTapTimer_->start(kDoubleFingerWindowMs);
    } else if (onDoubleFinerTapDown) {
        onDoubleFinerTapDown(detailsOf(down));
    }
    trackers_[down.pointer] = down;
    arena_.add(down.pointer, this);
    // Without the hold, the sweep after a lift could decide this pointer before the window ends,
    // and only then is it known how many fingers tapped.
    arena_.hold(down.pointer, this);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const GesturePointer &e) {
    auto it = trackers_.find(e.pointer);
    if (it == trackers_.end()) return;
    switch (e.phase) {
    case GesturePointer::Phase::down:
        break;
    case GesturePointer::Phase::up:
        // A lift is only noted. Two fingers that land at 0 and 40 ms and are up by 150 ms still
        // fire at 300 ms, when windowEnded counts them.
        lifted_.insert(e.pointer);
        break;
    case GesturePointer::Phase::move:
        if (pointDistance(e.local, it->second.local) > kTouchSlop) rejectTracker(e.pointer);
        break;
    case GesturePointer::Phase::cancel:
        rejectTracker(e.pointer);
        break;
    }
}

void DoubleFinerTapGestureRecognizer::windowEnded() {
    waiting_ = false;
    const std::set<int> lifted = std::exchange(lifted_, {});
    // Exactly two lifts count. A single tap, three lifted fingers, or one of two fingers still
    // down lead to reset, which leaves the pointers to the other recognizers.
    if (lifted.size() != 2) {
        reset();
        return;
    }
    const GesturePointerKind kind = firstDown_ ? firstDown_->kind : GesturePointerKind::touch;
    if (onDoubleFinerTap) onDoubleFinerTap(kind);
    // The map is emptied first, so callbacks find none of these pointers here. All tracked fingers
    // are claimed, even a third that is still down; the reset at the end then only clears the
    // remaining state.
    const std::map<int, GesturePointer> trackers = std::exchange(trackers_, {});
    for (const auto &[pointer, down] : trackers) {
        arena_.resolve(pointer, this, true);
        arena_.release(pointer, this);
    }
    reset();
}

void DoubleFinerTapGestureRecognizer::rejectTracker(int pointer) {
    trackers_.erase(pointer);
    lifted_.erase(pointer);
    arena_.resolve(pointer, this, false);
    arena_.release(pointer, this);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
    if (trackers_.erase(pointer)) lifted_.erase(pointer);
}

void DoubleFinerTapGestureRecognizer::reset() {
    firstTapTimer_->stop();
    waiting_ = false;
    firstDown_.reset();
    lifted_.clear();
    const std::map<int, GesturePointer> trackers = std::exchange(trackers_, {});
    for (const auto &[pointer, down] : trackers) {
        arena_.resolve(pointer, this, false);
        arena_.release(pointer, this);
    }
}

// ---------------------------------------------------------------- hold, tap, move

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(GestureArena &arena, UiClock &clock)
    : GestureRecognizer(arena, clock) {
    firstTapUpTimer_ = timer([this] { reset(); });
    secondTapDownTimer_ = timer([this] { resolve(); });
}

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() { reset(); }

// After a first tap, a new touch must land within 100 of it or it is ignored. One that comes less
// than 40 ms after the first press, or with other buttons, drops the earlier tap and starts over
// as a first touch.
void HoldTapMoveGestureRecognizer::addPointer(const GesturePointer &down) {
    if (!firstTap_) {
        if (!(down.buttons & kPrimaryPointerButton) || (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd))
            return;
    } else {
        if (pointDistance(down.global, firstTap_->down.global) > kHoldTapSlop) return;
        if (clock_.nowMs() - firstTap_->downAt < kDoubleTapMinTimeMs || down.buttons != firstTap_->down.buttons)
            reset();
    }
    firstTapUpTimer_->stop();
    secondTapDownTimer_->stop();
    trackers_[down.pointer] = {down, down.local, clock_.nowMs()};
    arena_.add(down.pointer, this);
    lastDown_ = down;
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointer &e) {
    const bool isSecond = secondTap_ && secondTap_->down.pointer == e.pointer;
    auto it = trackers_.find(e.pointer);
    if (it == trackers_.end() && !isSecond) return;
    switch (e.phase) {
    case GesturePointer::Phase::down:
        // The arbiter calls addPointer before it hands out the down event, so the touch is already
        // in trackers_. It becomes the second touch here. The first is kept only as
        // heldFirstPointer_, because its arena is still held and must be claimed or let go later.
        if (firstTap_ && !secondTap_) {
            firstTapUpTimer_->stop();
            heldFirstPointer_ = firstTap_->down.pointer;
            firstTap_.reset();
            secondTap_ = it->second;
            trackers_.erase(it);
            secondTapDownTimer_->start(kHoldTapTimeoutMs);
            arena_.hold(e.pointer, this);
        }
        break;
    case GesturePointer::Phase::up:
        if (isSecond) {
            const int pointer = e.pointer;
            secondTap_.reset();
            accepted_ = false;
            arena_.release(pointer, this);
            if (onHoldDragEnd) onHoldDragEnd();
        } else if (!firstTap_ && !secondTap_) {
            // The lift of a lone touch makes it the first tap. The hold keeps its arena from being
            // swept while a second touch may still follow within 300 ms.
            firstTap_ = it->second;
            trackers_.erase(it);
            firstTapUpTimer_->start(kHoldTapTimeoutMs);
            arena_.hold(e.pointer, this);
        } else {
            reject(e.pointer);
        }
        break;
    case GesturePointer::Phase::move: {
        Tracker &t = isSecond ? *secondTap_ : it->second;
        // The slop is measured from the press, and last starts there, so the first reported step
        // covers the whole way: pressed at x 10 and now at 40, delta is 30. Moves inside the slop
        // are not passed on and leave last unchanged.
        if (pointDistance(e.local, t.down.local) <= kTouchSlop) break;
        const QPointF delta = e.local - t.last;
        t.last = e.local;
        if (isSecond) {
            if (!accepted_) resolve();
            if (onHoldDragUpdate) onHoldDragUpdate({e.local, e.global, delta});
        } else {
            // A touch that wandered off is no tap.
            reject(e.pointer);
        }
        break;
    }
    case GesturePointer::Phase::cancel:
        reject(e.pointer);
        break;
    }
}

// Runs when the second touch has been held for 300 ms or moves past the slop. Both touches are
// claimed, so the first tap cannot still become a click through its delayed sweep.
void HoldTapMoveGestureRecognizer::resolve() {
    secondTapDownTimer_->stop();
    if (heldFirstPointer_) arena_.resolve(*heldFirstPointer_, this, true);
    if (secondTap_) arena_.resolve(secondTap_->down.pointer, this, true);
    accepted_ = true;
    if (onHoldDragStart) onHoldDragStart(lastDown_ ? lastDown_->kind : GesturePointerKind::touch);
}

// Gives up the whole sequence, not just this pointer, since reset lets go of the others too. The
// arena may call back through rejectGesture while the pointer is still in firstTap_ or secondTap_,
// which enters this method again; by then the arena has dropped the member, so the nested resolve
// returns early.
void HoldTapMoveGestureRecognizer::reject(int pointer) {
    try {
        accepted_ = false;
        trackers_.erase(pointer);
        arena_.resolve(pointer, this, false);
        arena_.release(pointer, this);
        reset();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to _reject:" << e.what();
    }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
    const bool ours = trackers_.contains(pointer) || (firstTap_ && firstTap_->down.pointer == pointer) ||
                      (secondTap_ && secondTap_->down.pointer == pointer) || heldFirstPointer_ == pointer;
    if (ours) reject(pointer);
}

void HoldTapMoveGestureRecognizer::reset() {
    firstTapUpTimer_->stop();
    secondTapDownTimer_->stop();
    // Everything is let go first: the arena calls back into rejectGesture.
    std::vector<int> release;
    if (firstTap_) release.push_back(firstTap_->down.pointer);
    if (heldFirstPointer_) release.push_back(*heldFirstPointer_);
    if (secondTap_) release.push_back(secondTap_->down.pointer);
    std::vector<int> tracked;
    for (const auto &[pointer, t] : trackers_) tracked.push_back(pointer);
    firstTap_.reset();
    heldFirstPointer_.reset();
    secondTap_.reset();
    trackers_.clear();
    accepted_ = false;
    for (int pointer : release) {
        arena_.resolve(pointer, this, false);
        arena_.release(pointer, this);
    }
    for (int pointer : tracked) arena_.resolve(pointer, this, false);
}

// ---------------------------------------------------------------- region

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(FFI &ffi, QWidget *child, bool isCamera, QWidget *parent,
                                                             std::shared_ptr<UiClock> clock)
    : QWidget(parent), ffi_(ffi), child_(child), isCamera_(isCamera) {
    setObjectName(QStringLiteral("touchGestureRegion"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    buildRecognizers(std::move(clock));
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() { queue_.clear(); }

void RawTouchGestureDetectorRegion::setClock(std::shared_ptr<UiClock> clock) { buildRecognizers(std::move(clock)); }

GestureState RawTouchGestureDetectorRegion::gestureState() const {
    return custom_ ? custom_->state() : GestureState::none;
}

void RawTouchGestureDetectorRegion::buildRecognizers(std::shared_ptr<UiClock> clock) {
    // Points into the old arbiter, so it is cleared before that one is destroyed. A rebuild also
    // forgets the fingers now down: the new arbiter ignores their moves and lifts until they press
    // again.
    custom_ = nullptr;
    arbiter_ = std::make_unique<GestureArbiter>(std::move(clock));
    // The order they join each pointer's arena: the tap wins what nobody claims.
    auto &tap = arbiter_->add<TapGestureRecognizer>();
    tap.onTapDown = [this](const GestureDetails &d) { enqueue([this, d] { return onTapDown(d); }); };
    tap.onTapUp = [this](const GestureDetails &d) { enqueue([this, d] { return onTapUp(d); }); };
    // The button goes down and up in onTapUp, so the tap itself has nothing left to send.
    tap.onTap = [] {};
    auto &doubleTap = arbiter_->add<DoubleTapGestureRecognizer>();
    doubleTap.onDoubleTapDown = [this](const GestureDetails &d) { enqueue([this, d] { return onDoubleTapDown(d); }); };
    doubleTap.onDoubleTap = [this] { enqueue([this] { return onDoubleTap(); }); };
    auto &longPress = arbiter_->add<LongPressGestureRecognizer>();
    longPress.onLongPressDown = [this](const GestureDetails &d) { enqueue([this, d] { return onLongPressDown(d); }); };
    longPress.onLongPress = [this] { enqueue([this] { return onLongPress(); }); };
    longPress.onLongPressMoveUpdate = [this](const GestureDetails &d) {
        enqueue([this, d] { return onLongPressMoveUpdate(d); });
    };
    longPress.onLongPressUp = [this] { enqueue([this] { return onLongPressUp(); }); };
    auto &holdTapMove = arbiter_->add<HoldTapMoveGestureRecognizer>();
    // A tap and a held second touch only claim the touches, so that they
    // are no click; they send nothing.
    holdTapMove.onHoldDragStart = [this](GesturePointerKind kind) {
        enqueue([this, kind]() -> QCoro::Task<void> {
            lastPointerKind_ = kind;
            co_return;
        });
    };
    holdTapMove.onHoldDragUpdate = [](const DragUpdateDetails &) {};
    holdTapMove.onHoldDragEnd = [] {};
    auto &twoFingerTap = arbiter_->add<DoubleFinerTapGestureRecognizer>();
    twoFingerTap.onDoubleFinerTapDown = [this](const GestureDetails &d) {
        enqueue([this, d]() -> QCoro::Task<void> {
            lastPointerKind_ = d.kind;
            // The recognizer reports the fingers after the first, so the stored position is that
            // of the last finger to join.
            if (isTouch()) twoFingerTapPosition_ = toView(d.local);
            co_return;
        });
    };
    twoFingerTap.onDoubleFinerTap = [this](GesturePointerKind kind) {
        enqueue([this, kind] { return onDoubleFinerTap(kind); });
    };
    auto &custom = arbiter_->add<CustomTouchGestureRecognizer>();
    custom_ = &custom;
    custom.onOneFingerPanStart = [this](const PanStartDetails &d) {
        enqueue([this, d] { return onOneFingerPanStart(d); });
    };
    custom.onOneFingerPanUpdate = [this](const DragUpdateDetails &d) {
        enqueue([this, d] { return onOneFingerPanUpdate(d); });
    };
    custom.onOneFingerPanEnd = [this] { enqueue([this] { return onOneFingerPanEnd(); }); };
    custom.onOneFingerPanCancel = [this] {
        enqueue([this]() -> QCoro::Task<void> {
            panning_ = false;
            co_return;
        });
    };
    custom.onTwoFingerScaleStart = [this](const PanStartDetails &) {
        enqueue([this]() -> QCoro::Task<void> {
            // The press of a touch that became a pinch must not be sent by a later tap or used as
            // the start of a later pan.
            pendingTapDown_.reset();
            // Every pinch measures from its own start, not from the last one's end.
            lastScale_ = 1;
            co_return;
        });
    };
    custom.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &d) {
        enqueue([this, d] { return onTwoFingerScaleUpdate(d); });
    };
    custom.onTwoFingerScaleEnd = [this] { enqueue([this] { return onTwoFingerScaleEnd(); }); };
    custom.onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails &d) {
        enqueue([this, d] { return onThreeFingerVerticalDrag(d); });
    };
}

QPointF RawTouchGestureDetectorRegion::toView(QPointF local) const {
    if (!viewArea_ || viewArea_ == this) return local;
    return viewArea_->mapFromGlobal(mapToGlobal(local));
}

bool RawTouchGestureDetectorRegion::isAndroid() const { return ffi_.ffiModel().isPeerAndroid(); }

bool RawTouchGestureDetectorRegion::relativeMode() const { return ffi_.inputModel().relativeModeOn(); }

bool RawTouchGestureDetectorRegion::event(QEvent *e) {
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return handleTouch(e);
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return handleTablet(e);
    default:
        return QWidget::event(e);
    }
}

bool RawTouchGestureDetectorRegion::handleTouch(QEvent *e) {
    auto *t = static_cast<QTouchEvent *>(e);
    // A touchpad's fingers are the pointer region's trackpad input.
    if (t->device() && t->device()->type() != QInputDevice::DeviceType::TouchScreen) {
        e->ignore();
        return false;
    }
    e->accept();
    if (e->type() == QEvent::TouchCancel) {
        arbiter_->cancelAll();
        return true;
    }
    std::vector<GesturePointer> frame;
    for (const QEventPoint &p : t->points()) {
        GesturePointer g;
        g.pointer = p.id();
        g.kind = GesturePointerKind::touch;
        g.local = p.position();
        g.global = p.globalPosition();
        switch (p.state()) {
        case QEventPoint::State::Pressed:
            g.phase = GesturePointer::Phase::down;
            break;
        case QEventPoint::State::Updated:
            g.phase = GesturePointer::Phase::move;
            break;
        case QEventPoint::State::Released:
            g.phase = GesturePointer::Phase::up;
            break;
        default:
            continue;
        }
        frame.push_back(g);
    }
    // All points go in as one frame, so frameDone runs once for them and a pinch is measured with
    // both fingers moved.
    arbiter_->handle(frame);
    // The sequence is over: a point it ended without releasing did nothing.
    if (e->type() == QEvent::TouchEnd) arbiter_->cancelAll();
    return true;
}

bool RawTouchGestureDetectorRegion::handleTablet(QEvent *e) {
    auto *t = static_cast<QTabletEvent *>(e);
    e->accept();
    GesturePointer g;
    g.pointer = kPenPointer;
    g.kind = t->pointerType() == QPointingDevice::PointerType::Eraser ? GesturePointerKind::invertedStylus
                                                                      : GesturePointerKind::stylus;
    g.local = t->position();
    g.global = t->globalPosition();
    switch (e->type()) {
    case QEvent::TabletPress:
        // penDown_ makes press and release alternate: a repeated press, or a release without a
        // press, is accepted but not passed on.
        if (penDown_) return true;
        penDown_ = true;
        g.phase = GesturePointer::Phase::down;
        break;
    case QEvent::TabletRelease:
        if (!penDown_) return true;
        penDown_ = false;
        g.phase = GesturePointer::Phase::up;
        break;
    default:
        // A pen hovering without contact moves nothing.
        if (!penDown_) return true;
        g.phase = GesturePointer::Phase::move;
        break;
    }
    arbiter_->handle({g});
    return true;
}

// The steps await cursor and input calls. Started side by side, a button release could overtake
// its press, so they wait in one queue.
void RawTouchGestureDetectorRegion::enqueue(std::function<QCoro::Task<void>()> step) {
    queue_.push_back(std::move(step));
    if (draining_) return;
    // Set before the coroutine starts, so a step queued while it runs joins the queue and does not
    // start a second drain.
    draining_ = true;
    runDetached(drain(), QStringLiteral("touch gesture: "));
}

QCoro::Task<void> RawTouchGestureDetectorRegion::drain() {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    while (self && !queue_.empty()) {
        // The function object stays in this coroutine until its step has finished, because a
        // lambda coroutine reads its captures from that object after each suspension. It leaves
        // the queue before the await, so steps added meanwhile do not disturb it.
        auto step = std::move(queue_.front());
        queue_.pop_front();
        // A step that throws is logged and the following ones still run, so one failed call does
        // not block later input.
        try {
            co_await step();
        } catch (const std::exception &e) {
            qWarning().noquote() << "touch gesture:" << e.what();
        }
    }
    if (self) draining_ = false;
}

QCoro::Task<bool> RawTouchGestureDetectorRegion::moveCursor(QPointF p) {
    CursorModel *cursor = ffi_.cursorModel();
    if (!cursor) co_return false;
    co_return co_await cursor->move(p.x(), p.y());
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTapDown(GestureDetails d) {
    lastPointerKind_ = d.kind;
    lastTapGlobalPosition_ = d.global;
    if (!isTouch()) co_return;
    // From here on local is in view coordinates, and pendingTapDown_ keeps it so:
    // onOneFingerPanStart uses it without another toView. The press is not sent yet, because the
    // touch may still become a pan or a pinch.
    d.local = toView(d.local);
    lastTapPosition_ = d.local;
    pendingTapDown_ = d;
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTapUp(GestureDetails d) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    const std::optional<GestureDetails> pending = std::exchange(pendingTapDown_, std::nullopt);
    if (!isTouch()) co_return;
    const bool moved = co_await moveCursor(toView(d.local));
    if (!self || !moved) co_return;
    InputModel &input = ffi_.inputModel();
    // The press goes out only after the cursor move has succeeded, so the click lands where the
    // finger lifted. While panning_ is set no press is added here.
    if (pending && !panning_) co_await input.tapDown(MouseButtons::left);
    if (!self) co_return;
    co_await input.tapUp(MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTapDown(GestureDetails d) {
    lastPointerKind_ = d.kind;
    if (!isTouch()) co_return;
    lastTapPosition_ = toView(d.local);
    co_await moveCursor(lastTapPosition_);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTap() {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    if (!isTouch()) co_return;
    CursorModel *cursor = ffi_.cursorModel();
    if (!cursor) co_return;
    if (ffi_.ffiModel().touchMode && cursor->blocked()) co_return;
    // lastTapPosition_ was set by onDoubleTapDown, whose step was queued earlier and has finished
    // by now, its cursor move included. The two clicks therefore need no move of their own.
    if (!cursor->isInRemoteRect(lastTapPosition_)) co_return;
    co_await ffi_.inputModel().tap(MouseButtons::left);
    if (!self) co_return;
    co_await ffi_.inputModel().tap(MouseButtons::left);
}

// The recognizer reports the down as soon as a finger lands, so this also runs for taps and pans.
// The time noted here tells onOneFingerPanStart how old the press is. An Android peer gets the
// left press right away; for other peers nothing is sent until onLongPress.
QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressDown(GestureDetails d) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    lastPointerKind_ = d.kind;
    if (!isTouch()) co_return;
    const QPointF p = toView(d.local);
    lastTapPosition_ = p;
    longPressPosition_ = p;
    CursorModel *cursor = ffi_.cursorModel();
    if (!cursor || !cursor->isInRemoteRect(p)) co_return;
    longPressDownTime_ = arbiter_->clock().nowMs();
    longPressDownSeen_ = true;
    if (!isAndroid()) co_return;
    co_await moveCursor(p);
    if (!self) co_return;
    co_await ffi_.inputModel().tapDown(MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPress() {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    // An Android peer was given the left press in onLongPressDown, and a right click on top would
    // disturb that hold. Other peers get the right click at the place first pressed, not where the
    // finger has drifted to.
    if (!isTouch() || isAndroid()) co_return;
    const bool moved = co_await moveCursor(longPressPosition_);
    if (!self || !moved) co_return;
    co_await ffi_.inputModel().tap(MouseButtons::right);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(GestureDetails d) {
    if (!isTouch() || !isAndroid()) co_return;
    const QPointF p = toView(d.local);
    CursorModel *cursor = ffi_.cursorModel();
    if (cursor && cursor->isInRemoteRect(p)) co_await moveCursor(p);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressUp() {
    if (!isTouch()) co_return;
    co_await ffi_.inputModel().tapUp(MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleFinerTap(GesturePointerKind kind) {
    lastPointerKind_ = kind;
    if (!isTouch()) co_return;
    CursorModel *cursor = ffi_.cursorModel();
    if (cursor && cursor->isInRemoteRect(twoFingerTapPosition_)) co_await ffi_.inputModel().tap(MouseButtons::right);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanStart(PanStartDetails d) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    const std::optional<GestureDetails> pending = std::exchange(pendingTapDown_, std::nullopt);
    if (d.kind) lastPointerKind_ = d.kind;
    if (!isTouch()) co_return;
    // The press goes where the finger came down, then drags to where it is.
    if (pending) {
        co_await moveCursor(pending->local);
        if (!self) co_return;
    }
    CursorModel *cursor = ffi_.cursorModel();
    const QPointF start = toView(d.local);
    // Returning before panning_ is set makes the later updates of this pan do nothing.
    if (!cursor || cursor->shouldBlock(start.x(), start.y()) || !cursor->isInRemoteRect(start)) co_return;
    panning_ = true;
    cursor->trySetRemoteWindowCoords();
    // A claimed pan has often moved past the slop, so start may lie away from the first touch. For
    // a recent press the cursor goes back there before the button goes down: pressed at 1000 ms
    // with the pan starting at 1200 gives 200, which is under 500.
    if (longPressDownSeen_ && arbiter_->clock().nowMs() - longPressDownTime_ < kLongPressTimeoutMs) {
        co_await moveCursor(longPressPosition_);
        if (!self) co_return;
    }
    // In relative mode the pan only moves the pointer. No button is pressed, and onOneFingerPanEnd
    // leaves out the release to match.
    if (!relativeMode()) {
        co_await ffi_.inputModel().tapDown(MouseButtons::left);
        if (!self) co_return;
    }
    co_await moveCursor(start);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails d) {
    if (!isTouch() || !panning_) co_return;
    CursorModel *cursor = ffi_.cursorModel();
    const QPointF p = toView(d.local);
    if (!cursor || cursor->shouldBlock(p.x(), p.y())) co_return;
    if (relativeMode()) co_await ffi_.inputModel().sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
    else co_await cursor->updatePan(d.delta, p, true);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanEnd() {
    panning_ = false;
    if (!isTouch()) co_return;
    if (CursorModel *cursor = ffi_.cursorModel()) cursor->clearRemoteWindowCoords();
    if (!relativeMode()) co_await ffi_.inputModel().tapUp(MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::sendScale(int step) {
    const QString msg = QStringLiteral("{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":%1}}").arg(step);
    co_await ffi_.instance().core().sessionSendPointer(ffi_.sessionId(), msg);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(ScaleUpdateDetails d) {
    if (!isTouch()) co_return;
    // The change since the last update in thousandths, cut toward zero: from 1.0 to 1.25 gives
    // 250, from 1.0 to 0.75 gives -250. A step of 0 is not sent, because 0 is what
    // onTwoFingerScaleEnd sends to close the pinch.
    const int step = int(std::trunc((d.scale - lastScale_) * 1000));
    lastScale_ = d.scale;
    if (step != 0 && !isCamera_) co_await sendScale(step);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd() {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    if (!isTouch() || isCamera_) co_return;
    co_await sendScale(0);
    if (!self) co_return;
    // A pan that a second finger turned into a pinch got no onOneFingerPanEnd, so a left button it
    // pressed is let go here.
    co_await ffi_.inputModel().tapUp(MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onThreeFingerVerticalDrag(DragUpdateDetails d) {
    // Android peers scroll with their own gestures.
    if (isAndroid()) co_return;
    // A quarter of each movement adds up until the sum passes 1 in either direction; then one
    // scroll goes out and the sum restarts at 0. Two updates of 3 make 0.75 and then 1.5, so the
    // second one scrolls. A single update of 40 makes 10 and also scrolls once.
    verticalDragSum_ += d.delta.y() / 4;
    if (verticalDragSum_ > 1) {
        verticalDragSum_ = 0;
        co_await ffi_.inputModel().scroll(1);
    } else if (verticalDragSum_ < -1) {
        verticalDragSum_ = 0;
        co_await ffi_.inputModel().scroll(-1);
    }
}

} // namespace velmora
