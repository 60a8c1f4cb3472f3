// Opens the file transfer of a remote-desktop session for local paths:
// checks that the session may transfer files, obtains a member grant for a
// member computer, and asks the main window to open (or extend) the peer's
// file-transfer tab. A grant is used once: it travels on as the password of
// the transfer, or it is discarded through the core.
#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class FFI;

// The session is open, knows its peer, shows a picture, may transfer files
// and is not view-only.
bool readyForFileDrop(FFI &session);

// With dock true, answers the id of the file-transfer window that holds the
// docked tab; otherwise none. Fails with DropFormatError for what the user
// must be told; errors of the window messages pass through unchanged.
QCoro::Task<std::optional<int>> openDroppedFileTransfer(FFI &session, QStringList paths, bool dock = false);

} // namespace velmora
