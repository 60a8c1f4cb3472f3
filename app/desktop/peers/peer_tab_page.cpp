/*
 * Builds the peer browser's page: a header with tabs, search and tools, and below it the list of
 * the current tab. The shared window stores hold the state. When PeerTabModel signals a change,
 * rebuild() draws the tab bar anew, swaps the list if the tab is another one and decides which
 * tools show. While peers are being selected, the selection bar takes the header's place. The
 * chosen tab, layout and sort order are also saved through the core as local options, in detached
 * tasks that the page does not wait for.
 */
#include "desktop/peers/peer_tab_page.h"

#include "common/option_helpers.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "desktop/peers/address_book.h"
#include "desktop/peers/my_group.h"
#include "desktop/peers/peer_header_tools.h"
#include "desktop/peers/peer_selection_bar.h"
#include "desktop/peers/peer_tab_icons.h"
#include "desktop/peers/peer_tool_icons.h"
#include "desktop/peers/peers_view.h"
#include "desktop/peers/tab_drag_reorder.h"
#include "desktop/session_notices.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

UiServices servicesOf(AppInstance &app) { return app.globalFFI().uiServices(); }

// A tab's name, as the model's tabTooltip gives it; the names are spelled
// out as keys here so that the wording check sees what the bar shows.
QString tabLabel(int index, const UiServices &services) {
    // Filled once and kept as untranslated keys in the order of the tab indexes; the translation
    // is looked up on each call, so it can follow a language change.
    static const QString names[kPeerTabCount] = {textKey("Recent sessions"), textKey("Favorites"),
                                                 textKey("Discovered"), textKey("Address book"),
                                                 textKey("Accessible devices")};
    if (index < 0 || index >= kPeerTabCount) return PeerTabModel::tabTooltip(index, services);
    return services.tr(names[index]);
}

// Menus whose check entries stay open when chosen, so several can be changed.
class StayOpenMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    // Triggers a checkable entry itself and returns, because QMenu's own handling of the release
    // would close the menu. Disabled and plain entries take the usual way.
    void mouseReleaseEvent(QMouseEvent *e) override {
        QAction *action = activeAction();
        if (action && action->isEnabled() && action->isCheckable()) {
            action->trigger();
            return;
        }
        QMenu::mouseReleaseEvent(e);
    }
};

QToolButton *toolButton(QWidget *parent, QStyle::StandardPixmap icon, const QString &tip, const char *name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tip);
    return b;
}

HoverAction *tool(QWidget *parent, PeerToolIcon icon, const QString &tip, const char *name, std::function<void()> onTap,
                  HoverActionOptions options = {}) {
    auto *b = new HoverAction(icon, std::move(onTap), tip, parent, std::move(options));
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The list case leaves the switch and shares the last return, so a value outside the enum gets the
// list icon too. Without a default, a compiler can warn when a layout is added and not handled
// here.
PeerToolIcon layoutIcon(PeerUiType layout) {
    switch (layout) {
    case PeerUiType::grid:
        return PeerToolIcon::gridLayout;
    case PeerUiType::tile:
        return PeerToolIcon::tileLayout;
    case PeerUiType::list:
        break;
    }
    return PeerToolIcon::listLayout;
}

} // namespace

// Turns the stored text into a layout number. An empty text, "abc" and "0" give grid, " 1 " gives
// tile after trimming, and other numbers such as "2" or "-3" give list.
int peerCardUiTypeFromOption(const QString &stored) {
    bool ok = false;
    const int n = stored.trimmed().toInt(&ok);
    if (!ok || n == 0) return int(PeerUiType::grid);
    return n == 1 ? int(PeerUiType::tile) : int(PeerUiType::list);
}

