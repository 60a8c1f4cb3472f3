// The peer tab model: stored choices read field by field, the tab bar's
// visible order, and Shift-range selection over the current list.
#include "common/ui_services.h"
#include "desktop/instance_services.h"
#include "generated_bridge/velmora_impl.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "support/log_capture.h"

#include <QSignalSpy>

namespace velmora::testing {
namespace {

class PeerTabModelTest : public MainWindowTest {
protected:
    // The options outlive a test in the shared home folder.
    void SetUp() override {
        MainWindowTest::SetUp();
        for (const char *key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index", "peer-sorting"}) setUi(key, "");
    }
    VelmoraImpl &core() { return main->core(); }
    void setUi(const char *key, const char *value) {
        auto t = core().setLocalUiOption(QString::fromLatin1(key), QString::fromLatin1(value));
        ASSERT_FALSE(await(std::move(t)).error);
    }
    std::unique_ptr<PeerTabModel> fresh() { return std::make_unique<PeerTabModel>(&core()); }
    static QList<int> order(const PeerTabModel &m) { return {m.tabOrder().begin(), m.tabOrder().end()}; }
    static PeerList peers(std::initializer_list<const char *> ids) {
        PeerList out;
        for (const char *id : ids) {
            auto p = std::make_shared<Peer>();
            p->id = QString::fromLatin1(id);
            out << p;
        }
        return out;
    }
    static QStringList selectedIds(const PeerTabModel &m) {
        QStringList out;
        for (const auto &p : m.selectedPeers()) out << p->id;
        return out;
    }
};

TEST_F(PeerTabModelTest, StoredChoicesFallBackFieldByField) {
    const struct {
        const char *visible, *order, *index;
        QList<bool> shown;
        QList<int> order_;
        int current;
        const char *log;
    } cases[] = {
        {"", "", "", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0, nullptr},
        {"", "[4,3,2,1,0]", "3", {true, true, true, true, true}, {4, 3, 2, 1, 0}, 3, nullptr},
        {"",
         "[0,1,1,3,4]",
         "",
         {true, true, true, true, true},
         {0, 1, 2, 3, 4},
         0,
         "failed to get peer tab order list: "},
        {"",
         "[0,1,2,3]",
         "",
         {true, true, true, true, true},
         {0, 1, 2, 3, 4},
         0,
         "failed to get peer tab order list: "},
        {"",
         "[0,\"1\",2,3,4]",
         "",
         {true, true, true, true, true},
         {0, 1, 2, 3, 4},
         0,
         "failed to get peer tab order list: "},
        {"", "not json", "", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0, "failed to get peer tab order list: "},
        // A text element keeps its default; only the false one hides.
        {"[true,\"no\",false,true,true]", "", "", {true, true, false, true, true}, {0, 1, 2, 3, 4}, 0, nullptr},
        {"[false,false]",
         "",
         "",
         {true, true, true, true, true},
         {0, 1, 2, 3, 4},
         0,
         "failed to get peer tab visible list:"},
        {"{", "", "", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0, "failed to get peer tab visible list:"},
        {"", "", "x7", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0, nullptr},
        {"", "", "5", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0, nullptr},
        {"", "", "-1", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0, nullptr},
        // A stored current tab that is hidden gives way to the first shown one in order.
        {"[true,false,true,true,true]",
         "[1,4,0,2,3]",
         "1",
         {true, false, true, true, true},
         {1, 4, 0, 2, 3},
         4,
         nullptr},
        // With every tab hidden the stored tab stays current.
        {"[false,false,false,false,false]", "", "2", {false, false, false, false, false}, {0, 1, 2, 3, 4}, 2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.visible) + " | " + c.order + " | " + c.index);
        setUi("peer-tab-visible", c.visible);
        setUi("peer-tab-order", c.order);
        setUi("peer-tab-index", c.index);
        LogCapture log;
        auto m = fresh();
        EXPECT_EQ(m->isVisibleEnabled(), c.shown);
        EXPECT_EQ(order(*m), c.order_);
        EXPECT_EQ(m->currentTab(), c.current);
        if (c.log) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.log)));
        } else {
            EXPECT_FALSE(log.contains(QStringLiteral("failed to get peer tab")));
        }
    }
}

