/*
 * Puts a tab bar inside real top-level widgets, drives it with synthesised mouse, wheel and close
 * events, and checks what the controller, the window state and the window facility report
 * afterwards. Most tests build a Window, which wires those parts together and exposes the widget
 * before the test body goes on. Two kinds of time are in play: runFor and runUntil spend real time
 * in the event loop, while the bar's own timers move only when a test advances the fake clock.
 * Host services are replaced by lambdas that write to local variables, so those variables have to
 * be declared before the Window that may call them.
 */
#include "desktop/tabs/tabbar_widget.h"

#include "desktop/widgets/material_mod_popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/window_facility.h"
#include "shell/composed_app_instance.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::testing::await;
using velmora::testing::FakeClock;
using velmora::testing::runFor;
using velmora::testing::runUntil;

namespace {

// Key and label are the same text, so tests can look a tab up by what it shows. The page is a new
// label without a parent; a caller that wants another page replaces the pointer before adding the
// tab.
TabInfo tab(const QString &key, bool closable = true) {
    TabInfo t;
    t.key = key;
    t.label = key;
    t.closable = closable;
    t.page = new QLabel("page " + key);
    return t;
}

// A window facility whose window never reports leaving full screen.
class StuckFullScreen : public WindowFacility {
public:
    using WindowFacility::WindowFacility;
    // With the flag set the answer stays true even after full screen has been switched off, so
    // code that polls for the end of full screen keeps waiting. With the flag clear the real
    // answer passes through.
    bool isFullScreen() const override { return stuck || WindowFacility::isFullScreen(); }
    bool stuck = false;
};

// One desktop window: a top-level widget with its facility, state,
// controller and tab frame. The bar's timers run on a hand-driven clock.
struct Window {
    // Declaration order matters: state refers into app, so app has to be built first. On
    // destruction top goes before app and ctl, and takes the bar, its child, with it while the
    // objects the bar refers to still exist.
    DesktopTabController ctl;
    ComposedAppInstance app;
    StateGlobal &state;
    QWidget top;
    StuckFullScreen *facility;
    DesktopTab *bar = nullptr;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    // The facility is attached to the state and given its title bar mode before the bar is
    // created, so the bar starts with both in place. The widget is shown last, after its size and
    // position are set, and is on screen when the constructor returns.
    Window(DesktopTabType type, DesktopTabOptions options = {}, DesktopTabServices services = {},
           TabWindowContext context = {}, BuildKind kind = {}, int width = 800, bool hiddenTitleBar = false)
        : ctl(type, std::move(kind)), state(app.stateGlobal()) {
        facility = new StuckFullScreen(&top);
        state.attachWindow(*facility);
        facility->setHiddenTitleBar(hiddenTitleBar);
        auto *layout = new QVBoxLayout(&top);
        layout->setContentsMargins(0, 0, 0, 0);
        // Replaces a clock the caller may have put into services, so time is stepped through the
        // clock member even in tests that pass their own services.
        services.clock = clock;
        bar = new DesktopTab(ctl, *facility, state, std::move(options), std::move(services), context, &top);
        layout->addWidget(bar);
        top.resize(width, 300);
        // Away from where earlier tests left the pointer.
        top.move(50, 260);
        top.show();
        // Mouse events and visibility checks need a window that is really on screen. This is an
        // EXPECT because the fatal ASSERT form contains a return statement with a value of type
        // void, which a constructor cannot use.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    }
    // Gives the event loop 30 ms of real time for layout and queued events. The fake clock stands
    // still, so no timer of the bar falls due through this call.
    void settle() { runFor(30); }
    // Moves the bar's clock on in 10 ms steps, letting the event loop run
    // between them, until pred holds or maxMs have passed on that clock.
    bool advanceUntil(const std::function<bool()> &pred, int maxMs) {
        // The predicate is tested before each step, so one that already holds advances nothing,
        // and a limit of 720 allows at most 72 steps. The last evaluation after the loop covers a
        // change made by the final step.
        for (int t = 0; t < maxMs && !pred(); t += 10) {
            clock->advance(10);
            QCoreApplication::processEvents();
        }
        return pred();
    }
    // isVisible is also false when a parent is hidden, so the list is empty for a hidden window as
    // well as for hidden tabs. Keys come in the order of the bar's tab widgets.
    QStringList shownTabs() const {
        QStringList keys;
        for (auto *w : bar->tabWidgets())
            if (w->isVisible()) keys << w->key();
        return keys;
    }
    // A point on the empty part of the bar, right of the tabs.
    void tapEmptyBar() {
        // The point lies 4 pixels from the right end, so it hits empty space only while the tabs
        // leave that end free. The callers use a single tab.
        auto *strip = bar->strip();
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() - 4, strip->height() / 2));
    }
    // Gives null for a key without a widget. Callers use the result directly, so the tab has to
    // have been added and not yet removed.
    TabWidget *tabWidget(const QString &key) const {
        for (auto *w : bar->tabWidgets())
            if (w->key() == key) return w;
        return nullptr;
    }
};

// A lone home tab is hidden, and adding a second tab brings both into view. In the install window
// the count makes no difference: two tabs are as hidden as one.
TEST(TabBar, AMainWindowWithOnlyItsHomeTabShowsNoTabsAndTheInstallerNever) {
    Window main(DesktopTabType::main);
    main.ctl.add(tab("Home", false));
    main.settle();
    EXPECT_TRUE(main.shownTabs().isEmpty());
    EXPECT_TRUE(main.bar->barArea()->isVisible()) << "the bar itself stays";
    main.ctl.add(tab("peer1"));
    main.settle();
    EXPECT_EQ(main.shownTabs(), QStringList({"Home", "peer1"}));

    Window installer(DesktopTabType::install);
    installer.ctl.add(tab("install", false));
    installer.ctl.add(tab("other"));
    installer.settle();
    EXPECT_TRUE(installer.shownTabs().isEmpty());
}

// The checks follow the state changes without running the event loop, so the bar has to react
// within the call. Its reported height drops to 0 along with it and returns to 28.
TEST(TabBar, TheBarHidesWhileTheWindowIsFullScreen) {
    Window w(DesktopTabType::remoteScreen);
    w.ctl.add(tab("a"));
    w.state.setFullscreen(true, false);
    EXPECT_FALSE(w.bar->barArea()->isVisible());
    EXPECT_EQ(w.state.tabBarHeight(), 0);
    w.state.setFullscreen(false, false);
    EXPECT_TRUE(w.bar->barArea()->isVisible());
    EXPECT_EQ(w.state.tabBarHeight(), 28);
}

