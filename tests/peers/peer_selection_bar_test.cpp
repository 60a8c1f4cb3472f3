// The peer browser's selection bar on the main window: which actions each
// list offers, the removals and additions against the stand-in core, and
// the count and "Select All".
#include "desktop/peers/peer_card.h"
#include "desktop/peers/peer_selection_bar.h"
#include "desktop/peers/peer_tab_page.h"
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "support/window_lookups.h"

#include <QLabel>
#include <QTest>

namespace velmora::testing {
namespace {

const QStringList kIds{"111111111", "222222222", "333333333"};

class SelectionBarTest : public MainWindowTest {
protected:
    void SetUp() override {
        // Known before the window's first list loads.
        for (const QString &id : kIds) velmora_sim_peer_connected(id.toUtf8().constData(), "ann", "ann-host", "Linux");
        MainWindowTest::SetUp();
        browser = page->findChild<PeerTabPage *>();
        ASSERT_NE(browser, nullptr);
        nlohmann::json lan = nlohmann::json::array();
        for (const QString &id : kIds) lan.push_back({{"id", id.toStdString()}, {"hostname", "lan-host"}});
        const nlohmann::json config = {{"edition", {{"outgoing_only", false}}}, {"lan_peers", lan}};
        velmora_sim_set_core_config(config.dump().c_str());
        storeFavs(kIds);
        main->globalFFI().peerBrowser.searchText.set({});
    }
    void TearDown() override {
        model().setMultiSelectionMode(false);
        awaitDone(main->core().setLocalUiOption(QStringLiteral("peer-tab-index"), QString()));
        MainWindowTest::TearDown();
    }
    PeerTabModel &model() { return main->globalFFI().peerTabModel; }
    void storeFavs(const QStringList &favs) { awaitDone(main->core().mainStoreFav(favs)); }
    QStringList favs() { return awaitValue(main->core().mainGetFav()); }

    // Shows a list and waits for its peers.
    void open(PeerTabIndex tab, qsizetype peers) {
        QToolButton *b = browser->tabButton(int(tab));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] {
            PeersView *view = browser->currentView();
            return view && view->tab() == tab && view->shownPeers().size() == peers &&
                   model().currentTabCachedPeers().size() == peers;
        }));
    }
    void startSelecting() {
        ASSERT_TRUE(runUntil([&] { return browser->selectButton()->isVisible(); }));
        QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return browser->selectionBar()->isVisible(); }));
    }
    // Clicks the cards of these peers, in this order.
    void pick(const QStringList &ids) {
        PeersView *view = browser->currentView();
        QListView *list = view->listView();
        for (const QString &id : ids) {
            int row = 0;
            while (row < view->shownPeers().size() && view->shownPeers()[row]->id != id) ++row;
            ASSERT_LT(row, view->shownPeers().size()) << id.toStdString();
            const QModelIndex index = list->model()->index(row, 0);
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, view->delegate().cardRect(index).center());
        }
        ASSERT_TRUE(runUntil([&] { return model().selectedPeers().size() == ids.size(); }));
    }
    QToolButton *bar(const char *name) {
        auto *b = browser->selectionBar()->findChild<QToolButton *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    bool shown(const char *name) { return bar(name)->isVisibleTo(browser); }
    QString count() { return browser->selectionBar()->findChild<QLabel *>("selectionCount")->text(); }
    QPushButton *dialogButton(const char *name) { return shownChild(main->window(), name); }
    QStringList toasts() { return shownToasts(main->window()); }
    void confirmDelete() {
        QTest::mouseClick(bar("selectionDelete"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return dialogButton("deleteConfirmOk") != nullptr; }));
        QTest::mouseClick(dialogButton("deleteConfirmOk"), Qt::LeftButton);
    }
    // The logged calls of these operations, "op id" (or "op") oldest first.
    static QStringList calls(const std::set<std::string> &ops) {
        QStringList out;
        for (const auto &e : operationLog()) {
            const std::string op = e["op"];
            if (!ops.count(op)) continue;
            QString line = QString::fromStdString(op);
            if (e["args"].contains("id")) line += " " + QString::fromStdString(e["args"]["id"].get<std::string>());
            out << line;
        }
        return out;
    }
    PeerTabPage *browser = nullptr;
};

