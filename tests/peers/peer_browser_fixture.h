// The peer browser on the main window with three known peers on the
// Recent, Favorites and Discovered lists, and the user's ways to act on
// them: the selection bar and a card's menu.
#pragma once

#include "common/widgets/dialog_buttons.h"
#include "desktop/peers/peer_card.h"
#include "desktop/peers/peer_selection_bar.h"
#include "desktop/peers/peer_tab_page.h"
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "peer_card_host.h"
#include "support/window_lookups.h"

#include <QLabel>
#include <QTest>

#include <set>

namespace velmora::testing {

inline const QStringList kBrowserIds{"111111111", "222222222", "333333333"};

class PeerBrowserTest : public MainWindowTest {
protected:
    void SetUp() override {
        // Known before the window's first list loads.
        connectAll();
        MainWindowTest::SetUp();
        browser = page->findChild<PeerTabPage *>();
        ASSERT_NE(browser, nullptr);
        nlohmann::json lan = nlohmann::json::array();
        for (const QString &id : kBrowserIds) lan.push_back({{"id", id.toStdString()}, {"hostname", "lan-host"}});
        const nlohmann::json config = {{"edition", {{"outgoing_only", false}}}, {"lan_peers", lan}};
        velmora_sim_set_core_config(config.dump().c_str());
        storeFavs(kBrowserIds);
        main->windowStores().peerBrowser.searchText.set({});
    }
    void TearDown() override {
        model().setMultiSelectionMode(false);
        awaitDone(main->core().setLocalUiOption(QStringLiteral("peer-tab-index"), QString()));
        MainWindowTest::TearDown();
    }
    PeerTabModel &model() { return main->windowStores().peerTabModel; }
    void storeFavs(const QStringList &favs) { awaitDone(main->core().mainStoreFav(favs)); }
    QStringList favs() { return awaitValue(main->core().mainGetFav()); }
    // Every peer on the recent list, as after a connection to each.
    static void connectAll() {
        for (const QString &id : kBrowserIds)
            velmora_sim_peer_connected(id.toUtf8().constData(), "ann", "ann-host", "Linux");
    }
    // Every known peer back on every list, as SetUp left them.
    void restoreLists() {
        connectAll();
        awaitDone(main->core().mainDiscover());
        storeFavs(kBrowserIds);
        awaitDone(main->core().mainLoadRecentPeers());
        awaitDone(main->core().mainLoadFavPeers());
        awaitDone(main->core().mainLoadLanPeers());
    }

    // Shows a list and waits for its peers. A list's view loads it when
    // built (Discovered asks for a discovery after that): the core answers in
    // turn, so once a later call is answered, those loads have landed too
    // and will not reset the list under the test's clicks.
    void open(PeerTabIndex tab, qsizetype peers) {
        const std::string lastLoad = tab == PeerTabIndex::lan   ? "main_discover"
                                     : tab == PeerTabIndex::fav ? "main_load_fav_peers"
                                                                : "main_load_recent_peers";
        const bool switching = model().currentTab() != int(tab);
        const size_t loadsBefore = loggedCalls(lastLoad).size();
        QToolButton *b = browser->tabButton(int(tab));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        if (switching) {
            ASSERT_TRUE(runUntil([&] { return loggedCalls(lastLoad).size() > loadsBefore; }));
            (void)awaitValue(main->core().mainGetFav());
        }
        ASSERT_TRUE(runUntil([&] {
            PeersView *view = browser->currentView();
            return view && view->tab() == tab && view->shownPeers().size() == peers &&
                   model().currentTabCachedPeers().size() == peers;
        }));
    }
    // The ids the current list shows.
    QStringList shownIds() {
        QStringList out;
        if (PeersView *view = browser->currentView())
            for (const PeerRef &p : view->shownPeers()) out << p->id;
        return out;
    }
    // The index of a peer's card in the current list, scrolled into view.
    QModelIndex cardOf(const QString &id) {
        PeersView *view = browser->currentView();
        const PeerList &peers = view->shownPeers();
        int row = 0;
        while (row < peers.size() && peers[row]->id != id) ++row;
        EXPECT_LT(row, peers.size()) << id.toStdString();
        const QModelIndex index = view->listView()->model()->index(row, 0);
        view->listView()->scrollTo(index);
        return index;
    }
    void startSelecting() {
        ASSERT_TRUE(runUntil([&] { return browser->selectButton()->isVisible(); }));
        QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return browser->selectionBar()->isVisible(); }));
    }
    // Clicks the cards of these peers, in this order.
    void pick(const QStringList &ids) {
        PeersView *view = browser->currentView();
        for (const QString &id : ids) {
            const QModelIndex index = cardOf(id);
            QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {},
                              view->delegate().cardRect(index).center());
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
    // The delete confirmation's OK button, once it shows.
    QPushButton *deleteConfirmation() {
        QPushButton *ok = nullptr;
        EXPECT_TRUE(runUntil([&] { return (ok = dialogButton("deleteConfirmOk")) != nullptr; }));
        return ok;
    }
    // Opens the menu of a peer's card with its "more" button and clicks an
    // entry.
    void chooseFromCardMenu(const QString &id, const QString &label) {
        PeersView *view = browser->currentView();
        const QModelIndex index = cardOf(id);
        const PeerCardFace face = view->delegate().faceOf(index);
        const PeerCardGeometry g =
            peerCardGeometry(view->delegate().cardRect(index), face.layout, face.noteShown, face.compact);
        QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, g.more.center().toPoint());
        ASSERT_TRUE(runUntil([&] { return openMenus() == 1; }));
        QLabel *entry = nullptr;
        for (LocalPopupMenu *m : shownMenus())
            for (QLabel *l : m->findChildren<QLabel *>())
                if (l->text() == label) entry = l;
        ASSERT_NE(entry, nullptr) << label.toStdString();
        QWidget *row = entry->parentWidget();
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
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

} // namespace velmora::testing
