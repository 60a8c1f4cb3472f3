/*
 * Settles which addresses the app uses, from values set at build time or offered by the core.
 * acceptedOrvoServiceBase() is the common gate for the maker's site and the core's offer; what it
 * refuses falls back to the service's origin or the built-in default.
 */
#include "orvo/orvo_service_base.h"

#include <QDebug>
#include <QUrl>

#ifndef VELMORA_ORVO_SERVICE_BASE
#define VELMORA_ORVO_SERVICE_BASE "https://member.orvo.invalid"
#endif

#ifndef VELMORA_MAKER_SITE
#define VELMORA_MAKER_SITE ""
#endif

#ifndef VELMORA_ORVO_PHONE_ENTRY
#define VELMORA_ORVO_PHONE_ENTRY ""
#endif

namespace velmora {

QString orvoMakerSite(const QString &serviceBase) {
    const QString configured = QStringLiteral(VELMORA_MAKER_SITE);
    if (auto site = acceptedOrvoServiceBase(configured)) return *site;
    return serviceBase;
}

QString orvoPhoneEntry(const QString &serviceBase) {
    // Checked here and not by acceptedOrvoServiceBase() because this address may carry a path,
    // which that function refuses.
    const QUrl configured(QStringLiteral(VELMORA_ORVO_PHONE_ENTRY), QUrl::StrictMode);
    if (configured.isValid() && configured.scheme().toLower() == QLatin1String("https") &&
        !configured.host().isEmpty() && configured.userInfo().isEmpty())
        return configured.toString();
    return serviceBase + QStringLiteral("/m/");
}

QString orvoDefaultServiceBase() { return QStringLiteral(VELMORA_ORVO_SERVICE_BASE); }

std::optional<QString> acceptedOrvoServiceBase(const QString &offered) {
    const QUrl url(offered, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool loopback =
        host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost");
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback)) return std::nullopt;
    QString origin = scheme + QStringLiteral("://") + (host.contains(QLatin1Char(':')) ? "[" + host + "]" : host);
    // A port is kept when it was written out, even the default one.
    if (url.port() != -1) origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

QString orvoServiceBaseFrom(const QString &offered) {
    if (offered.isEmpty()) return orvoDefaultServiceBase();
    if (auto base = acceptedOrvoServiceBase(offered)) return *base;
    qWarning().noquote() << "[Orvo] the member-service address given by the core is not an https origin (or http on "
                            "a loopback host); using the built-in one";
    return orvoDefaultServiceBase();
}

} // namespace velmora
