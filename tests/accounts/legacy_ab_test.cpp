// The one-document address book of an older account server, against the
// demo account server in its legacy mode: the pull and its answers, the
// limit of licensed devices, every edit written back whole, the push's
// answers and the merge of peers learnt elsewhere.
#include "account_fixture.h"

#include "common/ui_services.h"
#include "models/legacy_ab.h"
#include "support/window_lookups.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// Twelve peers, two more than the account may keep.
json legacyBook() {
    json peers = json::array();
    // Gives ids 501 to 512. With ten licensed devices, 511 and 512 end up past the limit.
    for (int i = 1; i <= 12; ++i)
        peers.push_back({{"id", std::to_string(500 + i)},
                         {"alias", "Peer " + std::to_string(i)},
                         {"tags", {"Lab"}},
                         {"hash", "h" + std::to_string(i)}});
    // tag_colors is JSON text inside the document, so it needs a parse of its own. Home has no
    // colour here, which leaves one for the model to derive.
    return {{"tags", {"Lab", "Home"}}, {"peers", peers}, {"tag_colors", json{{"Lab", 4283215696}}.dump()}};
}

// Runs the address book against the demo server in legacy mode, where one document holds all peers
// and tags. Tests change the book through the model and then compare it with stored(), the
// server's side, so a change that was never pushed does not go unnoticed.
class LegacyAbTest : public AccountFixture {
protected:
    json serverData() override {
        json d = demoAccounts();
        d["legacy_ab"] = true;
        d["accounts"][0]["legacy_book"] = legacyBook();
        d["accounts"][0]["licensed_devices"] = 10;
        // Peer 900 is known only through the accessible devices, not the book, and serves the test
        // that adds a peer learnt elsewhere.
        d["accounts"][0]["accessible"] = {
            {"peers", {{{"id", "900"}, {"info", {{"device_name", "far"}, {"username", "u9"}, {"os", "Linux"}}}}}}};
        return d;
    }
    AbModel &ab() { return app->windowStores().abModel; }
    // The cast to a reference throws if the current book is of another kind, so a test can't go on
    // with the wrong type of book.
    LegacyAb &book() { return dynamic_cast<LegacyAb &>(ab().current()); }
    QString tr(const char *key) { return app->globalFFI().uiServices().tr(QString::fromUtf8(key)); }

    void signIn() {
        shownDialogs(); // the toasts show over the window
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        settle();
        // Confirms that the sign-in chose the legacy book, which book() relies on.
        ASSERT_EQ(ab().currentBookName(), kLegacyAbName);
    }
    void settle() { settleAccountModels(); }
    // The document the server holds now.
    json stored() {
        // Uses a client of its own, so the answer comes from the server and not from the model
        // under test. It sends a GET to the path the tests count, so requests must be checked
        // before this call or cleared after it.
        httplib::Client client(base);
        auto res = client.Get("/api/ab", {{"Authorization", "Bearer " + local("access_token").toStdString()}});
        EXPECT_TRUE(res && res->status == 200);
        if (!res || res->body == "null") return nullptr;
        // Parsed twice: the answer is an object whose data field is the document as text.
        return json::parse(json::parse(res->body)["data"].get<std::string>());
    }
    static QStringList idsOf(const PeerList &peers) {
        QStringList out;
        for (const PeerRef &p : peers) out << p->id;
        return out;
    }
    QStringList toasts() { return shownToasts(app->window()); }
};

