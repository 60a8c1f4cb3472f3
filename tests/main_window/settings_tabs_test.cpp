// The General and Display settings tabs on the real main window: what their
// controls show from the stand-in's stores, what a click writes, and the
// theme and language reaching the window at once.
#include "common/ui_services.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/slider_editors.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/display_settings_page.h"
#include "desktop/settings/general_settings_page.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/settings/settings_countdown_button.h"
#include "desktop/toolbar/custom_scale_controls.h"
#include "desktop/window_helpers.h"
#include "main_window_fixture.h"
#include "support/fake_clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

using K = SettingsTabKey;

// The filter empties a text that breaks the pattern instead of cutting off its last character. The
// second function then judges what the filter kept, not what was typed.
TEST(RelayFallbackDelay, FilterAndApplyRules) {
    struct Case {
        const char *typed;
        const char *kept;
        bool applicable;
    };
    // At most two digits may stand before the point and one after it: "12.5" stays, while "123"
    // and "2.55" become "". "7." is kept because a digit may still follow, but it cannot be
    // applied yet, and neither can a zero. An empty text can be applied, which is why "a" counts
    // as applicable once it is filtered.
    const Case cases[] = {
        {"2.5", "2.5", true},  {"2.55", "", true},     {"7.", "7.", false},    {"0", "0", false},
        {"0.0", "0.0", false}, {"12.5", "12.5", true}, {"05", "", true},       {"123", "", true},
        {"", "", true},        {"a", "", true},        {"99.9", "99.9", true}, {"1.2.", "", true},
    };
    for (const Case &c : cases) {
        const QString kept = filterRelayFallbackDelay(QString::fromLatin1(c.typed));
        EXPECT_EQ(kept, QString::fromLatin1(c.kept)) << c.typed;
        EXPECT_EQ(relayFallbackDelayApplicable(kept), c.applicable) << c.typed;
    }
}

TEST(DefaultCodecs, HardwareDecodersJoinTheSoftwareOnes) {
    const std::vector<QString> soft = {"auto", "vp8", "vp9", "av1"};
    // Copies the software list and appends to it, so the expected order is always software codecs
    // first, then the extra ones as given.
    auto with = [&](std::initializer_list<const char *> extra) {
        std::vector<QString> v = soft;
        for (const char *e : extra) v.push_back(QString::fromLatin1(e));
        return v;
    };
    EXPECT_EQ(defaultCodecValues(R"({"h264":true,"h265":true})"), with({"h264", "h265"}));
    EXPECT_EQ(defaultCodecValues(R"({"h265":true})"), with({"h265"}));
    // A decoder reported as false counts like one that is not named. Text that is no JSON, or JSON
    // that is no object, also leaves just the software codecs.
    EXPECT_EQ(defaultCodecValues(R"({"h264":false})"), soft);
    EXPECT_EQ(defaultCodecValues("not json"), soft);
    EXPECT_EQ(defaultCodecValues("[1,2]"), soft);
}

TEST(SettingsCountDown, RestsSixSecondsAfterOnePress) {
    auto clock = std::make_shared<FakeClock>();
    UiServices services;
    // The button counts on this clock, so the test moves time by hand and never waits for real
    // seconds.
    services.clock = clock;
    int runs = 0;
    SettingsCountDownButton button(services, "Test", 5, [&] { ++runs; });
    button.show();
    EXPECT_EQ(button.text(), "Test");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(button.text(), "5 s");
    EXPECT_FALSE(button.isEnabled());
    // Presses while counting do nothing.
    button.click();
    EXPECT_EQ(runs, 1);
    // A count of 5 takes six steps of 1000 ms: "5 s" shows at once, the steps bring "4 s" down to
    // "0 s", and "0 s" stays for a full second before the label returns.
    for (int left = 4; left >= 0; --left) {
        clock->advance(1000);
        EXPECT_EQ(button.text(), QStringLiteral("%1 s").arg(left));
        EXPECT_FALSE(button.isEnabled());
    }
    clock->advance(1000);
    EXPECT_EQ(button.text(), "Test");
    EXPECT_TRUE(button.isEnabled());
}

