// Incoming connections played from $VELMORA_HOME/sim-incoming.json by the
// connection-manager process: each client arrives after its delay, and once
// accepted writes its lines, answers the operator, logs its file transfers
// and may ask for a voice call.
#pragma once

#include <optional>
#include <string>

namespace velmora::core {

// Reads the file and starts playing it (once per process; later calls do
// nothing). A missing file plays nothing; a malformed one plays nothing and
// writes one core-log line.
void startIncomingScript();
// The scripted client's next answer to the operator, if it has one left.
std::optional<std::string> takeIncomingAnswer(long long connId);
// Stops the players and forgets the script (the test hooks' reset).
void stopIncomingScript();

} // namespace velmora::core
