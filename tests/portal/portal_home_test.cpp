// The Home tab of the outgoing-only edition through the real wiring: the
// whole main window on the stand-in core, pointed at the demo service.
#include "orvo/orvo_fixture.h"

#include "common/formatter/id_formatter.h"
#include "desktop/home/connection_page.h"
#include "desktop/home/desktop_home_page.h"
#include "desktop/home/desktop_tab_page.h"
#include "desktop/orvo/orvo_home.h"
#include "desktop/orvo/orvo_page.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/native_model.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "root_views.h"
#include "shell/composed_app_instance.h"
#include "support/sub_window_shutdown.h"
#include "utils/window_connection_router.h"
#include "velmora_sim.h"

#include <QTest>
#include <QWidget>

using namespace velmora;
using namespace velmora::testing;

namespace {

class PortalHomeTest : public OrvoTest {
protected:
    void start(const QString &entry) {
        velmora_sim_set_core_config(nlohmann::json{{"member_service", base().toStdString()}}.dump().c_str());
        windows = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
        main = std::make_unique<ComposedAppInstance>();
        main->multiWindow = windows.get();
        main->platformFFI().bind();
        awaitDone(main->core().mainSetLocalOption(QStringLiteral("brisel-orvo-entry-v1"), entry));
        appMain(*main, {});
        ASSERT_TRUE(runUntil([&] { return main->hasWindow() && main->window().isVisible(); }));
        home = main->window().findChild<DesktopHomePage *>();
        ASSERT_NE(home, nullptr);
        ASSERT_NE(home->portal(), nullptr);
    }
    void TearDown() override {
        if (windows) closeSubWindows(*windows);
        runFor(20);
        main.reset();
        windows.reset();
        runFor(10);
        velmora_sim_set_core_config("{}");
    }
    std::unique_ptr<MultiWindowFacility> windows;
    std::unique_ptr<AppInstance> main;
    DesktopHomePage *home = nullptr;
};

TEST_F(PortalHomeTest, ASpinnerUntilTheRestoreThenThePortalWithTheConnectionEntry) {
    // The list answer waits, so the restore of a remembered sign-in runs on.
    servers::ScriptedReply slow = reply(401, envelope(401, nullptr, "登入已失效，請重新登入"), 1);
    slow.stallBeforeHeadMs = 600;
    service().script("GET", "/api/remote/computers", slow);
    start(QStringLiteral("trial"));
    // No remembered record: the restore ends at once.
    ASSERT_TRUE(runUntil([&] { return home->portal()->page() != nullptr; }));
    OrvoPage *page = home->portal()->page();
    EXPECT_EQ(page->body(), OrvoPage::Body::manual);
    ASSERT_NE(home->connectionPage(), nullptr);
    EXPECT_TRUE(home->connectionPage()->isVisible());
    EXPECT_TRUE(page->isAncestorOf(home->connectionPage()));
    EXPECT_TRUE(page->versionText()->text().endsWith(QStringLiteral("-r37")));
}

TEST_F(PortalHomeTest, AnIdALinkSetsBeforeTheConnectionEntryExistsReachesItsField) {
    start(QString());
    ASSERT_TRUE(runUntil([&] { return home->portal()->page() != nullptr; }));
    OrvoPage *page = home->portal()->page();
    ASSERT_EQ(page->body(), OrvoPage::Body::entryChoice);
    // The entry is not made for the first picture.
    EXPECT_EQ(home->connectionPage(), nullptr);
    // What a link to a peer does with the window's id field.
    IDTextEditingController *field = main->connectionRouter().idTextController();
    ASSERT_NE(field, nullptr);
    field->setId(QStringLiteral("123456789"));
    EXPECT_EQ(field->id(), QStringLiteral("123456789"));
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::trial), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return home->connectionPage() && home->connectionPage()->isVisible(); }));
    // The last remote id the entry fills in when empty does not replace it.
    runFor(50);
    EXPECT_EQ(home->connectionPage()->idField()->text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(main->connectionRouter().idTextController(), field);
    EXPECT_EQ(field->edit(), home->connectionPage()->idField());
}

TEST_F(PortalHomeTest, AChoiceIsStoredForTheNextStart) {
    start(QString());
    ASSERT_TRUE(runUntil([&] { return home->portal()->page() != nullptr; }));
    OrvoPage *page = home->portal()->page();
    ASSERT_EQ(page->body(), OrvoPage::Body::entryChoice);
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::member), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        return main->core().mainGetLocalOption(QStringLiteral("brisel-orvo-entry-v1")) == QLatin1String("member");
    }));
    EXPECT_EQ(page->body(), OrvoPage::Body::signIn);
    // The settings button opens the Settings tab.
    QTest::mouseClick(page->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return main->window().findChild<DesktopSettingPage *>() != nullptr; }));
}

} // namespace
