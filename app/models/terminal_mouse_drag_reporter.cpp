/*
 * Turns a primary-button drag into press, motion and release reports written to the terminal as
 * input. handleDown opens a drag, remembers its pointer and suspends the controller's own pointer
 * handling; handleMove and handleEnd then act only on events of that pointer. A release goes
 * through finishRelease, and cancel puts the state and the controller back. Selection clearing is
 * also queued on the event loop, where a drag counter and a weak reference to alive_ let a late
 * task see that its drag or its object is gone.
 */
#include "models/terminal_mouse_drag_reporter.h"

#include "models/terminal_mouse_handler.h"
#include "models/velmora_terminal.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velmora {

TerminalMouseDragReporter::TerminalMouseDragReporter() = default;

// A drag still open here gives the controller its pointer handling back through cancel, so that
// controller must still exist.
TerminalMouseDragReporter::~TerminalMouseDragReporter() {
    *alive_ = false;
    cancel();
}

bool TerminalMouseDragReporter::dragTracking(const VelmoraTerminal &terminal) {
    const TerminalMouseMode mode = terminal.mouseMode();
    return mode == TerminalMouseMode::upDownScrollDrag || mode == TerminalMouseMode::upDownScrollMove;
}

bool TerminalMouseDragReporter::handleDown(const TerminalPointerEvent &event, VelmoraTerminal &terminal,
                                           const TerminalDragView *view, TerminalController &controller) {
    if (!event.isMouse || !event.primaryHeld || !dragTracking(terminal) || !view ||
        controller.pointerHandlingSuspended())
        return false;
    // An earlier drag has to be closed before dragController_ is overwritten, or its controller
    // would stay suspended.
    cancel();
    ++drags_;
    trackedPointer_ = event.pointer;
    dragController_ = &controller;
    suspended_ = pressReported_ = reporting_ = true;
    moved_ = false;
    controller.setPointerHandlingSuspended(true);
    controller.clearSelection();
    lastReportedPosition_ = view->cellAt(event.position);
    terminal.textInput(
        encodeTerminalMouseReport(terminal.mouseReportMode(), event.modifierCode, lastReportedPosition_));
    return true;
}

bool TerminalMouseDragReporter::handleMove(const TerminalPointerEvent &event, VelmoraTerminal &terminal,
                                           const TerminalDragView *view) {
    // An empty optional equals no pointer id, so moves are also refused while no drag is open.
    if (trackedPointer_ != event.pointer) return false;
    if (view && event.primaryHeld) {
        if (reporting_ && dragTracking(terminal)) {
            const QPoint cell = view->cellAt(event.position);
            if (cell != lastReportedPosition_) moved_ = true;
            lastReportedPosition_ = cell;
            // Motion adds 32 to the modifier bits: a plain drag sends 32, one with shift held
            // sends 36. A report goes out for each such move, even when the cell is the same.
            terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(),
                                                         event.modifierCode + TerminalMouseCode::motion, cell));
        } else {
            // Reporting stays off for the rest of the drag, so tracking that is switched on again
            // midway gets no further motion.
            reporting_ = false;
            // Tracking switched off mid-drag: the program gets no release.
            if (!dragTracking(terminal)) pressReported_ = false;
        }
        queueClearSelection(false);
        return true;
    }
    if (view && pressReported_ && dragTracking(terminal)) {
        // The release was missed.
        finishRelease(event, terminal, *view);
        cancel();
        return true;
    }
    cancel();
    return true;
}

bool TerminalMouseDragReporter::handleEnd(const TerminalPointerEvent &event, VelmoraTerminal &terminal,
                                          const TerminalDragView *view) {
    if (trackedPointer_ != event.pointer) return false;
    if (view && pressReported_ && dragTracking(terminal)) finishRelease(event, terminal, *view);
    if (dragController_) dragController_->clearSelection();
    // The pointer is let go at once, but the controller stays suspended until the queued task
    // reaches cancel, so the view does not handle the tail of this same event as its own.
    trackedPointer_.reset();
    queueClearSelection(true);
    return true;
}

void TerminalMouseDragReporter::finishRelease(const TerminalPointerEvent &event, VelmoraTerminal &terminal,
                                              const TerminalDragView &view) {
    const QPoint cell = reporting_ ? view.cellAt(event.position) : lastReportedPosition_;
    lastReportedPosition_ = cell;
    // Dropped as the release is sent, and both callers test it first, so a drag gets at most one
    // release.
    pressReported_ = false;
    terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(), event.modifierCode, cell, true));
}

// Runs after the current event has been dispatched, which also clears a selection made later in
// that dispatch. The drag number and controller are copied now and compared later, so a task left
// from drag 3 does nothing once drag 4 has begun.
void TerminalMouseDragReporter::queueClearSelection(bool thenCancel) {
    std::weak_ptr<bool> alive = alive_;
    const int drag = drags_;
    TerminalController *controller = dragController_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, drag, controller, thenCancel] {
            if (alive.expired() || drag != drags_ || controller != dragController_) return;
            if (thenCancel && trackedPointer_) return; // a new drag began
            if (controller) controller->clearSelection();
            if (thenCancel) cancel();
        },
        Qt::QueuedConnection);
}

void TerminalMouseDragReporter::cancel() {
    if (suspended_ && dragController_) dragController_->setPointerHandlingSuspended(false);
    trackedPointer_.reset();
    dragController_ = nullptr;
    suspended_ = pressReported_ = reporting_ = moved_ = false;
}

} // namespace velmora
