/*
 * Implements the two rules; both translate their name once, when constructed, so a later change of
 * language does not reach it.
 */
#include "common/widgets/validation_rules.h"

namespace velmora {

RegexValidationRule::RegexValidationRule(const UiServices &services, QString nameKey, QRegularExpression regex)
    : name_(services.tr(nameKey)), regex_(std::move(regex)) {}

bool RegexValidationRule::validate(const QString &text) const {
    // The match may lie anywhere in the text, so a pattern for the whole text needs its own
    // anchors.
    return !text.isEmpty() && regex_.match(text).hasMatch();
}

LengthRangeValidationRule::LengthRangeValidationRule(const UiServices &services, int min, int max)
    : name_(services.tr(QStringLiteral("length %min% to %max%"))
                .replace(QLatin1String("%min%"), QString::number(min))
                .replace(QLatin1String("%max%"), QString::number(max))),
      min_(min), max_(max) {}

bool LengthRangeValidationRule::validate(const QString &text) const {
    // Both ends are included; size() counts UTF-16 units, so an emoji outside the basic plane
    // counts as two.
    return text.size() >= min_ && text.size() <= max_;
}

} // namespace velmora
