// Pieces of the audit-id query that stand on their own: the number the audit
// server knows a connection kind by, the request address, and whether the
// account's credentials may travel to the audit address.
#pragma once

#include "models/peer_info.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace velmora {

// 0 remote desktop, 1 file transfer, 2 port forward and RDP, 3 camera view,
// 4 terminal.
int auditConnKind(ConnType type);

// The audit address with the peer id, the connection's session number and
// the kind as query values, each percent-encoded.
QString auditQueryUrl(const QString &auditAddress, const QString &peerId, const QString &connSessionId, int kind);

// An audit answer that is neither JSON nor a text.
class AuditAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The GUID in the body of an audit server's answer (a JSON text). None for
// an empty body, null or an empty text: the record is not there yet.
// Throws AuditAnswerError for anything else.
std::optional<QString> auditGuidOfAnswer(const QString &body);

// True when both addresses share scheme, host and port: the bearer token is
// sent to the account's own API server only.
bool sameOrigin(const QString &a, const QString &b);

} // namespace velmora
