/*
 * Draws the terminal's cells in a widget and turns keys, input method text, mouse and wheel into
 * terminal input, selection or scrolling. Damage from the terminal marks view rows dirty; a timer
 * gathers the marks, and flushFrame asks for a repaint that paintEvent carries out row by row.
 * Pointer events go to reporter_ first, and what it does not take becomes a button report, a
 * selection or a local click. Rows are counted in three ways: from the top of the view, from the
 * oldest saved line, and as line ids, which add firstLineId to the second count.
 */
#include "desktop/terminal/terminal_mouse_interaction.h"

#include "models/velmora_terminal.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

int modifierCode(Qt::KeyboardModifiers m) {
    int code = 0;
    if (m & Qt::ShiftModifier) code |= TerminalMouseCode::shift;
    if (m & Qt::AltModifier) code |= TerminalMouseCode::option;
    if (m & Qt::ControlModifier) code |= TerminalMouseCode::control;
    return code;
}

TerminalModifiers keyModifiers(Qt::KeyboardModifiers m) {
    TerminalModifiers out;
    out.shift = m & Qt::ShiftModifier;
    out.alt = m & Qt::AltModifier;
    out.ctrl = m & Qt::ControlModifier;
    return out;
}

std::optional<TerminalKey> terminalKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TerminalKey::enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return TerminalKey::tab;
    case Qt::Key_Backspace:
        return TerminalKey::backspace;
    case Qt::Key_Escape:
        return TerminalKey::escape;
    case Qt::Key_Up:
        return TerminalKey::up;
    case Qt::Key_Down:
        return TerminalKey::down;
    case Qt::Key_Left:
        return TerminalKey::left;
    case Qt::Key_Right:
        return TerminalKey::right;
    case Qt::Key_Insert:
        return TerminalKey::insert;
    case Qt::Key_Delete:
        return TerminalKey::del;
    case Qt::Key_Home:
        return TerminalKey::home;
    case Qt::Key_End:
        return TerminalKey::end;
    case Qt::Key_PageUp:
        return TerminalKey::pageUp;
    case Qt::Key_PageDown:
        return TerminalKey::pageDown;
    default:
        break;
    }
    // Relies on TerminalKey holding f1 to f12 in one unbroken order: F5 becomes f1 + 4. F13 and
    // higher give nothing and are left to the text branches of keyPressEvent.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return TerminalKey(int(TerminalKey::f1) + (key - Qt::Key_F1));
    return std::nullopt;
}

// Characters that end a word for a double-click.
bool isWordChar(const QString &text) {
    // A cell without text ends a word. Otherwise its first character decides, and everything above
    // code 127 counts as part of a word, so accented and CJK text is not split.
    if (text.isEmpty()) return false;
    const QChar c = text.front();
    return c.isLetterOrNumber() || QStringLiteral("_-./~:@%+").contains(c) || c.unicode() > 127;
}

QColor argb(QRgb c) { return QColor::fromRgba(c); }

} // namespace

QFont terminalFont() {
    QFont font;
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                      QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"),
                      QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
                      QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"),
                      QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    // Kerning would move glyphs pair by pair and break the even advance that drawing in runs
    // depends on.
    font.setKerning(false);
    return font;
}

