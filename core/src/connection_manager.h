// The connection manager's side of the core: the list of incoming clients
// (simulated; tests add, change and remove them through the velmora_sim_ hooks).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::core {

void registerConnectionManagerOperations();

// Adds a client (a JSON object; missing keys get their defaults) and tells the
// cm stream "add_connection". Answers the client's id, or -1 for bad input.
long long simAddClient(const std::string &clientJson);
// Merges the fields into the client; voice-call changes post "update_voice_call_state".
bool simUpdateClient(long long id, const std::string &fieldsJson);
// The remote side ended the connection: the client is marked disconnected and
// "on_client_remove" is posted; close drops it from the list too.
bool simRemoveClient(long long id, bool close);
// Sets the click-time stamp (ms since the epoch).
void simSetClickTime(double ms);
void resetConnectionManager();
// The client's record as the core keeps it; none when it is not listed.
std::optional<nlohmann::ordered_json> clientRecord(long long id);
// The incoming clients that watch this screen: connected, and neither a file
// transfer, a camera view, a terminal nor a port forward.
size_t incomingVideoConnectionCount();

} // namespace velmora::core
