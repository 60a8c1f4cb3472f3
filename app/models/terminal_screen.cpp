/*
 * Stores the cells that libvterm's state layer draws, in a main and an alternate buffer of which
 * shown_ selects the one being written and read. The state callbacks change cells using the
 * current pen and record the touched rows as damage for the owner to collect. Scrolling rotates
 * row numbers in a buffer's order and blanks the recycled rows, first handing lines that leave the
 * top of the main screen to pushLine. A resize rebuilds both buffers, and moves lines to or from
 * the owner's scrollback only while the main screen is shown.
 */
#include "models/terminal_screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {
constexpr uint32_t kContinuation = TerminalScreenCell::kContinuation;
} // namespace

// libvterm's state calls, forwarded to the screen.
struct TerminalScreen::StateCallbacks {
    // The user pointer is the screen that the constructor registered.
    static TerminalScreen &self(void *user) { return *static_cast<TerminalScreen *>(user); }

    static int putglyph(VTermGlyphInfo *info, VTermPos pos, void *user) {
        auto &s = self(user);
        Cell *cell = s.at(pos.row, pos.col);
        if (!cell) return 0;
        int i = 0;
        for (; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) cell->chars[i] = info->chars[i];
        // A cell with all its character slots in use has no terminating zero, so readers must also
        // stop at VTERM_MAX_CHARS_PER_CELL.
        if (i < VTERM_MAX_CHARS_PER_CELL) cell->chars[i] = 0;
        cell->attrs = s.pen_.attrs;
        cell->fg = s.pen_.fg;
        cell->bg = s.pen_.bg;
        cell->protectedCell = info->protected_cell;
        // Set after the pen's attributes, since that assignment replaces the whole struct, line
        // size bits included.
        cell->attrs.dwl = info->dwl;
        cell->attrs.dhl = info->dhl;
        // A glyph of width 2 at column 10 marks column 11 as covered; columns beyond the right
        // edge are skipped because at returns null there.
        for (int col = 1; col < info->width; ++col)
            if (Cell *covered = s.at(pos.row, pos.col + col)) covered->chars[0] = kContinuation;
        s.damage(pos.row, pos.row + 1);
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void *user) {
        auto &s = self(user);
        if (s.callbacks_.moveCursor) s.callbacks_.moveCursor(pos, visible);
        return 1;
    }
    static int scrollrect(VTermRect rect, int downward, int rightward, void *user) {
        // Anything but whole rows moving up or down goes cell by cell
        // through moverect and erase.
        if (rightward != 0) return 0;
        return self(user).scrollRows(rect, downward);
    }
    static int moverect(VTermRect dest, VTermRect src, void *user) {
        self(user).moveCells(dest, src);
        return 1;
    }
    static int erase(VTermRect rect, int selective, void *user) {
        self(user).eraseCells(rect, selective);
        return 1;
    }
    static int initpen(void *) { return 1; }
    static int setpenattr(VTermAttr attr, VTermValue *val, void *user) {
        Pen &pen = self(user).pen_;
        switch (attr) {
        case VTERM_ATTR_BOLD:
            pen.attrs.bold = val->boolean;
            return 1;
        case VTERM_ATTR_UNDERLINE:
            pen.attrs.underline = unsigned(val->number);
            return 1;
        case VTERM_ATTR_ITALIC:
            pen.attrs.italic = val->boolean;
            return 1;
        case VTERM_ATTR_BLINK:
            pen.attrs.blink = val->boolean;
            return 1;
        case VTERM_ATTR_REVERSE:
            pen.attrs.reverse = val->boolean;
            return 1;
        case VTERM_ATTR_STRIKE:
            pen.attrs.strike = val->boolean;
            return 1;
        case VTERM_ATTR_FONT:
            pen.attrs.font = unsigned(val->number);
            return 1;
        case VTERM_ATTR_FOREGROUND:
            pen.fg = val->color;
            return 1;
        case VTERM_ATTR_BACKGROUND:
            pen.bg = val->color;
            return 1;
        default:
            return 0;
        }
    }
    static int settermprop(VTermProp prop, VTermValue *val, void *user) {
        auto &s = self(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN:
            // Only the pointer changes, so the main screen's cells survive while the alternate one
            // is in use.
            s.shown_ = val->boolean ? &s.alt_ : &s.main_;
            // Switching on erases the alternate screen, which damages it.
            if (!val->boolean) s.damageAll();
            break;
        case VTERM_PROP_REVERSE:
            // The flag is not written into the cells. It is applied when they are read or pushed,
            // so a change alters the look of every row.
            s.globalReverse_ = val->boolean;
            s.damageAll();
            break;
        default:
            break;
        }
        // The owner hears of the property after shown_ and the reverse flag have changed, so a
        // callback that reads the screen sees the new state.
        if (s.callbacks_.termProp) s.callbacks_.termProp(prop, *val);
        return 1;
    }
    static int bell(void *) { return 1; }
    static int resize(int rows, int cols, VTermPos *delta, void *user) {
        self(user).resize(rows, cols, delta);
        return 1;
    }
    static int setlineinfo(int row, const VTermLineInfo *now, const VTermLineInfo *before, void *user) {
        auto &s = self(user);
        if (now->doublewidth == before->doublewidth && now->doubleheight == before->doubleheight) return 1;
        if (row < 0 || row >= s.rows_) return 1;
        for (Cell &cell : (*s.shown_)[row]) {
            cell.attrs.dwl = now->doublewidth;
            cell.attrs.dhl = now->doubleheight;
        }
        s.damage(row, row + 1);
        // A double-width line shows only its left half.
        if (now->doublewidth) s.eraseCells(VTermRect{row, row + 1, s.cols_ / 2, s.cols_}, false);
        return 1;
    }
};

