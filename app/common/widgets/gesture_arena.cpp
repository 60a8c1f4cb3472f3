/*
 * Decides which of several recognizers gets a pointer, and holds the tap, double-tap, long-press
 * and scale recognizers that compete for it. GestureArbiter takes a batch of events, lets the
 * recognizers join a new pointer's arena, closes that arena, hands out the event and sweeps after
 * a lift; frameDone then ends the batch. The recognizers share the arena and a view of the
 * arbiter's set of pressed pointers. The arena calls acceptGesture and rejectGesture synchronously
 * from inside its own methods, so a recognizer clears its state before it gives up a pointer.
 */
#include "common/widgets/gesture_arena.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace velmora {

bool isTouchLikeKind(std::optional<GesturePointerKind> kind) {
    return kind == GesturePointerKind::touch || kind == GesturePointerKind::stylus ||
           kind == GesturePointerKind::invertedStylus;
}

namespace {} // namespace

double pointDistance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

GestureDetails detailsOf(const GesturePointer &e) { return {e.local, e.global, e.kind}; }

// ---------------------------------------------------------------- arena

void GestureArena::add(int pointer, GestureArenaMember *member) {
    // The first add for a pointer creates its entry, open by default. Join order matters, since
    // sweep picks the front member; a second add of the same member keeps its old place.
    Entry &e = arenas_[pointer];
    if (std::find(e.members.begin(), e.members.end(), member) == e.members.end()) e.members.push_back(member);
}

void GestureArena::close(int pointer) {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    it->second.open = false;
    tryToResolve(pointer);
}

void GestureArena::sweep(int pointer) {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    // A held arena outlives the lift. The sweep is only noted here, and release or a holder's
    // rejection runs it once the last holder is gone.
    if (!it->second.holders.empty()) {
        it->second.pendingSweep = true;
        return;
    }
    // Copied and erased before the callbacks: a member that calls resolve on this pointer again
    // finds no arena and returns.
    const std::vector<GestureArenaMember *> members = it->second.members;
    arenas_.erase(it);
    if (members.empty()) return;
    // The first to join wins what nobody claimed.
    members.front()->acceptGesture(pointer);
    for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer, GestureArenaMember *member) {
    auto it = arenas_.find(pointer);
    if (it != arenas_.end()) it->second.holders.insert(member);
}

void GestureArena::release(int pointer, GestureArenaMember *member) {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    it->second.holders.erase(member);
    if (it->second.holders.empty() && it->second.pendingSweep) sweep(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember *member, bool accepted) {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return; // already decided
    Entry &e = it->second;
    auto m = std::find(e.members.begin(), e.members.end(), member);
    if (m == e.members.end()) return;
    if (accepted) {
        // Newcomers may still join an open arena, so an early claim is only remembered until
        // close. The first such claim stands and later ones are ignored.
        if (e.open) {
            if (!e.eagerWinner) e.eagerWinner = member;
            return;
        }
        resolveInFavorOf(pointer, member);
        return;
    }
    e.members.erase(m);
    // A member that leaves no longer holds the arena open.
    const bool heldBefore = !e.holders.empty();
    e.holders.erase(member);
    if (e.eagerWinner == member) e.eagerWinner = nullptr;
    member->rejectGesture(pointer);
    // The callback may have settled and erased this arena, which would leave e and it dangling, so
    // the entry is looked up anew.
    it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    if (heldBefore && it->second.holders.empty() && it->second.pendingSweep) {
        sweep(pointer);
        return;
    }
    // With one member fewer the rest may be settled: if two competed and one leaves, the other
    // wins now without waiting for the lift.
    if (!it->second.open) tryToResolve(pointer);
}

// Drops the member from the arenas without callbacks, because ~GestureRecognizer calls this when
// the derived part is already destroyed. Nothing is resolved here.
void GestureArena::forget(GestureArenaMember *member) {
    for (auto &[pointer, e] : arenas_) {
        std::erase(e.members, member);
        e.holders.erase(member);
        if (e.eagerWinner == member) e.eagerWinner = nullptr;
    }
}

void GestureArena::tryToResolve(int pointer) {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    Entry &e = it->second;
    if (e.members.empty()) {
        arenas_.erase(it);
    } else if (e.members.size() == 1) {
        resolveInFavorOf(pointer, e.members.front());
    } else if (e.eagerWinner) {
        resolveInFavorOf(pointer, e.eagerWinner);
    }
}

// The losers are told first, so they have dropped their state before the winner acts; sweep tells
// its winner first. The entry is gone before the callbacks here too.
void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember *winner) {
    auto it = arenas_.find(pointer);
    if (it == arenas_.end()) return;
    const std::vector<GestureArenaMember *> members = it->second.members;
    arenas_.erase(it);
    for (GestureArenaMember *m : members)
        if (m != winner) m->rejectGesture(pointer);
    winner->acceptGesture(pointer);
}

