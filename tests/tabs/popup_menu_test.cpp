/*
 * Opens real popup menus over a plain widget, sends them mouse and key events through QTest and
 * checks callbacks, switch states and geometry. open() builds the items and returns an OpenMenu,
 * whose task becomes ready once the menu has closed; items() and clickEntry() then reach the
 * entries in the menu's body. Closing and asynchronous setters finish in the event loop, so the
 * tests wait for them with runUntil, and use runFor where nothing is supposed to happen.
 */
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"

#include "support/test_support.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::testing::runFor;
using velmora::testing::runUntil;

namespace {

// The QPointer turns null when the menu is deleted, so a test that has clicked something checks
// m.menu before it uses it. The task can still be asked after that.
struct OpenMenu {
    QPointer<LocalPopupMenu> menu;
    QCoro::Task<void> task;
    bool closed() const { return task.isReady(); }
};

OpenMenu open(QWidget *context, const std::vector<std::shared_ptr<MenuEntryBase>> &entries, QPoint at,
              MenuConfig conf = {}) {
    OpenMenu m;
    auto items = buildMenuItems(entries, context, conf);
    // The callback has to run inside this call: the next line already reads m.menu, and the lambda
    // holds a reference to the local m, which must not be used after open() returns. The empty
    // rectangle makes the anchor a single point.
    m.task = showMenu(context, items, QRect(at, QSize(0, 0)), {}, [&](LocalPopupMenu *menu) { m.menu = menu; });
    EXPECT_TRUE(m.menu);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m.menu.data()));
    return m;
}

// Needs a menu that still exists. The tests index the result in the order in which the entries
// were passed to open().
QList<PopupMenuItem *> items(const OpenMenu &m) { return m.menu->body()->findChildren<PopupMenuItem *>(); }

void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }

// QTest hands the click to the widget given; a pointer would land on the
// entry's own button inside the item.
void clickEntry(PopupMenuItem *item) { click(item->child()); }

// The position is capped so that the menu ends at the edge: x 750 becomes 800 - 120 = 680, and y
// 560 becomes 600 - 80 = 520. Right to left, the point is the menu's right edge, so 300 gives 300
// - 120 = 180, while 50 would give -70 and is raised to 0.
TEST(LocalPopupMenu, PlacementKeepsTheMenuOnTheAreaFlushWithItsEdges) {
    const QRect area(0, 0, 800, 600);
    const QSize size(120, 80);
    struct Case {
        const char *name;
        QRect position;
        bool rtl;
        QPoint expect;
    } cases[] = {
        {"inside", QRect(100, 100, 0, 0), false, {100, 100}},
        {"nearRightEdge", QRect(750, 100, 0, 0), false, {680, 100}},
        {"nearBottomEdge", QRect(100, 560, 0, 0), false, {100, 520}},
        {"rightToLeftAlignsTheRightEdge", QRect(300, 100, 0, 0), true, {180, 100}},
        {"rightToLeftNearTheLeftEdge", QRect(50, 100, 0, 0), true, {0, 100}},
    };
    for (const auto &c : cases) EXPECT_EQ(localMenuPosition(c.position, size, c.rtl, area), c.expect) << c.name;
    // The cap itself is negative here, 800 - 900 = -100, so the lower bound of 0 has to win over
    // it.
    EXPECT_EQ(localMenuPosition(QRect(10, 10, 0, 0), QSize(900, 700), false, area), QPoint(0, 0))
        << "a menu larger than the area starts at its top-left corner";
}

TEST(LocalPopupMenu, OpenedNearTheRightScreenEdgeItIsShiftedNotMirrored) {
    QWidget context;
    context.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint at(screen.right() - 10, screen.top() + 100);
    auto m = open(&context,
                  {MenuEntryButton::create(MenuEntryButton::text("Connect"), [] {}),
                   MenuEntryButton::create(MenuEntryButton::text("Transfer file"), [] {})},
                  at);
    const QRect g = m.menu->frameGeometry();
    // QRect::right() is the last column inside the rectangle, so equal values mean that no gap is
    // left.
    EXPECT_EQ(g.right(), screen.right()) << "flush with the edge";
    EXPECT_EQ(g.top(), at.y());
    // The point is 10 pixels left of the last column, so a flush menu starts at at.x() - width +
    // 11. A mirrored one would end at the point and fail this check.
    EXPECT_GT(g.left(), at.x() - g.width()) << "not mirrored to the left of the point";
    m.menu->close();
}

