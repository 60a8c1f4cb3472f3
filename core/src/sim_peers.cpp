/*
 * Keeps the simulated peers in a JSON file of the state folder and turns its entries into checked
 * SimPeer settings. The first use creates the file or adds the demo peers it lacks; after that
 * each lookup reads it afresh, so edits by hand count from the next lookup on. A lookup parses
 * just the entry with the wanted id, so a broken neighbour does no harm, and a bad field surfaces
 * as a SimPeerError that becomes a log line and a problem text. Updates read the whole list,
 * change it and write it back under the same mutex as the reads.
 */
#include "sim_peers.h"

#include "core_runtime.h"
#include "random_text.h"
#include "state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmora::core {
namespace {

// Held over each whole read or read-change-write of the file. It is not recursive and
// ensureSimPeersFile takes it itself, so callers run that function before they lock; readPeersFile
// relies on its caller holding it.
std::mutex gFileMu;

// The peers of the file: an array, or an object whose "peers" is one. For a
// file that is there but holds no list of peers, problem says why.
std::optional<nlohmann::json> readPeersFile(bool *wrapped = nullptr, std::string *problem = nullptr) {
    if (wrapped) *wrapped = false;
    StateJson file = readStateJson(simPeersPath());
    // A missing file gives nullopt without a problem text. Since a damaged file gives nullopt too,
    // a caller that must tell them apart looks for the file first, as upsertSimPeer does.
    if (file.status == StateFileText::Status::Missing) return std::nullopt;
    nlohmann::json j = std::move(file.value);
    // The wrapper is taken off here and reported through wrapped, so that a caller writing the
    // list back can restore the form it found.
    if (file.status == StateFileText::Status::Ok && j.is_object() && j.contains("peers")) {
        j = std::move(j["peers"]);
        if (wrapped) *wrapped = true;
    }
    if (file.status != StateFileText::Status::Ok || !j.is_array()) {
        // Once per state of the file, not on every read of it.
        static std::mutex reportedMu;
        static std::string reported;
        const std::string why = file.status == StateFileText::Status::Ok ? "is not a list of peers" : file.problem;
        // Zeroed first, so a failed lstat still gives a usable key, with zeros for the inode and
        // time.
        struct stat st {};
        ::lstat(simPeersPath().c_str(), &st);
        // The reason, inode and modification time identify one state of the file. Saving it again
        // with the same mistake changes the time or the inode, and so is logged again.
        const std::string state = why + "@" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) +
                                  "." + std::to_string(st.st_mtim.tv_nsec);
        const std::string text =
            "the simulated peers file " + simPeersPath() + " " + why + "; no simulated peer is known";
        // Filled on every read, also when the log line below is held back, because each caller
        // needs the reason for its own answer.
        if (problem) *problem = text;
        std::lock_guard lk(reportedMu);
        if (reported != state) {
            reported = state;
            coreLog(text);
        }
        return std::nullopt;
    }
    return j;
}

nlohmann::ordered_json demoPeer() {
    nlohmann::ordered_json p;
    p["id"] = randomText(9, "0123456789");
    // Keeps nine digits without a leading zero: "012345678" becomes "112345678".
    if (p["id"].get<std::string>()[0] == '0') p["id"] = "1" + p["id"].get<std::string>().substr(1);
    p["password"] = randomText(8, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789");
    p["platform"] = "Windows";
    p["version"] = "1.4.6";
    p["hostname"] = "simhost";
    p["username"] = "sim";
    p["displays"] = nlohmann::ordered_json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}});
    p["wrong_password_first"] = false;
    p["two_factor"] = false;
    p["disconnect_after_seconds"] = 0;
    p["offline"] = false;
    return p;
}

