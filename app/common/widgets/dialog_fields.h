// The text fields of dialogs: a titled field with its error line, the
// password field with its eye, and the text they keep across rebuilds.
#pragma once

#include "common/ui_services.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;

namespace velmora {

// The text of a field, owned by the dialog's code so that it survives a
// rebuild of the dialog's view.
class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QString text = {}, QObject *parent = nullptr) : QObject(parent), text_(std::move(text)) {}
    const QString &text() const { return text_; }
    void setText(const QString &text) {
        if (text == text_) return;
        text_ = text;
        emit textChanged(text_);
    }

signals:
    void textChanged(const QString &text);

private:
    QString text_;
};

enum class KeyboardType { text, number, emailAddress, visiblePassword };

// Turns the text a user typed into the text the field keeps (old, new).
using InputFormatter = std::function<QString(const QString &, const QString &)>;
// Lets only the digits 0 to 9 through.
InputFormatter digitsOnlyFormatter();

class DialogTextField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title; // shown as it is
        QString hintText;
        // Given, title and hintText are keys shown in the words of the
        // moment, following a language change.
        std::optional<UiServices> words;
        bool obscureText = false;
        QString errorText;
        QString helperText;
        QIcon prefixIcon;
        QAction *suffixAction = nullptr; // taken over by the field
        std::shared_ptr<TextController> controller;
        KeyboardType keyboardType = KeyboardType::text;
        std::vector<InputFormatter> inputFormatters;
        int maxLength = -1;
    };
    explicit DialogTextField(Options options, QWidget *parent = nullptr);

    QLineEdit *input() const { return edit_; }
    TextController &controller() const { return *controller_; }
    void setObscureText(bool obscure);
    void setErrorText(const QString &text);
    QString errorText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<TextController> controller_;
    std::vector<InputFormatter> formatters_;
    QLineEdit *edit_;
    QLabel *error_;
    bool focusAsked_ = false;
};

class DialogPasswordField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        bool autoFocus = true;
        QString hintText = textKey("Enter your password");
        QString errorText;
        QString title = textKey("Password");
    };
    DialogPasswordField(const UiServices &services, Options options, QWidget *parent = nullptr);
    ~DialogPasswordField() override;

    bool shown() const { return shown_; }
    DialogTextField *field() const { return field_; }
    QAction *eyeAction() const { return eye_; }

private:
    void updateEye();

    bool shown_ = false;
    DialogTextField *field_;
    QAction *eye_;
    QIcon openEye_, closedEye_;
    QString hideTip_, showTip_;
};

} // namespace velmora
