// Member computers as tabs of the main window, through the real wiring: the
// whole main window on the stand-in core, a member signed in to the demo
// service whose access answers read the simulated peers.
#include "orvo/orvo_fixture.h"

#include "desktop/home/desktop_tab_page.h"
#include "desktop/orvo/orvo_workspace.h"
#include "desktop/remote/remote_page.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/native_model.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "root_views.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "utils/multi_window_manager.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QEnterEvent>
#include <QWidget>

using namespace velmora;
using namespace velmora::testing;

namespace {

class PortalWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        servers::MemberServiceOptions options;
        options.data = memberData();
        options.simPeersPath = simText(velmora_sim_peers_path());
        service = std::make_unique<servers::MemberService>(std::move(options));
        const std::string base = service->start();
        velmora_sim_set_core_config(nlohmann::json{{"member_service", base}}.dump().c_str());
        windows = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
        main = std::make_unique<ComposedAppInstance>();
        main->multiWindow = windows.get();
        main->platformFFI().bind();
        awaitDone(main->core().mainSetLocalOption(QStringLiteral("brisel-orvo-entry-v1"), QStringLiteral("member")));
        appMain(*main, {});
        ASSERT_TRUE(runUntil([&] { return main->hasWindow() && main->window().isVisible(); }));
        tabs = main->registry().find<DesktopTabController>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_NE(OrvoWorkspace::of(*main), nullptr) << "the outgoing-only edition attaches the workspace";
        awaitDone(main->orvoController().login(kMemberEmail, kMemberPassword, false));
        ASSERT_TRUE(main->orvoController().signedIn());
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        if (tabs) OrvoWorkspace::closeMemberTabs(*main);
        runFor(50);
        main.reset();
        windows.reset();
        runFor(10);
        velmora_sim_set_core_config("{}");
        service.reset();
    }
    QStringList keys() const {
        QStringList out;
        for (const auto &t : tabs->state().tabs) out << t.key;
        return out;
    }

    std::unique_ptr<servers::MemberService> service;
    std::unique_ptr<MultiWindowFacility> windows;
    std::unique_ptr<AppInstance> main;
    DesktopTabController *tabs = nullptr;
};

TEST_F(PortalWorkspaceTest, ConnectOpensTheComputerBesideHomeAndASecondOpenSelectsIt) {
    EXPECT_TRUE(OrvoWorkspace::homeSelected(*main));
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    ASSERT_EQ(tabs->length(), 2);
    const QString id = tabs->state().tabs[1].key;
    EXPECT_EQ(tabs->state().tabs[1].label, QStringLiteral("Studio"));
    EXPECT_EQ(tabs->state().selected, 1);
    EXPECT_FALSE(OrvoWorkspace::homeSelected(*main));
    auto *page = qobject_cast<RemotePage *>(tabs->pageOf(id));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->launchedByToken());
    EXPECT_EQ(OrvoWorkspace::remoteIds(*main), QStringList{id});
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("session_add_sync").empty(); }));
    EXPECT_EQ(loggedCalls("session_add_sync").size(), 1u);

    tabs->jumpTo(0);
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    EXPECT_EQ(tabs->length(), 2) << "the tab is selected, not made again";
    EXPECT_EQ(tabs->state().selected, 1);
    runFor(100);
    EXPECT_EQ(loggedCalls("session_add_sync").size(), 1u) << "the second token starts no session";

    // A direct connection's password is no launch token: it gets a window of its own.
    EXPECT_FALSE(OrvoWorkspace::open(*main, QStringLiteral("123123123"), QStringLiteral("secret")));
    EXPECT_FALSE(OrvoWorkspace::open(*main, QStringLiteral("123123123"), std::nullopt));
    EXPECT_EQ(tabs->length(), 2);
}

TEST_F(PortalWorkspaceTest, AMemberTabLaysAToolbarOverItsPageThatFollowsThePointer) {
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    ASSERT_EQ(tabs->length(), 2);
    const QString id = tabs->state().tabs[1].key;
    auto *page = qobject_cast<RemotePage *>(tabs->pageOf(id));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->toolbar() != nullptr; })) << "the toolbar comes with the first layout";
    RemoteToolbar *bar = page->toolbar();
    EXPECT_EQ(bar->config().id, id);
    EXPECT_EQ(bar->ffi(), &page->ffi());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(page->pointerRegion(), &enter);
    EXPECT_TRUE(bar->pointerOverImage());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(page->pointerRegion(), &leave);
    EXPECT_FALSE(bar->pointerOverImage());
    // Keyboard recovery reaches the member's page as it does a connection tab's.
    ASSERT_TRUE(bar->config().recoverKeyboard && bar->config().reassertKeyboardGrab);
    bar->config().recoverKeyboard();
    bar->config().reassertKeyboardGrab();
    runFor(50);
    EXPECT_EQ(tabs->length(), 2);
}

TEST_F(PortalWorkspaceTest, SigningOutClosesTheMemberTabs) {
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    ASSERT_EQ(tabs->length(), 2);
    awaitDone(main->orvoController().logout());
    ASSERT_TRUE(runUntil([&] { return tabs->length() == 1; }));
    EXPECT_EQ(keys(), QStringList{QStringLiteral("Home")});
    EXPECT_TRUE(OrvoWorkspace::remoteIds(*main).isEmpty());
}

TEST_F(PortalWorkspaceTest, ClosingTheWindowAsksOnlyWhileMemberTabsAreOpen) {
    EXPECT_TRUE(awaitValue(OrvoWorkspace::closeWindow(*main))) << "no member tab: no question";
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    awaitDone(main->core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
    EXPECT_TRUE(awaitValue(OrvoWorkspace::closeWindow(*main)));
    EXPECT_EQ(keys(), QStringList{QStringLiteral("Home")}) << "the member tabs closed with the window";
}

} // namespace
