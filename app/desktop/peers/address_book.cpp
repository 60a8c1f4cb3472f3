/*
 * Shows the address-book tab: a side pane with the book selector, tag chips and permission icons
 * beside the peer list, all placed behind the account gate. The data lives in the window's
 * address-book model, which these widgets read and write. A pick in the selector sets the model's
 * current book, and the panel answers by moving its per-book subscriptions to that book and
 * redrawing. A chip click changes the book's selected tags, which filters the peer list again.
 * Loading and error state is copied from the model into values the banners are built on.
 */
#include "desktop/peers/address_book.h"

#include "common/build_facts.h"
#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/peers/account_gate.h"
#include "desktop/peers/address_book_tag.h"
#include "desktop/peers/peer_tool_icons.h"
#include "desktop/peers/peers_view.h"
#include "desktop/peers/side_pane.h"
#include "desktop/widgets/delayed_tooltip.h"
#include "desktop/widgets/flow_layout.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/velmora_impl.h"
#include "models/ab_requests.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// The pseudo-tag that rebuildChips() puts in front of the book's own tags.
const QString kUntagged = QStringLiteral("Untagged");
constexpr int kSideWidth = 200;
// Used both for the rows and for the popup's height in openList(), so the two stay in step.
constexpr int kItemHeight = 36;
constexpr int kDividerHeight = 4;

// A small icon whose tooltip shows at once.
class PermissionIcon : public QLabel {
public:
    PermissionIcon(PeerToolIcon icon, QString tip, QWidget *parent) : QLabel(parent) {
        setObjectName(QStringLiteral("abPermissionIcon"));
        // The owner's name comes from the server.
        setToolTip(plainToolTip(tip));
        // The colour is taken from the palette once, here. The device pixel ratio keeps the
        // 16-pixel icon sharp on scaled screens.
        setPixmap(svgPixmap(peerToolIcon(icon), palette().color(QPalette::WindowText), 16, devicePixelRatioF()));
    }

protected:
    void enterEvent(QEnterEvent *event) override {
        QLabel::enterEvent(event);
        // Placed at the icon's lower left corner in screen coordinates, which is what QToolTip
        // expects.
        QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this);
    }
};

// The stored form of a switch. Off is an explicit "N" in a custom client and an empty value
// elsewhere; the getter in openMenu() compares with "Y", so both read back as off.
QString boolOption(AppInstance &app, bool on) {
    if (on) return QStringLiteral("Y");
    return isCustomClient(app) ? QStringLiteral("N") : QString();
}

} // namespace

// Orders the names for the selector: sorted without regard to case, the personal book first, and
// an empty string standing for the divider. With "Me" as the personal book, {b, Me, A, c} sorts to
// {A, b, c, Me} and becomes {Me, "", A, b, c}. Callers must treat the empty name as a divider, not
// as a book.
QStringList abSelectorNames(const QStringList &loaded, const QString &personal) {
    QStringList names = loaded;
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    // removeAll also folds repeated entries of the personal book into one. If the book was not
    // loaded, it is not added and no divider appears.
    if (names.removeAll(personal) > 0) {
        names.prepend(personal);
        // The size includes the personal book, so the divider needs at least three other books:
        // {Me, A, b} stays as it is.
        if (names.size() > 3) names.insert(1, QString());
    }
    return names;
}

QString shareRuleDesc(const UiServices &services, int rule) {
    switch (rule) {
    case 1:
        return services.tr(QStringLiteral("Read-only"));
    case 2:
        return services.tr(QStringLiteral("Read/Write"));
    case 3:
        return services.tr(QStringLiteral("Full Control"));
    default:
        // A rule outside 1 to 3 is shown as its bare number, so 7 gives "7".
        return QString::number(rule);
    }
}

// Accepts an address only if it parses strictly, has the scheme http or https, and names a host. A
// bare host name fails for want of a scheme, and a file address fails on its scheme.
bool isWebConsoleUrl(const QString &address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// ---------------------------------------------------------------- selector

AbBookSelector::AbBookSelector(AppInstance &app, QWidget *parent) : QToolButton(parent), app_(&app) {
    setObjectName(QStringLiteral("abBookSelector"));
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &AbBookSelector::openList);
    refresh();
}

