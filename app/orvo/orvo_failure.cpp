/*
 * Sorts a caught exception into a failure category and derives from it the name, the member's text
 * and the support code. Classification goes by exception type and, for socket errors, by system
 * code and then message text. An OrvoError carries the category next to its status, and both the
 * outage test and the support code are worked out from these. The category names also build the
 * log keys and are read back into categories, so renaming one changes all these uses.
 */
#include "orvo/orvo_failure.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace velmora {

QString orvoFailureName(OrvoFailure failure) {
    switch (failure) {
    case OrvoFailure::dns:
        return QStringLiteral("dns");
    case OrvoFailure::tls:
        return QStringLiteral("tls");
    case OrvoFailure::timeout:
        return QStringLiteral("timeout");
    case OrvoFailure::http:
        return QStringLiteral("http");
    case OrvoFailure::parsing:
        return QStringLiteral("parsing");
    case OrvoFailure::network:
        return QStringLiteral("network");
    }
    return {};
}

// Reverses orvoFailureName by comparing against its results, so a new category must join this list
// as well. Unknown or empty text gives none.
std::optional<OrvoFailure> orvoFailureNamed(const QString &name) {
    for (auto f : {OrvoFailure::dns, OrvoFailure::tls, OrvoFailure::timeout, OrvoFailure::http, OrvoFailure::parsing,
                   OrvoFailure::network})
        if (orvoFailureName(f) == name) return f;
    return std::nullopt;
}

QString orvoFailureMessage(OrvoFailure failure) {
    switch (failure) {
    case OrvoFailure::dns:
        return QStringLiteral("找不到 ORVO 伺服器，請檢查 DNS 或網路設定後重試");
    case OrvoFailure::tls:
        return QStringLiteral("無法驗證 ORVO 安全連線，請檢查系統時間或網路憑證");
    case OrvoFailure::timeout:
        return QStringLiteral("連線到 ORVO 逾時，請稍後重試");
    case OrvoFailure::http:
        return QStringLiteral("ORVO 服務回應異常，請稍後重試");
    case OrvoFailure::parsing:
        return QStringLiteral("ORVO 回應格式不正確，請稍後重試");
    case OrvoFailure::network:
        return QStringLiteral("無法連線到 ORVO，請檢查網路後重試");
    }
    return {};
}

// The pointer must hold an exception, as rethrowing a null one is undefined. A plain
// OrvoTransportError, an OrvoError or a foreign exception matches no typed handler and counts as
// network.
OrvoFailure classifyOrvoFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const OrvoTlsError &) {
        return OrvoFailure::tls;
    } catch (const OrvoTimeLimitError &) {
        return OrvoFailure::timeout;
    } catch (const OrvoFormatError &) {
        return OrvoFailure::parsing;
    } catch (const nlohmann::json::parse_error &) {
        return OrvoFailure::parsing;
    } catch (const OrvoShapeError &) {
        return OrvoFailure::parsing;
    } catch (const nlohmann::json::type_error &) {
        return OrvoFailure::parsing;
    } catch (const OrvoSocketError &e) {
        switch (e.osCode()) {
        case 10060:
        case 110:
        case 60:
            return OrvoFailure::timeout;
        case 11001:
        case 11004:
        case -2:
        case -5:
        case 8:
            return OrvoFailure::dns;
        default:
            break;
        }
        // Reached only for codes not listed above: a message such as "Failed host lookup: x" still
        // counts as dns, whatever its case.
        if (QString::fromUtf8(e.what()).toLower().contains(QLatin1String("failed host lookup")))
            return OrvoFailure::dns;
        return OrvoFailure::network;
    } catch (const OrvoHttpProtocolError &) {
        return OrvoFailure::http;
    } catch (...) {
        return OrvoFailure::network;
    }
}

// The base class is built first, so it copies the text before message_ takes it over by move.
OrvoError::OrvoError(QString message, int status, QString reason, std::optional<int> httpStatus,
                     std::optional<OrvoFailure> failure)
    : std::runtime_error(message.toStdString()), failure_(failure), message_(std::move(message)), status_(status),
      reason_(std::move(reason)), httpStatus_(httpStatus) {}

bool OrvoError::isOutage() const {
    if (status_ == 429 || status_ >= 500) return true;
    return status_ == -1 && failure_ && *failure_ != OrvoFailure::tls && *failure_ != OrvoFailure::parsing;
}

// The order decides: a 403 gives the AUTH code even when a category is set, and a dns failure with
// status -1 gives "TRW-ORVO-DNS". A client refusal has neither category nor HTTP status and gets
// no code.
std::optional<QString> OrvoError::supportCode() const {
    if (status_ == 401 || status_ == 403) return QStringLiteral("TRW-ORVO-AUTH");
    if (failure_) return QStringLiteral("TRW-ORVO-") + orvoFailureName(*failure_).toUpper();
    if (httpStatus_ == 200) return QStringLiteral("TRW-ORVO-RESPONSE");
    if (!httpStatus_) return std::nullopt;
    return QStringLiteral("TRW-ORVO-HTTP");
}

void OrvoFailureLog::record(OrvoFailure failure, std::optional<int> httpStatus) {
    const QString status =
        httpStatus && *httpStatus >= 100 && *httpStatus <= 599 ? QString::number(*httpStatus) : QStringLiteral("-");
    const QString key = orvoFailureName(failure) + QLatin1Char(':') + status;
    const qint64 now = clock_->nowMs();
    auto it = lastLogged_.constFind(key);
    // A suppressed call leaves the stored time alone, so the minute runs from the last line
    // written: after one at 0 ms, a repeat at 59999 is dropped and one at 60000 is logged.
    if (it != lastLogged_.constEnd() && now - *it < 60000) return;
    lastLogged_.insert(key, now);
    qDebug().noquote() << QStringLiteral("ORVO request failure: category=") + orvoFailureName(failure) +
                              QStringLiteral(" http=") + status;
}

std::optional<OrvoError> orvoErrorIn(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const OrvoError &err) {
        return err;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace velmora
