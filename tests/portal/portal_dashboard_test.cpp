// The member dashboard with real widgets and key events, on a controller
// signed in to the demo member service on loopback.
#include "orvo/orvo_fixture.h"

#include "common/theme.h"
#include "desktop/orvo/orvo_dashboard.h"
#include "desktop/orvo/orvo_records.h"
#include "desktop/widgets/orvo_support_code.h"
#include "support/contrast.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

// Builds the dashboard by hand inside a plain window, on a controller signed in to the demo
// service, and lets the tests drive it through clicks, keys and a fake clock. A test calls show(),
// which signs in if no controller exists yet, then changes the flags, the status answer or the
// scripted replies and looks at the widgets again. The controller outlives a second show(), so one
// sign-in serves several windows.
class PortalDashboardTest : public OrvoTest {
protected:
    // The dashboard has two owners, the window as its Qt parent and the unique_ptr. Deleting it
    // first takes it out of the window's children, so the window does not delete it a second time.
    void TearDown() override {
        dashboard.reset();
        window.reset();
        spin();
    }

    // Leaves the controller in controller_, where show() finds it and skips another sign-in. The
    // check is an EXPECT because the ASSERT macros return without a value and would not compile in
    // a function that returns a reference.
    OrvoController &signedIn() {
        controller_ = makeController();
        awaitDone(controller_->login(kMemberEmail, kMemberPassword, false));
        EXPECT_TRUE(controller_->signedIn());
        return *controller_;
    }

    // May be called more than once in a test. Each call destroys the dashboard and window of the
    // call before, so references and card pointers taken from those must not be used afterwards.
    OrvoDashboard &show(QSize size = {900, 760}) {
        if (!controller_) signedIn();
        // Goes before the window is replaced: the old window would otherwise delete its child
        // dashboard while the unique_ptr still points to it.
        dashboard.reset();
        window = std::make_unique<QWidget>();
        // Set before the dashboard is built, so that its widgets are created under this palette
        // and do not first see another one.
        if (lookBeforeShow) window->setPalette(*lookBeforeShow);
        window->resize(size);
        OrvoDashboardOptions o;
        o.controller = controller_.get();
        o.targets = &targets;
        // The three lambdas read the fixture's flags when they are called, so a test can change
        // tour, home or dialog after show() and the dashboard sees the new value.
        o.tourRunning = [this] { return tour; };
        o.homeSelected = [this] { return home; };
        o.dialogAbove = [this] { return dialog; };
        o.clock = fake;
        // Real time, apart from the fake clock: advancing the clock does not change what this
        // returns.
        o.now = [] { return QDateTime::currentDateTimeUtc(); };
        dashboard = std::make_unique<OrvoDashboard>(std::move(o), window.get());
        // No layout ties the dashboard to the window, so it needs its own size here and again
        // whenever a test resizes the window.
        dashboard->resize(size);
        window->show();
        // Key events go to the focused widget, and a widget gets the application's focus only in
        // an active window.
        window->activateWindow();
        spin();
        return *dashboard;
    }

    // Computer ids in the order of the grid's cards. A hidden grid gives an empty list even if it
    // still holds cards, which is what the cases with an empty text expect.
    std::vector<qint64> shownIds() const {
        std::vector<qint64> out;
        for (const auto *card : dashboard->grid()->cards())
            if (dashboard->grid()->isVisible()) out.push_back(card->computerId());
        return out;
    }
    // Counts the status reads among all the recorded bridge operations. The count runs from the
    // start of the test, so callers compare it with one taken earlier.
    size_t statusReads() const {
        return size_t(
            std::count_if(bridgeOps.begin(), bridgeOps.end(), [](const auto &op) { return op["op"] == "status"; }));
    }
    // A key as the keyboard sends it: to the focused control, else the window.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // With nothing focused focusWidget() is null, and the key goes to the window so that its
        // shortcuts can still be tried.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, Qt::Key(key), mods);
        spin();
    }

    // Shared with the dashboard, so the test can still advance it after the dashboard is gone and
    // see that nothing answers.
    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
    OrvoGuideTargets targets;
    // The starting values are the state in which the shortcuts work: no tour, the home tab
    // selected, no dialog above.
    bool tour = false, home = true, dialog = false;
    std::optional<QPalette> lookBeforeShow;
    // Members are destroyed in reverse order, so the dashboard goes before the window, and both go
    // before the controller and the targets the dashboard holds raw pointers to.
    std::unique_ptr<OrvoController> controller_;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<OrvoDashboard> dashboard;
};

