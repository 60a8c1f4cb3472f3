/*
 * Lets the user set, replace or remove the permanent password. setPasswordDialog asks the core for
 * its state, puts it into a shared PasswordDialogModel and gives the dialog manager a builder for
 * the widgets. Typing updates the model, clears that field's error and refreshes the rule chips
 * and the OK button. Submitting runs the model's check and then the core's write, which either
 * closes the dialog with true or puts an error under the password. Closures and coroutines share
 * the model, because a reply can arrive after the widgets are gone.
 */
#include "desktop/settings/password_dialog.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/password_strength.h"
#include "common/widgets/svg_icon.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {
namespace {

const QByteArray kKeySvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12.65 10A6 6 0 1 0 12.65 14H17v4h4v-4h2v-4H12.65zM7 14a2 2 0 1 1 0-4 2 2 0 0 1 0 4z"/></svg>)";

// Works on whole code points, so a letter stored as a surrogate pair reaches pred as one
// character. Empty text yields false, which makes the rules built on this fail for it.
template <typename Pred> bool anyCodePoint(const QString &text, Pred pred) {
    for (char32_t c : text.toUcs4())
        if (pred(c)) return true;
    return false;
}

// Returns a string because a case change can lengthen a character: upper-casing "ß" gives "SS".
QString caseOf(char32_t c, bool upper) {
    const QString s = QString::fromUcs4(&c, 1);
    return upper ? s.toUpper() : s.toLower();
}

} // namespace

