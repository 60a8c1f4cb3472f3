// The settings page's guard against a remote controller: the veil while a
// peer watches and the permissions allow holding it back, and the clicks
// swallowed right after a mouse move, on a hand-driven clock.
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/remote_click_guard.h"
#include "main_window_fixture.h"
#include "models/state_model.h"
#include "support/fake_clock.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

using K = SettingsTabKey;

class SettingsGuardTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        clock = std::make_shared<FakeClock>();
    }
    void TearDown() override {
        if (viewer > 0) velmora_sim_cm_remove_client(viewer, true);
        settings.reset();
        for (const char *key : {"access-mode", "allow-remote-config-modification"})
            awaitDone(core().mainSetOption(key, ""));
        velmora_sim_set_mouse_time(0);
        main->stateGlobal().activeConnectionCount.set(0);
        MainWindowTest::TearDown();
    }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
    void openPage() {
        settings = std::make_unique<DesktopSettingPage>(*main, K::general, nullptr, clock);
        settings->resize(900, 600);
        settings->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get()));
    }
    QWidget *area() { return settings->findChild<QWidget *>("SettingsArea"); }
    // The answer of the permission check the guard runs every second.
    bool permitsBlocking() {
        clock->advance(1000);
        runFor(60);
        return settings->guard().canBlock();
    }

    // The main window takes the count of incoming viewers from the core
    // every second, so they come and go there, not in the count.
    void setViewerWatching(bool watching) {
        if (watching && viewer <= 0) viewer = velmora_sim_cm_add_client(R"({"name": "Ann", "peer_id": "123456789"})");
        if (!watching && viewer > 0 && velmora_sim_cm_remove_client(viewer, true)) viewer = 0;
        ASSERT_TRUE(runUntil([&] { return main->stateGlobal().activeConnectionCount() == (watching ? 1 : 0); }));
    }

    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<DesktopSettingPage> settings;
    int64_t viewer = 0;
};

TEST_F(SettingsGuardTest, VeilFollowsPermissionsAndIncomingViewers) {
    struct Case {
        const char *common;
        const char *accessMode;
        const char *allowModify;
        bool canBlock;
    };
    const Case cases[] = {
        {"true", "view", "", false},  {"false", "full", "Y", true}, {"", "view", "Y", true}, {"", "full", "", false},
        {"other", "full", "", false}, {"", "custom", "Y", false},   {"", "", "", true},
    };
    openPage();
    ASSERT_NO_FATAL_FAILURE(setViewerWatching(true));
    for (const Case &c : cases) {
        // The control permissions answer once, for the next check.
        if (*c.common)
            velmora_sim_script_reply("main_get_common", (R"([0, ")" + std::string(c.common) + R"("])").c_str());
        awaitDone(core().mainSetOption("access-mode", c.accessMode));
        awaitDone(core().mainSetOption("allow-remote-config-modification", c.allowModify));
        EXPECT_EQ(permitsBlocking(), c.canBlock) << c.common << "/" << c.accessMode << "/" << c.allowModify;
        EXPECT_EQ(settings->guard().isVeiled(), c.canBlock);
        EXPECT_EQ(settings->guard().shield()->isVisible(), c.canBlock);
    }
    // Nobody watching: no veil, whatever the permissions say.
    ASSERT_NO_FATAL_FAILURE(setViewerWatching(false));
    EXPECT_FALSE(settings->guard().shield()->isVisible());
}

TEST_F(SettingsGuardTest, ClickRightAfterAMouseMoveIsSwallowed) {
    awaitDone(core().mainSetOption("access-mode", "view"));
    openPage();
    ASSERT_TRUE(runUntil([&] { return settings->guard().canBlock(); }));
    EXPECT_FALSE(settings->guard().shield()->isVisible()); // nobody watches: no veil

    // The pointer enters 50 ms after the peer moved the mouse.
    velmora_sim_set_mouse_time(double(clock->epochMs() - 50));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(area(), &enter);
    runFor(60);
    clock->advance(120);
    ASSERT_TRUE(runUntil([&] { return settings->guard().inputBlocked(); }));
    EXPECT_TRUE(settings->guard().shield()->isVisible());
    // A real click on the Display row, through the window, changes nothing.
    QToolButton *display = settings->tabRow(K::display);
    const QPoint at = display->mapTo(settings.get(), display->rect().center());
    QTest::mouseClick(settings->windowHandle(), Qt::LeftButton, {}, at);
    runFor(20);
    EXPECT_EQ(settings->currentPage(), K::general);

    // Leaving clears the block; a stamp older than 120 ms does not block.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(area(), &leave);
    EXPECT_FALSE(settings->guard().inputBlocked());
    EXPECT_FALSE(settings->guard().shield()->isVisible());
    velmora_sim_set_mouse_time(double(clock->epochMs() - 500));
    QApplication::sendEvent(area(), &enter);
    runFor(60);
    clock->advance(120);
    runFor(60);
    EXPECT_FALSE(settings->guard().inputBlocked());
    QTest::mouseClick(settings->windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(runUntil([&] { return settings->currentPage() == K::display; }));
}

TEST_F(SettingsGuardTest, ComingBackToTheForegroundChecksThePointer) {
    awaitDone(core().mainSetOption("access-mode", "view"));
    openPage();
    ASSERT_TRUE(runUntil([&] { return settings->guard().canBlock(); }));
    struct Case {
        Qt::ApplicationState state;
        qint64 mouseMovedAgoMs;
        bool blocked;
    };
    // Only a return to the foreground checks: going to the background keeps
    // whatever the last check found.
    const Case cases[] = {
        {Qt::ApplicationInactive, 50, false}, {Qt::ApplicationActive, 50, true}, {Qt::ApplicationInactive, 500, true},
        {Qt::ApplicationActive, 500, false},  {Qt::ApplicationActive, 10, true},
    };
    for (const Case &c : cases) {
        velmora_sim_set_mouse_time(double(clock->epochMs() - c.mouseMovedAgoMs));
        emit qApp->applicationStateChanged(c.state);
        runFor(60);
        clock->advance(120);
        if (c.blocked) ASSERT_TRUE(runUntil([&] { return settings->guard().inputBlocked(); })) << c.mouseMovedAgoMs;
        else runFor(60);
        EXPECT_EQ(settings->guard().inputBlocked(), c.blocked) << c.state << "/" << c.mouseMovedAgoMs;
        EXPECT_EQ(settings->guard().shield()->isVisible(), c.blocked) << c.state << "/" << c.mouseMovedAgoMs;
    }
}

} // namespace
} // namespace velmora::testing
