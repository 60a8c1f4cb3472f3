// The global and main_ operations, one registration function per group of
// the catalogue: global questions, the installer, option stores, the
// application, servers and network, identity, peer lists, security, this
// machine's displays and its devices.
#pragma once

#include <string>

namespace velmora::core {

// Registers every group below.
void registerMainOperations();

// The peer lists, address-book and group caches (peer_list_operations.cpp).
void registerPeerListOperations();

// Drops the in-memory state of these operations (the core "restarted").
void resetMainOperations();

// The stamp of the latest local mouse input that mainGetMouseTime answers
// (ms since the epoch; 0 by default, so nothing is held back).
void simSetMouseTime(double ms);

// Appends one entry, as given (any JSON value), to the trusted devices of
// the core state. False when the text is no JSON.
bool simAddTrustedDevice(const std::string &deviceJson);

} // namespace velmora::core
