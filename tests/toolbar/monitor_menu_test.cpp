// Choosing the peer's display from the toolbar on real remote tabs against
// the stand-in core: the switch that steps through the displays, the
// miniature of the displays, where each control shows, and what a press in
// the monitor menu does (nothing, this tab, or a window of its own).
#include "toolbar/menu_rows.h"
#include "toolbar/toolbar_fixture.h"

#include "common/shared_state.h"
#include "desktop/toolbar/monitor_menu.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "models/cursor_model.h"
#include "models/peer_info.h"
#include "models/registry_tags.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmora::testing {
namespace {

using toolbar::IconMenuButton;
using toolbar::IconSubmenuButton;
using toolbar::MenuDivider;
using toolbar::MonitorCycle;
using toolbar::ToolbarMenu;

// Three displays side by side; the third of scale 2 (1000 x 640 pixels, a
// desktop of 500 x 320).
const nlohmann::json kThreeDisplays = {{"version", "1.4.8"},
                                       {"displays",
                                        {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}},
                                         {{"x", 160}, {"y", 0}, {"width", 128}, {"height", 96}},
                                         {{"x", 288}, {"y", 0}, {"width", 200}, {"height", 128}, {"scale", 2}}}}};

class MonitorMenuTest : public ToolbarSessionTest {
protected:
    // The options are the process's: the next case starts from the defaults.
    void TearDown() override {
        setLocal("allow-monitor-switch-main-toolbar", false);
        setLocal("allow-monitor-switch-min-toolbar", false);
        awaitDone(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
        ToolbarSessionTest::TearDown();
    }
    FFI &ffi() { return page_->ffi(); }
    QString peerId() { return ffi().peerId(); }
    int currentDisplay() {
        RegistryTags tags(windows_->instance(windowId_)->registry());
        return CurrentDisplayState::find(tags, peerId())();
    }
    // The displays the peer sends frames of.
    nlohmann::json shownDisplays() { return screenOf(ffi().sessionId())["shown_displays"]; }
    // The bar's widget of that name; a rebuilt one's predecessor may wait
    // hidden for its deletion.
    // A new one shows once the event loop has run.
    template <typename W> W *inBar(const char *name) {
        W *found = nullptr;
        settleUntil(
            [&] {
                auto *bar = page_->toolbar()->bar();
                for (W *w : bar ? bar->findChildren<W *>(QString::fromLatin1(name)) : QList<W *>())
                    if (!w->isHidden()) found = w;
                return found != nullptr;
            },
            200);
        return found;
    }
    static bool shown(QWidget *w) { return w && w->isVisibleTo(w->window()); }
    // The bar's display switch once it tells the tooltip: the bar rebuilds the
    // switch a while after the tab's state has the new display, and until then
    // the one that shows still names the display before.
    IconMenuButton *switchTelling(const QString &tooltip) {
        QPointer<IconMenuButton> button;
        settleUntil([&] {
            button = inBar<IconMenuButton>("mainMonitorSwitchButton");
            return shown(button) && button->toolTip() == tooltip;
        });
        return button;
    }
    void click(QWidget *w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settleFor(20);
    }
    void setLocal(const char *key, bool on) {
        awaitDone(core().mainSetLocalOption(QString::fromLatin1(key), on ? QStringLiteral("Y") : QString()));
    }
    // What the slots read is read again when the session's model says it changed.
    void refresh() {
        emit ffi().ffiModel().changed();
        settleFor(30);
    }
    ToolbarMenu *openSubmenu() {
        QPointer<IconSubmenuButton> b;
        settleUntil([&] {
            if (!b) b = inBar<IconSubmenuButton>("monitorSubmenu");
            if (!b) return false;
            if (!b->openMenu()) QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
            return b && b->openMenu() && b->openMenu()->isVisible();
        });
        return b ? b->openMenu() : nullptr;
    }
};

TEST_F(MonitorMenuTest, TheSwitchStepsThroughTheDisplaysAndFromAllToTheFirst) {
    ASSERT_TRUE(openPage(peer(kThreeDisplays)));
    setLocal("allow-monitor-switch-main-toolbar", true);
    refresh();
    ASSERT_TRUE(openMonitorInTheSameTab(1, ffi(), ffi().ffiModel().pi));
    settleUntil([&] { return currentDisplay() == 1; });
    const MonitorCycle cycle(peerId(), ffi());
    EXPECT_EQ(cycle.total(), 3);
    EXPECT_EQ(cycle.label(), "2");
    EXPECT_EQ(cycle.tooltip(), "Switch display (2/3)");

    // Through the bar's button, as the user presses it.
    for (int expected : {2, 0, 1}) {
        const QString tooltip = "Switch display (" + QString::number(currentDisplay() + 1) + "/3)";
        auto *button = switchTelling(tooltip);
        ASSERT_TRUE(shown(button));
        EXPECT_EQ(button->toolTip(), tooltip);
        click(button);
        settleUntil([&] { return currentDisplay() == expected && shownDisplays() == nlohmann::json{expected}; });
        EXPECT_EQ(currentDisplay(), expected);
        EXPECT_EQ(shownDisplays(), nlohmann::json{expected});
    }
    EXPECT_EQ(ffi().ffiModel().lastSelectedDisplay, std::optional<int>(1)) << "each step is the user's choice";

    ASSERT_TRUE(openMonitorInTheSameTab(kAllDisplayValue, ffi(), ffi().ffiModel().pi));
    // The peer is asked for all displays after the tab has chosen them.
    settleUntil([&] { return currentDisplay() == kAllDisplayValue && shownDisplays() == nlohmann::json{0, 1, 2}; });
    EXPECT_EQ(cycle.label(), "*");
    EXPECT_EQ(shownDisplays(), (nlohmann::json{0, 1, 2}));
    click(switchTelling(cycle.tooltip()));
    settleUntil([&] { return currentDisplay() == 0; });
    EXPECT_EQ(currentDisplay(), 0);
}

TEST_F(MonitorMenuTest, ADisplayThePeerDoesNotHaveIsRefused) {
    ASSERT_TRUE(openPage(peer(kThreeDisplays)));
    velmora_sim_clear_operation_log();
    LogCapture log;
    for (int bad : {3, -2}) EXPECT_FALSE(openMonitorInTheSameTab(bad, ffi(), ffi().ffiModel().pi)) << bad;
    settleFor(50);
    EXPECT_TRUE(loggedCalls("session_switch_display").empty());
    EXPECT_FALSE(ffi().ffiModel().lastSelectedDisplay);
    EXPECT_EQ(currentDisplay(), 0);
    EXPECT_TRUE(log.contains("Display 3 is not among the 3 displays"));
}

TEST_F(MonitorMenuTest, TheMiniatureDrawsDisplaysAtTheirDesktopSize) {
    std::vector<Display> displays(3);
    displays[0] = {.x = 0, .y = 0, .width = 1280, .height = 720};
    displays[1] = {.x = 1280, .y = 0, .width = 1024, .height = 768};
    displays[2] = {.x = 2304, .y = 0, .width = 1600, .height = 1000, .scale = 2};
    const auto layout = toolbar::monitorsMiniatureLayout(displays, getDisplaysRect(displays, true, false));
    // 32 high: the tallest display (768) takes three quarters of it, 4 px above and below.
    const double s = 32.0 / 768 * 0.75;
    ASSERT_EQ(layout.boxes.size(), 3u);
    EXPECT_EQ(layout.boxes[0].rect, QRectF(4, 4, 1280 * s, 720 * s));
    EXPECT_EQ(layout.boxes[1].rect, QRectF(4 + 1280 * s, 4, 1024 * s, 768 * s));
    EXPECT_EQ(layout.boxes[2].rect, QRectF(4 + 2304 * s, 4, 800 * s, 500 * s))
        << "placed at its own position, drawn at half its pixels";
    EXPECT_DOUBLE_EQ(layout.size.width(), (2304 + 800) * s + 8);
    EXPECT_DOUBLE_EQ(layout.size.height(), 32);
    EXPECT_TRUE(toolbar::monitorsMiniatureLayout({}, std::nullopt).boxes.empty());

    // The session's miniature hands its width back; the submenu button is that wide.
    ASSERT_TRUE(openPage(peer(kThreeDisplays)));
    double width = 0;
    const QPixmap pm = toolbar::monitorsMiniature(ffi(), 0, Qt::black, width);
    const double t = 32.0 / 100 * 0.75;
    EXPECT_DOUBLE_EQ(width, (288 + 100) * t + 8);
    EXPECT_NEAR(pm.deviceIndependentSize().width(), width, 1);
    auto *submenu = inBar<IconSubmenuButton>("monitorSubmenu");
    ASSERT_TRUE(submenu);
    EXPECT_NEAR(submenu->width(), width + 4, 1);
}

TEST_F(MonitorMenuTest, WhereEachControlShows) {
    struct Case {
        const char *what;
        int displays;
        const char *privacy;
        bool mainOption, minOption, collapsed, multiUi, onBar;
        bool row3, row5, handle, all, divider, check;
    } cases[] = {
        {"plain", 3, "", false, false, false, true, false, false, true, false, true, true, true},
        {"bar switch on", 3, "", true, false, false, true, false, true, true, false, true, true, true},
        {"collapsed, both on", 3, "", true, true, true, true, false, false, false, true, false, false, false},
        {"collapsed, only the small one on", 3, "", false, true, true, true, false, false, false, false, false, false,
         false},
        {"one display", 1, "", true, true, false, true, false, false, false, false, false, false, false},
        {"one display, collapsed", 1, "", true, true, true, true, false, false, false, false, false, false, false},
        {"privacy that holds the display", 3, "privacy_mode_impl_virtual_display", true, true, false, true, false,
         false, false, false, false, false, false},
        {"privacy that holds it, collapsed", 3, "privacy_mode_impl_virtual_display", true, true, true, true, false,
         false, false, false, false, false, false},
        {"privacy that lets it switch", 3, "privacy_mode_impl_mag", true, false, false, true, false, true, true, false,
         true, true, true},
        {"an old peer", 3, "", true, false, false, false, false, true, true, false, false, false, false},
        {"buttons on the bar", 3, "", false, false, false, true, true, false, true, false, true, false, false},
        {"buttons on the bar, old peer", 3, "", false, false, false, false, true, false, true, false, false, false,
         false},
    };
    ASSERT_TRUE(openPage(peer(kThreeDisplays)));
    RemoteToolbar *toolbar = page_->toolbar();
    const QString threeDisplays = QString::fromStdString(kThreeDisplays["displays"].dump());
    const QString oneDisplay = QString::fromStdString(nlohmann::json::array({kThreeDisplays["displays"][0]}).dump());
    RegistryTags tags(windows_->instance(windowId_)->registry());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setLocal("allow-monitor-switch-main-toolbar", c.mainOption);
        setLocal("allow-monitor-switch-min-toolbar", c.minOption);
        awaitDone(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"),
                                                  c.onBar ? QStringLiteral("Y") : QString()));
        ffi().ffiModel().handleSyncPeerInfo(
            nlohmann::ordered_json{{"name", "sync_peer_info"},
                                   {"displays", (c.displays == 3 ? threeDisplays : oneDisplay).toStdString()}},
            ffi().sessionId(), peerId());
        // As a peer of a version without several UI sessions reports it.
        ffi().ffiModel().pi.isSupportMultiUiSession = c.multiUi;
        PrivacyModeState::find(tags, peerId()).set(QString::fromLatin1(c.privacy));
        toolbar->state().collapse.set(c.collapsed);
        refresh();
        settleUntil([&] { return bool(toolbar->bar()) != c.collapsed; });

