// Floating items, the blockable overlay and the small controls, driven with
// real mouse and key events.
#include "dialog_test_support.h"

#include "common/ui_services.h"
#include "common/widgets/add_button.h"
#include "common/widgets/animated_rotation_button.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/draggable.h"
#include "common/widgets/draggable_divider.h"
#include "common/widgets/fixed_width_button.h"
#include "common/widgets/list_search.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/password_strength.h"
#include "common/widgets/refresh_wrapper.h"
#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"

#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Exercises floating items, their stored positions, the blocking overlay, type-ahead search and
// several small controls in the fixture's window. Mouse and key events are sent to the native
// window, so Qt's own delivery decides which widget gets them. Positions are loaded from the UI
// options in log, changed by update() or a drag, and written back half a second later. That delay
// runs on the test clock, so nothing is stored until a test advances it. The last test does the
// same round trip through the core instead of the recorded options.
class OverlayTest : public DialogFixture {
protected:
    // The start point is given in the widget's own coordinates and mapped to the window, so the
    // widget can move under the pointer during the drag. The way is split into four moves: a
    // distance of 40 gives stops at 10, 20, 30 and 40, which a handler sees as a real drag and not
    // as one jump.
    void drag(QWidget *w, QPoint from, QPoint by) {
        QWindow *win = window->windowHandle();
        const QPoint start = w->mapTo(window.get(), from);
        QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, start);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(win, start + by * i / steps);
        QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, start + by);
        settle(5);
    }
    // A chat-like floating window: 250×350 with a title bar to drag it by.
    Draggable *chatWindow(DraggableKeyPosition &pos, std::vector<QPointF> *told = nullptr) {
        Draggable::Options o;
        // Only the address is handed over, so the caller owns the position and can read the result
        // of a drag from it directly.
        o.position = &pos;
        o.width = 250;
        o.height = 350;
        o.checkKeyboard = true;
        o.checkScreenSize = true;
        if (told) o.onPositionChanged = [told](QPointF p) { told->push_back(p); };
        // The builder receives the pan callback and passes it to the title bar. Drags on the bar
        // thus move the whole item, while the rest of the box has no part in dragging.
        o.builder = [](QWidget *, PanUpdate pan) -> QWidget * {
            auto *box = new QWidget;
            box->setAutoFillBackground(true);
            auto *l = new QVBoxLayout(box);
            l->setContentsMargins(0, 0, 0, 0);
            auto *title = new QLabel(QStringLiteral("Chat"));
            l->addWidget(new CustomAppBar(pan, title));
            l->addStretch(1);
            return box;
        };
        return new Draggable(o, window.get());
    }
};

} // namespace