TEST_F(LegacyAbTest, TheDocumentIsReadCompressedOnBothRoadsAndAnEditKeepsThePeersPastTheLimit) {
    // The setting picks the road the request takes; the same expectations have to hold for both
    // values. It is set before the pull that is to use it.
    for (const char *road : {"", "N"}) {
        SCOPED_TRACE(std::string("enable-ui-http-on-core=") + road);
        setLocal("enable-ui-http-on-core", road);
        server->clearRequests();
        // On the second round the session still stands, so a forced pull takes the place of
        // another sign-in.
        if (user().isLogin()) awaitDone(ab().pullAb(ForcePullAb::listAndCurrent), 8000);
        else signIn();
        settle();
        const auto reads = server->requestsTo("/api/ab");
        ASSERT_FALSE(reads.empty());
        EXPECT_NE(reads.back().header("accept-encoding").value_or("").find("gzip"), std::string::npos);
        EXPECT_TRUE(book().initialized);
        EXPECT_EQ(book().licensedDevices, 10);
        // The server sends twelve; ten are shown and the other two are set aside in peersPastLimit
        // instead of being dropped.
        ASSERT_EQ(book().peers.value().size(), 10);
        EXPECT_EQ(book().peers.value()[0]->alias, "Peer 1");
        EXPECT_EQ(book().peers.value()[0]->hash, "h1");
        EXPECT_EQ(book().peersPastLimit().size(), 2);
        EXPECT_EQ(book().tags.value(), QStringList({"Lab", "Home"}));
        EXPECT_EQ(book().tagColors.value().value("Lab"), QRgb(4283215696));
        // A tag without a colour got a derived one.
        EXPECT_TRUE(book().tagColors.value().contains("Home"));
        EXPECT_TRUE(ab().abPullError().isEmpty());
    }
    ASSERT_TRUE(await(ab().changeAlias("501", "Front desk"), 8000).value.value_or(false));
    // The push says so, and no re-read follows it.
    EXPECT_TRUE(toasts().contains(tr("Successful")));
    // Checked before stored() is called, since that would add a GET of its own at the end of the
    // list.
    EXPECT_EQ(server->requestsTo("/api/ab").back().method, "POST");
    const json doc = stored();
    // Ten shown and two set aside are written back together. Pushing only the visible peers would
    // delete 511 and 512 from the server.
    ASSERT_EQ(doc["peers"].size(), 12u);
    EXPECT_EQ(doc["peers"][0]["alias"], "Front desk");
    EXPECT_EQ(doc["peers"][0]["hash"], "h1");
    EXPECT_EQ(doc["peers"][11]["id"], "512");
    EXPECT_EQ(doc["tags"], json({"Lab", "Home"}));
    const json colors = json::parse(doc["tag_colors"].get<std::string>());
    EXPECT_EQ(colors["Lab"], 4283215696);
    // The colour derived for Home reaches the server too, as a whole number like the given one.
    EXPECT_TRUE(colors["Home"].is_number_integer());
}