        EXPECT_EQ(shown(toolbar->bar() ? inBar<QWidget>("mainMonitorSwitchButton") : nullptr), c.row3);
        EXPECT_EQ(shown(toolbar->bar() ? inBar<QWidget>("monitorMenu") : nullptr), c.row5);
        EXPECT_EQ(shown(toolbar->handle()->findChild<QWidget *>("minimizedMonitorSwitch")), c.handle);
        if (c.collapsed || !c.row5) continue;
        if (c.onBar) {
            EXPECT_EQ(shown(inBar<QWidget>("monitor:all")), c.all);
            EXPECT_TRUE(shown(inBar<QWidget>("monitor:2")));
            EXPECT_FALSE(inBar<QWidget>("monitorSubmenu"));
            continue;
        }
        ToolbarMenu *menu = openSubmenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(bool(menu->findChild<QWidget *>("monitor:all")), c.all);
        EXPECT_EQ(bool(menu->findChild<MenuDivider *>()), c.divider);
        EXPECT_EQ(bool(menu->findChild<QWidget *>("displaysAsIndividualWindows")), c.check);
        EXPECT_EQ(menu->findChild<QWidget *>("monitor:1")->toolTip(), "Monitor #2");
        menu->close();
        settleFor(20);
    }
    PrivacyModeState::find(tags, peerId()).set(QString());
}