// A stored value counts only when it holds exactly two finite numbers. "1e2" is accepted as 100,
// while "nan,1" is refused although it has the right number of parts. A refused value leaves the
// position invalid.
TEST_F(OverlayTest, StoredPositionsAreParsedOrLeftUnset) {
    struct Case {
        QString stored;
        std::optional<QPointF> position;
    };
    const Case cases[] = {
        {"120.5,300.0", QPointF(120.5, 300)},
        {"10,20", QPointF(10, 20)},
        {"-3.25,1e2", QPointF(-3.25, 100)},
        {"", std::nullopt},
        {"1,2,3", std::nullopt},
        {"x,2", std::nullopt},
        {"1,", std::nullopt},
        {"12", std::nullopt},
        {"nan,1", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // The option has to be in place before load(), which is where the text is read and parsed.
        log->uiOptions["draggablePositionChat"] = c.stored;
        DraggablePositions positions(services);
        positions.load();
        EXPECT_EQ(positions.chat.isInvalid(), !c.position.has_value());
        if (c.position) {
            EXPECT_EQ(positions.chat.position(), *c.position);
        }
        // Only the chat key was stored, so a value that leaked into the other two positions would
        // show here.
        EXPECT_TRUE(positions.mobile.isInvalid());
        EXPECT_TRUE(positions.ios.isInvalid());
    }
}

// Each update starts the wait again. The changes come at 0, 300 and 600 ms, so the write falls at
// 1100 ms. A wait that was not restarted would store "3.0,4.0" at 500 ms.
TEST_F(OverlayTest, SeveralChangesWithinHalfASecondAreStoredOnceWithTheLastValue) {
    DraggablePositions positions(services);
    positions.load();
    positions.mobile.update({1, 2});
    clock->advance(300);
    positions.mobile.update({3, 4});
    clock->advance(300);
    positions.mobile.update({120.5, 300});
    clock->advance(499);
    EXPECT_TRUE(log->uiOptionWrites.empty());
    clock->advance(1);
    ASSERT_EQ(log->uiOptionWrites.size(), 1u);
    // Numbers are written with a decimal part even when whole, so 300 becomes "300.0".
    EXPECT_EQ(log->uiOptionWrites[0],
              std::make_pair(QStringLiteral("draggablePositionMobile"), QStringLiteral("120.5,300.0")));
    // What is stored reads back to the same position.
    DraggablePositions again(services);
    again.load();
    EXPECT_EQ(again.mobile.position(), QPointF(120.5, 300));
}

// The lower limit is the window height less 28 for the title bar, less the item's own height. The
// upper left limit is zero in both directions.
TEST_F(OverlayTest, TryAdjustKeepsTheItemInsideBelowTheTitleBar) {
    struct Case {
        QPointF start, expected;
    };
    const Case cases[] = {
        {{700, 500}, {550, 182}}, // 800 - 250, (560 - 28) - 350
        {{-10, -5}, {0, 0}},
        {{100, 100}, {100, 100}}, // inside: unchanged, nothing stored
    };
    for (const auto &c : cases) {
        log->uiOptionWrites.clear();
        DraggableKeyPosition p(QStringLiteral("draggablePositionChat"), services);
        p.load();
        p.update(c.start);
        clock->advance(500);
        // The update itself causes a write, which the 500 ms before this line bring about.
        // Clearing it leaves only what tryAdjust stores to be counted.
        log->uiOptionWrites.clear();
        p.tryAdjust(250, 350, 1, QSize(800, 560));
        EXPECT_EQ(p.position(), c.expected);
        clock->advance(500);
        // A position that was already inside must not be written again, so the case at (100, 100)
        // expects no write and the two others expect one.
        EXPECT_EQ(log->uiOptionWrites.size(), c.start == c.expected ? 0u : 1u);
    }
    // A scaled item larger than the window: the left and top edges win.
    DraggableKeyPosition big(QStringLiteral("k"), services);
    big.load();
    big.update({10, 10});
    // At scale 2 the item takes 1000 by 800, more than the 800 by 532 that are free. The largest
    // allowed position would be negative, and zero has to win so that the top left part stays
    // reachable.
    big.tryAdjust(500, 400, 2, QSize(800, 560));
    EXPECT_EQ(big.position(), QPointF(0, 0));
}

// The limits are tested while dragging, with a pointer that goes well past both edges. The
// position object, the widget and the reported values must agree.
TEST_F(OverlayTest, DraggingTheChatWindowStopsAtTheWindowEdges) {
    DraggablePositions positions(services);
    positions.load();
    positions.chat.update({100, 100});
    std::vector<QPointF> told;
    auto *chat = chatWindow(positions.chat, &told);
    settle();
    auto *bar = chat->findChild<CustomAppBar *>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(chat->geometry(), QRect(100, 100, 250, 350));

    drag(bar, QPoint(20, 20), QPoint(600, 0)); // past the right edge
    // QRect::right() is x + width - 1, so one is added to get the real edge.
    EXPECT_EQ(chat->geometry().right() + 1, window->width());
    EXPECT_EQ(positions.chat.position().x(), window->width() - 250);
    // The bar is now at the right edge and is taken at another point. Only x is held at its limit;
    // y still follows the pointer from 100 to 130.
    drag(bar, QPoint(200, 20), QPoint(-760, 30)); // past the left edge
    EXPECT_EQ(chat->x(), 0);
    EXPECT_EQ(chat->y(), 130);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), QPointF(0, 130));
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_chat_drag.png")));

    // The test clock stood still during both drags, so their many position changes end in one
    // write that holds the last value.
    clock->advance(500);
    ASSERT_EQ(log->uiOptionWrites.size(), 1u);
    EXPECT_EQ(log->uiOptionWrites[0].second, QStringLiteral("0.0,130.0"));
}

// No drag takes place here: the resize alone must move the item. At 600 by 450 the limits are 600
// - 250 = 350 and 450 - 28 - 350 = 72, so (500, 180) becomes (350, 72).
TEST_F(OverlayTest, AfterTheWindowShrinksTheChatWindowMovesBackInside) {
    DraggablePositions positions(services);
    positions.load();
    positions.chat.update({500, 180});
    auto *chat = chatWindow(positions.chat);
    settle();
    EXPECT_EQ(chat->pos(), QPoint(500, 180));
    window->resize(600, 450);
    settle(50);
    EXPECT_EQ(chat->pos(), QPoint(350, 450 - 28 - 350));
    EXPECT_LE(chat->geometry().bottom() + 1, window->height() - 28);
}

