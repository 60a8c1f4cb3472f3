// How the application's windows end: a sub window opened from the connect
// menu and the main window, each closed by the window manager; the last one
// ends the application.
#include "desktop/tabs/tab_controller.h"
#include "main_window_fixture.h"
#include "platform/async_util.h"
#include "platform/window_facility.h"
#include "support/log_capture.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QTest>
#include <QWindow>

namespace velmora::testing {
namespace {

struct MenuKind {
    const char *name;
    bool fileTransfer, viewCamera, terminal, tunnel;
};

class LastWindow : public MainWindowTest, public ::testing::WithParamInterface<MenuKind> {
protected:
    // Opens a sub window of the kind as the connect menu does.
    AppInstance *openFromMenu(const MenuKind &k) {
        QTest::keyClicks(page->idField(), QString::fromStdString(demoPeer().value("id", std::string("123456789"))));
        page->onConnect(k.fileTransfer, k.viewCamera, k.terminal, k.tunnel);
        AppInstance *sub = nullptr;
        runUntil([&] {
            const auto ids = windows->subWindowIds();
            sub = ids.isEmpty() ? nullptr : windows->instance(ids.first());
            if (!sub || !sub->hasWindow() || !sub->window().isVisible()) return false;
            // Its screen is built once its start-up has run.
            auto *close = sub->window().findChild<QWidget *>("windowCloseButton");
            return close && close->isVisible();
        });
        return sub;
    }
    bool ended() { return main->windowServices().terminating(); }
};

TEST_P(LastWindow, ClosingTheMainWindowAndThenTheSubWindowEndsTheApplication) {
    AppInstance *sub = openFromMenu(GetParam());
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->windowFacility().hasHiddenTitleBar()) << "sub windows look like the main window";
    const int id = windows->subWindowIds().first();
    ASSERT_TRUE(runUntil([&] { return main->multiWindowManager().activeWindows().contains(id); }));

    main->window().windowHandle()->close();
    ASSERT_TRUE(runUntil([&] { return !main->window().isVisible(); }));
    runFor(100);
    EXPECT_FALSE(ended()) << "a window is still open";
    EXPECT_TRUE(sub->window().isVisible());

    sub->window().windowHandle()->close();
    ASSERT_TRUE(runUntil([&] { return ended(); }, 2000)) << "the last window closed ends the application";
    EXPECT_TRUE(runUntil([&] { return windows->subWindowIds().isEmpty(); }, 2000));
    EXPECT_FALSE(main->window().isVisible());
}

TEST_P(LastWindow, ClosingTheSubWindowFirstKeepsTheMainWindowRunning) {
    AppInstance *sub = openFromMenu(GetParam());
    ASSERT_NE(sub, nullptr);
    const int id = windows->subWindowIds().first();
    ASSERT_TRUE(runUntil([&] { return main->multiWindowManager().activeWindows().contains(id); }));
    // The window's own close button in its tab bar.
    auto *close = sub->window().findChild<QWidget *>("windowCloseButton");
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !main->multiWindowManager().activeWindows().contains(id); }));
    EXPECT_FALSE(sub->window().isVisible());
    EXPECT_TRUE(main->window().isVisible());
    EXPECT_FALSE(ended());

    // The same kind again: the hidden window comes back with the peer's tab
    // (terminals ask their windows and open a new one).
    page->idField()->clear();
    QTest::keyClicks(page->idField(), QString::fromStdString(demoPeer().value("id", std::string("123456789"))));
    page->onConnect(GetParam().fileTransfer, GetParam().viewCamera, GetParam().terminal, GetParam().tunnel);
    auto built = [](AppInstance *w) {
        auto *close = w->window().findChild<QWidget *>("windowCloseButton");
        return w->window().isVisible() && close && close->isVisible();
    };
    ASSERT_TRUE(runUntil([&] {
        for (int i : windows->subWindowIds())
            if (built(windows->instance(i)) && main->multiWindowManager().activeWindows().contains(i)) return true;
        return false;
    }));
    if (!GetParam().terminal) {
        EXPECT_EQ(windows->subWindowIds(), QList<int>{id}) << "reused";
        EXPECT_TRUE(sub->window().isVisible());
        EXPECT_EQ(sub->registry().find<DesktopTabController>()->length(), 1);
    }

    for (int i : windows->subWindowIds()) windows->instance(i)->window().windowHandle()->close();
    ASSERT_TRUE(runUntil([&] { return main->multiWindowManager().activeWindows() == QSet<int>{0}; }));
    main->window().windowHandle()->close();
    EXPECT_TRUE(runUntil([&] { return ended(); }, 2000));
}

TEST_P(LastWindow, TheInstanceEndingWhileTheLastCloseSavesTheWindowsIsNoFault) {
    AppInstance *sub = openFromMenu(GetParam());
    ASSERT_NE(sub, nullptr);
    const int id = windows->subWindowIds().first();
    ASSERT_TRUE(runUntil([&] { return main->multiWindowManager().activeWindows().contains(id); }));

    // Both windows go inactive as their closes make them, the sub window
    // still on the screen: the end begins with its position on its way to
    // the core.
    LogCapture log;
    for (int window : {id, 0})
        runDetached(main->multiWindowManager().unregisterActiveWindow(window), QStringLiteral("test: "));
    ASSERT_TRUE(ended());
    ASSERT_FALSE(log.contains(QStringLiteral("Start closing Velmora")));
    // The instance ends before the core answers; the answer reaches nothing.
    main.reset();
    windows.reset();
    runFor(100);
    EXPECT_FALSE(log.contains(QStringLiteral("Start closing Velmora")));
}

INSTANTIATE_TEST_SUITE_P(ConnectMenu, LastWindow,
                         ::testing::Values(MenuKind{"FileTransfer", true, false, false, false},
                                           MenuKind{"ViewCamera", false, true, false, false},
                                           MenuKind{"Terminal", false, false, true, false},
                                           MenuKind{"TcpTunneling", false, false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::testing