TerminalMouseInteraction::TerminalMouseInteraction(VelmoraTerminal &terminal, TerminalController &controller,
                                                   QWidget *parent)
    : QWidget(parent), terminal_(&terminal), controller_(&controller),
      scroll_(std::make_unique<TerminalScrollController>(terminal)) {
    setObjectName(QStringLiteral("terminalView"));
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt does not clear the widget before a paint with this set, so paintEvent has to fill the
    // whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends moves only while a button is held, and programs that ask for any
    // motion would get nothing.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // Neither a click nor the Tab key moves the focus here by itself.
    setFocusPolicy(Qt::NoFocus);

    font_ = terminalFont();
    boldFont_ = font_;
    boldFont_.setBold(true);
    italicFont_ = font_;
    italicFont_.setItalic(true);
    boldItalicFont_ = boldFont_;
    boldItalicFont_.setItalic(true);
    const QFontMetricsF metrics(font_);
    // Rounded up to whole pixels, so cells meet without fractions between them: an M of 7.8 pixels
    // gives cells 8 wide.
    cell_ = QSizeF(std::ceil(metrics.horizontalAdvance(QLatin1Char('M'))),
                   std::ceil(font_.pixelSize() * kTerminalLineHeight));
    // Every character advances by exactly one cell, so a run of cells is
    // drawn as one text instead of one text per cell.
    for (QFont *f : {&font_, &boldFont_, &italicFont_, &boldItalicFont_}) {
        // With cells 8 wide, a face that advances 7.8 gets 0.2 of extra spacing, and a bold one
        // that advances 8.3 gets -0.3.
        const double advance = QFontMetricsF(*f).horizontalAdvance(QLatin1Char('M'));
        f->setLetterSpacing(QFont::AbsoluteSpacing, cell_.width() - advance);
    }

    terminal.setColors(theme_.palette, theme_.foreground, theme_.background);
    terminal.onDamage = [this](int first, int end) { onDamage(first, end); };
    // This view's wheel handler knows the pointer's cell; the one before it
    // comes back when the view goes.
    previousMouseHandler_ = terminal.mouseHandler();
    mouseHandler_ = std::make_shared<WheelButtonFixMouseHandler>([this] { return cellAtLastPointer(); });
    terminal.setMouseHandler(mouseHandler_);

    // The timer is started only when it is idle, so damage that arrives while it runs joins the
    // same frame. Heavy output then asks for one repaint per interval instead of one per change.
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(kFrameIntervalMs);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { flushFrame(); });
    autoScrollTimer_.setInterval(kAutoScrollIntervalMs);
    connect(&autoScrollTimer_, &QTimer::timeout, this, [this] { scrollSelection(); });
}

TerminalMouseInteraction::~TerminalMouseInteraction() {
    reporter_.cancel();
    endSelectionDrag();
    // The earlier handler comes back only if this view's own is still installed; one that was set
    // in the meantime stays.
    if (terminal_->mouseHandler() == mouseHandler_) terminal_->setMouseHandler(previousMouseHandler_);
    // The callback captures this, so it must not outlive the view.
    terminal_->onDamage = nullptr;
}

void TerminalMouseInteraction::setPadding(const QMarginsF &padding) {
    if (padding == padding_) return;
    padding_ = padding;
    layOut();
    markAllDirty();
}

// ---- layout and drawing ------------------------------------------------------

void TerminalMouseInteraction::resizeEvent(QResizeEvent *) { layOut(); }

void TerminalMouseInteraction::layOut() {
    const double w = width() - padding_.left() - padding_.right();
    const double h = height() - padding_.top() - padding_.bottom();
    // A height of 805 with 4 of padding on both sides and cells 18 high gives floor(797 / 18) = 44
    // rows. Padding larger than the widget would give zero or less, so one column and one row are
    // the minimum.
    const int cols = std::max(1, int(std::floor(w / cell_.width())));
    const int rows = std::max(1, int(std::floor(h / cell_.height())));
    // A widget without a size keeps the earlier grid, so the terminal is not shrunk to a single
    // cell.
    if (width() <= 0 || height() <= 0) return;
    columns_ = cols;
    rows_ = rows;
    terminal_->resize(cols, rows, int(cell_.width()), int(cell_.height()));
    markAllDirty();
}

void TerminalMouseInteraction::onDamage(int first, int end) {
    // Screen rows to view rows: the view may show saved lines above them.
    const int shift = terminal_->scrollbackLines() - scroll_->topLine();
    // Resizing keeps the marks that earlier damage left for this frame, where assigning would lose
    // them.
    dirtyRows_.resize(size_t(std::max(rows_, 0)), false);
    for (int row = std::max(first + shift, 0); row < std::min(end + shift, rows_); ++row)
        dirtyRows_[size_t(row)] = true;
    if (!frameTimer_.isActive()) frameTimer_.start();
}

void TerminalMouseInteraction::markAllDirty() {
    dirtyRows_.assign(size_t(std::max(rows_, 0)), true);
    if (!frameTimer_.isActive()) frameTimer_.start();
}