TEST_F(PeerTabModelTest, BuildFlagsAndDiscoveryOptionRemoveTabs) {
    velmora_sim_set_core_config(
        R"({"edition": {"outgoing_only": false, "disable_ab": true, "disable_group_panel": false}})");
    auto m = fresh();
    EXPECT_EQ(m->enabledFlags(), (QList<bool>{true, true, true, false, true}));
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false, "disable_account": true}})");
    auto setting = core().mainSetLocalOption(QStringLiteral("disable-discovery-panel"), QStringLiteral("Y"));
    ASSERT_FALSE(await(std::move(setting)).error);
    m = fresh();
    EXPECT_EQ(m->enabledFlags(), (QList<bool>{true, true, false, false, false}));
    EXPECT_EQ(m->visibleEnabledOrderedIndexs(), (QList<int>{0, 1}));
    // A disabled tab may be shown by the user and still stays out of the bar,
    // and never becomes current.
    m->setTabVisible(3, false);
    m->setTabVisible(0, false);
    EXPECT_EQ(m->currentTab(), 1);
    m->setTabVisible(3, true);
    EXPECT_EQ(m->visibleEnabledOrderedIndexs(), (QList<int>{1}));
    EXPECT_EQ(m->currentTab(), 1);
    auto clearing = core().mainSetLocalOption(QStringLiteral("disable-discovery-panel"), QString());
    ASSERT_FALSE(await(std::move(clearing)).error);
}

TEST_F(PeerTabModelTest, HidingAndShowingTabsMovesTheCurrentTabAndIsStored) {
    setUi("peer-tab-order", "[2,0,1,3,4]");
    auto m = fresh();
    m->setCurrentTab(1);
    QSignalSpy changed(m.get(), &PeerTabModel::changed);
    m->setTabVisible(1, false);
    EXPECT_EQ(m->currentTab(), 2); // first shown in order
    for (int i : {0, 2, 3, 4}) m->setTabVisible(i, false);
    EXPECT_TRUE(m->visibleEnabledOrderedIndexs().isEmpty());
    EXPECT_EQ(m->currentTab(), 4); // the last one hidden stays current
    m->setTabVisible(2, true);
    EXPECT_EQ(m->currentTab(), 2); // the only shown tab becomes current
    EXPECT_EQ(changed.count(), 6);
    m->setTabVisible(2, true); // unchanged: ignored
    m->setTabVisible(7, false);
    EXPECT_EQ(changed.count(), 6);
    ASSERT_TRUE(runUntil([&] {
        return core().getLocalUiOption(QStringLiteral("peer-tab-visible")) == "[false,false,true,false,false]";
    }));
    // The next window starts from what was stored.
    EXPECT_EQ(fresh()->currentTab(), 2);
}

TEST_F(PeerTabModelTest, ReorderMovesAmongShownTabsAroundHiddenOnes) {
    const struct {
        QList<int> hidden;
        int from, to;
        QList<int> order;
    } cases[] = {
        // First shown tab dragged behind the last one, a hidden tab between.
        {{3}, 0, 4, {1, 2, 3, 4, 0}}, {{}, 4, 0, {4, 0, 1, 2, 3}}, {{}, 0, 2, {1, 0, 2, 3, 4}},
        {{1}, 2, 0, {3, 0, 1, 2, 4}}, {{}, 0, 9, {0, 1, 2, 3, 4}}, // outside the shown tabs: ignored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        setUi("peer-tab-order", "");
        setUi("peer-tab-visible", "");
        auto m = fresh();
        for (int h : c.hidden) m->setTabVisible(h, false);
        m->reorder(c.from, c.to);
        EXPECT_EQ(order(*m), c.order);
    }
    setUi("peer-tab-visible", "");
    auto m = fresh();
    m->reorder(0, 5);
    ASSERT_TRUE(runUntil([&] { return core().getLocalUiOption(QStringLiteral("peer-tab-order")) == "[1,2,3,4,0]"; }));
}

