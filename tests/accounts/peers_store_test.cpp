// The peer-list stores of the window, fed by the core's
// global event stream: load events replace a list, online reports flip the
// shared records' flags, and listeners hear only real changes.
#include "account_fixture.h"

#include "models/peers_store.h"
#include "models/window_stores.h"
#include "support/log_capture.h"

#include <QSignalSpy>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Tests of three peer stores that are driven only by JSON events put on the core's global stream.
// A test builds an event with load and peersText, passes it to inject, which returns after the
// stream has handled it, and then compares ids, online flags, the last event kind and the number
// of changed signals. The accessors return references into the app's own window stores, so the
// events act on the same objects the test reads.
class PeersStoreTest : public AccountFixture {
protected:
    Peers &recent() { return app->windowStores().recentPeersModel; }
    Peers &fav() { return app->windowStores().favoritePeersModel; }
    Peers &lan() { return app->windowStores().lanPeersModel; }

    // Sends a global event through the core's stream and waits until a
    // probe sent after it has been handled (the stream keeps their order).
    void inject(const nlohmann::json &event) {
        bool probed = false;
        app->platformFFI().registerEventHandler(
            QStringLiteral("test_probe"), QStringLiteral("test"),
            [&probed](const EventMap &) -> QCoro::Task<void> {
                probed = true;
                co_return;
            },
            true);
        velmora_sim_inject_global_event("main", event.dump().c_str());
        velmora_sim_inject_global_event("main", R"({"name": "test_probe"})");
        ASSERT_TRUE(runUntil([&] { return probed; }));
        // Once the probe has arrived its handler goes, because it refers to a local flag that dies
        // with this call. The next inject registers the same two names again.
        app->platformFFI().unregisterEventHandler(QStringLiteral("test_probe"), QStringLiteral("test"));
    }
    // The peers field carries the list as JSON text inside the JSON event, so it is a string and
    // not an array. Without an ids argument the key is left out, which is not the same as sending
    // an empty text.
    static nlohmann::json load(const char *name, const std::string &peers, std::optional<std::string> ids = {}) {
        nlohmann::json e = {{"name", name}, {"peers", peers}};
        if (ids) e["ids"] = *ids;
        return e;
    }
    // Each id also gives the hostname: "111" becomes {"id": "111", "hostname": "host-111"}, so one
    // check of the hostname shows that fields other than the id are read.
    static std::string peersText(std::initializer_list<const char *> ids) {
        nlohmann::json list = nlohmann::json::array();
        for (const char *id : ids) list.push_back({{"id", id}, {"hostname", std::string("host-") + id}});
        return list.dump();
    }
    // Keeps the store's order and its duplicates, so a comparison with a list checks both.
    static QStringList idsOf(const Peers &store) {
        QStringList out;
        for (const auto &p : store.peers()) out << p->id;
        return out;
    }
    // Two online records that share an id give that id twice.
    static QStringList onlineOf(const Peers &store) {
        QStringList out;
        for (const auto &p : store.peers())
            if (p->online) out << p->id;
        return out;
    }
};

