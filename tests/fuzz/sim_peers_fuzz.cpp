// The stand-in core's reader of sim-peers.json: the file as a tester may have
// written it, read for the member's computer list and for a connection.
#include "fuzz_support.h"

#include "sim_peers.h"
#include "state_files.h"

using namespace velmora::core;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    velmora::fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!writeFileAtomically(simPeersPath(), velmora::fuzz::bytesOf(data, size))) return 0;
    for (const auto &entry : simPeerEntries()) {
        std::string problem;
        if (auto peer = findSimPeer(entry["id"].get<std::string>(), &problem)) (void)peer->displays.size();
    }
    return 0;
}