TEST_F(PeerTabModelTest, ShiftRangesSelectAndDeselect) {
    auto m = fresh();
    const PeerList list = peers({"a", "b", "c", "d", "e"});
    m->setCurrentTabCachedPeers(list);
    runFor(5);
    ASSERT_EQ(m->currentTabCachedPeers().size(), 5);

    m->select(list[1]); // outside multi-selection: nothing
    EXPECT_TRUE(m->selectedPeers().isEmpty());

    m->setMultiSelectionMode(true);
    const struct {
        int clicked;
        bool shift;
        QStringList selected;
    } steps[] = {
        {1, false, {"b"}},
        {3, true, {"b", "c", "d"}},      // adds the range
        {0, true, {"b", "c", "d", "a"}}, // from the anchor d back to a, no duplicates
        {2, true, {"d"}},                // c was selected: removes a..c
        {2, false, {"d", "c"}},          // a plain toggle
        {2, false, {"d"}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.clicked);
        m->setShiftDown(s.shift);
        m->select(list[s.clicked]);
        EXPECT_EQ(selectedIds(*m), s.selected);
        EXPECT_EQ(m->lastSelectedId(), list[s.clicked]->id);
    }
    // An anchor no longer listed makes a Shift-click a plain toggle.
    m->setCurrentTabCachedPeers(peers({"d", "e"}));
    runFor(5);
    const PeerList shorter = m->currentTabCachedPeers();
    m->setShiftDown(false);
    m->select(std::make_shared<Peer>(*list[0])); // "a", not listed now
    m->setShiftDown(true);
    m->select(shorter[1]);
    EXPECT_EQ(selectedIds(*m), (QStringList{"d", "a", "e"}));

    m->selectAll();
    EXPECT_EQ(selectedIds(*m), (QStringList{"d", "e"}));
    m->setMultiSelectionMode(false);
    EXPECT_TRUE(m->selectedPeers().isEmpty());
    EXPECT_EQ(m->lastSelectedId(), "");
}

TEST_F(PeerTabModelTest, NotifiesOnlyForWhatListenersShow) {
    auto m = fresh();
    QSignalSpy changed(m.get(), &PeerTabModel::changed);
    m->setShiftDown(true); // outside multi-selection: no rebuild
    m->setShiftDown(false);
    m->setCurrentTab(0);
    EXPECT_EQ(changed.count(), 0);
    // The cached list notifies a turn later, and only between empty and not.
    m->setCurrentTabCachedPeers(peers({"a"}));
    EXPECT_EQ(changed.count(), 0);
    runFor(5);
    EXPECT_EQ(changed.count(), 1);
    m->setCurrentTabCachedPeers(peers({"a", "b"}));
    runFor(5);
    EXPECT_EQ(changed.count(), 1);
    m->setCurrentTabCachedPeers({});
    runFor(5);
    EXPECT_EQ(changed.count(), 2);
    m->setMultiSelectionMode(true);
    m->setShiftDown(true);
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(PeerTabModelTest, TooltipsAndStoredSortKey) {
    const UiServices services = uiServicesOf(*main);
    EXPECT_EQ(PeerTabModel::tabTooltip(2, services), services.tr("Discovered"));
    EXPECT_EQ(PeerTabModel::tabTooltip(9, services), "9");
    setUi("peer-sorting", "Username");
    PeerBrowserChoices choices(&core());
    EXPECT_EQ(choices.sort()(), "Username");
    setUi("peer-sorting", "Status");
    EXPECT_EQ(choices.sort()(), "Username"); // read once, at first use
    EXPECT_EQ(choices.cardUiType(), PeerUiType::grid);
}

} // namespace
} // namespace velmora::testing
