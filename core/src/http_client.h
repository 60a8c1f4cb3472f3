// HTTP through the core: each request runs on a thread of its own (libcurl)
// and its outcome is polled by the request's address.
#pragma once

#include <optional>
#include <string>

namespace velmora::core {

void registerHttpOperations();

// Forgets every outcome (the core "restarted"); running requests finish unseen.
void resetHttpState();

} // namespace velmora::core
