// The address books kept through the core between starts, and the sync of
// the current book with what recent sessions learnt, on a hand-driven clock:
// against the demo account server and the stand-in core's peer records.
#include "account_fixture.h"

#include "models/ab_requests.h"
#include "models/legacy_ab.h"
#include "support/fake_clock.h"
#include "support/window_lookups.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// The peers carry what the cache tests look for: "100" has a hash that is kept and a note that is
// not, and "201" has a hash that must not be stored. The colour is above 2147483647, so it would
// come back changed if it passed through a signed 32-bit number.
json serverBooks() {
    return json::parse(R"({
      "personal": {"guid": "p-ann", "peers": [{"id": "100", "alias": "Desk", "tags": ["Office"], "hash": "hh",
                                               "note": "n"}],
                   "tags": [{"name": "Office", "color": 4294198070}]},
      "shared": [
        {"guid": "s-read", "name": "Read only", "owner": "boss", "rule": 1, "peers": [{"id": "200"}], "tags": []},
        {"guid": "s-write", "name": "Writable", "owner": "boss", "rule": 2,
         "peers": [{"id": "201", "hash": "secret-hash"}], "tags": []}
      ]
    })");
}

class AbCacheTest : public AccountFixture {
protected:
    // Only the first demo account gets these books.
    json serverData() override {
        json d = demoAccounts();
        d["accounts"][0]["books"] = serverBooks();
        return d;
    }
    AbModel &ab() { return app->windowStores().abModel; }
    QString tr(const char *key) { return app->globalFFI().uiServices().tr(QString::fromUtf8(key)); }
    void settle() { settleAccountModels(); }
    void signIn() {
        storeSignIn();
        // A failed ASSERT leaves this helper only; the test that called it goes on.
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        settle();
    }
    // Asks the core on each call, so a test sees what is stored now and not what a model
    // remembers.
    QString storedCache() { return awaitValue(core().mainLoadAb()); }
    static QStringList idsOf(const PeerList &peers) {
        QStringList out;
        for (const PeerRef &p : peers) out << p->id;
        return out;
    }
    static QStringList namesOf(const AbModel &model) { return model.addressBookNames(); }
    // A model of a next start of the window: nothing pulled yet.
    std::unique_ptr<AbModel> nextStart() { return std::make_unique<AbModel>(app->windowStores(), *app); }
};

TEST_F(AbCacheTest, ThePersonalAndTheCurrentBookComeBackForTheSameAccountOnly) {
    signIn();
    // Choosing the writable book makes it the current one, so the cache should hold it beside the
    // personal book.
    awaitDone(ab().setCurrentName("Writable"), 8000);
    settle();
    // The test polls for the chosen book's name, since the store may still hold the cache from
    // before the switch.
    ASSERT_TRUE(runUntil([&] { return storedCache().contains("Writable"); }));
    const json cache = json::parse(storedCache().toStdString());
    // The cache is tied to its account by a digest of the token; the token itself must not appear
    // anywhere in the text.
    EXPECT_EQ(cache["access_token"], accessTokenDigest(local("access_token")).toStdString());
    EXPECT_EQ(storedCache().indexOf(local("access_token")), -1);
    ASSERT_EQ(cache["ab_entries"].size(), 2u); // the read-only book is neither personal nor current
    const json &personal = cache["ab_entries"][0];
    EXPECT_EQ(personal["guid"], "p-ann");
    EXPECT_EQ(personal["name"], "My address book");
    EXPECT_EQ(personal["peers"][0]["hash"], "hh");
    EXPECT_FALSE(personal["peers"][0].contains("note"));
    // The colours are a JSON text inside the JSON, so they are parsed a second time.
    EXPECT_EQ(json::parse(personal["tag_colors"].get<std::string>())["Office"], 4294198070);
    EXPECT_FALSE(cache["ab_entries"][1]["peers"][0].contains("hash")) << "a shared book's hashes stay out";

    // Two starts in a row without the server: both show the books.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // A new model has only the stored text to go by. The second round shows that loading does
        // not use the cache up.
        auto model = nextStart();
        int told = 0;
        model->addPeerUpdateListener("AllPeersLoader", [&] { ++told; });
        awaitDone(model->loadCache());
        EXPECT_TRUE(model->cacheLoadTried);
        EXPECT_EQ(namesOf(*model), QStringList({"My address book", "Writable"}));
        EXPECT_FALSE(model->legacyServer.value());
        // Cached books are there to be shown before the server answers; they must not pass for a
        // finished pull, or the real one could be left out.
        EXPECT_FALSE(model->listLoaded);
        EXPECT_FALSE(model->current().initialized) << "the next pull reads the books again";
        EXPECT_EQ(idsOf(model->book("My address book")->peers.value()), QStringList({"100"}));
        EXPECT_EQ(model->book("My address book")->tags.value(), QStringList({"Office"}));
        // The server gave this book rule 2, but from the cache it comes back with 1, the rule of
        // the read-only book, until a pull says otherwise.
        EXPECT_EQ(dynamic_cast<Ab &>(*model->book("Writable")).profile().rule, 1);
        // Listeners hear of the load once, not once for each of the two books.
        EXPECT_EQ(told, 1);
        EXPECT_FALSE(storedCache().isEmpty());
    }
    // The window's own model shows the personal book of the cache when no
    // book was remembered.
    auto model = nextStart();
    awaitDone(model->loadCache());
    EXPECT_EQ(model->currentBookName.value(), "My address book");

    // Another account's token finds no books.
    setLocal("access_token", "someone-else");
    // The stored text is still the first account's. Its digest does not match the new token, so
    // its entries are passed over.
    auto other = nextStart();
    awaitDone(other->loadCache());
    EXPECT_TRUE(other->books().empty());
}

