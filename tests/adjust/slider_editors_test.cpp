// The image-quality and trackpad-speed editors as the user drives them:
// real keys on the sliders and the field, time from a hand-driven clock.
#include "common/ui_services.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/slider_editors.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// The editors hold back their reports for a second on the services' clock. That clock moves only
// when a test advances it, so the exact millisecond of a report can be checked without real
// waiting.
class Editors : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock must be in the services before an editor is built from them; each test creates
        // its editors after this.
        services.clock = clock;
        window = std::make_unique<QWidget>();
        window->resize(520, 200);
        // The window owns this layout, and a widget added to it becomes a child of the window.
        // Resetting the window is thus enough to delete the editors that are still in it.
        new QVBoxLayout(window.get());
    }
    void TearDown() override {
        // Five seconds is well over the one-second delay. The callbacks write to vectors of this
        // fixture, so they have to run while it still exists.
        clock->advance(5000); // reports still pending go out before the clock does
        window.reset();
    }
    // Returns the editor under its own type, so that callers can build and show in one expression.
    // Ownership passes to the window.
    template <typename W> W *show(W *editor) {
        window->layout()->addWidget(editor);
        window->show();
        // Key events and focus need a window that is really on screen, so it is waited for and
        // activated before a test starts pressing keys.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        return editor;
    }
    QWidget *qualityEditor(double quality, double fps, bool showFps = true, bool showMore = true) {
        CustomImageQualityEditorOptions o;
        o.initQuality = quality;
        o.initFps = fps;
        o.setQuality = [this](double q) { qualities.push_back(q); };
        o.setFps = [this](double f) { fpsReports.push_back(f); };
        o.showFps = showFps;
        o.showMoreQuality = showMore;
        return show(customImageQualityEditor(services, std::move(o)));
    }
    // The label must exist, as the result of the lookup is used directly. slider() below hands out
    // the pointer itself, so a test can check for null when a row is hidden.
    QString text(const char *name) { return window->findChild<QLabel *>(QString::fromLatin1(name))->text(); }
    QSlider *slider(const char *name) { return window->findChild<QSlider *>(QString::fromLatin1(name)); }
    void press(QWidget *w, Qt::Key key, int times = 1) {
        w->setFocus();
        for (int i = 0; i < times; ++i) QTest::keyClick(w, key);
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    UiServices services;
    std::unique_ptr<QWidget> window;
    // Reports are appended as they arrive, so the size shows how many were made and the content
    // what they said.
    std::vector<double> qualities, fpsReports;
};

// A starting quality of 150 lies above the ordinary limit of 100, so the checkbox has to start
// checked for the value to fit the slider.
TEST_F(Editors, MoreQualityStartsCheckedAndUncheckingCutsTo100Once) {
    qualityEditor(150, 30);
    auto *more = window->findChild<QCheckBox *>(QStringLiteral("moreQuality"));
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isChecked());
    // The slider counts steps and not percent: (2000 - 10) / 10 = 199.
    EXPECT_EQ(slider("qualitySlider")->maximum(), 199); // 10..2000 in steps of 10
    EXPECT_EQ(text("qualityValue"), QStringLiteral("150%"));

    more->click();
    EXPECT_EQ(text("qualityValue"), QStringLiteral("100%"));
    // The shorter range has finer steps: (100 - 10) / 5 = 18.
    EXPECT_EQ(slider("qualitySlider")->maximum(), 18); // 10..100 in steps of 5
    // Stopping one millisecond short and then adding it pins the delay to exactly 1000 ms.
    clock->advance(999);
    EXPECT_TRUE(qualities.empty());
    clock->advance(1);
    EXPECT_EQ(qualities, std::vector<double>{100});

    // Turning it on again with 100 changes nothing, so nothing is reported.
    more->click();
    clock->advance(2000);
    EXPECT_EQ(qualities, std::vector<double>{100});
}

