/*
 * Shows one peer store as a stack of three pages: an empty tip, a busy bar and the cards. Store
 * changes, search text and sort key all lead to rematch(), which filters asynchronously, fills the
 * item model and switches the page; a generation counter lets only the newest match finish. The
 * layout choice leads to applyLayout(), which sets the flow and cell size of the list. Scrolling,
 * resizing and new layouts queue reportVisibility(), which tells the poller which cards came into
 * or left the viewport. buildPeersView() starts a tab's load where it has one and joins the view
 * to its store and filter.
 */
#include "desktop/peers/peers_view.h"

#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "desktop/peers/my_group.h"
#include "desktop/peers/orvo_manual_layout.h"
#include "desktop/peers/orvo_manual_peer_grid.h"
#include "desktop/peers/peer_card.h"
#include "desktop/peers/peer_card_menu.h"
#include "desktop/session_notices.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// A very dissatisfied face, drawn in the colour it is given.
const QByteArray kEmptyFaceIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M11.99 2C6.47 2 2 6.47 2 12s4.47 10 )"
    R"(9.99 10S22 17.53 22 12 17.52 2 11.99 2zM12 20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8zm-3.5-9.5 )"
    R"(1.06-1.06L8.5 8.38l-1.06 1.06L6.38 8.38 5.32 9.44l1.06 1.06-1.06 1.06 1.06 1.06 1.06-1.06 1.06 1.06 1.06-1.06z)"
    R"(m9.12-1.06-1.06-1.06-1.06 1.06-1.06-1.06-1.06 1.06 1.06 1.06-1.06 1.06 1.06 1.06 1.06-1.06 1.06 1.06 1.06-1.06)"
    R"(-1.06-1.06zM12 14c-2.33 0-4.31 1.46-5.11 3.5h10.22c-.8-2.04-2.78-3.5-5.11-3.5z"/></svg>)");

// Pixels between cards. Tiles add each gap once per cell, while a list row adds the row gap twice,
// so rows lie 12 apart.
constexpr int kRowGap = 6;
constexpr int kColumnGap = 12;

// A view's card class and store name for a tab without a store.
QString storeNameOf(const Peers *store) { return store ? store->name() : QStringLiteral("group peer"); }

} // namespace

// The gap right of list rows lies outside the viewport, so rows can span
// the viewport whole as the list view lays them out.
class PeersView::CardList : public QListView {
public:
    using QListView::QListView;
    // A positive gap narrows the viewport from the right; a negative one, as the compact grid
    // uses, lets it reach past the visible edge.
    void setRightGap(int gap) { setViewportMargins(0, 0, gap, 0); }
    // The width the view wraps items within: it keeps room for a vertical
    // scroll bar that may come, and an item must end before the last pixel.
    int wrapWidth() const {
        // Room is kept for the bar even while it is hidden. Otherwise its arrival could drop a
        // column, which shortens or lengthens the content and toggles the bar again.
        const int bar = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
                            ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar())
                            : 0;
        // With a largest viewport of 800 and a bar of 14, items wrap within 785.
        return maximumViewportSize().width() - bar - 1;
    }
};

// The reset makes attached views drop their indexes and layout, so no old row number is used
// against the new list.
void PeerListItems::setPeers(PeerList peers) {
    beginResetModel();
    peers_ = std::move(peers);
    endResetModel();
}

// The model is flat: a valid parent is a row, and rows have no children.
int PeerListItems::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(peers_.size()); }

// kPeerRole carries the whole peer for painting; the text roles give its id, which also lets
// assistive tools name the card. Other roles and rows past the end give an empty value.
QVariant PeerListItems::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= peers_.size()) return {};
    const PeerRef &peer = peers_[index.row()];
    if (role == kPeerRole) return peerItemValue(peer);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return peer->getId();
    return {};
}

QSize peerCellSize(PeerUiType layout, int viewportWidth) {
    if (layout == PeerUiType::list) {
        // The gaps below one row and above the next make the row pitch.
        const QSize card = peerCardSize(layout, viewportWidth);
        // A 700 by 40 row gets a cell of 700 by 52. No column gap is added, as the list keeps that
        // gap outside its viewport.
        return {card.width(), card.height() + 2 * kRowGap};
    }
    const QSize card = peerCardSize(layout, viewportWidth);
    // A 200 by 100 tile gets a cell of 212 by 106.
    return {card.width() + kColumnGap, card.height() + kRowGap};
}

