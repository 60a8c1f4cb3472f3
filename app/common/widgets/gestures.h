// Touch and pen input over the remote image: the region around the pointer
// region that turns finger and pen gestures into mouse actions on the peer
// (a tap clicks, a long press or two fingers right-click, a drag drags, a
// pinch zooms, three fingers scroll), and the three recognizers of its own
// that compete with the standard ones in the gesture arena. Mouse, wheel and
// trackpad input pass through to the pointer region untouched.
#pragma once

#include "common/widgets/gesture_arena.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class FFI;

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

struct PanStartDetails {
    QPointF local;
    QPointF global;
    std::optional<GesturePointerKind> kind;
};

struct DragUpdateDetails {
    QPointF local;
    QPointF global;
    QPointF delta;
};

// Sorts a scale gesture by its finger count into a one-finger pan, a
// two-finger scale and a three-finger vertical drag. A change of count away
// from a running gesture waits for 200 ms without updates, so that fingers
// landing or lifting one after the other do not flip it back and forth.
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
public:
    CustomTouchGestureRecognizer(GestureArena &arena, UiClock &clock);
    ~CustomTouchGestureRecognizer() override;

    std::function<void(const PanStartDetails &)> onOneFingerPanStart;
    std::function<void(const DragUpdateDetails &)> onOneFingerPanUpdate;
    std::function<void()> onOneFingerPanEnd;
    std::function<void()> onOneFingerPanCancel;
    std::function<void(const PanStartDetails &)> onTwoFingerScaleStart;
    std::function<void(const ScaleUpdateDetails &)> onTwoFingerScaleUpdate;
    std::function<void()> onTwoFingerScaleEnd;
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate;

    GestureState state() const { return state_; }

protected:
    void scaleUpdate(const ScaleUpdateDetails &d) override;
    void scaleEnd() override;
    void rejected() override;

private:
    void debounce(std::function<void()> then);

    GestureState state_ = GestureState::none;
    std::unique_ptr<UiTimer> debounce_;
    std::function<void()> afterDebounce_;
};

// Two fingers touching together and both lifting within 300 ms.
class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
public:
    DoubleFinerTapGestureRecognizer(GestureArena &arena, UiClock &clock);
    ~DoubleFinerTapGestureRecognizer() override;

    std::function<void(const GestureDetails &)> onDoubleFinerTapDown;
    std::function<void(GesturePointerKind)> onDoubleFinerTap;

    void addPointer(const GesturePointer &down) override;
    void handleEvent(const GesturePointer &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;

private:
    void windowEnded();
    void rejectTracker(int pointer);
    void reset();

    std::unique_ptr<UiTimer> firstTapTimer_;
    bool waiting_ = false;
    std::optional<GesturePointer> firstDown_;
    std::set<int> lifted_;
    std::map<int, GesturePointer> trackers_;
};

// A tap, then a second touch close to it that is held or moved.
class HoldTapMoveGestureRecognizer : public GestureRecognizer {
public:
    HoldTapMoveGestureRecognizer(GestureArena &arena, UiClock &clock);
    ~HoldTapMoveGestureRecognizer() override;

    std::function<void(GesturePointerKind)> onHoldDragStart;
    std::function<void(const DragUpdateDetails &)> onHoldDragUpdate;
    std::function<void()> onHoldDragEnd;

