// The JSON texts a peer describes itself with: the display list of
// "peer_info" and "sync_peer_info", the resolutions, and the platform
// additions read through the peer's getters; then what the session computes
// from the displays (bounding rectangles, original-resolution checks).
#include "fuzz_support.h"

#include "models/peer_info.h"
#include "platform/json_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzz::textOf(data, size);
    PeerInfo pi;
    try {
        pi.displays = decodeDisplays(text);
    } catch (const std::exception &) {
    }
    for (int current : {0, 1, kAllDisplayValue}) {
        pi.currentDisplay = current;
        (void)pi.tryGetDisplay();
        (void)pi.getCurDisplays();
        (void)pi.getDisplayRect(current);
        (void)pi.scaleOfDisplay(current);
        for (bool linux : {false, true}) (void)getDisplaysRect(pi.getCurDisplays(), false, linux);
    }
    for (const Display &d : pi.displays) (void)d.isOriginalResolution();

    if (auto list = parseResolutions(text))
        for (const Resolution &r : *list) (void)r.toString();

    const auto additions = parseJsonInputOrDiscard(fuzz::bytesOf(data, size));
    if (additions.is_object()) {
        pi.platformAdditions = additions;
        pi.platform = QStringLiteral("Windows");
        (void)pi.isWayland();
        (void)pi.isInstalled();
        (void)pi.isAmyuniIdd();
        (void)pi.isVelmoraIdd();
        (void)pi.amyuniVirtualDisplayCount();
        (void)pi.velmoraVirtualDisplays();
    }
    return 0;
}
