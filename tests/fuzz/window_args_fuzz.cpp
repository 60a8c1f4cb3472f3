// Session window arguments and "connect" messages: the request a window of
// each kind reads from a JSON text, and that what is read, written again,
// reads back the same.
#include "fuzz_support.h"

#include "common/start_args.h"
#include "platform/json_input.h"

#include <QJsonDocument>

#include <cstdlib>

using namespace velmora;

namespace {

void mustHold(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = fuzz::bytesOf(data, size);
    const WindowArgs args = parseJsonInputOrDiscard(text);
    (void)windowTypeOfArgs(args);
    for (WindowType window : {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                              WindowType::PortForward, WindowType::Terminal}) {
        try {
            const StartArgs request = fromWindowArgs(args, window);
            mustHold(fromWindowArgs(toWindowArgs(request), window) == request);
        } catch (const WindowArgsError &) {
        }
    }
    // As the main window reads "connect": JSON decoded to a map.
    if (args.is_object()) {
        const QVariantMap message = QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
        try {
            const StartArgs request = fromConnectMessage(message);
            mustHold(fromConnectMessage(toConnectMessage(request)) == request);
        } catch (const WindowArgsError &) {
        }
    }
    return 0;
}
