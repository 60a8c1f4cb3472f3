// What a peer list shows of its store (search, sort, filters) and how it
// keeps the online dots current, against the stand-in core's operation log.
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/peer_matching.h"
#include "models/peer_online_poller.h"
#include "support/fake_clock.h"
#include "support/online_queries.h"

#include <set>

namespace velmora::testing {
namespace {

// Checks the two halves behind a peer list: which peers it shows and in what order, and when it
// asks the server who is online. The first half feeds hand-made peers to matchPeers() and
// passesTagFilter() and compares the ids or the verdict. The second runs a PeerOnlinePoller on a
// fake clock: start() chooses the server and waits for the loop, countAfter() moves time on, and
// the queries are read from the core's operation log. That log is cleared in start(), so the
// counts are totals since the poller began.
PeerRef makePeer(const char *id, const char *host = "", const char *user = "", const char *alias = "",
                 const char *note = "", bool online = false) {
    auto p = std::make_shared<Peer>();
    p->id = QString::fromUtf8(id);
    p->hostname = QString::fromUtf8(host);
    p->username = QString::fromUtf8(user);
    p->alias = QString::fromUtf8(alias);
    p->note = QString::fromUtf8(note);
    p->online = online;
    return p;
}

QStringList ids(const PeerList &peers) {
    QStringList out;
    for (const auto &p : peers) out << p->id;
    return out;
}

class PeerListModelTest : public MainWindowTest {
protected:
    VelmoraImpl &core() { return main->core(); }
    // Runs matchPeers() to its end and returns the result. The defaults give a list that is
    // sorted, unfiltered and not searched by note, so a test names only what it varies.
    PeerList match(const char *search, const char *sort, const PeerList &peers, bool recent = false,
                   PeerTabIndex tab = PeerTabIndex::fav, PeerFilter filter = {}) {
        auto t = matchPeers(QString::fromUtf8(search), QString::fromUtf8(sort), peers, recent, std::move(filter), tab,
                            &core());
        return awaitValue(std::move(t));
    }
};

TEST_F(PeerListModelTest, SortKeysOrderEveryListButRecent) {
    const PeerList peers = {
        makePeer("300", "beta", "Zed", "", "", false), makePeer("b20", "Alpha", "amy", "", "", true),
        makePeer("100", "gamma", "Bob", "B-alias", "", false), makePeer("A20", "delta", "carl", "", "", true)};
    // Peer 100 has the alias "B-alias" and sorts under it, which puts it after "A20" and before
    // "b20". User names are compared without regard to case: by code units "Bob" and "Zed" would
    // come before "amy". In the "Status" row b20 and A20 are online and lead, then 300 and 100
    // follow, each pair in its input order. The rows with recent set keep the input order whatever
    // the key.
    const struct {
        const char *sort;
        bool recent;
        QStringList order;
    } cases[] = {
        // The shown id (alias first), by code units: digits, capitals, lower case.
        {"Remote ID", false, {"300", "A20", "100", "b20"}},
        {"Remote Host", false, {"b20", "300", "A20", "100"}},
        {"Username", false, {"b20", "100", "A20", "300"}},
        // Online first, each group in its earlier order.
        {"Status", false, {"b20", "A20", "300", "100"}},
        {"Status", true, {"300", "b20", "100", "A20"}},
        {"Username", true, {"300", "b20", "100", "A20"}},
    };
    for (const auto &c : cases) EXPECT_EQ(ids(match("", c.sort, peers, c.recent)), c.order) << c.sort << c.recent;
    // The store's own list keeps the core's order.
    EXPECT_EQ(ids(peers), (QStringList{"300", "b20", "100", "A20"}));
}

TEST_F(PeerListModelTest, UnknownSortKeyStoresRemoteIdAndSortsByIt) {
    awaitDone(core().setLocalUiOption(QStringLiteral("peer-sorting"), QStringLiteral("Size")));
    // Given in descending order, so a list left unsorted would fail the check.
    const PeerList peers = {makePeer("2"), makePeer("1")};
    EXPECT_EQ(ids(match("", "Size", peers)), (QStringList{"1", "2"}));
    // The corrected key is awaited, because the write may reach the core after the sorted list has
    // been returned.
    ASSERT_TRUE(runUntil([&] { return core().getLocalUiOption(QStringLiteral("peer-sorting")) == "Remote ID"; }));
}

TEST_F(PeerListModelTest, SearchMatchesFieldsInAnyCaseAndNoteOnlyInBooks) {
    const PeerList peers = {makePeer("123 456 789", "", "", "", ""), makePeer("123456789", "office-pc", "", "", ""),
                            makePeer("555", "", "ann", "", "secret note"), makePeer("777", "", "", "Laptop", "")};
    // Blanks around the text are dropped, so "  laptop " finds "Laptop" and a search of blanks
    // alone shows everything. Blanks within it are compared as they stand.
    const struct {
        const char *search;
        PeerTabIndex tab;
        QStringList found;
    } cases[] = {
        {"OFFICE", PeerTabIndex::fav, {"123456789"}},
        {"   ", PeerTabIndex::fav, {"123 456 789", "123456789", "555", "777"}},
        {"  laptop ", PeerTabIndex::fav, {"777"}},
        {"ANN", PeerTabIndex::lan, {"555"}},
        // The note counts only in the address book and the group list.
        {"secret", PeerTabIndex::fav, {}},
        {"secret", PeerTabIndex::ab, {"555"}},
        {"SECRET", PeerTabIndex::group, {"555"}},
        // Blanks inside the text stay: a formatted id finds only a formatted id.
        {"123 456", PeerTabIndex::fav, {"123 456 789"}},
        {"123456", PeerTabIndex::fav, {"123456789"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(match(c.search, "Remote ID", peers, true, c.tab)), c.found) << c.search << int(c.tab);
}

TEST_F(PeerListModelTest, FilterKeepsPeersBeforeSortingAndSearch) {
    const PeerList peers = {makePeer("3", "keep"), makePeer("2", "drop"), makePeer("1", "keep")};
    auto keepOnly = [](const Peer &p) { return p.hostname == "keep"; };
    // The filter removes peer 2 and the sort turns the remaining 3, 1 into 1, 3. The next check
    // adds a search to the same filter, and both have to hold.
    EXPECT_EQ(ids(match("", "Remote ID", peers, false, PeerTabIndex::ab, keepOnly)), (QStringList{"1", "3"}));
    EXPECT_EQ(ids(match("3", "Remote ID", peers, false, PeerTabIndex::ab, keepOnly)), (QStringList{"3"}));
}

TEST(PeerTagFilter, UntaggedRealTagsAndIntersection) {
    // An empty selection lets every peer through. Otherwise one matching tag is enough, unless
    // intersect asks for all of them: with a and b selected, a peer tagged only b passes the first
    // way and fails the second. "Untagged" stands for a peer without tags and can be combined with
    // real ones.
    const struct {
        QStringList selected, tags;
        bool intersect, passes;
    } cases[] = {
        {{}, {"a"}, false, true},
        {{}, {}, true, true},
        {{"Untagged"}, {}, false, true},
        {{"Untagged"}, {"a"}, false, false},
        {{"Untagged", "a"}, {}, false, true},
        {{"Untagged", "a"}, {"a"}, false, true},
        {{"Untagged", "a"}, {"b"}, false, false},
        {{"a"}, {}, false, false},
        {{"a", "b"}, {"b"}, false, true},
        {{"a", "b"}, {"b"}, true, false},
        {{"a", "b"}, {"b", "c", "a"}, true, true},
        {{"Untagged", "a", "b"}, {"a"}, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(passesTagFilter(c.selected, c.tags, c.intersect), c.passes)
            << c.selected.join(',').toStdString() << " / " << c.tags.join(',').toStdString() << " " << c.intersect;
}

// The loop on a hand-driven clock; what it asked comes from the core's log.
class OnlinePollingTest : public PeerListModelTest {
protected:
    void TearDown() override {
        // The poller holds a reference to the core, so it is ended before the server option is
        // changed back and before the base fixture tears the core down.
        poller.reset();
        awaitDone(core().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString()));
        PeerListModelTest::TearDown();
    }
    void start(bool publicServer) {
        // An empty option means the public server; any other host gets the shorter interval.
        awaitDone(core().mainSetOption(QStringLiteral("custom-rendezvous-server"),
                                       publicServer ? QString() : QStringLiteral("rs.example.org")));
        velmora_sim_clear_operation_log();
        // The text is the prefix of the visibility keys: "fav peerc" reports on the card of peer
        // c.
        poller = std::make_unique<PeerOnlinePoller>(core(), clock, QStringLiteral("fav peer"));
        // The loop runs once it knows the server and waits for its round.
        ASSERT_TRUE(runUntil([&] { return clock->activeTimers() == 1; }));
    }
    // How many online queries were asked once the clock moved on.
    size_t countAfter(qint64 ms) {
        clock->advance(ms);
        return onlineQueries().size();
    }
    // Shared with the poller but kept by the test, so time can still be moved on and the timers
    // counted after the poller is gone.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<PeerOnlinePoller> poller;
};

TEST_F(OnlinePollingTest, PublicServerAsksANewListAtOnceThenThreeTimesMore) {
    start(true);
    poller->listLoaded({"a", "b"});
    ASSERT_EQ(onlineQueries().size(), 1u);
    EXPECT_EQ(onlineQueries()[0], (std::set<std::string>{"a", "b"}));
    // The clock stands at 19, 20.5, 40.5, 60.5 and 120.5 seconds over these five checks. A query
    // about every 20 seconds gives 1, 2, 3 and 4, and the last full minute adds nothing.
    EXPECT_EQ(countAfter(19'000), 1u);
    EXPECT_EQ(countAfter(1'500), 2u);
    EXPECT_EQ(countAfter(20'000), 3u);
    EXPECT_EQ(countAfter(20'000), 4u);
    EXPECT_EQ(countAfter(60'000), 4u) << "the public server is asked about one set three more times at most";
    // The focus coming back allows three more.
    poller->windowFocused();
    // One 300 ms round is enough, because the last query is already more than 20 seconds old when
    // the focus returns.
    EXPECT_EQ(countAfter(300), 5u);
}

TEST_F(OnlinePollingTest, OtherServerIsAskedEverySixSeconds) {
    start(false);
    poller->listLoaded({"a"});
    EXPECT_EQ(countAfter(5'500), 1u);
    EXPECT_EQ(countAfter(1'000), 2u);
    // Ten more between 6.5 and 66.5 seconds, one for each 6. If each query slipped by a 300 ms
    // round, the total would reach only 11.
    EXPECT_EQ(countAfter(60'000), 12u);
}

TEST_F(OnlinePollingTest, ScrolledSetIsAskedJustOverASecondLaterAndOnceMore) {
    start(true);
    poller->listLoaded({"a", "b"});
    clock->advance(300);
    // Half a card in view counts as visible and 0.0 takes the id out. The set changes at once,
    // while the query waits for it to settle.
    poller->onVisibilityChanged(QStringLiteral("fav peerc"), 0.5);
    poller->onVisibilityChanged(QStringLiteral("fav peera"), 0.0);
    EXPECT_EQ(poller->visibleIds(), (QSet<QString>{"b", "c"}));
    // The change came at 0.3 seconds. The round at 1.2 is only 0.9 seconds later and stays silent;
    // the one at 1.5 is the first more than a second after it.
    EXPECT_EQ(countAfter(900), 1u);
    // Rounds fall every 300 ms: the first one past the settling second asks.
    EXPECT_EQ(countAfter(300), 2u);
    EXPECT_EQ(onlineQueries().back(), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(countAfter(300), 3u) << "the next round re-queries the settled set";
    EXPECT_EQ(countAfter(3'000), 3u);
}

TEST_F(OnlinePollingTest, BlurStopsReQueriesButAChangedSetIsStillAsked) {
    start(true);
    poller->listLoaded({"a"});
    poller->windowBlurred();
    // With the focus this minute would have brought three more queries, as the first polling test
    // shows.
    EXPECT_EQ(countAfter(60'000), 1u);
    poller->onVisibilityChanged(QStringLiteral("fav peerz"), 1.0);
    EXPECT_EQ(countAfter(1'500), 2u);
    EXPECT_EQ(onlineQueries().back(), (std::set<std::string>{"a", "z"}));
    // The extra query that follows a settled set is held back too while the window is blurred.
    EXPECT_EQ(countAfter(60'000), 2u);
    // Hiding every card asks nothing, with or without the focus.
    poller->windowFocused();
    poller->onVisibilityChanged(QStringLiteral("fav peera"), 0.0);
    poller->onVisibilityChanged(QStringLiteral("fav peerz"), 0.0);
    EXPECT_EQ(countAfter(60'000), 2u);
}

TEST_F(OnlinePollingTest, DisposedPollerAsksNoMore) {
    start(false);
    poller->listLoaded({"a"});
    poller.reset();
    EXPECT_EQ(countAfter(30'000), 1u);
    // Ending the poller must also cancel its timer, not just ignore it when it fires.
    EXPECT_EQ(clock->activeTimers(), 0);
}

} // namespace
} // namespace velmora::testing
