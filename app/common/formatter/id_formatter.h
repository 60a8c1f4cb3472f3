// Peer ids are shown in groups of three digits and used without blanks.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QLineEdit>

namespace velmora {

// "123456789" → "123 456 789"; a relay suffix ("\r" or "/r") stays at the end;
// a text that is not a 64-bit integer is returned unchanged.
QString formatID(const QString &id);
// The text with every blank removed.
QString trimID(const QString &text);

// The result of formatting one edit of an id field.
struct IdEditResult {
    QString text;
    int caret;
};
// The field's new text and caret after the user changed oldText into newText
// with the caret at newCaret.
IdEditResult formatIdEdit(const QString &oldText, const QString &newText, int newCaret);

// Groups the digits of a line edit while the user types.
class IDTextInputFormatter : public QObject {
    Q_OBJECT
public:
    explicit IDTextInputFormatter(QLineEdit *edit);

private:
    void onEdited(const QString &text);
    QPointer<QLineEdit> edit_;
    QString lastText_;
};

// Reads and writes a line edit as a plain id.
class IDTextEditingController {
public:
    // edit: null while the field is still to be made; an id set meanwhile
    // waits and fills the field when it is attached.
    explicit IDTextEditingController(QLineEdit *edit = nullptr) : edit_(edit) {}
    QString id() const;
    void setId(const QString &id);
    QLineEdit *edit() const { return edit_; }
    void attach(QLineEdit *edit);

private:
    QPointer<QLineEdit> edit_;
    QString waiting_;
};

} // namespace velmora