// One demo peer per connection outcome, so that each can be tried from the
// connection entry, and a plain second one for the member's demo data. Their ids are fixed (they are looked for by id);
// their secrets are made anew for each state folder.
std::vector<nlohmann::ordered_json> outcomeDemoPeers() {
    const std::string letters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    // Sets what these entries have in common. The fields left out take their defaults in
    // simPeerFromJson, and an entry that needs a password overwrites the empty one.
    auto peer = [](const char *id, const char *hostname) {
        nlohmann::ordered_json p;
        p["id"] = id;
        p["password"] = "";
        p["hostname"] = hostname;
        p["displays"] = nlohmann::ordered_json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}});
        return p;
    };
    std::vector<nlohmann::ordered_json> out;
    auto add = [&](nlohmann::ordered_json p) { out.push_back(std::move(p)); };
    {
        auto p = peer("200000101", "relay-hint");
        p["relay_hint"] = "relay-hint";
        add(p);
    }
    {
        auto p = peer("200000102", "restart");
        p["restart_seconds"] = 3;
        add(p);
    }
    {
        // With these numbers the connection ends after 20 seconds and the peer is then offline for
        // 5, long enough for a first reconnect to fail and a later one to succeed.
        auto p = peer("200000103", "drops-then-offline");
        p["disconnect_after_seconds"] = 20;
        p["offline_after_drop_seconds"] = 5;
        add(p);
    }
    {
        auto p = peer("200000104", "privilege-prompt");
        p["uac"] = true;
        p["admin_user"] = "admin";
        p["admin_password"] = randomText(8, letters);
        add(p);
    }
    {
        auto p = peer("200000105", "accepts-later");
        p["accept_after_seconds"] = 5;
        add(p);
    }
    {
        auto p = peer("200000106", "windows-sessions");
        // The ids are texts, not numbers: simPeerFromJson refuses a session whose "sid" or "name"
        // is not a string.
        p["windows_sessions"] =
            nlohmann::ordered_json::array({{{"sid", "1"}, {"name", "Console"}}, {{"sid", "2"}, {"name", "RDP-Tcp#0"}}});
        add(p);
    }
    {
        auto p = peer("200000107", "two-factor");
        p["password"] = randomText(8, letters);
        p["two_factor"] = true;
        // Stored as text so that a leading zero survives; the tester reads the code from the file.
        p["two_factor_code"] = randomText(6, "0123456789");
        p["trusted_devices"] = true;
        add(p);
    }
    {
        auto p = peer("200000108", "os-account");
        // Must be a name isLoginPromptType knows, or the whole entry is refused when the peer is
        // looked up.
        p["login_prompt"] = "terminal-admin-login";
        p["os_user"] = "sim";
        p["os_password"] = randomText(8, letters);
        add(p);
    }
    {
        auto p = peer("200000109", "os-account-and-password");
        p["password"] = randomText(8, letters);
        p["login_prompt"] = "terminal-admin-login-password";
        p["os_user"] = "sim";
        p["os_password"] = randomText(8, letters);
        add(p);
    }
    {
        auto p = peer("200000110", "toasts");
        p["toasts"] = nlohmann::ordered_json::array({{{"type", "info"}, {"text", "Connected"}, {"dur_msec", "2000"}},
                                                     {{"type", "info"}, {"text", ""}, {"dur_msec", "1500"}}});
        add(p);
    }
    {
        // A Linux desktop on Wayland: typed input needs the user's consent,
        // and only the map keyboard mode gets through its portal.
        auto p = peer("200000111", "wayland");
        p["platform"] = "Linux";
        // Replaces the default additions as a whole, so this peer does not report the default's
        // "brisel_mac_game_input".
        p["platform_additions"] = {{"is_installed", true}, {"is_wayland", true}};
        p["keyboard_modes"] = nlohmann::ordered_json::array({"map"});
        add(p);
    }
    {
        // A plain peer of its own: the member's second demo computer.
        auto p = peer("200000112", "second-computer");
        p["password"] = randomText(8, letters);
        add(p);
    }
    {
        // Three displays side by side, the third a high-density one, on a
        // peer that can show each in a window of its own.
        auto p = peer("200000113", "three-displays");
        // Each x is the sum of the widths to its left: 0, then 1280, then 1280 + 1024 = 2304. A
        // changed width means moving the displays after it.
        p["displays"] =
            nlohmann::ordered_json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}},
                                           {{"x", 1280}, {"y", 0}, {"width", 1024}, {"height", 768}},
                                           {{"x", 2304}, {"y", 0}, {"width", 1600}, {"height", 1000}, {"scale", 2}}});
        p["multi_ui_session"] = true;
        add(p);
    }
    {
        // The remote user writes first and answers every message.
        auto p = peer("200000114", "chat");
        p["chat_greeting"] = "Hello, can you see my screen?";
        p["chat_reply"] = "Thanks, got it.";
        add(p);
    }
    return out;
}

