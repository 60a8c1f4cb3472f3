/*
 * Keeps a table of open event streams, port to app type, and delivers JSON events to the ones a
 * target matches. Sending by name looks up a route, then queues delivery on the core thread, where
 * the matching ports are collected and posted to. Lasting events are also stored there under a
 * key, and a stream that opens is entered in the table first and then given the stored events that
 * match its type.
 */
#include "global_streams.h"

#include "core_runtime.h"
#include "state_files.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace velmora::core {
namespace {

// Guards gStreams, since postToStreams and globalStreamCount run on whichever thread calls them.
// gLasting needs no lock.
std::mutex gMu;
std::map<int64_t, std::string> gStreams; // port → app type

struct LastingEvent {
    std::string route;
    std::string json;
};
// Touched on the core thread only, so a stream opening and an event being
// posted or withdrawn are seen in one order.
std::map<std::string, LastingEvent> gLasting;

// Apart from the two group words the comparison is exact: "non-main" takes "cm" and "remote,3" but
// not "main", while "remote" does not match "remote,3".
bool matches(const std::string &target, const std::string &appType) {
    if (target == "all") return true;
    if (target == "non-main") return appType != "main";
    return target == appType;
}

} // namespace

void registerGlobalStreamOperations() {
    registerStreamHandler("start_global_event_stream", [](int64_t port, const Args &args) {
        const std::string &appType = args.text("appType");
        {
            std::lock_guard lk(gMu);
            gStreams[port] = appType;
        }
        for (const auto &[key, event] : gLasting)
            if (matches(event.route, appType)) postItem(port, event.json);
    });
}

// Copies the matching ports under the lock and posts after releasing it, so gMu is not held during
// postItem and can be taken again to erase a refused port.
size_t postToStreams(const std::string &target, const std::string &eventJson) {
    std::vector<int64_t> ports;
    {
        std::lock_guard lk(gMu);
        for (const auto &[port, type] : gStreams)
            if (matches(target, type)) ports.push_back(port);
    }
    size_t taken = 0;
    for (int64_t p : ports) {
        // A port the app has closed refuses the post; forget it then.
        if (postItem(p, eventJson)) {
            ++taken;
        } else {
            std::lock_guard lk(gMu);
            gStreams.erase(p);
        }
    }
    return taken;
}

void sendGlobalEvent(const std::string &target, const std::string &eventJson) {
    // Resolved on the core thread, so an event sent right after a stream was
    // opened (both queued there in order) reaches that stream.
    runOnCoreThread([target, eventJson] { postToStreams(target, eventJson); });
}

std::string routeOfEvent(const std::string &name) {
    static const std::set<std::string> nonMain = {"theme", "language"};
    static const std::set<std::string> toMain = {"callback_query_onlines", "load_recent_peers",
                                                 "load_fav_peers",         "load_lan_peers",
                                                 "on_url_scheme_received", "check_software_update_finish",
                                                 "download-new-version",   "extract-update-dmg",
                                                 "install-printer-res",    "store_write_failed"};
    static const std::set<std::string> toCm = {"add_connection", "on_client_remove", "update_voice_call_state",
                                               "show_elevation", "chat_server_mode", "cm_file_transfer_log"};
    if (nonMain.count(name)) return "non-main";
    if (toMain.count(name)) return "main";
    if (toCm.count(name)) return "cm";
    return {};
}

// Text that does not parse, is not an object or has no string "name" gives an empty name, which
// has no route, so it goes to "all" unchanged.
void postRoutedEvent(const std::string &eventJson) {
    auto j = parseBoundedJson(eventJson);
    std::string name = (!j.is_discarded() && j.is_object() && j.contains("name") && j["name"].is_string())
                           ? j["name"].get<std::string>()
                           : std::string();
    std::string route = routeOfEvent(name);
    sendGlobalEvent(route.empty() ? "all" : route, eventJson);
}

void postRoutedEvent(const std::string &name, nlohmann::json fields) {
    // Overwrites a "name" already among the fields. The fields must be an object or null; another
    // JSON type throws here.
    fields["name"] = name;
    postRoutedEvent(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void postLastingEvent(const std::string &key, const std::string &name, nlohmann::json fields) {
    fields["name"] = name;
    const std::string route = routeOfEvent(name);
    LastingEvent event{route.empty() ? "all" : route,
                       fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    // Storing and sending happen in one core-thread task: a stream opened earlier gets the event
    // from the post, a later one from the replay, and neither gets it twice.
    runOnCoreThread([key, event = std::move(event)] {
        gLasting[key] = event;
        postToStreams(event.route, event.json);
    });
}

void withdrawLastingEvent(const std::string &key) {
    // Only stops the replay to later streams; those that already received the event are told
    // nothing. An unknown key changes nothing.
    runOnCoreThread([key] { gLasting.erase(key); });
}

// Compares types exactly, so "all" and "non-main" are not groups here. A closed port still counts
// until a post to it is refused.
size_t globalStreamCount(const std::string &appType) {
    std::lock_guard lk(gMu);
    size_t n = 0;
    for (const auto &[port, type] : gStreams)
        if (type == appType) ++n;
    return n;
}

} // namespace velmora::core
