// The peer browser on the main window's home page: tab clicks and drags,
// the stored choices, the visibility menu and the list that follows the
// current tab.
#include "desktop/peers/peer_tab_page.h"
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "models/window_stores.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

// Whole numbers other than 0 and 1 all give the list layout, even out of range such as 7 or -1.
// Text that is no whole number, such as "1.5" or an empty option, falls back to the grid.
TEST(PeerCardUiTypeOption, NumbersPickTheLayoutAndTextKeepsBigTiles) {
    const struct {
        const char *stored;
        PeerUiType layout;
    } cases[] = {{"", PeerUiType::grid},     {"0", PeerUiType::grid},  {"1", PeerUiType::tile},
                 {"2", PeerUiType::list},    {"7", PeerUiType::list},  {"-1", PeerUiType::list},
                 {"tile", PeerUiType::grid}, {"1.5", PeerUiType::grid}};
    for (const auto &c : cases) EXPECT_EQ(peerCardUiTypeFromOption(c.stored), int(c.layout)) << c.stored;
}

// Drives the tab bar with real mouse events and checks the result in the model, in the buttons and
// in the stored options. Those options outlive a test, so the teardown puts them back.
class PeerTabPageTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        browser = page->findChild<PeerTabPage *>();
        ASSERT_NE(browser, nullptr);
    }
    void TearDown() override {
        // Every tab is shown first because restoreOrder works on positions among the shown tabs.
        // The base teardown comes last, since these steps still use the main window.
        for (int i = 0; i < kPeerTabCount; ++i) model().setTabVisible(i, true);
        restoreOrder();
        awaitDone(main->core().setLocalUiOption(QStringLiteral("peer-tab-index"), QString()));
        MainWindowTest::TearDown();
    }
    PeerTabModel &model() { return main->windowStores().peerTabModel; }
    // A failed ASSERT in here only leaves this helper; the calling test runs on. The short wait
    // lets the page react to the click.
    void click(int tab) {
        QToolButton *b = browser->tabButton(tab);
        ASSERT_NE(b, nullptr) << tab;
        QTest::mouseClick(b, Qt::LeftButton);
        runFor(30);
    }
    // Back to the built-in order, stored as the model stores it; every tab
    // must be shown.
    void restoreOrder() {
        // Tabs are settled from the left: after step i, positions 0 to i hold tabs 0 to i, so a
        // misplaced tab can only lie further right. From [4,0,1,2,3], step 0 moves position 1 to 0
        // and gives [0,4,1,2,3]; tab 4 slips one place right with each step until the order is 0
        // to 4. A hidden tab has position -1 and is skipped.
        for (int i = 0; i < kPeerTabCount; ++i) {
            const int at = int(model().visibleEnabledOrderedIndexs().indexOf(i));
            if (at > i) model().reorder(at, i);
        }
    }
    // The tabs as the bar shows them, left to right.
    QList<int> barOrder() {
        QList<QToolButton *> shown;
        for (int i = 0; i < kPeerTabCount; ++i)
            if (QToolButton *b = browser->tabButton(i)) shown << b;
        // Buttons are looked up by tab number, which says nothing about their place, so their x
        // positions give the order on screen.
        std::sort(shown.begin(), shown.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
        QList<int> out;
        for (QToolButton *b : shown) out << b->property("peerTab").toInt();
        return out;
    }
    // Presses a tab, moves the pointer in small steps to a point of the bar
    // and lets go there, as a hand does.
    void drag(int tab, QPoint target) {
        QToolButton *b = browser->tabButton(tab);
        ASSERT_NE(b, nullptr) << tab;
        QWidget *bar = b->parentWidget();
        // The path is kept in the bar's coordinates, because the button itself may move while it
        // is dragged.
        const QPoint start = bar->mapFromGlobal(b->mapToGlobal(b->rect().center()));
        QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        for (int step = 1; step <= 8; ++step) {
            // Multiplying before dividing keeps the rounding from adding up: over 12 pixels the
            // first step is 2, yet the eighth lands exactly on the target.
            const QPoint at = start + (target - start) * step / 8;
            // The point is mapped back to the button at every step, so the pointer follows the
            // planned path even if the button has shifted since the last one.
            QTest::mouseMove(b, b->mapFromGlobal(bar->mapToGlobal(at)));
            runFor(5);
        }
        QTest::mouseRelease(b, Qt::LeftButton, {}, b->mapFromGlobal(bar->mapToGlobal(target)));
        runFor(30);
    }
    // Gives a null point for a tab without a button. The centre is in the coordinates of the bar,
    // as drag expects its target.
    QPoint centreOf(int tab) {
        QToolButton *b = browser->tabButton(tab);
        return b ? b->geometry().center() : QPoint();
    }
    PeerTabPage *browser = nullptr;
};

