// An observable list of peer records that one peer list of the client shows
// (recent, favourites, discovered, the current address book, the accessible
// devices). It follows its load event and the core's online reports; the
// records are shared, so an online flag set here is seen by every holder.
#pragma once

#include "models/event_fields.h"
#include "models/peer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class PlatformFFI;
class VelmoraImpl;

using PeerRef = std::shared_ptr<Peer>;
using PeerList = QList<PeerRef>;

// What the last change was: only online flags, or a new list.
enum class UpdateEvent { online, load };

class Peers : public QObject {
    Q_OBJECT
public:
    // Where the records come from instead of the load event's "peers" text
    // (the owning model's own records); none means "no records".
    using InitPeers = std::function<std::optional<PeerList>()>;

    // Registers the two handlers under the tag name; a tag already taken for
    // an event (a later bundle's store) stays with its first owner.
    Peers(PlatformFFI &dispatcher, VelmoraImpl &core, InitPeers getInitPeers, QString loadEvent, QString name);

    const QString &name() const { return name_; }
    const QString &loadEvent() const { return loadEvent_; }
    const PeerList &peers() const { return peers_; }
    // The ids the last load event announced ("ids"); empty when it had none.
    const QStringList &ids() const { return ids_; }
    UpdateEvent event() const { return event_; }
    // QObject's own event handler stays reachable beside the reader above.
    using QObject::event;

    // The two event handlers (run by the dispatcher). Both throw
    // EventFieldError for an event that lacks what they need.
    void updatePeers(const EventMap &event);
    void updateOnlineState(const EventMap &event);

signals:
    // After every real change; event() tells which kind.
    void changed();

private:
    PeerList decodePeers(const QString &text) const;

    VelmoraImpl *core_;
    InitPeers getInitPeers_;
    QString loadEvent_, name_;
    PeerList peers_;
    QStringList ids_;
    UpdateEvent event_ = UpdateEvent::load;
};

} // namespace velmora