void TerminalMouseInteraction::flushFrame() {
    // Saved lines scrolled under the view: every row shows another line.
    if (scroll_->topLine() != shownTopLine_) dirtyRows_.assign(size_t(std::max(rows_, 0)), true);
    QRegion area;
    // all_of is true for an empty list, so emptiness is tested first; otherwise no rows at all
    // would repaint everything.
    const bool all = !dirtyRows_.empty() && std::all_of(dirtyRows_.begin(), dirtyRows_.end(), [](bool b) { return b; });
    if (all) {
        // The whole widget instead of the sum of its rows, so that the padding is painted too.
        area = rect();
    } else {
        for (int row = 0; row < int(dirtyRows_.size()) && row < rows_; ++row) {
            if (!dirtyRows_[size_t(row)]) continue;
            QRectF r = rowRect(row);
            // Widened over the side padding, and rounded outwards below, so no strip of the old
            // picture stays at the edges.
            r.setLeft(0);
            r.setRight(width());
            area += r.toAlignedRect();
        }
    }
    dirtyRows_.assign(dirtyRows_.size(), false);
    if (!area.isEmpty()) update(area);
}

QRectF TerminalMouseInteraction::rowRect(int viewRow) const {
    return QRectF(padding_.left(), padding_.top() + viewRow * cell_.height(), columns_ * cell_.width(), cell_.height());
}

void TerminalMouseInteraction::paintEvent(QPaintEvent *e) {
    QPainter p(this);
    // flushFrame compares this with the current top line to learn that the view has scrolled since
    // the last picture.
    shownTopLine_ = scroll_->topLine();
    // Opaque: over the light page of the light look a see-through dark
    // background turns grey, and blue text on it unreadable.
    p.fillRect(e->rect(), argb(theme_.background));
    lastPaintedRows_.clear();
    for (int row = 0; row < rows_; ++row) {
        const QRectF r = rowRect(row);
        // Tests the region, not its bounding rectangle: damage in rows 0 and 30 does not repaint
        // row 15.
        if (!e->region().intersects(r.toAlignedRect())) continue;
        lastPaintedRows_.push_back(row);
        paintRow(p, row);
    }
    paintedRowsTotal_ += qint64(lastPaintedRows_.size());
    ++paints_;
}