TEST_F(AbCacheTest, BadCachesKeepWhatCameBeforeTheFault) {
    setLocal("access_token", "tok");
    // With a matching digest the load gets past the account check, so the entries alone decide the
    // outcome.
    const std::string digest = accessTokenDigest("tok").toStdString();
    auto entry = [](json guid, json name) {
        json e = {{"name", name}, {"tags", {"a"}}, {"peers", {{{"id", "1"}}}}, {"tag_colors", "{}"}};
        // A null guid leaves the key out altogether; a number such as 5 puts in a key of the wrong
        // type. The cases below tell the two apart.
        if (!guid.is_null()) e["guid"] = guid;
        return e;
    };
    struct Case {
        // Text that is not JSON, or entries that are no list, give no books. An entry without a
        // guid is passed over and reading goes on, unless it bears the legacy book's name. A guid
        // of the wrong type stops the reading: "First" stays and "Never" is not reached.
        std::string text;
        // In the last case the colour "red" is the fault. The book it belongs to is still listed,
        // because only what follows it is lost.
        QStringList books;
    } cases[] = {
        {"not json", {}},
        {json{{"access_token", digest}, {"ab_entries", "none"}}.dump(), {}},
        {json{{"access_token", digest}, {"ab_entries", {entry(nullptr, "Shared"), entry("g", "Kept")}}}.dump(),
         {"Kept"}},
        {json{{"access_token", digest}, {"ab_entries", {entry(nullptr, "Legacy address book")}}}.dump(),
         {"Legacy address book"}},
        {json{{"access_token", digest}, {"ab_entries", {entry("g", "First"), entry(5, "Typed"), entry("h", "Never")}}}
             .dump(),
         {"First"}},
        {json{{"access_token", digest},
              {"ab_entries",
               {entry("g", "First"), json{{"guid", "h"}, {"name", "Colours"}, {"tag_colors", R"({"a": "red"})"}},
                entry("i", "Never")}}}
             .dump(),
         {"First", "Colours"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The text goes straight to the core, past the model's own writing, which is how malformed
        // content gets into the store.
        awaitDone(core().mainSaveAb(QString::fromStdString(c.text)));
        auto model = nextStart();
        awaitDone(model->loadCache());
        EXPECT_EQ(namesOf(*model), c.books);
        // Only the entry with the legacy name and no guid switches the model to the legacy server.
        EXPECT_EQ(model->legacyServer.value(), c.books == QStringList({"Legacy address book"}));
    }
}

// The sync timer on a hand-driven clock.
class AbSyncTest : public AbCacheTest {
protected:
    // The base has to run first, since it provides the app whose model gets the clock.
    void SetUp() override {
        AbCacheTest::SetUp();
        clock = std::make_shared<FakeClock>();
        ab().setClock(clock);
        // The personal book lists "100" without a host name, so a sync has something visible to
        // fill in. Taking the new peers once empties that list; otherwise the first ticks would
        // find "100" there as newly stored.
        velmora_sim_peer_connected("100", "ann", "desk-host", "Linux");
        (void)awaitValue(core().mainGetNewStoredPeers()); // the peer is a recent one, not a new one
    }
    // One tick of 500 ms, and what it started.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // The clock moves one tick at a time, and a sync started by one tick has to end before
            // the next. A single long jump would not show which tick started what.
            clock->advance(500);
            runFor(0);
            ASSERT_TRUE(runUntil([&] { return !ab().syncRunning; }));
        }
        settle();
    }
    // Counts from the last clearing of the operation log, so tests compare totals and not calls
    // per tick.
    size_t recentAsks() { return loggedCalls("main_load_recent_peers_for_ab").size(); }
    std::shared_ptr<FakeClock> clock;
};

