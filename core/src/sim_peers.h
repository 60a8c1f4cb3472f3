// Simulated peers: the remote machines the stand-in connects to, kept as data
// in $VELMORA_HOME/sim-peers.json so that a tester can add and change them.
//
// The file is a JSON array of objects (or an object whose "peers" is one):
//   "id", "password" ("" asks for none), "platform", "version", "hostname",
//   "username", "displays": [{"x", "y", "width", "height"}], "cameras"
//   (the same form; default one camera of 1280 x 720),
//   optional "features", "resolutions", "platform_additions" (as in peer_info),
//   "keyboard_modes" (the supported ones), "fps" (per display, default 30;
//   0 delivers frames as fast as they are released), "motion" ("bar", the
//   default: only the moving bar and the text panel change from frame to
//   frame; "full": the whole pattern moves, as a video would),
//   a display's "scale" (above 1: a high-density display, reported with
//   its scaled width), "current_display" (the display shown first; -1 shows
//   every display at once), "cursor_hotspot" {"x", "y"} of the peer's cursor
//   shape, and "pointer_moves": [{"x", "y", "after_ms"}], where the remote
//   user moves the pointer after the connection, "game_view_changes":
//   [{"after_ms", "view", "reason"}] (the automatic game view's decisions
//   after a run's first renewal) and "game_mode_failure" (a refusal of every
//   game start),
//   and the behaviour switches "wrong_password_first", "two_factor" (with
//   "two_factor_code", default "123456"), "disconnect_after_seconds" (0: never)
//   and "offline", and for the connection outcomes:
//   "login_prompt" (the first prompt: "input-password", "re-input-password",
//     "input-2fa", "terminal-admin-login" or "terminal-admin-login-password",
//     the OS account checked against "os_user" and "os_password"),
//   "trusted_devices" (the two-factor prompt offers to trust this device),
//   "relay_hint" ("relay-hint" or "relay-hint2": a direct connection fails
//     with that hint, a forced relay connects),
//   "restart_seconds" (how long a restart keeps the peer away),
//   "offline_after_drop_seconds" (the peer is offline that long after a drop),
//   "uac" (a privilege prompt blocks the session after connecting; elevation
//     with "admin_user" and "admin_password"),
//   "accept_after_seconds" (the remote user accepts after that wait),
//   "answer_after_seconds" (every connection attempt waits that long for the
//     peer's first answer, as over a slow network),
//   "windows_sessions" (a list of {"sid", "name"} to choose from) and
//   "toasts" (a list of {"type", "text", "dur_msec"} sent after connecting);
//   "sandbox" (the folder that stands for the peer's disk and where its
//   shells start, default $VELMORA_HOME/sandbox/<id>); "transfer_rate"
//   (bytes per second of file transfers, 0: unlimited); for terminals
//   "terminal" ("shell", the default, or "echo"); "permissions" (name to
//   true or false) in place of what the "permission" event grants by default;
//   "drop_message" {"type", "title", "text", "hasRetry": bool}: the box a
//   drop sends (default "error", "Connection Error", "Connection reset by
//   peer", with retry), and "offline_has_retry" (the "Remote desktop is
//   offline" boxes ask for a retry); "print_jobs" (seconds after connecting
//   at which the peer sends one print job: a small text file it writes and a
//   "printer_request" naming it; 0: never);
//   "alternative_codecs" (the answer to the codec question: an object of
//   booleans "vp8", "av1", "h264", "h265", or a text sent as it is),
//   "multi_ui_session" (the connection carries several UI sessions),
//   "rdp" (the "host:port" an RDP session's tunnel reaches, default
//   "127.0.0.1:3389") and "voice_call" ("accept", the default, or
//   "refuse": how the peer answers a voice-call request),
//   "chat_greeting" (a chat text the remote user writes once the picture is
//   up) and "chat_reply" (their answer to every chat message; absent: the
//   message comes back).
//   The peer's "platform_additions" may carry "supported_privacy_mode_impl"
//   ([[key, label], ...]), "has_file_clipboard" and "idd_impl"
//   ("velmora_idd" or "amyuni_idd": the peer plugs in virtual displays on
//   request, reported with an original size of 0 x 0).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::core {

struct SimDisplay {
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
};

struct SimGameViewChange {
    int afterMs = 0;
    std::string view; // "1" cursor, "2" locked, anything else undecided
    std::string reason;
};

struct SimPointerMove {
    int x = 0, y = 0;
    int afterMs = 0;
};

