// The state behind the peer browser's five lists: which list is current,
// which lists this build has, which the user hid, their order, and the
// multi-selection of peers with Shift ranges. Also the browsing choices that
// every list of a window shares (search text, sort key, card layout, tag
// panel). The lists' settings survive restarts as UI options.
#pragma once

#include "common/small_functions.h"
#include "common/ui_services.h"
#include "models/peers_store.h"
#include "platform/rx.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

namespace velmora {

class VelmoraImpl;
struct UiServices;

inline constexpr int kPeerTabCount = 5;

// The card layout of every list; the number is what the option stores.
enum class PeerUiType { grid = 0, tile = 1, list = 2 };

// The sort keys, in menu order; the only valid stored "peer-sorting" values.
inline const QStringList kPeerSortTypes = {QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                           QStringLiteral("Username"), QStringLiteral("Status")};

class PeerTabModel : public QObject {
    Q_OBJECT
public:
    // Reads the stored choices and the build's flags; without a core the
    // defaults stand and nothing is stored.
    explicit PeerTabModel(VelmoraImpl *core);

    int currentTab() const { return currentTab_; }
    // Notifies only on a change; the page stores "peer-tab-index" itself.
    void setCurrentTab(int index);
    void setTabVisible(int index, bool visible);
    // Both indexes are positions among the shown tabs, as a drag-and-drop
    // list reports them (newIndex counts the dragged tab still in place).
    void reorder(int oldIndex, int newIndex);
    static QString tabTooltip(int index, const UiServices &services);

    QList<bool> isVisibleEnabled() const;
    QList<int> visibleEnabledOrderedIndexs() const;
    const QList<bool> &enabledFlags() const { return enabled_; }
    const std::array<int, kPeerTabCount> &tabOrder() const { return order_; }

    bool multiSelectionMode() const { return multiSelection_; }
    void setMultiSelectionMode(bool on);
    const PeerList &selectedPeers() const { return selected_; }
    void select(const PeerRef &peer);
    bool isPeerSelected(const QString &id) const;
    void selectAll();
    // Deferred by one turn: list views call it while they are being built.
    void setCurrentTabCachedPeers(PeerList peers);
    const PeerList &currentTabCachedPeers() const { return cached_; }
    void setShiftDown(bool down);
    bool shiftDown() const { return shiftDown_; }
    const QString &lastSelectedId() const { return lastSelectedId_; }

signals:
    void changed();

private:
    void applyFirstVisibleRule();
    void loadVisible();
    void loadOrder();
    void loadCurrentTab();
    void store(const QString &key, const QString &value);

    VelmoraImpl *core_;
    int currentTab_ = 0;
    QList<bool> enabled_;
    std::array<bool, kPeerTabCount> visible_{true, true, true, true, true};
    std::array<int, kPeerTabCount> order_{0, 1, 2, 3, 4};
    PeerList selected_;
    bool multiSelection_ = false;
    PeerList cached_;
    bool shiftDown_ = false;
    QString lastSelectedId_;
};

// The browsing choices all lists of one window share.
class PeerBrowserChoices {
public:
    explicit PeerBrowserChoices(VelmoraImpl *core) : core_(core) {}

    Rx<QString> searchText;
    Rx<PeerUiType> cardUiType{PeerUiType::grid};
    Rx<bool> hideAbTagsPanel{false};
    // Starts from the stored "peer-sorting" at first use.
    Rx<QString> &sort();

private:
    VelmoraImpl *core_;
    std::unique_ptr<Rx<QString>> sort_;
};

} // namespace velmora
