// The Security settings tab on the real main window and stand-in core: the
// lock of an installed copy, the permission boxes under each access mode,
// the password card following the incoming side's model, the number rows
// and the ID card.
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/small_views.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/option_check_box.h"
#include "desktop/settings/security_settings_page.h"
#include "desktop/settings/settings_controls.h"
#include "main_window_fixture.h"
#include "models/model.h"
#include "models/server_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <string>

namespace velmora::testing {
namespace {

using K = SettingsTabKey;

// Drives the page from two sides: options are written straight to the core, or widgets are clicked
// and the core is read back. Page content can be replaced at any rebuild, so the helpers look
// widgets up by name each time instead of keeping them.
class SecuritySettingsTest : public MainWindowTest {
protected:
    // Replaces the base start-up, so no window exists until a test calls start() with the
    // configuration it needs.
    void SetUp() override {}
    // The table tests also call this after each row, and the framework calls it once more at the
    // end, hence the test of main. The options are emptied before the base class runs, while
    // core() can still be reached through main.
    void TearDown() override {
        if (main) {
            for (const char *key : {"access-mode", "enable-keyboard", "approve-mode", "verification-method",
                                    "direct-server", "direct-access-port", "enable-lan-discovery"})
                awaitDone(core().mainSetOption(key, ""));
            core().mainSetUnlockPin("");
        }
        MainWindowTest::TearDown();
    }
    // Starts the window with the edition that takes incoming connections
    // and the given further keys of the core's configuration.
    void start(const std::string &extra = {}) {
        // extra is pasted in behind the edition object, so it must be empty or begin with a comma:
        // `, "status_num": 1` gives {"edition": {"outgoing_only": false}, "status_num": 1}.
        const std::string config = R"({"edition": {"outgoing_only": false})" + extra + "}";
        startMainWindow(config.c_str());
    }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
    DesktopSettingPage *settings() { return settingsPage(); }
    SecuritySettingsPage *open() { return openSettingsTab<SecuritySettingsPage>(K::safety); }
    // Searches the content the page has now. Null means either no content or no such widget, and
    // tests use it to check that a control is absent.
    template <typename W> W *find(SecuritySettingsPage *p, const QString &name) {
        return p->content() ? p->content()->findChild<W *>(name) : nullptr;
    }
    // Waits until the content is another widget than before, which the caller has to fetch ahead
    // of the action that causes the rebuild. If that never happens, a failure is recorded and the
    // old content is returned.
    QWidget *rebuilt(SecuritySettingsPage *p, QWidget *before) {
        EXPECT_TRUE(settleUntil([&] { return p->content() != before; }));
        return p->content();
    }
    // Searches the whole window, because a dialog is not part of the page's content. Hidden
    // matches are skipped, so a closed dialog counts as gone even while its widgets still exist.
    QWidget *visibleDialogField(const char *name) {
        for (auto *w : main->window().findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // A missing button ends this helper but not the calling test, since a fatal assertion returns
    // just from the function it stands in.
    void pressUnlock(SecuritySettingsPage *p) {
        auto *button = find<QPushButton>(p, "SettingsUnlockButton");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The content stays blocked while the page is locked.
    bool blocked(SecuritySettingsPage *p) {
        // A missing guard counts as not blocked, so a page without one passes the check for an
        // open page.
        auto *guard = p->content()->findChild<PreventMouseKey *>();
        return guard && guard->blocked();
    }
};

TEST_F(SecuritySettingsTest, AnInstalledCopyUnlocksByPinOrByTheSystem) {
    struct Case {
        const char *name;
        bool installed;
        const char *pin;
        bool pinDisabled;
        bool refused;
        // What the unlock button leads to.
        enum { noLock, unlocked, pinAsked, stays } outcome;
    };
    // A PIN is asked for when it is both set and not disabled. In the other installed rows the
    // system's confirmation decides: 2468 with pinDisabled ends in unlocked or stays, depending on
    // refused alone.
    const Case cases[] = {
        {"not installed", false, "", false, false, Case::noLock},
        {"installed, no PIN", true, "", false, false, Case::unlocked},
        {"installed, confirmation refused", true, "", false, true, Case::stays},
        {"installed, PIN set", true, "2468", false, false, Case::pinAsked},
        {"installed, PIN set but disabled", true, "2468", true, false, Case::unlocked},
        {"installed, PIN disabled, refused", true, "2468", true, true, Case::stays},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string extra = std::string(R"(, "installed": )") + (c.installed ? "true" : "false");
        if (c.refused) extra += R"(, "super_user_permission": "refuse")";
        if (c.pinDisabled) extra += R"(, "buildin_options": {"disable-unlock-pin": "Y"})";
        start(extra);
        // Set before the page is opened. TearDown empties it again, so no PIN reaches the next
        // row.
        core().mainSetUnlockPin(QString::fromLatin1(c.pin));
        SecuritySettingsPage *p = open();
        ASSERT_NE(p, nullptr);
        // Only an installed copy has the window-open box; the PIN row also
        // needs PINs to be allowed.
        EXPECT_EQ(find<OptionCheckBox>(p, "OptionCheckBox_allow-only-conn-window-open") != nullptr, c.installed);
        EXPECT_EQ(find<SettingsCheckRow>(p, "UnlockPinRow") != nullptr, c.installed && !c.pinDisabled);
        if (c.outcome == Case::noLock) {
            EXPECT_FALSE(p->locked());
            EXPECT_EQ(find<QPushButton>(p, "SettingsUnlockButton"), nullptr);
            EXPECT_FALSE(blocked(p));
            // Each row needs a window with its own configuration, so this one is closed by hand
            // before the next start(). The checks below need a lock and are skipped.
            TearDown();
            continue;
        }
        EXPECT_TRUE(p->locked());
        EXPECT_TRUE(blocked(p));
        auto *keyboard = find<OptionCheckBox>(p, "OptionCheckBox_enable-keyboard");
        ASSERT_NE(keyboard, nullptr);
        EXPECT_FALSE(keyboard->box()->isEnabled());
        // Taken just before the click, so later checks compare against this count and do not need
        // an empty log.
        const int asked = int(loggedCalls("main_check_super_user_permission").size());
        pressUnlock(p);
        if (c.outcome == Case::pinAsked) {
            ASSERT_TRUE(runUntil([&] { return visibleDialogField("CheckPinField") != nullptr; }));
            // With a PIN in force the system is not asked, so the count stays as it was.
            EXPECT_EQ(int(loggedCalls("main_check_super_user_permission").size()), asked);
            auto *field = static_cast<DialogPasswordField *>(visibleDialogField("CheckPinField"));
            QTest::keyClicks(field->field()->input(), "1111");
            QTest::keyClick(field->field()->input(), Qt::Key_Return);
            // A refused PIN changes no lock state that could be waited for, so the event loop runs
            // for a short fixed time before the lock is checked.
            runFor(30);
            EXPECT_TRUE(p->locked());
            EXPECT_FALSE(field->field()->errorText().isEmpty());
            field->field()->input()->clear();
            // The blanks around 2468 are typed on purpose: the PIN has to be accepted in spite of
            // them.
            QTest::keyClicks(field->field()->input(), " 2468 ");
            QTest::keyClick(field->field()->input(), Qt::Key_Return);
        }
        // Waiting for the one extra permission call proves that the click got as far as the
        // system. Without it, a lock that still holds might just mean that nothing had happened
        // yet.
        if (c.outcome == Case::stays) {
            EXPECT_TRUE(
                settleUntil([&] { return int(loggedCalls("main_check_super_user_permission").size()) == asked + 1; }));
            runFor(50);
            EXPECT_TRUE(p->locked());
            EXPECT_NE(find<QPushButton>(p, "SettingsUnlockButton"), nullptr);
        } else {
            // The lock flag and the content may change at different moments, so both are awaited
            // before the boxes are looked up again.
            ASSERT_TRUE(
                runUntil([&] { return !p->locked() && find<QPushButton>(p, "SettingsUnlockButton") == nullptr; }));
            EXPECT_FALSE(blocked(p));
            EXPECT_TRUE(find<OptionCheckBox>(p, "OptionCheckBox_enable-keyboard")->box()->isEnabled());
            // Another tab and back: the page keeps its unlock.
            DesktopSettingPage::switch2page(*main, K::general);
            DesktopSettingPage::switch2page(*main, K::safety);
            EXPECT_FALSE(p->locked());
            // A new Settings tab starts locked again.
            tabPage->controller().closeBy(QStringLiteral("Settings"));
            ASSERT_TRUE(runUntil([&] { return settings() == nullptr; }));
            // p belonged to the tab that was closed, so the check goes on with the newly opened
            // page.
            SecuritySettingsPage *again = open();
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(again->locked());
        }
        TearDown();
    }
}

TEST_F(SecuritySettingsTest, AccessModeDecidesWhatThePermissionBoxesShow) {
    struct Case {
        const char *stored;
        int entry;
        bool checked;
        bool enabled;
    };
    // "enable-keyboard" is stored off: only the custom mode shows it.
    const Case cases[] = {
        {"", 0, false, true},      {"custom", 0, false, true}, {"full", 1, true, false},
        {"view", 2, false, false}, {"odd", 0, false, true},
    };
    // Two privacy modes are configured because the privacy box is expected under each access mode,
    // and an empty list would hide it.
    start(R"(, "privacy_mode_impls": [["a", "A"], ["b", "B"]])");
    awaitDone(core().mainSetOption("enable-keyboard", "N"));
    SecuritySettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    // The entries are custom at 0, full at 1 and view at 2. An empty or unknown mode falls back to
    // custom: "odd" selects entry 0 and shows the stored "N" as an unchecked box that can be used,
    // while "full" shows the same "N" as checked and disabled.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        awaitDone(core().mainSetOption("access-mode", c.stored));
        // The mode was written behind the page's back, so the page is rebuilt by hand before its
        // widgets are read.
        p->rebuildNow();
        EXPECT_EQ(find<SettingsComboBox>(p, "AccessModeComboBox")->combo()->currentIndex(), c.entry);
        for (const char *key : {"enable-keyboard", "enable-clipboard", "allow-remote-config-modification"}) {
            auto *box = find<OptionCheckBox>(p, QStringLiteral("OptionCheckBox_") + key);
            ASSERT_NE(box, nullptr) << key;
            EXPECT_EQ(box->box()->isEnabled(), c.enabled) << key;
        }
        EXPECT_EQ(find<OptionCheckBox>(p, "OptionCheckBox_enable-keyboard")->box()->isChecked(), c.checked);
        EXPECT_NE(find<OptionCheckBox>(p, "OptionCheckBox_enable-privacy-mode"), nullptr);
    }
    // Choosing an entry stores its key and shows the boxes of that mode.
    QWidget *before = p->content();
    // QComboBox sends activated for a user's choice and not for a change made in code, so the
    // signal is emitted directly. Index 1 is full.
    emit find<SettingsComboBox>(p, "AccessModeComboBox")->combo()->activated(1);
    rebuilt(p, before);
    EXPECT_EQ(core().mainGetOptionSync("access-mode"), "full");
    // The store still holds "N" for this key, so the check mark comes from the access mode alone.
    EXPECT_TRUE(find<OptionCheckBox>(p, "OptionCheckBox_enable-keyboard")->box()->isChecked());
    // In the custom mode a click writes the stored value: off is "N".
    awaitDone(core().mainSetOption("access-mode", ""));
    // An empty value reads as on here, so the box starts checked and the click below turns it off.
    awaitDone(core().mainSetOption("enable-keyboard", ""));
    p->rebuildNow();
    auto *keyboard = find<OptionCheckBox>(p, "OptionCheckBox_enable-keyboard");
    ASSERT_TRUE(keyboard->box()->isChecked());
    QTest::mouseClick(keyboard->box(), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("enable-keyboard") == "N"; }));
}

TEST_F(SecuritySettingsTest, AnEmptyPrivacyModeListHidesItsBox) {
    start();
    SecuritySettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(find<OptionCheckBox>(p, "OptionCheckBox_enable-privacy-mode"), nullptr);
    // Finding the camera box shows that the page was built, so the missing privacy box is not due
    // to empty content.
    EXPECT_NE(find<OptionCheckBox>(p, "OptionCheckBox_enable-camera"), nullptr);
}

TEST_F(SecuritySettingsTest, PasswordCardFollowsTheApproveModeAndTheMethod) {
    start();
    SecuritySettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    ServerModel &model = main->globalFFI().serverModel();
    // Looks the radio up at every call, because a change of mode can remove or replace it. Null
    // means that the card does not show it.
    auto radio = [&](const char *value) { return find<SettingsRadio>(p, QStringLiteral("SettingsRadio_") + value); };
    // An option written to the core reaches the card by way of the server model. The wait is
    // therefore on the model, and the short run afterwards gives the page time to follow it.
    auto waitFor = [&](const char *mode, const char *method) {
        EXPECT_TRUE(
            settleUntil([&] { return model.approveMode == mode && model.verificationMethod() == method; }, 5000))
            << mode << " " << method;
        runFor(20);
    };

    struct Case {
        const char *approve;
        bool controls;
    };
    // "click" is the one mode that hides the password controls. The method is left empty here, and
    // the model reads that as use-both-passwords.
    for (const Case c : {Case{"click", false}, Case{"password", true}, Case{"", true}}) {
        awaitDone(core().mainSetOption("approve-mode", c.approve));
        waitFor(c.approve, "use-both-passwords");
        EXPECT_EQ(radio("use-temporary-password") != nullptr, c.controls) << c.approve;
        EXPECT_EQ(radio("use-both-passwords") != nullptr, c.controls) << c.approve;
        EXPECT_EQ(find<QWidget>(p, "SetPermanentPasswordButton") != nullptr, c.controls) << c.approve;
        EXPECT_EQ(find<SettingsComboBox>(p, "ApproveModeComboBox")->combo()->currentIndex(),
                  c.approve == std::string("click")      ? 1
                  : c.approve == std::string("password") ? 0
                                                         : 2);
    }

    // One-time only: the permanent password's button is off.
    awaitDone(core().mainSetOption("verification-method", "use-temporary-password"));
    // The mode is empty because the last row of the loop above left it so.
    waitFor("", "use-temporary-password");
    EXPECT_FALSE(find<QPushButton>(p, "SetPermanentPasswordButton")->isEnabled());
    EXPECT_TRUE(radio("8")->radio()->isEnabled());
    EXPECT_TRUE(radio("use-temporary-password")->radio()->isChecked());

    // Permanent without a password set: the dialog asks for one and Cancel
    // keeps the method.
    ASSERT_NE(core().mainGetCommonSync("permanent-password-set"), "true");
    QTest::mouseClick(radio("use-permanent-password")->radio(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return visibleDialogField("PasswordField") != nullptr; }));
    runFor(20);
    // The mark must not move ahead of the stored method: while the dialog is open, the one-time
    // radio stays checked.
    EXPECT_TRUE(radio("use-temporary-password")->radio()->isChecked());
    EXPECT_FALSE(radio("use-permanent-password")->radio()->isChecked());
    QTest::keyClick(visibleDialogField("PasswordField"), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return visibleDialogField("PasswordField") == nullptr; }));
    // A longer run than elsewhere, so that a late write after the cancel would still be noticed.
    runFor(600);
    EXPECT_EQ(core().mainGetOptionSync("verification-method"), "use-temporary-password");
    EXPECT_TRUE(radio("use-temporary-password")->radio()->isChecked());

    // Permanent only: the one-time controls are off.
    awaitDone(core().mainSetOption("verification-method", "use-permanent-password"));
    waitFor("", "use-permanent-password");
    EXPECT_FALSE(radio("8")->radio()->isEnabled());
    EXPECT_FALSE(find<OptionCheckBox>(p, "OptionCheckBox_allow-numeric-one-time-password")->box()->isEnabled());
    EXPECT_TRUE(find<QPushButton>(p, "SetPermanentPasswordButton")->isEnabled());
    // The settings frame finds the button of the page as it is now.
    EXPECT_EQ(settings()->setPasswordButton(), find<QWidget>(p, "SetPermanentPasswordButton"));

    // The both-passwords radio stores at once.
    QTest::mouseClick(radio("use-both-passwords")->radio(), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("verification-method") == "use-both-passwords"; }));
}

