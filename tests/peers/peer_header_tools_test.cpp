// The peer browser's header tools on the address-book list, signed in at
// the demo account server: the refresh button's forced pull and its turns,
// "Toggle Tags" and its stored choice, and the selection bar's actions on a
// book.
#include "accounts/account_fixture.h"
#include "desktop/peers/address_book_tag.h"
#include "desktop/peers/peer_card.h"
#include "desktop/peers/peer_header_tools.h"
#include "desktop/peers/peer_selection_bar.h"
#include "desktop/peers/peer_tab_page.h"
#include "models/peer_matching.h"
#include "models/window_stores.h"
#include "support/window_lookups.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QWindow>

namespace velmora::testing {
namespace {

// Drives the peer browser's header with synthesized mouse events, while a scripted account server
// answers the pulls and writes behind it. The set-up signs in, waits for the first address-book
// pull, then opens the page on the address-book tab, so each test begins with a settled list of
// two peers. A test then acts on a button and checks up to three places: the models in the window
// stores, the requests the server recorded, and the toasts or dialogs in the app's window. Pulls
// and animations finish later than the click, so most results are awaited with a time limit before
// the exact checks are made.
class AbHeaderTest : public AccountFixture {
protected:
    void SetUp() override {
        // Set before the base set-up runs, so that whatever it reads of the build's configuration
        // already sees outgoing_only switched off.
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
        AccountFixture::SetUp();
        shownDialogs();
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        // The first pull has to be over before the page is built. Otherwise a test that clears the
        // recorded requests could still catch some of this pull's and take them for its own.
        ASSERT_TRUE(runUntil([&] { return ab().listLoaded && !ab().pullRunning; }, 8000));
        browser = std::make_unique<PeerTabPage>(*app);
        browser->resize(900, 500);
        browser->show();
        // The window must be on screen before clicks are sent to it, and the hover checks need the
        // window handle that exists only once it is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
        QTest::mouseClick(browser->tabButton(int(PeerTabIndex::ab)), Qt::LeftButton);
        // Changing the tab can leave the view missing or still on the former tab for a moment, so
        // both are checked before the peers are counted. The two awaited are 100 and 101 of the
        // personal book in serverData().
        ASSERT_TRUE(runUntil(
            [&] {
                PeersView *view = browser->currentView();
                return view && view->tab() == PeerTabIndex::ab && view->shownPeers().size() == 2 && !ab().pullRunning;
            },
            8000));
    }
    // The page was built on the app, so it is destroyed first, while the base fixture still has
    // everything in place.
    void TearDown() override {
        browser.reset();
        AccountFixture::TearDown();
    }
    // Replaces the first demo account's books. Peer 100 has no tag and 101 has "x", which the tag
    // test relies on: it offers "x" and expects 100 to start without it. The empty shared book is
    // there as the one other book a selection can be added to.
    nlohmann::json serverData() override {
        nlohmann::json d = demoAccounts();
        d["accounts"][0]["books"] = nlohmann::json::parse(R"({
          "personal": {"guid": "p-ann", "peers": [{"id": "100", "alias": "Desk"}, {"id": "101", "tags": ["x"]}],
                       "tags": [{"name": "x", "color": 4278222847}]},
          "shared": [{"guid": "s-write", "name": "Writable", "owner": "boss", "rule": 2, "peers": [], "tags": []}]
        })");
        // One device under the accessible devices, with an id found in neither book, so the group
        // tab's single row cannot be confused with the address book's two.
        d["accounts"][0]["accessible"] = nlohmann::json::parse(R"({
          "users": [{"name": "ann01"}],
          "peers": [{"id": "300", "info": {"device_name": "lab-pc"}, "user_name": "ann01"}]
        })");
        return d;
    }
    AbModel &ab() { return app->windowStores().abModel; }
    PeerTabModel &tabs() { return app->windowStores().peerTabModel; }
    // Finds a header or selection-bar widget by object name and type; with no type given it looks
    // for a QToolButton. The check is a non-fatal one because a fatal assertion cannot be used in
    // a function that returns a value.
    template <typename W = QToolButton> W *tool(const char *name) {
        auto *w = browser->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QStringList toasts() { return shownToasts(app->window()); }
    // Dialogs are looked up in the app's window and not under the browser, which is why this
    // stands beside tool().
    template <typename W = QPushButton> W *shown(const char *name) { return shownChild<W>(app->window(), name); }
    // Picks a card as a user would. The row is searched by id, so the sort order does not matter,
    // and the click goes to the viewport, where an item view takes its mouse events, at the middle
    // of the rectangle the delegate gives for the card. An id that is not shown gets no click, and
    // the wait at the end then fails.
    void select(const QString &id) {
        PeersView *view = browser->currentView();
        for (int row = 0; row < view->shownPeers().size(); ++row) {
            if (view->shownPeers()[row]->id != id) continue;
            const QModelIndex index = view->listView()->model()->index(row, 0);
            QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {},
                              view->delegate().cardRect(index).center());
        }
        ASSERT_TRUE(runUntil([&] { return tabs().isPeerSelected(id); }));
    }
    std::unique_ptr<PeerTabPage> browser;
};

