// The peer browser of the home page: the tab bar of the peer lists with the
// browser's tools on the right, and below it the list of the current tab.
#pragma once

#include "desktop/peers/peer_header_tools.h"
#include "desktop/peers/peers_view.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace velmora {

class AppInstance;
class PeerSelectionBar;
class TabDragReorder;

// Reads a stored "peer-card-ui-type": 0 big tiles, 1 small tiles, any other
// number a list; empty or not a number keeps big tiles.
int peerCardUiTypeFromOption(const QString &stored);

class PeerTabPage : public QWidget {
    Q_OBJECT
public:
    explicit PeerTabPage(AppInstance &app, QWidget *parent = nullptr);

    // A tab click: a new tab drops the cached peers of the old one; the
    // current tab is set and its list (re)loads.
    void handleTabSelection(int index);
    PeersView *currentView() const { return view_; }
    QWidget *currentBody() const { return body_; }
    QToolButton *tabButton(int index) const;
    QToolButton *selectButton() const { return select_; }
    PeerSelectionBar *selectionBar() const { return selectionBar_; }
    // The visibility menu of the tabs, as a secondary click opens it.
    QMenu *buildVisibilityMenu();
    // The tip of a tab, shown above it while the pointer rests on the tab.
    QLabel *tabTip() const { return tabTip_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Escape leaves selection mode.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void rebuildTabBar();
    void showCurrentList();
    void updateTools();
    void setSearchExpanded(bool expanded);
    // The load of a tab's list: forced for a refresh, else only when the
    // list was not loaded yet.
    void loadTab(int index, bool forced);
    void bindAbRefresh();
    QMenu *buildLayoutMenu();
    QMenu *buildSortMenu();
    void showTabTip(QToolButton *tab);

    AppInstance *app_;
    bool tabVisibleFixed_ = false;
    bool tabIndexFixed_ = false;
    QWidget *tabBar_;
    QHBoxLayout *tabRow_;
    QList<QToolButton *> tabs_;
    QLabel *tabTip_;
    TabDragReorder *drag_;
    QWidget *headerRow_;
    PeerSelectionBar *selectionBar_;
    HoverAction *searchIcon_, *select_, *layoutButton_, *sortButton_, *toggleTags_;
    RefreshButton *abRefresh_, *groupRefresh_;
    QPoint menuPos_;
    QWidget *searchBox_;
    QLineEdit *searchField_;
    QVBoxLayout *listArea_;
    QWidget *emptyArea_;
    // The body of the current tab: its list, or the account panel holding it.
    QPointer<QWidget> body_;
    QPointer<PeersView> view_;
    int viewTab_ = -1;
};

} // namespace velmora
