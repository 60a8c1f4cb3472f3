// The window's address books: every book the signed-in account can see on
// the account server, keyed by name in the order they were listed, with one
// of them current. The model decides when the list and the books are pulled,
// keeps the errors the panel shows, runs every edit on the right book and
// then re-reads that book, and answers the queries of cards and dialogs.
#pragma once

#include "models/keyed_callbacks.h"
#include "models/peers_store.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class AppInstance;
class HttpService;
class VelmoraImpl;
class WindowStores;
struct HttpResponse;

// What a forced pull fetches: the book list and then the current book, or
// the current book alone.
enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.listAndCurrent", "ForcePullAb.current", or "null" for none.
QString forcePullAbText(std::optional<ForcePullAb> force);

inline const QString kPersonalAbName = QStringLiteral("My address book");
inline const QString kLegacyAbName = QStringLiteral("Legacy address book");
inline const QString kDummyAbName = QStringLiteral("dummpy");

class AbModel;

// One address book. The defaults are those of a book that cannot be edited:
// every edit changes nothing and reports false.
class BaseAb : public QObject, public std::enable_shared_from_this<BaseAb> {
    Q_OBJECT
public:
    explicit BaseAb(AbModel &model) : model_(&model) {}

    Rx<PeerList> peers;
    Rx<QStringList> tags;
    Rx<QMap<QString, QRgb>> tagColors;
    Rx<QStringList> selectedTags;
    Rx<QString> pullError;
    Rx<QString> pushError;
    // A pull that shows itself runs.
    Rx<bool> loading{false};
    // The last completed pull succeeded; false while one runs.
    bool initialized = false;

    virtual QString name() const = 0;
    bool isPersonal() const { return name() == kPersonalAbName || name() == kLegacyAbName; }

    // Pulls once at a time: a pull asked for while one runs returns at once.
    // Quiet pulls show no loading flag and no error.
    QCoro::Task<void> pullAb(bool quiet);
    bool pullBusy() const { return pullBusy_; }

    // Each edit reports failure by its result and never throws.
    // addPeers answers none on success, else the error text.
    virtual QCoro::Task<std::optional<QString>> addPeers(QList<OrderedJson> peerMaps) = 0;
    virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
    virtual QCoro::Task<bool> changeAlias(QString id, QString alias);
    virtual QCoro::Task<bool> changeNote(QString id, QString note);
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
    virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password);
    virtual QCoro::Task<bool> deletePeers(QStringList ids);
    // Colours not given for a tag are derived from its name.
    virtual QCoro::Task<bool> addTags(QStringList tags, QMap<QString, QRgb> colors);
    virtual QCoro::Task<bool> renameTag(QString oldName, QString newName);
    virtual QCoro::Task<bool> setTagColor(QString tag, QRgb color);
    virtual QCoro::Task<bool> deleteTag(QString tag);
    // Takes over what recent sessions learnt about the book's peers.
    virtual QCoro::Task<void> syncFromRecent(PeerList recent);
    virtual bool isFull() const = 0;

    // Cuts a peer map's "tags" down to the tags of this book, in their order;
    // a "tags" value that is no list is removed.
    void removeNonExistentTags(OrderedJson &peerMap) const;
    bool tagContainBy(const QString &tag) const { return tags.value().contains(tag); }
    // The first peer with the id, or none.
    PeerRef find(const QString &id) const;

protected:
    // Reads the book; true when it was read completely.
    virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;

    QPointer<AbModel> model_;

private:
    bool pullBusy_ = false;
};

// Stands in as the current book while no loaded book is current.
class DummyAb : public BaseAb {
    Q_OBJECT
public:
    using BaseAb::BaseAb;
    QString name() const override { return kDummyAbName; }
    QCoro::Task<std::optional<QString>> addPeers(QList<OrderedJson> peerMaps) override;
    bool isFull() const override { return false; }

protected:
    QCoro::Task<bool> pullAbImpl(bool quiet) override;
};

class AbModel : public QObject {
    Q_OBJECT
    // First: the address-book store reads the current book while it is made.
    WindowStores *parent_;
    AppInstance *instance_;
    std::vector<std::shared_ptr<BaseAb>> books_;
    std::shared_ptr<DummyAb> placeholderBook_;

public:
    AbModel(WindowStores &parent, AppInstance &instance);
    ~AbModel() override;

    // ---- state ----
    // The loaded books in the order they were added.
    const std::vector<std::shared_ptr<BaseAb>> &books() const { return books_; }
    std::shared_ptr<BaseAb> book(const QString &name) const;
    Rx<QString> currentBookName;
    Rx<QString> listPullError;
    Rx<bool> legacyServer{false};
    Rx<bool> tagSorting{false};
    Rx<bool> intersectTagFilter{false};
    std::optional<QString> personalGuid;
    // The next sync from recent sessions asks for every recent peer.
    bool fullSyncPending = true;
    // A sync from recent sessions runs.
    bool syncRunning = false;
    // Ticks of the sync timer so far.
    int tickCount = 0;
    bool pulledOnce = false;
    bool listLoaded = false;
    bool pullRunning = false;
    // The server's limit of peers in one book; below 1 means none.
    int maxPeersPerBook = 0;
    // The cache was read (or found to be none of this account's).
    bool cacheLoadTried = false;
    // The current book's peers as the peer views list them.
    Peers peersModel;

    // ---- the current book ----
    BaseAb &current() const { return *currentShared(); }
    std::shared_ptr<BaseAb> currentShared() const;
    const PeerList &currentAbPeers() const { return current().peers.value(); }
    const QStringList &currentAbTags() const { return current().tags.value(); }
    const QStringList &selectedTags() const { return current().selectedTags.value(); }
    bool currentAbLoading() const { return current().loading.value(); }
    QString currentAbPushError() const { return current().pushError.value(); }
    QString abPullError() const;
    bool currentAbEmpty() const { return current().peers.value().isEmpty() && current().tags.value().isEmpty(); }

