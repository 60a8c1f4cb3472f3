#include "main_operations.h"

#include "connection_manager.h"

#include "core_config.h"
#include "core_runtime.h"
#include "global_streams.h"
#include "keychain.h"
#include "member_bridge.h"
#include "option_stores.h"
#include "peer_option_access.h"
#include "random_text.h"
#include "session_table.h"
#include "sim_peers.h"
#include "state_files.h"
#include "wording.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

extern char **environ;

namespace velmora::core {
namespace {

using json = nlohmann::json;
using namespace stores;

std::string dumpText(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json eventOf(const std::string &name, json fields = json::object()) {
    fields["name"] = name;
    return fields;
}

void post(const json &event) { postRoutedEvent(dumpText(event)); }

// ---- randomness -------------------------------------------------------------

std::string makeUuid() {
    std::string hex = randomText(32, "0123456789abcdef");
    hex[12] = '4';
    hex[16] = randomText(1, "89ab")[0];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// ---- process state (lost on restart) -----------------------------------------

struct Volatile {
    std::mutex mu;
    std::string temporaryPassword;
    std::map<std::string, std::string> env;
    bool envSeeded = false;
    std::string deviceId, deviceName;
    std::string asyncStatus; // the last background job: "" ok, " " running, else the reason
    std::string pendingAsyncStatus;
    bool asyncPending = false;
    std::string pending2faSecret;
};

Volatile &vol() {
    static Volatile v;
    return v;
}

std::atomic<int64_t> gTransferJobId{0};
std::atomic<int32_t> gTextureKey{0};

void seedEnv(Volatile &v) {
    if (v.envSeeded) return;
    v.envSeeded = true;
    for (char **e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) v.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
}

// ---- identity ---------------------------------------------------------------

std::string stableValue(const std::string &key, const std::function<std::string()> &make) {
    std::string v = get(coreState(), key);
    if (!v.empty()) return v;
    std::string made = make();
    coreState().update([&](json &j) {
        if (textOf(j, key).empty()) j[key] = made;
        else made = textOf(j, key);
    });
    return made;
}

std::string myId() {
    return stableValue("my_id", [] { return randomText(1, "123456789") + randomText(8, "0123456789"); });
}

std::string temporaryPassword() {
    auto &v = vol();
    std::lock_guard lk(v.mu);
    if (v.temporaryPassword.empty()) v.temporaryPassword = randomText(6, "abcdefghijkmnpqrstuvwxyz23456789");
    return v.temporaryPassword;
}

// ---- version numbers --------------------------------------------------------

int64_t versionNumber(const std::string &v) {
    // Four components of 16 bits each; a part that is not a number counts 0.
    // The first keeps to 15 bits so that the number stays positive and
    // larger versions keep comparing larger.
    int64_t out = 0;
    std::stringstream ss(v);
    std::string part;
    int count = 0;
    while (count < 4 && std::getline(ss, part, '.')) {
        int64_t n = 0;
        bool digits = !part.empty();
        for (char c : part)
            if (c < '0' || c > '9') digits = false;
        const int64_t most = count == 0 ? 0x7FFF : 0xFFFF;
        if (digits) n = part.size() <= 5 ? std::min<int64_t>(std::stoll(part), most) : most;
        out = (out << 16) | n;
        ++count;
    }
    for (; count < 4; ++count) out <<= 16;
    return out;
}

// ---- peers ----------------------------------------------------------------

json peerRecordFor(const std::string &id, const json &stored) {
    json rec = stored.is_object() ? stored : json::object();
    auto str = [&](const char *k) { return textOf(rec, k); };
    return json{{"id", id},
                {"hash", ""},
                {"password", ""},
                {"username", str("username")},
                {"hostname", str("hostname")},
                {"platform", str("platform")},
                {"alias", peerOption(id, "alias")},
                {"tags", rec.contains("tags") && rec["tags"].is_array() ? rec["tags"] : json::array()},
                {"forceAlwaysRelay", peerOption(id, "force-always-relay") == "Y" ? "true" : "false"},
                {"rdpPort", peerOption(id, "rdp_port")},
                {"rdpUsername", peerOption(id, "rdp_username")},
                {"loginName", ""},
                {"device_group_name", ""},
                {"note", ""},
                {"same_server", nullptr}};
}

json idList(const std::string &listName) {
    return peerLists().read([&](const json &j) {
        auto it = j.find(listName);
        json out = json::array();
        if (it != j.end() && it->is_array())
            for (const auto &e : *it)
                if (e.is_string()) out.push_back(e);
        return out;
    });
}

json recordsOf(const json &ids) {
    json records = peerRecords().read([](const json &j) { return j; });
    json out = json::array();
    for (const auto &id : ids) {
        std::string s = id.get<std::string>();
        out.push_back(peerRecordFor(s, records.contains(s) ? records[s] : json()));
    }
    return out;
}

std::string joinIds(const json &ids) {
    std::string out;
    for (const auto &id : ids) {
        if (!out.empty()) out += ",";
        out += id.get<std::string>();
    }
    return out;
}

void postList(const std::string &event, const json &ids) {
    json peers = recordsOf(ids);
    post(eventOf(event, {{"peers", peers.empty() ? std::string() : dumpText(peers)}, {"ids", joinIds(ids)}}));
}

json discoveredPeers() {
    return peerLists().read([](const json &j) {
        auto it = j.find("discovered");
        json out = json::array();
        if (it != j.end() && it->is_array())
            for (const auto &e : *it)
                if (e.is_object() && e.contains("id") && e["id"].is_string()) out.push_back(e);
        return out;
    });
}

void postLanPeers() {
    json peers = json::array();
    json ids = json::array();
    for (const auto &p : discoveredPeers()) {
        json rec = peerRecordFor(p["id"], p);
        peers.push_back(rec);
        ids.push_back(p["id"]);
    }
    post(
        eventOf("load_lan_peers", {{"peers", peers.empty() ? std::string() : dumpText(peers)}, {"ids", joinIds(ids)}}));
}

// The simulated peers of sim-peers.json (an array, or {"peers": [...]}), each with a text "id".
json simulatedPeers() {
    json out = json::array();
    for (auto &p : simPeerEntries()) out.push_back(std::move(p));
    return out;
}

std::set<std::string> simulatedOnlineIds() {
    std::set<std::string> online;
    for (const auto &id : coreConfig().onlineIds)
        if (id.is_string()) online.insert(id.get<std::string>());
    // The simulated peers are online unless scripted offline.
    for (const auto &p : simulatedPeers())
        if (!(p.contains("offline") && p["offline"] == true)) online.insert(p["id"].get<std::string>());
    return online;
}

// ---- common keys --------------------------------------------------------------

const std::string kOrvoStore = "brisel-mac-orvo-store:production:";
std::string memberStore(const std::string &command) {
    if (command == "read") {
        auto v = keychain::get("member-sign-in");
        return v ? "ok:" + *v : "absent";
    }
    if (command.rfind("write:", 0) == 0) {
        // A record that only memory holds would silently end with the run;
        // the member is told instead, unless memory was chosen on purpose.
        if (!keychain::keepsAcrossRuns() && !keychain::memoryChosen()) return "error:no secure store";
        keychain::set("member-sign-in", command.substr(6));
        return "ok";
    }
    if (command == "clear") {
        keychain::erase("member-sign-in");
        return "ok";
    }
    return "error:unknown command";
}

std::string commonValue(const std::string &key) {
    if (key == "transfer-job-id") return std::to_string(++gTransferJobId);
    if (key == "permanent-password-set" || key == "local-permanent-password-set")
        return keychain::get("permanent-password") ? "true" : "false";
    if (key == "is-remote-modify-enabled-by-control-permissions") return "";
    if (key.rfind("brisel-orvo:", 0) == 0) return memberBridge(key.substr(12));
    if (key.rfind(kOrvoStore, 0) == 0) return memberStore(key.substr(kOrvoStore.size()));
    if (key.rfind("brisel-orvo-discard:", 0) == 0) {
        discardMemberGrant(key.substr(20));
        return "";
    }
    if (key.rfind("download-data-", 0) == 0) {
        if (key == "download-data-1") return dumpText({{"total_size", 0}, {"downloaded_size", 0}, {"error", nullptr}});
        return "error:Downloader not found";
    }
    // Nothing is ever downloaded by this core.
    if (key.rfind("download-file-", 0) == 0) return "error:not supported";
    return "";
}

void setCommon(const std::string &key, const std::string & /*value*/) {
    if (key == "download-new-version") post(eventOf("download-new-version", {{"id", "1"}}));
    else if (key == "extract-update-dmg") post(eventOf("extract-update-dmg", {{"err", ""}}));
    // "update-me", "cancel-downloader", "remove-downloader": nothing to do here.
}

// ---- servers ---------------------------------------------------------------

bool validHostPort(const std::string &server) {
    std::string s = server;
    if (auto p = s.find("://"); p != std::string::npos) s = s.substr(p + 3);
    if (s.empty()) return false;
    std::string host = s, port;
    if (s[0] == '[') {
        auto close = s.find(']');
        if (close == std::string::npos) return false;
        host = s.substr(1, close - 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':') return false;
            port = s.substr(close + 2);
        }
        for (char c : host)
            if (!(std::isxdigit((unsigned char)c) || c == ':' || c == '.')) return false;
    } else {
        auto colon = s.rfind(':');
        if (colon != std::string::npos) {
            host = s.substr(0, colon);
            port = s.substr(colon + 1);
        }
        for (char c : host)
            if (!(std::isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_')) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    if (!port.empty() || s.back() == ':') {
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit((unsigned char)c)) return false;
        int p = std::stoi(port);
        if (p < 1 || p > 65535) return false;
    }
    return true;
}

// ---- registration helpers --------------------------------------------------

template <typename F> void reg(const char *name, F fn) {
    registerHandler(name, [fn](const Args &a) -> WireValue { return fn(a); });
}

void regConst(const char *name, WireValue v) {
    registerHandler(name, [v](const Args &) -> WireValue { return v; });
}

std::atomic<double> gMouseTime{0.0};

} // namespace

void simSetMouseTime(double ms) { gMouseTime = ms; }

std::string coreEnv(const std::string &key) {
    auto &v = vol();
    std::lock_guard lk(v.mu);
    seedEnv(v);
    auto it = v.env.find(key);
    return it == v.env.end() ? std::string() : it->second;
}

void resetMainOperations() {
    auto &v = vol();
    std::lock_guard lk(v.mu);
    v.temporaryPassword.clear();
    v.env.clear();
    v.envSeeded = false;
    v.deviceId.clear();
    v.deviceName.clear();
    v.asyncStatus.clear();
    v.asyncPending = false;
    v.pending2faSecret.clear();
    resetMemberBridge();
    gMouseTime = 0.0;
}

void registerMainOperations() {
    // ---- 2.104 global operations ----
    reg("query_onlines", [](const Args &a) -> WireValue {
        auto online = simulatedOnlineIds();
        std::string on, off;
        for (const auto &id : a.texts("ids")) {
            std::string &list = online.count(id) ? on : off;
            if (!list.empty()) list += ",";
            list += id;
        }
        post(eventOf("callback_query_onlines", {{"onlines", on}, {"offlines", off}}));
        return nullptr;
    });
    reg("translate", [](const Args &a) -> WireValue { return wordingOf(a.text("name"), a.text("locale")); });
    reg("version_to_number", [](const Args &a) -> WireValue { return versionNumber(a.text("v")); });
    reg("is_support_multi_ui_session",
        [](const Args &a) -> WireValue { return versionNumber(a.text("version")) >= versionNumber("1.2.4"); });
    for (auto [op, flag] :
         std::initializer_list<std::pair<const char *, const char *>>{{"is_incoming_only", "incoming_only"},
                                                                      {"is_outgoing_only", "outgoing_only"},
                                                                      {"is_custom_client", "custom_client"},
                                                                      {"is_disable_ab", "disable_ab"},
                                                                      {"is_disable_account", "disable_account"},
                                                                      {"is_disable_group_panel", "disable_group_panel"},
                                                                      {"is_disable_settings", "disable_settings"}}) {
        std::string f = flag;
        registerHandler(op, [f](const Args &) -> WireValue { return editionFlag(f); });
    }
    reg("get_local_ui_option", [](const Args &a) -> WireValue { return get(localUiOptions(), a.text("k")); });
    reg("set_local_ui_option", [](const Args &a) -> WireValue {
        set(localUiOptions(), a.text("k"), a.text("v"));
        return nullptr;
    });
    reg("get_local_kb_layout_type", [](const Args &) -> WireValue { return get(coreState(), "kb_layout_type"); });
    reg("set_local_kb_layout_type", [](const Args &a) -> WireValue {
        set(coreState(), "kb_layout_type", a.text("kbLayoutType"));
        return nullptr;
    });
    reg("get_voice_call_input_device", [](const Args &a) -> WireValue {
        return get(coreState(), a.flag("isCm") ? "voice_call_input_cm" : "voice_call_input");
    });
    reg("set_voice_call_input_device", [](const Args &a) -> WireValue {
        set(coreState(), a.flag("isCm") ? "voice_call_input_cm" : "voice_call_input", a.text("device"));
        return nullptr;
    });
    reg("host_stop_system_key_propagate", [](const Args &) -> WireValue { return nullptr; });
    reg("get_next_texture_key", [](const Args &) -> WireValue { return int32_t(++gTextureKey); });
    regConst("get_double_click_time", int32_t(500));
    regConst("is_preset_password", false);
    regConst("option_synced", false);
    reg("install_install_path", [](const Args &) -> WireValue {
        std::string home = coreEnv("HOME");
        return (home.empty() ? std::string("/opt") : home + "/.local/share") + "/Velmora";
    });
    regConst("install_install_options",
             std::string(R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"0"})"));
    regConst("install_show_run_without_install", false);
    // The stand-in installs nothing.
    reg("install_install_me", [](const Args &) -> WireValue { return nullptr; });
    reg("install_run_without_install", [](const Args &) -> WireValue { return nullptr; });

    // ---- 2.106 option stores ----
    auto getGlobal = [](const Args &a) -> WireValue { return globalOption(a.text("key")); };
    reg("main_get_option", getGlobal);
    reg("main_get_option_sync", getGlobal);
    reg("main_set_option", [](const Args &a) -> WireValue {
        setGlobalOption(a.text("key"), a.text("value"));
        return nullptr;
    });
    reg("main_get_options", [](const Args &) -> WireValue {
        return globalOptions().read([](const json &j) {
            json out = json::object();
            for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = textOf(j, it.key());
            return dumpText(out);
        });
    });
    reg("main_get_local_option", [](const Args &a) -> WireValue { return localOption(a.text("key")); });
    reg("main_set_local_option", [](const Args &a) -> WireValue {
        setLocalOption(a.text("key"), a.text("value"));
        if (a.text("key") == "use-texture-render") setTextureRenderForAll(a.text("value") == "Y");
        return nullptr;
    });
    auto getPeer = [](const Args &a) -> WireValue { return peerOption(a.text("id"), a.text("key")); };
    reg("main_get_peer_option", getPeer);
    reg("main_get_peer_option_sync", getPeer);
    reg("main_set_peer_option", [](const Args &a) -> WireValue {
        setPeerOption(a.text("id"), a.text("key"), a.text("value"));
        return nullptr;
    });
    reg("main_get_peer_ui_option_sync",
        [](const Args &a) -> WireValue { return getNested(peerUiOptions(), a.text("id"), a.text("k")); });
    reg("main_set_peer_ui_option_sync", [](const Args &a) -> WireValue {
        setNested(peerUiOptions(), a.text("id"), a.text("k"), a.text("v"));
        return nullptr;
    });
    reg("main_get_user_default_option", [](const Args &a) -> WireValue { return userDefaultOption(a.text("key")); });
    reg("main_set_user_default_option", [](const Args &a) -> WireValue {
        set(userDefaults(), a.text("key"), a.text("value"));
        return nullptr;
    });
    reg("main_get_buildin_option",
        [](const Args &a) -> WireValue { return textOf(coreConfig().buildinOptions, a.text("key")); });
    reg("main_is_option_fixed", [](const Args &a) -> WireValue {
        for (const auto &k : coreConfig().fixedOptions)
            if (k.is_string() && k.get<std::string>() == a.text("key")) return true;
        return false;
    });
    auto getCommon = [](const Args &a) -> WireValue { return commonValue(a.text("key")); };
    reg("main_get_common", getCommon);
    reg("main_get_common_sync", getCommon);
    reg("main_set_common", [](const Args &a) -> WireValue {
        setCommon(a.text("key"), a.text("value"));
        return nullptr;
    });
    reg("main_get_env", [](const Args &a) -> WireValue { return coreEnv(a.text("key")); });
    reg("main_set_env", [](const Args &a) -> WireValue {
        auto &v = vol();
        std::lock_guard lk(v.mu);
        seedEnv(v);
        if (a.text("value").empty()) v.env.erase(a.text("key"));
        else v.env[a.text("key")] = a.text("value");
        return nullptr;
    });

    // ---- 2.107 application, service and network ----
    reg("main_init", [](const Args &) -> WireValue { return nullptr; });
    reg("main_set_home_dir", [](const Args &) -> WireValue { return nullptr; });
    reg("main_get_home_dir", [](const Args &) -> WireValue {
        std::string local = coreEnv("VELMORA_LOCAL_HOME");
        return local.empty() ? coreEnv("HOME") : local;
    });
    // Only the languages the wording tables carry: another choice would show English.
    regConst("main_get_langs", std::string(R"([["en","English"],["zh-tw","繁體中文"]])"));
    reg("main_change_language", [](const Args &) -> WireValue {
        post(eventOf("language"));
        return nullptr;
    });
    reg("main_change_theme", [](const Args &a) -> WireValue {
        post(eventOf("theme", {{"dark", a.text("dark")}}));
        return nullptr;
    });
    regConst("main_get_app_name", std::string("Velmora"));
    regConst("main_get_app_name_sync", std::string("Velmora"));
    regConst("main_uri_prefix_sync", std::string("velmora://"));
    regConst("main_get_version", std::string("1.4.6"));
    regConst("main_get_build_date", std::string(__DATE__));
    regConst("main_get_license", std::string(""));
    reg("main_get_fingerprint", [](const Args &) -> WireValue {
        std::string u = stableValue("uuid", makeUuid);
        std::string fp;
        for (size_t i = 0; i < u.size() && fp.size() < 47; ++i)
            if (u[i] != '-') {
                if (!fp.empty() && fp.size() % 3 == 2) fp += ' ';
                fp += u[i];
            }
        return fp;
    });
    reg("main_get_software_update_url", [](const Args &) -> WireValue {
        post(eventOf("check_software_update_finish", {{"url", coreConfig().softwareUpdateUrl}}));
        return nullptr;
    });
    regConst("main_get_new_version", std::string(""));
    reg("main_check_connect_status", [](const Args &) -> WireValue { return nullptr; });
    reg("main_get_connect_status", [](const Args &) -> WireValue {
        return dumpText({{"status_num", 1}, {"video_conn_count", incomingVideoConnectionCount()}});
    });
    reg("main_start_service", [](const Args &) -> WireValue { return nullptr; });
    reg("main_is_using_public_server",
        [](const Args &) -> WireValue { return globalOption("custom-rendezvous-server").empty(); });
    reg("main_on_main_window_close", [](const Args &) -> WireValue { return nullptr; });
    regConst("main_hide_dock", true);
    regConst("main_check_super_user_permission", true);
    reg("main_get_proxy_status", [](const Args &) -> WireValue { return !get(coreState(), "socks_proxy").empty(); });
    reg("main_get_socks", [](const Args &) -> WireValue {
        std::string proxy = get(coreState(), "socks_proxy");
        if (proxy.empty()) return WireList{};
        return WireList{proxy, get(coreState(), "socks_username"), keychain::get("socks-password").value_or("")};
    });
    reg("main_set_socks", [](const Args &a) -> WireValue {
        const std::string &proxy = a.text("proxy");
        coreState().update([&](json &j) {
            if (proxy.empty()) {
                j.erase("socks_proxy");
                j.erase("socks_username");
            } else {
                j["socks_proxy"] = proxy;
                j["socks_username"] = a.text("username");
            }
        });
        if (proxy.empty() || a.text("password").empty()) keychain::erase("socks-password");
        else keychain::set("socks-password", a.text("password"));
        return nullptr;
    });
    reg("main_test_if_valid_server", [](const Args &a) -> WireValue {
        return validHostPort(a.text("server")) ? std::string() : std::string("Invalid server address");
    });
    reg("main_get_api_server", [](const Args &) -> WireValue {
        std::string s = globalOption("api-server");
        if (s.empty()) s = coreConfig().apiServer;
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    });
    reg("main_handle_relay_id", [](const Args &a) -> WireValue {
        std::string id = a.text("id");
        for (const char *suffix : {"\\r", "/r"}) {
            std::string s = suffix;
            if (id.size() > s.size() && id.compare(id.size() - s.size(), s.size(), s) == 0)
                return id.substr(0, id.size() - s.size());
        }
        return id;
    });

    // ---- 2.108 identity and passwords ----
    reg("main_device_id", [](const Args &a) -> WireValue {
        std::lock_guard lk(vol().mu);
        vol().deviceId = a.text("id");
        return nullptr;
    });
    reg("main_device_name", [](const Args &a) -> WireValue {
        std::lock_guard lk(vol().mu);
        vol().deviceName = a.text("name");
        return nullptr;
    });
    reg("main_get_my_id", [](const Args &) -> WireValue { return myId(); });
    reg("main_get_uuid", [](const Args &) -> WireValue { return stableValue("uuid", makeUuid); });
    reg("main_change_id", [](const Args &a) -> WireValue {
        const std::string &id = a.text("newId");
        bool ok = id.size() >= 6 && id.size() <= 16 && std::isalpha((unsigned char)id[0]);
        for (char c : id)
            if (!(std::isalnum((unsigned char)c) || c == '_' || c == '-')) ok = false;
        if (ok) set(coreState(), "my_id", id);
        std::lock_guard lk(vol().mu);
        vol().asyncStatus = " ";
        vol().pendingAsyncStatus = ok ? "" : "Invalid ID";
        vol().asyncPending = true;
        return nullptr;
    });
    reg("main_get_async_status", [](const Args &) -> WireValue {
        // One " " (still running), then the outcome.
        auto &v = vol();
        std::lock_guard lk(v.mu);
        if (v.asyncPending) {
            v.asyncPending = false;
            return std::string(" ");
        }
        v.asyncStatus = v.pendingAsyncStatus;
        return v.asyncStatus;
    });
    reg("main_get_temporary_password", [](const Args &) -> WireValue { return temporaryPassword(); });
    reg("main_update_temporary_password", [](const Args &) -> WireValue {
        std::lock_guard lk(vol().mu);
        vol().temporaryPassword = randomText(6, "abcdefghijkmnpqrstuvwxyz23456789");
        return nullptr;
    });
    reg("main_set_permanent_password_with_result", [](const Args &a) -> WireValue {
        const std::string &pw = a.text("password");
        if (pw.size() > 128) return false;
        if (pw.empty()) keychain::erase("permanent-password");
        else keychain::set("permanent-password", pw);
        return true;
    });
    regConst("main_max_encrypt_len", int64_t(128));
    reg("main_get_login_device_info", [](const Args &) -> WireValue {
        char host[256] = {0};
        ::gethostname(host, sizeof host - 1);
        return dumpText({{"os", "linux"}, {"type", "client"}, {"name", std::string(host)}});
    });

    // ---- 2.109 peer lists, address book and groups ----
    reg("main_load_recent_peers", [](const Args &) -> WireValue {
        postList("load_recent_peers", idList("recent"));
        return nullptr;
    });
    reg("main_load_fav_peers", [](const Args &) -> WireValue {
        postList("load_fav_peers", idList("fav"));
        return nullptr;
    });
    reg("main_load_lan_peers", [](const Args &) -> WireValue {
        postLanPeers();
        return nullptr;
    });
    reg("main_discover", [](const Args &) -> WireValue {
        json found = coreConfig().lanPeers;
        peerLists().update([&](json &j) {
            json list = j.contains("discovered") && j["discovered"].is_array() ? j["discovered"] : json::array();
            for (const auto &p : found) {
                if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
                bool known = false;
                for (auto &e : list)
                    if (e.is_object() && e.value("id", "") == p["id"]) {
                        e = p;
                        known = true;
                    }
                if (!known) list.push_back(p);
            }
            j["discovered"] = list;
        });
        postLanPeers();
        return nullptr;
    });
    reg("main_remove_peer", [](const Args &a) -> WireValue {
        const std::string &id = a.text("id");
        peerLists().update([&](json &j) {
            for (const char *list : {"recent", "new_stored"})
                if (j.contains(list) && j[list].is_array()) {
                    json kept = json::array();
                    for (const auto &e : j[list])
                        if (e != id) kept.push_back(e);
                    j[list] = kept;
                }
            if (textOf(j, "last_remote_id") == id) j.erase("last_remote_id");
        });
        peerRecords().update([&](json &j) { j.erase(id); });
        peerOptions().update([&](json &j) { j.erase(id); });
        keychain::erasePrefix("peer-option:" + id + ":");
        forgetPeerPassword(id);
        return nullptr;
    });
    reg("main_remove_discovered", [](const Args &a) -> WireValue {
        const std::string &id = a.text("id");
        peerLists().update([&](json &j) {
            json kept = json::array();
            if (j.contains("discovered") && j["discovered"].is_array())
                for (const auto &e : j["discovered"])
                    if (!(e.is_object() && e.value("id", "") == id)) kept.push_back(e);
            j["discovered"] = kept;
        });
        return nullptr;
    });
    reg("main_get_fav", [](const Args &) -> WireValue {
        WireList out;
        for (const auto &id : idList("fav")) out.push_back(id.get<std::string>());
        return out;
    });
    reg("main_store_fav", [](const Args &a) -> WireValue {
        json list = json::array();
        std::set<std::string> seen;
        for (const auto &id : a.texts("favs"))
            if (seen.insert(id).second) list.push_back(id);
        peerLists().update([&](json &j) { j["fav"] = list; });
        return nullptr;
    });
    reg("main_peer_exists", [](const Args &a) -> WireValue {
        return peerRecords().read([&](const json &j) { return j.contains(a.text("id")); });
    });
    reg("main_set_peer_alias", [](const Args &a) -> WireValue {
        setPeerOption(a.text("id"), "alias", a.text("alias"));
        return nullptr;
    });
    reg("main_peer_has_password",
        [](const Args &a) -> WireValue { return rememberedPeerPassword(a.text("id")).has_value(); });
    reg("main_forget_password", [](const Args &a) -> WireValue {
        forgetPeerPassword(a.text("id"));
        return nullptr;
    });
    reg("main_get_peer_sync", [](const Args &a) -> WireValue {
        const std::string &id = a.text("id");
        json stored = peerRecords().read([&](const json &j) { return j.contains(id) ? j[id] : json(); });
        json out = peerRecordFor(id, stored);
        out["info"] = stored.is_object() && stored.contains("info") && stored["info"].is_object()
                          ? stored["info"]
                          : json{{"username", ""}, {"hostname", ""}, {"platform", ""}};
        out["port_forwards"] =
            stored.is_object() && stored.contains("port_forwards") && stored["port_forwards"].is_array()
                ? stored["port_forwards"]
                : json::array();
        return dumpText(out);
    });
    reg("main_wol", [](const Args &) -> WireValue { return nullptr; });
    reg("main_get_last_remote_id", [](const Args &) -> WireValue { return get(peerLists(), "last_remote_id"); });
    reg("main_get_new_stored_peers", [](const Args &) -> WireValue {
        json added = idList("new_stored");
        if (added.empty()) return std::string();
        peerLists().update([](json &j) { j.erase("new_stored"); });
        return dumpText(added);
    });
    reg("main_load_recent_peers_for_ab", [](const Args &a) -> WireValue {
        json recent = idList("recent");
        auto filter = parseBoundedJson(a.text("filter"));
        json ids = json::array();
        if (filter.is_array() && filter.empty()) {
            ids = recent;
        } else if (filter.is_array()) {
            std::set<std::string> wanted;
            for (const auto &f : filter)
                if (f.is_string()) wanted.insert(f.get<std::string>());
            for (const auto &id : recent)
                if (wanted.count(id.get<std::string>())) ids.push_back(id);
        }
        json peers = recordsOf(ids);
        return peers.empty() ? std::string() : dumpText(peers);
    });
    for (auto [saveOp, loadOp, clearOp, store] :
         std::initializer_list<std::tuple<const char *, const char *, const char *, StateFile *>>{
             {"main_save_ab", "main_load_ab", "main_clear_ab", &abCache()},
             {"main_save_group", "main_load_group", "main_clear_group", &groupCache()}}) {
        StateFile *s = store;
        registerHandler(saveOp, [s](const Args &a) -> WireValue {
            set(*s, "text", a.text("json"));
            return nullptr;
        });
        registerHandler(loadOp, [s](const Args &) -> WireValue { return get(*s, "text"); });
        registerHandler(clearOp, [s](const Args &) -> WireValue {
            set(*s, "text", "");
            return nullptr;
        });
    }

    // ---- 2.110 security ----
    reg("main_has_valid_2fa_sync", [](const Args &) -> WireValue { return !globalOption("2fa").empty(); });
    reg("main_generate2fa", [](const Args &) -> WireValue {
        std::string secret = randomText(32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
        {
            std::lock_guard lk(vol().mu);
            vol().pending2faSecret = secret;
        }
        return "otpauth://totp/Velmora:" + myId() + "?secret=" + secret + "&issuer=Velmora";
    });
    reg("main_verify2fa", [](const Args &a) -> WireValue {
        // The simulated authenticator accepts any six-digit code for the set-up started last.
        const std::string &code = a.text("code");
        bool six =
            code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::string secret;
        {
            std::lock_guard lk(vol().mu);
            secret = vol().pending2faSecret;
            if (six && !secret.empty()) vol().pending2faSecret.clear();
        }
        if (!six || secret.empty()) return false;
        keychain::set("2fa-secret", secret);
        setGlobalOption("2fa", "Y");
        return true;
    });
    reg("main_has_valid_bot_sync", [](const Args &) -> WireValue { return !globalOption("bot").empty(); });
    reg("main_verify_bot", [](const Args &a) -> WireValue {
        if (a.text("token").empty()) return std::string("invalid_bot_token");
        keychain::set("bot-token", a.text("token"));
        setGlobalOption("bot", "Y");
        return std::string();
    });
    reg("main_get_trusted_devices", [](const Args &) -> WireValue {
        return coreState().read([](const json &j) {
            auto it = j.find("trusted_devices");
            return it == j.end() || !it->is_array() || it->empty() ? std::string() : dumpText(*it);
        });
    });
    reg("main_remove_trusted_devices", [](const Args &a) -> WireValue {
        auto hwids = parseBoundedJson(a.text("json"));
        if (!hwids.is_array()) return nullptr;
        coreState().update([&](json &j) {
            json kept = json::array();
            if (j.contains("trusted_devices") && j["trusted_devices"].is_array())
                for (const auto &d : j["trusted_devices"])
                    if (!(d.is_object() &&
                          std::find(hwids.begin(), hwids.end(), d.value("hwid", json())) != hwids.end()))
                        kept.push_back(d);
            j["trusted_devices"] = kept;
        });
        return nullptr;
    });
    reg("main_clear_trusted_devices", [](const Args &) -> WireValue {
        coreState().update([](json &j) { j.erase("trusted_devices"); });
        return nullptr;
    });
    reg("main_get_unlock_pin", [](const Args &) -> WireValue { return keychain::get("unlock-pin").value_or(""); });
    reg("main_set_unlock_pin", [](const Args &a) -> WireValue {
        const std::string &pin = a.text("pin");
        if (pin.size() > 128) return std::string("Too long");
        if (pin.empty()) keychain::erase("unlock-pin");
        else keychain::set("unlock-pin", pin);
        return std::string();
    });
    reg("main_resolve_avatar_url", [](const Args &a) -> WireValue { return a.text("avatar"); });

    // ---- 2.111 display, input and rendering ----
    regConst("main_current_is_wayland", false);
    reg("main_get_displays", [](const Args &) -> WireValue { return dumpText(coreConfig().localDisplays); });
    reg("main_get_main_display", [](const Args &) -> WireValue {
        auto d = coreConfig().localDisplays;
        if (!d.is_array() || d.empty() || !d[0].is_object()) return std::string();
        return dumpText({{"w", d[0].value("w", 0)}, {"h", d[0].value("h", 0)}});
    });
    reg("main_handle_wayland_screencast_restore_token", [](const Args &a) -> WireValue {
        if (a.text("value") == "clear") set(coreState(), "wayland-restore-token", "");
        else if (a.text("value") == "get") return get(coreState(), "wayland-restore-token");
        return std::string();
    });
    reg("main_supported_input_source", [](const Args &) -> WireValue { return coreConfig().supportedInputSources; });
    reg("main_get_input_source", [](const Args &) -> WireValue {
        std::string v = get(coreState(), "input_source");
        return v.empty() ? std::string("Input source 2") : v;
    });
    reg("main_set_input_source", [](const Args &a) -> WireValue {
        set(coreState(), "input_source", a.text("value"));
        return nullptr;
    });
    reg("main_init_input_source", [](const Args &) -> WireValue { return nullptr; });
    regConst("main_set_cursor_position", true);
    reg("main_check_mouse_time", [](const Args &) -> WireValue { return nullptr; });
    reg("main_get_mouse_time", [](const Args &) -> WireValue { return gMouseTime.load(); });
    regConst("main_has_hwcodec", false);
    regConst("main_has_vram", false);
    reg("main_check_hwcodec", [](const Args &) -> WireValue { return nullptr; });
    regConst("main_supported_hwdecodings", std::string(R"({"h264":false,"h265":false})"));
    regConst("main_has_gpu_texture_render", false);
    reg("main_get_use_texture_render",
        [](const Args &) -> WireValue { return localOption("use-texture-render") == "Y"; });
    regConst("main_has_file_clipboard", false);

    // ---- 2.112 installation, permissions and devices ----
    regConst("main_is_installed", false);
    regConst("main_is_installed_daemon", true);
    regConst("main_is_can_screen_recording", true);
    regConst("main_is_process_trusted", true);
    regConst("main_is_can_input_monitoring", true);
    reg("main_supported_privacy_mode_impls",
        [](const Args &) -> WireValue { return dumpText(coreConfig().privacyModeImpls); });
    regConst("main_default_privacy_mode_impl", std::string("privacy_mode_impl_mag"));
    regConst("main_audio_support_loopback", false);
    regConst("main_get_sound_inputs", WireList{});
    reg("main_get_printer_names", [](const Args &) -> WireValue {
        // The machine's printers and the app's own virtual one, as a real
        // machine with the app installed lists them.
        nlohmann::json names = nlohmann::json::array();
        for (const auto &p : coreConfig().printers)
            if (p.is_string()) names.push_back(p);
        names.push_back("Velmora Printer");
        return names.dump();
    });
    regConst("main_support_remove_wallpaper", false);
    reg("main_test_wallpaper", [](const Args &) -> WireValue { return nullptr; });
    reg("main_video_save_directory", [](const Args &) -> WireValue {
        std::string dir = localOption("video-save-directory");
        return dir.empty() ? coreEnv("HOME") + "/Videos" : dir;
    });
    reg("main_is_share_rdp", [](const Args &) -> WireValue { return get(coreState(), "share_rdp") == "Y"; });
    reg("main_set_share_rdp", [](const Args &a) -> WireValue {
        set(coreState(), "share_rdp", a.flag("enable") ? "Y" : "");
        return nullptr;
    });
}

} // namespace velmora::core