    void addPointer(const GesturePointer &down) override;
    void handleEvent(const GesturePointer &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;

private:
    struct Tracker {
        GesturePointer down;
        QPointF last;
        qint64 downAt = 0;
    };
    void resolve();
    void reject(int pointer);
    void reset();

    bool accepted_ = false;
    std::unique_ptr<UiTimer> firstTapUpTimer_;
    std::unique_ptr<UiTimer> secondTapDownTimer_;
    std::optional<Tracker> firstTap_;
    // The first tap's pointer stays in its arena after the second touch
    // replaces it as the registered tap, until the gesture is decided.
    std::optional<int> heldFirstPointer_;
    std::optional<Tracker> secondTap_;
    std::optional<GesturePointer> lastDown_;
    std::map<int, Tracker> trackers_;
};

// The region around the remote image's pointer region. It takes the touch
// screen's and the pen's event sequences (so Qt makes no mouse events of
// them) and leaves every other event to the child.
class RawTouchGestureDetectorRegion : public QWidget {
    Q_OBJECT
public:
    // isCamera: the camera view, where a pinch sends nothing.
    RawTouchGestureDetectorRegion(FFI &ffi, QWidget *child, bool isCamera, QWidget *parent = nullptr,
                                  std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~RawTouchGestureDetectorRegion() override;

    QWidget *child() const { return child_; }
    // Gestures in progress end without effect; new ones run on this clock.
    void setClock(std::shared_ptr<UiClock> clock);
    // Positions handed to the session are in this widget's coordinates (the
    // view the canvas describes); the region itself until set.
    void setViewArea(QWidget *view) { viewArea_ = view; }
    GestureState gestureState() const;
    // No handler is waiting or running.
    bool idle() const { return queue_.empty() && !draining_; }

protected:
    bool event(QEvent *e) override;

private:
    void buildRecognizers(std::shared_ptr<UiClock> clock);
    bool handleTouch(QEvent *e);
    bool handleTablet(QEvent *e);
    QPointF toView(QPointF local) const;
    bool isTouch() const { return isTouchLikeKind(lastPointerKind_); }
    bool isAndroid() const;
    bool relativeMode() const;
    // Handlers run one after another, each awaiting its sends, so the peer
    // sees a drag's press before its first move.
    void enqueue(std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> drain();

    QCoro::Task<void> onTapDown(GestureDetails d);
    QCoro::Task<void> onTapUp(GestureDetails d);
    QCoro::Task<void> onDoubleTapDown(GestureDetails d);
    QCoro::Task<void> onDoubleTap();
    QCoro::Task<void> onLongPressDown(GestureDetails d);
    QCoro::Task<void> onLongPress();
    QCoro::Task<void> onLongPressMoveUpdate(GestureDetails d);
    QCoro::Task<void> onLongPressUp();
    QCoro::Task<void> onDoubleFinerTap(GesturePointerKind kind);
    QCoro::Task<void> onOneFingerPanStart(PanStartDetails d);
    QCoro::Task<void> onOneFingerPanUpdate(DragUpdateDetails d);
    QCoro::Task<void> onOneFingerPanEnd();
    QCoro::Task<void> onTwoFingerScaleUpdate(ScaleUpdateDetails d);
    QCoro::Task<void> onTwoFingerScaleEnd();
    QCoro::Task<void> onThreeFingerVerticalDrag(DragUpdateDetails d);
    QCoro::Task<void> sendScale(int step);
    QCoro::Task<bool> moveCursor(QPointF p);

    FFI &ffi_;
    QPointer<QWidget> child_;
    QPointer<QWidget> viewArea_;
    const bool isCamera_;
    std::unique_ptr<GestureArbiter> arbiter_;
    CustomTouchGestureRecognizer *custom_ = nullptr;
    std::deque<std::function<QCoro::Task<void>()>> queue_;
    bool draining_ = false;
    // The pen in contact; its hovering moves nothing.
    bool penDown_ = false;

    std::optional<GesturePointerKind> lastPointerKind_;
    std::optional<GestureDetails> pendingTapDown_;
    QPointF lastTapPosition_;
    std::optional<QPointF> lastTapGlobalPosition_;
    QPointF longPressPosition_;
    qint64 longPressDownTime_ = 0;
    bool longPressDownSeen_ = false;
    QPointF twoFingerTapPosition_;
    bool panning_ = false;
    double lastScale_ = 1;
    double verticalDragSum_ = 0;
};

} // namespace velmora