// ---------------------------------------------------------------- recognizer

GestureRecognizer::~GestureRecognizer() { arena_.forget(this); }

std::unique_ptr<UiTimer> GestureRecognizer::timer(std::function<void()> onTimeout) {
    auto t = clock_.createTimer(true);
    t->onTimeout = std::move(onTimeout);
    return t;
}

// ---------------------------------------------------------------- tap

void TapGestureRecognizer::addPointer(const GesturePointer &down) {
    if (!(down.buttons & kPrimaryPointerButton)) return;
    // Several fingers at once make no one-finger tap.
    if (pointersDown() > 1) {
        fail();
        return;
    }
    // A new touch after a lift that has not won yet starts a tap of its own.
    if (down_) fail();
    down_ = down;
    arena_.add(down.pointer, this);
    if (!deadline_) deadline_ = timer([this] { checkDown(); });
    deadline_->start(kPressTimeoutMs);
}

void TapGestureRecognizer::handleEvent(const GesturePointer &e) {
    if (!down_ || e.pointer != down_->pointer) return;
    switch (e.phase) {
    case GesturePointer::Phase::down:
        break;
    case GesturePointer::Phase::move:
        if (!up_ && pointDistance(e.local, down_->local) > kTouchSlop) fail();
        break;
    case GesturePointer::Phase::up:
        // If the arena is already won, the tap completes here through a second acceptGesture. If
        // not, up_ waits until the arena decides, at the latest in a sweep.
        up_ = e;
        if (deadline_) deadline_->stop();
        if (won_) acceptGesture(e.pointer);
        break;
    case GesturePointer::Phase::cancel:
        fail();
        break;
    }
}

// sentDown_ lets the press timer and acceptGesture both call this while one touch sends a single
// tap-down. The timer does not wait for the arena, so a touch that later loses may have sent one.
void TapGestureRecognizer::checkDown() {
    if (!down_ || sentDown_) return;
    sentDown_ = true;
    if (onTapDown) onTapDown(detailsOf(*down_));
}

void TapGestureRecognizer::acceptGesture(int pointer) {
    if (!down_ || pointer != down_->pointer) return;
    won_ = true;
    checkDown();
    // Won with the finger still down: the up event calls this method again. down_ is tested anew
    // because the onTapDown handler may have led to a reset.
    if (!up_ || !down_) return;
    const GesturePointer up = *up_;
    reset();
    if (onTapUp) onTapUp(detailsOf(up));
    if (onTap) onTap();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
    if (down_ && pointer == down_->pointer) reset();
}

void TapGestureRecognizer::fail() {
    if (!down_) return;
    const int pointer = down_->pointer;
    // Reset before resolve: the arena calls rejectGesture back at once, and with down_ empty that
    // call does nothing.
    reset();
    arena_.resolve(pointer, this, false);
}

void TapGestureRecognizer::reset() {
    down_.reset();
    up_.reset();
    sentDown_ = false;
    won_ = false;
    if (deadline_) deadline_->stop();
}

// ---------------------------------------------------------------- double tap

DoubleTapGestureRecognizer::DoubleTapGestureRecognizer(GestureArena &arena, UiClock &clock)
    : GestureRecognizer(arena, clock) {
    // When the window runs out with no second tap, reset gives up the first tap and its hold,
    // which lets a delayed sweep hand the pointer to another member.
    window_ = timer([this] { reset(); });
}

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() { window_->stop(); }