TEST(SettingsComboBox, ShowsTheInitialKeyAndReportsOnlyChanges) {
    std::vector<QString> reported;
    SettingsComboBox::Options o;
    o.keys = {"", "en", "zh-tw", "dup"};
    o.values = {"Default", "English", "Chinese", "English"};
    // This key is not in the list, so the box falls back to its first entry, "Default".
    o.initialKey = "gone";
    o.onChanged = [&](const QString &k) { reported.push_back(k); };
    SettingsComboBox combo(o);
    EXPECT_EQ(combo.combo()->currentText(), "Default");
    // QComboBox sends activated only for a user's choice, so the test emits the signal itself.
    emit combo.combo()->activated(0); // the shown entry again
    EXPECT_TRUE(reported.empty());
    emit combo.combo()->activated(3); // a repeated text reports the first key
    emit combo.combo()->activated(2);
    // Entry 3 has the key "dup", but its text "English" is first found at entry 1, so "en" is
    // reported. The press on the shown entry adds nothing.
    EXPECT_EQ(reported, (std::vector<QString>{"en", "zh-tw"}));
}

class SettingsTabsTest : public MainWindowTest {
protected:
    // Clears what the tests store, so that no test starts from another one's choices. It runs
    // before the base TearDown because core() reaches the stores through main. The two loops
    // differ because local options and user defaults are separate stores.
    void TearDown() override {
        for (const char *key :
             {"theme", "lang", "relay-fallback-delay", "enable-webrtc", "allow-monitor-switch-main-toolbar",
              "allow-monitor-switch-min-toolbar", "allow-terminal-clipboard-write"})
            awaitDone(core().mainSetLocalOption(key, ""));
        for (const char *key : {"view_style", "scroll_style", "edge-scroll-edge-thickness", "image_quality",
                                "custom_image_quality", "disable_audio", "enable-file-copy-paste"})
            awaitDone(core().mainSetUserDefaultOption(key, ""));
        MainWindowTest::TearDown();
    }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
    DesktopSettingPage *settings() {
        return qobject_cast<DesktopSettingPage *>(tabPage->controller().pageOf("Settings"));
    }
    // switch2page opens the Settings tab if there is none yet, and the wait ends once the page
    // reports the key. Failures here are only EXPECTs, so a caller can get null back.
    SettingsScrollPage *open(K key) {
        DesktopSettingPage::switch2page(*main, key);
        EXPECT_TRUE(runUntil([&] { return settings() && settings()->currentPage() == key; }));
        auto *p = qobject_cast<SettingsScrollPage *>(settings()->pageOf(key));
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Searches the page's current content, so call it again after a rebuild: pointers found
    // earlier belong to the old content. It gives null for a missing control, which tests use to
    // show that a row is gone.
    template <typename W> W *find(SettingsScrollPage *p, const QString &name) {
        return p->content()->findChild<W *>(name);
    }
    // Waits for the page to be built anew after a control asked for it.
    QWidget *rebuilt(SettingsScrollPage *p, QWidget *before) {
        // The rebuild is noticed by the content pointer changing, so the caller must take "before"
        // ahead of the click that causes it.
        EXPECT_TRUE(settleUntil([&] { return p->content() != before; }));
        return p->content();
    }
    // Radios are found by their value, so "dark" looks for "SettingsRadio_dark". A failed ASSERT
    // leaves only this helper, not the calling test.
    void clickRadio(SettingsScrollPage *p, const QString &value) {
        auto *row = find<SettingsRadio>(p, "SettingsRadio_" + value);
        ASSERT_NE(row, nullptr) << value.toStdString();
        QTest::mouseClick(row->radio(), Qt::LeftButton);
    }
};

TEST_F(SettingsTabsTest, DarkThemeReachesTheWindowAndIsStored) {
    auto *general = open(K::general);
    QWidget *before = general->content();
    clickRadio(general, "dark");
    ASSERT_TRUE(runUntil([&] { return core().mainGetLocalOption("theme") == "dark"; }));
    // Checked ahead of the wait for the rebuild: the window takes the theme without waiting for
    // the settings page.
    EXPECT_TRUE(main->window().property("velmoraDark").toBool());
    rebuilt(general, before);
    EXPECT_TRUE(find<SettingsRadio>(general, "SettingsRadio_dark")->radio()->isChecked());
    EXPECT_FALSE(find<SettingsRadio>(general, "SettingsRadio_light")->radio()->isChecked());
    clickRadio(general, "system");
    // The system theme is stored as "", the same as no choice at all.
    ASSERT_TRUE(runUntil([&] { return core().mainGetLocalOption("theme") == ""; }));
}

TEST_F(SettingsTabsTest, LanguageChoiceRetranslatesTheOpenPages) {
    // A language the core no longer lists shows "Default" and is left alone.
    awaitDone(core().mainSetLocalOption("lang", "xx"));
    auto *general = open(K::general);
    QComboBox *combo = nullptr;
    // The language box need not be there as soon as the page opens, so the test waits for it and
    // takes the inner combo only once it exists.
    ASSERT_TRUE(runUntil([&] {
        auto *box = find<SettingsComboBox>(general, "LanguageComboBox");
        combo = box ? box->combo() : nullptr;
        return combo != nullptr;
    }));
    EXPECT_EQ(combo->currentText(), "Default");
    // Falling back to "Default" is for display only; the unknown "xx" must stay in the store.
    EXPECT_EQ(core().mainGetLocalOption("lang"), "xx");

    const int zh = combo->findText(QString::fromUtf8("繁體中文"));
    ASSERT_GE(zh, 0);
    // Setting the index from code does not send activated, so the next line emits it to stand for
    // the user's choice.
    combo->setCurrentIndex(zh);
    emit combo->activated(zh);
    ASSERT_TRUE(runUntil([&] { return core().mainGetLocalOption("lang") == "zh-tw"; }));
    // The stored value can change before the labels do, so the header is waited for separately.
    // The row texts are read only after it.
    ASSERT_TRUE(settleUntil([&] { return settings()->findChild<QLabel *>("SettingsHeader")->text() == "設定"; }));
    EXPECT_EQ(settings()->tabRow(K::general)->text(), QString::fromUtf8("一般"));
    EXPECT_EQ(settings()->tabRow(K::display)->text(), QString::fromUtf8("顯示"));
    // The home page keeps its widgets and shows the new words.
    bool found = false;
    for (QLabel *l : home->findChildren<QLabel *>()) found = found || l->text() == QString::fromUtf8("你的桌面");
    EXPECT_TRUE(found);
}

TEST_F(SettingsTabsTest, RelayFallbackFieldFiltersAndApplies) {
    // The fallback delay row is there only while WebRTC is on, as the end of this test shows.
    awaitDone(core().mainSetLocalOption("enable-webrtc", "Y"));
    awaitDone(core().mainSetLocalOption("relay-fallback-delay", "2.5"));
    auto *general = open(K::general);
    auto *field = find<QLineEdit>(general, "RelayFallbackDelayField");
    auto *apply = find<QPushButton>(general, "RelayFallbackDelayApply");
    ASSERT_TRUE(field && apply);
    EXPECT_EQ(field->text(), "2.5");
    // Apply stays hidden while the field's text equals the stored delay.
    EXPECT_TRUE(apply->isHidden());
    // The key goes after the present text, making "2.55", which the filter empties.
    QTest::keyClicks(field, "5");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(apply->isHidden());
    EXPECT_TRUE(apply->isEnabled()); // an empty text clears the option
    QTest::keyClicks(field, "7.");
    EXPECT_FALSE(apply->isEnabled());
    field->clear();
    QTest::keyClicks(field, "12.5");
    EXPECT_TRUE(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return core().mainGetLocalOption("relay-fallback-delay") == "12.5"; }));
    // After the write the field and the store agree again, so the button hides.
    EXPECT_TRUE(apply->isHidden());

    // WebRTC off: the row goes at once.
    auto *webrtc = find<QWidget>(general, "OptionCheckBox_enable-webrtc");
    ASSERT_NE(webrtc, nullptr);
    QWidget *before = general->content();
    QTest::mouseClick(webrtc->findChild<QCheckBox *>(), Qt::LeftButton);
    rebuilt(general, before);
    // Switching this "enable-" option off stores "N"; "" would leave it unset.
    EXPECT_EQ(core().mainGetLocalOption("enable-webrtc"), "N");
    EXPECT_EQ(find<QWidget>(general, "RelayFallbackDelayRow"), nullptr);
}

