// The peer browser on the main window's home page: tab clicks, the stored
// choices, the visibility menu and the list that follows the current tab.
#include "desktop/peers/peer_tab_page.h"
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"

#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

TEST(PeerCardUiTypeOption, NumbersPickTheLayoutAndTextKeepsBigTiles) {
    const struct {
        const char *stored;
        PeerUiType layout;
    } cases[] = {{"", PeerUiType::grid},     {"0", PeerUiType::grid},  {"1", PeerUiType::tile},
                 {"2", PeerUiType::list},    {"7", PeerUiType::list},  {"-1", PeerUiType::list},
                 {"tile", PeerUiType::grid}, {"1.5", PeerUiType::grid}};
    for (const auto &c : cases) EXPECT_EQ(peerCardUiTypeFromOption(c.stored), int(c.layout)) << c.stored;
}

class PeerTabPageTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        browser = page->findChild<PeerTabPage *>();
        ASSERT_NE(browser, nullptr);
    }
    void TearDown() override {
        for (int i = 0; i < kPeerTabCount; ++i) model().setTabVisible(i, true);
        awaitDone(main->core().setLocalUiOption(QStringLiteral("peer-tab-index"), QString()));
        MainWindowTest::TearDown();
    }
    PeerTabModel &model() { return main->globalFFI().peerTabModel; }
    void click(int tab) {
        QToolButton *b = browser->tabButton(tab);
        ASSERT_NE(b, nullptr) << tab;
        QTest::mouseClick(b, Qt::LeftButton);
        runFor(30);
    }
    PeerTabPage *browser = nullptr;
};

TEST_F(PeerTabPageTest, TabClickShowsItsListAndStoresTheIndex) {
    click(int(PeerTabIndex::lan));
    EXPECT_EQ(model().currentTab(), int(PeerTabIndex::lan));
    ASSERT_NE(browser->currentView(), nullptr);
    EXPECT_EQ(browser->currentView()->tab(), PeerTabIndex::lan);
    EXPECT_EQ(main->core().getLocalUiOption(QStringLiteral("peer-tab-index")), "2");
    // Discovered loads its stored list and then scans.
    ASSERT_TRUE(runUntil([] { return !loggedCalls("main_discover").empty(); }));
    EXPECT_FALSE(loggedCalls("main_load_lan_peers").empty());
    // The sort menu is hidden on Recent only.
    EXPECT_FALSE(browser->findChild<QToolButton *>("peerSort")->isHidden());
    click(int(PeerTabIndex::recent));
    EXPECT_TRUE(browser->findChild<QToolButton *>("peerSort")->isHidden());
}

TEST_F(PeerTabPageTest, ClickOnTheCurrentTabKeepsItsCachedPeers) {
    click(int(PeerTabIndex::fav));
    auto peer = std::make_shared<Peer>();
    peer->id = QStringLiteral("424242");
    model().setCurrentTabCachedPeers({peer});
    runFor(10);
    click(int(PeerTabIndex::fav));
    EXPECT_EQ(model().currentTabCachedPeers().size(), 1);
    click(int(PeerTabIndex::lan));
    EXPECT_TRUE(model().currentTabCachedPeers().isEmpty() ||
                model().currentTabCachedPeers().front()->id != QStringLiteral("424242"));
}

TEST_F(PeerTabPageTest, HiddenTabsComeBackFromTheEmptyArea) {
    std::unique_ptr<QMenu> menu(browser->buildVisibilityMenu());
    const auto entries = menu->actions();
    ASSERT_EQ(entries.size(), model().visibleEnabledOrderedIndexs().size());
    for (QAction *a : entries) a->setChecked(false);
    runFor(30);
    EXPECT_TRUE(model().visibleEnabledOrderedIndexs().isEmpty());
    EXPECT_EQ(browser->currentView(), nullptr);
    menu.reset();
    QWidget *empty = browser->findChild<QWidget *>("peerEmptyArea");
    ASSERT_TRUE(empty->isVisible());
    QTest::mousePress(empty, Qt::RightButton, {}, QPoint(10, 10));
    QMenu *reopened = nullptr;
    ASSERT_TRUE(runUntil([&] {
        reopened = browser->findChild<QMenu *>("peerTabVisibilityMenu");
        return reopened && reopened->isVisible();
    }));
    // Checking an entry keeps the menu open and shows the tab again.
    reopened->actions().front()->trigger();
    runFor(30);
    EXPECT_EQ(model().visibleEnabledOrderedIndexs().size(), 1);
    EXPECT_NE(browser->currentView(), nullptr);
    reopened->close();
}

} // namespace
} // namespace velmora::testing
