// The member portal's one error type, the transport failures it sorts into
// categories, the member's text per category and the throttled failure log.
#pragma once

#include "platform/clock.h"

#include <QMap>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora {

enum class OrvoFailure { dns, tls, timeout, http, parsing, network };

// "dns", "tls", ... as used in support codes, log lines and window replies.
QString orvoFailureName(OrvoFailure failure);
std::optional<OrvoFailure> orvoFailureNamed(const QString &name);

// The member's text for a category.
QString orvoFailureMessage(OrvoFailure failure);

// Transport failures as the client meets them, before classification.
class OrvoTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class OrvoTlsError : public OrvoTransportError { // handshake or certificate
public:
    using OrvoTransportError::OrvoTransportError;
};
class OrvoTimeLimitError : public OrvoTransportError { // an operation's time limit ran out
public:
    using OrvoTransportError::OrvoTransportError;
};
class OrvoFormatError : public OrvoTransportError { // bad JSON or text
public:
    using OrvoTransportError::OrvoTransportError;
};
class OrvoShapeError : public OrvoTransportError { // an answer of the wrong shape
public:
    using OrvoTransportError::OrvoTransportError;
};
class OrvoHttpProtocolError : public OrvoTransportError {
public:
    using OrvoTransportError::OrvoTransportError;
};
class OrvoSocketError : public OrvoTransportError {
public:
    OrvoSocketError(int osCode, const std::string &message) : OrvoTransportError(message), osCode_(osCode) {}
    int osCode() const { return osCode_; }

private:
    int osCode_;
};

// Sorts any thrown object into a category (first match wins).
OrvoFailure classifyOrvoFailure(std::exception_ptr error);

class OrvoError : public std::runtime_error {
public:
    OrvoError(QString message, int status, QString reason = {}, std::optional<int> httpStatus = std::nullopt,
              std::optional<OrvoFailure> failure = std::nullopt);

    // A refusal made by the client itself (status 0).
    static OrvoError refusal(const QString &message) { return OrvoError(message, 0); }

    const std::optional<OrvoFailure> &failure() const { return failure_; }
    const QString &message() const { return message_; }
    int status() const { return status_; }
    const QString &reason() const { return reason_; }
    const std::optional<int> &httpStatus() const { return httpStatus_; }

    // 429, 500 or more, or -1 with a failure other than tls and parsing: the
    // member stays signed in and sessions keep reconnecting.
    bool isOutage() const;
    // The code the member quotes to support ("TRW-ORVO-…"), or none.
    std::optional<QString> supportCode() const;

private:
    std::optional<OrvoFailure> failure_;
    QString message_;
    int status_;
    QString reason_;
    std::optional<int> httpStatus_;
};

// The OrvoError an exception is, or none.
std::optional<OrvoError> orvoErrorIn(const std::exception_ptr &e);

// At most one debug line a minute per category and status.
class OrvoFailureLog {
public:
    explicit OrvoFailureLog(std::shared_ptr<UiClock> clock) : clock_(std::move(clock)) {}
    void record(OrvoFailure failure, std::optional<int> httpStatus);

private:
    std::shared_ptr<UiClock> clock_;
    QMap<QString, qint64> lastLogged_;
};

} // namespace velmora
