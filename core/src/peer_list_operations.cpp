#include "main_operations.h"

#include "core_config.h"
#include "core_runtime.h"
#include "global_streams.h"
#include "keychain.h"
#include "option_stores.h"
#include "peer_option_access.h"
#include "state_files.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <tuple>

namespace velmora::core {
namespace {

using json = nlohmann::json;
using namespace stores;

std::string dumpText(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A peer as the lists hand it to the app: what was stored when a session
// to it got its peer information, with the peer's options (alias, relay,
// RDP) read at the time of asking. A password is never part of it.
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

// A list event: the records as JSON text ("" for none) and their ids.
void postPeers(const std::string &event, const json &peers, const json &ids) {
    postRoutedEvent(event, {{"peers", peers.empty() ? std::string() : dumpText(peers)}, {"ids", joinIds(ids)}});
}

void postList(const std::string &event, const json &ids) { postPeers(event, recordsOf(ids), ids); }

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
        peers.push_back(peerRecordFor(p["id"], p));
        ids.push_back(p["id"]);
    }
    postPeers("load_lan_peers", peers, ids);
}

} // namespace

// The peers the user has met: the recent list (a peer joins it at the front
// when a session to it gets its peer information), the favourites, the LAN
// peers discovery found (core-config.json's "lan_peers"), the stored peer
// records, and the address-book and group caches the app fills from the
// account server. Lists and records are files of the state folder, so every
// window sees the same ones; the lists reach the app as "load_*_peers"
// events on the main stream, which is where the app waits for them. The
// caches are opaque texts: they hold the account's token, so the operation
// log masks what is saved. Removing a peer from the recent list also forgets
// its remembered password, and its record and options unless it is still a
// favourite.
void registerPeerListOperations() {
    registerHandler("main_load_recent_peers", [](const Args &) -> WireValue {
        postList("load_recent_peers", idList("recent"));
        return nullptr;
    });
    registerHandler("main_load_fav_peers", [](const Args &) -> WireValue {
        postList("load_fav_peers", idList("fav"));
        return nullptr;
    });
    registerHandler("main_load_lan_peers", [](const Args &) -> WireValue {
        postLanPeers();
        return nullptr;
    });
    registerHandler("main_discover", [](const Args &) -> WireValue {
        json found = coreConfig().lanPeers;
        peerLists()
            .update([&](json &j) {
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
            })
            .orFail();
        postLanPeers();
        return nullptr;
    });
    registerHandler("main_remove_peer", [](const Args &a) -> WireValue {
        const std::string &id = a.text("id");
        bool favourite = false;
        peerLists()
            .update([&](json &j) {
                if (j.contains("fav") && j["fav"].is_array())
                    for (const auto &e : j["fav"]) favourite = favourite || e == id;
                for (const char *list : {"recent", "new_stored"})
                    if (j.contains(list) && j[list].is_array()) {
                        json kept = json::array();
                        for (const auto &e : j[list])
                            if (e != id) kept.push_back(e);
                        j[list] = kept;
                    }
                if (textOf(j, "last_remote_id") == id) j.erase("last_remote_id");
            })
            .orFail();
        // A favourite's card still shows the peer: its record (name,
        // platform) and options (alias) stay while it is one.
        if (!favourite) {
            peerRecords().update([&](json &j) { j.erase(id); }).orFail();
            peerOptions().update([&](json &j) { j.erase(id); }).orFail();
            keychain::erasePrefix("peer-option:" + id + ":");
        }
        forgetPeerPassword(id);
        return nullptr;
    });
    registerHandler("main_remove_discovered", [](const Args &a) -> WireValue {
        const std::string &id = a.text("id");
        peerLists()
            .update([&](json &j) {
                json kept = json::array();
                if (j.contains("discovered") && j["discovered"].is_array())
                    for (const auto &e : j["discovered"])
                        if (!(e.is_object() && e.value("id", "") == id)) kept.push_back(e);
                j["discovered"] = kept;
            })
            .orFail();
        return nullptr;
    });
    registerHandler("main_get_fav", [](const Args &) -> WireValue {
        WireList out;
        for (const auto &id : idList("fav")) out.push_back(id.get<std::string>());
        return out;
    });
    registerHandler("main_store_fav", [](const Args &a) -> WireValue {
        json list = json::array();
        std::set<std::string> seen;
        for (const auto &id : a.texts("favs"))
            if (seen.insert(id).second) list.push_back(id);
        peerLists().update([&](json &j) { j["fav"] = list; }).orFail();
        return nullptr;
    });
    registerHandler("main_peer_exists", [](const Args &a) -> WireValue {
        return peerRecords().read([&](const json &j) { return j.contains(a.text("id")); });
    });
    registerHandler("main_set_peer_alias", [](const Args &a) -> WireValue {
        setPeerOption(a.text("id"), "alias", a.text("alias")).orFail();
        return nullptr;
    });
    registerHandler("main_peer_has_password",
                    [](const Args &a) -> WireValue { return rememberedPeerPassword(a.text("id")).has_value(); });
    registerHandler("main_forget_password", [](const Args &a) -> WireValue {
        forgetPeerPassword(a.text("id"));
        return nullptr;
    });
    registerHandler("main_get_peer_sync", [](const Args &a) -> WireValue {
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
    registerHandler("main_wol", [](const Args &) -> WireValue { return nullptr; });
    registerHandler("main_get_last_remote_id",
                    [](const Args &) -> WireValue { return get(peerLists(), "last_remote_id"); });
    registerHandler("main_get_new_stored_peers", [](const Args &) -> WireValue {
        json added = idList("new_stored");
        if (added.empty()) return std::string();
        peerLists().update([](json &j) { j.erase("new_stored"); }).orFail();
        return dumpText(added);
    });
    registerHandler("main_load_recent_peers_for_ab", [](const Args &a) -> WireValue {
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
            set(*s, "text", a.text("json")).orFail();
            return nullptr;
        });
        registerHandler(loadOp, [s](const Args &) -> WireValue { return get(*s, "text"); });
        registerHandler(clearOp, [s](const Args &) -> WireValue {
            set(*s, "text", "").orFail();
            return nullptr;
        });
    }
}

} // namespace velmora::core