TEST(TabBar, ClickingATabSelectsItAndRunsItsTapAfterwards) {
    Window w(DesktopTabType::cm);
    QStringList log;
    w.ctl.onSelected = [&](const QString &key) { log << "selected:" + key; };
    for (QString key : {"a", "b"}) {
        auto t = tab(key);
        // The key is captured by value because the loop variable is gone by the time the tab is
        // clicked; the log is shared by reference so both callbacks write to one ordered list.
        t.onTap = [&log, key] { log << "tap:" + key; };
        w.ctl.add(t);
    }
    w.settle();
    // Adding tabs also selects them, so entries from the setup are dropped here. Tab b is selected
    // at this point, which makes the click on a real change.
    log.clear();
    QTest::mouseClick(w.tabWidget("a"), Qt::LeftButton);
    EXPECT_EQ(w.ctl.state().selected, 0);
    EXPECT_EQ(log, QStringList({"selected:a", "tap:a"}));
    // The controller's selection changes within the click, but the page stack is given time to
    // follow.
    EXPECT_TRUE(runUntil([&] { return w.bar->pageStack()->currentWidget() == w.ctl.pageOf("a"); }, 1000));
}

TEST(TabBar, TheCloseMarkShowsOnlyOnHoverOfAClosableTabAndClosesIt) {
    Window w(DesktopTabType::remoteScreen);
    w.ctl.add(tab("a"));
    w.ctl.add(tab("fixed", false));
    bool ownClose = false;
    auto c = tab("own");
    // This callback takes the place of removal when the close mark is clicked, which is why the
    // tab count must still be 3 after that click.
    c.onTabCloseButton = [&] { ownClose = true; };
    w.ctl.add(c);
    w.settle();
    auto *a = w.tabWidget("a");
    auto *fixed = w.tabWidget("fixed");
    EXPECT_FALSE(a->closeMarkShown());
    QTest::mouseMove(a, a->rect().center());
    EXPECT_TRUE(runUntil([&] { return a->isHovered(); }, 1000));
    EXPECT_TRUE(a->closeMarkShown());
    // Moving on to the fixed tab tests two things at once: a tab that is not closable shows no
    // mark even under the pointer, and the mark on the first tab goes away when the pointer leaves
    // it.
    QTest::mouseMove(fixed, fixed->rect().center());
    EXPECT_TRUE(runUntil([&] { return fixed->isHovered() && !a->isHovered(); }, 1000));
    EXPECT_FALSE(fixed->closeMarkShown());
    EXPECT_FALSE(a->closeMarkShown());

    // The tab's own close action runs instead of removing it.
    auto *own = w.tabWidget("own");
    QTest::mouseMove(own, own->rect().center());
    ASSERT_TRUE(runUntil([&] { return own->isHovered(); }, 1000));
    QTest::mouseClick(own, Qt::LeftButton, {}, own->closeMarkRect().center());
    EXPECT_TRUE(ownClose);
    EXPECT_EQ(w.ctl.length(), 3);

    QTest::mouseMove(a, a->rect().center());
    // The click has to wait for the hover, since the mark exists only while the pointer is over
    // the tab.
    ASSERT_TRUE(runUntil([&] { return a->isHovered(); }, 1000));
    QTest::mouseClick(a, Qt::LeftButton, {}, a->closeMarkRect().center());
    EXPECT_EQ(w.ctl.indexOf("a"), -1);
    w.settle();
    EXPECT_EQ(w.shownTabs(), QStringList({"fixed", "own"}));
}

TEST(TabBar, DividersNextToTheSelectedTabAreHidden) {
    Window w(DesktopTabType::remoteScreen);
    for (QString k : {"a", "b", "c", "d"}) w.ctl.add(tab(k));
    // Index 1 is tab b. A divider belongs to the tab on its left, so the two around b are those of
    // a (index 0) and b itself (index 1); c and d keep theirs.
    w.ctl.jumpTo(1, false);
    w.settle();
    EXPECT_TRUE(w.tabWidget("a")->dividerShown() == false) << "before the selected tab";
    EXPECT_FALSE(w.tabWidget("b")->dividerShown()) << "after the selected tab";
    EXPECT_TRUE(w.tabWidget("c")->dividerShown());
    EXPECT_TRUE(w.tabWidget("d")->dividerShown());
}

TEST(TabBar, TheDropDownShowsOnlyWithTwoOrMoreTabsAndOneHidden) {
    // The width of 420 is chosen so that two tabs fit and twelve do not, which lets one window
    // show both states of the button.
    Window w(DesktopTabType::remoteScreen, {}, {}, {}, {}, 420);
    auto *dropDown = w.bar->actionPanel()->dropDownButton();
    w.ctl.add(tab("peer-0"));
    w.settle();
    EXPECT_FALSE(dropDown->isVisible());
    w.ctl.add(tab("peer-1"));
    w.settle();
    EXPECT_FALSE(dropDown->isVisible()) << "both tabs are in view";
    for (int i = 2; i < 12; ++i) w.ctl.add(tab(QString("peer-%1").arg(i)));
    ASSERT_TRUE(runUntil([&] { return dropDown->isVisible(); }, 2000));
    // Wait for the strip to settle on the last tab.
    runFor(600);
    const QStringList hidden = w.bar->existingInvisibleTab();
    ASSERT_FALSE(hidden.isEmpty());
    EXPECT_FALSE(hidden.contains("peer-11")) << "the selected last tab is in view";

    QTest::mouseClick(dropDown, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return w.bar->dropDownMenu() && w.bar->dropDownMenu()->isVisible(); }, 1000));
    LocalPopupMenu *menu = w.bar->dropDownMenu();
    QStringList rows;
    QWidget *firstRow = nullptr;
    // Rows are found by object name and come in tab order, so the first one belongs to the first
    // hidden tab. The comparison with the expected list below confirms that before the row is
    // clicked.
    for (QWidget *row : menu->findChildren<QWidget *>(QStringLiteral("tabDropDownRow"))) {
        rows << row->accessibleName();
        if (!firstRow) firstRow = row;
    }
    QStringList expected;
    // Positions count from 1 while the controller counts from 0: a hidden peer-0 at index 0 reads
    // "1. peer-0".
    for (const QString &key : hidden) expected << QString("%1. %2").arg(w.ctl.indexOf(key) + 1).arg(key);
    EXPECT_EQ(rows, expected) << "position and label of each hidden tab, in tab order";
    ASSERT_TRUE(firstRow);
    // The window's menu card: rounded, with room above the first row.
    EXPECT_EQ(menu->body()->cornerRadius(), 8);
    EXPECT_GE(firstRow->mapTo(menu, QPoint(0, 0)).y(), 8);
    // The point is near the left end of the row, away from the close mark at its right end, so the
    // click selects the tab.
    QTest::mouseClick(firstRow, Qt::LeftButton, {}, QPoint(20, 16));
    const int wanted = w.ctl.indexOf(hidden.first());
    EXPECT_EQ(w.ctl.state().selected, wanted);
    EXPECT_TRUE(runUntil([&] { return !w.bar->dropDownMenu(); }, 1000)) << "the menu closes";

    // Terminal windows never offer it.
    Window term(DesktopTabType::terminal, {}, {}, {}, {}, 420);
    // The same width and number of tabs as above, so hidden tabs do exist and only the window type
    // can keep the button away.
    for (int i = 0; i < 12; ++i) term.ctl.add(tab(QString("term-%1").arg(i)));
    runFor(600);
    EXPECT_FALSE(term.bar->existingInvisibleTab().isEmpty());
    EXPECT_FALSE(term.bar->actionPanel()->dropDownButton()->isVisible());
}

