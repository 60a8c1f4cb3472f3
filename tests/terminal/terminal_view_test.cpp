// The terminal view on an emulator of its own, driven by real Qt events:
// mouse reports in every encoding, drags while the program tracks the
// mouse, the wheel in both buffers, local selection with auto-scroll,
// copy and paste, keys through the encoder, and repaints by row.
#include "common/theme.h"
#include "desktop/terminal/terminal_mouse_interaction.h"
#include "models/terminal_model.h"
#include "models/velmora_terminal.h"
#include "support/contrast.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <cmath>
#include <optional>

namespace velmora::testing {
namespace {

const QString ESC = QStringLiteral("\x1b");

// A laid-out view of 80 x 24 cells and what its emulator sends, on a page
// of the given colour when one is given.
struct View {
    explicit View(std::optional<QColor> page = std::nullopt) {
        terminal = std::make_unique<VelmoraTerminal>([] { return TerminalClipboardWritePermission::denied; },
                                                     [](QString) -> QCoro::Task<bool> { co_return false; },
                                                     [](const QString &) {}, [](const QString &) {});
        terminal->onOutput = [this](const QString &text) { sent << text; };
        if (page) {
            pageWidget = std::make_unique<QWidget>();
            pageWidget->setAutoFillBackground(true);
            QPalette palette = pageWidget->palette();
            palette.setColor(QPalette::Window, *page);
            pageWidget->setPalette(palette);
        }
        view = std::make_unique<TerminalMouseInteraction>(*terminal, controller, pageWidget.get());
        view->setFocusPolicy(Qt::StrongFocus);
        const QSizeF cell = view->cellSize();
        view->setPadding(QMarginsF(0, 0, 0, 0));
        view->resize(int(cell.width() * 80), int(cell.height() * 24));
        QWidget *top = pageWidget ? pageWidget.get() : view.get();
        if (pageWidget) pageWidget->resize(view->size());
        top->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(top));
        spin();
        sent.clear();
    }
    void write(const QByteArray &bytes) {
        terminal->writeBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
        spin();
    }
    // The middle of a cell, in view coordinates.
    QPoint at(int col, int row) const {
        const QSizeF c = view->cellSize();
        return QPoint(int((col + 0.5) * c.width()), int((row + 0.5) * c.height()));
    }
    void press(int col, int row, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {}) {
        QTest::mousePress(view.get(), b, m, at(col, row));
    }
    void move(QPoint to, Qt::MouseButtons held, Qt::KeyboardModifiers m = {}) {
        QMouseEvent e(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, held, m);
        QApplication::sendEvent(view.get(), &e);
    }
    void release(int col, int row, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {}) {
        QTest::mouseRelease(view.get(), b, m, at(col, row));
    }
    void wheel(int col, int row, int notches) {
        const QPoint p = at(col, row);
        QWheelEvent e(p, view->mapToGlobal(p), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &e);
    }
    QString allSent() const { return sent.join(QString()); }

