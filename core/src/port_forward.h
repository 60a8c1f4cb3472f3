// The stand-in's port forwarding. A peer's rules live in its stored record;
// while a port-forward session of the peer is connected each rule's port
// listens on 127.0.0.1 and every connection to it is carried to the rule's
// target in both directions. An RDP session gets a tunnel of its own to the
// peer's RDP address and starts a local RDP client on it. One thread carries
// every connection (with bounded buffers) and one resolves target names, so
// a slow name lookup never holds up the data of other connections.
#pragma once

#include <string>

namespace velmora::core {

void registerPortForwardOperations();

// A port-forward session connected: the peer's stored rules listen again;
// a port taken meanwhile is skipped and logged.
void portForwardSessionConnected(const std::string &sessionId, const std::string &peerId);
// The session's connection ended or the session closed: its listeners, RDP
// tunnel and forwarded connections close.
void portForwardSessionEnded(const std::string &sessionId);

} // namespace velmora::core
