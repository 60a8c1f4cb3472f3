// Game input of a session: the input model's own game mode model on the
// stand-in core, with a game-input channel and a window of the test's own
// and a hand-driven clock.
#include "input_fixture.h"

#include "platform/async_util.h"
#include "platform/method_channel.h"
#include "platform/platform_channel.h"
#include "support/fake_clock.h"

#include <QVariantMap>

namespace velmora::testing {
namespace {

using nlohmann::json;

// USB HID keyboard usages without their page. press() adds the page, and the game key messages
// carry the bare number.
constexpr int kA = 0x04, kB = 0x05, kM = 0x10, kF12 = 0x45;
constexpr Qt::KeyboardModifiers kChord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// The host's side of the window's game-input channel: records the calls,
// answers "start" (after a delay on the test's clock, or with the error
// the case sets) and calls the app's handler back.
struct FakeGameHost : HostChannel {
    // Set by the fixture and used only when startDelayMs is above zero.
    FakeClock *clock = nullptr;
    int startDelayMs = 0;
    std::optional<MethodCallError> startFails;
    // A start is noted with its view and request, as in "start locked 1700000000000000", any other
    // method by its bare name.
    QStringList calls;
    MethodCallHandler app;

    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &argument) override {
        const QVariantMap args = argument.toMap();
        // Noted before the delay and before any failure, so a start that is still waiting or about
        // to fail is in the list as well.
        calls << (method == QLatin1String("start")
                      ? QStringLiteral("start %1 %2")
                            .arg(args.value("lock").toBool() ? "locked" : "cursor", args.value("request").toString())
                      : method);
        // Everything needed from the reference parameters is read before the co_await, as they may
        // no longer be valid once the coroutine resumes.
        const bool start = method == QLatin1String("start");
        // A copy taken at the call, so changing startFails during the delay does not alter a start
        // already under way.
        const std::optional<MethodCallError> failure = startFails;
        if (start && startDelayMs > 0) co_await delayOn(*clock, startDelayMs);
        if (start && failure) throw *failure;
        co_return QVariant();
    }
    void setMethodCallHandler(MethodCallHandler handler) override { app = std::move(handler); }
    // Needs a handler to have been set; the call ends only when the handler's task has.
    void input(const QVariantMap &args) { awaitValue(app(QStringLiteral("input"), args)); }
};

struct FakeGameWindow : GameModeWindow {
    explicit FakeGameWindow(FakeGameHost &h) : host(h) {}
    HostChannel *gameInputChannel() override { return &host; }
    UiClock &clock() override { return fakeClock; }
    // A wall clock apart from fakeClock, which drives the timers. Advancing the timers leaves it
    // where it is, so a test that starts twice does so in the same microsecond unless it moves now
    // itself.
    qint64 nowMicros() const override { return now; }

    FakeGameHost &host;
    FakeClock fakeClock;
    qint64 now = 1'700'000'000'000'000;
};

class GameMode : public InputTest {
public: // the cases' tables drive the helpers
    void SetUp() override {
        // The session is filled in before the base's SetUp and the model is touched only after it,
        // so the model finds the platform, the offers and the window in place from the start.
        window = std::make_shared<FakeGameWindow>(host);
        host.clock = &window->fakeClock;
        session.platform = QStringLiteral("Windows");
        session.gameOffered = true;
        session.autoGameView = true;
        session.gameWindow = window;
        InputTest::SetUp();
        model->setModeHooks(nullptr); // the session's own modes
    }
    GameModeModel &game() { return model->gameMode(); }
    void advance(int ms) {
        // Moves the timers only. The spin afterwards lets the work they woke run to its end before
        // the test looks.
        window->fakeClock.advance(ms);
        spin();
    }
    // The messages the peer got, parsed.
    static std::vector<json> sent() {
        std::vector<json> out;
        // Compared as parsed JSON, so the order of members in a message does not matter. Numbers
        // are still compared as text, because the messages carry them as strings.
        for (const std::string &m : sentMouse()) out.push_back(json::parse(m));
        return out;
    }
    static json command(const char *mode, qint64 request, const char *latency = "1") {
        return json{{"game_mode", mode}, {"request", std::to_string(request)}, {"low_latency", latency}};
    }
    static json gameKey(int usage, bool down, qint64 request) {
        return json{{"game_key", std::to_string(usage)},
                    {"down", down ? "1" : "0"},
                    {"request", std::to_string(request)},
                    {"locks", "0"}};
    }
    void status(QVariantMap event) {
        // An event without a request is taken as an answer to the current run. The cases on stale
        // answers bring their own number to get past this.
        if (!event.contains("request")) event.insert("request", QString::number(game().requestId));
        // Not awaited: an acknowledgement waits for the host's start.
        runDetached(game().status(event), QStringLiteral("status: "));
        spin();
    }
    void acknowledge(const QString &reason = QStringLiteral("sim-backend")) {
        status({{"enabled", "true"}, {"reason", reason}});
    }
    // A started and acknowledged run in the view asked for.
    void run(bool lock = true) {
        // The view is chosen before the start, because the host's capture is asked for only after
        // the acknowledgement and has to know it by then.
        game().configure(lock, std::nullopt);
        awaitDone(game().start());
        acknowledge();
        // A failed assertion leaves only this helper, not the test that called it. The logs are
        // cleared afterwards so that a case sees just what it causes itself.
        ASSERT_EQ(game().state(), lock ? GameModeState::locked : GameModeState::cursor);
        clearLog();
        host.calls.clear();
    }
    void press(int usage, KeyAction action = KeyAction::down, Qt::KeyboardModifiers mods = {}) {
        // Puts the usage on the keyboard page: 0x04 becomes 0x70004.
        model->handleKeyEvent(key(action, 0x70000u | uint32_t(usage), 0, ModifierSlot::None, mods));
        spin();
    }

