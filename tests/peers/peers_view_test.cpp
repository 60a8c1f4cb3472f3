// A peer list on screen: real cards in a real list view over a store, the
// layouts' geometry, the cap, the empty tip, and the online queries that
// follow what is scrolled into view (on a hand-driven clock).
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "desktop/peers/orvo_manual_layout.h"
#include "desktop/peers/orvo_manual_peer_grid.h"
#include "desktop/peers/peer_card.h"
#include "desktop/peers/peers_view.h"
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "support/fake_clock.h"
#include "support/online_queries.h"

#include <QScrollBar>

#include <set>

namespace velmora::testing {
namespace {

class PeersViewTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        stores().peerBrowser.searchText.set({});
        stores().peerBrowser.sort().set(QStringLiteral("Remote ID"));
        stores().peerBrowser.cardUiType.set(PeerUiType::grid);
    }
    void TearDown() override {
        view.reset();
        store.reset();
        MainWindowTest::TearDown();
    }
    WindowStores &stores() { return main->windowStores(); }
    // A store of n peers "p0000".."p<n-1>" that only the test loads.
    void show(int n, QSize size = {1000, 600}) {
        records.clear();
        for (int i = 0; i < n; ++i) {
            auto p = std::make_shared<Peer>();
            p->id = QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
            p->hostname = QStringLiteral("host-%1").arg(i);
            records << p;
        }
        store = std::make_unique<Peers>(
            main->platformFFI(), main->core(), [this] { return std::optional<PeerList>(records); },
            QStringLiteral("load_test_peers"), QStringLiteral("test peer"));
        velmora_sim_clear_operation_log();
        view = std::make_unique<PeersView>(*main, PeerTabIndex::fav, store.get(), PeerFilter{}, clock);
        view->resize(size);
        view->show();
        // The store starts with its records: the view's first build is a load.
        ASSERT_TRUE(runUntil([&] { return clock->activeTimers() == 1; }));
        runFor(30);
    }
    std::set<std::string> cardsOnScreen() {
        std::set<std::string> out;
        const QRect viewport = view->listView()->viewport()->rect();
        for (int row = 0; row < view->listView()->model()->rowCount(); ++row) {
            const QModelIndex index = view->listView()->model()->index(row, 0);
            if (view->delegate().cardRect(index).intersects(viewport)) out.insert(peerOfIndex(index)->id.toStdString());
        }
        return out;
    }
    QRect card(int row) { return view->delegate().cardRect(view->listView()->model()->index(row, 0)); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    PeerList records;
    std::unique_ptr<Peers> store;
    std::unique_ptr<PeersView> view;
};

TEST_F(PeersViewTest, LayoutsPlaceCardsWithTheirGaps) {
    show(40);
    // The width the cards may take: the view less its scroll bar.
    const int width = view->listView()->viewport()->width();
    const struct {
        PeerUiType layout;
        QSize card;
        QPoint second, nextRow;
    } cases[] = {
        // Big and small tiles wrap, 12 apart in a row and 6 between rows.
        {PeerUiType::grid, {220, 140}, {232, 0}, {0, 146}},
        {PeerUiType::tile, {220, 42}, {232, 0}, {0, 48}},
        // List rows: full width less 12, 45 high, 6 below one and 6 above the next.
        {PeerUiType::list, {width - 12, 45}, {0, 57}, {0, 57}},
    };
    for (const auto &c : cases) {
        stores().peerBrowser.cardUiType.set(c.layout);
        runFor(30);
        SCOPED_TRACE(int(c.layout));
        EXPECT_EQ(card(0), QRect(QPoint(0, 0), c.card));
        EXPECT_EQ(card(1).topLeft(), c.second);
        const int perRow = c.layout == PeerUiType::list ? 1 : (width + 12) / 232;
        EXPECT_EQ(card(perRow).topLeft(), c.nextRow);
    }
}

TEST_F(PeersViewTest, InsideThePortalBigTilesAreItsCompactGrid) {
    show(12);
    records[0]->online = true;
    // The portal takes the list into its manual area after it was made.
    auto scope = std::make_unique<OrvoManualScope>(view.get());
    scope->resize(1000, 600);
    scope->show();
    runFor(30);
    ASSERT_TRUE(view->delegate().compact());
    // Widths of the scope: the row is that less the room kept for a scroll bar.
    const struct {
        int width, height, columns, tileHeight, gap;
    } cases[] = {{300, 600, 1, 80, 8},   {460, 600, 2, 80, 8},  {700, 600, 3, 80, 8},
                 {1000, 600, 3, 92, 12}, {1000, 400, 4, 80, 8}, {1400, 600, 5, 92, 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        scope->resize(c.width, c.height);
        runFor(30);
        QListView *list = view->listView();
        const int bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
        const int row = list->width() - (list->verticalScrollBar()->isVisible() ? bar : 0);
        int perRow = 0;
        while (perRow < 12 && card(perRow).top() == 0) ++perRow;
        EXPECT_EQ(perRow, c.columns);
        // Equal columns from edge to edge, one gap apart; rows of one height.
        EXPECT_EQ(card(0).left(), 0);
        // What is left right of the last card: at most the room the view
        // keeps for a scroll bar, and the rounding of the columns.
        const int spare = row - (card(perRow - 1).right() + 1);
        EXPECT_GE(spare, 0);
        EXPECT_LE(spare, bar + perRow + 1);
        for (int i = 1; i < perRow; ++i) {
            EXPECT_EQ(card(i).size(), card(0).size());
            EXPECT_EQ(card(i).left(), card(i - 1).right() + 1 + c.gap);
        }
        EXPECT_EQ(card(0).height(), c.tileHeight);
        EXPECT_EQ(card(perRow).top(), c.tileHeight + c.gap);
    }
    scope->resize(1000, 600);
    runFor(30);
    // The face's parts where its geometry puts them: the green dot, the
    // platform block in the darkened peer colour, and their hit areas.
    const QImage shot = view->listView()->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    const auto pixel = [&](QPointF at) { return shot.pixelColor((at * dpr).toPoint()); };
    const PeerCardGeometry first = peerCardGeometry(card(0), PeerUiType::grid, false, true);
    const PeerCardGeometry second = peerCardGeometry(card(1), PeerUiType::grid, false, true);
    EXPECT_EQ(pixel(first.onlineDot.center()), QColor(Qt::green));
    EXPECT_NE(pixel(second.onlineDot.center()), QColor(Qt::green));
    const QColor peer = str2color(records[0]->id + records[0]->platform, 255);
    const QColor block = pixel(QPointF(first.platformBlock.left() + 3, first.platformBlock.center().y()));
    EXPECT_NEAR(block.red(), peer.red() * 0.74, 3);
    EXPECT_NEAR(block.green(), peer.green() * 0.74, 3);
    EXPECT_NEAR(block.blue(), peer.blue() * 0.74, 3);
    EXPECT_EQ(view->delegate().tooltipAt(first.onlineDot.center().toPoint()), "Online");
    EXPECT_EQ(view->delegate().tooltipAt(second.onlineDot.center().toPoint()), "Offline");
    EXPECT_EQ(view->delegate().tooltipAt(second.hostLine.center().toPoint()), records[1]->hostname);
    view->setParent(nullptr); // the fixture owns the list
}

TEST_F(PeersViewTest, AtMostAThousandCardsAndSelectAllTakesThem) {
    show(1500);
    stores().peerBrowser.searchText.set(QStringLiteral("HOST"));
    runFor(30);
    EXPECT_EQ(view->listView()->model()->rowCount(), kMaxShownPeers);
    EXPECT_EQ(view->shownPeers().back()->id, "p0999");
    stores().peerTabModel.selectAll();
    EXPECT_EQ(stores().peerTabModel.selectedPeers().size(), kMaxShownPeers);
    // The new list asked about all of its ids at once.
    ASSERT_FALSE(onlineQueries().empty());
    EXPECT_EQ(onlineQueries().front().size(), size_t(kMaxShownPeers));
}

TEST_F(PeersViewTest, SearchAndSortRebuildTheCards) {
    // The stand-in reports every fourth peer online.
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}, "online_ids": ["p0000", "p0004", "p0008"]})");
    show(12);
    ASSERT_TRUE(runUntil([&] { return records[8]->online; }));
    stores().peerBrowser.searchText.set(QStringLiteral(" host-1"));
    runFor(30);
    QStringList shown;
    for (const auto &p : view->shownPeers()) shown << p->id;
    EXPECT_EQ(shown, (QStringList{"p0001", "p0010", "p0011"}));
    stores().peerBrowser.searchText.set({});
    stores().peerBrowser.sort().set(QStringLiteral("Status"));
    runFor(30);
    shown.clear();
    for (const auto &p : view->shownPeers().mid(0, 4)) shown << p->id;
    EXPECT_EQ(shown, (QStringList{"p0000", "p0004", "p0008", "p0001"}));
    EXPECT_EQ(stores().peerTabModel.currentTabCachedPeers().size(), 12);
}

