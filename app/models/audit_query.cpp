/*
 * Holds the stateless steps of asking an audit server for a record's GUID: numbering the
 * connection kind, building the address, reading the answer and comparing origins. A record that
 * is not there yet gives an empty optional, while a malformed answer throws.
 */
#include "models/audit_query.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace velmora {

int auditConnKind(ConnType type) {
    switch (type) {
    case ConnType::fileTransfer:
        return 1;
    case ConnType::portForward:
    case ConnType::rdp:
        return 2;
    case ConnType::viewCamera:
        return 3;
    case ConnType::terminal:
        return 4;
    case ConnType::defaultConn:
        break;
    }
    return 0;
}

QString auditQueryUrl(const QString &auditAddress, const QString &peerId, const QString &connSessionId, int kind) {
    // Encoding keeps a value inside its own parameter: "a&b" becomes "a%26b". The encoded form is
    // pure ASCII, so Latin-1 loses nothing.
    auto value = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    return auditAddress + QStringLiteral("?id=") + value(peerId) + QStringLiteral("&session_id=") +
           value(connSessionId) + QStringLiteral("&conn_type=") + value(QString::number(kind));
}

std::optional<QString> auditGuidOfAnswer(const QString &body) {
    const std::string text = body.trimmed().toStdString();
    if (text.empty()) return std::nullopt;
    // Parsing without exceptions lets bad JSON be reported as AuditAnswerError, the one type
    // callers have to expect.
    const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded()) throw AuditAnswerError("the answer is not JSON");
    if (answer.is_null()) return std::nullopt;
    if (!answer.is_string()) throw AuditAnswerError("the answer is not a text");
    const std::string guid = answer.get<std::string>();
    if (guid.empty()) return std::nullopt;
    return QString::fromStdString(guid);
}

bool sameOrigin(const QString &a, const QString &b) {
    const QUrl ua(a), ub(b);
    // Testing the host of a is enough: an empty host in b cannot match it below.
    if (!ua.isValid() || !ub.isValid() || ua.host().isEmpty()) return false;
    // Fills in an unwritten port, so an https address without one matches the same host with :443.
    auto defaultPort = [](const QUrl &u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return ua.scheme().compare(ub.scheme(), Qt::CaseInsensitive) == 0 &&
           ua.host().compare(ub.host(), Qt::CaseInsensitive) == 0 &&
           ua.port(defaultPort(ua)) == ub.port(defaultPort(ub));
}

} // namespace velmora