TEST_F(AbHeaderTest, RefreshPullsTheBooksAgainAndTurnsWhileLoading) {
    auto *refresh = tool<RefreshButton>("peerAbRefresh");
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_FALSE(tool("peerGroupRefresh")->isVisible());
    EXPECT_EQ(refresh->toolTip(), "Refresh");
    // Its background shows while the pointer is over it.
    EXPECT_FALSE(refresh->highlighted());
    QWindow *window = browser->windowHandle();
    // The move is sent to the window, with the button's centre mapped into the page's coordinates,
    // so that Qt itself works out which widget the pointer enters and leaves.
    QTest::mouseMove(window, refresh->mapTo(browser.get(), refresh->rect().center()));
    ASSERT_TRUE(runUntil([&] { return refresh->highlighted(); }));
    // A point in the bottom left corner, two pixels in from both edges and well away from the
    // header.
    QTest::mouseMove(window, QPoint(2, browser->height() - 2));
    ASSERT_TRUE(runUntil([&] { return !refresh->highlighted(); }));
    // The book was pulled already: only a forced pull asks the server again.
    server->clearRequests();
    // turns() keeps counting up over the button's life, so the checks compare with a value taken
    // just before the action.
    const double before = refresh->turns();
    QTest::mouseClick(refresh, Qt::LeftButton);
    // The request is awaited first as proof that the pull has begun. Waiting only for pullRunning
    // to be false could succeed before the click has had any effect.
    ASSERT_TRUE(runUntil([&] { return !server->requestsTo("/api/ab/shared/profiles").empty(); }, 8000));
    ASSERT_TRUE(runUntil([&] { return !ab().pullRunning && !refresh->turning(); }, 8000));
    EXPECT_FALSE(server->requestsTo("/api/ab/peers").empty());
    // The tap's turn and the loading's first one.
    EXPECT_GE(refresh->turns(), before + 2);

    // While the current book loads the icon keeps turning, one turn after the other.
    Rx<bool> &loading = ab().current().loading;
    const double start = refresh->turns();
    // The flag is set by hand, without a pull, which ties the animation to the flag alone and lets
    // the test decide how long the loading lasts.
    loading.set(true);
    ASSERT_TRUE(runUntil([&] { return refresh->turns() >= start + 3; }));
    loading.set(false);
    ASSERT_TRUE(runUntil([&] { return !refresh->turning(); }));
    // Once turning() is false the count has to rest: 300 ms more of the event loop must not add
    // even part of a turn.
    const double settled = refresh->turns();
    runFor(300);
    EXPECT_EQ(refresh->turns(), settled);
    // The accessible devices have a refresh button of their own.
    QTest::mouseClick(browser->tabButton(int(PeerTabIndex::group)), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return tool("peerGroupRefresh")->isVisible(); }));
    EXPECT_FALSE(refresh->isVisible());
}

