/*
 * Lets a test drive the simulated core through plain C calls: it scripts replies, posts messages
 * and events, changes peers and sessions, and reads back logs and state. Structured input arrives
 * as JSON text; replies and messages are turned into wire values here, while most other hooks pass
 * their text on to the module concerned. Scripted replies wait in a table under one mutex, filled
 * by the script hook and emptied one at a time through takeScriptedReply. Every text returned is a
 * heap copy that the caller gives back to velmora_sim_free. The restart hook first lets the core
 * thread drain, then resets the modules.
 */
#include "velmora_sim.h"

#include "clipboard_files.h"
#include "connection_manager.h"
#include "core_config.h"
#include "core_runtime.h"
#include "global_streams.h"
#include "http_client.h"
#include "keychain.h"
#include "link_socket.h"
#include "main_operations.h"
#include "member_bridge.h"
#include "option_stores.h"
#include "peer_option_access.h"
#include "scripted_replies.h"
#include "session_input_log.h"
#include "session_table.h"
#include "sim_peers.h"
#include "state_files.h"
#include "terminal_sessions.h"
#include "thread_group.h"
#include "wording.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::core {
namespace {

std::mutex gMu;
// One first-in, first-out queue per core name. A queue that runs empty stays in the map, so a
// found name does not yet mean a waiting reply. The transparent comparator allows a lookup by
// string_view without building a string.
std::map<std::string, std::deque<WireValue>, std::less<>> gScripted;

// Each character adds six bits, and a byte is taken once eight are there; bits holds the number
// collected minus eight. For "TWFu" it goes -8, -2, 4 (byte 77, "M"), -4, 2 (byte), -6, 0 (byte):
// three bytes from four characters.
std::vector<uint8_t> decodeBase64(const std::string &in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    int val = 0, bits = -8;
    for (unsigned char c : in) {
        auto pos = chars.find(char(c));
        // Padding and line breaks are skipped like other characters outside the alphabet; bits
        // left over at the end are dropped, so "TQ==" gives one byte.
        if (pos == std::string::npos) continue;
        val = (val << 6) + int(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(uint8_t((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Plain JSON cannot say which wire type is meant, so an object with a "$" key names it. The keys
// are tried in the order below and the first one present wins; an object with none of them becomes
// the empty value, as null does.
WireValue fromJson(const nlohmann::json &j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null:
        return {};
    case nlohmann::json::value_t::boolean:
        return WireValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
        auto v = j.get<int64_t>();
        // 2147483647 still goes out as 32 bits, 2147483648 as 64. A small number that must travel
        // as 64 bits is written {"$i64": 5}, and {"$f64": 1} makes a real of what would otherwise
        // be an integer.
        if (v >= INT32_MIN && v <= INT32_MAX) return WireValue(int32_t(v));
        return WireValue(v);
    }
    case nlohmann::json::value_t::number_float:
        return WireValue(j.get<double>());
    case nlohmann::json::value_t::string:
        return WireValue(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        WireList l;
        for (const auto &e : j) l.push_back(fromJson(e));
        return WireValue(std::move(l));
    }
    case nlohmann::json::value_t::object:
        if (j.contains("$bytes")) return WireValue(WireBytes{decodeBase64(j["$bytes"].get<std::string>())});
        if (j.contains("$i32data")) return WireValue(WireI32Data{j["$i32data"].get<std::vector<int32_t>>()});
        if (j.contains("$i64")) return WireValue(j["$i64"].get<int64_t>());
        if (j.contains("$f64")) return WireValue(j["$f64"].get<double>());
        return {};
    default:
        return {};
    }
}

} // namespace

void queueScriptedReply(const std::string &coreName, WireValue raw) {
    std::lock_guard lk(gMu);
    gScripted[coreName].push_back(std::move(raw));
}

// Hands out the oldest reply and removes it, so each scripted reply serves one call. nullopt means
// that nothing is scripted, which differs from a scripted null: that comes back as an empty value.
std::optional<WireValue> takeScriptedReply(std::string_view coreName) {
    std::lock_guard lk(gMu);
    auto it = gScripted.find(coreName);
    if (it == gScripted.end() || it->second.empty()) return std::nullopt;
    WireValue v = std::move(it->second.front());
    it->second.pop_front();
    return v;
}

WireValue wireValueFromJson(const std::string &json) { return fromJson(nlohmann::json::parse(json)); }

} // namespace velmora::core

using namespace velmora;
using namespace velmora::core;

namespace {
// Allocated with malloc because velmora_sim_free releases it with free; the extra byte carries the
// terminator.
char *dupText(const std::string &s) {
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Threads of velmora_sim_post_from_thread, joined at exit.
ThreadGroup gPosters;
} // namespace

extern "C" {

void velmora_sim_script_reply(const char *core_name, const char *raw_json) {
    queueScriptedReply(core_name, wireValueFromJson(raw_json));
}

void velmora_sim_clear_scripted_replies(void) {
    std::lock_guard lk(gMu);
    gScripted.clear();
}

// Parses everything on the calling thread, so messages_json need not outlive the call. The new
// thread owns the values and posts them in list order, while this function returns without waiting
// for it.
void velmora_sim_post_from_thread(int64_t port, const char *messages_json) {
    auto messages = nlohmann::json::parse(messages_json);
    std::vector<WireValue> values;
    for (const auto &m : messages) values.push_back(fromJson(m));
    gPosters.start("a test poster", [port, values = std::move(values)] {
        for (const auto &v : values) postMessage(port, v);
    });
}

void velmora_sim_inject_global_event(const char *target, const char *event_json) {
    if (!target || !*target) postRoutedEvent(event_json);
    else sendGlobalEvent(target, event_json);
}

char *velmora_sim_operation_log(void) { return dupText(operationLogJson()); }

void velmora_sim_clear_operation_log(void) { clearOperationLog(); }

char *velmora_sim_session_log(void) { return dupText(sessionLogJson()); }

void velmora_sim_clear_session_log(void) { clearSessionLog(); }

// The null test comes first here and in the hooks below, since building a std::string from a null
// pointer is undefined.
bool velmora_sim_set_peer(const char *peer_json) { return peer_json && upsertSimPeer(peer_json); }

char *velmora_sim_peers_path(void) { return dupText(simPeersPath()); }

bool velmora_sim_remote_pointer(const char *session_id, int32_t x, int32_t y) {
    return session_id && simulateRemotePointer(session_id, x, y);
}

bool velmora_sim_announce_frame_changes(const char *session_id, int32_t display, const char *rects_json) {
    return session_id && rects_json && announceFrameChanges(session_id, display, rects_json);
}

bool velmora_sim_peer_disconnect(const char *session_id) { return session_id && simulatePeerDisconnect(session_id); }

bool velmora_sim_peer_drop(const char *session_id, const char *box_json) {
    return session_id && box_json && simulatePeerDrop(session_id, box_json);
}

bool velmora_sim_inject_session_event(const char *session_id, const char *event_json) {
    return session_id && event_json && injectSessionEvent(session_id, event_json);
}

bool velmora_sim_member_reauthorize(const char *session_id) {
    return session_id && requestMemberReauthorization(session_id);
}

char *velmora_sim_session_screen(const char *session_id) {
    return dupText(simScreenJson(session_id ? session_id : ""));
}

char *velmora_sim_core_log(void) { return dupText(coreLogJson()); }

void velmora_sim_clear_core_log(void) { clearCoreLog(); }

// Imitates a fresh start of the core inside the running process, by dropping what the modules hold
// in memory.
void velmora_sim_restart_core(void) {
    ensureInitialised();
    // Let replies already queued on the core thread finish first.
    std::mutex mu;
    std::condition_variable cv;
    bool drained = false;
    runOnCoreThread([&] {
        // The core thread notifies while it still holds mu, so the waiter cannot return and
        // destroy these locals before notify_one is done. The drained flag covers a task that ran
        // before the wait began.
        std::lock_guard lk(mu);
        drained = true;
        cv.notify_one();
    });
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return drained; });
    }
    // The state folder is reset before the rest because core-config.json lies in it and is
    // reloaded just after.
    resetStateHome();
    stores::forgetAll();
    reloadCoreConfig();
    keychain::restart();
    resetMainOperations();
    resetConnectionManager();
    resetHttpState();
    stopLinkListener();
}

// Null writes an empty file. A failed write is logged and the reload still runs, on whatever the
// file then holds.
void velmora_sim_set_core_config(const char *config_json) {
    const std::string path = stateHome() + "/core-config.json";
    if (const WriteOutcome saved = writeFileAtomically(path, config_json ? config_json : ""); !saved)
        coreLog("cannot write " + path + ": " + saved.reason());
    reloadCoreConfig();
}

void velmora_sim_fail_state_writes(int32_t error_number) { failStateWrites(error_number); }

char *velmora_sim_keychain_backend(void) { return dupText(keychain::backend()); }

char *velmora_sim_wording_tables(void) { return dupText(wordingTablesJson()); }

void velmora_sim_peer_connected(const char *peer_id, const char *username, const char *hostname, const char *platform) {
    (void)recordPeerConnected(peer_id ? peer_id : "", username ? username : "", hostname ? hostname : "",
                              platform ? platform : "");
}

int64_t velmora_sim_cm_add_client(const char *client_json) { return simAddClient(client_json ? client_json : ""); }

bool velmora_sim_cm_update_client(int64_t id, const char *fields_json) {
    return simUpdateClient(id, fields_json ? fields_json : "");
}

bool velmora_sim_cm_remove_client(int64_t id, bool close) { return simRemoveClient(id, close); }

void velmora_sim_cm_set_click_time(double ms) { simSetClickTime(ms); }

// The length is explicit, so the output may contain zero bytes. A null pointer is accepted with
// length 0 alone.
bool velmora_sim_terminal_output(const char *session_id, int32_t terminal_id, const char *bytes, int64_t length) {
    if (!session_id || length < 0 || (!bytes && length > 0)) return false;
    return injectTerminalOutput(session_id, terminal_id, std::string_view(bytes ? bytes : "", size_t(length)));
}

void velmora_sim_set_mouse_time(double ms) { simSetMouseTime(ms); }

// Null passes on no text at all, while "" passes on a text that is empty.
void velmora_sim_set_clipboard_file_paths(const char *raw_text) {
    setClipboardFilePathsText(raw_text ? std::optional<std::string>(raw_text) : std::nullopt);
}

bool velmora_sim_add_trusted_device(const char *device_json) {
    ensureInitialised();
    return device_json && simAddTrustedDevice(device_json);
}

void velmora_sim_free(char *text) { std::free(text); }

} // extern "C"
