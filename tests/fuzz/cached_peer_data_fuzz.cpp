// The cached peer data a moved tab receives from the window it leaves.
#include "fuzz_support.h"

#include "models/peer_info.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto cached = CachedPeerData::fromString(fuzz::textOf(data, size));
    if (!cached) return 0;
    // What was accepted must survive its own round trip.
    const QString again = cached->toString();
    auto reread = CachedPeerData::fromString(again);
    if (!reread || reread->toString() != again) __builtin_trap();
    return 0;
}
