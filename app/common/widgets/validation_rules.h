// Rules a text typed into a dialog field must meet, each named in the
// user's words.
#pragma once

#include "common/ui_services.h"

#include <QRegularExpression>
#include <QString>

namespace velmora {

// A field's check holds rules through this base: validate decides, and name gives the wording to
// show for the rule.
class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    virtual QString name() const = 0;
    virtual bool validate(const QString &text) const = 0;
};

class RegexValidationRule : public ValidationRule {
public:
    // nameKey is a translation key, not the finished name. An empty text fails whatever the regex.
    RegexValidationRule(const UiServices &services, QString nameKey, QRegularExpression regex);
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
    QRegularExpression regex_;
};

class LengthRangeValidationRule : public ValidationRule {
public:
    // With min 0 an empty text passes, unlike in RegexValidationRule.
    LengthRangeValidationRule(const UiServices &services, int min, int max);
    QString name() const override { return name_; }
    bool validate(const QString &text) const override;

private:
    QString name_;
    int min_, max_;
};

} // namespace velmora
