// The option stores as other core modules (sessions, peers) reach them.
// Keys never written read as "". All of them are persistent and shared by
// every window of the process (and by other processes on the same state folder).
// Each setter answers whether its file was written: an operation of the app
// fails on a failed write, a core thread's own bookkeeping goes on without it.
#pragma once

#include "state_files.h"

#include <optional>
#include <string>

namespace velmora::core {

std::string globalOption(const std::string &key);
WriteOutcome setGlobalOption(const std::string &key, const std::string &value);

std::string localOption(const std::string &key);
WriteOutcome setLocalOption(const std::string &key, const std::string &value);

std::string peerOption(const std::string &peerId, const std::string &key);
WriteOutcome setPeerOption(const std::string &peerId, const std::string &key, const std::string &value);

// The user default of a key; unset keys fall back to the defaults table.
std::string userDefaultOption(const std::string &key);

// A session to the peer got its peer information: the peer's record is
// stored (or refreshed), it moves to the front of the recent list and
// becomes the last remote id.
WriteOutcome recordPeerConnected(const std::string &peerId, const std::string &username, const std::string &hostname,
                                 const std::string &platform);

// The peer's saved port forwards, a JSON array text of [local port, host, remote port].
WriteOutcome setPeerPortForwards(const std::string &peerId, const std::string &portForwardsJson);

// Passwords remembered by a login with "remember"; kept in the keychain scope.
void rememberPeerPassword(const std::string &peerId, const std::string &password);
std::optional<std::string> rememberedPeerPassword(const std::string &peerId);
void forgetPeerPassword(const std::string &peerId);

// The process environment as the core sees it (seeded from the real one,
// changed by mainSetEnv).
std::string coreEnv(const std::string &key);

} // namespace velmora::core
