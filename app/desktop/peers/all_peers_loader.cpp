/*
 * Collects peers from the address books, groups, LAN and recent stores into one list and lays the
 * latest online answer over it. After init() each change of a store runs merge(), which builds new
 * records and hands the swap of peers_ to the owner through update(). queryOnlines() only sends a
 * question, after a short wait; the answer comes back as an event into applyOnlineAnswer(), which
 * marks both the merged list and the peers last offered. clear() unhooks everything and sets
 * cleared_, which turns later calls and late answers into no-ops until init() runs again.
 */
#include "desktop/peers/all_peers_loader.h"

#include "common/formatter/id_formatter.h"
#include "generated_bridge/velmora_impl.h"
#include "models/ab_model.h"
#include "models/event_fields.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/clock.h"

#include <QDebug>
#include <QElapsedTimer>

#include <map>

namespace velmora {

namespace {

const QString kLoaderKey = QStringLiteral("AllPeersLoader");
const QString kOnlineEvent = QStringLiteral("callback_query_onlines");

// The event handler has to return a task although its work is done at once; this one finishes
// without suspending.
QCoro::Task<void> handled() { co_return; }

// Skipping empty parts makes an empty answer an empty set, not a set holding one empty id: "1,,2"
// gives {1, 2}.
QSet<QString> idSet(const QString &commaSeparated) {
    QSet<QString> out;
    for (const QString &id : commaSeparated.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.insert(id);
    return out;
}

} // namespace

PeerList mergeAutocompletePeers(const PeerList &books, const PeerList &group, const PeerList &lan,
                                const PeerList &recent, const PeerList &bareRecent) {
    PeerList out;
    QHash<QString, PeerRef> byId;
    for (const PeerList *list : {&books, &group, &lan, &recent})
        for (const PeerRef &peer : *list) {
            if (!peer || peer->id.isEmpty()) continue;
            auto known = byId.constFind(peer->id);
            if (known == byId.constEnd()) {
                // A copy, because the online flag may be raised below and again after the merge;
                // writing it into the given record would change the peer that a store still holds.
                auto copy = std::make_shared<Peer>(Peer::copy(*peer));
                byId.insert(peer->id, copy);
                out << copy;
            } else if (peer->online) {
                (*known)->online = true;
            }
        }
    // Bare peers go in as they are, without a copy, so the caller must pass records it does not
    // share. As nulls are dropped here and above, users of the result can read its entries
    // unchecked, as matchAutocompletePeers does.
    for (const PeerRef &peer : bareRecent) {
        if (!peer || peer->id.isEmpty() || byId.contains(peer->id)) continue;
        byId.insert(peer->id, peer);
        out << peer;
    }
    return out;
}

PeerList matchAutocompletePeers(const PeerList &peers, const QString &text) {
    // "123 456 789" parses once its blanks are gone and is searched as 123456789; "my pc" does not
    // parse and keeps its blank. Digits beyond the 64-bit range fail to parse too and are searched
    // as typed. An empty text is contained in everything, so it returns the whole list.
    QString query = trimID(text);
    bool number = false;
    query.toLongLong(&number);
    if (!number) query = text;
    query = query.toLower();
    PeerList out;
    for (const PeerRef &peer : peers)
        if (peer->id.contains(query, Qt::CaseInsensitive) || peer->username.contains(query, Qt::CaseInsensitive) ||
            peer->hostname.contains(query, Qt::CaseInsensitive) || peer->alias.contains(query, Qt::CaseInsensitive))
            out << peer;
    return out;
}

QStringList autocompleteOnlineQueryIds(const PeerList &peers) {
    QStringList out;
    QSet<QString> seen;
    for (const PeerRef &peer : peers) {
        // Tested before an id is added, and duplicates do not count: 25 entries with 5 repeats
        // still yield 20 ids.
        if (out.size() >= AllPeersLoader::kMaxQueryIds) break;
        if (!peer || peer->id.isEmpty() || seen.contains(peer->id)) continue;
        seen.insert(peer->id);
        out << peer->id;
    }
    return out;
}

bool updateAutocompletePeerOnlineStates(const PeerList &peers, const QSet<QString> &offline,
                                        const QSet<QString> &online) {
    bool changed = false;
    for (const PeerRef &peer : peers) {
        if (!peer) continue;
        if (online.contains(peer->id)) {
            // Counts only a real flip, so an answer that confirms what is already shown reports no
            // change and costs no rebuild.
            changed |= !peer->online;
            peer->online = true;
        } else if (offline.contains(peer->id) && peer->online) {
            peer->online = false;
            changed = true;
        }
    }
    return changed;
}

AllPeersLoader::AllPeersLoader(AppInstance &app, std::shared_ptr<UiClock> clock)
    : app_(&app), clock_(std::move(clock)) {}

// The store listeners hold a plain pointer to this loader, so they must be removed before it goes.
AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(Rebuild rebuild) {
    if (!app_) return;
    rebuild_ = std::move(rebuild);
    cleared_ = false;
    WindowStores &stores = app_->windowStores();
    // Deleting the context object drops the connections of an earlier init(); otherwise each store
    // change would merge twice.
    delete storeWatch_;
    storeWatch_ = new QObject(this);
    connect(&stores.recentPeersModel, &Peers::changed, storeWatch_, [this] { merge(); });
    connect(&stores.lanPeersModel, &Peers::changed, storeWatch_, [this] { merge(); });
    stores.abModel.addPeerUpdateListener(kLoaderKey, [this] { merge(); });
    stores.groupModel.addPeerUpdateListener(kLoaderKey, [this] { merge(); });
    QPointer<AllPeersLoader> self(this);
    app_->platformFFI().registerEventHandler(kOnlineEvent, kLoaderKey, [self](const EventMap &event) {
        if (self) self->applyOnlineAnswer(event);
        return handled();
    });
}

QCoro::Task<void> AllPeersLoader::getAllPeers() {
    // A second call does nothing while the first one runs or once a merge has been taken over.
    // clear() leaves loaded_ as it is.
    if (loaded_ || loading_ || !app_) co_return;
    loading_ = true;
    WindowStores &stores = app_->windowStores();
    // The lists come back through the stores' change signals.
    if (stores.recentPeersModel.peers().isEmpty())
        runDetached(app_->core().mainLoadRecentPeers(), QStringLiteral("load recent peers: "));
    if (stores.lanPeersModel.peers().isEmpty())
        runDetached(app_->core().mainLoadLanPeers(), QStringLiteral("load discovered peers: "));
    QElapsedTimer took;
    took.start();
    // Merges what the stores hold now without waiting for the loads above; their results arrive
    // later and merge again.
    merge();
    // A quick merge waits as long again, so that the progress row does not flash.
    const qint64 ms = took.elapsed();
    // A merge of 40 ms waits 40 ms more; one below a millisecond reads as 0 and, like one of 100
    // ms or more, does not wait.
    if (ms > 0 && ms < 100) {
        // The clock outlives the loader that may go meanwhile.
        std::shared_ptr<UiClock> clock = clock_;
        co_await delayOn(*clock, int(ms));
    }
}

void AllPeersLoader::merge() {
    if (cleared_ || !app_) return;
    WindowStores &stores = app_->windowStores();
    PeerList books;
    for (const Peer &peer : stores.abModel.allPeers()) books << std::make_shared<Peer>(peer);
    PeerList bare;
    for (const QString &id : stores.recentPeersModel.ids())
        bare << std::make_shared<Peer>(Peer::fromJson(OrderedJson{{"id", id.toStdString()}}));
    PeerList merged = mergeAutocompletePeers(books, stores.groupModel.peers(), stores.lanPeersModel.peers(),
                                             stores.recentPeersModel.peers(), bare);
    // The new records carry the flags of the stores, so the last answer is applied again; without
    // this each merge would throw away the online states learned from the query.
    updateAutocompletePeerOnlineStates(merged, offlineIds_, onlineIds_);
    // The list and both flags change together inside the owner's rebuild, so the owner does not
    // see a new list that still counts as loading.
    update([this, merged = std::move(merged)] {
        peers_ = merged;
        loading_ = false;
        loaded_ = true;
    });
}

// Without a rebuild callback the change is simply run in place.
void AllPeersLoader::update(std::function<void()> change) {
    if (cleared_) return;
    if (!rebuild_) {
        change();
        return;
    }
    rebuild_(std::move(change));
}

void AllPeersLoader::queryOnlines(const PeerList &offered) {
    if (cleared_) return;
    // Kept even when no query follows, so that an answer to an earlier one can still mark the
    // peers offered now.
    offered_ = offered;
    const QStringList ids = autocompleteOnlineQueryIds(offered);
    const QSet<QString> idsSet(ids.begin(), ids.end());
    // Each call cancels the waiting query, so of several calls within 300 ms only the last one
    // asks.
    if (queryTimer_) queryTimer_->stop();
    if (ids.isEmpty()) return;
    // The same ids, in whatever order, are asked again only after 5000 ms: at 4999 ms the call
    // returns, at 5000 ms it starts the timer. Other ids need only the short wait.
    const bool stale = !lastQueryMs_ || clock_->nowMs() - *lastQueryMs_ >= kRequeryAfterMs;
    if (idsSet == lastQueriedIds_ && !stale) return;
    if (!queryTimer_) queryTimer_ = clock_->createTimer(true);
    queryTimer_->onTimeout = [this, ids] { runDetached(runQuery(ids), QStringLiteral("autocomplete online: ")); };
    queryTimer_->start(kDebounceMs);
}

QCoro::Task<void> AllPeersLoader::runQuery(QStringList ids) {
    if (!app_) co_return;
    QPointer<AllPeersLoader> self(this);
    try {
        auto asking = app_->core().queryOnlines(ids);
        co_await asking;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("query autocomplete online state failed: ") + QString::fromUtf8(e.what());
        // A failed query leaves the last ids and time untouched, so it does not hold back the next
        // attempt.
        co_return;
    }
    // The loader may have been destroyed during the wait, so self is tested before a member is
    // read.
    if (!self || cleared_) co_return;
    lastQueriedIds_ = QSet<QString>(ids.begin(), ids.end());
    lastQueryMs_ = clock_->nowMs();
}

void AllPeersLoader::applyOnlineAnswer(const EventMap &event) {
    if (cleared_) return;
    // The new sets replace the old ones. A peer named in neither keeps its present flag, but the
    // next merge takes that flag from the stores again.
    onlineIds_ = idSet(eventTextOr(event, "onlines"));
    offlineIds_ = idSet(eventTextOr(event, "offlines"));
    // Both results are stored first: joining the two calls with || would skip the offered peers
    // whenever a merged one changed. The flags are set in place, so the empty change below serves
    // only to make the owner rebuild.
    const bool merged = updateAutocompletePeerOnlineStates(peers_, offlineIds_, onlineIds_);
    const bool offered = updateAutocompletePeerOnlineStates(offered_, offlineIds_, onlineIds_);
    if (merged || offered) update([] {});
}

// May run more than once, as the destructor calls it too. The merged peers stay readable; only the
// hooks, the waiting query, the offered peers and the callback go.
void AllPeersLoader::clear() {
    if (app_) {
        WindowStores &stores = app_->windowStores();
        stores.abModel.removePeerUpdateListener(kLoaderKey);
        stores.groupModel.removePeerUpdateListener(kLoaderKey);
        app_->platformFFI().unregisterEventHandler(kOnlineEvent, kLoaderKey);
    }
    delete storeWatch_;
    if (queryTimer_) queryTimer_->stop();
    offered_.clear();
    rebuild_ = nullptr;
    cleared_ = true;
}

} // namespace velmora