// Brings the button's text, tooltip and enabled state in line with the model.
// AddressBook::refresh() calls it, so the selector needs no subscriptions of its own.
void AbBookSelector::refresh() {
    if (!app_) return;
    AbModel &ab = app_->windowStores().abModel;
    const QString shown = ab.translatedName(ab.currentBookName());
    // Leaves 30 pixels beside the name for the arrow: a button 200 wide elides the name at 170.
    // The floor of 40 keeps the limit positive while the button is still very narrow. The tooltip
    // carries the full name.
    setText(fontMetrics().elidedText(shown, Qt::ElideRight, std::max(40, width() - 30)) + QStringLiteral("  ▾"));
    setToolTip(plainToolTip(shown));
    // An administrator may fix the book.
    setEnabled(!isOptionFixed(*app_, QStringLiteral("current-ab-name")));
}

// The book names left in the open list after a search, without the divider. Empty when there is no
// list.
QStringList AbBookSelector::visibleNames() const {
    QStringList out;
    if (!list_) return out;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem *item = list_->item(i);
        const QString name = item->data(Qt::UserRole).toString();
        if (!item->isHidden() && !name.isEmpty()) out << name;
    }
    return out;
}

// Builds the popup list anew on each click, so it shows the books and the current name as they are
// at that moment. A disabled selector opens nothing.
void AbBookSelector::openList() {
    if (!app_ || !isEnabled()) return;
    AbModel &ab = app_->windowStores().abModel;
    const UiServices services = app_->globalFFI().uiServices();
    // Closes a list that is still open, so a second one is not stacked on it.
    if (popup_) popup_->close();
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("abBookSelectorList"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(popup);
    column->setContentsMargins(4, 4, 4, 4);
    auto *search = new QLineEdit(popup);
    search->setObjectName(QStringLiteral("abBookSearch"));
    livePlaceholder(services, search, QStringLiteral("Search"));
    column->addWidget(search);
    auto *list = new QListWidget(popup);
    list->setObjectName(QStringLiteral("abBookNames"));
    list->setFrameShape(QFrame::NoFrame);
    for (const QString &name : abSelectorNames(ab.addressBookNames(), kPersonalAbName)) {
        auto *item = new QListWidgetItem(list);
        // The item keeps the raw name as data and shows the translated one as text. Searching and
        // choosing work on the raw name, which is what the model is given.
        item->setData(Qt::UserRole, name);
        if (name.isEmpty()) {
            // Without flags the divider can be neither selected nor activated. Its empty name also
            // keeps it out of choose() and visibleNames().
            item->setFlags(Qt::NoItemFlags);
            item->setSizeHint(QSize(0, kDividerHeight));
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            list->setItemWidget(item, line);
            continue;
        }
        const QString shown = ab.translatedName(name);
        item->setText(shown);
        item->setToolTip(plainToolTip(shown));
        QFont f = list->font();
        f.setPixelSize(14);
        item->setFont(f);
        item->setSizeHint(QSize(0, kItemHeight));
        if (name == ab.currentBookName()) list->setCurrentItem(item);
    }
    list->setTextElideMode(Qt::ElideRight);
    column->addWidget(list);
    connect(search, &QLineEdit::textChanged, this, &AbBookSelector::applySearch);
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString name = item->data(Qt::UserRole).toString();
        if (!name.isEmpty()) choose(name);
    });
    popup_ = popup;
    search_ = search;
    list_ = list;
    // Room for at most eight rows; longer lists scroll. Three entries give 48 + 3 * 36 = 156
    // pixels, eight or more give 336. The divider counts as a full row here although it is lower.
    const int rows = std::min(list->count(), 8);
    popup->resize(std::max(width(), 200), 48 + rows * kItemHeight);
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
    search->setFocus();
}

// Hides the rows whose name does not contain the text, ignoring case. Rows are hidden and not
// removed, so clearing the field brings them all back: every name contains the empty string.
void AbBookSelector::applySearch(const QString &text) {
    if (!list_) return;
    const QString lowered = text.toLower();
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem *item = list_->item(i);
        const QString name = item->data(Qt::UserRole).toString();
        // The divider parts the personal book from the rest only in the full list.
        item->setHidden(name.isEmpty() ? !lowered.isEmpty() : !name.toLower().contains(lowered));
    }
}

// Makes the book current in the model and stores its name as a local option. The two tasks run
// detached and neither waits for the other. This class does not redraw the panel; that follows
// from the panel's subscription to the current book's name.
void AbBookSelector::choose(const QString &name) {
    if (popup_) popup_->close();
    if (!app_) return;
    runDetached(app_->windowStores().abModel.setCurrentName(name), QStringLiteral("current address book: "));
    runDetached(app_->core().setLocalUiOption(QStringLiteral("current-ab-name"), name),
                QStringLiteral("current-ab-name: "));
}

