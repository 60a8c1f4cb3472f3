/*
 * Keeps the list of incoming clients as JSON records and answers the cm_ operations from it. The
 * handlers serve the app, while the sim functions play the remote side by adding, changing and
 * removing records. Both sides work on gClients under gMu and post events on the "cm" stream only
 * after releasing it, using a copy of the record where the event carries one. Each record starts
 * from defaultClient, which lets the rest of the code read its keys without checking that they
 * exist.
 */
#include "connection_manager.h"

#include "core_runtime.h"
#include "global_streams.h"
#include "incoming_script.h"
#include "sim_peers.h"
#include "state_files.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

namespace velmora::core {
namespace {

// Guards the list, the next id and the click time below.
std::mutex gMu;
std::vector<nlohmann::ordered_json> gClients;
long long gNextId = 1;
// Old enough that every click passes the guard, until a test sets it.
double gClickTime = 0.0;

// Besides giving the defaults, this is the schema of a record: merge accepts no key that is
// missing here and no value of another type.
nlohmann::ordered_json defaultClient(long long id) {
    return {{"id", id},
            {"authorized", false},
            {"is_file_transfer", false},
            {"is_view_camera", false},
            {"is_terminal", false},
            {"port_forward", ""},
            {"name", "Remote user"},
            {"avatar", ""},
            {"peer_id", ""},
            {"keyboard", true},
            {"clipboard", true},
            {"audio", true},
            {"file", true},
            {"restart", true},
            {"recording", true},
            {"block_input", false},
            {"privacy_mode", false},
            {"disconnected", false},
            {"from_switch", false},
            {"in_voice_call", false},
            {"incoming_voice_call", false}};
}

// Copies the known keys of fields into the record, keeping each key's type.
void merge(nlohmann::ordered_json &rec, const nlohmann::json &fields) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // The id is the record's identity, so an update can't change it; simAddClient settles it
        // before merging.
        if (it.key() == "id" || !rec.contains(it.key())) continue;
        auto &cur = rec[it.key()];
        // A value of another type is ignored and the old one stays: {"name": 5} leaves the name as
        // it was. The typed reads elsewhere, such as get<bool>(), would throw without this rule.
        if (cur.type() == it->type()) cur = *it;
    }
}

// The caller must hold gMu, and the pointer is good only until the lock is released or the list is
// added to or erased from.
nlohmann::ordered_json *find(long long id) {
    for (auto &c : gClients)
        if (c["id"].get<long long>() == id) return &c;
    return nullptr;
}

// Bytes that aren't valid UTF-8 are written as replacement characters; the default handling would
// throw on them.
std::string text(const nlohmann::ordered_json &j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void postEvent(nlohmann::ordered_json ev) { sendGlobalEvent("cm", text(ev)); }

void postVoiceState(const nlohmann::ordered_json &rec) {
    // The record travels as text inside the event, so the receiver has to parse the "client" value
    // a second time.
    postEvent({{"name", "update_voice_call_state"}, {"client", text(rec)}});
}

long long connId(const Args &a) {
    // Operations may name their connection argument differently, so the name comes from the first
    // declared argument, with "connId" used when none is declared.
    return a.integer(a.operation().args.empty() ? "connId" : a.operation().args[0].name);
}

} // namespace

