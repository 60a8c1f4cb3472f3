/*
 * Narrows and orders peer lists and decides whether a peer's tags fit a selection. matchPeers
 * applies the filter, checks the sort key, searches and then sorts, with each stage working on
 * what the one before kept. The lists hold references, so the peers themselves are neither copied
 * nor changed. The tag helpers stand apart: peerTagNames yields the list that passesTagFilter
 * takes as the peer's tags.
 */
#include "models/peer_matching.h"

#include "generated_bridge/velmora_impl.h"
#include "models/peer_tab_model.h"
#include "platform/async_util.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Sorts by a text key computed once per peer: lower-casing inside the
// comparison would redo it for every one of the n log n comparisons.
template <typename KeyOf> void sortByKey(PeerList &peers, KeyOf keyOf) {
    std::vector<std::pair<QString, PeerRef>> keyed;
    keyed.reserve(size_t(peers.size()));
    for (const auto &p : std::as_const(peers)) keyed.emplace_back(keyOf(*p), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < peers.size(); ++i) peers[i] = std::move(keyed[size_t(i)].second);
}

} // namespace

// By status, online peers come first and each group keeps its order: A offline, B online, C online
// becomes B, C, A. An unknown key sorts by the shown id.
void sortPeers(PeerList &peers, const QString &sortKey) {
    if (sortKey == QLatin1String("Status")) {
        std::stable_partition(peers.begin(), peers.end(), [](const PeerRef &p) { return p->online; });
    } else if (sortKey == QLatin1String("Remote Host")) {
        sortByKey(peers, [](const Peer &p) { return p.hostname.toLower(); });
    } else if (sortKey == QLatin1String("Username")) {
        sortByKey(peers, [](const Peer &p) { return p.username.toLower(); });
    } else {
        // QString's operator< compares UTF-16 code units, case-sensitively.
        sortByKey(peers, [](const Peer &p) { return p.getId(); });
    }
}

// The arguments are taken by value because the coroutine can suspend during the search, when
// references to the caller's objects might no longer hold.
QCoro::Task<PeerList> matchPeers(QString searchText, QString sortKey, PeerList peers, bool isRecent, PeerFilter filter,
                                 PeerTabIndex tab, VelmoraImpl *core) {
    if (filter) {
        PeerList kept;
        for (const auto &p : std::as_const(peers))
            if (filter(*p)) kept << p;
        peers = std::move(kept);
    }
    // An unknown key is replaced by the first known one and, given a core, stored without waiting
    // for the result. This happens for recent peers too, although they are not sorted.
    if (!kPeerSortTypes.contains(sortKey)) {
        sortKey = kPeerSortTypes.front();
        if (core)
            runDetached(core->setLocalUiOption(QStringLiteral("peer-sorting"), sortKey),
                        QStringLiteral("peer-sorting: "));
    }
    // Searching before sorting gives the same order (the sort is stable)
    // and sorts only the peers that are kept.
    const QString text = searchText.trimmed().toLower();
    if (!text.isEmpty()) {
        PeerList found;
        for (const auto &p : std::as_const(peers)) {
            // Peers are matched one after another, so the kept ones stay in their incoming order.
            const bool accepted = co_await matchPeer(text, *p, tab);
            if (accepted) found << p;
        }
        peers = std::move(found);
    }
    if (!isRecent) sortPeers(peers, sortKey);
    co_return peers;
}

bool passesTagFilter(const QStringList &selectedTags, const QStringList &peerTags, bool intersect) {
    if (selectedTags.isEmpty()) return true;
    QStringList realTags = selectedTags;
    const bool untagged = realTags.removeAll(QStringLiteral("Untagged")) > 0;
    if (untagged) {
        if (peerTags.isEmpty()) return true;
        // Needed because all_of over an empty list is true: with only "Untagged" selected, a
        // tagged peer would otherwise pass in intersect mode.
        if (realTags.isEmpty()) return false;
    }
    // With "a" and "b" selected, a peer tagged only "a" fails here but passes the any_of below.
    if (intersect)
        return std::all_of(realTags.begin(), realTags.end(), [&](const QString &t) { return peerTags.contains(t); });
    return std::any_of(realTags.begin(), realTags.end(), [&](const QString &t) { return peerTags.contains(t); });
}

// Tags that are not a list give an empty result, which passesTagFilter treats as untagged.
QStringList peerTagNames(const Peer &peer) {
    QStringList out;
    if (!peer.tags.is_array()) return out;
    for (const auto &t : peer.tags)
        if (t.is_string()) out << QString::fromStdString(t.get<std::string>());
    return out;
}

} // namespace velmora