// A display plugged in brings the monitor menu: the bar takes its new
// length, and its last button stays in view.
TEST_F(MonitorMenuTest, TheBarGrowsWhenTheMonitorMenuComes) {
    const nlohmann::json one = {{"displays", {kThreeDisplays["displays"][0]}}};
    ASSERT_TRUE(openPage(peer(one)));
    RemoteToolbar *toolbar = page_->toolbar();
    EXPECT_FALSE(inBar<QWidget>("monitorMenu"));
    const int before = toolbar->content()->width();
    ffi().ffiModel().handleSyncPeerInfo(
        nlohmann::ordered_json{{"name", "sync_peer_info"}, {"displays", kThreeDisplays["displays"].dump()}},
        ffi().sessionId(), peerId());
    ASSERT_TRUE(inBar<QWidget>("monitorMenu"));
    settleUntil([&] { return toolbar->content()->width() > before; });
    EXPECT_GT(toolbar->content()->width(), before);
    EXPECT_EQ(toolbar->content()->size(), toolbar->content()->sizeHint());
    auto *scroll = toolbar->bar()->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "nothing of the bar is scrolled out of view";
}

TEST_F(MonitorMenuTest, APressShowsTheDisplayHereOrInAWindowOfItsOwn) {
    ASSERT_TRUE(openPage(peer(kThreeDisplays)));
    // The current display: nothing happens, and the submenu closes.
    velmora_sim_clear_operation_log();
    ToolbarMenu *menu = openSubmenu();
    ASSERT_TRUE(menu);
    QPointer<ToolbarMenu> open(menu);
    click(menu->findChild<QWidget *>("monitor:0"));
    settleUntil([&] { return !open || !open->isVisible(); });
    EXPECT_FALSE(open && open->isVisible());
    EXPECT_TRUE(loggedCalls("session_switch_display").empty());

    // In the submenu: this tab, the pointer moved onto the display, the choice remembered.
    menu = openSubmenu();
    click(menu->findChild<QWidget *>("monitor:1"));
    settleUntil([&] { return currentDisplay() == 1 && shownDisplays() == nlohmann::json{1}; });
    EXPECT_EQ(shownDisplays(), nlohmann::json{1});
    EXPECT_EQ(ffi().ffiModel().lastSelectedDisplay, std::optional<int>(1));
    EXPECT_EQ(ffi().cursorModel()->x(), 161) << "the pointer went onto display 2";

    // On the bar: this tab, the pointer left where it is.
    awaitDone(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y")));
    refresh();
    click(inBar<QWidget>("monitor:2"));
    settleUntil([&] { return currentDisplay() == 2; });
    EXPECT_EQ(ffi().ffiModel().lastSelectedDisplay, std::optional<int>(2));
    EXPECT_EQ(ffi().cursorModel()->x(), 161);
    awaitDone(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
    refresh();

    // As individual windows: the main window opens display 1 in another remote window.
    awaitDone(core().sessionSetDisplaysAsIndividualWindows(ffi().sessionId(), QStringLiteral("Y")));
    const auto before = windows_->subWindowIds();
    menu = openSubmenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->findChild<toolbar::CkbMenuButton *>("displaysAsIndividualWindows")->value());
    click(menu->findChild<QWidget *>("monitor:0"));
    int other = -1;
    settleUntil([&] {
        for (int id : windows_->subWindowIds())
            if (!before.contains(id)) other = id;
        return other != -1 && livePage(other, peerId());
    });
    ASSERT_NE(other, -1) << "a second remote window";
    RemotePage *second = livePage(other, peerId());
    ASSERT_TRUE(second);
    settleUntil([&] { return screenOf(second->ffi().sessionId())["shown_displays"] == nlohmann::json{0}; });
    EXPECT_EQ(second->ffi().ffiModel().pi.currentDisplay, 0);
    EXPECT_EQ(screenOf(second->ffi().sessionId())["shown_displays"], nlohmann::json{0});
    EXPECT_EQ(currentDisplay(), 2) << "this tab keeps its display";
}

} // namespace
} // namespace velmora::testing