// Typed fields of a peer entry: absent or null gives the fallback, a value
// of another type (or a number out of range) makes the whole entry invalid.
std::string textField(const nlohmann::json &j, const char *key, std::string fallback) {
    // An empty text counts as given and is returned as it is; the fallback stands in for absent
    // and null alone.
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw SimPeerError(std::string("\"") + key + "\" must be a text");
    return it->get<std::string>();
}

bool flagField(const nlohmann::json &j, const char *key, bool fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    // No conversion is tried: 0, 1 and "true" are refused as well.
    if (!it->is_boolean()) throw SimPeerError(std::string("\"") + key + "\" must be true or false");
    return it->get<bool>();
}

// Accepts a whole number in either JSON form, so 3 and 3.0 both give 3, while 3.5 and "3" are
// refused. The bounds are inclusive. The fallback is returned unchecked and may lie outside them.
int intField(const nlohmann::json &j, const char *key, int fallback, int lo, int hi) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    // Checked before converting: a real such as 1e300 has no int.
    std::optional<long long> v;
    if (it->is_number_integer()) {
        // The parser keeps non-negative integers as unsigned. Comparing with hi before the
        // conversion stops a value above the signed range from turning negative; v then stays
        // empty and the common error below is thrown. The cast of hi requires that it is not
        // negative.
        if (it->is_number_unsigned()) {
            if (it->get<unsigned long long>() <= (unsigned long long)hi) v = (long long)it->get<unsigned long long>();
        } else {
            v = it->get<long long>();
        }
    } else if (it->is_number_float()) {
        const double d = it->get<double>();
        // The range is tested before the cast because converting a real that does not fit is
        // undefined. 2.0 passes, while 2.5 leaves v empty.
        if (std::isfinite(d) && d == std::floor(d) && d >= lo && d <= hi) v = (long long)d;
    }
    if (!v || *v < lo || *v > hi)
        throw SimPeerError(std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
                           std::to_string(hi));
    return int(*v);
}

// Integers are accepted as well as reals. The bounds are inclusive and appear in the message as
// whole numbers.
double realField(const nlohmann::json &j, const char *key, double fallback, double lo, double hi) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < lo || it->get<double>() > hi)
        throw SimPeerError(std::string("\"") + key + "\" must be a number from " + std::to_string(int(lo)) + " to " +
                           std::to_string(int(hi)));
    return it->get<double>();
}

// A list of pictures ("displays", "cameras"): each {"x", "y", "width",
// "height", "scale"}.
std::vector<SimDisplay> pictureList(const nlohmann::json &j, const char *key, const char *item) {
    constexpr int kMaxSide = 16384;
    // 1 << 20 is 1048576. Together with the largest side, the far edge of a picture is at most
    // 1048576 + 16384 = 1064960, well inside an int.
    constexpr int kMaxOffset = 1 << 20;
    std::vector<SimDisplay> out;
    auto it = j.find(key);
    // No list and an empty list look the same to the caller, which then puts in a default picture.
    if (it == j.end() || it->is_null()) return out;
    if (!it->is_array()) throw SimPeerError(std::string("\"") + key + "\" must be a list");
    for (size_t i = 0; i < it->size(); ++i) {
        const auto &d = (*it)[i];
        // Tells the tester which item is wrong, counted from 0: the second display without a width
        // gives: display 1: "width" is missing.
        const std::string where = std::string(item) + " " + std::to_string(i) + ": ";
        if (!d.is_object()) throw SimPeerError(where + "must be an object");
        try {
            // A frame must have pixels; an empty picture would never deliver one.
            for (const char *side : {"width", "height"})
                if (!d.contains(side) || d[side].is_null())
                    throw SimPeerError(std::string("\"") + side + "\" is missing");
            // The fallback 0 for the sides is not reached, as absent and null were refused above;
            // a 0 in the file fails the lower bound of 1.
            out.push_back({intField(d, "x", 0, -kMaxOffset, kMaxOffset), intField(d, "y", 0, -kMaxOffset, kMaxOffset),
                           intField(d, "width", 0, 1, kMaxSide), intField(d, "height", 0, 1, kMaxSide),
                           realField(d, "scale", 1, 1, 8)});
        } catch (const SimPeerError &e) {
            // The field helpers know the key but not the item, so the item's place is put in front
            // here and the error thrown on.
            throw SimPeerError(where + e.what());
        }
    }
    return out;
}

} // namespace

