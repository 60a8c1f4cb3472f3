/*
 * Turns the parsed address-book and group caches into plain records, keeping what was read before
 * the first bad field. The helpers report a bad value by throwing; decodeAbCache and readList
 * catch it and leave its message in the result's error, so a caller gets a partial result with a
 * reason. Nothing is kept between calls.
 */
#include "models/account_caches.h"

#include "models/ab_model.h"

namespace velmora {

namespace {

QMap<QString, QRgb> readTagColors(const std::string &text) {
    // The colours are a JSON text stored inside the JSON, hence this second parse. Malformed text
    // throws here too and ends the read in decodeAbCache like a wrong type.
    const OrderedJson map = OrderedJson::parse(text);
    if (!map.is_object()) throw PayloadTypeError("type error: \"tag_colors\" holds no object");
    QMap<QString, QRgb> colors;
    for (const auto &[tag, value] : map.items()) {
        if (!value.is_number_integer())
            throw PayloadTypeError("type error: the colour of \"" + tag + "\" is no integer");
        // Only the low 32 bits are kept, so a colour saved as a negative number still maps to one:
        // -1 becomes 0xFFFFFFFF.
        colors.insert(QString::fromStdString(tag), QRgb(value.get<int64_t>() & 0xFFFFFFFF));
    }
    return colors;
}

// Fills book from entry field by field, so that a bad field leaves the ones
// before it in place when it throws.
void readAbEntry(const OrderedJson &entry, AbCacheEntry &book) {
    if (auto t = entry.find("tags"); t != entry.end() && t->is_array()) {
        QStringList tagNames;
        // A tag that is no text is kept as its JSON form, so the number 7 becomes "7".
        for (const auto &tag : *t)
            tagNames.push_back(tag.is_string() ? QString::fromStdString(tag.get<std::string>())
                                               : QString::fromStdString(tag.dump()));
        book.tags = tagNames;
    }
    if (auto p = entry.find("peers"); p != entry.end() && p->is_array()) {
        // Filled apart and assigned only after the loop: one bad peer leaves book.peers absent,
        // not half filled.
        PeerList peerList;
        for (const auto &peer : *p) {
            if (!peer.is_object()) throw PayloadTypeError(std::string("type error: a peer is ") + peer.type_name());
            peerList.push_back(std::make_shared<Peer>(Peer::fromJson(peer)));
        }
        book.peers = peerList;
    }
    if (auto c = entry.find("tag_colors"); c != entry.end() && c->is_string())
        book.tagColors = readTagColors(c->get<std::string>());
}

// Reads the list under key into target as far as it reads; true when the
// whole list read (or there is none).
template <typename Item, typename Read> bool
readList(const OrderedJson &cache, const char *key, std::optional<QList<Item>> &target, std::string &error, Read read) {
    auto it = cache.find(key);
    if (it == cache.end() || !it->is_array()) return true;
    // Created before the first element is read, so an empty array gives a present, empty list, and
    // the elements before a bad one stay.
    target.emplace();
    try {
        for (const auto &element : *it) target->push_back(read(element));
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace

AbCacheRead decodeAbCache(const OrderedJson &cache) {
    AbCacheRead read;
    auto entries = cache.find("ab_entries");
    if (entries == cache.end() || !entries->is_array()) return read;
    // Set before the loop, so it stays true even when every entry is skipped below.
    read.anyEntry = !entries->empty();
    try {
        for (const OrderedJson &entry : *entries) {
            if (!entry.is_object()) continue;
            AbCacheEntry book;
            const std::optional<QString> name = payloadOptText(entry, "name");
            // The legacy book is known by its name alone and needs no guid. Any other entry
            // lacking either is skipped without an error.
            if (name == kLegacyAbName) {
                book.legacy = true;
                book.name = kLegacyAbName;
            } else {
                const std::optional<QString> guid = payloadOptText(entry, "guid");
                if (!guid || !name) continue;
                book.guid = *guid;
                book.name = *name;
            }
            // Stored before its fields are read, so a throw leaves the partly read book in the
            // list. The local book has been moved from, hence back().
            read.books.push_back(std::move(book));
            readAbEntry(entry, read.books.back());
        }
    } catch (const std::exception &e) {
        read.error = e.what();
    }
    return read;
}

GroupCacheRead decodeGroupCache(const OrderedJson &cache) {
    GroupCacheRead read;
    // The && chain stops at the first list that fails: after a bad user, peers stays absent and
    // error holds that user's message.
    readList(cache, "device_groups", read.deviceGroups, read.error,
             [](const OrderedJson &item) { return DeviceGroupPayload::fromJson(item); }) &&
        readList(cache, "users", read.users, read.error,
                 [](const OrderedJson &item) { return UserPayload::fromJson(item); }) &&
        readList(cache, "peers", read.peers, read.error, [](const OrderedJson &item) {
            auto peer = std::make_shared<Peer>(Peer::fromJson(item));
            peer->loginName = payloadText(item, "login_name");
            return peer;
        });
    return read;
}

} // namespace velmora
