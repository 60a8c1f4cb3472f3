/*
 * Feeds a remote program's bytes to libvterm and turns the user's keys and mouse events into bytes
 * for it. Incoming bytes pass through writeBytes, which holds back a cut character and lets the
 * scanner sort the rest: plain parts go to the library, OSC bodies to handleOsc, ready-made
 * replies to pendingOutput_. The library calls back into pushLine, popLine and the cursor and
 * property handlers while it parses, so view callbacks wait until flushDamage and flushOutput run
 * at the end of a call. Line numbers count the saved lines first and the screen rows after them,
 * and droppedLines_ turns them into lasting ids.
 */
#include "models/velmora_terminal.h"

#include "models/terminal_screen.h"

#include "platform/async_util.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>

#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace velmora {

// The checks run from strongest to weakest: a peer that forbids clipboard wins even over "Y", and
// "Y" needs nobody to ask. An empty option gives unconfigured only when the user can be asked; "N"
// and other values end as denied.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString &optionValue, bool canAskUser,
                                                                  bool peerAllowsClipboard) {
    if (!peerAllowsClipboard) return TerminalClipboardWritePermission::denied;
    if (optionValue == QLatin1String("Y")) return TerminalClipboardWritePermission::allowed;
    if (optionValue.isEmpty() && canAskUser) return TerminalClipboardWritePermission::unconfigured;
    return TerminalClipboardWritePermission::denied;
}

// With an option that can't be changed, only a stored "Y" makes a request worth handling, as no
// later answer could turn it into an allowed one.
bool canHandleTerminalClipboardWriteRequest(bool optionConfigurable, const QString &optionValue) {
    return optionConfigurable || optionValue == QLatin1String("Y");
}

namespace {

// The base64 length of the largest payload, padding included: 16,777,216 bytes make 5,592,406
// groups of three, at four characters each 22,369,624. The two constants must change together.
constexpr qsizetype kMaxClipboardBase64 = 22'369'624;
// Still needed beside the length limit on the text: 5,592,406 full groups without padding decode
// to 16,777,218 bytes, two more than allowed.
constexpr qsizetype kMaxClipboardBytes = 16'777'216;

VTermModifier modifierBits(TerminalModifiers m) {
    int bits = VTERM_MOD_NONE;
    if (m.shift) bits |= VTERM_MOD_SHIFT;
    if (m.alt) bits |= VTERM_MOD_ALT;
    if (m.ctrl) bits |= VTERM_MOD_CTRL;
    return VTermModifier(bits);
}

// The length of bytes without a UTF-8 sequence still incomplete at their
// end: output may be cut anywhere, and the library decodes each write on
// its own.
size_t completeUtf8Length(std::string_view bytes) {
    const size_t n = bytes.size();
    // Three bytes back are enough, since the longest sequence has four and an incomplete one at
    // most three. For "a" E2 82 the loop skips 82, finds E2 at back 2 with need 3, and returns 1,
    // so E2 82 waits for the next write.
    for (size_t back = 1; back <= std::min<size_t>(n, 3); ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        // Bytes that can't start a sequence, such as C0 or F5, count as length 1, so they go on to
        // the library instead of being held back for a rest that never comes.
        const size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        return need > back ? n - back : n;
    }
    // Reached for empty input and for an end of three continuation bytes: those either complete a
    // four-byte character or belong to none, so waiting would gain nothing.
    return n;
}

// A cell can hold a base character followed by combining ones. The list ends at the first zero,
// but a full cell has no zero, hence the bound as well.
QString cellText(const VTermScreenCell &c) {
    QString out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) {
        const char32_t ch = c.chars[i];
        out += QString::fromUcs4(&ch, 1);
    }
    return out;
}

} // namespace

