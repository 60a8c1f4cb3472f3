// What travels on an in-process method channel besides plain values: the
// error answers of the other side and the handler of calls coming back.
#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace velmora {

// The other side answered with an error: a code, a message and details.
class MethodCallError : public std::runtime_error {
public:
    MethodCallError(QString code, QString message, QVariant details = {})
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()), code(std::move(code)),
          message(std::move(message)), details(std::move(details)) {}
    QString code;
    QString message;
    QVariant details;
};

// The other side has no such method.
class MethodNotImplementedError : public std::runtime_error {
public:
    explicit MethodNotImplementedError(const QString &method)
        : std::runtime_error(("method not implemented: " + method).toStdString()), method(method) {}
    QString method;
};

// Handles one incoming call (method name, codec value); the answer is the
// reply, an exception above the error reply.
using MethodCallHandler = std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &argument)>;

} // namespace velmora
