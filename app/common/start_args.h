// The one connection request: what a click, a link or a command line asks
// for, on its way through the main window's registry and the window
// messages to the page that starts the session. Between windows it travels
// in two messages: the session window's arguments (a new window's start
// argument and the messages that open a tab, "new_remote_desktop" and its
// kin) and the "connect" message a session window sends the main window.
//
// Both are read by one rule: an absent or null field is unset, a present
// field of the wrong kind (or out of range) fails the whole message, and
// keys the app does not know are passed over.
#pragma once

#include "window_type.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace velmora {

// The kinds of connection, of a request and of a session. An RDP request
// opens in the port-forward window, and its session is a port-forward
// session whose core session is told it is RDP.
enum class ConnType { defaultConn, fileTransfer, portForward, rdp, terminal, viewCamera };

// The session window a kind opens in.
WindowType windowTypeOf(ConnType kind);

// Of several kinds asked for at once, the one that is opened: file transfer,
// camera, tunnel (RDP when rdp), terminal, else remote desktop.
ConnType connTypeOfFlags(bool fileTransfer, bool viewCamera, bool tunnel, bool rdp, bool terminal);

// The screen a window is opened for. frame: its edges, when the message gave
// all four; without them the window still counts as opened for a screen (its
// saved frame is not restored) but has no screen to go full screen on.
struct ScreenTarget {
    std::optional<QRectF> frame{};
    bool operator==(const ScreenTarget &) const = default;
};

struct StartArgs {
    QString id{};
    ConnType kind = ConnType::defaultConn;
    // The password or a member launch token (never shown or logged), whether
    // the session must go through a relay, and whether the password is an
    // address book's shared one.
    std::optional<QString> password{};
    std::optional<bool> forceRelay{};
    std::optional<bool> isSharedPassword{};
    // Remote desktop: the session to switch sides with.
    std::optional<QString> switchUuid{};
    // Stands for the password: a further session to the peer of a running one.
    std::optional<QString> connToken{};
    // Remote desktop and camera view: a tab moved from window tabWindowId
    // (its core session is sessionId, a UUID), or a window opened from there
    // for some of the peer's displays, on the screen it is opened for.
    std::optional<int> tabWindowId{};
    std::optional<QString> sessionId{};
    std::optional<int> display{};
    std::optional<QList<int>> displays{};
    std::optional<ScreenTarget> screen{};
    // File transfer: paths dropped to be sent (set by a drop, even when
    // empty), and a window that stays hidden while the remote window mirrors
    // its transfer.
    std::optional<QStringList> droppedFiles{};
    bool dock = false;
    // Terminal: the tab's terminal number.
    std::optional<int> terminalId{};
    // Terminal: with administrator rights. A mark of the launch that the core
    // keeps for the terminal window; no window message carries it.
    bool terminalAdmin = false;

    bool operator==(const StartArgs &) const = default;
};

// A session window's arguments as JSON (nlohmann::ordered_json: the key order
// of the texts windows exchange and keep is part of their form).
using WindowArgs = nlohmann::ordered_json;

// A window message that is not a request: which field, and why.
class WindowArgsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window arguments of the request: "type" (the index of the kind's
// window), "id", then every field that is set, in one fixed order. A few
// unset ones are written as null where the windows have always had them:
// password and forceRelay of an opening, also isSharedPassword and connToken
// of a terminal's; password and connToken of a drop; none of a moved tab's
// or a display's.
WindowArgs toWindowArgs(const StartArgs &request);

// The request of window arguments read by a window of the given kind: a
// missing "type" is the window's own, another window kind's fails, as does a
// missing or empty id. Each kind reads id, password, forceRelay,
// isSharedPassword and dock, and of the rest: a remote desktop switch_uuid
// and where it opens (tab_window_id, session_id, display, displays,
// screen_rect); a camera view a connToken and where it opens; a file
// transfer a connToken and dropped_files; a port forward a connToken and
// isRDP; a terminal a connToken and terminalId. Other fields, "windowId"
// (added when a window starts) and unknown keys are passed over. Throws
// WindowArgsError.
StartArgs fromWindowArgs(const WindowArgs &args, WindowType window);

// The window kind that start arguments name ("type"); Unknown when they name
// none.
WindowType windowTypeOfArgs(const WindowArgs &args);

// Single fields of other window messages, by the same rule: none when absent
// or null; WindowArgsError for a value of another kind.
std::optional<QString> windowArgText(const WindowArgs &args, const char *key);
std::optional<bool> windowArgBool(const WindowArgs &args, const char *key);
std::optional<int> windowArgInt(const WindowArgs &args, const char *key);

// The "connect" message: id, the kind as the five flags isFileTransfer,
// isViewCamera, isTerminal, isTcpTunneling and isRDP, password,
// isSharedPassword, forceRelay and connToken (null when unset).
QVariantMap toConnectMessage(const StartArgs &request);
// id and the five flags are required; of several flags the one
// connTypeOfFlags picks wins. Throws WindowArgsError.
StartArgs fromConnectMessage(const QVariantMap &message);

} // namespace velmora