struct TapCase {
    const char *name;
    // Absolute times in milliseconds on the fake clock, in rising order. Entry i is paired with
    // entry i of maximizedAfter, so both lists need the same length.
    std::vector<qint64> taps;
    std::vector<bool> maximizedAfter;
};

class DoubleClick : public ::testing::TestWithParam<TapCase> {};

TEST_P(DoubleClick, TogglesMaximiseWithinTheIntervalOfTheInjectedClock) {
    const auto &c = GetParam();
    // The stand-in core answers 0: the bar falls back to 500 ms.
    ComposedAppInstance inst;
    VelmoraImpl impl(inst);
    // The interval between taps is taken from the core through this call, while the clock in these
    // services is replaced by the one of the Window.
    auto services = DesktopTabServices::fromCore(impl);
    Window w(DesktopTabType::remoteScreen, {}, services);
    w.ctl.add(tab("a"));
    w.settle();
    for (size_t i = 0; i < c.taps.size(); ++i) {
        // Turns the absolute time of a tap into a step: after a tap at 1000, one at 1300 advances
        // the clock by 300. Building the window and settling do not move this clock, so the first
        // tap lands on its own time.
        w.clock->advance(c.taps[i] - w.clock->nowMs());
        w.tapEmptyBar();
        ASSERT_TRUE(runUntil([&] { return w.facility->isMaximized() == c.maximizedAfter[i]; }, 1000)) << "tap " << i;
        EXPECT_EQ(w.state.isMaximized(), c.maximizedAfter[i]) << "tap " << i;
    }
}

// The interval runs from the previous tap and excludes its end: a gap of exactly 500 is too slow,
// while 300 toggles. The third tap of Triple comes 300 after the second and toggles back, so a
// completed pair does not use up its second tap. In SlowThenQuick the tap at 1600 comes too late
// for the first but starts a new pair, which 1700 completes.
INSTANTIATE_TEST_SUITE_P(Table, DoubleClick,
                         ::testing::Values(TapCase{"Single", {1000}, {false}},
                                           TapCase{"Double", {1000, 1300}, {false, true}},
                                           TapCase{"Triple", {1000, 1300, 1600}, {false, true, false}},
                                           TapCase{"TooSlow", {1000, 1500}, {false, false}},
                                           TapCase{"SlowThenQuick", {1000, 1600, 1700}, {false, false, true}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TabBar, TapsDoNothingWithoutMaximiseOrOnTheHomeTabOfAnIncomingOnlyBuild) {
    DesktopTabOptions noMax;
    noMax.showMaximize = false;
    Window cm(DesktopTabType::cm, noMax);
    cm.ctl.add(tab("client"));
    // The first function of the build kind answers for an incoming-only build, the second for an
    // outgoing-only one. The window keeps its default options, so maximising is not ruled out by
    // those.
    Window home(DesktopTabType::main, {}, {}, {}, BuildKind{[] { return true; }, [] { return false; }});
    home.ctl.add(tab("Home"));
    // Taps come 100 ms apart, the gap that toggles the window in the SlowThenQuick case, so it is
    // not slow tapping that keeps these windows as they are.
    for (int i = 0; i < 3; ++i) {
        cm.clock->advance(100);
        home.clock->advance(100);
        cm.tapEmptyBar();
        home.tapEmptyBar();
    }
    runFor(100);
    EXPECT_FALSE(cm.facility->isMaximized());
    EXPECT_FALSE(home.facility->isMaximized());
}

TEST(TabBar, ADragOnTheEmptyBarMovesTheWindowAndADragOnATabDoesNot) {
    Window w(DesktopTabType::remoteScreen);
    w.ctl.add(tab("a"));
    w.settle();
    auto *strip = w.bar->strip();
    const QPoint start(strip->width() - 10, 10);
    const QPoint before = w.top.pos();
    QTest::mousePress(strip, Qt::LeftButton, {}, start);
    // One step: the test maps local points through the moving window.
    QTest::mouseMove(strip, start + QPoint(40, 30));
    EXPECT_TRUE(w.facility->isDragging());
    // The release uses the start point again because the window has followed the pointer: after a
    // move by (40, 30) the same local point lies exactly where the pointer now is on the screen.
    QTest::mouseRelease(strip, Qt::LeftButton, {}, start);
    EXPECT_TRUE(runUntil([&] { return w.top.pos() != before; }, 1000));
    EXPECT_EQ(w.top.pos() - before, QPoint(40, 30));
    EXPECT_FALSE(w.facility->isMovable()) << "made not movable again when the drag ends";
    EXPECT_FALSE(w.facility->isDragging());

    const QPoint afterFirst = w.top.pos();
    auto *a = w.tabWidget("a");
    // The pointer travels further sideways than in the first drag, but starts on a tab. The window
    // must keep its place and no drag may be left running.
    QTest::mousePress(a, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(a, QPoint(60, 25));
    QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(60, 25));
    runFor(50);
    EXPECT_EQ(w.top.pos(), afterFirst);
    EXPECT_FALSE(w.facility->isDragging());
}

TEST(TabBar, WheelScrollingMovesTheStripBy2Point5TimesTheDelta) {
    Window w(DesktopTabType::remoteScreen, {}, {}, {}, {}, 420);
    for (int i = 0; i < 12; ++i) w.ctl.add(tab(QString("peer-%1").arg(i)));
    // Adding the tabs leaves the last one selected and scrolled into view, so the strip is brought
    // back to its start before the wheel is used.
    w.ctl.jumpTo(0, false);
    runFor(600);
    auto *bar = w.bar->strip()->scrollBar();
    // The strip needs more room to scroll than the 40 expected below, or the end of its range
    // would decide the result.
    ASSERT_GT(bar->maximum(), 100);
    ASSERT_EQ(bar->value(), 0);
    auto *viewport = w.bar->strip()->viewport();
    const QPointF pos(20, 10);
    // The event carries a pixel delta of -16 and an angle delta of -120. The expected position of
    // 40 is 16 times 2.5, so the pixel delta counts, and a downward turn moves the strip forward.
    QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(0, -16), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.bar->strip(), &wheel);
    // 49 ms and then 1 ms test the limit from both sides: nothing may move before the full 50 ms
    // have passed on the fake clock.
    w.clock->advance(49);
    runFor(30);
    EXPECT_EQ(bar->value(), 0) << "waits for the 50 ms quiet time";
    w.clock->advance(1);
    EXPECT_TRUE(runUntil([&] { return bar->value() == 40; }, 1000)) << bar->value();
}

TEST(TabBar, ARightClickShowsTheTabMenuOnlyWithABuilderAndOneAtATime) {
    Window plain(DesktopTabType::remoteScreen);
    plain.ctl.add(tab("a"));
    plain.settle();
    QTest::mouseClick(plain.tabWidget("a"), Qt::RightButton);
    runFor(50);
    EXPECT_EQ(plain.bar->rightMenu(), nullptr);

    QStringList asked;
    DesktopTabOptions options;
    // The returned widget is the content of the menu. Logging the key shows that the builder is
    // called once, for the tab under the pointer and not for the selected one.
    options.tabMenuBuilder = [&](const QString &key) -> QWidget * {
        asked << key;
        return new QLabel("menu of " + key);
    };
    Window w(DesktopTabType::terminal, options);
    w.ctl.add(tab("a"));
    w.ctl.add(tab("b"));
    w.settle();
    auto *a = w.tabWidget("a");
    QTest::mouseClick(a, Qt::RightButton, {}, QPoint(12, 8));
    ASSERT_TRUE(runUntil([&] { return w.bar->rightMenu() && w.bar->rightMenu()->isVisible(); }, 1000));
    // A QPointer turns null when its widget is deleted, which is how the test sees the first menu
    // go once a second one is shown.
    QPointer<QWidget> first = w.bar->rightMenu();
    EXPECT_EQ(first->pos(), a->mapToGlobal(QPoint(12, 8)));
    EXPECT_EQ(asked, QStringList{"a"});
    EXPECT_EQ(w.ctl.state().selected, 1) << "a right click does not select";
    // Opens a menu with a content function of its own, without a click on a tab, while the first
    // is still up. The first has to be destroyed and the new one remain.
    w.bar->showRightMenu([] { return new QLabel("other"); }, QPoint(100, 100));
    EXPECT_TRUE(runUntil(
        [&] {
            // Objects passed to deleteLater are not deleted by simply processing events inside a
            // running function, so their deletion is forced here on each check.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull();
        },
        1000));
    EXPECT_TRUE(w.bar->rightMenu()->isVisible());
}

TEST(TabBar, MinimiseThenMaximiseFollowsInTheWindowState) {
    std::vector<std::pair<int, bool>> saves;
    DesktopTabServices services;
    services.saveWindowPosition = [&](int, std::optional<int> id, bool flush) {
        // A save without a window id is recorded as -1, so it cannot be taken for one of window 4.
        saves.push_back({id.value_or(-1), flush});
    };
    Window w(DesktopTabType::fileTransfer, {}, services, TabWindowContext{4, 2});
    w.ctl.add(tab("a"));
    // Minimising has to clear this flag, so the state is set to maximised first; otherwise the
    // check below would hold without any work.
    w.state.setMaximized(true);
    w.facility->minimize();
    EXPECT_TRUE(w.state.isMinimized);
    EXPECT_FALSE(w.state.isMaximized());
    // Drops what the setup and minimising saved, so the front entry belongs to maximising. It must
    // name window 4, the first number of the context, and ask for no flush.
    saves.clear();
    w.facility->maximize();
    EXPECT_TRUE(runUntil([&] { return w.state.isMaximized(); }, 1000));
    EXPECT_FALSE(w.state.isMinimized);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.front(), std::make_pair(4, false));
}

