/*
 * Scores a password from 0 to 1 by a rough count of guessing bits, lowered when it contains a
 * well-known word. The indicator listens to the shared text controller and recomputes the score on
 * each text change. One refresh sets the bar colours and the word together, so the two agree.
 */
#include "common/widgets/password_strength.h"

#include "common/widgets/dialog_fields.h"
#include "common/widgets/live_text.h"

#include <QHBoxLayout>
#include <QSet>
#include <QVBoxLayout>

namespace velmora {

double estimatePasswordStrength(const QString &password) {
    if (password.isEmpty()) return 0;
    bool lower = false, upper = false, digit = false, other = false;
    for (QChar c : password) {
        if (c.isLower()) lower = true;
        else if (c.isUpper()) upper = true;
        else if (c.isDigit()) digit = true;
        else other = true;
    }
    // Sums the sizes of the character classes in use: "abc1" gives 26 + 10 = 36. Letters without
    // case, spaces and signs all fall under other.
    const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
    // Brute force: the bits of guessing; 80 bits and more count as full strength.
    QSet<QChar> distinct(password.begin(), password.end());
    // Repetition earns little, as each distinct character counts at most twice: "aaaaaaaa" has
    // length 2 here, not 8, and so about 9.4 bits.
    const double length = qMin<double>(password.size(), distinct.size() * 2);
    const double bits = length * std::log2(qMax(pool, 2));
    const double bruteForce = qMin(1.0, bits / 80.0);
    // Dictionary: well-known passwords and their simple variants are weak.
    static const char *common[] = {"password", "123456", "12345678", "qwerty",   "abc123", "letmein", "admin",
                                   "welcome",  "monkey", "dragon",   "iloveyou", "111111", "000000",  "passw0rd"};
    const QString lowered = password.toLower();
    double dictionary = 1.0;
    for (const char *word : common)
        if (lowered.contains(QLatin1String(word))) {
            // "password" has about 37.6 bits, 0.47 of full strength, and drops to 0.047 as an
            // exact match. "password1" has about 46.5 bits, 0.58, and is halved to 0.29.
            dictionary = lowered == QLatin1String(word) ? 0.1 : 0.5;
            break;
        }
    return qBound(0.0, bruteForce * dictionary, 1.0);
}

PasswordStrengthIndicator::PasswordStrengthIndicator(const UiServices &services,
                                                     std::shared_ptr<TextController> password, QWidget *parent)
    : QWidget(parent), services_(services), password_(std::move(password)) {
    setObjectName(QStringLiteral("passwordStrengthIndicator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto *bar = new QWidget;
        bar->setFixedHeight(4);
        bar->setMinimumWidth(24);
        bar->setAttribute(Qt::WA_StyledBackground);
        bars_ << bar;
        row->addWidget(bar, 1);
    }
    row->addSpacing(8);
    word_ = new QLabel;
    word_->setObjectName(QStringLiteral("strengthWord"));
    word_->setTextFormat(Qt::PlainText);
    row->addWidget(word_);
    // With this as the context object, the connection ends with the indicator even if others still
    // hold the controller.
    connect(password_.get(), &TextController::textChanged, this, [this] { refresh(); });
    // The signal reports later edits only, so text already in the controller is shown here.
    refresh();
}

namespace {
const QColor kGrey(0xFF9E9E9E), kYellow(0xFFFFEB3B), kBlue(0xFF2196F3), kGreen(0xFF4CAF50);
}

void PasswordStrengthIndicator::refresh() {
    const QString text = password_->text();
    QList<QColor> colors{kGrey, kGrey, kGrey};
    QString word;
    // Empty text keeps three grey bars and no word, which sets it apart from a weak password with
    // its one yellow bar.
    if (!text.isEmpty()) {
        const double s = estimatePasswordStrength(text);
        if (s < 0.33) {
            colors = {kYellow, kGrey, kGrey};
            word = textKey("Weak");
        } else if (s < 0.67) {
            colors = {kBlue, kBlue, kGrey};
            word = textKey("Medium");
        } else {
            colors = {kGreen, kGreen, kGreen};
            word = textKey("Strong");
        }
    }
    for (int i = 0; i < 3; ++i) {
        // The property keeps the colour as a value for barColors(), which then needn't parse the
        // style sheet.
        bars_[i]->setProperty("barColor", colors[i]);
        bars_[i]->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;").arg(colors[i].name()));
    }
    word_->setText(word.isEmpty() ? QString() : services_.tr(word));
    word_->setVisible(!word.isEmpty());
}

QList<QColor> PasswordStrengthIndicator::barColors() const {
    QList<QColor> out;
    for (auto *b : bars_) out << b->property("barColor").value<QColor>();
    return out;
}

// Tests isHidden() and not isVisible(), so the word can be read even while the indicator's window
// has not been shown.
QString PasswordStrengthIndicator::word() const { return word_->isHidden() ? QString() : word_->text(); }

} // namespace velmora