// The hide button works through the manager and not on the bar, since the manager holds the
// visible state and stores it.
TEST_F(OverlayTest, MobileActionsBarRunsItsActionsAndHides) {
    DraggablePositions positions(services);
    positions.load();
    positions.mobile.update({100, 300});
    int back = 0, home = 0, recent = 0;
    DraggableMobileActions::Actions a;
    a.onBackPressed = [&] { ++back; };
    a.onHomePressed = [&] { ++home; };
    a.onRecentPressed = [&] { ++recent; };
    a.onHidePressed = [&] { manager->setMobileActionsOverlayVisible(false); };
    auto *bar = new DraggableMobileActions(1.0, positions.mobile, a, window.get());
    manager->setMobileActionsEntry(bar);
    settle();
    EXPECT_EQ(bar->size(), QSize(200, 45));
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_mobile_actions.png")));
    clickAt(bar->findChild<QToolButton *>(QStringLiteral("mobileBack")));
    clickAt(bar->findChild<QToolButton *>(QStringLiteral("mobileHome")));
    clickAt(bar->findChild<QToolButton *>(QStringLiteral("mobileRecent")));
    // One tuple compares the three counters, so a button wired to a neighbour's action fails as
    // well as one that does nothing.
    EXPECT_EQ(std::make_tuple(back, home, recent), std::make_tuple(1, 1, 1));
    // The bar itself is its drag area.
    drag(bar->findChild<QWidget *>(QStringLiteral("mobileActionsBar")), QPoint(100, 40), QPoint(-30, -50));
    // The drag of (-30, -50) starts from (100, 300). The grab point lies low on the bar, and it
    // must not shift the result.
    EXPECT_EQ(bar->pos(), QPoint(70, 250));
    clickAt(bar->findChild<QToolButton *>(QStringLiteral("mobileHide")));
    EXPECT_FALSE(manager->mobileActionsOverlayVisible());
    // Hiding is also stored as "N", so the choice is there to be read later.
    EXPECT_EQ(log->uiOptions["showMobileActions"], QStringLiteral("N"));
}

TEST_F(OverlayTest, BlockedOverlaySwallowsOneClickThenLetsClicksThrough) {
    // Counts presses and releases separately, because a layer that swallowed only the press would
    // still pass a stray release to the page.
    struct Page : QWidget {
        using QWidget::QWidget;
        int presses = 0, releases = 0;
        void mousePressEvent(QMouseEvent *) override { ++presses; }
        void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
    };
    auto *page = new Page;
    auto state = std::make_shared<BlockableOverlayState>();
    auto *overlay = new BlockableOverlay(page, state, window.get());
    overlay->setGeometry(window->rect());
    overlay->show();
    std::vector<bool> seen;
    // The listener records each value, which shows both the automatic unblocking and that setting
    // the same value twice gives one notice.
    state->addMiddleBlockedListener([&](bool b) { seen.push_back(b); });
    bool chatBound = false;
    // Ties the manager to this overlay and hands the same state object to the callback. The dialog
    // at the end of the test relies on it to find its parent.
    state->applyFfi(*manager, [&](BlockableOverlayState &s) { chatBound = &s == state.get(); });
    EXPECT_TRUE(chatBound);
    settle();

    clickAt(page);
    EXPECT_EQ(page->presses, 1);

    state->setMiddleBlocked(true);
    state->setMiddleBlocked(true); // unchanged: no second notice
    // The first click on a blocked overlay is spent on unblocking it. The page sees neither half
    // of it, and the next click reaches the page again.
    clickAt(page);
    EXPECT_EQ(page->presses, 1); // swallowed, press and release
    EXPECT_EQ(page->releases, 1);
    EXPECT_FALSE(state->middleBlocked());
    clickAt(page);
    EXPECT_EQ(page->presses, 2);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    // The session's dialogs are drawn into this overlay, above the blocking layer.
    auto t = manager->show<int>([](std::function<void()>, OverlayDialogManager::Close<int>, QWidget *) -> QWidget * {
        CustomAlertDialog::Options o;
        o.content = new QLabel(QStringLiteral("In the session"));
        return new CustomAlertDialog(std::move(o));
    });
    // Nobody answers this dialog, so the task is held and not awaited; waiting for it would not
    // end.
    Q_UNUSED(t);
    settle();
    auto *mask = overlay->findChild<QWidget *>(QStringLiteral("dialogMask"));
    ASSERT_TRUE(mask);
    // A mask placed directly in the window would not belong to the session's overlay, so the
    // parent is compared and not just the mask's presence.
    EXPECT_EQ(mask->parentWidget(), overlay);
}