TEST_F(PeersViewTest, EmptyStoresShowTheirTips) {
    const UiServices services = stores().services();
    // No favourites in a fresh home; the accessible devices have no store here.
    const struct {
        PeerTabIndex tab;
        const char *tip;
    } cases[] = {{PeerTabIndex::fav, "empty_favorite_tip"}, {PeerTabIndex::group, "Empty"}};
    for (const auto &c : cases) {
        std::unique_ptr<PeersView> empty(buildPeersView(*main, c.tab, nullptr));
        empty->show();
        runFor(50);
        EXPECT_TRUE(empty->isEmptyShown()) << c.tip;
        EXPECT_EQ(empty->emptyTipText(), services.tr(c.tip));
        EXPECT_TRUE(stores().peerTabModel.currentTabCachedPeers().isEmpty());
    }
}

TEST_F(PeersViewTest, ScrolledCardsAreQueriedOnceSettled) {
    show(200, {500, 300});
    ASSERT_EQ(onlineQueries().size(), 1u);
    EXPECT_EQ(onlineQueries()[0].size(), 200u);
    // The full list stays asked about until cards leave the screen.
    clock->advance(300);
    EXPECT_EQ(onlineQueries().size(), 1u);
    QScrollBar *bar = view->listView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    runFor(30);
    const std::set<std::string> onScreen = cardsOnScreen();
    ASSERT_FALSE(onScreen.empty());
    clock->advance(900);
    EXPECT_EQ(onlineQueries().size(), 1u) << "not before the set has settled for a second";
    clock->advance(300);
    ASSERT_EQ(onlineQueries().size(), 2u);
    // Cards scrolled away were dropped; the ones seen stay.
    EXPECT_TRUE(std::includes(onlineQueries()[1].begin(), onlineQueries()[1].end(), onScreen.begin(), onScreen.end()));
    EXPECT_LT(onlineQueries()[1].size(), 200u);
    EXPECT_FALSE(onlineQueries()[1].count("p0000"));
    // With the focus, the settled set is asked once more on the next round.
    clock->advance(300);
    ASSERT_EQ(onlineQueries().size(), 3u);
    EXPECT_EQ(onlineQueries()[2], onlineQueries()[1]);
}

} // namespace
} // namespace velmora::testing
