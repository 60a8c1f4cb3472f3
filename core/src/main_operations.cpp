#include "main_operations.h"

#include "connection_manager.h"

#include "core_config.h"
#include "core_module.h"
#include "core_runtime.h"
#include "global_streams.h"
#include "keychain.h"
#include "local_screens.h"
#include "member_bridge.h"
#include "one_time_code.h"
#include "option_stores.h"
#include "peer_option_access.h"
#include "random_text.h"
#include "session_table.h"
#include "sim_peers.h"
#include "sound_inputs.h"
#include "state_files.h"
#include "thread_group.h"
#include "wording.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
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

// What these operations keep in memory only: a restart of the core (or of
// the process) forgets it, as it forgets a one-time password.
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
    // Stable values (the id, the uuid) made while core-state.json cannot be
    // saved: the same for the rest of the run.
    std::map<std::string, std::string> unsavedStable;
};

Volatile &vol() {
    static Volatile v;
    return v;
}

std::atomic<int64_t> gTransferJobId{0};
std::atomic<int32_t> gTextureKey{0};
std::atomic<double> gMouseTime{0.0};

void seedEnv(Volatile &v) {
    if (v.envSeeded) return;
    v.envSeeded = true;
    for (char **e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) v.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
}

std::string makeUuid() {
    std::string hex = randomText(32, "0123456789abcdef");
    hex[12] = '4';
    hex[16] = randomText(1, "89ab")[0];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// A value of the core state made once and kept for good (the id, the uuid);
// two windows asking at once get the same one. When it cannot be saved it
// still stays the same while Velmora runs (the store reports the failure),
// and the next call tries to save it again.
std::string stableValue(const std::string &key, const std::function<std::string()> &make) {
    static std::mutex makeMu; // one maker at a time; taken before any store's lock
    std::lock_guard made(makeMu);
    std::string v = get(coreState(), key);
    if (!v.empty()) return v;
    {
        std::lock_guard lk(vol().mu);
        auto it = vol().unsavedStable.find(key);
        v = it != vol().unsavedStable.end() ? it->second : make();
    }
    const WriteOutcome saved = coreState().update([&](json &j) {
        if (textOf(j, key).empty()) j[key] = v;
        else v = textOf(j, key);
    });
    std::lock_guard lk(vol().mu);
    if (saved) vol().unsavedStable.erase(key);
    else vol().unsavedStable[key] = v;
    return v;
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

// ---- global: online peers, wording, versions, edition ----------------------------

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

// The ids the network would report online: the configuration's
// "online_ids" and every simulated peer that is not scripted offline.
std::set<std::string> simulatedOnlineIds() {
    std::set<std::string> online;
    for (const auto &id : coreConfig().onlineIds)
        if (id.is_string()) online.insert(id.get<std::string>());
    for (const auto &p : simPeerEntries())
        if (!(p.contains("offline") && p["offline"] == true)) online.insert(p["id"].get<std::string>());
    return online;
}

// The questions every window asks whatever its kind: which peers are online,
// the wording of a text key, how versions compare, which edition this is,
// and the small local choices of the UI. The edition comes from
// core-config.json so that a test can try each one; what a Linux client
// never has (a preset password, options synced from a server) is fixed.
void registerGlobalOperations() {
    registerHandler("query_onlines", [](const Args &a) -> WireValue {
        auto online = simulatedOnlineIds();
        std::string on, off;
        for (const auto &id : a.texts("ids")) {
            std::string &list = online.count(id) ? on : off;
            if (!list.empty()) list += ",";
            list += id;
        }
        postRoutedEvent("callback_query_onlines", {{"onlines", on}, {"offlines", off}});
        return nullptr;
    });
    registerHandler("translate",
                    [](const Args &a) -> WireValue { return wordingOf(a.text("name"), a.text("locale")); });
    registerHandler("version_to_number", [](const Args &a) -> WireValue { return versionNumber(a.text("v")); });
    registerHandler("is_support_multi_ui_session", [](const Args &a) -> WireValue {
        return versionNumber(a.text("version")) >= versionNumber("1.2.4");
    });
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
    registerHandler("get_local_ui_option",
                    [](const Args &a) -> WireValue { return get(localUiOptions(), a.text("k")); });
    registerHandler("set_local_ui_option", [](const Args &a) -> WireValue {
        set(localUiOptions(), a.text("k"), a.text("v")).orFail();
        return nullptr;
    });
    registerHandler("get_local_kb_layout_type",
                    [](const Args &) -> WireValue { return get(coreState(), "kb_layout_type"); });
    registerHandler("set_local_kb_layout_type", [](const Args &a) -> WireValue {
        set(coreState(), "kb_layout_type", a.text("kbLayoutType")).orFail();
        return nullptr;
    });
    registerHandler("get_voice_call_input_device", [](const Args &a) -> WireValue {
        return get(coreState(), a.flag("isCm") ? "voice_call_input_cm" : "voice_call_input");
    });
    registerHandler("set_voice_call_input_device", [](const Args &a) -> WireValue {
        set(coreState(), a.flag("isCm") ? "voice_call_input_cm" : "voice_call_input", a.text("device")).orFail();
        return nullptr;
    });
    registerHandler("host_stop_system_key_propagate", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("get_next_texture_key", [](const Args &) -> WireValue { return int32_t(++gTextureKey); });
    registerConstant("get_double_click_time", int32_t(500));
    registerHandler("is_preset_password", [](const Args &) -> WireValue { return coreConfig().presetPassword; });
    registerConstant("option_synced", false);
}

// ---- install ----------------------------------------------------------------------

// The installer's questions. The stand-in installs nothing: it names the
// folder a per-user install would use and the installer's usual choices,
// and the install itself does nothing, so that the installer's screens run
// without touching the machine.
void registerInstallOperations() {
    registerHandler("install_install_path", [](const Args &) -> WireValue {
        std::string home = coreEnv("HOME");
        return (home.empty() ? std::string("/opt") : home + "/.local/share") + "/Velmora";
    });
    registerConstant("install_install_options",
                     std::string(R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"0"})"));
    registerConstant("install_show_run_without_install", false);
    registerHandler("install_install_me", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("install_run_without_install", [](const Args &) -> WireValue { return nullptr; });
}

// ---- option stores ------------------------------------------------------------------

const std::string kOrvoStore = "brisel-mac-orvo-store:production:";

// The member's sign-in record, in the keychain scope only.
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
    // Whether a write would be taken: the sign-in form offers remembering only then.
    if (command == "can-keep") return keychain::keepsAcrossRuns() || keychain::memoryChosen() ? "yes" : "no";
    return "error:unknown command";
}

// The simulated release's downloads: each runs from its start for the
// release's seconds, its bytes growing evenly; a cancelled or removed one is
// no longer known.
std::mutex gDownloadsMu;
std::map<std::string, std::chrono::steady_clock::time_point> gDownloads;
int gDownloaderIds = 0;

void startDownload() {
    const SimulatedRelease release = coreConfig().simulatedRelease;
    if (!release.present) {
        postRoutedEvent("download-new-version", {{"error", "There is no new version to download"}});
        return;
    }
    if (release.failAt == "start") {
        postRoutedEvent("download-new-version", {{"error", "The download could not start"}});
        return;
    }
    std::string id;
    {
        std::lock_guard lk(gDownloadsMu);
        id = std::to_string(++gDownloaderIds);
        gDownloads[id] = std::chrono::steady_clock::now();
    }
    postRoutedEvent("download-new-version", {{"id", id}});
}

std::string downloadProgress(const std::string &id) {
    std::chrono::steady_clock::time_point started;
    {
        std::lock_guard lk(gDownloadsMu);
        auto it = gDownloads.find(id);
        if (it == gDownloads.end()) return "error:Downloader not found";
        started = it->second;
    }
    const SimulatedRelease release = coreConfig().simulatedRelease;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double share = release.seconds <= 0 ? 1.0 : std::min(1.0, elapsed / release.seconds);
    const long long done = (long long)(double(release.size) * share);
    if (release.failAt == "progress" && share >= 0.5)
        return dumpText({{"total_size", release.size},
                         {"downloaded_size", done},
                         {"error", "The connection to the release server was lost"}});
    return dumpText({{"total_size", release.size}, {"downloaded_size", done}, {"error", nullptr}});
}

void forgetDownload(const std::string &id) {
    std::lock_guard lk(gDownloadsMu);
    gDownloads.erase(id);
}

// The unpack answers after its time, from a thread of its own, as the real
// one would from its worker; at the core's end a waiting unpack ends at once
// and posts nothing.
struct Unpacks {
    std::mutex mu;
    std::condition_variable ending;
    bool stopping = false;
    ThreadGroup threads; // last member: joined before the others go
    ~Unpacks() {
        {
            std::lock_guard lk(mu);
            stopping = true;
        }
        ending.notify_all();
        threads.joinAll();
    }
};
Unpacks gUnpacks;

void startUnpack() {
    const SimulatedRelease release = coreConfig().simulatedRelease;
    gUnpacks.threads.start("the simulated unpack", [release] {
        {
            std::unique_lock lk(gUnpacks.mu);
            if (gUnpacks.ending.wait_for(lk, std::chrono::duration<double>(release.unpackSeconds),
                                         [] { return gUnpacks.stopping; }))
                return;
        }
        postRoutedEvent("extract-update-dmg",
                        {{"err", release.failAt == "unpack" ? "The downloaded image could not be unpacked" : ""}});
    });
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
    if (key.rfind("download-data-", 0) == 0) return downloadProgress(key.substr(14));
    if (key.rfind("download-file-", 0) == 0) {
        const SimulatedRelease release = coreConfig().simulatedRelease;
        if (!release.present) return "error:not supported";
        if (release.failAt == "file") return "error:No file of this release fits this machine";
        return release.file;
    }
    return "";
}

void setCommon(const std::string &key, const std::string &value) {
    if (key == "download-new-version") startDownload();
    else if (key == "cancel-downloader" || key == "remove-downloader") forgetDownload(value);
    else if (key == "extract-update-dmg") startUnpack();
    // Installing would replace this program: the simulation only notes it.
    else if (key == "update-me") coreLog("update-me " + value);
}

// The option stores every window shares: global, local, per-peer and
// per-peer UI options, the session defaults, the build-in and fixed options
// of core-config.json, the process environment, and the "common" keys. Each
// store is a file of the state folder, so a setter's value is what the next
// getter reads, in any window and after a restart. The common keys are
// commands rather than values: a job-id counter, the member bridge and its
// keychain record, and the updater's keys, which download nothing.
void registerOptionOperations() {
    auto getGlobal = [](const Args &a) -> WireValue { return globalOption(a.text("key")); };
    registerHandler("main_get_option", getGlobal);
    registerHandler("main_get_option_sync", getGlobal);
    registerHandler("main_set_option", [](const Args &a) -> WireValue {
        setGlobalOption(a.text("key"), a.text("value")).orFail();
        return nullptr;
    });
    registerHandler("main_get_options", [](const Args &) -> WireValue {
        return globalOptions().read([](const json &j) {
            json out = json::object();
            for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = textOf(j, it.key());
            return dumpText(out);
        });
    });
    registerHandler("main_get_local_option", [](const Args &a) -> WireValue { return localOption(a.text("key")); });
    registerHandler("main_set_local_option", [](const Args &a) -> WireValue {
        setLocalOption(a.text("key"), a.text("value")).orFail();
        if (a.text("key") == "use-texture-render") setTextureRenderForAll(a.text("value") == "Y");
        return nullptr;
    });
    auto getPeer = [](const Args &a) -> WireValue { return peerOption(a.text("id"), a.text("key")); };
    registerHandler("main_get_peer_option", getPeer);
    registerHandler("main_get_peer_option_sync", getPeer);
    registerHandler("main_set_peer_option", [](const Args &a) -> WireValue {
        setPeerOption(a.text("id"), a.text("key"), a.text("value")).orFail();
        return nullptr;
    });
    registerHandler("main_get_peer_ui_option_sync",
                    [](const Args &a) -> WireValue { return getNested(peerUiOptions(), a.text("id"), a.text("k")); });
    registerHandler("main_set_peer_ui_option_sync", [](const Args &a) -> WireValue {
        setNested(peerUiOptions(), a.text("id"), a.text("k"), a.text("v")).orFail();
        return nullptr;
    });
    registerHandler("main_get_user_default_option",
                    [](const Args &a) -> WireValue { return userDefaultOption(a.text("key")); });
    registerHandler("main_set_user_default_option", [](const Args &a) -> WireValue {
        set(userDefaults(), a.text("key"), a.text("value")).orFail();
        return nullptr;
    });
    registerHandler("main_get_buildin_option",
                    [](const Args &a) -> WireValue { return textOf(coreConfig().buildinOptions, a.text("key")); });
    registerHandler("main_is_option_fixed", [](const Args &a) -> WireValue {
        for (const auto &k : coreConfig().fixedOptions)
            if (k.is_string() && k.get<std::string>() == a.text("key")) return true;
        return false;
    });
    auto getCommon = [](const Args &a) -> WireValue { return commonValue(a.text("key")); };
    registerHandler("main_get_common", getCommon);
    registerHandler("main_get_common_sync", getCommon);
    registerHandler("main_set_common", [](const Args &a) -> WireValue {
        setCommon(a.text("key"), a.text("value"));
        return nullptr;
    });
    registerHandler("main_get_env", [](const Args &a) -> WireValue { return coreEnv(a.text("key")); });
    registerHandler("main_set_env", [](const Args &a) -> WireValue {
        auto &v = vol();
        std::lock_guard lk(v.mu);
        seedEnv(v);
        if (a.text("value").empty()) v.env.erase(a.text("key"));
        else v.env[a.text("key")] = a.text("value");
        return nullptr;
    });
}

// ---- application and service -----------------------------------------------------

// The application itself: its name, version and links, the languages the
// wording tables carry, theme and language changes (sent on to every other
// window), the update check and the state of the local service. There is no
// service to start and no window state to keep, so those calls do nothing;
// the facts of this build are fixed.
void registerAppOperations() {
    registerHandler("main_init", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("main_set_home_dir", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("main_get_home_dir", [](const Args &) -> WireValue {
        std::string local = coreEnv("VELMORA_LOCAL_HOME");
        return local.empty() ? coreEnv("HOME") : local;
    });
    // Only the languages the wording tables carry: another choice would show English.
    registerConstant("main_get_langs", std::string(R"([["en","English"],["zh-tw","繁體中文"]])"));
    registerHandler("main_change_language", [](const Args &) -> WireValue {
        postRoutedEvent("language", json::object());
        return nullptr;
    });
    registerHandler("main_change_theme", [](const Args &a) -> WireValue {
        postRoutedEvent("theme", {{"dark", a.text("dark")}});
        return nullptr;
    });
    registerConstant("main_get_app_name", std::string("Velmora"));
    registerConstant("main_get_app_name_sync", std::string("Velmora"));
    registerConstant("main_uri_prefix_sync", std::string("velmora://"));
    registerConstant("main_get_version", std::string("1.4.6"));
    registerConstant("main_get_build_date", std::string(__DATE__));
    registerConstant("main_get_license", std::string(""));
    registerHandler("main_get_fingerprint", [](const Args &) -> WireValue {
        std::string u = stableValue("uuid", makeUuid);
        std::string fp;
        for (size_t i = 0; i < u.size() && fp.size() < 47; ++i)
            if (u[i] != '-') {
                if (!fp.empty() && fp.size() % 3 == 2) fp += ' ';
                fp += u[i];
            }
        return fp;
    });
    registerHandler("main_get_software_update_url", [](const Args &) -> WireValue {
        postRoutedEvent("check_software_update_finish", {{"url", coreConfig().softwareUpdateUrl}});
        return nullptr;
    });
    registerHandler("main_get_new_version",
                    [](const Args &) -> WireValue { return coreConfig().simulatedRelease.version; });
    registerHandler("main_check_connect_status", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("main_get_connect_status", [](const Args &) -> WireValue {
        return dumpText({{"status_num", coreConfig().statusNum}, {"video_conn_count", incomingVideoConnectionCount()}});
    });
    registerHandler("main_start_service", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("main_on_main_window_close", [](const Args &) -> WireValue { return nullptr; });
    registerConstant("main_hide_dock", true);
    registerHandler("main_check_super_user_permission",
                    [](const Args &) -> WireValue { return coreConfig().superUserPermission; });
}

// ---- servers and network ------------------------------------------------------------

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

// The servers the client talks to and how it reaches them: the account
// server's address (the "api-server" option, else the configuration's), the
// check of an address typed into the server settings, the relay suffix of a
// peer id, and the proxy every request of the core goes through. The proxy's
// password is a secret and lives in the keychain scope, apart from the
// proxy's address and user name.
void registerNetworkOperations() {
    registerHandler("main_is_using_public_server",
                    [](const Args &) -> WireValue { return globalOption("custom-rendezvous-server").empty(); });
    registerHandler("main_get_proxy_status",
                    [](const Args &) -> WireValue { return !get(coreState(), "socks_proxy").empty(); });
    registerHandler("main_get_socks", [](const Args &) -> WireValue {
        std::string proxy = get(coreState(), "socks_proxy");
        if (proxy.empty()) return WireList{};
        return WireList{proxy, get(coreState(), "socks_username"), keychain::get("socks-password").value_or("")};
    });
    registerHandler("main_set_socks", [](const Args &a) -> WireValue {
        const std::string &proxy = a.text("proxy");
        coreState()
            .update([&](json &j) {
                if (proxy.empty()) {
                    j.erase("socks_proxy");
                    j.erase("socks_username");
                } else {
                    j["socks_proxy"] = proxy;
                    j["socks_username"] = a.text("username");
                }
            })
            .orFail();
        if (proxy.empty() || a.text("password").empty()) keychain::erase("socks-password");
        else keychain::set("socks-password", a.text("password"));
        return nullptr;
    });
    registerHandler("main_test_if_valid_server", [](const Args &a) -> WireValue {
        return validHostPort(a.text("server")) ? std::string() : std::string("Invalid server address");
    });
    registerHandler("main_get_api_server", [](const Args &) -> WireValue {
        std::string s = globalOption("api-server");
        if (s.empty()) s = coreConfig().apiServer;
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    });
    registerHandler("main_handle_relay_id", [](const Args &a) -> WireValue {
        std::string id = a.text("id");
        for (const char *suffix : {"\\r", "/r"}) {
            std::string s = suffix;
            if (id.size() > s.size() && id.compare(id.size() - s.size(), s.size(), s) == 0)
                return id.substr(0, id.size() - s.size());
        }
        return id;
    });
}

// ---- identity and passwords -----------------------------------------------------------

// Who this machine is to others: its id (made once, nine digits, and kept in
// the core state; a change is checked and answered through the async
// status), its uuid, the one-time password (in memory only, so every start
// has a new one) and the permanent password (in the keychain scope, never in
// a file).
void registerIdentityOperations() {
    registerHandler("main_device_id", [](const Args &a) -> WireValue {
        std::lock_guard lk(vol().mu);
        vol().deviceId = a.text("id");
        return nullptr;
    });
    registerHandler("main_device_name", [](const Args &a) -> WireValue {
        std::lock_guard lk(vol().mu);
        vol().deviceName = a.text("name");
        return nullptr;
    });
    registerHandler("main_get_my_id", [](const Args &) -> WireValue { return myId(); });
    registerHandler("main_get_uuid", [](const Args &) -> WireValue { return stableValue("uuid", makeUuid); });
    registerHandler("main_change_id", [](const Args &a) -> WireValue {
        const std::string &id = a.text("newId");
        bool ok = id.size() >= 6 && id.size() <= 16 && std::isalpha((unsigned char)id[0]);
        for (char c : id)
            if (!(std::isalnum((unsigned char)c) || c == '_' || c == '-')) ok = false;
        if (ok) set(coreState(), "my_id", id).orFail();
        std::lock_guard lk(vol().mu);
        vol().asyncStatus = " ";
        vol().pendingAsyncStatus = ok ? "" : "Invalid ID";
        vol().asyncPending = true;
        return nullptr;
    });
    registerHandler("main_get_async_status", [](const Args &) -> WireValue {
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
    registerHandler("main_get_temporary_password", [](const Args &) -> WireValue { return temporaryPassword(); });
    registerHandler("main_update_temporary_password", [](const Args &) -> WireValue {
        std::lock_guard lk(vol().mu);
        vol().temporaryPassword = randomText(6, "abcdefghijkmnpqrstuvwxyz23456789");
        return nullptr;
    });
    registerHandler("main_set_permanent_password_with_result", [](const Args &a) -> WireValue {
        const std::string &pw = a.text("password");
        if (pw.size() > 128) return false;
        if (pw.empty()) keychain::erase("permanent-password");
        else keychain::set("permanent-password", pw);
        return true;
    });
    registerConstant("main_max_encrypt_len", int64_t(128));
    registerHandler("main_get_login_device_info", [](const Args &) -> WireValue {
        char host[256] = {0};
        ::gethostname(host, sizeof host - 1);
        return dumpText({{"os", "linux"}, {"type", "client"}, {"name", std::string(host)}});
    });
}

// ---- security ------------------------------------------------------------------------

// Two-factor sign-in, the bot check, trusted devices and the unlock PIN of
// this machine's settings. A two-factor set-up is accepted with the
// authenticator's current code of the secret it handed out; that secret,
// the bot token and the PIN go to the keychain scope; the core state only
// records that they exist.
void registerSecurityOperations() {
    registerHandler("main_has_valid_2fa_sync", [](const Args &) -> WireValue { return !globalOption("2fa").empty(); });
    registerHandler("main_generate2fa", [](const Args &) -> WireValue {
        std::string secret = randomText(32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
        {
            std::lock_guard lk(vol().mu);
            vol().pending2faSecret = secret;
        }
        return "otpauth://totp/Velmora:" + myId() + "?secret=" + secret + "&issuer=Velmora";
    });
    registerHandler("main_verify2fa", [](const Args &a) -> WireValue {
        const std::string &code = a.text("code");
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        std::string secret;
        {
            std::lock_guard lk(vol().mu);
            secret = vol().pending2faSecret;
            if (secret.empty() || !timeCodeMatches(secret, code, now)) return false;
            vol().pending2faSecret.clear();
        }
        keychain::set("2fa-secret", secret);
        setGlobalOption("2fa", "Y").orFail();
        return true;
    });
    registerHandler("main_has_valid_bot_sync", [](const Args &) -> WireValue { return !globalOption("bot").empty(); });
    registerHandler("main_verify_bot", [](const Args &a) -> WireValue {
        // A bot token is the bot's number, a colon and its key.
        const std::string &token = a.text("token");
        const size_t colon = token.find(':');
        const bool wellFormed =
            colon != std::string::npos && colon > 0 && colon + 1 < token.size() &&
            std::all_of(token.begin(), token.begin() + long(colon), [](char c) { return c >= '0' && c <= '9'; });
        if (!wellFormed) return std::string("invalid_bot_token");
        keychain::set("bot-token", token);
        setGlobalOption("bot", "Y").orFail();
        return std::string();
    });
    registerHandler("main_get_trusted_devices", [](const Args &) -> WireValue {
        return coreState().read([](const json &j) {
            auto it = j.find("trusted_devices");
            return it == j.end() || !it->is_array() || it->empty() ? std::string() : dumpText(*it);
        });
    });
    registerHandler("main_remove_trusted_devices", [](const Args &a) -> WireValue {
        auto hwids = parseBoundedJson(a.text("json"));
        if (!hwids.is_array()) return nullptr;
        coreState()
            .update([&](json &j) {
                json kept = json::array();
                if (j.contains("trusted_devices") && j["trusted_devices"].is_array())
                    for (const auto &d : j["trusted_devices"])
                        if (!(d.is_object() &&
                              std::find(hwids.begin(), hwids.end(), d.value("hwid", json())) != hwids.end()))
                            kept.push_back(d);
                j["trusted_devices"] = kept;
            })
            .orFail();
        return nullptr;
    });
    registerHandler("main_clear_trusted_devices", [](const Args &) -> WireValue {
        coreState().update([](json &j) { j.erase("trusted_devices"); }).orFail();
        return nullptr;
    });
    registerHandler("main_get_unlock_pin",
                    [](const Args &) -> WireValue { return keychain::get("unlock-pin").value_or(""); });
    registerHandler("main_set_unlock_pin", [](const Args &a) -> WireValue {
        const std::string &pin = a.text("pin");
        if (pin.size() > 128) return std::string("Too long");
        if (pin.empty()) keychain::erase("unlock-pin");
        else keychain::set("unlock-pin", pin);
        return std::string();
    });
    registerHandler("main_resolve_avatar_url", [](const Args &a) -> WireValue { return a.text("avatar"); });
}

// ---- this machine's displays, input and rendering -------------------------------------

// What the client's own machine offers for the picture and for input: its
// displays (core-config.json's "local_displays", else the X server's), the keyboard input
// sources, and the hardware it lacks. "Input source 2" is the default
// because with it the app sends keys itself, the only road an app on X11
// has; nothing here is hardware-accelerated, so no texture is offered
// unless the local option asks for it.
// The displays named by the configuration, else the X server's screens, else
// one 1920×1080 screen where no X server answers (the offscreen platform).
nlohmann::json localDisplays() {
    nlohmann::json named = coreConfig().localDisplays;
    if (named.is_array() && !named.empty()) return named;
    using Screens = int (*)(int *, int);
    static const auto screens =
        reinterpret_cast<Screens>(coreModuleSymbol(kDisplayModuleFile, "velmora_display_screens"));
    constexpr int kMaxScreens = 16;
    int rects[4 * kMaxScreens];
    const int count = screens ? screens(rects, kMaxScreens) : -1;
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < std::min(count, kMaxScreens); ++i)
        out.push_back({{"x", rects[4 * i]}, {"y", rects[4 * i + 1]}, {"w", rects[4 * i + 2]}, {"h", rects[4 * i + 3]}});
    if (out.empty()) out.push_back({{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}});
    return out;
}

void registerDisplayOperations() {
    registerConstant("main_current_is_wayland", false);
    registerHandler("main_get_displays", [](const Args &) -> WireValue { return dumpText(localDisplays()); });
    registerHandler("main_get_main_display", [](const Args &) -> WireValue {
        auto d = localDisplays();
        if (!d.is_array() || d.empty() || !d[0].is_object()) return std::string();
        return dumpText({{"w", d[0].value("w", 0)}, {"h", d[0].value("h", 0)}});
    });
    registerHandler("main_handle_wayland_screencast_restore_token", [](const Args &a) -> WireValue {
        if (a.text("value") == "clear") set(coreState(), "wayland-restore-token", "").orFail();
        else if (a.text("value") == "get") return get(coreState(), "wayland-restore-token");
        return std::string();
    });
    registerHandler("main_supported_input_source",
                    [](const Args &) -> WireValue { return coreConfig().supportedInputSources; });
    registerHandler("main_get_input_source", [](const Args &) -> WireValue {
        std::string v = get(coreState(), "input_source");
        return v.empty() ? std::string("Input source 2") : v;
    });
    registerHandler("main_set_input_source", [](const Args &a) -> WireValue {
        set(coreState(), "input_source", a.text("value")).orFail();
        return nullptr;
    });
    registerHandler("main_init_input_source", [](const Args &) -> WireValue { return nullptr; });
    registerConstant("main_set_cursor_position", true);
    registerHandler("main_check_mouse_time", [](const Args &) -> WireValue {
        if (coreConfig().remoteMouseActive)
            gMouseTime = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
        return nullptr;
    });
    registerHandler("main_get_mouse_time", [](const Args &) -> WireValue { return gMouseTime.load(); });
    registerConstant("main_has_hwcodec", false);
    registerConstant("main_has_vram", false);
    registerHandler("main_check_hwcodec", [](const Args &) -> WireValue { return nullptr; });
    registerConstant("main_supported_hwdecodings", std::string(R"({"h264":false,"h265":false})"));
    registerConstant("main_has_gpu_texture_render", false);
    registerHandler("main_get_use_texture_render",
                    [](const Args &) -> WireValue { return localOption("use-texture-render") == "Y"; });
    registerConstant("main_has_file_clipboard", false);
}

// ---- installation state, permissions and devices --------------------------------------

// What the settings show of this machine's installation and devices. The
// app reports itself installed as the configuration says (not installed by
// default) while its service is, with every
// permission granted (so no help card asks for one); it has no sound input,
// and lists the configured printers with the app's own virtual printer, as
// a machine with the app installed does.
// ---- sound ---------------------------------------------------------------------

std::atomic<bool> gSoundLoopback{false};
// Listings run on the start's thread and on the core thread; the answer of
// a later one is never replaced by that of an earlier one.
std::mutex gSoundMu;
uint64_t gSoundListingsStarted = 0, gSoundListingStored = 0;

// The capture devices, as core-config.json names them or else as the sound
// server lists them ([] without a server, within a second); remembers
// whether the output can be captured. The configuration is read by the
// caller: the listing at start may still run when the process ends, and must
// then touch nothing of another file's state.
std::vector<std::string> listSoundInputs(const CoreConfig &config) {
    uint64_t listing = 0;
    {
        std::lock_guard lk(gSoundMu);
        listing = ++gSoundListingsStarted;
    }
    std::vector<std::string> inputs;
    bool loopback = false;
    if (config.soundInputs.is_null() || config.audioLoopback.is_null()) {
        using SoundInputs = int (*)(char *, int, int);
        static const auto list =
            reinterpret_cast<SoundInputs>(coreModuleSymbol(kSoundModuleFile, "velmora_sound_inputs"));
        std::string text(256 * 1024, '\0');
        const int n = list ? list(text.data(), int(text.size()), 1000) : -1;
        if (n >= 0) {
            const json answer = json::parse(text.substr(0, size_t(n)), nullptr, false);
            if (answer.is_object()) {
                for (const auto &name : answer.value("inputs", json::array()))
                    if (name.is_string()) inputs.push_back(name.get<std::string>());
                loopback = answer.value("loopback", false);
            }
        }
    }
    if (config.soundInputs.is_array()) {
        inputs.clear();
        for (const auto &name : config.soundInputs) inputs.push_back(name.get<std::string>());
    }
    if (config.audioLoopback.is_boolean()) loopback = config.audioLoopback.get<bool>();
    std::lock_guard lk(gSoundMu);
    if (listing > gSoundListingStored) {
        gSoundListingStored = listing;
        gSoundLoopback = loopback;
    }
    return inputs;
}

// Last: joined before the state it writes goes.
ThreadGroup gSoundListings;

void registerDeviceOperations() {
    registerHandler("main_is_installed", [](const Args &) -> WireValue { return coreConfig().installed; });
    registerConstant("main_is_installed_daemon", true);
    registerConstant("main_is_can_screen_recording", true);
    registerConstant("main_is_process_trusted", true);
    registerConstant("main_is_can_input_monitoring", true);
    registerHandler("main_supported_privacy_mode_impls",
                    [](const Args &) -> WireValue { return dumpText(coreConfig().privacyModeImpls); });
    registerConstant("main_default_privacy_mode_impl", std::string("privacy_mode_impl_mag"));
    // The listing at start answers the loopback question until the next one.
    gSoundListings.start("the sound inputs' listing", [config = coreConfig()] { listSoundInputs(config); });
    registerHandler("main_audio_support_loopback", [](const Args &) -> WireValue { return gSoundLoopback.load(); });
    registerHandler("main_get_sound_inputs", [](const Args &) -> WireValue {
        WireList out;
        for (const std::string &name : listSoundInputs(coreConfig())) out.push_back(name);
        return out;
    });
    registerHandler("main_get_printer_names", [](const Args &) -> WireValue {
        json names = json::array();
        for (const auto &p : coreConfig().printers)
            if (p.is_string()) names.push_back(p);
        names.push_back("Velmora Printer");
        return names.dump();
    });
    registerConstant("main_support_remove_wallpaper", false);
    registerHandler("main_test_wallpaper", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("main_video_save_directory", [](const Args &) -> WireValue {
        std::string dir = localOption("video-save-directory");
        return dir.empty() ? coreEnv("HOME") + "/Videos" : dir;
    });
    registerHandler("main_is_share_rdp",
                    [](const Args &) -> WireValue { return get(coreState(), "share_rdp") == "Y"; });
    registerHandler("main_set_share_rdp", [](const Args &a) -> WireValue {
        set(coreState(), "share_rdp", a.flag("enable") ? "Y" : "").orFail();
        return nullptr;
    });
}

} // namespace

bool simAddTrustedDevice(const std::string &deviceJson) {
    std::string problem;
    json device = parseBoundedJson(deviceJson, &problem);
    if (!problem.empty() || device.is_discarded()) return false;
    coreState()
        .update([&](json &j) {
            if (!j.contains("trusted_devices") || !j["trusted_devices"].is_array())
                j["trusted_devices"] = json::array();
            j["trusted_devices"].push_back(device);
        })
        .orFail();
    return true;
}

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
    v.unsavedStable.clear();
    resetMemberBridge();
    gMouseTime = 0.0;
}

void registerMainOperations() {
    registerGlobalOperations();
    registerInstallOperations();
    registerOptionOperations();
    registerAppOperations();
    registerNetworkOperations();
    registerIdentityOperations();
    registerPeerListOperations();
    registerSecurityOperations();
    registerDisplayOperations();
    registerDeviceOperations();
}

} // namespace velmora::core
