/*
 * Tests how window frames are turned into stored text, saved after a delay and put back on a
 * screen. Most tests script the core's answers, let the position service save or restore a window,
 * then compare the logged writes or the real widget geometry. Time comes from fake timers, so a
 * delayed save or a later full-screen switch happens when a test advances them. A scripted answer
 * that is not read stays queued, so tests script just what the call will ask for. Parsing, size
 * defaults and the overlap rule are tested directly, without windows.
 */
#include "windows_fixture.h"

#include <QScreen>

namespace velmora::testing {
namespace {

class Positions : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        makeServices();
        prefix = windowFramePrefix(*impl);
    }
    QString key(WindowType t) const { return prefix + windowTypeName(t); }
    std::vector<nlohmann::json> writes(WindowType t) const {
        std::vector<nlohmann::json> out;
        for (const auto &a : loggedCalls("set_local_ui_option"))
            if (a["k"] == key(t).toStdString()) out.push_back(a);
        return out;
    }
    std::vector<nlohmann::json> peerWrites() const { return loggedCalls("main_set_peer_ui_option_sync"); }
    // Sub windows 1..n with a known frame.
    void makeWindows(int n) {
        // The ids count up from 1, which the tests rely on when they name window 1 or 3. The
        // windows are shown because saving skips hidden ones.
        for (int i = 0; i < n; ++i) {
            const int id = run(facility->createWindow("{}"));
            window(id).widget->move(11, 12);
            window(id).widget->resize(333, 222);
            window(id).widget->show();
        }
        spin();
    }
    // Builds the text with the class under test, so both sides of a comparison share its number
    // form; the exact text is pinned in the LastWindowPositionText test.
    static std::string record(double w, double h, double x, double y, bool max = false, bool full = false) {
        LastWindowPosition p{w, h, x, y, max, full};
        return p.toString().toStdString();
    }
    // Position of the frame and size of the content, as the controls use them.
    QRect frameOf(int id) { return QRect(window(id).widget->pos(), window(id).widget->size()); }
    QString prefix;
};

TEST(LastWindowPositionText, ParsesOnlyStoredNumberForms) {
    // Numbers must carry a decimal part, flags must be true or false, and null is accepted in the
    // fields. The first four rejected rows each spoil one field: 800 as width, 0 as offset, a
    // quoted true, and 1 as a flag. The others have a quoted width with the rest absent, an array
    // as root, and plain text.
    struct Case {
        const char *text;
        bool accepted;
    } cases[] = {
        {R"({"width":1280.0,"height":720.0,"offsetWidth":10.5,"offsetHeight":-20.0,"isMaximized":true,"isFullscreen":false})",
         true},
        {R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":null,"isFullscreen":null})",
         true},
        {R"({"width":800,"height":600.0,"offsetWidth":0.0,"offsetHeight":0.0,"isMaximized":false,"isFullscreen":false})",
         false},
        {R"({"width":800.0,"height":600.0,"offsetWidth":0,"offsetHeight":0.0,"isMaximized":false,"isFullscreen":false})",
         false},
        {R"({"width":800.0,"height":600.0,"offsetWidth":0.0,"offsetHeight":0.0,"isMaximized":"true","isFullscreen":false})",
         false},
        {R"({"width":800.0,"height":600.0,"offsetWidth":0.0,"offsetHeight":0.0,"isMaximized":false,"isFullscreen":1})",
         false},
        {R"({"width":"800.0"})", false},
        {R"([1280.0])", false},
        {R"(not json)", false},
    };
    for (const auto &c : cases) {
        const auto p = LastWindowPosition::loadFromString(QString::fromUtf8(c.text));
        EXPECT_EQ(p.has_value(), c.accepted) << c.text;
        if (p && c.accepted) {
            EXPECT_EQ(p->toString(), QString::fromUtf8(c.text)) << "written back as stored";
        }
    }
    EXPECT_FALSE(LastWindowPosition::loadFromString(""));
    // Whole numbers gain a decimal part on writing, 1280 becoming 1280.0, because the reader
    // refuses the bare form. A flag without a value is written as null and read back as absent.
    const LastWindowPosition whole{1280, 720, 0, 25, false, std::nullopt};
    EXPECT_EQ(
        whole.toString(),
        R"({"width":1280.0,"height":720.0,"offsetWidth":0.0,"offsetHeight":25.0,"isMaximized":false,"isFullscreen":null})");
    EXPECT_EQ(*LastWindowPosition::loadFromString(whole.toString()), whole);
}