struct SimPeer {
    std::string id;
    std::string password; // empty: the peer asks for none
    std::string platform = "Windows";
    std::string version = "1.4.6";
    std::string hostname = "simhost";
    std::string username = "sim";
    std::vector<SimDisplay> displays;
    std::vector<SimDisplay> cameras;  // what a camera session shows
    nlohmann::json features;          // object
    nlohmann::json resolutions;       // list of {width, height}
    nlohmann::json platformAdditions; // object
    std::vector<std::string> keyboardModes{"map", "translate", "legacy"};
    // Behaviour switches.
    bool wrongPasswordFirst = false; // the first password of a session is refused
    bool twoFactor = false;          // asks for a code after the password
    std::string twoFactorCode = "123456";
    int disconnectAfterSeconds = 0; // 0: never
    bool offline = false;
    std::string loginPrompt = "input-password";
    std::string osUser, osPassword;
    bool trustedDevices = false;
    std::string relayHint; // empty: direct connections work
    int restartSeconds = 0;
    int offlineAfterDropSeconds = 0;
    bool uac = false;
    std::string adminUser, adminPassword;
    int acceptAfterSeconds = 0;
    int answerAfterSeconds = 0;
    nlohmann::json windowsSessions = nlohmann::json::array();
    nlohmann::json toasts = nlohmann::json::array();
    int fps = 30;                   // frames per second per display; 0: as fast as the app releases them
    bool wholePictureMoves = false; // "motion" "full": every frame changes the whole picture
    int currentDisplay = 0;         // -1: every display at once
    int cursorHotX = 0, cursorHotY = 0;
    std::vector<SimPointerMove> pointerMoves; // by after_ms
    std::string terminal = "shell";           // or "echo"
    std::string sandbox;                      // empty: the default folder
    std::map<std::string, bool> permissions;  // overrides of the granted defaults
    int transferRate = 0;                     // bytes per second of file transfers; 0: as fast as the disk goes
    // How the peer goes away and stays away, for the automatic reconnect:
    // the box a drop sends, and whether the offline boxes of the attempts
    // while the peer is away ask for a retry.
    std::string dropType = "error";
    std::string dropTitle = "Connection Error";
    std::string dropText = "Connection reset by peer";
    bool dropHasRetry = true;
    bool offlineHasRetry = false;
    int printJobSeconds = 0;          // 0: the peer prints nothing
    nlohmann::json alternativeCodecs; // null: the stand-in's default answer
    bool multiUiSession = false;
    // Chat: the text the peer's user writes once the picture is up (empty:
    // none), and what they answer to each message (empty: the message back).
    std::string chatGreeting;
    std::string chatReply;
    bool sasEnabled = false; // the peer can take Ctrl+Alt+Del from the app
    std::string rdp = "127.0.0.1:3389";
    bool refusesVoiceCalls = false;
    // Game mode: the automatic view's decisions after the run's first
    // renewal (each {"after_ms", "view", "reason"}; none given: the locked
    // view at once), and a refusal of every start (empty: none).
    std::vector<SimGameViewChange> gameViewChanges{{0, "2", "sim-backend"}};
    std::string gameModeFailure;
};

// The login prompt types a peer may ask with first.
bool isLoginPromptType(const std::string &type);

// The peer as a camera session sees it: its cameras are the displays, the
// first shown, and nothing of its desktop (pointer moves, resolutions,
// virtual displays) applies.
SimPeer cameraView(SimPeer peer);

// $VELMORA_HOME/sim-peers.json (the state folder of the stand-in).
std::string simPeersPath();

// Writes the demo peer when the file does not exist yet (once per process).
void ensureSimPeersFile();

// An entry of the file with a value of the wrong type or out of range.
class SimPeerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the file again on every call, so edits apply to the next connection.
// None for an unknown id, for an invalid entry and for a damaged file (then
// logged, and the reason is put in problem).
std::optional<SimPeer> findSimPeer(const std::string &id, std::string *problem = nullptr);

// Every entry of the file that has a text "id", as written; none for a
// damaged file (the reason in problem).
std::vector<nlohmann::json> simPeerEntries(std::string *problem = nullptr);

// Adds or replaces a peer (by "id") in the file. False when the JSON is not a
// peer object or the file cannot be written.
bool upsertSimPeer(const std::string &peerJson);

// Throws SimPeerError naming the first field of the wrong type or out of range.
SimPeer simPeerFromJson(const nlohmann::json &j);

} // namespace velmora::core