TEST_F(AbSyncTest, TheCurrentBookSyncsOnlyWhenAskedAndMayBeWritten) {
    signIn();
    // Sign-in leaves calls in the log; clearing it lets the counts start at zero.
    velmora_sim_clear_operation_log();
    // Twelve ticks are six seconds on the fake clock.
    tick(12);
    EXPECT_EQ(recentAsks(), 0u) << "the option is off";

    awaitDone(setShouldAsync(ab(), true));
    tick();
    const auto asks = loggedCalls("main_load_recent_peers_for_ab");
    ASSERT_EQ(asks.size(), 1u) << "the next tick syncs";
    EXPECT_EQ(asks[0]["filter"], "[]") << "a full sync";
    // The host name comes only from the core's peer record, so seeing it in the book proves that
    // the sync was applied and not merely asked for.
    ASSERT_TRUE(runUntil([&] { return ab().current().find("100")->hostname == "desk-host"; }, 8000));
    settle();
    // Between full syncs only peers the core stored anew are asked for.
    tick(12);
    EXPECT_EQ(recentAsks(), 1u);
    velmora_sim_peer_connected("300", "bob", "lab-2", "Linux");
    // Within three seconds the new peer is noticed, and the filter names it alone, without "100".
    tick(6);
    ASSERT_EQ(recentAsks(), 2u);
    EXPECT_EQ(loggedCalls("main_load_recent_peers_for_ab")[1]["filter"], R"(["300"])");

    // A read-only book is never synced, nor is a window that is not the main one.
    awaitDone(ab().setCurrentName("Read only"), 8000);
    settle();
    // The read-only book contains "200", so there is something to sync and only the book's rule
    // holds it back.
    velmora_sim_peer_connected("200", "x", "y", "Linux");
    const size_t before = recentAsks();
    tick(12);
    EXPECT_EQ(recentAsks(), before);
    app->desktopType = DesktopType::remote;
    // The type is set before the model is built and given the clock. The unchanged timer count
    // shows that no sync timer was started for it.
    AbModel sub(app->windowStores(), *app);
    const int timers = clock->activeTimers();
    sub.setClock(clock);
    EXPECT_EQ(clock->activeTimers(), timers);
    app->desktopType = DesktopType::main;
}

class LegacySyncTest : public AbSyncTest {
protected:
    json serverData() override {
        json d = AbSyncTest::serverData();
        d["legacy_ab"] = true;
        // The document starts without peers, so one found in it later was put there by the sync.
        d["accounts"][0]["legacy_book"] = {{"tags", json::array()}, {"peers", json::array()}, {"tag_colors", "{}"}};
        return d;
    }
    // Reads the document from the server itself, past the model, to see what was really sent. The
    // "data" field is a JSON text inside the JSON and is parsed twice. A failed request and a body
    // of "null" both give null, which the polling below takes as not there yet.
    json stored() {
        httplib::Client client(base);
        auto res = client.Get("/api/ab", {{"Authorization", "Bearer " + local("access_token").toStdString()}});
        if (!res || res->status != 200 || res->body == "null") return nullptr;
        return json::parse(json::parse(res->body)["data"].get<std::string>());
    }
};

TEST_F(LegacySyncTest, RecentSessionsJoinTheDocumentAndADeletedOneIsSaidToComeBack) {
    signIn();
    ASSERT_EQ(ab().currentBookName(), kLegacyAbName);
    awaitDone(setShouldAsync(ab(), true));
    tick();
    ASSERT_TRUE(runUntil(
        [&] {
            const json doc = stored();
            if (!doc.is_object()) return false;
            for (const auto &p : doc["peers"])
                if (p["id"] == "100") return p["hostname"] == "desk-host";
            return false;
        },
        8000));
    settle();
    EXPECT_TRUE(idsOf(ab().peersModel.peers()).contains("100"));

    // Old messages are cleared away so that one found later belongs to the deletion.
    dismissToasts(app->window());
    ASSERT_TRUE(awaitValue(ab().deletePeers({"100"}), 8000));
    // The message is due two seconds after the deletion: at 1900 ms it must be absent, and the
    // next 100 ms bring it. The short real wait gives one shown too early time to appear.
    clock->advance(1900);
    runFor(50);
    EXPECT_TRUE(shownToasts(app->window()).filter(tr("synced_peer_readded_tip")).isEmpty());
    clock->advance(100);
    ASSERT_TRUE(runUntil([&] { return shownToasts(app->window()).contains(tr("synced_peer_readded_tip")); }));
    for (QWidget *t : app->window().findChildren<QWidget *>(QStringLiteral("toast")))
        if (t->property("text").toString() == tr("synced_peer_readded_tip"))
            EXPECT_EQ(t->property("fill").value<QColor>(), QColor(0x03, 0xA9, 0xF4));
    // The deletion leaves a full sync due, which is what brings the recent peer back as the
    // message says.
    EXPECT_TRUE(ab().fullSyncPending);
}

} // namespace