TEST_F(PortalDashboardTest, SearchAndFilterChooseTheCardsAndCountThem) {
    // Row 11 is valid (repairable), row 12 is not.
    auto &d = show();
    // The chips count the rows that match the search, whatever filter is chosen. For "b" only row
    // 12 matches, by its name B, and it is invalid: the chips read 1, 0 and 1, and the valid
    // filter shows no card. "  STUDIO " shows that outer spaces and case do not matter, and "pc-1"
    // matches both PC-11 and PC-12.
    struct Case {
        QString search;
        OrvoDashboard::Filter filter;
        std::array<QString, 3> chips;
        std::vector<qint64> shown;
        QString empty;
    } cases[] = {
        {"", OrvoDashboard::Filter::valid, {"全部 2", "有效 1", "無效 1"}, {11}, ""},
        {"", OrvoDashboard::Filter::all, {"全部 2", "有效 1", "無效 1"}, {11, 12}, ""},
        {"", OrvoDashboard::Filter::invalid, {"全部 2", "有效 1", "無效 1"}, {12}, ""},
        {"  STUDIO ", OrvoDashboard::Filter::all, {"全部 1", "有效 1", "無效 0"}, {11}, ""},
        {"pc-1", OrvoDashboard::Filter::valid, {"全部 2", "有效 1", "無效 1"}, {11}, ""},
        {"b",
         OrvoDashboard::Filter::valid,
         {"全部 1", "有效 0", "無效 1"},
         {},
         "沒有符合條件的電腦，請調整搜尋或篩選。"},
        {"nothing",
         OrvoDashboard::Filter::all,
         {"全部 0", "有效 0", "無效 0"},
         {},
         "沒有符合條件的電腦，請調整搜尋或篩選。"},
    };
    // All cases run on the same dashboard, so each sets both the search and the filter and relies
    // on nothing left by the one before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        d.searchField()->setText(c.search);
        d.filterChip(c.filter)->click();
        spin();
        // Casting i to Filter ties the order of the chips array to the enum: all, valid, invalid.
        // Reordering the enum means reordering the expected texts.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(d.filterChip(OrvoDashboard::Filter(i))->text(), c.chips[i]);
        // The "pc-1" and "b" cases choose valid twice in a row, so a click on the chip already
        // chosen has to leave it chosen.
        EXPECT_TRUE(d.filterChip(c.filter)->isChecked());
        EXPECT_EQ(shownIds(), c.shown);
        EXPECT_EQ(d.emptyText()->isVisible(), !c.empty.isEmpty());
        if (!c.empty.isEmpty()) {
            EXPECT_EQ(d.emptyText()->text(), c.empty);
        }
        // The clear action follows the text typed, not the result: it is there for "nothing" too,
        // which matches no row.
        EXPECT_EQ(d.clearSearchAction()->isVisible(), !c.search.isEmpty());
    }
    // The last case searched for "nothing", so the chip's tip counts 0, while the overview checked
    // next still counts both rows.
    EXPECT_EQ(d.filterChip(OrvoDashboard::Filter::invalid)->toolTip(), QStringLiteral("無效：0 台"));
    // Either place will do, since the compact layout shows the totals in one line and the roomy
    // layout shows them as separate figures.
    EXPECT_TRUE(d.overviewLine()->text().contains(QStringLiteral("共 2 台")) ||
                d.figure(0)->text() == QStringLiteral("2"))
        << "the overview counts every row";
}