void TerminalMouseInteraction::paintRow(QPainter &p, int viewRow) {
    const int line = scroll_->topLine() + viewRow;
    const int screenRow = line - terminal_->scrollbackLines();
    // Line attributes are asked for screen rows only; a saved line, whose screen row is negative,
    // is drawn at normal size.
    const TerminalLineInfo info = screenRow >= 0 ? terminal_->lineInfo(screenRow) : TerminalLineInfo{};
    const QRectF row = rowRect(viewRow);
    p.save();
    // Without the clip, the other half of a double-height line would be drawn over a neighbouring
    // row.
    p.setClipRect(row);
    // Double-width lines draw every cell twice as wide; double-height lines
    // draw the top or bottom half of twice-as-tall text.
    const double sx = info.doubleWidth || info.doubleHeight ? 2.0 : 1.0;
    const double sy = info.doubleHeight ? 2.0 : 1.0;
    // For the bottom half the origin moves up by one cell, so the lower half of the doubled text
    // falls into this row and the clip cuts off the upper half.
    p.translate(row.left(), row.top() - (info.doubleHeight == 2 ? cell_.height() : 0.0));
    p.scale(sx, sy);
    const auto selection = controller_->selection();
    // The selection is stored in line ids, so the index of the line is turned into one before they
    // are compared.
    const qint64 lineId = terminal_->firstLineId() + line;
    const bool cursorHere = terminal_->cursorVisible() && screenRow == terminal_->cursorRow();
    // At double width half as many cells fit, rounded up so that an odd last column is still
    // covered: 81 columns give 41.
    const int cols = sx > 1 ? (columns_ + 1) / 2 : columns_;
    // Plain ASCII cells of one font and colour in a row are drawn as one
    // run, the blanks between words included: every font advances one cell
    // per character, so a blank joins any run, and a row of words costs one
    // text instead of one per word.
    QString run;
    double runX = 0;
    const QFont *runFont = nullptr;
    QColor runPen;
    // Draws the collected text and empties it. It has to run before a cell that cannot join and
    // once more after the loop, or the last run of the row would be lost. Blanks at the end are
    // cut first because they draw nothing.
    auto flushRun = [&] {
        while (run.endsWith(QLatin1Char(' '))) run.chop(1);
        if (run.isEmpty()) return;
        const QFontMetricsF m(*runFont);
        // Centres the font in the cell: a cell 18 high and a font 16 high with an ascent of 12 put
        // the baseline at 1 + 12 = 13.
        const double baseline = (cell_.height() - m.height()) / 2 + m.ascent();
        p.setFont(*runFont);
        p.setPen(runPen);
        p.drawText(QPointF(runX, baseline), run);
        run.clear();
    };
    for (int col = 0; col < cols; ++col) {
        const TerminalCell c = terminal_->lineCell(line, col);
        // At least one, because the loop moves on by this width; zero would keep it on the same
        // column for ever.
        const int width = std::max(1, c.width);
        QRectF box(col * cell_.width(), 0, cell_.width() * width, cell_.height());
        QColor fg = c.defaultForeground ? argb(theme_.foreground) : QColor(c.foreground);
        // Transparent lets the fill made by paintEvent show through, so such a cell needs no
        // rectangle of its own.
        QColor bg = c.defaultBackground ? QColor(Qt::transparent) : QColor(c.background);
        // The swap cannot use bg as the new text colour when it is the transparent default, since
        // the text would vanish; the theme's background stands in for it.
        if (c.reverse) {
            const QColor f = fg;
            fg = c.defaultBackground ? argb(theme_.background) : QColor(c.background);
            bg = f;
        }
        if (bg.alpha() > 0) p.fillRect(box, bg);
        if (selection) {
            const TerminalCellPos here{lineId, col};
            auto before = [](const TerminalCellPos &a, const TerminalCellPos &b) {
                return a.lineId < b.lineId || (a.lineId == b.lineId && a.col < b.col);
            };
            // Both ends belong to the selection. From column 5 of one line to column 3 of the next
            // it covers the first line from column 5 on and columns 0 to 3 of the second.
            if (!before(here, selection->first) && !before(selection->second, here))
                p.fillRect(box, argb(theme_.selection));
        }
        // Filled over the selection and under the text: a run is drawn after the boxes of all its
        // cells, so its letters stay visible on the cursor.
        if (cursorHere && col == terminal_->cursorColumn()) p.fillRect(box, argb(theme_.cursor));
        if (c.text.isEmpty() || c.text == QLatin1String(" ")) {
            // A blank extends a run but never starts one. It keeps the run's length equal to the
            // cells passed, which the position test below needs. A wide blank is not added, so the
            // next character starts a new run.
            if (!run.isEmpty() && width == 1) run += QLatin1Char(' ');
        } else {
            const QFont *font =
                c.bold ? (c.italic ? &boldItalicFont_ : &boldFont_) : (c.italic ? &italicFont_ : &font_);
            // Other characters may come from a fallback font with another advance, which would
            // push the rest of the run off the grid, so each of them is drawn in its own box.
            const bool plain =
                width == 1 && c.text.size() == 1 && c.text.front().unicode() > 0x20 && c.text.front().unicode() < 0x7f;
            if (plain) {
                // The position test finds gaps: a run of 3 characters that starts at 16 with cells
                // 8 wide accepts only the cell at 40. Cell widths are whole numbers, so comparing
                // the doubles exactly is reliable.
                const bool joins = !run.isEmpty() && runFont == font && runPen == fg &&
                                   runX + run.size() * cell_.width() == box.left();
                if (!joins) {
                    flushRun();
                    runX = box.left();
                    runFont = font;
                    runPen = fg;
                }
                run += c.text;
            } else {
                flushRun();
                p.setFont(*font);
                p.setPen(fg);
                p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, c.text);
            }
        }
        if (c.underline) {
            // Changing the pen does not disturb an open run, since flushRun sets its own pen and
            // font.
            p.setPen(QPen(fg, 1));
            const double y = box.bottom() - 2;
            p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
            if (c.underline == 2) p.drawLine(QPointF(box.left(), y - 2), QPointF(box.right(), y - 2));
        }
        if (c.strike) {
            p.setPen(QPen(fg, 1));
            p.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
        }
        // Skips the columns that a wide character covers: after one of width 2 at column 4 the
        // loop goes on at column 6.
        col += width - 1;
    }
    flushRun();
    p.restore();
}