// A negative maxLines becomes 0, which pushLine takes as "save nothing". The library and the
// screen keep callbacks holding this object's address, so it must not move or be copied.
VelmoraTerminal::VelmoraTerminal(PermissionQuery clipboardPermission, ClipboardWriter clipboardWriter,
                                 TextCallback onClipboardWriteBlocked, TextCallback onClipboardWriteSucceeded,
                                 int maxLines)
    : clipboardPermission_(std::move(clipboardPermission)), clipboardWriter_(std::move(clipboardWriter)),
      onClipboardWriteBlocked_(std::move(onClipboardWriteBlocked)),
      onClipboardWriteSucceeded_(std::move(onClipboardWriteSucceeded)), maxLines_(std::max(0, maxLines)) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    // Replies are only collected here, in the middle of parsing or key encoding; flushOutput hands
    // them on once the library has returned.
    vterm_output_set_callback(
        vt_,
        [](const char *s, size_t len, void *user) {
            static_cast<VelmoraTerminal *>(user)->pendingOutput_.append(s, len);
        },
        this);
    TerminalScreen::Callbacks callbacks;
    callbacks.pushLine = [this](int used, const TerminalScreenCell *cells) { pushLine(used, cells); };
    callbacks.popLine = [this](int cols, TerminalScreenCell *cells) { return popLine(cols, cells); };
    callbacks.moveCursor = [this](VTermPos pos, bool visible) {
        cursorRow_ = pos.row;
        cursorCol_ = pos.col;
        cursorVisible_ = visible;
    };
    callbacks.termProp = [this](VTermProp prop, const VTermValue &val) {
        switch (prop) {
        case VTERM_PROP_ALTSCREEN:
            // The property may be set again to the value it already has; only a real change counts
            // as a switch, or the view would end a selection for nothing.
            if (altScreen_ != bool(val.boolean)) ++bufferSwitches_;
            altScreen_ = val.boolean;
            break;
        case VTERM_PROP_CURSORVISIBLE:
            cursorVisible_ = val.boolean;
            break;
        case VTERM_PROP_TITLE:
            title_ = QString::fromUtf8(val.string ? val.string : "");
            break;
        default:
            break;
        }
    };
    screen_ = std::make_unique<TerminalScreen>(vt_, std::move(callbacks));
    screen_->reset(true);
    // The blank screen of the start is no news to the view.
    screen_->takeDamage();
}

// A clipboard write may still be running. It holds only a weak pointer to alive_, which expires
// with this object and stops the write from calling back.
VelmoraTerminal::~VelmoraTerminal() {
    *alive_ = false;
    vterm_free(vt_);
}