TEST(TabBar, AFullScreenMainWindowWithTheMemberLayoutStoreSavesNothing) {
    int captures = 0;
    int positions = 0;
    DesktopTabServices services;
    services.memberLayoutActive = [] { return true; };
    services.memberLayoutCaptureAndSave = [&](bool) { ++captures; };
    // This counter is not reset between the two moves, so the zero at the end also shows that the
    // windowed move went to the member layout store and not to the ordinary position store.
    services.saveWindowPosition = [&](int, std::optional<int>, bool) { ++positions; };
    Window w(DesktopTabType::main, {}, services);
    w.ctl.add(tab("Home"));
    // The move in the windowed state first proves that captures do arrive. Without it, a count of
    // zero in full screen would say nothing.
    w.top.move(200, 100);
    EXPECT_TRUE(runUntil([&] { return captures > 0; }, 1000));
    captures = 0;
    w.state.setFullscreen(true, false);
    w.top.move(220, 120);
    runFor(100);
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(positions, 0);
}

TEST(TabBar, AMaximisedWindowIsPickedUpHalfASecondAfterTheBarStarts) {
    // Built by hand because the widget has to be maximised and the facility silenced before the
    // bar exists, while Window creates its bar before showing the widget.
    DesktopTabController ctl(DesktopTabType::remoteScreen);
    ComposedAppInstance app;
    StateGlobal &state = app.stateGlobal();
    QWidget top;
    auto *facility = new WindowFacility(&top);
    top.showMaximized();
    // A window facility that does not report its events: only the start query sees it.
    facility->blockSignals(true);
    auto clock = std::make_shared<FakeClock>();
    DesktopTabServices services;
    services.clock = clock;
    // The bar is a local object with top as its parent, so it has to be declared after top: it is
    // then destroyed first and leaves its parent's list, and top does not delete it a second time.
    DesktopTab bar(ctl, *facility, state, {}, services, {}, &top);
    runFor(50);
    // 499 ms and then 1 ms place the query at exactly 500 ms after the start.
    clock->advance(499);
    runFor(50);
    EXPECT_FALSE(state.isMaximized());
    clock->advance(1);
    EXPECT_TRUE(runUntil([&] { return state.isMaximized(); }, 1000));
}

// ---- close flow ----

struct CloseLog {
    QStringList calls;
    // Stays empty until a hide message arrives, so comparing it with a number also checks that the
    // message was sent.
    std::optional<int> hiddenId;
};

// The lambdas keep a reference to the log, so the log has to outlive the window that receives
// these services. Each test declares it first.
DesktopTabServices closeServices(CloseLog &log) {
    DesktopTabServices s;
    s.notifyMainWindowHidden = [&log](int id) {
        log.calls << "hide-message";
        log.hiddenId = id;
    };
    s.unregisterMainWindow = [&log] { log.calls << "unregister"; };
    s.saveWindowPosition = [&log](int, std::optional<int>, bool flush) {
        // Saves without a flush are left out, so ordinary moves and resizes during the setup do
        // not disturb the exact order of calls that the tests compare.
        if (flush) log.calls << "save-flush";
    };
    return s;
}