// The event name a store loads with tells which list it holds; a name outside these four gets the
// general text.
QString PeersView::emptyTipKey(const QString &loadEvent) {
    if (loadEvent == QLatin1String("load_recent_peers")) return textKey("empty_recent_tip");
    if (loadEvent == QLatin1String("load_fav_peers")) return textKey("empty_favorite_tip");
    if (loadEvent == QLatin1String("load_lan_peers")) return textKey("empty_lan_tip");
    if (loadEvent == QLatin1String("load_address_book_peers")) return textKey("empty_address_book_tip");
    return textKey("Empty");
}

PeersView::PeersView(AppInstance &app, PeerTabIndex tab, Peers *store, PeerFilter filter,
                     std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent), app_(&app), tab_(tab), store_(store), filter_(std::move(filter)), items_(this) {
    setObjectName(QStringLiteral("PeersView"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    emptyPage_ = new QWidget(this);
    auto *emptyColumn = new QVBoxLayout(emptyPage_);
    emptyColumn->addStretch(1);
    auto *face = new QLabel(emptyPage_);
    face->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(face);
    emptyTip_ = new QLabel(emptyPage_);
    emptyTip_->setObjectName(QStringLiteral("emptyTip"));
    emptyTip_->setAlignment(Qt::AlignCenter);
    emptyTip_->setWordWrap(true);
    // The face and the tip take the colours of the look in use, again after a switch.
    followPaletteDarkness(emptyPage_, [this, face](bool) {
        const QColor ink = app_->theme().currentLook().details.tabLabel;
        face->setPixmap(svgIcon(kEmptyFaceIcon, ink).pixmap(QSize(40, 40), devicePixelRatioF()));
        QPalette tipPalette = emptyTip_->palette();
        tipPalette.setColor(QPalette::WindowText, ink);
        emptyTip_->setPalette(tipPalette);
    });
    liveText(app.globalFFI().uiServices(), emptyTip_, emptyTipKey(store ? store->loadEvent() : ""));
    emptyColumn->addWidget(emptyTip_);
    emptyColumn->addStretch(1);
    stack_->addWidget(emptyPage_);

    busyPage_ = new QWidget(this);
    auto *busyColumn = new QVBoxLayout(busyPage_);
    auto *busy = new QProgressBar(busyPage_);
    // An empty range turns the bar into a moving busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    busyColumn->addWidget(busy, 0, Qt::AlignCenter);
    stack_->addWidget(busyPage_);

    list_ = new CardList(this);
    list_->setObjectName(QStringLiteral("peerCards"));
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one item for all of them, which holds because every cell takes the
    // same grid size.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setModel(&items_);
    list_->viewport()->setAutoFillBackground(false);
    delegate_ = new PeerCardDelegate(app, BasePeerCard::forTab(app, tab), list_);
    delegate_->attach(list_);
    stack_->addWidget(list_);

    // Must exist before storeChanged() runs below, as the match it starts may hand the poller a
    // list.
    poller_ = std::make_unique<PeerOnlinePoller>(app.core(), std::move(clock), storeNameOf(store));

    // What is on screen changes with scrolling, resizing and every new layout.
    auto later = [this] { QTimer::singleShot(0, this, &PeersView::reportVisibility); };
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, later);
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, later);
    list_->viewport()->installEventFilter(this);

    PeerBrowserChoices &choices = app.windowStores().peerBrowser;
    choices.cardUiType.subscribe(this, [this](const PeerUiType &) { applyLayout(); });
    choices.searchText.subscribe(this, [this](const QString &) { runDetached(rematch(), "peer list: "); });
    choices.sort().subscribe(this, [this](const QString &) { runDetached(rematch(), "peer list: "); });
    if (store) connect(store, &Peers::changed, this, &PeersView::storeChanged);
    // These come last because they use the list, the delegate and the poller. The store may
    // already hold peers, so its state is read now and not only at its next signal.
    applyLayout();
    storeChanged();
}

PeersView::~PeersView() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

QListView *PeersView::listView() const { return list_; }

bool PeersView::isEmptyShown() const { return stack_->currentWidget() == emptyPage_; }

QString PeersView::emptyTipText() const { return emptyTip_->text(); }

