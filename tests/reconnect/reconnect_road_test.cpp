// The automatic reconnect of a real remote window (outgoing-only edition)
// against simulated peers that drop, stay away, restart or refuse: the
// panel over the view, the attempts on the session model's clock, the
// picture back, and the panel's own buttons.
#include "remote_window/remote_window_fixture.h"

#include "desktop/session/reconnect_panel.h"
#include "desktop/session_notices.h"
#include "support/fake_clock.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

// Drops remote windows off their simulated peers and follows the reconnect from the panel coming
// up to the picture returning or the tab closing. A test opens one peer with openLive, has it end
// the connection, settles until the panel is up and, where attempts matter, moves clock_ forward,
// so retry delays cost no real time. Everything else still runs on the event loop in real time, so
// clock steps alternate with settleUntil. openLive sets id_ and windowId_, and TearDown uses them
// again to close what the test left open.
class ReconnectRoad : public RemoteWindowTest {
protected:
    // Closes the tab and waits until the core counts no session for this peer before the base
    // fixture takes its own things down, so that no session is still closing underneath it. The
    // null check covers a window that is gone or was never opened.
    void TearDown() override {
        if (auto *host = tabHost(windowId_)) host->controller().closeBy(id_);
        settleUntil([&] { return core().peerGetSessionsCount(id_, 0) == 0; });
        RemoteWindowTest::TearDown();
    }
    // Opens a peer of these switches and waits for its picture; its session
    // model then runs on the hand-driven clock.
    RemotePage *openLive(const std::string &suffix, nlohmann::json fields) {
        // Shared by all tests of the process, so two peers get different ids even if their
        // suffixes are equal.
        static int n = 0;
        id_ = QString::fromStdString("rc-" + suffix + "-" + std::to_string(++n));
        // A caller's {} arrives here as JSON null, not as an empty object, so it is turned into
        // one before it becomes the peer's fields.
        if (fields.is_null()) fields = nlohmann::json::object();
        addSimPeer(simPeer(id_.toStdString(), std::move(fields)));
        windowId_ = open(id_);
        RemotePage *page = livePage(windowId_, id_);
        // From here on a reconnect wait moves when the test advances clock_. A null page goes back
        // to the caller, whose ASSERT ends the test.
        if (page) page->ffi().ffiModel().setClock(clock_);
        return page;
    }
    std::string sid(RemotePage *page) const { return page->sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    // Counts calls in the core's log and not the status's own attempt number, so a reconnect
    // counts once the core was really asked. Calls logged for another session, or without a
    // sessionId, do not match.
    int reconnects(RemotePage *page) const {
        int n = 0;
        for (const auto &args : loggedCalls("session_reconnect"))
            if (args.value("sessionId", "") == sid(page)) ++n;
        return n;
    }
    static bool panelUp(RemotePage *page) { return page->reconnectPanel() && page->reconnectPanel()->isVisible(); }
    // Needs a panel that exists, as button() does too; the tests wait for panelUp before they read
    // from it.
    static QString title(RemotePage *page) {
        return page->reconnectPanel()->findChild<QLabel *>(QStringLiteral("reconnectTitle"))->text();
    }
    static QPushButton *button(RemotePage *page, const char *name) {
        return page->reconnectPanel()->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // The picture is back and the panel gone.
    bool recovered(RemotePage *page) {
        // All three must hold in the same poll. An image alone would not show that the model's
        // wait for a new one is over.
        return settleUntil([&] {
            return page->ffi().imageModel()->hasImage() && !page->ffi().ffiModel().waitingForImage() && !panelUp(page);
        });
    }

    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    QString id_;
    int windowId_ = -1;
};

TEST_F(ReconnectRoad, ADropWithRetryReconnectsAfterFiveSeconds) {
    RemotePage *page = openLive("drop", {});
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->reconnectPanel(), nullptr) << "the outgoing-only edition has the panel";
    EXPECT_FALSE(panelUp(page));
    ASSERT_TRUE(velmora_sim_peer_disconnect(sid(page).c_str()));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    EXPECT_EQ(title(page), QStringLiteral("連線中斷，正在重新連線"));
    EXPECT_EQ(page->reconnectPanel()->geometry(), page->viewArea()->rect()) << "it covers the view";
    EXPECT_EQ(dialogsOf(page->ffi()).tags(), QStringList()) << "no box";
    // Checks the 5 s delay from both sides: nothing at 4999 ms, the call at 5000 ms. The count is
    // read without settling because the attempt is made inside advance.
    clock_->advance(4999);
    EXPECT_EQ(reconnects(page), 0);
    clock_->advance(1);
    EXPECT_EQ(reconnects(page), 1);
    EXPECT_TRUE(recovered(page));
}

TEST_F(ReconnectRoad, APeerOfflineForAWhileIsTriedUntilItIsBack) {
    RemotePage *page = openLive("offline", {{"offline_after_drop_seconds", 3}, {"offline_has_retry", true}});
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(velmora_sim_peer_disconnect(sid(page).c_str()));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    // The peer is away for 3 real seconds. Each attempt is let through on
    // the session model's clock, then the box of its failure re-arms the
    // wait, with a pause in real time so the peer can come back meanwhile.
    ReconnectStatus &status = page->ffi().ffiModel().reconnectStatus();
    QElapsedTimer real;
    real.start();
    bool stopped = false;
    // Ends when the panel goes away. The cap of 30 s in real time keeps a peer that stays away
    // from hanging the test.
    while (panelUp(page) && real.elapsed() < 30000) {
        const int before = reconnects(page);
        while (reconnects(page) == before && status.isAuto()) clock_->advance(1000);
        // An attempt leaves no next time set, so a time here means that the box of the failure has
        // come in and begun the next wait. A panel that is gone means the attempt succeeded.
        ASSERT_TRUE(settleUntil([&] { return status.nextAttemptAt().has_value() || !panelUp(page); }, 10000));
        // A panel that is up but no longer automatic was stopped by a failure box. No further
        // attempt would come from the clock, so the status's message is recorded and the loop
        // left.
        if (panelUp(page) && !status.isAuto()) {
            stopped = true;
            ADD_FAILURE() << status.message().toStdString();
            break;
        }
        // At 700 ms a round, 3 s of absence take about five rounds. Their delays of 5, 10, 20, 30
        // and 30 s add up to 95 s on the model's clock, well below its limit of five minutes.
        settleFor(700);
    }
    EXPECT_FALSE(stopped) << "every offline box re-armed the wait";
    EXPECT_GE(reconnects(page), 2) << "attempts failed while the peer was away";
    EXPECT_TRUE(recovered(page));
}

TEST_F(ReconnectRoad, ADeniedDropStopsAndRetryReconnects) {
    RemotePage *page = openLive("denied", {});
    ASSERT_NE(page, nullptr);
    // The box offers a retry, yet its text decides: a denial stops the automatic reconnect.
    ASSERT_TRUE(velmora_sim_peer_drop(sid(page).c_str(), R"({"text": "Access denied", "hasRetry": true})"));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    EXPECT_EQ(title(page), QStringLiteral("連線中斷"));
    // With no automatic wait running there is nothing to stop, so that button is hidden while
    // retry stays usable.
    EXPECT_FALSE(button(page, "reconnectStop")->isVisible());
    clock_->advance(60000);
    EXPECT_EQ(reconnects(page), 0) << "stopped: the user decides";
    QTest::mouseClick(button(page, "reconnectRetry"), Qt::LeftButton);
    // Read without settling: the click itself must make the call, with no delay on the clock.
    EXPECT_EQ(reconnects(page), 1) << "at once";
    EXPECT_TRUE(recovered(page));
}

TEST_F(ReconnectRoad, ARestartAndASystemEndingWaitForThePeer) {
    RemotePage *page = openLive("restart", {{"restart_seconds", 1}});
    ASSERT_NE(page, nullptr);
    await(core().sessionRestartRemoteDevice(page->sessionId()));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    EXPECT_EQ(title(page), QStringLiteral("遠端重開機中，正在重新連線"));
    clock_->advance(5000);
    EXPECT_GE(reconnects(page), 1);
    EXPECT_TRUE(recovered(page));

    // The same session goes on into the second half, so its attempts are counted from here.
    const int before = reconnects(page);
    ASSERT_TRUE(velmora_sim_peer_drop(sid(page).c_str(), R"({"type": "qx-system-ending", "text": ""})"));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    EXPECT_EQ(title(page), QStringLiteral("遠端正在關機或重新啟動，等待重新連線"));
    clock_->advance(5000);
    // One more attempt after 5 s, not 10: the recovery in between put the backoff back to its
    // first delay.
    EXPECT_EQ(reconnects(page), before + 1);
    EXPECT_TRUE(recovered(page));
}

TEST_F(ReconnectRoad, CloseOnThePanelClosesTheTabAndTheSession) {
    // drop_message sets what the peer reports when it drops. Without a retry the status stops, so
    // the panel stands still while its close button is pressed.
    RemotePage *page =
        openLive("close", {{"drop_message", {{"hasRetry", false}, {"text", "Remote desktop is offline"}}}});
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(velmora_sim_peer_disconnect(sid(page).c_str()));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    EXPECT_EQ(title(page), QStringLiteral("連線中斷")) << "a drop without retry stops";
    QTest::mouseClick(button(page, "reconnectClose"), Qt::LeftButton);
    ConnectionTabPage *host = tabHost(windowId_);
    // Closing finishes on the event loop. A missing host counts as closed, as does one without
    // tabs.
    EXPECT_TRUE(settleUntil([&] { return !host || host->controller().length() == 0; }));
    EXPECT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(id_, 0) == 0; }));
}