void VelmoraTerminal::write(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    writeBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// The carried start of a character is put before the new bytes, then the new tail is cut off and
// kept. The view bytes may point into joined, so joined has to live until the scan is over. Taking
// the carry out first also keeps the later assign from reading the string it overwrites.
void VelmoraTerminal::writeBytes(std::string_view bytes) {
    std::string joined;
    if (!utf8Carry_.empty()) {
        joined = std::exchange(utf8Carry_, {});
        joined.append(bytes);
        bytes = joined;
    }
    const size_t whole = completeUtf8Length(bytes);
    utf8Carry_.assign(bytes.substr(whole));
    bytes = bytes.substr(0, whole);
    TerminalSequenceScanner::Handler handler;
    handler.feed = [this](std::string_view part) { vterm_input_write(vt_, part.data(), part.size()); };
    handler.osc = [this](std::string_view body) { handleOsc(body); };
    handler.eraseScrollback = [this] { eraseScrollbackOnly(); };
    // Shares the buffer with the library's own replies, so answers leave in the order in which
    // their queries were met.
    handler.answer = [this](std::string_view reply) { pendingOutput_.append(reply); };
    scanner_.scan(bytes, handler);
    flushDamage();
    flushOutput();
}

// The buffer is emptied before onOutput runs, so a callback that types or writes into the terminal
// again does not send the same bytes twice.
void VelmoraTerminal::flushOutput() {
    if (pendingOutput_.empty()) return;
    const QString text = QString::fromUtf8(pendingOutput_.data(), qsizetype(pendingOutput_.size()));
    pendingOutput_.clear();
    if (onOutput) onOutput(text);
}

// Reports the cursor's rows outside the damaged range first, then the range itself. With the
// cursor going from row 3 to row 5 and damage [5, 6), it reports [3, 4) for the old row, skips row
// 5 as already covered, and ends with [5, 6).
void VelmoraTerminal::flushDamage() {
    auto [first, end] = screen_->takeDamage();
    // Clamped to the present height, as rows_ may have shrunk since the damage was noted; a range
    // left empty by this becomes "none".
    end = std::min(end, rows_);
    if (first >= end) first = end = -1;
    // The cursor's old and new rows are drawn anew when it moved or was
    // switched on or off, though their cells stayed; each on its own, so a
    // view repaints just those rows.
    if (cursorRow_ != shownCursorRow_ || cursorCol_ != shownCursorCol_ || cursorVisible_ != shownCursorVisible_) {
        const int rows[] = {shownCursorRow_, cursorRow_};
        // The shown state is updated before the callbacks, so a nested flush does not report the
        // same cursor move again.
        shownCursorRow_ = cursorRow_;
        shownCursorCol_ = cursorCol_;
        shownCursorVisible_ = cursorVisible_;
        for (int i = 0; i < 2; ++i) {
            const int row = rows[i];
            if (row < 0 || row >= rows_ || (first >= 0 && row >= first && row < end)) continue;
            // A cursor that moved within one row, or was only switched on or off, has the same old
            // and new row; one report is enough.
            if (i == 1 && row == rows[0]) continue;
            if (onDamage) onDamage(row, row + 1);
        }
    }
    if (first < 0 || first >= end) return;
    if (onDamage) onDamage(first, end);
}

void VelmoraTerminal::resize(int cols, int rows, int cellWidth, int cellHeight) {
    if (cols >= 1 && rows >= 1 && (cols != cols_ || rows != rows_)) {
        cols_ = cols;
        rows_ = rows;
        vterm_set_size(vt_, rows, cols);
        flushDamage();
    }
    // Called even when the grid stays the same, since the cell size in pixels can change alone.
    if (onResize) onResize(cols, rows, cellWidth, cellHeight);
}

// Works by code point, so a surrogate pair goes to the encoder as one character. Flushing after
// the loop makes the whole text one onOutput call.
void VelmoraTerminal::textInput(const QString &text, TerminalModifiers modifiers) {
    for (char32_t c : text.toUcs4()) vterm_keyboard_unichar(vt_, uint32_t(c), modifierBits(modifiers));
    flushOutput();
}

void VelmoraTerminal::keyInput(TerminalKey key, TerminalModifiers modifiers) {
    VTermKey k = VTERM_KEY_NONE;
    switch (key) {
    case TerminalKey::enter:
        k = VTERM_KEY_ENTER;
        break;
    case TerminalKey::tab:
        k = VTERM_KEY_TAB;
        break;
    case TerminalKey::backspace:
        k = VTERM_KEY_BACKSPACE;
        break;
    case TerminalKey::escape:
        k = VTERM_KEY_ESCAPE;
        break;
    case TerminalKey::up:
        k = VTERM_KEY_UP;
        break;
    case TerminalKey::down:
        k = VTERM_KEY_DOWN;
        break;
    case TerminalKey::left:
        k = VTERM_KEY_LEFT;
        break;
    case TerminalKey::right:
        k = VTERM_KEY_RIGHT;
        break;
    case TerminalKey::insert:
        k = VTERM_KEY_INS;
        break;
    case TerminalKey::del:
        k = VTERM_KEY_DEL;
        break;
    case TerminalKey::home:
        k = VTERM_KEY_HOME;
        break;
    case TerminalKey::end:
        k = VTERM_KEY_END;
        break;
    case TerminalKey::pageUp:
        k = VTERM_KEY_PAGEUP;
        break;
    case TerminalKey::pageDown:
        k = VTERM_KEY_PAGEDOWN;
        break;
    default:
        // Relies on f1 to f12 being consecutive in TerminalKey: f3 gives 2 + 1, the library's
        // function key 3. A new key that is not a function key needs its own case above, or it
        // ends up here.
        k = VTermKey(VTERM_KEY_FUNCTION(int(key) - int(TerminalKey::f1) + 1));
        break;
    }
    vterm_keyboard_key(vt_, k, modifierBits(modifiers));
    flushOutput();
}

// Takes a void pointer so that the header needs no libvterm type; raw must point to a
// VTermScreenCell.
TerminalCell VelmoraTerminal::toCell(const void *raw) const {
    const auto &c = *static_cast<const VTermScreenCell *>(raw);
    TerminalCell out;
    out.text = cellText(c);
    out.width = c.width;
    out.bold = c.attrs.bold;
    out.italic = c.attrs.italic;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.strike = c.attrs.strike;
    out.underline = c.attrs.underline;
    out.defaultForeground = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
    out.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
    // The conversion rewrites the colour it is given, so it works on copies; the default flags are
    // read from the cell's own colours above.
    VTermColor fg = c.fg, bg = c.bg;
    const VTermState *state = vterm_obtain_state(vt_);
    vterm_state_convert_color_to_rgb(state, &fg);
    vterm_state_convert_color_to_rgb(state, &bg);
    out.foreground = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    out.background = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    return out;
}

TerminalCell VelmoraTerminal::cell(int row, int col) const {
    VTermScreenCell c{};
    if (!screen_->cell(row, col, &c)) return {};
    return toCell(&c);
}

TerminalCell VelmoraTerminal::lineCell(int line, int col) const {
    const int saved = scrollbackLines();
    if (line >= saved) return cell(line - saved, col);
    if (line < 0 || col < 0) return {};
    const auto &cells = scrollback_[size_t(line)];
    if (size_t(col) >= cells.size()) return {};
    const VTermScreenCell c = TerminalScreen::exported(cells.data(), int(cells.size()), col);
    return toCell(&c);
}

QString VelmoraTerminal::bufferLineText(int line) const {
    const int saved = scrollbackLines();
    return line >= saved ? lineText(line - saved) : scrollbackText(line);
}

TerminalLineInfo VelmoraTerminal::lineInfo(int row) const {
    TerminalLineInfo out;
    // The row is checked here because it is used as an index into the library's line table.
    if (row < 0 || row >= rows_) return out;
    const VTermLineInfo *info = vterm_state_get_lineinfo(vterm_obtain_state(vt_), row);
    if (!info) return out;
    out.doubleWidth = info->doublewidth;
    out.doubleHeight = info->doubleheight;
    return out;
}

// A selection dragged backwards is turned round first, swapping columns along with lines. Lines
// outside the buffer are cut off, and a range wholly outside gives an empty string. Trailing
// spaces go from each line, so blank lines stay as empty ones.
QString VelmoraTerminal::textBetween(int fromLine, int fromCol, int toLine, int toCol) const {
    if (toLine < fromLine || (toLine == fromLine && toCol < fromCol)) {
        std::swap(fromLine, toLine);
        std::swap(fromCol, toCol);
    }
    fromLine = std::max(fromLine, 0);
    toLine = std::min(toLine, totalLines() - 1);
    QStringList lines;
    for (int line = fromLine; line <= toLine; ++line) {
        QString text;
        const int first = line == fromLine ? fromCol : 0;
        const int last = line == toLine ? toCol : cols_ - 1;
        for (int col = first; col <= last && col < cols_; ++col) {
            const TerminalCell c = lineCell(line, col);
            if (c.text.isEmpty()) {
                // The second half of a wide character adds nothing.
                if (col > 0 && lineCell(line, col - 1).width > 1) continue;
                text += QLatin1Char(' ');
            } else {
                text += c.text;
            }
        }
        while (text.endsWith(QLatin1Char(' '))) text.chop(1);
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

bool VelmoraTerminal::mouseInput(const TerminalMouseEvent &event) {
    // A handler that is set replaces the default report altogether: when it returns none, the
    // default is not tried.
    std::optional<QString> report =
        mouseHandler_ ? mouseHandler_->report(event, *this) : defaultTerminalMouseReport(event, *this);
    if (report) {
        textInput(*report);
        return true;
    }
    // Only the press of a wheel step counts, so a release does not send a second key. Going
    // through keyInput gives the arrow in the cursor key mode the program chose. In the main
    // buffer the answer is false and nothing is sent.
    if (event.isWheel() && event.pressed && altScreen_) {
        keyInput(event.button == TerminalMouseButton::wheelUp ? TerminalKey::up : TerminalKey::down);
        return true;
    }
    return false;
}

QString VelmoraTerminal::lineText(int row) const {
    QString out;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell c{};
        if (!screen_->cell(row, col, &c)) break;
        if (c.chars[0] == 0 && c.width == 1) out += QLatin1Char(' ');
        else out += cellText(c);
        // Steps over the second half of a wide character: one at column 4 adds 1 here and the loop
        // adds 1 more, so column 6 is next.
        if (c.width > 1) col += c.width - 1;
    }
    while (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out;
}

QString VelmoraTerminal::scrollbackText(int line) const {
    if (line < 0 || line >= scrollbackLines()) return {};
    QString out;
    const auto &cells = scrollback_[size_t(line)];
    for (int col = 0; col < int(cells.size()); ++col) {
        if (cells[size_t(col)].isContinuation()) continue;
        const VTermScreenCell c = TerminalScreen::exported(cells.data(), int(cells.size()), col);
        if (c.chars[0] == 0) out += QLatin1Char(' ');
        else out += cellText(c);
    }
    while (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out;
}

// Saves only the used cells, so saved lines differ in length and readers must check the column.
void VelmoraTerminal::pushLine(int used, const TerminalScreenCell *cells) {
    // Without this return a bound of 0 would count as full and front() would be called on an empty
    // deque.
    if (maxLines_ == 0) return;
    std::vector<TerminalScreenCell> line;
    if (int(scrollback_.size()) >= maxLines_) {
        // A full scrollback gives its oldest line's storage to the newest.
        line = std::move(scrollback_.front());
        scrollback_.pop_front();
        // Keeps ids steady: when the oldest line goes, the line at index 1 moves to index 0 while
        // firstLineId grows by 1, so their sum is unchanged.
        ++droppedLines_;
    }
    line.assign(cells, cells + used);
    scrollback_.push_back(std::move(line));
}

// Gives the newest saved line back to the screen and removes it here. The screen wants exactly
// cols cells, so a shorter line is filled up with blanks; false means nothing is saved.
bool VelmoraTerminal::popLine(int cols, TerminalScreenCell *cells) {
    if (scrollback_.empty()) return false;
    const auto &line = scrollback_.back();
    TerminalScreenCell blank;
    vterm_color_indexed(&blank.fg, 7);
    // The flag marks the colour as the default one. The index alone would make the filled cells
    // look as if a program had chosen named colours 7 and 0.
    blank.fg.type = VTermColorType(blank.fg.type | VTERM_COLOR_DEFAULT_FG);
    vterm_color_indexed(&blank.bg, 0);
    blank.bg.type = VTermColorType(blank.bg.type | VTERM_COLOR_DEFAULT_BG);
    for (int i = 0; i < cols; ++i) cells[i] = size_t(i) < line.size() ? line[size_t(i)] : blank;
    scrollback_.pop_back();
    return true;
}

// Indexed colours become RGB only when toCell reads a cell, so the new palette also reaches cells
// written earlier. No damage is reported here.
void VelmoraTerminal::setColors(const std::array<QRgb, 16> &palette, QRgb foreground, QRgb background) {
    VTermState *state = vterm_obtain_state(vt_);
    auto color = [](QRgb c) {
        VTermColor out;
        vterm_color_rgb(&out, uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)));
        return out;
    };
    const VTermColor fg = color(foreground), bg = color(background);
    vterm_state_set_default_colors(state, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
        const VTermColor c = color(palette[size_t(i)]);
        vterm_state_set_palette_color(state, i, &c);
    }
}

void VelmoraTerminal::eraseScrollbackOnly() {
    // The alternate buffer keeps no saved lines; the main one keeps its
    // screen and loses what was above it.
    if (altScreen_) return;
    droppedLines_ += qint64(scrollback_.size());
    scrollback_.clear();
}

// ---- OSC 52 -------------------------------------------------------------------

void VelmoraTerminal::handleOsc(std::string_view body) {
    const size_t semi = body.find(';');
    const std::string_view command = body.substr(0, semi);
    // Titles are the library's own.
    if (command == "0" || command == "1" || command == "2") return;
    QStringList params;
    if (semi != std::string_view::npos) {
        const QString rest = QString::fromUtf8(body.data() + semi + 1, qsizetype(body.size() - semi - 1));
        params = rest.split(QLatin1Char(';'));
    }
    handlePrivateOsc(QString::fromUtf8(command.data(), qsizetype(command.size())), params);
}

// Handles OSC 52 alone and drops other commands silently. The cheap checks and the permission come
// before decoding, so a denied program can't make the terminal decode a large payload.
void VelmoraTerminal::handlePrivateOsc(const QString &command, const QStringList &params) {
    static const QRegularExpression selectionPattern(QStringLiteral("^[cpqs0-7]*$"));
    if (command != QLatin1String("52")) return;
    if (params.size() != 2 || !selectionPattern.match(params[0]).hasMatch()) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected malformed OSC 52 command");
        return;
    }
    const QString &selection = params[0];
    const QString &data = params[1];
    // A query asks for the clipboard's content; it gets no reply, whatever the permission is.
    if (data == QLatin1String("?")) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected OSC 52 clipboard query");
        return;
    }
    // Asked anew for each request, so a changed option counts from the next write on. Without a
    // query function the answer is denied.
    const auto permission = clipboardPermission_ ? clipboardPermission_() : TerminalClipboardWritePermission::denied;
    if (permission == TerminalClipboardWritePermission::denied) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected unauthorized OSC 52 write");
        return;
    }
    // An empty selection counts as the clipboard. "p" alone is dropped here, while "cp" goes on
    // and only has its "p" noted in the log.
    if (!selection.isEmpty() && !selection.contains(QLatin1Char('c'))) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Ignored unsupported OSC 52 selection");
        return;
    }
    if (selection.size() > selection.count(QLatin1Char('c')))
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Ignored unsupported OSC 52 selections");
    bool ok = false;
    const QString text = decodeClipboardPayload(data, &ok);
    // A payload that decodes to nothing leaves the clipboard as it was instead of clearing it.
    if (!ok || text.isEmpty()) return;
    if (permission == TerminalClipboardWritePermission::unconfigured) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Blocked OSC 52 write pending consent");
        // The decoded text goes along, so the receiver can still use it after the user has
        // answered.
        if (onClipboardWriteBlocked_) onClipboardWriteBlocked_(text);
        return;
    }
    writeClipboard(text);
}

