// The permanent-password dialog: rules, errors, what reaches the core.
#include "common/ui_services.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "desktop/instance_services.h"
#include "desktop/settings/password_dialog.h"
#include "main_window_fixture.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmora::testing {
namespace {

// Letters are judged by Unicode case: "É" counts as uppercase and "é" as lowercase, while Chinese
// characters are neither. The minimum length includes its limit, so seven characters fail and
// eight pass, and the limit becomes part of the rule's name.
TEST(PasswordRules, JudgeEachCharacter) {
    const UiServices s;
    DigitValidationRule digit(s);
    UppercaseValidationRule upper(s);
    LowercaseValidationRule lower(s);
    MinCharactersValidationRule min8(s, 8);
    EXPECT_TRUE(digit.validate("abc7"));
    EXPECT_FALSE(digit.validate("abc"));
    EXPECT_TRUE(upper.validate("abcÉ"));
    EXPECT_FALSE(upper.validate("abc1!"));
    EXPECT_FALSE(upper.validate("中文12"));
    EXPECT_TRUE(lower.validate("ABCé"));
    EXPECT_FALSE(lower.validate("ABC1"));
    EXPECT_FALSE(min8.validate("1234567"));
    EXPECT_TRUE(min8.validate("12345678"));
    EXPECT_EQ(min8.name(), "length>=8");
}

// Opens the settings page once in SetUp() and then works the dialog as a user would, with clicks
// and keys. The helpers look the dialog up afresh on each call, so they follow its closing and
// opening again; stores() tells whether an entry reached the core.
class PasswordDialogTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function only, and without this
        // check the next line would use a home page that may not exist.
        if (HasFatalFailure()) return;
        QTest::mouseClick(home->editButton(), Qt::LeftButton);
        settings = qobject_cast<DesktopSettingPage *>(tabPage->controller().pageOf("Settings"));
        ASSERT_NE(settings, nullptr);
    }
    // Gives null if the dialog does not appear in time, which callers assert on.
    CustomAlertDialog *open() {
        QTest::mouseClick(static_cast<QPushButton *>(settings->setPasswordButton()), Qt::LeftButton);
        runUntil([&] { return dialog() != nullptr; });
        return dialog();
    }
    CustomAlertDialog *dialog() const {
        for (auto *d : settings->findChildren<CustomAlertDialog *>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Dereferences dialog(), so this, button() and type() may be used only while the dialog is
    // shown.
    DialogTextField *field(const char *name) const { return dialog()->findChild<DialogTextField *>(name); }
    QPushButton *button(const char *name) const { return dialog()->findChild<QPushButton *>(name); }
    void type(const char *fieldName, const QString &text) {
        QLineEdit *edit = field(fieldName)->input();
        // Cleared first, because typed keys would otherwise be added to the text already there.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    std::vector<nlohmann::json> stores() { return loggedCalls("main_set_permanent_password_with_result"); }
    // Takes texts from the window's own translations, so expected messages match what the dialog
    // shows in the language in use.
    QString tr(const QString &key) { return uiServicesOf(*main).tr(key); }

    DesktopSettingPage *settings = nullptr;
};

TEST_F(PasswordDialogTest, ChecksTheEntriesBeforeAskingTheCore) {
    ASSERT_NE(open(), nullptr);
    EXPECT_FALSE(button("PasswordOkButton")->isEnabled());
    type("PasswordField", "Abcdefg");
    main->window().grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora-password-dialog.png")));
    field("PasswordField")->input()->clear();
    // Both entries are empty and OK is disabled; Return must not get round that.
    QTest::keyClick(field("PasswordField")->input(), Qt::Key_Return);
    runFor(30);
    EXPECT_TRUE(stores().empty());

    type("PasswordField", "abcdefgh");
    type("ConfirmationField", "abcdefgh");
    QTest::mouseClick(button("PasswordOkButton"), Qt::LeftButton);
    // "abcdefgh" has eight characters and lowercase letters, so just the digit and uppercase rules
    // fail, and they are listed in that order.
    EXPECT_EQ(field("PasswordField")->errorText(), tr("Prompt") + ": " + tr("digit") + ", " + tr("uppercase"));
    EXPECT_TRUE(stores().empty());
    // Typing in the password entry clears its error at once.
    QTest::keyClicks(field("PasswordField")->input(), "X");
    EXPECT_TRUE(field("PasswordField")->errorText().isEmpty());

    // An empty password with a confirmation skips the rules.
    field("PasswordField")->input()->clear();
    type("ConfirmationField", "whatever");

    QTest::mouseClick(button("PasswordOkButton"), Qt::LeftButton);
    // With the password empty the mismatch is reported at the confirmation, not as broken rules at
    // the password.
    EXPECT_EQ(field("ConfirmationField")->errorText(), tr("Prompt") + ": " + tr("The confirmation is not identical."));
    // The dialog grows for the error line: the rule chips stay whole above the buttons, nothing scrolls.
    auto *scroll = dialog()->findChild<QScrollArea *>("dialogScroll");
    ASSERT_NE(scroll, nullptr);
    runFor(50); // the layouts settle
    // A scroll range of zero means that the content fits completely.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    for (auto *chip : dialog()->findChildren<QLabel *>("RuleChip"))
        EXPECT_TRUE(scroll->viewport()->rect().contains(chip->mapTo(scroll->viewport(), chip->rect().bottomRight())));
    QTest::keyClicks(field("PasswordField")->input(), "a");
    EXPECT_FALSE(field("ConfirmationField")->errorText().isEmpty()) << "stays until the confirmation changes";
    EXPECT_TRUE(stores().empty());
}

TEST_F(PasswordDialogTest, StoresTheTrimmedPasswordThenOffersRemoval) {
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(button("RemovePasswordButton"), nullptr);
    // Without its blanks this is "Abcdefg1", which equals the confirmation and just meets the
    // limit of eight characters. Compared untrimmed, the two entries would differ.
    type("PasswordField", "  Abcdefg1  ");
    type("ConfirmationField", "Abcdefg1");
    QTest::keyClick(field("ConfirmationField")->input(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return dialog() == nullptr; }));
    ASSERT_EQ(stores().size(), 1u);
    // Asks the core itself, since a closed dialog alone would not prove that the password was
    // kept.
    const bool local =
        await(main->platformFFI().ffiBind().mainGetCommon("local-permanent-password-set")).value == QString("true");
    ASSERT_TRUE(local) << "the core keeps the new password";

    ASSERT_NE(open(), nullptr);
    auto *tip = dialog()->findChild<QLabel *>("PasswordTip");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->text().contains(tr("password-hidden-tip")));
    ASSERT_NE(button("RemovePasswordButton"), nullptr);
    QTest::mouseClick(button("RemovePasswordButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog() == nullptr; }));
    // Removal goes through the same core call as storing, so the count rises from one to two.
    ASSERT_EQ(stores().size(), 2u);
}

TEST_F(PasswordDialogTest, ARefusalKeepsTheDialogWithItsEntries) {
    ASSERT_NE(open(), nullptr);
    type("PasswordField", "Abcdefg1");
    type("ConfirmationField", "Abcdefg1");
    // The reply must be scripted before the click that triggers the call.
    velmora_sim_script_reply("main_set_permanent_password_with_result", R"([0, false])");
    QTest::mouseClick(button("PasswordOkButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !field("PasswordField")->errorText().isEmpty(); }));
    EXPECT_EQ(field("PasswordField")->errorText(), tr("Prompt") + ": " + tr("Failed"));
    // The entries stay as typed, so the user can try again without retyping.
    EXPECT_EQ(field("PasswordField")->input()->text(), "Abcdefg1");
    EXPECT_NE(dialog(), nullptr);
    QTest::keyClick(field("PasswordField")->input(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return dialog() == nullptr; }));
}

} // namespace
} // namespace velmora::testing