TEST_F(LegacyAbTest, PullAnswersKeepOrClearTheBook) {
    signIn();
    // Set by hand, as the document carries no such flag; the pull has to match the new peers with
    // the old ones to keep it.
    book().peers.value()[2]->online = true;
    awaitDone(ab().pullAb(ForcePullAb::current), 8000);
    settle();
    ASSERT_EQ(book().peers.value().size(), 10);
    EXPECT_TRUE(book().peers.value()[2]->online) << "a pull keeps the online flags";
    const QString failed = tr("pull_ab_failed_tip") + ": ";
    struct Case {
        std::string body;
        // Rows build on each other, because the book isn't reset in between. The fifth leaves one
        // peer, the sixth keeps that one, and the last empties the book.
        int peers; // after the pull; -1: as before
        // False doesn't mean an empty book: the first four answers keep the peers and still leave
        // the book marked as not initialised. An answer without data does so without an error.
        bool initialized;
        QString error; // "*": any
    } cases[] = {
        {R"({"error": "Not allowed"})", -1, false, failed + "Not allowed"},
        {R"({"data": 5})", -1, false, "*"},
        {R"({"licensed_devices": 3})", -1, false, ""},
        {"", -1, false, ""},
        {R"({"data": "{\"peers\": [{\"id\": \"1\"}]}", "licensed_devices": 0})", 1, true, ""},
        {R"({"data": "null"})", 1, true, ""},
        {"NULL", 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Taken before the pull, so that -1 can be compared with whatever the row before left
        // behind.
        const qsizetype before = book().peers.value().size();
        server->script("GET", "/api/ab", reply(200, c.body));
        awaitDone(ab().pullAb(ForcePullAb::current), 8000);
        settle();
        server->clearScripts();
        EXPECT_EQ(book().initialized, c.initialized);
        if (c.error == "*")
            EXPECT_TRUE(book().pullError.value().startsWith(failed)) << book().pullError.value().toStdString();
        else EXPECT_EQ(book().pullError.value(), c.error);
        EXPECT_EQ(book().peers.value().size(), c.peers < 0 ? before : c.peers);
    }
    // The body "NULL", in any case of letters, means that the account has no book, so the tags go
    // along with the peers.
    EXPECT_TRUE(book().tags.value().isEmpty());
    EXPECT_EQ(book().licensedDevices, 0);
}

// A document is taken whole or not at all. In the first two bodies peer "1" is well formed, yet a
// bad colour or a stray entry beside it refuses the lot, unlike the group cache, which keeps the
// entries before a bad one.
TEST_F(LegacyAbTest, ADocumentOfTheWrongFormKeepsTheBookAsItWas) {
    signIn();
    const QStringList ids = idsOf(book().peers.value());
    const std::string bad[] = {
        json{{"data", json{{"peers", {{{"id", "1"}}}}, {"tag_colors", R"({"Lab": "red"})"}}.dump()}}.dump(),
        json{{"data", json{{"peers", {{{"id", "1"}}, "x"}}}.dump()}}.dump(),
        json{{"data", json{{"peers", {{{"id", 7}}}}}.dump()}}.dump(),
        json{{"data", "not json"}}.dump(),
        json{{"data", "[1]"}}.dump(),
    };
    for (const std::string &body : bad) {
        SCOPED_TRACE(body);
        server->script("GET", "/api/ab", reply(200, body));
        awaitDone(ab().pullAb(ForcePullAb::current), 8000);
        settle();
        server->clearScripts();
        // The old peers stay on show, but the book no longer counts as initialised and an error is
        // set.
        EXPECT_FALSE(book().initialized);
        EXPECT_FALSE(book().pullError.value().isEmpty());
        EXPECT_EQ(idsOf(book().peers.value()), ids);
    }
}

TEST_F(LegacyAbTest, ARefusedTokenSignsOut) {
    signIn();
    server->invalidateToken(local("access_token").toStdString());
    awaitDone(ab().pullAb(ForcePullAb::current), 8000);
    // The pull may return before the sign-out is done, so the state is waited for.
    ASSERT_TRUE(runUntil([&] { return !user().isLogin(); }, 8000));
}

// An empty body, null in whatever case, and an empty object all count as success at status 200. An
// error field means failure even then. When a failing status comes without a message, the status
// itself is shown, as in "HTTP 500".
TEST_F(LegacyAbTest, PushAnswersDecideSuccess) {
    signIn();
    const QString failed = tr("push_ab_failed_tip") + ": ";
    struct Case {
        int status;
        std::string body;
        bool ok;
        QString error;
    } cases[] = {
        {200, "", true, ""},
        {200, "null", true, ""},
        {200, "NuLl", true, ""},
        {200, "{}", true, ""},
        {200, R"({"error": "Quota"})", false, failed + "Quota"},
        {500, "{}", false, failed + "HTTP 500"},
        {403, R"({"error": "No permission"})", false, failed + "No permission"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Clears what the sign-in or the row before has shown, so the comparison at the end of the
        // row sees this push alone.
        dismissToasts(app->window());
        server->script("POST", "/api/ab", reply(c.status, c.body));
        const auto pushed = await(book().pushAb(), 8000);
        server->clearScripts();
        // Must hold before the value is dereferenced on the next line.
        ASSERT_TRUE(pushed.value.has_value());
        EXPECT_EQ(*pushed.value, c.ok);
        EXPECT_EQ(book().pushError.value(), c.error);
        // The model in front of the book has to report the same error, as it is a separate way to
        // the same state.
        EXPECT_EQ(ab().currentAbPushError(), c.error);
        // Comparing the whole list proves that one toast was shown and not two.
        EXPECT_EQ(toasts(), QStringList({c.ok ? tr("Successful") : c.error}));
    }
    // Quiet pushes show nothing either way.
    dismissToasts(app->window());
    server->script("POST", "/api/ab", reply(500, "{}"));
    // With both arguments false, neither the failure here nor the success below shows a toast; the
    // result is told by the return value alone.
    EXPECT_FALSE(awaitValue(book().pushAb(false, false), 8000));
    server->clearScripts();
    EXPECT_TRUE(awaitValue(book().pushAb(false, false), 8000));
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(LegacyAbTest, AddingMergesKnownPeersAndStopsAtTheLimit) {
    signIn();
    // Room for one more.
    ASSERT_TRUE(awaitValue(ab().deletePeers({"510"}), 8000));
    // Nine shown peers and the two past the limit: the deletion made room for one more without
    // pulling 511 or 512 into view.
    ASSERT_EQ(stored()["peers"].size(), 11u);
    // 501 is known and needs no room, 900 takes the one free place, and 901 comes too late.
    const QList<OrderedJson> maps = {
        {{"id", "501"}, {"alias", "New alias"}, {"hash", "h-new"}, {"hostname", "host-1"}, {"password", "pw"}},
        {{"id", "900"}, {"alias", "Far"}},
        {{"id", "901"}, {"alias", "No room"}},
    };
    const auto added = await(ab().addPeersTo(maps, kLegacyAbName), 8000);
    ASSERT_TRUE(added.value.has_value());
    // The limit is reported although the first two peers were taken, so a message here doesn't
    // mean that nothing was added.
    EXPECT_EQ(*added.value, std::optional<QString>(tr("exceed_max_devices")));
    const PeerRef known = book().find("501");
    // A known peer keeps the alias it has, while the newer hash and the hostname are taken over.
    EXPECT_EQ(known->alias, "Peer 1");
    EXPECT_EQ(known->hash, "h-new");
    EXPECT_EQ(known->hostname, "host-1");
    const PeerRef far = book().find("900");
    ASSERT_NE(far, nullptr);
    EXPECT_FALSE(book().find("901"));
    const json doc = stored();
    ASSERT_EQ(doc["peers"].size(), 12u); // ten shown, the two past the limit kept
    // Looked for with its quotes, so only a string that is exactly pw would match, not a chance
    // run of letters.
    EXPECT_EQ(doc.dump().find("\"pw\""), std::string::npos) << "no password reaches the document";
    // A full book still pushes what it has.
    server->clearRequests();
    EXPECT_EQ(awaitValue(ab().addPeersTo({{{"id", "902"}}}, kLegacyAbName), 8000),
              std::optional<QString>(tr("exceed_max_devices")));
    EXPECT_EQ(server->requestsTo("/api/ab").size(), 1u);
    // A refused push says so whatever the server said.
    server->script("POST", "/api/ab", reply(500, "{}"));
    // 501 is already in the book, so the limit plays no part and the failed push decides the
    // answer.
    EXPECT_EQ(awaitValue(ab().addPeersTo({{{"id", "501"}}}, kLegacyAbName), 8000),
              std::optional<QString>("Failed to push to server"));
}

// A filled field of the second peer replaces that of the first, and an empty one leaves it alone.
// The alias goes the other way: it is taken only if the first peer has none, so "Mine" stands
// against "Theirs".
TEST_F(LegacyAbTest, MergeTakesWhatIsKnownAndKeepsAnAlias) {
    struct Case {
        Peer into, from;
        QString hash, username, hostname, platform, alias;
    };
    auto peer = [](QString hash, QString user, QString host, QString platform, QString alias) {
        Peer p;
        p.id = "1";
        p.hash = hash;
        p.username = user;
        p.hostname = host;
        p.platform = platform;
        p.alias = alias;
        return p;
    };
    const Case cases[] = {
        {peer("a", "u", "h", "Linux", "Mine"), peer("b", "v", "k", "Windows", "Theirs"), "b", "v", "k", "Windows",
         "Mine"},
        {peer("a", "u", "h", "Linux", ""), peer("", "", "", "", "Theirs"), "a", "u", "h", "Linux", "Theirs"},
        {peer("", "", "", "", ""), peer("", "", "", "", ""), "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        // merge changes its first argument, and the row is const, so it works on a copy.
        Peer into = c.into;
        LegacyAb::merge(into, c.from);
        EXPECT_EQ(into.hash, c.hash);
        EXPECT_EQ(into.username, c.username);
        EXPECT_EQ(into.hostname, c.hostname);
        EXPECT_EQ(into.platform, c.platform);
        EXPECT_EQ(into.alias, c.alias);
    }
}

TEST_F(LegacyAbTest, TagEditsChangeTheDocument) {
    signIn();
    ASSERT_TRUE(awaitValue(ab().renameTag("Lab", "Bench"), 8000));
    json doc = stored();
    // The new name takes the old one's place in the list. The rename also has to reach the tags of
    // the peers and the key of the colour, or both would point to a tag that is gone.
    EXPECT_EQ(doc["tags"], json({"Bench", "Home"}));
    EXPECT_EQ(doc["peers"][0]["tags"], json({"Bench"}));
    EXPECT_EQ(json::parse(doc["tag_colors"].get<std::string>())["Bench"], 4283215696);
    // Renaming to a tag that exists is refused, since it would leave two tags of one name.
    EXPECT_FALSE(awaitValue(ab().renameTag("Bench", "Home"), 8000));
    ASSERT_TRUE(awaitValue(ab().setTagColor("Nope", 0xFF000000), 8000));
    // Setting a colour for an unknown tag reports success, yet nothing of it reaches the document.
    EXPECT_FALSE(json::parse(stored()["tag_colors"].get<std::string>()).contains("Nope"));
    ASSERT_TRUE(awaitValue(ab().deleteTag("Bench"), 8000));
    doc = stored();
    EXPECT_EQ(doc["tags"], json({"Home"}));
    // Deleting a tag takes it from the peers as well, leaving an empty array and not null.
    EXPECT_EQ(doc["peers"][0]["tags"], json::array());
    ASSERT_TRUE(awaitValue(ab().changeTagForPeers({"501", "502"}, {"Home"}), 8000));
    // Index 1 is peer 502, the second of the two changed, so the change went past the first id.
    EXPECT_EQ(stored()["peers"][1]["tags"], json({"Home"}));
}

TEST_F(LegacyAbTest, RecentSessionsJoinTheBookUpToTheLimit) {
    signIn();
    // Leaves eight shown peers, so there is room for two.
    ASSERT_TRUE(awaitValue(ab().deletePeers({"509", "510"}), 8000));
    dismissToasts(app->window());
    auto recent = [](QString id, QString host) {
        auto p = std::make_shared<Peer>();
        p->id = id;
        p->hostname = host;
        return p;
    };
    // The deletion has pushed the book already; clearing here leaves the count below to the sync.
    server->clearRequests();
    awaitDone(
        book().syncFromRecent({recent("501", "desk-1"), recent("700", "a"), recent("701", "b"), recent("702", "c")}),
        8000);
    // A peer already in the book takes the hostname from the recent session and uses up no room.
    EXPECT_EQ(book().find("501")->hostname, "desk-1");
    EXPECT_TRUE(book().find("700") && book().find("701"));
    // 700 and 701 bring the book to ten, so 702 is left out.
    EXPECT_FALSE(book().find("702"));
    // One push covers the update and both additions, rather than one for each peer.
    EXPECT_EQ(server->requestsTo("/api/ab").size(), 1u);
    EXPECT_TRUE(toasts().isEmpty()) << "a sync pushes quietly";
    // Nothing new: no push.
    server->clearRequests();
    // The hostname is the one already stored, so the merge changes nothing and the sync must
    // notice that.
    awaitDone(book().syncFromRecent({recent("501", "desk-1")}), 8000);
    EXPECT_TRUE(server->requestsTo("/api/ab").empty());
}

} // namespace
