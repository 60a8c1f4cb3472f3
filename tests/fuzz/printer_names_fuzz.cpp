// The core's answer to the printer list: a JSON list of names, the app's own
// virtual printer left out.
#include "fuzz_support.h"

#include "common/small_functions.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)printerNamesFrom(fuzz::textOf(data, size), QStringLiteral("Velmora"));
    return 0;
}