// An empty or missing store is handled at once, without a match; otherwise the cards are matched
// again.
void PeersView::storeChanged() {
    if (!store_ || store_->peers().isEmpty()) {
        // Makes a match still under way stale, so that it cannot bring its old peers back over the
        // empty page.
        ++generation_;
        items_.setPeers({});
        onScreen_.clear();
        app_->windowStores().peerTabModel.setCurrentTabCachedPeers({});
        stack_->setCurrentWidget(emptyPage_);
        emit shownChanged();
        return;
    }
    // Kept for the end of rematch(), which gives the poller its list of ids only after a load
    // event.
    lastEvent_ = store_->event();
    runDetached(rematch(), QStringLiteral("peer list: "));
}

void PeersView::refilter() { runDetached(rematch(), QStringLiteral("peer list: ")); }

// Runs up to the await on the caller's turn, then resumes with the matching peers. With two quick
// changes the first match takes generation 5 and the second 6; when the first resumes it finds 6
// and leaves the page to the second.
QCoro::Task<void> PeersView::rematch() {
    if (!store_ || store_->peers().isEmpty()) co_return;
    const int generation = ++generation_;
    // The view can be destroyed during the await, so this guard is tested before any member is
    // read.
    QPointer<PeersView> self(this);
    PeerBrowserChoices &choices = app_->windowStores().peerBrowser;
    stack_->setCurrentWidget(busyPage_);
    auto matching = matchPeers(choices.searchText(), choices.sort()(), store_->peers(),
                               store_->loadEvent() == QLatin1String("load_recent_peers"), filter_, tab_, &app_->core());
    PeerList shown = co_await matching;
    // A newer match (or a new list) replaced this one meanwhile.
    if (!self || generation != generation_) co_return;
    // The cut comes before the list is shared, so the tab model's cached peers are exactly the
    // ones laid out.
    if (shown.size() > kMaxShownPeers) shown.resize(kMaxShownPeers);
    app_->windowStores().peerTabModel.setCurrentTabCachedPeers(shown);
    items_.setPeers(shown);
    stack_->setCurrentWidget(list_);
    // The last store event still counts when only the search text or sort key changed, so after a
    // load each such match passes its ids on too.
    if (lastEvent_ == UpdateEvent::load) {
        QStringList ids;
        for (const auto &p : std::as_const(shown)) ids << p->id;
        // Every card of a new list counts as seen until it reports otherwise.
        onScreen_.clear();
        poller_->listLoaded(ids);
    }
    QTimer::singleShot(0, this, &PeersView::reportVisibility);
    emit shownChanged();
}

// The answer depends on the present parent chain, so it can change when the view is moved;
// showEvent() compares it again.
bool PeersView::compactGrid() const {
    return app_->windowStores().peerBrowser.cardUiType() == PeerUiType::grid && OrvoManualScope::contains(this);
}

void PeersView::applyLayout() {
    const PeerUiType layout = app_->windowStores().peerBrowser.cardUiType();
    const bool rows = layout == PeerUiType::list;
    const bool compact = compactGrid();
    delegate_->setCompact(compact);
    // List rows run down in a single column; tiles fill a row from the left and wrap.
    list_->setFlow(rows ? QListView::TopToBottom : QListView::LeftToRight);
    list_->setWrapping(!rows);
    list_->setResizeMode(QListView::Adjust);
    if (compact) {
        applyCompactGrid();
    } else {
        // The margin is set first because the viewport width read for the cell size depends on it.
        list_->setRightGap(rows ? kColumnGap : 0);
        list_->setGridSize(peerCellSize(layout, list_->viewport()->width()));
    }
    list_->doItemsLayout();
    QTimer::singleShot(0, this, &PeersView::reportVisibility);
}

// Sets the compact tiles' gap, margin and cell size together. The wrap width is read again after
// the margin is set, as the margin takes part in it.
void PeersView::applyCompactGrid() {
    // Unscaled text: the app draws its texts at their set sizes.
    const int height = list_->viewport()->height();
    const OrvoManualPeerGridMetrics m = OrvoManualPeerGrid::cellMetrics(list_->wrapWidth(), height);
    delegate_->setCompact(true, m.gap);
    // The margin changes the viewport's width only; the resize it brings
    // lands here again with the same gap.
    list_->setRightGap(-m.gap);
    list_->setGridSize(OrvoManualPeerGrid::cellSize(list_->wrapWidth(), height));
}

