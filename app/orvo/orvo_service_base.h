// The member service's origin: fixed when the app is configured, or given by
// the core (the build-in option "orvo-service-base") when it is a bare origin
// the app may talk to.
#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The origin set at configure time (VELMORA_ORVO_SERVICE_BASE).
QString orvoDefaultServiceBase();

// The offered text as an origin ("scheme://host[:port]") when it is a bare
// origin that is https, or http on 127.0.0.1, ::1 or localhost; else none.
std::optional<QString> acceptedOrvoServiceBase(const QString &offered);

// The origin of the maker's web site, set at configure time
// (VELMORA_MAKER_SITE); the member service's origin when none is.
QString orvoMakerSite(const QString &serviceBase);

// Where a phone opens the member site: the https address set at configure
// time (VELMORA_ORVO_PHONE_ENTRY), else the member service's origin + "/m/".
QString orvoPhoneEntry(const QString &serviceBase);

// The offered origin when accepted; an empty offer means the default, and a
// refused one is logged (without its text) and gives the default.
QString orvoServiceBaseFrom(const QString &offered);

} // namespace velmora