PeerTabPage::PeerTabPage(AppInstance &app, QWidget *parent) : QWidget(parent), app_(&app) {
    setObjectName(QStringLiteral("PeerTabPage"));
    WindowStores &stores = app.windowStores();
    VelmoraImpl &core = app.core();
    const UiServices services = servicesOf(app);
    tabVisibleFixed_ = isOptionFixed(app, QStringLiteral("peer-tab-visible"));
    tabIndexFixed_ = isOptionFixed(app, QStringLiteral("peer-tab-index"));
    const QString storedLayout = core.getLocalUiOption(QStringLiteral("peer-card-ui-type"));
    // An empty option leaves the store's layout alone; without this check it would be read as grid
    // and overwrite it.
    if (!storedLayout.isEmpty()) stores.peerBrowser.cardUiType.set(PeerUiType(peerCardUiTypeFromOption(storedLayout)));
    // Only the exact text "Y" hides the panel; an unset option shows it.
    stores.peerBrowser.hideAbTagsPanel.set(core.mainGetLocalOption(QStringLiteral("hideAbTagsPanel")) == "Y");

    auto *column = new QVBoxLayout(this);
    // In line with the connection box above.
    column->setContentsMargins(20, 8, 20, 0);
    headerRow_ = new QWidget(this);
    auto *header = new QHBoxLayout(headerRow_);
    header->setContentsMargins(0, 0, 0, 0);
    column->addWidget(headerRow_);
    selectionBar_ = new PeerSelectionBar(app, this);
    column->addWidget(selectionBar_);
    tabBar_ = new QWidget(this);
    tabBar_->setObjectName(QStringLiteral("peerTabBar"));
    tabRow_ = new QHBoxLayout(tabBar_);
    tabRow_->setContentsMargins(0, 0, 0, 0);
    // The filter catches the right press that opens the visibility menu, here and on emptyArea_
    // below.
    tabBar_->installEventFilter(this);
    // A child of the page, but a window of its own through the Qt::ToolTip flag, so showTabTip()
    // can place it outside the page's bounds.
    tabTip_ = new QLabel(this, Qt::ToolTip);
    tabTip_->setObjectName(QStringLiteral("peerTabTip"));
    tabTip_->setTextFormat(Qt::PlainText);
    tabTip_->setForegroundRole(QPalette::ToolTipText);
    tabTip_->setBackgroundRole(QPalette::ToolTipBase);
    tabTip_->setAutoFillBackground(true);
    tabTip_->setMargin(4);
    tabTip_->hide();
    drag_ = new TabDragReorder(tabRow_, this);
    // The drag only reports the move. The model keeps the order, and rebuildTabBar() takes the
    // buttons' order from there.
    connect(drag_, &TabDragReorder::reordered, this,
            [this](int from, int to) { app_->windowStores().peerTabModel.reorder(from, to); });
    onRebuild(tabBar_, [this] { rebuildTabBar(); });
    header->addWidget(tabBar_);
    header->addStretch(1);

    HoverActionOptions hinted;
    hinted.role = QPalette::PlaceholderText;
    searchIcon_ = tool(
        this, PeerToolIcon::search, services.tr("Search"), "peerSearch", [this] { setSearchExpanded(true); }, hinted);
    header->addWidget(searchIcon_);
    searchBox_ = new QWidget(this);
    searchBox_->setFixedWidth(140);
    auto *searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(4, 0, 0, 0);
    searchField_ = new QLineEdit(searchBox_);
    searchField_->setObjectName(QStringLiteral("peerSearchField"));
    searchField_->setFrame(false);
    livePlaceholder(services, searchField_, QStringLiteral("Search ID"));
    searchField_->setText(stores.peerBrowser.searchText());
    // textEdited comes from typing only, not from setText() or clear(). That is why the close
    // button below has to empty the store itself.
    connect(searchField_, &QLineEdit::textEdited, this,
            [this](const QString &text) { app_->windowStores().peerBrowser.searchText.set(text); });
    searchRow->addWidget(searchField_, 1);
    auto *close = tool(searchBox_, PeerToolIcon::close, services.tr("Close"), "peerSearchClose", [this] {
        searchField_->clear();
        app_->windowStores().peerBrowser.searchText.set({});
        setSearchExpanded(false);
    });
    searchRow->addWidget(close);
    header->addWidget(searchBox_);
    setSearchExpanded(false);

    // Reads the current tab when pressed, not when the page is built, so both refresh buttons can
    // share it.
    const auto forceLoad = [this] { loadTab(app_->windowStores().peerTabModel.currentTab(), true); };
    abRefresh_ = new RefreshButton(forceLoad, services.tr("Refresh"), this);
    abRefresh_->setObjectName(QStringLiteral("peerAbRefresh"));
    header->addWidget(abRefresh_);
    groupRefresh_ = new RefreshButton(forceLoad, services.tr("Refresh"), this);
    groupRefresh_->setObjectName(QStringLiteral("peerGroupRefresh"));
    header->addWidget(groupRefresh_);
    // The group list has a single loading flag, so binding it once is enough, unlike the address
    // book's below.
    groupRefresh_->bindLoading(stores.groupModel.groupLoading);
    bindAbRefresh();
    stores.abModel.currentBookName.subscribe(this, [this](const QString &) { bindAbRefresh(); });
    connect(&stores.abModel, &AbModel::booksChanged, this, &PeerTabPage::bindAbRefresh);

    select_ = tool(this, PeerToolIcon::select, services.tr("Select"), "peerSelect",
                   [this] { app_->windowStores().peerTabModel.setMultiSelectionMode(true); });
    header->addWidget(select_);
    // The menus open where the press was.
    HoverActionOptions pressedAt;
    // Runs before the tap handler, which then opens its menu at menuPos_. The layout and the sort
    // button share the field, as each press writes it anew.
    pressedAt.onTapDown = [this](QPoint pos) { menuPos_ = pos; };
    layoutButton_ = tool(
        this, layoutIcon(stores.peerBrowser.cardUiType()), services.tr("Change view"), "peerLayout",
        [this] { buildLayoutMenu()->popup(menuPos_); }, pressedAt);
    // The icon follows the store and not the menu, so a layout set from elsewhere shows here as
    // well.
    stores.peerBrowser.cardUiType.subscribe(
        this, [this](const PeerUiType &layout) { layoutButton_->showIcon(layoutIcon(layout)); });
    header->addWidget(layoutButton_);
    sortButton_ = tool(
        this, PeerToolIcon::sort, services.tr("Sort by"), "peerSort", [this] { buildSortMenu()->popup(menuPos_); },
        pressedAt);
    header->addWidget(sortButton_);
    // Highlighted while the tag panel is shown.
    HoverActionOptions tagsShown;
    tagsShown.hoverableWhenfalse = &stores.peerBrowser.hideAbTagsPanel;
    toggleTags_ = tool(
        this, PeerToolIcon::tag, services.tr("Toggle Tags"), "peerToggleTags",
        [this] { runDetached(toggleAbTagsPanel(*app_), QStringLiteral("hideAbTagsPanel: ")); }, tagsShown);
    header->addWidget(toggleTags_);
    // The tools' tips follow a language change.
    const std::pair<QWidget *, const char *> tips[] = {{searchIcon_, "Search"},  {close, "Close"},
                                                       {abRefresh_, "Refresh"},  {groupRefresh_, "Refresh"},
                                                       {select_, "Select"},      {layoutButton_, "Change view"},
                                                       {sortButton_, "Sort by"}, {toggleTags_, "Toggle Tags"}};
    for (const auto &[button, key] : tips) liveToolTip(services, button, QString::fromLatin1(key));

    listArea_ = new QVBoxLayout;
    column->addLayout(listArea_, 1);
    emptyArea_ = new QWidget(this);
    emptyArea_->setObjectName(QStringLiteral("peerEmptyArea"));
    emptyArea_->installEventFilter(this);
    listArea_->addWidget(emptyArea_);

    connect(&stores.peerTabModel, &PeerTabModel::changed, this, &PeerTabPage::rebuild);
    // No change has been signalled yet, so the first tabs and list are built by hand. This has to
    // come after the widgets above, which rebuild() shows, hides and fills.
    rebuild();
    // The tab icons are drawn in the look's colours: a new look draws them again.
    followPaletteDarkness(this, [this](bool) { rebuildTabBar(); });
}

