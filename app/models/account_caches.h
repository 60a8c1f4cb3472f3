// The address books and device groups as their cache files keep them, read
// without any model: the models rebuild themselves from what these answer,
// and the fuzz targets read the same bytes the same way.
#pragma once

#include "models/account_payloads.h"
#include "models/peer.h"
#include "models/peers_store.h"

#include <QList>
#include <QMap>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One book of the address-book cache. A field is absent when the entry had
// none of its kind.
struct AbCacheEntry {
    bool legacy = false; // the one-document book of an older server
    QString guid;
    QString name;
    std::optional<QStringList> tags;
    std::optional<PeerList> peers;
    std::optional<QMap<QString, QRgb>> tagColors;
};

struct AbCacheRead {
    // The books as far as they read: a bad field ends the read, and the book
    // it belongs to is kept with the fields before it.
    std::vector<AbCacheEntry> books;
    // Why the read ended early; empty when every entry read.
    std::string error;
    // Whether the cache listed any entry at all, read or not.
    bool anyEntry = false;
};

AbCacheRead decodeAbCache(const OrderedJson &cache);

struct GroupCacheRead {
    // Each list as far as it reads, absent when the cache has none; the lists
    // are read in this order and a bad element ends the read.
    std::optional<QList<DeviceGroupPayload>> deviceGroups;
    std::optional<QList<UserPayload>> users;
    std::optional<PeerList> peers;
    std::string error;
    // The peers were read whole: their listeners may run.
    bool peersComplete() const { return peers && error.empty(); }
};

GroupCacheRead decodeGroupCache(const OrderedJson &cache);

} // namespace velmora
