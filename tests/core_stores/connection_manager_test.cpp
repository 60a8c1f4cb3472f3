// The connection manager's operations over simulated incoming clients.
#include "stores_fixture.h"
#include "support/client_record_keys.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

using ConnectionManager = CoreStoresTest;

// A fresh snapshot on each call: a list fetched earlier doesn't follow later changes. Text that
// isn't JSON throws and fails the test.
nlohmann::json clients(Window &cm) {
    return nlohmann::json::parse(awaitValue(cm.impl.cmGetClientsState()).toStdString());
}

TEST_F(ConnectionManager, ClientsArriveAreAnsweredAndLeave) {
    Window cm;
    // Opened before any client is added, so that the window's events can be counted from the first
    // one.
    cm.openGlobalStream("cm");
    awaitDone(cm.impl.cmInit());
    ASSERT_EQ(awaitValue(cm.impl.cmGetClientsLength()), 0u);
    // The check answers with nothing when the given length equals the current one, and with a
    // value when it differs: 0 against no clients gives nothing, and further down, with two
    // clients, 1 gives a value and 2 gives nothing.
    EXPECT_FALSE(awaitValue(cm.impl.cmCheckClientsLength(0)).has_value());

    const int64_t a = velmora_sim_cm_add_client(R"({"name": "Ann", "peer_id": "123456789"})");
    const int64_t b = velmora_sim_cm_add_client(R"({"name": "Cam", "peer_id": "987654321", "is_view_camera": true,
                                                    "keyboard": "not a bool"})");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, a);
    // Valid JSON that is not an object is refused with -1 and adds no client, so the counts below
    // stay at two.
    EXPECT_EQ(velmora_sim_cm_add_client("[1]"), -1);
    // Events arrive later than the call that causes them, hence the wait. It is an ASSERT because
    // the next line indexes the result.
    ASSERT_TRUE(runUntil([&] { return cm.eventsNamed("add_connection").size() == 2; }));
    // The client travels as JSON text inside the event, so it needs a second parse.
    auto added = nlohmann::json::parse(cm.eventsNamed("add_connection")[0]["client"].get<std::string>());
    EXPECT_EQ(added["id"], a);
    EXPECT_EQ(added["name"], "Ann");

    auto list = clients(cm);
    ASSERT_EQ(list.size(), 2u);
    for (const std::string &key : kClientRecordKeys) EXPECT_TRUE(list[1].contains(key)) << key;
    EXPECT_EQ(list[1]["keyboard"], true) << "a mistyped field keeps its default";
    EXPECT_TRUE(awaitValue(cm.impl.cmCheckClientsLength(1)).has_value());
    EXPECT_FALSE(awaitValue(cm.impl.cmCheckClientsLength(2)).has_value());

    // The simulation hands out 64-bit ids while these operations take 32 bits; the cast holds as
    // long as the ids stay small.
    awaitDone(cm.impl.cmLoginRes(int32_t(a), true));
    awaitDone(cm.impl.cmSwitchPermission(int32_t(a), "clipboard", false));
    list = clients(cm);
    EXPECT_EQ(list[0]["authorized"], true);
    EXPECT_EQ(list[0]["clipboard"], false);

    // Voice call asked by the remote side, then accepted and stopped here.
    ASSERT_TRUE(velmora_sim_cm_update_client(a, R"({"incoming_voice_call": true})"));
    awaitDone(cm.impl.cmHandleIncomingVoiceCall(int32_t(a), true));
    // One event comes from the request and one from the answer, so index 1 shows the state after
    // accepting.
    ASSERT_TRUE(runUntil([&] { return cm.eventsNamed("update_voice_call_state").size() == 2; }));
    auto voice = nlohmann::json::parse(cm.eventsNamed("update_voice_call_state")[1]["client"].get<std::string>());
    EXPECT_EQ(voice["in_voice_call"], true);
    EXPECT_EQ(voice["incoming_voice_call"], false);

    // The remote side leaves: the client stays, disconnected, until Close.
    ASSERT_TRUE(velmora_sim_cm_remove_client(b, false));
    ASSERT_TRUE(runUntil([&] { return cm.eventsNamed("on_client_remove").size() == 1; }));
    // Both the id and the close flag are sent as text, so they are compared with strings and not
    // with a number or a bool.
    EXPECT_EQ(cm.eventsNamed("on_client_remove")[0]["id"], std::to_string(b));
    EXPECT_EQ(cm.eventsNamed("on_client_remove")[0]["close"], "false");
    // The client that left keeps its place in the list, so index 1 is still b.
    EXPECT_EQ(clients(cm)[1]["disconnected"], true);
    awaitDone(cm.impl.cmRemoveDisconnectedConnection(int32_t(b)));
    EXPECT_EQ(awaitValue(cm.impl.cmGetClientsLength()), 1u);
    // Removing a running connection that way does nothing.
    awaitDone(cm.impl.cmRemoveDisconnectedConnection(int32_t(a)));
    // The client must be disconnected first; a is still connected and stays in the count.
    EXPECT_EQ(awaitValue(cm.impl.cmGetClientsLength()), 1u);

    // The operator ends the other one.
    awaitDone(cm.impl.cmCloseConnection(int32_t(a)));
    // The two events are b leaving and a being closed here, told apart by "close": "false" for the
    // first, "true" for the second.
    ASSERT_TRUE(runUntil([&] { return cm.eventsNamed("on_client_remove").size() == 2; }));
    EXPECT_EQ(cm.eventsNamed("on_client_remove")[1]["close"], "true");
    EXPECT_EQ(awaitValue(cm.impl.cmGetClientsLength()), 0u);
    // With no clients left the state is an empty list, not null.
    EXPECT_EQ(clients(cm), nlohmann::json::array());
}