TEST(LocalPopupMenu, IsExactlyAsWideAsItsWidestItem) {
    QWidget context;
    context.show();
    MenuConfig conf;
    auto m = open(&context,
                  {MenuEntryButton::create(MenuEntryButton::text("Go"), [] {}), MenuEntryDivider::create(),
                   MenuEntryButton::create(MenuEntryButton::text("Stop"), [] {})},
                  QPoint(100, 100), conf);
    int widest = 0;
    for (auto *item : items(m)) widest = std::max(widest, item->sizeHint().width());
    EXPECT_EQ(m.menu->width(), widest);
    EXPECT_LT(m.menu->width(), 112);
    // The sum is 59 with a default MenuConfig, so a change of the default item height shows up
    // here.
    EXPECT_EQ(m.menu->height(), 20 + 3 + 20 + 16) << "items, divider and 8 above and below";
    m.menu->close();
}

// The third argument of create decides whether a click closes the menu, the fourth is called when
// it does. "Stay" passes false, so its dismissed callback must stay silent although one is given.
TEST(LocalPopupMenu, AButtonEntryClosesTheMenuOnlyWhenAskedAndThenProceeds) {
    QWidget context;
    context.show();
    QStringList log;
    auto stay = MenuEntryButton::create(
        MenuEntryButton::text("Stay"), [&] { log << "proceed-stay"; }, false, [&] { log << "dismissed-stay"; });
    auto go = MenuEntryButton::create(
        MenuEntryButton::text("Go"), [&] { log << "proceed-go"; }, true, [&] { log << "dismissed-go"; });
    auto m = open(&context, {stay, go}, QPoint(100, 100));
    auto list = items(m);
    ASSERT_EQ(list.size(), 2);
    clickEntry(list[0]);
    EXPECT_EQ(log, QStringList{"proceed-stay"});
    EXPECT_TRUE(m.menu && m.menu->isVisible());
    EXPECT_FALSE(m.closed());
    clickEntry(list[1]);
    // The order matters: the entry reports the dismissal before its action runs. The items fetched
    // before the first click are still usable because that click left the menu open.
    EXPECT_EQ(log, QStringList({"proceed-stay", "dismissed-go", "proceed-go"}));
    EXPECT_TRUE(runUntil([&] { return m.closed(); }, 1000)) << "the menu's future completes";
}

TEST(LocalPopupMenu, AnyItemClosesTheMenuAndCompletesItsFuture) {
    QWidget context;
    context.show();
    bool tapped = false;
    OpenMenu m;
    QList<QWidget *> list{new PopupMenuItem(new QLabel("Plain item"), 32, [&] { tapped = true; })};
    m.task = showMenu(&context, list, QRect(120, 120, 1, 1), {}, [&](LocalPopupMenu *menu) { m.menu = menu; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m.menu.data()));
    // This item holds a bare label instead of an entry's button, so the click goes to the item
    // itself. Its callback runs during the click, while the closing is awaited below.
    click(list[0]);
    EXPECT_TRUE(tapped);
    EXPECT_TRUE(runUntil([&] { return m.closed(); }, 1000));

    // Escape closes as well.
    auto again = open(&context, {MenuEntryButton::create(MenuEntryButton::text("x"), [] {})}, QPoint(50, 50));
    QTest::keyClick(again.menu.data(), Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] { return again.closed(); }, 1000));
}

TEST(LocalPopupMenu, ADisabledEntryIsGreyAndDoesNothing) {
    QWidget context;
    context.show();
    // Both entries share this one flag, so a single set() later enables them together.
    auto enabled = std::make_shared<Rx<bool>>(false);
    int proceeded = 0;
    int set = 0;
    QLabel *label = nullptr;
    auto button = MenuEntryButton::create(
        [&](const MenuTextStyle &style) -> QWidget * {
            // The builder runs again when the flag changes, and each run repoints label, so the
            // later checks read the new label and not the replaced one.
            label = new QLabel("Delete");
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, style.color);
            label->setPalette(pal);
            return label;
        },
        [&] { ++proceeded; }, true, {}, enabled);
    auto value = std::make_shared<Rx<bool>>(false);
    auto sw = MenuEntrySwitchSync::create(
        "Show remote cursor", value,
        [&](bool) -> QCoro::Task<void> {
            ++set;
            co_return;
        },
        false, {}, enabled);
    auto m = open(&context, {button, sw}, QPoint(100, 100));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::gray));
    auto list = items(m);
    clickEntry(list[0]);
    auto *box = m.menu->body()->findChild<MenuCheckBox *>();
    ASSERT_TRUE(box);
    click(box);
    clickEntry(list[1]);
    // Gives a setter that was started by mistake time to run, so that the zero counts below mean
    // something.
    runFor(50);
    EXPECT_EQ(proceeded, 0);
    EXPECT_EQ(set, 0);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(m.menu && m.menu->isVisible());

    // Enabling it later takes effect in the open menu.
    enabled->set(true);
    runFor(20);
    ASSERT_TRUE(label) << "rebuilt with the enabled style";
    EXPECT_NE(label->palette().color(QPalette::WindowText), QColor(Qt::gray));
    // The items outlive the rebuild; clickEntry asks the item for its child at the time of the
    // click and so hits the new one.
    clickEntry(list[0]);
    EXPECT_EQ(proceeded, 1);
}

