// Whether a session cookie's Domain attribute belongs to the member service.
#pragma once

#include <QString>

#include <optional>

namespace velmora {

// An absent domain (a host-only cookie) is accepted; otherwise, without one
// leading "." and in lower case, it must be the service's host, or its parent
// domain when the host is a DNS name of three or more labels (never an IP
// address: "0.0.1" is no parent of "127.0.0.1").
bool acceptsOrvoCookieScope(const QString &serviceBase, const std::optional<QString> &domain);

} // namespace velmora
