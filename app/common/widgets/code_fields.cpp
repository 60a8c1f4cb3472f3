/*
 * Builds the code fields of sign-in dialogs in two layers. DialogVerificationCodeField puts a text
 * field on a shared text controller and reports changes of the trimmed text, along with a rebuild
 * function and a shared error holder. The two-factor and e-mail fields each contain one; their
 * change handlers first tell their own caller, then let judgeCode show an error, run the ready
 * callback or clear the error.
 */
#include "common/widgets/code_fields.h"

#include "common/widgets/live_text.h"

#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The code fields' rule after each change: a wrong code shows the message,
// a complete one runs onComplete (a message shown stays), anything else
// clears the message.
void judgeCode(bool wrong, bool complete, const QString &message, const std::function<void()> &rebuild,
               const ErrorHolder &error, const std::function<void()> &onComplete) {
    if (wrong) {
        *error = message;
        // The field does not watch the holder, so a changed message shows only after rebuild.
        rebuild();
    } else if (complete) {
        if (onComplete) onComplete();
    } else if (error->has_value()) {
        error->reset();
        rebuild();
    }
}

} // namespace

DialogVerificationCodeField::DialogVerificationCodeField(Options options, QWidget *parent)
    : QWidget(parent), options_(std::move(options)), error_(std::make_shared<std::optional<QString>>()) {
    setObjectName(QStringLiteral("dialogVerificationCodeField"));
    // The outer field, the inner field and the connection below must work on one controller, so a
    // missing one is made before any of them use it.
    if (!options_.controller) options_.controller = std::make_shared<TextController>();
    DialogTextField::Options o;
    o.title = options_.title;
    o.words = options_.words;
    o.helperText = options_.helperText;
    o.controller = options_.controller;
    o.keyboardType = options_.keyboardType;
    o.inputFormatters = options_.inputFormatters;
    field_ = new DialogTextField(std::move(o));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(field_);
    refresh();
    // Text already in the controller is not reported; only later changes are.
    connect(options_.controller.get(), &TextController::textChanged, this, [this] { onControllerChanged(); });
    QPointer<QLineEdit> edit = field_->input();
    // The field has no window yet during construction, so the focus is asked for a little later,
    // and only if the line edit still exists.
    QTimer::singleShot(50, this, [edit] {
        if (edit) edit->setFocus(Qt::OtherFocusReason);
    });
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
    // Child widgets are deleted after this body has run, so field_ can still be used here.
    if (field_->input()->hasFocus()) field_->input()->clearFocus();
}

void DialogVerificationCodeField::onControllerChanged() {
    const QString trimmed = options_.controller->text().trimmed();
    // Blanks at the ends do not count as a change: "12 " after "12" is not reported.
    if (trimmed == lastReported_) return;
    if (options_.onChanged) {
        // The handler may keep rebuild for later; once the field is gone, calling it does nothing.
        QPointer<DialogVerificationCodeField> self(this);
        options_.onChanged(
            [self] {
                if (self) self->refresh();
            },
            error_);
    }
    lastReported_ = trimmed;
}

void DialogVerificationCodeField::refresh() {
    // An error text given in the options wins: while there is one, the holder's message is not
    // shown.
    field_->setErrorText(!options_.errorText.isEmpty() ? options_.errorText : error_->value_or(QString()));
}

// The message is translated once, here, while the title stays a key that is shown in the words of
// the moment.
Dialog2FaField::Dialog2FaField(const UiServices &services, Options options, QWidget *parent)
    : ValidationField(parent), options_(std::move(options)),
      formatMessage_(services.tr(QStringLiteral("2FA code must be 6 digits."))) {
    setObjectName(QStringLiteral("dialog2FaField"));
    if (!options_.controller) options_.controller = std::make_shared<TextController>();
    DialogVerificationCodeField::Options o;
    o.controller = options_.controller;
    o.title = options_.title.isEmpty() ? textKey("2FA code") : options_.title;
    o.words = services;
    o.errorText = options_.errorText;
    o.keyboardType = KeyboardType::number;
    o.inputFormatters = {digitsOnlyFormatter()};
    o.onChanged = [this](std::function<void()> rebuild, ErrorHolder error) {
        // The caller hears of the change first, so readyCallback comes after onChanged for the
        // same text.
        if (options_.onChanged) options_.onChanged();
        // Seven digits show the message, six complete the code, and five clear a message shown
        // before.
        judgeCode(text().size() > 6 || !isAllDigits(), isReady(), formatMessage_, rebuild, error,
                  options_.readyCallback);
    };
    code_ = new DialogVerificationCodeField(std::move(o));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(code_);
}

bool Dialog2FaField::isAllDigits() const {
    const QString t = text();
    // True for empty text too, so isReady also checks the length. Only ASCII digits pass.
    return std::all_of(t.begin(), t.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool Dialog2FaField::isReady() const { return text().size() == 6 && isAllDigits(); }

DialogEmailCodeField::DialogEmailCodeField(const UiServices &services, Options options, QWidget *parent)
    : ValidationField(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("dialogEmailCodeField"));
    if (!options_.controller) options_.controller = std::make_shared<TextController>();
    DialogVerificationCodeField::Options o;
    o.controller = options_.controller;
    o.title = textKey("Verification code");
    o.words = services;
    o.helperText = services.tr(QStringLiteral("verification_tip"));
    o.errorText = options_.errorText;
    // Letters are allowed here, so no formatter is set and only the length is judged.
    o.keyboardType = KeyboardType::visiblePassword;
    // The text as typed decides, blanks included: too long tells so, exactly
    // six completes (a message shown stays), anything shorter clears it.
    o.onChanged = [this, message = services.tr(QStringLiteral("Email verification code must be 6 characters."))](
                      std::function<void()> rebuild, ErrorHolder error) {
        if (options_.onChanged) options_.onChanged();
        const qsizetype length = text().size();
        judgeCode(length > 6, length == 6, message, rebuild, error, options_.readyCallback);
    };
    code_ = new DialogVerificationCodeField(std::move(o));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(code_);
}

} // namespace velmora
