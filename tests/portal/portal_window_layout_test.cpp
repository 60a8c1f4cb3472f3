// The member edition's main-window placement: the fitting rule, the stored
// form and its repairs, and the store on a real window with test screens.
#include "desktop/orvo/orvo_window_controls.h"
#include "desktop/orvo/orvo_window_layout.h"
#include "desktop/peers/orvo_manual_layout.h"
#include "desktop/peers/orvo_manual_peer_grid.h"
#include "models/state_model.h"
#include "platform/window_facility.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QWidget>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// The second rectangle is the first with a strip of visibleTop cut from its top, so the bottom
// edge stays put: screen(0, 0, 1440, 875, 1, 24) gives (0, 24, 1440, 851). At the default of 0 the
// two are equal.
OrvoScreen screen(double l, double t, double w, double h, double scale = 1, double visibleTop = 0) {
    return {QRectF(l, t, w, h), QRectF(l, t + visibleTop, w, h - visibleTop), scale};
}

// With nothing stored, the wide screen gives 1120 by 86 % of 875 = 752.5, and the 1280 by 720 one
// gives 960 by 82 % of 720 = 590.4. Both are centred, so the wide one starts at (160, 61.25).
TEST(OrvoPlacementFit, DefaultsStoredFramesAndOtherScreens) {
    const auto wide = std::vector<OrvoScreen>{screen(0, 0, 1440, 875)};
    const auto small = std::vector<OrvoScreen>{screen(0, 0, 1280, 720)};
    // A stored frame keeps its size where it can. The one from an absent work area stays 800 by
    // 600 and is centred: (1440 - 800) / 2 = 320 and (875 - 600) / 2 = 137.5. The one of 2000 by
    // 1200 is first cut to 1440 by 875, and then just (0, 0) is left as its position. The frame on
    // the second screen is not pulled to the first, because its stored work area matches that
    // screen.
    struct Case {
        const char *name;
        std::optional<OrvoPlacement> stored;
        std::vector<OrvoScreen> screens;
        // The expected result. In the row with another scale, stored at 2 and fitted at 1, every
        // value is halved: (200, 100) becomes (100, 50), and 800 by 500 becomes 400 by 250, which
        // is then raised to the smallest size, 640 by 420.
        QRectF bounds;
    } cases[] = {
        {"first start, wide", std::nullopt, wide, QRectF((1440 - 1120) / 2.0, (875 - 752.5) / 2, 1120, 752.5)},
        {"first start, compact", std::nullopt, small, QRectF((1280 - 960) / 2.0, (720 - 590.4) / 2, 960, 590.4)},
        {"a work area on no screen: centred on the first",
         OrvoPlacement{QRectF(3000, 100, 800, 600), QRectF(2560, 0, 1920, 1080), 1, false}, wide,
         QRectF(320, 137.5, 800, 600)},
        {"too large: shrunk and moved in",
         OrvoPlacement{QRectF(100, 50, 2000, 1200), QRectF(0, 0, 2560, 1440), 1, false}, wide, QRectF(0, 0, 1440, 875)},
        {"narrower than 640: widened", OrvoPlacement{QRectF(100, 100, 500, 500), QRectF(0, 0, 1440, 875), 1, false},
         wide, QRectF(100, 100, 640, 500)},
        {"another scale", OrvoPlacement{QRectF(200, 100, 800, 500), QRectF(0, 0, 1440, 875), 2, false},
         std::vector<OrvoScreen>{screen(0, 0, 1440, 875, 1)}, QRectF(100, 50, 640, 420)},
        {"second screen kept", OrvoPlacement{QRectF(1540, 100, 900, 600), QRectF(1440, 0, 1920, 1080), 1, true},
         std::vector<OrvoScreen>{screen(0, 0, 1440, 875), screen(1440, 0, 1920, 1080)}, QRectF(1540, 100, 900, 600)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OrvoPlacement p = fitOrvoPlacement(c.stored, c.screens);
        // The default heights come from fractions such as 0.86 that a double cannot hold exactly,
        // hence the tolerance.
        EXPECT_NEAR(p.bounds.left(), c.bounds.left(), 0.01);
        EXPECT_NEAR(p.bounds.top(), c.bounds.top(), 0.01);
        EXPECT_NEAR(p.bounds.width(), c.bounds.width(), 0.01);
        EXPECT_NEAR(p.bounds.height(), c.bounds.height(), 0.01);
        // The flag passes through the fit untouched. With nothing stored the && gives false, so a
        // first start is never maximised.
        EXPECT_EQ(p.maximized, c.stored && c.stored->maximized);
    }
}

// A valid placement has four numbers in each rectangle, a width above zero and a scale above zero.
// The maximized entry may be missing, as the second row shows; a number written as a string is
// refused.
TEST(OrvoPlacementParse, OnlyWellFormedPlacements) {
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {R"({"bounds": [1, 2, 300, 400], "workArea": [0, 0, 1440, 875], "scale": 1, "maximized": true})", true},
        {R"({"bounds": [1, 2, 300, 400], "workArea": [0, 0, 1440, 875], "scale": 1.5})", true},
        {R"({"bounds": [1, 2, 300], "workArea": [0, 0, 1440, 875], "scale": 1})", false},
        {R"({"bounds": [1, 2, 0, 400], "workArea": [0, 0, 1440, 875], "scale": 1})", false},
        {R"({"bounds": [1, 2, 300, 400], "workArea": [0, 0, 1440, 875], "scale": 0})", false},
        {R"({"bounds": [1, 2, 300, 400], "workArea": [0, 0, 1440, 875], "scale": -2})", false},
        {R"({"bounds": [1, 2, 1e400, 400], "workArea": [0, 0, 1440, 875], "scale": 1})", false},
        {R"({"bounds": ["1", 2, 300, 400], "workArea": [0, 0, 1440, 875], "scale": 1})", false},
        {R"({"workArea": [0, 0, 1440, 875], "scale": 1})", false},
        {R"([1, 2])", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // With false as the third argument bad text gives a discarded value instead of an
        // exception. That is how 1e400, which overflows a double, gets as far as
        // OrvoPlacement::parse and is refused there.
        const json value = json::parse(c.text, nullptr, false);
        const auto p = OrvoPlacement::parse(value);
        EXPECT_EQ(p.has_value(), c.valid);
        if (p) {
            EXPECT_EQ(OrvoPlacement::parse(p->toJson()), p) << "what is written reads back the same";
        }
    }
    // Rows 0 and 1 must stay valid ones, since the result is dereferenced here without a check.
    // Row 1 has no maximized entry, which reads as false.
    EXPECT_TRUE(OrvoPlacement::parse(json::parse(cases[0].text))->maximized);
    EXPECT_FALSE(OrvoPlacement::parse(json::parse(cases[1].text))->maximized);
}

// Gives each test a real window, a string in place of the store and a list of screens it can
// change. The layouts are locals of the tests and hold lambdas that point back at this fixture, so
// they must end before it does.
class OrvoWindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lifts the widget's own lower limit, so that the size seen in a test is the one the
        // layout chose.
        window.setMinimumSize(1, 1);
        window.show();
        // A fatal failure here keeps the test body from running on a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The lambdas read stored and screens when they are called, not when the layout is made, so a
    // test may change both up to the call of start. The layout is returned as a temporary and
    // built directly in the caller's variable.
    OrvoWindowLayout make() {
        OrvoWindowLayout::Operations ops;
        ops.read = [this] { return stored; };
        // This write never suspends: the text and the count are both in place once it has run. The
        // drag test uses a slow one instead.
        ops.write = [this](QString text) -> QCoro::Task<void> {
            stored = text;
            ++written;
            co_return;
        };
        ops.screens = [this] { return screens; };
        return OrvoWindowLayout(std::move(ops), WindowFacility::of(window));
    }
    // Text that is not JSON gives a discarded value here rather than an exception.
    json storedJson() const { return json::parse(stored.toStdString(), nullptr, false); }

    // Frameless, so no window border comes between the stored bounds and the widget's own size.
    QWidget window{nullptr, Qt::FramelessWindowHint};
    QString stored;
    int written = 0;
    std::vector<OrvoScreen> screens{screen(0, 0, 1440, 875)};
};

