// Relative mouse mode of a session: the input model's own relative mouse
// model on the stand-in core, with a host channel and a window of the test's
// own and a hand-driven clock.
#include "input_fixture.h"

#include "app_entry.h"
#include "models/relative_mouse_model.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "platform/platform_channel.h"
#include "support/fake_clock.h"

#include <QVariantMap>

namespace velmora::testing {
namespace {

using Msgs = std::vector<std::string>;

// Both markers are compared as exact strings, so key order and quoting count. Enabling is
// announced as a relative move of 0, 0 that carries the flag, while disabling sends the flag
// alone.
const std::string kEnableMarker = R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})";
const std::string kDisableMarker = R"({"relative_mouse_mode":"0"})";

// The host side of the window's channel: answers the two capture requests
// (after a delay on the test's clock) and calls the app's handler back.
struct FakeHost : HostChannel {
    // Read when an answer is delayed, so it must point at a clock before answerDelayMs goes above
    // 0. A fresh FakeHost has null here until SetUp fills it in again.
    FakeClock *clock = nullptr;
    int answerDelayMs = 0;
    QVariant enableAnswer = true;
    // When set, the enable request ends in an exception and enableAnswer is not looked at.
    bool enableFails = false;
    // Filled before the delay starts, so a test can count requests that have not been answered
    // yet.
    QStringList calls;
    MethodCallHandler app;

    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &) override {
        calls << method;
        // The copy is taken before the first suspension. The parameter is a reference, and the
        // caller's string may be gone by the time the delay ends and the name is compared.
        const QString name = method;
        if (answerDelayMs > 0) co_await delayOn(*clock, answerDelayMs);
        if (name == QLatin1String("enableNativeRelativeMouseMode")) {
            if (enableFails) throw MethodCallError(QStringLiteral("grab"), QStringLiteral("refused"));
            co_return QVariant(enableAnswer); // a copy: the task moves what it returns
        }
        co_return QVariant(true);
    }
    void setMethodCallHandler(MethodCallHandler handler) override { app = std::move(handler); }
    // Needs the handler the app passed to setMethodCallHandler, so the tests turn the mode on
    // first. It waits for the handler's task, so what the call caused can be checked straight
    // afterwards.
    void call(const QString &method, const QVariant &argument) { awaitValue(app(method, argument)); }
};

struct FakeWindow : RelativeMouseWindow {
    explicit FakeWindow(FakeHost &host) : platform(host) {}
    QxPlatformChannel *hostChannel() override { return &platform; }
    UiClock &clock() override { return fakeClock; }
    std::optional<QRect> frame() override { return frameRect; }
    std::optional<double> contentHeight() override { return height; }

    QxPlatformChannel platform;
    FakeClock fakeClock;
    std::optional<QRect> frameRect = QRect(100, 50, 1000, 730);
    std::optional<double> height = 700.0;
};

// Joins the base fixture's model and session to a host and a window the test controls. A request
// goes from the model through the window's channel to FakeHost, and its answer waits on the
// window's fake clock, so a test can stop between request and answer.
class RelativeMouse : public InputTest {
protected:
    void SetUp() override {
        // The window goes into the session before the base SetUp, and the model is touched after
        // it. The image size comes last and is a condition for enabling:
        // AViewNotLaidOutYetIsNotReady repeats these steps without it and is refused.
        window = std::make_shared<FakeWindow>(host);
        host.clock = &window->fakeClock;
        session.relativeWindow = window;
        InputTest::SetUp();
        model->setModeHooks(nullptr); // the session's own modes
        model->updateImageViewSize(QSize(800, 600));
    }
    RelativeMouseModel &relative() { return model->relativeMouse(); }
    // Turns the mode on and lets the host's answer arrive.
    void turnOn() {
        // A failed ASSERT leaves this helper and not the calling test. Clearing the log at the end
        // keeps the enable marker out of later comparisons, but host.calls still holds the enable
        // request.
        ASSERT_TRUE(model->setRelativeMouseMode(true));
        spin();
        ASSERT_TRUE(model->relativeModeOn());
        clearLog();
    }
    void advance(int ms) {
        // Moving the clock makes delayed work due, and spin() then lets the coroutines waiting on
        // it run before the next expectation.
        window->fakeClock.advance(ms);
        spin();
    }
    QVariantMap delta(QVariant dx, QVariant dy) { return {{"dx", dx}, {"dy", dy}}; }

    FakeHost host;
    std::shared_ptr<FakeWindow> window;
};

