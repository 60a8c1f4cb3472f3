/*
 * Keeps the choices behind the five peer lists and works out which tabs to show and which peers
 * are selected. The constructor combines the build's switches with the stored visibility, order
 * and current tab, then moves the current tab to a shown one if there is any. Hiding or reordering
 * a tab changes the members first, then writes the option without waiting and emits changed().
 * Shift ranges are measured by position in the cached list, so that list has to be handed over
 * first.
 */
#include "models/peer_tab_model.h"

#include "common/ui_services.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora {

namespace {

const QString kTabIndexKey = QStringLiteral("peer-tab-index");
const QString kTabVisibleKey = QStringLiteral("peer-tab-visible");
const QString kTabOrderKey = QStringLiteral("peer-tab-order");

// The stored list of a tab option, or why it cannot be used.
struct StoredList {
    nlohmann::json list;
    QString error;
};

StoredList readStoredList(const QString &text) {
    const nlohmann::json decoded = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (decoded.is_discarded()) return {{}, QStringLiteral("not JSON: ") + text};
    if (!decoded.is_array()) return {{}, QStringLiteral("not a list: ") + text};
    if (decoded.size() != kPeerTabCount)
        return {{}, QStringLiteral("%1 elements instead of %2").arg(decoded.size()).arg(kPeerTabCount)};
    return {decoded, {}};
}

} // namespace

PeerTabModel::PeerTabModel(VelmoraImpl *core) : core_(core) {
    // Without a core each flag comes out true. Disabled accounts take ab and group with them,
    // whatever their own switches say.
    const bool discovery = !core || core->mainGetLocalOption(QStringLiteral("disable-discovery-panel")) != "Y";
    const bool account = !core || !core->isDisableAccount();
    const bool ab = account && !(core && core->isDisableAb());
    const bool group = account && !(core && core->isDisableGroupPanel());
    enabled_ = {true, true, discovery, ab, group};
    if (!core) return;
    // The rule at the end reads visibility, order and current tab, so all three must be loaded
    // before it.
    loadVisible();
    loadOrder();
    loadCurrentTab();
    applyFirstVisibleRule();
}

void PeerTabModel::loadVisible() {
    const QString text = core_->getLocalUiOption(kTabVisibleKey);
    if (text.isEmpty()) return;
    const StoredList stored = readStoredList(text);
    if (!stored.error.isEmpty()) {
        qDebug().noquote() << QStringLiteral("failed to get peer tab visible list:") + stored.error;
        return;
    }
    // Each element stands on its own: a wrong one keeps that tab's default.
    for (int i = 0; i < kPeerTabCount; ++i)
        if (stored.list[i].is_boolean()) visible_[i] = stored.list[i].get<bool>();
}

// All or nothing, unlike the visibility list: one bad element keeps the whole default order.
void PeerTabModel::loadOrder() {
    const QString text = core_->getLocalUiOption(kTabOrderKey);
    if (text.isEmpty()) return;
    StoredList stored = readStoredList(text);
    std::array<int, kPeerTabCount> order{};
    if (stored.error.isEmpty()) {
        for (int i = 0; i < kPeerTabCount && stored.error.isEmpty(); ++i) {
            if (!stored.list[i].is_number_integer())
                stored.error = QStringLiteral("not a whole number: ") + QString::fromStdString(stored.list[i].dump());
            else order[i] = stored.list[i].get<int>();
        }
    }
    if (stored.error.isEmpty()) {
        // Sorted, a valid order reads 0 to 4: [0,2,1,4,3] passes, while [0,1,1,3,4] fails because
        // position 2 holds 1. reorder() and visibleEnabledOrderedIndexs() count on each tab being
        // there exactly once.
        auto sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < kPeerTabCount; ++i)
            if (sorted[i] != i) stored.error = QStringLiteral("not an order of the tabs: ") + text;
    }
    if (!stored.error.isEmpty()) {
        qDebug().noquote() << QStringLiteral("failed to get peer tab order list: ") + stored.error;
        return;
    }
    order_ = order;
}

void PeerTabModel::loadCurrentTab() {
    bool ok = false;
    const int index = core_->getLocalUiOption(kTabIndexKey).toInt(&ok);
    // A missing option or one that is no number leaves ok false and gives tab 0, as does a number
    // outside 0 to 4.
    currentTab_ = ok && index >= 0 && index < kPeerTabCount ? index : 0;
}

// With no tab shown at all, the current one stays as it is.
void PeerTabModel::applyFirstVisibleRule() {
    const QList<int> shown = visibleEnabledOrderedIndexs();
    if (!shown.isEmpty() && !shown.contains(currentTab_)) currentTab_ = shown.front();
}

void PeerTabModel::store(const QString &key, const QString &value) {
    if (!core_) return;
    runDetached(core_->setLocalUiOption(key, value), QStringLiteral("store %1: ").arg(key));
}

QList<bool> PeerTabModel::isVisibleEnabled() const {
    QList<bool> out;
    for (int i = 0; i < kPeerTabCount; ++i) out << (visible_[i] && enabled_[i]);
    return out;
}

QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
    const QList<bool> shown = isVisibleEnabled();
    QList<int> out;
    for (int index : order_)
        if (shown[index]) out << index;
    return out;
}

void PeerTabModel::setCurrentTab(int index) {
    if (index == currentTab_) return;
    currentTab_ = index;
    emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
    if (index < 0 || index >= kPeerTabCount || visible_[index] == visible) return;
    visible_[index] = visible;
    // Only a tab the bar shows can become current: showing a tab the build
    // lacks leaves the current one alone.
    if (index == currentTab_ && !visible) applyFirstVisibleRule();
    else if (visible && visibleEnabledOrderedIndexs() == QList<int>{index}) currentTab_ = index;
    // The user's own flags are stored, not those combined with the build's, so a choice about a
    // tab this build lacks is kept.
    nlohmann::json flags = nlohmann::json::array();
    for (bool v : visible_) flags.push_back(v);
    store(kTabVisibleKey, QString::fromStdString(flags.dump()));
    emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
    // The reported position still counts the dragged tab, so a move to the right is one less
    // without it: 0 dropped at 3 ends at position 2.
    if (oldIndex < newIndex) --newIndex;
    const QList<int> shown = visibleEnabledOrderedIndexs();
    if (oldIndex < 0 || oldIndex >= shown.size() || newIndex < 0 || newIndex >= shown.size()) return;
    const int moved = shown[oldIndex];
    const int target = shown[newIndex];
    QList<int> order(order_.begin(), order_.end());
    const auto from = order.indexOf(moved);
    // Taken before the removal, so a tab moved right lands just after its target and one moved
    // left just before it. With tab 2 hidden in the order 0,1,2,3,4, a drag from 0 to 3 targets
    // tab 3 and gives 1,2,3,0,4.
    const auto to = order.indexOf(target);
    order.removeAt(from);
    order.insert(to, moved);
    std::copy(order.begin(), order.end(), order_.begin());
    store(kTabOrderKey, QString::fromStdString(nlohmann::json(order_).dump()));
    emit changed();
}

QString PeerTabModel::tabTooltip(int index, const UiServices &services) {
    static const char *const keys[kPeerTabCount] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                                    "Accessible devices"};
    if (index < 0 || index >= kPeerTabCount) return QString::number(index);
    return services.tr(QString::fromLatin1(keys[index]));
}

void PeerTabModel::setMultiSelectionMode(bool on) {
    multiSelection_ = on;
    if (!on) {
        selected_.clear();
        lastSelectedId_.clear();
    }
    emit changed();
}

bool PeerTabModel::isPeerSelected(const QString &id) const {
    return std::any_of(selected_.begin(), selected_.end(), [&](const PeerRef &p) { return p->id == id; });
}

void PeerTabModel::select(const PeerRef &peer) {
    if (!multiSelection_ || !peer) return;
    QStringList ids;
    for (const PeerRef &p : cached_) ids << p->id;
    const auto clicked = ids.indexOf(peer->id);
    const auto anchor = ids.indexOf(lastSelectedId_);
    // The range runs from the last clicked peer to this one, whose state decides: with a to e
    // cached, b clicked last and d unselected, b, c and d become selected; had d been selected,
    // all three would be dropped. If either end is not cached, the click toggles one peer.
    if (shiftDown_ && clicked >= 0 && anchor >= 0) {
        const auto first = std::min(clicked, anchor);
        const auto last = std::max(clicked, anchor);
        const QStringList range = ids.mid(first, last - first + 1);
        if (isPeerSelected(peer->id)) {
            selected_.removeIf([&](const PeerRef &p) { return range.contains(p->id); });
        } else {
            for (auto i = first; i <= last; ++i)
                if (!isPeerSelected(ids[i])) selected_ << cached_[i];
        }
    } else if (isPeerSelected(peer->id)) {
        selected_.removeIf([&](const PeerRef &p) { return p->id == peer->id; });
    } else {
        selected_ << peer;
    }
    // The anchor moves on deselecting too.
    lastSelectedId_ = peer->id;
    emit changed();
}

void PeerTabModel::selectAll() {
    // Replaces the selection, so selected peers outside the cached list drop out.
    selected_ = cached_;
    emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(PeerList peers) {
    // The model is the timer's context, so the call is dropped if the model goes first. Only a
    // switch between empty and filled is announced: going from 3 peers to 5 stays silent.
    QTimer::singleShot(0, this, [this, peers = std::move(peers)] {
        const bool wasEmpty = cached_.isEmpty();
        cached_ = peers;
        if (wasEmpty != cached_.isEmpty()) emit changed();
    });
}

void PeerTabModel::setShiftDown(bool down) {
    if (down == shiftDown_) return;
    shiftDown_ = down;
    if (multiSelection_) emit changed();
}

Rx<QString> &PeerBrowserChoices::sort() {
    // Read once: later calls give the same object, so a later change of the stored option is not
    // picked up here.
    if (!sort_)
        sort_ =
            std::make_unique<Rx<QString>>(core_ ? core_->getLocalUiOption(QStringLiteral("peer-sorting")) : QString());
    return *sort_;
}

} // namespace velmora
