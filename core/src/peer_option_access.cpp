// In-memory stores until the persistent ones replace this file.
#include "peer_option_access.h"

#include <map>
#include <mutex>

namespace velmora::core {
namespace {
std::mutex gMu;
std::map<std::string, std::string> gGlobal, gLocal;
std::map<std::string, std::map<std::string, std::string>> gPeers;

std::string find(const std::map<std::string, std::string> &m, const std::string &k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
}
} // namespace

std::string globalOption(const std::string &key) {
    std::lock_guard lk(gMu);
    return find(gGlobal, key);
}
void setGlobalOption(const std::string &key, const std::string &value) {
    std::lock_guard lk(gMu);
    gGlobal[key] = value;
}
std::string localOption(const std::string &key) {
    std::lock_guard lk(gMu);
    return find(gLocal, key);
}
void setLocalOption(const std::string &key, const std::string &value) {
    std::lock_guard lk(gMu);
    gLocal[key] = value;
}
std::string peerOption(const std::string &peerId, const std::string &key) {
    std::lock_guard lk(gMu);
    return find(gPeers[peerId], key);
}
void setPeerOption(const std::string &peerId, const std::string &key, const std::string &value) {
    std::lock_guard lk(gMu);
    gPeers[peerId][key] = value;
}
std::string userDefaultOption(const std::string &key) { return localOption("user_default:" + key); }

} // namespace velmora::core
