// The terminal emulator of a terminal tab: a screen model on libvterm with
// the main and alternate buffers, our own bounded scrollback, damage by row
// and one output callback for everything the terminal sends back (typed
// keys through its key encoder, answers to device queries). On top of the
// library it answers OSC 52 clipboard writes under the user's policy,
// erases only the saved lines on ESC [ 3 J, and mends the VT100 sequences
// the library leaves out (see TerminalSequenceScanner).
#pragma once

#include "models/terminal_mouse_handler.h"
#include "models/terminal_sequence_scanner.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace velmora {

class TerminalScreen;
struct TerminalScreenCell;

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

// The policy of one OSC 52 write: option value "Y"/"N"/"", whether the user
// can be asked, whether the peer allows clipboard.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString &optionValue, bool canAskUser,
                                                                  bool peerAllowsClipboard);
bool canHandleTerminalClipboardWriteRequest(bool optionConfigurable, const QString &optionValue);

struct TerminalCell {
    QString text; // empty for a blank cell and for the second half of a wide one
    int width = 1;
    bool bold = false, italic = false, blink = false, reverse = false, strike = false;
    int underline = 0; // 0 off, 1 single, 2 double, 3 curly
    QRgb foreground = 0, background = 0;
    bool defaultForeground = true, defaultBackground = true;
};

// Keys the encoder knows besides text.
enum class TerminalKey {
    enter,
    tab,
    backspace,
    escape,
    up,
    down,
    left,
    right,
    insert,
    del,
    home,
    end,
    pageUp,
    pageDown,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12
};
struct TerminalModifiers {
    bool shift = false, alt = false, ctrl = false;
};

// How a screen row is drawn: double width, and double height top (1) or
// bottom (2) half.
struct TerminalLineInfo {
    bool doubleWidth = false;
    int doubleHeight = 0;
};

class VelmoraTerminal {
public:
    using PermissionQuery = std::function<TerminalClipboardWritePermission()>;
    using ClipboardWriter = std::function<QCoro::Task<bool>(QString)>;
    using TextCallback = std::function<void(const QString &)>;

    static constexpr int kDefaultMaxLines = 10000;

    VelmoraTerminal(PermissionQuery clipboardPermission, ClipboardWriter clipboardWriter,
                    TextCallback onClipboardWriteBlocked, TextCallback onClipboardWriteSucceeded,
                    int maxLines = kDefaultMaxLines);
    ~VelmoraTerminal();
    VelmoraTerminal(const VelmoraTerminal &) = delete;
    VelmoraTerminal &operator=(const VelmoraTerminal &) = delete;

    // What the terminal sends back: typed keys, answers to queries.
    TextCallback onOutput;
    // The view's size after layout: columns, rows, cell width and height (px).
    std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onResize;
    // Rows of the screen drawn anew since the last report, [first, end).
    std::function<void(int first, int end)> onDamage;

    // Output of the remote program.
    void write(const QString &text);
    void writeBytes(std::string_view bytes);

    // The view reports its size; the screen follows and onResize tells the rest.
    void resize(int cols, int rows, int cellWidth, int cellHeight);
    int viewWidth() const { return cols_; }
    int viewHeight() const { return rows_; }

    // Typed input, encoded as the remote program asked (cursor key mode, ...).
    void textInput(const QString &text, TerminalModifiers modifiers = {});
    void keyInput(TerminalKey key, TerminalModifiers modifiers = {});

    // The screen now shown (main or alternate buffer).
    bool isUsingAltBuffer() const { return altScreen_; }
    TerminalCell cell(int row, int col) const;
    QString lineText(int row) const; // without trailing blanks
    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorCol_; }
    bool cursorVisible() const { return cursorVisible_; }
    QString title() const { return title_; }

    // Saved lines above the main screen, oldest first.
    int scrollbackLines() const { return int(scrollback_.size()); }
    QString scrollbackText(int line) const;
    int maxLines() const { return maxLines_; }

    // Every line the buffer holds, saved lines first and the screen's rows
    // after them. A line's id stays the same while lines scroll away; the
    // oldest saved line dropped for the bound takes its id with it.
    int totalLines() const { return scrollbackLines() + rows_; }
    qint64 firstLineId() const { return droppedLines_; }
    TerminalCell lineCell(int line, int col) const;
    QString bufferLineText(int line) const;
    TerminalLineInfo lineInfo(int row) const;
    // Text from (line, col) to (line, col) inclusive, lines joined by "\n".
    QString textBetween(int fromLine, int fromCol, int toLine, int toCol) const;
    // Starts anew for the other buffer: the view ends a selection of the
    // one it left.
    int bufferSwitches() const { return bufferSwitches_; }

    // The handler the component asks for every mouse event it produces.
    std::shared_ptr<TerminalMouseHandler> mouseHandler() const { return mouseHandler_; }
    void setMouseHandler(std::shared_ptr<TerminalMouseHandler> handler) { mouseHandler_ = std::move(handler); }
    // A mouse event of the view: the handler's report goes out as text
    // input; a wheel step it does not report moves the cursor up or down in
    // the alternate buffer. Answers whether anything was sent.
    bool mouseInput(const TerminalMouseEvent &event);

    TerminalMouseMode mouseMode() const { return scanner_.mouseMode(); }
    TerminalMouseReportMode mouseReportMode() const { return scanner_.mouseReportMode(); }
    bool bracketedPasteMode() const { return scanner_.bracketedPasteMode(); }

    // The colours of the view: the 16 named colours, default foreground and
    // background (cells keep their default flags).
    void setColors(const std::array<QRgb, 16> &palette, QRgb foreground, QRgb background);

    // ESC [ 3 J: the shown buffer keeps exactly its screen's rows.
    void eraseScrollbackOnly();

private:
    void handleOsc(std::string_view body);
    void handlePrivateOsc(const QString &command, const QStringList &params);
    QString decodeClipboardPayload(const QString &data, bool *ok);
    void writeClipboard(const QString &text);
    void flushOutput();
    void flushDamage();
    void pushLine(int used, const TerminalScreenCell *cells);
    TerminalCell toCell(const void *cell) const;
    bool popLine(int cols, TerminalScreenCell *cells);

    PermissionQuery clipboardPermission_;
    ClipboardWriter clipboardWriter_;
    TextCallback onClipboardWriteBlocked_, onClipboardWriteSucceeded_;
    int maxLines_;
    VTerm *vt_ = nullptr;
    std::unique_ptr<TerminalScreen> screen_;
    TerminalSequenceScanner scanner_;
    int cols_ = 80, rows_ = 24;
    int cursorRow_ = 0, cursorCol_ = 0;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    QString title_;
    std::string pendingOutput_;
    std::string utf8Carry_; // the start of a character whose rest comes with the next write
    int shownCursorRow_ = 0, shownCursorCol_ = 0;
    bool shownCursorVisible_ = true;
    std::deque<std::vector<TerminalScreenCell>> scrollback_;
    qint64 droppedLines_ = 0;
    int bufferSwitches_ = 0;
    std::shared_ptr<TerminalMouseHandler> mouseHandler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
