/*
 * Fetches three lists for the signed-in account over HTTP and holds them as observable values,
 * with a copy stored through the core. pull() checks its guards, has pullLists() read the lists
 * one after another and swap them in together, then tells the peer store to reload and either
 * saves the cache or starts a sign-out after a 401. loadCache() fills the same values from the
 * stored copy, but yields to a pull that has started or finished; reset() empties them. Work
 * resumes after suspensions during which the model may have been destroyed, so a QPointer is
 * tested before members are touched again.
 */
#include "models/group_model.h"

#include "generated_bridge/velmora_impl.h"
#include "models/ab_requests.h"
#include "models/account_caches.h"
#include "models/account_sign_out.h"
#include "models/native_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <set>

namespace velmora {

namespace {

const QString kAccessToken = QStringLiteral("access_token");

// The two request error types carry their message in text(), so they are tried before the general
// what().
QString errorOf(const std::exception &e) {
    if (auto *a = dynamic_cast<const AbRequestError *>(&e)) return a->text();
    if (auto *h = dynamic_cast<const HttpError *>(&e)) return h->text();
    return QString::fromUtf8(e.what());
}

// Servers older than the one that lists users by status answer so.
bool needsNewerServer(const QString &error) {
    // The first text must match whole, while the second may sit inside a longer message: "SQL
    // error: ambiguous column name: status" counts too.
    return error == QLatin1String("Admin required!") || error.contains(QLatin1String("ambiguous column name: status"));
}

// Compact output on one line with non-ASCII characters kept as they are. With the replace handler,
// invalid UTF-8 in a name becomes a replacement character; the default handler would throw and the
// cache would not be written.
QString jsonText(const OrderedJson &j) {
    return QString::fromStdString(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

} // namespace

// The lambda hands the store the current value of peers each time it is asked, so the reload event
// needs to carry only its name. That name must stay the same as the one reloadStore() raises.
GroupModel::GroupModel(WindowStores &parent, AppInstance &instance)
    : parent_(&parent), instance_(&instance),
      peersModel(
          instance.platformFFI(), instance.core(), [this] { return std::optional<PeerList>(peers.value()); },
          QStringLiteral("load_group_peers"), QStringLiteral("group peer")) {}

void GroupModel::addPeerUpdateListener(const QString &key, std::function<void()> callback) {
    peerUpdateListeners_.set(key, std::move(callback));
}

void GroupModel::removePeerUpdateListener(const QString &key) { peerUpdateListeners_.remove(key); }

QCoro::Task<void> GroupModel::pull(bool force) {
    VelmoraImpl &core = instance_->core();
    const UserModel &user = parent_->userModel;
    if (core.isDisableGroupPanel() || !user.isLogin() || groupLoading.value() || !user.networkError.value().isEmpty())
        co_return;
    if (!force && initialized) co_return;
    QPointer<GroupModel> self(this);
    // Set before the first suspension, so a second pull() or a loadCache() called while this one
    // waits returns at its guard.
    groupLoading.set(true);
    groupLoadError.set(QString());
    // An exception that escaped here would leave groupLoading true, and later pulls would all
    // return at once.
    try {
        auto pulling = pullLists();
        co_await pulling;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("pull accessibles error: ") + errorOf(e);
    }
    if (!self) co_return;
    // A text that says the feature is off empties the lists: the server no
    // longer lets the account see them.
    if (groupLoadError.value().toLower().contains(QLatin1String("disabled"))) {
        users.set({});
        peers.set({});
        deviceGroups.set({});
    }
    groupLoading.set(false);
    // Set after a failed pull too: from then on pull(false) does nothing until reset(), while
    // pull(true) still tries again.
    initialized = true;
    reloadStore();
    // A refused sign-in leaves nothing to cache: the sign-out forgets it all.
    if (lastStatusCode == 401) runDetached(signOutRefusedAccount(*parent_), QStringLiteral("sign-out after 401: "));
    else saveCache();
}

QCoro::Task<bool> GroupModel::pullLists() {
    QPointer<GroupModel> self(this);
    VelmoraImpl &core = instance_->core();
    HttpService &http = instance_->accountHttp();
    const QString api = co_await core.mainGetApiServer();
    if (!self) co_return false;
    QUrlQuery accessible;
    accessible.addQueryItem(QStringLiteral("accessible"), QStringLiteral(""));
    accessible.addQueryItem(QStringLiteral("status"), QStringLiteral("1"));

    // One list; on failure the log line and, for users and devices, the
    // error shown. None means the list could not be read.
    enum class List { groups, users, peers };
    // The coroutine reads its captures through the closure object, so collect has to outlive each
    // task it returns. It does, because the tasks are awaited one by one in this function.
    auto collect = [&](List list, QString path, QUrlQuery query,
                       std::function<bool(const OrderedJson &)> add) -> QCoro::Task<bool> {
        QString error;
        try {
            auto reading =
                readPages(http, HttpMethod::get, abRequestUrl(api, path), getHttpHeaders(core), query, add, false);
            const PagedReading r = co_await reading;
            if (self) lastStatusCode = r.lastStatus;
            co_return true;
        } catch (const AbRequestError &e) {
            if (self) lastStatusCode = e.status();
            error = e.text();
            if (list == List::users && needsNewerServer(error) && self)
                error = parent_->services().tr(QStringLiteral("upgrade_velmora_server_pro_to_{1.1.10}_tip"));
        } catch (const std::exception &e) {
            error = errorOf(e);
        }
        const char *prefix = list == List::groups  ? "get accessible device groups: "
                             : list == List::users ? "get accessible users: "
                                                   : "get accessible peers: ";
        qDebug().noquote() << QString::fromUtf8(prefix) + error;
        // Unread device groups are only logged, since the pull goes on without them; the other two
        // lists end it and show the error.
        if (list != List::groups && self) {
            const UiServices &words = parent_->services();
            groupLoadError.set(words.tr(QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                               words.tr(error));
        }
        co_return false;
    };

    KeyedRecords<DeviceGroupPayload> groups;
    auto gettingGroups =
        collect(List::groups, QStringLiteral("/api/device-group/accessible"), {}, [&groups](const OrderedJson &item) {
            DeviceGroupPayload g = DeviceGroupPayload::fromJson(item);
            // Copied first because g is moved from in the same call, where the order of evaluating
            // arguments is not fixed.
            const QString key = g.name;
            return groups.put(key, std::move(g));
        });
    co_await gettingGroups; // a failure keeps the groups read so far
    if (!self) co_return false;
    // Names compare by character code, so "Zoo" comes before "alpha".
    QList<DeviceGroupPayload> sortedGroups = groups.items();
    std::stable_sort(sortedGroups.begin(), sortedGroups.end(),
                     [](const DeviceGroupPayload &a, const DeviceGroupPayload &b) { return a.name < b.name; });

    KeyedRecords<UserPayload> readUsers;
    auto gettingUsers = collect(List::users, QStringLiteral("/api/users"), accessible, [&readUsers](const auto &item) {
        UserPayload u = UserPayload::fromJson(item);
        const QString key = u.name;
        return readUsers.put(key, std::move(u));
    });
    if (!co_await gettingUsers || !self) co_return false;

    KeyedRecords<PeerRef> readPeers;
    // Non-null only for an outgoing-only client; otherwise toPeer() gets a null pointer.
    VelmoraImpl *managedNames = core.isOutgoingOnly() ? &core : nullptr;
    auto gettingPeers = collect(
        List::peers, QStringLiteral("/api/peers"), accessible, [&readPeers, managedNames](const OrderedJson &item) {
            auto peer = std::make_shared<Peer>(PeerPayload::fromJson(item).toPeer(managedNames));
            const QString key = peer->id;
            return readPeers.put(key, std::move(peer));
        });
    if (!co_await gettingPeers || !self) co_return false;

    // Nothing is replaced until all the reading is over, and there is no suspension from here on,
    // so a failed or abandoned pull leaves the old lists whole.
    deviceGroups.set(sortedGroups);
    QList<UserPayload> userList = readUsers.items();
    const QString me = parent_->userModel.userName.value();
    auto mine = std::find_if(userList.begin(), userList.end(), [&](const UserPayload &u) { return u.name == me; });
    // Moves one entry to the front and keeps the order of the rest: with "cat" signed in, ann,
    // bob, cat, dan becomes cat, ann, bob, dan.
    if (mine != userList.end()) std::rotate(userList.begin(), mine, mine + 1);
    users.set(userList);
    // One field holds the name of either a user or a device group, so both new lists are searched
    // before the selection is dropped.
    const QString selected = selectedAccessibleItemName.value();
    const bool stillThere =
        std::any_of(userList.begin(), userList.end(), [&](const UserPayload &u) { return u.name == selected; }) ||
        std::any_of(sortedGroups.begin(), sortedGroups.end(),
                    [&](const DeviceGroupPayload &g) { return g.name == selected; });
    if (!stillThere) selectedAccessibleItemName.set(QString());
    // The new list consists of new Peer objects, so online marks are carried over by id, and must
    // be collected before peers is replaced. Only true is copied: if A was online and B was not, a
    // new list of A and C gets A marked and C left as built.
    std::set<QString> online;
    for (const PeerRef &p : peers.value())
        if (p->online) online.insert(p->id);
    PeerList next = readPeers.items();
    for (const PeerRef &p : next)
        if (online.count(p->id)) p->online = true;
    peers.set(next);
    groupLoadError.set(QString());
    // Run after the lists are set, so that callbacks see the new devices.
    peerUpdateListeners_.runAll();
    co_return true;
}

void GroupModel::reloadStore() {
    runDetached(instance_->platformFFI().tryHandle(EventMap{{"name", "load_group_peers"}}),
                QStringLiteral("load_group_peers: "));
}

void GroupModel::saveCache() {
    OrderedJson groups = OrderedJson::array(), userList = OrderedJson::array(), peerList = OrderedJson::array();
    for (const DeviceGroupPayload &g : deviceGroups.value()) groups.push_back(g.toGroupCacheJson());
    for (const UserPayload &u : users.value()) userList.push_back(u.toGroupCacheJson());
    for (const PeerRef &p : peers.value()) peerList.push_back(p->toGroupCacheJson());
    VelmoraImpl &core = instance_->core();
    // Holds a digest of the access token, not the token, which lets loadCache() tell whether the
    // cache belongs to the current sign-in.
    const OrderedJson cache = {{"access_token", accessTokenDigest(core.mainGetLocalOption(kAccessToken)).toStdString()},
                               {"device_groups", std::move(groups)},
                               {"users", std::move(userList)},
                               {"peers", std::move(peerList)}};
    runDetached(core.mainSaveGroup(jsonText(cache)), QStringLiteral("group save:"));
}

QCoro::Task<void> GroupModel::loadCache() {
    if (cacheLoaded || groupLoading.value() || initialized) co_return;
    // Set before anything can fail, so an empty token or unreadable cache also uses up the one
    // attempt; reset() leaves it set.
    cacheLoaded = true;
    QPointer<GroupModel> self(this);
    VelmoraImpl &core = instance_->core();
    const QString token = core.mainGetLocalOption(kAccessToken);
    if (token.isEmpty()) co_return;
    try {
        const QString text = co_await core.mainLoadGroup();
        // Checked again because a pull may have started or finished during the read, and its newer
        // lists must not be overwritten by the cache.
        if (!self || groupLoading.value() || initialized || text.isEmpty()) co_return;
        const OrderedJson cache = OrderedJson::parse(text.toStdString());
        if (cache.is_null() || !cache.is_object()) co_return;
        auto digest = cache.find("access_token");
        if (digest == cache.end() || !digest->is_string() ||
            QString::fromStdString(digest->get<std::string>()) != accessTokenDigest(token))
            co_return;
        GroupCacheRead read = decodeGroupCache(cache);
        deviceGroups.set(read.deviceGroups.value_or(QList<DeviceGroupPayload>()));
        users.set(read.users.value_or(QList<UserPayload>()));
        peers.set(read.peers.value_or(PeerList()));
        if (read.peersComplete()) peerUpdateListeners_.runAll();
        // Thrown after the lists are set, so whatever could be decoded stays on show, the error is
        // logged and the store still reloads.
        if (!read.error.empty()) throw PayloadTypeError(read.error);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("load group cache: ") + QString::fromUtf8(e.what());
    }
    if (self) reloadStore();
}

// The values in memory are emptied before the core is asked to clear its cache, so the views need
// not wait for that call.
QCoro::Task<void> GroupModel::reset() {
    QPointer<GroupModel> self(this);
    initialized = false;
    groupLoadError.set(QString());
    users.set({});
    peers.set({});
    deviceGroups.set({});
    selectedAccessibleItemName.set(QString());
    // The device list must not go on showing the signed-out account's devices.
    reloadStore();
    auto clearing = instance_->core().mainClearGroup();
    co_await clearing;
}

} // namespace velmora
