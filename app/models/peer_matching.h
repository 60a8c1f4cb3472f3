// What one peer list shows of its store: the tab's filter, the chosen sort
// key and the search text, and no more than a screenful of cards can hold.
#pragma once

#include "common/small_functions.h"
#include "models/peers_store.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

class VelmoraImpl;

// No list lays out more cards than this.
inline constexpr int kMaxShownPeers = 1000;

using PeerFilter = std::function<bool(const Peer &)>;

// Sorts in place, stably, by one of the four sort keys; an unknown key sorts as
// "Remote ID". "Status" moves the online peers to the front and keeps the
// order within each group, so a list that gains or loses an online peer does
// not shuffle the rest.
void sortPeers(PeerList &peers, const QString &sortKey);

// The peers to show, in order: the store's list (copied, so the store keeps
// the core's order for every other reader), kept by the tab's filter and
// sorted by the key. Recent keeps the core's order. A sort key
// that is none of the four is replaced by "Remote ID" in the stored option,
// so the menu shows what the list does. The search text is trimmed and
// lower-cased; blanks inside it stay.
QCoro::Task<PeerList> matchPeers(QString searchText, QString sortKey, PeerList peers, bool isRecent, PeerFilter filter,
                                 PeerTabIndex tab, VelmoraImpl *core);

// The address book's tag filter: no selection passes everyone; "Untagged"
// passes the untagged peers; the real tags pass a peer carrying every one of
// them (intersect) or at least one.
bool passesTagFilter(const QStringList &selectedTags, const QStringList &peerTags, bool intersect);

// The names in a peer's tag list (anything but texts is skipped).
QStringList peerTagNames(const Peer &peer);

} // namespace velmora