TEST_F(RelativeMouse, SupportFollowsThePeersPlatformAndVersion) {
    const struct {
        const char *platform;
        const char *version;
        bool supported;
    } cases[] = {
        {"Windows", "", false},    {"Windows", "1.4.4", false}, {"Windows", "1.4.5", true},
        {"Mac OS", "1.4.6", true}, {"Linux", "1.4.6", false},
    };
    // The last row leaves the session as Linux 1.4.6, and the refusal after the loop relies on
    // that. For Windows the boundary is inclusive: 1.4.4 is refused and 1.4.5 accepted.
    for (const auto &c : cases) {
        session.platform = QString::fromLatin1(c.platform);
        session.version = QString::fromLatin1(c.version);
        EXPECT_EQ(model->isRelativeMouseModeSupported(), c.supported) << c.platform << " " << c.version;
    }
    // An unsupported peer is told so and asks the host nothing.
    EXPECT_FALSE(model->setRelativeMouseMode(true));
    EXPECT_EQ(session.toasts, QStringList{"rel-mouse-not-supported-peer-tip"});
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(RelativeMouse, TheModeIsOnOnlyOnceTheHostAgrees) {
    host.answerDelayMs = 50;
    // True means that the request was made, not that the mode is on. spin() does not move the fake
    // clock, so the 50 ms answer stays pending until advance(50) reaches it exactly.
    EXPECT_TRUE(model->setRelativeMouseMode(true));
    spin();
    EXPECT_FALSE(model->relativeModeOn()) << "on before the host answered";
    advance(50);
    EXPECT_TRUE(model->relativeModeOn());
    EXPECT_TRUE(relative().isNativeOwner());
    EXPECT_EQ(sentMouse(), Msgs{kEnableMarker});
    EXPECT_EQ(session.toasts, QStringList{"Alt＋點一下退出相對滑鼠"});
}

TEST_F(RelativeMouse, RefusalsLeaveTheModeOffWithoutAWord) {
    const struct {
        const char *what;
        std::function<void(FakeSession &, FakeHost &)> arrange;
        // Also the expected return value. Missing permission and a camera view are found before
        // the host is asked and give false; the host's own refusals arrive later, so the call has
        // already returned true.
        bool asked;
    } cases[] = {
        {"no keyboard permission", [](FakeSession &s, FakeHost &) { s.keyboard = false; }, false},
        {"a camera view", [](FakeSession &s, FakeHost &) { s.cameraView = true; }, false},
        {"the host refuses", [](FakeSession &, FakeHost &h) { h.enableAnswer = false; }, true},
        {"the host answers no truth value", [](FakeSession &, FakeHost &h) { h.enableAnswer = QStringLiteral("yes"); },
         true},
        {"the host fails", [](FakeSession &, FakeHost &h) { h.enableFails = true; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new model. The session and host are reset between TearDown and SetUp
        // because SetUp writes the window and clock into them, and arrange comes last so that the
        // reset cannot undo it. The test runner's final TearDown pairs with the last SetUp here.
        TearDown();
        session = FakeSession();
        host = FakeHost();
        SetUp();
        c.arrange(session, host);
        EXPECT_EQ(model->setRelativeMouseMode(true), c.asked);
        // The text "yes" would turn into true if QVariant converted it, so this row shows that the
        // type of the answer is checked and not just its converted value.
        spin();
        EXPECT_FALSE(model->relativeModeOn());
        EXPECT_FALSE(relative().isNativeOwner());
        EXPECT_TRUE(session.toasts.isEmpty()) << session.toasts.join(", ").toStdString();
        EXPECT_EQ(sentMouse(), Msgs{});
    }
}

TEST_F(RelativeMouse, AViewNotLaidOutYetIsNotReady) {
    // Repeats the fixture's SetUp by hand without updateImageViewSize, so the model has no view
    // size. Unlike the silent refusals above, this one gives the user a message.
    TearDown();
    session = FakeSession();
    window = std::make_shared<FakeWindow>(host);
    host.clock = &window->fakeClock;
    session.relativeWindow = window;
    InputTest::SetUp();
    model->setModeHooks(nullptr);
    EXPECT_FALSE(model->setRelativeMouseMode(true));
    EXPECT_EQ(session.toasts, QStringList{"rel-mouse-not-ready-tip"});
}

TEST_F(RelativeMouse, OfTwoQuickEnablesOnlyTheSecondCounts) {
    host.answerDelayMs = 30;
    EXPECT_TRUE(model->setRelativeMouseMode(true));
    EXPECT_TRUE(model->setRelativeMouseMode(true));
    // Two requests bring the counter to 2, and both answers fall due at 30 ms. One marker and one
    // toast show that the answer to the first request no longer counts.
    EXPECT_EQ(relative().enableGeneration(), 2);
    advance(30);
    EXPECT_TRUE(model->relativeModeOn());
    EXPECT_EQ(sentMouse(), Msgs{kEnableMarker}) << "the first answer turned the mode on too";
    EXPECT_EQ(session.toasts.size(), 1);
}

TEST_F(RelativeMouse, ASwitchOffBeforeTheHostAnswersKeepsItOffAndLetsTheHostGo) {
    host.answerDelayMs = 30;
    EXPECT_TRUE(model->setRelativeMouseMode(true));
    EXPECT_TRUE(model->setRelativeMouseMode(false));
    advance(30);
    // FakeHost delays the disable answer by 30 ms as well. The second step covers a disable
    // request that is made when the late enable answer arrives, since the host has taken the mouse
    // by then and must be told to let go.
    advance(30);
    EXPECT_FALSE(model->relativeModeOn());
    EXPECT_FALSE(relative().isNativeOwner());
    EXPECT_EQ(host.calls.count("disableNativeRelativeMouseMode"), 1);
    EXPECT_EQ(sentMouse(), Msgs{kDisableMarker});
}

TEST_F(RelativeMouse, ASecondSessionOfTheWindowIsRefusedWhileTheFirstHoldsTheHost) {
    turnOn();
    FakeSession other;
    other.relativeWindow = window;
    // The second model shares the core and the window with the first but has its own session. Its
    // enable call returns true and the mode still stays off, so callers must look at
    // relativeModeOn() for the outcome.
    InputModel second(*impl, other, std::make_unique<FakeLocks>(&locks));
    second.updateImageViewSize(QSize(800, 600));
    EXPECT_TRUE(second.setRelativeMouseMode(true));
    spin();
    EXPECT_FALSE(second.relativeModeOn());
    EXPECT_TRUE(relative().isNativeOwner());
    EXPECT_EQ(host.calls.count("enableNativeRelativeMouseMode"), 1) << "the second asked the host";
    // Once the first lets go, the second may take it.
    model->setRelativeMouseMode(false);
    spin();
    EXPECT_TRUE(second.setRelativeMouseMode(true));
    spin();
    EXPECT_TRUE(second.relativeModeOn());
    // Gives the host back and lets the request finish while the local session and model still
    // exist.
    second.disposeRelativeMouseMode();
    spin();
}

TEST_F(RelativeMouse, HostDeltasBecomeMovesWhileOnAndBadOnesAreDropped) {
    // Before any enable the handler is not even installed; while off nothing goes.
    turnOn();
    host.call("onMouseDelta", delta(qint64(3), qint64(-2)));
    EXPECT_EQ(sentMouse(), Msgs{R"({"type":"move_relative","x":"3","y":"-2"})"});
    clearLog();
    // In order: dy is missing, dx is fractional, the numbers are text, the argument is a list, and
    // the argument is empty. A delta needs both values as whole numbers, and a bad one is dropped
    // without a message to the peer.
    const QVariant bad[] = {
        QVariantMap{{"dx", 3}},
        QVariantMap{{"dx", 1.5}, {"dy", 2}},
        QVariantMap{{"dx", "3"}, {"dy", "2"}},
        QVariant(QVariantList{3, 2}),
        QVariant(),
    };
    for (const QVariant &argument : bad) host.call("onMouseDelta", argument);
    // A valid delta under an unknown method name must not count as a move either.
    host.call("somethingElse", delta(1, 1));
    EXPECT_EQ(sentMouse(), Msgs{});
    // Off: the deltas still arriving are dropped.
    model->setRelativeMouseMode(false);
    spin();
    // Removes the disable marker, so an empty log afterwards proves that the delta itself was
    // dropped. The handler is still installed and can be called here.
    clearLog();
    host.call("onMouseDelta", delta(qint64(5), qint64(5)));
    EXPECT_EQ(sentMouse(), Msgs{});
}

TEST_F(RelativeMouse, TheHostsExitReleasesTheModifiersAndEndsTheMode) {
    turnOn();
    // Puts the model into a state with a modifier held, which sets model->command; the log is then
    // cleared so that the key calls counted below come from the exit.
    model->handleKeyEvent(key(KeyAction::down, 0x700E3, Qt::Key_Meta, ModifierSlot::MetaLeft));
    clearLog();
    host.call("onExitRelativeMouseMode", QVariant());
    spin();
    EXPECT_FALSE(model->relativeModeOn());
    EXPECT_FALSE(model->command);
    // One modifier was pressed but eight key calls follow, so the release is not limited to the
    // key known to be down.
    EXPECT_EQ(loggedCalls("session_input_key").size(), 8u);
    EXPECT_EQ(sentMouse(), Msgs{kDisableMarker});
    // The host is asked to disable even though it started the exit itself.
    EXPECT_EQ(host.calls.count("disableNativeRelativeMouseMode"), 1);
}

TEST_F(RelativeMouse, ButtonsGoInRelativeFormAndSeveralAtOnceNotAtAll) {
    turnOn();
    // The last argument holds the pressed buttons: 1 is left, 0 is none and 3 is two at once. The
    // release arrives with 0 yet is sent as "left", so the model has to remember which button went
    // down. The press with 3 adds no message.
    model->onPointDownImage(mouse(400, 300, 1));
    model->onPointUpImage(mouse(400, 300, 0));
    model->onPointDownImage(mouse(400, 300, 3));
    spin();
    EXPECT_EQ(sentMouse(), (Msgs{R"({"type":"down","buttons":"left"})", R"({"type":"up","buttons":"left"})"}));
    // The ordinary pointer path sends no positions meanwhile.
    clearLog();
    model->onPointHoverImage(mouse(410, 310));
    EXPECT_EQ(sentMouse(), Msgs{});
}

TEST_F(RelativeMouse, TheInAppPathSumsFractionsAndSplitsLargeJumps) {
    RelativeMouseModel &r = relative();
    // Moves are fed in directly, without turning the mode on. Three times 0.4 makes 1.2: the whole
    // pixel is sent and 0.2 stays in the accumulator for later moves.
    for (int i = 0; i < 3; ++i) r.sendRelativeMouseMove(0.4, 0);
    advance(16);
    EXPECT_EQ(sentMouse(), Msgs{R"({"type":"move_relative","x":"1","y":"0"})"});
    EXPECT_NEAR(r.accumulator().accX(), 0.2, 1e-9);
    clearLog();
    // A batch carries at most 10000 per axis, so 25000 leaves as 10000, 10000 and 5000. The -3
    // fits into the first batch, which is why the next two have y at 0.
    r.sendRelativeMouseMove(25000, -3);
    advance(16);
    EXPECT_EQ(sentMouse(), Msgs{R"({"type":"move_relative","x":"10000","y":"-3"})"}) << "one batch per 16 ms";
    // The next batch starts once the core took the last one.
    const auto nextBatch = [&] {
        // Waits until a timer is running on the fake clock. Advancing earlier would pass the 16 ms
        // before the next batch had a timer to fire.
        EXPECT_TRUE(runUntil([&] { return window->fakeClock.activeTimers() > 0; }, 2000));
        advance(16);
    };
    nextBatch();
    nextBatch();
    EXPECT_EQ(sentMouse(), (Msgs{R"({"type":"move_relative","x":"10000","y":"-3"})",
                                 R"({"type":"move_relative","x":"10000","y":"0"})",
                                 R"({"type":"move_relative","x":"5000","y":"0"})"}));
    // Moves within one batch go out as one message.
    clearLog();
    r.sendRelativeMouseMove(2, 0);
    r.sendRelativeMouseMove(3, 1);
    advance(16);
    EXPECT_EQ(sentMouse(), Msgs{R"({"type":"move_relative","x":"5","y":"1"})"});
}

TEST_F(RelativeMouse, TheDisableMarkerGoesWithoutPermissionAndAtCloseEvenWhenNeverOn) {
    turnOn();
    session.keyboard = false;
    // Enabling needs the keyboard permission but disabling does not, so a peer that was told the
    // mode is on still hears that it ended.
    EXPECT_TRUE(model->setRelativeMouseMode(false));
    spin();
    EXPECT_EQ(sentMouse(), Msgs{kDisableMarker});
    clearLog();
    // A session that never had the mode says so too when it closes.
    FakeSession other;
    other.relativeWindow = window;
    {
        // Disposing twice and then destroying the model still gives a single marker, because the
        // log is read after the block has closed.
        InputModel never(*impl, other, std::make_unique<FakeLocks>(&locks));
        never.disposeRelativeMouseMode();
        never.disposeRelativeMouseMode();
    }
    EXPECT_EQ(sentMouse(), Msgs{kDisableMarker});
}

TEST_F(RelativeMouse, RecentringRetriesTwiceThenGivesUp) {
    const struct {
        int failures;
        bool staysOn;
        int tries;
    } cases[] = {{2, true, 3}, {3, false, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failures);
        TearDown();
        session = FakeSession();
        host = FakeHost();
        SetUp();
        turnOn();
        // Each scripted reply makes one cursor call report failure. With two, the third try
        // succeeds and the mode stays on; with three, the last try fails too, the mode ends and
        // the user is told.
        for (int i = 0; i < c.failures; ++i) velmora_sim_script_reply("main_set_cursor_position", "[false, true]");
        // A press with no centre yet computes it and holds the pointer there.
        model->onPointDownImage(mouse(400, 300, 1));
        // Retries run on the fake clock. Advancing in two steps gives a retry that was scheduled
        // during the first step its own chance to run.
        advance(100);
        advance(100);
        EXPECT_EQ(loggedCalls("main_set_cursor_position").size(), size_t(c.tries));
        EXPECT_EQ(model->relativeModeOn(), c.staysOn);
        EXPECT_EQ(session.toasts.contains("rel-mouse-lock-failed-tip"), !c.staysOn);
        velmora_sim_clear_scripted_replies();
    }
}

TEST_F(RelativeMouse, TheHeldPointIsTheViewsCentreOnTheScreen) {
    turnOn();
    PointerInput p = mouse(400, 300);
    p.windowPos = QPointF(410, 340); // the image starts 10, 40 into the window
    // The hover tells the model where the image lies in the window: 410 - 400 = 10 across and 340
    // - 300 = 40 down. Half of the 800 by 600 view gives the local centre 400, 300, so the screen
    // point is 510, 420.
    model->onPointHoverImage(p);
    relative().updatePointerLockCenter();
    ASSERT_TRUE(relative().screenCenter());
    // Frame 100, 50 with a title bar of 730 - 700 = 30 above the content.
    EXPECT_EQ(*relative().screenCenter(), QPointF(100 + 10 + 400, 50 + 30 + 40 + 300));
    EXPECT_EQ(*relative().localCenter(), QPointF(400, 300));
    // No frame (a hidden window): the mode cannot hold the pointer and ends.
    window->frameRect.reset();
    relative().updatePointerLockCenter();
    EXPECT_FALSE(model->relativeModeOn());
}

// The window state of a real app instance: a session of the main window
// (member computers open there) finds the main window's frame, id 0 of the
// multi-window facility, and keeps the mode.
TEST_F(RelativeMouse, AMainWindowSessionHoldsThePointerInTheMainWindow) {
    struct Host : VelmoraHostServices {
        FakeHost *host;
        HostChannel *channelForWindow(int, QWidget *) override { return host; }
        HostChannel *gameInputChannelForWindow(int, QWidget *) override { return nullptr; }
    } services;
    // The pointer must be set before the services are handed over, as channelForWindow returns it
    // for whatever window id it is asked about.
    services.host = &host;
    // The factory returns null, so this facility makes no sub-windows; the window attached as id 0
    // is the one it can find.
    MultiWindowFacility windows([](int, const QStringList &) { return std::unique_ptr<AppInstance>(); });
    ComposedAppInstance main;
    main.multiWindow = &windows;
    main.setHostServices(&services);
    main.window().setGeometry(200, 150, 900, 600);
    main.window().show();
    windows.attachWindow(0, &main.window());
    ASSERT_TRUE(runUntil([&] { return main.window().isVisible(); }));

    TearDown();
    session = FakeSession();
    session.relativeWindow = RelativeMouseWindow::of(main);
    // Calls the base SetUp because the fixture's own would put FakeWindow back into the session.
    // The view size must then be given again for the new model.
    InputTest::SetUp();
    model->setModeHooks(nullptr);
    model->updateImageViewSize(QSize(800, 560));
    ASSERT_TRUE(model->setRelativeMouseMode(true));
    spin();
    ASSERT_TRUE(model->relativeModeOn());
    EXPECT_EQ(host.calls, QStringList{"enableNativeRelativeMouseMode"});
    relative().updatePointerLockCenter();
    EXPECT_TRUE(model->relativeModeOn()) << "a main-window session lost the mode";
    ASSERT_TRUE(relative().screenCenter());
    // Real frame sizes depend on the window system, so the test checks that the point lies inside
    // the frame and expects no exact position.
    EXPECT_TRUE(main.window().frameGeometry().contains(relative().screenCenter()->toPoint()));
    // The host's calls come back to this session through the app's handler.
    host.call("onMouseDelta", delta(qint64(4), qint64(1)));
    // The log was not cleared after enabling, so the newest message is the one to look at.
    EXPECT_EQ(sentMouse().back(), R"({"type":"move_relative","x":"4","y":"1"})");
    model->disposeRelativeMouseMode();
    spin();
    // The app, its facility and the services are locals that end with this test, while the model
    // belongs to the fixture. It is destroyed here so that it does not outlive them.
    model.reset();
}

} // namespace
} // namespace velmora::testing
