// A remote-desktop window's full screen and close, through the real window
// set: the window, its window state and its tab bar always tell the same.
#include "common/theme.h"
#include "common/widgets/dialog_buttons.h"
#include "desktop/tabs/tabbar_widget.h"
#include "models/state_model.h"
#include "platform/window_facility.h"
#include "remote_window_fixture.h"

#include <QAbstractButton>
#include <QTest>
#include <QWindow>

namespace velmora::testing {
namespace {

// Compares three views of one remote window: the real window, its state object and its tab bar.
// Changes are started from different ends, by message, by the window itself, by the state or by a
// button, and the tests poll until the views agree, because they need not change in the same step.
// The width of the resize edge is checked along with them: 0 while full screen or maximised, 5
// when windowed. Two further tests cover a close that the user cancels and the colours of the tab
// bar, which are measured on a grabbed picture.
struct Agreement {
    bool window;
    bool state;
    bool barShown;
};

Agreement fullScreenOf(AppInstance &sub, ConnectionTabPage &host) {
    return {sub.window().isFullScreen(), sub.stateGlobal().fullscreen(), host.tabBar()->barArea()->isVisible()};
}

// Waits until window, window state and tab bar all say full screen (or all
// say windowed).
bool agreeOn(AppInstance &sub, ConnectionTabPage &host, bool fullScreen) {
    // The bar is the inverse of the other two: full screen is {true, true, false} and windowed is
    // {false, false, true}. A mixed reading such as {true, false, true} keeps the wait going until
    // it times out and gives false.
    return settleUntil([&] {
        const Agreement a = fullScreenOf(sub, host);
        return a.window == fullScreen && a.state == fullScreen && a.barShown == !fullScreen;
    });
}

TEST_F(RemoteWindowTest, FullScreenAskedByMessageOrDoneByTheWindowLeavesWindowStateAndBarAgreeing) {
    const int id = open(a());
    ASSERT_GT(id, 0);
    ConnectionTabPage *host = tabHost(id);
    ASSERT_NE(host, nullptr);
    AppInstance &sub = *windows_->instance(id);
    ASSERT_TRUE(settleUntil([&] { return sub.window().isVisible(); }));
    // Starting from an agreed windowed state makes the first switch to full screen a real change.
    ASSERT_TRUE(agreeOn(sub, *host, false));

    struct Road {
        const char *name;
        std::function<void(bool)> go;
    };
    // The lambdas hold references to the locals above, so they are usable only within this test.
    // The message takes its flag as the text "true" or "false", not as a boolean.
    const std::vector<Road> roads{
        {"the window message", [&](bool on) { call(id, "set_fullscreen", on ? "true" : "false"); }},
        {"the window itself", [&](bool on) { on ? sub.window().showFullScreen() : sub.window().showNormal(); }},
        {"the window state", [&](bool on) { sub.stateGlobal().setFullscreen(on); }},
    };
    // Every road goes in and out again, which leaves the window as the next road needs it.
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        road.go(true);
        EXPECT_TRUE(agreeOn(sub, *host, true));
        EXPECT_EQ(sub.stateGlobal().resizeEdgeSize(), 0.0);
        EXPECT_EQ(sub.windowFacility().resizeEdge(), 0);
        road.go(false);
        EXPECT_TRUE(agreeOn(sub, *host, false));
        EXPECT_EQ(sub.windowFacility().resizeEdge(), 5) << "a windowed frameless window is resizable again";
    }
}

TEST_F(RemoteWindowTest, AWindowMaximisedByTheWindowManagerIsMaximisedInItsStateAndBar) {
    const int id = open(a());
    AppInstance &sub = *windows_->instance(id);
    ConnectionTabPage *host = tabHost(id);
    ASSERT_NE(host, nullptr);
    // Goes straight to the window, past the state object, as a window manager would. The state has
    // to learn of it from the window.
    sub.window().showMaximized();
    EXPECT_TRUE(settleUntil([&] { return sub.stateGlobal().isMaximized(); }));
    EXPECT_EQ(sub.windowFacility().resizeEdge(), 0);
    auto *maximize = host->tabBar()->findChild<QWidget *>("windowMaximizeButton");
    ASSERT_NE(maximize, nullptr);
    // The bar's own button restores the window, and the state follows.
    QTest::mouseClick(maximize, Qt::LeftButton);
    // Waits for both, since the button could restore the window and leave the state saying
    // maximised, or the other way round.
    EXPECT_TRUE(settleUntil([&] { return !sub.window().isMaximized() && !sub.stateGlobal().isMaximized(); }));
    EXPECT_EQ(sub.windowFacility().resizeEdge(), 5);
}

// Hidden buttons are passed over, so a dialog that exists but is not shown does not match. Null
// means not there yet, which lets the caller poll.
QAbstractButton *dialogButton(AppInstance &app, const QString &text) {
    for (auto *b : app.window().findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == text) return b;
    return nullptr;
}

TEST_F(RemoteWindowTest, AWindowManagerCloseRefusedByTheHostKeepsTheWindowAndItsTabs) {
    const int id = open(a());
    open(b());
    ConnectionTabPage *host = tabHost(id);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(livePage(id, a()), nullptr);
    ASSERT_NE(livePage(id, b()), nullptr);
    // Both tabs must be in place before the close, because the question this test cancels is asked
    // for two tabs.
    ASSERT_EQ(host->controller().length(), 2);
    AppInstance &sub = *windows_->instance(id);
    ASSERT_TRUE(settleUntil([&] { return sub.window().isVisible(); }));

    // As the window manager's close button does.
    sub.window().windowHandle()->close();
    QAbstractButton *cancel = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (cancel = dialogButton(sub, "Cancel")) != nullptr; }))
        << "two tabs ask before closing";
    QTest::mouseClick(cancel, Qt::LeftButton);
    // A refused close leaves no event to wait for. The pause lets a wrongly continued close take
    // effect before the window and its tabs are checked.
    settleFor(300);
    EXPECT_TRUE(sub.window().isVisible());
    EXPECT_EQ(host->controller().length(), 2);
    EXPECT_TRUE(main_->multiWindowManager().activeWindows().contains(id));
    EXPECT_TRUE(sub.windowFacility().isPreventClose()) << "the next close is intercepted again";
}