// ---- keys -----------------------------------------------------------------------

bool TerminalMouseInteraction::event(QEvent *e) {
    // Tab and Backtab are the program's, not focus moves.
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void TerminalMouseInteraction::typed() {
    // What is typed shows the newest lines and ends the highlight.
    if (!scroll_->atBottom()) {
        scroll_->scrollToBottom();
        markAllDirty();
    }
}

void TerminalMouseInteraction::keyPressEvent(QKeyEvent *e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    // The component's shortcuts: copy, paste and select all.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        // The modifiers must match exactly, so with Alt held as well these keys go on to the
        // program.
        switch (e->key()) {
        case Qt::Key_C:
            copySelection();
            return;
        case Qt::Key_V:
            pasteClipboard();
            return;
        case Qt::Key_A:
            selectAll();
            return;
        default:
            break;
        }
    }
    const TerminalModifiers m = keyModifiers(mods);
    // Named keys come before the text branches because Enter, Tab, Backspace and Escape carry text
    // of their own and would otherwise be sent as plain characters.
    if (auto key = terminalKey(e->key())) {
        TerminalModifiers km = m;
        // terminalKey gives the same value for Tab and Backtab, so shift is what still tells them
        // apart for the encoder.
        if (e->key() == Qt::Key_Backtab) km.shift = true;
        typed();
        terminal_->keyInput(*key, km);
        return;
    }
    // Control and Option with a letter, digit or sign: the key's own
    // character, so that the encoder makes the control code or the ESC prefix.
    if ((m.ctrl || m.alt) && e->key() >= Qt::Key_Space && e->key() <= Qt::Key_AsciiTilde) {
        QChar c(e->key());
        // Qt names letter keys by their capitals: Control with the C key arrives as C and is sent
        // as c unless Shift is held.
        if (c.isLetter() && !m.shift) c = c.toLower();
        // With Alt alone the character that the keyboard layout made is better than the key's
        // name. With Control held the text is usually a control code, so the key's own character
        // stays.
        if (m.alt && !m.ctrl && !e->text().isEmpty() && !e->text().front().isNull() &&
            e->text().front().unicode() >= 32)
            c = e->text().front();
        typed();
        TerminalModifiers km = m;
        // The character already shows whether Shift was held, so it is not passed on a second
        // time.
        km.shift = false;
        terminal_->textInput(QString(c), km);
        return;
    }
    const QString text = e->text();
    if (!text.isEmpty() && !text.front().isNull()) {
        typed();
        terminal_->textInput(text);
        return;
    }
    // Keys without text, such as Shift by itself, go to the base class, which normally leaves the
    // event for the parent.
    QWidget::keyPressEvent(e);
}

void TerminalMouseInteraction::inputMethodEvent(QInputMethodEvent *e) {
    // Only committed text is sent; the text still being composed is neither sent nor drawn here.
    if (!e->commitString().isEmpty()) {
        typed();
        terminal_->textInput(e->commitString());
    }
    e->accept();
}

QVariant TerminalMouseInteraction::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle) {
        // The same shift from screen rows to view rows as in onDamage, so the input method's
        // window follows the cursor when saved lines are in view.
        const int row = terminal_->cursorRow() + terminal_->scrollbackLines() - scroll_->topLine();
        QRectF r = rowRect(row);
        r.setLeft(padding_.left() + terminal_->cursorColumn() * cell_.width());
        r.setWidth(cell_.width());
        return r.toRect();
    }
    if (query == Qt::ImEnabled) return true;
    return QWidget::inputMethodQuery(query);
}

void TerminalMouseInteraction::copySelection() {
    const QString text = controller_->selectedText(*terminal_);
    // With nothing selected the clipboard keeps what it has.
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
}

void TerminalMouseInteraction::pasteClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    typed();
    // The text goes to the callback and not straight to the terminal; with none set, a paste does
    // no more than show the newest lines.
    if (pasteAction) pasteAction(text);
}

void TerminalMouseInteraction::selectAll() {
    const qint64 first = terminal_->firstLineId();
    // Both ends are inclusive: with a first id of 200 and 500 lines, the last selected line is
    // 699.
    controller_->setSelection({first, 0}, {first + terminal_->totalLines() - 1, terminal_->viewWidth() - 1});
    markAllDirty();
    publishSelection();
}