TEST_F(PortalDashboardTest, EmptyTextsWithoutValidRowsOrWithoutRows) {
    // Both cases leave the search and filter as a new dashboard has them. The second has a row,
    // but one that cannot be repaired, so the text points to the all filter instead of saying that
    // there are no computers.
    struct Case {
        const char *name;
        nlohmann::json computers;
        QString empty;
    } cases[] = {
        {"no rows", nlohmann::json::array(), "目前沒有分配給您的電腦。\n租約安排完成後，按重新整理查看。"},
        {"none valid",
         nlohmann::json::array({{{"computerId", 12}, {"number", "PC-12"}, {"name", "B"}, {"canRepair", false}}}),
         "目前沒有有效租約。切換到「全部」可查看其他電腦。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted before show(), because the sign-in it performs is what brings the new list to
        // the controller.
        service().script("GET", "/api/remote/computers",
                         reply(200, envelope(200, {{"computers", c.computers}, {"account", {{"name", "Ada"}}}})));
        // The dashboard holds a raw pointer to the controller and so goes first. With the
        // controller gone, show() signs in again instead of reusing the list of the last case.
        dashboard.reset();
        controller_.reset();
        show();
        EXPECT_TRUE(dashboard->emptyText()->isVisible());
        EXPECT_EQ(dashboard->emptyText()->text(), c.empty);
        service().clearScripts();
    }
}

TEST_F(PortalDashboardTest, CardsShowStateLeaseAndTheirButtons) {
    auto &d = show();
    // Row 12 is not valid, so its card is there only under the all filter.
    d.setFilter(OrvoDashboard::Filter::all);
    OrvoComputerCard *studio = d.card(11);
    OrvoComputerCard *plain = d.card(12);
    ASSERT_TRUE(studio && plain);
    // Row 11 has a title of its own, and its number and name move together into the subtitle. Row
    // 12 has none, so the number becomes the title and the name alone stays below.
    EXPECT_EQ(studio->title()->text(), QStringLiteral("Studio"));
    EXPECT_EQ(studio->subtitle()->text(), QStringLiteral("PC-11 · A"));
    EXPECT_EQ(plain->title()->text(), QStringLiteral("PC-12"));
    EXPECT_EQ(plain->subtitle()->text(), QStringLiteral("B"));
    EXPECT_EQ(plain->leaseText()->text(), QStringLiteral("剩餘 2 天 · 即將到期"));
    EXPECT_TRUE(studio->leaseDate()->text().endsWith(QStringLiteral(" 到期")));

    // Before the first read of the local sessions.
    controller_->readSessions();
    spin();
    EXPECT_EQ(studio->pill()->label(), QStringLiteral("可連線"));
    // The label has room for one state, while the tip gives two: whether the computer can be used,
    // then what the local session is doing.
    EXPECT_EQ(studio->pill()->toolTip(), QStringLiteral("可連線 · 未連線"));
    EXPECT_EQ(studio->connectButton()->text(), QStringLiteral("連線"));
    EXPECT_TRUE(studio->connectButton()->isEnabled());
    EXPECT_TRUE(studio->repairButton()->isEnabled());
    EXPECT_FALSE(plain->repairButton()->isEnabled()) << "canRepair false";

    // The answer is taken up by the next readSessions(), so it has to be in place before that
    // call.
    statusAnswer =
        QStringLiteral(R"([{"computer": 11, "state": "connected"}, {"computer": 12, "state": "authenticating"}])");
    controller_->readSessions();
    spin();
    // A session state that says more than "available" takes over the label, and the connect button
    // now opens the desktop that is already connected.
    EXPECT_EQ(studio->pill()->label(), QStringLiteral("已連線"));
    EXPECT_EQ(studio->connectButton()->text(), QStringLiteral("開啟桌面"));
    EXPECT_EQ(plain->pill()->label(), QStringLiteral("等待同意"));
    EXPECT_EQ(plain->pill()->toolTip(), QStringLiteral("可連線 · 等待驗證／同意"));
    // Computer 12 is still authenticating and does not count as connected, which leaves 1 and not
    // 2.
    EXPECT_TRUE(d.overviewLine()->text().contains(QStringLiteral("本機已連線 1 台")) ||
                d.figure(2)->text() == QStringLiteral("1"));

    // A status answer that cannot be read: the states are unknown again.
    statusAnswer = QStringLiteral(R"({"computer": 11})");
    controller_->readSessions();
    spin();
    // The states of the last good answer are dropped, not kept: computer 11 was shown as connected
    // a moment ago and falls back to its availability.
    EXPECT_EQ(studio->pill()->label(), QStringLiteral("可連線"));
    EXPECT_EQ(studio->pill()->toolTip(), QStringLiteral("可連線 · 狀態待確認"));
    // A dash and not 0, because an unknown number of connections is not the same as none.
    EXPECT_EQ(d.figure(2)->text(), QStringLiteral("—"));
}

// The lightest ink a widget draws: its text, on the dark look.
int brightestInk(QWidget *w) {
    const QImage shot = w->grab().toImage();
    int best = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) best = std::max(best, qGray(shot.pixel(x, y)));
    return best;
}

