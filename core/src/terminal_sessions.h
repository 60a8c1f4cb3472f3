// The stand-in's remote terminals: each one a program (a shell in a
// pseudo-terminal, or the echo simulator) with a reader that posts its
// output as "terminal_response" events to the session's stream and a writer
// that feeds it input in call order, so the core thread never waits on a
// program. With the peer's "terminal-persistent" on, a closing session
// leaves its terminals running; the next session to the peer can take them
// back and gets their latest output replayed.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

void registerTerminalOperations();

// The session is gone: its terminals are kept (persistent peer) or ended.
void sessionTerminalsClosed(const std::string &sessionId, const std::string &peerId);

// Test hook: raw output of a terminal of a session, posted as it is (in
// events of at most the chunk size). False when no such terminal runs.
bool injectTerminalOutput(const std::string &sessionId, int terminalId, std::string_view bytes);

} // namespace velmora::core