// Searches by the stored tab index, not by position, because the bar follows the model's order:
// with the order 1, 0 the button for index 0 is the second one. Gives null for a tab that is not
// shown.
QToolButton *PeerTabPage::tabButton(int index) const {
    for (QToolButton *b : tabs_)
        if (b->property("peerTab").toInt() == index) return b;
    return nullptr;
}

// The list comes before the tools, because updateTools() asks the view that showCurrentList() has
// set.
void PeerTabPage::rebuild() {
    rebuildTabBar();
    showCurrentList();
    updateTools();
}

void PeerTabPage::rebuildTabBar() {
    PeerTabModel &model = app_->windowStores().peerTabModel;
    const UiServices services = servicesOf(*app_);
    // Later: a rebuild may come from inside a tab's own click.
    for (QToolButton *b : std::as_const(tabs_)) {
        tabRow_->removeWidget(b);
        // Deletion waits for the event loop, so the old button must be hidden at once or it would
        // stay on the bar. tabs_ still holds it here, which lets eventFilter() see its Hide event
        // and take the tip away.
        b->hide();
        b->deleteLater();
    }
    tabs_.clear();
    const ThemeLook &look = app_->theme().currentLook();
    // The current tab is underlined; another one under the pointer gets a rounded ground.
    const QString style = QStringLiteral("QToolButton{border:none;border-bottom:2px solid transparent;"
                                         "border-radius:0;padding:4px;}"
                                         "QToolButton:hover:!checked{background:%1;border-radius:6px;}"
                                         "QToolButton:checked{background:transparent;border-bottom-color:%2;}")
                              .arg(look.details.hover.name(QColor::HexArgb), look.tabbar.selectedTabIcon.name());

    for (int index : model.visibleEnabledOrderedIndexs()) {
        const bool current = index == model.currentTab();
        auto *b = toolButton(tabBar_, QStyle::SP_MessageBoxQuestion, tabLabel(index, services), "peerTab");
        // The question mark given above stays as the icon of an index without an SVG.
        const QByteArray svg = peerTabIconSvg(index);
        if (!svg.isEmpty())
            b->setIcon(svgIcon(svg, current ? look.tabbar.selectedTabIcon : look.tabbar.unselectedTabIcon));
        b->setStyleSheet(style);
        b->setProperty("peerTab", index);
        b->setCheckable(true);
        b->setChecked(current);
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this, [this, b, index] {
            // A click has already flipped the checkable button by itself. This puts it back to
            // what the model says, so pressing the current tab does not uncheck it and a fixed tab
            // option leaves the bar as it was. It is done before handleTabSelection(), which may
            // replace the buttons.
            b->setChecked(index == app_->windowStores().peerTabModel.currentTab());
            if (tabIndexFixed_) return;
            handleTabSelection(index);
            runDetached(app_->core().setLocalUiOption(QStringLiteral("peer-tab-index"), QString::number(index)),
                        QStringLiteral("peer-tab-index: "));
        });
        tabRow_->addWidget(b);
        tabs_ << b;
    }
    // The drag helper must get the new buttons each time, as the former ones are about to be
    // deleted.
    drag_->setItems({tabs_.begin(), tabs_.end()});
}

