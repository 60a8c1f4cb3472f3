// The questions of file transfer, drawn on a session's dialogs: overwrite
// an existing file, delete an item, rename an item, name a new folder.
// Every name, path and core error in them is shown as plain text.
#pragma once

#include "models/file_dialog_host.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class OverlayDialogManager;

// Overwrite question: true for OK, false for Cancel, none for Skip (and
// when dismissed). Enter answers OK, Escape Cancel.
QCoro::Task<std::optional<bool>> showOverwriteDialog(OverlayDialogManager &dialogs, ConfirmDialogOptions options,
                                                     bool isIdentical);

// Deletion question: true for OK, false for Cancel, none when dismissed.
QCoro::Task<std::optional<bool>> showDeleteDialog(OverlayDialogManager &dialogs, ConfirmDialogOptions options);

// The rename dialog for an item; ends when it closes.
QCoro::Task<void> showRenameDialog(OverlayDialogManager &dialogs, QString name, RenameSubmit submit);

// The folder-name question of "Create Folder": a name that is valid in the
// pane's path style goes to create, and the dialog closes once it answers
// no error; it answers the name made, or none when cancelled. An empty name
// does nothing; an invalid one shows "Invalid folder name", and the core's
// refusal its reason, until edited.
QCoro::Task<std::optional<QString>> askFolderName(OverlayDialogManager &dialogs, bool isWindows, RenameSubmit create);

// The file models' questions, each over the dialogs of the session's page.
class DesktopFileDialogs : public FileDialogHost {
public:
    QCoro::Task<std::optional<bool>> askOverwrite(FFI &bundle, ConfirmDialogOptions options, bool isIdentical) override;
    QCoro::Task<std::optional<bool>> askDelete(FFI &bundle, ConfirmDialogOptions options) override;
    QCoro::Task<void> askRename(FFI &bundle, QString name, RenameSubmit submit) override;
};

} // namespace velmora
