// Items of a session stream (EventToUI) and the cursor shapes the core
// answers, decoded from native messages as the binding receives them.
#include "fuzz_support.h"

#include "generated_bridge/event_to_ui.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::CoreValueBuilder builder(data, size);
    WireValue value;
    try {
        value = copyFromCore(builder.build());
    } catch (const MalformedCoreValue &) {
        return 0;
    }
    try {
        const EventToUI item = wire2api_event_to_ui(value);
        (void)item.toString();
        (void)qHash(item, 0);
        (void)(item == item);
    } catch (const std::exception &) {
    }
    try {
        if (auto shape = wire2api_opt_box_autoadd_cursor_shape(value)) (void)shape->colors.size();
    } catch (const std::exception &) {
    }
    return 0;
}
