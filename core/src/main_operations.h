// The global and main_ operations: option stores, common keys, identity,
// peer lists and caches, device facts.
#pragma once

namespace velmora::core {

void registerMainOperations();

// Drops the in-memory state of these operations (the core "restarted").
void resetMainOperations();

} // namespace velmora::core
