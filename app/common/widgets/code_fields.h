// The code fields of sign-in dialogs: a verification code that reports
// each change, the six-digit two-factor code and the six-character e-mail code.
#pragma once

#include "common/widgets/dialog_fields.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// A dialog field that can tell whether its input is complete.
class ValidationField : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual bool isReady() const = 0;
};

// An error message a field shows, shared with the field's change handler.
using ErrorHolder = std::shared_ptr<std::optional<QString>>;

// A code field that reports each change of its trimmed text.
class DialogVerificationCodeField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        QString title;
        // Given, title is a key shown in the words of the moment.
        std::optional<UiServices> words;
        QString helperText;
        QString errorText;
        // (rebuild, error holder): rebuild shows the holder's message.
        std::function<void(std::function<void()>, ErrorHolder)> onChanged;
        KeyboardType keyboardType = KeyboardType::text;
        std::vector<InputFormatter> inputFormatters;
    };
    explicit DialogVerificationCodeField(Options options, QWidget *parent = nullptr);
    ~DialogVerificationCodeField() override;

    DialogTextField *field() const { return field_; }

private:
    void onControllerChanged();
    void refresh();

    Options options_;
    ErrorHolder error_;
    QString lastReported_;
    DialogTextField *field_;
};

// The six-digit two-factor code field.
class Dialog2FaField : public ValidationField {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        QString title; // a key; empty: "2FA code"
        QString errorText;
        std::function<void()> readyCallback;
        std::function<void()> onChanged;
    };
    Dialog2FaField(const UiServices &services, Options options, QWidget *parent = nullptr);

    QString text() const { return options_.controller->text(); }
    bool isAllDigits() const;
    bool isReady() const override;
    DialogVerificationCodeField *codeField() const { return code_; }

private:
    Options options_;
    QString formatMessage_;
    DialogVerificationCodeField *code_;
};

// The six-character e-mail code field: "Verification code" with its hint.
class DialogEmailCodeField : public ValidationField {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TextController> controller;
        QString errorText;
        std::function<void()> readyCallback;
        std::function<void()> onChanged;
    };
    DialogEmailCodeField(const UiServices &services, Options options, QWidget *parent = nullptr);

    QString text() const { return options_.controller->text(); }
    bool isReady() const override { return text().trimmed().size() == 6; }
    DialogVerificationCodeField *codeField() const { return code_; }

private:
    Options options_;
    DialogVerificationCodeField *code_;
};

} // namespace velmora