void TerminalMouseInteraction::publishSelection() {
    // What is selected is the desktop's primary selection, as in any X11
    // program; a middle click pastes it anywhere.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Windows and macOS have no primary selection, so nothing is published there.
    if (!clipboard->supportsSelection()) return;
    const QString text = controller_->selectedText(*terminal_);
    if (!text.isEmpty()) clipboard->setText(text, QClipboard::Selection);
}

void TerminalMouseInteraction::pastePrimarySelection() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty()) return;
    typed();
    if (pasteAction) pasteAction(text);
}

// ---- pointer --------------------------------------------------------------------

QPoint TerminalMouseInteraction::cellAt(QPointF position) const {
    const int col = int(std::floor((position.x() - padding_.left()) / cell_.width()));
    const int row = int(std::floor((position.y() - padding_.top()) / cell_.height()));
    // A point in the padding or outside the widget gives the nearest edge cell, which a drag
    // beyond the border relies on. The inner max keeps the upper bound from falling below the
    // lower one, which clamp does not allow.
    return QPoint(std::clamp(col, 0, std::max(0, terminal_->viewWidth() - 1)),
                  std::clamp(row, 0, std::max(0, terminal_->viewHeight() - 1)));
}

TerminalCellPos TerminalMouseInteraction::bufferCellAt(QPointF position) const {
    const QPoint cell = cellAt(position);
    return {terminal_->firstLineId() + scroll_->topLine() + cell.y(), cell.x()};
}

std::optional<QPoint> TerminalMouseInteraction::cellAtLastPointer() const {
    if (!lastPointerPosition_) return std::nullopt;
    // The position is kept in global coordinates and mapped at each call, so it still fits after
    // the widget has moved.
    return cellAt(mapFromGlobal(*lastPointerPosition_));
}

TerminalPointerEvent TerminalMouseInteraction::pointerEvent(const QMouseEvent *e) const {
    TerminalPointerEvent out;
    out.pointer = 0;
    out.isMouse = e->pointerType() == QPointingDevice::PointerType::Generic ||
                  e->device()->type() == QInputDevice::DeviceType::Mouse;
    out.primaryHeld = e->buttons() & Qt::LeftButton;
    out.position = e->position();
    out.modifierCode = modifierCode(e->modifiers());
    return out;
}

bool TerminalMouseInteraction::reportButton(const QMouseEvent *e, bool pressed) {
    // False tells the caller that nothing was reported, which mouseReleaseEvent needs before it
    // treats a click as local.
    if (terminal_->mouseMode() == TerminalMouseMode::none) return false;
    TerminalMouseEvent event;
    switch (e->button()) {
    case Qt::LeftButton:
        event.button = TerminalMouseButton::primary;
        break;
    case Qt::MiddleButton:
        event.button = TerminalMouseButton::middle;
        break;
    case Qt::RightButton:
        event.button = TerminalMouseButton::secondary;
        break;
    default:
        return false;
    }
    event.pressed = pressed;
    event.cell = cellAt(e->position());
    event.modifierCode = modifierCode(e->modifiers());
    return terminal_->mouseInput(event);
}

void TerminalMouseInteraction::mousePressEvent(QMouseEvent *e) {
    lastPointerPosition_ = e->globalPosition();
    // A press that the reporter takes also ends a local drag, so the same motion cannot select
    // text and be reported at once.
    if (reporter_.handleDown(pointerEvent(e), *terminal_, this, *controller_)) {
        endSelectionDrag();
        return;
    }
    // A program that tracks the mouse gets every button, the right one too.
    const bool reported = reportButton(e, true);
    // Selection does not depend on whether the press was reported; the controller's suspended
    // state decides.
    if (e->button() == Qt::LeftButton && !controller_->pointerHandlingSuspended()) {
        primaryPressed_ = true;
        endSelectionDrag();
        // Qt has no event for a triple click: the third click comes as an ordinary press after a
        // double-click. The timer that mouseDoubleClickEvent started shows whether it came soon
        // enough, and is made invalid below so that a fourth click counts as a single one.
        const bool triple = lastDoubleClick_.isValid() &&
                            lastDoubleClick_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
        lastDoubleClick_.invalidate();
        if (triple) {
            selectLineAt(e->position());
            return;
        }
        controller_->clearSelection();
        markAllDirty();
        startSelectionDrag(e->position());
    }
    (void)reported;
}