TEST(CloseFlow, AFullScreenSubWindowLeavesFullScreenThenHidesAbout700msLater) {
    CloseLog log;
    DesktopTabOptions options;
    int asked = 0;
    options.onWindowCloseButton = [&]() -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return true;
    };
    Window w(DesktopTabType::remoteScreen, options, closeServices(log), TabWindowContext{3, 1});
    int removedCalls = 0;
    w.ctl.onRemoved = [&](int, const QString &) { ++removedCalls; };
    w.ctl.add(tab("a"));
    w.ctl.add(tab("b"));
    // The native window and the state object are both put into full screen, and the close flow has
    // to bring both back.
    w.facility->setFullScreen(true);
    w.state.setFullscreen(true, false);
    ASSERT_TRUE(w.facility->isFullScreen());

    w.top.close();
    EXPECT_TRUE(w.top.isVisible()) << "closing is intercepted";
    // The question has been asked by the time close returns, since this host coroutine answers
    // without suspending.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(w.facility->isFullScreen());
    EXPECT_FALSE(w.state.fullscreen());
    runFor(30);
    // The first poll (30 ms) sees the window windowed; the hide follows 700 ms later.
    EXPECT_FALSE(w.advanceUntil([&] { return !w.top.isVisible(); }, 720)) << "still waiting";
    ASSERT_TRUE(w.advanceUntil([&] { return !w.top.isVisible(); }, 30));
    EXPECT_EQ(w.ctl.length(), 0);
    EXPECT_EQ(removedCalls, 0) << "the remaining tabs are cleared without onRemoved";
    // The position is saved before the hide is announced, and nothing is unregistered: that step
    // belongs to main windows.
    EXPECT_EQ(log.calls, QStringList({"save-flush", "hide-message"}));
    EXPECT_EQ(log.hiddenId, 3);
}

TEST(CloseFlow, AWindowThatNeverLeavesFullScreenIsHiddenAfterThirtyPolls) {
    CloseLog log;
    Window w(DesktopTabType::viewCamera, {}, closeServices(log), TabWindowContext{5, 3});
    w.ctl.add(tab("a"));
    w.facility->setFullScreen(true);
    // Set before closing, so leaving full screen is requested but the polls keep hearing that the
    // window is full screen.
    w.facility->stuck = true;
    w.top.close();
    runFor(30);
    // 30 polls of 30 ms, then 700 ms.
    EXPECT_FALSE(w.advanceUntil([&] { return !w.top.isVisible(); }, 1590));
    ASSERT_TRUE(w.advanceUntil([&] { return !w.top.isVisible(); }, 30));
    EXPECT_EQ(log.hiddenId, 5);
}

TEST(CloseFlow, WhenTheHostRefusesTheWindowStaysAsItWasAndCanBeClosedLater) {
    CloseLog log;
    DesktopTabOptions options;
    bool allow = false;
    options.onWindowCloseButton = [&]() -> QCoro::Task<std::optional<bool>> {
        // This wait suspends the coroutine in real time, not on the fake clock. It leaves the
        // question open while the second close request comes in.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return allow;
    };
    Window w(DesktopTabType::remoteScreen, options, closeServices(log), TabWindowContext{2, 1});
    w.ctl.add(tab("a"));
    w.facility->setFullScreen(true);
    w.state.setFullscreen(true, false);
    bool finished = false;
    // Starts as true so that the refusal has to report false for the check to hold.
    bool hidden = true;
    QObject::connect(w.bar, &DesktopTab::closeFlowFinished, [&](bool h) {
        finished = true;
        hidden = h;
    });
    w.top.close();
    w.top.close(); // a second request while the host is asking is not a second question
    ASSERT_TRUE(runUntil([&] { return finished; }, 1000));
    EXPECT_FALSE(hidden);
    // The predicate does not come true, so the whole 900 ms pass. That is longer than the 730 a
    // full-screen close takes, so a hide that was still pending would show up here.
    w.advanceUntil([] { return false; }, 900);
    EXPECT_TRUE(w.top.isVisible());
    // Full screen is untouched after a refusal, so the host has to be asked before the window
    // leaves it. The single save in the log also shows that the second request started no second
    // flow.
    EXPECT_TRUE(w.facility->isFullScreen());
    EXPECT_TRUE(w.state.fullscreen());
    EXPECT_EQ(w.ctl.length(), 1);
    EXPECT_EQ(log.calls, QStringList{"save-flush"}) << "the frame was saved, nothing else";

    // A new attempt must run from the beginning, so the refusal may not leave the flow marked as
    // still running.
    allow = true;
    finished = false;
    w.top.close();
    runFor(50); // the host's answer comes after 20 ms of real time
    ASSERT_TRUE(w.advanceUntil([&] { return finished; }, 800));
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(w.top.isVisible());
}

TEST(CloseFlow, AMainWindowAsksOnlyInAnOutgoingOnlyBuildAndIsHidden) {
    for (bool outgoingOnly : {false, true}) {
        SCOPED_TRACE(outgoingOnly);
        CloseLog log;
        DesktopTabOptions options;
        options.onWindowCloseButton = [&]() -> QCoro::Task<std::optional<bool>> {
            log.calls << "ask";
            co_return std::nullopt; // no answer continues
        };
        // The context is left at its default and the second function of the build kind carries the
        // loop value, so the two rounds differ only in that answer.
        Window w(DesktopTabType::main, options, closeServices(log), {},
                 BuildKind{[] { return false; }, [=] { return outgoingOnly; }});
        w.ctl.add(tab("Home"));
        w.top.close();
        ASSERT_TRUE(w.advanceUntil([&] { return !w.top.isVisible(); }, 1000));
        // The order is part of the check: save first, then the question if there is one, then
        // unregister. A main window sends no hide message.
        QStringList expected{"save-flush"};
        if (outgoingOnly) expected << "ask";
        expected << "unregister";
        EXPECT_EQ(log.calls, expected);
        EXPECT_EQ(w.ctl.length(), 1) << "the main window keeps its tabs";
    }
}

struct ConfirmCase {
    const char *name;
    std::optional<bool> dialogAnswer; // box state on OK, none on Cancel
    bool expect;
    // None means that no option may be written.
    std::optional<QString> stored;
};

class CloseConfirm : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(CloseConfirm, StoresTheBoxStateOnlyOnOk) {
    const auto &c = GetParam();
    std::optional<std::pair<QString, QString>> stored;
    CloseConfirmTexts shown;
    // The lambdas are coroutines whose captures live in the lambda objects themselves. These are
    // temporaries that last until the end of this statement, so await has to run the dialog to its
    // end within it.
    auto result = await(closeConfirmDialog(
        [&](const CloseConfirmTexts &texts) -> QCoro::Task<std::optional<bool>> {
            shown = texts;
            co_return c.dialogAnswer;
        },
        [&](const QString &key, const QString &value) -> QCoro::Task<void> {
            stored = std::make_pair(key, value);
            co_return;
        }));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(*result.value, c.expect);
    EXPECT_EQ(shown.title, "Warning");
    EXPECT_EQ(shown.content, "Disconnect all devices?");
    EXPECT_EQ(shown.checkLabel, "Confirm before closing multiple tabs");
    EXPECT_TRUE(shown.initiallyTicked);
    if (c.stored) {
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->first, "enable-confirm-closing-tabs");
        EXPECT_EQ(stored->second, *c.stored);
    } else {
        EXPECT_FALSE(stored);
    }
}