// The text also carries macFrameOrigin. The row with another origin in the next test leaves it
// out, and there the stored work area is replaced by that of a present screen.
TEST_F(OrvoWindowLayoutTest, TheStoredFrameComesBackAndAnUnchangedOneIsWrittenOnce) {
    stored = QString::fromStdString(json{
        {"home", OrvoPlacement{QRectF(100, 80, 900, 600), QRectF(0, 0, 1440, 875), 1, false}.toJson()},
        {"macFrameOrigin", "primary"}}.dump());
    auto layout = make();
    layout.start({});
    // Saving depends on this: a layout that has not started writes nothing, as the end of the next
    // test shows.
    ASSERT_TRUE(layout.started());
    spin();
    // 900 by 600 lies within the 1440 by 875 work area and above the smallest size, so the fit
    // changes nothing.
    EXPECT_EQ(window.size(), QSize(900, 600));
    layout.capture(false);
    layout.save();
    // Nothing was captured since the save before, so this one must not reach the store again.
    layout.save();
    spin();
    EXPECT_EQ(written, 1);
    // Bounds are stored as left, top, width, height, so index 2 is the width.
    EXPECT_EQ(storedJson()["home"]["bounds"][2], window.frameGeometry().width());

    // A maximised window keeps its windowed frame and comes back maximised.
    layout.capture(true);
    layout.save();
    spin();
    EXPECT_EQ(written, 2);
    EXPECT_EQ(storedJson()["home"]["maximized"], true);
    EXPECT_EQ(storedJson()["home"]["bounds"][2], 900);
    // Plays the next start of the program: a second window and a second layout on the same stored
    // text. Its write operation stays unset, so nothing may be saved through it.
    QWidget next(nullptr, Qt::FramelessWindowHint);
    OrvoWindowLayout::Operations ops;
    ops.read = [this] { return stored; };
    ops.screens = [this] { return screens; };
    OrvoWindowLayout again(std::move(ops), WindowFacility::of(next));
    again.start({});
    EXPECT_TRUE(next.windowState() & Qt::WindowMaximized);
    // The windowed width survives beside the maximised state, which gives the window a frame to
    // return to.
    EXPECT_EQ(again.home()->bounds.width(), 900);
}

