/*
 * Keeps a held position as a line id and turns it into an index against the current first id on
 * each read; no held id means the view follows the bottom.
 */
#include "models/terminal_scroll_controller.h"

#include "models/velmora_terminal.h"

#include <algorithm>

namespace velmora {

int TerminalScrollController::maxTopLine() const {
    return terminal_->isUsingAltBuffer() ? 0 : terminal_->scrollbackLines();
}

int TerminalScrollController::topLine() const {
    const int bottom = maxTopLine();
    if (!heldLineId_ || terminal_->isUsingAltBuffer()) return bottom;
    // First id 100, 50 saved lines: id 120 gives 20, id 90 gives 0.
    return int(std::clamp<qint64>(*heldLineId_ - terminal_->firstLineId(), 0, bottom));
}

bool TerminalScrollController::userScrollBy(int lines) {
    if (terminal_->isUsingAltBuffer()) return false;
    return jumpTo(topLine() + lines);
}

bool TerminalScrollController::jumpTo(int line) {
    const int before = topLine();
    const int bottom = maxTopLine();
    const int target = std::clamp(line, 0, bottom);
    if (target >= bottom) heldLineId_.reset();
    else heldLineId_ = terminal_->firstLineId() + target;
    return target != before;
}

} // namespace velmora
