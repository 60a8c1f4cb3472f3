// Where the view of a terminal stands in its buffer: following the newest
// line, or held at a saved line. The user cannot scroll the saved lines
// while a full-screen program shows the alternate buffer.
#pragma once

#include <QtGlobal>

#include <optional>

namespace velmora {

class VelmoraTerminal;

class TerminalScrollController {
public:
    explicit TerminalScrollController(const VelmoraTerminal &terminal) : terminal_(&terminal) {}

    // The buffer line shown in the view's first row.
    int topLine() const;
    // The largest top line: the view's rows end at the newest line.
    int maxTopLine() const;
    bool atBottom() const { return !heldLineId_; }

    // Scrolling by the user (wheel): refused in the alternate buffer.
    bool userScrollBy(int lines);
    // Moves the view (auto-scroll, keys of the view); answers whether the
    // top line changed.
    bool jumpTo(int topLine);
    void scrollToBottom() { heldLineId_.reset(); }

private:
    const VelmoraTerminal *terminal_;
    std::optional<qint64> heldLineId_; // the top line's id while not at the bottom
};

} // namespace velmora
