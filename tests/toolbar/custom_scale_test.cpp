// The custom scale: the stored percent and its factor, the slider's mapping
// and snap, and the row of the display menu that edits it on a real session.
#include "remote_window/remote_window_fixture.h"

#include "desktop/toolbar/custom_scale_controls.h"
#include "support/fake_clock.h"
#include "utils/scale.h"

#include <QTest>

#include <cmath>

namespace velmora::testing {
namespace {

using namespace custom_scale;

TEST(CustomScale, StoredTextsReadAsClampedWholePercents) {
    // A whole number is clamped to 5 to 1000, and other text or no value gives 100. So " 80 "
    // reads as 80 despite its spaces, "150.5" falls back to 100, and "-7" is a number and becomes
    // 5. The last row does not fit a 32-bit int, yet must clamp to 1000 and not count as
    // unreadable.
    struct Case {
        std::optional<QString> stored;
        int percent;
    } cases[] = {
        {QStringLiteral("250"), 250},
        {QStringLiteral("2000"), 1000},
        {QStringLiteral("3"), 5},
        {QStringLiteral("abc"), 100},
        {QString(), 100},
        {QStringLiteral("150.5"), 100},
        {std::nullopt, 100},
        {QStringLiteral(" 80 "), 80},
        {QStringLiteral("-7"), 5},
        {QStringLiteral("99999999999999"), 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(parseCustomScalePercent(c.stored), c.percent);
        EXPECT_DOUBLE_EQ(percentToScale(parseCustomScalePercent(c.stored)), c.percent / 100.0);
    }
    EXPECT_EQ(clampCustomScalePercent(0), 5);
    EXPECT_EQ(clampCustomScalePercent(1001), 1000);
}

TEST(CustomScale, TheSliderMapsThirdsAndSnapsToOneHundredPercent) {
    const double third = 1.0 / 3.0;
    // The first third of the track covers 5 to 100 and the rest 100 to 1000, both linearly.
    // Position 0.1 gives 5 + 0.3 * 95 = 33.5, rounded to 34; position 0.5 is a quarter into the
    // upper part and gives 100 + 0.25 * 900 = 325.
    struct ToPercent {
        double pos;
        int percent;
    } toPercent[] = {{-0.5, 5}, {0, 5}, {0.1, 34}, {third, 100}, {0.5, 325}, {1, 1000}, {1.5, 1000}};
    for (const auto &c : toPercent) EXPECT_EQ(mapPosToPercent(c.pos), c.percent) << c.pos;
    // The inverse mapping, which clamps percents out of range to the ends. 550 lies halfway
    // between 100 and 1000, so it lands halfway along the upper two thirds, at position 2/3.
    struct ToPos {
        int percent;
        double pos;
    } toPos[] = {{5, 0}, {100, third}, {1000, 1}, {1, 0}, {5000, 1}, {550, third + 450.0 / 900 * 2 / 3}};
    for (const auto &c : toPos) EXPECT_NEAR(mapPercentToPos(c.percent), c.pos, 1e-12) << c.percent;
    // The cases bracket the snap distance around one third: 0.0059 away is pulled in, 0.0061 away
    // is left as it is. Positions outside 0 to 1 are clamped to the ends.
    struct Snap {
        double in, out;
    } snaps[] = {{third + 0.0059, third},
                 {third - 0.0059, third},
                 {third + 0.0061, third + 0.0061},
                 {-0.2, 0},
                 {1.3, 1},
                 {0.7, 0.7}};
    for (const auto &c : snaps) EXPECT_DOUBLE_EQ(snapNormalizedPos(c.in), c.out) << c.in;
    // Every position within the snap lands on exactly 100 %.
    for (double d = -0.0055; d <= 0.0055; d += 0.001) EXPECT_EQ(mapPosToPercent(snapNormalizedPos(third + d)), 100);
}

TEST(CustomScale, TheThumbPrintsTheValueWithItsUnit) {
    // The thumb prints what the mapping returns for the position, not the position itself: 0.5
    // maps to 325.
    RectValueSlider percent(995, 5, 1000, QStringLiteral("%"), [](double p) { return mapPosToPercent(p); });
    percent.setPosition(0.5);
    EXPECT_EQ(percent.thumbText(), QStringLiteral("325%"));
    EdgeThicknessControl band(100, [](double) {});
    EXPECT_EQ(band.slider()->thumbText(), QStringLiteral("100px"));
    EXPECT_TRUE(band.slider()->isEnabled());
    EdgeThicknessControl fixed(60, {});
    EXPECT_FALSE(fixed.slider()->isEnabled()) << "without a change handler the slider is disabled";
    EXPECT_EQ(fixed.slider()->thumbText(), QStringLiteral("60px"));
}

// Holds one page and one fake clock that each row is given, so the tests decide when the quiet
// spell of 300 ms ends. stored() reads the option back from the core and so proves that a change
// was really written.
class CustomScaleRowTest : public RemoteWindowTest {
protected:
    RemotePage *openPage() {
        const int id = open(a());
        page_ = livePage(id, a());
        return page_;
    }
    std::optional<QString> stored() {
        return awaitValue(core().sessionGetUiOption(page_->ffi().sessionId(), QStringLiteral("custom_scale_percent")));
    }
    RemotePage *page_ = nullptr;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(CustomScaleRowTest, FourQuickIncreasesApplyOneHundredAndFourOnce) {
    ASSERT_NE(openPage(), nullptr);
    FFI &ffi = page_->ffi();
    // Starts in adaptive so that the later switch to the custom style is visible. The stored
    // percent is also written before the log is cleared, or that write would count as one of the
    // row's own.
    awaitDone(core().sessionSetViewStyle(ffi.sessionId(), QStringLiteral("adaptive")));
    awaitDone(
        core().sessionSetUiOption(ffi.sessionId(), QStringLiteral("custom_scale_percent"), QStringLiteral("100")));
    velmora_sim_clear_operation_log();
    std::vector<int> seen;
    auto row = std::make_unique<CustomScaleMenuControls>(
        ffi, [&](int p) { seen.push_back(p); }, clock_);
    row->show();
    settleFor(50); // the stored percent loads after the first frame
    EXPECT_EQ(row->controls().scaleValue(), 100);
    // The fake clock stands still during the clicks. The value, the thumb and the callback follow
    // each click at once, from 101 to 104, while the write to the core is held back.
    for (int i = 0; i < 4; ++i) QTest::mouseClick(row->increaseButton(), Qt::LeftButton);
    EXPECT_EQ(row->controls().scaleValue(), 104);
    EXPECT_EQ(row->slider()->thumbText(), QStringLiteral("104%"));
    EXPECT_EQ(seen, (std::vector<int>{101, 102, 103, 104}));
    settleFor(30);
    EXPECT_TRUE(loggedCalls("session_set_ui_option").empty()) << "nothing applied within 300 ms";
    // Ends the quiet spell counted from the last click. The four clicks result in one write with
    // the final value, 104, and not in four.
    clock_->advance(300);
    ASSERT_TRUE(settleUntil([&] { return stored() == std::optional<QString>(QStringLiteral("104")); }));
    EXPECT_EQ(loggedCalls("session_set_ui_option").size(), 1u);
    // Applying while adaptive switched the view to the custom scale first.
    EXPECT_TRUE(settleUntil([&] {
        return awaitValue(core().sessionGetViewStyle(ffi.sessionId())) ==
               std::optional<QString>(QStringLiteral("custom"));
    }));
    // The canvas divides the factor by the device pixel ratio: 104 % is 1.04, which on a screen
    // with ratio 2 would be a canvas scale of 0.52.
    ASSERT_TRUE(settleUntil(
        [&] { return std::abs(ffi.canvasModel()->scale() - 1.04 / ffi.canvasModel()->devicePixelRatio()) < 1e-9; }));
    // Decrease at the floor and Increase at the ceiling keep the value.
    awaitDone(core().sessionSetUiOption(ffi.sessionId(), QStringLiteral("custom_scale_percent"), QStringLiteral("5")));
    row = std::make_unique<CustomScaleMenuControls>(ffi, nullptr, clock_);
    ASSERT_TRUE(settleUntil([&] { return row->controls().scaleValue() == 5; }));
    velmora_sim_clear_operation_log();
    // One below 5 is clamped back to 5. As the value has not changed, no wait is started and
    // nothing becomes pending.
    QTest::mouseClick(row->decreaseButton(), Qt::LeftButton);
    EXPECT_EQ(row->controls().scaleValue(), 5);
    EXPECT_FALSE(row->controls().pending()) << "the repeated value is ignored";
}

TEST_F(CustomScaleRowTest, AChangeMadeJustBeforeTheRowGoesStillReachesTheView) {
    ASSERT_NE(openPage(), nullptr);
    FFI &ffi = page_->ffi();
    awaitDone(core().sessionSetViewStyle(ffi.sessionId(), QStringLiteral("custom")));
    awaitDone(
        core().sessionSetUiOption(ffi.sessionId(), QStringLiteral("custom_scale_percent"), QStringLiteral("100")));
    auto row = std::make_unique<CustomScaleMenuControls>(ffi, nullptr, clock_);
    settleFor(50);
    for (int i = 0; i < 4; ++i) QTest::mouseClick(row->increaseButton(), Qt::LeftButton);
    // Only 100 of the 300 ms have passed, so the change is still pending when the row is
    // destroyed. The clock is not moved again, which means the write awaited below can only come
    // from the row's destruction.
    clock_->advance(100);
    row.reset(); // the menu closed 100 ms after the last click
    ASSERT_TRUE(settleUntil([&] { return stored() == std::optional<QString>(QStringLiteral("104")); }));
    EXPECT_TRUE(settleUntil(
        [&] { return std::abs(ffi.canvasModel()->scale() - 1.04 / ffi.canvasModel()->devicePixelRatio()) < 1e-9; }));
}

TEST_F(CustomScaleRowTest, TheSliderSnapsAndAppliesAfterTheQuietSpell) {
    ASSERT_NE(openPage(), nullptr);
    FFI &ffi = page_->ffi();
    awaitDone(
        core().sessionSetUiOption(ffi.sessionId(), QStringLiteral("custom_scale_percent"), QStringLiteral("250")));
    auto row = std::make_unique<CustomScaleMenuControls>(ffi, nullptr, clock_);
    ASSERT_TRUE(settleUntil([&] { return row->controls().scaleValue() == 250; }));
    // The slider moves in 995 steps, so the position may differ from the exact mapping by up to
    // one step.
    EXPECT_NEAR(row->slider()->position(), mapPercentToPos(250), 1.0 / 995);
    EXPECT_FALSE(row->controls().pending()) << "loading applies nothing";
    // The user drags to one step past a third (333 of 995): it lands on 100 %.
    row->slider()->setValue(333);
    // Step 333 is position 0.33467, about 0.0013 from one third and so inside the snap distance.
    // The position becomes exactly one third, which is not a whole step of the slider.
    EXPECT_EQ(row->controls().scaleValue(), 100);
    EXPECT_DOUBLE_EQ(row->slider()->position(), 1.0 / 3.0);
    clock_->advance(300);
    EXPECT_TRUE(settleUntil([&] { return stored() == std::optional<QString>(QStringLiteral("100")); }));
}

} // namespace
} // namespace velmora::testing