TEST_F(PortalDashboardTest, SectionsAndLeaseLinesDrawInTheWindowsLookAndFollowItWhenItTurns) {
    // The look comes on the window as the app puts it: before the page shows.
    lookBeforeShow = MyTheme::darkTheme().palette;
    auto &d = show();
    d.setFilter(OrvoDashboard::Filter::all);
    spin();
    OrvoComputerCard *studio = d.card(11);
    ASSERT_NE(studio, nullptr);
    // The computers section is selected at the start, so this is one that is not. The check after
    // it matters because a selected section has colours of its own.
    QPushButton *section = d.sectionButton(OrvoDashboard::Section(1));
    ASSERT_FALSE(section->isChecked());
    EXPECT_GT(brightestInk(section), 200) << "an unselected section on the dark look";
    EXPECT_GT(brightestInk(studio->leaseText()), 200) << "a plain lease line on the dark look";
    // Only the window's palette changes, and the page is not built again: the widgets have to pick
    // the new look up through the palette they inherit.
    window->setPalette(MyTheme::lightTheme().palette);
    spin();
    // Lightness runs from 0 to 255, so below 128 is the dark half.
    EXPECT_LT(section->palette().color(QPalette::WindowText).lightness(), 128);
    // The palette can be right while a style sheet still draws in the old colour, so the pixels
    // are checked as well. On a light ground the darkest pixel stands for the ink.
    const QImage light = section->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < light.height(); ++y)
        for (int x = 0; x < light.width(); ++x) darkest = std::min(darkest, qGray(light.pixel(x, y)));
    EXPECT_LT(darkest, 80) << "dark ink again on the light look";
}

// The chosen section and filter chip stand out from the ones beside them on
// both looks, and their text reads on their fill.
TEST_F(PortalDashboardTest, TheChosenSectionAndChipStandOutOnBothLooks) {
    // The fill at the control's left edge, inside its border, and the text
    // pixel that stands out most from it.
    auto fillAndInk = [](QWidget *w) {
        // Through the parent: a control without a fill of its own shows its ground.
        const QImage shot = w->parentWidget()->grab(w->geometry()).toImage();
        // Three pixels in is past the border and still left of the area searched for text, which
        // starts at 6.
        const QColor fill = shot.pixelColor(3, shot.height() / 2);
        // Inside the rounded corners, where only the fill and the text are.
        double ink = 1;
        // If nothing differs from the fill, ink keeps its starting value of 1 and fails the 3.0
        // asked for below.
        for (int y = 4; y < shot.height() - 4; ++y)
            for (int x = 6; x < shot.width() - 6; ++x) ink = std::max(ink, contrast(shot.pixelColor(x, y), fill));
        return std::pair{fill, ink};
    };
    // The app puts the look on the application too: style sheets resolve what
    // they leave out from it.
    const QPalette before = QApplication::palette();
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set before show(), which copies it to the new window. Each look gets a freshly built
        // dashboard on the same signed-in controller.
        lookBeforeShow = dark ? MyTheme::darkTheme().palette : MyTheme::lightTheme().palette;
        QApplication::setPalette(*lookBeforeShow);
        auto &d = show();
        // Chosen explicitly, so that the pairs below do not depend on the filter a dashboard
        // starts with.
        d.setFilter(OrvoDashboard::Filter::valid);
        spin();
        struct Pair {
            const char *what;
            QPushButton *chosen, *other;
        };
        const Pair pairs[] = {
            {"section", d.sectionButton(OrvoDashboard::Section::computers), d.sectionButton(OrvoDashboard::Section(1))},
            {"chip", d.filterChip(OrvoDashboard::Filter::valid), d.filterChip(OrvoDashboard::Filter::all)},
        };
        for (const Pair &p : pairs) {
            SCOPED_TRACE(p.what);
            ASSERT_TRUE(p.chosen->isChecked());
            const auto [chosenFill, chosenInk] = fillAndInk(p.chosen);
            const auto [otherFill, otherInk] = fillAndInk(p.other);
            // The two fills are compared with each other, since both could read well and still
            // look alike. The texts are then each measured against their own fill.
            EXPECT_GE(contrast(chosenFill, otherFill), 3.0)
                << chosenFill.name().toStdString() << " beside " << otherFill.name().toStdString();
            EXPECT_GE(chosenInk, 3.0);
            EXPECT_GE(otherInk, 3.0);
        }
    }
    QApplication::setPalette(before);
}

