// The accessible devices against the demo account server: the paged lists,
// their order and duplicates, the error rules, the 401 sign-out and the
// cache bound to the account's token.
#include "account_fixture.h"

#include "common/ui_services.h"
#include "models/ab_requests.h"

#include <QUrlQuery>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// 250 users over three pages: "ann" twice (the later entry wins, in the
// place of the first) and the signed-in user last.
json accessibleData() {
    json users = json::array();
    for (int i = 0; i < 248; ++i) {
        // Sixteen bytes are ample: with i below 248 the result is four characters, such as "u007",
        // and the terminator.
        char name[16];
        std::snprintf(name, sizeof name, "u%03d", i);
        users.push_back({{"name", name}, {"display_name", std::string("User ") + name}, {"status", 1}});
    }
    // With 100 users to a page, index 3 falls on the first page and index 150 on the second, so
    // the duplicate has to be found across pages and not just within one.
    users[3] = {{"name", "ann"}, {"display_name", "Ann first"}, {"status", 1}};
    users[150] = {{"name", "ann"}, {"display_name", "Ann later"}, {"status", 1}};
    users.push_back({{"name", "zed"}, {"display_name", "Zed"}, {"status", 1}});
    // The two pushes bring the list to 250, which makes pages of 100, 100 and 50. "ann01" at index
    // 249 is thus the very last entry, and finding it first later proves that it was moved.
    users.push_back({{"name", "ann01"}, {"display_name", "Ann"}, {"status", 1}});
    // The groups are given out of order so that sorting shows. The second peer lacks an os and a
    // device group, which a reader has to accept.
    return {{"device_groups", {{{"name", "Lab"}}, {{"name", "Office"}}, {{"name", "Attic"}}}},
            {"users", users},
            {"peers",
             {{{"id", "300"},
               {"info", {{"device_name", "desk"}, {"username", "ann"}, {"os", "Linux / Debian"}}},
               {"user_name", "ann01"},
               {"device_group_name", "Office"}},
              {{"id", "301"}, {"info", {{"device_name", "lab-pc"}}}, {"user_name", "zed"}}}}};
}

// Serves the lists above from the demo account server and reads the app's own group model. A test
// signs in first, which already pulls the lists once, and then calls pull for further rounds.
class GroupModelTest : public AccountFixture {
protected:
    json serverData() override {
        json d = demoAccounts();
        // The lists hang on the first account, so they are served to whoever signs in with it.
        d["accounts"][0]["accessible"] = accessibleData();
        return d;
    }
    GroupModel &group() { return app->windowStores().groupModel; }
    // Expected messages are built from the app's own translations, so the tests don't depend on
    // the wording of a language.
    QString tr(const char *key) { return app->globalFFI().uiServices().tr(QString::fromUtf8(key)); }

    // A fatal assertion in here leaves only this helper, not the test that called it, so the first
    // failure reported is the one to look at.
    void signIn() {
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        ASSERT_TRUE(user().isLogin());
        settle();
    }
    // Waits for the address book as well as the group lists, because the sign-in may have both in
    // flight and a late answer could disturb the next step.
    void settle() {
        ASSERT_TRUE(
            runUntil([&] { return !group().groupLoading.value() && !app->windowStores().abModel.pullRunning; }));
    }
    void pull() {
        // Awaiting the call is followed by settle, so that a test sees the lists after loading has
        // been marked as finished.
        awaitDone(group().pull(), 8000);
        settle();
    }
    QStringList userNames() {
        QStringList out;
        for (const UserPayload &u : group().users.value()) out << u.name;
        return out;
    }
    QStringList groupNames() {
        QStringList out;
        for (const DeviceGroupPayload &g : group().deviceGroups.value()) out << g.name;
        return out;
    }
    static QStringList idsOf(const PeerList &peers) {
        QStringList out;
        for (const PeerRef &p : peers) out << p->id;
        return out;
    }
    QString storedCache() { return awaitValue(core().mainLoadGroup()); }
};