// Letters are collected in lower case while the pause is at most 1500 ms. After 1501 ms the buffer
// starts again, so "abc" is followed by a plain "a". Typing the letter that is already the whole
// buffer asks for the next match and does not make it "aa".
TEST_F(OverlayTest, TypeAheadBufferSearchesAndMovesToTheNextMatch) {
    struct Step {
        // The wait is applied before the input, so it is the pause since the previous step.
        qint64 waitMs;
        QString typed;
        ListSearchAction action;
        QString buffer;
    };
    const Step steps[] = {
        {0, "a", ListSearchAction::search, "a"},    {100, "a", ListSearchAction::next, "a"},
        {100, "b", ListSearchAction::search, "ab"}, {1500, "C", ListSearchAction::search, "abc"},
        {1501, "a", ListSearchAction::search, "a"}, {10, "A", ListSearchAction::next, "a"},
    };
    TimeoutStringBuffer buffer(clock);
    clock->advance(2000); // the first input comes long after creation
    for (const auto &s : steps) {
        clock->advance(s.waitMs);
        EXPECT_EQ(buffer.input(s.typed), s.action) << s.typed.toStdString();
        EXPECT_EQ(buffer.buffer(), s.buffer);
    }
}

// The listener passes on the whole buffer and not the single letter: three keys 100 ms apart
// search for "d", "do" and "doc".
TEST_F(OverlayTest, TypeAheadListenerTakesTypedLettersFromTheList) {
    auto *list = new QListWidget(window.get());
    list->addItems({"doc", "docs", "dog"});
    list->setGeometry(10, 10, 200, 200);
    QStringList searched, next;
    // The callback for the next match comes before the one for a search; both take a string, so
    // swapping them would still compile.
    new ListSearchActionListener(
        list, clock, [&](QString s) { next << s; }, [&](QString s) { searched << s; });
    list->show();
    settle();
    EXPECT_EQ(window->focusWidget(), list);
    for (char c : {'d', 'o', 'c'}) {
        QTest::keyClick(window->windowHandle(), c);
        clock->advance(100);
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_Down); // no character: left to the list
    // Two seconds exceed the 1500 ms limit, so the next "d" is a new search and the one 100 ms
    // after it asks for the next match.
    clock->advance(2000);
    QTest::keyClick(window->windowHandle(), 'd');
    clock->advance(100);
    QTest::keyClick(window->windowHandle(), 'd');
    EXPECT_EQ(searched, (QStringList{"d", "do", "doc", "d"}));
    EXPECT_EQ(next, QStringList{"d"});
}

// The number of coloured bars follows the word: one for Weak, two for Medium, three for Strong. An
// empty password has no word and three grey bars.
TEST_F(OverlayTest, PasswordStrengthBarsAndWord) {
    auto password = std::make_shared<TextController>();
    auto *indicator = new PasswordStrengthIndicator(services, password, window.get());
    const QColor grey(0xFF9E9E9E), yellow(0xFFFFEB3B), blue(0xFF2196F3), green(0xFF4CAF50);
    struct Case {
        QString password;
        QList<QColor> bars;
        QString word;
    };
    const Case cases[] = {
        {"", {grey, grey, grey}, ""},
        {"abc", {yellow, grey, grey}, "Weak"},
        {"password", {yellow, grey, grey}, "Weak"},
        {"Sunset42x", {blue, blue, grey}, "Medium"},
        {"Tr0ub4dor&3-horse", {green, green, green}, "Strong"},
    };
    for (const auto &c : cases) {
        // The indicator shares this controller, so setting the text is enough to update it;
        // nothing calls the indicator directly.
        password->setText(c.password);
        EXPECT_EQ(indicator->barColors(), c.bars) << c.password.toStdString();
        EXPECT_EQ(indicator->word(), c.word) << c.password.toStdString();
    }
}

