#include "models/audit_query.h"

#include <QUrl>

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
    auto value = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    return auditAddress + QStringLiteral("?id=") + value(peerId) + QStringLiteral("&session_id=") +
           value(connSessionId) + QStringLiteral("&conn_type=") + value(QString::number(kind));
}

bool sameOrigin(const QString &a, const QString &b) {
    const QUrl ua(a), ub(b);
    if (!ua.isValid() || !ub.isValid() || ua.host().isEmpty()) return false;
    auto defaultPort = [](const QUrl &u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return ua.scheme().compare(ub.scheme(), Qt::CaseInsensitive) == 0 &&
           ua.host().compare(ub.host(), Qt::CaseInsensitive) == 0 &&
           ua.port(defaultPort(ua)) == ub.port(defaultPort(ub));
}

} // namespace velmora