TEST_F(GroupModelTest, PullsEveryPageInOrderWithTheSignedInUserFirst) {
    signIn();
    // The sign-in's refresh pulled the lists; a user of the store sees them too.
    const auto pages = server->requestsTo("/api/users");
    // An ASSERT, so that a wrong page count stops the test before the queries are compared one by
    // one.
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].method, "GET");
        // Pages count from 1: the first request asks for current=1 and the third for current=3,
        // with the same filter on each.
        EXPECT_EQ(pages[i].query, "current=" + std::to_string(i + 1) + "&pageSize=100&accessible=&status=1");
        EXPECT_EQ(pages[i].header("authorization").value_or(""), "Bearer " + local("access_token").toStdString());
    }
    const QStringList names = userNames();
    ASSERT_EQ(names.size(), 249); // 250 less the repeated "ann"
    EXPECT_EQ(names.first(), "ann01");
    EXPECT_EQ(names.count("ann"), 1);
    // The first "ann" sat at index 3; "ann01" moving to the front pushes it to 4.
    EXPECT_EQ(names.indexOf("ann"), 4); // its first place, behind the user moved to the front
    // The place is that of the first entry but the content that of the later one, so the merge
    // replaces the record where it stands.
    EXPECT_EQ(group().users.value()[4].displayName, "Ann later");
    // Sent as Lab, Office, Attic and shown sorted by name.
    EXPECT_EQ(groupNames(), QStringList({"Attic", "Lab", "Office"}));
    const PeerList &peers = group().peers.value();
    ASSERT_EQ(idsOf(peers), QStringList({"300", "301"}));
    EXPECT_EQ(peers[0]->hostname, "desk");
    EXPECT_EQ(peers[0]->platform, "Linux");
    EXPECT_EQ(peers[0]->loginName, "ann01");
    EXPECT_EQ(peers[0]->deviceGroupName, "Office");
    EXPECT_TRUE(group().initialized);
    EXPECT_TRUE(group().groupLoadError.value().isEmpty());
    // The view's own peer model must hold the same list, since it is a separate object that the
    // pull has to update.
    EXPECT_EQ(idsOf(group().peersModel.peers()), QStringList({"300", "301"}));
}

TEST_F(GroupModelTest, APullKeepsOnlineFlagsAndDropsAVanishedSelection) {
    signIn();
    // Set by hand on the second peer. The server's record has no such flag, so finding it after
    // the pull means it was carried over from the old list.
    group().peers.value()[1]->online = true;
    // "Office" is still among the device groups after the pull, so the selection stands. The later
    // "gone-user" matches no user or group and is reset to empty.
    group().selectedAccessibleItemName.set("Office");
    pull();
    EXPECT_EQ(group().selectedAccessibleItemName.value(), "Office");
    EXPECT_TRUE(group().peers.value()[1]->online);
    EXPECT_FALSE(group().peers.value()[0]->online);
    group().selectedAccessibleItemName.set("gone-user");
    pull();
    EXPECT_TRUE(group().selectedAccessibleItemName.value().isEmpty());
}

