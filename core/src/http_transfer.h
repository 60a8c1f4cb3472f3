// One HTTP transfer, as the core's HTTP operations hand it to the transfer
// module (libvelmora_http.so, libcurl). The module is opened on the first
// request, so a start without HTTP loads no TLS, Kerberos or LDAP library.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

struct HttpTransfer {
    std::string url, method; // method in capitals
    std::optional<std::string> body;
    std::vector<std::string> headerLines; // "Name: value", already checked
    long timeoutMs = 0;
    std::string proxy, proxyUser, proxyPassword;
    const std::atomic<bool> *stopping = nullptr; // aborts the transfer when set
};

struct HttpTransferResult {
    long status = 0;
    nlohmann::json headers = nlohmann::json::object(); // of the last response, names in lower case
    std::string body;
    std::string error; // empty when the transfer succeeded
};

} // namespace velmora::core

// The module's one entry: runs the transfer to its end.
extern "C" void velmora_http_perform(const velmora::core::HttpTransfer &transfer,
                                     velmora::core::HttpTransferResult &result);
inline constexpr const char *kHttpModuleFile = "libvelmora_http.so";
