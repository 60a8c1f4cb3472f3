// The cells of a terminal's main and alternate screens, kept for libvterm's
// state layer. Rows are held one by one, so scrolling the whole width of the
// screen moves rows instead of copying every cell: a shell pouring output
// scrolls once per line. Lines scrolled off the top of the main screen go
// to the owner's scrollback, and come back from it when the screen grows.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora {

class TerminalScreen {
public:
    struct Callbacks {
        std::function<void(int firstRow, int endRow)> damage;
        // A line leaves the top of the main screen; cells up to its last
        // non-blank one.
        std::function<void(int cols, const VTermScreenCell *cells)> pushLine;
        // The newest saved line, for a row the grown screen gains at the top.
        std::function<bool(int cols, VTermScreenCell *cells)> popLine;
        std::function<void(VTermPos pos, bool visible)> moveCursor;
        std::function<void(VTermProp prop, const VTermValue &value)> termProp;
    };

    TerminalScreen(VTerm *vt, Callbacks callbacks);
    TerminalScreen(const TerminalScreen &) = delete;
    TerminalScreen &operator=(const TerminalScreen &) = delete;

    // Resets the terminal's state and, on a hard reset, clears the screen.
    void reset(bool hard);

    // A cell as libvterm's screen reports it: the second half of a wide
    // character has no characters. False outside the screen.
    bool cell(int row, int col, VTermScreenCell *out) const;
    bool isAltScreen() const { return shown_ == &alt_; }

private:
    struct Cell {
        uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {};
        VTermScreenCellAttrs attrs{};
        VTermColor fg{}, bg{};
        bool protectedCell = false;
    };
    struct Pen {
        VTermScreenCellAttrs attrs{};
        VTermColor fg{}, bg{};
    };
    using Row = std::vector<Cell>;
    using Buffer = std::vector<Row>;
    struct StateCallbacks;

    Cell *at(int row, int col);
    const Cell *at(int row, int col) const;
    void damage(int firstRow, int endRow);
    void damageAll() { damage(0, rows_); }
    void eraseCells(VTermRect rect, bool selective);
    void moveCells(VTermRect dest, VTermRect src);
    bool scrollRows(VTermRect rect, int downward);
    void pushRow(const Row &row);
    void putCells(int row, const VTermScreenCell *cells);
    Buffer resized(const Buffer &old, int rows, int cols) const;
    bool isEol(int row, int col) const;
    void resize(int rows, int cols, VTermPos *delta);

    VTerm *vt_;
    VTermState *state_;
    Callbacks callbacks_;
    int rows_, cols_;
    int lineInfoRows_; // the state's rows, which lead ours while resizing
    Buffer main_, alt_;
    Buffer *shown_ = &main_;
    Pen pen_;
    bool globalReverse_ = false;
    std::vector<VTermScreenCell> lineBuffer_; // a pushed or popped line
};

} // namespace velmora
