// The connection manager's window in its role: cards by the client's state
// and the build's options, the permission tiles, the click guard, the
// layout by width, the tab selection and the window's close.
#include "cm_fixture.h"
#include "desktop/screen/desktop_server_page.h"
#include "desktop/tabs/tab_controller.h"
#include "models/chat_model.h"
#include "platform/app_window.h"
#include "platform/window_facility.h"
#include "support/operation_log.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

// Drives the connection manager's window from the core to the widgets and back. A test adds a
// client through the core's hook, waits for its card, reads or clicks the card's widgets, and
// checks the outcome in the models or in the log of core calls. Changes reach the card through the
// event loop, so a check that follows one needs runUntil or spin first. Core settings and scripted
// replies go in before the client or the click that should meet them, and the call log is cleared
// where a later check depends on fresh entries.
class CmPageTest : public CmWindowTest {
protected:
    DesktopServerPage *page() { return qobject_cast<DesktopServerPage *>(app.window().content()); }
    // The polled condition also stores the pointer, so waiting and finding are one step. On a
    // timeout the expectation fails but the test goes on with null, which is why some callers
    // check the result before using it.
    ConnectionCard *card(qint64 id) {
        ConnectionCard *c = nullptr;
        EXPECT_TRUE(runUntil([&] { return (c = page()->cardOf(id)) != nullptr; }));
        return c;
    }
    // The texts of the card's buttons, top to bottom.
    QStringList buttons(qint64 id) {
        // Gives a pending rebuild of the card its turn; without it the list could still show the
        // buttons of the previous state.
        spin();
        QStringList out;
        ConnectionCard *c = card(id);
        // A missing card or panel gives an empty list, so the caller's comparison fails instead of
        // the process crashing.
        if (!c || !c->panel()) return out;
        for (auto *b : c->panel()->findChildren<QPushButton *>()) out << b->property("textKey").toString();
        return out;
    }
    // Matches the textKey property rather than the visible text and returns the first hit. With no
    // match the result is null, which click() reports. The card and its panel must exist already,
    // because neither is checked here.
    QPushButton *button(qint64 id, const QString &key) {
        for (auto *b : card(id)->panel()->findChildren<QPushButton *>())
            if (b->property("textKey") == key) return b;
        return nullptr;
    }
    QStringList tiles(qint64 id) {
        spin();
        QStringList out;
        ConnectionCard *c = card(id);
        // A client without a board yields an empty list, the same as a board without tiles. Tests
        // that care about the difference look at board() itself.
        if (!c || !c->board()) return out;
        // Cuts the seven characters of the "cmTile_" prefix: "cmTile_keyboard" becomes "keyboard".
        // A change of the prefix has to be made here and in the findChild lookups.
        for (auto *t : c->board()->findChildren<QToolButton *>()) out << t->objectName().mid(7);
        return out;
    }
    void click(QWidget *w) {
        // A fatal assertion leaves only this helper, so after a null widget the calling test runs
        // on and fails again at its next wait.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
};

TEST_F(CmPageTest, TheWindowClosesOnceItsConnectionsAreClosed) {
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}, {"authorized", true}});
    ASSERT_NE(card(id), nullptr);
    // Cleared after the client is in, so the single cm_close_connection counted below belongs to
    // the close request.
    velmora_sim_clear_operation_log();
    app.windowFacility().requestClose();
    ASSERT_TRUE(runUntil([&] { return app.exitCode().has_value(); }));
    EXPECT_EQ(*app.exitCode(), 0);
    EXPECT_EQ(loggedCalls("cm_close_connection").size(), 1u);
    EXPECT_TRUE(app.globalFFI().closed());
}

// The core answers that it can elevate, for as many asks as a case makes.
void offerElevation() {
    // An ask uses up a scripted reply, so a generous supply saves the cases from counting asks.
    // The replies are queued before the event, so an ask that it sets off already finds one.
    for (int i = 0; i < 200; ++i) velmora_sim_script_reply("cm_can_elevate", "[true, true]");
    injectEvent("cm", {{"name", "show_elevation"}, {"show", "true"}});
}