TerminalScreen::TerminalScreen(VTerm *vt, Callbacks callbacks)
    : vt_(vt), state_(vterm_obtain_state(vt)), callbacks_(std::move(callbacks)) {
    // The size has to be known before the buffers are built, and the callbacks are registered last
    // because they write into those buffers. libvterm keeps both pointers: the table is static for
    // that reason, and this object must stay at its address.
    vterm_get_size(vt_, &rows_, &cols_);
    lineInfoRows_ = rows_;
    main_ = resized({}, rows_, cols_);
    alt_ = resized({}, rows_, cols_);
    static const VTermStateCallbacks kCallbacks = {
        &StateCallbacks::putglyph,   &StateCallbacks::movecursor,  &StateCallbacks::scrollrect,
        &StateCallbacks::moverect,   &StateCallbacks::erase,       &StateCallbacks::initpen,
        &StateCallbacks::setpenattr, &StateCallbacks::settermprop, &StateCallbacks::bell,
        &StateCallbacks::resize,     &StateCallbacks::setlineinfo,
    };
    vterm_state_set_callbacks(state_, &kCallbacks, this);
}

void TerminalScreen::reset(bool hard) { vterm_state_reset(state_, hard ? 1 : 0); }

// Bounds are checked against rows_ and cols_, which match the shown buffer except in the middle of
// a resize. Null means outside the screen.
TerminalScreen::Cell *TerminalScreen::at(int row, int col) {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    return &(*shown_)[row][size_t(col)];
}

const TerminalScreen::Cell *TerminalScreen::at(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    return &(*shown_)[row][size_t(col)];
}

bool TerminalScreen::cell(int row, int col, VTermScreenCell *out) const {
    if (!at(row, col)) return false;
    const Row &cells = (*shown_)[row];
    *out = exported(cells.data(), int(cells.size()), col);
    // Under the screen-wide reverse, a cell that is itself reversed comes out normal: 1 ^ 1 = 0.
    out->attrs.reverse ^= unsigned(globalReverse_);
    return true;
}

VTermScreenCell TerminalScreen::exported(const Cell *cells, int size, int col) {
    VTermScreenCell out{};
    // Saved lines are pushed without their trailing blanks, so a column past the end is an
    // ordinary case and reads as an empty cell of width 1.
    if (col < 0 || col >= size) {
        out.width = 1;
        return out;
    }
    const Cell &c = cells[col];
    if (!c.isContinuation()) std::memcpy(out.chars, c.chars, sizeof out.chars);
    out.attrs = c.attrs;
    out.fg = c.fg;
    out.bg = c.bg;
    // The width is not stored but follows from the next cell, so overwriting that cell also makes
    // this one narrow again.
    out.width = col + 1 < size && cells[col + 1].isContinuation() ? 2 : 1;
    return out;
}

