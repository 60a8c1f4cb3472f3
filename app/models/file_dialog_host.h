// The questions file transfer asks the user: overwrite an existing file,
// delete an item, rename an item. They are screens, so they live in the
// desktop layer; the file models reach them through this interface, which
// the window instance provides. Every name, path and core error in them is
// shown as plain text.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class FFI;

struct ConfirmDialogOptions {
    QString title;   // shown as it is
    QString content; // shown as it is
    bool showCheckbox = false;
    bool checkboxValue = false;
    // The tick box "Do this for all conflicts" changed.
    std::function<void(bool)> onCheckbox;
};

// What a rename submission answers: an error to show in the field, or none
// when the dialog may close.
using RenameSubmit = std::function<QCoro::Task<std::optional<QString>>(QString newName)>;

class FileDialogHost {
public:
    virtual ~FileDialogHost() = default;

    // Overwrite question over the session's page: true for OK, false for
    // Cancel, none for Skip (and when dismissed). Enter answers OK, Escape Cancel.
    virtual QCoro::Task<std::optional<bool>> askOverwrite(FFI &bundle, ConfirmDialogOptions options,
                                                          bool isIdentical) = 0;
    // Deletion question: true for OK, false for Cancel, none when dismissed.
    virtual QCoro::Task<std::optional<bool>> askDelete(FFI &bundle, ConfirmDialogOptions options) = 0;
    // The rename dialog for an item; ends when it closes.
    virtual QCoro::Task<void> askRename(FFI &bundle, QString name, RenameSubmit submit) = 0;
};

} // namespace velmora
