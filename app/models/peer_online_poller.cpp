#include "models/peer_online_poller.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

namespace velmora {

// Shared with the loop's frame, which outlives the poller by up to one round.
struct PeerOnlinePoller::State {
    VelmoraImpl *core;
    std::shared_ptr<UiClock> clock;
    QString storeName;
    QSet<QString> visibleIds;
    QSet<QString> lastQueriedIds;
    qint64 lastChangeMs = 0;
    qint64 lastQueryMs = 0;
    int queryCount = 0;
    bool disposed = false;
    bool active = true;
    bool publicServer = true;
    int intervalMs = kPublicIntervalMs;

    void query(const QSet<QString> &ids) {
        runDetached(core->queryOnlines(QStringList(ids.begin(), ids.end())), QStringLiteral("queryOnlines: "));
    }

    void immediateQuery(bool afterLoad) {
        if (!visibleIds.isEmpty()) {
            query(visibleIds);
            queryCount = 0;
        }
        lastQueriedIds = visibleIds;
        // Not after a load: the loop's regular re-query fires on its next
        // round too, so a set seen after scrolling is asked twice in a row.
        if (afterLoad) lastChangeMs = clock->nowMs();
        else lastQueryMs = clock->nowMs() - intervalMs;
    }

    void round() {
        const qint64 now = clock->nowMs();
        if (visibleIds == lastQueriedIds) {
            const bool allowed = active && (queryCount < kPublicRequeries || !publicServer);
            if (allowed && now - lastQueryMs >= intervalMs && !visibleIds.isEmpty()) {
                query(visibleIds);
                lastQueryMs = now;
                ++queryCount;
            }
        } else if (now - lastChangeMs > kSettleMs) {
            // A changed set is asked even without the focus.
            immediateQuery(false);
        }
    }
};

namespace {

// Only the question of the server waits on the core; the rounds run on the
// poller's own timer, so nothing is left waiting once the poller goes.
QCoro::Task<void> askServer(std::weak_ptr<PeerOnlinePoller::State> weak, VelmoraImpl *core,
                            std::function<void()> startRounds) {
    auto usingPublic = core->mainIsUsingPublicServer();
    const bool isPublic = co_await usingPublic;
    const std::shared_ptr<PeerOnlinePoller::State> s = weak.lock();
    if (!s || s->disposed) co_return;
    if (!isPublic) {
        s->publicServer = false;
        s->intervalMs = PeerOnlinePoller::kPrivateIntervalMs;
    }
    startRounds();
}

} // namespace

PeerOnlinePoller::PeerOnlinePoller(VelmoraImpl &core, std::shared_ptr<UiClock> clock, QString storeName)
    : state_(std::make_shared<State>()) {
    state_->core = &core;
    state_->clock = std::move(clock);
    state_->storeName = std::move(storeName);
    state_->lastChangeMs = state_->lastQueryMs = state_->clock->nowMs();
    // Each round waits its full pause after the one before, however long
    // that one took.
    rounds_ = state_->clock->createTimer(true);
    std::weak_ptr<State> weak = state_;
    UiTimer *timer = rounds_.get();
    rounds_->onTimeout = [weak, timer] {
        if (auto s = weak.lock(); s && !s->disposed) {
            s->round();
            timer->start(kRoundMs);
        }
    };
    auto startRounds = [weak, timer] {
        if (auto s = weak.lock(); s && !s->disposed) {
            s->round();
            timer->start(kRoundMs);
        }
    };
    runDetached(askServer(state_, &core, std::move(startRounds)), QStringLiteral("online polling: "));
}

PeerOnlinePoller::~PeerOnlinePoller() {
    state_->disposed = true;
    rounds_.reset();
}

QString PeerOnlinePoller::cardKey(const QString &peerId) const { return state_->storeName + peerId; }

QSet<QString> PeerOnlinePoller::visibleIds() const { return state_->visibleIds; }

void PeerOnlinePoller::onVisibilityChanged(const QString &cardKey, double visibleFraction) {
    QString id = cardKey;
    id.remove(state_->storeName);
    if (visibleFraction > 0.00001) state_->visibleIds.insert(id);
    else state_->visibleIds.remove(id);
    state_->lastChangeMs = state_->clock->nowMs();
}

void PeerOnlinePoller::listLoaded(const QStringList &ids) {
    state_->visibleIds = QSet<QString>(ids.begin(), ids.end());
    state_->immediateQuery(true);
}

void PeerOnlinePoller::windowFocused() {
    state_->queryCount = 0;
    state_->active = true;
}

void PeerOnlinePoller::windowBlurred() {
    state_->queryCount = kPublicRequeries;
    state_->active = false;
}

} // namespace velmora
