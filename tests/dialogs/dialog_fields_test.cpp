// The fields used inside dialogs, typed into for real.
#include "common/ui_services.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/validation_rules.h"
#include "dialog_test_support.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace velmora;
using namespace velmora::testing;

namespace {

class FieldTest : public DialogFixture {
protected:
    // Shows the field in a dialog and gives its input the focus.
    QLineEdit *showField(std::function<QWidget *()> make) {
        auto t =
            manager->show<int>([make](std::function<void()>, OverlayDialogManager::Close<int>, QWidget *) -> QWidget * {
                CustomAlertDialog::Options o;
                o.content = make();
                return new CustomAlertDialog(std::move(o));
            });
        Q_UNUSED(t);
        settle(80);
        return qobject_cast<QLineEdit *>(window->focusWidget());
    }
    void type(const QString &text) { typeText(text); }
    void backspace(int n = 1) {
        for (int i = 0; i < n; ++i) QTest::keyClick(window->windowHandle(), Qt::Key_Backspace);
        settle(5);
    }
    QString errorShown() const {
        for (auto *l : window->findChildren<QLabel *>(QStringLiteral("fieldError")))
            if (l->isVisible()) return l->text();
        return {};
    }
};

} // namespace

TEST_F(FieldTest, TwoFactorFieldFiltersDigitsAndReportsReadiness) {
    auto controller = std::make_shared<TextController>();
    int ready = 0, changes = 0;
    Dialog2FaField *field = nullptr;
    auto *input = showField([&] {
        Dialog2FaField::Options o;
        o.controller = controller;
        o.readyCallback = [&] { ++ready; };
        o.onChanged = [&] { ++changes; };
        field = new Dialog2FaField(services, o);
        return field;
    });
    ASSERT_TRUE(input);

    type("12ab345");
    EXPECT_EQ(controller->text(), QStringLiteral("12345")); // letters are dropped
    EXPECT_FALSE(field->isReady());
    EXPECT_EQ(errorShown(), QString());
    type("6");
    EXPECT_TRUE(field->isReady());
    EXPECT_EQ(ready, 1);

    // A pasted seventh digit shows the format message...
    input->selectAll();
    input->insert(QStringLiteral("1234567"));
    settle(5);
    EXPECT_EQ(errorShown(), QStringLiteral("2FA code must be 6 digits."));
    // ...deleting back to six runs the callback again while the message stays...
    backspace();
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(errorShown(), QStringLiteral("2FA code must be 6 digits."));
    // ...and deleting further clears it.
    backspace();
    EXPECT_EQ(errorShown(), QString());
    EXPECT_EQ(ready, 2);
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(Dialog2FaField(services, {}).isAllDigits()); // empty text
}

TEST_F(FieldTest, EmailCodeFieldTellsATooLongCodeAndCompletesAtSixAsTyped) {
    auto controller = std::make_shared<TextController>();
    int complete = 0;
    auto *input = showField([&] {
        DialogEmailCodeField::Options o;
        o.controller = controller;
        o.readyCallback = [&] { ++complete; };
        return new DialogEmailCodeField(services, o);
    });
    ASSERT_TRUE(input);
    EXPECT_EQ(input->echoMode(), QLineEdit::Normal);
    const QString tooLong = QStringLiteral("Email verification code must be 6 characters.");
    // Each step: what is typed, then the message shown and the completions so far.
    const struct {
        std::function<void()> step;
        QString message;
        int completions;
    } steps[] = {
        {[&] { type("abc12"); }, QString(), 0},
        {[&] { type("3"); }, QString(), 1},
        {[&] { type("Z"); }, tooLong, 1},     // seven: the message
        {[&] { backspace(); }, tooLong, 2},   // back to six: completes, the message kept
        {[&] { backspace(); }, QString(), 2}, // five: cleared
        // A blank counts as typed: five letters and a blank are six.
        {[&] { type(" "); }, QString(), 2}, // the trimmed text did not change: not asked
        {[&] { type("x"); }, tooLong, 2},
    };
    int i = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(i++);
        s.step();
        EXPECT_EQ(errorShown(), s.message);
        EXPECT_EQ(complete, s.completions);
    }
}

