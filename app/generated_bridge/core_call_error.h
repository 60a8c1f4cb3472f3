// Errors of core calls: CoreCallError is what the core (or the sync frame)
// reports; BridgeError is the bridge runtime's own (decoding, protocol).
#pragma once

#include <QString>
#include <QVariant>

#include <stdexcept>

namespace velmora {

class CoreCallError : public std::runtime_error {
public:
    CoreCallError(QString code, QString message, QVariant details = {})
        : std::runtime_error(describe(code, message, details).toStdString()), code_(std::move(code)),
          message_(std::move(message)), details_(std::move(details)) {}

    const QString &code() const { return code_; }
    const QString &message() const { return message_; }
    const QVariant &details() const { return details_; }
    QString toString() const { return describe(code_, message_, details_); }

private:
    static QString describe(const QString &code, const QString &message, const QVariant &details) {
        return QStringLiteral("CoreCallError(code: %1, message: %2, details: %3)")
            .arg(code, message, details.isValid() && !details.isNull() ? details.toString() : QStringLiteral("null"));
    }
    QString code_;
    QString message_;
    QVariant details_;
};

class BridgeError : public std::runtime_error {
public:
    explicit BridgeError(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString &text() const { return text_; }

private:
    QString text_;
};

// The error of an async call that was answered with a stream end.
class StreamEndedError : public BridgeError {
public:
    StreamEndedError() : BridgeError(QStringLiteral("the core ended the reply port without an answer")) {}
};

} // namespace velmora