QString VelmoraTerminal::decodeClipboardPayload(const QString &data, bool *ok) {
    *ok = false;
    // Checked before decoding, so an oversized payload costs no second buffer.
    if (data.size() > kMaxClipboardBase64) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected oversized OSC 52 payload");
        return {};
    }
    const auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    bool ascii = true;
    // Looks at the text itself, because toLatin1 has already replaced characters outside Latin-1
    // in what the decoder sees.
    for (QChar c : data) ascii = ascii && c.unicode() < 128;
    if (!ascii || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected malformed OSC 52 payload");
        return {};
    }
    if (decoded.decoded.size() > kMaxClipboardBytes) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected oversized OSC 52 payload");
        return {};
    }
    // Stateless makes a sequence cut off at the end an error; a decoder with state would keep it
    // for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line.
    QString text = utf8.decode(decoded.decoded);
    if (utf8.hasError()) {
        qDebug().noquote() << QStringLiteral("[VelmoraTerminal] Rejected malformed OSC 52 payload");
        return {};
    }
    *ok = true;
    return text;
}

void VelmoraTerminal::writeClipboard(const QString &text) {
    if (!clipboardWriter_) return;
    // The lambda captures nothing and takes all it needs by value: the closure is gone once this
    // call returns, while parameters live on in the coroutine.
    auto run = [](ClipboardWriter writer, QString text, std::weak_ptr<bool> alive, TextCallback succeeded,
                  TextCallback blocked) -> QCoro::Task<void> {
        auto write = writer(text);
        const bool written = co_await write;
        // The terminal may have been closed during the wait, and with it whatever the callbacks
        // refer to, so neither is called then.
        if (alive.expired()) co_return;
        if (written) {
            if (succeeded) succeeded(text);
        } else {
            qDebug().noquote() << QStringLiteral("[VelmoraTerminal] OSC 52 clipboard write requires interaction");
            // A refused write takes the same path as one awaiting consent, so the text is not
            // lost.
            if (blocked) blocked(text);
        }
    };
    runDetached(run(clipboardWriter_, text, alive_, onClipboardWriteSucceeded_, onClipboardWriteBlocked_),
                QStringLiteral("[VelmoraTerminal] OSC 52 write: "));
}

} // namespace velmora
