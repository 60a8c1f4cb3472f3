// The stand-in core's option stores as files on disk: a store file changed by
// hand is read again, for a plain key and for a per-peer key.
#include "fuzz_support.h"

#include "option_stores.h"
#include "state_files.h"

using namespace velmora::core;
using namespace velmora::core::stores;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    velmora::fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = velmora::fuzz::bytesOf(data, size);
    if (!writeFileAtomically(stateHome() + "/options.json", text)) return 0;
    if (!writeFileAtomically(stateHome() + "/peer-options.json", text)) return 0;
    globalOptions().forget();
    peerOptions().forget();
    (void)get(globalOptions(), "custom-rendezvous-server");
    (void)getNested(peerOptions(), "123456789", "view-only");
    globalOptions().read([](const nlohmann::json &j) { return j.dump(); });
    return 0;
}
