// The dialogs the peer browser edits address books with: adding peers to
// a book, a peer's tags, a peer's note, a shared book's password for a
// peer, and the confirmation asked before peers are removed. They keep no book data of
// their own: every change goes through the window's address-book model.
#pragma once

#include "models/peer.h"

#include <QRgb>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class AppInstance;
struct UiServices;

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

// "Add ID": a peer for the current book with its alias, password (shared
// books), note and tags. An empty id closes the dialog, one the book holds
// already keeps it open with "ID already exists".
QCoro::Task<void> addIdDialog(AppInstance &app);

// "Add Tag": names separated by blanks, commas, semicolons or line breaks.
QCoro::Task<void> addTagDialog(AppInstance &app);

// The names of a typed list of tags, without empty pieces.
QStringList splitTagNames(const QString &text);

// Why a tag may not be renamed to newName in a book with these tags (the
// pseudo-tag "Untagged" in any language, empty, or taken); none when it may.
std::optional<QString> tagRenameError(const UiServices &services, const QStringList &tags, const QString &oldName,
                                      const QString &newName);

// A colour for a tag: a grid of primary colours or a hue-and-saturation
// wheel, starting at start. None when cancelled.
QCoro::Task<std::optional<QRgb>> tagColorDialog(AppInstance &app, QRgb start);

inline constexpr int kAbNoteMaxLength = 300;

} // namespace velmora
