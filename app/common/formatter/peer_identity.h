// The two-line identity of a peer card in outgoing-only builds.
#pragma once

#include <QString>

namespace velmora {

struct PeerIdentity {
    QString displayName;
    QString formattedId;
    QString detail; // tooltip lines joined by "\n"
};

PeerIdentity idPeerIdentity(const QString &alias, bool hideUserName, const QString &hostName, const QString &id,
                            const QString &managedName, const QString &userName);

} // namespace velmora
