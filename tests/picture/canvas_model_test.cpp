/*
 * Checks how the canvas model turns a view size, a display rectangle and a style into a scale and
 * an offset, and how scrolling, following the pointer and edge scrolling then move the picture.
 * The tests set plain fields on a fake bundle, await the canvas's update method, and read back the
 * canvas or what the fake recorded, such as pointer bumps and saved options. Changing a field does
 * not move the canvas until that update has run. The edge-scroll tests share a fixture with a fake
 * frame ticker, so time passes only when a test calls the tick callback.
 */
#include "picture_fixture.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora::testing {
namespace {

// The scale of each view style.
TEST(CanvasScale, ViewStylesGiveTheirScale) {
    // The expected offset centres the scaled display: (view - display * scale) / 2. Adaptive takes
    // the smaller ratio, min(960/1920, 600/1080) = 0.5, so y = (600 - 540) / 2 = 30. Original is 1
    // / dpr and custom is the factor over dpr: 1.5 / 2 = 0.75 gives x = (960 - 1440) / 2 = -240.
    struct Case {
        const char *style;
        QSizeF view;
        QRectF display;
        double dpr;
        std::optional<double> custom;
        double scale, x, y;
    } cases[] = {
        {"adaptive", {960, 600}, {0, 0, 1920, 1080}, 1, 1, 0.5, 0, 30},
        {"adaptive", {960, 600}, {0, 0, 0, 0}, 1, 1, 1, 480, 300}, // zero display size
        {"original", {960, 600}, {0, 0, 1920, 1080}, 2, 1, 0.5, 0, 30},
        {"original", {1000, 800}, {0, 0, 800, 600}, 1, 1, 1, 100, 100},
        {"custom", {960, 600}, {0, 0, 1920, 1080}, 2, 1.5, 0.75, -240, -105},
        {"custom", {960, 600}, {0, 0, 1920, 1080}, 2, std::nullopt, 0.5, 0, 30}, // unreadable percent
    };
    for (const auto &c : cases) {
        FakeBundle b;
        b.viewStyleValue = QString::fromLatin1(c.style);
        b.viewSize = c.view;
        b.rect = c.display;
        b.dpr = c.dpr;
        b.customScale = c.custom;
        ASSERT_TRUE(await(b.canvas->updateViewStyle()).finished);
        EXPECT_DOUBLE_EQ(b.canvas->scale(), c.scale) << c.style;
        EXPECT_DOUBLE_EQ(b.canvas->x(), c.x) << c.style;
        EXPECT_DOUBLE_EQ(b.canvas->y(), c.y) << c.style;
        // A negative centred offset means that the scaled picture is larger than the view on that
        // axis, which is exactly when overflow must be reported.
        EXPECT_EQ(b.canvas->imageOverflow(), c.x < 0 || c.y < 0) << c.style;
    }
}

TEST(CanvasScale, GeometryTakesBorderAndTabBarOff) {
    FakeBundle b;
    // Border and tab bar are virtual getters, so a subclass supplies them while b keeps the
    // fixture's own values.
    struct Bundle : FakeBundle {
        double windowBorderWidth() const override { return 1.0; }
        double tabBarHeight() const override { return 28.0; }
    } framed;
    framed.viewSize = QSizeF(962, 630);
    // The border counts on both sides and the tab bar once: 962 - 2 = 960 and 630 - 2 - 28 = 600.
    // The top edge lies below one border and the tab bar, 1 + 28 = 29.
    EXPECT_EQ(framed.canvas->getSize(), QSizeF(960, 600));
    EXPECT_DOUBLE_EQ(framed.canvas->topToEdge(), 29);
    // Without a display rectangle the model falls back to a size of 1080 by 720.
    b.rect.reset();
    EXPECT_EQ(b.canvas->getDisplayWidth(), 1080);
    EXPECT_EQ(b.canvas->getDisplayHeight(), 720);
}

// A ViewStyle is built from the style name, view size and display size, so equal values do not
// tell whether a custom percentage has changed. That is why custom has to notify on both updates,
// while adaptive stays quiet on the second.
TEST(CanvasScale, UnchangedStyleNotifiesOnceButCustomEveryTime) {
    for (const char *style : {"adaptive", "custom"}) {
        FakeBundle b;
        b.viewStyleValue = QString::fromLatin1(style);
        b.rect = QRectF(0, 0, 1920, 1080);
        int notified = 0;
        QObject::connect(b.canvas.get(), &CanvasModel::changed, [&] { ++notified; });
        await(b.canvas->updateViewStyle());
        await(b.canvas->updateViewStyle());
        EXPECT_EQ(notified, QLatin1String(style) == QLatin1String("custom") ? 2 : 1) << style;
    }
}

// 960.001 and 600.004 round to 960.00 and 600.00, so a equals c, but 960.01 survives the rounding
// and differs. The hash has to round in the same way, or equal styles would land in different
// buckets.
TEST(CanvasScale, ViewStyleEqualityRoundsTheViewSizeToHundredths) {
    const ViewStyle a{"adaptive", 960.001, 600.004, 1920, 1080};
    const ViewStyle c{"adaptive", 960.0, 600.0, 1920, 1080};
    const ViewStyle d{"adaptive", 960.01, 600.0, 1920, 1080};
    EXPECT_EQ(a, c);
    EXPECT_EQ(qHash(a), qHash(c));
    EXPECT_FALSE(c == d);
}

TEST(CanvasScroll, ScrollStyleTextsAndUnknownOnes) {
    EXPECT_EQ(scrollStyleFromString("scrolledge"), ScrollStyle::scrolledge);
    EXPECT_EQ(scrollStyleToString(ScrollStyle::scrollbar), "ScrollStyle.scrollbar");
    try {
        scrollStyleFromString("sideways");
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Unknown ScrollStyle string value: 'sideways'");
    }
    FakeBundle b;
    b.scrollStyleValue = QStringLiteral("scrollbar");
    await(b.canvas->updateScrollStyle());
    EXPECT_EQ(b.canvas->scrollStyle(), ScrollStyle::scrollbar);
    // With no saved style the canvas returns to scrollauto, even though scrollbar was in force a
    // moment before.
    b.scrollStyleValue.reset();
    await(b.canvas->updateScrollStyle());
    EXPECT_EQ(b.canvas->scrollStyle(), ScrollStyle::scrollauto);
    // Values that are not finite must not reach the stored percentages, where they would spoil
    // later offset arithmetic; both axes read 0 afterwards.
    b.canvas->setScrollPercent(NAN, INFINITY);
    EXPECT_EQ(b.canvas->scrollX(), 0);
    EXPECT_EQ(b.canvas->scrollY(), 0);
}

TEST(CanvasFollow, OffsetFollowsThePointerOnlyOnAnAxisThatOverflows) {
    FakeBundle b;
    b.viewStyleValue = QStringLiteral("original");
    b.viewSize = QSizeF(1000, 800);
    b.rect = QRectF(0, 0, 2000, 600);
    await(b.canvas->updateViewStyle());
    // The width overflows, (1000 - 2000) / 2 = -500, while the height fits and is centred at (800
    // - 600) / 2 = 100.
    ASSERT_DOUBLE_EQ(b.canvas->x(), -500);
    const double y0 = b.canvas->y();
    b.canvas->moveDesktopMouse(0, 400); // left edge shows the image's left edge
    EXPECT_DOUBLE_EQ(b.canvas->x(), 0);
    // Halfway across the view shows the middle of the picture: 500 / 1000 of the 1000 hidden
    // pixels. The move to 0 before it makes sure that this -500 is not just the starting offset.
    b.canvas->moveDesktopMouse(500, 400);
    EXPECT_DOUBLE_EQ(b.canvas->x(), -500);
    EXPECT_DOUBLE_EQ(b.canvas->y(), y0); // fits vertically
}

// Prepares a picture that overflows only horizontally, 3000 wide in a 1000 wide view, with edge
// scrolling armed. The canvas owns the ticker through the unique_ptr it is given; the raw pointer
// is kept only so that tests can look at it and fire its callback.
struct EdgeFixture : ::testing::Test {
    FakeBundle b;
    struct Ticker : FrameTicker {
        bool active = false;
        TickCallback cb;
        void start() override { active = true; }
        void stop() override { active = false; }
        bool isActive() const override { return active; }
    } *ticker = nullptr;