TEST_F(PeerTabPageTest, DraggingATabReordersTheBarAndStoresTheOrder) {
    const struct {
        const char *what;
        int hidden; // -1: every tab shown
        int dragged;
        int over; // the tab whose centre the drop passes
        int side; // +1 just right of its centre, -1 just left
        QList<int> shown;
        const char *stored;
    } cases[] = {
        {"rightwards", -1, 0, 2, +1, {1, 2, 0, 3, 4}, "[1,2,0,3,4]"},
        {"to the far left", -1, 4, 0, -1, {4, 0, 1, 2, 3}, "[4,0,1,2,3]"},
        {"across a hidden tab", 1, 0, 2, +1, {2, 0, 3, 4}, "[1,2,0,3,4]"},
        {"back across a hidden tab", 1, 3, 0, -1, {3, 0, 2, 4}, "[3,0,1,2,4]"},
        {"dropped where it was", -1, 2, 2, -1, {0, 1, 2, 3, 4}, "[0,1,2,3,4]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The order of these steps matters: all tabs shown, then the order restored, and only then
        // the one tab hidden, since a hidden tab cannot be put back in place.
        for (int i = 0; i < kPeerTabCount; ++i) model().setTabVisible(i, true);
        restoreOrder();
        if (c.hidden >= 0) model().setTabVisible(c.hidden, false);
        runFor(20);
        // Read after the hiding, which can itself change the current tab.
        const int current = model().currentTab();
        // Six pixels past the centre decide the side: tab 0 dropped just right of the centre of
        // tab 2 lands behind it, giving 1, 2, 0, 3, 4.
        QPoint target = centreOf(c.over) + QPoint(6 * c.side, 0);
        if (c.dragged == c.over) target = centreOf(c.over) + QPoint(0, 12); // moved, yet over its own place
        drag(c.dragged, target);
        EXPECT_EQ(model().visibleEnabledOrderedIndexs(), c.shown);
        EXPECT_EQ(barOrder(), c.shown);
        // The stored order also names the hidden tab. With tab 1 hidden, dragging 3 before 0 shows
        // 3, 0, 2, 4 but stores [3,0,1,2,4], so tab 1 keeps its place between 0 and 2.
        EXPECT_EQ(main->core().getLocalUiOption(QStringLiteral("peer-tab-order")), c.stored);
        EXPECT_EQ(model().currentTab(), current) << "a drag is no click";
    }
}

TEST_F(PeerTabPageTest, APressWithoutMovementStaysAClick) {
    const QPoint on = centreOf(int(PeerTabIndex::fav));
    // The target is the tab's own centre, so all eight moves cover no distance and the release
    // must still count as a click, which selects the tab and leaves the order alone.
    drag(int(PeerTabIndex::fav), on);
    EXPECT_EQ(model().currentTab(), int(PeerTabIndex::fav));
    EXPECT_EQ(main->core().getLocalUiOption(QStringLiteral("peer-tab-index")), "1");
    EXPECT_EQ(barOrder(), QList<int>({0, 1, 2, 3, 4}));
}

TEST_F(PeerTabPageTest, TabClickShowsItsListAndStoresTheIndex) {
    click(int(PeerTabIndex::lan));
    EXPECT_EQ(model().currentTab(), int(PeerTabIndex::lan));
    ASSERT_NE(browser->currentView(), nullptr);
    EXPECT_EQ(browser->currentView()->tab(), PeerTabIndex::lan);
    EXPECT_EQ(main->core().getLocalUiOption(QStringLiteral("peer-tab-index")), "2");
    // Discovered loads its stored list and then scans.
    ASSERT_TRUE(runUntil([] { return !loggedCalls("main_discover").empty(); }));
    // No wait is needed here: the stored list is loaded before the scan, so its call is already in
    // the log once the scan's is.
    EXPECT_FALSE(loggedCalls("main_load_lan_peers").empty());
    // The sort menu is hidden on Recent only.
    EXPECT_FALSE(browser->findChild<QToolButton *>("peerSort")->isHidden());
    click(int(PeerTabIndex::recent));
    EXPECT_TRUE(browser->findChild<QToolButton *>("peerSort")->isHidden());
}

TEST_F(PeerTabPageTest, ATabsTipShowsAboveItAndGoesWithThePointer) {
    QToolButton *tab = browser->tabButton(int(PeerTabIndex::fav));
    const QPoint at = tab->rect().center();
    // The tooltip event is sent by hand, which spares the test the hover delay.
    QHelpEvent rest(QEvent::ToolTip, at, tab->mapToGlobal(at));
    QApplication::sendEvent(tab, &rest);
    QLabel *tip = browser->tabTip();
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), tab->toolTip());
    EXPECT_FALSE(tip->text().isEmpty());
    // The tip's geometry is compared in screen coordinates, so the button's rectangle is mapped
    // there first. Two pixels of slack allow for the rounding of both centres.
    const QRect onScreen(tab->mapToGlobal(QPoint(0, 0)), tab->size());
    EXPECT_LE(tip->geometry().bottom(), onScreen.top());
    EXPECT_NEAR(tip->geometry().center().x(), onScreen.center().x(), 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tab, &leave);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(PeerTabPageTest, ClickOnTheCurrentTabKeepsItsCachedPeers) {
    click(int(PeerTabIndex::fav));
    auto peer = std::make_shared<Peer>();
    // A made-up peer serves as a marker: it survives only if a second click on the same tab leaves
    // the cached list alone.
    peer->id = QStringLiteral("424242");
    model().setCurrentTabCachedPeers({peer});
    runFor(10);
    click(int(PeerTabIndex::fav));
    EXPECT_EQ(model().currentTabCachedPeers().size(), 1);
    click(int(PeerTabIndex::lan));
    // The new tab may have peers of its own or none; either is fine as long as the marker is gone.
    // The empty check comes first because front() needs an element.
    EXPECT_TRUE(model().currentTabCachedPeers().isEmpty() ||
                model().currentTabCachedPeers().front()->id != QStringLiteral("424242"));
}

