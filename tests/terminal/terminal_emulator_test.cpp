// The emulator on its own: OSC 52 under the clipboard policy (also split
// across writes), the erase of saved lines, the modes the pre-scanner
// follows, the key encoder and the answers to device queries.
#include "models/velmora_terminal.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QByteArray>

namespace velmora::testing {
namespace {

using Permission = TerminalClipboardWritePermission;

// An emulator whose clipboard is a list of written texts.
struct Fixture {
    // The callbacks capture this, so they read and fill the members of this very object, and a
    // Fixture has to stay where it was built. The permission is read from the field when the
    // emulator asks for it, not copied at construction. With writerSucceeds false the writer
    // records nothing and answers false, which plays a clipboard that refuses the text.
    explicit Fixture(Permission p = Permission::allowed, bool writerSucceeds = true) : permission(p) {
        terminal = std::make_unique<VelmoraTerminal>([this] { return permission; },
                                                     [this, writerSucceeds](QString text) -> QCoro::Task<bool> {
                                                         // The coroutine has no co_await, so it runs to its
                                                         // end without suspending, and the captured this and
                                                         // flag are used while the closure is still there.
                                                         if (writerSucceeds) written << text;
                                                         co_return writerSucceeds;
                                                     },
                                                     [this](const QString &text) { blocked << text; },
                                                     [this](const QString &text) { succeeded << text; });
        terminal->onOutput = [this](const QString &text) { output += text; };
    }
    // One call is one writeBytes, so a test cuts a sequence in two by calling this twice. The
    // explicit size carries zero bytes and invalid UTF-8 through unchanged. spin() runs before
    // returning, so the callbacks' results can be compared on the next line.
    void write(const QByteArray &bytes) {
        terminal->writeBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
        spin();
    }
    Permission permission;
    std::unique_ptr<VelmoraTerminal> terminal;
    QStringList written, blocked, succeeded;
    QString output;
};

// An option of "Y" allows the write unless the peer forbids it, and then even "Y" is denied. An
// empty option gives unconfigured if the user can be asked and denied if not. "N" and an unknown
// value such as "x" are both denied.
TEST(TerminalOsc52, Policy) {
    struct Case {
        QString option;
        bool canAsk, peerAllows;
        Permission expected;
    } cases[] = {
        {"Y", false, true, Permission::allowed},    {"Y", true, false, Permission::denied},
        {"", true, true, Permission::unconfigured}, {"", false, true, Permission::denied},
        {"N", true, true, Permission::denied},      {"x", true, true, Permission::denied},
    };
    for (const auto &c : cases)
        EXPECT_EQ(terminalClipboardWritePermission(c.option, c.canAsk, c.peerAllows), c.expected)
            << c.option.toStdString() << c.canAsk << c.peerAllows;
    // A request can be handled if the first argument is true or the option already says "Y". With
    // neither, there is no way to reach a yes, so the answer is false.
    EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, ""));
    EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, "Y"));
    EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, ""));
}