// Four unrelated controls share one window, placed at separate spots so that a click meant for one
// cannot land on another.
TEST_F(OverlayTest, SmallControlsAnswerRealClicksAndDrags) {
    int refreshed = 0;
    auto *rotate = new AnimatedRotationButton([&] { ++refreshed; }, {}, {}, QStringLiteral("Refresh"), window.get());
    rotate->setGeometry(10, 10, 32, 32);
    rotate->show();
    std::vector<double> moves;
    auto *divider = new DraggableDivider([&](double dx) { moves.push_back(dx); }, {}, 1, {4, 0, 4, 0}, window.get());
    divider->setGeometry(100, 10, 9, 200);
    divider->show();
    int taps = 0;
    auto *fixed = new FixedWidthButton(
        services, QStringLiteral("A rather long label for this"), [&] { ++taps; }, window.get());
    fixed->move(200, 10);
    fixed->show();
    int onTop = 0;
    auto *add = new AddButton(
        services, [&] { ++onTop; }, window.get());
    add->move(400, 10);
    add->show();
    settle();

    clickAt(rotate);
    clickAt(rotate);
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(rotate->turns(), 2);
    // The angle is animated, so the test lets 300 ms pass before reading it. Two clicks add up to
    // 2 × 360 = 720 degrees and do not fall back to zero.
    runFor(300);
    EXPECT_DOUBLE_EQ(rotate->angle(), 720.0);

    drag(divider, QPoint(4, 50), QPoint(40, 0));
    // The divider reports steps, not a total. How the drag is split into steps does not matter as
    // long as they sum to the 40 pixels moved.
    double total = 0;
    for (double d : moves) total += d;
    EXPECT_DOUBLE_EQ(total, 40.0);

    EXPECT_EQ(fixed->width(), 150);
    // The width stays at 150 whatever the label says, so a long text has to shrink. The font size
    // may go down to 12 but no further.
    EXPECT_LT(fixed->labelPixelSize(), 20);
    EXPECT_GE(fixed->labelPixelSize(), 12);
    clickAt(fixed);
    EXPECT_EQ(taps, 1);

    EXPECT_EQ(add->toolTip(), QStringLiteral("New Connection"));
    clickAt(add);
    EXPECT_EQ(onTop, 1);
}

// of() searches from a widget upwards. The label inside the view finds the wrapper, while the
// window above it finds none.
TEST_F(OverlayTest, RefreshWrapperIsFoundFromBelowAndRebuildsItsView) {
    int builds = 0, themed = 0;
    auto *wrapper = new RefreshWrapper(
        [&] {
            ++builds;
            auto *v = new QWidget;
            new QLabel(QStringLiteral("content"), v);
            return v;
        },
        QStringLiteral("main"), [&] { ++themed; }, window.get());
    wrapper->show();
    auto *label = wrapper->view()->findChild<QLabel *>();
    EXPECT_EQ(RefreshWrapper::of(label), wrapper);
    EXPECT_EQ(RefreshWrapper::of(window.get()), nullptr);
    QWidget *before = wrapper->view();
    // The view was built once already, so rebuilding brings the count to two. The theme callback
    // belongs to the rebuild and has run just once by then.
    RefreshWrapper::of(label)->rebuild();
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(themed, 1);
    // The old view is compared by address only and must not be used after the rebuild.
    EXPECT_NE(wrapper->view(), before);
}

// Against the stand-in core: translation falls back to the key, positions
// go through the local UI options.
TEST(CoreServices, TranslationAndPositionsThroughTheCore) {
    velmora::ComposedAppInstance inst;
    // impl is built on inst, so inst is declared first and destroyed last.
    velmora::VelmoraImpl impl(inst);
    UiServices s = UiServices::fromCore(impl, QStringLiteral("en"));
    EXPECT_EQ(s.tr(QStringLiteral("Cancel")).isEmpty(), false);
    EXPECT_EQ(s.tr(QStringLiteral("Some key nobody translates")), QStringLiteral("Some key nobody translates"));
    auto clock = std::make_shared<FakeClock>();
    // Replaces the clock in the services before any position uses them, so the half-second delay
    // can be stepped by hand here too.
    s.clock = clock;
    // The stand-in's option stores may not keep values yet.
    await(impl.setLocalUiOption(QStringLiteral("dialogsProbe"), QStringLiteral("1")), 500);
    // A failed read-back skips the test, because the round trip below would then say nothing about
    // the positions.
    if (impl.getLocalUiOption(QStringLiteral("dialogsProbe")) != QStringLiteral("1"))
        GTEST_SKIP() << "the core does not keep local UI options yet";
    {
        // The block ends the life of these positions after the clock has triggered the write. What
        // is read later must come from the core and not from this object.
        DraggablePositions positions(s);
        positions.load();
        positions.chat.update({42.5, 7});
        clock->advance(500);
    }
    // The write through the core may finish later than the clock step, so the option is polled
    // until it holds the text for (42.5, 7).
    ASSERT_TRUE(runUntil([&] { return impl.getLocalUiOption(QStringLiteral("draggablePositionChat")) == "42.5,7.0"; }));
    DraggablePositions again(s);
    again.load();
    EXPECT_EQ(again.chat.position(), QPointF(42.5, 7));
}