TEST_F(SettingsTabsTest, MonitorSwitchOffTurnsTheMinimizedRowOff) {
    awaitDone(core().mainSetLocalOption("allow-monitor-switch-main-toolbar", "Y"));
    awaitDone(core().mainSetLocalOption("allow-monitor-switch-min-toolbar", "Y"));
    auto *general = open(K::general);
    // The minimized toolbar's row is there only while the main toolbar's option is on.
    ASSERT_NE(find<QWidget>(general, "OptionCheckBox_allow-monitor-switch-min-toolbar"), nullptr);
    QWidget *before = general->content();
    QTest::mouseClick(
        find<QWidget>(general, "OptionCheckBox_allow-monitor-switch-main-toolbar")->findChild<QCheckBox *>(),
        Qt::LeftButton);
    // One click on the main option must clear both stored values and remove the dependent row in
    // the same rebuild.
    rebuilt(general, before);
    EXPECT_EQ(core().mainGetLocalOption("allow-monitor-switch-main-toolbar"), "");
    EXPECT_EQ(core().mainGetLocalOption("allow-monitor-switch-min-toolbar"), "");
    EXPECT_EQ(find<QWidget>(general, "OptionCheckBox_allow-monitor-switch-min-toolbar"), nullptr);
}

TEST_F(SettingsTabsTest, DisplayChoicesAreStoredAsSessionDefaults) {
    auto *display = open(K::display);
    QWidget *before = display->content();
    clickRadio(display, "adaptive");
    ASSERT_TRUE(runUntil([&] { return core().mainGetUserDefaultOption("view_style") == "adaptive"; }));
    before = rebuilt(display, before);
    EXPECT_TRUE(find<SettingsRadio>(display, "SettingsRadio_adaptive")->radio()->isChecked());
    // A new session to the demo peer starts with the chosen default.
    const QUuid session = QUuid::createUuid();
    const QString peer = QString::fromStdString(demoPeer().value("id", std::string("123456789")));
    // An empty string back means that the session was added; any other text fails the test here.
    ASSERT_EQ(core().sessionAddSync(session, peer, false, false, false, false, false, QString(), false, QString(),
                                    false, std::nullopt),
              QString());
    EXPECT_EQ(awaitValue(core().sessionGetViewStyle(session)), std::optional<QString>("adaptive"));
    awaitDone(core().sessionClose(session));
    // The stand-in's hardware decoders support neither H264 nor H265.
    EXPECT_NE(find<SettingsRadio>(display, "SettingsRadio_av1"), nullptr);
    EXPECT_EQ(find<SettingsRadio>(display, "SettingsRadio_h264"), nullptr);

    // Off writes "" for most defaults, "N" for file copy and paste.
    awaitDone(core().mainSetUserDefaultOption("disable_audio", "Y"));
    awaitDone(core().mainSetUserDefaultOption("enable-file-copy-paste", "Y"));
    // The two defaults were written straight to the core, behind the page's back, so the page must
    // be rebuilt to show them.
    display->rebuildNow();
    for (const char *key : {"disable_audio", "enable-file-copy-paste"}) {
        auto *row = find<QWidget>(display, QStringLiteral("DefaultOption_") + key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_TRUE(row->findChild<QCheckBox *>()->isChecked());
        // Taken anew in each turn, because every click replaces the content and a pointer from the
        // turn before would end the wait at once.
        before = display->content();
        QTest::mouseClick(row, Qt::LeftButton);
        rebuilt(display, before);
    }
    EXPECT_EQ(core().mainGetUserDefaultOption("disable_audio"), "");
    EXPECT_EQ(core().mainGetUserDefaultOption("enable-file-copy-paste"), "N");
    // The terminal clipboard lives in the local store and is stored "N".
    auto *terminal = find<QWidget>(display, "DefaultOption_allow-terminal-clipboard-write");
    QTest::mouseClick(terminal, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return core().mainGetLocalOption("allow-terminal-clipboard-write") == "Y"; }));
}