TEST_F(Editors, UnusableStartingValuesFallBack) {
    struct Case {
        double quality, fps;
        bool showMore;
        const char *quality_shown, *fps_shown;
    };
    // Covers both sides of each limit. Qualities of 5 and 2001 are just outside and become 50,
    // while 2000 and, without the checkbox, 100 stay. Frame rates of 0 and 121 become 30, while 5
    // and 120 stay.
    const Case cases[] = {
        {150, 0, false, "50%", "30"}, // above 100 without "More"; frame rate below 5
        {5, 121, true, "50%", "30"},   {2001, 60, true, "50%", "60"},
        {2000, 5, true, "2000%", "5"}, {100, 120, false, "100%", "120"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + "/" + std::to_string(c.fps));
        QWidget *editor = qualityEditor(c.quality, c.fps, true, c.showMore);
        EXPECT_EQ(text("qualityValue"), QString::fromLatin1(c.quality_shown));
        EXPECT_EQ(text("fpsValue"), QString::fromLatin1(c.fps_shown));
        EXPECT_EQ(window->findChild<QCheckBox *>(QStringLiteral("moreQuality")) != nullptr, c.showMore);
        // The lookups go by object name through the whole window, so an editor left over from one
        // case could be found in the next.
        delete editor;
    }
}

TEST_F(Editors, AMovingSliderReportsOnlyWhereItStops) {
    qualityEditor(50, 30);
    QSlider *q = slider("qualitySlider");
    // Each press comes 300 ms after the one before and starts the delay afresh, so 1800 ms pass in
    // all without a report. Six steps of 5 take the quality from 50 to 80.
    for (int i = 0; i < 6; ++i) {
        press(q, Qt::Key_Right);
        clock->advance(300);
    }
    EXPECT_EQ(text("qualityValue"), QStringLiteral("80%")); // shown at once
    EXPECT_TRUE(qualities.empty());
    // 300 ms have already passed since the last press, so 700 more complete the second.
    clock->advance(700);
    EXPECT_EQ(qualities, std::vector<double>{80});

    press(slider("fpsSlider"), Qt::Key_Left, 3);
    EXPECT_EQ(text("fpsValue"), QStringLiteral("15"));
    clock->advance(1000);
    EXPECT_EQ(fpsReports, std::vector<double>{15});
    // The two sliders report separately: moving the frame rate must not send the quality again.
    EXPECT_EQ(qualities.size(), 1u);
}

TEST_F(Editors, HiddenRowsAndSlidersWithoutASetter) {
    // No setter is given for the quality. Its row is still there but disabled, since a change
    // would have nowhere to go.
    CustomImageQualityEditorOptions o;
    o.showFps = false;
    show(customImageQualityEditor(services, o));
    EXPECT_EQ(slider("fpsSlider"), nullptr);
    EXPECT_FALSE(slider("qualitySlider")->isEnabled());
}

class TrackpadEditor : public Editors {
protected:
    // Puts the fixture's shared speed into the options, so a test can read what the editor writes
    // through the same object.
    TrackpadSpeedEditor *editor(TrackpadSpeedEditor::Options o) {
        o.speed = speed;
        return show(new TrackpadSpeedEditor(services, std::move(o)));
    }
    void type(QLineEdit *field, const QString &text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Editor and test share this one value. It changes at once while typing, whereas the report to
    // onDebouncer comes later, and the tests look at the two separately.
    std::shared_ptr<SimpleWrapper<int>> speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{100});
    std::vector<int> reported;
};