// The exact names a peer's "login_prompt" may take. A new kind of prompt has to be added here
// before an entry can use it.
bool isLoginPromptType(const std::string &type) {
    return type == "input-password" || type == "re-input-password" || type == "input-2fa" ||
           type == "terminal-admin-login" || type == "terminal-admin-login-password";
}

// Worked out on each call rather than kept, so it follows the folder stateHome() currently
// answers.
std::string simPeersPath() { return stateHome() + "/sim-peers.json"; }

// Runs once in the process, and other callers wait until that run is over. A failed write is
// logged and not tried again, and a file deleted later is not made anew here.
void ensureSimPeersFile() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard lk(gFileMu);
        std::string path = simPeersPath();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            coreLog("simulated peers: " + path);
            // The outcome demo peers a file lacks are added; the tester's own
            // entries stay as they are, and a file that does not read as
            // peers is the tester's to mend.
            bool wrapped = false;
            auto existing = readPeersFile(&wrapped);
            if (!existing) return;
            bool added = false;
            for (auto &demo : outcomeDemoPeers()) {
                const std::string id = demo["id"].get<std::string>();
                // An entry counts as known by its id alone, so a demo peer the tester has edited
                // stays as edited, while one that was deleted comes back with the next process.
                // The types are tested before get because entries written by hand can have any
                // shape.
                const bool known = std::any_of(existing->begin(), existing->end(), [&](const nlohmann::json &p) {
                    return p.is_object() && p.contains("id") && p["id"].is_string() && p["id"].get<std::string>() == id;
                });
                if (known) continue;
                // The demo entry is an ordered_json and the list a plain json; going through text
                // converts one into the other.
                existing->push_back(nlohmann::json::parse(demo.dump()));
                added = true;
            }
            // With nothing to add the file is not rewritten, which keeps the tester's own layout
            // and key order.
            if (!added) return;
            const nlohmann::json out = wrapped ? nlohmann::json{{"peers", *existing}} : *existing;
            if (const WriteOutcome saved = writeFileAtomically(path, out.dump(2) + "\n"); !saved)
                coreLog("the outcome peers cannot be added to " + path + ": " + saved.reason());
            return;
        }
        // The general demo peer with its random id comes first, followed by those with fixed ids.
        nlohmann::ordered_json arr = nlohmann::ordered_json::array({demoPeer()});
        for (auto &demo : outcomeDemoPeers()) arr.push_back(std::move(demo));
        const WriteOutcome saved = writeFileAtomically(path, arr.dump(2) + "\n");
        coreLog(saved ? "simulated peers written to " + path
                      : "the simulated peers cannot be written to " + path + ": " + saved.reason());
    });
}