TEST_F(SettingsTabsTest, UnreadableStoredNumbersFallBackWithoutWriting) {
    // The edge control shows only for "scrolledge" and the quality label only for "custom", so
    // both styles are stored along with the unreadable numbers.
    awaitDone(core().mainSetUserDefaultOption("scroll_style", "scrolledge"));
    awaitDone(core().mainSetUserDefaultOption("edge-scroll-edge-thickness", "abc"));
    awaitDone(core().mainSetUserDefaultOption("image_quality", "custom"));
    awaitDone(core().mainSetUserDefaultOption("custom_image_quality", "abc"));
    auto *display = open(K::display);
    auto *edge = find<EdgeThicknessControl>(display, "edgeThicknessControl");
    ASSERT_NE(edge, nullptr);
    // "abc" is no number, so the thickness falls back to 100 and the quality below to 50%.
    EXPECT_EQ(edge->slider()->accessibleDescription(), "100");
    auto *quality = find<QLabel>(display, "qualityValue");
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->text(), "50%");
    // Gives a delayed write time to happen, so that "abc" still being stored means something.
    runFor(50);
    EXPECT_EQ(core().mainGetUserDefaultOption("edge-scroll-edge-thickness"), "abc");
    EXPECT_EQ(core().mainGetUserDefaultOption("custom_image_quality"), "abc");
    // Another scroll style hides the slider; the thickness keeps its value.
    QWidget *before = display->content();
    clickRadio(display, "scrollbar");
    rebuilt(display, before);
    EXPECT_EQ(find<EdgeThicknessControl>(display, "edgeThicknessControl"), nullptr);
}