// Counts ASCII digits alone; digits of other scripts do not satisfy the rule.
bool DigitValidationRule::validate(const QString &text) const {
    return anyCodePoint(text, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// A character is upper case when upper-casing leaves it alone and lower-casing changes it. "A"
// passes both tests and "a" fails the first. "7" or a Chinese character passes the first but fails
// the second, because it has no case.
bool UppercaseValidationRule::validate(const QString &text) const {
    return anyCodePoint(text, [](char32_t c) {
        const QString s = QString::fromUcs4(&c, 1);
        return caseOf(c, true) == s && caseOf(c, false) != s;
    });
}

// The mirror of the uppercase test: "a" passes, while "7" is again stopped by the second
// comparison.
bool LowercaseValidationRule::validate(const QString &text) const {
    return anyCodePoint(text, [](char32_t c) {
        const QString s = QString::fromUcs4(&c, 1);
        return caseOf(c, false) == s && caseOf(c, true) != s;
    });
}

// The order here is the order of the chips and of the names in an error message. The dialog pairs
// chips with rules by index, so the list must not change once the dialog is built.
PasswordDialogModel::PasswordDialogModel(const UiServices &services, bool localSet, bool permanentSet, int maxLen)
    : localPasswordSet(localSet), permanentPasswordSet(permanentSet), maxLength(maxLen), services_(services) {
    rules.push_back(std::make_unique<DigitValidationRule>(services));
    rules.push_back(std::make_unique<UppercaseValidationRule>(services));
    rules.push_back(std::make_unique<LowercaseValidationRule>(services));
    rules.push_back(std::make_unique<MinCharactersValidationRule>(services, 8));
}

// A local password takes precedence, so the preset hint appears only without one. An empty result
// makes the dialog leave the tip label out.
QString PasswordDialogModel::tip() const {
    if (localPasswordSet) return services_.tr(QStringLiteral("password-hidden-tip"));
    if (presetInUse()) return services_.tr(QStringLiteral("preset-password-in-use-tip"));
    return {};
}

// Text in either field is enough, so a filled confirmation with an empty password can be submitted
// and is then reported by check as a mismatch. Spaces alone count as empty. With both fields blank
// nothing is submitted; clearing a password goes through Remove.
bool PasswordDialogModel::canSubmit() const {
    return !password->text().trimmed().isEmpty() || !confirmation->text().trimmed().isEmpty();
}

QStringList PasswordDialogModel::failedRules(const QString &p) const {
    QStringList out;
    for (const auto &r : rules)
        if (!r->validate(p)) out << r->name();
    return out;
}

QString PasswordDialogModel::failedText() const {
    return services_.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + services_.tr(QStringLiteral("Failed"));
}

// Returns the trimmed password, or nothing after setting an error on one field. Old errors are
// dropped first, and the confirmation is compared only once the rules pass, so the two errors
// never appear together. For "abc" the message names at least the digit and uppercase rules.
// Spaces around either entry are ignored, so "Abcdefg1 " matches "Abcdefg1".
std::optional<QString> PasswordDialogModel::check() {
    passwordError.clear();
    confirmationError.clear();
    const QString p = password->text().trimmed();
    // An empty password skips the rules. If the confirmation were empty too, the result would be
    // an empty string and not a refusal; submit rules that out with canSubmit beforehand.
    if (!p.isEmpty()) {
        const QStringList failed = failedRules(p);
        if (!failed.isEmpty()) {
            passwordError =
                services_.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + failed.join(QStringLiteral(", "));
            return std::nullopt;
        }
    }
    if (confirmation->text().trimmed() != p) {
        confirmationError = services_.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") +
                            services_.tr(QStringLiteral("The confirmation is not identical."));
        return std::nullopt;
    }
    return p;
}

QCoro::Task<void> setPasswordDialog(OverlayDialogManager &dialogManager, VelmoraImpl &impl,
                                    std::function<void()> notEmptyCallback) {
    const UiServices services = dialogManager.services();
    const QString local = co_await impl.mainGetCommon(QStringLiteral("local-permanent-password-set"));
    const QString permanent = co_await impl.mainGetCommon(QStringLiteral("permanent-password-set"));
    // The core answers in text, and exactly "true" counts as set; any other reply reads as false.
    auto model = std::make_shared<PasswordDialogModel>(
        services, local == QLatin1String("true"), permanent == QLatin1String("true"), int(impl.mainMaxEncryptLen()));
    // The buttons use the core long after this coroutine has finished, so they hold a pointer to
    // it, and impl must outlive the dialog.
    VelmoraImpl *core = &impl;

    OverlayDialogManager::Builder<bool> builder =
        [model, services, core, notEmptyCallback](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                  QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(500);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        // The password and its confirmation: hidden, and no longer than the core can encrypt.
        auto hiddenField = [&](const QString &title, std::shared_ptr<TextController> controller, const QString &error,
                               const QString &objectName) {
            DialogTextField::Options o;
            o.title = title;
            o.words = services;
            o.obscureText = true;
            o.controller = std::move(controller);
            o.maxLength = model->maxLength;
            o.errorText = error;
            auto *field = new DialogTextField(o, content);
            field->setObjectName(objectName);
            return field;
        };
        auto *passwordField =
            hiddenField(textKey("Password"), model->password, model->passwordError, QStringLiteral("PasswordField"));
        col->addWidget(passwordField);
        // Follows observed, the trimmed copy of the password that the handler below maintains, and
        // not the raw field.
        col->addWidget(new PasswordStrengthIndicator(services, model->observed, content));
        auto *confirmField = hiddenField(textKey("Confirmation"), model->confirmation, model->confirmationError,
                                         QStringLiteral("ConfirmationField"));
        col->addWidget(confirmField);
        if (!model->tip().isEmpty()) {
            auto *tip = new QLabel(QStringLiteral("ⓘ ") + model->tip(), content);
            tip->setObjectName(QStringLiteral("PasswordTip"));
            tip->setWordWrap(true);
            col->addWidget(tip);
        }
        auto *chips = new QHBoxLayout;
        // Filled in the order of model->rules, which refresh relies on.
        QList<QLabel *> chipLabels;
        for (const auto &rule : model->rules) {
            auto *chip = new QLabel(rule->name(), content);
            chip->setObjectName(QStringLiteral("RuleChip"));
            chips->addWidget(chip);
            chipLabels << chip;
        }
        chips->addStretch(1);
        col->addLayout(chips);

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto *key = new QLabel(title);
        key->setPixmap(svgPixmap(kKeySvg, QColor(0xFF0071FF), 22, key->devicePixelRatioF()));
        titleRow->addWidget(key);
        titleRow->addWidget(CustomAlertDialog::titleLabel(services, QStringLiteral("Set Password")));
        titleRow->addStretch(1);

        std::vector<QWidget *> actions;
        // Shared because submit is copied into both the OK button and the dialog's onSubmit; a
        // plain bool would give each copy its own flag and let two writes overlap.
        auto submitting = std::make_shared<bool>(false);
        auto *cancel = dialogButton(
            services, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
            DialogButtonOptions{.isOutline = true});
        actions.push_back(cancel);
        // The core may answer after the dialog has closed. The guarded pointers then read null and
        // showErrors does nothing.
        QPointer<DialogTextField> pf(passwordField), cf(confirmField);
        auto showErrors = [model, pf, cf] {
            if (pf) pf->setErrorText(model->passwordError);
            if (cf) cf->setErrorText(model->confirmationError);
        };
        // Offered only when a local password exists. It bypasses check, as there is nothing to
        // validate.
        if (model->localPasswordSet) {
            auto *remove = dialogButton(
                services, QStringLiteral("Remove"),
                [model, core, close, showErrors] {
                    model->passwordError.clear();
                    model->confirmationError.clear();
                    showErrors();
                    // The coroutine captures nothing and takes its state as parameters, which are
                    // copied into its frame. Captures would live in the lambda object, which is
                    // gone before the coroutine resumes.
                    auto run = [](std::shared_ptr<PasswordDialogModel> model, VelmoraImpl *core,
                                  OverlayDialogManager::Close<bool> close,
                                  std::function<void()> showErrors) -> QCoro::Task<void> {
                        // An empty password is the request to remove the current one. If it is
                        // refused, the dialog stays open with the error under the password field.
                        const bool ok = co_await core->mainSetPermanentPasswordWithResult(QString());
                        if (ok) {
                            close(true);
                            co_return;
                        }
                        model->passwordError = model->failedText();
                        showErrors();
                    };
                    runDetached(run(model, core, close, showErrors), QStringLiteral("Failed to remove the password: "));
                },
                DialogButtonOptions{{}, false, QStringLiteral("QPushButton { background: #E04F5F; color: white; }")});
            remove->setObjectName(QStringLiteral("RemovePasswordButton"));
            actions.push_back(remove);
        }
        // OK is disabled when canSubmit is false, but onSubmit gets this same closure, so the test
        // is repeated here. The flag turns away a second submission while the core is still
        // working on the first.
        auto submit = [model, core, close, showErrors, notEmptyCallback, submitting] {
            if (!model->canSubmit() || *submitting) return;
            const std::optional<QString> p = model->check();
            // Runs whether or not check succeeded, so messages from an earlier attempt disappear
            // as well.
            showErrors();
            if (!p) return;
            *submitting = true;
            auto run = [](std::shared_ptr<PasswordDialogModel> model, VelmoraImpl *core, QString p,
                          OverlayDialogManager::Close<bool> close, std::function<void()> showErrors,
                          std::function<void()> notEmpty, std::shared_ptr<bool> submitting) -> QCoro::Task<void> {
                // Once the core has answered, the flag is lowered for either result, so a refused
                // password can be corrected and sent again.
                const bool ok = co_await core->mainSetPermanentPasswordWithResult(p);
                *submitting = false;
                if (ok) {
                    // Called after the core accepted a password and before the dialog closes.
                    if (!p.isEmpty() && notEmpty) notEmpty();
                    close(true);
                    co_return;
                }
                model->passwordError = model->failedText();
                showErrors();
            };
            runDetached(run(model, core, *p, close, showErrors, notEmptyCallback, submitting),
                        QStringLiteral("Failed to set the password: "));
        };
        auto *ok = dialogButton(services, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("PasswordOkButton"));
        actions.push_back(ok);

        // Tests the trimmed text, the same value check will judge, so the chips and the error
        // message agree. It is called after observed is updated, or the chips would lag one
        // keystroke behind.
        auto refresh = [model, chipLabels, ok] {
            const QString p = model->observed->text();
            for (int i = 0; i < chipLabels.size(); ++i) {
                const bool met = model->rules[i]->validate(p);
                chipLabels[i]->setProperty("met", met);
                chipLabels[i]->setStyleSheet(
                    met ? QStringLiteral("color:#0A9471;background:#D0F7ED;border-radius:8px;padding:2px 8px;")
                        : QStringLiteral("color:#C6569D;background:#F7CDE8;border-radius:8px;padding:2px 8px;"));
            }
            ok->setEnabled(model->canSubmit());
        };
        // content is the context object, so the connection and the model reference it captures end
        // with the widgets. Writing to observed is a change to another controller and does not
        // trigger this handler again.
        QObject::connect(model->password.get(), &TextController::textChanged, content,
                         [model, pf, refresh](const QString &t) {
                             model->observed->setText(t.trimmed());
                             model->passwordError.clear();
                             if (pf) pf->setErrorText(QString());
                             refresh();
                         });
        // Leaves observed and the password's error alone. The refresh is still needed because OK
        // depends on both fields.
        QObject::connect(model->confirmation.get(), &TextController::textChanged, content,
                         [model, cf, refresh](const QString &) {
                             model->confirmationError.clear();
                             if (cf) cf->setErrorText(QString());
                             refresh();
                         });
        // Gives the chips their colours and OK its state before the first keystroke.
        refresh();

        CustomAlertDialog::Options options;
        options.title = title;
        options.content = content;
        options.actions = actions;
        options.maxContentWidth = 500;
        // The error lines push the rule chips down; the dialog makes room for them.
        options.growsWithContent = true;
        options.onSubmit = submit;
        // Gives the same empty result as the Cancel button, in contrast to the true of a
        // successful change.
        options.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(options);
    };
    // Completes once shown; the result is not waited for.
    auto shown = dialogManager.show<bool>(std::move(builder));
    // The wrapper takes the task as a parameter, so its own frame owns it until the dialog closes,
    // and it discards the result.
    runDetached(
        [](QCoro::Task<std::optional<bool>> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)),
        QStringLiteral("password dialog: "));
}

} // namespace velmora