TEST_F(Positions, KeysFollowTheEdition) {
    scriptBool("is_incoming_only", true);
    EXPECT_EQ(windowFramePrefix(*impl), "wm_incoming_");
    scriptBool("is_incoming_only", false);
    scriptBool("is_outgoing_only", true);
    EXPECT_EQ(windowFramePrefix(*impl), "wm_outgoing_");
    scriptBool("is_incoming_only", false);
    scriptBool("is_outgoing_only", false);
    EXPECT_EQ(windowFramePrefix(*impl), "wm_");

    scriptBool("is_incoming_only", false);
    scriptBool("is_outgoing_only", true);
    // A separate service is built after the edition answers are scripted, so its key must follow
    // them and not the prefix the fixture took earlier. The last argument of the save, true,
    // writes without the delay.
    WindowPositions outgoing(*facility, 0, *impl, screens, timers);
    mainWidget->show();
    run(outgoing.saveWindowPosition(WindowType::Main, std::nullopt, true));
    ASSERT_FALSE(loggedCalls("set_local_ui_option").empty());
    EXPECT_EQ(loggedCalls("set_local_ui_option").back()["k"], "wm_outgoing_Main");
}

TEST_F(Positions, FiveMovesInASecondWriteOnceAndCloseWritesAtOnce) {
    mainWidget->show();
    spin();
    // The moves come at 0, 200, 400, 600 and 800 ms, and each save call starts the one-second wait
    // again. The loop ends at 1000 ms, so 799 more reaches 1799, still too early, and 1 more
    // reaches 1800. The single write holds the last place, 100 + 10 * 4 = 140.
    for (int i = 0; i < 5; ++i) {
        mainWidget->move(100 + 10 * i, 100);
        run(positions->saveWindowPosition(WindowType::Main, std::nullopt));
        timers.advance(200);
    }
    // The last move was at 800 ms; its save is due at 1800 ms.
    timers.advance(799);
    EXPECT_TRUE(writes(WindowType::Main).empty());
    timers.advance(1);
    spin();
    ASSERT_EQ(writes(WindowType::Main).size(), 1u);
    EXPECT_EQ(
        writes(WindowType::Main)[0]["v"],
        R"({"width":800.0,"height":600.0,"offsetWidth":140.0,"offsetHeight":100.0,"isMaximized":false,"isFullscreen":false})");

    // Unchanged and nothing pending: nothing to write, even when closing.
    run(positions->saveWindowPosition(WindowType::Main, std::nullopt, true));
    EXPECT_EQ(writes(WindowType::Main).size(), 1u);

    mainWidget->move(300, 200);
    run(positions->saveWindowPosition(WindowType::Main, std::nullopt));
    // The call before this one left a save pending. This one must write at once and drop it, or
    // the timer would still fire for a window that is closing.
    run(positions->saveWindowPosition(WindowType::Main, std::nullopt, true));
    ASSERT_EQ(writes(WindowType::Main).size(), 2u) << "closing writes at once";
    EXPECT_FALSE(positions->savePending());
    timers.advance(2000);
    EXPECT_EQ(writes(WindowType::Main).size(), 2u) << "the pending save was cancelled";
}

TEST_F(Positions, SubWindowsNeedAnId) {
    // await gives back the outcome, so the error can be checked: without an id there is no telling
    // which sub window is meant.
    const auto out = await(positions->saveWindowPosition(WindowType::RemoteDesktop, std::nullopt, true));
    EXPECT_TRUE(out.error);
    // A hidden window is not saved.
    makeWindows(1);
    window(1).widget->hide();
    run(positions->saveWindowPosition(WindowType::FileTransfer, 1, true));
    EXPECT_TRUE(writes(WindowType::FileTransfer).empty());
}

