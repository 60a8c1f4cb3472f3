// A small gesture arbiter for touch and pen input: Qt hands widgets raw
// touch and tablet sequences but has no arena in which several recognizers
// compete for one pointer, so this is ours. Recognizers join the arena of
// each pointer they track, may hold it open past the pointer's lift, and
// accept or reject it; the first to accept wins and the others are told.
// The standard tap, double-tap, long-press and scale recognizers live here;
// every timer runs on a UiClock so tests drive time by hand.
#pragma once

#include "platform/clock.h"

#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

enum class GesturePointerKind { touch, stylus, invertedStylus, mouse, trackpad, unknown };

// Touch, stylus and inverted stylus: the kinds the gesture region acts on.
bool isTouchLikeKind(std::optional<GesturePointerKind> kind);

inline constexpr int kPrimaryPointerButton = 1;
// How far a touch may wander and still count as a tap.
inline constexpr double kTouchSlop = 18;
// How far the focal point must move before a scale gesture claims it as a pan.
inline constexpr double kPanSlop = 2 * kTouchSlop;
inline constexpr double kScaleSlop = kTouchSlop;
inline constexpr int kPressTimeoutMs = 100;
inline constexpr int kLongPressTimeoutMs = 500;
inline constexpr int kDoubleTapTimeoutMs = 300;
inline constexpr int kDoubleTapMinTimeMs = 40;
// How far apart the two taps of a double tap may land.
inline constexpr double kDoubleTapSlop = 100;

// One event of one pointer, in the region's coordinates.
struct GesturePointer {
    enum class Phase { down, move, up, cancel };
    Phase phase = Phase::down;
    int pointer = 0;
    GesturePointerKind kind = GesturePointerKind::touch;
    int buttons = kPrimaryPointerButton;
    QPointF local;
    QPointF global;
};

class GestureArenaMember {
public:
    virtual ~GestureArenaMember() = default;
    virtual void acceptGesture(int pointer) = 0;
    virtual void rejectGesture(int pointer) = 0;
};

// Per pointer: the members competing for it. While the pointer is down the
// arena is open to newcomers; once closed, a lone member wins. A lift
// sweeps the arena (the first member wins) unless a member holds it; the
// sweep then waits until every holder has released or left.
class GestureArena {
public:
    void add(int pointer, GestureArenaMember *member);
    void close(int pointer);
    void sweep(int pointer);
    void hold(int pointer, GestureArenaMember *member);
    void release(int pointer, GestureArenaMember *member);
    void resolve(int pointer, GestureArenaMember *member, bool accepted);
    bool isOpen(int pointer) const { return arenas_.contains(pointer); }
    // Ends every arena without a winner (the member is going away).
    void forget(GestureArenaMember *member);

private:
    struct Entry {
        std::vector<GestureArenaMember *> members;
        std::set<GestureArenaMember *> holders;
        bool open = true;
        bool pendingSweep = false;
        GestureArenaMember *eagerWinner = nullptr;
    };
    void tryToResolve(int pointer);
    void resolveInFavorOf(int pointer, GestureArenaMember *winner);

    std::map<int, Entry> arenas_;
};

class GestureRecognizer : public GestureArenaMember {
public:
    GestureRecognizer(GestureArena &arena, UiClock &clock) : arena_(arena), clock_(clock) {}
    ~GestureRecognizer() override;
    // A pointer went down: the recognizer decides whether to track it.
    virtual void addPointer(const GesturePointer &down) = 0;
    // Every event of every pointer (a recognizer keeps to those it tracks).
    virtual void handleEvent(const GesturePointer &event) = 0;
    // The end of one batch of events (one touch frame).
    virtual void frameDone() {}

protected:
    std::unique_ptr<UiTimer> timer(std::function<void()> onTimeout);
    // Pointers down on the region now, the new one included while it is
    // being added: the one-finger recognizers step aside for several.
    int pointersDown() const { return pointersDown_ ? int(pointersDown_->size()) : 0; }
    GestureArena &arena_;
    UiClock &clock_;

private:
    friend class GestureArbiter;
    const std::set<int> *pointersDown_ = nullptr;
};

// The position, time and kind of a pointer event, as handlers receive them.
struct GestureDetails {
    QPointF local;
    QPointF global;
    GesturePointerKind kind = GesturePointerKind::touch;
};

double pointDistance(QPointF a, QPointF b);
GestureDetails detailsOf(const GesturePointer &e);

// One finger (or pen) touching and lifting within the slop. The tap-down
// comes after the press timeout or when the arena is won, whichever is first;
// the tap-up once the arena is won with the pointer lifted.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::function<void(const GestureDetails &)> onTapDown;
    std::function<void(const GestureDetails &)> onTapUp;
    std::function<void()> onTap;

    void addPointer(const GesturePointer &down) override;
    void handleEvent(const GesturePointer &event) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