// The e-mail code dialog shows the address above the code: the keyboard goes
// to the code as soon as the dialog is up, never to the address, so the first
// keys a quick typist sends are not swallowed there.
TEST_F(FieldTest, AReadOnlyFieldAboveTheCodeLeavesTheKeyboardToTheCode) {
    auto controller = std::make_shared<TextController>();
    QPointer<QLineEdit> address;
    QPointer<QLineEdit> code;
    bool addressTookIt = false;
    // Watches only while this case runs: the window's tear-down moves the
    // focus again after these locals are gone.
    QObject watching;
    QObject::connect(qApp, &QApplication::focusChanged, &watching,
                     [&](QWidget *, QWidget *now) { addressTookIt |= now && now == address; });
    auto t = manager->show<int>([&](std::function<void()>, OverlayDialogManager::Close<int>, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *v = new QVBoxLayout(content);
        DialogTextField::Options shown;
        shown.controller = std::make_shared<TextController>(QStringLiteral("ann@example.test"));
        auto *email = new DialogTextField(std::move(shown), content);
        email->input()->setReadOnly(true);
        address = email->input();
        v->addWidget(email);
        DialogEmailCodeField::Options o;
        o.controller = controller;
        auto *field = new DialogEmailCodeField(services, o, content);
        code = field->codeField()->field()->input();
        v->addWidget(field);
        CustomAlertDialog::Options d;
        d.content = content;
        return new CustomAlertDialog(std::move(d));
    });
    Q_UNUSED(t);
    ASSERT_TRUE(settleUntil([&] { return code && code->isVisible(); }));
    settle(80);
    EXPECT_FALSE(addressTookIt);
    EXPECT_EQ(window->focusWidget(), code.data());
    type("K7Q");
    EXPECT_EQ(controller->text(), QStringLiteral("K7Q"));
}

TEST_F(FieldTest, VerificationCodeFieldReportsOnlyChangesOfTheTrimmedText) {
    auto controller = std::make_shared<TextController>();
    QStringList reported;
    auto *input = showField([&] {
        DialogVerificationCodeField::Options o;
        o.controller = controller;
        o.title = QStringLiteral("Verification code");
        o.onChanged = [&, controller](std::function<void()>, ErrorHolder) { reported << controller->text(); };
        return new DialogVerificationCodeField(o);
    });
    ASSERT_TRUE(input);
    type(" ");
    EXPECT_TRUE(reported.isEmpty());
    type("ab");
    type(" ");
    backspace();
    EXPECT_EQ(reported, (QStringList{" a", " ab"}));
}

TEST_F(FieldTest, PasswordEyeAlternatesHiddenAndShownText) {
    DialogPasswordField *field = nullptr;
    auto *input = showField([&] {
        DialogPasswordField::Options o;
        field = new DialogPasswordField(services, o);
        return field;
    });
    ASSERT_TRUE(input);
    type("secret");
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text(), QStringLiteral("Password"));
    EXPECT_EQ(input->placeholderText(), QStringLiteral("Enter your password"));
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_password.png")));
    for (auto expected : {QLineEdit::Normal, QLineEdit::Password, QLineEdit::Normal}) {
        field->eyeAction()->trigger();
        EXPECT_EQ(input->echoMode(), expected);
    }
}

TEST(ValidationRules, LengthAndRegexRules) {
    UiServices s;
    LengthRangeValidationRule length(s, 6, 16);
    EXPECT_EQ(length.name(), QStringLiteral("length 6 to 16"));
    for (auto [n, ok] : std::vector<std::pair<int, bool>>{{5, false}, {6, true}, {16, true}, {17, false}})
        EXPECT_EQ(length.validate(QString(n, QLatin1Char('x'))), ok) << n;
    RegexValidationRule anything(s, QStringLiteral("starts with a letter"),
                                 QRegularExpression(QStringLiteral("^[a-zA-Z]?")));
    EXPECT_FALSE(anything.validate(QString())); // never on an empty text
    EXPECT_TRUE(anything.validate(QStringLiteral("a1")));
}