TEST_F(CmPageTest, ButtonsFollowTheClientsStateAndTheBuildsOptions) {
    // Each row pairs a client's fields with the elevation offer and the build's options. The
    // expected list is compared in order, so moving a button on the card fails a row just as
    // adding or dropping one does.
    const struct {
        const char *what;
        Json fields;
        bool elevation;
        const char *buildin;
        QStringList expected;
    } cases[] = {
        {"waiting", {}, false, "{}", {"Accept", "Cancel"}},
        {"waiting, elevation offered", {}, true, "{}", {"Accept and Elevate", "Accept", "Cancel"}},
        {"waiting, elevate button hidden",
         {},
         true,
         R"({"hide-elevate-button-in-accept-window": "Y"})",
         {"Accept", "Cancel"}},
        {"accepted, elevate button hidden",
         {{"authorized", true}},
         true,
         R"({"hide-elevate-button-in-accept-window": "Y"})",
         {"Elevate", "Disconnect"}},
        {"accepted", {{"authorized", true}}, false, "{}", {"Disconnect"}},
        {"in a voice call",
         {{"authorized", true}, {"in_voice_call", true}},
         false,
         "{}",
         {"Audio input", "Stop voice call", "Disconnect"}},
        {"a call coming in",
         {{"authorized", true}, {"incoming_voice_call", true}},
         false,
         "{}",
         {"Accept", "Dismiss", "Disconnect"}},
        {"switched sides", {{"authorized", true}, {"from_switch", true}}, false, "{}", {"Switch Sides", "Disconnect"}},
        {"a file client is never offered elevation", {{"is_file_transfer", true}}, true, "{}", {"Accept", "Cancel"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The row's options are wrapped into a whole core configuration: "{}" becomes
        // {"buildin_options": {}}. This and the elevation offer come before addClient, so the card
        // is built with both in place.
        velmora_sim_set_core_config((std::string(R"({"buildin_options": )") + c.buildin + "}").c_str());
        if (c.elevation) offerElevation();
        Json fields = c.fields;
        fields["name"] = "Ann";
        fields["peer_id"] = "1";
        const qint64 id = addClient(fields);
        EXPECT_EQ(buttons(id), c.expected);
        // The rows share one window, so each has to undo its own state. The client goes, the
        // unused part of the 200 replies is dropped, and elevation is switched off. Otherwise the
        // plain "accepted" row, which follows one with elevation, could show an Elevate button.
        velmora_sim_cm_remove_client(id, true);
        ASSERT_TRUE(runUntil([&] { return server().indexOf(id) < 0; }));
        velmora_sim_clear_scripted_replies();
        injectEvent("cm", {{"name", "show_elevation"}, {"show", "false"}});
        // Waits for the model and not just for the event to be posted; a row that never offered
        // elevation passes at once.
        ASSERT_TRUE(runUntil([&] { return !server().showElevation; }));
    }
}

TEST_F(CmPageTest, ThePasswordApprovalLeavesOnlyCancel) {
    ASSERT_TRUE(await(app.core().mainSetOption(QStringLiteral("approve-mode"), QStringLiteral("password"))).finished);
    // The option is stored by the core and reaches the server model later, so the client is added
    // only when the model has it.
    ASSERT_TRUE(runUntil([&] { return server().approveMode == "password"; }));
    // Elevation is offered on purpose: password approval has to take away "Accept and Elevate" as
    // well as "Accept".
    offerElevation();
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}});
    EXPECT_EQ(buttons(id), QStringList{"Cancel"});
    // Back to empty, so that password approval does not carry over into a later test.
    ASSERT_TRUE(await(app.core().mainSetOption(QStringLiteral("approve-mode"), QString())).finished);
}

