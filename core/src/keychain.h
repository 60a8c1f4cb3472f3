// The keychain scope: secrets (the member sign-in record, the permanent
// password, remembered peer passwords, the unlock PIN, the proxy password).
// Kept in the desktop's Secret Service when one answers in time, else in
// memory only for the life of the process. Never in a plain file, never in
// a log. Reads answer from memory at once; writes to the Secret Service run
// on a worker thread of their own with a time limit.
#pragma once

#include <optional>
#include <string>

namespace velmora::core::keychain {

std::optional<std::string> get(const std::string &key);
void set(const std::string &key, const std::string &secret);
void erase(const std::string &key);
// Erases every entry whose key begins with prefix.
void erasePrefix(const std::string &prefix);

// Whether entries outlive the process (a Secret Service answered).
bool keepsAcrossRuns();
// Whether memory-only keeping was asked for (VELMORA_KEYCHAIN=memory).
bool memoryChosen();

// "secret-service" or "memory" (for diagnostics and tests).
std::string backend();

// Drops the entries held in memory and loads them again from the Secret
// Service, if there is one (the core "restarted").
void restart();

} // namespace velmora::core::keychain
