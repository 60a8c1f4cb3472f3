#include "sim_peers.h"

#include "core_runtime.h"
#include "state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace velmora::core {
namespace {

std::mutex gFileMu;

std::string randomText(size_t n, const std::string &alphabet) {
    std::random_device rd;
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[pick(rd)];
    return out;
}

// The peers of the file: an array, or an object whose "peers" is one.
std::optional<nlohmann::json> readPeersFile(bool *wrapped = nullptr) {
    std::ifstream in(simPeersPath());
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (wrapped) *wrapped = false;
    if (!j.is_discarded() && j.is_object() && j.contains("peers")) {
        j = j["peers"];
        if (wrapped) *wrapped = true;
    }
    if (j.is_discarded() || !j.is_array()) {
        static std::once_flag reported;
        std::call_once(reported, [] { coreLog("simulated peers file is not a list of peers, ignored: " + simPeersPath()); });
        return std::nullopt;
    }
    return j;
}

nlohmann::ordered_json demoPeer() {
    nlohmann::ordered_json p;
    p["id"] = randomText(9, "0123456789");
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

template <typename T> T value(const nlohmann::json &j, const char *key, T fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception &) {
        return fallback;
    }
}

} // namespace

std::string simPeersPath() { return stateHome() + "/sim-peers.json"; }

void ensureSimPeersFile() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard lk(gFileMu);
        std::string path = simPeersPath();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            coreLog("simulated peers: " + path);
            return;
        }
        nlohmann::ordered_json arr = nlohmann::ordered_json::array({demoPeer()});
        if (writeFileAtomically(path, arr.dump(2) + "\n")) coreLog("simulated peers written to " + path);
    });
}

SimPeer simPeerFromJson(const nlohmann::json &j) {
    SimPeer p;
    p.id = value<std::string>(j, "id", "");
    p.password = value<std::string>(j, "password", "");
    p.platform = value<std::string>(j, "platform", p.platform);
    p.version = value<std::string>(j, "version", p.version);
    p.hostname = value<std::string>(j, "hostname", p.hostname);
    p.username = value<std::string>(j, "username", p.username);
    if (auto it = j.find("displays"); it != j.end() && it->is_array()) {
        for (const auto &d : *it) {
            if (!d.is_object()) continue;
            SimDisplay sd{value<int>(d, "x", 0), value<int>(d, "y", 0), value<int>(d, "width", 0),
                          value<int>(d, "height", 0)};
            // A frame must have pixels; an empty display would never deliver one.
            if (sd.width > 0 && sd.height > 0 && sd.width <= 16384 && sd.height <= 16384) p.displays.push_back(sd);
        }
    }
    if (p.displays.empty()) p.displays.push_back({0, 0, 1280, 720});
    p.features = j.contains("features") && j["features"].is_object()
                     ? j["features"]
                     : nlohmann::json{{"privacy_mode", false}, {"game_mode", true}, {"auto_game_view", true}};
    p.resolutions = j.contains("resolutions") && j["resolutions"].is_array()
                        ? j["resolutions"]
                        : nlohmann::json::array({{{"width", 1920}, {"height", 1080}}, {{"width", 1280}, {"height", 720}}});
    p.platformAdditions = j.contains("platform_additions") && j["platform_additions"].is_object()
                              ? j["platform_additions"]
                              : nlohmann::json{{"is_installed", true}, {"brisel_mac_game_input", true}};
    if (auto it = j.find("keyboard_modes"); it != j.end() && it->is_array()) {
        p.keyboardModes.clear();
        for (const auto &m : *it)
            if (m.is_string()) p.keyboardModes.push_back(m.get<std::string>());
    }
    p.wrongPasswordFirst = value<bool>(j, "wrong_password_first", false);
    p.twoFactor = value<bool>(j, "two_factor", false);
    p.twoFactorCode = value<std::string>(j, "two_factor_code", p.twoFactorCode);
    p.disconnectAfterSeconds = std::max(0, value<int>(j, "disconnect_after_seconds", 0));
    p.offline = value<bool>(j, "offline", false);
    p.fps = std::clamp(value<int>(j, "fps", 30), 0, 240);
    return p;
}

std::optional<SimPeer> findSimPeer(const std::string &id) {
    ensureSimPeersFile();
    std::lock_guard lk(gFileMu);
    auto arr = readPeersFile();
    if (!arr) return std::nullopt;
    for (const auto &p : *arr) {
        if (p.is_object() && value<std::string>(p, "id", "") == id && !id.empty()) return simPeerFromJson(p);
    }
    return std::nullopt;
}

bool upsertSimPeer(const std::string &peerJson) {
    auto peer = nlohmann::json::parse(peerJson, nullptr, false);
    if (peer.is_discarded() || !peer.is_object() || !peer.contains("id") || !peer["id"].is_string() ||
        peer["id"].get<std::string>().empty())
        return false;
    ensureSimPeersFile();
    std::lock_guard lk(gFileMu);
    nlohmann::json arr = nlohmann::json::array();
    bool wrapped = false;
    struct stat st {};
    if (::stat(simPeersPath().c_str(), &st) == 0) {
        // A file that does not read as peers is the user's to mend, not ours to replace.
        auto existing = readPeersFile(&wrapped);
        if (!existing) return false;
        arr = std::move(*existing);
    }
    bool replaced = false;
    for (auto &p : arr) {
        if (p.is_object() && value<std::string>(p, "id", "") == peer["id"].get<std::string>()) {
            p = peer;
            replaced = true;
        }
    }
    if (!replaced) arr.push_back(peer);
    const nlohmann::json out = wrapped ? nlohmann::json{{"peers", arr}} : arr;
    return writeFileAtomically(simPeersPath(), out.dump(2) + "\n");
}

} // namespace velmora::core