TEST_F(SettingsTabsTest, PrivacyModeMethodsNeedAChoice) {
    // One method offers no choice: no card.
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}, "privacy_mode_impls": [["a", "Method A"]]})");
    auto *display = open(K::display);
    EXPECT_EQ(find<SettingsCard>(display, "SettingsCard_Privacy mode"), nullptr);

    // Two: the core's default is selected while nothing is stored; a choice is stored globally.
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false},
        "privacy_mode_impls": [["privacy_mode_impl_mag", "Magnifier"], ["privacy_mode_impl_virtual_display", "Virtual"]]})");
    // The page was built while the core had one method, so it has to be rebuilt to read the new
    // list.
    display->rebuildNow();
    auto *card = find<SettingsCard>(display, "SettingsCard_Privacy mode");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChild<SettingsRadio *>("SettingsRadio_privacy_mode_impl_mag")->radio()->isChecked());
    QWidget *before = display->content();
    QTest::mouseClick(card->findChild<SettingsRadio *>("SettingsRadio_privacy_mode_impl_virtual_display")->radio(),
                      Qt::LeftButton);
    // This choice is read from the global options, unlike the view style above, which goes to the
    // user defaults.
    ASSERT_TRUE(runUntil(
        [&] { return core().mainGetOptionSync("privacy-mode-impl-key") == "privacy_mode_impl_virtual_display"; }));
    rebuilt(display, before);
    EXPECT_TRUE(find<SettingsRadio>(display, "SettingsRadio_privacy_mode_impl_virtual_display")->radio()->isChecked());
    // TearDown does not clear this key or the core config, so the test puts both back itself.
    awaitDone(core().mainSetOption("privacy-mode-impl-key", ""));
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}, "privacy_mode_impls": []})");
}

TEST_F(SettingsTabsTest, WaylandSelectionIsClearedAfterConfirmation) {
    // A closed dialog may still be among the window's children, so only a visible one counts.
    auto visibleDialog = [&]() -> CustomAlertDialog * {
        for (auto *d : main->window().findChildren<CustomAlertDialog *>())
            if (d->isVisible()) return d;
        return nullptr;
    };
    auto confirmClear = [&](SettingsScrollPage *general) {
        auto *card = find<QWidget>(general, "WaylandCard");
        // The card exists before it is shown: it appears only once the core has answered that a
        // token is stored, so the click has to wait for that.
        ASSERT_TRUE(runUntil([&] { return card->isVisible(); }));
        QTest::mouseClick(card->findChild<QPushButton *>(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return visibleDialog() != nullptr; }));
        QTest::mouseClick(visibleDialog()->findChild<QPushButton *>("WaylandClearOk"), Qt::LeftButton);
    };
    // A clear the core refuses shows its error text.
    velmora_sim_script_reply("main_handle_wayland_screencast_restore_token", R"([0, "token"])");
    // The first scripted answer is set before this line because opening the page already asks for
    // the token. The second, set after it, is left for the clear.
    auto *general = open(K::general);
    velmora_sim_script_reply("main_handle_wayland_screencast_restore_token", R"([0, "portal busy"])");
    confirmClear(general);
    ASSERT_TRUE(runUntil([&] {
        auto *d = visibleDialog();
        if (!d) return false;
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->text().contains("portal busy")) return true;
        return false;
    }));
    // Closes the error dialog, so that visibleDialog() in the second round cannot pick it up in
    // place of the new confirmation.
    globalDialogManager(*main).dismissAll();

    // A clear that succeeds rebuilds the page, and the card goes.
    velmora_sim_script_reply("main_handle_wayland_screencast_restore_token", R"([0, "token"])");
    general->rebuildNow();
    QWidget *before = general->content();
    confirmClear(general);
    rebuilt(general, before);
    runFor(50);
    // The rebuilt page still holds the card's widget but keeps it hidden, so the test checks
    // visibility and not absence.
    EXPECT_FALSE(find<QWidget>(general, "WaylandCard")->isVisible());
    EXPECT_EQ(visibleDialog(), nullptr);
}

} // namespace
} // namespace velmora::testing