private:
    void checkDown();
    void fail();
    void reset();

    std::optional<GesturePointer> down_;
    std::optional<GesturePointer> up_;
    bool sentDown_ = false;
    bool won_ = false;
    std::unique_ptr<UiTimer> deadline_;
};

// Two taps of one finger within the double-tap window, close together.
class DoubleTapGestureRecognizer : public GestureRecognizer {
public:
    DoubleTapGestureRecognizer(GestureArena &arena, UiClock &clock);
    ~DoubleTapGestureRecognizer() override;
    std::function<void(const GestureDetails &)> onDoubleTapDown;
    std::function<void()> onDoubleTap;

    void addPointer(const GesturePointer &down) override;
    void handleEvent(const GesturePointer &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;

private:
    void reset();

    std::optional<GesturePointer> tracked_; // the tap of the finger now down
    qint64 trackedSince_ = 0;
    std::optional<GesturePointer> firstTap_;
    qint64 firstTapDownAt_ = 0;
    std::unique_ptr<UiTimer> window_;
};

// One finger held still for the long-press timeout.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    LongPressGestureRecognizer(GestureArena &arena, UiClock &clock);
    std::function<void(const GestureDetails &)> onLongPressDown;
    std::function<void()> onLongPress;
    std::function<void(const GestureDetails &)> onLongPressMoveUpdate;
    std::function<void()> onLongPressUp;

    void addPointer(const GesturePointer &down) override;
    void handleEvent(const GesturePointer &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;

private:
    void fail();
    void reset();

    std::optional<GesturePointer> down_;
    bool accepted_ = false;
    std::unique_ptr<UiTimer> deadline_;
};

struct ScaleUpdateDetails {
    int pointerCount = 0;
    QPointF focalPoint;                                  // global
    QPointF localFocalPoint;                             // in the region
    QPointF focalPointDelta;                             // movement of the focal point since the last update
    double scale = 1;                                    // the fingers' spread against the gesture's start
    GesturePointerKind kind = GesturePointerKind::touch; // of the last pointer down
};

// Any number of pointers moving together: the focal point is their mean,
// the scale their spread against the start. It claims its pointers once
// the focal point has moved past the pan slop or the spread past the scale
// slop. A change in the finger count goes on with the gesture (the scale
// carries over); the end comes when the last pointer lifts.
class ScaleGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    void addPointer(const GesturePointer &down) override;
    void handleEvent(const GesturePointer &event) override;
    void frameDone() override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    virtual void scaleUpdate(const ScaleUpdateDetails &d) = 0;
    virtual void scaleEnd() = 0;
    virtual void rejected() = 0;

private:
    enum class State { ready, possible, started };
    struct Tracked {
        QPointF local, global;
    };
    QPointF focalLocal() const;
    QPointF focalGlobal() const;
    double span(QPointF focal) const;
    void rebaseline();
    void cancelGesture();
    std::vector<int> trackedIds() const;

    std::map<int, Tracked> pointers_;
    State state_ = State::ready;
    bool justStarted_ = false;
    bool moved_ = false;
    bool reconfigured_ = false;
    QPointF initialFocal_;
    QPointF lastFocal_;
    double initialSpan_ = 0;
    double carriedScale_ = 1;
    double scale_ = 1;
    GesturePointerKind kind_ = GesturePointerKind::touch;
};

// Feeds pointer events to the recognizers through one arena, in the order
// the arena needs: every recognizer may track a new pointer before its arena
// closes, and a lifted pointer's arena is swept after the lift is handled.
class GestureArbiter {
public:
    explicit GestureArbiter(std::shared_ptr<UiClock> clock) : clock_(std::move(clock)) {}
    ~GestureArbiter();
    template <typename R> R &add() {
        auto r = std::make_unique<R>(arena_, *clock_);
        r->pointersDown_ = &down_;
        R &ref = *r;
        recognizers_.push_back(std::move(r));
        return ref;
    }
    // One frame of events (one touch event's points, or one pen event).
    void handle(const std::vector<GesturePointer> &events);
    // Ends every pointer still down with a cancel.
    void cancelAll();
    bool pointerDown(int pointer) const { return down_.contains(pointer); }
    bool anyPointerDown() const { return !down_.empty(); }
    UiClock &clock() { return *clock_; }

private:
    std::shared_ptr<UiClock> clock_;
    GestureArena arena_;
    std::vector<std::unique_ptr<GestureRecognizer>> recognizers_;
    std::set<int> down_;
};

} // namespace velmora
