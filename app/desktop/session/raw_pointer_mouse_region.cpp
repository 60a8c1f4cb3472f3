/*
 * Turns Qt's mouse, wheel and native gesture events into the input model's own pointer records and
 * passes them on. Each record carries the point both in the region's and in the window's
 * coordinates, the latter worked out here. Wheel pans and touchpad pinches end in the same start,
 * update and end calls of the model. The cursor is kept apart from its display, so a change of
 * view-only just needs updateCursor.
 */
#include "desktop/session/raw_pointer_mouse_region.h"

#include "models/input_events.h"

#include <QCursor>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace velmora {

RawPointerMouseRegion::RawPointerMouseRegion(InputModel &model, QWidget *child, QWidget *parent)
    : QWidget(parent), model_(model) {
    // Without tracking, Qt sends moves only while a button is held, and the hover branch of
    // mouseMoveEvent would not run.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setChild(child);
}

void RawPointerMouseRegion::setChild(QWidget *child) {
    // Null and the present child are ignored, so the region cannot be emptied this way. A replaced
    // child is only taken out of the layout, not deleted.
    if (!child || child == child_) return;
    if (child_) layout()->removeWidget(child_);
    child_ = child;
    // The image only paints; its pointer input is ours.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(child);
}

void RawPointerMouseRegion::setMouseCursor(std::optional<QCursor> cursor) {
    cursor_ = std::move(cursor);
    updateCursor();
}

void RawPointerMouseRegion::updateCursor() {
    // In view-only mode the cursor stays stored but is not shown, so calling this again after the
    // mode ends brings it back.
    if (cursor_ && !model_.isViewOnly()) setCursor(*cursor_);
    else unsetCursor();
}

QPointF RawPointerMouseRegion::windowPosOf(QPointF local) const { return window() ? mapTo(window(), local) : local; }

PointerInput RawPointerMouseRegion::inputOf(const QMouseEvent &e) const {
    PointerInput p = pointerInputFromMouse(e);
    p.windowPos = windowPosOf(p.regionPos);
    return p;
}

void RawPointerMouseRegion::mousePressEvent(QMouseEvent *e) {
    const PointerInput p = inputOf(*e);
    // The callback runs before the model sees the press, so what it changes is in place when the
    // press is handled.
    if (onPointerDown) onPointerDown(p);
    model_.onPointDownImage(p);
}

void RawPointerMouseRegion::mouseMoveEvent(QMouseEvent *e) {
    const PointerInput p = inputOf(*e);
    // A move with a button held is a drag; without one it is a hover, and the model takes the two
    // through separate calls.
    if (p.buttons) model_.onPointMoveImage(p);
    else model_.onPointHoverImage(p);
}

void RawPointerMouseRegion::mouseReleaseEvent(QMouseEvent *e) { model_.onPointUpImage(inputOf(*e)); }

void RawPointerMouseRegion::wheelEvent(QWheelEvent *e) {
    // The wheel over the image is the peer's: nothing around it scrolls.
    e->accept();
    WheelInput w = wheelInputFromEvent(*e);
    w.pointer.windowPos = windowPosOf(w.pointer.regionPos);
    switch (w.kind) {
    case WheelKind::signal:
        model_.onPointerSignalImage(w.pointer);
        break;
    case WheelKind::panStart:
        model_.onPointerPanZoomStart(w.pointer);
        break;
    case WheelKind::panUpdate:
        model_.onPointerPanZoomUpdate(w.pointer);
        break;
    case WheelKind::panEnd:
        model_.onPointerPanZoomEnd(w.pointer);
        break;
    case WheelKind::ignore:
        break;
    }
}

void RawPointerMouseRegion::enterEvent(QEnterEvent *) {
    updateCursor();
    if (onEnter) onEnter();
}

void RawPointerMouseRegion::leaveEvent(QEvent *) {
    if (!onExit) return;
    // Where the pointer left, in window coordinates.
    const QPointF local = mapFromGlobal(QCursor::pos());
    onExit(window() ? mapTo(window(), local) : local);
}

bool RawPointerMouseRegion::event(QEvent *e) {
    if (e->type() != QEvent::NativeGesture) return QWidget::event(e);
    // A touchpad pinch: the model wants the scale since the gesture began.
    const auto *g = static_cast<QNativeGestureEvent *>(e);
    PointerInput p;
    p.regionPos = g->position();
    p.windowPos = windowPosOf(p.regionPos);
    p.device = PointerDevice::trackpad;
    switch (g->gestureType()) {
    case Qt::BeginNativeGesture:
        pinching_ = true;
        pinchScale_ = 1;
        model_.onPointerPanZoomStart(p);
        break;
    // Each event brings only its own change, so the changes are multiplied: two steps of 0.1 give
    // 1.1 and then 1.21. A zoom or an end without a begin is dropped, which keeps the model's
    // calls paired.
    case Qt::ZoomNativeGesture:
        if (!pinching_) break;
        pinchScale_ *= 1 + g->value();
        p.scale = pinchScale_;
        model_.onPointerPanZoomUpdate(p);
        break;
    case Qt::EndNativeGesture:
        if (!pinching_) break;
        pinching_ = false;
        model_.onPointerPanZoomEnd(p);
        break;
    default:
        break;
    }
    e->accept();
    return true;
}

} // namespace velmora
