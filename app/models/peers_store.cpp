/*
 * Holds one list of peer records and keeps it in step with two kinds of event. The constructor
 * takes the initial records, if a source is given, and registers both handlers. A load event
 * replaces the whole list but carries over the online flags known by id; an online report flips
 * flags in the existing records. Both set event_ before emitting changed(), so listeners can tell
 * them apart.
 */
#include "models/peers_store.h"

#include "models/native_model.h"

#include <QDebug>
#include <QPointer>

#include <map>

namespace velmora {

namespace {

QCoro::Task<void> handled() { co_return; }

QString requiredText(const EventMap &event, const char *key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string())
        throw EventFieldError(std::string("the event's \"") + key + "\" is no text");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Peers::Peers(PlatformFFI &dispatcher, VelmoraImpl &core, InitPeers getInitPeers, QString loadEvent, QString name)
    : core_(&core), getInitPeers_(std::move(getInitPeers)), loadEvent_(std::move(loadEvent)), name_(std::move(name)) {
    if (getInitPeers_)
        if (auto initial = getInitPeers_()) peers_ = *initial;
    // The handlers outlive nothing: a store that went answers no more.
    QPointer<Peers> self(this);
    dispatcher.registerEventHandler(QStringLiteral("callback_query_onlines"), name_, [self](const EventMap &e) {
        if (self) self->updateOnlineState(e);
        return handled();
    });
    dispatcher.registerEventHandler(loadEvent_, name_, [self](const EventMap &e) {
        if (self) self->updatePeers(e);
        return handled();
    });
}

void Peers::updatePeers(const EventMap &event) {
    // Saved before the list is replaced: a loaded peer takes its earlier flag by id, and an id not
    // seen before starts offline, whatever its record says.
    std::map<QString, bool> onlineBefore;
    for (const auto &p : std::as_const(peers_)) onlineBefore[p->id] = p->online;
    // Built apart from peers_, so when the event's text is needed and missing, the throw leaves
    // the old list in place.
    PeerList next;
    if (getInitPeers_) next = getInitPeers_().value_or(PeerList());
    else next = decodePeers(requiredText(event, "peers"));
    peers_ = std::move(next);
    ids_.clear();
    if (const auto ids = eventText(event, "ids")) ids_ = ids->split(QLatin1Char(','));
    for (const auto &p : std::as_const(peers_)) {
        auto it = onlineBefore.find(p->id);
        p->online = it != onlineBefore.end() && it->second;
    }
    event_ = UpdateEvent::load;
    emit changed();
}

// An exception from one record discards the whole list, so the result is empty rather than
// partial.
PeerList Peers::decodePeers(const QString &text) const {
    if (text.isEmpty()) return {};
    try {
        const OrderedJson list = OrderedJson::parse(text.toStdString());
        if (!list.is_array()) throw PayloadTypeError(std::string("type error: the peers are ") + list.type_name());
        PeerList out;
        for (const auto &item : list) out.push_back(std::make_shared<Peer>(Peer::fromJson(item, core_)));
        return out;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("peers(): ") + QString::fromUtf8(e.what());
        return {};
    }
}

void Peers::updateOnlineState(const EventMap &event) {
    int changes = 0;
    auto apply = [&](const char *key, bool online) {
        for (const QString &id : requiredText(event, key).split(QLatin1Char(',')))
            for (const auto &p : std::as_const(peers_))
                if (p->id == id && p->online != online) {
                    p->online = online;
                    ++changes;
                }
    };
    // An id in both texts ends offline, since the second pass wins; one in neither keeps its flag.
    apply("onlines", true);
    apply("offlines", false);
    if (changes == 0) return;
    event_ = UpdateEvent::online;
    emit changed();
}

} // namespace velmora
