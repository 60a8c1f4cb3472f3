// Small dialogs that adjust a running session or a name: the custom image
// quality and frame rate a session asks of its peer, the session's trackpad
// speed, and a one-field rename used by the peer browser.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class AppInstance;
class FFI;

// "Custom Image Quality" on the session's dialog manager. The frame rate is
// offered only to peers that can take it (1.2.0 or newer, and not relayed
// through the public server); qualities above 100 likewise from 1.2.2. Close
// sends each value at least once; Escape sends nothing.
QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI &ffi);

// "Trackpad speed" on the session's dialog manager: a whole number from 10
// to 1000 percent, saved in the core and then reloaded by the input model.
void trackpadSpeedDialog(QUuid sessionId, FFI &ffi);

struct RenameDialogOptions {
    // Checked on OK only; an error text keeps the dialog open and shows it
    // under the field.
    std::function<std::optional<QString>(const QString &)> validator;
    // Runs before the dialog closes on Cancel or Escape.
    std::function<void()> onCancel;
};

// "Rename" on the window's global dialog manager; the new name (without
// blanks around it) goes to onRename, which is not awaited.
void renameDialog(AppInstance &app, const QString &oldName, std::function<QCoro::Task<void>(QString)> onRename,
                  RenameDialogOptions options = {});

} // namespace velmora
