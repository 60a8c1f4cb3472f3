// The peer browser's selection bar on the main window: which actions each
// list offers, the additions against the stand-in core, and the count and
// "Select All" (its removals are tried beside the card menu's).
#include "peer_browser_fixture.h"

namespace velmora::testing {
namespace {

using SelectionBarTest = PeerBrowserTest;

// All three lists run through one window, so each pass has to close the bar and wait for the tab
// header to return before the next list opens. Only Recent offers "add to favorites"; Favorites
// and Discovered must hide it while still offering Delete.
TEST_F(SelectionBarTest, TheBarReplacesTheHeaderAndOffersWhatTheListAllows) {
    const struct {
        PeerTabIndex tab;
        bool addToFavorites;
    } cases[] = {{PeerTabIndex::recent, true}, {PeerTabIndex::fav, false}, {PeerTabIndex::lan, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.tab));
        open(c.tab, kBrowserIds.size());
        startSelecting();
        EXPECT_FALSE(browser->findChild<QWidget *>("peerTabBar")->isVisible());
        // Nothing selected: only the count, "Select All" and "Close".
        EXPECT_EQ(count(), "0 Selected");
        // Visibility is asked relative to the browser, so the answer depends on the bar's own
        // state and not on whether the window above it is on screen.
        EXPECT_FALSE(browser->findChild<QWidget *>("selectionActions")->isVisibleTo(browser));
        EXPECT_TRUE(shown("selectionSelectAll"));
        EXPECT_TRUE(shown("selectionClose"));
        pick({kBrowserIds[1]});
        EXPECT_EQ(count(), "1 Selected");
        EXPECT_TRUE(browser->findChild<QWidget *>("selectionActions")->isVisibleTo(browser));
        EXPECT_TRUE(shown("selectionDelete"));
        EXPECT_EQ(shown("selectionAddFavorites"), c.addToFavorites);
        // Signed out: no book to add to.
        EXPECT_FALSE(shown("selectionAddAddressBook"));
        EXPECT_EQ(bar("selectionDelete")->toolTip(), "Delete");
        QTest::mouseClick(bar("selectionClose"), Qt::LeftButton);
        // The header comes back with a delay, so it is waited for; once it shows, the bar, the
        // mode and the selection must all be gone.
        ASSERT_TRUE(runUntil([&] { return browser->findChild<QWidget *>("peerTabBar")->isVisible(); }));
        EXPECT_FALSE(browser->selectionBar()->isVisible());
        EXPECT_FALSE(model().multiSelectionMode());
        EXPECT_TRUE(model().selectedPeers().isEmpty());
    }
    // The accessible devices cannot be removed from here.
    model().setCurrentTab(int(PeerTabIndex::group));
    // The mode is switched on directly in the model, so this part needs no loaded cards.
    model().setMultiSelectionMode(true);
    EXPECT_FALSE(shown("selectionDelete"));
    EXPECT_FALSE(shown("selectionAddFavorites"));
}

TEST_F(SelectionBarTest, EscapeLeavesSelectionMode) {
    open(PeerTabIndex::recent, kBrowserIds.size());
    // Two passes, because picking a card may move the keyboard focus: Escape has to work both from
    // where focus lies on entering the mode and from where it lies after a pick.
    for (bool picked : {false, true}) {
        SCOPED_TRACE(picked ? "after a pick" : "at once");
        startSelecting();
        if (picked) pick({kBrowserIds[0]});
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // The key goes to whichever widget holds the focus, as a real key press would, so the test
        // also covers the way from there to the handler.
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_FALSE(model().multiSelectionMode());
        EXPECT_TRUE(model().selectedPeers().isEmpty());
        ASSERT_TRUE(runUntil([&] { return browser->findChild<QWidget *>("peerTabBar")->isVisible(); }));
    }
}

TEST_F(SelectionBarTest, SelectAllSelectsTheWholeListAndThenHidesItself) {
    open(PeerTabIndex::recent, kBrowserIds.size());
    startSelecting();
    // One card is picked beforehand, so "Select All" has to complete a partial selection, from 1
    // to 3, without counting that card twice.
    pick({kBrowserIds[2]});
    QTest::mouseClick(bar("selectionSelectAll"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return count() == "3 Selected"; }));
    EXPECT_EQ(model().selectedPeers().size(), kBrowserIds.size());
    EXPECT_FALSE(shown("selectionSelectAll"));
}

TEST_F(SelectionBarTest, AFailedAddToFavoritesSaysFailedAndNotSuccessful) {
    open(PeerTabIndex::recent, kBrowserIds.size());
    startSelecting();
    pick({kBrowserIds[0], kBrowserIds[1]});
    // Clearing the log and scripting the failure must both come before the click: the call list
    // below then holds only what the click caused, and the store call meets the "disk full" reply.
    velmora_sim_clear_operation_log();
    velmora_sim_script_reply("main_store_fav", R"([1, "E", "disk full", null])");
    QTest::mouseClick(bar("selectionAddFavorites"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Failed"); }));
    EXPECT_FALSE(toasts().contains("Successful"));
    // A failed store must not be followed by a reload of the recent peers, so the store call
    // stands alone.
    EXPECT_EQ(calls({"main_store_fav", "main_load_recent_peers"}), QStringList{"main_store_fav"});
    EXPECT_FALSE(model().multiSelectionMode());
}

TEST_F(SelectionBarTest, AddToFavoritesAppendsTheNewOnesInSelectionOrder) {
    // One of the three peers is a favorite already. Picking 2, 1, 0 over a stored [1] must give
    // [1, 2, 0]: the stored entry keeps its place and is not repeated, and the others follow in
    // the order picked, not in list order.
    storeFavs({kBrowserIds[1]});
    open(PeerTabIndex::recent, kBrowserIds.size());
    startSelecting();
    pick({kBrowserIds[2], kBrowserIds[1], kBrowserIds[0]});
    QTest::mouseClick(bar("selectionAddFavorites"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }));
    EXPECT_EQ(favs(), (QStringList{kBrowserIds[1], kBrowserIds[2], kBrowserIds[0]}));
    EXPECT_FALSE(model().multiSelectionMode());
}

} // namespace
} // namespace velmora::testing