    FakeGameHost host;
    std::shared_ptr<FakeGameWindow> window;
};

TEST_F(GameMode, ARunIsAcknowledgedHeldByTheHostRenewedAndStopped) {
    awaitDone(game().start());
    const qint64 id = game().requestId;
    // The first request id is the wall clock in microseconds.
    EXPECT_EQ(id, window->now);
    EXPECT_EQ(game().state(), GameModeState::pending);
    EXPECT_TRUE(game().blocksPointer());
    EXPECT_EQ(session.gameText, "Waiting for game mode acknowledgement");
    EXPECT_EQ(sent(), std::vector<json>{command("start", id)});
    EXPECT_TRUE(host.calls.isEmpty()) << "the host captured before the peer acknowledged";

    // The delay keeps the host's start open long enough to see the state between the
    // acknowledgement and the capture, which still counts as pending.
    host.startDelayMs = 20;
    acknowledge();
    EXPECT_TRUE(game().hostStarting);
    EXPECT_EQ(game().state(), GameModeState::pending);
    acknowledge(); // a second acknowledgement while the host starts: no second capture
    advance(20);
    // The whole list is compared, so this also proves that the second acknowledgement led to no
    // second start.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("start locked %1").arg(id)});
    EXPECT_EQ(game().state(), GameModeState::locked);
    EXPECT_EQ(game().inputBackend, "sim-backend");
    EXPECT_TRUE(game().capturesMouse());
    EXPECT_EQ(session.gameText, "View lock; Low latency: 60 FPS cap, quality 50");

    clearLog();
    // One renewal falls due for each second of the timers' clock. Two separate steps let each be
    // sent before the next is due.
    advance(1000);
    advance(1000);
    EXPECT_EQ(sent(), (std::vector<json>{command("renew", id), command("renew", id)}));

    clearLog();
    game().stop();
    spin();
    EXPECT_EQ(game().state(), GameModeState::off);
    EXPECT_EQ(host.calls.last(), "stop");
    // The stop carries the id of the run it ends, and requestId keeps that id afterwards.
    EXPECT_EQ(sent(), std::vector<json>{command("stop", id)});
    EXPECT_EQ(session.gameText, "");
    // Long enough for three renewals and for the 3 s limit on an acknowledgement, so a timer left
    // running would show. The one message counted is the stop from before.
    advance(3000);
    EXPECT_TRUE(sentMouse().size() == 1) << "a stopped run still renews or times out";
    EXPECT_TRUE(session.toasts.isEmpty());
}

TEST_F(GameMode, AFailedStartEndsTheRunWithTheUsersWording) {
    const QString longText(300, QChar('x'));
    const struct {
        const char *what;
        std::function<void(GameMode &)> fail;
        QString shown; // empty: paused instead, nothing shown
    } cases[] = {
        {"no acknowledgement in 3 s", [](GameMode &t) { t.advance(3000); },
         QStringLiteral("Windows 未確認遊戲接管，已回到一般遠端")},
        {"a known refusal",
         [](GameMode &t) {
             // A reason the model knows is replaced with wording for the user. One it doesn't know
             // is shown as it came, cut to 240 characters, as the case with 300 shows.
             t.status({{"enabled", "false"}, {"reason", "Multiple controllers have keyboard permission"}});
         },
         QStringLiteral("有多個連線可操作這台電腦。將其他連線改為僅檢視或關閉後，再重試接管。")},
        {"a refusal without a reason",
         [](GameMode &t) {
             t.status({{"enabled", "false"}});
         },
         QStringLiteral("Host 已結束相容輸入，請重新接管")},
        {"a long reason",
         [&](GameMode &t) {
             t.status({{"enabled", "false"}, {"reason", longText}});
         },
         longText.left(240)},
        {"the host cannot lock",
         [](GameMode &t) {
             t.host.startFails = MethodCallError(QStringLiteral("capture-failed"), QStringLiteral("no grab"));
             t.acknowledge();
         },
         QStringLiteral("no grab")},
        {"the host's error without a message",
         [](GameMode &t) {
             // Without a message the error's code is shown, so the user never gets an empty
             // reason.
             t.host.startFails = MethodCallError(QStringLiteral("capture-failed"), QString());
             t.acknowledge();
         },
         QStringLiteral("capture-failed")},
        {"the window is not the active one",
         [](GameMode &t) {
             // This code is treated apart from the other host errors: the run pauses and its
             // message is not shown, although there is one.
             t.host.startFails = MethodCallError(QStringLiteral("inactive"), QStringLiteral("請先點選遠端分頁"));
             t.acknowledge();
         },
         QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.startFails.reset();
        session.toasts.clear();
        // Cleared by hand so that the text of the case before cannot satisfy the check on this
        // one.
        game().failureReason.clear();
        // Each case starts from a run that is switched off, whatever the last one left behind,
        // before the remembered choice is restored.
        awaitDone(game().setEnabled(false));
        game().restoreEnabled(true, false); // a remembered choice
        // Written by hand so that both outcomes mean something: a failure has to turn it into N,
        // and a pause has to leave it alone.
        session.options[QStringLiteral("smart-control-enabled")] = QStringLiteral("Y");
        awaitDone(game().start());
        clearLog();
        c.fail(*this);
        EXPECT_EQ(game().state(), GameModeState::off);
        EXPECT_EQ(game().failureReason, c.shown);
        // A pause also ends in the off state, but it keeps the remembered choice and waits to be
        // resumed, where a failure asks for a retry.
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(game().paused);
            EXPECT_TRUE(session.toasts.isEmpty());
            EXPECT_EQ(session.options.value("smart-control-enabled"), "Y");
            continue;
        }
        EXPECT_FALSE(game().paused);
        EXPECT_TRUE(game().needsRetry());
        EXPECT_EQ(session.toasts, QStringList{QStringLiteral("遊戲模式：") + c.shown});
        // A failure forgets the remembered choice, and the peer hears the stop.
        EXPECT_FALSE(game().enabled);
        EXPECT_EQ(session.options.value("smart-control-enabled"), "N");
        // Only the last message is looked at, since the end of the run is what matters here.
        EXPECT_EQ(sent().back(), command("stop", game().requestId));
    }
}

TEST_F(GameMode, RequestIdsOnlyGrowAndStaleAnswersChangeNothing) {
    awaitDone(game().start());
    const qint64 first = game().requestId;
    game().stop();
    awaitDone(game().start()); // the same microsecond
    const qint64 second = game().requestId;
    // The clock has not moved, so it alone would give the first id again. An id is at least one
    // above the last.
    EXPECT_EQ(second, first + 1);
    window->now -= 5; // the wall clock went back
    game().stop();
    awaitDone(game().start());
    // The clock now reads 5 less than at the first start, yet the ids go on as first, first + 1,
    // first + 2. A peer can therefore tell old from new by number.
    EXPECT_EQ(game().requestId, second + 1);
    host.calls.clear();

    // An answer to an older request, or a refusal of it, is not this run's.
    status({{"request", QString::number(first)}, {"enabled", "true"}});
    status({{"request", QString::number(first)}, {"enabled", "false"}, {"reason", "old"}});
    EXPECT_EQ(game().state(), GameModeState::pending);
    EXPECT_TRUE(host.calls.isEmpty());
    acknowledge();
    EXPECT_EQ(game().state(), GameModeState::locked);
    clearLog();
    const QVariantMap stale{{"request", QString::number(first)}, {"type", "move_rel"}, {"x", 3}, {"y", 1}};
    host.input(stale);
    // The old run's notice that the host stopped must not pause the new one.
    host.input({{"request", QString::number(first)}, {"type", "stopped"}, {"x", 0}, {"y", 0}});
    EXPECT_TRUE(sentMouse().empty());
    EXPECT_EQ(game().state(), GameModeState::locked);
    // Off: any answer is ignored.
    game().stop();
    // This answer carries the right number, as requestId still holds the ended run's id. It is the
    // off state that turns it away.
    acknowledge();
    EXPECT_EQ(game().state(), GameModeState::off);
}

TEST_F(GameMode, TheHostsInputReachesThePeerOnlyInTheLockedView) {
    run();
    const std::string id = std::to_string(game().requestId);
    // Reads requestId at each call, so the same helper serves the second run below, while id keeps
    // the first run's number for the expectations.
    auto input = [&](const char *type, qint64 x, qint64 y) {
        host.input({{"request", QString::number(game().requestId)}, {"type", type}, {"x", x}, {"y", y}});
        spin();
    };
    input("move_rel", 3, -2);
    input("wheel", 0, -1);
    input("down", 3, 0);
    input("up", 3, 0);
    input("down", 5, 0);  // outside the five buttons
    input("down", -1, 0); // outside the five buttons
    input("hover", 1, 1); // no such type
    // Comparing the full list also shows that the two buttons outside 0 to 4 and the unknown type
    // left nothing behind. Button 3 goes out as "back".
    EXPECT_EQ(sent(), (std::vector<json>{{{"type", "move_rel"}, {"x", "3"}, {"y", "-2"}, {"game_request", id}},
                                         {{"type", "wheel"}, {"x", "0"}, {"y", "-1"}, {"game_request", id}},
                                         {{"type", "down"}, {"buttons", "back"}, {"game_request", id}},
                                         {{"type", "up"}, {"buttons", "back"}, {"game_request", id}}}));

    // The cursor view: the host's input is dropped, the ordinary pointer
    // carries the run's request instead.
    game().stop();
    run(false);
    input("move_rel", 3, -2);
    EXPECT_TRUE(sentMouse().empty());
    EXPECT_FALSE(game().blocksPointer());
    model->onPointHoverImage(mouse(10, 20));
    ASSERT_FALSE(sentMouse().empty());
    // The default of "" makes a message without the member fail the comparison instead of
    // throwing.
    EXPECT_EQ(sent().back().value("game_request", ""), std::to_string(game().requestId));

    // The host ended the capture itself: paused, and a click resumes.
    input("stopped", 0, 0);
    EXPECT_EQ(game().state(), GameModeState::off);
    EXPECT_TRUE(game().paused);
    EXPECT_TRUE(game().blocksPointer());
    clearLog();
    // The press of the Alt+click that paused it, arriving late, resumes nothing.
    PointerInput altPress = mouse(10, 20, 1);
    altPress.altHeld = true;
    model->onPointDownImage(altPress);
    spin();
    EXPECT_TRUE(game().paused);
    EXPECT_TRUE(sent().empty());
    model->onPointDownImage(mouse(10, 20, 1));
    spin();
    EXPECT_EQ(game().state(), GameModeState::pending);
    EXPECT_EQ(sent(), std::vector<json>{command("start", game().requestId)}) << "the resuming click went to the peer";
}

TEST_F(GameMode, AHeldKeyGoesDownOnceAndUpOnceAndStopReleasesTheRest) {
    press(kA);
    EXPECT_TRUE(sentMouse().empty()) << "a key went as a game key while off";
    awaitDone(game().start());
    clearLog();
    // Presses made while the start waits are not remembered as held. The press after the
    // acknowledgement still goes down, which it would not if this one had counted.
    press(kA);
    EXPECT_TRUE(sentMouse().empty() && sentKeys().empty()) << "a key went while the start waits";
    acknowledge();
    clearLog();
    const qint64 id = game().requestId;
    press(kA);
    press(kA, KeyAction::repeat);
    press(kA, KeyAction::repeat);
    press(kA, KeyAction::up);
    press(kB, KeyAction::up); // never sent down: nothing goes up
    // Left down on purpose, to be what stop has to release.
    press(kB);
    EXPECT_EQ(sent(), (std::vector<json>{gameKey(kA, true, id), gameKey(kA, false, id), gameKey(kB, true, id)}));
    EXPECT_TRUE(sentKeys().empty()) << "a game key also went as an ordinary key";
    clearLog();
    game().stop();
    spin();
    // The release comes before the stop, while the request it names is still running at the peer.
    EXPECT_EQ(sent(), (std::vector<json>{gameKey(kB, false, id), command("stop", id)}));
    EXPECT_TRUE(game().heldKeys().isEmpty());
}

TEST_F(GameMode, ChordsSwitchOrPauseInTheirViewsAndAreSwallowed) {
    // Manual view: Ctrl+Alt+Shift+M restarts in the other view; the rest of
    // that M press goes nowhere.
    run();
    const qint64 first = game().requestId;
    // The switch is a stop and a new start with a higher id, so the new view again waits for its
    // own acknowledgement.
    press(kM, KeyAction::down, kChord);
    EXPECT_EQ(game().state(), GameModeState::pending);
    EXPECT_FALSE(game().lockView);
    EXPECT_GT(game().requestId, first);
    press(kM, KeyAction::repeat, kChord);
    acknowledge();
    press(kM, KeyAction::repeat, kChord);
    // Released without the modifiers, yet still swallowed: what is remembered is the key that made
    // the chord, not the chord. Otherwise the peer would get an up for a key that never went down.
    press(kM, KeyAction::up);
    EXPECT_EQ(sent(), (std::vector<json>{command("stop", first), command("start", game().requestId)}));
    // The host's start is noted only because the acknowledgement came; the chord alone brought the
    // stop.
    EXPECT_EQ(host.calls, (QStringList{"stop", QStringLiteral("start cursor %1").arg(game().requestId)}));

    // Automatic view: the same chord is the game's.
    game().stop();
    awaitDone(game().selectAuto());
    acknowledge();
    ASSERT_EQ(game().state(), GameModeState::cursor);
    clearLog();
    const qint64 automatic = game().requestId;
    press(kM, KeyAction::down, kChord);
    press(kM, KeyAction::up, kChord);
    EXPECT_EQ(sent(), (std::vector<json>{gameKey(kM, true, automatic), gameKey(kM, false, automatic)}));

    // Ctrl+Alt+Shift+F12 pauses in either view; paused, every key is
    // swallowed and nothing goes.
    clearLog();
    // The pause sends a stop to the peer and leaves the run resumable.
    press(kF12, KeyAction::down, kChord);
    EXPECT_TRUE(game().paused);
    press(kF12, KeyAction::repeat, kChord);
    press(kF12, KeyAction::up);
    press(kA);
    press(kA, KeyAction::up);
    EXPECT_EQ(sent(), std::vector<json>{command("stop", automatic, "1")});
    EXPECT_TRUE(sentKeys().empty());
    EXPECT_TRUE(game().resumeFromClick());
    spin();
    // The pause kept the automatic view, so resuming asks for start_auto and not for a start in
    // the last view.
    EXPECT_EQ(sent().back(), command("start_auto", game().requestId));
}

TEST_F(GameMode, AnAutomaticViewFollowsThePeerButNotWhileAButtonIsHeld) {
    awaitDone(game().selectAuto());
    acknowledge();
    ASSERT_EQ(game().state(), GameModeState::cursor);
    const qint64 id = game().requestId;
    // Drops the start made for the cursor view, so the calls counted below belong to the change of
    // view.
    host.calls.clear();
    // Undecided first, with the peer's reason.
    status({{"view", "0"}, {"enabled", "true"}, {"reason", "menu"}});
    EXPECT_TRUE(game().autoPending);
    EXPECT_EQ(game().autoReason, "menu");
    // A decision while the left button is down on the picture waits.
    model->onPointDownImage(mouse(5, 5, 1));
    EXPECT_EQ(game().heldButtons(), QSet<QString>{"left"});
    // In these cases view 0 means undecided and view 2 asks for the locked view.
    status({{"view", "2"}, {"enabled", "true"}, {"reason", "aiming"}});
    EXPECT_EQ(game().state(), GameModeState::cursor);
    EXPECT_TRUE(host.calls.isEmpty());
    model->onPointUpImage(mouse(5, 5, 0));
    EXPECT_TRUE(game().heldButtons().isEmpty());
    // The next decision applies: the host restarts locked, same request.
    status({{"view", "2"}, {"enabled", "true"}, {"reason", "aiming"}});
    // Only the host's capture is restarted. The request stays the same, so messages already under
    // way still belong to the run.
    EXPECT_EQ(host.calls, (QStringList{"stop", QStringLiteral("start locked %1").arg(id)}));
    EXPECT_EQ(game().state(), GameModeState::locked);
    EXPECT_EQ(game().requestId, id);
    EXPECT_FALSE(game().autoPending);
    EXPECT_FALSE(game().switchingView);
    // Remembered as the peer's choice once acknowledged.
    EXPECT_EQ(session.options.value("smart-control-enabled"), "Y");
}

TEST_F(GameMode, AStartInAnotherSessionOfTheWindowStopsThisRunFirst) {
    // A copy with its own id and peer but the same gameWindow pointer, which is what makes the two
    // runs compete for one input channel.
    FakeSession second = session;
    second.id = QUuid::createUuid();
    second.peer = QStringLiteral("987654321");
    InputModel other(*impl, second, std::make_unique<FakeLocks>(&locks));
    run();
    const qint64 first = game().requestId;
    // Holds a key down in the first session, so its run has something to release when it is pushed
    // aside.
    press(kA);
    clearLog();
    host.calls.clear();
    awaitDone(other.gameMode().start());
    EXPECT_EQ(game().state(), GameModeState::off);
    EXPECT_FALSE(game().paused);
    EXPECT_EQ(window->channelOwner(), &other.gameMode());
    // Only the stop so far, because the second run has not been acknowledged and may not capture
    // yet.
    EXPECT_EQ(host.calls, QStringList{"stop"});
    std::vector<json> firstSession, secondSession;
    // The log mixes both sessions, so the messages are sorted by session id before each list is
    // compared in order.
    for (const auto &call : loggedCalls("session_send_mouse"))
        (call["sessionId"].get<std::string>() == session.id.toString(QUuid::WithoutBraces).toStdString()
             ? firstSession
             : secondSession)
            .push_back(json::parse(call["msg"].get<std::string>()));
    EXPECT_EQ(firstSession, (std::vector<json>{gameKey(kA, false, first), command("stop", first)}));
    EXPECT_EQ(secondSession, std::vector<json>{command("start", other.gameMode().requestId)});
    // The window belongs to the fixture and outlives this local model, which it names as the
    // channel's owner. Disposing ends the run before the model goes.
    other.gameMode().dispose();
}

TEST_F(GameMode, ARememberedChoiceWaitsPausedForTheFirstClick) {
    game().restoreEnabled(true, false);
    EXPECT_EQ(game().state(), GameModeState::off);
    EXPECT_TRUE(game().paused);
    EXPECT_TRUE(game().autoMode);
    EXPECT_TRUE(game().blocksPointer());
    EXPECT_TRUE(sentMouse().empty());
    // The click that starts the run is not sent on to the peer, as the single message below shows.
    model->onPointDownImage(mouse(5, 5, 1));
    spin();
    EXPECT_EQ(sent(), std::vector<json>{command("start_auto", game().requestId)});

    // A peer that no longer offers it: the remembered choice is rewritten.
    game().stop();
    game().restoreEnabled(false, false);
    session.options[QStringLiteral("smart-control-enabled")] = QStringLiteral("Y");
    // Withdraws the offer of the automatic view, which a remembered choice depends on.
    session.autoGameView = false;
    game().restoreEnabled(true, false);
    spin();
    EXPECT_FALSE(game().paused);
    EXPECT_FALSE(game().enabled);
    EXPECT_EQ(session.options.value("smart-control-enabled"), "N");
    // Without the automatic view, switching it on does nothing either.
    awaitDone(game().setEnabled(true));
    EXPECT_EQ(game().state(), GameModeState::off);
}

TEST_F(GameMode, APermissionOrViewOnlyLossEndsTheRun) {
    run();
    session.keyboard = false;
    clearLog();
    // The loss is not noticed when the flag changes but at the next renewal, which sends a stop in
    // place of the renew.
    advance(1000); // the renewal finds it gone
    EXPECT_EQ(game().state(), GameModeState::off);
    EXPECT_EQ(sent(), std::vector<json>{command("stop", game().requestId)});
    // Given back so that being view-only is the one thing left to prevent the start.
    session.keyboard = true;
    session.isViewOnly = true;
    awaitDone(game().start());
    EXPECT_EQ(game().state(), GameModeState::off) << "a view-only session started a run";
}

} // namespace
} // namespace velmora::testing
