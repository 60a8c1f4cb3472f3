// The stand-in core's reader of core-config.json, and the answers built from
// what it read (edition flags, local displays, online ids).
#include "fuzz_support.h"

#include "core_config.h"
#include "state_files.h"

using namespace velmora::core;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    velmora::fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!writeFileAtomically(stateHome() + "/core-config.json", velmora::fuzz::bytesOf(data, size))) return 0;
    reloadCoreConfig();
    const CoreConfig c = coreConfig();
    (void)editionFlag("outgoing_only");
    (void)c.localDisplays.dump();
    (void)c.lanPeers.dump();
    return 0;
}
