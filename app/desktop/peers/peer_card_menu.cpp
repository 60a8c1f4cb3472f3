/*
 * Builds the menu of a single peer for the list it was opened from, and runs what the chosen entry
 * starts. BasePeerCard::forTab picks the card class for a list, that class's buildMenuItems puts
 * its entries together from the shared helpers, and buildPopupMenu wraps them with measures and,
 * in outgoing-only builds, restyles them. Entries outlive the call that made them, so they hold
 * the card weakly or the app through a QPointer and look again when clicked. Much of the work
 * suspends while the core answers, so the app and the menu's context widget are tested again after
 * such waits.
 */
#include "desktop/peers/peer_card_menu.h"

#include "common/connect_entry.h"
#include "common/formatter/id_formatter.h"
#include "common/option_helpers.h"
#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/peers/computer_menu_row.h"
#include "desktop/peers/core_step.h"
#include "desktop/peers/peer_list_removal.h"
#include "desktop/session/adjustment_dialogs.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "utils/window_connection_router.h"

#include <QLabel>
#include <QPushButton>

namespace velmora {

namespace {

// Reading and writing the preference both pass this key to the core and to the bool conversion, so
// the stored text is converted by the same key in both directions.
const QString kRelayKey = QStringLiteral("force-always-relay");

// Runs a coroutine lambda while keeping its captures alive: the menu entry
// or dialog that holds the lambda may be gone before the coroutine ends.
template <typename F> QCoro::Task<void> runOwned(F f) {
    // A lambda coroutine reaches its captures through the closure object, not through its own
    // frame. Here f is a by-value parameter and so lives in this frame. Awaiting the task instead
    // of returning it keeps the frame, and with it the closure, until the inner coroutine has
    // ended.
    auto task = f();
    co_await task;
}

// The first name that is not empty wins: alias, then managed name, then the formatted id. A peer
// with neither name is therefore titled by its id.
QString cardTitle(const Peer &peer) {
    if (!peer.alias.isEmpty()) return peer.alias;
    if (!peer.managedName.isEmpty()) return peer.managedName;
    return formatID(peer.id);
}

// Books are matched by name: the current one is writable when its name is in the list of writable
// books.
bool currentBookWritable(AbModel &ab) { return ab.addressBooksCanWrite().contains(ab.current().name()); }

// Shows the names of the books in a dialog and finishes when it closes. The bool result is
// dropped, so OK, submit and cancel differ only in the value they pass to close.
QCoro::Task<void> existInDialog(AppInstance &app, QStringList books) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    const UiServices services = dialogs.services();
    OverlayDialogManager::Builder<bool> builder =
        [services, books](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *body = new QLabel(books.join(QStringLiteral(", ")));
        body->setObjectName(QStringLiteral("existInBooks"));
        // Book names are free text; plain format shows one like "<b>x</b>" literally instead of
        // rendering it.
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        auto *ok = dialogButton(services, QStringLiteral("OK"), [close] { close(true); });
        ok->setObjectName(QStringLiteral("existInOk"));
        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(services, textKey("Exist in"));
        o.content = body;
        o.actions = {ok};
        o.maxContentWidth = 500;
        o.onSubmit = [close] { close(true); };
        o.onCancel = [close] { close(false); };
        return new CustomAlertDialog(o);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
}

} // namespace

// The order of the result is the order of the menu. An ordinary build gives seven actions for a
// Windows peer and five for an Android peer, which gets neither tunnel nor administrator terminal.
// An outgoing-only build gives connect, file and relayPreference whatever the platform.
QList<PeerAccessAction> peerAccessActions(bool isAndroid, bool outgoingOnly, bool isWindows) {
    QList<PeerAccessAction> out{PeerAccessAction::connect, PeerAccessAction::file};
    if (!outgoingOnly) {
        out << PeerAccessAction::camera << PeerAccessAction::terminal;
        if (isWindows) out << PeerAccessAction::adminTerminal;
        if (!isAndroid) out << PeerAccessAction::tunnel;
    }
    out << PeerAccessAction::relayPreference;
    return out;
}

// Prepares the request and starts the connection without waiting for it: the returned task ends
// once the start is under way. Only the address book tab adds anything to the id and kind; it may
// give the core an alias first and may attach a shared password.
QCoro::Task<void> connectInPeerTab(AppInstance &app, ConnectionRouter &router, Peer peer, PeerTabIndex tab,
                                   ConnType kind) {
    VelmoraImpl &core = app.core();
    StartArgs request{.id = peer.id, .kind = kind};
    if (tab == PeerTabIndex::ab) {
        if (!peer.alias.isEmpty()) {
            // The core names the session window after its own alias of the peer.
            auto reading = core.mainGetPeerOption(peer.id, QStringLiteral("alias"));
            const QString coreAlias = co_await reading;
            // Only a missing alias is filled in. If the book says "office" and the core already
            // has "desk", the core keeps "desk". This is awaited before the connection starts, so
            // the window can find the name.
            if (coreAlias.isEmpty()) {
                auto storing = core.mainSetPeerAlias(peer.id, peer.alias);
                co_await storing;
            }
        }
        AbModel &ab = app.windowStores().abModel;
        // In a book that is not personal, the peer's own password goes before the book's default
        // one, and both are marked as shared. With neither, the request leaves without a password,
        // as it does from a personal book.
        if (!ab.current().isPersonal()) {
            if (!peer.password.isEmpty()) {
                request.password = peer.password;
                request.isSharedPassword = true;
            } else if (const std::optional<QString> shared = ab.getdefaultSharedPassword()) {
                request.password = *shared;
                request.isSharedPassword = true;
            }
        }
    }
    // The request is moved into a detached coroutine, so the caller, often a menu entry, need not
    // stay until the connection is made.
    runDetached(velmora::connect(core, router, std::move(request)), QStringLiteral("connect from a peer card: "));
}

// The same start for callers without a router of their own: it uses the app's.
QCoro::Task<void> connectInPeerTab(AppInstance &app, Peer peer, PeerTabIndex tab, ConnType kind) {
    auto started = connectInPeerTab(app, app.connectionRouter(), std::move(peer), tab, kind);
    co_await started;
}

// ------------------------------------------------------------- base card

BasePeerCard::BasePeerCard(AppInstance &app, PeerTabIndex tab)
    : app_(&app), tab_(tab), outgoingOnly_(app.core().isOutgoingOnly()) {}

// Dereferences app_ untested, so callers must know that the app is still there.
QString BasePeerCard::tr(const QString &key) const { return globalDialogManager(*app_).services().tr(key); }

// Names no connection kind, so the declared default applies. Nothing happens once the app is gone.
QCoro::Task<void> BasePeerCard::connect(Peer peer) {
    if (!app_) co_return;
    auto started = connectInPeerTab(*app_, std::move(peer), tab_);
    co_await started;
}

// Gives the rename dialog its starting text. This version reads the core's alias; the address book
// card overrides it to read the book's.
QCoro::Task<QString> BasePeerCard::getAlias(QString id) {
    auto reading = app_->core().mainGetPeerOption(id, QStringLiteral("alias"));
    co_return co_await reading;
}

// Called after waits, when the app may have gone; the outcome is then not shown.
void BasePeerCard::toastDone(bool ok) {
    if (app_) toastOutcome(*app_, ok);
}

// Makes a clickable entry whose action is a coroutine. The label widget is built later, when the
// menu asks for it with its text style, so the builder holds label and danger by value.
std::shared_ptr<MenuEntryBase> BasePeerCard::button(const QString &label, std::function<QCoro::Task<void>()> action,
                                                    bool danger) {
    // Labels carry peer ids and names: always plain text, never markup.
    MenuEntryButton::ChildBuilder child = [label, danger](const MenuTextStyle &style) -> QWidget * {
        auto *text = new QLabel(label);
        text->setTextFormat(Qt::PlainText);
        text->setFont(style.font(text->font()));
        // Danger red goes before the menu's own text colour. An invalid style colour leaves the
        // label's palette as it is.
        const QColor color = danger ? QColor(Qt::red) : style.color;
        if (color.isValid()) {
            QPalette palette = text->palette();
            palette.setColor(QPalette::WindowText, color);
            text->setPalette(palette);
        }
        // Lets mouse events pass through the label to the row beneath it, which handles hover and
        // click.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        return text;
    };
    // Each click runs its own copy of the action inside runOwned, so the menu may close and
    // destroy this entry while the action is still waiting.
    return MenuEntryButton::create(
        child, [action, label] { runDetached(runOwned(action), label + QStringLiteral(": ")); }, true, {}, {},
        QMargins(12, 0, 3, 0));
}

// Turns an action on a card into one that can be kept in a menu or dialog. It needs a card owned
// by a shared_ptr, as forTab makes them; otherwise the weak pointer is empty and the result does
// nothing.
std::function<QCoro::Task<void>()> BasePeerCard::onCard(CardAction action) {
    return [self = weak_from_this(), action = std::move(action)]() -> QCoro::Task<void> {
        // The locked pointer stays in the coroutine's frame, so the card lives until the action
        // has ended. The action itself lives in the closure, which the caller must keep alive, as
        // button does through runOwned.
        auto card = self.lock();
        if (!card || !card->app_) co_return;
        auto running = action(*card);
        co_await running;
    };
}

// Builds the entries that each list's menu starts with, in the order peerAccessActions gives.
MenuEntries BasePeerCard::accessEntries(const PeerRef &peer) {
    MenuEntries out;
    std::weak_ptr<BasePeerCard> self = weak_from_this();
    // This helper captures this but is called only while the list is being built. What it returns
    // keeps the peer, the kind and a weak card.
    auto connectWith = [this, peer](ConnType kind) {
        return onCard([peer, kind](BasePeerCard &card) -> QCoro::Task<void> {
            auto started = connectInPeerTab(card.app(), *peer, card.tab_, kind);
            co_await started;
        });
    };
    // Platform names are compared exactly; a peer with another or an empty platform text counts as
    // neither system.
    const QList<PeerAccessAction> actions = peerAccessActions(peer->platform == QLatin1String("Android"), outgoingOnly_,
                                                              peer->platform == QLatin1String("Windows"));
    for (PeerAccessAction action : actions) {
        switch (action) {
        case PeerAccessAction::connect: {
            QString label = tr(QStringLiteral("Connect"));
            // Outgoing-only builds add the formatted id in every case. Otherwise the plain id
            // follows only when an alias exists: peer 123456 with alias "office" gives "Connect
            // 123456", without an alias just "Connect".
            if (outgoingOnly_) label += QLatin1Char(' ') + formatID(peer->id);
            else if (!peer->alias.isEmpty()) label += QLatin1Char(' ') + peer->id;
            out.push_back(button(label, connectWith(ConnType::defaultConn)));
            break;
        }
        case PeerAccessAction::file:
            out.push_back(button(tr(QStringLiteral("Transfer file")), connectWith(ConnType::fileTransfer)));
            break;
        case PeerAccessAction::camera:
            out.push_back(button(tr(QStringLiteral("View camera")), connectWith(ConnType::viewCamera)));
            break;
        case PeerAccessAction::terminal:
            out.push_back(
                button(tr(QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), connectWith(ConnType::terminal)));
            break;
        case PeerAccessAction::adminTerminal: {
            auto terminal = connectWith(ConnType::terminal);
            // The terminal window clears the mark once it has taken the request.
            out.push_back(button(tr(QStringLiteral("Terminal (Run as administrator)")) + QStringLiteral(" (beta)"),
                                 onCard([terminal](BasePeerCard &card) -> QCoro::Task<void> {
                                     // The request is an ordinary terminal request and carries no
                                     // sign of the administrator choice. The mark must therefore
                                     // be set before the request starts, or the terminal could
                                     // open without it.
                                     setEnvTerminalAdmin(card.app().core());
                                     auto started = terminal();
                                     co_await started;
                                 })));
            break;
        }
        case PeerAccessAction::tunnel:
            out.push_back(button(tr(QStringLiteral("TCP tunneling")), connectWith(ConnType::portForward)));
            break;
        case PeerAccessAction::relayPreference: {
            const QString id = peer->id;
            // Reads the preference from the core each time it is asked. A card or app that is gone
            // reads as off.
            MenuEntrySwitch::Getter getter = [self, id]() -> QCoro::Task<bool> {
                auto card = self.lock();
                if (!card || !card->app_) co_return false;
                auto reading = card->app_->core().mainGetPeerOption(id, kRelayKey);
                const QString value = co_await reading;
                co_return option2bool(kRelayKey, value);
            };
            MenuEntrySwitch::Setter setter = [self, id](bool on) -> QCoro::Task<void> {
                auto card = self.lock();
                if (!card || !card->app_) co_return;
                AppInstance &app = *card->app_;
                const QString value = bool2option(app, kRelayKey, on);
                // The lambda refers to locals of this coroutine. That holds because the task is
                // awaited below, which keeps the frame in place until the step is done.
                auto storing = stepSucceeded("mainSetPeerOption",
                                             [&] { return app.core().mainSetPeerOption(id, kRelayKey, value); });
                const bool ok = co_await storing;
                if (auto again = self.lock()) again->toastDone(ok);
            };
            // The margins equal those in button, so the switch lines up with the entries around
            // it.
            out.push_back(MenuEntrySwitch::create(tr(QStringLiteral("Always connect via relay")), getter, setter, true,
                                                  {}, {}, QMargins(12, 0, 3, 0)));
            break;
        }
        }
    }
    return out;
}

// Reads the old name, asks for a new one and stores it. The name is read on the click rather than
// when the menu is built, so the dialog starts from the current alias.
std::shared_ptr<MenuEntryBase> BasePeerCard::renameEntry(const PeerRef &peer) {
    const QString id = peer->id;
    CardAction askName = [id](BasePeerCard &card) -> QCoro::Task<void> {
        auto reading = card.getAlias(id);
        const QString oldName = co_await reading;
        // The app may have gone while the alias was being read, and the dialog needs it.
        if (!card.app_) co_return;
        std::weak_ptr<BasePeerCard> self = card.weak_from_this();
        auto rename = [self, id, oldName](QString name) -> QCoro::Task<void> {
            // An unchanged name writes nothing and shows no message.
            if (name == oldName) co_return;
            auto card = self.lock();
            if (!card || !card->app_) co_return;
            AppInstance &app = *card->app_;
            // The book is changed first, then the core's alias, and the second step runs even if
            // the first failed. One failure of the two is enough for the failure message; success
            // shows none from here, and update is not called.
            if (card->tab_ == PeerTabIndex::ab) {
                auto changing = app.windowStores().abModel.changeAlias(id, name);
                const bool booked = co_await changing;
                auto aliasing =
                    stepSucceeded("mainSetPeerAlias", [&] { return app.core().mainSetPeerAlias(id, name); });
                const bool ok = co_await aliasing;
                if (!booked || !ok) card->toastDone(false);
                co_return;
            }
            auto aliasing = stepSucceeded("mainSetPeerAlias", [&] { return app.core().mainSetPeerAlias(id, name); });
            const bool ok = co_await aliasing;
            card->toastDone(ok);
            // The other lists are reloaded only after the core took the name, so that they can
            // show it.
            if (ok) {
                auto reloading = card->update();
                co_await reloading;
            }
        };
        // The dialog gets a wrapper that copies rename into a new runOwned for each submit, so
        // closing the dialog does not destroy captures still in use.
        renameDialog(card.app(), oldName,
                     [rename](QString name) { return runOwned([rename, name] { return rename(name); }); });
    };
    return button(tr(QStringLiteral("Rename")), onCard(std::move(askName)));
}

// A password can be kept in two places, as a hash in the personal address book and by the core.
// Both are cleared, the book first.
std::shared_ptr<MenuEntryBase> BasePeerCard::forgetPasswordEntry(const PeerRef &peer) {
    const QString id = peer->id;
    CardAction forget = [id](BasePeerCard &card) -> QCoro::Task<void> {
        AppInstance &app = card.app();
        auto changing = app.windowStores().abModel.changePersonalHashPassword(id, QString());
        const bool booked = co_await changing;
        auto forgetting = stepSucceeded("mainForgetPassword", [&] { return app.core().mainForgetPassword(id); });
        const bool forgotten = co_await forgetting;
        // The core's result counts most: if it fails, the message is failure. If the core
        // succeeded but the book did not change, only the address book tab reports failure; the
        // other tabs show nothing.
        if (!forgotten) card.toastDone(false);
        else if (booked) card.toastDone(true);
        else if (card.tab_ == PeerTabIndex::ab) card.toastDone(false);
    };
    return button(tr(QStringLiteral("Forget Password")), onCard(std::move(forget)));
}

// The common head of the recent and favourite menus. Whether the core remembers a password is
// asked while the menu is built, and the forget entry appears only if it does.
QCoro::Task<MenuEntries> BasePeerCard::accessAndRenameEntries(PeerRef peer) {
    MenuEntries out = accessEntries(peer);
    out.push_back(MenuEntryDivider::create());
    out.push_back(renameEntry(peer));
    auto asking = app_->core().mainPeerHasPassword(peer->id);
    const bool remembered = co_await asking;
    if (remembered) out.push_back(forgetPasswordEntry(peer));
    co_return out;
}

// A failed read is logged and counts as not a favourite, so the menu still opens, with the entry
// that adds.
QCoro::Task<bool> BasePeerCard::isFavorite(QString id) {
    try {
        auto reading = app_->core().mainGetFav();
        const QStringList favs = co_await reading;
        co_return favs.contains(id);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("mainGetFav: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

// The state found when the menu was built fixes both the label and the direction of the change.
// The list is read again on the click, so the write starts from current favourites.
std::shared_ptr<MenuEntryBase> BasePeerCard::favoriteEntry(const PeerRef &peer, bool isFavorite) {
    const QString id = peer->id;
    auto change = onCard([id, isFavorite](BasePeerCard &card) -> QCoro::Task<void> {
        VelmoraImpl &core = card.app().core();
        bool ok = true;
        try {
            auto reading = core.mainGetFav();
            QStringList favs = co_await reading;
            // If the list already is as wanted, for instance "Add" on an id that was added
            // meanwhile, nothing is written and the outcome still counts as success.
            if (!isFavorite && !favs.contains(id)) {
                favs << id;
                auto storing = core.mainStoreFav(favs);
                co_await storing;
            } else if (isFavorite && favs.contains(id)) {
                // Removes repeated entries of the id too, so one click is enough even if the list
                // held it twice.
                favs.removeAll(id);
                auto storing = core.mainStoreFav(favs);
                co_await storing;
                // Gives a card whose list depends on favourites the chance to reload. It runs
                // inside the try block, so a failed reload is also reported as a failure.
                auto reloading = card.afterFavoriteRemoved();
                co_await reloading;
            }
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("favourites: ") + QString::fromUtf8(e.what());
            ok = false;
        }
        card.toastDone(ok);
    });
    return button(tr(isFavorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites")),
                  change);
}

// Asks before removing. The name in the question is taken when the menu is built: the alias, or
// the formatted id without one, as in Delete "office"?
std::shared_ptr<MenuEntryBase> BasePeerCard::deleteEntry(const PeerRef &peer) {
    const QString id = peer->id;
    const QString shown = peer->alias.isEmpty() ? formatID(peer->id) : peer->alias;
    CardAction askFirst = [id, shown](BasePeerCard &card) -> QCoro::Task<void> {
        const QString title = card.tr(QStringLiteral("Delete")) + QStringLiteral(" \"") + shown + QStringLiteral("\"?");
        CardAction remove = [id](BasePeerCard &confirmed) -> QCoro::Task<void> {
            // The app pointer and the tab are copied out before the wait; the pointer is tested
            // again afterwards, because the app may close while the removal runs.
            QPointer<AppInstance> app = confirmed.app_;
            const PeerTabIndex tab = confirmed.tab_;
            auto removing = removePeersFromList(*app, tab, {id});
            const bool ok = co_await removing;
            if (app) toastRemovalOutcome(*app, tab, ok);
        };
        // The confirmed step goes through onCard again, so it checks the card and the app anew
        // when the user agrees.
        auto asking = deleteConfirmDialog(card.app(), card.onCard(std::move(remove)), title);
        co_await asking;
    };
    return button(tr(QStringLiteral("Delete")), onCard(std::move(askFirst)), true);
}

// Sends the wake request and shows no outcome. The label is not translated.
std::shared_ptr<MenuEntryBase> BasePeerCard::wolEntry(const PeerRef &peer) {
    const QString id = peer->id;
    CardAction wake = [id](BasePeerCard &card) -> QCoro::Task<void> {
        auto waking = card.app().core().mainWol(id);
        co_await waking;
    };
    return button(QStringLiteral("WOL"), onCard(std::move(wake)));
}

// The common end of the recent and discovered menus. It takes over the entries built so far and
// waits for the favourites before adding its own, since the label depends on them.
QCoro::Task<MenuEntries> BasePeerCard::withFavoriteAndDelete(MenuEntries head, PeerRef peer) {
    MenuEntries out = std::move(head);
    auto favourite = isFavorite(peer->id);
    const bool isFav = co_await favourite;
    out.push_back(favoriteEntry(peer, isFav));
    if (canAddToAddressBook()) out.push_back(addToAbEntry(peer));
    out.push_back(MenuEntryDivider::create());
    out.push_back(deleteEntry(peer));
    co_return out;
}

// The books are looked up on the click, not when the menu is built.
std::shared_ptr<MenuEntryBase> BasePeerCard::existInEntry(const PeerRef &peer) {
    const QString id = peer->id;
    CardAction show = [id](BasePeerCard &card) -> QCoro::Task<void> {
        auto showing = existInDialog(card.app(), card.app().windowStores().abModel.idExistIn(id));
        co_await showing;
    };
    return button(tr(QStringLiteral("Exist in")), onCard(std::move(show)));
}

// Takes a copy of the peer while the menu is built, and the dialog gets that copy.
std::shared_ptr<MenuEntryBase> BasePeerCard::addToAbEntry(const PeerRef &peer) {
    const Peer copy = Peer::copy(*peer);
    CardAction add = [copy](BasePeerCard &card) -> QCoro::Task<void> {
        auto adding = addPeersToAbDialog(card.app(), {copy});
        co_await adding;
    };
    return button(tr(QStringLiteral("Add to address book")), onCard(std::move(add)));
}

// A login is required in either build. An outgoing-only build also needs at least one writable
// book, while an ordinary build offers the entry even without one.
bool BasePeerCard::canAddToAddressBook() const {
    if (!app_ || !app_->windowStores().userModel.isLogin()) return false;
    return !outgoingOnly_ || !app_->windowStores().abModel.addressBooksCanWrite().isEmpty();
}

// The app must be there when this is called, since the entries read their labels through it. If it
// or the context widget goes away during a wait, the result is a menu without entries, which
// callers must expect.
QCoro::Task<PeerCardMenu> BasePeerCard::buildPopupMenu(QPointer<QWidget> context, PeerRef peer) {
    auto building = buildMenuItems(peer);
    MenuEntries entries = co_await building;
    PeerCardMenu menu;
    if (!context || !app_) co_return menu;
    menu.appearance.elevation = 8;
    if (!outgoingOnly_) {
        menu.entries = std::move(entries);
        menu.config.height = 20;
        menu.config.dividerHeight = 3;
        co_return menu;
    }
    // The styled menu shows each switch as a check box row with the value
    // read now.
    std::vector<bool> values;
    // The values are read in a pass of their own, in entry order, so that every wait is over
    // before the styled menu is begun.
    for (const auto &entry : entries)
        if (auto sw = std::dynamic_pointer_cast<MenuEntrySwitch>(entry)) {
            auto reading = sw->getter();
            values.push_back(co_await reading);
        }
    if (!context || !app_) co_return menu;
    // This refers into the theme's current look. It is used below without another wait, so the
    // look cannot be changed by other work on this thread in between.
    const LookDetails &look = app_->theme().currentLook().details;
    menu.config.height = 36;
    menu.config.dividerHeight = 7;
    menu.appearance.color = look.surface;
    menu.appearance.cornerRadius = 12;
    menu.appearance.minWidth = 216;
    menu.appearance.maxWidth = 288;
    menu.entries.push_back(ComputerMenuRowEntry::header(cardTitle(*peer), look.primary));
    menu.entries.push_back(MenuEntryDivider::create());
    // Walks through the values in step with the switches. Both loops must pick entries by the same
    // test, or a row would show another switch's value. With the relay switch alone, values holds
    // one item and this goes from 0 to 1.
    size_t nextValue = 0;
    for (const auto &entry : entries) {
        if (auto sw = std::dynamic_pointer_cast<MenuEntrySwitch>(entry)) {
            const bool value = values[nextValue++];
            // A click stores the opposite of the value shown, which was read when the menu was
            // built: a checked row calls the setter with false.
            menu.entries.push_back(ComputerMenuRowEntry::check(sw->text, value, look.primary, [sw, value] {
                runDetached(runOwned([sw, value] { return sw->setter(!value); }), QStringLiteral("menu switch: "));
            }));
        } else if (auto b = std::dynamic_pointer_cast<MenuEntryButton>(entry)) {
            // The row reuses the label builder and the action, so plain text and the red of a
            // delete entry carry over.
            menu.entries.push_back(ComputerMenuRowEntry::button(b->childBuilder, b->proceed));
        } else {
            // Entries of other types, such as dividers, go in unchanged.
            menu.entries.push_back(entry);
        }
    }
    co_return menu;
}

// ------------------------------------------------------------- the lists

namespace {

// Offers the full menu: access, rename, a remembered password, favourite, address book and delete.
// After a rename it has the core load the recent peers again.
class RecentPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<MenuEntries> buildMenuItems(PeerRef peer) override {
        auto heading = accessAndRenameEntries(peer);
        MenuEntries out = co_await heading;
        auto ending = withFavoriteAndDelete(std::move(out), peer);
        MenuEntries all = co_await ending;
        co_return all;
    }

protected:
    QCoro::Task<void> update() override {
        auto loading = app().core().mainLoadRecentPeers();
        co_await loading;
    }
};

// Its peers are favourites by being listed here, so it passes true instead of asking the core, and
// it builds its own ending for that reason. Outgoing-only builds get no delete entry here.
class FavoritePeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<MenuEntries> buildMenuItems(PeerRef peer) override {
        auto heading = accessAndRenameEntries(peer);
        MenuEntries out = co_await heading;
        out.push_back(favoriteEntry(peer, true));
        if (canAddToAddressBook()) out.push_back(addToAbEntry(peer));
        if (!outgoingOnly()) {
            out.push_back(MenuEntryDivider::create());
            out.push_back(deleteEntry(peer));
        }
        co_return out;
    }

protected:
    QCoro::Task<void> update() override {
        auto loading = app().core().mainLoadFavPeers();
        co_await loading;
    }
    // A peer that is no longer a favourite has to leave this list, so the list is loaded again.
    QCoro::Task<void> afterFavoriteRemoved() override {
        auto loading = update();
        co_await loading;
    }
};

// Has no rename or password entries, and adds waking to the access entries.
class DiscoveredPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<MenuEntries> buildMenuItems(PeerRef peer) override {
        MenuEntries out = accessEntries(peer);
        // The wake entry is left out only when both hold: an outgoing-only build and a peer that
        // is online. An ordinary build offers it for online peers too.
        if (!(outgoingOnly() && peer->online)) out.push_back(wolEntry(peer));
        auto ending = withFavoriteAndDelete(std::move(out), peer);
        MenuEntries all = co_await ending;
        co_return all;
    }
};

// The menu depends on the current book: rename, passwords, tags, note and delete need write access
// to it. Building it never suspends, so the checks all see the same state of the book.
class AddressBookPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<MenuEntries> buildMenuItems(PeerRef peer) override {
        AbModel &ab = app().windowStores().abModel;
        const bool writable = currentBookWritable(ab);
        MenuEntries out = accessEntries(peer);
        if (writable) {
            out.push_back(MenuEntryDivider::create());
            out.push_back(renameEntry(peer));
            // A personal book keeps a hash that can be forgotten, and another book a shared
            // password that can be set. The two entries therefore never appear together.
            if (ab.current().isPersonal() && !peer->hash.isEmpty()) out.push_back(forgetPasswordEntry(peer));
            if (!ab.current().isPersonal()) out.push_back(sharedPasswordEntry(peer));
            if (!ab.currentAbTags().isEmpty()) out.push_back(tagEntry(peer));
            out.push_back(noteEntry(peer));
        }
        // On the address book tab the current book is no target for adding. With A and B writable
        // and A current, B remains and the entry is shown; with only A, the list is empty and it
        // is left out.
        QStringList others = ab.addressBooksCanWrite();
        if (app().windowStores().peerTabModel.currentTab() == int(PeerTabIndex::ab))
            others.removeAll(ab.current().name());
        if (!others.isEmpty()) out.push_back(addToAbEntry(peer));
        // Outgoing-only builds show this only for a peer in at least two books, where the list
        // tells more than the current book.
        if (!outgoingOnly() || ab.idExistIn(peer->id).size() > 1) out.push_back(existInEntry(peer));
        if (writable) {
            out.push_back(MenuEntryDivider::create());
            out.push_back(deleteEntry(peer));
        }
        co_return out;
    }

private:
    // The label depends on whether the peer had a password when the menu was built. This entry and
    // the two below hold the app instead of the card, so they work without the card.
    std::shared_ptr<MenuEntryBase> sharedPasswordEntry(const PeerRef &peer) {
        const Peer copy = Peer::copy(*peer);
        QPointer<AppInstance> app(&this->app());
        return button(
            tr(peer->password.isEmpty() ? QStringLiteral("Set shared password") : QStringLiteral("Change Password")),
            [app, copy]() -> QCoro::Task<void> {
                if (!app) co_return;
                const QString book = app->windowStores().abModel.current().name();
                auto asking = setSharedAbPasswordDialog(*app, book, copy);
                co_await asking;
            });
    }
    std::shared_ptr<MenuEntryBase> tagEntry(const PeerRef &peer) {
        QPointer<AppInstance> app(&this->app());
        const QString id = peer->id;
        return button(tr(QStringLiteral("Edit Tag")), [app, id]() -> QCoro::Task<void> {
            if (!app) co_return;
            QStringList current;
            // The tags come as JSON values. Those that are not strings are skipped, because
            // reading them as strings would throw.
            for (const auto &tag : app->windowStores().abModel.getPeerTags(id))
                if (tag.is_string()) current << QString::fromStdString(tag.get<std::string>());
            // Runs when the tags are submitted, possibly long after the click, so it tests the app
            // before the change and again before showing the outcome.
            auto submit = [app, id](QStringList tags) -> QCoro::Task<void> {
                if (!app) co_return;
                auto changing = app->windowStores().abModel.changeTagForPeers({id}, tags);
                const bool ok = co_await changing;
                if (app) toastOutcome(*app, ok);
            };
            auto editing = editAbTagDialog(*app, current, submit);
            co_await editing;
        });
    }
    std::shared_ptr<MenuEntryBase> noteEntry(const PeerRef &peer) {
        QPointer<AppInstance> app(&this->app());
        const QString id = peer->id;
        return button(tr(QStringLiteral("Edit note")), [app, id]() -> QCoro::Task<void> {
            if (!app) co_return;
            auto editing = editAbPeerNoteDialog(*app, id);
            co_await editing;
        });
    }

protected:
    // Takes the alias from the address book, because a rename here is compared with and written to
    // the book. A peer no longer found gives an empty name.
    QCoro::Task<QString> getAlias(QString id) override {
        const PeerRef found = app().windowStores().abModel.find(id);
        co_return found ? found->alias : QString();
    }
};

// Its list is not edited from here: there is no rename, favourite or delete, only access and
// adding to an address book.
class MyGroupPeerCard : public BasePeerCard {
public:
    using BasePeerCard::BasePeerCard;
    QCoro::Task<MenuEntries> buildMenuItems(PeerRef peer) override {
        MenuEntries out = accessEntries(peer);
        if (canAddToAddressBook()) out.push_back(addToAbEntry(peer));
        co_return out;
    }
};

} // namespace

// The one place that ties a tab to its card class. The shared_ptr made here is also what lets
// weak_from_this work in the entries.
std::shared_ptr<BasePeerCard> BasePeerCard::forTab(AppInstance &app, PeerTabIndex tab) {
    switch (tab) {
    case PeerTabIndex::recent:
        return std::shared_ptr<BasePeerCard>(new RecentPeerCard(app, tab));
    case PeerTabIndex::fav:
        return std::shared_ptr<BasePeerCard>(new FavoritePeerCard(app, tab));
    case PeerTabIndex::lan:
        return std::shared_ptr<BasePeerCard>(new DiscoveredPeerCard(app, tab));
    case PeerTabIndex::ab:
        return std::shared_ptr<BasePeerCard>(new AddressBookPeerCard(app, tab));
    // Leaves the switch for the return at the end, which also serves a tab value outside the
    // enumerators.
    case PeerTabIndex::group:
        break;
    }
    return std::shared_ptr<BasePeerCard>(new MyGroupPeerCard(app, tab));
}

} // namespace velmora
