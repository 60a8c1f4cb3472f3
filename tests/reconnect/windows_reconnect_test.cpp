// How the outgoing-only edition's session model routes the core's message
// boxes into the automatic reconnect, through the real dispatcher and the
// stand-in core, and what its two hooks do to the session.
#include "common/widgets/dialog_frame.h"
#include "desktop/session_notices.h"
#include "models/image_model.h"
#include "support/session_dispatch_fixture.h"

namespace velmora::testing {
namespace {

// Feeds message boxes into a session model and checks how each moves the reconnect status, what
// becomes of the dialogs and which calls reach the core. A box goes through the dispatcher to the
// status; from there clock_ brings the attempts due, and the two hooks reconnect the session or
// pause it. The tests read the result from the status, the call log and the member bridge's
// answer. Boxes act on the state that earlier ones left behind, so their order matters, and the
// table test resets the status between its cases.
class WindowsReconnect : public SessionDispatchTest {
protected:
    WindowsReconnect() : SessionDispatchTest("{}") {} // the default, outgoing-only edition
    void SetUp() override {
        SessionDispatchTest::SetUp();
        // A fatal failure in SetUp skips the test body, so no routing is judged under another
        // edition.
        ASSERT_TRUE(app_->core().isOutgoingOnly());
    }

    ReconnectStatus &status() { return bundle_->ffiModel().reconnectStatus(); }
    // Asks for visibility because a dismissed dialog may still be a child of the page for a while.
    bool dialogShown() const {
        for (auto *d : page_->findChildren<CustomAlertDialog *>())
            if (d->isVisible()) return true;
        return false;
    }
    // What the member bridge answers about this session.
    nlohmann::json memberSession() const {
        const nlohmann::json op{{"op", "session"}, {"session", sidString()}};
        // The bridge is reached through the core's common call: a prefix followed by the operation
        // as JSON text. Parsing does not throw on a bad answer but gives a discarded value.
        const QString answer =
            app_->core().mainGetCommonSync(QStringLiteral("brisel-orvo:") + QString::fromStdString(op.dump()));
        return nlohmann::json::parse(answer.toStdString(), nullptr, false);
    }
    // The core knows the session as a member's: it was added with a launch token.
    void makeMemberSession() {
        const nlohmann::json grant{
            {"op", "grant"}, {"generation", "g"}, {"id", "peer"}, {"password", "pw"}, {"computer", 1}};
        const QString token =
            app_->core().mainGetCommonSync(QStringLiteral("brisel-orvo:") + QString::fromStdString(grant.dump()));
        ASSERT_TRUE(token.startsWith(QStringLiteral("orvo-launch:")));
        ASSERT_EQ(app_->core().sessionAddSync(bundle_->sessionId(), QStringLiteral("peer"), false, false, false, false,
                                              false, QString(), false, token, false, std::nullopt),
                  QString());
    }
};

TEST_F(WindowsReconnect, EachBoxBeginsStopsOrPassesTheReconnect) {
    struct Box {
        // hasRetry is text, as in the core's event: "true" offers a retry, an empty string does
        // not.
        const char *type, *title, *text, *hasRetry;
    };
    struct Case {
        const char *name;
        std::optional<Box> before; // a box that set the current cause
        Box box;
        // True if the reconnect takes the box over; false if the box goes on to a dialog of its
        // own.
        bool taken; // no dialog shown
        // Active without isAuto is the stopped state: the panel stays, but no attempt is armed.
        bool active, isAuto;
        ReconnectReason cause;
        QString message;
        // Empty where the box leads to no code or removes the one an earlier box had set.
        std::optional<QString> supportCode;
    };
    const Box drop{"error", "Connection Error", "Connection reset by peer", "true"};
    const Box restart{"restarting", "Restarting remote device", "remote_restarting_tip", ""};
    const QString code = QStringLiteral("TRW-CONNECT");
    // The rules behind the rows: an error with a retry goes on and one without stops, but after a
    // restart box it goes on even without. Host maintenance and a denial stop in either case, and
    // a denial keeps the cause, so "Denied" during a restart still reports restart. A new restart
    // or system ending clears the message and, except for restarting-show, the support code. A
    // login or two-factor prompt ends a running reconnect altogether.
    const std::vector<Case> cases{
        {"a drop with retry",
         {},
         drop,
         true,
         true,
         true,
         ReconnectReason::disconnected,
         QStringLiteral("Connection reset by peer"),
         code},
        {"a drop without retry stops",
         {},
         {"error", "Connection Error", "Remote desktop is offline", ""},
         true,
         true,
         false,
         ReconnectReason::disconnected,
         QStringLiteral("Remote desktop is offline"),
         code},
        {"an error while the peer restarts goes on",
         restart,
         {"error", "Connection Error", "Remote desktop is offline", ""},
         true,
         true,
         true,
         ReconnectReason::restart,
         QStringLiteral("Remote desktop is offline"),
         std::nullopt},
        {"a restart", {}, restart, true, true, true, ReconnectReason::restart, QString(), std::nullopt},
        {"a restart after a drop drops the code", drop, restart, true, true, true, ReconnectReason::restart, QString(),
         std::nullopt},
        {"a system ending",
         drop,
         {"qx-system-ending", "Prompt", "The remote system is shutting down", ""},
         true,
         true,
         true,
         ReconnectReason::systemEnding,
         QString(),
         std::nullopt},
        {"a shown restart keeps the code",
         drop,
         {"restarting-show", "Restarting remote device", "x", ""},
         true,
         true,
         true,
         ReconnectReason::restart,
         QString(),
         code},
        {"host maintenance",
         {},
         {"error", "Connection Error", "Host Maintenance in progress", "true"},
         true,
         true,
         false,
         ReconnectReason::disconnected,
         QStringLiteral("Host maintenance in progress, reconnect manually later"),
         std::nullopt},
        {"denied",
         {},
         {"error", "Connection Error", "Access denied by the owner", "true"},
         true,
         true,
         false,
         ReconnectReason::disconnected,
         QStringLiteral("Access denied by the owner"),
         code},
        {"Denied",
         restart,
         {"error", "Connection Error", "Denied", ""},
         true,
         true,
         false,
         ReconnectReason::restart,
         QStringLiteral("Denied"),
         std::nullopt},
        {"a login error makes way for its prompt",
         drop,
         {"re-input-password", "Login Error", "Wrong Password", ""},
         false,
         false,
         false,
         ReconnectReason::disconnected,
         QString(),
         std::nullopt},
        {"a two-factor prompt too",
         drop,
         {"input-2fa", "Two-factor", "", ""},
         false,
         false,
         false,
         ReconnectReason::disconnected,
         QString(),
         std::nullopt},
        {"other boxes pass",
         {},
         {"info", "Prompt", "Hello", ""},
         false,
         false,
         false,
         ReconnectReason::disconnected,
         QString(),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the status and the dialogs back to nothing, so that a row depends on its own before
        // box alone.
        status().reset();
        dialogsOf(*bundle_).dismissAll();
        settleFor(20);
        if (c.before) box(c.before->type, c.before->title, c.before->text, c.before->hasRetry);
        // Puts up a loading dialog, so a box that is taken over has something to clear away.
        dialogsOf(*bundle_).showLoading(QStringLiteral("Connecting..."), [] {});
        settleFor(20);
        // Set after the before box, which may itself have turned the flag on. The check below then
        // shows that the tested box did it.
        bundle_->ffiModel().waitingForImage.set(false);
        box(c.box.type, c.box.title, c.box.text, c.box.hasRetry);
        if (c.taken) {
            EXPECT_FALSE(dialogShown()) << "the session's dialogs make way for the panel";
            EXPECT_TRUE(bundle_->ffiModel().waitingForImage());
        } else {
            EXPECT_TRUE(dialogShown());
        }
        EXPECT_EQ(status().active(), c.active);
        EXPECT_EQ(status().isAuto(), c.isAuto);
        EXPECT_EQ(status().cause(), c.cause);
        EXPECT_EQ(status().message(), c.message);
        EXPECT_EQ(status().supportCode(), c.supportCode);
    }
}

TEST_F(WindowsReconnect, TheHooksReconnectAndPauseTheSession) {
    makeMemberSession();
    box("error", "Connection Error", "Connection reset by peer", "true");
    ASSERT_TRUE(status().isAuto());
    bundle_->ffiModel().setPermissions({{QStringLiteral("keyboard"), true}});
    // Permissions were just set, so finding them empty after the attempt shows that the reconnect
    // hook cleared them.
    clock_->advance(4999);
    EXPECT_EQ(calls("session_reconnect"), 0);
    clock_->advance(1);
    ASSERT_EQ(calls("session_reconnect"), 1);
    EXPECT_EQ(loggedCalls("session_reconnect").back()["forceRelay"], false);
    EXPECT_TRUE(bundle_->ffiModel().permissions().empty());
    EXPECT_TRUE(bundle_->ffiModel().waitingForImage());
    // The default is the opposite of what is expected, here and below, so an answer without the
    // paused field fails the check.
    EXPECT_EQ(memberSession().value("paused", true), false);

    // The attempt fails again: 10 s to the next one.
    box("error", "Connection Error", "Connection reset by peer", "true");
    // The second failure gets the 10 s step of the backoff, again checked 1 ms before and on time.
    clock_->advance(9999);
    EXPECT_EQ(calls("session_reconnect"), 1);
    clock_->advance(1);
    EXPECT_EQ(calls("session_reconnect"), 2);

    // Stopping pauses the member bridge and leaves no timer of a box or a
    // restart that could reconnect behind the panel.
    box("restarting", "Restarting remote device", "remote_restarting_tip");
    status().stop();
    EXPECT_EQ(memberSession().value("paused", false), true) << "the member service is told to pause";
    // Two minutes exceed the longest delay of the backoff, so a timer left by the restart box or
    // the wait would have fired.
    clock_->advance(120000);
    EXPECT_EQ(calls("session_reconnect"), 2);

    // The panel's retry reconnects at once.
    status().resume();
    // No clock step comes before this: resume calls the reconnect hook directly.
    EXPECT_EQ(calls("session_reconnect"), 3);
    EXPECT_EQ(memberSession().value("paused", true), false) << "and to resume";
}

TEST_F(WindowsReconnect, TheTransportAndTheFirstFrameEndTheWaitAndClearResetsIt) {
    box("error", "Connection Error", "Connection reset by peer", "true");
    // Lets the first attempt go out, so that the transport reported next belongs to a running
    // automatic wait.
    clock_->advance(5000);
    auto ready =
        await(bundle_->ffiModel().dispatch(Json{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}},
                                           bundle_->sessionId(), QStringLiteral("peer")));
    ASSERT_TRUE(ready.finished);
    EXPECT_TRUE(status().transportIsReady());
    // Ends the wait because the transport was reported before; the status ignores a frame that
    // comes without it.
    bundle_->reconnectFrameReady();
    EXPECT_FALSE(status().active());

    // Without a retry this box stops the status, a state no frame would end. Clearing the model
    // must end it all the same.
    box("error", "Connection Error", "Remote desktop is offline");
    ASSERT_TRUE(status().active());
    bundle_->ffiModel().clear();
    EXPECT_FALSE(status().active());
    EXPECT_EQ(clock_->activeTimers(), 0);
}

// A connection's stream brings its peer information with the frames right
// behind it, and those frames may be handled before the core answers what
// the peer information's handling asked it. The first-frame steps still run
// once per wait for a picture: at the start and again after a reconnect.
TEST_F(WindowsReconnect, FramesRightBehindThePeerInfoRunTheFirstFrameStepsOncePerWait) {
    // steps counts the runs of the first-image callback, and displaysAtSteps keeps how many
    // displays the model knew during the latest run.
    int steps = 0;
    size_t displaysAtSteps = 0;
    bundle_->imageModel()->addCallbackOnFirstImage([&](const QString &) {
        ++steps;
        displaysAtSteps = bundle_->ffiModel().pi.displays.size();
    });
    const Json info{{"name", "peer_info"},       {"version", "1.4.0"},
                    {"username", "user"},        {"hostname", "host"},
                    {"platform", "Linux"},       {"sas_enabled", "false"},
                    {"current_display", "0"},    {"displays", R"([{"x":0,"y":0,"width":640,"height":360}])"},
                    {"features", "{}"},          {"resolutions", R"({"resolutions":[]})"},
                    {"platform_additions", "{}"}};
    auto connect = [&] {
        // Both start in the stream's order within one turn of the event loop,
        // so that no answer of the core comes between them.
        auto peerInfo = bundle_->ffiModel().handlePeerInfo(info, QStringLiteral("peer"), false);
        // Started but not awaited yet: awaiting the peer information first would let its handling
        // finish and remove the overlap under test.
        auto firstFrame = bundle_->imageModel()->onEvent2UIRgba();
        EXPECT_TRUE(await(std::move(peerInfo)).finished);
        EXPECT_TRUE(await(std::move(firstFrame)).finished);
        // Three further frames come after the peer information is done. They must not count as a
        // first image again.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(await(bundle_->imageModel()->onEvent2UIRgba()).finished);
        EXPECT_FALSE(bundle_->ffiModel().waitingForImage());
    };
    connect();
    EXPECT_EQ(steps, 1) << "once for the start, not again for a frame after the peer information was handled";
    // The peer information lists one display. Steps that ran ahead of it would have seen 0.
    EXPECT_EQ(displaysAtSteps, 1u) << "the steps ran with the peer's displays in place";
    EXPECT_TRUE(bundle_->ffiModel().touchMode) << "the session's touch-mode answer (none: on) still taken";

    box("error", "Connection Error", "Connection reset by peer", "true");
    clock_->advance(5000); // the automatic attempt
    ASSERT_EQ(calls("session_reconnect"), 1);
    // The reconnect must have turned the flag on again; it marks the new wait in which the next
    // connect may run the steps once more.
    ASSERT_TRUE(bundle_->ffiModel().waitingForImage());
    connect();
    EXPECT_EQ(steps, 2) << "once for the reconnect";
}

TEST_F(WindowsReconnect, AStoppedReconnectSwallowsAReauthorisationAndMaintenanceEndsRecovery) {
    // Stops even in lower case and without a retry, so the reauthorisation below meets a stopped
    // state and must open no dialog.
    box("error", "Connection Error", "host maintenance", "");
    ASSERT_TRUE(status().active());
    ASSERT_FALSE(status().isAuto());
    box("orvo-reauthorize", "", "");
    EXPECT_FALSE(dialogShown());
    // take() must give false, so no password recovery is left for a later step to use.
    EXPECT_FALSE(bundle_->ffiModel().passwordRecovery.take()) << "a host in maintenance refuses any password";
}

TEST_F(WindowsReconnect, AReauthorisationThatNobodyGrantsStopsWithItsBox) {
    makeMemberSession();
    // A window without the portal and without the window set: no grant.
    box("orvo-reauthorize", "", "");
    // The refusal arrives on the event loop, so the result is read after a short wait.
    settleFor(30);
    EXPECT_TRUE(status().active());
    EXPECT_FALSE(status().isAuto());
    EXPECT_EQ(status().message(), QStringLiteral("ORVO 授權未通過，請回首頁確認登入與租約。"));
    // Unlike a drop, which the panel covers alone, a refused authorisation also shows its box.
    EXPECT_TRUE(dialogShown());
    EXPECT_EQ(calls("session_reconnect"), 0);
    // Stopped: a further request waits for the member's choice.
    box("orvo-reauthorize", "", "");
    // The unchanged message shows that the second request did not start a new wait for
    // authorisation over the stopped state.
    EXPECT_EQ(status().message(), QStringLiteral("ORVO 授權未通過，請回首頁確認登入與租約。"));
}

} // namespace
} // namespace velmora::testing