// Starts from SimPeer's own defaults and overwrites what the entry gives. The first bad field
// throws, so a caller gets a fully checked peer or none. Unknown keys are ignored, which means
// that a misspelt key silently leaves its default in place.
SimPeer simPeerFromJson(const nlohmann::json &j) {
    if (!j.is_object()) throw SimPeerError("a peer must be an object");
    constexpr int kMaxOffset = 1 << 20;
    SimPeer p;
    p.id = textField(j, "id", "");
    p.password = textField(j, "password", "");
    p.platform = textField(j, "platform", p.platform);
    p.version = textField(j, "version", p.version);
    p.hostname = textField(j, "hostname", p.hostname);
    p.username = textField(j, "username", p.username);
    p.displays = pictureList(j, "displays", "display");
    p.cameras = pictureList(j, "cameras", "camera");
    if (p.cameras.empty()) p.cameras.push_back({0, 0, 1280, 720});
    // From here on both lists hold at least one picture. The upper bound for "current_display"
    // below and the first camera chosen by cameraView depend on that.
    if (p.displays.empty()) p.displays.push_back({0, 0, 1280, 720});
    // Checks the outer kind alone, a list or an object as the flag says; what is inside is left to
    // the caller. A given value replaces the fallback and is not merged with it.
    auto objectField = [&](const char *key, nlohmann::json fallback, bool list) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return fallback;
        if (list ? !it->is_array() : !it->is_object())
            throw SimPeerError(std::string("\"") + key + "\" must be " + (list ? "a list" : "an object"));
        return *it;
    };
    // Because nothing is merged, an entry with {"game_mode": false} has neither "privacy_mode" nor
    // "auto_game_view" in its features.
    p.features =
        objectField("features", {{"privacy_mode", false}, {"game_mode", true}, {"auto_game_view", true}}, false);
    p.resolutions = objectField(
        "resolutions", nlohmann::json::array({{{"width", 1920}, {"height", 1080}}, {{"width", 1280}, {"height", 720}}}),
        true);
    p.platformAdditions =
        objectField("platform_additions", {{"is_installed", true}, {"brisel_mac_game_input", true}}, false);
    if (auto it = j.find("keyboard_modes"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw SimPeerError("\"keyboard_modes\" must be a list");
        // A given list replaces the default modes, and an empty one leaves the peer with none.
        p.keyboardModes.clear();
        for (const auto &m : *it) {
            if (!m.is_string()) throw SimPeerError("\"keyboard_modes\" must hold texts");
            p.keyboardModes.push_back(m.get<std::string>());
        }
    }
    p.wrongPasswordFirst = flagField(j, "wrong_password_first", false);
    p.sasEnabled = flagField(j, "sas_enabled", false);
    p.twoFactor = flagField(j, "two_factor", false);
    p.twoFactorCode = textField(j, "two_factor_code", p.twoFactorCode);
    // The upper bound is one week, 604800 seconds.
    p.disconnectAfterSeconds = intField(j, "disconnect_after_seconds", 0, 0, 7 * 24 * 3600);
    p.offline = flagField(j, "offline", false);
    p.fps = intField(j, "fps", 30, 0, 240);
    const std::string motion = textField(j, "motion", "bar");
    if (motion != "bar" && motion != "full") throw SimPeerError("\"motion\" must be \"bar\" or \"full\"");
    p.wholePictureMoves = motion == "full";
    p.loginPrompt = textField(j, "login_prompt", p.loginPrompt);
    // The default passes through this test too, so SimPeer's initial prompt must be one of the
    // known names.
    if (!isLoginPromptType(p.loginPrompt)) throw SimPeerError("\"login_prompt\" names no login prompt");
    p.osUser = textField(j, "os_user", "");
    p.osPassword = textField(j, "os_password", "");
    p.trustedDevices = flagField(j, "trusted_devices", false);
    p.relayHint = textField(j, "relay_hint", "");
    if (!p.relayHint.empty() && p.relayHint != "relay-hint" && p.relayHint != "relay-hint2")
        throw SimPeerError("\"relay_hint\" must be \"relay-hint\" or \"relay-hint2\"");
    p.restartSeconds = intField(j, "restart_seconds", 0, 0, 3600);
    p.offlineAfterDropSeconds = intField(j, "offline_after_drop_seconds", 0, 0, 3600);
    // Laid over the default box field by field: a "drop_message" with just "text" keeps the
    // default type, title and retry flag.
    if (auto it = j.find("drop_message"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) throw SimPeerError("\"drop_message\" must be an object");
        p.dropType = textField(*it, "type", p.dropType);
        p.dropTitle = textField(*it, "title", p.dropTitle);
        p.dropText = textField(*it, "text", p.dropText);
        p.dropHasRetry = flagField(*it, "hasRetry", p.dropHasRetry);
    }
    p.offlineHasRetry = flagField(j, "offline_has_retry", false);
    p.printJobSeconds = intField(j, "print_jobs", 0, 0, 3600);
    p.uac = flagField(j, "uac", false);
    p.adminUser = textField(j, "admin_user", "");
    p.adminPassword = textField(j, "admin_password", "");
    p.acceptAfterSeconds = intField(j, "accept_after_seconds", 0, 0, 3600);
    p.answerAfterSeconds = intField(j, "answer_after_seconds", 0, 0, 3600);
    p.windowsSessions = objectField("windows_sessions", nlohmann::json::array(), true);
    // The order of the tests matters: contains comes before the brackets because reading a missing
    // key of a const object is undefined.
    for (const auto &w : p.windowsSessions)
        if (!w.is_object() || !w.contains("sid") || !w["sid"].is_string() || !w.contains("name") ||
            !w["name"].is_string())
            throw SimPeerError("\"windows_sessions\" must hold {\"sid\", \"name\"} texts");
    p.toasts = objectField("toasts", nlohmann::json::array(), true);
    for (const auto &t : p.toasts)
        if (!t.is_object()) throw SimPeerError("\"toasts\" must hold objects");
    // Has to come after the displays are read, since the bound depends on their number: with two
    // displays -1, 0 and 1 are accepted.
    p.currentDisplay = intField(j, "current_display", 0, -1, int(p.displays.size()) - 1);
    if (auto it = j.find("cursor_hotspot"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) throw SimPeerError("\"cursor_hotspot\" must be an object");
        // Both coordinates are held to 0 to 31, so the hotspot stays within a square of 32 by 32.
        p.cursorHotX = intField(*it, "x", 0, 0, 31);
        p.cursorHotY = intField(*it, "y", 0, 0, 31);
    }
    if (auto it = j.find("pointer_moves"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw SimPeerError("\"pointer_moves\" must be a list");
        for (const auto &m : *it) {
            if (!m.is_object()) throw SimPeerError("a pointer move must be an object");
            p.pointerMoves.push_back({intField(m, "x", 0, -kMaxOffset, kMaxOffset),
                                      intField(m, "y", 0, -kMaxOffset, kMaxOffset),
                                      intField(m, "after_ms", 0, 0, 3600 * 1000)});
        }
        // In order of time the moves can be worked through from the front with a running index,
        // however the file lists them. The stable sort keeps moves with the same "after_ms" in the
        // order of the file.
        std::stable_sort(p.pointerMoves.begin(), p.pointerMoves.end(),
                         [](const SimPointerMove &a, const SimPointerMove &b) { return a.afterMs < b.afterMs; });
    }
    if (auto it = j.find("game_view_changes"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw SimPeerError("\"game_view_changes\" must be a list");
        // A given list takes the place of the default changes, so an empty list means no changes
        // at all.
        p.gameViewChanges.clear();
        for (const auto &c : *it) {
            if (!c.is_object()) throw SimPeerError("a game view change must be an object");
            p.gameViewChanges.push_back(
                {intField(c, "after_ms", 0, 0, 3600 * 1000), textField(c, "view", ""), textField(c, "reason", "")});
        }
        std::stable_sort(p.gameViewChanges.begin(), p.gameViewChanges.end(),
                         [](const SimGameViewChange &a, const SimGameViewChange &b) { return a.afterMs < b.afterMs; });
    }
    p.gameModeFailure = textField(j, "game_mode_failure", "");
    p.terminal = textField(j, "terminal", p.terminal);
    if (p.terminal != "shell" && p.terminal != "echo") throw SimPeerError("\"terminal\" must be \"shell\" or \"echo\"");
    p.sandbox = textField(j, "sandbox", "");
    // Empty is allowed and tested first; a relative path such as "tmp/x" is refused.
    if (!p.sandbox.empty() && p.sandbox[0] != '/') throw SimPeerError("\"sandbox\" must be an absolute path");
    if (auto it = j.find("permissions"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) throw SimPeerError("\"permissions\" must be an object");
        // Each name given is set over the default permissions, and names left out keep their
        // state. The names themselves are not checked.
        for (const auto &[name, v] : it->items()) {
            if (!v.is_boolean()) throw SimPeerError("\"permissions\" must map names to true or false");
            p.permissions[name] = v.get<bool>();
        }
    }
    // 1 << 30 is 1073741824, which still fits an int.
    p.transferRate = intField(j, "transfer_rate", 0, 0, 1 << 30);
    // Taken over without a check, an explicit null included, so whoever reads it must be ready for
    // a value of another kind.
    if (auto it = j.find("alternative_codecs"); it != j.end()) p.alternativeCodecs = *it;
    p.multiUiSession = flagField(j, "multi_ui_session", false);
    p.chatGreeting = textField(j, "chat_greeting", "");
    p.chatReply = textField(j, "chat_reply", "");
    p.rdp = textField(j, "rdp", p.rdp);
    // Tests just for a colon and a length from 1 to 300; the host and the port are not looked at
    // separately.
    if (p.rdp.empty() || p.rdp.size() > 300 || p.rdp.find(':') == std::string::npos)
        throw SimPeerError("\"rdp\" must be \"host:port\"");
    const std::string voice = textField(j, "voice_call", "accept");
    if (voice != "accept" && voice != "refuse") throw SimPeerError("\"voice_call\" must be \"accept\" or \"refuse\"");
    p.refusesVoiceCalls = voice == "refuse";
    return p;
}

// Answers the raw entries, which may still be invalid in other fields. Entries without a text id
// are left out silently, as nothing could look them up. The problem text is set for a damaged file
// and left alone for a missing one.
std::vector<nlohmann::json> simPeerEntries(std::string *problem) {
    ensureSimPeersFile();
    std::lock_guard lk(gFileMu);
    std::vector<nlohmann::json> out;
    if (auto arr = readPeersFile(nullptr, problem))
        for (auto &p : *arr)
            if (p.is_object() && p.contains("id") && p["id"].is_string()) out.push_back(std::move(p));
    return out;
}

// Works on its own copy and shows the cameras in place of the displays. The current display goes
// back to 0 because the old index may lie beyond the camera list, and the pointer moves and
// resolutions are dropped as they belong to the desktop.
SimPeer cameraView(SimPeer peer) {
    peer.displays = peer.cameras;
    peer.currentDisplay = 0;
    peer.pointerMoves.clear();
    peer.resolutions = nlohmann::json::array();
    // The type is tested first because erasing a key from a json that is not an object throws.
    if (peer.platformAdditions.is_object()) peer.platformAdditions.erase("idd_impl");
    return peer;
}

// nullopt has two meanings, which problem separates: it is filled for a damaged file or an invalid
// entry and left untouched for an unknown id. With duplicate ids the first entry decides, even if
// it is invalid and a later one is not.
std::optional<SimPeer> findSimPeer(const std::string &id, std::string *problem) {
    if (id.empty()) return std::nullopt;
    // A damaged file knows no peer; the connection says why, not that the id is unknown.
    for (const auto &p : simPeerEntries(problem)) {
        if (p["id"].get<std::string>() != id) continue;
        try {
            return simPeerFromJson(p);
        } catch (const SimPeerError &e) {
            const std::string why = "the simulated peer " + id + " in " + simPeersPath() + " is invalid: " + e.what();
            coreLog(why);
            if (problem) *problem = why;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Checks just that the text is an object with a non-empty text id. A wrong value elsewhere is
// stored all the same and comes to light when findSimPeer parses the entry. True means that the
// file was written.
bool upsertSimPeer(const std::string &peerJson) {
    auto peer = parseBoundedJson(peerJson);
    if (peer.is_discarded() || !peer.is_object() || !peer.contains("id") || !peer["id"].is_string() ||
        peer["id"].get<std::string>().empty())
        return false;
    ensureSimPeersFile();
    std::lock_guard lk(gFileMu);
    nlohmann::json arr = nlohmann::json::array();
    bool wrapped = false;
    struct stat st {};
    // Without a file the list starts empty and the given peer becomes its first entry.
    if (::stat(simPeersPath().c_str(), &st) == 0) {
        // A file that does not read as peers is the user's to mend, not ours to replace.
        auto existing = readPeersFile(&wrapped);
        if (!existing) return false;
        arr = std::move(*existing);
    }
    bool replaced = false;
    // Does not stop at the first match: all entries with this id become the new one, so duplicates
    // cannot disagree. The old entry is replaced whole, and fields missing from the new one are
    // gone.
    for (auto &p : arr) {
        if (p.is_object() && p.contains("id") && p["id"] == peer["id"]) {
            p = peer;
            replaced = true;
        }
    }
    if (!replaced) arr.push_back(peer);
    const nlohmann::json out = wrapped ? nlohmann::json{{"peers", arr}} : arr;
    // Written as a whole under the lock, so a lookup in this process sees the list from before the
    // change or after it. On failure the reason goes to the log and the caller gets false.
    const WriteOutcome saved = writeFileAtomically(simPeersPath(), out.dump(2) + "\n");
    if (!saved) coreLog("the simulated peers cannot be written to " + simPeersPath() + ": " + saved.reason());
    return bool(saved);
}

} // namespace velmora::core