TEST_F(SecuritySettingsTest, PortFieldKeepsOnlyPortNumbersUntilThePageIsBuiltAgain) {
    start();
    awaitDone(core().mainSetOption("direct-server", "Y"));
    awaitDone(core().mainSetOption("direct-access-port", "21118"));
    SecuritySettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    // Both lambdas search anew at each call, since the access-mode change further down replaces
    // the field and the button.
    auto field = [&] { return find<QLineEdit>(p, "direct-access-port-field"); };
    auto apply = [&] { return find<QPushButton>(p, "direct-access-port-apply"); };
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text(), "21118");
    // The field shows the stored port, so there is nothing to apply.
    EXPECT_FALSE(apply()->isEnabled());

    struct Case {
        const char *before;
        const char *typed;
        const char *shown;
    };
    // A refused key empties the whole field, not just the last character. "6553" plus "6" would be
    // 65536, above the highest port, and is cleared, while "65535" stays. A single "0" is kept,
    // but "00" and "07" are cleared.
    for (const Case c : {Case{"6553", "6", ""}, Case{"0", "0", ""}, Case{"", "0", "0"}, Case{"6553", "5", "65535"},
                         Case{"", "a", ""}, Case{"", "07", ""}}) {
        // setText puts the start in without key presses. The cursor then goes to the end, so the
        // typed characters are appended.
        field()->setText(QString::fromLatin1(c.before));
        field()->setCursorPosition(field()->text().size());
        QTest::keyClicks(field(), QString::fromLatin1(c.typed));
        EXPECT_EQ(field()->text(), QString::fromLatin1(c.shown)) << c.before << "+" << c.typed;
    }
    // The last row leaves the field empty while 21118 is stored, so an empty text counts as a
    // change that can be applied.
    EXPECT_TRUE(apply()->isEnabled());

    // A LAN-discovery click keeps the typed port; an access-mode change
    // builds the page anew with the stored one.
    field()->clear();
    QTest::keyClicks(field(), "4000");
    auto *lan = find<OptionCheckBox>(p, "OptionCheckBox_enable-lan-discovery");
    QTest::mouseClick(lan->box(), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("enable-lan-discovery") == "N"; }));
    // Gives a rebuild time to happen if the click caused one, otherwise finding 4000 would prove
    // little.
    runFor(30);
    EXPECT_EQ(field()->text(), "4000");
    QWidget *before = p->content();
    emit find<SettingsComboBox>(p, "AccessModeComboBox")->combo()->activated(2);
    rebuilt(p, before);
    // 4000 was typed but never applied, so the store still holds 21118 and the new field shows it.
    EXPECT_EQ(field()->text(), "21118");

    // Apply stores the text, also an empty one.
    field()->clear();
    QTest::keyClicks(field(), "4000");
    QTest::mouseClick(apply(), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("direct-access-port") == "4000"; }));
    // Once stored, the text is no longer a change and Apply goes off again.
    EXPECT_FALSE(apply()->isEnabled());
    // Backspace turns 4000 into 400, then clear() and the refused "x" leave the field empty, so
    // Apply has an empty text to store.
    QTest::keyClick(field(), Qt::Key_Backspace);
    field()->clear();
    QTest::keyClicks(field(), "x");
    QTest::mouseClick(apply(), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("direct-access-port").isEmpty(); }));
}

TEST_F(SecuritySettingsTest, ChangeIdNeedsARunningService) {
    // The status is part of the configuration, so each value gets its own window: 0 expects the
    // button off, 1 expects it on.
    for (const int status : {0, 1}) {
        SCOPED_TRACE(status);
        start(R"(, "status_num": )" + std::to_string(status));
        SecuritySettingsPage *p = open();
        ASSERT_NE(p, nullptr);
        // The model reads the status at its first poll.
        EXPECT_TRUE(settleUntil([&] {
            // The button alone could match before the status has been read, so the model's
            // statusNum must match as well.
            auto *b = find<QPushButton>(p, "ChangeIdButton");
            return b && b->isEnabled() == (status > 0) && main->globalFFI().serverModel().statusNum == status;
        }));
        // Closes this row's window before the next start().
        TearDown();
    }
}

} // namespace
} // namespace velmora::testing
