// The Home page's shared views on a real main window: the block that holds
// local input back while a peer's mouse is in use, and the warning,
// powered-by line and logo above "Your Desktop".
#include "common/widgets/small_views.h"
#include "desktop/instance_services.h"
#include "main_window_fixture.h"
#include "support/fake_clock.h"
#include "support/operation_log.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

namespace velmora::testing {
namespace {

class HomeViewsTest : public MainWindowTest {
protected:
    void enter(QWidget *w) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w, &e);
    }
    void leave(QWidget *w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
    // A click where the "more" button is, through the window, as the pointer does.
    void clickMore() {
        QWidget *more = home->moreButton();
        QWidget *top = more->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, more->mapTo(top, more->rect().center()));
        runFor(20);
    }
};

TEST_F(HomeViewsTest, APeersRecentMouseHoldsThePageBackUntilThePointerLeaves) {
    auto clock = std::make_shared<FakeClock>();
    clock->setEpochStart(1'800'000'000'000);
    RemoteBlock *block = home->remoteBlock();
    ASSERT_NE(block, nullptr);
    block->setClock(clock);
    DesktopTabController &tabs = tabPage->controller();
    struct Case {
        const char *what;
        qint64 stampBefore; // how long before the check the peer's mouse moved
        bool blocked;
    };
    const Case cases[] = {{"50 ms before", 50, true}, {"200 ms before", 200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        velmora_sim_set_mouse_time(double(clock->epochMs() - c.stampBefore));
        velmora_sim_clear_operation_log();
        enter(block);
        ASSERT_TRUE(runUntil([&] { return clock->activeTimers() == 1; })) << "asked, stamped, now waiting";
        clock->advance(120);
        ASSERT_TRUE(runUntil([&] { return !loggedCalls("main_get_mouse_time").empty(); }));
        runFor(20);
        EXPECT_EQ(home->blocked()(), c.blocked);
        EXPECT_EQ(block->masked(), c.blocked);
        EXPECT_EQ(block->prevent()->shield()->isVisible(), c.blocked);
        // While held back a click on "more" opens no Settings tab.
        clickMore();
        EXPECT_EQ(tabs.length(), c.blocked ? 1 : 2);
        if (tabs.length() == 2) tabs.closeBy(QStringLiteral("Settings"));
        runFor(20);
        tabs.jumpTo(0);
        leave(block);
        EXPECT_FALSE(home->blocked()());
        EXPECT_FALSE(block->prevent()->shield()->isVisible());
    }
    // Leaving while a check still runs: its late answer blocks nothing.
    velmora_sim_set_mouse_time(double(clock->epochMs() - 50));
    velmora_sim_clear_operation_log();
    enter(block);
    ASSERT_TRUE(runUntil([&] { return clock->activeTimers() == 1; }));
    leave(block);
    clock->advance(120);
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("main_get_mouse_time").empty(); }));
    runFor(20);
    EXPECT_FALSE(home->blocked()());
    velmora_sim_set_mouse_time(0);
    // A check that a pointer's arrival started (the clicks on "more" come
    // through the window) waits on this clock: let it end before the clock goes.
    clock->advance(120);
    EXPECT_TRUE(runUntil([&] { return clock->activeTimers() == 0; }));
    runFor(20);
}

TEST_F(HomeViewsTest, ThePaneShowsTheWarningAndPoweredByLineByTheirRules) {
    // preset password, "remove-preset-password-warning", custom client
    // → the warning box, the powered-by line.
    struct Case {
        bool preset;
        const char *removeWarning;
        bool customClient;
        const char *hidePowered;
        bool warning, powered;
    };
    const Case cases[] = {
        {true, "N", false, nullptr, true, false},
        {true, "Y", true, nullptr, false, true},
        {true, nullptr, true, "N", false, true},
        {false, "N", true, "Y", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.preset << "/" << (c.removeWarning ? c.removeWarning : "unset") << "/"
                                          << c.customClient << "/" << (c.hidePowered ? c.hidePowered : "unset"));
        nlohmann::json config = {{"edition", {{"outgoing_only", false}, {"custom_client", c.customClient}}},
                                 {"preset_password", c.preset},
                                 {"buildin_options", nlohmann::json::object()}};
        if (c.removeWarning) config["buildin_options"]["remove-preset-password-warning"] = c.removeWarning;
        if (c.hidePowered) config["buildin_options"]["hide-powered-by-me"] = c.hidePowered;
        TearDown();
        startMainWindow(config.dump().c_str());
        auto *warning = home->findChild<PresetPasswordWarning *>();
        ASSERT_NE(warning, nullptr);
        ASSERT_TRUE(runUntil([&] { return warning->state() != PresetPasswordWarning::State::asking; }));
        EXPECT_EQ(warning->state() == PresetPasswordWarning::State::warning, c.warning);
        EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("poweredByLine")) != nullptr, c.powered);
        // Top to bottom: warning, (powered-by line,) logo, then the tip.
        auto *logo = home->findChild<Logo *>();
        ASSERT_NE(logo, nullptr);
        EXPECT_FALSE(logo->shownAsset().isEmpty());
        QWidget *pane = home->findChild<QScrollArea *>(QStringLiteral("HomeLeftPane"))->widget();
        auto *column = static_cast<QBoxLayout *>(pane->layout());
        EXPECT_EQ(column->itemAt(0)->widget(), warning);
        EXPECT_EQ(column->indexOf(logo), c.customClient ? 2 : 1);
    }
}

} // namespace
} // namespace velmora::testing