TEST_F(PortalDashboardTest, WhileOneComputerAuthorisesEveryConnectButtonWaits) {
    // The service does grant access here, so the error expected at the end comes from the step
    // after its answer.
    servers::ScriptedReply slow = reply(200, envelope(200, {{"id", "900000011"}, {"password", "pw"}}));
    // Holds the answer back long enough for the test to look at the cards while the authorisation
    // is still going on.
    slow.stallBeforeHeadMs = 600;
    service().script("POST", "/api/remote/access", slow);
    auto &d = show();
    d.setFilter(OrvoDashboard::Filter::all);
    QTest::mouseClick(d.card(11)->connectButton(), Qt::LeftButton);
    // The click only starts the request. Waiting for the controller to name computer 11 makes sure
    // the checks below see the authorising state.
    ASSERT_TRUE(runUntil([&] { return controller_->authorizingComputer() == 11; }));
    spin();
    EXPECT_EQ(d.card(11)->connectButton()->text(), QStringLiteral("授權中"));
    EXPECT_EQ(d.card(11)->pill()->label(), QStringLiteral("正在授權"));
    EXPECT_FALSE(d.card(11)->connectButton()->isEnabled());
    // Computer 12 was not clicked, yet its button waits too: one authorisation runs at a time.
    EXPECT_FALSE(d.card(12)->connectButton()->isEnabled());
    EXPECT_EQ(d.noticeText()->text(), QStringLiteral("正在確認連線權限…"));
    ASSERT_TRUE(runUntil([&] { return !controller_->authorizingComputer(); }));
    spin();
    // The core of this test grants nothing.
    EXPECT_EQ(d.errorText()->text(), QStringLiteral("連線授權已失效，請重新選擇電腦"));
    EXPECT_TRUE(d.errorText()->isVisible());
    // A failed attempt must give the other cards their buttons back and not leave them waiting.
    EXPECT_TRUE(d.card(12)->connectButton()->isEnabled());
}

TEST_F(PortalDashboardTest, PollsSessionStatesAndRefreshesSilentlyEveryFifteenthTick) {
    auto &d = show();
    // The counts are taken after show(), whose own reads are not part of what the ticks do.
    const size_t reads = statusReads();
    const size_t lists = service().requestsTo("/api/remote/computers").size();
    const int builds = d.builds();
    // Fourteen ticks of 2000 ms are 28 seconds of fake time, one tick short of the list refresh at
    // 30.
    for (int tick = 1; tick <= 14; ++tick) fake->advance(2000);
    spin();
    EXPECT_EQ(statusReads(), reads + 14);
    EXPECT_EQ(d.builds(), builds) << "an unchanged poll builds nothing";
    EXPECT_EQ(service().requestsTo("/api/remote/computers").size(), lists);
    fake->advance(2000);
    // The list comes over a real loopback connection, so the request has to be waited for even
    // though the tick itself is immediate.
    ASSERT_TRUE(runUntil([&] { return service().requestsTo("/api/remote/computers").size() == lists + 1; }));
    dashboard.reset();
    // 10000 ms would be five more ticks. A poll that was still alive would bring the count to
    // reads + 20 instead of reads + 15.
    fake->advance(10000);
    EXPECT_EQ(statusReads(), reads + 15) << "the poll ends with the dashboard";
}

