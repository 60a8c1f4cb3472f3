// The peers the remote-ID field offers: how the lists are merged, how the
// online answers apply, how the loader throttles its own online query (on a
// hand-driven clock), that nothing changes once cleared, and the field's
// suggestions on the home page of the stand-in core.
#include "accounts/account_fixture.h"
#include "desktop/home/connection_page.h"
#include "desktop/peers/all_peers_loader.h"
#include "desktop/peers/autocomplete_peer_tile.h"
#include "main_window/main_window_fixture.h"
#include "models/peer_matching.h"
#include "support/fake_clock.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Tags are set only when some are given, so a peer made without them keeps the default value of
// the field and not an empty array.
PeerRef peer(const char *id, const char *alias = "", bool online = false, QStringList tags = {}) {
    auto p = std::make_shared<Peer>();
    p->id = QString::fromUtf8(id);
    p->alias = QString::fromUtf8(alias);
    p->online = online;
    if (!tags.isEmpty()) {
        OrderedJson list = OrderedJson::array();
        for (const QString &t : tags) list.push_back(t.toStdString());
        p->tags = list;
    }
    return p;
}

QStringList ids(const PeerList &peers) {
    QStringList out;
    for (const PeerRef &p : peers) out << p->id;
    return out;
}

// The lists are passed in order of precedence. ID 1 takes its alias and tags from the books but is
// online because the recent list says so. ID 2 takes its alias from the group and its online flag
// from the LAN list. Records with an empty ID are dropped, and the order is that of first
// appearance.
TEST(MergeAutocompletePeers, FirstListDecidesTheRecordAnyListTheOnlineFlag) {
    const PeerList books{peer("1", "Desk", false, {"Work"}), peer("", "no id")};
    const PeerList group{peer("2", "Lab pc"), peer("1", "Group name")};
    const PeerList lan{peer("2", "", true), peer("3", "Printer")};
    const PeerList recent{peer("1", "Recent name", true), peer("4")};
    const PeerList bare{peer("4"), peer("5"), peer("")};
    const PeerList merged = mergeAutocompletePeers(books, group, lan, recent, bare);
    EXPECT_EQ(ids(merged), (QStringList{"1", "2", "3", "4", "5"}));
    const struct {
        int row;
        const char *alias;
        bool online;
    } expected[] = {{0, "Desk", true}, {1, "Lab pc", true}, {2, "Printer", false}, {3, "", false}, {4, "", false}};
    for (const auto &e : expected) {
        EXPECT_EQ(merged[e.row]->alias, e.alias) << e.row;
        EXPECT_EQ(merged[e.row]->online, e.online) << e.row;
    }
    EXPECT_EQ(peerTagNames(*merged[0]), QStringList{"Work"});
    // Copies: marking the merged peer online leaves the book's record alone.
    EXPECT_FALSE(books[0]->online);
    EXPECT_NE(merged[0].get(), books[0].get());
    // A bare recent peer is taken as it is, with empty names.
    EXPECT_EQ(merged[4].get(), bare[1].get());
    EXPECT_TRUE(merged[4]->hostname.isEmpty() && merged[4]->username.isEmpty());
}

TEST(MergeAutocompletePeers, OnlineAnswersAndQueryIds) {
    const PeerList peers{peer("1", "", false), peer("2", "", true), peer("3", "", true)};
    // The first set holds the offline IDs and the second the online ones: 2 goes dark and 1 lights
    // up. The result tells whether a flag changed, which is why the repeated answer below gives
    // false, even with the unknown ID 9 in it.
    EXPECT_TRUE(updateAutocompletePeerOnlineStates(peers, {"2"}, {"1"}));
    EXPECT_EQ(QList<bool>({peers[0]->online, peers[1]->online, peers[2]->online}), QList<bool>({true, false, true}));
    // Ids in neither set keep their dots; the same answer again changes nothing.
    EXPECT_FALSE(updateAutocompletePeerOnlineStates(peers, {"2", "9"}, {"1"}));
    EXPECT_TRUE(peers[2]->online);

    // The empty ID is left out and the doubled "a" counts once, which leaves 31 IDs. The query
    // stops at 20, so it holds "a" and then 100 to 118.
    PeerList many{peer(""), peer("a"), peer("a")};
    for (int i = 0; i < 30; ++i) many << peer(QByteArray::number(100 + i).constData());
    const QStringList query = autocompleteOnlineQueryIds(many);
    ASSERT_EQ(query.size(), 20);
    EXPECT_EQ(query.first(), "a");
    EXPECT_EQ(query[1], "100");
    EXPECT_EQ(query.last(), "118");
}

