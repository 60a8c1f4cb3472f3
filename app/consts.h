// Window roles shared by the whole app (window kinds: window_type.h).
#pragma once

#include "window_type.h"

#include <QString>

#include <optional>

namespace velmora {

// The role of a running window instance.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

inline QString desktopTypeName(DesktopType t) {
    switch (t) {
    case DesktopType::main:
        return QStringLiteral("main");
    case DesktopType::cm:
        return QStringLiteral("cm");
    case DesktopType::remote:
        return QStringLiteral("remote");
    case DesktopType::fileTransfer:
        return QStringLiteral("fileTransfer");
    case DesktopType::viewCamera:
        return QStringLiteral("viewCamera");
    case DesktopType::portForward:
        return QStringLiteral("portForward");
    case DesktopType::terminal:
        return QStringLiteral("terminal");
    }
    return {};
}

// "WindowType.Main", "DesktopType.cm": the printed form of a member.
inline QString toString(WindowType t) { return QStringLiteral("WindowType.") + windowTypeName(t); }
inline QString toString(DesktopType t) { return QStringLiteral("DesktopType.") + desktopTypeName(t); }

} // namespace velmora
