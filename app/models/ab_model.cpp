/*
 * Keeps a window's address books: pulls them from the server or the stored cache, edits them and,
 * in the main window, feeds recent sessions into the current one. A pull first learns from the
 * personal guid whether the server is a legacy one, then brings the book list into line and reads
 * the current book. Edits made through the model run on the book itself and are mostly followed by
 * a quiet pull, a cache write and a reload of the peer tab. The steps are coroutines, so after a
 * wait they check a QPointer before touching the model again, and hold a book by shared pointer.
 */
#include "models/ab_model.h"

#include "common/small_functions.h"
#include "generated_bridge/velmora_impl.h"
#include "models/ab_requests.h"
#include "models/account_caches.h"
#include "models/account_sign_out.h"
#include "models/legacy_ab.h"
#include "models/native_model.h"
#include "models/window_notices.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QRegularExpression>

namespace velmora {

namespace {

const QString kCurrentAbName = QStringLiteral("current-ab-name");
const QString kAccessToken = QStringLiteral("access_token");
// The sync timer ticks every 500 ms and looks at every sixth tick (3 s).
constexpr int kSyncTickMs = 500;
constexpr int kSyncEveryTicks = 6;
// How long checkReadded waits after a deletion before it asks the core whether a deleted id exists
// again.
constexpr int kReaddCheckMs = 2000;
constexpr QRgb kLightBlue = 0xFF03A9F4;

// Compact, one-line JSON. With the replace handler invalid UTF-8 in a name or tag becomes a
// replacement character; the default handler would throw and the whole text would be lost.
QString jsonText(const OrderedJson &j) {
    return QString::fromStdString(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}
constexpr QRgb kUntaggedColor = 0xFF0071FF;

// Exactly "Y" counts as on; "N", an empty value or a lower-case "y" is off.
bool optionOn(VelmoraImpl &core, const char *key) {
    return core.mainGetLocalOption(QString::fromUtf8(key)) == QLatin1String("Y");
}

// The request errors carry a text of their own, so they are tried before the generic what(). The
// pointer form of dynamic_cast gives null on a mismatch instead of throwing.
QString errorOf(const std::exception &e) {
    if (auto *a = dynamic_cast<const AbRequestError *>(&e)) return a->text();
    if (auto *h = dynamic_cast<const HttpError *>(&e)) return h->text();
    return QString::fromUtf8(e.what());
}

} // namespace

QString forcePullAbText(std::optional<ForcePullAb> force) {
    if (!force) return QStringLiteral("null");
    return *force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent")
                                                 : QStringLiteral("ForcePullAb.current");
}

// Asked of the core at each call, so a change of this option takes effect at the next sync. The
// constructor reads the two below once, as start values.
bool shouldSyncAb(VelmoraImpl &core) { return optionOn(core, "sync-ab-with-recent-sessions"); }
bool filterAbTagByIntersection(VelmoraImpl &core) { return optionOn(core, "filter-ab-by-intersection"); }
bool shouldSortTags(VelmoraImpl &core) { return optionOn(core, "sync-ab-tags"); }

// ---------------------------------------------------------------- books

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
    // One pull at a time for each book. A second caller returns at once, without waiting for the
    // running pull, so it may still find the book uninitialized.
    if (pullBusy_) co_return;
    // The book may leave the model (a sign-out) while its pull runs.
    const std::shared_ptr<BaseAb> keep = shared_from_this();
    pullBusy_ = true;
    if (!quiet) {
        loading.set(true);
        pullError.set(QString());
    }
    // Stays false until the answer is in, which keeps currentMaySync from writing recent peers
    // into a book that is being read.
    initialized = false;
    qDebug().noquote() << QStringLiteral("pull ab \"") + name() + QLatin1Char('"');
    try {
        auto reading = pullAbImpl(quiet);
        // The result of the read decides whether the book counts as loaded. A failure is logged
        // below and leaves it unloaded, so that a later unforced pullAbSteps or setCurrentName
        // tries again.
        initialized = co_await reading;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error occurred while pulling address book: ") + errorOf(e);
        initialized = false;
    }
    // Reached after success and after a caught failure alike. Without it the book would show as
    // loading, and with pullBusy_ left set no later pull would start.
    loading.set(false);
    pullBusy_ = false;
}

// Defaults for book kinds that do not override an edit: nothing changes, and false tells the
// caller that the edit did not happen.
QCoro::Task<bool> BaseAb::changeTagForPeers(QStringList, QStringList) { co_return false; }
QCoro::Task<bool> BaseAb::changeAlias(QString, QString) { co_return false; }
QCoro::Task<bool> BaseAb::changeNote(QString, QString) { co_return false; }
QCoro::Task<bool> BaseAb::changePersonalHashPassword(QString, QString) { co_return false; }
QCoro::Task<bool> BaseAb::changeSharedPassword(QString, QString) { co_return false; }
QCoro::Task<bool> BaseAb::deletePeers(QStringList) { co_return false; }
QCoro::Task<bool> BaseAb::addTags(QStringList, QMap<QString, QRgb>) { co_return false; }
QCoro::Task<bool> BaseAb::renameTag(QString, QString) { co_return false; }
QCoro::Task<bool> BaseAb::setTagColor(QString, QRgb) { co_return false; }
QCoro::Task<bool> BaseAb::deleteTag(QString) { co_return false; }
QCoro::Task<void> BaseAb::syncFromRecent(PeerList) { co_return; }

// Filters the tags of a peer about to be added down to those this book has: with only "work"
// known, ["work", "old"] becomes ["work"]. A map without tags is left as it is, and tags that are
// no list are dropped altogether.
void BaseAb::removeNonExistentTags(OrderedJson &peerMap) const {
    if (!peerMap.is_object()) return;
    auto it = peerMap.find("tags");
    if (it == peerMap.end()) return;
    if (!it->is_array()) {
        peerMap.erase("tags");
        return;
    }
    try {
        // Gathered aside and moved in once the loop has ended, so a bad tag half way never leaves
        // a partly filtered list; the handler then removes the whole key.
        OrderedJson kept = OrderedJson::array();
        for (const auto &t : *it) {
            if (!t.is_string()) throw PayloadTypeError(std::string("type error: a tag is ") + t.type_name());
            if (tagContainBy(QString::fromStdString(t.get<std::string>()))) kept.push_back(t);
        }
        *it = std::move(kept);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("removeNonExistentTags: ") + QString::fromUtf8(e.what());
        peerMap.erase("tags");
    }
}

PeerRef BaseAb::find(const QString &id) const {
    for (const PeerRef &p : peers.value())
        if (p->id == id) return p;
    return nullptr;
}

// The placeholder stores nothing. It answers an add with a text, the same form addPeersTo uses to
// report a missing book, and its pull yields false, so pullAb leaves it uninitialized.
QCoro::Task<std::optional<QString>> DummyAb::addPeers(QList<OrderedJson>) { co_return kDummyAbName; }
QCoro::Task<bool> DummyAb::pullAbImpl(bool) { co_return false; }

// ---------------------------------------------------------------- model

AbModel::AbModel(WindowStores &parent, AppInstance &instance)
    : parent_(&parent), instance_(&instance), placeholderBook_(std::make_shared<DummyAb>(*this)),
      tagSorting(shouldSortTags(instance.core())), intersectTagFilter(filterAbTagByIntersection(instance.core())),
      peersModel(
          instance.platformFFI(), instance.core(), [this] { return std::optional<PeerList>(currentAbPeers()); },
          QStringLiteral("load_address_book_peers"), QStringLiteral("address book peer")) {
    // Only the main window syncs the books with the recent sessions.
    setClock(makeQtUiClock());
}

void AbModel::setClock(std::shared_ptr<UiClock> clock) {
    // The clock drives both syncTick and the delay in checkReadded. The former timer is dropped
    // before the role is looked at, so a new clock does not double the ticks, and an instance
    // outside the main role is left without a timer.
    clock_ = std::move(clock);
    syncTimer_.reset();
    if (!instance_->isMainRole()) return;
    syncTimer_ = clock_->createTimer(false);
    syncTimer_->onTimeout = [this] { syncTick(); };
    syncTimer_->start(kSyncTickMs);
}

AbModel::~AbModel() = default;

VelmoraImpl &AbModel::core() const { return instance_->core(); }
HttpService &AbModel::http() const { return instance_->accountHttp(); }

QString AbModel::tr(const QString &key) const { return parent_->services().tr(key); }

void AbModel::showErrorToast(const QString &text) const {
    // Without a notices object the text is dropped silently.
    WindowNotices *notices = parent_->notices();
    if (!notices) return;
    ToastOptions toast;
    toast.error = true;
    notices->showToast(text, toast);
}

void AbModel::showToast(const QString &text) const {
    if (WindowNotices *notices = parent_->notices()) notices->showToast(text);
}

bool AbModel::signedIn() const { return parent_->userModel.isLogin(); }

const PeerList &AbModel::accessiblePeers() const { return parent_->groupModel.peers.value(); }

// Started without waiting, because setListPullError calls it and is no coroutine. The books may
// therefore be cleared while a pull is still under way.
void AbModel::signOut() { runDetached(signOutRefusedAccount(*parent_), QStringLiteral("sign-out after 401: ")); }

// Null for an unknown name; the placeholder is not in books_ and is not found here. Names act as
// the key, so of two equal names the first wins.
std::shared_ptr<BaseAb> AbModel::book(const QString &name) const {
    for (const auto &b : books_)
        if (b->name() == name) return b;
    return nullptr;
}

// Never null: with no matching book the placeholder stands in. Callers that wait should keep this
// shared pointer rather than the reference from current(), since the book may leave books_
// meanwhile.
std::shared_ptr<BaseAb> AbModel::currentShared() const {
    if (auto b = book(currentBookName.value())) return b;
    return placeholderBook_;
}

// An error of the list outranks one of the current book.
QString AbModel::abPullError() const {
    return listPullError.value().isEmpty() ? current().pullError.value() : listPullError.value();
}

void AbModel::addBook(std::shared_ptr<BaseAb> book) {
    books_.push_back(std::move(book));
    emit booksChanged();
}

void AbModel::removeBooksExcept(const QStringList &names) {
    // Leaving the list does not end a pull or edit that still holds the book. The signal goes out
    // only when something was removed.
    const auto removed = std::erase_if(books_, [&](const auto &b) { return !names.contains(b->name()); });
    if (removed > 0) emit booksChanged();
}

void AbModel::setListPullError(const QString &error, bool quiet, int statusCode) {
    // A quiet pull shows no error, but a 401 below still signs the account out. Callers without an
    // HTTP status pass 0, which leaves the sign-in alone.
    if (!quiet) listPullError.set(tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + tr(error));
    if (statusCode == 401) signOut();
}

// ---- pulling

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
    if (core().isDisableAb()) co_return;
    const UserModel &user = parent_->userModel;
    // Nothing is asked without a signed-in user, after a network error of the user model, or while
    // another pull runs.
    if (user.userName().isEmpty() || !user.networkError().isEmpty() || pullRunning) co_return;
    // Without force only the first pull goes through, until clearBooks resets pulledOnce.
    if (!force && pulledOnce) co_return;
    QPointer<AbModel> self(this);
    pullRunning = true;
    listPullError.set(QString());
    current().pullError.set(QString());
    try {
        auto steps = pullAbSteps(force, false);
        co_await steps;
        if (self) {
            auto refreshing = refreshTab();
            co_await refreshing;
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("pullAb: ") + errorOf(e);
    }
    // The model may have been destroyed during the waits, so its flags are touched only after this
    // check.
    if (!self) co_return;
    pullRunning = false;
    // Set after a failed pull too: later unforced calls do nothing, and a retry has to pass a
    // force value.
    pulledOnce = true;
}

QCoro::Task<void> AbModel::pullAbSteps(std::optional<ForcePullAb> force, bool quiet) {
    QPointer<AbModel> self(this);
    // With the list loaded and the current book read, no force does nothing, "current" reads just
    // that book, and "listAndCurrent" starts from the list again. Before the list is loaded, each
    // of the three goes through pullList.
    if (!force && listLoaded && current().initialized) co_return;
    qDebug().noquote() << QStringLiteral("pullAb, force: ") + forcePullAbText(force) + QStringLiteral(", quiet: ") +
                              (quiet ? QStringLiteral("true") : QStringLiteral("false"));
    if (!listLoaded || force == ForcePullAb::listAndCurrent) {
        auto listing = pullList(quiet);
        // False means that the guid request gave no go-ahead or the model is gone; listeners and
        // cache are then left as they were.
        if (!co_await listing) co_return;
    } else if (!current().initialized || force == ForcePullAb::current) {
        try {
            auto book = currentShared();
            auto pulling = book->pullAb(quiet);
            co_await pulling;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("pull current Ab error: ") + errorOf(e);
        }
    }
    if (!self) co_return;
    callbackPeerUpdate();
    // Only a complete state is stored. Saving after a failed read would replace a usable cache
    // with an unread book.
    if (listLoaded && current().initialized) saveCache();
}

QCoro::Task<bool> AbModel::pullList(bool quiet) {
    QPointer<AbModel> self(this);
    try {
        // Cleared first, because an empty guid after a request that returned true is what marks a
        // legacy server. A guid kept from an earlier pull would hide a change of server kind.
        personalGuid.reset();
        auto asking = getPersonalAbGuid(*this, quiet);
        if (!co_await asking) co_return false;
        if (!self) co_return false;
        const bool legacy = !personalGuid.has_value();
        legacyServer.set(legacy);
        // Zero means the limit is not known yet, so the settings are asked for once and not at
        // each pull.
        if (!legacy && maxPeersPerBook == 0) {
            auto settings = getAbSettings(*this, quiet);
            co_await settings;
            if (!self) co_return false;
        }
        if (legacy) {
            // A legacy server has one book. Books of the other kind left from the cache or an
            // earlier pull go, while an existing legacy book keeps its content.
            removeBooksExcept({kLegacyAbName});
            if (!book(kLegacyAbName)) addBook(std::make_shared<LegacyAb>(*this));
        } else {
            qDebug().noquote() << QStringLiteral("pull ab list");
            KeyedRecords<AbProfile> profiles;
            // The personal book is entered here and getSharedAbProfiles adds the shared ones.
            // Books whose names are missing from the result are removed afterwards.
            profiles.put(kPersonalAbName,
                         AbProfile{*personalGuid, kPersonalAbName, parent_->userModel.userName(), std::nullopt, 1});
            auto listing = getSharedAbProfiles(*this, profiles, quiet);
            co_await listing;
            if (!self) co_return false;
            QStringList names;
            for (const AbProfile &p : profiles.items()) names.push_back(p.name);
            removeBooksExcept(names);
            for (const AbProfile &p : profiles.items()) {
                // A known book is updated in place, so its peers, tags and observers survive the
                // pull. The raw pointer stays valid because books_ still owns the book.
                if (auto *known = dynamic_cast<Ab *>(book(p.name).get())) {
                    known->setSharedProfile(p);
                    continue;
                }
                addBook(std::make_shared<Ab>(*this, p, p.guid == *personalGuid));
            }
        }
        // The remembered book is applied on the first list only; later pulls keep the book chosen
        // since.
        if (!listLoaded) {
            listLoaded = true;
            trySetCurrentToLast();
        }
        // The current book may have just vanished from the list. setCurrentName sets the new name
        // before its first wait, so currentShared below already sees it. If it has also begun to
        // pull that book, the pull below returns at once through pullBusy_.
        if (!book(currentBookName.value()))
            runDetached(setCurrentName(legacy ? kLegacyAbName : kPersonalAbName), QStringLiteral("setCurrentName: "));
        auto currentBook = currentShared();
        auto pulling = currentBook->pullAb(quiet);
        co_await pulling;
        if (!self) co_return false;
        // The cache holds the personal book beside the current one, so the personal one is read
        // too when a shared book is current. It comes second, after the book on display.
        auto personal = book(kPersonalAbName);
        if (!current().isPersonal() && personal && !personal->initialized) {
            auto pullingPersonal = personal->pullAb(quiet);
            co_await pullingPersonal;
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("pull ab list error: ") + errorOf(e);
        if (self) setListPullError(errorOf(e), quiet, 0);
    }
    // Also reached after a caught error: the error is already recorded, and pullAbSteps goes on to
    // tell the listeners.
    co_return true;
}

QCoro::Task<void> AbModel::setCurrentName(QString name) {
    QPointer<AbModel> self(this);
    // An unknown name falls back to the personal book, then to the legacy one, then to an empty
    // name, for which currentShared gives the placeholder. On a legacy server, asking for a
    // removed shared book thus ends at the legacy book.
    const QString old = currentBookName.value();
    QString next;
    if (book(name)) next = name;
    else if (book(kPersonalAbName)) next = kPersonalAbName;
    else if (book(kLegacyAbName)) next = kLegacyAbName;
    currentBookName.set(next);
    auto currentBook = currentShared();
    // A book that has not been read is pulled before the tab reloads, so the tab does not show it
    // empty.
    if (!currentBook->initialized) {
        auto pulling = currentBook->pullAb(false);
        co_await pulling;
        if (!self) co_return;
    }
    auto refreshing = refreshTab();
    co_await refreshing;
    // Choosing the current book again reloads the tab but neither writes the cache nor asks for a
    // full sync.
    if (!self || next == old) co_return;
    // The new book has not received the earlier recent peers, so the next sync must ask for all of
    // them instead of just the newly stored ones.
    fullSyncPending = true;
    saveCache();
}

void AbModel::trySetCurrentToLast() {
    // A remembered name that no longer matches a book leaves the current choice untouched.
    const QString last = core().getLocalUiOption(kCurrentAbName);
    if (book(last)) currentBookName.set(last);
}

QCoro::Task<void> AbModel::refreshTab() {
    // Raises the event name that the constructor gave to peersModel, whose peers come from
    // currentAbPeers.
    EventMap event = {{"name", "load_address_book_peers"}};
    auto handling = instance_->platformFFI().tryHandle(std::move(event));
    co_await handling;
}

void AbModel::clearBooks() {
    // Once the books are gone, current() yields the placeholder even before the name is cleared.
    // The two flags at the end let an unforced pullAb run again, for instance for the next
    // account; cacheLoadTried is not reset, so the cache is not loaded a second time.
    books_.clear();
    emit booksChanged();
    currentBookName.set(QString());
    listPullError.set(QString());
    pulledOnce = false;
    listLoaded = false;
}

QCoro::Task<void> AbModel::reset() {
    QPointer<AbModel> self(this);
    qDebug().noquote() << QStringLiteral("reset ab model");
    clearBooks();
    // The address-book list must not go on showing the signed-out account's peers.
    auto refreshing = refreshTab();
    co_await refreshing;
    if (!self) co_return;
    auto clearing = core().mainClearAb();
    co_await clearing;
    // A pull under way during the waits above may have set it again.
    if (self) listLoaded = false;
}

// ---- the cache

QString AbModel::serializeCache() const {
    OrderedJson entries = OrderedJson::array();
    const QString currentName = currentBookName.value();
    for (const auto &b : books_) {
        // Only the personal and the current book are stored; other shared books are read from the
        // server when chosen.
        if (!b->isPersonal() && b->name() != currentName) continue;
        const auto *ab = dynamic_cast<const Ab *>(b.get());
        OrderedJson tagList = OrderedJson::array();
        for (const QString &t : b->tags.value()) tagList.push_back(t.toStdString());
        OrderedJson peerList = OrderedJson::array();
        for (const PeerRef &p : b->peers.value()) peerList.push_back(p->toCustomJson(b->isPersonal()));
        // Colours are stored as JSON text inside the entry. They are written as 64-bit numbers
        // because an opaque colour exceeds a signed 32-bit range: 0xFF03A9F4 is 4278430196.
        OrderedJson colors = OrderedJson::object();
        for (auto it = b->tagColors.value().begin(); it != b->tagColors.value().end(); ++it)
            colors[it.key().toStdString()] = int64_t(it.value());
        // The guid is empty for a legacy book, which has no profile.
        entries.push_back({{"guid", ab ? ab->profile().guid.toStdString() : std::string()},
                           {"name", b->name().toStdString()},
                           {"tags", std::move(tagList)},
                           {"peers", std::move(peerList)},
                           {"tag_colors", jsonText(colors).toStdString()}});
    }
    // Ties the cache to the sign-in: loadCache ignores it when the digest of the present token
    // differs. The token itself is not written.
    const QString digest = accessTokenDigest(core().mainGetLocalOption(kAccessToken));
    return jsonText({{"access_token", digest.toStdString()}, {"ab_entries", std::move(entries)}});
}

// The books are turned into text before this returns and only the writing is detached, so later
// edits do not enter this write. The handler covers failures while building the text.
void AbModel::saveCache() {
    try {
        runDetached(core().mainSaveAb(serializeCache()), QStringLiteral("ab save:"));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("ab save:") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> AbModel::loadCache() {
    // Tried once for each model, and not while the current book is already loading from the
    // server.
    if (cacheLoadTried || current().loading.value()) co_return;
    cacheLoadTried = true;
    QPointer<AbModel> self(this);
    const QString token = core().mainGetLocalOption(kAccessToken);
    if (token.isEmpty()) co_return;
    try {
        const QString text = co_await core().mainLoadAb();
        // Checked again after the wait: a pull begun meanwhile brings newer data, which the cache
        // must not overwrite.
        if (!self || current().loading.value() || pullRunning || text.isEmpty()) co_return;
        const OrderedJson cache = OrderedJson::parse(text.toStdString());
        if (!cache.is_object()) co_return;
        auto digest = cache.find("access_token");
        if (digest == cache.end() || !digest->is_string() ||
            QString::fromStdString(digest->get<std::string>()) != accessTokenDigest(token))
            co_return;
        deserializeCache(cache);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("load ab cache: ") + QString::fromUtf8(e.what());
    }
    // Also reached when decoding failed part way, since deserializeCache adds the readable books
    // before it throws.
    if (!self || books_.empty()) co_return;
    legacyServer.set(book(kLegacyAbName) != nullptr);
    trySetCurrentToLast();
    // Without a remembered book the one a pull would choose shows.
    if (!book(currentBookName.value()))
        currentBookName.set(book(kPersonalAbName) ? kPersonalAbName : book(kLegacyAbName) ? kLegacyAbName : QString());
    runDetached(refreshTab(), QStringLiteral("load_address_book_peers: "));
}

void AbModel::deserializeCache(const OrderedJson &cache) {
    // The stored cache stays: a start without the server must not cost the
    // next start its books.
    clearBooks();
    const AbCacheRead read = decodeAbCache(cache);
    for (const AbCacheEntry &entry : read.books) {
        std::shared_ptr<BaseAb> next;
        // Just enough of a profile to show the book. A shared one gets rule 1, so it does not
        // count as writable until pullList finds it by name and sets the real profile.
        if (entry.legacy) next = std::make_shared<LegacyAb>(*this);
        else
            next = std::make_shared<Ab>(*this, AbProfile{entry.guid, entry.name, QString(), std::nullopt, 1},
                                        entry.name == kPersonalAbName);
        addBook(next);
        // A field missing from the entry leaves the book's own empty value in place.
        if (entry.tags) next->tags.set(*entry.tags);
        if (entry.peers) next->peers.set(*entry.peers);
        if (entry.tagColors) next->tagColors.set(*entry.tagColors);
    }
    if (read.anyEntry) callbackPeerUpdate();
    // Thrown last, so the entries that could be read stay and loadCache merely logs the error.
    if (!read.error.empty()) throw PayloadTypeError(read.error);
}

// ---- the sync from recent sessions

bool AbModel::currentMaySync() const {
    // The placeholder is recognised by address, and an unread book is refused. A shared book takes
    // recent peers only under rule 2 or 3, the same ones addressBooksCanWrite accepts.
    const BaseAb &b = current();
    if (&b == placeholderBook_.get() || !b.initialized) return false;
    if (const auto *ab = dynamic_cast<const Ab *>(&b); ab && !ab->personal())
        return ab->profile().rule == 2 || ab->profile().rule == 3;
    return true;
}

void AbModel::syncTick() {
    // The count is taken before it is raised, so ticks 0, 6 and 12 pass: the first sync may come
    // 500 ms after the start and the next ones 3 s apart. Setting tickCount to 0 makes the next
    // tick pass.
    const int n = tickCount++;
    if (n % kSyncEveryTicks != 0) return;
    if (!signedIn() || !listLoaded || !currentMaySync()) return;
    runDetached(syncFromRecent(), QStringLiteral("_syncFromRecent: "));
}

QCoro::Task<void> AbModel::syncFromRecent() {
    // A sync may outlast the 3 s between two attempts; the later attempt is then skipped, not
    // queued.
    if (syncRunning) co_return;
    QPointer<AbModel> self(this);
    syncRunning = true;
    auto syncing = syncFromRecentWithoutLock();
    co_await syncing;
    if (self) syncRunning = false;
}

QCoro::Task<void> AbModel::syncFromRecentWithoutLock() {
    QPointer<AbModel> self(this);
    try {
        if (!shouldSyncAb(core())) co_return;
        auto asking = getRecentPeers();
        const PeerList recent = co_await asking;
        if (!self || recent.isEmpty()) co_return;
        qDebug().noquote() << QStringLiteral("sync from recent, len: ") + QString::number(recent.size());
        // Asked again because the current book may have changed or started a pull while the recent
        // peers were loading.
        if (!currentMaySync()) co_return;
        const std::shared_ptr<BaseAb> target = currentShared();
        auto syncing = target->syncFromRecent(recent);
        co_await syncing;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("_syncFromRecentWithoutLock: ") + errorOf(e);
    }
}

QCoro::Task<PeerList> AbModel::getRecentPeers() {
    QPointer<AbModel> self(this);
    try {
        // An empty list as filter asks for all recent peers, which is what a full sync needs.
        QString filter = QStringLiteral("[]");
        if (fullSyncPending) {
            // Cleared before the request, so that a full sync asked for during the wait stays
            // pending for the next round.
            fullSyncPending = false;
        } else {
            const QString stored = co_await core().mainGetNewStoredPeers();
            if (!self || stored.isEmpty()) co_return {};
            const OrderedJson ids = OrderedJson::parse(stored.toStdString());
            if (!ids.is_array()) throw PayloadTypeError("type error: the new stored peers are no list");
            // Between full syncs only what the core stored anew is asked for.
            if (ids.empty()) co_return {};
            OrderedJson idTexts = OrderedJson::array();
            // An id that is not a string is taken by its JSON text: the number 123 becomes "123".
            for (const auto &id : ids) idTexts.push_back(id.is_string() ? id.get<std::string>() : id.dump());
            filter = jsonText(idTexts);
        }
        const QString text = co_await core().mainLoadRecentPeersForAb(filter);
        if (!self || text.isEmpty()) co_return {};
        const OrderedJson list = OrderedJson::parse(text.toStdString());
        if (!list.is_array()) throw PayloadTypeError("type error: the recent peers are no list");
        PeerList out;
        for (const auto &item : list)
            if (item.is_object()) out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
        co_return out;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("getRecentPeers: ") + QString::fromUtf8(e.what());
    }
    co_return {};
}

QCoro::Task<void> AbModel::checkReadded(QStringList ids) {
    QPointer<AbModel> self(this);
    // The wait gives a deleted peer time to turn up again among the core's stored ones before it
    // is looked for.
    co_await delayOn(*clock_, kReaddCheckMs);
    if (!self || !shouldSyncAb(core())) co_return;
    for (const QString &id : ids) {
        const bool stillRecent = co_await core().mainPeerExists(id);
        if (!self) co_return;
        // The first id found again is enough: one notice is shown, a full sync is requested and
        // the remaining ids are not asked about.
        if (!stillRecent) continue;
        if (WindowNotices *notices = parent_->notices()) {
            ToastOptions toast;
            toast.fill = QColor::fromRgba(kLightBlue);
            notices->showToast(tr(QStringLiteral("synced_peer_readded_tip")), toast);
        }
        fullSyncPending = true;
        co_return;
    }
}

void AbModel::clearPullErrors() {
    listPullError.set(QString());
    current().pullError.set(QString());
}

void AbModel::callbackPeerUpdate() { peerChangeListeners_.runAll(); }

void AbModel::addPeerUpdateListener(const QString &key, std::function<void()> callback) {
    peerChangeListeners_.set(key, std::move(callback));
}

void AbModel::removePeerUpdateListener(const QString &key) { peerChangeListeners_.remove(key); }

// ---- edits

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
    std::shared_ptr<BaseAb> target;
    // No name means the current book. The pull is quiet, so no loading state shows, and it
    // replaces local assumptions with what the server now holds. A legacy book is not read again.
    if (!name) target = currentShared();
    else target = book(*name);
    if (!target || target->name() == kLegacyAbName) co_return;
    auto pulling = target->pullAb(true);
    co_await pulling;
}

QCoro::Task<bool> AbModel::editCurrent(std::function<QCoro::Task<bool>(BaseAb &)> edit, bool peersChanged,
                                       bool cached) {
    QPointer<AbModel> self(this);
    // The book is fixed before the first wait: the user may switch books while the edit runs, and
    // the change must stay with the one it was made for. The pull follows even when the edit
    // returned false.
    auto target = currentShared();
    auto editing = edit(*target);
    const bool ok = co_await editing;
    auto pulling = pullNonLegacyAfterChange();
    co_await pulling;
    if (!self) co_return ok;
    if (cached) saveCache();
    if (!peersChanged) co_return ok;
    // Signals the list although it may be the same one: an edit can change a peer in place, which
    // observers would not notice by themselves.
    target->peers.refresh();
    // The peer lists show the current book through a copy of their own:
    // without a reload a card keeps the tags, alias or note it had.
    if (target == currentShared()) {
        auto refreshing = refreshTab();
        co_await refreshing;
    }
    co_return ok;
}

QCoro::Task<bool> AbModel::addTags(QStringList tags) {
    // "Untagged" is a built-in label with a fixed colour in getCurrentAbTagColor, so it must not
    // become a real tag.
    tags.removeAll(QStringLiteral("Untagged"));
    return editCurrent([=](BaseAb &b) { return b.addTags(tags, {}); }, false);
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList tags, QString note) {
    // A duplicate id is answered with a text and nothing is sent.
    if (idContainByCurrent(id))
        co_return id + QStringLiteral(" already exists in address book ") + currentBookName.value();
    OrderedJson tagJson = OrderedJson::array();
    for (const QString &t : tags) tagJson.push_back(t.toStdString());
    OrderedJson map = {{"id", id.toStdString()}, {"alias", alias.toStdString()}, {"tags", tagJson}};
    // An empty password or note is left out of the map altogether, so the key is absent instead of
    // empty.
    if (!password.isEmpty()) map["password"] = password.toStdString();
    if (!note.isEmpty()) map["note"] = note.toStdString();
    QPointer<AbModel> self(this);
    auto adding = addPeersTo({map}, currentBookName.value());
    const std::optional<QString> result = co_await adding;
    if (self) fullSyncPending = true;
    co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(QList<OrderedJson> peerMaps, QString bookName) {
    QPointer<AbModel> self(this);
    auto target = book(bookName);
    if (!target) co_return QStringLiteral("no such addressbook: ") + bookName;
    // Changes this call's own copies, before the book sees them, so that no peer brings in a tag
    // the book does not have.
    for (OrderedJson &map : peerMaps) target->removeNonExistentTags(map);
    auto adding = target->addPeers(peerMaps);
    const std::optional<QString> result = co_await adding;
    if (!self) co_return result;
    auto pulling = pullNonLegacyAfterChange(bookName);
    co_await pulling;
    if (!self) co_return result;
    // The tab shows the current book only, so an addition to another one needs no reload.
    if (bookName == currentBookName.value()) {
        auto refreshing = refreshTab();
        co_await refreshing;
    }
    if (!self) co_return result;
    fullSyncPending = true;
    saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
    return editCurrent([=](BaseAb &b) { return b.changeTagForPeers(ids, tags); }, true);
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias) {
    return editCurrent([=](BaseAb &b) { return b.changeAlias(id, alias); }, true);
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
    // The cache holds no notes.
    return editCurrent([=](BaseAb &b) { return b.changeNote(id, note); }, true, false);
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
    QPointer<AbModel> self(this);
    bool ok = false;
    // Works on the personal book whichever book is current, and on the legacy book where there is
    // no personal one. Just the former is read again from the server.
    if (auto personal = book(kPersonalAbName)) {
        auto editing = personal->changePersonalHashPassword(id, hash);
        ok = co_await editing;
        auto pulling = personal->pullAb(true);
        co_await pulling;
    } else if (auto legacy = book(kLegacyAbName)) {
        auto editing = legacy->changePersonalHashPassword(id, hash);
        ok = co_await editing;
    }
    if (self) saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString bookName, QString id, QString password) {
    auto target = book(bookName);
    if (!target) co_return false;
    auto editing = target->changeSharedPassword(id, password);
    const bool ok = co_await editing;
    auto pulling = target->pullAb(true);
    co_await pulling;
    co_return ok;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
    QPointer<AbModel> self(this);
    auto target = currentShared();
    auto editing = target->deletePeers(ids);
    const bool ok = co_await editing;
    auto pulling = pullNonLegacyAfterChange();
    co_await pulling;
    // Comes before the check of the model because the shared pointer keeps the book alive by
    // itself.
    target->peers.refresh();
    if (!self) co_return ok;
    auto refreshing = refreshTab();
    co_await refreshing;
    if (!self) co_return ok;
    saveCache();
    // On a legacy server the sync can bring a deleted peer back, so the check runs for the
    // personal book there. It is detached because it waits two seconds, which the deletion should
    // not.
    if (legacyServer.value() && target->isPersonal()) runDetached(checkReadded(ids), QStringLiteral("re-add check: "));
    callbackPeerUpdate();
    co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
    return editCurrent([=](BaseAb &b) { return b.deleteTag(tag); }, false);
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, QRgb color) {
    return editCurrent([=](BaseAb &b) { return b.setTagColor(tag, color); }, false);
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
    QPointer<AbModel> self(this);
    auto target = currentShared();
    auto editing = target->renameTag(oldName, newName);
    const bool ok = co_await editing;
    auto pulling = pullNonLegacyAfterChange();
    co_await pulling;
    if (!self) co_return ok;
    // The tag filter must follow the new name, or it would go on selecting a tag that no longer
    // exists. The pattern matches whole names: without the anchors renaming "work" would also
    // change "homework", and without escaping "a.b" would match "axb".
    QStringList selected = target->selectedTags.value();
    selected.replaceInStrings(
        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(oldName) + QStringLiteral("$")), newName);
    target->selectedTags.set(selected);
    saveCache();
    co_return ok;
}

// ---- queries

QStringList AbModel::addressBookNames() const {
    QStringList names;
    for (const auto &b : books_) names.push_back(b->name());
    return names;
}

QStringList AbModel::addressBooksCanWrite() const {
    QStringList names;
    for (const auto &b : books_) {
        if (b->isPersonal()) {
            names.push_back(b->name());
            continue;
        }
        // A shared book read from the cache has rule 1 and is left out until a pull brings its
        // real rule.
        if (auto *ab = dynamic_cast<const Ab *>(b.get()); ab && (ab->profile().rule == 2 || ab->profile().rule == 3))
            names.push_back(b->name());
    }
    return names;
}

QStringList AbModel::idExistIn(const QString &id) const {
    QStringList names;
    for (const auto &b : books_)
        if (b->find(id)) names.push_back(b->name());
    return names;
}

QString AbModel::getPeerNote(const QString &id) const {
    // An unknown id and a peer without a note both give an empty text.
    const PeerRef p = find(id);
    return p ? p->note : QString();
}

OrderedJson AbModel::getPeerTags(const QString &id) const {
    const PeerRef p = find(id);
    return p ? p->tags : OrderedJson::array();
}

QList<Peer> AbModel::allPeers() const {
    // Copies, so changing the result does not touch the books. A peer held by two books appears
    // twice.
    QList<Peer> out;
    for (const auto &b : books_)
        for (const PeerRef &p : b->peers.value()) out.push_back(Peer::copy(*p));
    return out;
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
    try {
        const auto *ab = dynamic_cast<const Ab *>(&current());
        // A value comes back only for a shared book whose info is an object with a non-empty
        // "password" text; each other case, a wrong JSON type included, gives nullopt.
        if (!ab || ab->personal() || !ab->profile().info) return std::nullopt;
        const OrderedJson &info = *ab->profile().info;
        if (!info.is_object()) return std::nullopt;
        auto it = info.find("password");
        if (it == info.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("getdefaultSharedPassword: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

bool AbModel::isCurrentAbFull() {
    // More than a query: a full book also shows the error toast, so callers need no message of
    // their own.
    const bool full = current().isFull();
    if (full) showErrorToast(tr(QStringLiteral("exceed_max_devices")));
    return full;
}

QRgb AbModel::getCurrentAbTagColor(const QString &tag) const {
    if (tag == QLatin1String("Untagged")) return kUntaggedColor;
    const auto &colors = current().tagColors.value();
    // A colour set in the book wins. Otherwise one is derived from the tag's text and the colours
    // already in use; it is not stored, so it may change when the book's colours do.
    if (auto it = colors.constFind(tag); it != colors.constEnd()) return *it;
    std::vector<QRgb> used;
    for (QRgb c : colors) used.push_back(c);
    return str2color2(tag, used).rgba();
}

QString AbModel::translatedName(const QString &name) const {
    // Only the two fixed names are translation keys; other books show their names unchanged.
    return name == kPersonalAbName || name == kLegacyAbName ? tr(name) : name;
}

QCoro::Task<void> setShouldAsync(AbModel &model, bool on) {
    QPointer<AbModel> guard(&model);
    // Turning the option off stores "N" for a custom client and an empty text otherwise; optionOn
    // reads both as off.
    QString value;
    if (on) value = QStringLiteral("Y");
    else if (model.core().isCustomClient()) value = QStringLiteral("N");
    auto storing = model.core().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
    co_await storing;
    if (!guard) co_return;
    // The next tick syncs, and asks for every recent peer.
    model.fullSyncPending = true;
    model.tickCount = 0;
}

} // namespace velmora