// The loader runs on a clock that moves only when a test advances it, so the pause and the
// five-second limit can be checked to the millisecond.
class AllPeersLoaderTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        loader = std::make_unique<AllPeersLoader>(*app, clock);
    }
    void TearDown() override {
        // The loader was built on the app, so it goes before the base class takes the fixture
        // down.
        loader.reset();
        AccountFixture::TearDown();
    }
    static PeerList numbered(int from, int count) {
        PeerList out;
        for (int i = 0; i < count; ++i) out << peer(QByteArray::number(from + i).constData());
        return out;
    }
    // A running total of the calls in the core's log. The tests compare it after each step to see
    // whether that step asked.
    static size_t queries() { return loggedCalls("query_onlines").size(); }
    // Runs the clock on and lets the core answer what it was asked.
    void advance(int ms) {
        clock->advance(ms);
        runFor(30);
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<AllPeersLoader> loader;
};

TEST_F(AllPeersLoaderTest, OneQueryPerSetWithinFiveSecondsAndOnlyAfterAPause) {
    loader->init(nullptr);
    const PeerList first = numbered(100, 25);
    loader->queryOnlines(first);
    // The pause is 300 ms: one millisecond short of it nothing is asked, and the next one sends
    // the query.
    advance(299);
    EXPECT_EQ(queries(), 0u);
    advance(1);
    ASSERT_TRUE(runUntil([] { return queries() == 1u; }));
    // 25 peers are offered, but one query carries 20 IDs at most.
    EXPECT_EQ(loggedCalls("query_onlines")[0]["ids"].size(), 20u);
    // The same 20 ids again within 5 s: no query.
    advance(1000);
    loader->queryOnlines(first);
    advance(300);
    EXPECT_EQ(queries(), 1u);

    // Every change restarts the pause; the last set is asked 300 ms after it.
    loader->queryOnlines(numbered(200, 3));
    advance(200);
    loader->queryOnlines(numbered(300, 2));
    // By now 499 ms have passed since the 200 set was offered and 299 since the 300 set. A pause
    // that was not restarted would already have sent a query.
    advance(299);
    EXPECT_EQ(queries(), 1u);
    advance(1);
    ASSERT_TRUE(runUntil([] { return queries() == 2u; }));
    EXPECT_EQ(loggedCalls("query_onlines")[1]["ids"], nlohmann::json({"300", "301"}));

    // After 5 s the same set is asked again.
    advance(5000);
    loader->queryOnlines(numbered(300, 2));
    advance(300);
    EXPECT_TRUE(runUntil([] { return queries() == 3u; }));
    // Nothing offered asks nothing.
    loader->queryOnlines({});
    advance(400);
    EXPECT_EQ(queries(), 3u);
}

TEST_F(AllPeersLoaderTest, MergesBookAndRecentPeersAndChangesNothingOnceCleared) {
    // The same ID is made both a recent session and, further down, a book entry with an alias, so
    // the merge has to choose between two records.
    velmora_sim_peer_connected("700100200", "ann", "ann-host", "Linux");
    storeSignIn();
    ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
    settleAccountModels();
    ASSERT_FALSE(await(app->windowStores().abModel.addIdToCurrent("700100200", "Kiosk", {}, {}, {}), 8000).error);
    settleAccountModels();

    int rebuilds = 0;
    // The loader hands over its change as a function, and this callback has to run it for the
    // change to take effect. Counting here shows later whether anything still changed.
    loader->init([&](std::function<void()> change) {
        change();
        ++rebuilds;
    });
    awaitDone(loader->getAllPeers(), 8000);
    // Waits for the peer itself and not only for the load to end, as the test goes on to use its
    // record.
    ASSERT_TRUE(runUntil(
        [&] {
            for (const PeerRef &p : loader->peers())
                if (p->id == "700100200") return true;
            return false;
        },
        8000));
    EXPECT_TRUE(loader->loaded());
    EXPECT_FALSE(loader->loading());
    PeerRef found;
    for (const PeerRef &p : loader->peers())
        if (p->id == "700100200") found = p;
    // The book's alias wins over the recent session's record.
    EXPECT_EQ(found->alias, "Kiosk");
    EXPECT_EQ(ids(loader->peers()).count("700100200"), 1);

    // Offered and asked: the core's answer marks the peer online.
    velmora_sim_set_core_config(R"({"online_ids": ["700100200"]})");
    loader->queryOnlines({found});
    advance(300);
    // The pointer was taken from the loader's own list and shares the record, so the answer shows
    // up here without another lookup.
    ASSERT_TRUE(runUntil([&] { return found->online; }, 8000));

    // Clearing neither empties the list nor resets the loaded flag; it stops further changes.
    // Three sources are tried after it: a reloaded recent list with a new peer, an offer to the
    // loader's own query, and an answer to a query sent straight to the core.
    loader->clear();
    const QStringList before = ids(loader->peers());
    const int rebuildsBefore = rebuilds;
    velmora_sim_peer_connected("900900900", "bob", "bob-host", "Linux");
    awaitDone(core().mainLoadRecentPeers());
    loader->queryOnlines({peer("900900900")});
    advance(400);
    awaitDone(core().queryOnlines({"700100200"}));
    runFor(50);
    EXPECT_EQ(ids(loader->peers()), before);
    EXPECT_EQ(rebuilds, rebuildsBefore);
    EXPECT_TRUE(loader->loaded());
    // The configuration belongs to the simulated core and not to the loader, so it is put back
    // here.
    velmora_sim_set_core_config("{}");
}

