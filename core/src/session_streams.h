// The event streams of core sessions, keyed by session id.
#pragma once

#include <string>

namespace velmora::core {

void registerSessionStreamOperations();

// The number of sessions whose stream is open.
size_t openSessionCount();

} // namespace velmora::core
