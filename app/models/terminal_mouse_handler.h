// Mouse reports towards the remote program: the one report encoder, the
// emulator's handling of a mouse event (click and up/down reports of every
// button), and the wheel handler that reports wheel steps at the cell under
// the pointer with the standard button codes.
#pragma once

#include "models/terminal_sequence_scanner.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class VelmoraTerminal;

enum class TerminalMouseButton { primary, middle, secondary, wheelUp, wheelDown };

// Button codes of the reports.
namespace TerminalMouseCode {
constexpr int primary = 0, middle = 1, secondary = 2;
constexpr int motion = 32;
constexpr int shift = 4, option = 8, control = 16;
constexpr int wheelUp = 64, wheelDown = 65;
} // namespace TerminalMouseCode

// A mouse event as the emulator produces it: zero-based cell, the modifier
// bits (shift/option/control codes) held at the time.
struct TerminalMouseEvent {
    TerminalMouseButton button = TerminalMouseButton::primary;
    bool pressed = true;
    QPoint cell;
    int modifierCode = 0;
    bool isWheel() const { return button == TerminalMouseButton::wheelUp || button == TerminalMouseButton::wheelDown; }
};

// The report text of one event (cell zero-based, sent one-based).
QString encodeTerminalMouseReport(TerminalMouseReportMode mode, int buttonCode, QPoint cell, bool release = false);

// The emulator's own handling of a non-wheel event: press and release
// reports of every button while the program tracks the mouse at all.
std::optional<QString> defaultTerminalMouseReport(const TerminalMouseEvent &event, const VelmoraTerminal &terminal);

// Asked by the emulator for every mouse event it produces; answers the
// report to send, or none.
class TerminalMouseHandler {
public:
    virtual ~TerminalMouseHandler() = default;
    virtual std::optional<QString> report(const TerminalMouseEvent &event, const VelmoraTerminal &terminal) = 0;
};

class WheelButtonFixMouseHandler : public TerminalMouseHandler {
public:
    // The cell under the last known pointer position, when the view knows it.
    using CellQuery = std::function<std::optional<QPoint>()>;
    explicit WheelButtonFixMouseHandler(CellQuery cellAtPointer = {}) : cellAtPointer_(std::move(cellAtPointer)) {}
    std::optional<QString> report(const TerminalMouseEvent &event, const VelmoraTerminal &terminal) override;

private:
    CellQuery cellAtPointer_;
};

} // namespace velmora
