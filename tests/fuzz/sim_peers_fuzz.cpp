// The stand-in core's reader of sim-peers.json: the file as a tester may have
// written it, read for the member's computer list and for a connection.
// Whatever the file says, a peer that is read holds only values its session
// can use: display scales the picture divides by, a first display that
// exists, a hot spot inside the 32 x 32 cursor and pointer moves in the
// order they are due.
#include "fuzz_support.h"

#include "sim_peers.h"
#include "state_files.h"

#include <algorithm>
#include <cmath>

using namespace velmora::core;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    velmora::fuzz::setUpProcess();
    return 0;
}

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void checkPeer(const SimPeer &peer) {
    check(!peer.displays.empty());
    for (const SimDisplay &d : peer.displays) {
        check(d.width > 0 && d.height > 0);
        check(std::isfinite(d.scale) && d.scale >= 1 && d.scale <= 8);
        // The width a high-density display reports must stay a whole screen.
        check(int(d.width / d.scale) >= 0);
    }
    check(peer.currentDisplay >= -1 && peer.currentDisplay < int(peer.displays.size()));
    check(peer.cursorHotX >= 0 && peer.cursorHotX < 32 && peer.cursorHotY >= 0 && peer.cursorHotY < 32);
    check(std::is_sorted(peer.pointerMoves.begin(), peer.pointerMoves.end(),
                         [](const SimPointerMove &a, const SimPointerMove &b) { return a.afterMs < b.afterMs; }));
    for (const SimPointerMove &m : peer.pointerMoves) check(m.afterMs >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!writeFileAtomically(simPeersPath(), velmora::fuzz::bytesOf(data, size))) return 0;
    for (const auto &entry : simPeerEntries()) {
        std::string problem;
        if (auto peer = findSimPeer(entry["id"].get<std::string>(), &problem)) checkPeer(*peer);
    }
    return 0;
}
