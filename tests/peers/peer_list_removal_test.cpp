// Removing peers from the Recent, Favorites and Discovered lists, with a
// card's "Delete" and with the selection bar's, against the stand-in core:
// the core calls in turn, the list reloaded to what the core holds (after a
// refusal too) and the outcome toast.
#include "peer_browser_fixture.h"

#include <algorithm>
#include <optional>

namespace velmora::testing {
namespace {

using PeerListRemovalTest = PeerBrowserTest;

// Removes peers through the real menus, buttons and confirmation dialog, then compares the core's
// logged calls, the toast and the reloaded list with what is expected. One table covers both ways
// of removing on three tabs, with a success and a refusal for each pair, and with favourites the
// core no longer lists. Each row restores the lists, opens its tab, starts the removal and
// confirms it, in that order, because rows share one window and one core. A second test follows a
// favourite whose recent entry is deleted and checks that its card keeps its details.
enum class Way { cardMenu, selectionBar };

// Takes its own copy to sort, so the caller's list is untouched. The tables compare the result
// with ids as written there, which works because kBrowserIds is in ascending order.
QStringList sorted(QStringList ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(PeerListRemovalTest, BothWaysRemoveInTurnThenShowWhatTheCoreHolds) {
    const QString &first = kBrowserIds[0], &second = kBrowserIds[1], &third = kBrowserIds[2];
    // One answer serves each refused row; the row only names the call that is to receive it.
    const QString refusal = R"([1, "E", "disk full", null])";
    // The card removes the third peer; the bar the third and the first, in
    // that order.
    const struct {
        const char *name;
        Way way;
        PeerTabIndex tab;
        // Left empty, the row keeps the favourites that restoreLists() put back.
        std::optional<QStringList> favsUnderneath; // the core's favourites while all three are shown
        const char *refused;                       // the core call that fails, or nullptr
        // The exact sequence of the calls watched below. The two remove calls are listed with the
        // peer's id, the others by name only. A favourites removal is one read and one write
        // however many peers are picked, while the other tabs make one call per peer.
        QStringList calls;
        // What the core still holds and the list must therefore show, in ascending order. After a
        // refusal that is all three.
        QStringList left;
        const char *toast;
    } rows[] = {
        {"card, recent",
         Way::cardMenu,
         PeerTabIndex::recent,
         {},
         nullptr,
         {"main_remove_peer " + third, "main_load_recent_peers"},
         {first, second},
         "Successful"},
        {"card, recent, refused",
         Way::cardMenu,
         PeerTabIndex::recent,
         {},
         "main_remove_peer",
         {"main_remove_peer " + third, "main_load_recent_peers"},
         kBrowserIds,
         "Failed"},
        {"card, favourites",
         Way::cardMenu,
         PeerTabIndex::fav,
         {},
         nullptr,
         {"main_get_fav", "main_store_fav", "main_load_fav_peers"},
         {first, second},
         "Successful"},
        {"card, favourites, refused",
         Way::cardMenu,
         PeerTabIndex::fav,
         {},
         "main_store_fav",
         {"main_get_fav", "main_store_fav", "main_load_fav_peers"},
         kBrowserIds,
         "Failed"},
        // Shown but no favourite any more: nothing to write, and the list
        // catches up with the core.
        {"card, favourites, not listed",
         Way::cardMenu,
         PeerTabIndex::fav,
         QStringList{first, second},
         nullptr,
         {"main_get_fav", "main_load_fav_peers"},
         {first, second},
         "Successful"},
        {"card, discovered",
         Way::cardMenu,
         PeerTabIndex::lan,
         {},
         nullptr,
         {"main_remove_discovered " + third, "main_load_lan_peers"},
         {first, second},
         "Successful"},
        {"card, discovered, refused",
         Way::cardMenu,
         PeerTabIndex::lan,
         {},
         "main_remove_discovered",
         {"main_remove_discovered " + third, "main_load_lan_peers"},
         kBrowserIds,
         "Failed"},
        {"bar, recent",
         Way::selectionBar,
         PeerTabIndex::recent,
         {},
         nullptr,
         {"main_remove_peer " + third, "main_remove_peer " + first, "main_load_recent_peers"},
         {second},
         "Successful"},
        // The removal stops at the refusal.
        {"bar, recent, refused",
         Way::selectionBar,
         PeerTabIndex::recent,
         {},
         "main_remove_peer",
         {"main_remove_peer " + third, "main_load_recent_peers"},
         kBrowserIds,
         "Failed"},
        {"bar, favourites",
         Way::selectionBar,
         PeerTabIndex::fav,
         {},
         nullptr,
         {"main_get_fav", "main_store_fav", "main_load_fav_peers"},
         {second},
         "Successful"},
        {"bar, favourites, refused",
         Way::selectionBar,
         PeerTabIndex::fav,
         {},
         "main_store_fav",
         {"main_get_fav", "main_store_fav", "main_load_fav_peers"},
         kBrowserIds,
         "Failed"},
        {"bar, favourites, not listed",
         Way::selectionBar,
         PeerTabIndex::fav,
         QStringList{second},
         nullptr,
         {"main_get_fav", "main_load_fav_peers"},
         {second},
         "Successful"},
        {"bar, discovered",
         Way::selectionBar,
         PeerTabIndex::lan,
         {},
         nullptr,
         {"main_remove_discovered " + third, "main_remove_discovered " + first, "main_load_lan_peers"},
         {second},
         "Successful"},
        {"bar, discovered, refused",
         Way::selectionBar,
         PeerTabIndex::lan,
         {},
         "main_remove_discovered",
         {"main_remove_discovered " + third, "main_load_lan_peers"},
         kBrowserIds,
         "Failed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows have really removed peers from the core, so each row begins by putting the
        // lists back.
        restoreLists();
        open(row.tab, kBrowserIds.size());
        // Written only after the tab has opened with all three cards. Done earlier, the list would
        // already show the shorter favourites and the case would not arise.
        if (row.favsUnderneath) storeFavs(*row.favsUnderneath);
        if (row.way == Way::selectionBar) {
            startSelecting();
            // Picked against the list's order. The calls expected for the bar are third, then
            // first, so the removal has to follow the order of picking.
            pick({third, first});
        }
        if (row.way == Way::selectionBar) QTest::mouseClick(bar("selectionDelete"), Qt::LeftButton);
        else chooseFromCardMenu(third, "Delete");
        QPushButton *ok = deleteConfirmation();
        ASSERT_NE(ok, nullptr);
        // Opening the tab and changing the favourites also call the core. Clearing the log just
        // before the confirmation leaves only the calls of the removal.
        velmora_sim_clear_operation_log();
        if (row.refused) velmora_sim_script_reply(row.refused, refusal.toUtf8().constData());
        QTest::mouseClick(ok, Qt::LeftButton);
        // The toast is the signal that the removal has ended. The calls are then compared without
        // another wait, so the reload has to be logged by that time.
        ASSERT_TRUE(runUntil([&] { return toasts().contains(row.toast); }));
        EXPECT_EQ(toasts(), QStringList{row.toast});
        EXPECT_EQ(calls({"main_remove_peer", "main_remove_discovered", "main_get_fav", "main_store_fav",
                         "main_load_recent_peers", "main_load_fav_peers", "main_load_lan_peers"}),
                  row.calls);
        // The reload's answer may arrive after the toast, so the shown list is awaited.
        EXPECT_TRUE(runUntil([&] { return sorted(shownIds()) == row.left; })) << shownIds().join(' ').toStdString();
        if (row.tab == PeerTabIndex::fav) {
            // The core's own favourites are checked as well, so a list that merely looks right
            // after a refusal does not pass.
            EXPECT_EQ(sorted(favs()), row.left);
        }
        EXPECT_FALSE(model().multiSelectionMode());
        // A scripted refusal must not reach the next row, which may expect the same call to
        // succeed.
        velmora_sim_clear_scripted_replies();
        dismissToasts(main->window());
        // A fatal failure inside a helper only returns from that helper. This check stops the
        // table there, so later rows do not run on a broken state.
        if (HasFatalFailure()) return;
    }
}

TEST_F(PeerListRemovalTest, ARecentDeleteLeavesTheFavouritesCardWhole) {
    const QString &kept = kBrowserIds[2], &gone = kBrowserIds[0];
    // The alias is set before the list is opened, so that the favourite has a detail of its own to
    // lose if its record were deleted along with the recent entry.
    awaitDone(main->core().mainSetPeerAlias(kept, QStringLiteral("Ann's desk")));
    storeFavs({kept});
    open(PeerTabIndex::recent, kBrowserIds.size());
    // Both peers are deleted the same way; they differ only in that the first is a favourite. Its
    // record has to survive, while the other's has to go.
    for (const QString &id : {kept, gone}) {
        chooseFromCardMenu(id, "Delete");
        QPushButton *ok = deleteConfirmation();
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        // Each deletion has to show in the list before the next card menu is opened, since the
        // cards move up.
        ASSERT_TRUE(runUntil([&] { return !shownIds().contains(id); }));
        dismissToasts(main->window());
    }
    open(PeerTabIndex::fav, 1);
    // The id alone would come from the favourites list even if the record were gone. The alias,
    // host, user and platform show that the record itself is still there.
    const PeerRef card = browser->currentView()->shownPeers().front();
    EXPECT_EQ(card->id, kept);
    EXPECT_EQ(card->alias, QStringLiteral("Ann's desk"));
    EXPECT_EQ(card->hostname, QStringLiteral("ann-host"));
    EXPECT_EQ(card->username, QStringLiteral("ann"));
    EXPECT_EQ(card->platform, QStringLiteral("Linux"));
    // A peer that is no favourite goes with its record.
    EXPECT_FALSE(awaitValue(main->core().mainPeerExists(gone)));
}

} // namespace
} // namespace velmora::testing