TEST_F(OrvoWindowLayoutTest, RepairsAndFallbacksAtStart) {
    // 86 % of the 851 high work area below a 24 high panel, centred in it.
    const double h = 0.86 * 851;
    // h is 731.86, so the top is 24 + 119.14 / 2 = 83.57, and the left is (1440 - 1120) / 2 = 160.
    const QRectF kDefault(160, 24 + (851 - h) / 2, 1120, h);
    // The first two texts go in, the two rectangles are what home must hold. The frame at 1500 has
    // its centre at (1900, 400), which lies on the second screen, so it gets that work area
    // instead of the stored 10 by 10 one. In the legacy form offsetWidth is the left edge and
    // offsetHeight the top: 50 and 60 become the position (50, 60).
    struct Case {
        const char *name;
        QString stored, legacy;
        QRectF bounds;
        QRectF workArea;
    } cases[] = {
        {"not JSON: the default", "{oops", "", kDefault, QRectF(0, 24, 1440, 851)},
        {"another origin: the work area of the centre's screen",
         R"({"home": {"bounds": [1500, 100, 800, 600], "workArea": [0, 0, 10, 10], "scale": 1}})", "",
         QRectF(1500, 100, 800, 600), QRectF(1440, 0, 1920, 1080)},
        {"the generic store's frame", "", R"({"offsetWidth": 50, "offsetHeight": 60, "width": 700, "height": 500})",
         QRectF(50, 60, 700, 500), QRectF(0, 24, 1440, 851)},
        {"a legacy frame without numbers", "", R"({"offsetWidth": "a", "width": 700})", kDefault,
         QRectF(0, 24, 1440, 851)},
    };
    // A panel takes 24 from the top of the first screen; the second starts at its right edge,
    // 1440, and has none.
    screens = {screen(0, 0, 1440, 875, 1, 24), screen(1440, 0, 1920, 1080)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stored = c.stored;
        auto layout = make();
        layout.start(c.legacy);
        ASSERT_TRUE(layout.home());
        const QRectF b = layout.home()->bounds;
        EXPECT_NEAR(b.left(), c.bounds.left(), 0.01);
        EXPECT_NEAR(b.top(), c.bounds.top(), 0.01);
        EXPECT_NEAR(b.width(), c.bounds.width(), 0.01);
        EXPECT_NEAR(b.height(), c.bounds.height(), 0.01);
        EXPECT_EQ(layout.home()->workArea, c.workArea);
    }
    // No screen: nothing applied, nothing saved.
    screens.clear();
    stored.clear();
    auto layout = make();
    layout.start({});
    // With an empty screen list start returns without taking effect, and the save after it has to
    // be a no-op.
    EXPECT_FALSE(layout.started());
    layout.save();
    spin();
    // The count runs from the beginning of the test, so it also shows that the four starts above
    // wrote nothing by themselves.
    EXPECT_EQ(written, 0);
}