void registerConnectionManagerOperations() {
    // The connection-manager process plays the scripted incoming clients, if any.
    registerHandler("cm_init", [](const Args &) -> WireValue {
        startIncomingScript();
        return nullptr;
    });
    registerHandler("cm_get_config", [](const Args &) -> WireValue { return std::string(); });
    registerHandler("cm_can_elevate", [](const Args &) -> WireValue { return false; });
    registerHandler("cm_get_clients_state", [](const Args &) -> WireValue {
        std::lock_guard lk(gMu);
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (const auto &c : gClients) arr.push_back(c);
        return text(arr);
    });
    registerHandler("cm_check_clients_length", [](const Args &a) -> WireValue {
        std::lock_guard lk(gMu);
        // Null means the caller's count is still right. If the app passes 2 while three clients
        // are listed, the answer is "3".
        if (a.integer("length") == (long long)gClients.size()) return nullptr;
        return std::to_string(gClients.size());
    });
    registerHandler("cm_get_clients_length", [](const Args &) -> WireValue {
        std::lock_guard lk(gMu);
        return int64_t(gClients.size());
    });
    registerHandler("cm_remove_disconnected_connection", [](const Args &a) -> WireValue {
        std::lock_guard lk(gMu);
        long long id = connId(a);
        // Both conditions must hold, so a client that is still connected stays even when its id is
        // passed.
        std::erase_if(gClients, [&](const auto &c) {
            return c["id"].template get<long long>() == id && c["disconnected"].template get<bool>();
        });
        return nullptr;
    });
    registerHandler("cm_login_res", [](const Args &a) -> WireValue {
        std::lock_guard lk(gMu);
        // Only acceptance is recorded; a false "res" or an unknown id leaves the list untouched.
        if (auto *c = find(connId(a)); c && a.flag("res")) (*c)["authorized"] = true;
        return nullptr;
    });
    auto close = [](const Args &a) -> WireValue {
        long long id = connId(a);
        {
            std::lock_guard lk(gMu);
            // An unknown id ends here without an event, so closing the same connection twice
            // announces its removal once.
            if (!find(id)) return nullptr;
            std::erase_if(gClients, [&](const auto &c) { return c["id"].template get<long long>() == id; });
        }
        postEvent({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
        return nullptr;
    };
    registerHandler("cm_close_connection", close);
    registerHandler("cm_close_connection_window", close);
    registerHandler("cm_switch_permission", [](const Args &a) -> WireValue {
        // The switchable permissions. A name outside this list changes nothing; writing it
        // straight into the record would add a new key or overwrite a field such as "id".
        static const char *names[] = {"keyboard", "clipboard", "audio",        "file",
                                      "restart",  "recording", "privacy_mode", "block_input"};
        std::lock_guard lk(gMu);
        auto *c = find(connId(a));
        if (!c) return nullptr;
        const std::string &name = a.text("name");
        for (const char *n : names)
            if (name == n) (*c)[n] = a.flag("enabled");
        return nullptr;
    });
    registerHandler("cm_check_click_time", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("cm_get_click_time", [](const Args &) -> WireValue {
        std::lock_guard lk(gMu);
        return gClickTime;
    });
    registerHandler("cm_send_chat", [](const Args &a) -> WireValue {
        // The remote user of that connection answers: with their peer's
        // scripted reply, else with the message back.
        const long long id = connId(a);
        const std::string &msg = a.text("msg");
        std::string peerId;
        {
            // Only the peer's id is needed from the record, so the lock covers just this lookup
            // and not the search for a reply.
            std::lock_guard lk(gMu);
            auto *c = find(id);
            if (!c || (*c)["disconnected"].get<bool>() || msg.empty()) return nullptr;
            peerId = (*c)["peer_id"].get<std::string>();
        }
        const auto peer = findSimPeer(peerId);
        std::string reply = peer && !peer->chatReply.empty() ? peer->chatReply : msg;
        // An answer scripted for this connection wins over the peer's chatReply, which in turn
        // wins over echoing the message.
        if (auto scripted = takeIncomingAnswer(id)) reply = *scripted;
        postEvent({{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", reply}});
        return nullptr;
    });
    registerHandler("cm_handle_incoming_voice_call", [](const Args &a) -> WireValue {
        nlohmann::ordered_json rec;
        {
            std::lock_guard lk(gMu);
            auto *c = find(a.integer("id"));
            if (!c) return nullptr;
            (*c)["incoming_voice_call"] = false;
            (*c)["in_voice_call"] = a.flag("accept");
            // Copied after both flags are set, so the event shows the finished state even if the
            // record changes again before it is posted.
            rec = *c;
        }
        postVoiceState(rec);
        return nullptr;
    });
    registerHandler("cm_close_voice_call", [](const Args &a) -> WireValue {
        nlohmann::ordered_json rec;
        {
            std::lock_guard lk(gMu);
            auto *c = find(a.integer("id"));
            if (!c) return nullptr;
            (*c)["incoming_voice_call"] = false;
            (*c)["in_voice_call"] = false;
            rec = *c;
        }
        postVoiceState(rec);
        return nullptr;
    });
}

long long simAddClient(const std::string &clientJson) {
    auto fields = parseBoundedJson(clientJson);
    if (fields.is_discarded() || !fields.is_object()) return -1;
    nlohmann::ordered_json rec;
    {
        std::lock_guard lk(gMu);
        // A number is drawn even when the JSON brings its own id. With gNextId at 1, a client with
        // id 7 moves it to 8, so the next client without an id can't collide with it.
        long long id = gNextId++;
        if (auto it = fields.find("id"); it != fields.end() && it->is_number_integer()) {
            id = it->get<long long>();
            // Ids must stay unique, because find stops at the first match.
            if (find(id)) return -1;
            if (id >= gNextId) gNextId = id + 1;
        }
        rec = defaultClient(id);
        merge(rec, fields);
        gClients.push_back(rec);
    }
    postEvent({{"name", "add_connection"}, {"client", text(rec)}});
    return rec["id"].get<long long>();
}

bool simUpdateClient(long long id, const std::string &fieldsJson) {
    auto fields = parseBoundedJson(fieldsJson);
    if (fields.is_discarded() || !fields.is_object()) return false;
    nlohmann::ordered_json rec;
    {
        std::lock_guard lk(gMu);
        auto *c = find(id);
        if (!c) return false;
        merge(*c, fields);
        rec = *c;
    }
    // Decided by the keys present, not by a change of value: sending "in_voice_call" with the
    // value it already has still posts the state.
    if (fields.contains("in_voice_call") || fields.contains("incoming_voice_call")) postVoiceState(rec);
    return true;
}

bool simRemoveClient(long long id, bool close) {
    {
        std::lock_guard lk(gMu);
        auto *c = find(id);
        if (!c) return false;
        // Erasing invalidates c, which is not used afterwards. Without close the record stays,
        // marked, until cm_remove_disconnected_connection or a close operation drops it.
        if (close) std::erase_if(gClients, [&](const auto &x) { return x["id"].template get<long long>() == id; });
        else (*c)["disconnected"] = true;
    }
    postEvent({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
    return true;
}

void simSetClickTime(double ms) {
    std::lock_guard lk(gMu);
    gClickTime = ms;
}

std::optional<nlohmann::ordered_json> clientRecord(long long id) {
    std::lock_guard lk(gMu);
    // Answers a copy, which the caller can read without the lock and which later updates don't
    // reach.
    if (auto *c = find(id)) return *c;
    return std::nullopt;
}

void resetConnectionManager() {
    // The script is stopped before the list is cleared, since one still playing could add clients
    // to the emptied list.
    stopIncomingScript();
    std::lock_guard lk(gMu);
    gClients.clear();
    gNextId = 1;
    gClickTime = 0.0;
}

size_t incomingVideoConnectionCount() {
    std::lock_guard lk(gMu);
    size_t n = 0;
    // Disconnected records can linger in the list, so its length alone would count too many.
    for (const auto &c : gClients)
        if (!c["disconnected"].get<bool>() && !c["is_file_transfer"].get<bool>() && !c["is_view_camera"].get<bool>() &&
            !c["is_terminal"].get<bool>() && c["port_forward"].get<std::string>().empty())
            ++n;
    return n;
}

} // namespace velmora::core