TEST_F(PortalDashboardTest, ShortcutsRefreshFocusAndClearTheSearch) {
    auto &d = show();
    auto lists = [&] { return service().requestsTo("/api/remote/computers").size(); };
    size_t before = lists();
    press(Qt::Key_R, Qt::ControlModifier);
    // Waits for the end of the load too, so that a refresh still running cannot be the reason why
    // the keys below do nothing.
    ASSERT_TRUE(runUntil([&] { return lists() == before + 1 && !controller_->loading(); }));

    // Each case spoils exactly one condition of the accepted state, which is plain Ctrl, the home
    // tab, no dialog and no tour. A failure therefore names the condition that is not checked.
    struct Refused {
        const char *name;
        Qt::KeyboardModifiers mods;
        bool tour, home, dialog;
    } refused[] = {
        {"with shift", Qt::ControlModifier | Qt::ShiftModifier, false, true, false},
        {"with alt", Qt::ControlModifier | Qt::AltModifier, false, true, false},
        {"with control held too", Qt::ControlModifier | Qt::MetaModifier, false, true, false},
        {"another tab selected", Qt::ControlModifier, false, false, false},
        {"a dialog above", Qt::ControlModifier, false, true, true},
        {"the tour shown", Qt::ControlModifier, true, true, false},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        tour = r.tour;
        home = r.home;
        dialog = r.dialog;
        before = lists();
        press(Qt::Key_R, r.mods);
        // A request that must not happen cannot be waited for, so a wrong one is given 100 ms to
        // arrive.
        runFor(100);
        EXPECT_EQ(lists(), before);
    }
    // Back to the accepted state, which the Ctrl+F and Escape checks below start from.
    tour = false;
    home = true;
    dialog = false;

    d.searchField()->setText(QStringLiteral("pc"));
    // Takes the focus away from the search field, so that finding it there afterwards proves the
    // shortcut.
    window->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(d.searchField()->hasFocus());
    // The old text comes selected, so typing at once replaces it.
    EXPECT_EQ(d.searchField()->selectedText(), QStringLiteral("pc"));
    press(Qt::Key_Escape);
    EXPECT_EQ(d.searchField()->text(), QString());
    // The field and the search the dashboard applies are checked apart: clearing one without the
    // other would leave cards filtered by text no longer shown.
    EXPECT_EQ(d.searchText(), QString());
    EXPECT_TRUE(d.searchField()->hasFocus()) << "the first Escape clears and keeps the focus";
    press(Qt::Key_Escape);
    EXPECT_FALSE(d.searchField()->hasFocus());

    // From another section Ctrl+F comes back to the computers.
    d.setSection(OrvoDashboard::Section::orders);
    // A hidden field cannot take the focus, so Ctrl+F has to change the section before it focuses
    // the search.
    EXPECT_FALSE(d.searchField()->isVisible());
    press(Qt::Key_F, Qt::ControlModifier);
    spin();
    EXPECT_EQ(d.section(), OrvoDashboard::Section::computers);
    EXPECT_TRUE(d.searchField()->hasFocus());
}

TEST_F(PortalDashboardTest, CompactWindowsPutTwoCardsAcrossWithTheirButtonsAtTheSide) {
    // Either a low window (650 high) or a narrow one (740 wide) is enough for the compact layout.
    // At 600 wide the layout is still compact, but the card has no room for its buttons at the
    // side and they go elsewhere.
    struct Case {
        QSize window;
        bool compact;
        bool side;
    } cases[] = {
        {{1400, 650}, true, true},
        {{900, 760}, false, false},
        {{740, 900}, true, true},
        {{600, 900}, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()));
        auto &d = show(c.window);
        d.setFilter(OrvoDashboard::Filter::all);
        spin();
        EXPECT_EQ(d.compact(), c.compact);
        EXPECT_EQ(d.overviewLine()->isVisible(), c.compact);
        EXPECT_EQ(d.card(11)->buttonsAtSide(), c.side);
        if (c.window.width() == 1400) {
            // Two columns with a gap of 14 can be at most (1400 - 14) / 2 = 693 wide. Asking for
            // 600 leaves room for the page's margins but fails if a third column slips in.
            EXPECT_EQ(d.grid()->columns(), 2);
            EXPECT_GE(d.card(11)->width(), 600);
        }
    }
}