// An error normally leaves the lists as they were and only sets the message. The answer saying
// that accessible devices are disabled empties users, peers and groups. An empty expected text
// means that only the translated prefix is checked, as the rest comes from a decoding error.
TEST_F(GroupModelTest, ErrorAnswersKeepOrEmptyTheLists) {
    signIn();
    const QStringList users = userNames();
    const QString failed = tr("pull_group_failed_tip") + ": ";
    struct Case {
        const char *path;
        servers::ScriptedReply answer;
        QString shown;
        // The one row that empties the lists stands last, so the rows before it are compared with
        // lists that are still filled.
        bool emptied;
    } cases[] = {
        {"/api/users", reply(200, R"({"error": "Admin required!"})"),
         failed + tr("upgrade_velmora_server_pro_to_{1.1.10}_tip"), false},
        {"/api/users", reply(200, R"({"error": "no such column: ambiguous column name: status"})"),
         failed + tr("upgrade_velmora_server_pro_to_{1.1.10}_tip"), false},
        {"/api/peers", reply(502, std::string(200, 'x')), QString(), false},
        {"/api/peers", reply(502, "Bad gateway"), failed + "HTTP 502, Bad gateway", false},
        {"/api/peers", reply(200, R"({"total": "many", "data": []})"), QString(), false},
        {"/api/users", reply(200, R"({"error": "Accessible devices are Disabled"})"),
         failed + "Accessible devices are Disabled", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.answer.body);
        // The scripted answer stands in for this one path; the other lists still come from the
        // demo data. It has to be cleared before the next row, or it would spoil that row as well.
        server->script("GET", c.path, c.answer);
        pull();
        server->clearScripts();
        const QString shown = group().groupLoadError.value();
        if (c.shown.isEmpty()) EXPECT_TRUE(shown.startsWith(failed)) << shown.toStdString();
        else EXPECT_EQ(shown, c.shown);
        if (c.emptied) {
            EXPECT_TRUE(group().users.value().isEmpty());
            EXPECT_TRUE(group().peers.value().isEmpty());
            EXPECT_TRUE(group().deviceGroups.value().isEmpty());
        } else {
            EXPECT_EQ(userNames(), users);
            EXPECT_EQ(group().peers.value().size(), 2);
        }
        // None of these errors may end the session, not even the refusal that empties the lists.
        // ARefusedTokenSignsOut shows the 401 that does.
        EXPECT_TRUE(user().isLogin());
    }
    // A long body that is no JSON names the decoding error, not the body.
    server->script("GET", "/api/peers", reply(502, std::string(200, 'x')));
    pull();
    server->clearScripts();
    EXPECT_TRUE(group().groupLoadError.value().startsWith(failed + "HTTP 502, "));
    EXPECT_FALSE(group().groupLoadError.value().contains("xxxx"));
    // A failing device-group list is silent and the pull goes on.
    server->script("GET", "/api/device-group/accessible", reply(500, "{}"));
    pull();
    server->clearScripts();
    EXPECT_TRUE(group().groupLoadError.value().isEmpty());
    EXPECT_TRUE(groupNames().isEmpty());
    EXPECT_EQ(userNames(), users);
}

TEST_F(GroupModelTest, PagingEndsWhenPagesBringNothingNew) {
    signIn();
    // Drops the requests made by the sign-in, so the counts below belong to this pull alone.
    server->clearRequests();
    // A total never reached, every page the same record.
    server->script("GET", "/api/peers", reply(200, R"({"total": 1000000, "data": [{"id": "300"}]})"));
    pull();
    server->clearScripts();
    // The first page brings "300" and the second only repeats it, so the pull stops there.
    // Trusting the total of 1000000 would mean asking for thousands of pages.
    EXPECT_EQ(server->requestsTo("/api/peers").size(), 2u);
    EXPECT_EQ(idsOf(group().peers.value()), QStringList({"300"}));
    // Without a total the first page is the last.
    server->clearRequests();
    server->script("GET", "/api/users", reply(200, R"({"data": [{"name": "solo"}]})"));
    pull();
    server->clearScripts();
    EXPECT_EQ(server->requestsTo("/api/users").size(), 1u);
}

TEST_F(GroupModelTest, ARefusedTokenSignsOutWithoutWritingTheCache) {
    signIn();
    // There must be a cache to begin with, or its absence at the end would prove nothing.
    ASSERT_FALSE(storedCache().isEmpty());
    // The sign-in itself has saved the lists; clearing the log leaves only saves made after the
    // refusal.
    velmora_sim_clear_operation_log();
    server->invalidateToken(local("access_token").toStdString());
    pull();
    ASSERT_TRUE(runUntil([&] { return !user().isLogin(); }));
    // The removal of the cache may finish after the sign-out is visible, so it is waited for and
    // not checked at once.
    ASSERT_TRUE(runUntil([&] { return storedCache().isEmpty(); }));
    EXPECT_TRUE(loggedCalls("main_save_group").empty());
    // The status outlives the sign-out, though the lists have been emptied.
    EXPECT_EQ(group().lastStatusCode, 401);
    EXPECT_TRUE(group().users.value().isEmpty());
    EXPECT_TRUE(group().peersModel.peers().isEmpty());
}

