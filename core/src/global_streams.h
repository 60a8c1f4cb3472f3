// The global event streams: one per window, keyed by the window's app type.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace velmora::core {

void registerGlobalStreamOperations();

// Sends one event (a JSON object text) to every stream the target names:
// an app type ("main", "cm", "remote,3", ...), "non-main" or "all".
void sendGlobalEvent(const std::string &target, const std::string &eventJson);

// The same at once on the calling thread; the number of streams that took it.
size_t postToStreams(const std::string &target, const std::string &eventJson);

// The streams an event goes to by its name: "theme" and "language" to every
// non-main stream; the peer lists, online answers, links and update events
// to the main stream; the incoming-connection events to the cm stream.
// Empty for a name the core does not route (the caller names the target).
std::string routeOfEvent(const std::string &name);

// Sends an event to the streams of its route ("all" when it has none).
void postRoutedEvent(const std::string &eventJson);
// The same for an event given by its name and its other fields.
void postRoutedEvent(const std::string &name, nlohmann::json fields);

// An event that stays true until it is withdrawn (a store that cannot be
// saved): sent to the streams of its route now, and to each stream of that
// route opened later, so a window that starts after it still hears of it.
// A second post under the same key replaces the first.
void postLastingEvent(const std::string &key, const std::string &name, nlohmann::json fields);
void withdrawLastingEvent(const std::string &key);

// The number of open global streams of an app type (for tests and the cm).
size_t globalStreamCount(const std::string &appType);

} // namespace velmora::core
