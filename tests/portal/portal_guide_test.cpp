// The portal's guided tour with real widgets and clicks: laid over a window
// by its dialog manager, over hosts with controls where a case puts them,
// and over the portal page on a controller that talks to the demo member
// service on loopback.
#include "portal_page_fixture.h"

#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/orvo/orvo_page.h"
#include "desktop/orvo/orvo_welcome.h"

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Waits until a user could press the button, as the tour's buttons may not be ready while it moves
// to another step. A failed ASSERT leaves only this helper; the calling test goes on.
void click(QAbstractButton *button) {
    ASSERT_TRUE(button);
    ASSERT_TRUE(runUntil([&] { return button->isVisible() && button->isEnabled(); })) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// A window with controls at fixed places and the window's dialog manager.
class TourHost {
public:
    // The order of use is control() for the parts a case needs, then open(), because the tour
    // looks at its targets when it starts.
    TourHost() : dialogs(UiServices{}) {
        window.setObjectName(QStringLiteral("host"));
        // The selector names the host alone, so its controls keep their own look. The white ground
        // gives the dimming test a known colour to start from.
        window.setStyleSheet(QStringLiteral("QWidget#host { background: white; }"));
        dialogs.setOverlayState(std::make_shared<OverlayKeyState>(&window));
    }
    // Registers the control under the name by which a tour step looks for its target. The window
    // owns it, and its position is in window coordinates, the same as the tour's highlight.
    QWidget *control(const QString &name, QRect at) {
        auto *w = new QWidget(&window);
        w->setObjectName(name);
        w->setGeometry(at);
        w->show();
        targets[name].attach(w);
        return w;
    }
    // Opens the tour the way the page does; answers it once measured.
    OrvoWelcome *open(QSize size, bool member = true) {
        // The window gets its size and is shown first, because the tour is placed by the real
        // geometry of the window and its controls.
        window.resize(size);
        window.show();
        spin();
        OverlayShowOptions o;
        o.coverOverlay = true;
        tour = nullptr;
        closed = false;
        auto shown = dialogs.show<bool>(
            [this, member](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *context) {
                // The tour is a child of the context the manager passes in. Ending it calls
                // close(true), which finishes the task returned by show().
                tour = new OrvoWelcome(
                    targets, member, [close] { close(true); }, context);
                return tour;
            },
            o);
        // The task and the flag are parameters and not captures: the lambda object is gone after
        // this statement, while parameters are kept in the coroutine's own frame. The task is held
        // in waiter so that it lives until the tour closes.
        waiter = [](QCoro::Task<std::optional<bool>> t, bool *done) -> QCoro::Task<void> {
            co_await t;
            *done = true;
        }(std::move(shown), &closed);
        if (!runUntil([&] { return tour && !tour->measuring(); })) return nullptr;
        return tour;
    }

    // Declared first and so destroyed last, after the dialog manager and the targets that refer to
    // it or to its controls.
    QWidget window;
    OverlayDialogManager dialogs;
    OrvoGuideTargets targets;
    // Turns null by itself when the tour is deleted, which lets a test wait for its end without
    // touching freed memory.
    QPointer<OrvoWelcome> tour;
    bool closed = false;
    std::optional<QCoro::Task<void>> waiter;
};

TEST(OrvoWelcomeTest, StepsWhoseControlIsMissingAtTheStartAreDroppedAndNotCounted) {
    TourHost host;
    host.control(QStringLiteral("alias"), {20, 120, 40, 30});
    // A control that exists but is hidden counts as missing, just like one that was not
    // registered.
    host.control(QStringLiteral("lease"), {20, 200, 40, 30})->hide();
    OrvoWelcome *tour = host.open({1000, 700});
    ASSERT_TRUE(tour);
    // Of the seven steps that need their control, only the name's remains.
    EXPECT_EQ(tour->stepCount(), 8);
    // Seven steps that need no control and the one for the name make 8. With all the controls
    // there the member tour has 14.
    EXPECT_EQ(tour->counter()->text(), QStringLiteral("1 / 8"));
    EXPECT_EQ(tour->progress()->value(), 1);
    EXPECT_EQ(tour->progress()->maximum(), 8);
    // The first step's control is not there: no highlight, a plain reminder.
    EXPECT_FALSE(tour->highlight());
    EXPECT_EQ(tour->headerText()->text(), QStringLiteral("功能小提醒"));
    EXPECT_FALSE(tour->backButton()->isVisible()) << "no way back from the first step";
    EXPECT_EQ(tour->nextButton()->text(), QStringLiteral("下一步"));
    EXPECT_EQ(tour->title()->accessibleName(), QStringLiteral("先看連線是否正常"));
    // The text has to name the key that the dashboard really answers to.
    EXPECT_TRUE(tour->body()->accessibleName().contains(QStringLiteral("Ctrl+R")));
    EXPECT_FALSE(tour->body()->accessibleName().contains(QStringLiteral("F5")));

    click(tour->nextButton());
    // The index changes before the new step is measured, so waiting for it alone could read the
    // highlight of the step before.
    ASSERT_TRUE(runUntil([&] { return tour->index() == 1 && !tour->measuring(); }));
    EXPECT_EQ(tour->counter()->text(), QStringLiteral("2 / 8"));
    EXPECT_EQ(tour->title()->accessibleName(), QStringLiteral("幫電腦取個好記的名字"));
    EXPECT_EQ(tour->highlight(), QRect(20, 120, 40, 30));
    EXPECT_EQ(tour->headerText()->text(), QStringLiteral("請看藍框處"));
    EXPECT_TRUE(tour->backButton()->isVisible());
    // A control that shows up later does not bring its step back.
    host.targets[QStringLiteral("lease")].element()->show();
    click(tour->backButton());
    ASSERT_TRUE(runUntil([&] { return tour->index() == 0 && !tour->measuring(); }));
    auto *step = tour->panel()->findChild<QScrollArea *>();
    ASSERT_TRUE(step);
    // The index counts from 0 and the counter from 1, so the last round, i = 7, ends on "8 / 8".
    for (int i = 1; i < 8; ++i) {
        click(tour->nextButton());
        ASSERT_TRUE(runUntil([&] { return tour->index() == i && !tour->measuring(); }));
        // The card grows with a longer step while the window has room.
        EXPECT_EQ(step->verticalScrollBar()->maximum(), 0) << i;
    }
    EXPECT_EQ(tour->counter()->text(), QStringLiteral("8 / 8"));
    EXPECT_EQ(tour->nextButton()->text(), QStringLiteral("開始使用"));
    EXPECT_EQ(tour->progress()->value(), 8);
    click(tour->nextButton());
    // The answer reaches the waiter and the widget is deleted at separate moments, so both are
    // waited for.
    EXPECT_TRUE(settleUntil([&] { return host.closed && !host.tour; }));
}

TEST(OrvoWelcomeTest, TheVisitorTourSaysWhatTheFormDoes) {
    TourHost host;
    OrvoWelcome *tour = host.open({900, 700}, false);
    ASSERT_TRUE(tour);
    // The host has no controls at all, and still all five visitor steps are kept: none of them
    // depends on its control.
    EXPECT_EQ(tour->stepCount(), 5);
    click(tour->nextButton());
    ASSERT_TRUE(runUntil([&] { return tour->index() == 1 && !tour->measuring(); }));
    EXPECT_EQ(tour->body()->accessibleName(),
              QStringLiteral("勾選「記住登入」，下次就不用重新登入。\n如果使用共用電腦，請不要勾選。"));
    // "略過教學" closes it from any step.
    click(tour->skipButton());
    EXPECT_TRUE(runUntil([&] { return host.closed; }));
}

TEST(OrvoWelcomeTest, ThePanelStandsBesideBelowOrAboveItsControlAndInsideTheWindow) {
    // The panel is 460 wide and stands 16 away from its control. Right of it: 40 + 100 + 16 = 156.
    // Below it: 40 + 40 + 16 = 96, centred on x = 500 and so starting at 270. In the last case the
    // control covers 150 to 350 of 520, which leaves 118 above and 138 below after the margins,
    // both under 180.
    const struct {
        const char *where;
        QSize window;
        QRect control;
        // Expected edges; -1: not checked.
        int left, top, bottom, height;
    } cases[] = {
        {"right of it", {1000, 700}, {40, 300, 100, 40}, 156, -1, -1, -1},
        {"left of it", {1000, 700}, {860, 300, 100, 40}, 860 - 460 - 16, -1, -1, -1},
        {"below it", {1000, 700}, {100, 40, 800, 40}, 500 - 230, 96, -1, -1},
        {"above it", {1000, 700}, {100, 600, 800, 60}, 500 - 230, -1, 600 - 16, -1},
        // No room beside, and neither band above nor below is 180 high: the
        // panel is 180 high and kept 16 inside the window.
        {"capped and clamped", {420, 520}, {0, 150, 420, 200}, 16, 16, -1, 180},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        TourHost host;
        host.control(QStringLiteral("overview"), c.control);
        OrvoWelcome *tour = host.open(c.window);
        ASSERT_TRUE(tour);
        const QRect panel = tour->panel()->geometry();
        // The highlight stays 8 inside the window. In the last case the control spans the full
        // width of 420, and its frame is cut to x from 8 and a width of 404.
        const QRect highlight = c.control.intersected(QRect(QPoint(), c.window).adjusted(8, 8, -8, -8));
        EXPECT_EQ(tour->highlight(), highlight);
        // The 420 wide window leaves 420 - 32 = 388; the other windows give the full 460.
        EXPECT_EQ(panel.width(), std::min(c.window.width() - 32, 460));
        if (c.left >= 0) EXPECT_EQ(panel.left(), c.left);
        if (c.top >= 0) EXPECT_EQ(panel.top(), c.top);
        // Added up by hand because QRect::bottom() is one less than top plus height.
        if (c.bottom >= 0) EXPECT_EQ(panel.top() + panel.height(), c.bottom);
        if (c.height >= 0) EXPECT_EQ(panel.height(), c.height);
        // These two left edges mark the cases beside the control, where the panel is centred on it
        // vertically. One pixel is allowed for rounding when the heights differ by an odd number.
        if (c.left == 156 || c.left == 384)
            EXPECT_LE(std::abs(panel.center().y() - highlight.center().y()), 1) << "centred on the control";
        EXPECT_GE(panel.left(), 16);
        EXPECT_GE(panel.top(), 16);
        // Uncapped, the step needs no scrolling.
        auto *step = tour->panel()->findChild<QScrollArea *>();
        ASSERT_TRUE(step);
        if (c.height < 0) EXPECT_EQ(step->verticalScrollBar()->maximum(), 0) << panel.height();
        EXPECT_LE(panel.right(), c.window.width() - 16);
        // The capped panel reaches from 16 to 196 and so overlaps the control that starts at 150,
        // which is why that case is left out.
        if (c.height < 0) EXPECT_FALSE(panel.intersects(highlight)) << "the panel leaves its control clear";
    }
}

TEST(OrvoWelcomeTest, TheDimLeavesTheControlClearInABlueFrameAndFollowsAResize) {
    TourHost host;
    auto *control = host.control(QStringLiteral("overview"), {700, 100, 200, 60});
    control->setStyleSheet(QStringLiteral("background: rgb(0, 200, 0);"));
    control->setAttribute(Qt::WA_StyledBackground);
    OrvoWelcome *tour = host.open({1000, 700});
    ASSERT_TRUE(tour);
    const QImage shot = host.window.grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // The grabbed image is in device pixels. Scaling by the ratio lets the checks below use window
    // coordinates on any screen.
    const auto pixel = [&](QPoint at) { return shot.pixelColor((QPointF(at) * dpr).toPoint()); };
    EXPECT_EQ(pixel({800, 130}), QColor(0, 200, 0)) << "the control shows undimmed";
    // A point on the bare window, below the panel. White with 68 % black over it comes to 255 *
    // 0.32, about 82, between the two limits.
    const QColor dimmed = pixel({300, 650});
    EXPECT_LT(dimmed.lightness(), 100) << "white under 68 % black";
    EXPECT_GT(dimmed.lightness(), 60);
    // Five pixels above the control's top edge, inside the frame. Plain dimmed ground would have
    // blue at about 82 as well, so a value over 200 means the frame is drawn.
    const QColor frame = pixel({800, 100 - 5});
    EXPECT_GT(frame.blue(), 200);
    EXPECT_LT(frame.red(), 160);

    // The control keeps to the right edge; the window grows.
    host.window.resize(1200, 760);
    control->move(900, 100);
    // The tour is told nothing: it has to notice by itself that the window has grown and the
    // control has moved.
    ASSERT_TRUE(runUntil([&] { return tour->target() == QRect(900, 100, 200, 60); }));
    EXPECT_EQ(tour->geometry(), QRect(0, 0, 1200, 760)) << "the tour covers the window";
    // The right edge is at 884. To the right of the control only 1200 - 1100 = 100 is left, too
    // little for the panel.
    EXPECT_EQ(tour->panel()->geometry().right() + 1, 900 - 16) << "left of the control now";
}

TEST(OrvoWelcomeTest, AControlOutOfViewIsScrolledIntoViewFirst) {
    TourHost host;
    auto *area = new QScrollArea(&host.window);
    area->setGeometry(0, 0, 600, 300);
    auto *content = new QWidget;
    content->resize(580, 1200);
    // Placed in the scrolled content and registered by hand, as control() would put it straight on
    // the window. At y = 900 it is far below the visible 300.
    auto *control = new QWidget(content);
    control->setGeometry(20, 900, 100, 40);
    host.targets[QStringLiteral("overview")].attach(control);
    area->setWidget(content);
    area->show();
    OrvoWelcome *tour = host.open({1000, 700});
    ASSERT_TRUE(tour);
    ASSERT_TRUE(tour->target());
    // 8 % of the room left above it in the visible part.
    EXPECT_EQ(area->verticalScrollBar()->value(), 900 - int(0.08 * (area->viewport()->height() - 40)));
    EXPECT_TRUE(area->viewport()->rect().contains(QRect(control->mapTo(area->viewport(), QPoint()), control->size())));
    EXPECT_TRUE(tour->nextButton()->isEnabled());
}

// The page's offer of the tour, on a member of the demo service.
class PortalGuideTest : public PortalPageFixture {
protected:
    // The page starts with the given entry and with the tour pending or done. A test may sign in
    // before or after this call, which decides whether the page starts signed in.
    OrvoPage &show(bool guidePending, const QString &entry = QStringLiteral("member")) {
        OrvoPageOptions o;
        o.controller = &controller();
        o.connectionPage = [] { return new QLabel(QStringLiteral("connection page")); };
        o.versionLabel = QStringLiteral("1.4.6-r37");
        o.entryOption = entry;
        o.guidePending = guidePending;
        o.onChoose = [](OrvoEntry) -> QCoro::Task<void> { co_return; };
        // Counts how often the page reports the tour as done, which is how the tests tell a
        // finished member tour from a visitor one.
        o.onGuideDone = [this]() -> QCoro::Task<void> {
            ++guideDone;
            co_return;
        };
        o.openUrl = [](const QUrl &) { return true; };
        o.clock = fake;
        o.dialogs = &dialogs;
        page = std::make_unique<OrvoPage>(std::move(o));
        // The manager can be handed to the page before this, but it needs the page as its window
        // before a tour can open, so it is connected before the page is shown.
        dialogs.setOverlayState(std::make_shared<OverlayKeyState>(page.get()));
        page->resize(1000, 720);
        page->show();
        spin();
        return *page;
    }
    // On a timeout this returns whatever guide() holds, which is null when no tour opened, so
    // callers check it.
    OrvoWelcome *waitForTour() {
        runUntil([&] { return page->guide() && !page->guide()->measuring(); });
        return page->guide();
    }

    OverlayDialogManager dialogs{UiServices{}};
    int guideDone = 0;
};

TEST_F(PortalGuideTest, AMembersFirstSignInOpensTheTourOnceAndSkippingCountsAsDone) {
    show(true);
    // Gives a tour that wrongly opens on its own the time to do so.
    spin(20);
    EXPECT_FALSE(page->guide()) << "no tour in the sign-in view";
    signIn();
    OrvoWelcome *tour = waitForTour();
    ASSERT_TRUE(tour);
    EXPECT_TRUE(tour->member());
    EXPECT_TRUE(page->guideOffered());
    EXPECT_TRUE(page->guideRunning());
    // The demo member's dashboard has every control a step needs.
    EXPECT_EQ(tour->stepCount(), 14);
    EXPECT_TRUE(tour->highlight()) << "the overview is framed";
    // One tag in the list also means that the tour was not opened twice.
    EXPECT_EQ(dialogs.tags(), QStringList{QStringLiteral("orvo-guide")});
    // A click outside the panel does not close it.
    QTest::mouseClick(tour, Qt::LeftButton, {}, QPoint(5, 700));
    spin();
    EXPECT_TRUE(page->guide());
    click(tour->skipButton());
    ASSERT_TRUE(runUntil([&] { return !page->guideRunning(); }));
    EXPECT_EQ(guideDone, 1);
    // Later notices of the controller offer it no more.
    awaitDone(controller().refresh());
    spin(20);
    EXPECT_FALSE(page->guide());
    EXPECT_EQ(guideDone, 1);
}

TEST_F(PortalGuideTest, TheHelpEntryOpensTheVisitorTourSignedOutAndStoresNothing) {
    show(true, QStringLiteral("trial"));
    ASSERT_EQ(page->body(), OrvoPage::Body::manual);
    page->helpSelected(QStringLiteral("guide"));
    OrvoWelcome *tour = waitForTour();
    ASSERT_TRUE(tour);
    EXPECT_FALSE(tour->member());
    EXPECT_EQ(page->body(), OrvoPage::Body::signIn) << "the tour leaves manual mode";
    EXPECT_EQ(tour->stepCount(), 5);
    // Its steps frame the sign-in form's parts and the header's buttons.
    const QRect manual(page->manualButton()->mapTo(page.get(), QPoint()), page->manualButton()->size());
    for (int i = 1; i < 5; ++i) {
        click(tour->nextButton());
        ASSERT_TRUE(runUntil([&] { return tour->index() == i && !tour->measuring(); }));
        EXPECT_TRUE(tour->highlight()) << i;
        if (i == 3) EXPECT_EQ(tour->target(), manual);
    }
    click(tour->nextButton());
    ASSERT_TRUE(runUntil([&] { return !page->guideRunning(); }));
    // Finishing the visitor tour is not reported and does not count as the offer. Otherwise a
    // visitor who looks at the help would lose the member tour.
    EXPECT_EQ(guideDone, 0);
    EXPECT_FALSE(page->guideOffered());
    // Signing in afterwards still offers the member tour.
    signIn();
    tour = waitForTour();
    ASSERT_TRUE(tour);
    EXPECT_TRUE(tour->member());
}

TEST_F(PortalGuideTest, TheTourWaitsWhileTheEntryChoiceOrManualModeShow) {
    // Signed in before the page exists, so what holds the tour back here is the entry choice and
    // not a missing member.
    signIn();
    show(true, QStringLiteral("choose"));
    spin(20);
    EXPECT_EQ(page->body(), OrvoPage::Body::entryChoice);
    EXPECT_FALSE(page->guide());
    // Nothing else changes between the two checks, so the choice itself has to bring the pending
    // offer up again.
    awaitDone(page->choose(OrvoEntry::member));
    EXPECT_TRUE(waitForTour()) << "choosing the member entry offers it";
}

TEST_F(PortalGuideTest, NoTourOnceItIsDone) {
    signIn();
    show(false);
    spin(20);
    EXPECT_EQ(page->body(), OrvoPage::Body::dashboard);
    EXPECT_FALSE(page->guide());
    // The help entry still opens it, and it counts as done again.
    page->helpSelected(QStringLiteral("guide"));
    OrvoWelcome *tour = waitForTour();
    ASSERT_TRUE(tour);
    click(tour->skipButton());
    ASSERT_TRUE(runUntil([&] { return !page->guideRunning(); }));
    // Counted from 0, since nothing was reported before: the member tour is reported again, unlike
    // the visitor tour opened from the same entry.
    EXPECT_EQ(guideDone, 1);
}

} // namespace