void DoubleTapGestureRecognizer::addPointer(const GesturePointer &down) {
    if (!(down.buttons & kPrimaryPointerButton) || (!onDoubleTap && !onDoubleTapDown)) return;
    if (tracked_ || pointersDown() > 1) {
        // Two fingers at once are no double tap.
        reset();
        return;
    }
    if (firstTap_) {
        if (pointDistance(down.global, firstTap_->global) > kDoubleTapSlop) return;
        // Time runs from press to press. With the first press at 1000 ms, a second at 1030 is 30
        // ms later, under the minimum of 40, so the pair is dropped and this touch is tracked as a
        // new first tap.
        if (clock_.nowMs() - firstTapDownAt_ < kDoubleTapMinTimeMs || down.buttons != firstTap_->buttons) {
            reset();
        } else {
            window_->stop();
            if (onDoubleTapDown) onDoubleTapDown(detailsOf(down));
        }
    }
    tracked_ = down;
    trackedSince_ = clock_.nowMs();
    arena_.add(down.pointer, this);
}

void DoubleTapGestureRecognizer::handleEvent(const GesturePointer &e) {
    if (!tracked_ || e.pointer != tracked_->pointer) return;
    switch (e.phase) {
    case GesturePointer::Phase::down:
        break;
    case GesturePointer::Phase::move:
        if (pointDistance(e.local, tracked_->local) > kTouchSlop) reset();
        break;
    case GesturePointer::Phase::cancel:
        reset();
        break;
    case GesturePointer::Phase::up:
        if (!firstTap_) {
            firstTap_ = tracked_;
            firstTapDownAt_ = trackedSince_;
            tracked_.reset();
            // The hold is taken before the arbiter sweeps the same lift, so no single tap can win
            // by that sweep while this recognizer waits for the second tap.
            arena_.hold(firstTap_->pointer, this);
            window_->start(kDoubleTapTimeoutMs);
        } else {
            const int first = firstTap_->pointer, second = tracked_->pointer;
            firstTap_.reset();
            tracked_.reset();
            window_->stop();
            arena_.resolve(first, this, true);
            arena_.resolve(second, this, true);
            arena_.release(first, this);
            if (onDoubleTap) onDoubleTap();
        }
        break;
    }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
    if ((tracked_ && tracked_->pointer == pointer) || (firstTap_ && firstTap_->pointer == pointer)) reset();
}

void DoubleTapGestureRecognizer::reset() {
    window_->stop();
    // Both touches are taken out first, because resolve calls rejectGesture, which would otherwise
    // come back into reset.
    const std::optional<GesturePointer> first = std::exchange(firstTap_, std::nullopt);
    const std::optional<GesturePointer> tracked = std::exchange(tracked_, std::nullopt);
    if (first) {
        arena_.resolve(first->pointer, this, false);
        arena_.release(first->pointer, this);
    }
    if (tracked) arena_.resolve(tracked->pointer, this, false);
}

// ---------------------------------------------------------------- long press

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureArena &arena, UiClock &clock)
    : GestureRecognizer(arena, clock) {
    // Only a touch still tracked after 500 ms gets past the test: moving beyond the slop, lifting
    // or losing the arena clears down_ and stops the timer. accepted_ changes how later moves, the
    // lift and further fingers are treated.
    deadline_ = timer([this] {
        if (!down_) return;
        accepted_ = true;
        arena_.resolve(down_->pointer, this, true);
        if (onLongPress) onLongPress();
    });
}

void LongPressGestureRecognizer::addPointer(const GesturePointer &down) {
    if (!(down.buttons & kPrimaryPointerButton)) return;
    if (pointersDown() > 1) {
        if (!accepted_) fail();
        return;
    }
    down_ = down;
    arena_.add(down.pointer, this);
    deadline_->start(kLongPressTimeoutMs);
    // Sent as soon as the finger lands, before the arena has decided, so handlers also see it for
    // touches that become a tap or a pan.
    if (onLongPressDown) onLongPressDown(detailsOf(down));
}