// The result depends only on OK or Cancel; the state of the box affects just what is stored.
// Cancel gives false and leaves the option untouched.
INSTANTIATE_TEST_SUITE_P(Table, CloseConfirm,
                         ::testing::Values(ConfirmCase{"UntickedOk", false, true, QString("N")},
                                           ConfirmCase{"TickedOk", true, true, QString("")},
                                           ConfirmCase{"Cancel", std::nullopt, false, std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TabBar, Screenshot) {
    DesktopTabOptions options;
    options.selectedBorderColor = QColor(0xFF0071FF);
    options.tail = new QLabel("  ");
    // The last argument hides the native title bar, which is what makes the bar's own window
    // buttons appear in the picture.
    Window w(DesktopTabType::remoteScreen, options, {}, {}, {}, 640, true);
    for (QString k : {"office-pc", "192.168.1.20", "build-server@lab", "a-rather-long-peer-name-that-gets-cut",
                      "laptop", "nas", "router", "tv"})
        w.ctl.add(tab(k));
    w.ctl.jumpTo(1);
    runFor(700);
    auto *t = w.tabWidget("office-pc");
    QTest::mouseMove(t, t->rect().center());
    runFor(100);
    EXPECT_TRUE(w.bar->windowButtons()->isVisible());
    EXPECT_TRUE(t->closeMarkShown());
    // The check covers only that the picture could be written. Its content is not compared with
    // anything.
    EXPECT_TRUE(w.top.grab().save(velmora::testing::screenshotPath(QStringLiteral("tabbar_remote.png"))));

    Window main(DesktopTabType::main);
    main.ctl.add(tab("Home", false));
    main.ctl.add(tab("Settings"));
    runFor(300);
    EXPECT_TRUE(main.top.grab().save(velmora::testing::screenshotPath(QStringLiteral("tabbar_main.png"))));
}

} // namespace

namespace {

TEST(TabBar, ManyTabsReadTheirLabelsOnceNotOnEverySelection) {
    int labelReads = 0;
    DesktopTabOptions options;
    options.labelGetter = [&](const QString &id) {
        ++labelReads;
        return "peer " + id;
    };
    Window w(DesktopTabType::remoteScreen, options);
    constexpr int kTabs = 300;
    // An add may read only the new tab's label. Reading the labels of all present tabs again would
    // give 45150 reads for 300 tabs instead of 300.
    for (int i = 0; i < kTabs; ++i) w.ctl.add(tab(QString::number(i)));
    EXPECT_EQ(labelReads, kTabs);
    // Steps of three give 100 selections. Events are processed after each one, so updates queued
    // by a selection are carried out and their label reads counted.
    for (int i = 0; i < kTabs; i += 3) {
        w.ctl.jumpTo(i);
        QCoreApplication::processEvents();
    }
    runFor(500);
    EXPECT_EQ(labelReads, kTabs) << "selection changes reuse the labels";
    EXPECT_EQ(w.tabWidget("7")->shownLabel(), "peer 7");
    // An explicit refresh is the way to read labels again: one further read for each tab, 600 in
    // total.
    w.bar->refreshLabels();
    EXPECT_EQ(labelReads, 2 * kTabs);
    EXPECT_TRUE(w.bar->actionPanel()->dropDownButton()->isVisible());
}

} // namespace

namespace {

// Serves as a widget and as a session page that names its kind. The plain label made by tab has no
// such interface, which gives the test both sorts of page.
class FakeRemotePage : public QLabel, public SessionTabPage {
public:
    FakeRemotePage() : QLabel("remote") {}
    Kind sessionPageKind() const override { return Kind::remoteDesktop; }
    std::optional<int> currentDisplay() const override { return 0; }
};

TEST(TabBar, AMainWindowShowsTheMemberFullScreenButtonOnlyOnARemoteDesktopTab) {
    DesktopTabServices services;
    services.memberFullscreenButton = [] { return new QLabel("full screen"); };
    // Only the label goes through the translation. The key stays "Home", so the tab is still found
    // under that name while it shows "Start".
    services.translate = [](const QString &key) { return key == "Home" ? QString("Start") : key; };
    Window w(DesktopTabType::main, {}, services, {}, BuildKind{[] { return false; }, [] { return true; }});
    auto *place = w.bar->actionPanel()->fullscreenPlace();
    ASSERT_TRUE(place);
    w.ctl.add(tab("Home", false));
    TabInfo remote = tab("peer");
    // The label made by tab has no parent and would be left behind when the pointer is replaced,
    // so it is deleted first.
    delete remote.page;
    remote.page = new FakeRemotePage;
    w.ctl.add(remote);
    w.settle();
    EXPECT_TRUE(place->isVisible());
    EXPECT_EQ(w.tabWidget("Home")->shownLabel(), "Start") << "main-window labels are translated";
    EXPECT_TRUE(w.tabWidget("Home")->toolTip().isEmpty());
    w.ctl.jumpTo(0);
    w.settle();
    EXPECT_FALSE(place->isVisible());
    // Only indexes 0 and 1 exist. A selection beyond the end must be accepted and treated as
    // having no page.
    w.ctl.jumpTo(5);
    w.settle();
    EXPECT_FALSE(place->isVisible()) << "nothing for a selection out of range";

    DesktopTabOptions noMax;
    noMax.showMaximize = false;
    Window cm(DesktopTabType::cm, noMax, services);
    // The services still offer the button, but this window has no place for it at all, so callers
    // of fullscreenPlace have to expect null.
    EXPECT_EQ(cm.bar->actionPanel()->fullscreenPlace(), nullptr);
}

TEST(WindowFacilityTest, CloseInterceptionAndWindowStates) {
    QWidget top;
    auto *facility = new WindowFacility(&top);
    top.resize(300, 200);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    QStringList events;
    QObject::connect(facility, &WindowFacility::closeRequested, [&] { events << "close"; });
    QObject::connect(facility, &WindowFacility::maximized, [&] { events << "max"; });
    QObject::connect(facility, &WindowFacility::unmaximized, [&] { events << "unmax"; });
    QObject::connect(facility, &WindowFacility::enteredFullScreen, [&] { events << "fs"; });
    QObject::connect(facility, &WindowFacility::leftFullScreen, [&] { events << "unfs"; });

    facility->setPreventClose(true);
    EXPECT_FALSE(facility->requestClose());
    top.close();
    EXPECT_TRUE(top.isVisible()) << "every close request is intercepted";
    // requestClose and the widget's own close both end in one signal each, so a listener need not
    // know which way a request came.
    EXPECT_EQ(events, QStringList({"close", "close"}));
    events.clear();
    // Starts the list again with a single entry, which is why the final comparison begins with
    // "close" although no further close was requested.
    events << "close";

    facility->maximize();
    EXPECT_TRUE(facility->isMaximized());
    facility->unmaximize();
    facility->setFullScreen(true);
    EXPECT_TRUE(facility->isFullScreen());
    facility->setFullScreen(false);
    EXPECT_EQ(events, QStringList({"close", "max", "unmax", "fs", "unfs"}));

    facility->setAlwaysOnTop(true);
    EXPECT_TRUE(facility->isAlwaysOnTop());
    facility->setHiddenTitleBar(true);
    EXPECT_TRUE(facility->hasHiddenTitleBar());
    // Qt hides a shown widget when its window flags change, so the facility must see to it that
    // the window is visible again.
    EXPECT_TRUE(top.isVisible()) << "changing the frame keeps the window shown";

    facility->setPreventClose(false);
    EXPECT_TRUE(facility->requestClose());
    EXPECT_FALSE(top.isVisible());
}

} // namespace

namespace {

TEST(TabBar, FocusAndFullScreenRequestsGoThroughTheWindowState) {
    Window w(DesktopTabType::portForward);
    w.ctl.add(tab("a"));
    // The facility's signals are emitted by hand, so the test does not depend on the platform
    // giving this window the focus.
    emit w.facility->focused();
    EXPECT_TRUE(w.state.isFocused());
    emit w.facility->blurred();
    EXPECT_FALSE(w.state.isFocused());

    w.state.setFullscreen(true);
    EXPECT_TRUE(w.facility->isFullScreen()) << "asked of the native window";
    EXPECT_FALSE(w.bar->barArea()->isVisible());
    // A maximise report that arrives in full screen may not change the state. The resize edge is 0
    // for the same time and returns to 5 afterwards.
    w.state.setMaximized(true);
    EXPECT_FALSE(w.state.isMaximized()) << "ignored while full screen";
    EXPECT_EQ(w.state.resizeEdgeSize(), 0.0);
    w.state.setFullscreen(false);
    EXPECT_FALSE(w.facility->isFullScreen());
    EXPECT_EQ(w.state.resizeEdgeSize(), 5.0);
}

} // namespace

namespace {

TEST(TabBar, TheDropDownCloseMarkRunsTheTabsOwnCloseAction) {
    Window w(DesktopTabType::fileTransfer, {}, {}, {}, {}, 420);
    int closed = 0;
    auto first = tab("peer-0");
    first.onTabCloseButton = [&] { ++closed; };
    w.ctl.add(first);
    for (int i = 1; i < 12; ++i) w.ctl.add(tab(QString("peer-%1").arg(i)));
    auto *dropDown = w.bar->actionPanel()->dropDownButton();
    ASSERT_TRUE(runUntil([&] { return dropDown->isVisible(); }, 2000));
    runFor(600);
    ASSERT_TRUE(w.bar->existingInvisibleTab().contains("peer-0"));
    QTest::mouseClick(dropDown, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return w.bar->dropDownMenu() && w.bar->dropDownMenu()->isVisible(); }, 1000));
    // The first match is the row of the first hidden tab. That is peer-0, because the check above
    // found it hidden and it is first in tab order.
    auto *row = w.bar->dropDownMenu()->findChild<QWidget *>(QStringLiteral("tabDropDownRow"));
    ASSERT_TRUE(row);
    // The mark sits at the right end of the row, here 17 pixels from its edge and at half its
    // height.
    const QPoint mark(row->width() - 17, row->height() / 2);
    QTest::mouseMove(row, mark);
    runFor(20);
    QTest::mouseClick(row, Qt::LeftButton, {}, mark);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(w.ctl.indexOf("peer-0"), 0) << "the tab's own action decides";
    EXPECT_EQ(w.ctl.state().selected, 11) << "the mark does not select";
    EXPECT_TRUE(runUntil([&] { return !w.bar->dropDownMenu(); }, 1000));
}

} // namespace