TEST_F(ReconnectRoad, TheMemberServicesProgressBecomesTheWaitingText) {
    RemotePage *page = openLive("progress", {});
    ASSERT_NE(page, nullptr);
    ReconnectStatus &status = page->ffi().ffiModel().reconnectStatus();
    // Names the session by its id without braces, the same form that sid() gives.
    const QVariantMap progress{{QStringLiteral("session"), page->sessionId().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("message"), QStringLiteral("正在向 ORVO 重新確認權限…")}};
    // The reply is true although nothing changes, so it tells that the call was handled, not that
    // the text was shown.
    EXPECT_EQ(call(windowId_, QStringLiteral("orvo_reauthorize_progress"), progress), QVariant(true));
    EXPECT_FALSE(status.active()) << "no reconnect runs: nothing to show it on";

    ASSERT_TRUE(velmora_sim_peer_disconnect(sid(page).c_str()));
    ASSERT_TRUE(settleUntil([&] { return panelUp(page); }));
    EXPECT_EQ(call(windowId_, QStringLiteral("orvo_reauthorize_progress"), progress), QVariant(true));
    EXPECT_EQ(status.message(), QStringLiteral("正在向 ORVO 重新確認權限…"));
    EXPECT_FALSE(status.nextAttemptAt()) << "the member service decides when to go on";
    // The drop had armed an attempt for 5 s, so 30 s without one shows that the progress call took
    // that time away.
    clock_->advance(30000);
    EXPECT_EQ(reconnects(page), 0);

    // Only the main window may send it.
    status.begin();
    // Sent under the remote window's own id, the call must leave the time that begin just armed.
    // Had it been accepted, that time would be cleared as it was above.
    call(windowId_, QStringLiteral("orvo_reauthorize_progress"), progress, /*from=*/windowId_);
    EXPECT_TRUE(status.nextAttemptAt().has_value());
}

} // namespace
} // namespace velmora::testing
