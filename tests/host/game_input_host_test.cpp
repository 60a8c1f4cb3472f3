// The host's game-input capture on a window's channel "brisel/game_input",
// over a back end of the test's own: the refusals, what a locked and an
// unlocked capture report, and how a capture ends.
#include "host_fixture.h"

#include "platform/method_channel.h"

#include <QTest>
#include <QVariantMap>

namespace velmora::host::testing {
namespace {

// What the app's side of a game-input channel was told, as "type x y".
struct GameApp {
    // The handler captures this, so the object has to stay at its address for as long as the
    // channel can call it.
    explicit GameApp(HostMethodChannel &channel) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &argument) {
            const QVariantMap m = argument.toMap();
            // A key the map lacks reads as empty text or 0, so an entry ending in "0 0" doesn't
            // tell whether x and y were sent at all.
            seen << QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(method, m.value("request").toString(), m.value("type").toString(),
                             QString::number(m.value("x").toLongLong()), QString::number(m.value("y").toLongLong()));
            return answer();
        });
    }
    // Kept apart so that the handler itself is a plain function: the call is recorded before the
    // task is made, and the coroutine frame refers to no captures.
    static QCoro::Task<QVariant> answer() { co_return QVariant(); }
    QStringList seen;
};

// Drives the capture from both ends: start() sends requests through the channel as the app would,
// while the tests feed motion and buttons straight into gameMouse. The app member records what
// comes back.
class HostGameInput : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        window->show();
        window->activateWindow();
        // A start for a window that isn't active is refused with "inactive", so activation has to
        // come first. A failure here is fatal and the test body doesn't run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The cast reaches the concrete type, which setMethodCallHandler and gameMouse.start need.
        game = static_cast<HostMethodChannel *>(main->gameInputChannelForWindow(0, window.get()));
        app = std::make_unique<GameApp>(*game);
    }
    // Takes any value, not just a map, so that malformed arguments can be sent too; a refusal
    // comes back in the outcome's error.
    Outcome<QVariant> start(HostChannel *on, QVariant args) { return call(on, QStringLiteral("start"), args); }
    // The default request "7" is the 7 in the expected lines, as in "input 7 stopped 0 0".
    Outcome<QVariant> start(bool lock, const QString &request = QStringLiteral("7")) {
        return start(game, QVariantMap{{"lock", lock}, {"request", request}});
    }
    // The error must not be null, since rethrowing a null exception_ptr is undefined. A foreign
    // exception type becomes plain text, so the comparison fails readably instead of the exception
    // leaving the test.
    static QString codeAndMessage(const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const MethodCallError &e) {
            return e.code + QStringLiteral(": ") + e.message;
        } catch (...) {
            return QStringLiteral("another error");
        }
    }
    QWidget &w() { return *window; }

    HostMethodChannel *game = nullptr;
    std::unique_ptr<GameApp> app;
};