TEST_F(OrvoWindowLayoutTest, ADragQueuesOnlyTheLatestFrame) {
    // A write that takes its time, as the core's may.
    int running = 0;
    std::vector<QString> texts;
    OrvoWindowLayout::Operations ops;
    ops.read = [] { return QString(); };
    ops.screens = [this] { return screens; };
    // The lambda goes on after its pause and then uses what it captured, so the layout that holds
    // it, and the locals it refers to, must live until the write is done.
    ops.write = [&](QString text) -> QCoro::Task<void> {
        ++running;
        texts.push_back(text);
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        --running;
    };
    OrvoWindowLayout layout(std::move(ops), WindowFacility::of(window));
    layout.start({});
    // Ten moves, from 100 to 136. The first save starts a write of 50 ms; the later ones find it
    // running and replace each other as the one text that waits.
    for (int x = 100; x < 140; x += 4) {
        window.move(x, 100);
        // Gives the event loop a turn, so that the move has been handled before the frame is
        // captured.
        spin(1);
        layout.capture(false);
        layout.save();
    }
    ASSERT_TRUE(runUntil([&] { return running == 0 && texts.size() >= 2; }));
    // Longer than two writes of 50 ms, so a third write, had one been queued, would show in texts
    // by now.
    runFor(120);
    EXPECT_EQ(texts.size(), 2u) << "the first move, then only the last";
    EXPECT_EQ(json::parse(texts.back().toStdString())["home"]["bounds"][0], window.frameGeometry().left());
}

} // namespace

namespace {

// Beside the field, 84 is taken off at any scale and 70 times the scale on top: 500 - 84 - 70 =
// 346. The result is capped at 380, and below 300 the actions drop to the next line, where the
// field gets the full width without the cap. At scale 1.5 a width of 489 leaves exactly 300 and
// stays beside; 488 leaves 299 and does not.
TEST(OrvoManualFormTest, TheFieldSharesItsLineWithTheActionsWhenThereIsRoom) {
    const struct {
        double available, scale, field;
        bool beside;
    } cases[] = {
        {500, 1, 346, true},    {300, 1, 300, false}, {1000, 1, 380, true}, {489, 1.5, 489 - 84 - 105, true},
        {488, 1.5, 488, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.available) + " at " + std::to_string(c.scale));
        const OrvoManualFieldWidth f = orvoManualFieldWidth(c.available, c.scale);
        EXPECT_DOUBLE_EQ(f.field, c.field);
        EXPECT_EQ(f.actionsBeside, c.beside);
    }
    // Real widgets: the actions beside the field, then below it.
    auto *heading = new QLabel(QStringLiteral("Control Remote Desktop"));
    auto *help = new QLabel(QStringLiteral("?"));
    auto *field = new QLineEdit;
    auto *actions = new QPushButton(QStringLiteral("Connect"));
    actions->setFixedSize(120, 40);
    OrvoManualForm form(heading, help, field, actions);
    // The height depends on whether the actions need a line of their own, so it is asked for again
    // with each new width.
    form.resize(500, form.heightForWidth(500));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(field->width(), 346);
    // QRect::right() is left + width - 1, the last column inside, so a greater x means the two do
    // not overlap.
    EXPECT_GT(actions->x(), field->geometry().right());
    // Integer rectangles round their centres, so a pixel of difference is allowed.
    EXPECT_LT(std::abs(actions->geometry().center().y() - field->geometry().center().y()), 2);
    form.resize(300, form.heightForWidth(300));
    spin();
    EXPECT_EQ(field->width(), 300);
    EXPECT_GT(actions->y(), field->geometry().bottom());
    EXPECT_GE(form.height(), actions->geometry().bottom());
}

TEST(OrvoManualBodyTest, TheFormTheDividerAndThePeersStackInsideTheMargins) {
    auto *form = new QLabel(QStringLiteral("form"));
    form->setFixedHeight(100);
    auto *peers = new QWidget;
    OrvoManualBody body(form, peers);
    body.resize(600, 500);
    body.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&body));
    // The side margins of 12 leave 600 - 24 = 576. From the top margin of 8 the parts follow
    // without gaps: 8 + 100 = 108 for the divider, 108 + 14 = 122 for the peers.
    EXPECT_EQ(form->geometry(), QRect(12, 8, 576, 100));
    auto *divider = body.findChild<QFrame *>(QStringLiteral("OrvoManualDivider"));
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->geometry(), QRect(12, 108, 576, 14));
    // The peer tabs fill what is left, down to the bottom margin.
    EXPECT_EQ(peers->geometry(), QRect(12, 122, 576, 500 - 4 - 122));
}