// ---------------------------------------------------------------- panel

AddressBook::AddressBook(AppInstance &app, QWidget *parent) : QWidget(parent), app_(&app) {
    setObjectName(QStringLiteral("addressBook"));
    const UiServices services = app.globalFFI().uiServices();
    WindowStores &stores = app.windowStores();
    AbModel &ab = stores.abModel;
    QPointer<AppInstance> guard(&app);

    // Created without a parent because the gate takes ownership of it further down.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    loadingBar_ = new QProgressBar(content);
    loadingBar_->setObjectName(QStringLiteral("abLoadingBar"));
    // An empty range makes the bar a busy indicator that shows no progress value.
    loadingBar_->setRange(0, 0);
    loadingBar_->setTextVisible(false);
    loadingBar_->setFixedHeight(3);
    column->addWidget(loadingBar_);
    // Both banners are built on the panel's own values, which refresh() fills from the model. The
    // close action clears the error in the model, not in these copies; the push error is cleared
    // on whichever book is current at that moment.
    auto *pullBanner = buildErrorBanner(
        services,
        [guard] {
            if (guard) guard->windowStores().abModel.clearPullErrors();
        },
        pullError_, loading_, content);
    pullBanner->setObjectName(QStringLiteral("abPullErrorBanner"));
    column->addWidget(pullBanner);
    auto *pushBanner = buildErrorBanner(
        services,
        [guard] {
            if (guard) guard->windowStores().abModel.current().pushError.set(QString());
        },
        pushError_, loading_, content);
    pushBanner->setObjectName(QStringLiteral("abPushErrorBanner"));
    column->addWidget(pushBanner);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    side_ = new SidePane(kSideWidth, content);
    side_->setObjectName(QStringLiteral("abSidePanel"));
    auto *sideColumn = new QVBoxLayout(side_);
    sideColumn->setContentsMargins(4, 4, 4, 4);
    sideColumn->setSpacing(2);
    selector_ = new AbBookSelector(app, side_);
    sideColumn->addWidget(selector_);

    tagHeader_ = new QWidget(side_);
    auto *header = new QHBoxLayout(tagHeader_);
    auto *tagsTitle = new QLabel(tagHeader_);
    liveText(services, tagsTitle, QStringLiteral("Tags"));
    header->addWidget(tagsTitle);
    header->addStretch(1);
    more_ = new QToolButton(tagHeader_);
    more_->setObjectName(QStringLiteral("abMore"));
    more_->setAutoRaise(true);
    more_->setIcon(svgIcon(peerToolIcon(PeerToolIcon::more), palette().color(QPalette::WindowText)));
    // The menu is opened from eventFilter(), which needs the mouse position, and not from the
    // button's clicked signal.
    more_->installEventFilter(this);
    header->addWidget(more_);
    sideColumn->addWidget(tagHeader_);

    auto *scroll = new QScrollArea(side_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipHolder_ = new QWidget(scroll);
    chipHolder_->setObjectName(QStringLiteral("abTagList"));
    chipFlow_ = new FlowLayout(chipHolder_, 0);
    scroll->setWidget(chipHolder_);
    scroll->viewport()->setAutoFillBackground(false);
    chipHolder_->setAutoFillBackground(false);
    sideColumn->addWidget(scroll, 1);

    permissions_ = new QWidget(side_);
    permissions_->setObjectName(QStringLiteral("abPermissionLine"));
    auto *permissionRow = new QHBoxLayout(permissions_);
    permissionRow->setContentsMargins(4, 2, 4, 2);
    // This stretch must stay the first item of the row: it pushes the icons to the right, and
    // rebuildPermissions() clears everything from index 1 on.
    permissionRow->addStretch(1);
    sideColumn->addWidget(permissions_);
    row->addWidget(side_);

    view_ = buildPeersView(app, PeerTabIndex::ab, content);
    row->addWidget(view_, 1);
    column->addLayout(row, 1);

    gate_ = new AccountGate(app, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(gate_);

    // These subscriptions last as long as the panel and cover values of the model as a whole.
    // Those of a single book are made in followCurrentBook(). Listening to booksChanged as well
    // catches a change of the books that leaves the current name as it was.
    ab.currentBookName.subscribe(this, [this](const QString &) { followCurrentBook(); });
    connect(&ab, &AbModel::booksChanged, this, &AddressBook::followCurrentBook);
    ab.legacyServer.subscribe(this, [this](bool) { refresh(); });
    ab.listPullError.subscribe(this, [this](const QString &) { refresh(); });
    ab.tagSorting.subscribe(this, [this](bool) { rebuildChips(); });
    ab.intersectTagFilter.subscribe(this, [this](bool) { view_->refilter(); });
    stores.peerBrowser.hideAbTagsPanel.subscribe(this, [this](bool) { refresh(); });
    // Has to run after the widgets are built, since it touches the chips, the side pane, the
    // permission line and the peer list.
    followCurrentBook();
}

// isVisibleTo asks whether the selector itself is hidden within the pane, so the answer does not
// depend on the panel being on screen. Callers get null while it is hidden.
AbBookSelector *AddressBook::selector() const { return selector_->isVisibleTo(side_) ? selector_ : nullptr; }

QList<AddressBookTag *> AddressBook::chips() const {
    QList<AddressBookTag *> out;
    for (int i = 0; i < chipFlow_->count(); ++i)
        if (auto *chip = qobject_cast<AddressBookTag *>(chipFlow_->itemAt(i)->widget())) out << chip;
    return out;
}

QStringList AddressBook::permissionTips() const {
    QStringList out;
    // The leading stretch has no widget and is skipped.
    for (int i = 0; i < permissions_->layout()->count(); ++i)
        if (QWidget *w = permissions_->layout()->itemAt(i)->widget()) out << w->toolTip();
    return out;
}

// Whether the current book is among those the model lists as writable, matched by name. It decides
// whether chips get a menu and which entries openMenu() offers.
bool AddressBook::currentWritable() const {
    if (!app_) return false;
    AbModel &ab = app_->windowStores().abModel;
    return ab.addressBooksCanWrite().contains(ab.current().name());
}

// Moves the per-book subscriptions to the book that is current now, then redraws everything that
// depends on it. Without this the panel would go on listening to the previous book.
void AddressBook::followCurrentBook() {
    if (!app_) return;
    // The subscriptions are tied to this watcher object, so deleting it drops all those of the
    // previous book at once. It must happen before the new ones are made, or changes in the old
    // book would still redraw the panel.
    delete bookWatch_;
    auto *watch = new QObject(this);
    bookWatch_ = watch;
    BaseAb &book = app_->windowStores().abModel.current();
    // Each value triggers only the work it needs: new tags rebuild the chips, a new selection only
    // filters the list, and loading, peers and errors go to refresh().
    book.tags.subscribe(watch, [this](const QStringList &) { rebuildChips(); });
    book.selectedTags.subscribe(watch, [this](const QStringList &) { view_->refilter(); });
    book.loading.subscribe(watch, [this](bool) { refresh(); });
    book.peers.subscribe(watch, [this](const PeerList &) { refresh(); });
    book.pullError.subscribe(watch, [this](const QString &) { refresh(); });
    book.pushError.subscribe(watch, [this](const QString &) { refresh(); });
    rebuildChips();
    refresh();
    view_->refilter();
}

// Copies the model's state into the panel. It can be called at any time and as often as needed, as
// it reads everything afresh and keeps nothing from the last call.
void AddressBook::refresh() {
    if (!app_) return;
    WindowStores &stores = app_->windowStores();
    AbModel &ab = stores.abModel;
    const bool legacy = ab.legacyServer();
    loading_.set(ab.currentAbLoading());
    pullError_.set(ab.abPullError());
    pushError_.set(ab.currentAbPushError());
    // The bar shows only while an empty book loads. Reloading a book that already has peers leaves
    // it hidden.
    loadingBar_->setVisible(ab.currentAbLoading() && ab.currentAbEmpty());
    side_->setVisible(!stores.peerBrowser.hideAbTagsPanel());
    // Hidden on a legacy server, and also while the current name is not among the loaded books.
    selector_->setVisible(!legacy && ab.addressBookNames().contains(ab.currentBookName()));
    selector_->refresh();
    // Without the selector above it, the header keeps clear of the pane's corner.
    tagHeader_->layout()->setContentsMargins(8, legacy ? 8 : 0, legacy ? 8 : 0, 0);
    rebuildPermissions();
}

// Throws away all chips and makes new ones from the current book's tags. Each chip gets the book's
// selected tags to follow, so a change of selection alone does not need a rebuild.
void AddressBook::rebuildChips() {
    if (!app_) return;
    AbModel &ab = app_->windowStores().abModel;
    // A chip may be the one whose menu led here: it goes once its event is done.
    while (QLayoutItem *item = chipFlow_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once because deleteLater leaves the widget alive until control is back in
            // the event loop, where it would otherwise still be seen among the new chips.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    QStringList names = ab.currentAbTags();
    // Plain comparison, so case counts: "Zoo" comes before "apple".
    if (ab.tagSorting()) std::sort(names.begin(), names.end());
    // Removing before prepending leaves exactly one "Untagged", in first place whatever the
    // sorting did: {work, Untagged, home} becomes {Untagged, work, home} when unsorted.
    names.removeAll(kUntagged);
    names.prepend(kUntagged);
    const bool menu = currentWritable();
    QPointer<AppInstance> guard = app_;
    for (const QString &name : std::as_const(names)) {
        auto toggle = [guard, name] {
            if (!guard) return;
            // The book is looked up at the moment of the click, so the toggle holds no reference
            // to a book that may have been replaced.
            Rx<QStringList> &selected = guard->windowStores().abModel.current().selectedTags;
            QStringList now = selected();
            // removeAll returns how many entries it took out. Zero means the tag was not selected,
            // so it is added; otherwise the click has just deselected it.
            if (!now.removeAll(name)) now << name;
            selected.set(now);
        };
        chipFlow_->addWidget(new AddressBookTag(*app_, name, ab.current().selectedTags, toggle, menu, chipHolder_));
    }
    chipHolder_->updateGeometry();
}

// Rebuilds the icons that tell what the user may do with the current book and who owns it. The
// personal book gets a single icon, a shared one an icon for its rule and one for its owner.
void AddressBook::rebuildPermissions() {
    if (!app_) return;
    QLayout *row = permissions_->layout();
    // Stops at one item so that the stretch at index 0 survives. Taking index 1 each time works
    // because the later items move up.
    while (row->count() > 1) {
        QLayoutItem *item = row->takeAt(1);
        delete item->widget();
        delete item;
    }
    AbModel &ab = app_->windowStores().abModel;
    permissions_->setVisible(!ab.legacyServer());
    if (ab.legacyServer()) return;
    const UiServices services = app_->globalFFI().uiServices();
    const BaseAb &book = ab.current();
    if (book.isPersonal()) {
        row->addWidget(
            new PermissionIcon(PeerToolIcon::cloudOff, services.tr(QStringLiteral("Personal")), permissions_));
        return;
    }
    const auto *shared = dynamic_cast<const Ab *>(&book);
    // A book that is neither personal nor of the shared type gets no icons.
    if (!shared) return;
    const int rule = shared->profile().rule;
    // An unknown rule has no icon of its own and is left out, while the owner is still shown. Rule
    // 2, for example, gives the edit icon with "Read/Write".
    if (rule >= 1 && rule <= 3) {
        const PeerToolIcon icon = rule == 1   ? PeerToolIcon::visibility
                                  : rule == 2 ? PeerToolIcon::edit
                                              : PeerToolIcon::security;
        row->addWidget(new PermissionIcon(icon, shareRuleDesc(services, rule), permissions_));
    }
    if (!shared->profile().owner.isEmpty())
        row->addWidget(new PermissionIcon(
            PeerToolIcon::person, services.tr(QStringLiteral("Owner")) + QStringLiteral(": ") + shared->profile().owner,
            permissions_));
}

// Opens the menu when the left button is released over the "more" button. Releasing outside it
// opens nothing, so a press can be cancelled by dragging away.
bool AddressBook::eventFilter(QObject *watched, QEvent *event) {
    if (watched == more_) {
        if (event->type() == QEvent::MouseButtonPress) {
            // The press position is kept in screen coordinates, and openMenu() places the menu
            // there.
            menuPos_ = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton && more_->rect().contains(e->position().toPoint()))
                runDetached(openMenu(), QStringLiteral("address book menu: "));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Collects the entries for the current book and shows them. What is offered depends on the server
// and on write access: a read-only shared book gets only "Unselect all tags" and "Filter by
// intersection", while a legacy server adds "Sort tags".
QCoro::Task<void> AddressBook::openMenu() {
    if (!app_) co_return;
    QPointer<AppInstance> app = app_;
    AbModel &ab = app_->windowStores().abModel;
    const UiServices services = app_->globalFFI().uiServices();
    const bool legacy = ab.legacyServer();
    const bool writable = currentWritable();
    using Entries = std::vector<std::shared_ptr<MenuEntryBase>>;
    Entries entries;
    auto button = [&](const QString &key, std::function<void()> run) {
        entries.push_back(MenuEntryButton::create(MenuEntryButton::text(services.tr(key)), std::move(run), true));
    };
    // The enabled state of a switch: false when the option is fixed, so the user sees the value
    // but cannot change it.
    auto fixed = [&](const char *key) {
        return std::make_shared<Rx<bool>>(!isOptionFixed(*app_, QString::fromLatin1(key)));
    };
    // Adds a switch backed by a local option. Its state is read from the option through the
    // getter, and apply carries a change over to the running model.
    auto localSwitch = [&](const QString &key, const char *option, std::function<void(bool)> apply) {
        const QString name = QString::fromLatin1(option);
        MenuEntrySwitch::Getter get = [app, name]() -> QCoro::Task<bool> {
            co_return app && app->core().mainGetLocalOption(name) == QLatin1String("Y");
        };
        MenuEntrySwitch::Setter set = [app, name, apply](bool on) -> QCoro::Task<void> {
            if (!app) co_return;
            // The option is stored first and the model is told afterwards. Setting tagSorting then
            // rebuilds the chips, and setting intersectTagFilter filters the peers again, both
            // through the constructor's subscriptions.
            auto storing = app->core().mainSetLocalOption(name, boolOption(*app, on));
            co_await storing;
            if (app) apply(on);
        };
        entries.push_back(MenuEntrySwitch::create(services.tr(key), get, set, false, {}, fixed(option)));
    };
    if (writable) {
        button(QStringLiteral("Add ID"), [app] {
            if (app) runDetached(addIdDialog(*app), QStringLiteral("add id: "));
        });
        button(QStringLiteral("Add Tag"), [app] {
            if (app) runDetached(addTagDialog(*app), QStringLiteral("add tag: "));
        });
    }
    button(QStringLiteral("Unselect all tags"), [app] {
        if (app) app->windowStores().abModel.unsetSelectedTags();
    });
    if (legacy)
        localSwitch(QStringLiteral("Sort tags"), "sync-ab-tags", [app](bool on) {
            if (app) app->windowStores().abModel.tagSorting.set(on);
        });
    if (writable) {
        // Does not use localSwitch, because this setting has its own functions for reading and
        // writing and needs no apply step.
        MenuEntrySwitch::Getter get = [app]() -> QCoro::Task<bool> { co_return app &&shouldSyncAb(app->core()); };
        MenuEntrySwitch::Setter set = [app](bool on) -> QCoro::Task<void> {
            if (!app) co_return;
            auto storing = setShouldAsync(app->windowStores().abModel, on);
            co_await storing;
        };
        entries.push_back(MenuEntrySwitch::create(services.tr(QStringLiteral("Sync with recent sessions")), get, set,
                                                  false, {}, fixed("sync-ab-with-recent-sessions")));
    }
    localSwitch(QStringLiteral("Filter by intersection"), "filter-ab-by-intersection", [app](bool on) {
        if (app) app->windowStores().abModel.intersectTagFilter.set(on);
    });
    if (!legacy && writable) {
        entries.push_back(MenuEntryDivider::create());
        button(QStringLiteral("ab_web_console_tip"), [app] {
            // The window is passed as a parameter and not captured: a coroutine keeps copies of
            // its parameters, while captures live in the lambda object, which is gone once this
            // click handler returns.
            auto open = [](QPointer<AppInstance> app) -> QCoro::Task<void> {
                if (!app) co_return;
                auto asking = app->core().mainGetApiServer();
                const QString address = co_await asking;
                // Only a web address with a host reaches the browser.
                if (!app || !isWebConsoleUrl(address)) co_return;
                const UiServices services = app->globalFFI().uiServices();
                if (services.openUrl) services.openUrl(QUrl(address));
            };
            runDetached(open(app), QStringLiteral("web console: "));
        });
    }
    // The entries are moved away here, so anything to be offered must be added above this line.
    auto shown = showEntriesMenu(this, std::move(entries), menuPos_);
    co_await shown;
}

} // namespace velmora