void LongPressGestureRecognizer::handleEvent(const GesturePointer &e) {
    if (!down_ || e.pointer != down_->pointer) return;
    switch (e.phase) {
    case GesturePointer::Phase::down:
        break;
    case GesturePointer::Phase::move:
        if (accepted_) {
            if (onLongPressMoveUpdate) onLongPressMoveUpdate(detailsOf(e));
        } else if (pointDistance(e.local, down_->local) > kTouchSlop) {
            fail();
        }
        break;
    case GesturePointer::Phase::up:
        if (accepted_) {
            reset();
            if (onLongPressUp) onLongPressUp();
        } else {
            fail();
        }
        break;
    case GesturePointer::Phase::cancel:
        fail();
        break;
    }
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
    if (down_ && down_->pointer == pointer) reset();
}

void LongPressGestureRecognizer::fail() {
    if (!down_) return;
    const int pointer = down_->pointer;
    reset();
    arena_.resolve(pointer, this, false);
}

void LongPressGestureRecognizer::reset() {
    down_.reset();
    accepted_ = false;
    deadline_->stop();
}

// ---------------------------------------------------------------- scale

void ScaleGestureRecognizer::addPointer(const GesturePointer &down) {
    pointers_[down.pointer] = {down.local, down.global};
    kind_ = down.kind;
    arena_.add(down.pointer, this);
    if (state_ == State::ready) {
        state_ = State::possible;
        carriedScale_ = 1;
        scale_ = 1;
    }
    reconfigured_ = true;
}

void ScaleGestureRecognizer::handleEvent(const GesturePointer &e) {
    auto it = pointers_.find(e.pointer);
    if (it == pointers_.end()) return;
    switch (e.phase) {
    case GesturePointer::Phase::down:
        break;
    case GesturePointer::Phase::move:
        it->second = {e.local, e.global};
        moved_ = true;
        break;
    case GesturePointer::Phase::up:
        // The scale so far stays when the count changes.
        carriedScale_ = scale_;
        pointers_.erase(it);
        reconfigured_ = true;
        break;
    case GesturePointer::Phase::cancel:
        cancelGesture();
        break;
    }
}

// A copy of the ids, because resolve can call rejectGesture, which erases from pointers_ while a
// caller loops.
std::vector<int> ScaleGestureRecognizer::trackedIds() const {
    std::vector<int> ids;
    for (const auto &[id, p] : pointers_) ids.push_back(id);
    return ids;
}

void ScaleGestureRecognizer::cancelGesture() {
    // A cancelled sequence ends nothing on the peer: no end, only a reset.
    const State was = state_;
    const std::vector<int> ids = trackedIds();
    // With pointers_ empty, the rejectGesture calls that come from resolve return early, so
    // rejected() is called once and not once per finger.
    pointers_.clear();
    state_ = State::ready;
    moved_ = reconfigured_ = false;
    for (int id : ids) arena_.resolve(id, this, false);
    if (was != State::ready) rejected();
}

QPointF ScaleGestureRecognizer::focalLocal() const {
    QPointF sum;
    for (const auto &[id, p] : pointers_) sum += p.local;
    return pointers_.empty() ? sum : sum / double(pointers_.size());
}

QPointF ScaleGestureRecognizer::focalGlobal() const {
    QPointF sum;
    for (const auto &[id, p] : pointers_) sum += p.global;
    return pointers_.empty() ? sum : sum / double(pointers_.size());
}

// Mean distance of the fingers from the focal point: two fingers 100 apart give 50, a single
// finger gives 0.
double ScaleGestureRecognizer::span(QPointF focal) const {
    double sum = 0;
    for (const auto &[id, p] : pointers_) sum += pointDistance(p.local, focal);
    return pointers_.empty() ? 0 : sum / double(pointers_.size());
}

void ScaleGestureRecognizer::rebaseline() {
    carriedScale_ = scale_;
    initialFocal_ = focalLocal();
    lastFocal_ = initialFocal_;
    initialSpan_ = span(initialFocal_);
}

