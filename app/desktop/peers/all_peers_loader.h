// Every peer the client knows, gathered into one list without duplicates for
// the remote-ID field's suggestions: the address books, the accessible
// devices, the discovered and the recent peers. It follows those lists while
// they change and keeps the online dots of the offered peers fresh with an
// online query of its own, throttled and debounced.
#pragma once

#include "models/peers_store.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class UiClock;
class UiTimer;

// The first list that holds an id decides the peer's record (a copy); the
// online flag is set when any list says online. Bare recent peers (ids only)
// come last, for ids no list holds. Empty ids are skipped.
PeerList mergeAutocompletePeers(const PeerList &books, const PeerList &group, const PeerList &lan,
                                const PeerList &recent, const PeerList &bareRecent);
// The distinct non-empty ids of the peers, in order, at most 20.
QStringList autocompleteOnlineQueryIds(const PeerList &peers);
// An id among online makes its peer online, else one among offline makes it
// offline; ids in neither stay. True when a peer changed.
bool updateAutocompletePeerOnlineStates(const PeerList &peers, const QSet<QString> &offline,
                                        const QSet<QString> &online);

// The peers whose id, user, host or alias holds the typed text, case aside,
// in the peers' order. A text that is a number without its blanks (a grouped
// id) is searched without them; any other text as typed.
PeerList matchAutocompletePeers(const PeerList &peers, const QString &text);

class AllPeersLoader : public QObject {
    Q_OBJECT
public:
    // Takes a change, runs it and rebuilds the owner.
    using Rebuild = std::function<void(std::function<void()>)>;

    AllPeersLoader(AppInstance &app, std::shared_ptr<UiClock> clock);
    ~AllPeersLoader() override;

    const PeerList &peers() const { return peers_; }
    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; }

    void init(Rebuild rebuild);
    QCoro::Task<void> getAllPeers();
    void queryOnlines(const PeerList &offered);
    void clear();

    static constexpr int kDebounceMs = 300;
    static constexpr qint64 kRequeryAfterMs = 5000;
    static constexpr int kMaxQueryIds = 20;

private:
    void merge();
    void update(std::function<void()> change);
    void applyOnlineAnswer(const EventMap &event);
    QCoro::Task<void> runQuery(QStringList ids);

    QPointer<AppInstance> app_;
    std::shared_ptr<UiClock> clock_;
    PeerList peers_;
    bool loading_ = false;
    bool loaded_ = false;
    QSet<QString> lastQueriedIds_;
    std::optional<qint64> lastQueryMs_;
    std::unique_ptr<UiTimer> queryTimer_;
    PeerList offered_;
    QSet<QString> onlineIds_, offlineIds_;
    Rebuild rebuild_;
    bool cleared_ = false;
    // Watches of the two stores; replaced by init, dropped by clear.
    QPointer<QObject> storeWatch_;
};

} // namespace velmora