// Each row makes one start fail at a different stage: reading the arguments, finding a back end,
// raw motion, the pointer grab, the keyboard grab. After each, nothing may be captured, held or
// reported.
TEST_F(HostGameInput, BadStartsAreRefusedAndNoHalfCaptureStays) {
    const QString invalid = QStringLiteral("invalid-argument: 無效的遊戲接管請求");
    const QString monitor = QStringLiteral("capture-failed: 無法啟用 Mac 滑鼠事件監聽");
    enum class Server { fine, noBackEnd, noRawMotion, pointerRefused, keyboardRefused };
    const QVariantMap locked{{"lock", true}, {"request", "7"}};
    const struct {
        const char *what;
        QVariant args;
        Server server;
        QString error;
    } cases[] = {
        {"not a map", QVariantList{true, "7"}, Server::fine, invalid},
        {"no lock", QVariantMap{{"request", "7"}}, Server::fine, invalid},
        {"a lock as text", QVariantMap{{"lock", "true"}, {"request", "7"}}, Server::fine, invalid},
        {"no request", QVariantMap{{"lock", true}}, Server::fine, invalid},
        {"an empty request", QVariantMap{{"lock", true}, {"request", ""}}, Server::fine, invalid},
        {"a request as a number", QVariantMap{{"lock", true}, {"request", qint64(7)}}, Server::fine, invalid},
        {"no back end", QVariantMap{{"lock", false}, {"request", "7"}}, Server::noBackEnd, monitor},
        {"no raw motion", locked, Server::noRawMotion, monitor},
        {"the pointer grab refused", locked, Server::pointerRefused,
         QStringLiteral("capture-failed: 無法鎖定 Mac 游標（Core Graphics 錯誤 3）")},
        {"the keyboard grab refused", locked, Server::keyboardRefused,
         QStringLiteral("capture-failed: 無法鎖定 Mac 游標（Core Graphics 錯誤 1）")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        captureAvailable = c.server != Server::noBackEnd;
        // The back end is made at the first start that gets that far, so
        // the case without one comes before the cases that need one.
        if (c.server != Server::fine && captureAvailable && !captureBackend) start(false);
        // Ends what the start(false) above may have begun. It comes before the fake is reset, so
        // that no running capture has its back end changed under it.
        gameMouse.stop(false);
        // The fresh state is assigned into the existing object, which keeps the pointer valid
        // while clearing held grabs, statuses and the call log from earlier rows.
        if (captureBackend) {
            *captureBackend = FakeCaptureBackend();
            captureBackend->rawMotion = c.server != Server::noRawMotion;
            // The status set here returns in the refusal's text: 3 for the pointer gives "錯誤 3",
            // and 1 for the keyboard gives "錯誤 1".
            if (c.server == Server::pointerRefused) captureBackend->pointerStatus = 3;
            if (c.server == Server::keyboardRefused) captureBackend->keyboardStatus = 1;
        }
        // Comes after the stop and the warm-up start, so that only messages caused by this row's
        // start count.
        app->seen.clear();
        const auto r = start(game, c.args);
        ASSERT_TRUE(r.finished);
        // Has to be fatal: codeAndMessage below can't take a null error.
        ASSERT_TRUE(r.error);
        EXPECT_EQ(codeAndMessage(r.error), c.error);
        EXPECT_FALSE(gameMouse.capturing());
        EXPECT_FALSE(gameMouse.locked());
        // Early rows run before a back end exists. For the refused keyboard the pointer was
        // grabbed first, so pointerHeld being false shows that the grab was undone.
        if (captureBackend) {
            EXPECT_FALSE(captureBackend->pointerHeld);
            EXPECT_FALSE(captureBackend->keyboardHeld);
        }
        EXPECT_TRUE(app->seen.isEmpty()) << "a failed start told the app it stopped";
    }
}

// Walks one capture through two windows: lost with the focus, taken by the second window,
// untouched by the first one's calls, then taken over and stopped.
TEST_F(HostGameInput, OnlyTheActiveWindowCapturesAndAnotherChannelsCaptureEndsFirst) {
    ASSERT_FALSE(start(true).error);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The window went inactive: the capture ended with notice, grabs and all.
    EXPECT_EQ(app->seen, QStringList{"input 7 stopped 0 0"});
    EXPECT_FALSE(gameMouse.capturing());
    EXPECT_FALSE(captureBackend->pointerHeld || captureBackend->keyboardHeld);

    auto *second = static_cast<HostMethodChannel *>(main->gameInputChannelForWindow(1, &other));
    // A record of its own, so that a "stopped" sent to the wrong channel would show up in the
    // other list.
    GameApp otherApp(*second);
    ASSERT_FALSE(start(second, QVariantMap{{"lock", true}, {"request", "9"}}).error);
    // A start from the window that is not active is refused and changes nothing.
    const auto r = start(false, QStringLiteral("8"));
    EXPECT_EQ(codeAndMessage(r.error), QStringLiteral("inactive: 請先點選遠端分頁"));
    EXPECT_TRUE(gameMouse.owns(*second));
    EXPECT_TRUE(gameMouse.locked());
    EXPECT_EQ(gameMouse.request(), "9");
    // Nor does its stop.
    ASSERT_FALSE(call(game, QStringLiteral("stop")).error);
    // The stop from a channel that doesn't own the capture was answered without error, yet did
    // nothing.
    EXPECT_TRUE(gameMouse.owns(*second));
    EXPECT_TRUE(otherApp.seen.isEmpty());

    // Another channel's start: the running capture's channel hears "stopped"
    // before the new one begins.
    EXPECT_FALSE(gameMouse.start(*game, w(), QStringLiteral("10"), false));
    // The start above goes straight to gameMouse, because the channel would refuse it while the
    // other window is active. Its false result goes with a capture that did begin, as the
    // ownership check shows.
    EXPECT_EQ(otherApp.seen, QStringList{"input 9 stopped 0 0"});
    EXPECT_TRUE(gameMouse.owns(*game));
    // The new capture is unlocked, so the grabs of the locked one must be gone and not handed on.
    EXPECT_FALSE(captureBackend->pointerHeld || captureBackend->keyboardHeld);
    // The app's own stop ends it without a word.
    app->seen.clear();
    ASSERT_FALSE(call(game, QStringLiteral("stop")).error);
    EXPECT_FALSE(gameMouse.capturing());
    EXPECT_TRUE(app->seen.isEmpty());
}

TEST_F(HostGameInput, ALockedCaptureReportsMovementWheelAndButtons) {
    ASSERT_FALSE(start(true).error);
    // The list is compared in order: raw motion is selected first, then the pointer is grabbed,
    // then the keyboard.
    EXPECT_EQ(captureBackend->calls, (QStringList{"select", "grab hidden", "grab keyboard"}));
    EXPECT_TRUE(captureBackend->pointerHeld && captureBackend->keyboardHeld);
    // Fractions wait until they make a whole step.
    gameMouse.onRawMotion({2, 0.5, 0.0, false});
    EXPECT_TRUE(app->seen.isEmpty());
    // 0.5 + 0.5 makes one whole step in x and leaves 0; the 0.25 in y is sent as 0 and kept.
    gameMouse.onRawMotion({2, 0.5, 0.25, false});
    EXPECT_EQ(app->seen, QStringList{"input 7 move_rel 1 0"});
    EXPECT_EQ(gameMouse.pendingDx(), 0.0);
    EXPECT_EQ(gameMouse.pendingDy(), 0.25);
    // Whole steps are cut toward zero: -2.75 gives -2, where rounding down would give -3.
    gameMouse.onRawMotion({2, -2.75, 0.0, false});
    EXPECT_EQ(app->seen.last(), "input 7 move_rel -2 0");

    // The app's numbers differ from X's: 1, 3, 2, 8, 9 become 0, 1, 2, 3, 4. Buttons 4 to 7 are
    // wheel steps, sent whole on the press, so their release is silent.
    const struct {
        int xButton;
        QStringList press, release; // what the app hears
    } buttons[] = {
        {1, {"input 7 down 0 0"}, {"input 7 up 0 0"}},
        {3, {"input 7 down 1 0"}, {"input 7 up 1 0"}},
        {2, {"input 7 down 2 0"}, {"input 7 up 2 0"}},
        {8, {"input 7 down 3 0"}, {"input 7 up 3 0"}},
        {9, {"input 7 down 4 0"}, {"input 7 up 4 0"}},
        {4, {"input 7 wheel 0 1"}, {}},
        {5, {"input 7 wheel 0 -1"}, {}},
        {6, {"input 7 wheel 1 0"}, {}},
        {7, {"input 7 wheel -1 0"}, {}},
        {10, {}, {}},
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.xButton);
        app->seen.clear();
        // True means the capture swallowed the event. That holds for button 10 as well, although
        // the app hears nothing of it.
        EXPECT_TRUE(gameMouse.onButtonPress(window.get(), b.xButton, false)) << "the window saw the press";
        EXPECT_EQ(app->seen, b.press);
        app->seen.clear();
        EXPECT_TRUE(gameMouse.onButtonRelease(window.get(), b.xButton)) << "the window saw the release";
        EXPECT_EQ(app->seen, b.release);
    }

    // Alt+click ends it with notice; the grabs go and the click is swallowed.
    app->seen.clear();
    EXPECT_TRUE(gameMouse.onButtonPress(window.get(), 1, true));
    EXPECT_EQ(app->seen, QStringList{"input 7 stopped 0 0"});
    EXPECT_FALSE(gameMouse.capturing());
    EXPECT_FALSE(captureBackend->pointerHeld || captureBackend->keyboardHeld);
    EXPECT_EQ(captureBackend->calls.last(), "release");
    // The same button without Alt now returns false: with the capture over, clicks belong to the
    // window again.
    EXPECT_FALSE(gameMouse.onButtonPress(window.get(), 1, false));
}