// An area is compact below a width of 960 or a height of 500; both limits themselves still count
// as roomy. The column count is the whole part of (width + gap) / (tile + gap), raised to 1 when
// it comes to 0, as for a width of 120: 128 / 224. At scale 1.5 both tile heights grow by 31.
TEST(OrvoManualPeerGridTest, ColumnsAndTileHeightFollowTheAreaAndTheTextScale) {
    const struct {
        double width, height, scale;
        bool compact;
        int gap, columns, tileHeight;
    } cases[] = {
        // (1000 + 12) / (244 + 12) = 3.95; (950 + 8) / (216 + 8) = 4.28.
        {1000, 600, 1, false, 12, 3, 92},
        {950, 600, 1, true, 8, 4, 80},
        // A low area is compact however wide it is.
        {1000, 499, 1, true, 8, 4, 80},
        {960, 500, 1, false, 12, 3, 92},
        // Narrower than one tile: still one column.
        {120, 600, 1, true, 8, 1, 80},
        {0, 0, 1, true, 8, 1, 80},
        // Larger text: wider and taller tiles; smaller text keeps the base.
        {1000, 600, 1.5, false, 12, 2, 123},
        {950, 600, 1.5, true, 8, 2, 111},
        {950, 600, 0.8, true, 8, 4, 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.scale));
        const OrvoManualPeerGridMetrics m = OrvoManualPeerGrid::metrics(c.width, c.height, c.scale);
        EXPECT_EQ(m.compact, c.compact);
        EXPECT_EQ(m.gap, c.gap);
        EXPECT_EQ(m.columns, c.columns);
        EXPECT_EQ(m.tileHeight, c.tileHeight);
    }
}

// The card spans 10 to 310 across and 20 to 100 down, with its middle at 60. QRectF::right() is
// left + width with nothing taken off, so the margins add up exactly: the block ends at 19 + 32 =
// 51 and the dot starts at 60.
TEST(OrvoManualPeerGridTest, TheFacePlacesItsPartsInsideItsMargins) {
    const QRectF card(10, 20, 300, 80);
    for (const bool note : {false, true}) {
        SCOPED_TRACE(note);
        const OrvoManualPeerFaceGeometry g = orvoManualPeerFaceGeometry(card, note);
        EXPECT_EQ(g.block, QRectF(19, 60 - 18, 32, 36)) << "9 from the left, centred, 32 by 36";
        EXPECT_EQ(g.icon.center(), g.block.center());
        EXPECT_DOUBLE_EQ(g.onlineDot.left(), g.block.right() + 9);
        EXPECT_DOUBLE_EQ(g.control.right(), card.right() - 4);
        EXPECT_LE(g.idLine.right(), g.control.left());
        EXPECT_DOUBLE_EQ(g.nameLine.left(), g.onlineDot.left());
        EXPECT_GE(g.idLine.top(), card.top() + 4);
        // The lowest line is the note when there is one and the name otherwise; it has to end by
        // 96.
        EXPECT_LE((note ? g.note : g.nameLine).bottom(), card.bottom() - 4);
        EXPECT_EQ(g.note.isEmpty(), !note);
    }
}

// The label names what the next click does, not the present state. It is read right after each
// change with no turn of the event loop, so the button must follow the state at once.
TEST(OrvoFullscreenButtonTest, ItSwitchesFullScreenAndNamesTheWayBack) {
    ComposedAppInstance app;
    StateGlobal &state = app.stateGlobal();
    OrvoFullscreenButton button(state);
    button.show();
    EXPECT_EQ(button.text(), QStringLiteral("全螢幕"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("使用整個螢幕顯示遠端桌面"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(state.fullscreen());
    EXPECT_EQ(button.text(), QStringLiteral("退出全螢幕"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("恢復原本的視窗大小與位置"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(state.fullscreen());
    EXPECT_EQ(button.text(), QStringLiteral("全螢幕"));
    // Full screen ended elsewhere (the toolbar's toggle): the button follows.
    state.setFullscreen(true, false);
    EXPECT_EQ(button.text(), QStringLiteral("退出全螢幕"));
    state.setFullscreen(false, false);
    EXPECT_EQ(button.text(), QStringLiteral("全螢幕"));
}

} // namespace
