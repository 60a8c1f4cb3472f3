/*
 * Builds the row of actions for the selected peers and runs each of them as a detached coroutine.
 * The selection and the current tab live in the shared PeerTabModel and the bar keeps no copy, so
 * refresh() has to run after either changes. Each action takes its ids or peers out of the model
 * before its first wait. Deleting, adding favourites and editing tags leave the selection mode
 * once the work is done, adding to an address book before its dialog opens.
 */
#include "desktop/peers/peer_selection_bar.h"

#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/peers/peer_header_tools.h"
#include "desktop/peers/peer_list_removal.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace velmora {

namespace {

const QColor kDeleteRed(0xF4, 0x43, 0x36);

} // namespace

// Reads the whole favourites list, extends it and stores it back, each call awaited before the
// next. The ids are taken by value because they are read only after the first wait.
QCoro::Task<bool> addPeersToFavorites(AppInstance &app, QStringList ids) {
    VelmoraImpl &core = app.core();
    try {
        auto reading = core.mainGetFav();
        QStringList favs = co_await reading;
        // The check runs against the growing list, so an id given twice is added once too:
        // favourites a, b with ids b, c, c become a, b, c.
        for (const QString &id : ids)
            if (!favs.contains(id)) favs << id;
        auto storing = core.mainStoreFav(favs);
        co_await storing;
        co_return true;
    } catch (const std::exception &e) {
        // The exception ends here: callers learn of a failure only by the false result.
        qWarning().noquote() << QStringLiteral("add favourites: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

PeerSelectionBar::PeerSelectionBar(AppInstance &app, QWidget *parent) : QWidget(parent), app_(&app) {
    setObjectName(QStringLiteral("peerSelectionBar"));
    const UiServices services = globalDialogManager(app).services();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    actions_ = new QWidget(this);
    actions_->setObjectName(QStringLiteral("selectionActions"));
    auto *actionRow = new QHBoxLayout(actions_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    // The host decides what a button is hidden with: those made on actions_ vanish with it when
    // nothing is selected, those made on the bar itself stay.
    auto add = [&](QHBoxLayout *into, QWidget *host, PeerToolIcon icon, const QString &tip, const char *name,
                   std::function<void()> onTap, HoverActionOptions options = {}) {
        auto *b = new HoverAction(icon, std::move(onTap), tip, host, std::move(options));
        b->setObjectName(QString::fromLatin1(name));
        into->addWidget(b);
        return b;
    };
    HoverActionOptions red;
    red.colour = kDeleteRed;
    delete_ = add(
        actionRow, actions_, PeerToolIcon::remove, services.tr(QStringLiteral("Delete")), "selectionDelete",
        [this] { confirmDelete(); }, red);
    addFav_ = add(actionRow, actions_, PeerToolIcon::star, services.tr(QStringLiteral("Add to Favorites")),
                  "selectionAddFavorites", [this] { addToFavorites(); });
    addAb_ = add(actionRow, actions_, PeerToolIcon::addressBook, services.tr(QStringLiteral("Add to address book")),
                 "selectionAddAddressBook", [this] { addToAddressBook(); });
    editTag_ = add(actionRow, actions_, PeerToolIcon::tag, services.tr(QStringLiteral("Edit Tag")), "selectionEditTag",
                   [this] { editTags(); });
    row->addWidget(actions_);
    row->addStretch(1);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("selectionCount"));
    row->addWidget(count_);
    selectAll_ = add(row, this, PeerToolIcon::selectAll, services.tr(QStringLiteral("Select All")),
                     "selectionSelectAll", [this] { app_->windowStores().peerTabModel.selectAll(); });
    add(row, this, PeerToolIcon::close, services.tr(QStringLiteral("Close")), "selectionClose",
        [this] { leaveSelection(); });

    // Signing in or out, or another book, changes what the selected peers
    // can be added to.
    app.windowStores().userModel.userName.subscribe(this, [this](const QString &) { refresh(); });
    app.windowStores().abModel.currentBookName.subscribe(this, [this](const QString &) { refresh(); });
    // Runs last, because it touches the stored buttons and the count label made above.
    refresh();
}

QStringList PeerSelectionBar::selectedIds() const {
    QStringList ids;
    for (const PeerRef &p : app_->windowStores().peerTabModel.selectedPeers()) ids << p->id;
    return ids;
}

// On the address book tab the open book does not count as a target, since the peers are already in
// it. With A as the only writable book and A open there the result is false; with A and B, or with
// A alone on another tab, it is true.
bool PeerSelectionBar::canAddToAddressBook() const {
    WindowStores &stores = app_->windowStores();
    if (!stores.userModel.isLogin()) return false;
    QStringList books = stores.abModel.addressBooksCanWrite();
    if (stores.peerTabModel.currentTab() == int(PeerTabIndex::ab)) books.removeAll(stores.abModel.current().name());
    return !books.isEmpty();
}

void PeerSelectionBar::refresh() {
    const PeerTabModel &model = app_->windowStores().peerTabModel;
    const auto tab = PeerTabIndex(model.currentTab());
    const qsizetype selected = model.selectedPeers().size();
    const UiServices services = globalDialogManager(*app_).services();
    count_->setText(QString::number(selected) + QLatin1Char(' ') + services.tr(QStringLiteral("Selected")));
    // Hides the four actions together. The setVisible calls below still record each button's own
    // state, which shows again with actions_.
    actions_->setVisible(selected > 0);
    delete_->setVisible(tab != PeerTabIndex::group);
    addFav_->setVisible(tab == PeerTabIndex::recent);
    addAb_->setVisible(canAddToAddressBook());
    const WindowStores &stores = app_->windowStores();
    editTag_->setVisible(stores.userModel.isLogin() && tab == PeerTabIndex::ab &&
                         !stores.abModel.currentAbTags().isEmpty());
    // Gone once all cached peers are selected: shown for 3 of 5, hidden for 5 of 5 and for an
    // empty list.
    selectAll_->setVisible(selected < model.currentTabCachedPeers().size());
}

void PeerSelectionBar::leaveSelection() { app_->windowStores().peerTabModel.setMultiSelectionMode(false); }

// The tab and the ids are fixed before the dialog opens, so what is removed is what was selected
// at the press, even if the model changes meanwhile.
void PeerSelectionBar::confirmDelete() {
    QPointer<AppInstance> app(app_);
    const auto tab = PeerTabIndex(app_->windowStores().peerTabModel.currentTab());
    const QStringList ids = selectedIds();
    auto onConfirm = [app, tab, ids]() -> QCoro::Task<void> {
        if (!app) co_return;
        auto removing = removePeersFromList(*app, tab, ids);
        const bool ok = co_await removing;
        // The app may have gone during the wait, so it is checked again. The lambda captures no
        // bar, and so does not need it to be alive.
        if (!app) co_return;
        app->windowStores().peerTabModel.setMultiSelectionMode(false);
        toastRemovalOutcome(*app, tab, ok);
    };
    runDetached(
        deleteConfirmDialog(*app_, onConfirm, globalDialogManager(*app_).services().tr(QStringLiteral("Delete"))),
        QStringLiteral("delete selected peers: "));
}

void PeerSelectionBar::addToFavorites() {
    // Captures nothing: app and ids come in as parameters, which the coroutine keeps for itself
    // after this lambda object is gone.
    auto adding = [](QPointer<AppInstance> app, QStringList ids) -> QCoro::Task<void> {
        auto storing = addPeersToFavorites(*app, ids);
        const bool ok = co_await storing;
        if (!app) co_return;
        app->windowStores().peerTabModel.setMultiSelectionMode(false);
        toastOutcome(*app, ok);
    };
    runDetached(adding(QPointer<AppInstance>(app_), selectedIds()),
                QStringLiteral("add selected peers to favourites: "));
}

void PeerSelectionBar::addToAddressBook() {
    QList<Peer> copies;
    // Copied while the peers are still selected; the dialog then works on the copies after the
    // selection mode has ended.
    for (const PeerRef &p : app_->windowStores().peerTabModel.selectedPeers()) copies << Peer::copy(*p);
    leaveSelection();
    runDetached(addPeersToAbDialog(*app_, copies), QStringLiteral("add selected peers to an address book: "));
}

void PeerSelectionBar::editTags() {
    QPointer<AppInstance> app(app_);
    const QStringList ids = selectedIds();
    auto submit = [app, ids](QStringList tags) -> QCoro::Task<void> {
        if (!app) co_return;
        // One call carries all the ids, so a single outcome is told for the whole selection.
        auto changing = app->windowStores().abModel.changeTagForPeers(ids, tags);
        const bool ok = co_await changing;
        if (!app) co_return;
        app->windowStores().peerTabModel.setMultiSelectionMode(false);
        toastOutcome(*app, ok);
    };
    runDetached(editAbTagDialog(*app_, {}, submit), QStringLiteral("edit tags of selected peers: "));
}

} // namespace velmora
