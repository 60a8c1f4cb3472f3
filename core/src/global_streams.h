// The global event streams: one per window, keyed by the window's app type.
#pragma once

#include <string>

namespace velmora::core {

void registerGlobalStreamOperations();

// Sends one event (a JSON object text) to every stream the target names:
// an app type ("main", "cm", "remote,3", ...), "non-main" or "all".
void sendGlobalEvent(const std::string &target, const std::string &eventJson);

} // namespace velmora::core
