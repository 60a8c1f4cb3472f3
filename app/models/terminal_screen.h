// The cells of a terminal's main and alternate screens, kept for libvterm's
// state layer. Rows are held one by one, so scrolling the whole width of the
// screen moves rows instead of copying every cell: a shell pouring output
// scrolls once per line. Lines scrolled off the top of the main screen go
// to the owner's scrollback, and come back from it when the screen grows.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace velmora {

// A cell as the screen and its saved lines keep it.
struct TerminalScreenCell {
    uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {}; // kContinuation: covered by the wide character before
    VTermScreenCellAttrs attrs{};
    VTermColor fg{}, bg{};
    bool protectedCell = false;

    static constexpr uint32_t kContinuation = uint32_t(-1);
    bool isContinuation() const { return chars[0] == kContinuation; }
};

class TerminalScreen {
public:
    using Cell = TerminalScreenCell;

    struct Callbacks {
        // A line leaves the top of the main screen: its cells up to the
        // last that is not blank.
        std::function<void(int used, const Cell *cells)> pushLine;
        // The newest saved line, for a row the grown screen gains at the
        // top: fills cols cells.
        std::function<bool(int cols, Cell *cells)> popLine;
        std::function<void(VTermPos pos, bool visible)> moveCursor;
        std::function<void(VTermProp prop, const VTermValue &value)> termProp;
    };

    TerminalScreen(VTerm *vt, Callbacks callbacks);
    TerminalScreen(const TerminalScreen &) = delete;
    TerminalScreen &operator=(const TerminalScreen &) = delete;

    // Resets the terminal's state and, on a hard reset, clears the screen.
    void reset(bool hard);

    // Rows changed since the last call, [first, end); none: first >= end.
    // Taken once per write instead of reported per character.
    std::pair<int, int> takeDamage() { return {std::exchange(damageFirst_, 0), std::exchange(damageEnd_, 0)}; }

    // A cell as libvterm's screen reports it: the second half of a wide
    // character has no characters. False outside the screen.
    bool cell(int row, int col, VTermScreenCell *out) const;
    // The same of a saved line's cells.
    static VTermScreenCell exported(const Cell *cells, int size, int col);
    bool isAltScreen() const { return shown_ == &alt_; }

private:
    struct Pen {
        VTermScreenCellAttrs attrs{};
        VTermColor fg{}, bg{};
    };
    using Row = std::vector<Cell>;
    // Rows are reached through their order, so a scroll moves row numbers,
    // not rows.
    struct Buffer {
        std::vector<Row> rows;
        std::vector<int> order;
        Row &operator[](int row) { return rows[size_t(order[size_t(row)])]; }
        const Row &operator[](int row) const { return rows[size_t(order[size_t(row)])]; }
    };
    struct StateCallbacks;

    Cell *at(int row, int col);
    const Cell *at(int row, int col) const;
    void damage(int firstRow, int endRow) {
        if (firstRow >= endRow) return;
        if (damageFirst_ >= damageEnd_) {
            damageFirst_ = firstRow;
            damageEnd_ = endRow;
        } else {
            damageFirst_ = std::min(damageFirst_, firstRow);
            damageEnd_ = std::max(damageEnd_, endRow);
        }
    }
    void damageAll() { damage(0, rows_); }
    void eraseCells(VTermRect rect, bool selective);
    void moveCells(VTermRect dest, VTermRect src);
    bool scrollRows(VTermRect rect, int downward);
    void pushRow(const Row &row);
    Cell blankCell(int row) const;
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
    int damageFirst_ = 0, damageEnd_ = 0;
    Row lineBuffer_; // a pushed or popped line
};

} // namespace velmora
