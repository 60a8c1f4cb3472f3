// The dialogs the peer browser edits address books with: adding peers to
// a book, a peer's tags, a peer's note, a shared book's password for a
// peer, and the confirmation asked before peers are removed. They keep no book data of
// their own: every change goes through the window's address-book model.
#pragma once

#include "models/peer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class AppInstance;

// A red delete icon and the title on one line (cut when too long); "OK"
// runs onConfirm, waits for it and then closes; "Cancel" closes. Completes
// when the dialog is closed.
QCoro::Task<void> deleteConfirmDialog(AppInstance &app, std::function<QCoro::Task<void>()> onConfirm, QString title);

// Adds the peers (without their saved passwords) to a writable book the
// user picks; the personal book alone takes them without a dialog.
QCoro::Task<void> addPeersToAbDialog(AppInstance &app, QList<Peer> peers);

// "Edit Tag": a chip for every tag of the current book (as it was when the
// dialog opened), selected where the name is in the selection that starts
// as preselected; a click toggles a chip. OK hands the selection to submit,
// waits for it and closes; the dialog itself writes nothing.
QCoro::Task<void> editAbTagDialog(AppInstance &app, QStringList preselected,
                                  std::function<QCoro::Task<void>(QStringList)> submit);

// "Edit note": the peer's note in the current book, up to 300 characters.
QCoro::Task<void> editAbPeerNoteDialog(AppInstance &app, QString id);

// Sets or removes the password a shared book keeps for the peer.
QCoro::Task<void> setSharedAbPasswordDialog(AppInstance &app, QString bookName, Peer peer);

inline constexpr int kAbNoteMaxLength = 300;

} // namespace velmora