    void SetUp() override {
        b.viewSize = QSizeF(1000, 600);
        b.rect = QRectF(0, 0, 3000, 600);
        await(b.canvas->updateViewStyle());
        b.canvas->initializeEdgeScrollFallback([this](TickCallback cb) {
            auto t = std::make_unique<Ticker>();
            t->cb = std::move(cb);
            ticker = t.get();
            return t;
        });
        // The view is 1000 long, the scroll position runs up to 3000 - 1000 = 2000, and it starts
        // at 500.
        b.canvas->horizontal().attach(1000, 2000, 500);
        b.canvas->rearmEdgeScroll();
    }
};

TEST_F(EdgeFixture, NothingScrollsBeforeThePointerWasInsideOnce) {
    // The pointer may enter the window through an edge, so a position near the edge must not
    // scroll while the state is still armed. A position in the middle makes it active.
    await(b.canvas->edgeScrollMouse(950, 300));
    EXPECT_TRUE(b.bumps.empty());
    EXPECT_EQ(b.canvas->edgeScrollState(), EdgeScrollState::armed);
    await(b.canvas->edgeScrollMouse(500, 300));
    EXPECT_EQ(b.canvas->edgeScrollState(), EdgeScrollState::active);
    EXPECT_TRUE(b.bumps.empty());
}

TEST_F(EdgeFixture, StepsNearTheEdgeBumpThePointerBackAndScroll) {
    await(b.canvas->edgeScrollMouse(500, 300));
    // The edge zone begins at 900, so 950 is 50 deep: the position goes from 500 to 550 and the
    // pointer is bumped back by one pixel more, 51. At 30 the depth is 100 - 30 = 70, giving a
    // bump of 71 and 550 - 70 = 480.
    await(b.canvas->edgeScrollMouse(950, 300));
    ASSERT_EQ(b.bumps.size(), 1u);
    EXPECT_EQ(b.bumps[0], std::make_pair(-51, 0));
    EXPECT_DOUBLE_EQ(b.canvas->horizontal().pixels(), 550);
    // The fraction is taken of the whole content width of 3000, not of the scroll range of 2000.
    EXPECT_DOUBLE_EQ(b.canvas->scrollX(), 550.0 / 3000.0);
    await(b.canvas->edgeScrollMouse(30, 300));
    EXPECT_EQ(b.bumps[1], std::make_pair(71, 0));
    EXPECT_DOUBLE_EQ(b.canvas->horizontal().pixels(), 480);
}

TEST_F(EdgeFixture, StepAtTheEndOfTheRangeIsClampedAndStopsTheTicker) {
    b.canvas->horizontal().attach(1000, 2000, 2000);
    await(b.canvas->edgeScrollMouse(500, 300));
    // Set by hand so that the later check proves that the step stopped a running ticker, not that
    // it was never started.
    ticker->active = true;
    await(b.canvas->edgeScrollMouse(990, 300));
    EXPECT_TRUE(b.bumps.empty());
    EXPECT_FALSE(ticker->active);
}

TEST_F(EdgeFixture, AfterOneFailedBumpEveryStepUsesTheTicker) {
    b.bumpReply = false;
    await(b.canvas->edgeScrollMouse(500, 300));
    await(b.canvas->edgeScrollMouse(950, 300));
    EXPECT_FALSE(b.canvas->bumpMouseAvailable());
    ASSERT_TRUE(ticker->active);
    // Bumping would work again from here, but one failure rules it out: the single recorded bump
    // is the failed one, and the next step goes to the ticker.
    b.bumpReply = true;
    await(b.canvas->edgeScrollMouse(960, 300));
    EXPECT_EQ(b.bumps.size(), 1u);
    // Ticks: the first only starts the clock, then about a tenth of the delta per frame.
    ticker->cb(0);
    // Tick times are in microseconds and are cut to whole milliseconds, so this frame counts as 16
    // ms. The latest depth is 60, from 960, which moves the position by 60 * 0.1 * 16 / 16.67 =
    // 5.76 to about 505.76.
    ticker->cb(16'667);
    EXPECT_NEAR(b.canvas->horizontal().pixels(), 500 + 60 * 0.1 * 16 / 16.666666666666668, 1e-3);
    b.canvas->disableEdgeScroll();
    EXPECT_FALSE(ticker->active);
    EXPECT_EQ(b.canvas->edgeScrollState(), EdgeScrollState::inactive);
}

TEST(CanvasConfig, SavedCanvasIsWrittenAsRealNumbersInOrder) {
    FakeBundle b;
    // The display number is the first argument but the last key, and it stays an integer. The
    // result is compared as text, so both key order and the trailing .0 of whole numbers matter.
    await(b.canvas->setCanvasConfig(1, 10, 20.5, -3, 0, 0.5));
    ASSERT_EQ(b.uiOptions.size(), 1u);
    EXPECT_EQ(b.uiOptions[0].first, "canvas");
    EXPECT_EQ(b.uiOptions[0].second,
              R"({"xCursor":10.0,"yCursor":20.5,"xCanvas":-3.0,"yCanvas":0.0,"scale":0.5,"currentDisplay":1})");
}

TEST(CanvasLocalCursor, LocalInputClearsTheRemoteCursorMovedFlagUnlessViewOnly) {
    FakeBundle b;
    b.canvas->updateLocalCursor();
    // An empty optional does not equal false, so this also proves that the flag was written at
    // all.
    EXPECT_EQ(b.remoteCursorMoved, false);
    b.remoteCursorMoved.reset();
    b.viewOnlyFlag = true;
    b.canvas->updateLocalCursor();
    EXPECT_FALSE(b.remoteCursorMoved.has_value());
    // Activating the local cursor clears the flag even though view-only is still set.
    b.canvas->activateLocalCursor();
    EXPECT_EQ(b.remoteCursorMoved, false);
}

} // namespace
} // namespace velmora::testing