// Compares the cards now in the viewport with those of the last report. A newcomer is reported
// with its visible share, a card that left with 0, and one that stayed is not reported again even
// if its share changed. A 200 by 100 card showing 50 of its height gives 0.5.
void PeersView::reportVisibility() {
    if (stack_->currentWidget() != list_ || !list_->isVisible()) return;
    const QRect viewport = list_->viewport()->rect();
    QSet<QString> now;
    for (int row = 0; row < items_.rowCount(); ++row) {
        const QModelIndex index = items_.index(row);
        const QRect card = delegate_->cardRect(index);
        const QRect seen = card.intersected(viewport);
        // Skipping empty cards also keeps the division below from having a zero area.
        if (seen.isEmpty() || card.isEmpty()) continue;
        const QString id = items_.peers()[row]->id;
        now.insert(id);
        if (!onScreen_.contains(id))
            poller_->onVisibilityChanged(poller_->cardKey(id),
                                         double(seen.width()) * seen.height() / (double(card.width()) * card.height()));
    }
    for (const QString &id : std::as_const(onScreen_))
        if (!now.contains(id)) poller_->onVisibilityChanged(poller_->cardKey(id), 0.0);
    onScreen_ = std::move(now);
}

// Moves the activation filter to the window the view is in now, since a new parent can bring a new
// window. A view that is its own window gets no filter.
void PeersView::watchWindow() {
    QWidget *win = window();
    if (win == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = win;
    if (win && win != this) win->installEventFilter(this);
}

void PeersView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    watchWindow();
    // The portal takes the page into its area after the page was made.
    if (compactGrid() != delegate_->compact()) applyLayout();
    QTimer::singleShot(0, this, &PeersView::reportVisibility);
}

// Watches the list's viewport for resizes and the window for focus. List rows and compact tiles
// depend on the viewport's size and need a new cell; other tiles keep theirs and are only wrapped
// anew. Events are passed on, not consumed.
bool PeersView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) {
        const PeerUiType layout = app_->windowStores().peerBrowser.cardUiType();
        if (layout == PeerUiType::list) list_->setGridSize(peerCellSize(layout, list_->viewport()->width()));
        else if (delegate_->compact()) applyCompactGrid();
        QTimer::singleShot(0, this, &PeersView::reportVisibility);
    } else if (watched == watchedWindow_) {
        if (event->type() == QEvent::WindowActivate) poller_->windowFocused();
        else if (event->type() == QEvent::WindowDeactivate) poller_->windowBlurred();
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// The scan starts only after the load has finished, and not at all if the load throws. The core is
// held by reference across both awaits, so it must outlive them.
QCoro::Task<void> loadThenDiscover(VelmoraImpl &core) {
    auto load = core.mainLoadLanPeers();
    co_await load;
    auto discover = core.mainDiscover();
    co_await discover;
}

} // namespace

// A load is started without waiting for it; the view shows what the store holds already and
// follows its change signal from there.
PeersView *buildPeersView(AppInstance &app, PeerTabIndex tab, QWidget *parent) {
    WindowStores &stores = app.windowStores();
    VelmoraImpl &core = app.core();
    const std::shared_ptr<UiClock> clock = stores.services().clock;
    switch (tab) {
    case PeerTabIndex::recent:
        runDetached(core.mainLoadRecentPeers(), QStringLiteral("load recent peers: "));
        return new PeersView(app, tab, &stores.recentPeersModel, {}, clock, parent);
    case PeerTabIndex::fav:
        runDetached(core.mainLoadFavPeers(), QStringLiteral("load favorite peers: "));
        return new PeersView(app, tab, &stores.favoritePeersModel, {}, clock, parent);
    case PeerTabIndex::lan:
        runDetached(loadThenDiscover(core), QStringLiteral("load discovered peers: "));
        return new PeersView(app, tab, &stores.lanPeersModel, {}, clock, parent);
    case PeerTabIndex::ab: {
        AbModel *ab = &stores.abModel;
        // Reads the selected tags at match time through the model pointer, so a tag change shows
        // only after another match, such as refilter().
        auto tagFilter = [ab](const Peer &peer) {
            return passesTagFilter(ab->selectedTags(), peerTagNames(peer), ab->intersectTagFilter());
        };
        return new PeersView(app, tab, &ab->peersModel, tagFilter, clock, parent);
    }
    case PeerTabIndex::group:
        break;
    }
    const MyGroupPeerView groupView(stores.groupModel);
    // The lambda holds its own copy of groupView, because the local one is gone once this function
    // returns.
    return new PeersView(
        app, tab, &stores.groupModel.peersModel, [groupView](const Peer &peer) { return groupView.filter(peer); },
        clock, parent);
}

} // namespace velmora