void TerminalMouseInteraction::mouseDoubleClickEvent(QMouseEvent *e) {
    lastPointerPosition_ = e->globalPosition();
    // Qt sends this event in place of the second press, so it takes the same path through the
    // reporter and the button report; otherwise a program would miss that press.
    if (reporter_.handleDown(pointerEvent(e), *terminal_, this, *controller_)) return;
    reportButton(e, true);
    if (e->button() == Qt::LeftButton && !controller_->pointerHandlingSuspended()) {
        endSelectionDrag();
        selectWordAt(e->position());
        lastDoubleClick_.start();
    }
}

void TerminalMouseInteraction::mouseMoveEvent(QMouseEvent *e) {
    lastPointerPosition_ = e->globalPosition();
    const TerminalPointerEvent pe = pointerEvent(e);
    if (reporter_.handleMove(pe, *terminal_, this)) return;
    // Motion reports of the component: other buttons held in button-event
    // tracking, any motion in any-event tracking.
    const TerminalMouseMode mode = terminal_->mouseMode();
    const bool drag = mode == TerminalMouseMode::upDownScrollDrag || mode == TerminalMouseMode::upDownScrollMove;
    if (drag && !(e->buttons() & Qt::LeftButton)) {
        // With several buttons held, the middle one wins. With none held, upDownScrollMove reports
        // code 3, while upDownScrollDrag leaves -1 and sends nothing.
        int code = -1;
        if (e->buttons() & Qt::MiddleButton) code = TerminalMouseCode::middle;
        else if (e->buttons() & Qt::RightButton) code = TerminalMouseCode::secondary;
        else if (mode == TerminalMouseMode::upDownScrollMove) code = 3;
        if (code >= 0)
            terminal_->textInput(encodeTerminalMouseReport(
                terminal_->mouseReportMode(), code + TerminalMouseCode::motion + pe.modifierCode, cellAt(pe.position)));
    }
    if (!selectionPointer_) return;
    // A release may have gone to another window, so a move without the left button ends the drag
    // as well.
    if (!(e->buttons() & Qt::LeftButton)) {
        endSelectionDrag();
        return;
    }
    if (!selectionAnchor_) return;
    lastLocalPosition_ = e->position();
    // Above the widget is -1, towards older lines; at or below its height is 1, and inside is 0.
    // setDirection starts or stops the repeated scrolling, and the call after it extends the
    // highlight without another scroll.
    const int direction = lastLocalPosition_.y() < 0 ? -1 : lastLocalPosition_.y() >= height() ? 1 : 0;
    setDirection(direction);
    scrollSelection(true);
}

void TerminalMouseInteraction::mouseReleaseEvent(QMouseEvent *e) {
    lastPointerPosition_ = e->globalPosition();
    const bool taken = reporter_.handleEnd(pointerEvent(e), *terminal_, this);
    if (!taken) {
        const bool reported = reportButton(e, false);
        // The view acts on right and middle clicks only while the program does not track the
        // mouse, so one click is not used twice.
        const bool local = !reported && terminal_->mouseMode() == TerminalMouseMode::none;
        if (e->button() == Qt::RightButton && local && secondaryTapAction) secondaryTapAction();
        if (e->button() == Qt::MiddleButton && local) pastePrimarySelection();
    }
    if (e->button() == Qt::LeftButton) primaryPressed_ = false;
    if (!taken && !selectionPointer_) return;
    if (selectionPointer_ && e->button() == Qt::LeftButton) {
        // After automatic scrolling the end is set once more from the last pointer position. This
        // must come before endSelectionDrag, which clears the anchor and this flag.
        if (autoScrolled_) scrollSelection(true);
        endSelectionDrag();
        publishSelection();
    }
}

