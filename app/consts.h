// Window kinds and roles shared by the whole app.
#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The kind of a window; the numbers are the "type" values of window arguments.
enum class WindowType { Main = 0, RemoteDesktop = 1, FileTransfer = 2, ViewCamera = 3, PortForward = 4, Terminal = 5, Unknown = 6 };

// The role of a running window instance.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

// Maps a window-argument "type" number to its kind; anything else is Unknown.
inline WindowType windowTypeFromIndex(int index) {
    if (index >= 0 && index <= 5) return static_cast<WindowType>(index);
    return WindowType::Unknown;
}

inline QString windowTypeName(WindowType t) {
    switch (t) {
    case WindowType::Main: return QStringLiteral("Main");
    case WindowType::RemoteDesktop: return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer: return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera: return QStringLiteral("ViewCamera");
    case WindowType::PortForward: return QStringLiteral("PortForward");
    case WindowType::Terminal: return QStringLiteral("Terminal");
    case WindowType::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

inline QString desktopTypeName(DesktopType t) {
    switch (t) {
    case DesktopType::main: return QStringLiteral("main");
    case DesktopType::cm: return QStringLiteral("cm");
    case DesktopType::remote: return QStringLiteral("remote");
    case DesktopType::fileTransfer: return QStringLiteral("fileTransfer");
    case DesktopType::viewCamera: return QStringLiteral("viewCamera");
    case DesktopType::portForward: return QStringLiteral("portForward");
    case DesktopType::terminal: return QStringLiteral("terminal");
    }
    return {};
}

// "WindowType.Main", "DesktopType.cm": the printed form of a member.
inline QString toString(WindowType t) { return QStringLiteral("WindowType.") + windowTypeName(t); }
inline QString toString(DesktopType t) { return QStringLiteral("DesktopType.") + desktopTypeName(t); }

// The member whose name is given ("RemoteDesktop"), if any.
inline std::optional<WindowType> windowTypeFromName(const QString &name) {
    for (int i = 0; i <= 6; ++i)
        if (windowTypeName(static_cast<WindowType>(i)) == name) return static_cast<WindowType>(i);
    return std::nullopt;
}

} // namespace velmora