TEST_F(PeerTabPageTest, HiddenTabsComeBackFromTheEmptyArea) {
    // The caller owns the menu built here. It has one entry for each tab, and unchecking them all
    // must be allowed, which leaves the page without a view.
    std::unique_ptr<QMenu> menu(browser->buildVisibilityMenu());
    const auto entries = menu->actions();
    ASSERT_EQ(entries.size(), model().visibleEnabledOrderedIndexs().size());
    for (QAction *a : entries) a->setChecked(false);
    runFor(30);
    EXPECT_TRUE(model().visibleEnabledOrderedIndexs().isEmpty());
    EXPECT_EQ(browser->currentView(), nullptr);
    // The first menu is destroyed before the search by name below, so the menu found there is the
    // one opened by the right press.
    menu.reset();
    QWidget *empty = browser->findChild<QWidget *>("peerEmptyArea");
    ASSERT_TRUE(empty->isVisible());
    QTest::mousePress(empty, Qt::RightButton, {}, QPoint(10, 10));
    QMenu *reopened = nullptr;
    ASSERT_TRUE(runUntil([&] {
        reopened = browser->findChild<QMenu *>("peerTabVisibilityMenu");
        return reopened && reopened->isVisible();
    }));
    // Checking an entry keeps the menu open and shows the tab again.
    reopened->actions().front()->trigger();
    runFor(30);
    // Only the tab of the triggered entry returns, and with it a view, although no tab was
    // clicked.
    EXPECT_EQ(model().visibleEnabledOrderedIndexs().size(), 1);
    EXPECT_NE(browser->currentView(), nullptr);
    reopened->close();
}

} // namespace
} // namespace velmora::testing
