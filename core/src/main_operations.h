// The global and main_ operations: option stores, common keys, identity,
// peer lists and caches, device facts.
#pragma once

namespace velmora::core {

void registerMainOperations();

// Drops the in-memory state of these operations (the core "restarted").
void resetMainOperations();

// The stamp of the latest local mouse input that mainGetMouseTime answers
// (ms since the epoch; 0 by default, so nothing is held back).
void simSetMouseTime(double ms);

} // namespace velmora::core