// A window that grows (maximised, or dragged larger) gets the layout of its
// new size at once, the overview too, without waiting for the next sync.
TEST_F(PortalDashboardTest, AGrownWindowIsLaidOutForItsNewSizeAtOnce) {
    auto &d = show({1000, 640});
    d.setFilter(OrvoDashboard::Filter::all);
    spin();
    ASSERT_TRUE(d.compact());
    ASSERT_TRUE(d.overviewLine()->isVisible());
    // The width in the small window, compared again after growing and shrinking back to show that
    // nothing of the large layout stays behind.
    const int narrow = d.card(11)->width();
    for (QSize size : {QSize(1600, 1000), QSize(1000, 640)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        dashboard->resize(size);
        // The fake clock is not advanced, so no poll can have caused the new layout: it has to
        // come from the resize itself.
        spin();
        const bool grown = size.width() == 1600;
        EXPECT_EQ(d.compact(), !grown);
        EXPECT_EQ(d.overviewLine()->isVisible(), !grown);
        EXPECT_EQ(d.figure(0)->isVisible(), grown);
        if (grown) EXPECT_GE(d.grid()->columns(), 3);
        else EXPECT_EQ(d.card(11)->width(), narrow);
    }
}

TEST(OrvoCardGridTest, LaysCardsOutInColumnsFourteenApart) {
    // In the expected rectangles y is the row number and the height is not looked at. At 1000 wide
    // three columns fit: (1000 - 2 * 14) / 3 = 324, and the next card starts at 324 + 14 = 338.
    // Compact at 1376 gives two: (1376 - 14) / 2 = 681, the second at 695 and the third card in
    // row 1. At 300 there is one column.
    struct Case {
        int width;
        bool compact;
        std::vector<QRect> expected;
    } cases[] = {
        {1000, false, {{0, 0, 324, -1}, {338, 0, 324, -1}, {676, 0, 324, -1}}},
        {1376, true, {{0, 0, 681, -1}, {695, 0, 681, -1}, {0, 1, 681, -1}}},
        {300, false, {{0, 0, 300, -1}, {0, 1, 300, -1}, {0, 2, 300, -1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        OrvoCardGrid grid;
        QList<OrvoComputerCard *> cards;
        // The grid is the cards' parent and deletes them at the end of the case.
        for (int i = 0; i < 3; ++i) cards << new OrvoComputerCard(&grid);
        grid.resize(c.width, 600);
        grid.setCards(cards, c.compact);
        grid.show();
        spin();
        // Read after the layout has run. The third card in a single column is expected at 2 *
        // (rowHeight + 14), which holds because the three blank cards are equally high.
        int rowHeight = cards[0]->height();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(cards[i]->x(), c.expected[i].x()) << i;
            EXPECT_EQ(cards[i]->width(), c.expected[i].width()) << i;
            EXPECT_EQ(cards[i]->y(), c.expected[i].y() * (rowHeight + 14)) << i;
        }
    }
}

} // namespace

namespace {

TEST_F(PortalDashboardTest, ARecordsSectionLoadsItsFirstPageAndRefreshReloadsThePageShown) {
    auto &d = show();
    // Drops the requests of the sign-in and of show(), so that the first one found below belongs
    // to the click.
    service().clearRequests();
    QTest::mouseClick(d.sectionButton(OrvoDashboard::Section::renewals), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !service().requestsTo("/user/renewals").empty(); }));
    EXPECT_EQ(service().requestsTo("/user/renewals")[0].query, "page=1&limit=10");
    ASSERT_TRUE(runUntil([&] { return !controller_->memberLoading(); }));
    EXPECT_TRUE(d.recordsView()->isVisible());
    EXPECT_EQ(d.recordsView()->heading()->text(), QStringLiteral("續費紀錄"));
    EXPECT_TRUE(d.recordsView()->findChild<QWidget *>(QStringLiteral("OrvoRecordsEmpty")));
    EXPECT_TRUE(d.servicesPanel()->isVisible()) << "under the records as under the computers";

    // While a page loads the sections and the refresh wait.
    servers::ScriptedReply slow = reply(200, envelope(200, {{"rows", nlohmann::json::array()}, {"count", 0}}), 1);
    // Keeps the page loading for 300 ms, long enough to see the buttons disabled.
    slow.stallBeforeHeadMs = 300;
    service().script("GET", "/user/renewals", slow);
    service().clearRequests();
    QTest::mouseClick(d.refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return controller_->memberLoading(); }));
    EXPECT_FALSE(d.sectionButton(OrvoDashboard::Section::orders)->isEnabled());
    EXPECT_FALSE(d.refreshButton()->isEnabled());
    ASSERT_TRUE(runUntil([&] { return !controller_->memberLoading(); }));
    // A refresh in a records section loads two things, the page shown and the computer list, and
    // each just once.
    EXPECT_EQ(service().requestsTo("/user/renewals").size(), 1u);
    EXPECT_EQ(service().requestsTo("/api/remote/computers").size(), 1u);
    EXPECT_TRUE(d.sectionButton(OrvoDashboard::Section::orders)->isEnabled());

    // Back to the computers, nothing is loaded.
    service().clearRequests();
    QTest::mouseClick(d.sectionButton(OrvoDashboard::Section::computers), Qt::LeftButton);
    spin();
    EXPECT_TRUE(service().requestsTo("/user/orders").empty());
    EXPECT_FALSE(d.recordsView()->isVisible());
}

} // namespace