TEST_F(AbHeaderTest, TheAccessibleDevicesListTheAccountsDevicesAndRefreshTurnsWhilePulling) {
    GroupModel &group = app->windowStores().groupModel;
    QTest::mouseClick(browser->tabButton(int(PeerTabIndex::group)), Qt::LeftButton);
    auto *refresh = tool<RefreshButton>("peerGroupRefresh");
    // The current view is fetched again on each poll, because the click on the tab may put another
    // one in its place.
    ASSERT_TRUE(runUntil([&] {
        PeersView *view = browser->currentView();
        return view && view->tab() == PeerTabIndex::group && view->shownPeers().size() == 1 && refresh->isVisible();
    }));
    EXPECT_EQ(browser->currentView()->shownPeers()[0]->hostname, "lab-pc");
    // A refresh asks the server again even though the lists were pulled.
    server->clearRequests();
    const double before = refresh->turns();
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !server->requestsTo("/api/peers").empty(); }, 8000));
    // This list has a loading flag of its own, groupLoading, so the end of the pull is read from
    // there and not from the address book's pullRunning.
    ASSERT_TRUE(runUntil([&] { return !group.groupLoading.value() && !refresh->turning(); }, 8000));
    EXPECT_GE(refresh->turns(), before + 2);
    // A device the server no longer lists leaves the shown list after the next pull.
    server->script("GET", "/api/peers", reply(200, R"({"total": 0, "data": []})"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return browser->currentView()->shownPeers().isEmpty(); }, 8000));
    // The pull's flag turns the icon.
    const double start = refresh->turns();
    // As with the address book, the flag is raised by hand. Two turns are asked for, since a
    // single one could also come from an animation that plays once and stops.
    group.groupLoading.set(true);
    ASSERT_TRUE(runUntil([&] { return refresh->turns() >= start + 2; }));
    group.groupLoading.set(false);
    ASSERT_TRUE(runUntil([&] { return !refresh->turning(); }));
}

TEST_F(AbHeaderTest, TheLayoutAndSortMenusOpenWhereThePressWas) {
    const struct {
        const char *button, *menu;
    } cases[] = {{"peerLayout", "peerLayoutMenu"}, {"peerSort", "peerSortMenu"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        QToolButton *b = tool(c.button);
        // A point off the button's centre and corners. A menu placed by the button's own geometry
        // would open at another height, so the comparison below can tell the two apart.
        const QPoint at(3, 17);
        QTest::mouseClick(b, Qt::LeftButton, {}, at);
        QMenu *menu = nullptr;
        // The menu is looked up again on each poll, since it may not exist until the press has
        // been handled.
        ASSERT_TRUE(runUntil([&] {
            menu = browser->findChild<QMenu *>(QString::fromLatin1(c.menu));
            return menu && menu->isVisible();
        }));
        // A popup is a window of its own, so its geometry is already in screen coordinates and
        // only the press point needs mapping.
        EXPECT_EQ(menu->geometry().top(), b->mapToGlobal(at).y());
        if (QString(c.button) == "peerLayout") {
            // The button shows the layout chosen.
            EXPECT_EQ(tool<HoverAction>(c.button)->shownIcon(), PeerToolIcon::gridLayout);
            // Each layout shows its icon, and its name also as the tooltip.
            QStringList layouts;
            for (QAction *a : menu->actions()) {
                // The layouts are the checkable entries; anything else in the menu is left out, so
                // the list compared below holds layout names alone.
                if (!a->isCheckable()) continue;
                layouts << a->toolTip();
                EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
            }
            EXPECT_EQ(layouts, (QStringList{"Big tiles", "Small tiles", "List"}));
            EXPECT_TRUE(menu->toolTipsVisible());
            // The entry is triggered directly and not clicked, so the menu may stay open; it is
            // closed explicitly further down.
            for (QAction *a : menu->actions())
                if (a->text() == "List") a->trigger();
            EXPECT_EQ(tool<HoverAction>(c.button)->shownIcon(), PeerToolIcon::listLayout);
            // Puts the layout back to the grid the test started from, so the sort menu is tried on
            // the same page.
            app->windowStores().peerBrowser.cardUiType.set(PeerUiType::grid);
        }
        menu->close();
        // Waits until the menu is gone from the object tree and not merely hidden, which shows
        // that opening a menu leaves nothing behind on the page.
        ASSERT_TRUE(runUntil([&] { return !browser->findChild<QMenu *>(QString::fromLatin1(c.menu)); }));
    }
}

TEST_F(AbHeaderTest, ToggleTagsStoresItsChoiceByBuildThenFlips) {
    const struct {
        bool customClient, hiddenBefore;
        // The value stored after the click. Hiding the panel stores "Y" in either build. Showing
        // it again stores an empty string in the standard build but "N" in a custom client: the
        // third row starts hidden with customClient true, so the click shows the panel and "N" is
        // expected.
        const char *stored;
    } cases[] = {
        {false, false, "Y"},
        {false, true, ""},
        {true, true, "N"},
        {true, false, "Y"},
    };
    auto *toggle = tool<HoverAction>("peerToggleTags");
    ASSERT_TRUE(toggle->isVisible());
    Rx<bool> &hidden = app->windowStores().peerBrowser.hideAbTagsPanel;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.customClient << c.hiddenBefore);
        velmora_sim_set_core_config(c.customClient ? R"({"edition": {"outgoing_only": false, "custom_client": true}})"
                                                   : R"({"edition": {"outgoing_only": false}})");
        // The app remembers whether it is a custom client. Without dropping that answer the
        // configuration just set would go unnoticed, and the last two rows would still behave like
        // the standard build.
        app->cachedIsCustomClient.reset();
        // A marker that no row expects. It makes the second row meaningful: an empty result there
        // must have been written by the click and cannot be a value that was never set.
        setLocal("hideAbTagsPanel", "before");
        hidden.set(c.hiddenBefore);
        // Highlighted while the panel is shown, hovered or not.
        EXPECT_EQ(toggle->highlighted(), !c.hiddenBefore);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The stored choice is read right after this wait with no wait of its own, so it has to be
        // written by the time the flag flips.
        ASSERT_TRUE(runUntil([&] { return hidden() != c.hiddenBefore; }));
        EXPECT_EQ(local("hideAbTagsPanel"), c.stored);
    }
    // Only the address book has a tag panel.
    QTest::mouseClick(browser->tabButton(int(PeerTabIndex::fav)), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !toggle->isVisible(); }));
    EXPECT_FALSE(tool("peerAbRefresh")->isVisible());
}