namespace {

// ---- frameless windows ----

TEST(FramelessWindow, ItsOwnButtonsSitAtTheRightEndOfTheBar) {
    for (DesktopTabType type : {DesktopTabType::main, DesktopTabType::remoteScreen, DesktopTabType::fileTransfer}) {
        SCOPED_TRACE(int(type));
        Window w(type, {}, {}, {}, {}, 640, true);
        w.ctl.add(tab("a"));
        w.ctl.add(tab("b"));
        w.settle();
        QWidget *buttons = w.bar->windowButtons();
        ASSERT_TRUE(buttons->isVisible());
        const QRect at(buttons->mapTo(w.bar, QPoint(0, 0)), buttons->size());
        // QRect::right is left plus width minus 1, so a panel that ends flush with the bar gives
        // the bar's width minus 1.
        EXPECT_EQ(at.right(), w.bar->width() - 1) << "flush with the right edge";
        auto x = [&](const char *name) {
            auto *b = buttons->findChild<QWidget *>(name);
            return b ? b->mapTo(buttons, QPoint(0, 0)).x() : -1;
        };
        EXPECT_LT(x("windowMinimizeButton"), x("windowMaximizeButton"));
        EXPECT_LT(x("windowMaximizeButton"), x("windowCloseButton")) << "close is the last";
        EXPECT_GT(w.bar->strip()->mapTo(w.bar, QPoint(0, 0)).x(), -1);
        EXPECT_LT(w.bar->strip()->mapTo(w.bar, QPoint(0, 0)).x(), 5) << "no gap on the left";
    }
    Window framed(DesktopTabType::remoteScreen, {}, {}, {}, {}, 640, false);
    framed.ctl.add(tab("a"));
    EXPECT_FALSE(framed.bar->windowButtons()->isVisible()) << "the window manager draws them";
}

TEST(FramelessWindow, ItsButtonsMinimiseMaximiseAndClose) {
    CloseLog log;
    Window w(DesktopTabType::fileTransfer, {}, closeServices(log), TabWindowContext{7, 2}, {}, 640, true);
    w.ctl.add(tab("a"));
    w.settle();
    QWidget *buttons = w.bar->windowButtons();
    QTest::mouseClick(buttons->findChild<QWidget *>("windowMaximizeButton"), Qt::LeftButton);
    EXPECT_TRUE(w.facility->isMaximized());
    EXPECT_TRUE(w.state.isMaximized());
    QTest::mouseClick(buttons->findChild<QWidget *>("windowMaximizeButton"), Qt::LeftButton);
    EXPECT_FALSE(w.facility->isMaximized());
    EXPECT_FALSE(w.state.isMaximized());
    QTest::mouseClick(buttons->findChild<QWidget *>("windowCloseButton"), Qt::LeftButton);
    // The fake clock is not advanced here. A window that is not in full screen therefore has to be
    // hidden without waiting for the polls and the 700 ms delay.
    ASSERT_TRUE(runUntil([&] { return !w.top.isVisible(); }, 1000)) << "through the close flow";
    EXPECT_EQ(log.hiddenId, 7);
}

// Real pointer events of the native window, as the platform delivers them.
// Points are in the window as it was when the drag began: the pointer
// stays where it is on the screen while the window moves under it.
struct Pointer {
    QWindow *window;
    // Taken when the object is made and initialised from the member above it, so window has to
    // stay declared first. Make the object after the window has reached its start position.
    QPoint origin = window->position();
    // Turns a start-frame point into one in the window as it is now. In the left edge case the
    // window has moved from x 100 to 70 and the pointer to -29, so the local x is 100 - 29 - 70 =
    // 1, still on the edge.
    QPoint local(QPoint p) const { return origin + p - window->position(); }
    void move(QPoint p) { QTest::mouseMove(window, local(p)); }
    void press(QPoint p) { QTest::mousePress(window, Qt::LeftButton, {}, local(p)); }
    void release(QPoint p) { QTest::mouseRelease(window, Qt::LeftButton, {}, local(p)); }
    void drag(QPoint from, QPoint to) {
        move(from);
        press(from);
        // The stop halfway makes sure that movement is measured from the press. For a drag of 40,
        // adding the offsets 20 and 40 to the current frame would give 60.
        move((from + to) / 2);
        move(to);
        release(to);
    }
};

TEST(FramelessWindow, EdgesAndCornersResizeItWithThePointer) {
    struct Case {
        const char *name;
        QPoint from;    // in the 600 x 300 window
        QPoint by;      // pointer movement
        QRect expected; // relative to the start frame (100, 100, 600, 300)
        Qt::CursorShape cursor;
    };
    // A dragged edge moves while the opposite one stays: the left edge taken 30 to the left gives
    // x 70 and width 630, so the right side remains at 700. The point (8, 1) is outside the 5
    // pixel band on the left but inside it at the top, and being near the corner is enough to
    // resize both ways.
    const std::vector<Case> cases{
        {"right edge", {598, 150}, {40, 0}, {100, 100, 640, 300}, Qt::SizeHorCursor},
        {"left edge", {1, 150}, {-30, 0}, {70, 100, 630, 300}, Qt::SizeHorCursor},
        {"bottom edge", {300, 298}, {0, 25}, {100, 100, 600, 325}, Qt::SizeVerCursor},
        {"top edge", {300, 2}, {0, 20}, {100, 120, 600, 280}, Qt::SizeVerCursor},
        {"bottom right corner", {599, 299}, {30, 20}, {100, 100, 630, 320}, Qt::SizeFDiagCursor},
        {"top left corner, near it", {8, 1}, {-10, -10}, {90, 90, 610, 310}, Qt::SizeFDiagCursor},
        {"top right corner", {597, 3}, {10, -10}, {100, 90, 610, 310}, Qt::SizeBDiagCursor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Window w(DesktopTabType::remoteScreen, {}, {}, {}, {}, 600, true);
        w.ctl.add(tab("a"));
        w.top.setGeometry(100, 100, 600, 300);
        w.settle();
        ASSERT_EQ(w.facility->resizeEdge(), 5) << "the window state's edge size";
        Pointer pointer{w.top.windowHandle()};
        // Moves without pressing, so the cursor is checked for plain hovering before the drag
        // starts.
        pointer.move(c.from);
        EXPECT_EQ(w.top.windowHandle()->cursor().shape(), c.cursor);
        pointer.drag(c.from, c.from + c.by);
        w.settle();
        EXPECT_EQ(w.top.geometry(), c.expected);
    }
}

TEST(FramelessWindow, InsideTheBandThePointerReachesTheContentAndAMaximisedWindowHasNoBand) {
    Window w(DesktopTabType::remoteScreen, {}, {}, {}, {}, 600, true);
    int contentPresses = 0;
    auto *page = new QWidget;
    class Counting : public QObject {
    public:
        int *n;
        explicit Counting(int *n) : n(n) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::MouseButtonPress) ++*n;
            // Returning false passes the event on, so counting does not change what the page
            // receives.
            return false;
        }
    } counting(&contentPresses);
    TabInfo t = tab("a");
    t.page = page;
    w.ctl.add(std::move(t));
    w.top.setGeometry(100, 100, 600, 300);
    w.settle();
    page->installEventFilter(&counting);
    Pointer pointer{w.top.windowHandle()};
    // In a window 600 wide, 598 lies inside the 5 pixel band and 590 outside it. Both are at
    // height 200, well below the tab bar.
    const QPoint edge(598, 200), inside(590, 200);
    pointer.move(edge);
    pointer.press(edge);
    pointer.release(edge);
    EXPECT_EQ(contentPresses, 0) << "the band keeps its press";
    pointer.move(inside);
    EXPECT_NE(w.top.windowHandle()->cursor().shape(), Qt::SizeHorCursor) << "the content's cursor is back";
    pointer.press(inside);
    pointer.release(inside);
    EXPECT_EQ(contentPresses, 1);

