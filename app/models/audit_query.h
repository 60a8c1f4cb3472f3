// Pieces of the audit-id query that stand on their own: the number the audit
// server knows a connection kind by, the request address, and whether the
// account's credentials may travel to the audit address.
#pragma once

#include "models/peer_info.h"

#include <QString>

namespace velmora {

// 0 remote desktop, 1 file transfer, 2 port forward and RDP, 3 camera view,
// 4 terminal.
int auditConnKind(ConnType type);

// The audit address with the peer id, the connection's session number and
// the kind as query values, each percent-encoded.
QString auditQueryUrl(const QString &auditAddress, const QString &peerId, const QString &connSessionId, int kind);

// True when both addresses share scheme, host and port: the bearer token is
// sent to the account's own API server only.
bool sameOrigin(const QString &a, const QString &b);

} // namespace velmora