TEST_F(CmPageTest, TilesByTypeAndTheirLock) {
    const qint64 remote = addClient({{"name", "R"}, {"peer_id", "1"}});
    // The order counts too, since the lists are compared element by element.
    const QStringList six{"keyboard", "clipboard", "audio", "file", "restart", "recording"};
    EXPECT_EQ(tiles(remote), six);
    const qint64 camera = addClient({{"name", "C"}, {"peer_id", "2"}, {"is_view_camera", true}});
    EXPECT_EQ(tiles(camera), (QStringList{"audio", "recording"}));
    // The three kinds share a name and a peer id but get a connection id each, and cards are
    // looked up by that id.
    for (Json kind : {Json{{"is_file_transfer", true}}, Json{{"is_terminal", true}}, Json{{"port_forward", "a:1"}}}) {
        kind["name"] = "F";
        kind["peer_id"] = "3";
        const qint64 id = addClient(kind);
        EXPECT_EQ(card(id)->board(), nullptr) << kind.dump();
    }
    // Disconnected: the board goes.
    ASSERT_TRUE(velmora_sim_cm_remove_client(remote, false));
    ASSERT_TRUE(runUntil([&] { return client(remote).disconnected; }));
    // The wait above ends on the model's flag; the card needs a turn of its own to drop the board.
    spin();
    EXPECT_EQ(card(remote)->board(), nullptr);

    // A privacy mode the core offers adds its tile; locked tiles show but do not tap.
    velmora_sim_set_core_config(
        R"({"privacy_mode_impls": [["privacy_mode_impl_mag", "Magnifier"]],
            "buildin_options": {"enable-perm-change-in-accept-window": "N"}})");
    const qint64 locked = addClient({{"name", "L"}, {"peer_id", "4"}, {"keyboard", true}});
    EXPECT_EQ(tiles(locked), six + QStringList{"privacy_mode"});
    auto *keyboard = card(locked)->board()->findChild<QToolButton *>("cmTile_keyboard");
    EXPECT_FALSE(keyboard->isEnabled());
    // Being locked does not hide the value: the tile is disabled, yet still reads as on because
    // the client came with keyboard set.
    EXPECT_TRUE(keyboard->property("on").toBool());
    EXPECT_EQ(keyboard->toolTip(), "Enable keyboard/mouse: ON");
}

TEST_F(CmPageTest, ATileSwitchesAtOnceAndGoesBackWhenTheCoreRefuses) {
    const qint64 id = addClient({{"name", "R"}, {"peer_id", "1"}, {"clipboard", true}});
    // Looked up afresh on each use, so the test never holds a button from before a rebuild of the
    // card.
    auto tile = [&] { return card(id)->board()->findChild<QToolButton *>("cmTile_clipboard"); };
    velmora_sim_clear_operation_log();
    click(tile());
    ASSERT_TRUE(runUntil([&] { return !client(id).clipboard; }));
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("cm_switch_permission").empty(); }));
    // The client came with the clipboard on, so the first click has to ask for the opposite.
    EXPECT_EQ(loggedCalls("cm_switch_permission")[0]["enabled"], false);
    spin();
    EXPECT_FALSE(tile()->property("on").toBool());

    // Queued before the click, so that this refusal is what the second switch request receives.
    velmora_sim_script_reply("cm_switch_permission", R"([1, "E", "the connection is gone", null])");
    click(tile());
    // On for a moment, then off again: the core kept it off.
    ASSERT_TRUE(runUntil([&] { return loggedCalls("cm_switch_permission").size() == 2; }));
    // The call count has to reach 2 first. The clipboard was already off before this click, so
    // this wait alone would not show that the core had been asked.
    ASSERT_TRUE(runUntil([&] { return !client(id).clipboard; }));
    spin();
    EXPECT_FALSE(tile()->property("on").toBool());
}