TEST_F(PeersStoreTest, EachStoreFollowsItsOwnLoadEvent) {
    const struct {
        const char *event;
        Peers *store;
    } cases[] = {{"load_recent_peers", &recent()}, {"load_fav_peers", &fav()}, {"load_lan_peers", &lan()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        Peers &store = *c.store;
        // Created before the event and afresh in each round, so the count covers this one load.
        QSignalSpy changed(&store, &Peers::changed);
        inject(load(c.event, peersText({"111", "222"}), "111,222"));
        EXPECT_EQ(idsOf(store), (QStringList{"111", "222"}));
        EXPECT_EQ(store.peers().front()->hostname, "host-111");
        EXPECT_EQ(store.ids(), (QStringList{"111", "222"}));
        EXPECT_EQ(store.event(), UpdateEvent::load);
        EXPECT_EQ(changed.count(), 1);
        for (const auto *other : {&recent(), &fav(), &lan()})
            if (other != &store) {
                EXPECT_TRUE(other->peers().isEmpty()) << other->name().toStdString();
            }
        // An empty peers text empties the list. The next round depends on it, since it expects the
        // two stores it does not load to be empty.
        inject(load(c.event, ""));
        EXPECT_TRUE(store.peers().isEmpty());
    }
}

TEST_F(PeersStoreTest, TheCoreLoadsTheStoredFavourites) {
    awaitDone(core().mainStoreFav({QStringLiteral("300000001"), QStringLiteral("300000002")}));
    QSignalSpy changed(&fav(), &Peers::changed);
    awaitDone(core().mainLoadFavPeers());
    // The end of the load call does not promise that the store is filled, so the test waits for
    // the signal before it reads the list.
    ASSERT_TRUE(runUntil([&] { return changed.count() > 0; }));
    EXPECT_EQ(idsOf(fav()), (QStringList{"300000001", "300000002"}));
    EXPECT_EQ(fav().ids(), (QStringList{"300000001", "300000002"}));
}

TEST_F(PeersStoreTest, BadPeerTextsEmptyTheListAndStillNotify) {
    // One bad element costs the whole list: in the last two cases the valid peer "1" is dropped as
    // well.
    const struct {
        const char *name;
        std::string peers;
    } cases[] = {
        {"not JSON", "[{"},
        {"not a list", R"({"id": "1"})"},
        {"an element that is no object", R"([{"id": "1"}, 5])"},
        {"a wrongly typed field", R"([{"id": "1", "alias": 5}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two good peers come first, so that an empty list afterwards can only be the work of the
        // bad text.
        inject(load("load_recent_peers", peersText({"1", "2"})));
        ASSERT_EQ(recent().peers().size(), 2);
        QSignalSpy changed(&recent(), &Peers::changed);
        LogCapture log;
        inject(load("load_recent_peers", c.peers));
        EXPECT_TRUE(recent().peers().isEmpty());
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(recent().event(), UpdateEvent::load);
        EXPECT_TRUE(log.contains(QStringLiteral("peers(): ")));
    }
}

TEST_F(PeersStoreTest, ALoadWithoutPeersKeepsTheList) {
    inject(load("load_recent_peers", peersText({"1"}), "1"));
    QSignalSpy changed(&recent(), &Peers::changed);
    inject({{"name", "load_recent_peers"}});
    // A peers value that is not text is treated like a missing one and leaves the list alone,
    // unlike the empty text, which clears it.
    inject({{"name", "load_recent_peers"}, {"peers", 5}});
    EXPECT_EQ(idsOf(recent()), QStringList{"1"});
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PeersStoreTest, IdsComeOnlyFromTheLatestEvent) {
    // The ids are independent of the records: one peer is loaded here and three ids are kept.
    inject(load("load_recent_peers", peersText({"a"}), "a,b,c"));
    EXPECT_EQ(recent().ids(), (QStringList{"a", "b", "c"}));
    inject(load("load_recent_peers", peersText({"a"})));
    EXPECT_TRUE(recent().ids().isEmpty());
}

TEST_F(PeersStoreTest, OnlineFlagsSurviveAReloadAndNewIdsStartOffline) {
    inject(load("load_recent_peers", peersText({"1", "2"})));
    inject({{"name", "callback_query_onlines"}, {"onlines", "1"}, {"offlines", "2"}});
    EXPECT_EQ(onlineOf(recent()), QStringList{"1"});
    // Peer "1" moves from first to second place and stays online, so flags are carried over by id
    // and not by position.
    inject(load("load_recent_peers", peersText({"3", "1"})));
    EXPECT_EQ(idsOf(recent()), (QStringList{"3", "1"}));
    EXPECT_EQ(onlineOf(recent()), QStringList{"1"});
}

TEST_F(PeersStoreTest, OnlineReportsNotifyOnlyOnARealChange) {
    // Duplicate and empty ids are both kept as records; the steps below need them.
    inject(load("load_fav_peers", R"([{"id": "7"}, {"id": "7"}, {"id": "8"}, {"id": ""}])"));
    QSignalSpy changed(&fav(), &Peers::changed);
    const struct {
        const char *name;
        const char *onlines;
        const char *offlines;
        int notifications; // added by this report
        QStringList online;
    } steps[] = {
        {"both records of one id switch", "7", "8", 1, {"7", "7"}},
        {"the same report again changes nothing", "7", "8", 0, {"7", "7"}},
        {"ids nobody holds", "99", "98", 0, {"7", "7"}},
        {"an empty text names the loading placeholder", "", "7", 1, {""}},
    };
    int expected = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        // A report without effect must leave the event kind as it was: load before the first step,
        // online after it.
        const auto before = fav().event();
        inject({{"name", "callback_query_onlines"}, {"onlines", s.onlines}, {"offlines", s.offlines}});
        // The spy is not reset between steps, so the expected total runs 1, 1, 1, 2.
        expected += s.notifications;
        EXPECT_EQ(changed.count(), expected);
        EXPECT_EQ(onlineOf(fav()), s.online);
        EXPECT_EQ(fav().event(), s.notifications ? UpdateEvent::online : before);
    }
}

TEST_F(PeersStoreTest, AReportWithoutOfflinesKeepsItsFirstHalfSilently) {
    // The recent store's handler runs first; its failure ends the event.
    inject(load("load_recent_peers", peersText({"5"})));
    QSignalSpy changed(&recent(), &Peers::changed);
    inject({{"name", "callback_query_onlines"}, {"onlines", "5"}});
    // The online half is applied before the missing offlines ends the handling, so the flag is set
    // although no listener hears of it.
    EXPECT_EQ(onlineOf(recent()), QStringList{"5"});
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PeersStoreTest, ALaterBundleOrStoreSetCannotTakeTheTags) {
    // A session bundle has no stores of its own, and a second set of stores
    // finds the window's tags taken.
    FFI session(*app);
    // Both objects live through the load event, so a store of the later set that listened to it
    // would be filled by now.
    WindowStores later(*app);
    inject(load("load_recent_peers", peersText({"1"})));
    EXPECT_EQ(idsOf(recent()), QStringList{"1"});
    EXPECT_TRUE(later.recentPeersModel.peers().isEmpty());
}

} // namespace
