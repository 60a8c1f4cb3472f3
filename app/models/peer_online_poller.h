// Keeps the online dots of one peer list current: asks the core about the
// cards that are on screen, once a new set has stayed for a moment, and
// again now and then while the window has the focus; on the public server a
// set is asked only a few times, so a list left open does not load it.
#pragma once

#include "platform/clock.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {

class VelmoraImpl;

class PeerOnlinePoller {
public:
    static constexpr int kRoundMs = 300;
    static constexpr int kPublicIntervalMs = 20'000;
    static constexpr int kPrivateIntervalMs = 6'000;
    // A changed set is asked once it has been stable for longer than this.
    static constexpr int kSettleMs = 1'000;
    // Regular re-queries of one set on the public server.
    static constexpr int kPublicRequeries = 3;

    // Starts the loop: it first asks whether the public server is in use.
    // storeName is the prefix of the card keys.
    PeerOnlinePoller(VelmoraImpl &core, std::shared_ptr<UiClock> clock, QString storeName);
    // Ends the loop at its next round.
    ~PeerOnlinePoller();
    PeerOnlinePoller(const PeerOnlinePoller &) = delete;
    PeerOnlinePoller &operator=(const PeerOnlinePoller &) = delete;

    // A card (keyed by store name and peer id) shows this fraction of itself.
    void onVisibilityChanged(const QString &cardKey, double visibleFraction);
    // A new list: all of its ids count as visible and are asked at once.
    void listLoaded(const QStringList &ids);
    void windowFocused();
    void windowBlurred();

    QString cardKey(const QString &peerId) const;
    QSet<QString> visibleIds() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<UiTimer> rounds_;
};

} // namespace velmora