// Lightness runs from 0 (black) to 255 (white). All three are -1 when no tab is selected, a value
// that fails at least one check of either look.
struct TabShades {
    int background; // lightness beside the label
    int lightest;
    int darkest;
};

// What the selected tab shows, as painted inside its bar.
TabShades selectedTabShades(DesktopTab &bar) {
    TabWidget *selected = nullptr;
    for (TabWidget *w : bar.tabWidgets())
        if (w->isSelected()) selected = w;
    if (!selected) return {-1, -1, -1};
    const QImage bar_ = bar.barArea()->grab().toImage();
    const QRect r(selected->mapTo(bar.barArea(), QPoint(0, 0)), selected->size());
    // The grabbed picture is in device pixels while the rectangle is in logical ones. At a ratio
    // of 2 a tab at (10, 0) of 100 x 30 is cut out at (20, 0) with 200 x 60.
    const QImage tab = bar_.copy(QRect(r.topLeft() * bar_.devicePixelRatio(), r.size() * bar_.devicePixelRatio()));
    // The background is sampled 3 pixels from the left edge at half height. The extremes start at
    // the opposite ends, 0 and 255, so the first pixel visited replaces them.
    TabShades s{QColor(tab.pixel(3, tab.height() / 2)).lightness(), 0, 255};
    for (int y = 0; y < tab.height(); ++y)
        for (int x = 0; x < tab.width(); ++x) {
            const int l = QColor(tab.pixel(x, y)).lightness();
            s.lightest = std::max(s.lightest, l);
            s.darkest = std::min(s.darkest, l);
        }
    return s;
}

TEST_F(RemoteWindowTest, TheTabBarOfADarkWindowIsDarkAndFollowsAChangeOfLook) {
    EXPECT_TRUE(await(core().mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("dark"))).finished);
    const int id = open(a());
    ConnectionTabPage *host = tabHost(id);
    ASSERT_NE(host, nullptr);
    AppInstance &sub = *windows_->instance(id);
    ASSERT_TRUE(settleUntil([&] { return sub.window().isVisible() && !host->tabBar()->tabWidgets().isEmpty(); }));
    DesktopTab &bar = *host->tabBar();

    struct Look {
        ThemeMode mode;
        TabbarTheme expected;
        bool dark;
    };
    // The window already starts dark, so the first round checks the starting look, the second the
    // change to light and the third the way back.
    for (const Look &look :
         {Look{ThemeMode::dark, TabbarTheme::dark(), true}, Look{ThemeMode::light, TabbarTheme::light(), false},
          Look{ThemeMode::dark, TabbarTheme::dark(), true}}) {
        SCOPED_TRACE(look.dark ? "dark" : "light");
        sub.theme().themeMode.set(look.mode);
        settleFor(50);
        EXPECT_EQ(bar.theme().selectedText, look.expected.selectedText);
        EXPECT_EQ(bar.theme().selectedTabBackground, look.expected.selectedTabBackground);
        EXPECT_EQ(bar.theme().buttonIcon, look.expected.buttonIcon);
        const TabShades shades = selectedTabShades(bar);
        // Background and text are checked together: a bar that changed its background but kept the
        // old text colour would pass the first limit and miss the second.
        if (look.dark) {
            EXPECT_LT(shades.background, 80) << "a dark tab";
            EXPECT_GT(shades.lightest, 200) << "light text on it";
        } else {
            EXPECT_GT(shades.background, 180) << "a light tab";
            EXPECT_LT(shades.darkest, 60) << "dark text on it";
        }
    }
    // Empties the stored look again, so that it does not outlast this test.
    EXPECT_TRUE(await(core().mainSetLocalOption(QStringLiteral("theme"), QString())).finished);
}

} // namespace
} // namespace velmora::testing