void ScaleGestureRecognizer::frameDone() {
    if (state_ == State::ready) return;
    if (pointers_.empty()) {
        const State was = state_;
        state_ = State::ready;
        moved_ = reconfigured_ = false;
        if (was == State::started) scaleEnd();
        return;
    }
    // A frame in which the finger count changed only takes new reference values; its movement is
    // dropped. A second finger at x 200 beside one at 100 puts the focal point at 150, and that
    // jump of 50 is not reported as a pan.
    const bool reconfigured = std::exchange(reconfigured_, false);
    const bool moved = std::exchange(moved_, false);
    if (reconfigured) {
        rebaseline();
        if (state_ == State::started) {
            // A finger joining a running gesture is the gesture's too.
            for (int id : trackedIds()) arena_.resolve(id, this, true);
            ScaleUpdateDetails d{int(pointers_.size()), focalGlobal(), lastFocal_, QPointF(), scale_, kind_};
            scaleUpdate(d);
        }
        return;
    }
    if (!moved) return;
    const QPointF focal = focalLocal();
    const double s = span(focal);
    // With one finger both spans are 0 and the scale stays. Otherwise it grows from the carried
    // value: 1.5 carried, a span of 50 at the last finger change and 60 now give 1.5 * 60 / 50 =
    // 1.8.
    if (initialSpan_ > 0 && s > 0) scale_ = carriedScale_ * s / initialSpan_;
    if (state_ == State::possible) {
        if (pointDistance(focal, initialFocal_) <= kPanSlop && std::abs(s - initialSpan_) <= kScaleSlop) return;
        for (int id : trackedIds()) arena_.resolve(id, this, true);
        if (state_ != State::started) return;
    }
    if (std::exchange(justStarted_, false)) lastFocal_ = focal;
    const QPointF delta = focal - lastFocal_;
    lastFocal_ = focal;
    scaleUpdate({int(pointers_.size()), focalGlobal(), focal, delta, scale_, kind_});
}

// Only the first pointer won starts the gesture; accepts for its other fingers find the state
// already started. Without rivals in the arena this can come before the slop is passed.
void ScaleGestureRecognizer::acceptGesture(int pointer) {
    if (!pointers_.contains(pointer) || state_ != State::possible) return;
    state_ = State::started;
    // Movement before the claim is the slop, not the gesture's: the first
    // update starts where the fingers are at the end of this frame.
    justStarted_ = true;
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
    if (!pointers_.erase(pointer)) return;
    if (pointers_.empty()) {
        state_ = State::ready;
        moved_ = reconfigured_ = false;
    }
    rejected();
}

// ---------------------------------------------------------------- arbiter

GestureArbiter::~GestureArbiter() {
    // Recognizers go before the arena they reach into.
    recognizers_.clear();
}

void GestureArbiter::handle(const std::vector<GesturePointer> &events) {
    for (const GesturePointer &e : events) {
        switch (e.phase) {
        case GesturePointer::Phase::down:
            if (down_.contains(e.pointer)) continue;
            down_.insert(e.pointer);
            for (auto &r : recognizers_) r->addPointer(e);
            arena_.close(e.pointer);
            for (auto &r : recognizers_) r->handleEvent(e);
            break;
        case GesturePointer::Phase::move:
            // A move of a point never pressed is nobody's.
            if (!down_.contains(e.pointer)) continue;
            for (auto &r : recognizers_) r->handleEvent(e);
            break;
        case GesturePointer::Phase::up:
        case GesturePointer::Phase::cancel:
            if (!down_.erase(e.pointer)) continue;
            for (auto &r : recognizers_) r->handleEvent(e);
            // The recognizers see the lift before the sweep, which gives them the chance to hold
            // the arena or to note the lift.
            arena_.sweep(e.pointer);
            break;
        }
    }
    for (auto &r : recognizers_) r->frameDone();
}

void GestureArbiter::cancelAll() {
    // Collected first, because handle erases from down_ while it works. The cancels carry no
    // position, and the recognizers read none from a cancel.
    std::vector<GesturePointer> cancels;
    for (int id : down_) {
        GesturePointer c;
        c.phase = GesturePointer::Phase::cancel;
        c.pointer = id;
        cancels.push_back(c);
    }
    if (!cancels.empty()) handle(cancels);
}

} // namespace velmora