TEST_F(AbHeaderTest, TheSelectionOfABookIsDeletedOnTheServerOrAddedToAnother) {
    QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return browser->selectionBar()->isVisible(); }));
    select("100");
    // Signed in with a second writable book; the current one is no target.
    EXPECT_TRUE(tool("selectionAddAddressBook")->isVisibleTo(browser.get()));
    EXPECT_FALSE(tool("selectionAddFavorites")->isVisibleTo(browser.get()));
    QTest::mouseClick(tool("selectionAddAddressBook"), Qt::LeftButton);
    // Selection mode ends at once; the dialog asks for the book.
    EXPECT_FALSE(tabs().multiSelectionMode());
    // The lookup gives null until the dialog is up, so the wait comes first and the pointer is
    // fetched afterwards.
    ASSERT_TRUE(runUntil([&] { return shown<QComboBox>("addToAbBooks") != nullptr; }));
    QComboBox *books = shown<QComboBox>("addToAbBooks");
    // The entry is found by its data and not by its label. A book that is not offered gives index
    // -1, which leaves nothing chosen.
    books->setCurrentIndex(books->findData(QStringLiteral("Writable")));
    QTest::mouseClick(shown("addToAbOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }, 8000));
    ASSERT_TRUE(runUntil([&] { return shown<QComboBox>("addToAbBooks") == nullptr; }));
    // The first half's toast has to go, because the last check of this test demands that no
    // "Successful" is shown.
    dismissToasts(app->window());

    QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return browser->selectionBar()->isVisible(); }));
    select("101");
    // Cleared just before the deletion, so a DELETE found later belongs to this step and not to
    // the adding before it.
    server->clearRequests();
    QTest::mouseClick(tool("selectionDelete"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shown("deleteConfirmOk") != nullptr; }));
    QTest::mouseClick(shown("deleteConfirmOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !tabs().multiSelectionMode(); }, 8000));
    // Selection mode may end before the book has settled, so the test also waits for 101 to leave
    // the local book and for any pull to finish.
    ASSERT_TRUE(runUntil([&] { return !ab().current().find("101") && !ab().pullRunning; }, 8000));
    bool deleted = false;
    // The path names the book and the body carries the peer ids, so the id is searched for in the
    // body.
    for (const auto &r : server->requests())
        if (r.method == "DELETE" && r.path.starts_with("/api/ab/peer/") && r.body.find("101") != std::string::npos)
            deleted = true;
    EXPECT_TRUE(deleted);
    // Peer 100 is still here for two reasons: adding it to the other book copied it and did not
    // move it, and the deletion took only the selected 101.
    EXPECT_TRUE(ab().current().find("100"));
    // The book tells of its own success.
    EXPECT_FALSE(toasts().contains("Successful"));
}

TEST_F(AbHeaderTest, ARemovalTheServerRefusesSaysFailed) {
    QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return browser->selectionBar()->isVisible(); }));
    select("100");
    // "p-ann" is the personal book's guid from serverData(). The refusal is in place before the
    // deletion is confirmed, so the first DELETE already meets it.
    server->script("DELETE", "/api/ab/peer/p-ann", reply(500, R"({"error": "disk full"})"));
    QTest::mouseClick(tool("selectionDelete"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shown("deleteConfirmOk") != nullptr; }));
    QTest::mouseClick(shown("deleteConfirmOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Failed"); }, 8000));
    EXPECT_FALSE(toasts().contains("Successful"));
    // The refused peer has to stay in the local book, so the browser does not hide a peer the
    // server still holds.
    EXPECT_TRUE(ab().current().find("100"));
}