TEST_F(Positions, AMaximisedRemoteWindowKeepsItsLastNormalFrame) {
    makeWindows(1);
    // The window names its peers as a comma-separated list, and saving writes a record for each of
    // them besides the window's own.
    window(1).answer = [](const QString &m, const QVariant &) {
        return m == "get_remote_list" ? QVariant(QStringLiteral("p1,p2")) : QVariant();
    };
    window(1).widget->showMaximized();
    spin();
    ASSERT_TRUE(window(1).widget->isMaximized());
    // While maximised, the widget's size is not the one to go back to, so the stored normal frame
    // is kept and the maximised flag set on it. The peer answers are read in list order: p1 has a
    // record and keeps its 900 x 500, while p2 has none and takes the window's 1000 x 700.
    scriptText("get_local_ui_option", record(1000, 700, 50, 60));
    scriptText("main_get_peer_ui_option_sync", record(900, 500, 5, 6));
    scriptText("main_get_peer_ui_option_sync", "");
    run(positions->saveWindowPosition(WindowType::RemoteDesktop, 1, true));
    ASSERT_EQ(writes(WindowType::RemoteDesktop).size(), 1u);
    EXPECT_EQ(writes(WindowType::RemoteDesktop)[0]["v"], record(1000, 700, 50, 60, true));
    const auto peers = peerWrites();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0]["id"], "p1");
    EXPECT_EQ(peers[0]["v"], record(900, 500, 5, 6, true));
    EXPECT_EQ(peers[1]["id"], "p2");
    EXPECT_EQ(peers[1]["v"], record(1000, 700, 50, 60, true));
}

TEST_F(Positions, ANormalRemoteWindowGivesEachPeerItsFrame) {
    makeWindows(1);
    window(1).answer = [](const QString &m, const QVariant &) {
        return m == "get_remote_list" ? QVariant(QStringLiteral("p1")) : QVariant();
    };
    run(positions->saveWindowPosition(WindowType::RemoteDesktop, 1, true));
    ASSERT_EQ(peerWrites().size(), 1u);
    EXPECT_EQ(peerWrites()[0]["v"], record(333, 222, 11, 12));
    EXPECT_EQ(peerWrites()[0]["k"], key(WindowType::RemoteDesktop).toStdString());
}

TEST_F(Positions, RestoreOffsetsByWindowAndDisplay) {
    // The screen is large enough that fitting moves nothing, so the differences below come from
    // the offsets alone.
    screens.list = {{QRectF(0, 0, 3840, 2160), QRectF(0, 0, 3840, 2160), 1.0}};
    makeWindows(3);
    // The records place the window at 100, 100. For session windows, a frame from the shared
    // record is shifted by 90 for window 3, and a display number adds 30 times its value: 100 + 90
    // = 190, 100 + 30 = 130, 100 + 90 + 60 = 250. A peer's own record without a display is used as
    // it is, and the file transfer window is not shifted.
    struct Case {
        WindowType type;
        std::string peerRecord;
        std::optional<int> display;
        QPoint expected;
    } cases[] = {
        {WindowType::RemoteDesktop, "", std::nullopt, {190, 190}},
        {WindowType::RemoteDesktop, record(640, 480, 100, 100), std::nullopt, {100, 100}},
        {WindowType::RemoteDesktop, record(640, 480, 100, 100), 1, {130, 130}},
        {WindowType::ViewCamera, "", 2, {250, 250}},
        {WindowType::FileTransfer, "", std::nullopt, {100, 100}},
    };
    for (const auto &c : cases) {
        const bool sessionKind = c.type == WindowType::RemoteDesktop || c.type == WindowType::ViewCamera;
        // Session windows ask for the peer's record first and read the shared one if that is
        // empty. An answer scripted but not read would be left over for the next case.
        if (sessionKind) scriptText("main_get_peer_ui_option_sync", c.peerRecord);
        if (c.peerRecord.empty()) scriptText("get_local_ui_option", record(640, 480, 100, 100));
        run(positions->restoreWindowPosition(c.type, 3, sessionKind ? std::optional<QString>("p") : std::nullopt,
                                             c.display));
        EXPECT_EQ(frameOf(3), QRect(c.expected, QSize(640, 480)))
            << windowTypeName(c.type).toStdString() << " peer record: " << !c.peerRecord.empty();
    }
}