TEST_F(TrackpadEditor, InTheSettingsTypingMovesTheSliderAndEnterReports) {
    TrackpadSpeedEditor::Options options;
    options.onDebouncer = [this](int s) { reported.push_back(s); };
    auto *e = editor(std::move(options));
    EXPECT_EQ(e->field()->text(), QStringLiteral("100"));
    // The position is again a step number: (100 - 10) / 10 = 9, and for the 250 typed below it is
    // 24.
    EXPECT_EQ(e->slider()->value(), 9);

    type(e->field(), QStringLiteral("250"));
    EXPECT_EQ(speed->value, 250);
    EXPECT_EQ(e->slider()->value(), 24);
    clock->advance(2000);
    EXPECT_TRUE(reported.empty()); // typing alone stores nothing
    QTest::keyClick(e->field(), Qt::Key_Return);
    clock->advance(1000);
    EXPECT_EQ(reported, std::vector<int>{250});

    // The first digit, "5", is below the minimum and the full "5000" above the maximum, so neither
    // is taken and the speed stays at the 500 in between.
    type(e->field(), QStringLiteral("5000"));
    EXPECT_EQ(speed->value, 500); // each keystroke that reads as a speed is taken: "50", "500"

    // Enter settles what typing left open: 5000 is brought down to the maximum of 1000, in the
    // field as well as in the shared speed.
    QTest::keyClick(e->field(), Qt::Key_Enter);
    EXPECT_EQ(e->field()->text(), QStringLiteral("1000"));
    EXPECT_EQ(speed->value, 1000);
    clock->advance(1000);
    EXPECT_EQ(reported, (std::vector<int>{250, 1000}));

    // A text that is no number cannot be brought into the range, so Enter neither changes the
    // speed nor starts a report.
    type(e->field(), QStringLiteral("abc"));
    QTest::keyClick(e->field(), Qt::Key_Return);
    clock->advance(2000);
    EXPECT_EQ(speed->value, 1000);
    EXPECT_EQ(reported.size(), 2u);

    // From 1000 the slider stands at step 99; one to the left is 98, and 98 * 10 + 10 = 990.
    press(e->slider(), Qt::Key_Left);
    EXPECT_EQ(e->field()->text(), QStringLiteral("990"));
    clock->advance(1000);
    EXPECT_EQ(reported.back(), 990);
}

TEST_F(TrackpadEditor, WithASubmitCallbackEnterOnlySubmits) {
    QStringList texts, submitted;
    int dialogSubmits = 0;
    TrackpadSpeedEditor::Options o;
    o.speed = speed;
    o.onTextChanged = [&](const QString &t) { texts << t; };
    o.onSubmit = [&](const QString &t) { submitted << t; };
    CustomAlertDialog::Options d;
    // The pointer is kept because the options take the editor into the dialog, which is what ends
    // up in the window. Both have an onSubmit, so the test can tell which of the two an Enter
    // reaches.
    auto *e = new TrackpadSpeedEditor(services, std::move(o));
    d.content = e;
    d.onSubmit = [&] { ++dialogSubmits; };
    show(new CustomAlertDialog(std::move(d)));

    type(e->field(), QStringLiteral("12.5"));
    QTest::keyClick(e->field(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList{QStringLiteral("12.5")});
    EXPECT_EQ(dialogSubmits, 0); // the field's Enter stays with the editor
    EXPECT_EQ(texts.last(), QStringLiteral("12.5"));
    EXPECT_EQ(speed->value, 12); // "12" was a speed on the way

    // The speed of 12 falls between steps and leaves the slider at its first position, 10; one
    // step to the right gives 20. The move also goes through onTextChanged, so a listener sees
    // slider changes as text.
    press(e->slider(), Qt::Key_Right);
    EXPECT_EQ(texts.last(), QStringLiteral("20"));
    EXPECT_EQ(speed->value, 20);
}

TEST(WholeNumbers, OnlyPlainDecimalIntegers) {
    // A sign is accepted, but a leading space, a fraction or an exponent is not, and neither is a
    // number too large for an int.
    const std::pair<const char *, std::optional<int>> cases[] = {
        {"12", 12},
        {"-3", -3},
        {"+7", 7},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12.5", std::nullopt},
        {" 12", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto &[text, value] : cases) EXPECT_EQ(wholeNumberOf(QString::fromLatin1(text)), value) << text;
}

} // namespace
} // namespace velmora::testing
