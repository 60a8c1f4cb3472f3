// The peer record every peer list of the client holds (recent, favourites,
// discovered, address books, accessible devices), with its tolerant JSON
// reader and its three fixed-form writers.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace velmora {

class VelmoraImpl;

using OrderedJson = nlohmann::ordered_json;

// A present value of the wrong kind in a record read from JSON. Missing keys
// and nulls never raise it.
class PayloadTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readers shared by the account records: missing or null give empty, a
// present value of another kind throws PayloadTypeError.
QString payloadText(const OrderedJson &object, const char *key);
std::optional<QString> payloadOptText(const OrderedJson &object, const char *key);

class Peer {
public:
    QString id, hash, password, username, hostname, platform, alias;
    // Shown as the label of a peer without alias in the outgoing-only edition.
    QString managedName;
    OrderedJson tags = OrderedJson::array();
    bool forceAlwaysRelay = false;
    QString rdpPort, rdpUsername;
    // Run-time state only: set by the lists, never read from or written to JSON.
    bool online = false;
    QString loginName, deviceGroupName, note;
    std::optional<bool> sameServer;

    Peer() = default;
    // Throws PayloadTypeError for a present value of the wrong kind. With a
    // core of the outgoing-only edition, the managed name is read from the
    // peer option "brisel-managed-name".
    static Peer fromJson(const OrderedJson &json, VelmoraImpl *core = nullptr);
    // Every field of the other, online included; a tag list of its own and
    // no managed name.
    static Peer copy(const Peer &other);

    OrderedJson toJson() const;
    OrderedJson toCustomJson(bool includingHash) const;
    OrderedJson toGroupCacheJson() const;

    // The shown identity: the alias when there is one, else the id.
    QString getId() const { return alias.isEmpty() ? id : alias; }
};

void to_json(OrderedJson &json, const Peer &peer);

} // namespace velmora