TEST_F(Positions, ARestoredFrameFitsTheScreenItOpensOn) {
    makeWindows(1);
    // Screens in logical pixels: the physical size over the scale factor,
    // less a 25-pixel panel at the top.
    auto screenOf = [](double w, double h, double scale) {
        // Only the top edge moves down: 1920 x 1080 at 1.5 gives a frame of 1280 x 720 and a
        // usable area of 1280 x 695 starting at y = 25.
        const QRectF frame(0, 0, w / scale, h / scale);
        return ScreenInfo{frame, frame.adjusted(0, 25, 0, 0), scale};
    };
    // A side that is too long is cut to the usable area, and a frame that hangs over is shifted
    // until its far edge meets the screen's. At 1.5, 600 + 1000 passes 1280, so x becomes 1280 -
    // 1000 = 280 and y becomes 720 - 640 = 80. The last row has 20 pixels on this screen, enough
    // to be accepted, and x becomes 1920 - 1800 = 120.
    const struct {
        const char *name;
        ScreenInfo screen;
        std::string stored;
        QRect expected;
    } cases[] = {
        {"1920 x 1080 at 1, fits", screenOf(1920, 1080, 1), record(1000, 640, 100, 100), {100, 100, 1000, 640}},
        {"1920 x 1080 at 1.5, fits", screenOf(1920, 1080, 1.5), record(1000, 640, 100, 50), {100, 50, 1000, 640}},
        {"1920 x 1080 at 1.5, moved in", screenOf(1920, 1080, 1.5), record(1000, 640, 600, 300), {280, 80, 1000, 640}},
        {"1920 x 1080 at 2", screenOf(1920, 1080, 2), record(1280, 720, 100, 100), {0, 25, 960, 515}},
        {"1280 x 720 at 1", screenOf(1280, 720, 1), record(1280, 720, 0, 0), {0, 25, 1280, 695}},
        {"1280 x 720 at 1.5", screenOf(1280, 720, 1.5), record(1000, 640, 40, 40), {0, 25, 853, 455}},
        {"1280 x 720 at 2", screenOf(1280, 720, 2), record(1000, 640, 10, 30), {0, 25, 640, 335}},
        {"a frame from a 4K screen", screenOf(1920, 1080, 1), record(3000, 1800, 200, 100), {0, 25, 1920, 1055}},
        {"a frame from a screen right of this one",
         screenOf(1920, 1080, 1),
         record(1800, 1000, 1900, 100),
         {120, 80, 1800, 1000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screens.list = {c.screen};
        // The hidden main window has no decoration yet: the frame is exact.
        scriptText("get_local_ui_option", c.stored);
        run(positions->restoreWindowPosition(WindowType::Main, std::nullopt));
        EXPECT_EQ(QRect(mainWidget->pos(), mainWidget->size()), c.expected);
        // The shown file window's decoration counts: the whole window fits,
        // a side that fitted keeps its length, one that did not fills the screen.
        scriptText("get_local_ui_option", c.stored);
        run(positions->restoreWindowPosition(WindowType::FileTransfer, 1));
        const QRect frame = frameOf(1);
        const QRect outer = window(1).widget->frameGeometry();
        const QRect visible = c.screen.visibleFrame.toRect();
        EXPECT_TRUE(visible.contains(outer))
            << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
        const auto stored = LastWindowPosition::loadFromString(QString::fromStdString(c.stored));
        // The stored size covers the content only, so what the decoration adds is counted in
        // before deciding whether a side fitted. The tolerance of 1 takes up rounding, as with a
        // logical width of 853.33.
        const int extraW = outer.width() - frame.width(), extraH = outer.height() - frame.height();
        if (*stored->width + extraW <= visible.width()) {
            EXPECT_EQ(frame.width(), int(*stored->width));
        } else EXPECT_NEAR(outer.width(), visible.width(), 1);
        if (*stored->height + extraH <= visible.height()) {
            EXPECT_EQ(frame.height(), int(*stored->height));
        } else EXPECT_NEAR(outer.height(), visible.height(), 1);
    }
}

TEST(RestoreSize, OutOfRangeSizesTakeTheDefaults) {
    // The sides are checked separately: one that is missing or out of range takes its default,
    // 1280 or 720, while the other is kept. 1 and 6480 are still in range, 0.5 and 7000 are not.
    EXPECT_EQ(adjustRestoreMainWindowSize(0, 500), QSizeF(1280, 500));
    EXPECT_EQ(adjustRestoreMainWindowSize(7000, 500), QSizeF(1280, 500));
    EXPECT_EQ(adjustRestoreMainWindowSize(6480, 0.5), QSizeF(6480, 720));
    EXPECT_EQ(adjustRestoreMainWindowSize(std::nullopt, std::nullopt), QSizeF(1280, 720));
    EXPECT_EQ(adjustRestoreMainWindowSize(1, 1), QSizeF(1, 1));
}

TEST(RestoreOffset, APositionMustOverlapAScreenByTenPixels) {
    // For a window of 800 x 600, left = -790 puts the right edge at 10, and left = 3830 leaves
    // 3840 - 3830 = 10; one pixel further out is refused. With no screen known the same limits
    // hold sideways, and a top of -1 is refused.
    const QList<ScreenInfo> two = {{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1.0},
                                   {QRectF(1920, 0, 1920, 1080), QRectF(1920, 0, 1920, 1080), 1.0}};
    struct Case {
        double left, top;
        QList<ScreenInfo> screens;
        bool accepted;
    } cases[] = {
        {100, 100, two, true},   {3830, 100, two, true}, // 10 pixels on the second screen
        {3831, 100, two, false},                         // 9 pixels
        {-790, 100, two, true},                          // 10 pixels on the first
        {-791, 100, two, false}, {100, 1070, two, true}, // 10 pixels above the bottom
        {100, -584, two, false}, // 9 pixels below the panel of the first, above the second's top
        {3830, 0, {}, true},     // no screen known: the 3840 box
        {3831, 0, {}, false},    {0, -1, {}, false},     {-790, 0, {}, true}, {-791, 0, {}, false},
    };
    for (const auto &c : cases) {
        // This step only accepts or refuses: an accepted place comes back unchanged even if most
        // of the window hangs over. Shifting it onto the screen is a separate part of restoring.
        const auto p = adjustRestoreMainWindowOffset(c.left, c.top, 800, 600, c.screens);
        EXPECT_EQ(p.has_value(), c.accepted) << c.left << "," << c.top << " screens " << c.screens.size();
        if (p) {
            EXPECT_EQ(*p, QPointF(c.left, c.top));
        }
    }
    EXPECT_FALSE(adjustRestoreMainWindowOffset(std::nullopt, 0, 800, 600, two));
}

TEST_F(Positions, TheMainWindowComesBackWhereItWasInEveryEdition) {
    struct Edition {
        const char *name;
        bool incomingOnly, outgoingOnly;
        bool maximisedAgain;
    };
    // The maximised state comes back except in the incoming-only edition, for which the size is
    // not checked either.
    for (const Edition e : {Edition{"outgoing only", false, true, true}, Edition{"both ways", false, false, true},
                            Edition{"incoming only", true, false, false}}) {
        for (bool maximized : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (maximized ? ", maximised" : ""));
            scriptBool("is_incoming_only", e.incomingOnly);
            scriptBool("is_outgoing_only", e.outgoingOnly);
            WindowPositions restore(*facility, 0, *impl, screens, timers);
            // The window starts from a known frame that differs from the stored one, so a match
            // below cannot be left over from the previous round.
            mainWidget->showNormal();
            mainWidget->resize(800, 600);
            mainWidget->move(5, 5);
            scriptText("get_local_ui_option",
                       LastWindowPosition{900, 500, 140, 80, maximized, false}.toString().toStdString());
            run(restore.restoreWindowPosition(WindowType::Main, std::nullopt));
            EXPECT_EQ(mainWidget->isMaximized(), maximized && e.maximisedAgain);
            // Leaving the maximised state brings up the normal frame, so this also shows that the
            // stored frame was applied and not just the flag.
            mainWidget->showNormal();
            EXPECT_EQ(mainWidget->pos(), QPoint(140, 80));
            if (!e.incomingOnly) {
                EXPECT_EQ(mainWidget->size(), QSize(900, 500));
            }
        }
    }
}

TEST_F(Positions, AFrameOffEveryScreenRestoresCentred) {
    mainWidget->move(5, 5);
    // The place lies on no screen and is refused, but the size is still used. Half the width, 400,
    // added to x must give the middle of the usable area; QRect::center rounds, hence the
    // tolerance of 1.
    scriptText("get_local_ui_option", record(800, 600, 5000, 5000));
    run(positions->restoreWindowPosition(WindowType::Main, std::nullopt));
    const QRect area = mainWidget->screen()->availableGeometry();
    EXPECT_EQ(mainWidget->size(), QSize(800, 600));
    EXPECT_NEAR(mainWidget->pos().x() + 400, area.center().x(), 1);
}

TEST_F(Positions, UnreadableOrDisabledRecordsLeaveTheFrame) {
    makeWindows(1);
    // The width is 800 and not 800.0, so the whole record is refused and its valid offsets are not
    // used either.
    scriptText(
        "get_local_ui_option",
        R"({"width":800,"height":600.0,"offsetWidth":10.0,"offsetHeight":10.0,"isMaximized":false,"isFullscreen":false})");
    run(positions->restoreWindowPosition(WindowType::FileTransfer, 1));
    EXPECT_EQ(frameOf(1), QRect(11, 12, 333, 222));

    // With this variable set to 1 the restore stops before it reads the record. The direct read
    // further down proves it by getting the answer that is still queued.
    scriptText("main_get_env", "1");
    scriptText("get_local_ui_option", record(800, 600, 10, 10));
    run(positions->restoreWindowPosition(WindowType::FileTransfer, 1));
    EXPECT_EQ(frameOf(1), QRect(11, 12, 333, 222));
    EXPECT_EQ(loggedCalls("main_get_env").back()["key"], "DISABLE_VELMORA_RESTORE_WINDOW_POSITION");
    // The unused scripted record is still queued: nothing read it.
    EXPECT_EQ(impl->getLocalUiOption("x"), QString::fromStdString(record(800, 600, 10, 10)));

    // Saving goes on.
    run(positions->saveWindowPosition(WindowType::FileTransfer, 1, true));
    EXPECT_EQ(writes(WindowType::FileTransfer).size(), 1u);
}

TEST_F(Positions, FullScreenAndMaximisedSubWindowsAreReappliedLater) {
    makeWindows(2);
    // Another window: asked by message after 300 ms, its frame untouched.
    scriptText("get_local_ui_option", record(800, 600, 10, 10, false, true));
    run(positions->restoreWindowPosition(WindowType::FileTransfer, 1));
    EXPECT_EQ(frameOf(1), QRect(11, 12, 333, 222));
    timers.advance(299);
    EXPECT_TRUE(window(1).received.empty());
    timers.advance(1);
    runUntil([&] { return !window(1).received.empty(); }, 1000);
    ASSERT_EQ(window(1).methods(), QStringList{"set_fullscreen"});
    EXPECT_EQ(window(1).received[0].argument.toString(), "true");

    // The window restoring itself switches its own state.
    std::vector<bool> own;
    // Built for window 2 and restoring window 2, so the switch goes through its own hook and no
    // message is sent. isFullscreen reports false, which leaves a switch to be made.
    WindowPositions self(*facility, 2, *impl, screens, timers,
                         {.isFullscreen = [] { return false; }, .setFullscreen = [&](bool on) { own.push_back(on); }});
    scriptText("get_local_ui_option", record(800, 600, 10, 10, false, true));
    run(self.restoreWindowPosition(WindowType::FileTransfer, 2));
    timers.advance(300);
    EXPECT_EQ(own, std::vector<bool>{true});
    EXPECT_TRUE(window(2).received.empty());

    // Maximised: the frame at once (below the screen's 25-pixel panel, whose
    // area no window takes), maximised 300 ms later.
    scriptText("get_local_ui_option", record(800, 600, 10, 10, true, false));
    run(positions->restoreWindowPosition(WindowType::FileTransfer, 1));
    EXPECT_EQ(frameOf(1), QRect(10, 25, 800, 600));
    // Checked before the timer runs: the stored frame has to be in place while the window is still
    // normal, so that there is a frame to go back to from maximised.
    EXPECT_FALSE(window(1).widget->isMaximized());
    timers.advance(300);
    EXPECT_TRUE(window(1).widget->isMaximized());
}

} // namespace
} // namespace velmora::testing
