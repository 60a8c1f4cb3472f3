// The option stores as other core modules (sessions, peers) reach them.
// Keys never written read as "".
#pragma once

#include <string>

namespace velmora::core {

std::string globalOption(const std::string &key);
void setGlobalOption(const std::string &key, const std::string &value);

std::string localOption(const std::string &key);
void setLocalOption(const std::string &key, const std::string &value);

std::string peerOption(const std::string &peerId, const std::string &key);
void setPeerOption(const std::string &peerId, const std::string &key, const std::string &value);

// The user default of a key; unset keys fall back to the defaults table.
std::string userDefaultOption(const std::string &key);

} // namespace velmora::core