void PeerTabPage::handleTabSelection(int index) {
    if (index < 0 || index >= kPeerTabCount) return;
    WindowStores &stores = app_->windowStores();
    PeerTabModel &model = stores.peerTabModel;
    // Drops the peers cached for the tab being left before the switch; otherwise the selection bar
    // would measure "Select All" against another tab's list. Choosing the same tab again keeps
    // them.
    if (index != model.currentTab()) model.setCurrentTabCachedPeers({});
    model.setCurrentTab(index);
    loadTab(index, false);
}

// Pulls what the address book and the accessible devices need, without waiting for it. A tab click
// comes here unforced, the refresh buttons forced.
void PeerTabPage::loadTab(int index, bool forced) {
    WindowStores &stores = app_->windowStores();
    // The other lists are loaded by their views.
    if (index == int(PeerTabIndex::ab)) {
        // An empty optional stands for an unforced pull; a forced one asks for the list of books
        // and the current book.
        const std::optional<ForcePullAb> force =
            forced ? std::optional(ForcePullAb::listAndCurrent) : std::optional<ForcePullAb>();
        runDetached(stores.abModel.pullAb(force), QStringLiteral("pull address book: "));
    } else if (index == int(PeerTabIndex::group)) {
        runDetached(stores.groupModel.pull(forced), QStringLiteral("pull accessible devices: "));
    }
}

