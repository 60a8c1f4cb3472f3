// HTTP through the core: each request runs on a thread of its own (libcurl)
// and its outcome is polled by the request's address.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

void registerHttpOperations();

// One request run to its end on the calling thread, through the configured
// proxy; nullopt when no answer came (a refused connection, a time-out, a
// stop). Header lines are "Name: value".
struct HttpExchange {
    long status = 0;
    std::string body;
};
std::optional<HttpExchange> httpExchange(const std::string &url, const std::string &method,
                                         const std::optional<std::string> &body,
                                         const std::vector<std::string> &headerLines,
                                         const std::atomic<bool> *stop = nullptr);

// Forgets every outcome (the core "restarted"); running requests finish unseen.
void resetHttpState();

} // namespace velmora::core
