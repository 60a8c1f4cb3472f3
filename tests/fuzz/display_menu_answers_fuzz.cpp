// What the display menu reads from the core: the peer's alternative codecs
// (a JSON object of booleans) and the local main display's size.
#include "fuzz_support.h"

#include "desktop/toolbar/resolutions_menu.h"
#include "desktop/toolbar/toolbar_entries.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzz::textOf(data, size);
    (void)toolbar::parseAlternativeCodecs(text);
    (void)parseMainDisplay(text);
    return 0;
}