// The loading flag belongs to the current book, so the button has to be bound again whenever that
// book may be another one. Otherwise it would go on following the former book.
void PeerTabPage::bindAbRefresh() { abRefresh_->bindLoading(app_->windowStores().abModel.current().loading); }

void PeerTabPage::showCurrentList() {
    PeerTabModel &model = app_->windowStores().peerTabModel;
    const QList<int> visible = model.visibleEnabledOrderedIndexs();
    int tab = model.currentTab();
    if (visible.isEmpty()) {
        // Only reached with all tabs hidden. Clearing body_ and viewTab_ makes sure that a tab
        // shown later gets a newly built list, even if it is the same one as before.
        if (body_) body_->deleteLater();
        body_ = nullptr;
        view_ = nullptr;
        viewTab_ = -1;
        emptyArea_->show();
        return;
    }
    emptyArea_->hide();
    if (!visible.contains(tab)) {
        qDebug() << "should not happen! currentTab not in visibleIndexs";
        const int first = visible.front();
        // Put off to the event loop so that the model is not changed in the middle of the rebuild
        // its own signal started. Until then the page goes on with index 0.
        QTimer::singleShot(0, this, [this, first] { app_->windowStores().peerTabModel.setCurrentTab(first); });
        tab = 0;
    }
    // A rebuild for another reason than a new tab, such as the start of a selection, keeps the
    // list and its state.
    if (body_ && viewTab_ == tab) return;
    // A new list state per shown tab: its polling ends with the old view.
    delete body_;
    // body_ is the widget placed in the layout and view_ the list of peers inside it. The address
    // book and the group wrap their list in a larger widget; for the other tabs both are the same
    // object.
    if (tab == int(PeerTabIndex::ab)) {
        auto *book = new AddressBook(*app_, this);
        view_ = book->peersView();
        body_ = book;
    } else if (tab == int(PeerTabIndex::group)) {
        auto *group = new MyGroup(*app_, this);
        view_ = group->peersView();
        body_ = group;
    } else {
        view_ = buildPeersView(*app_, PeerTabIndex(tab), this);
        body_ = view_.data();
    }
    viewTab_ = tab;
    // The connection is made for each new view and ends with it. It is needed because the Select
    // button depends on whether the list shows peers.
    connect(view_, &PeersView::shownChanged, this, &PeerTabPage::updateTools);
    listArea_->addWidget(body_);
}

void PeerTabPage::updateTools() {
    WindowStores &stores = app_->windowStores();
    const PeerTabModel &model = stores.peerTabModel;
    const bool selecting = model.multiSelectionMode();
    const int tab = model.currentTab();
    headerRow_->setVisible(!selecting);
    selectionBar_->setVisible(selecting);
    if (selecting) {
        selectionBar_->refresh();
        // Keys reach the page while selecting, so Escape can end it.
        QWidget *focused = window()->focusWidget();
        // A visible child of the page may keep the focus, since keys it does not handle travel up
        // to the page. The header was hidden above, so a search field in it does not count as
        // visible any more.
        if (!focused || !isAncestorOf(focused) || !focused->isVisible()) setFocus(Qt::OtherFocusReason);
    }
    // view_ is null while all tabs are hidden, and an empty list offers nothing to select.
    select_->setVisible(!selecting && view_ && !view_->shownPeers().isEmpty());
    sortButton_->setVisible(tab != int(PeerTabIndex::recent));
    abRefresh_->setVisible(tab == int(PeerTabIndex::ab));
    groupRefresh_->setVisible(tab == int(PeerTabIndex::group));
    toggleTags_->setVisible(tab == int(PeerTabIndex::ab));
}

