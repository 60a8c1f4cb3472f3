/*
 * Turns the names known for a peer into a card title, a formatted id and tooltip lines, dropping
 * blanks and repeats.
 */
#include "common/formatter/peer_identity.h"

#include "common/formatter/id_formatter.h"

#include <QStringList>

namespace velmora {

PeerIdentity idPeerIdentity(const QString &alias, bool hideUserName, const QString &hostName, const QString &id,
                            const QString &managedName, const QString &userName) {
    PeerIdentity out;
    // The first candidate with visible text wins, so an alias of spaces falls through to the next
    // name; displayName stays empty when all are blank.
    for (const QString &candidate : {alias, managedName, hostName}) {
        const QString t = candidate.trimmed();
        if (!t.isEmpty()) {
            out.displayName = t;
            break;
        }
    }
    out.formattedId = formatID(id);

    QString hostLine;
    if (hideUserName) {
        hostLine = hostName;
    } else {
        hostLine = userName;
        if (!userName.isEmpty() && !hostName.isEmpty()) hostLine += QLatin1Char('@');
        hostLine += hostName;
    }
    QStringList lines;
    // With no other name and the user hidden, "pc" is both title and host line but is listed once.
    for (const QString &line : {out.formattedId, out.displayName, hostLine})
        if (!line.isEmpty() && !lines.contains(line)) lines << line;
    out.detail = lines.join(QLatin1Char('\n'));
    return out;
}

} // namespace velmora
