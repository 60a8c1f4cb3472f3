/*
 * Exercises the tab controller through its public calls and compares the tab order, the selected
 * index and the hooks that ran. HookLog writes down the hook calls, and is installed after the
 * set-up where only the later calls matter. A page passed in with a tab is the controller's to
 * delete, which happens through a deferred delete, so those checks wait in deletedSoon. The page
 * area and the tab strip follow the selection with a delay and are checked by running the event
 * loop.
 */
#include "desktop/tabs/tab_controller.h"

#include "support/test_support.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::testing::runFor;
using velmora::testing::runUntil;

namespace {

// processEvents leaves deferred deletions for a running loop; run them.
bool deletedSoon(const QPointer<QWidget> &w) {
    // The QPointer clears itself when the widget is destroyed, and it is taken by reference, so
    // each turn sees its present state. False means that the widget outlived the second.
    return runUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull();
        },
        1000);
}

TabInfo tab(const QString &key, QWidget *page = nullptr) {
    TabInfo t;
    t.key = key;
    t.label = key;
    // No caller keeps the label made here, so the controller that receives the tab has to dispose
    // of it.
    t.page = page ? page : new QLabel(key);
    return t;
}

QStringList keys(const DesktopTabController &c) {
    QStringList out;
    for (const auto &t : c.state().tabs) out << t.key;
    return out;
}

// Records the hooks in the order they ran.
struct HookLog {
    QStringList calls;
    // The hooks keep this pointer, so the log must stay where it is for as long as the controller
    // may call them.
    void install(DesktopTabController &c) {
        c.onSelected = [this](const QString &key) { calls << "selected:" + key; };
        c.onRemoved = [this](int index, const QString &key) { calls << QString("removed:%1:%2").arg(index).arg(key); };
    }
};

// expectSelected is an index into the shortened list, while the number in a "removed" call is the
// index the tab had before. Taking A out of A, B, C with B selected moves the selection from 1 to
// 0, and it is still B.
struct RemoveCase {
    const char *name;
    QStringList tabs;
    int selected;
    int removeIndex;
    int expectSelected;
    QStringList expectTabs;
    QStringList expectCalls;
};

class SelectionAfterRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(SelectionAfterRemove, MovesTheSelectionAndRunsTheHooksInOrder) {
    const auto &c = GetParam();
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    for (const auto &k : c.tabs) ctl.add(tab(k));
    // The selection is set before the log is installed, so the log holds only what remove()
    // caused.
    ctl.jumpTo(c.selected, false);
    HookLog log;
    log.install(ctl);
    ctl.remove(c.removeIndex);
    EXPECT_EQ(ctl.state().selected, c.expectSelected);
    EXPECT_EQ(keys(ctl), c.expectTabs);
    EXPECT_EQ(log.calls, c.expectCalls);
}

// The selection hook runs before the removal hook, even when the selected tab stays the same.
// Removing the selected tab selects its left neighbour: B at 1 gives way to A at 0, and D at 3 to
// C at 2. When the only tab goes, there is nothing to select and only onRemoved runs. An index
// outside the list, such as 2 with two tabs or -1, changes nothing and runs no hook.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionAfterRemove,
    ::testing::Values(
        RemoveCase{"LastWhileMiddleSelected", {"A", "B", "C"}, 1, 2, 1, {"A", "B"}, {"selected:B", "removed:2:C"}},
        RemoveCase{"BeforeSelected", {"A", "B", "C"}, 1, 0, 0, {"B", "C"}, {"selected:B", "removed:0:A"}},
        RemoveCase{"SelectedItself", {"A", "B", "C"}, 1, 1, 0, {"A", "C"}, {"selected:A", "removed:1:B"}},
        RemoveCase{
            "AfterSelectedNotLast", {"A", "B", "C", "D"}, 1, 2, 1, {"A", "B", "D"}, {"selected:B", "removed:2:C"}},
        RemoveCase{"LastWhileNextToLastSelected",
                   {"A", "B", "C", "D"},
                   2,
                   3,
                   2,
                   {"A", "B", "C"},
                   {"selected:C", "removed:3:D"}},
        RemoveCase{"LastWhileSelected", {"A", "B", "C", "D"}, 3, 3, 2, {"A", "B", "C"}, {"selected:C", "removed:3:D"}},
        RemoveCase{"OnlyTab", {"A"}, 0, 0, 0, {}, {"removed:0:A"}},
        RemoveCase{"IndexTooLarge", {"A", "B"}, 1, 2, 1, {"A", "B"}, {}},
        RemoveCase{"NegativeIndex", {"A", "B"}, 1, -1, 1, {"A", "B"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TabController, AddingAnExistingKeySelectsItAndKeepsItsPage) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    auto *first = new QLabel("first");
    ctl.add(tab("A", first));
    ctl.add(tab("B"));
    QPointer<QWidget> offered = new QLabel("offered");
    // The selection goes from B at 1 back to A at 0. The offered page was handed over even though
    // the key exists, so the controller has to delete it, or it would leak.
    ctl.add(tab("A", offered));
    EXPECT_EQ(ctl.length(), 2);
    EXPECT_EQ(ctl.state().selected, 0);
    EXPECT_EQ(ctl.pageOf("A"), first);
    EXPECT_TRUE(deletedSoon(offered)) << "the offered page is dropped";
}

TEST(TabController, JumpToBeyondTheListMovesTheSelectionWithoutHooks) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    ctl.add(tab("A"));
    ctl.add(tab("B"));
    HookLog log;
    log.install(ctl);
    // With two tabs the last valid index is 1, yet 2 is accepted and stored; only the negative
    // index is refused. Code that reads selected must therefore compare it with the length before
    // it uses it as an index.
    EXPECT_TRUE(ctl.jumpTo(2));
    EXPECT_EQ(ctl.state().selected, 2);
    EXPECT_FALSE(ctl.jumpTo(-1));
    EXPECT_EQ(ctl.state().selected, 2);
    EXPECT_TRUE(log.calls.isEmpty());
    // With the selection beyond the list, closing the selected tab does nothing.
    ctl.closeBy();
    EXPECT_EQ(ctl.length(), 2);
    EXPECT_TRUE(log.calls.isEmpty());
    // Jumping by key brings the selection back into the list and runs the hook again. An unknown
    // key is answered with false, and closing one has no effect.
    EXPECT_TRUE(ctl.jumpToByKey("A"));
    EXPECT_EQ(log.calls, QStringList{"selected:A"});
    EXPECT_FALSE(ctl.jumpToByKey("missing"));
    ctl.closeBy(QString("missing"));
    EXPECT_EQ(ctl.length(), 2);
}

