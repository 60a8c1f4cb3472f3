/*
 * Converts peer ids between the grouped form on screen and the blank-free form used elsewhere. The
 * formatter regroups a field after each user edit and moves the caret along, while the controller
 * reads and writes the same field by code, holding an id back until a field exists.
 */
#include "common/formatter/id_formatter.h"

#include <QLineEdit>
#include <QRegularExpression>

namespace velmora {

QString trimID(const QString &text) {
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out;
}

QString formatID(const QString &id) {
    QString rest = trimID(id);
    QString suffix;
    if (rest.endsWith(QLatin1String("\\r")) || rest.endsWith(QLatin1String("/r"))) {
        suffix = rest.right(2);
        rest.chop(2);
    }
    // An optionally signed integer that fits 64 bits.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    rest.toLongLong(&ok);
    // The conversion enforces the 64-bit range; the pattern also refuses surrounding whitespace
    // such as tabs, which the conversion alone would accept.
    if (!ok || !digits.match(rest).hasMatch()) return id;
    if (rest.size() <= 3) return rest + suffix;
    // The leftover digits lead: ten digits give 1, as in "1 234 567 890", and nine give 3.
    const int first = int(rest.size() % 3) == 0 ? 3 : int(rest.size() % 3);
    QString out = rest.left(first);
    for (qsizetype i = first; i < rest.size(); i += 3) {
        out += QLatin1Char(' ');
        out += rest.mid(i, 3);
    }
    return out + suffix;
}

IdEditResult formatIdEdit(const QString &oldText, const QString &newText, int newCaret) {
    if (newText.isEmpty()) return {QString(), 0};
    if (newText == oldText) return {newText, newCaret};
    const QString formatted = formatID(newText);
    // The caret shifts by the change in length: "1234" with the caret at 4 becomes "1 234" with it
    // at 5.
    int caret = newCaret + int(formatted.size() - newText.size());
    caret = std::clamp(caret, 0, int(formatted.size()));
    return {formatted, caret};
}

IDTextInputFormatter::IDTextInputFormatter(QLineEdit *edit) : QObject(edit), edit_(edit), lastText_(edit->text()) {
    connect(edit, &QLineEdit::textEdited, this, &IDTextInputFormatter::onEdited);
    // Programmatic changes are the new baseline for the next edit.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString &t) { lastText_ = t; });
}

void IDTextInputFormatter::onEdited(const QString &text) {
    if (!edit_) return;
    const auto r = formatIdEdit(lastText_, text, edit_->cursorPosition());
    if (r.text != text) {
        // With signals blocked the textChanged handler does not run, so lastText_ is set by hand
        // below.
        const QSignalBlocker block(edit_);
        edit_->setText(r.text);
    }
    edit_->setCursorPosition(r.caret);
    lastText_ = r.text;
}

QString IDTextEditingController::id() const { return edit_ ? trimID(edit_->text()) : trimID(waiting_); }

void IDTextEditingController::setId(const QString &id) {
    if (edit_) edit_->setText(formatID(id));
    else waiting_ = id;
}

void IDTextEditingController::attach(QLineEdit *edit) {
    edit_ = edit;
    // A waiting id replaces whatever the new field holds.
    if (edit_ && !waiting_.isEmpty()) edit_->setText(formatID(waiting_));
    waiting_.clear();
}

} // namespace velmora
