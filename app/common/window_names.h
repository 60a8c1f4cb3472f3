// Window titles and the tab label of a peer.
#pragma once

#include "window_type.h"

#include <QString>

namespace velmora {

class VelmoraImpl;

// The title of a window of the kind.
QString getWindowName(WindowType type);

// The label of a peer's tab: the alias, else (outgoing-only) the managed
// name, else the id; "@" and the stored hostname appended when the label does
// not already hold it.
QString getDesktopTabLabel(VelmoraImpl &impl, const QString &peerId, const QString &alias);

// The peer's tab label (with its stored "alias"), " - " and the window name.
QString getWindowNameWithId(VelmoraImpl &impl, const QString &peerId, WindowType type);

} // namespace velmora
