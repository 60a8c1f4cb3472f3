// The core's reply values: the copy of a posted native message (nesting and
// lengths checked), the reply lists of async calls and sync records, and
// every result decoder of the binding.
#include "fuzz_support.h"

#include "generated_bridge/bridge_runtime.h"
#include "generated_bridge/decoders.h"
#include "generated_bridge/velmora_platform.h"
#include "generated_bridge/wire_value_text.h"

#include <QCoreApplication>

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

namespace {

template <typename F> void decode(F &&f) {
    try {
        f();
    } catch (const std::exception &) {
    }
}

void decodeAll(const WireValue &v) {
    decode([&] { wire2api_String(v); });
    decode([&] { wire2api_bool(v); });
    decode([&] { wire2api_opt_String(v); });
    decode([&] { wire2api_usize(v); });
    decode([&] { wire2api_StringList(v); });
    decode([&] { wire2api_f64(v); });
    decode([&] { wire2api_i32(v); });
    decode([&] { wire2api_i64(v); });
    decode([&] { wire2api_opt_box_autoadd_i32(v); });
    decode([&] { wire2api_opt_box_autoadd_bool(v); });
    decode([&] { wire2api_opt_int_32_list(v); });
    decode([&] { (void)wireValueToText(v); });
    decode([&] { (void)wireValueToVariant(v); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::CoreValueBuilder builder(data, size);
    CoreValue *message = builder.build();

    // As a posted message: the registry copies it and hands it to the port.
    auto &registry = bridge::PortRegistry::instance();
    WireValue delivered;
    bool arrived = false;
    const int64_t port = registry.open(bridge::PortKind::OneShot, QStringLiteral("fuzz"), [&](const WireValue &m) {
        delivered = m;
        arrived = true;
    });
    registry.post(port, message);
    while (!arrived) QCoreApplication::processEvents();

    // An async reply, then its payload through every decoder.
    decode([&] { decodeAll(VelmoraPlatform::asyncPayload(delivered)); });
    decodeAll(delivered);
    // A sync record [value, ok].
    if (auto *l = delivered.get<WireList>(); l && l->size() == 2 && (*l)[1].get<bool>()) decodeAll((*l)[0]);
    return 0;
}