TEST_F(HostGameInput, AnUnlockedCaptureSendsNothingUntilItEnds) {
    ASSERT_FALSE(start(false).error);
    // Not even raw motion was selected, as the call log would hold "select".
    EXPECT_TRUE(captureBackend->calls.isEmpty()) << "an unlocked capture grabbed";
    gameMouse.onRawMotion({2, 5.0, 5.0, false});
    EXPECT_FALSE(gameMouse.onButtonPress(window.get(), 1, false));
    EXPECT_FALSE(gameMouse.onButtonRelease(window.get(), 1));
    // Button 4 is a wheel step, which an unlocked capture leaves to the window just like a click.
    EXPECT_FALSE(gameMouse.onButtonPress(window.get(), 4, false));
    EXPECT_TRUE(app->seen.isEmpty());
    // A new start of the same channel replaces it quietly.
    ASSERT_FALSE(start(false, QStringLiteral("8")).error);
    // Unlike a start from another channel, which makes the old owner hear "stopped".
    EXPECT_TRUE(app->seen.isEmpty());
    // Alt+click is the one press an unlocked capture swallows. The notice carries request 8, which
    // shows that the second start replaced the first.
    EXPECT_TRUE(gameMouse.onButtonPress(window.get(), 1, true));
    EXPECT_EQ(app->seen, QStringList{"input 8 stopped 0 0"});
    EXPECT_FALSE(gameMouse.capturing());
}

} // namespace
} // namespace velmora::host::testing