TEST(TerminalOsc52, Sequences) {
    // "aGVsbG8=" is Base64 for "hello". The sequence may end with BEL or with ESC and a backslash,
    // and the four-chunk case cuts it inside the number, the payload and that two-byte end. An
    // empty selection counts as the clipboard, and "pc" writes for its "c" while the "p" is
    // logged. "//4=" is valid Base64 but decodes to the bytes FF FE, which are not UTF-8, so it is
    // rejected as a payload just like characters outside the alphabet.
    struct Case {
        std::vector<QByteArray> chunks;
        Permission permission;
        QString written;    // empty: nothing written
        const char *logged; // a log line it must give, if any
    } cases[] = {
        {{"\x1b]52;c;aGVsbG8=\x07"}, Permission::allowed, "hello", nullptr},
        {{"\x1b]52;c;aGVsbG8=\x1b\\"}, Permission::allowed, "hello", nullptr},
        {{"\x1b]52;c;aGVs", "bG8=\x07"}, Permission::allowed, "hello", nullptr},
        {{"\x1b]5", "2;c;aGV", "sbG8=\x1b", "\\"}, Permission::allowed, "hello", nullptr},
        {{"\x1b]52;;aGVsbG8=\x07"}, Permission::allowed, "hello", nullptr},
        {{"\x1b]52;pc;aGVsbG8=\x07"}, Permission::allowed, "hello", "Ignored unsupported OSC 52 selections"},
        {{"\x1b]52;p;aGVsbG8=\x07"}, Permission::allowed, "", "Ignored unsupported OSC 52 selection"},
        {{"\x1b]52;x;aGVsbG8=\x07"}, Permission::allowed, "", "Rejected malformed OSC 52 command"},
        {{"\x1b]52;aGVsbG8=\x07"}, Permission::allowed, "", "Rejected malformed OSC 52 command"},
        {{"\x1b]52;c;a;b\x07"}, Permission::allowed, "", "Rejected malformed OSC 52 command"},
        {{"\x1b]52;c;?\x07"}, Permission::allowed, "", "Rejected OSC 52 clipboard query"},
        {{"\x1b]52;c;aGVsbG8=\x07"}, Permission::denied, "", "Rejected unauthorized OSC 52 write"},
        {{"\x1b]52;c;//4=\x07"}, Permission::allowed, "", "Rejected malformed OSC 52 payload"},
        {{"\x1b]52;c;not*base64\x07"}, Permission::allowed, "", "Rejected malformed OSC 52 payload"},
        {{"\x1b]52;c;\xff\xfe\x07"}, Permission::allowed, "", "Rejected malformed OSC 52 payload"},
        // Cut short by another sequence: nothing.
        {{"\x1b]52;c;aGVsbG8=\x1b[1m"}, Permission::allowed, "", nullptr},
        {{"\x1b]8;;http://x\x07"}, Permission::allowed, "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks.front().toStdString());
        LogCapture log;
        // A new emulator for each case, since some cases leave a sequence cut short and its parser
        // state must not reach the next one.
        Fixture f(c.permission);
        for (const auto &chunk : c.chunks) f.write(chunk);
        // Joining the list also catches a double write: two writes of "hello" would read
        // "hello|hello" and differ from the expected text.
        EXPECT_EQ(f.written.join('|'), c.written);
        if (!c.written.isEmpty()) {
            EXPECT_EQ(f.succeeded, QStringList{c.written});
        }
        // A null entry means the log is not checked for that case, not that it must be empty.
        if (c.logged) {
            EXPECT_TRUE(log.contains(QStringLiteral("[VelmoraTerminal] ") + QString::fromUtf8(c.logged)))
                << log.lines().join('|').toStdString();
        }
    }
}

// With no decision yet, the decoded text goes to the blocked callback and the writer is not
// called, so the caller still has the text when it asks the user. A writer that answers false ends
// in the same callback, and success is not reported.
TEST(TerminalOsc52, ConsentAndAFailedWriteGoToTheBlockedCallback) {
    Fixture asking(Permission::unconfigured);
    asking.write("\x1b]52;c;aGVsbG8=\x07");
    EXPECT_TRUE(asking.written.isEmpty());
    EXPECT_EQ(asking.blocked, QStringList{QStringLiteral("hello")});
    Fixture failing(Permission::allowed, false);
    failing.write("\x1b]52;c;aGVsbG8=\x07");
    EXPECT_EQ(failing.blocked, QStringList{QStringLiteral("hello")});
    EXPECT_TRUE(failing.succeeded.isEmpty());
}

TEST(TerminalOsc52, SizeLimitsHoldToTheCharacterAndTheByte) {
    // 22,369,624 Base64 characters are 16,777,216 bytes with "==" at the end.
    const QByteArray atLimit = QByteArray(22'369'620, 'A') + "AA==";
    struct Case {
        QByteArray data;
        bool written;
    } cases[] = {
        {atLimit, true},
        {QByteArray(22'369'620, 'A') + "AAA=", false}, // one byte more
        {atLimit + "A", false},                        // one character more
    };
    for (const auto &c : cases) {
        LogCapture log;
        Fixture f;
        f.write("\x1b]52;c;" + c.data + "\x07");
        // This has to be an ASSERT, because front() on the next line needs a list that is not
        // empty.
        ASSERT_EQ(f.written.size(), c.written ? 1 : 0);
        // "A" stands for six zero bits, so the payload is all zero bytes. Each is one character in
        // UTF-8, which is why the length of the text equals the number of decoded bytes.
        if (c.written) EXPECT_EQ(f.written.front().size(), 16'777'216);
        else EXPECT_TRUE(log.contains(QStringLiteral("[VelmoraTerminal] Rejected oversized OSC 52 payload")));
    }
}

TEST(TerminalScreen, EraseSavedLinesKeepsTheScreen) {
    Fixture f;
    for (int i = 0; i < 30; ++i) f.write("line " + QByteArray::number(i) + "\r\n");
    ASSERT_EQ(f.terminal->scrollbackLines(), 7);
    const QString bottom = f.terminal->lineText(22);
    // The erase of saved lines is cut before its final byte, so it must be recognised across two
    // writes.
    f.write("\x1b[3");
    f.write("J");
    EXPECT_EQ(f.terminal->scrollbackLines(), 0);
    EXPECT_EQ(f.terminal->lineText(22), bottom);
    EXPECT_EQ(f.terminal->lineText(0), QStringLiteral("line 7"));
    // The alternate screen has no saved lines to erase; the main one keeps its own.
    for (int i = 0; i < 30; ++i) f.write("more\r\n");
    // The cursor is still on the last row, so each of the 30 new lines pushes one into the saved
    // lines. The count is taken before the switch and must be the same after the erase on the
    // alternate screen.
    const int saved = f.terminal->scrollbackLines();
    f.write("\x1b[?1049h");
    ASSERT_TRUE(f.terminal->isUsingAltBuffer());
    // Sent while the alternate screen is shown. If it reached the main screen's saved lines, the
    // count after the switch back would be 0.
    f.write("\x1b[3J");
    f.write("\x1b[?1049l");
    EXPECT_FALSE(f.terminal->isUsingAltBuffer());
    EXPECT_EQ(f.terminal->scrollbackLines(), saved);
    // ESC [ 2 J is an ordinary erase.
    f.write("\x1b[2J");
    EXPECT_EQ(f.terminal->scrollbackLines(), saved);
}

TEST(TerminalScreen, ScrollbackIsBoundedAndCellsCarryAttributes) {
    LogCapture quiet;
    // The four callbacks are empty and the last argument limits the saved lines to 100.
    VelmoraTerminal t({}, {}, {}, {}, 100);
    for (int i = 0; i < 250; ++i) t.write(QStringLiteral("n%1\r\n").arg(i));
    EXPECT_EQ(t.scrollbackLines(), 100);
    // 250 lines and the cursor's empty one make 251, of which the screen shows 24, n227 to n249
    // and the blank row. The 227 lines above it, n0 to n226, went to the saved lines, and the
    // newest 100 of them start at n127. Index 0 is therefore the oldest line still kept.
    EXPECT_EQ(t.scrollbackText(0), QStringLiteral("n127"));
    t.write(QStringLiteral("\x1b[2J\x1b[H\x1b[1;31mR\x1b[0m\x1b[7mV\x1b[0m\u4e2d"));
    EXPECT_TRUE(t.cell(0, 0).bold);
    EXPECT_FALSE(t.cell(0, 0).defaultForeground);
    // The bounds accept a range of reds, so the test doesn't depend on the exact shade the palette
    // gives a bold red.
    EXPECT_EQ(qRed(t.cell(0, 0).foreground) > 100 && qGreen(t.cell(0, 0).foreground) < 100, true);
    EXPECT_TRUE(t.cell(0, 1).reverse);
    EXPECT_EQ(t.cell(0, 2).text, QStringLiteral("\u4e2d"));
    EXPECT_EQ(t.cell(0, 2).width, 2);
    // "R" and "V" take one column each and the wide character two, so the cursor stands at 1 + 1 +
    // 2 = 4.
    EXPECT_EQ(t.cursorColumn(), 4);
}

TEST(TerminalScreen, ASequenceWithTooManyParametersIsDroppedAndWhatFollowsShows) {
    // The sequence is left without its final byte, so each case can choose how it ends and where
    // it is cut. mid(1) drops the ESC, which lets a case put other bytes between the ESC and the
    // bracket.
    const QByteArray many =
        "\x1b[" + QByteArray(":").repeated(40) + "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20";
    // In the case with the line feed, the feed moves the cursor to row 1 although it stands inside
    // the dropped sequence. "C" is then the final byte that ends the sequence and is not printed,
    // and "D" lands at the start of row 1. With sixteen parameters the cursor move still works:
    // row 2, column 3 puts "E" after two blanks.
    struct Case {
        std::vector<QByteArray> chunks;
        QString line0, line1;
    } cases[] = {
        {{many + "mAB"}, "AB", ""},
        {{many.left(30), many.mid(30) + "m", "AB"}, "AB", ""},
        // Controls inside the dropped sequence still act; a new sequence ends it.
        {{many + "\nC\x1b[1mD"}, "", "D"},
        // The library still takes a CSI after intermediates, controls or
        // other bytes that follow an ESC.
        {{"\x1b(" + many.mid(1) + "mAB"}, "AB", ""},
        {{"\x1b\x07" + many.mid(1) + "mAB"}, "AB", ""},
        {{"\x1b\xc3\xa9", many.mid(1) + "mAB"}, "AB", ""},
        // Sixteen are kept.
        {{"\x1b[2;3;0;0;0;0;0;0;0;0;0;0;0;0;0;0H"
          "E"},
         "",
         "  E"},
        {{"\x1b[?" + QByteArray(";").repeated(17) + "1000hF"}, "F", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks.front().toStdString());
        Fixture f;
        for (const auto &chunk : c.chunks) f.write(chunk);
        EXPECT_EQ(f.terminal->lineText(0), c.line0);
        EXPECT_EQ(f.terminal->lineText(1), c.line1);
        // The last case is a mode switch behind 17 empty parameters. The screen drops it, and the
        // mouse mode has to stay off as well, or the two would disagree about what the peer asked
        // for.
        EXPECT_EQ(f.terminal->mouseMode(), TerminalMouseMode::none);
    }
}

// Rows move with the sequences that move them on a 10 x 5 screen: whole
// rows (scrolls, regions, inserted and deleted lines) and cells within a
// row (inserted and deleted characters); only lines leaving the top of the
// main screen are saved.
TEST(TerminalScreen, RowsAndCellsMoveWithTheSequencesThatMoveThem) {
    // In the region case x, y and z fill rows 2 to 4, and the line feed before "w" moves them up
    // inside the region, so x is lost and not saved. Scrolling the whole screen up by two with ESC
    // [ 2 S does save "a" and "b". Deleting two characters at column 2 turns "abcdef" into "adef".
    struct Case {
        QByteArray bytes;
        QStringList screen, saved;
    } cases[] = {
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7", {"3", "4", "5", "6", "7"}, {"1", "2"}},
        // A region below the top scrolls within itself and saves nothing.
        {"top\x1b[2;4r\x1b[2;1Hx\r\ny\r\nz\r\nw", {"top", "y", "z", "w", ""}, {}},
        // A reverse index at the top moves the rows down.
        {"a\r\nb\x1b[H\x1bM", {"", "a", "b", "", ""}, {}},
        {"a\r\nb\r\nc\x1b[2;1H\x1b[L", {"a", "", "b", "c", ""}, {}},
        {"a\r\nb\r\nc\x1b[2;1H\x1b[M", {"a", "c", "", "", ""}, {}},
        {"a\r\nb\x1b[2S", {"", "", "", "", ""}, {"a", "b"}},
        {"abcdef\x1b[1;2H\x1b[2P", {"adef", "", "", "", ""}, {}},
        {"abc\x1b[1;2H\x1b[2@", {"a  bc", "", "", "", ""}, {}},
        // A wide character saved with its line reads as one character.
        {"\xe4\xb8\xadx\r\n2\r\n3\r\n4\r\n5\r\n6", {"2", "3", "4", "5", "6"}, {"\u4e2dx"}},
        // The alternate screen saves nothing and gives the main one back.
        {"main\x1b[?1049h1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[?1049l", {"main", "", "", "", ""}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        Fixture f;
        // The resize comes before the bytes, because the expected rows and saved lines hold for
        // five rows.
        f.terminal->resize(10, 5, 8, 16);
        f.write(c.bytes);
        QStringList screen, saved;
        for (int row = 0; row < 5; ++row) screen << f.terminal->lineText(row);
        // Saved lines are read from index 0, the oldest, so the list has the order in which the
        // lines left the screen.
        for (int line = 0; line < f.terminal->scrollbackLines(); ++line) saved << f.terminal->scrollbackText(line);
        EXPECT_EQ(screen, c.screen);
        EXPECT_EQ(saved, c.saved);
    }
}

TEST(TerminalScreen, TheSecondHalfOfAWideCharacterIsEmptyOnScreenAndInSavedLines) {
    Fixture f;
    f.terminal->resize(10, 2, 8, 16);
    // The wide character fills columns 0 and 1, which puts "x" in column 2. Column 1 stays empty,
    // so code that reads cell by cell doesn't take the character twice.
    f.write("\xe4\xb8\xadx");
    EXPECT_EQ(f.terminal->cell(0, 0).width, 2);
    EXPECT_TRUE(f.terminal->cell(0, 1).text.isEmpty());
    EXPECT_EQ(f.terminal->cell(0, 2).text, QStringLiteral("x"));
    f.write("\r\n\r\n");
    ASSERT_EQ(f.terminal->scrollbackLines(), 1);
    EXPECT_EQ(f.terminal->lineCell(0, 0).width, 2);
    EXPECT_TRUE(f.terminal->lineCell(0, 1).text.isEmpty());
    // The empty second half adds no blank to the copied text: columns 0 to 9 give two characters.
    EXPECT_EQ(f.terminal->textBetween(0, 0, 0, 9), QStringLiteral("\u4e2dx"));
    // Overwriting the second half leaves a narrow first half.
    f.write("\xe4\xb8\xad\x1b[2;2Hy");
    EXPECT_EQ(f.terminal->cell(1, 0).width, 1);
    EXPECT_EQ(f.terminal->cell(1, 1).text, QStringLiteral("y"));
}

TEST(TerminalScreen, ShrinkingSavesTheTopLinesAndGrowingBringsThemBack) {
    Fixture f;
    f.terminal->resize(10, 5, 8, 16);
    f.write("1\r\n2\r\n3\r\n4\r\n5");
    // The cursor stands on the last row, so there is nothing blank below it to give up. "1" and
    // "2" are saved, and the cursor goes from row 4 to row 2 and so stays on the line with "5".
    f.terminal->resize(10, 3, 8, 16);
    EXPECT_EQ(f.terminal->scrollbackLines(), 2);
    EXPECT_EQ(f.terminal->lineText(0), QStringLiteral("3"));
    EXPECT_EQ(f.terminal->cursorRow(), 2);
    f.terminal->resize(10, 5, 8, 16);
    EXPECT_EQ(f.terminal->scrollbackLines(), 0);
    for (int row = 0; row < 5; ++row) EXPECT_EQ(f.terminal->lineText(row), QString::number(row + 1));
    EXPECT_EQ(f.terminal->cursorRow(), 4);
    // Blank rows below the cursor go first, and nothing is saved for them.
    f.write("\x1b[2J\x1b[Htop");
    f.terminal->resize(10, 2, 8, 16);
    EXPECT_EQ(f.terminal->scrollbackLines(), 0);
    EXPECT_EQ(f.terminal->lineText(0), QStringLiteral("top"));
}

// Row 3, column 3 was not written to, so the reverse must come from the screen's mode and not from
// attributes stored when text is printed. Switching the mode off has to undo it without a redraw
// by the peer.
TEST(TerminalScreen, ScreenWideReverseShowsOnEveryCell) {
    Fixture f;
    f.write("a\x1b[?5h");
    EXPECT_TRUE(f.terminal->cell(0, 0).reverse);
    EXPECT_TRUE(f.terminal->cell(3, 3).reverse);
    f.write("\x1b[?5l");
    EXPECT_FALSE(f.terminal->cell(0, 0).reverse);
}

TEST(TerminalScreen, DamageIsReportedByRow) {
    Fixture f;
    std::vector<std::pair<int, int>> damage;
    // The rows come as a half-open range. Row 5 of the sequence is index 4, reported as 4 to 5.
    // Only the last report is compared, as earlier ones may come for the same write.
    f.terminal->onDamage = [&](int first, int end) { damage.emplace_back(first, end); };
    f.write("\x1b[5;1Hhello");
    ASSERT_FALSE(damage.empty());
    EXPECT_EQ(damage.back().first, 4);
    EXPECT_EQ(damage.back().second, 5);
}

TEST(TerminalModes, FollowDecsetAcrossWritesAndResetWithRisAndDecstr) {
    // Tracking and report format are kept apart: ending tracking with 1000 leaves the SGR format
    // set by 1006 in place. ESC c and ESC [ ! p reset both, and the bracketed paste as well.
    // Without the question mark, 1000 is a different mode and changes nothing here.
    struct Case {
        std::vector<QByteArray> chunks;
        TerminalMouseMode mouse;
        TerminalMouseReportMode report;
        bool paste;
    } cases[] = {
        {{"\x1b[?9h"}, TerminalMouseMode::clickOnly, TerminalMouseReportMode::normal, false},
        {{"\x1b[?1000h"}, TerminalMouseMode::upDownScroll, TerminalMouseReportMode::normal, false},
        {{"\x1b[?10", "02h"}, TerminalMouseMode::upDownScrollDrag, TerminalMouseReportMode::normal, false},
        {{"\x1b[?1003;1006h"}, TerminalMouseMode::upDownScrollMove, TerminalMouseReportMode::sgr, false},
        {{"\x1b[?1000h\x1b[?1005h"}, TerminalMouseMode::upDownScroll, TerminalMouseReportMode::utf, false},
        {{"\x1b[?1000h\x1b[?1015h"}, TerminalMouseMode::upDownScroll, TerminalMouseReportMode::urxvt, false},
        {{"\x1b[?1000h", "\x1b[?1000l"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        // Switching any tracking mode off ends tracking, whichever was on.
        {{"\x1b[?1002h\x1b[?1000l"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        {{"\x1b[?1003h\x1b[?1002l"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        {{"\x1b[?9h\x1b[?1000l"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        {{"\x1b[?1006;1002h\x1b[?1000l"}, TerminalMouseMode::none, TerminalMouseReportMode::sgr, false},
        {{"\x1b", "[?2004h"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, true},
        {{"\x1b[?2004h\x1b[?2004l"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        {{"\x1b[?1000;1006;2004h\x1b", "c"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        {{"\x1b[?1000;1006;2004h\x1b[!", "p"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        {{"\x1b[1000h"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
        // A title that holds the characters of a mode, not the sequence.
        {{"\x1b]0;[?1000h\x07"}, TerminalMouseMode::none, TerminalMouseReportMode::normal, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks.front().toStdString());
        Fixture f;
        for (const auto &chunk : c.chunks) f.write(chunk);
        EXPECT_EQ(f.terminal->mouseMode(), c.mouse);
        EXPECT_EQ(f.terminal->mouseReportMode(), c.report);
        EXPECT_EQ(f.terminal->bracketedPasteMode(), c.paste);
    }
}

// What a VT100 does that the library leaves out: the old alternate-screen
// mode, the answers to DECREQTPARM and DECID, and the character sets a
// restored cursor brings back ("q" is a horizontal line in the line-drawing
// set, "`" a diamond).
TEST(TerminalVt100, AlternateScreenAnswersAndSavedCharacterSets) {
    // Some literals are split after \x1b because a hex escape in C++ takes every hex digit that
    // follows, so "\x1b7" would not be ESC and a 7. The restored cursor also returns to its old
    // column: in the first save case a plain "q" is printed, then overwritten by the line, and the
    // diamond follows. The answer to ESC [ x starts with 2 for a request of 0 or none and with 3
    // for a request of 1.
    struct Case {
        std::vector<QByteArray> chunks;
        QString line0; // the first row of the screen shown
        bool alt;
        QString answered;
    } cases[] = {
        {{"main\x1b[?47h\x1b[Halt"}, "alt", true, ""},
        {{"main\x1b[?47h\x1b[Halt\x1b[?4", "7l"}, "main", false, ""},
        {{"\x1b[x"}, "", false, "\x1b[2;1;1;128;128;1;0x"},
        {{"\x1b[0x"}, "", false, "\x1b[2;1;1;128;128;1;0x"},
        {{"\x1b[1", "x"}, "", false, "\x1b[3;1;1;128;128;1;0x"},
        {{"\x1b[2x\x1b[*x"}, "", false, ""},
        {{"\x1bZ"}, "", false, "\x1b[?1;2c"},
        {{"a\x1bZb\x1b[6n"}, "ab", false, "\x1b[?1;2c\x1b[1;3R"},
        // DECSC / DECRC carry G0 to G3 and the set shifted in.
        {{"\x1b(0\x1b"
          "7\x1b(Bq\x1b"
          "8q`"},
         "\u2500\u25c6",
         false,
         ""},
        {{"\x1b)0\x0e\x1b"
          "7\x0fq\x1b",
          "8q"},
         "\u2500",
         false,
         ""},
        {{"\x1b(B\x1b"
          "7\x1b(0\x1b"
          "8q"},
         "q",
         false,
         ""},
        // Without a save, the defaults come back; a reset forgets the save.
        {{"\x1b(0\x1b"
          "8q"},
         "q",
         false,
         ""},
        {{"\x1b(0\x1b"
          "7\x1b"
          "c\x1b(0\x1b"
          "8q"},
         "q",
         false,
         ""},
        // The alternate screen of 1049 saves them as DECSC does.
        {{"\x1b(0\x1b[?1049h\x1b(B\x1b[?1049lq"}, "\u2500", false, ""},
        // An escape with an intermediate is no DECRC.
        {{"\x1b(0\x1b"
          "7\x1b(B\x1b#8\x1b[2J\x1b[Hq"},
         "q",
         false,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks.front().toStdString());
        Fixture f;
        for (const auto &chunk : c.chunks) f.write(chunk);
        EXPECT_EQ(f.terminal->lineText(0), c.line0);
        EXPECT_EQ(f.terminal->isUsingAltBuffer(), c.alt);
        // The output is compared whole, so a case with an empty answer also shows that the
        // emulator sent nothing by itself.
        EXPECT_EQ(f.output, c.answered);
    }
}

TEST(TerminalKeys, TheEncoderAndQueryAnswersUseTheOutputCallback) {
    // Each action starts on a new emulator, so the application cursor mode set in one case doesn't
    // change what the up key sends in another.
    struct Case {
        std::function<void(VelmoraTerminal &)> act;
        QString sent;
    } cases[] = {
        {[](VelmoraTerminal &t) { t.textInput(QStringLiteral("c"), {.ctrl = true}); }, QStringLiteral("\x03")},
        {[](VelmoraTerminal &t) { t.textInput(QStringLiteral("x"), {.alt = true}); }, QStringLiteral("\x1bx")},
        {[](VelmoraTerminal &t) { t.textInput(QStringLiteral("é")); }, QStringLiteral("é")},
        {[](VelmoraTerminal &t) { t.keyInput(TerminalKey::enter); }, QStringLiteral("\r")},
        {[](VelmoraTerminal &t) { t.keyInput(TerminalKey::up); }, QStringLiteral("\x1b[A")},
        {[](VelmoraTerminal &t) {
             // After this mode the up key sends ESC O A instead of ESC [ A. The switch itself must
             // give no output, since the expected text is the key alone.
             t.write(QStringLiteral("\x1b[?1h"));
             t.keyInput(TerminalKey::up);
         },
         QStringLiteral("\x1bOA")},
        {[](VelmoraTerminal &t) { t.keyInput(TerminalKey::f1); }, QStringLiteral("\x1bOP")},
        {[](VelmoraTerminal &t) { t.write(QStringLiteral("\x1b[c")); }, QStringLiteral("\x1b[?1;2c")},
        {[](VelmoraTerminal &t) { t.write(QStringLiteral("ab\x1b[6n")); }, QStringLiteral("\x1b[1;3R")},
    };
    for (const auto &c : cases) {
        Fixture f;
        // The output is read directly after the action with no spin() between, so keys and answers
        // must reach onOutput before the call returns.
        c.act(*f.terminal);
        EXPECT_EQ(f.output, c.sent);
    }
}

} // namespace
} // namespace velmora::testing
