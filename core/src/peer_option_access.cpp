// The option access of the other core modules, on the persistent stores.
#include "peer_option_access.h"

#include "keychain.h"
#include "option_stores.h"
#include "state_files.h"

#include <algorithm>

namespace velmora::core {

std::string globalOption(const std::string &key) { return stores::get(stores::globalOptions(), key); }
WriteOutcome setGlobalOption(const std::string &key, const std::string &value) {
    return stores::set(stores::globalOptions(), key, value);
}

namespace {

// The account's bearer token is a secret: in the keychain scope when a
// Secret Service keeps it across runs, else in the option file (mode 0600)
// so that a sign-in survives a restart either way. A token the file still
// holds from a run without the service moves into the keychain when first read.
const char *kAccountTokenKey = "access_token";
const char *kAccountTokenSecret = "account-access-token";

std::string accountToken() {
    const std::string inFile = stores::get(stores::localOptions(), kAccountTokenKey);
    if (!keychain::keepsAcrossRuns()) return inFile;
    std::optional<std::string> kept = keychain::get(kAccountTokenSecret);
    if (!inFile.empty()) {
        if (!kept) {
            keychain::set(kAccountTokenSecret, inFile);
            kept = inFile;
        }
        // A file that cannot be rewritten now loses the token at a later
        // read; the store itself reports that it cannot be saved.
        (void)stores::set(stores::localOptions(), kAccountTokenKey, "");
    }
    return kept.value_or("");
}

WriteOutcome setAccountToken(const std::string &token) {
    if (keychain::keepsAcrossRuns()) {
        if (token.empty()) keychain::erase(kAccountTokenSecret);
        else keychain::set(kAccountTokenSecret, token);
        return stores::set(stores::localOptions(), kAccountTokenKey, "");
    }
    keychain::erase(kAccountTokenSecret);
    return stores::set(stores::localOptions(), kAccountTokenKey, token);
}

} // namespace

std::string localOption(const std::string &key) {
    if (key == kAccountTokenKey) return accountToken();
    return stores::get(stores::localOptions(), key);
}
WriteOutcome setLocalOption(const std::string &key, const std::string &value) {
    if (key == kAccountTokenKey) return setAccountToken(value);
    return stores::set(stores::localOptions(), key, value);
}

namespace {
// Peer options that hold passwords (the RDP password) live in the keychain
// scope, not in the options file.
bool isSecretPeerKey(const std::string &key) { return key.find("password") != std::string::npos; }
std::string secretPeerKey(const std::string &peerId, const std::string &key) {
    return "peer-option:" + peerId + ":" + key;
}
} // namespace

std::string peerOption(const std::string &peerId, const std::string &key) {
    if (isSecretPeerKey(key)) return keychain::get(secretPeerKey(peerId, key)).value_or("");
    return stores::getNested(stores::peerOptions(), peerId, key);
}
WriteOutcome setPeerOption(const std::string &peerId, const std::string &key, const std::string &value) {
    if (isSecretPeerKey(key)) {
        if (value.empty()) keychain::erase(secretPeerKey(peerId, key));
        else keychain::set(secretPeerKey(peerId, key), value);
        return WriteOutcome::saved();
    }
    return stores::setNested(stores::peerOptions(), peerId, key, value);
}

std::string userDefaultOption(const std::string &key) {
    std::string v = stores::get(stores::userDefaults(), key);
    return v.empty() ? stores::builtinUserDefault(key) : v;
}

WriteOutcome recordPeerConnected(const std::string &peerId, const std::string &username, const std::string &hostname,
                                 const std::string &platform) {
    if (peerId.empty()) return WriteOutcome::saved();
    bool isNew = false;
    // Two stores, each written on its own: the recent list may be saved
    // when the record cannot be, and the other way round.
    const WriteOutcome record = stores::peerRecords().update([&](nlohmann::json &j) {
        auto &rec = j[peerId];
        if (!rec.is_object()) {
            rec = {{"id", peerId}, {"port_forwards", nlohmann::json::array()}};
            isNew = true;
        }
        rec["username"] = username;
        rec["hostname"] = hostname;
        rec["platform"] = platform;
        rec["info"] = {{"username", username}, {"hostname", hostname}, {"platform", platform}};
    });
    const WriteOutcome lists = stores::peerLists().update([&](nlohmann::json &j) {
        nlohmann::json recent = nlohmann::json::array({peerId});
        if (auto it = j.find("recent"); it != j.end() && it->is_array())
            for (const auto &id : *it)
                if (id != peerId) recent.push_back(id);
        j["recent"] = std::move(recent);
        j["last_remote_id"] = peerId;
        if (isNew) {
            auto &added = j["new_stored"];
            if (!added.is_array()) added = nlohmann::json::array();
            if (std::find(added.begin(), added.end(), peerId) == added.end()) added.push_back(peerId);
        }
    });
    return record ? lists : record;
}

WriteOutcome setPeerPortForwards(const std::string &peerId, const std::string &portForwardsJson) {
    auto pf = parseBoundedJson(portForwardsJson);
    if (pf.is_discarded() || !pf.is_array()) return WriteOutcome::saved();
    return stores::peerRecords().update([&](nlohmann::json &j) {
        auto &rec = j[peerId];
        if (!rec.is_object()) rec = {{"id", peerId}};
        rec["port_forwards"] = pf;
    });
}

void rememberPeerPassword(const std::string &peerId, const std::string &password) {
    if (password.empty()) keychain::erase("peer-password:" + peerId);
    else keychain::set("peer-password:" + peerId, password);
}

std::optional<std::string> rememberedPeerPassword(const std::string &peerId) {
    return keychain::get("peer-password:" + peerId);
}

void forgetPeerPassword(const std::string &peerId) { keychain::erase("peer-password:" + peerId); }

} // namespace velmora::core