TEST_F(ConnectionManager, ClickTimeIsOldUntilAHookSetsIt) {
    Window cm;
    // Checking the click time doesn't set it: it still reads 0 afterwards.
    awaitDone(cm.impl.cmCheckClickTime(1));
    EXPECT_EQ(awaitValue(cm.impl.cmGetClickTime()), 0.0);
    velmora_sim_cm_set_click_time(1.7e12);
    EXPECT_EQ(awaitValue(cm.impl.cmGetClickTime()), 1.7e12);
    velmora_sim_restart_core();
    // The click time doesn't outlive a restart of the core.
    EXPECT_EQ(awaitValue(cm.impl.cmGetClickTime()), 0.0);
    EXPECT_EQ(awaitValue(cm.impl.cmGetConfig("hide_cm")), QString());
    EXPECT_FALSE(cm.impl.cmCanElevate());
}

TEST_F(ConnectionManager, ConnectStatusCountsIncomingClientsThatWatchTheScreen) {
    Window main;
    auto videoCount = [&] {
        const auto status = nlohmann::json::parse(awaitValue(main.impl.mainGetConnectStatus()).toStdString());
        // The fallback of -1 makes a missing count fail, where 0 would pass the first check
        // unnoticed.
        return status.value("video_conn_count", -1);
    };
    EXPECT_EQ(videoCount(), 0);
    const int64_t watcher = velmora_sim_cm_add_client(R"({"name": "Ann"})");
    std::vector<int64_t> others;
    // Each of these clients has a mark that keeps it out of the count: with five clients added,
    // just the plain one counts. Their ids are kept for removal at the end.
    for (const char *client : {R"({"is_file_transfer": true})", R"({"is_view_camera": true})",
                               R"({"is_terminal": true})", R"({"port_forward": "22"})"})
        others.push_back(velmora_sim_cm_add_client(client));
    EXPECT_EQ(videoCount(), 1);
    // A client whose peer hung up no longer watches.
    velmora_sim_cm_remove_client(watcher, false);
    EXPECT_EQ(videoCount(), 0);
    // The earlier call with false left the client in the list as disconnected; true takes it out,
    // so no client stays behind.
    velmora_sim_cm_remove_client(watcher, true);
    for (int64_t id : others) velmora_sim_cm_remove_client(id, true);
}

} // namespace
