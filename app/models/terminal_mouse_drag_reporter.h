// Primary-button drags while the remote program tracks button events: the
// press, every move and the release go to the program as mouse reports, and
// the view's own pointer handling (local selection) pauses for the drag.
#pragma once

#include "models/terminal_model.h"

#include <QPoint>
#include <QPointF>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class VelmoraTerminal;

// A pointer event of the view, in view coordinates.
struct TerminalPointerEvent {
    int pointer = 0;
    bool isMouse = true;
    bool primaryHeld = false;
    QPointF position;
    int modifierCode = 0; // shift/option/control report bits held now
};

// What the reporter needs of the view.
class TerminalDragView {
public:
    virtual ~TerminalDragView() = default;
    // The screen cell under a view position, clamped to the screen.
    virtual QPoint cellAt(QPointF position) const = 0;
};

class TerminalMouseDragReporter {
public:
    TerminalMouseDragReporter();
    ~TerminalMouseDragReporter();
    TerminalMouseDragReporter(const TerminalMouseDragReporter &) = delete;
    TerminalMouseDragReporter &operator=(const TerminalMouseDragReporter &) = delete;

    bool handleDown(const TerminalPointerEvent &event, VelmoraTerminal &terminal, const TerminalDragView *view,
                    TerminalController &controller);
    bool handleMove(const TerminalPointerEvent &event, VelmoraTerminal &terminal, const TerminalDragView *view);
    bool handleEnd(const TerminalPointerEvent &event, VelmoraTerminal &terminal, const TerminalDragView *view);
    void cancel();

    bool tracking() const { return trackedPointer_.has_value(); }

private:
    static bool dragTracking(const VelmoraTerminal &terminal);
    void finishRelease(const TerminalPointerEvent &event, VelmoraTerminal &terminal, const TerminalDragView &view);
    void queueClearSelection(bool thenCancel);

    std::optional<int> trackedPointer_;
    TerminalController *dragController_ = nullptr;
    bool suspended_ = false, pressReported_ = false, reporting_ = false, moved_ = false;
    QPoint lastReportedPosition_;
    int drags_ = 0; // counts drags, so a queued task sees whether a new one began
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
