/*
 * Compares the cookie's domain with the service's host and then, for DNS names, with what follows
 * the host's first label.
 */
#include "orvo/orvo_native_session.h"

#include <QHostAddress>
#include <QUrl>

namespace velmora {

bool acceptsOrvoCookieScope(const QString &serviceBase, const std::optional<QString> &domain) {
    if (!domain) return true;
    QString d = *domain;
    if (d.startsWith(QLatin1Char('.'))) d.remove(0, 1);
    d = d.toLower();
    const QString host = QUrl(serviceBase).host().toLower();
    if (d.isEmpty() || host.isEmpty()) return false;
    if (d == host) return true;
    if (!QHostAddress(host).isNull()) return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    // For host a.b.c the parent b.c passes; a two-label host b.c does not admit c.
    if (labels.size() < 3) return false;
    return d == host.section(QLatin1Char('.'), 1);
}

} // namespace velmora