TEST_F(AllPeersLoaderTest, ManyOffersMakeTheirTilesAsTheListIsScrolled) {
    QWidget window;
    window.resize(400, 300);
    AutocompleteList list(&window);
    PeerRef chosen;
    // With 5000 offers, one tile for each would be slow to build. The bounds below allow for
    // differing tile heights: more than 3 fill the 200 pixels, and fewer than 100 show that the
    // rest are still to come.
    list.show(*app, numbered(100000000, 5000), false, [&](PeerRef p) { chosen = p; });
    list.setGeometry(0, 0, 319, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int first = int(list.tiles().size());
    EXPECT_GT(first, 3) << "enough tiles to fill the list";
    EXPECT_LT(first, 100) << "not one tile per offer";
    // Scrolled to the end, the next tiles come, in the offers' order.
    auto *bar = list.findChild<QScrollArea *>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(runUntil([&] { return int(list.tiles().size()) > first; }));
    // The offers count up from 100000000, so the tile at index n must carry that number plus n.
    // The first new tile proves that none was skipped or repeated at the seam.
    EXPECT_EQ(list.tiles()[first]->peer()->id, QString::number(100000000 + first));
    // A new, short list starts over.
    list.show(*app, numbered(200000000, 2), false, [&](PeerRef p) { chosen = p; });
    // The new list replaces the tiles already made, and the click must report a peer from the new
    // offers.
    ASSERT_EQ(list.tiles().size(), 2);
    QTest::mouseClick(list.tiles()[1], Qt::LeftButton);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "200000001");
}

class SuggestionTest : public MainWindowTest {};

TEST_F(SuggestionTest, PartOfAnIdOffersThePeerAndAClickFillsTheField) {
    velmora_sim_peer_connected("345678912", "zed", "Zed-Host", "Linux");
    // The recent list as the window knows it now.
    awaitDone(main->core().mainLoadRecentPeers());
    main->window().show();
    main->window().activateWindow();
    // Qt gives a widget keyboard focus only in the active window, and both the typing and the
    // focus checks below depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main->window()));
    QLineEdit *field = page->idField();
    field->clear();
    field->setFocus();
    ASSERT_TRUE(runUntil([&] { return page->peersLoader()->loaded(); }, 8000));
    // The first case finds digits inside 345678912 although a space was typed between them. The
    // next two match the host name and the user name with case ignored, and the last matches
    // nothing.
    const struct {
        const char *typed;
        bool offered;
    } cases[] = {{"456 789", true}, {"zed-h", true}, {"ZED", true}, {"999999", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        ASSERT_TRUE(runUntil([&] { return ids(page->suggestions()).contains("345678912") == c.offered; }))
            << field->text().toStdString() << " offers " << ids(page->suggestions()).join(',').toStdString();
        // Without offers there may be no list to measure, so the checks on the list are left out.
        if (!c.offered) continue;
        AutocompleteList *list = page->suggestionList();
        ASSERT_TRUE(list && list->isVisible());
        EXPECT_EQ(list->height(), suggestionListHeight(int(page->suggestions().size())));
    }
    field->selectAll();
    QTest::keyClicks(field, "45678");
    ASSERT_TRUE(runUntil([&] { return page->suggestionList() && page->suggestionList()->isVisible(); }));
    AutocompletePeerTile *tile = nullptr;
    for (AutocompletePeerTile *t : page->suggestionList()->tiles())
        if (t->peer()->id == "345678912") tile = t;
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->subtitleText(), "zed@Zed-Host");
    // The list does not take the keyboard from the field.
    EXPECT_TRUE(field->hasFocus());
    QTest::mouseClick(tile, Qt::LeftButton);
    // The click puts in the whole ID, grouped by three, in place of the typed part. It also hides
    // the list and gives up the focus.
    EXPECT_EQ(field->text(), "345 678 912");
    EXPECT_FALSE(page->suggestionList()->isVisible());
    EXPECT_FALSE(field->hasFocus());
}

} // namespace
