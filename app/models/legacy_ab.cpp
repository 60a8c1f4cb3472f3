/*
 * Holds an address book that travels as one JSON document of tags, peers and tag colours. A pull
 * fetches the document, decodes it fully and only then replaces the local values. The edits change
 * those values first and then send the whole book through pushAb; a failed push does not undo
 * them. Peers beyond the licensed number are kept aside in pastLimit_ and sent back with each
 * push, so they are not lost. The book or its model may be destroyed during a request, so both are
 * watched and tested after the waits.
 */
#include "models/legacy_ab.h"

#include "common/small_functions.h"
#include "generated_bridge/velmora_impl.h"
#include "models/ab_requests.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <set>

namespace velmora {

namespace {

// Replaces invalid UTF-8 instead of throwing, so a stray byte in an alias cannot stop a push.
QString jsonText(const OrderedJson &j) {
    return QString::fromStdString(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

// The two request errors carry their own display text, which is preferred; other exceptions fall
// back to what().
QString errorOf(const std::exception &e) {
    if (auto *a = dynamic_cast<const AbRequestError *>(&e)) return a->text();
    if (auto *h = dynamic_cast<const HttpError *>(&e)) return h->text();
    return QString::fromUtf8(e.what());
}

// Ignores case but not blanks: "NULL" matches, " null" does not.
bool isNullBody(const QString &body) { return body.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0; }

// The "error" member of an answer as text; none when absent or null.
std::optional<QString> errorMember(const OrderedJson &answer) {
    auto it = answer.find("error");
    if (it == answer.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : jsonText(*it);
}

// The colour map stored as JSON text; its values must be integers.
QMap<QString, QRgb> decodeTagColors(const QString &text) {
    const OrderedJson map = OrderedJson::parse(text.toStdString());
    if (!map.is_object()) throw PayloadTypeError(std::string("type error: \"tag_colors\" holds ") + map.type_name());
    QMap<QString, QRgb> colors;
    for (const auto &[tag, value] : map.items()) {
        if (!value.is_number_integer())
            throw PayloadTypeError("type error: the colour of the tag \"" + tag + "\" is no integer");
        // Keeps the low 32 bits, so a colour stored as a signed number reads the same as an
        // unsigned one: -65536 and 4294901760 both become 0xFFFF0000.
        colors.insert(QString::fromStdString(tag), QRgb(value.get<int64_t>() & 0xFFFFFFFF));
    }
    return colors;
}

// Returns text rather than an object because the document stores the colours as a string, which
// decodeTagColors parses again. Widening to 64 bits keeps the numbers positive.
QString encodeTagColors(const QMap<QString, QRgb> &colors) {
    OrderedJson map = OrderedJson::object();
    for (auto it = colors.begin(); it != colors.end(); ++it) map[it.key().toStdString()] = int64_t(it.value());
    return jsonText(map);
}

// Compares just the five fields that merge can write, so syncFromRecent can tell whether a merge
// changed anything. Add a field to merge and it belongs here too.
bool peerSyncEqual(const Peer &a, const Peer &b) {
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname &&
           a.alias == b.alias;
}

OrderedJson tagList(const QStringList &tags) {
    OrderedJson list = OrderedJson::array();
    for (const QString &t : tags) list.push_back(t.toStdString());
    return list;
}

} // namespace

// A licensed number of zero or less means no limit.
bool LegacyAb::isFull() const { return licensedDevices > 0 && peers.value().size() >= licensedDevices; }

// The incoming value wins unless it is empty, so a sparse record cannot wipe known data. The alias
// goes the other way: one already set in the book is kept, and the incoming one only fills a gap.
void LegacyAb::merge(Peer &into, const Peer &from) {
    auto take = [](QString &mine, const QString &theirs) {
        if (!theirs.isEmpty()) mine = theirs;
    };
    take(into.hash, from.hash);
    take(into.username, from.username);
    take(into.hostname, from.hostname);
    take(into.platform, from.platform);
    if (into.alias.isEmpty()) into.alias = from.alias;
}

// Fills only empty fields, from the first accessible device with the same id; what the book
// already knows is not overwritten.
void LegacyAb::mergePeerFromGroup(Peer &peer) const {
    if (!model_) return;
    for (const PeerRef &device : model_->accessiblePeers()) {
        if (device->id != peer.id) continue;
        if (peer.username.isEmpty()) peer.username = device->username;
        if (peer.hostname.isEmpty()) peer.hostname = device->hostname;
        if (peer.platform.isEmpty()) peer.platform = device->platform;
        return;
    }
}

void LegacyAb::colourNewTags(QMap<QString, QRgb> &colors) const {
    for (const QString &tag : tags.value()) {
        if (colors.contains(tag)) continue;
        // Gathered anew for each tag, so a colour given earlier in this loop also counts as used.
        // Tags that have a colour keep it. The names come from the tags value, so callers must set
        // that first.
        std::vector<QRgb> used;
        for (QRgb c : colors) used.push_back(c);
        colors.insert(tag, str2color2(tag, used).rgba());
    }
}

// ---- reading

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
    // Either object can go away while a request is out, so both are watched and tested after each
    // wait before a member is used.
    QPointer<LegacyAb> self(this);
    QPointer<AbModel> model = model_;
    if (!model) co_return false;
    int status = 0;
    QString error;
    bool read = false;
    try {
        VelmoraImpl &core = model->core();
        const QString api = co_await core.mainGetApiServer();
        if (!self || !model) co_return false;
        HttpHeaders headers = abHeaders(core, false);
        headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
        auto sent = model->http().sendRequest(abRequestUrl(api, QStringLiteral("/api/ab")), HttpMethod::get, headers);
        const HttpResponse response = co_await sent;
        if (!self || !model) co_return false;
        status = response.statusCode;
        const QString body = decode_http_response(response);
        // A literal null means the server holds no book: everything local is emptied, the peers
        // past the limit included. The result is still false, but no error is set.
        if (isNullBody(body)) {
            tags.set({});
            tagColors.set({});
            peers.set({});
            pastLimit_.clear();
            co_return false;
        }
        // An empty body tells nothing about the book, so the local values stay as they are.
        if (body.isEmpty()) co_return false;
        const OrderedJson answer = jsonDecodeRespMap(response);
        if (const auto e = errorMember(answer)) throw AbRequestError(*e, status);
        auto data = answer.find("data");
        if (data == answer.end()) co_return false;
        // Must come before deserialize, which divides the peers by this number. The clamp keeps a
        // 64-bit value from wrapping: 3000000000 becomes 2147483647.
        if (auto limit = answer.find("licensed_devices"); limit != answer.end() && limit->is_number_integer())
            licensedDevices = int(std::clamp<int64_t>(limit->get<int64_t>(), INT_MIN, INT_MAX));
        if (!data->is_string()) throw PayloadTypeError(std::string("type error: \"data\" is ") + data->type_name());
        // The document is JSON text inside the JSON answer, hence the second parse. A null
        // document leaves the local values alone yet counts as read.
        const OrderedJson document = OrderedJson::parse(data->get<std::string>());
        if (!document.is_null()) deserialize(document);
        read = true;
    } catch (const std::exception &e) {
        // Network, parse and type errors all end up here. They are logged even for a quiet pull,
        // which only skips setting pullError.
        error = errorOf(e);
        qDebug().noquote() << QStringLiteral("pull ab error: ") + error;
    }
    if (!self || !model) co_return false;
    if (!read && !quiet)
        pullError.set(model->tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + model->tr(error));
    // The status is still 0 when no response came, so a network failure never signs the user out.
    // A quiet pull does so only if an earlier pull left its error standing.
    if (!pullError.value().isEmpty() && status == 401) model->signOut();
    co_return read;
}

// Builds a separate result and touches no book. Members that are missing or of another type are
// skipped, while a document or peer that is no object throws, as does a bad colour map.
LegacyDocument LegacyAb::decodeDocument(const OrderedJson &document, int licensedDevices) {
    if (!document.is_object())
        throw PayloadTypeError(std::string("type error: the address book is ") + document.type_name());
    LegacyDocument out;
    // A tag that is no string is kept as its JSON text, so the number 5 becomes "5".
    if (auto it = document.find("tags"); it != document.end() && it->is_array())
        for (const auto &t : *it)
            out.tags.push_back(t.is_string() ? QString::fromStdString(t.get<std::string>())
                                             : QString::fromStdString(t.dump()));
    if (auto it = document.find("peers"); it != document.end() && it->is_array())
        for (const auto &p : *it) {
            if (!p.is_object()) throw PayloadTypeError(std::string("type error: a peer is ") + p.type_name());
            out.peers.push_back(std::make_shared<Peer>(Peer::fromJson(p)));
        }
    if (auto it = document.find("tag_colors"); it != document.end() && it->is_string())
        out.tagColors = decodeTagColors(QString::fromStdString(it->get<std::string>()));
    // The first peers up to the limit are shown and the rest set aside: with a limit of 2 and five
    // peers, two stay and three go to pastLimit.
    if (licensedDevices > 0 && out.peers.size() > licensedDevices) {
        out.pastLimit = out.peers.mid(licensedDevices);
        out.peers = out.peers.mid(0, licensedDevices);
    }
    return out;
}

void LegacyAb::deserialize(const OrderedJson &document) {
    // Decoding may throw, so it is finished before any value is set; a bad document leaves the old
    // book whole.
    LegacyDocument next = decodeDocument(document, licensedDevices);
    // Decoded peers are new objects, so the online state is carried over by id from those they
    // replace.
    std::set<QString> online;
    for (const PeerRef &p : peers.value())
        if (p->online) online.insert(p->id);
    for (const PeerRef &p : next.peers)
        if (online.count(p->id)) p->online = true;
    tags.set(next.tags);
    peers.set(next.peers);
    pastLimit_ = next.pastLimit;
    // Needs the new tags to be set already, since it reads them from the tags value and not from
    // the document.
    colourNewTags(next.tagColors);
    tagColors.set(next.tagColors);
}

// ---- writing

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
    QPointer<LegacyAb> self(this);
    QPointer<AbModel> model = model_;
    qDebug().noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2")
                              .arg(toastIfFail ? QStringLiteral("true") : QStringLiteral("false"),
                                   toastIfSucc ? QStringLiteral("true") : QStringLiteral("false"));
    if (!model || !model->signedIn()) co_return false;
    pushError.set(QString());
    // Edits such as changeAlias alter a peer through its shared pointer without setting the list,
    // so observers are told of them here.
    peers.refresh();
    // Completes the colours before the document is built, so that each tag is sent with one.
    QMap<QString, QRgb> colors = tagColors.value();
    colourNewTags(colors);
    tagColors.set(colors);
    OrderedJson peerList = OrderedJson::array();
    std::set<QString> shown;
    for (const PeerRef &p : peers.value()) {
        peerList.push_back(p->toCustomJson(true));
        shown.insert(p->id);
    }
    // The whole book is sent, so peers kept back by the limit must be added again or they would be
    // missing from it. An id that is already in the shown list is left out to avoid a duplicate.
    for (const PeerRef &p : pastLimit_)
        if (!shown.count(p->id)) peerList.push_back(p->toCustomJson(true));
    const OrderedJson document = {
        {"tags", tagList(tags.value())}, {"peers", peerList}, {"tag_colors", encodeTagColors(colors).toStdString()}};
    QString error;
    try {
        VelmoraImpl &core = model->core();
        const QString api = co_await core.mainGetApiServer();
        if (!self || !model) co_return false;
        // The document goes as text under "data", the same form pullAbImpl reads.
        const OrderedJson body = {{"data", jsonText(document).toStdString()}};
        auto sent = model->http().sendRequest(abRequestUrl(api, QStringLiteral("/api/ab")), HttpMethod::post,
                                              abHeaders(core, false), jsonText(body));
        const HttpResponse response = co_await sent;
        if (!self || !model) co_return false;
        const QString text = decode_http_response(response);
        // Status 200 with an empty or null body is success and is not decoded. Other answers are:
        // an "error" member counts as failure even with status 200, and is preferred to the bare
        // status text.
        const bool plainSuccess = response.statusCode == 200 && (text.isEmpty() || isNullBody(text));
        if (!plainSuccess) {
            const OrderedJson answer = jsonDecodeRespMap(response);
            if (const auto e = errorMember(answer)) error = *e;
            else if (response.statusCode != 200) error = QStringLiteral("HTTP ") + QString::number(response.statusCode);
        }
    } catch (const std::exception &e) {
        error = errorOf(e);
    }
    if (!self || !model) co_return false;
    if (!error.isEmpty()) {
        pushError.set(model->tr(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + model->tr(error));
        if (toastIfFail) model->showErrorToast(pushError.value());
        co_return false;
    }
    if (toastIfSucc) model->showToast(model->tr(QStringLiteral("Successful")));
    co_return true;
}

// ---- edits

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(QList<OrderedJson> peerMaps) {
    bool limitReached = false;
    // The list is a copy, but its pointers are shared: merging changes the book's own peers at
    // once, while new ones appear only when the list is set below.
    PeerList list = peers.value();
    try {
        for (OrderedJson map : peerMaps) {
            // With a limit of 3 and two peers in the book, the first new peer is added and the
            // loop stops at the next. What was added before stays and is pushed.
            if (licensedDevices > 0 && list.size() >= licensedDevices) {
                limitReached = true;
                break;
            }
            // Removed before decoding, so a password in the map never gets into the peer made from
            // it.
            if (map.is_object()) map.erase("password");
            Peer incoming = Peer::fromJson(map);
            PeerRef existing;
            for (const PeerRef &p : list)
                if (p->id == incoming.id) {
                    existing = p;
                    break;
                }
            if (!existing) {
                list.push_back(std::make_shared<Peer>(std::move(incoming)));
                continue;
            }
            merge(*existing, incoming);
            mergePeerFromGroup(*existing);
        }
    } catch (const std::exception &e) {
        // A bad entry ends the loop but not the edit: the peers handled before it are still set
        // and pushed.
        qDebug().noquote() << QStringLiteral("addPeers: ") + errorOf(e);
    }
    peers.set(list);
    auto pushing = pushAb();
    const bool pushed = co_await pushing;
    // A failed push is reported in preference to the limit, as nothing has reached the server
    // then.
    if (!pushed) co_return QStringLiteral("Failed to push to server");
    if (limitReached && model_) co_return model_->tr(QStringLiteral("exceed_max_devices"));
    co_return std::nullopt;
}

// Replaces the tags of the given peers rather than adding to them; ids that are not in the book
// are passed over.
QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tagNames) {
    for (const PeerRef &p : peers.value())
        if (ids.contains(p->id)) p->tags = tagList(tagNames);
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias) {
    const PeerRef peer = find(id);
    if (!peer) co_return false;
    peer->alias = alias;
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
    const PeerRef peer = find(id);
    // An unknown peer or an unchanged hash needs no request and counts as success. The push below
    // shows no toast in either case.
    if (!peer || peer->hash == hash) co_return true;
    peer->hash = hash;
    auto pushing = pushAb(false, false);
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
    PeerList kept;
    for (const PeerRef &p : peers.value())
        if (!ids.contains(p->id)) kept.push_back(p);
    peers.set(kept);
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::addTags(QStringList tagNames, QMap<QString, QRgb>) {
    QStringList next = tags.value();
    // Tested against the growing list, so a name given twice is added once. The tags are then set
    // before the colouring, which reads them from there.
    for (const QString &t : tagNames)
        if (!next.contains(t)) next.push_back(t);
    tags.set(next);
    QMap<QString, QRgb> colors = tagColors.value();
    colourNewTags(colors);
    tagColors.set(colors);
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
    // Refuses a name already in use, which would merge two tags; renaming a tag to its own name is
    // refused the same way.
    if (tags.value().contains(newName)) {
        if (model_) model_->showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    QStringList next = tags.value();
    for (QString &t : next)
        if (t == oldName) t = newName;
    tags.set(next);
    for (const PeerRef &p : peers.value()) {
        if (!p->tags.is_array()) continue;
        OrderedJson renamed = OrderedJson::array();
        // Builds a new array in the same order; entries that are no strings are copied unchanged.
        for (const auto &t : p->tags)
            renamed.push_back(t.is_string() && t.get<std::string>() == oldName.toStdString()
                                  ? OrderedJson(newName.toStdString())
                                  : t);
        p->tags = std::move(renamed);
    }
    QMap<QString, QRgb> colors = tagColors.value();
    // take removes the old key and hands its colour to the new name. Without this, pushAb would
    // pick another colour for the renamed tag.
    if (colors.contains(oldName)) colors.insert(newName, colors.take(oldName));
    tagColors.set(colors);
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, QRgb color) {
    // A colour for an unknown tag is not stored, though the push still runs.
    if (tags.value().contains(tag)) {
        QMap<QString, QRgb> colors = tagColors.value();
        colors.insert(tag, color);
        tagColors.set(colors);
    }
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag) {
    if (model_) {
        // The tag also leaves the current selection, so that no filter stays on a tag that no
        // longer exists.
        QStringList selected = model_->current().selectedTags.value();
        selected.removeOne(tag);
        model_->current().selectedTags.set(selected);
    }
    QStringList next = tags.value();
    next.removeAll(tag);
    tags.set(next);
    QMap<QString, QRgb> colors = tagColors.value();
    colors.remove(tag);
    tagColors.set(colors);
    const std::string name = tag.toStdString();
    for (const PeerRef &p : peers.value()) {
        if (!p->tags.is_array()) continue;
        for (auto it = p->tags.begin(); it != p->tags.end(); ++it)
            if (it->is_string() && it->get<std::string>() == name) {
                // The loop must end right after the erase, which invalidates the iterator; only
                // the first entry with this name is removed.
                p->tags.erase(it);
                break;
            }
    }
    auto pushing = pushAb();
    co_return co_await pushing;
}

QCoro::Task<void> LegacyAb::syncFromRecent(PeerList recent) {
    QPointer<AbModel> model = model_;
    bool changed = false;
    PeerList list = peers.value();
    for (const PeerRef &r : recent) {
        PeerRef mine;
        for (const PeerRef &p : list)
            if (p->id == r->id) {
                mine = p;
                break;
            }
        if (!mine) {
            // A full book takes no new peers, but the loop goes on so that later entries already
            // in the book are still merged.
            if (licensedDevices > 0 && list.size() >= licensedDevices) continue;
            // A copy, so that the book and the recent list do not share one object and later edits
            // stay apart.
            list.push_back(std::make_shared<Peer>(Peer::copy(*r)));
            changed = true;
            continue;
        }
        // merge works in place, so the earlier state must be copied first for the comparison.
        const Peer before = Peer::copy(*mine);
        merge(*mine, *r);
        if (!peerSyncEqual(*mine, before)) changed = true;
    }
    // Without a change there is no request and no refresh, so repeated syncs of the same list cost
    // nothing on the network.
    if (!changed) co_return;
    peers.set(list);
    auto pushing = pushAb(false, false);
    co_await pushing;
    // The refresh follows whether or not the push succeeded, and uses only the watched model, as
    // this book may be gone by now.
    if (!model) co_return;
    auto refreshing = model->refreshTab();
    co_await refreshing;
}

} // namespace velmora