TEST_F(SelectionBarTest, TheBarReplacesTheHeaderAndOffersWhatTheListAllows) {
    const struct {
        PeerTabIndex tab;
        bool addToFavorites;
    } cases[] = {{PeerTabIndex::recent, true}, {PeerTabIndex::fav, false}, {PeerTabIndex::lan, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.tab));
        open(c.tab, kIds.size());
        startSelecting();
        EXPECT_FALSE(browser->findChild<QWidget *>("peerTabBar")->isVisible());
        // Nothing selected: only the count, "Select All" and "Close".
        EXPECT_EQ(count(), "0 Selected");
        EXPECT_FALSE(browser->findChild<QWidget *>("selectionActions")->isVisibleTo(browser));
        EXPECT_TRUE(shown("selectionSelectAll"));
        EXPECT_TRUE(shown("selectionClose"));
        pick({kIds[1]});
        EXPECT_EQ(count(), "1 Selected");
        EXPECT_TRUE(browser->findChild<QWidget *>("selectionActions")->isVisibleTo(browser));
        EXPECT_TRUE(shown("selectionDelete"));
        EXPECT_EQ(shown("selectionAddFavorites"), c.addToFavorites);
        // Signed out: no book to add to.
        EXPECT_FALSE(shown("selectionAddAddressBook"));
        EXPECT_EQ(bar("selectionDelete")->toolTip(), "Delete");
        QTest::mouseClick(bar("selectionClose"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return browser->findChild<QWidget *>("peerTabBar")->isVisible(); }));
        EXPECT_FALSE(browser->selectionBar()->isVisible());
        EXPECT_FALSE(model().multiSelectionMode());
        EXPECT_TRUE(model().selectedPeers().isEmpty());
    }
    // The accessible devices cannot be removed from here.
    model().setCurrentTab(int(PeerTabIndex::group));
    model().setMultiSelectionMode(true);
    EXPECT_FALSE(shown("selectionDelete"));
    EXPECT_FALSE(shown("selectionAddFavorites"));
}

TEST_F(SelectionBarTest, SelectAllSelectsTheWholeListAndThenHidesItself) {
    open(PeerTabIndex::recent, kIds.size());
    startSelecting();
    pick({kIds[2]});
    QTest::mouseClick(bar("selectionSelectAll"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return count() == "3 Selected"; }));
    EXPECT_EQ(model().selectedPeers().size(), kIds.size());
    EXPECT_FALSE(shown("selectionSelectAll"));
}

TEST_F(SelectionBarTest, RemovalCallsTheCoreInTurnAndReloadsTheList) {
    const QStringList picked{kIds[2], kIds[0]};
    const struct {
        PeerTabIndex tab;
        QStringList calls;
    } cases[] = {
        {PeerTabIndex::recent, {"main_remove_peer 333333333", "main_remove_peer 111111111", "main_load_recent_peers"}},
        {PeerTabIndex::fav, {"main_get_fav", "main_store_fav", "main_load_fav_peers"}},
        {PeerTabIndex::lan,
         {"main_remove_discovered 333333333", "main_remove_discovered 111111111", "main_load_lan_peers"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.tab));
        open(c.tab, kIds.size());
        startSelecting();
        pick(picked);
        velmora_sim_clear_operation_log();
        confirmDelete();
        ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }));
        EXPECT_EQ(calls({"main_remove_peer", "main_remove_discovered", "main_get_fav", "main_store_fav",
                         "main_load_recent_peers", "main_load_fav_peers", "main_load_lan_peers"}),
                  c.calls);
        EXPECT_FALSE(model().multiSelectionMode());
        if (c.tab == PeerTabIndex::fav) {
            EXPECT_EQ(favs(), QStringList{kIds[1]});
        }
        // What is left is listed again.
        ASSERT_TRUE(runUntil([&] {
            const PeerList &left = browser->currentView()->shownPeers();
            return left.size() == 1 && left.front()->id == kIds[1];
        }));
        dismissToasts(main->window());
    }
}

TEST_F(SelectionBarTest, AFailedCoreCallSaysFailedAndNotSuccessful) {
    const struct {
        const char *failing, *button;
        QStringList calls; // of the failing operation and the reload
    } cases[] = {
        // The removal stops at the failure; the list is reloaded all the same.
        {"main_remove_peer", "selectionDelete", {"main_remove_peer 111111111", "main_load_recent_peers"}},
        {"main_store_fav", "selectionAddFavorites", {"main_store_fav"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        open(PeerTabIndex::recent, kIds.size());
        startSelecting();
        pick({kIds[0], kIds[1]});
        velmora_sim_clear_operation_log();
        velmora_sim_script_reply(c.failing, R"([1, "E", "disk full", null])");
        if (QString(c.button) == "selectionDelete") confirmDelete();
        else QTest::mouseClick(bar(c.button), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return toasts().contains("Failed"); }));
        EXPECT_FALSE(toasts().contains("Successful"));
        EXPECT_EQ(calls({c.failing, "main_load_recent_peers"}), c.calls);
        EXPECT_FALSE(model().multiSelectionMode());
        velmora_sim_clear_scripted_replies();
        dismissToasts(main->window());
    }
}

TEST_F(SelectionBarTest, AddToFavoritesAppendsTheNewOnesInSelectionOrder) {
    storeFavs({kIds[1]});
    open(PeerTabIndex::recent, kIds.size());
    startSelecting();
    pick({kIds[2], kIds[1], kIds[0]});
    QTest::mouseClick(bar("selectionAddFavorites"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }));
    EXPECT_EQ(favs(), (QStringList{kIds[1], kIds[2], kIds[0]}));
    EXPECT_FALSE(model().multiSelectionMode());
}

} // namespace
} // namespace velmora::testing