TEST_F(CmPageTest, TheClickGuardDropsClicksTheCoreStampedWithin120Ms) {
    auto clock = std::make_shared<FakeClock>();
    clock->setEpochStart(1'000'000);
    // The page takes its time from this clock, so the 120 ms pass only when the test advances it.
    page()->setClock(clock);
    const struct {
        double stampBefore;
        bool acts;
    } cases[] = {{120, false}, {121, true}};
    // The two rows sit on either side of the limit: a stamp exactly 120 ms back drops the click,
    // one of 121 ms lets it through.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stampBefore);
        const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}});
        // Counted back from the clock's present reading, because the first row moves the clock on.
        // In that row the stamp is 1'000'000 - 120 = 999'880.
        velmora_sim_cm_set_click_time(double(clock->epochMs()) - c.stampBefore);
        velmora_sim_clear_operation_log();
        click(button(id, "Accept"));
        ASSERT_TRUE(runUntil([&] { return !loggedCalls("cm_check_click_time").empty(); }));
        runFor(100); // the core's answer starts the 120 ms
        // Stops one millisecond short: after 119 ms the core must not have been asked for its
        // stamp yet, and the single step below completes the 120.
        clock->advance(119);
        spin();
        EXPECT_TRUE(loggedCalls("cm_get_click_time").empty());
        clock->advance(1);
        ASSERT_TRUE(runUntil([&] { return !loggedCalls("cm_get_click_time").empty(); }));
        if (c.acts) {
            EXPECT_TRUE(runUntil([&] { return !loggedCalls("cm_login_res").empty(); }));
        } else {
            // A dropped click leaves nothing to wait for, so a login that should not happen gets
            // 200 ms to show itself.
            runFor(200);
        }
        EXPECT_EQ(!loggedCalls("cm_login_res").empty(), c.acts);
        velmora_sim_cm_remove_client(id, true);
        ASSERT_TRUE(runUntil([&] { return server().indexOf(id) < 0; }));
    }
    // Remote changes allowed: at once, without asking the core.
    ASSERT_TRUE(
        await(app.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")))
            .finished);
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}});
    velmora_sim_clear_operation_log();
    click(button(id, "Accept"));
    // The fake clock is not advanced here, so the login can only arrive if the click skips the 120
    // ms wait.
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("cm_login_res").empty(); }));
    EXPECT_TRUE(loggedCalls("cm_check_click_time").empty());
    ASSERT_TRUE(
        await(app.core().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString())).finished);
}

TEST_F(CmPageTest, TheCardAndTheSidePageShareTheWidth) {
    // Card and side add up to w in each row. The card is 300 wide except at 690, where the side
    // keeps 400 and the card gives up 10, and at 260, where the whole width is less than 300. At
    // 640 the card is back at 300 and the side shrinks to 340 instead.
    const struct {
        int w, card, side;
    } cases[] = {{700, 300, 400}, {690, 290, 400}, {640, 300, 340}, {760, 300, 460}, {300, 300, 0}, {260, 260, 0}};
    for (const auto &c : cases) {
        const CmPageWidths got = cmPageWidths(c.w);
        EXPECT_EQ(got.card, c.card) << c.w;
        EXPECT_EQ(got.side, c.side) << c.w;
    }
    // The window itself: the side page opens to the left of the card.
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}, {"authorized", true}});
    ASSERT_NE(card(id), nullptr);
    EXPECT_FALSE(page()->sidePage()->isVisible());
    // The chat key takes the peer id and the connection id together, so "1" has to match the
    // peer_id given above.
    app.globalFFI().chatModel().toggleCMChatPage({"1", id});
    // The same split as the table's first row: a card of 300 and a side page of 400.
    ASSERT_TRUE(runUntil([&] { return app.window().width() == 700; }));
    ASSERT_TRUE(runUntil([&] { return page()->sidePage()->isVisible(); }));
    EXPECT_EQ(page()->sidePage()->geometry().x(), 0);
    EXPECT_EQ(page()->cardColumn()->width(), 300);
    EXPECT_EQ(page()->cardColumn()->x(), page()->sidePage()->width());
}

