/*
 * Reads peer records from JSON into Peer and writes them back in three shapes. Reading goes
 * through one lookup that treats a missing key and a null alike, so the readers above it only tell
 * absent from present. A text, list or truth value of the wrong kind throws, while the note and
 * the relay flag are read leniently. toJson uses the keys that fromJson reads; the two narrower
 * writers leave fields out.
 */
#include "models/peer.h"

#include "generated_bridge/velmora_impl.h"

namespace velmora {

namespace {

// The pointer refers into the given object, so it holds only while that object lives unchanged.
const OrderedJson *present(const OrderedJson &object, const char *key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char *key, const char *wanted, const OrderedJson &value) {
    throw PayloadTypeError(std::string("type error: \"") + key + "\" is " + value.type_name() + ", not " + wanted);
}

} // namespace

QString payloadText(const OrderedJson &object, const char *key) {
    return payloadOptText(object, key).value_or(QString());
}

// Keeps absent apart from empty: {"alias":""} gives a present empty text, {"alias":null} gives
// none. payloadText turns both into "".
std::optional<QString> payloadOptText(const OrderedJson &object, const char *key) {
    const OrderedJson *v = present(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongKind(key, "a text", *v);
    return QString::fromStdString(v->get<std::string>());
}

Peer Peer::fromJson(const OrderedJson &json, VelmoraImpl *core) {
    if (!json.is_object()) throw PayloadTypeError(std::string("type error: a peer is ") + json.type_name());
    Peer p;
    p.id = payloadText(json, "id");
    p.hash = payloadText(json, "hash");
    p.password = payloadText(json, "password");
    p.username = payloadText(json, "username");
    p.hostname = payloadText(json, "hostname");
    p.platform = payloadText(json, "platform");
    p.alias = payloadText(json, "alias");
    // Only the list itself is checked, not its entries; peerTagNames later skips entries that are
    // not texts.
    if (const OrderedJson *t = present(json, "tags")) {
        if (!t->is_array()) wrongKind("tags", "a list", *t);
        p.tags = *t;
    }
    // Only the text "true" is on: the stored form is a text.
    if (const OrderedJson *f = present(json, "forceAlwaysRelay"))
        p.forceAlwaysRelay = f->is_string() && f->get<std::string>() == "true";
    p.rdpPort = payloadText(json, "rdpPort");
    p.rdpUsername = payloadText(json, "rdpUsername");
    p.loginName = payloadText(json, "loginName");
    p.deviceGroupName = payloadText(json, "device_group_name");
    // The note is free-form: anything that is not a text reads as empty.
    if (const OrderedJson *n = present(json, "note"); n && n->is_string())
        p.note = QString::fromStdString(n->get<std::string>());
    // Three states: a missing or null value stays unset, which is not the same as false.
    if (const OrderedJson *s = present(json, "same_server")) {
        if (!s->is_boolean()) wrongKind("same_server", "a truth value", *s);
        p.sameServer = s->get<bool>();
    }
    // The option is looked up by peer id, so the id must have been read before this step.
    if (core && core->isOutgoingOnly())
        p.managedName = core->mainGetPeerOptionSync(p.id, QStringLiteral("brisel-managed-name"));
    return p;
}

Peer Peer::copy(const Peer &other) {
    Peer p = other;
    p.tags = OrderedJson(other.tags); // a list of its own
    p.managedName.clear();
    return p;
}

OrderedJson Peer::toJson() const {
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of the keys in the text.
    OrderedJson j = OrderedJson::object();
    j["id"] = id.toStdString();
    j["hash"] = hash.toStdString();
    j["password"] = password.toStdString();
    j["username"] = username.toStdString();
    j["hostname"] = hostname.toStdString();
    j["platform"] = platform.toStdString();
    j["alias"] = alias.toStdString();
    j["tags"] = tags;
    // Written as a text because fromJson takes only the text "true" as on; a JSON boolean would
    // read back as off.
    j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
    j["rdpPort"] = rdpPort.toStdString();
    j["rdpUsername"] = rdpUsername.toStdString();
    j["loginName"] = loginName.toStdString();
    j["device_group_name"] = deviceGroupName.toStdString();
    j["note"] = note.toStdString();
    // Unset is written as null, which fromJson reads as unset again.
    j["same_server"] = sameServer ? OrderedJson(*sameServer) : OrderedJson(nullptr);
    return j;
}

// The password is left out, and the hash goes in only on request.
OrderedJson Peer::toCustomJson(bool includingHash) const {
    OrderedJson j = OrderedJson::object();
    j["id"] = id.toStdString();
    j["username"] = username.toStdString();
    j["hostname"] = hostname.toStdString();
    j["platform"] = platform.toStdString();
    j["alias"] = alias.toStdString();
    j["tags"] = tags;
    if (includingHash) j["hash"] = hash.toStdString();
    return j;
}

OrderedJson Peer::toGroupCacheJson() const {
    OrderedJson j = OrderedJson::object();
    j["id"] = id.toStdString();
    j["username"] = username.toStdString();
    j["hostname"] = hostname.toStdString();
    j["platform"] = platform.toStdString();
    j["login_name"] = loginName.toStdString();
    j["device_group_name"] = deviceGroupName.toStdString();
    return j;
}

// Found by the JSON library through argument-dependent lookup, so a Peer or a container of peers
// converts to JSON directly.
void to_json(OrderedJson &json, const Peer &peer) { json = peer.toJson(); }

} // namespace velmora