// Erased cells take the pen's colours and attributes along with the line size of their row. Line
// info is asked for only below lineInfoRows_: when shrinking from 30 rows to 24, rows 24 to 29
// still exist here but no longer in the state.
TerminalScreen::Cell TerminalScreen::blankCell(int row) const {
    const VTermLineInfo *info = row < lineInfoRows_ ? vterm_state_get_lineinfo(state_, row) : nullptr;
    Cell blank;
    blank.attrs = pen_.attrs;
    blank.fg = pen_.fg;
    blank.bg = pen_.bg;
    blank.attrs.dwl = info ? info->doublewidth : 0;
    blank.attrs.dhl = info ? info->doubleheight : 0;
    return blank;
}

void TerminalScreen::eraseCells(VTermRect rect, bool selective) {
    // The end is clamped to no less than the start, so an inverted or outlying rectangle erases
    // nothing instead of giving std::fill a reversed range.
    const int firstCol = std::clamp(rect.start_col, 0, cols_), endCol = std::clamp(rect.end_col, firstCol, cols_);
    for (int row = std::max(rect.start_row, 0); row < rows_ && row < rect.end_row; ++row) {
        const Cell blank = blankCell(row);
        Row &cells = (*shown_)[row];
        if (!selective) {
            std::fill(cells.begin() + firstCol, cells.begin() + endCol, blank);
            continue;
        }
        // A selective erase leaves protected cells as they are.
        for (int col = firstCol; col < endCol; ++col)
            if (!cells[size_t(col)].protectedCell) cells[size_t(col)] = blank;
    }
    damage(std::max(rect.start_row, 0), std::min(rect.end_row, rows_));
}

void TerminalScreen::moveCells(VTermRect dest, VTermRect src) {
    // Within the row, whatever the library asks.
    const int cols = std::min(src.end_col - src.start_col, cols_ - std::max(dest.start_col, src.start_col));
    const int downward = src.start_row - dest.start_row;
    // Rows in the order that reads each one before it is overwritten.
    const int first = downward < 0 ? dest.end_row - 1 : dest.start_row;
    const int end = downward < 0 ? dest.start_row - 1 : dest.end_row;
    const int step = downward < 0 ? -1 : 1;
    for (int row = first; row != end; row += step) {
        Cell *to = at(row, dest.start_col);
        const Cell *from = at(row + downward, src.start_col);
        // A sideways move within one row can overlap itself, which memmove allows and memcpy does
        // not.
        if (to && from && cols > 0) std::memmove(static_cast<void *>(to), from, size_t(cols) * sizeof(Cell));
    }
    damage(std::min(dest.start_row, src.start_row), std::max(dest.end_row, src.end_row));
}

// Takes only rectangles of the full width, because rotating the order moves entire rows. The false
// goes back to libvterm, which then does the scroll in smaller steps.
bool TerminalScreen::scrollRows(VTermRect rect, int downward) {
    if (rect.start_col != 0 || rect.end_col != cols_) return false;
    const int height = rect.end_row - rect.start_row;
    // Nothing of the region would remain, and rotating by more than its height would run past the
    // range.
    if (std::abs(downward) >= height) {
        eraseCells(rect, false);
        return true;
    }
    auto begin = shown_->order.begin() + rect.start_row, end = shown_->order.begin() + rect.end_row;
    if (downward > 0) {
        // Lines leaving the top of the main screen are kept.
        if (rect.start_row == 0 && shown_ == &main_)
            for (int row = 0; row < downward; ++row) pushRow((*shown_)[row]);
        // Scrolling rows 0 to 23 by 2 puts old row 2 on top and the two former top rows at 22 and
        // 23, where they are erased for reuse. They have to be pushed before this, while they
        // still hold their text.
        std::rotate(begin, begin + downward, end);
        eraseCells(VTermRect{rect.end_row - downward, rect.end_row, 0, cols_}, false);
    } else if (downward < 0) {
        // The opposite direction: with downward = -2 the last two rows of the region come to its
        // top and are blanked there.
        std::rotate(begin, end + downward, end);
        eraseCells(VTermRect{rect.start_row, rect.start_row - downward, 0, cols_}, false);
    }
    damage(rect.start_row, rect.end_row);
    return true;
}