TEST_F(CmPageTest, SelectingATabWithUnreadMessagesResetsItAndOpensTheChat) {
    const qint64 first = addClient({{"name", "A"}, {"peer_id", "1"}, {"authorized", true}});
    const qint64 second = addClient({{"name", "B"}, {"peer_id", "2"}, {"authorized", true}});
    // A new card selects its own log once it is built, so the second one is awaited before the
    // test jumps back to the first.
    ASSERT_NE(card(second), nullptr);
    // The count is set before the jump, because the selection is what reads and resets it.
    client(first).unreadCount->set(3);
    ChatModel &chat = app.globalFFI().chatModel();
    EXPECT_TRUE(chat.isConnManager);
    // If the side page were open already, the wait after the jump would pass without the selection
    // having done anything.
    ASSERT_FALSE(chat.isShowCMSidePage);
    page()->controller().jumpTo(0);
    ASSERT_TRUE(runUntil([&] { return chat.isShowCMSidePage; }));
    EXPECT_EQ(unread(first), 0);
    EXPECT_EQ(chat.currentKey().connId, first);
    EXPECT_EQ(server().selectedTab, 0);
    // The log changes its selection a turn later, so this holds only because the wait above has
    // run the event loop.
    EXPECT_EQ(logs().currentConnId(), first);
    // A key that is no number, or names no client, does nothing.
    page()->onTabSelected(QStringLiteral("abc"));
    page()->onTabSelected(QStringLiteral("999"));
    EXPECT_EQ(chat.currentKey().connId, first);
}

TEST_F(CmPageTest, CloseOnADisconnectedClientClosesTheWindowOnlyWhenNoneIsLeft) {
    const qint64 gone = addClient({{"name", "A"}, {"peer_id", "1"}, {"authorized", true}});
    const qint64 other = addClient({{"name", "B"}, {"peer_id", "2"}});
    ASSERT_TRUE(velmora_sim_cm_remove_client(gone, false));
    ASSERT_TRUE(runUntil([&] { return client(gone).disconnected; }));
    // The tab's position is the client's index in the server model, so it is looked up instead of
    // assumed to be 0.
    page()->controller().jumpTo(server().indexOf(gone));
    EXPECT_EQ(buttons(gone), QStringList{"Close"});
    click(button(gone, "Close"));
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("cm_get_clients_length").empty(); }));
    // A wrong close would follow the core's answer, so a few more turns run before the window is
    // declared still open.
    spin(10);
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_FALSE(app.exitCode().has_value());

    // The last one: the window closes, and with it the process's connections.
    velmora_sim_cm_remove_client(other, true);
    const qint64 last = addClient({{"name", "C"}, {"peer_id", "3"}, {"authorized", true}});
    ASSERT_TRUE(velmora_sim_cm_remove_client(last, false));
    ASSERT_TRUE(runUntil([&] { return client(last).disconnected; }));
    click(button(last, "Close"));
    ASSERT_TRUE(runUntil([&] { return app.exitCode().has_value(); }));
}

TEST_F(CmPageTest, TheHeaderClockRunsOnlyWhileAcceptedAndConnected) {
    auto clock = std::make_shared<FakeClock>();
    // Set before the client is added, so its header counts on the fake clock from the start.
    page()->setClock(clock);
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}});
    // One pointer is used through acceptance and disconnection, so the header has to survive both
    // changes without being rebuilt.
    CmHeader *header = card(id)->header();
    clock->advance(3000);
    EXPECT_EQ(header->elapsedSeconds(), 0);
    // Counting starts here: the 3 s spent waiting are left out, so 2 s later the header reads 2
    // and not 5.
    server().sendLoginResponse(client(id), true);
    clock->advance(2000);
    EXPECT_EQ(header->elapsedSeconds(), 2);
    ASSERT_TRUE(velmora_sim_cm_remove_client(id, false));
    ASSERT_TRUE(runUntil([&] { return client(id).disconnected; }));
    clock->advance(2000);
    // Two more seconds have passed since the disconnection, but the value stays at 2 instead of
    // going to 4.
    EXPECT_EQ(header->elapsedSeconds(), 2);
}

} // namespace
} // namespace velmora::testing
