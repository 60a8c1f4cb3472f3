// The kinds of window; the index is the "type" of a session window's
// arguments, the name is part of stored frame keys and of log texts.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace velmora {

// Maps each window kind to an index and a name and back. Enumerator order fixes the indices 0 to
// 6, so a kind inserted in the middle would renumber those after it. Both reverse lookups give
// nullopt for input that matches nothing; Unknown comes back only for index 6 or its own name.
enum class WindowType { Main = 0, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

inline constexpr std::array<WindowType, 7> kAllWindowTypes = {
    WindowType::Main,        WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
    WindowType::PortForward, WindowType::Terminal,      WindowType::Unknown};

inline int windowTypeIndex(WindowType t) { return static_cast<int>(t); }

inline QString windowTypeName(WindowType t) {
    switch (t) {
    case WindowType::Main:
        return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
        return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
        return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
        return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
        return QStringLiteral("PortForward");
    case WindowType::Terminal:
        return QStringLiteral("Terminal");
    case WindowType::Unknown:
        // Joins the return below, which also serves a value cast from outside the enum.
        break;
    }
    return QStringLiteral("Unknown");
}

inline std::optional<WindowType> windowTypeFromName(const QString &name) {
    // The match is exact and case-sensitive: "Terminal" is found, "terminal" gives nullopt.
    for (WindowType t : kAllWindowTypes)
        if (windowTypeName(t) == name) return t;
    return std::nullopt;
}

inline std::optional<WindowType> windowTypeFromIndex(int index) {
    // Checked before the cast, which would accept 7 unnoticed; 6 is Unknown, the last index.
    if (index < 0 || index > 6) return std::nullopt;
    return static_cast<WindowType>(index);
}

} // namespace velmora