void TerminalScreen::pushRow(const Row &row) {
    if (!callbacks_.pushLine) return;
    // Trailing blanks stay behind: most lines are short.
    int used = cols_;
    while (used > 0) {
        const Cell &c = row[size_t(used - 1)];
        // A cell counts as blank only if it would also look blank: no characters, the default
        // background and no reverse once the screen-wide flag is applied. A coloured bar up to the
        // right edge is therefore kept, while a wholly blank line gives used = 0.
        if (c.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || (c.attrs.reverse ^ unsigned(globalReverse_))) break;
        --used;
    }
    if (!globalReverse_) {
        // The pointer leads into a row that is about to be recycled, so the callback has to copy
        // what it keeps.
        callbacks_.pushLine(used, row.data());
        return;
    }
    // A saved line keeps the look the whole screen's reverse gave it.
    lineBuffer_.assign(row.begin(), row.begin() + used);
    for (Cell &c : lineBuffer_) c.attrs.reverse ^= 1u;
    callbacks_.pushLine(used, lineBuffer_.data());
}

// Copies rows in screen order, so the new buffer starts with its order at 0, 1, 2 and so on. Rows
// and columns that no longer fit are cut at the bottom and right, and new ones are filled with
// blanks in the pen's look. An empty old buffer gives a blank screen, as the constructor needs.
TerminalScreen::Buffer TerminalScreen::resized(const Buffer &old, int rows, int cols) const {
    Cell blank;
    blank.attrs = pen_.attrs;
    blank.fg = pen_.fg;
    blank.bg = pen_.bg;
    Buffer out;
    out.rows.assign(size_t(rows), Row(size_t(cols), blank));
    out.order.resize(size_t(rows));
    for (int row = 0; row < rows; ++row) {
        out.order[size_t(row)] = row;
        if (size_t(row) >= old.order.size()) continue;
        const Row &from = old[row];
        std::copy_n(from.begin(), std::min(from.size(), size_t(cols)), out.rows[size_t(row)].begin());
    }
    return out;
}

// Only characters count, so a row with nothing but a coloured background is still empty here.
bool TerminalScreen::isEol(int row, int col) const {
    for (; col < cols_; ++col)
        if ((*shown_)[row][size_t(col)].chars[0] != 0) return false;
    return true;
}

void TerminalScreen::resize(int rows, int cols, VTermPos *delta) {
    const bool alt = isAltScreen();
    const int oldRows = rows_, oldCols = cols_;
    // Set before any scrolling below, because erasing rows asks the state for line info and it
    // already has the new number of rows.
    lineInfoRows_ = rows;
    if (!alt && rows < oldRows) {
        // Fewer rows: what would fall below the screen scrolls off its top
        // instead, up to the cursor's row or the last written one.
        VTermPos cursor;
        vterm_state_get_cursorpos(state_, &cursor);
        // Going from 30 rows to 24 with the last text or the cursor in row 27, the search stops at
        // 27 and firstBlank is 28, so 4 lines scroll off and the cursor moves up by 4. If rows 24
        // to 29 are all empty, it ends at 23 and nothing scrolls.
        int row = oldRows - 1;
        for (; row >= rows; --row)
            if (!isEol(row, 0) || cursor.row == row) break;
        const int firstBlank = row + 1;
        if (firstBlank > rows) {
            scrollRows(VTermRect{0, oldRows, 0, oldCols}, firstBlank - rows);
            delta->row -= firstBlank - rows;
        }
    }
    // Comes after the scroll, since this cuts the rows below the new height. The bounds are
    // updated only once both buffers have the new size.
    main_ = resized(main_, rows, cols);
    alt_ = resized(alt_, rows, cols);
    shown_ = alt ? &alt_ : &main_;
    rows_ = rows;
    cols_ = cols;
    if (cols > oldCols) damage(0, oldRows);
    if (rows > oldRows) {
        // Growing from 24 rows to 30 with only 2 saved lines shifts the text down by 2 and leaves
        // 4 empty rows at the bottom.
        if (!alt && callbacks_.popLine) {
            // More rows: saved lines come back above the screen's.
            for (int left = rows - oldRows; left > 0; --left) {
                lineBuffer_.assign(size_t(cols_), Cell{});
                if (!callbacks_.popLine(cols_, lineBuffer_.data())) break;
                auto begin = shown_->order.begin();
                // Takes the unused last row to the top, where the saved line overwrites it. The
                // newest line is popped first, so each older one lands above it and the original
                // order returns.
                std::rotate(begin, begin + rows_ - 1, shown_->order.end());
                (*shown_)[0] = lineBuffer_;
                damage(0, rows_);
                // The cursor has to follow its text down by one row for each line that came back.
                delta->row++;
            }
        }
        damage(oldRows, rows);
    }
}

} // namespace velmora
