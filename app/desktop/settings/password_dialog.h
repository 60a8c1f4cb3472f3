// The dialog in which the user sets, changes or removes this computer's
// permanent password, with its password rules.
#pragma once

#include "common/ui_services.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/validation_rules.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class VelmoraImpl;

class DigitValidationRule : public ValidationRule {
public:
    explicit DigitValidationRule(const UiServices &s) : name_(s.tr(QStringLiteral("digit"))) {}
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
};

class UppercaseValidationRule : public ValidationRule {
public:
    explicit UppercaseValidationRule(const UiServices &s) : name_(s.tr(QStringLiteral("uppercase"))) {}
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
};

class LowercaseValidationRule : public ValidationRule {
public:
    explicit LowercaseValidationRule(const UiServices &s) : name_(s.tr(QStringLiteral("lowercase"))) {}
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
};

class MinCharactersValidationRule : public ValidationRule {
public:
    MinCharactersValidationRule(const UiServices &s, int min)
        : name_(s.tr(QStringLiteral("length>=")) + QString::number(min)), min_(min) {}
    QString name() const override { return name_; }
    bool validate(const QString &text) const override { return text.size() >= min_; }

private:
    QString name_;
    int min_;
};

// The state of one opening of the dialog.
class PasswordDialogModel {
public:
    PasswordDialogModel(const UiServices &services, bool localPasswordSet, bool permanentPasswordSet, int maxLength);

    std::shared_ptr<TextController> password = std::make_shared<TextController>();
    std::shared_ptr<TextController> confirmation = std::make_shared<TextController>();
    // The trimmed password, which the strength bars and the rule chips follow.
    std::shared_ptr<TextController> observed = std::make_shared<TextController>();
    QString passwordError;
    QString confirmationError;
    const bool localPasswordSet;
    const bool permanentPasswordSet;
    const int maxLength;
    std::vector<std::unique_ptr<ValidationRule>> rules;

    bool presetInUse() const { return permanentPasswordSet && !localPasswordSet; }
    QString tip() const;
    bool canSubmit() const;
    // The names of the rules p fails, in order.
    QStringList failedRules(const QString &p) const;
    // Checks the entries; sets the errors and answers the password to store,
    // or none when a check failed.
    std::optional<QString> check();
    QString failedText() const;

private:
    UiServices services_;
};

// Shows the dialog on the manager; completes once it is shown.
// notEmptyCallback runs after the core accepted a non-empty password.
QCoro::Task<void> setPasswordDialog(OverlayDialogManager &dialogManager, VelmoraImpl &impl,
                                    std::function<void()> notEmptyCallback = {});

} // namespace velmora