    w.facility->maximize();
    w.settle();
    EXPECT_EQ(w.facility->resizeEdge(), 0);
    const QRect maximized = w.top.geometry();
    const QPoint maxEdge(w.top.width() - 2, 200);
    // Maximising may move the window, and a Pointer remembers the position it was made with, so a
    // new one is needed.
    Pointer still{w.top.windowHandle()};
    still.move(maxEdge);
    still.press(maxEdge);
    still.release(maxEdge);
    EXPECT_EQ(contentPresses, 2) << "no band while maximised";
    EXPECT_EQ(w.top.geometry(), maximized);
}

TEST(FramelessWindow, AWindowWithTheWindowManagersFrameOrAFixedSizeHasNoBand) {
    for (bool fixedSize : {false, true}) {
        SCOPED_TRACE(fixedSize);
        // The flag also decides the title bar: the first round has the window manager's frame and
        // a free size, the second has no frame but a fixed size. Either one alone must rule out
        // resizing.
        Window w(DesktopTabType::remoteScreen, {}, {}, {}, {}, 600, fixedSize);
        w.ctl.add(tab("a"));
        w.top.setGeometry(100, 100, 600, 300);
        if (fixedSize) w.top.setFixedSize(600, 300);
        w.settle();
        Pointer pointer{w.top.windowHandle()};
        // Starts at the point that widens the window in the right edge case, so an active band
        // would change the geometry.
        pointer.drag({598, 150}, {640, 150});
        EXPECT_EQ(w.top.geometry(), QRect(100, 100, 600, 300));
    }
}

} // namespace