TEST_F(GroupModelTest, TheCacheComesBackOnlyForItsOwnToken) {
    signIn();
    // Saving is not part of what settle waits for, so the stored text is polled until it appears.
    ASSERT_TRUE(runUntil([&] { return !storedCache().isEmpty(); }));
    const json cache = json::parse(storedCache().toStdString());
    // The cache is bound to a digest of the token, 64 characters long, and the token's own text
    // must not occur anywhere in it.
    EXPECT_EQ(cache["access_token"], accessTokenDigest(local("access_token")).toStdString());
    EXPECT_EQ(cache["access_token"].get<std::string>().size(), 64u);
    EXPECT_EQ(storedCache().indexOf(local("access_token")), -1);

    // The next start of the same account: a model that has not pulled.
    GroupModel again(app->windowStores(), *app);
    int told = 0;
    again.addPeerUpdateListener("AllPeersLoader", [&] { ++told; });
    awaitDone(again.loadCache());
    EXPECT_TRUE(again.cacheLoaded);
    QStringList names;
    for (const UserPayload &u : again.users.value()) names << u.name + "/" + u.displayName;
    EXPECT_EQ(names.first(), "ann01/Ann");
    // The cache holds the merged list, 249 and not 250, with the signed-in user already in front.
    EXPECT_EQ(names.size(), 249);
    ASSERT_EQ(again.peers.value().size(), 2);
    const Peer &desk = *again.peers.value()[0];
    EXPECT_EQ(desk.id, "300");
    EXPECT_EQ(desk.hostname, "desk");
    EXPECT_EQ(desk.username, "ann");
    EXPECT_EQ(desk.platform, "Linux");
    EXPECT_EQ(desk.loginName, "ann01");
    EXPECT_EQ(desk.deviceGroupName, "Office");
    EXPECT_EQ(again.deviceGroups.value().size(), 3);
    // One notice for the whole load, not one for each list or peer.
    EXPECT_EQ(told, 1);
    // Loaded once only.
    awaitDone(again.loadCache());
    // cacheLoaded makes the second call do nothing, so the listener is not told again.
    EXPECT_EQ(told, 1);

    // Another account's token finds nothing of it.
    setLocal("access_token", "another-token");
    // A new model is needed because the earlier one has already loaded and would not read the
    // cache again.
    GroupModel other(app->windowStores(), *app);
    awaitDone(other.loadCache());
    EXPECT_TRUE(other.users.value().isEmpty());
    EXPECT_TRUE(other.peers.value().isEmpty());
}

// Reading a list stops at its first bad entry and keeps what came before: of the users "a", 5 and
// "c" just "a" is left. A bad users list does not keep the peers from being read. If the digest
// has the wrong kind, nothing is taken.
TEST_F(GroupModelTest, BadCachesLeaveWhatCouldBeRead) {
    setLocal("access_token", "tok");
    const std::string digest = accessTokenDigest("tok").toStdString();
    struct Case {
        std::string text;
        int users, peers;
    } cases[] = {
        {"not json", 0, 0},
        {"null", 0, 0},
        {"[1, 2]", 0, 0},
        {json{{"access_token", 7}, {"users", {{{"name", "a"}}}}}.dump(), 0, 0},
        {json{{"access_token", digest}, {"users", {{{"name", "a"}}, {{"name", 5}}, {{"name", "c"}}}}}.dump(), 1, 0},
        {json{{"access_token", digest}, {"users", "none"}, {"peers", {{{"id", "1"}}, "x"}}}.dump(), 0, 1},
        {json{{"access_token", digest}, {"peers", {{{"id", "1"}, {"login_name", "z"}}}}}.dump(), 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The text is stored as it stands, bypassing the model's own writer, which would not
        // produce such forms. A fresh model then loads it for each row.
        awaitDone(core().mainSaveGroup(QString::fromStdString(c.text)));
        GroupModel model(app->windowStores(), *app);
        awaitDone(model.loadCache());
        EXPECT_EQ(model.users.value().size(), c.users);
        EXPECT_EQ(model.peers.value().size(), c.peers);
    }
}

} // namespace