// With both flags false the build works in both directions; either flag alone makes it one-way,
// and only then does add() report the new selection.
struct BuildCase {
    const char *name;
    bool incomingOnly;
    bool outgoingOnly;
    bool addCallsOnSelected;
};

class AddAndBuildKind : public ::testing::TestWithParam<BuildCase> {};

TEST_P(AddAndBuildKind, CallsOnSelectedOnlyInOneWayBuilds) {
    const auto &c = GetParam();
    DesktopTabController ctl(DesktopTabType::main,
                             BuildKind{[&] { return c.incomingOnly; }, [&] { return c.outgoingOnly; }});
    HookLog log;
    // Installed before the tabs are added, unlike in the removal table, because the calls made by
    // add() are what is tested. The selection itself moves to the new tab in each of the cases.
    log.install(ctl);
    ctl.add(tab("Home"));
    ctl.add(tab("peer"));
    EXPECT_EQ(ctl.state().selected, 1);
    EXPECT_EQ(log.calls, c.addCallsOnSelected ? QStringList({"selected:Home", "selected:peer"}) : QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, AddAndBuildKind,
                         ::testing::Values(BuildCase{"Both", false, false, false},
                                           BuildCase{"IncomingOnly", true, false, true},
                                           BuildCase{"OutgoingOnly", false, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TabController, AHookThatThrowsInsideAddIsLoggedAndTheTabStays) {
    // The build has to be one-way, or add() would not call the hook and the test would pass
    // without anything thrown. An exception that left add() would fail the test before the length
    // is checked.
    DesktopTabController ctl(DesktopTabType::main, BuildKind{[] { return true; }, [] { return false; }});
    ctl.onSelected = [](const QString &) { throw std::runtime_error("boom"); };
    ctl.add(tab("Home"));
    EXPECT_EQ(ctl.length(), 1);
}

TEST(TabController, ClearDropsTabsWithoutHooksAndTheNextAddIsSelected) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    QPointer<QWidget> page = new QLabel("p");
    ctl.add(tab("A", page));
    ctl.add(tab("B"));
    HookLog log;
    log.install(ctl);
    ctl.clear();
    EXPECT_EQ(ctl.length(), 0);
    // clear() leaves the index as it was, so selected is 1 while the list is empty. The next add()
    // puts it right: C becomes tab 0 and is selected.
    EXPECT_EQ(ctl.state().selected, 1);
    EXPECT_TRUE(log.calls.isEmpty());
    EXPECT_TRUE(deletedSoon(page));
    ctl.add(tab("C"));
    EXPECT_EQ(ctl.state().selected, 0);
}

TEST(TabController, ARemovedTabsPageGoesWithIt) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    QPointer<QWidget> page = new QLabel("p");
    ctl.add(tab("A", page));
    ctl.add(tab("B"));
    ctl.closeBy(QString("A"));
    EXPECT_TRUE(deletedSoon(page));
    EXPECT_EQ(ctl.pageOf("A"), nullptr);
}

TEST(TabController, AHookThatRemovesTabsReentersSafely) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    ctl.add(tab("A"));
    ctl.add(tab("B"));
    ctl.add(tab("C"));
    // A window that closes as soon as one tab goes.
    ctl.onRemoved = [&](int, const QString &) {
        // Each call removes the first tab and so runs this hook again: the length is 2 after C,
        // then 1, then 0, where the guard ends the recursion. This works only because a tab has
        // left the list before onRemoved runs; otherwise the length would never reach 0.
        if (ctl.length() > 0) ctl.remove(0);
    };
    ctl.remove(2);
    EXPECT_EQ(ctl.length(), 0);
}