TEST(MenuSwitch, ShowsWhatTheGetterReportsAfterAChange) {
    QWidget context;
    context.show();
    bool stored = false;
    bool setterWorks = false;
    int reads = 0;
    auto sw = MenuEntrySwitch::create(
        "Lock after session end",
        [&]() -> QCoro::Task<bool> {
            ++reads;
            co_return stored;
        },
        [&](bool v) -> QCoro::Task<void> {
            // The delay puts the store's change after the click has returned. A switch that read
            // the getter without waiting for the setter would show the old value in the last part
            // of the test.
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            if (setterWorks) stored = v;
        });
    // This read happens before any menu is opened, so the later counts start from 1.
    EXPECT_TRUE(runUntil([&] { return reads == 1; }, 1000)) << "read once at construction";
    auto m = open(&context, {sw}, QPoint(100, 100));
    auto *box = m.menu->body()->findChild<MenuCheckBox *>();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());

    // The store refuses: the box keeps the old state.
    click(box);
    EXPECT_TRUE(runUntil([&] { return reads == 2; }, 1000));
    // The counter rises when the getter starts; the extra time lets its answer reach the box
    // before the box is checked.
    runFor(20);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(sw->value()->value());

    // The store takes it: the box follows the getter; a click on the row works too.
    setterWorks = true;
    clickEntry(items(m)[0]);
    EXPECT_TRUE(runUntil([&] { return box->isChecked(); }, 1000));
    EXPECT_EQ(reads, 3);
    EXPECT_TRUE(m.menu && m.menu->isVisible()) << "dismissOnClicked is false";
    m.menu->close();
}

TEST(MenuSwitch, TheSyncSwitchSetsTheCallersFlagOnceTheSetterFinished) {
    QWidget context;
    context.show();
    auto flag = std::make_shared<Rx<bool>>(false);
    bool dismissed = false;
    // The setter takes 100 ms so that the menu can close while the change is still under way. The
    // flag must turn true only after that, which shows that the change doesn't depend on the open
    // menu.
    auto sw = MenuEntrySwitchSync::create(
        "Mute", flag, [&](bool) -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(100)); },
        true, [&] { dismissed = true; });
    auto m = open(&context, {sw}, QPoint(100, 100));
    clickEntry(items(m)[0]);
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(runUntil([&] { return m.closed(); }, 1000)) << "closed before the change is through";
    EXPECT_FALSE(flag->value());
    EXPECT_TRUE(runUntil([&] { return flag->value(); }, 1000)) << "the change finishes after the menu is gone";
}

TEST(MenuButtonTest, RunsItsActionAndTracksHover) {
    QWidget top;
    int pressed = 0;
    auto *button = new MenuButton(
        QIcon(), "More", [&] { ++pressed; }, QColor(Qt::transparent), QColor(0xFFE0E0E0), {}, &top);
    top.resize(100, 60);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    QTest::mouseMove(button, button->rect().center());
    // The hover state follows from events that the loop delivers, so it is awaited; the click
    // below acts at once.
    EXPECT_TRUE(runUntil([&] { return button->isHovered(); }, 1000));
    click(button);
    EXPECT_EQ(pressed, 1);
}

} // namespace

namespace {

TEST(LocalPopupMenu, Screenshot) {
    QWidget context;
    context.show();
    auto on = std::make_shared<Rx<bool>>(true);
    auto off = std::make_shared<Rx<bool>>(false);
    auto m = open(&context,
                  {MenuEntryButton::create(
                       MenuEntryButton::text("Connect"), [] {}, true, {}, {}, QMargins(12, 0, 12, 0)),
                   MenuEntryButton::create(
                       MenuEntryButton::text("Transfer file"), [] {}, true, {}, {}, QMargins(12, 0, 12, 0)),
                   MenuEntryDivider::create(),
                   MenuEntrySwitchSync::create(
                       "Show remote cursor", on, [](bool) -> QCoro::Task<void> { co_return; }, false, {}, {},
                       QMargins(12, 0, 12, 0)),
                   MenuEntrySwitchSync::create(
                       "Mute", off, [](bool) -> QCoro::Task<void> { co_return; }, false, {},
                       std::make_shared<Rx<bool>>(false), QMargins(12, 0, 12, 0))},
                  QPoint(100, 100), MenuConfig{28, 12, std::nullopt, QColor(0xFF2C8CFF)});
    // Covers a checked, an unchecked, an enabled and a disabled entry in one picture. Only the
    // saving is checked, not how the menu looks.
    EXPECT_TRUE(m.menu->grab().save(velmora::testing::screenshotPath(QStringLiteral("local_menu.png"))));
    m.menu->close();
}

} // namespace