// Takes Escape only while selecting; at other times the key goes on to QWidget, so a parent can
// still use it.
void PeerTabPage::keyPressEvent(QKeyEvent *event) {
    PeerTabModel &model = app_->windowStores().peerTabModel;
    if (event->key() == Qt::Key_Escape && model.multiSelectionMode()) {
        event->accept();
        model.setMultiSelectionMode(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PeerTabPage::setSearchExpanded(bool expanded) {
    searchIcon_->setVisible(!expanded);
    searchBox_->setVisible(expanded);
    // Asked for after the box has been shown, so that typing can start at once.
    if (expanded) searchField_->setFocus();
}

// Builds a new menu for each press, which deletes itself on closing, so callers must not keep the
// pointer. The entries stand in the model's tab order, while the flags are looked up by tab index.
QMenu *PeerTabPage::buildVisibilityMenu() {
    PeerTabModel &model = app_->windowStores().peerTabModel;
    const UiServices services = servicesOf(*app_);
    auto *menu = new StayOpenMenu(this);
    menu->setObjectName(QStringLiteral("peerTabVisibilityMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QList<bool> shown = model.isVisibleEnabled();
    for (int index : model.tabOrder()) {
        // A tab that is not enabled gets no entry at all, unlike a hidden one, which is listed
        // unchecked. The bounds are tested first so that an odd index in the order is not used to
        // read the flags.
        if (index < 0 || index >= model.enabledFlags().size() || !model.enabledFlags()[index]) continue;
        QAction *a = menu->addAction(tabLabel(index, services));
        a->setCheckable(true);
        a->setChecked(index < shown.size() && shown[index]);
        // With the option fixed the entries still show what is visible, but cannot be changed.
        a->setEnabled(!tabVisibleFixed_);
        // Connected after setChecked(), which would otherwise emit toggled and write the state
        // just read back into the model.
        connect(a, &QAction::toggled, this,
                [this, index](bool on) { app_->windowStores().peerTabModel.setTabVisible(index, on); });
    }
    return menu;
}

QMenu *PeerTabPage::buildLayoutMenu() {
    PeerBrowserChoices &choices = app_->windowStores().peerBrowser;
    const UiServices services = servicesOf(*app_);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("peerLayoutMenu"));
    menu->setToolTipsVisible(true);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A disabled entry serves as the menu's heading.
    menu->addAction(services.tr("Change view"))->setEnabled(false);
    // The group is exclusive, so checking one layout unchecks the others. The menu owns it, and
    // both go together on closing.
    auto *group = new QActionGroup(menu);
    const bool fixed = isOptionFixed(*app_, QStringLiteral("peer-card-ui-type"));
    const std::pair<PeerUiType, QString> layouts[] = {{PeerUiType::grid, textKey("Big tiles")},
                                                      {PeerUiType::tile, textKey("Small tiles")},
                                                      {PeerUiType::list, textKey("List")}};
    for (const auto &entry : layouts) {
        const PeerUiType layout = entry.first;
        const QString label = services.tr(entry.second);
        QAction *a = menu->addAction(QIcon(svgPixmap(peerToolIcon(layoutIcon(layout)),
                                                     palette().color(QPalette::WindowText), 18, devicePixelRatioF())),
                                     label);
        a->setToolTip(label);
        a->setCheckable(true);
        a->setChecked(choices.cardUiType() == layout);
        a->setEnabled(!fixed);
        group->addAction(a);
        // triggered, unlike toggled, is not emitted by setChecked() or when the group unchecks an
        // entry, so each choice is saved once.
        connect(a, &QAction::triggered, this, [this, layout] {
            app_->windowStores().peerBrowser.cardUiType.set(layout);
            // The store is set first, so the page need not wait for the core. The saved number is
            // what peerCardUiTypeFromOption() reads when a page is built, so the enum's values
            // have to stay in step with it.
            runDetached(
                app_->core().setLocalUiOption(QStringLiteral("peer-card-ui-type"), QString::number(int(layout))),
                QStringLiteral("peer-card-ui-type: "));
        });
    }
    return menu;
}

QMenu *PeerTabPage::buildSortMenu() {
    PeerBrowserChoices &choices = app_->windowStores().peerBrowser;
    const UiServices services = servicesOf(*app_);
    // The first call gets the sort value's holder, the second its content. An unknown sort key
    // would leave the menu with no checked entry, so it is replaced by the first known one, in the
    // store and in the saved option. kPeerSortTypes must therefore not be empty.
    if (!kPeerSortTypes.contains(choices.sort()())) {
        choices.sort().set(kPeerSortTypes.front());
        runDetached(app_->core().setLocalUiOption(QStringLiteral("peer-sorting"), kPeerSortTypes.front()),
                    QStringLiteral("peer-sorting: "));
    }
    auto *menu = new StayOpenMenu(this);
    menu->setObjectName(QStringLiteral("peerSortMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(services.tr("Sort by"))->setEnabled(false);
    auto *group = new QActionGroup(menu);
    // Each key serves three ends: it is translated for the label, kept in the store and saved as
    // the option's value.
    for (const QString &key : kPeerSortTypes) {
        QAction *a = menu->addAction(services.tr(key));
        a->setCheckable(true);
        a->setChecked(choices.sort()() == key);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, key] {
            app_->windowStores().peerBrowser.sort().set(key);
            runDetached(app_->core().setLocalUiOption(QStringLiteral("peer-sorting"), key),
                        QStringLiteral("peer-sorting: "));
        });
    }
    return menu;
}

void PeerTabPage::showTabTip(QToolButton *tab) {
    const QString text = tab->toolTip();
    if (text.isEmpty()) return;
    tabTip_->setText(text);
    // Has to come before the move, which needs the size for the new text.
    tabTip_->adjustSize();
    // Centred over the tab with a small gap, so the list below stays in view.
    const QPoint above = tab->mapToGlobal(QPoint(tab->width() / 2, 0));
    // For a tab 32 wide with its top left at 100, 200 and a tip of 80 by 20, the middle is 116 and
    // the tip goes to 76, 176, which leaves 4 pixels above the tab.
    tabTip_->move(above.x() - tabTip_->width() / 2, above.y() - tabTip_->height() - 4);
    tabTip_->show();
    tabTip_->raise();
}

bool PeerTabPage::eventFilter(QObject *watched, QEvent *event) {
    auto *tab = qobject_cast<QToolButton *>(watched);
    // Being a tool button is not enough: one already replaced is no longer in tabs_ and must not
    // bring up the tip.
    const bool onTab = tab && tabs_.contains(tab);
    if (onTab) {
        switch (event->type()) {
        case QEvent::ToolTip:
            showTabTip(tab);
            // Reporting the event as handled keeps Qt from showing its own tool tip as well.
            return true;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            // Only hides the tip and lets the event go on, so a left press still reaches the
            // button and a right press the check below.
            tabTip_->hide();
            break;
        default:
            break;
        }
    }
    const bool onBar = watched == tabBar_ || onTab;
    // The empty area counts too: with all tabs hidden it gives a large place from which to bring
    // them back. A right press ends here, a left one is passed on.
    if ((onBar || watched == emptyArea_) && event->type() == QEvent::MouseButtonPress) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::RightButton) {
            buildVisibilityMenu()->popup(e->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
