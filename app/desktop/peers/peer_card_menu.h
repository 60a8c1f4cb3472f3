// What a peer card offers: the access entries every list shares (connect,
// file transfer, camera, terminal, tunnel, relay preference), the entries of
// each list, the actions behind them, and how a card starts a connection.
// One card class per list; a class serves every card of its list.
#pragma once

#include "common/small_functions.h"
#include "common/start_args.h"
#include "desktop/widgets/popup_menu.h"
#include "models/peers_store.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace velmora {

class AppInstance;
class ConnectionRouter;

enum class PeerAccessAction { connect, file, camera, terminal, adminTerminal, tunnel, relayPreference };
QList<PeerAccessAction> peerAccessActions(bool isAndroid, bool outgoingOnly, bool isWindows);

// Starts the connection a card asks for (completes once it has been handed
// on, not when it is open). On the address-book list the peer's book alias
// reaches the core first, and a shared book's password goes along.
QCoro::Task<void> connectInPeerTab(AppInstance &app, ConnectionRouter &router, Peer peer, PeerTabIndex tab,
                                   ConnType kind = ConnType::defaultConn);
QCoro::Task<void> connectInPeerTab(AppInstance &app, Peer peer, PeerTabIndex tab,
                                   ConnType kind = ConnType::defaultConn);

using MenuEntries = std::vector<std::shared_ptr<MenuEntryBase>>;

// A menu ready to be shown: its entries and how they are built.
struct PeerCardMenu {
    MenuEntries entries;
    MenuConfig config;
    MenuAppearance appearance;
};

class BasePeerCard : public std::enable_shared_from_this<BasePeerCard> {
public:
    virtual ~BasePeerCard() = default;
    // The card class of a list.
    static std::shared_ptr<BasePeerCard> forTab(AppInstance &app, PeerTabIndex tab);

    PeerTabIndex tab() const { return tab_; }
    AppInstance &app() const { return *app_; }
    bool outgoingOnly() const { return outgoingOnly_; }

    // The double click of a card.
    QCoro::Task<void> connect(Peer peer);
    // The menu of one card; empty when the context went away meanwhile.
    QCoro::Task<PeerCardMenu> buildPopupMenu(QPointer<QWidget> context, PeerRef peer);
    // The list's own entries (access entries first).
    virtual QCoro::Task<MenuEntries> buildMenuItems(PeerRef peer) = 0;

protected:
    BasePeerCard(AppInstance &app, PeerTabIndex tab);

    virtual QCoro::Task<QString> getAlias(QString id);
    // Reloads the list after a rename.
    virtual QCoro::Task<void> update() { co_return; }

    MenuEntries accessEntries(const PeerRef &peer);
    // The access entries, a divider, "Rename", and "Forget Password" when
    // the core remembers a password for the peer.
    QCoro::Task<MenuEntries> accessAndRenameEntries(PeerRef peer);
    std::shared_ptr<MenuEntryBase> renameEntry(const PeerRef &peer);
    std::shared_ptr<MenuEntryBase> forgetPasswordEntry(const PeerRef &peer);
    // "Add to Favorites" or "Remove from Favorites" by the stored list.
    std::shared_ptr<MenuEntryBase> favoriteEntry(const PeerRef &peer, bool isFavorite);
    std::shared_ptr<MenuEntryBase> deleteEntry(const PeerRef &peer);
    std::shared_ptr<MenuEntryBase> wolEntry(const PeerRef &peer);
    std::shared_ptr<MenuEntryBase> existInEntry(const PeerRef &peer);
    std::shared_ptr<MenuEntryBase> addToAbEntry(const PeerRef &peer);
    // Signed in, and (outgoing-only builds) some book can take the peer.
    bool canAddToAddressBook() const;
    std::shared_ptr<MenuEntryBase> button(const QString &label, std::function<QCoro::Task<void>()> action,
                                          bool danger = false);
    // An entry's action on this card: it does nothing once the card or its
    // window is gone, and keeps the card alive until it ends.
    using CardAction = std::function<QCoro::Task<void>(BasePeerCard &card)>;
    std::function<QCoro::Task<void>()> onCard(CardAction action);
    // What the recent and discovered lists end with: the favourite entry by
    // the stored list, "Add to address book" where it can, a divider and
    // "Delete".
    QCoro::Task<MenuEntries> withFavoriteAndDelete(MenuEntries head, PeerRef peer);
    QCoro::Task<bool> isFavorite(QString id);
    // The reload of the favourite list after a removal (favourites list only).
    virtual QCoro::Task<void> afterFavoriteRemoved() { co_return; }
    void toastDone(bool ok);

    QString tr(const QString &key) const;

private:
    QPointer<AppInstance> app_;
    PeerTabIndex tab_;
    bool outgoingOnly_;
};

} // namespace velmora
