// One peer list of the browser: the store's peers matched by the shared
// search text and sort key, laid out as painted cards in the chosen layout.
// The list is virtualised, so only the cards on screen are painted, and the
// cards on screen are the ones whose online state is polled.
#pragma once

#include "models/peer_matching.h"
#include "models/peer_online_poller.h"
#include "models/peer_tab_model.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;

namespace velmora {

class AppInstance;
class PeerCardDelegate;

// The rows of a list, each carrying its peer for the card delegate.
class PeerListItems : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setPeers(PeerList peers);
    const PeerList &peers() const { return peers_; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    PeerList peers_;
};

// The cell a card takes in a layout: the card and the gaps right of and
// below it (a list row also keeps the gap above the next row). The portal's
// compact grid has cells of its own (OrvoManualPeerGrid).
QSize peerCellSize(PeerUiType layout, int viewportWidth);

class PeersView : public QWidget {
    Q_OBJECT
public:
    // store may be null: a list this build has no records for shows "Empty".
    PeersView(AppInstance &app, PeerTabIndex tab, Peers *store, PeerFilter filter, std::shared_ptr<UiClock> clock,
              QWidget *parent = nullptr);
    ~PeersView() override;

    PeerTabIndex tab() const { return tab_; }
    QListView *listView() const;
    // The peers laid out now, in order.
    const PeerList &shownPeers() const { return items_.peers(); }
    bool isEmptyShown() const;
    QString emptyTipText() const;
    PeerOnlinePoller &poller() { return *poller_; }
    PeerCardDelegate &delegate() { return *delegate_; }

    // The translation key of an empty store's tip.
    static QString emptyTipKey(const QString &loadEvent);
    // Matches the store's peers again: what the filter reads has changed.
    void refilter();

signals:
    // After every new match (the page shows "Select" only with peers).
    void shownChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void storeChanged();
    QCoro::Task<void> rematch();
    void applyLayout();
    // Inside the portal's manual-connection area big tiles are its compact grid.
    bool compactGrid() const;
    // The portal's grid over the area the view wraps within; its viewport
    // reaches one gap past the visible row, so that the tiles span the row
    // from edge to edge.
    void applyCompactGrid();
    void reportVisibility();
    void watchWindow();

    AppInstance *app_;
    PeerTabIndex tab_;
    QPointer<Peers> store_;
    PeerFilter filter_;
    UpdateEvent lastEvent_ = UpdateEvent::load;
    int generation_ = 0;
    PeerListItems items_;
    class CardList;
    CardList *list_;
    PeerCardDelegate *delegate_;
    QStackedLayout *stack_;
    QWidget *emptyPage_, *busyPage_;
    QLabel *emptyTip_;
    std::unique_ptr<PeerOnlinePoller> poller_;
    QSet<QString> onScreen_;
    QPointer<QWidget> watchedWindow_;
};

// The list of a tab with its store, filter and card class; the first three
// tabs ask the core to load their lists (Discovered also starts a scan).
PeersView *buildPeersView(AppInstance &app, PeerTabIndex tab, QWidget *parent);

} // namespace velmora
