// Input of a session: every key, text, mouse and touch message the app sends
// is accepted and applied to the simulated screen, which draws it into the
// next frames. The session log records each session operation received.
#include "clipboard_files.h"
#include "session_input_log.h"
#include "session_table.h"

#include "core_runtime.h"
#include "operation_log_file.h"
#include "peer_option_access.h"
#include "state_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace velmora::core {
namespace {

using ojson = nlohmann::ordered_json;

// ---- the session log ---------------------------------------------------------

std::mutex gSessionLogMu;
// An entry becomes text when first read (or written to the file), not on the
// caller's thread at every call.
struct SessionLogEntry {
    // A copy of the call, kept because the entry can be read long after the call itself has
    // returned.
    LoggedCall call;
    std::string text;
    // Fills text on the first use and hands back the same string afterwards, so a second read
    // costs no encoding. The reference points into the entry and ends with it when the log is
    // trimmed or cleared. Both callers hold gSessionLogMu while they fill and read it.
    const std::string &json() {
        if (text.empty()) text = call.json();
        return text;
    }
};
// Guarded by gSessionLogMu, as gSessionLogFd is. New entries go in at the back and the oldest
// leave at the front, so reading from index 0 gives them in order of arrival.
std::deque<SessionLogEntry> gSessionLog;
// Entry 20001 pushes out the first one, which bounds the memory; lines already written to the file
// are not affected.
constexpr size_t kMaxSessionLog = 20000;
// The two negative values keep "not tried" apart from "tried without success": once this is -1,
// the environment variable is not looked at again.
int gSessionLogFd = -2; // -2: not opened yet, -1: no file

// Goes by the declared arguments of the operation and not by its name, so an operation is logged
// as soon as its declaration has a session id among its arguments.
bool isSessionOperation(const Args &args) {
    for (const auto &a : args.operation().args)
        if (a.kind == ArgKind::SessionId) return true;
    return false;
}

// The filter runs before the lock is taken, so calls that have nothing to do with a session do not
// wait for the log.
void appendSessionLog(const Args &args, const LoggedCall &call) {
    if (!isSessionOperation(args)) return;
    std::lock_guard lk(gSessionLogMu);
    gSessionLog.push_back(SessionLogEntry{call, {}});
    // Trimming takes from the front, so the entry just added is still the one back() returns
    // below.
    if (gSessionLog.size() > kMaxSessionLog) gSessionLog.pop_front();
    // Opened under the lock, so two first callers on different threads cannot both open the file.
    if (gSessionLogFd == -2) {
        const char *path = std::getenv("VELMORA_SIM_LOG");
        // An unset and an empty variable both mean "no file". O_APPEND without O_TRUNC keeps the
        // lines of earlier runs, mode 0600 lets only the owner read a newly created file, and
        // O_CLOEXEC keeps the descriptor out of programs the process starts.
        gSessionLogFd = (path && *path) ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
        if (path && *path && gSessionLogFd < 0) coreLog("Failed to open the session log named by VELMORA_SIM_LOG");
    }
    // Without a file the new entry stays unencoded until sessionLogJson asks for it.
    if (gSessionLogFd < 0) return;
    // One write per line with O_APPEND: each line reaches the file whole and at once.
    appendLogLine(gSessionLogFd, gSessionLog.back().json() + "\n");
}

// ---- reading messages ------------------------------------------------------------

std::string textOf(const nlohmann::json &j, const char *key) {
    // Accepts a field as text or as a number, because senders use both: "5" and 5 give "5", and
    // 5.9 gives "5". A missing field, a JSON boolean, null, an array or an object gives empty
    // text, so callers cannot tell absence from emptiness.
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Integers are taken before the general number case, since a detour through double would lose
    // digits above 2^53.
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    if (it->is_number()) return std::to_string(int64_t(it->get<double>()));
    return {};
}

std::optional<int> intOf(const nlohmann::json &j, const char *key) {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_number()) return int(it->get<double>());
    if (it->is_string()) {
        // std::stoi takes a leading number and ignores what follows, so "12px" gives 12. It throws
        // for "px", for empty text and for a number too large for int; those cases end in nullopt.
        try {
            size_t used = 0;
            int v = std::stoi(it->get<std::string>(), &used);
            return v;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// Bit i stands for name i in the list of simScreenJson, so the two must keep the same order. An
// unknown name gives 0, which changes nothing when applyMouse sets or clears the bit.
uint32_t buttonBit(const std::string &name) {
    if (name == "left") return 1;
    if (name == "right") return 2;
    if (name == "wheel") return 4;
    if (name == "back") return 8;
    if (name == "forward") return 16;
    return 0;
}

// The order is fixed here and does not follow the message: shift and ctrl together give
// "ctrl+shift+". A modifier counts when its field is the text "true". The last plus is left on for
// the caller to cut.
std::string modifiersPrefix(const nlohmann::json &j) {
    std::string out;
    for (const char *m : {"ctrl", "alt", "shift", "command"}) {
        if (textOf(j, m) == "true") out += std::string(m) + "+";
    }
    return out;
}

// Keeps the pointer inside the smallest rectangle that holds the present displays. Two displays of
// 1920 x 1080 side by side allow x from 0 to 3839 and y from 0 to 1079; with displays of unequal
// height that includes a corner none of them covers. The caller holds s.mu.
void clampToDesktop(Session &s) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (const auto &d : s.displays) {
        if (!d.present) continue;
        // The first present display sets the bounds. Starting from zeros instead would stretch a
        // desktop that begins at x = 1920 back to 0.
        if (!any) {
            x0 = d.geometry.x, y0 = d.geometry.y;
            x1 = d.geometry.x + d.geometry.width - 1, y1 = d.geometry.y + d.geometry.height - 1;
            any = true;
        } else {
            x0 = std::min(x0, d.geometry.x), y0 = std::min(y0, d.geometry.y);
            x1 = std::max(x1, d.geometry.x + d.geometry.width - 1);
            y1 = std::max(y1, d.geometry.y + d.geometry.height - 1);
        }
    }
    // Without a present display the bounds are still zeros, and clamping to them would throw the
    // pointer to the origin.
    if (!any) return;
    s.screen.x = std::clamp(s.screen.x, x0, x1);
    s.screen.y = std::clamp(s.screen.y, y0, y1);
}

// Key numbers of the USB HID keyboard page. The two Control keys share one held flag in the
// screen.
constexpr int kHidV = 0x19;
constexpr int kHidLeftCtrl = 0xE0;
constexpr int kHidRightCtrl = 0xE4;

// Names keys that have no character of their own to show. A number without a name here appears in
// decimal, so 0x3A gives "<#58>".
std::string hidName(int hid) {
    switch (hid) {
    case 0x28:
        return "<ENTER>";
    case 0x29:
        return "<ESC>";
    case 0x2A:
        return "<BACK>";
    case 0x2B:
        return "<TAB>";
    case 0x4F:
        return "<RIGHT>";
    case 0x50:
        return "<LEFT>";
    case 0x51:
        return "<DOWN>";
    case 0x52:
        return "<UP>";
    case 0x66:
        return "<POWER>";
    case 0x80:
        return "<VOLUME UP>";
    case 0x81:
        return "<VOLUME DOWN>";
    default:
        return "<#" + std::to_string(hid) + ">";
    }
}

// One control byte makes the whole text unprintable. The bytes are read as unsigned, so those from
// 0x80 up pass and UTF-8 text counts as printable; read as signed they could be negative and fail
// the first comparison.
bool printable(const std::string &s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// A key name of the legacy mode as the screen shows it.
std::string legacyToken(const std::string &name, bool shift) {
    // Four characters beginning with "VK_" name a key by its single character: "VK_A" gives "a",
    // or "A" with shift, and "VK_5" gives "5" either way. A longer name such as "VK_HOME" ends up
    // in angle brackets.
    if (name.size() == 4 && name.rfind("VK_", 0) == 0) {
        char c = name[3];
        if (c >= 'A' && c <= 'Z' && !shift) c = char(c - 'A' + 'a');
        return std::string(1, c);
    }
    if (name == "VK_SPACE") return " ";
    return "<" + name + ">";
}

// Applies one message under s.mu. The relative mode field does not end the call, so one message
// can set the mode and move the pointer; a game key or a game mode command does end it.
void applyMouse(Session &s, const std::string &msg) {
    auto j = parseBoundedJson(msg);
    if (j.is_discarded() || !j.is_object()) return; // accepted, nothing to apply
    std::lock_guard lk(s.mu);
    if (j.contains("relative_mouse_mode")) {
        s.screen.relativeMode = textOf(j, "relative_mouse_mode") == "1";
    }
    if (j.contains("game_key")) {
        int hid = intOf(j, "game_key").value_or(0);
        // A press leaves a mark, a release does not. The return below covers both, so a game key
        // message never reaches the button and pointer code.
        if (textOf(j, "down") == "1") s.screen.addKeys(hidName(hid));
        return;
    }
    // The command has to wait until this function has let go of s.mu, because applyGameCommand
    // locks the same mutex itself.
    if (j.contains("game_mode")) return; // answered by the caller
    const std::string type = textOf(j, "type");
    const uint32_t bit = buttonBit(textOf(j, "buttons"));
    // A phone takes the back button as Back and the wheel as Home, or as the
    // app list when held; its screen names them.
    const bool phoneButton = (bit == 4 || bit == 8) && (type == "down" || type == "up") && [&] {
        // The peer is looked up only for a press or release of these two buttons, thanks to the
        // conditions before it; plain moves, which come in large numbers, skip the lookup.
        const std::optional<SimPeer> peer = findSimPeer(s.peerId);
        return peer && peer->platform == "Android";
    }();
    if (type == "down") {
        s.screen.buttons |= bit;
        std::string mods = modifiersPrefix(j);
        // The prefix "ctrl+shift+" loses its last plus and shows as "<ctrl+shift>".
        if (!mods.empty()) s.screen.addKeys("<" + mods.substr(0, mods.size() - 1) + ">");
        if (phoneButton && bit == 8) s.screen.addKeys("<PHONE BACK>");
        if (phoneButton && bit == 4) s.screen.wheelDownAt = std::chrono::steady_clock::now();
    } else if (type == "up") {
        // The bit must still be set, which proves that a press came first and wheelDownAt belongs
        // to it. A release without a press therefore names no phone button. A hold of exactly 400
        // ms already counts as long.
        if (phoneButton && bit == 4 && (s.screen.buttons & bit)) {
            const auto held = std::chrono::steady_clock::now() - s.screen.wheelDownAt;
            s.screen.addKeys(held >= std::chrono::milliseconds(400) ? "<PHONE APPS>" : "<PHONE HOME>");
        }
        // Cleared after the check above, which needs to see the button as held.
        s.screen.buttons &= ~bit;
    } else if (type == "wheel" || type == "trackpad") {
        // The picture does not scroll; the pointer stays where it is.
    } else if (type == "move_relative" || type == "move_rel") {
        // An axis the message leaves out counts as 0, so {"x": 5} with this type moves the pointer
        // sideways only.
        s.screen.x += intOf(j, "x").value_or(0);
        s.screen.y += intOf(j, "y").value_or(0);
        clampToDesktop(s);
    } else {
        // Other types, and a message without a type, are taken as an absolute position. It applies
        // only when both axes can be read, and it is not clamped.
        auto x = intOf(j, "x"), y = intOf(j, "y");
        if (x && y) {
            s.screen.x = *x;
            s.screen.y = *y;
        }
    }
}

// The peer's side of game mode: a start is acknowledged (or refused, when the
// peer is set to), and an automatic run gets the peer's view decisions once
// it was renewed the first time, so that they reach an active run.
void applyGameCommand(Session &s, const nlohmann::json &j) {
    // The request text ties a run together: start stores it, and renew and stop act only when they
    // name the stored one, so a late command of an earlier run changes nothing. Must be called
    // without s.mu, which the branches and postEvent take themselves.
    const std::string mode = textOf(j, "game_mode");
    const std::string request = textOf(j, "request");
    if (mode == "start" || mode == "start_auto") {
        const std::optional<SimPeer> peer = findSimPeer(s.peerId);
        const std::string failure = peer ? peer->gameModeFailure : std::string();
        {
            std::lock_guard lk(s.mu);
            // A refused start leaves an empty request behind, so a later renewal that names its
            // own non-empty request finds no match.
            s.gameRequest = failure.empty() ? request : std::string();
            s.gameRenewed = false;
            s.gameDecisions.clear();
            s.automaticGameView = mode == "start_auto";
        }
        s.postEvent(ojson{{"name", "game_mode"},
                          {"request", request},
                          {"enabled", failure.empty() ? "true" : "false"},
                          {"reason", failure.empty() ? "sim-backend" : failure}});
    } else if (mode == "renew") {
        {
            std::lock_guard lk(s.mu);
            // Only the first renewal of a run gets past this line; a second would queue the same
            // decisions twice.
            if (request != s.gameRequest || s.gameRenewed) return;
            s.gameRenewed = true;
            if (!s.automaticGameView) return;
        }
        const std::optional<SimPeer> peer = findSimPeer(s.peerId);
        std::lock_guard lk(s.mu);
        // The peer was looked up without the lock, and a stop or a new start may have come in
        // between. The request is therefore compared a second time.
        if (!peer || request != s.gameRequest) return;
        // The delays count from the first renewal, not from the start: an afterMs of 500 is due
        // half a second after this moment.
        const auto now = std::chrono::steady_clock::now();
        for (const SimGameViewChange &c : peer->gameViewChanges)
            s.gameDecisions.push_back({now + std::chrono::milliseconds(c.afterMs), ojson{{"name", "game_mode"},
                                                                                         {"request", request},
                                                                                         {"view", c.view},
                                                                                         {"enabled", "true"},
                                                                                         {"reason", c.reason}}});
        // The worker may be asleep with a later deadline or none, and has to work out its wait
        // again with the new entries.
        s.notify();
    } else if (mode == "stop") {
        std::lock_guard lk(s.mu);
        if (request != s.gameRequest) return;
        s.gameRequest.clear();
        s.gameDecisions.clear();
    }
}

// The position lies two levels down: {"v": {"t": "pan_update", "v": {"x": 3, "y": -2}}} moves the
// pointer 3 right and 2 up. A message of another shape is ignored.
void applyPointer(Session &s, const std::string &msg) {
    auto j = parseBoundedJson(msg);
    if (j.is_discarded() || !j.is_object()) return;
    auto v = j.find("v");
    if (v == j.end() || !v->is_object()) return;
    const std::string t = textOf(*v, "t");
    auto inner = v->find("v");
    if (inner == v->end() || !inner->is_object()) return; // "scale" carries a number: nothing to move
    std::lock_guard lk(s.mu);
    auto x = intOf(*inner, "x"), y = intOf(*inner, "y");
    if (!x || !y) return;
    // An update carries a distance and is clamped to the desktop, while the start and the end of a
    // pan carry a position that is taken as it is.
    if (t == "pan_update") {
        s.screen.x += *x;
        s.screen.y += *y;
        clampToDesktop(s);
    } else if (t == "pan_start" || t == "pan_end") {
        s.screen.x = *x;
        s.screen.y = *y;
    }
}

template <typename F> WireValue onSession(const Args &args, F fn) {
    auto s = findSession(args.sessionId());
    if (s) fn(*s);
    return nullptr;
}

// Input for the peer's desktop. A camera session only watches: the peer
// takes none of it.
template <typename F> WireValue onPeerInput(const Args &args, F fn) {
    auto s = findSession(args.sessionId());
    if (s && s->kind != ConnKind::ViewCamera) fn(*s);
    return nullptr;
}

} // namespace

// Joins texts that are JSON already, so nothing is encoded twice; an empty log gives "[]". Entries
// not read before are encoded here under the lock, and session operations wait in appendSessionLog
// until that is done.
std::string sessionLogJson() {
    std::lock_guard lk(gSessionLogMu);
    std::string out = "[";
    for (size_t i = 0; i < gSessionLog.size(); ++i) {
        if (i) out += ",";
        out += gSessionLog[i].json();
    }
    return out + "]";
}

// Empties the memory only: the file keeps its lines and stays open for later ones.
void clearSessionLog() {
    std::lock_guard lk(gSessionLogMu);
    gSessionLog.clear();
}

void registerSessionInputOperations() {
    addOperationListener(appendSessionLog);

    registerHandler("session_send_mouse", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) {
            const std::string msg = args.text("msg");
            applyMouse(s, msg);
            auto j = parseBoundedJson(msg);
            // The message is parsed a second time because applyMouse keeps its result to itself
            // and has returned at this field. By now its lock is gone, as applyGameCommand needs.
            if (!j.is_discarded() && j.is_object() && j.contains("game_mode")) applyGameCommand(s, j);
        });
    });
    registerHandler("session_send_pointer", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) { applyPointer(s, args.text("msg")); });
    });
    registerHandler("session_handle_ui_key_event", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) {
            // The low 16 bits are the key, the high ones its usage page: 0x70019 gives 0x19, which
            // is V.
            const int usage = int(args.integer("usbHid") & 0xFFFF);
            // Control is followed on press and release alike, so this has to come before the
            // return that drops releases.
            if (usage == kHidLeftCtrl || usage == kHidRightCtrl) {
                std::lock_guard lk(s.mu);
                s.screen.ctrlHeld = args.flag("downOrUp");
            }
            if (!args.flag("downOrUp")) return;
            if (usage == kHidV) {
                bool ctrl = false;
                {
                    std::lock_guard lk(s.mu);
                    ctrl = s.screen.ctrlHeld;
                }
                // The flag was copied out so that the paste hook runs with s.mu released. It gets
                // shared ownership, so the session can outlive this call if the hook needs it.
                if (ctrl) onPeerPasteKey(s.shared_from_this());
            }
            const std::string ch = args.text("character");
            // "ui_key" stands for a key named by its usage alone.
            const bool named = printable(ch) && ch != "ui_key";
            std::lock_guard lk(s.mu);
            // The typed character wins over the key number. Enter carries a control character,
            // which is not printable, and so shows as "<ENTER>".
            s.screen.addKeys(named ? ch : hidName(int(args.integer("usbHid") & 0xFFFF)));
        });
    });
    registerHandler("session_handle_ui_raw_key_event", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) {
            if (!args.flag("downOrUp")) return;
            const std::string ch = args.text("name");
            // A raw event carries the character typed, whatever the platform's
            // key codes: V with Control types the control character SYN.
            if (ch == "\x16") onPeerPasteKey(s.shared_from_this());
            std::lock_guard lk(s.mu);
            // The paste character is not printable itself, so after the hook it appears by its
            // platform code, for example "<K47>".
            s.screen.addKeys(printable(ch) ? ch : "<K" + std::to_string(args.integer("platformCode")) + ">");
        });
    });
    registerHandler("session_input_key", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) {
            // A key-down or a whole stroke types; releases and bare repeats of modifiers do not.
            if (!args.flag("down") && !args.flag("press")) return;
            std::string mods;
            if (args.flag("ctrl")) mods += "CTRL+";
            if (args.flag("alt")) mods += "ALT+";
            if (args.flag("command")) mods += "CMD+";
            const std::string name = args.text("name");
            // Alt or Command would make it another shortcut. Shift is not looked at, so
            // Control+Shift+V pastes too.
            if (name == "VK_V" && args.flag("ctrl") && !args.flag("alt") && !args.flag("command"))
                onPeerPasteKey(s.shared_from_this());
            std::string token = legacyToken(name, args.flag("shift"));
            if (!mods.empty()) {
                // Takes the brackets off a named key before the modifiers go in: "<VK_HOME>" with
                // ctrl becomes "<CTRL+VK_HOME>", and "v" becomes "<CTRL+v>". The size test leaves
                // a lone "<" as it is. Shift has no prefix of its own, since it already chose the
                // letter's case.
                std::string bare = token.size() > 2 && token.front() == '<' ? token.substr(1, token.size() - 2) : token;
                token = "<" + mods + bare + ">";
            }
            std::lock_guard lk(s.mu);
            s.screen.addKeys(token);
        });
    });
    registerHandler("session_input_string", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) {
            std::lock_guard lk(s.mu);
            // Text goes in as one piece without any check for control characters; addKeys keeps
            // its last 64 bytes.
            s.screen.addKeys(args.text("value"));
        });
    });
    registerHandler("session_input_os_password", [](const Args &args) -> WireValue {
        return onPeerInput(args, [&](Session &s) {
            // Typed into the peer's sign-in box, which never shows it.
            if (args.text("value").empty()) return;
            std::lock_guard lk(s.mu);
            // A fixed mark, so neither the picture nor simScreenJson gives away the text or its
            // length.
            s.screen.addKeys("<OS PASSWORD>");
        });
    });
    // Answers the call and changes nothing, since the simulated screen does not depend on where
    // the app's pointer is.
    registerHandler("session_enter_or_leave", [](const Args &) -> WireValue { return nullptr; });

    registerHandler("session_get_keyboard_mode", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) return nullptr;
        // An empty value means that nothing is stored and goes out as null, so the app can tell it
        // from a chosen mode.
        std::string v = peerOption(s->peerId, "keyboard_mode");
        if (v.empty()) return nullptr;
        return v;
    });
    registerHandler("session_set_keyboard_mode", [](const Args &args) -> WireValue {
        return onSession(args, [&](Session &s) {
            const std::string v = args.text("value");
            // Another value is dropped without an error, and the stored mode stays.
            if (v == "map" || v == "translate" || v == "legacy") setPeerOption(s.peerId, "keyboard_mode", v).orFail();
        });
    });
    registerHandler("session_is_keyboard_mode_supported", [](const Args &args) -> WireValue {
        const std::string mode = args.text("mode");
        auto s = findSession(args.sessionId());
        std::optional<SimPeer> peer = s ? findSimPeer(s->peerId) : std::nullopt;
        // Without a session or a known peer the three usual modes count as supported. A known
        // peer's own list is used as it stands, so an empty one refuses whatever is asked.
        std::vector<std::string> modes =
            peer ? peer->keyboardModes : std::vector<std::string>{"map", "translate", "legacy"};
        return std::find(modes.begin(), modes.end(), mode) != modes.end();
    });
    registerHandler("session_get_trackpad_speed", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) return nullptr;
        try {
            // An unset option is empty text, for which std::stoi throws, so unset and unreadable
            // values both come back as null.
            return int32_t(std::stoi(peerOption(s->peerId, "trackpad-speed")));
        } catch (...) {
            return nullptr;
        }
    });
    registerHandler("session_set_trackpad_speed", [](const Args &args) -> WireValue {
        return onSession(args, [&](Session &s) {
            // Stored as decimal text, the form in which the getter parses it.
            setPeerOption(s.peerId, "trackpad-speed", std::to_string(args.integer("value"))).orFail();
        });
    });
    registerHandler("session_get_reverse_mouse_wheel_sync", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) return nullptr;
        std::string v = peerOption(s->peerId, "reverse_mouse_wheel");
        if (v.empty()) return nullptr;
        return v;
    });
    registerHandler("session_set_reverse_mouse_wheel", [](const Args &args) -> WireValue {
        return onSession(
            args, [&](Session &s) { setPeerOption(s.peerId, "reverse_mouse_wheel", args.text("value")).orFail(); });
    });
}

} // namespace velmora::core