    TerminalController controller;
    std::unique_ptr<QWidget> pageWidget;
    std::unique_ptr<VelmoraTerminal> terminal;
    std::unique_ptr<TerminalMouseInteraction> view;
    QStringList sent;
};

TEST(TerminalMouseReport, Encodings) {
    using M = TerminalMouseReportMode;
    const auto chars = [](std::initializer_list<char32_t> cs) {
        QString s;
        for (char32_t c : cs) s += QString::fromUcs4(&c, 1);
        return s;
    };
    struct Case {
        M mode;
        int code;
        QPoint cell;
        bool release;
        QString expected;
    } cases[] = {
        {M::sgr, 4, {0, 0}, false, ESC + "[<4;1;1M"},
        {M::sgr, 36, {2, 0}, false, ESC + "[<36;3;1M"},
        {M::sgr, 4, {2, 0}, true, ESC + "[<4;3;1m"},
        // A release keeps the modifier bits and drops the button and motion.
        {M::normal, 0, {9, 4}, true, ESC + "[M" + chars({35, 42, 37})},
        {M::normal, 0, {223, 0}, false, ESC + "[M" + chars({32, 0, 33})},
        {M::utf, 0, {223, 0}, false, ESC + "[M" + chars({32, 256, 33})},
        {M::utf, 0, {2015, 0}, false, ESC + "[M" + chars({32, 0, 33})},
        {M::urxvt, 0, {0, 0}, false, ESC + "[32;1;1M"},
        {M::urxvt, 16, {4, 2}, true, ESC + "[51;5;3M"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeTerminalMouseReport(c.mode, c.code, c.cell, c.release), c.expected)
            << int(c.mode) << " " << c.code << " " << c.cell.x();
    // A legacy coordinate above 127 goes out as two UTF-8 bytes.
    EXPECT_EQ(encodeTerminalMouseReport(M::utf, 0, {223, 0}).toUtf8().size(), 3 + 1 + 2 + 1);
}

TEST(TerminalViewMouse, AnyEventSgrDragWithShiftReportsPressEveryMoveAndRelease) {
    View v;
    v.write("\x1b[?1003h\x1b[?1006h");
    v.press(0, 0, Qt::LeftButton, Qt::ShiftModifier);
    v.move(v.at(1, 0), Qt::LeftButton, Qt::ShiftModifier);
    v.move(v.at(1, 0) + QPoint(1, 0), Qt::LeftButton, Qt::ShiftModifier); // within the same cell
    v.move(v.at(2, 0), Qt::LeftButton, Qt::ShiftModifier);
    v.release(2, 0, Qt::LeftButton, Qt::ShiftModifier);
    spin();
    EXPECT_EQ(v.sent, QStringList({ESC + "[<4;1;1M", ESC + "[<36;2;1M", ESC + "[<36;2;1M", ESC + "[<36;3;1M",
                                   ESC + "[<4;3;1m"}));
    // The drag selected nothing locally and left the view's handling on.
    EXPECT_FALSE(v.controller.hasSelection());
    EXPECT_FALSE(v.controller.pointerHandlingSuspended());
}

TEST(TerminalViewMouse, ButtonsAreReportedByModeAndTheRightButtonGoesToTheProgram) {
    struct Case {
        const char *modes;
        Qt::MouseButton button;
        QStringList expected;
        bool secondaryTap;
    } cases[] = {
        // Normal encoding: release at column 9 row 4.
        {"\x1b[?1000h", Qt::LeftButton, {ESC + "[M !!", ESC + "[M#*%"}, false},
        {"\x1b[?1000h\x1b[?1006h", Qt::RightButton, {ESC + "[<2;1;1M", ESC + "[<2;10;5m"}, false},
        {"\x1b[?9h\x1b[?1015h", Qt::MiddleButton, {ESC + "[33;1;1M", ESC + "[35;10;5M"}, false},
        // Nobody tracks the mouse: the right button copies or pastes.
        {"", Qt::RightButton, {}, true},
    };
    for (const auto &c : cases) {
        View v;
        bool tapped = false;
        v.view->secondaryTapAction = [&] { tapped = true; };
        v.write(c.modes);
        v.press(0, 0, c.button);
        v.release(9, 4, c.button);
        spin();
        EXPECT_EQ(v.sent, c.expected) << c.modes;
        EXPECT_EQ(tapped, c.secondaryTap) << c.modes;
    }
}

TEST(TerminalViewMouse, ClickOnlyDragsSelectLocallyWithoutMotionReports) {
    View v;
    v.write("hello world\r\n\x1b[?9h\x1b[?1006h");
    v.press(0, 0);
    v.move(v.at(4, 0), Qt::LeftButton);
    v.release(4, 0);
    spin();
    EXPECT_EQ(v.sent, QStringList({ESC + "[<0;1;1M", ESC + "[<0;5;1m"}));
    EXPECT_EQ(v.controller.selectedText(*v.terminal), QStringLiteral("hello"));
}

TEST(TerminalViewMouse, TrackingSwitchedOffDuringADragSendsNoRelease) {
    View v;
    v.write("\x1b[?1002h\x1b[?1006h");
    v.press(1, 1);
    v.move(v.at(2, 1), Qt::LeftButton);
    v.write("\x1b[?1002l");
    v.move(v.at(3, 1), Qt::LeftButton);
    v.release(3, 1);
    spin();
    EXPECT_EQ(v.sent, QStringList({ESC + "[<0;2;2M", ESC + "[<32;3;2M"}));
    EXPECT_FALSE(v.controller.pointerHandlingSuspended());
}

TEST(TerminalViewWheel, AlternateAndMainBuffers) {
    const int lines = QApplication::wheelScrollLines();
    {
        // Up/down mode in a full-screen program: the wheel code at the pointer's cell.
        View v;
        v.write("\x1b[?1049h\x1b[?1000h\x1b[?1006h");
        v.wheel(4, 1, -1);
        EXPECT_EQ(v.sent, QStringList(QList<QString>(lines, ESC + "[<65;5;2M")));
    }
    {
        // Nobody reports the wheel: arrow keys instead.
        View v;
        v.write("\x1b[?1049h");
        v.wheel(4, 1, -1);
        EXPECT_EQ(v.allSent(), QString(ESC + "[B").repeated(lines));
        v.sent.clear();
        v.wheel(4, 1, 1);
        EXPECT_EQ(v.allSent(), QString(ESC + "[A").repeated(lines));
        // And the saved lines stay where they are.
        EXPECT_EQ(v.view->scrollController().topLine(), 0);
    }
    {
        // The main buffer scrolls its saved lines locally, also while tracked.
        View v;
        for (int i = 0; i < 60; ++i) v.write(QByteArray("line ") + QByteArray::number(i) + "\r\n");
        v.write("\x1b[?1000h\x1b[?1006h");
        const int bottom = v.view->scrollController().topLine();
        ASSERT_GT(bottom, 0);
        v.wheel(4, 1, 1);
        EXPECT_TRUE(v.sent.isEmpty()) << v.allSent().toStdString();
        EXPECT_EQ(v.view->scrollController().topLine(), bottom - lines);
        // Typing brings the newest lines back.
        QTest::keyClick(v.view.get(), Qt::Key_X);
        EXPECT_EQ(v.view->scrollController().topLine(), bottom);
    }
}

TEST(TerminalViewSelection, AutoScrollGoesUpLineByLineAndStopsAtTheOldestLine) {
    View v;
    for (int i = 0; i < 30; ++i) v.write(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    const int saved = v.terminal->scrollbackLines();
    ASSERT_EQ(saved, 7);
    v.press(3, 2);
    v.move(QPoint(v.at(3, 0).x(), -5), Qt::LeftButton);
    EXPECT_TRUE(v.view->autoScrolling());
    EXPECT_EQ(v.view->scrollController().topLine(), saved - 1); // one step at once
    ASSERT_TRUE(runUntil([&] { return !v.view->autoScrolling(); }, 3000));
    EXPECT_EQ(v.view->scrollController().topLine(), 0);
    v.release(3, 0);
    // From the oldest line to where the drag began.
    // From the anchor (column 3 of "line 9") up to column 3 of the oldest line.
    const QString selected = v.controller.selectedText(*v.terminal);
    EXPECT_TRUE(selected.startsWith(QStringLiteral("e 0\nline 1\n"))) << selected.toStdString();
    EXPECT_TRUE(selected.endsWith(QStringLiteral("line 8\nline"))) << selected.toStdString();
    // In the alternate buffer the user cannot scroll the saved lines.
    v.write("\x1b[?1049h");
    EXPECT_FALSE(v.view->scrollController().userScrollBy(-3));
}

TEST(TerminalViewSelection, DoubleClickSelectsAWordTripleClickALineAndTheShortcutsCopyAndPaste) {
    View v;
    QString pasted;
    v.view->pasteAction = [&](const QString &t) { pasted = t; };
    v.write("echo some-word here");
    QTest::mouseDClick(v.view.get(), Qt::LeftButton, {}, v.at(7, 0));
    EXPECT_EQ(v.controller.selectedText(*v.terminal), QStringLiteral("some-word"));
    QTest::mousePress(v.view.get(), Qt::LeftButton, {}, v.at(7, 0));
    QTest::mouseRelease(v.view.get(), Qt::LeftButton, {}, v.at(7, 0));
    EXPECT_EQ(v.controller.selectedText(*v.terminal), QStringLiteral("echo some-word here"));
    QTest::keyClick(v.view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo some-word here"));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted text"));
    QTest::keyClick(v.view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pasted, QStringLiteral("pasted text"));
    EXPECT_TRUE(v.sent.isEmpty()) << v.allSent().toStdString();
    QTest::keyClick(v.view.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(v.controller.selectedText(*v.terminal).startsWith(QStringLiteral("echo some-word here")));
}

TEST(TerminalViewKeys, GoThroughTheEncoder) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString expected;
    } cases[] = {
        {Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03")},
        {Qt::Key_A, {}, QStringLiteral("a")},
        {Qt::Key_B, Qt::AltModifier, ESC + "b"},
        {Qt::Key_Return, {}, QStringLiteral("\r")},
        {Qt::Key_Tab, {}, QStringLiteral("\t")},
        {Qt::Key_Backspace, {}, QStringLiteral("\x7f")},
        {Qt::Key_Up, {}, ESC + "[A"},
        {Qt::Key_F5, {}, ESC + "[15~"},
    };
    for (const auto &c : cases) {
        View v;
        QTest::keyClick(v.view.get(), c.key, c.mods);
        EXPECT_EQ(v.allSent(), c.expected) << QKeySequence(c.key | c.mods).toString().toStdString();
    }
    // Cursor keys follow the program's application mode.
    View v;
    v.write("\x1b[?1h");
    QTest::keyClick(v.view.get(), Qt::Key_Up);
    EXPECT_EQ(v.allSent(), ESC + "OA");
    // Input-method text is typed as it is committed.
    v.sent.clear();
    QInputMethodEvent im;
    im.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(v.view.get(), &im);
    EXPECT_EQ(v.allSent(), QStringLiteral("中文"));
}

TEST(TerminalViewPaint, AOneCellChangeRepaintsOnlyItsRow) {
    View v;
    v.write("\x1b[6;10H");
    ASSERT_TRUE(runUntil([&] { return v.view->paints() > 0; }));
    runFor(50);
    const qint64 before = v.view->paints();
    v.write("X");
    ASSERT_TRUE(runUntil([&] { return v.view->paints() > before; }));
    EXPECT_EQ(v.view->lastPaintedRows(), std::vector<int>({5}));
    EXPECT_EQ(v.terminal->cell(5, 9).text, QStringLiteral("X"));
    // Many writes within one frame give one paint.
    runFor(50);
    const qint64 start = v.view->paints();
    for (int i = 0; i < 20; ++i) v.terminal->write(QStringLiteral("y"));
    ASSERT_TRUE(runUntil([&] { return v.view->paints() > start; }));
    runFor(50);
    EXPECT_EQ(v.view->paints(), start + 1);
}

TEST(TerminalViewPaint, ColoursAndAttributesReachTheScreen) {
    View v;
    v.write("\x1b[31mR\x1b[0m\x1b[38;5;46mG\x1b[38;2;1;2;3mT\x1b[0m\x1b[7mV");
    EXPECT_EQ(v.terminal->cell(0, 0).foreground, qRgb(0xCD, 0x31, 0x31));
    EXPECT_EQ(v.terminal->cell(0, 1).foreground, qRgb(0x00, 0xFF, 0x00));
    EXPECT_EQ(v.terminal->cell(0, 2).foreground, qRgb(1, 2, 3));
    EXPECT_TRUE(v.terminal->cell(0, 3).reverse);
    ASSERT_TRUE(runUntil([&] { return v.view->paints() > 0; }));
    const QImage shot = v.view->grab().toImage();
    // The red R: some pixel of its cell has the palette's red.
    const QSizeF c = v.view->cellSize();
    bool red = false;
    for (int y = 0; y < int(c.height()); ++y)
        for (int x = 0; x < int(c.width()); ++x) red = red || shot.pixel(x, y) == qRgb(0xCD, 0x31, 0x31);
    EXPECT_TRUE(red);
    // A wide character takes two cells.
    v.write("\r\n中");
    EXPECT_EQ(v.terminal->cell(1, 0).width, 2);
}

// The names "ls" colours blue stay readable on the background the view
// draws, on the page of either look.
TEST(TerminalViewPaint, BlueNamesStayReadableOnEitherLooksPage) {
    for (const ThemeLook *look : {&MyTheme::lightTheme(), &MyTheme::darkTheme()}) {
        const QColor page = look->palette.color(QPalette::Window);
        SCOPED_TRACE(page.name().toStdString());
        View v(page);
        v.write("\x1b[1;34mDocuments\x1b[0m  \x1b[34mDesktop\x1b[0m");
        ASSERT_TRUE(runUntil([&] { return v.view->paints() > 0; }));
        const QImage shot = v.pageWidget->grab().toImage();
        const QSizeF c = v.view->cellSize();
        const QColor background = shot.pixelColor(int(c.width() * 40.5), int(c.height() * 10.5));
        EXPECT_GE(contrast(QColor(v.terminal->cell(0, 0).foreground), background), 3.0);
        EXPECT_GE(contrast(QColor(v.terminal->cell(0, 11).foreground), background), 3.0);
        EXPECT_GE(contrast(QColor::fromRgba(v.view->theme().foreground), background), 4.5);
    }
}

// A row of words is drawn as one text with its blanks: every glyph must
// still land on its own cell, as where it stands alone.
TEST(TerminalViewPaint, WordsDrawnTogetherLandOnTheirCells) {
    View v;
    v.write("ab  cd e\r\nab\r\n    cd\r\n       e");
    ASSERT_TRUE(runUntil([&] { return v.view->paints() > 0; }));
    runFor(50);
    const QImage shot = v.view->grab().toImage();
    const QSizeF c = v.view->cellSize();
    auto cellImage = [&](int col, int row) {
        return shot.copy(QRectF(col * c.width(), row * c.height(), c.width(), c.height()).toAlignedRect());
    };
    struct Case {
        int col, aloneRow;
    } cases[] = {{0, 1}, {1, 1}, {4, 2}, {5, 2}, {7, 3}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.col);
        const QImage together = cellImage(k.col, 0), alone = cellImage(k.col, k.aloneRow);
        EXPECT_EQ(together, alone);
        EXPECT_NE(together, cellImage(3, 0)) << "the glyph is drawn at all";
    }
}

} // namespace
} // namespace velmora::testing
