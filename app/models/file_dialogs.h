// The questions file transfer asks through a session's dialogs: overwrite
// an existing file, delete an item, rename an item. Every name, path and
// core error in them is shown as plain text.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class OverlayDialogManager;

struct ConfirmDialogOptions {
    QString title;   // shown as it is
    QString content; // shown as it is
    bool showCheckbox = false;
    bool checkboxValue = false;
    // The tick box "Do this for all conflicts" changed.
    std::function<void(bool)> onCheckbox;
};

// Overwrite question: true for OK, false for Cancel, none for Skip (and
// when dismissed). Enter answers OK, Escape Cancel.
QCoro::Task<std::optional<bool>> showOverwriteDialog(OverlayDialogManager &dialogs, ConfirmDialogOptions options,
                                                     bool isIdentical);

// Deletion question: true for OK, false for Cancel, none when dismissed.
QCoro::Task<std::optional<bool>> showDeleteDialog(OverlayDialogManager &dialogs, ConfirmDialogOptions options);

// What a rename submission answers: an error to show in the field, or none
// when the dialog may close.
using RenameSubmit = std::function<QCoro::Task<std::optional<QString>>(QString newName)>;

// The rename dialog for an item; ends when it closes.
QCoro::Task<void> showRenameDialog(OverlayDialogManager &dialogs, QString name, RenameSubmit submit);

// The folder-name question of "Create Folder": a name that is valid in the
// pane's path style goes to create, and the dialog closes once it answers
// no error; it answers the name made, or none when cancelled. An empty name
// does nothing; an invalid one shows "Invalid folder name", and the core's
// refusal its reason, until edited.
QCoro::Task<std::optional<QString>> askFolderName(OverlayDialogManager &dialogs, bool isWindows, RenameSubmit create);

} // namespace velmora