    // ---- pulling and selection ----
    // Pulls as forced; without force only when nothing was pulled yet or
    // the current book is not read. Never fails towards the caller.
    QCoro::Task<void> pullAb(std::optional<ForcePullAb> force);
    QCoro::Task<void> setCurrentName(QString name);
    // Makes the book remembered as "current-ab-name" current when it is loaded.
    void trySetCurrentToLast();
    // Forgets the books (sign-out, or 401), and the core's cache of them.
    QCoro::Task<void> reset();
    // Shows the cached books of the signed-in account until the first pull
    // brings the server's; read once per model.
    QCoro::Task<void> loadCache();
    // Keeps the personal books and the current one through the core.
    // Started, not waited for.
    void saveCache();
    // The sync timer's clock (the window's by default; a hand-driven one in
    // tests). Only the main window has the timer.
    void setClock(std::shared_ptr<UiClock> clock);
    // One tick of the sync timer.
    void syncTick();
    // The current book takes what the recent sessions learnt; once at a time.
    QCoro::Task<void> syncFromRecent();
    // The recent peers to sync: all after a change that asks for a full
    // sync, else those the core stored anew.
    QCoro::Task<PeerList> getRecentPeers();

    // ---- edits ----
    QCoro::Task<bool> addTags(QStringList tags);
    QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                       QString note);
    QCoro::Task<std::optional<QString>> addPeersTo(QList<OrderedJson> peerMaps, QString bookName);
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
    QCoro::Task<bool> changeAlias(QString id, QString alias);
    QCoro::Task<bool> changeNote(QString id, QString note);
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
    QCoro::Task<bool> changeSharedPassword(QString bookName, QString id, QString password);
    QCoro::Task<bool> deletePeers(QStringList ids);
    QCoro::Task<bool> deleteTag(QString tag);
    QCoro::Task<bool> setTagColor(QString tag, QRgb color);
    QCoro::Task<bool> renameTag(QString oldName, QString newName);
    void unsetSelectedTags() { current().selectedTags.set({}); }
    void clearPullErrors();

    // ---- queries ----
    QStringList addressBookNames() const;
    // The books the user may add peers to: personal, legacy, and shared
    // books with the right to write (rule 2) or full control (rule 3).
    QStringList addressBooksCanWrite() const;
    bool idContainByCurrent(const QString &id) const { return current().find(id) != nullptr; }
    QStringList idExistIn(const QString &id) const;
    PeerRef find(const QString &id) const { return current().find(id); }
    QString getPeerNote(const QString &id) const;
    OrderedJson getPeerTags(const QString &id) const;
    // Copies of every book's peers, book after book.
    QList<Peer> allPeers() const;
    std::optional<QString> getdefaultSharedPassword() const;
    // Shows why when the current book is full.
    bool isCurrentAbFull();
    QRgb getCurrentAbTagColor(const QString &tag) const;
    QString translatedName(const QString &name) const;

    // ---- listeners of changed book contents ----
    void addPeerUpdateListener(const QString &key, std::function<void()> callback);
    void removePeerUpdateListener(const QString &key);

    // ---- what the books use of the model ----
    VelmoraImpl &core() const;
    HttpService &http() const;
    QString tr(const QString &key) const;
    void showErrorToast(const QString &text) const;
    void showToast(const QString &text) const;
    bool signedIn() const;
    // The devices of the accessible-devices list, which fill what a book's
    // peer lacks.
    const PeerList &accessiblePeers() const;
    // Raises the current book's reload event, so that the peer views take
    // its peers again.
    QCoro::Task<void> refreshTab();
    // A failed list request: shown unless quiet; 401 signs the user out.
    void setListPullError(const QString &error, bool quiet, int statusCode);
    // Signs the account out and forgets its books and devices.
    void signOut();

signals:
    // The set or order of the books changed.
    void booksChanged();

private:
    QCoro::Task<void> pullAbSteps(std::optional<ForcePullAb> force, bool quiet);
    QCoro::Task<bool> pullList(bool quiet);
    QCoro::Task<void> syncFromRecentWithoutLock();
    // Whether the current book may take what recent sessions learnt: a read
    // book that is not the placeholder, and a shared one only with the
    // right to write.
    bool currentMaySync() const;
    // 2 s after deleting from the legacy book: tells that a deleted peer
    // still among the recent sessions comes back with the next full sync.
    QCoro::Task<void> checkReadded(QStringList ids);
    QString serializeCache() const;
    void deserializeCache(const OrderedJson &cache);
    // Forgets the books without deleting the stored cache.
    void clearBooks();
    QCoro::Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
    // Runs an edit of the current book, then re-reads that book from the
    // server; peersChanged tells the book's watchers afterwards.
    // Unless cached is false the cache is written afterwards.
    QCoro::Task<bool> editCurrent(std::function<QCoro::Task<bool>(BaseAb &)> edit, bool peersChanged,
                                  bool cached = true);
    void callbackPeerUpdate();
    void removeBooksExcept(const QStringList &names);
    void addBook(std::shared_ptr<BaseAb> book);
    KeyedCallbacks peerChangeListeners_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> syncTimer_;
};

// The local options of the address book ("Y" means on).
bool shouldSyncAb(VelmoraImpl &core);
bool filterAbTagByIntersection(VelmoraImpl &core);
bool shouldSortTags(VelmoraImpl &core);
// Turns the sync from recent sessions on or off; the next sync is a full one.
QCoro::Task<void> setShouldAsync(AbModel &model, bool on);

} // namespace velmora