// A page with a fixed kind and display, in place of a real session. An empty display stands for a
// page that has no session to ask.
class FakeSessionPage : public QWidget, public SessionTabPage {
public:
    FakeSessionPage(Kind kind, std::optional<int> display) : kind_(kind), display_(display) {}
    Kind sessionPageKind() const override { return kind_; }
    std::optional<int> currentDisplay() const override { return display_; }
    Kind kind_;
    std::optional<int> display_;
};

TEST(TabController, JumpToByKeyAndDisplayMatchesTheSessionsCurrentDisplay) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    ctl.add(tab("plain"));
    ctl.add(tab("noSession", new FakeSessionPage(SessionTabPage::Kind::remoteDesktop, std::nullopt)));
    ctl.add(tab("peer", new FakeSessionPage(SessionTabPage::Kind::remoteDesktop, 1)));
    ctl.add(tab("cam", new FakeSessionPage(SessionTabPage::Kind::viewCamera, 0)));
    // Starts from tab 0, so that a failed jump can be told by the selection staying there. Each
    // refused call has its own reason: another display, no display, a page that is no session
    // page, and a camera page.
    ctl.jumpTo(0, false);
    EXPECT_FALSE(ctl.jumpToByKeyAndDisplay("peer", 0));
    EXPECT_FALSE(ctl.jumpToByKeyAndDisplay("noSession", 0));
    EXPECT_FALSE(ctl.jumpToByKeyAndDisplay("plain", 0));
    EXPECT_FALSE(ctl.jumpToByKeyAndDisplay("cam", 0)) << "a camera page only matches when asked for cameras";
    EXPECT_EQ(ctl.state().selected, 0);
    EXPECT_TRUE(ctl.jumpToByKeyAndDisplay("peer", 1));
    EXPECT_EQ(ctl.state().selected, 2);
    EXPECT_TRUE(ctl.jumpToByKeyAndDisplay("cam", 0, true));
    EXPECT_EQ(ctl.state().selected, 3);
}

TEST(TabController, PageAreaAndStripFollowTheSelection100msLater) {
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    QStackedWidget stack;
    QScrollArea strip;
    // The content is far wider than the strip, so the bar has a range to move through. Without
    // one, its value would equal its maximum from the start and the last wait would prove nothing.
    auto *content = new QWidget;
    content->setFixedSize(1000, 20);
    strip.setWidget(content);
    strip.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip.resize(200, 20);
    strip.show();
    ctl.state().pageController->attach(&stack);
    ctl.state().scrollController->attach(strip.horizontalScrollBar());
    for (int i = 0; i < 10; ++i) {
        auto t = tab(QString::number(i));
        // Each page enters the stack in the order of the tabs, so that the index in the stack
        // equals the index of the tab.
        stack.addWidget(t.page);
        ctl.add(t);
    }
    ctl.jumpTo(9);
    runFor(50);
    EXPECT_NE(stack.currentIndex(), 9) << "not before 100 ms";
    ASSERT_TRUE(runUntil([&] { return stack.currentIndex() == 9; }, 1000));
    auto *bar = strip.horizontalScrollBar();
    // The bar gets a longer wait of its own, as it may reach its end later than the page changes.
    EXPECT_TRUE(runUntil([&] { return bar->value() == bar->maximum(); }, 2000));
    EXPECT_EQ(ctl.state().scrollController->itemCount, 10);
}

TEST(TabController, StripTargetsTheItemAsIfItemsWereEqual) {
    // 10 items over 200 + 800 pixels: 100 each.
    struct Case {
        int index, offset, expect;
    } cases[] = {
        {0, 0, 0},     // already in view
        {5, 0, 400},   // end aligned with the right edge
        {5, 450, 450}, // inside: stays
        {2, 450, 200}, // before: start aligned
        {9, 0, 800},   // clamped to the range
    };
    // Item 5 covers 500 to 600: from offset 0 its end needs 600 - 200 = 400, while at 450 the view
    // reaches to 650 and already holds it. Item 2 starts at 200, left of 450, so the view goes
    // back to 200. Item 9 ends at 1000, which gives 800, the end of the range.
    for (const auto &c : cases)
        EXPECT_EQ(TabStripScroll::targetOffset(c.index, 10, c.offset, 200, 800), c.expect)
            << c.index << "@" << c.offset;
}

TEST(TabController, TypeNames) {
    EXPECT_EQ(toString(DesktopTabType::remoteScreen), "DesktopTabType.remoteScreen");
    EXPECT_EQ(toString(DesktopTabType::install), "DesktopTabType.install");
}

} // namespace