TEST_F(AbHeaderTest, EditTagSetsTheChosenTagsAndSaysSuccessfulOnlyWhenTheServerTookThem) {
    // The refusal comes first on purpose. It must leave peer 100 without tags, and the second pass
    // then starts from the same state and finds the chip unchosen again.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return browser->selectionBar()->isVisible(); }));
        select("100");
        ASSERT_TRUE(tool("selectionEditTag")->isVisibleTo(browser.get()));
        EXPECT_EQ(tool("selectionEditTag")->toolTip(), "Edit Tag");
        // The second pass scripts nothing and expects the server to accept the change, so this
        // refusal must not outlast the first pass.
        if (refused) server->script("PUT", "/api/ab/peer/update/p-ann", reply(500, R"({"error": "disk full"})", 1));
        QTest::mouseClick(tool("selectionEditTag"), Qt::LeftButton);
        AddressBookTag *chip = nullptr;
        // Tag chips are searched through the whole window, so a hidden one or one with another
        // name is passed over. The dialog is ready once a visible "x" turns up.
        ASSERT_TRUE(runUntil([&] {
            for (AddressBookTag *c : app->window().findChildren<AddressBookTag *>())
                if (c->isVisible() && c->name() == "x") chip = c;
            return chip != nullptr;
        }));
        // No tag starts chosen.
        EXPECT_FALSE(chip->isSelected());
        QTest::mouseClick(chip, Qt::LeftButton);
        QTest::mouseClick(shown("abTagOk"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return toasts().contains(refused ? "Failed" : "Successful"); }, 8000));
        EXPECT_FALSE(toasts().contains(refused ? "Successful" : "Failed"));
        EXPECT_FALSE(tabs().multiSelectionMode());
        // The dialog has to be gone before the next pass, which would otherwise find this pass's
        // chip, already selected.
        ASSERT_TRUE(runUntil([&] { return !ab().pullRunning && shown<QWidget>("abTagChips") == nullptr; }, 8000));
        const PeerRef peer = ab().find("100");
        ASSERT_TRUE(peer);
        // Read from the book and not from the toast: after a refusal the chosen tag must not
        // linger locally, and after a success it must be there.
        EXPECT_EQ(peerTagNames(*peer), refused ? QStringList{} : QStringList{"x"});
        dismissToasts(app->window());
    }
}

} // namespace
} // namespace velmora::testing
