/*
 * Translates a session start between the StartArgs struct, the JSON arguments of a session window
 * and the QVariantMap of a connect message, with a writer and a reader for each form. Both readers
 * take an absent optional field and a null one alike, and throw when a field they read has the
 * wrong type. For JSON the kind is settled first, from the table of kinds and windows, since it
 * decides which further fields are read. The message carries less than the JSON: it has no
 * placement, dropped files or terminal id.
 */
#include "common/start_args.h"

#include "common/screens.h"
#include "platform/json_input.h"

#include <QUuid>

#include <utility>

namespace velmora {

namespace {

// Each kind and the session window it opens in, RDP after port forward.
constexpr std::pair<ConnType, WindowType> kKindWindows[] = {
    {ConnType::defaultConn, WindowType::RemoteDesktop}, {ConnType::fileTransfer, WindowType::FileTransfer},
    {ConnType::viewCamera, WindowType::ViewCamera},     {ConnType::portForward, WindowType::PortForward},
    {ConnType::rdp, WindowType::PortForward},           {ConnType::terminal, WindowType::Terminal},
};

} // namespace

// Port forward and RDP both give PortForward, so a window type alone cannot be turned back into a
// kind; kindOf needs isRDP as well. A kind without a table row gives Unknown.
WindowType windowTypeOf(ConnType kind) {
    for (const auto &[k, window] : kKindWindows)
        if (k == kind) return window;
    return WindowType::Unknown;
}

// The first matching flag wins, in the order file transfer, camera, tunnel or RDP, terminal.
// Tunnel and rdp together give rdp, rdp and terminal together give rdp too, and no flag at all
// gives the default connection.
ConnType connTypeOfFlags(bool fileTransfer, bool viewCamera, bool tunnel, bool rdp, bool terminal) {
    if (fileTransfer) return ConnType::fileTransfer;
    if (viewCamera) return ConnType::viewCamera;
    if (tunnel || rdp) return rdp ? ConnType::rdp : ConnType::portForward;
    if (terminal) return ConnType::terminal;
    return ConnType::defaultConn;
}

namespace {

std::string str(const QString &s) { return s.toStdString(); }

[[noreturn]] void wrongKind(const char *key, const char *expected) {
    throw WindowArgsError(std::string("window argument \"") + key + "\" is not " + expected);
}

// The value of the field; null when it is absent or null.
const WindowArgs *valueOf(const WindowArgs &args, const char *key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    // Points into args, so it is valid only while args lives and is not changed.
    return &*it;
}

int intValue(const WindowArgs &v, const char *key) {
    // The type is tested before the range, so 3.0 is refused as no integer, while a whole number
    // that jsonIntIn cannot give back gets the range message.
    if (!v.is_number_integer()) wrongKind(key, "an integer");
    const std::optional<int> i = jsonIntIn(v);
    if (!i) wrongKind(key, "an integer within range");
    return *i;
}

std::optional<QList<int>> intList(const WindowArgs &args, const char *key) {
    const WindowArgs *v = valueOf(args, key);
    // Absent and empty differ: no field gives nullopt, [] gives an empty list. One bad item, a
    // null included, throws for the whole list.
    if (!v) return std::nullopt;
    if (!v->is_array()) wrongKind(key, "a list of integers");
    QList<int> out;
    for (const auto &item : *v) out.append(intValue(item, key));
    return out;
}

std::optional<QStringList> textList(const WindowArgs &args, const char *key) {
    const WindowArgs *v = valueOf(args, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) wrongKind(key, "a list of texts");
    QStringList out;
    for (const auto &item : *v) {
        if (!item.is_string()) wrongKind(key, "a list of texts");
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

// A session id is a UUID, kept in its plain form (no braces, lower case).
std::optional<QString> sessionIdOf(const WindowArgs &args) {
    const std::optional<QString> text = windowArgText(args, "session_id");
    if (!text) return std::nullopt;
    // fromString takes the id with or without braces and gives a null UUID for text it cannot
    // read. The single written form lets equal ids compare equal as texts.
    const QUuid id = QUuid::fromString(text->toLower());
    if (id.isNull()) wrongKind("session_id", "a UUID");
    return id.toString(QUuid::WithoutBraces);
}

std::optional<ScreenTarget> screenOf(const WindowArgs &args) {
    const WindowArgs *v = valueOf(args, "screen_rect");
    if (!v) return std::nullopt;
    if (!v->is_object()) wrongKind("screen_rect", "an object");
    std::optional<double> edges[4];
    const char *names[4] = {"l", "t", "r", "b"};
    for (int i = 0; i < 4; ++i) {
        const WindowArgs *edge = valueOf(*v, names[i]);
        if (!edge) continue;
        edges[i] = jsonRealIn(*edge, -kMaxScreenCoordinate, kMaxScreenCoordinate);
        if (!edges[i]) wrongKind("screen_rect", "a frame of screen coordinates");
    }
    // A screen_rect that lacks an edge still gives a target, only without a frame; nullopt is kept
    // for no screen_rect at all. jsonOf writes such a target as {}, which is read back here as the
    // same thing.
    ScreenTarget screen;
    if (edges[0] && edges[1] && edges[2] && edges[3])
        screen.frame = QRectF(QPointF(*edges[0], *edges[1]), QPointF(*edges[2], *edges[3]));
    return screen;
}

// The fields a kind's window reads besides id, password, forceRelay,
// isSharedPassword and dock; it passes the others over like keys it does not
// know.
struct Carried {
    bool switchUuid = false, connToken = false, placement = false, droppedFiles = false, terminalId = false;
};

Carried carriedBy(ConnType kind) {
    switch (kind) {
    // No token here: a connToken in the arguments of a default connection is passed over, while
    // the other kinds read it.
    case ConnType::defaultConn:
        return {.switchUuid = true, .placement = true};
    case ConnType::viewCamera:
        return {.connToken = true, .placement = true};
    case ConnType::fileTransfer:
        return {.connToken = true, .droppedFiles = true};
    case ConnType::terminal:
        return {.connToken = true, .terminalId = true};
    case ConnType::portForward:
    case ConnType::rdp:
        break;
    }
    return {.connToken = true};
}

ConnType kindOf(const WindowArgs &args, WindowType window) {
    // A missing or null type falls back to the window that reads the arguments. An index that
    // names no window becomes Unknown, matches no table row and ends in the throw at the bottom.
    WindowType named = window;
    if (const std::optional<int> type = windowArgInt(args, "type"))
        named = windowTypeFromIndex(*type).value_or(WindowType::Unknown);
    for (const auto &[kind, kindWindow] : kKindWindows) {
        if (kindWindow != named) continue;
        if (named != window)
            throw WindowArgsError("window argument \"type\" names a " + str(windowTypeName(named)) +
                                  " window, not this " + str(windowTypeName(window)) + " window");
        // The port-forward row stands before the RDP row and both have the same window, so RDP is
        // returned only from here. With the rows swapped, every port forward would come out as
        // RDP.
        if (kind == ConnType::portForward && windowArgBool(args, "isRDP").value_or(false)) return ConnType::rdp;
        return kind;
    }
    wrongKind("type", "a kind of session window");
}

// Which unset fields a message writes as null.
struct Nulls {
    bool password = false, forceRelay = false, isSharedPassword = false, connToken = false;
};

Nulls nullsOf(const StartArgs &r) {
    // The order of the tests matters: a start with a tab window id writes no nulls whatever its
    // kind, and dropped files are tested before the kind.
    if (r.tabWindowId) return {};
    if (r.droppedFiles) return {.password = true, .connToken = true};
    if (r.kind == ConnType::terminal) return {true, true, true, true};
    return {.password = true, .forceRelay = true};
}

// These overloads stand before put because the template finds overloads for types such as bool,
// int and QString only among those declared above it. A new field type needs its overload here.
WindowArgs jsonOf(const QString &v) { return str(v); }
WindowArgs jsonOf(bool v) { return v; }
WindowArgs jsonOf(int v) { return v; }
WindowArgs jsonOf(const QList<int> &v) {
    auto out = WindowArgs::array();
    for (int i : v) out.push_back(i);
    return out;
}
WindowArgs jsonOf(const QStringList &v) {
    auto out = WindowArgs::array();
    for (const QString &s : v) out.push_back(str(s));
    return out;
}
WindowArgs jsonOf(const ScreenTarget &v) {
    WindowArgs out = WindowArgs::object();
    if (v.frame)
        out = {{"l", v.frame->left()}, {"t", v.frame->top()}, {"r", v.frame->right()}, {"b", v.frame->bottom()}};
    return out;
}

// valueOf reads null and absent alike, so nullWhenUnset changes the written JSON but not what
// fromWindowArgs gets back from it.
template <typename T> void put(WindowArgs &j, const char *key, const std::optional<T> &v, bool nullWhenUnset = false) {
    if (v) j[key] = jsonOf(*v);
    else if (nullWhenUnset) j[key] = nullptr;
}

// Connect-message fields.
bool isNone(const QVariant &v) { return !v.isValid() || v.isNull(); }

[[noreturn]] void wrongMessageKind(const QString &key, const char *expected) {
    throw WindowArgsError("\"connect\": field '" + str(key) + "' must be " + expected);
}

bool requiredFlag(const QVariantMap &m, const QString &key) {
    // A missing key gives an invalid QVariant and so fails the type test too; the number 1 and the
    // text "true" are refused as well.
    const QVariant v = m.value(key);
    if (v.typeId() != QMetaType::Bool) wrongMessageKind(key, "true or false");
    return v.toBool();
}

std::optional<QString> messageText(const QVariantMap &m, const QString &key) {
    const QVariant v = m.value(key);
    if (isNone(v)) return std::nullopt;
    if (v.typeId() != QMetaType::QString) wrongMessageKind(key, "a text or nothing");
    return v.toString();
}

std::optional<bool> messageFlag(const QVariantMap &m, const QString &key) {
    const QVariant v = m.value(key);
    if (isNone(v)) return std::nullopt;
    if (v.typeId() != QMetaType::Bool) wrongMessageKind(key, "true, false or nothing");
    return v.toBool();
}

// An unset value becomes an invalid QVariant, which isNone reads back as nothing.
template <typename T> QVariant orNull(const std::optional<T> &v) { return v ? QVariant(*v) : QVariant(); }

} // namespace

std::optional<QString> windowArgText(const WindowArgs &args, const char *key) {
    const WindowArgs *v = valueOf(args, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongKind(key, "a text");
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> windowArgBool(const WindowArgs &args, const char *key) {
    const WindowArgs *v = valueOf(args, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrongKind(key, "true or false");
    return v->get<bool>();
}

std::optional<int> windowArgInt(const WindowArgs &args, const char *key) {
    const WindowArgs *v = valueOf(args, key);
    if (!v) return std::nullopt;
    return intValue(*v, key);
}

WindowArgs toWindowArgs(const StartArgs &r) {
    const Nulls nulls = nullsOf(r);
    WindowArgs j = WindowArgs::object();
    // This is the index of the window, not of the kind, so isRDP below has to tell port forward
    // and RDP apart.
    j["type"] = windowTypeIndex(windowTypeOf(r.kind));
    j["id"] = str(r.id);
    put(j, "password", r.password, nulls.password);
    put(j, "forceRelay", r.forceRelay, nulls.forceRelay);
    // Set fields are written whatever the kind; it is the reader that drops those the kind does
    // not carry.
    put(j, "switch_uuid", r.switchUuid);
    if (r.kind == ConnType::portForward || r.kind == ConnType::rdp) j["isRDP"] = r.kind == ConnType::rdp;
    put(j, "isSharedPassword", r.isSharedPassword, nulls.isSharedPassword);
    put(j, "connToken", r.connToken, nulls.connToken);
    put(j, "dropped_files", r.droppedFiles);
    // Left out when false, since the reader takes absence as false.
    if (r.dock) j["dock"] = true;
    put(j, "tab_window_id", r.tabWindowId);
    put(j, "session_id", r.sessionId);
    put(j, "display", r.display);
    put(j, "displays", r.displays);
    put(j, "screen_rect", r.screen);
    put(j, "terminalId", r.terminalId);
    return j;
}

StartArgs fromWindowArgs(const WindowArgs &args, WindowType window) {
    if (!args.is_object()) throw WindowArgsError("window arguments are not a JSON object");
    StartArgs r;
    // Has to come first, as the kind picks the optional fields. A field the kind does not carry is
    // not even type-checked: a text in "displays" throws for a default connection but is ignored
    // for a file transfer.
    r.kind = kindOf(args, window);
    const Carried carried = carriedBy(r.kind);
    const std::optional<QString> id = windowArgText(args, "id");
    if (!id) throw WindowArgsError("window argument \"id\" is missing");
    if (id->isEmpty()) throw WindowArgsError("window argument \"id\" is empty");
    r.id = *id;
    r.password = windowArgText(args, "password");
    r.forceRelay = windowArgBool(args, "forceRelay");
    r.isSharedPassword = windowArgBool(args, "isSharedPassword");
    r.dock = windowArgBool(args, "dock").value_or(false);
    if (carried.switchUuid) r.switchUuid = windowArgText(args, "switch_uuid");
    if (carried.connToken) r.connToken = windowArgText(args, "connToken");
    if (carried.placement) {
        r.tabWindowId = windowArgInt(args, "tab_window_id");
        r.sessionId = sessionIdOf(args);
        r.display = windowArgInt(args, "display");
        r.displays = intList(args, "displays");
        r.screen = screenOf(args);
    }
    if (carried.droppedFiles) r.droppedFiles = textList(args, "dropped_files");
    if (carried.terminalId) r.terminalId = windowArgInt(args, "terminalId");
    return r;
}

WindowType windowTypeOfArgs(const WindowArgs &args) {
    const WindowArgs *type = valueOf(args, "type");
    // Gives Unknown where windowArgInt would throw: a type written as the text "2" or as 2.0 ends
    // here.
    if (!type || !type->is_number_integer()) return WindowType::Unknown;
    const std::optional<int> index = jsonIntIn(*type);
    return index ? windowTypeFromIndex(*index).value_or(WindowType::Unknown) : WindowType::Unknown;
}

QVariantMap toConnectMessage(const StartArgs &r) {
    // At most one flag is true, and all are false for the default connection. RDP sets isRDP but
    // not isTcpTunneling, which connTypeOfFlags turns back into rdp.
    return {
        {QStringLiteral("id"), r.id},
        {QStringLiteral("isFileTransfer"), r.kind == ConnType::fileTransfer},
        {QStringLiteral("isViewCamera"), r.kind == ConnType::viewCamera},
        {QStringLiteral("isTerminal"), r.kind == ConnType::terminal},
        {QStringLiteral("isTcpTunneling"), r.kind == ConnType::portForward},
        {QStringLiteral("isRDP"), r.kind == ConnType::rdp},
        {QStringLiteral("password"), orNull(r.password)},
        {QStringLiteral("isSharedPassword"), orNull(r.isSharedPassword)},
        {QStringLiteral("forceRelay"), orNull(r.forceRelay)},
        {QStringLiteral("connToken"), orNull(r.connToken)},
    };
}

StartArgs fromConnectMessage(const QVariantMap &m) {
    StartArgs r;
    const QVariant id = m.value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString) wrongMessageKind(QStringLiteral("id"), "a text");
    if (id.toString().isEmpty()) wrongMessageKind(QStringLiteral("id"), "a peer id");
    r.id = id.toString();
    // All five flags are read before the kind is chosen, so a missing or non-boolean flag throws
    // even when an earlier one is already true.
    const bool fileTransfer = requiredFlag(m, QStringLiteral("isFileTransfer"));
    const bool viewCamera = requiredFlag(m, QStringLiteral("isViewCamera"));
    const bool terminal = requiredFlag(m, QStringLiteral("isTerminal"));
    const bool tunnel = requiredFlag(m, QStringLiteral("isTcpTunneling"));
    const bool rdp = requiredFlag(m, QStringLiteral("isRDP"));
    r.kind = connTypeOfFlags(fileTransfer, viewCamera, tunnel, rdp, terminal);
    r.password = messageText(m, QStringLiteral("password"));
    r.isSharedPassword = messageFlag(m, QStringLiteral("isSharedPassword"));
    r.forceRelay = messageFlag(m, QStringLiteral("forceRelay"));
    r.connToken = messageText(m, QStringLiteral("connToken"));
    return r;
}

} // namespace velmora