void TerminalMouseInteraction::wheelEvent(QWheelEvent *e) {
    lastPointerPosition_ = e->globalPosition();
    // Whole lines of scrolling: a notch is the system's lines per step.
    wheelRemainder_ += e->angleDelta().y();
    // Qt counts 120 per notch, and finer steps add up: three of 50 make 150, which is one notch
    // with 30 left over. Division cuts towards zero, so -150 gives -1 and keeps -30.
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches == 0) return;
    const int lines = notches * QApplication::wheelScrollLines();
    e->accept();
    if (terminal_->isUsingAltBuffer()) {
        // Full-screen programs: one mouse event per line; unreported ones
        // become arrow keys.
        TerminalMouseEvent event;
        event.button = lines > 0 ? TerminalMouseButton::wheelUp : TerminalMouseButton::wheelDown;
        event.cell = cellAt(e->position());
        for (int i = 0; i < std::abs(lines); ++i) terminal_->mouseInput(event);
        return;
    }
    // Turning the wheel up is positive, while older lines have lower numbers, hence the minus.
    if (scroll_->userScrollBy(-lines)) markAllDirty();
}

// ---- selection drag -------------------------------------------------------------

void TerminalMouseInteraction::startSelectionDrag(QPointF local) {
    selectionPointer_ = 0;
    // Kept as a line id, so the anchor stays on its text while the view scrolls. Nothing is
    // selected until the pointer moves, so a plain click publishes no selection.
    selectionAnchor_ = bufferCellAt(local);
    selectionBuffer_ = terminal_->bufferSwitches();
    lastLocalPosition_ = local;
}

// Ends the drag only; the highlight in the controller stays.
void TerminalMouseInteraction::endSelectionDrag() {
    selectionPointer_.reset();
    selectionAnchor_.reset();
    autoScrolled_ = false;
    autoScrollTimer_.stop();
    scrollDirection_ = 0;
}

void TerminalMouseInteraction::setDirection(int direction) {
    // Further moves on the same side return here, so they do not restart the timer and hold back
    // its next step.
    if (direction == scrollDirection_) return;
    autoScrollTimer_.stop();
    scrollDirection_ = direction;
    if (direction == 0) return;
    // Scrolls once right away and leaves the rest to the timer. The call may end the drag, which
    // sets the direction to 0, so it is tested again before the timer starts.
    scrollSelection();
    if (scrollDirection_ != 0) autoScrollTimer_.start();
}

void TerminalMouseInteraction::scrollSelection(bool withoutScrolling) {
    if (!selectionAnchor_) return;
    // The buffer changed under the drag, or its anchor line is gone.
    if (terminal_->bufferSwitches() != selectionBuffer_ || selectionAnchor_->lineId < terminal_->firstLineId()) {
        endSelectionDrag();
        return;
    }
    if (!withoutScrolling) {
        if (scroll_->jumpTo(scroll_->topLine() + scrollDirection_)) {
            autoScrolled_ = true;
            markAllDirty();
        } else {
            // The oldest or newest line is reached.
            autoScrollTimer_.stop();
        }
    }
    // Worked out after the scroll, because a resting pointer now has another line beneath it.
    controller_->setSelection(*selectionAnchor_, bufferCellAt(lastLocalPosition_));
    markAllDirty();
}

void TerminalMouseInteraction::selectWordAt(QPointF local) {
    const TerminalCellPos at = bufferCellAt(local);
    const int line = int(at.lineId - terminal_->firstLineId());
    // A double-click on a blank or a separator selects nothing.
    if (!isWordChar(terminal_->lineCell(line, at.col).text)) return;
    // Grows to both sides within one line: a double-click on the b of "cd /usr/bin;" selects
    // /usr/bin, since the slash belongs to words and the blank and the semicolon do not.
    int first = at.col, last = at.col;
    while (first > 0 && isWordChar(terminal_->lineCell(line, first - 1).text)) --first;
    while (last + 1 < terminal_->viewWidth() && isWordChar(terminal_->lineCell(line, last + 1).text)) ++last;
    controller_->setSelection({at.lineId, first}, {at.lineId, last});
    markAllDirty();
    publishSelection();
}

void TerminalMouseInteraction::selectLineAt(QPointF local) {
    const TerminalCellPos at = bufferCellAt(local);
    // Takes the full width of one terminal line, blanks included, and does not follow text that
    // wraps onto the next.
    controller_->setSelection({at.lineId, 0}, {at.lineId, std::max(0, terminal_->viewWidth() - 1)});
    markAllDirty();
    publishSelection();
}

} // namespace velmora
