// Terminal output as a peer sends it: "data" events (Base64, cut anywhere,
// also inside UTF-8 sequences and escape sequences) for a terminal model
// whose view is ready, so every byte reaches the pre-scanner and the
// emulator (OSC 52 under an allowed policy, modes, saved-line erase, queries
// answered to a terminal that is not open).
#include "fuzz_support.h"

#include "models/model.h"
#include "models/terminal_model.h"
#include "shell/composed_app_instance.h"

#include <QByteArray>

#include <memory>

using namespace velmora;

namespace {

struct Terminal {
    std::unique_ptr<AppInstance> app;
    std::shared_ptr<FFI> bundle;
    std::shared_ptr<TerminalModel> model;
    int inputs = 0;
};

void open(Terminal &t) {
    t.model.reset();
    t.bundle.reset();
    t.app = std::make_unique<ComposedAppInstance>();
    t.app->desktopType = DesktopType::terminal;
    fuzz::runToEnd(t.app->platformFFI().init(QStringLiteral("terminal")));
    t.bundle = std::make_shared<FFI>(*t.app);
    t.model = std::make_shared<TerminalModel>(*t.bundle, 1);
    t.bundle->registerTerminalModel(1, t.model);
    t.model->terminal().resize(80, 24, 8, 16);
    fuzz::drainEvents();
    t.inputs = 0;
}

Terminal &terminal() {
    static Terminal &t = *new Terminal; // lives until exit, as the application does
    if (!t.app || ++t.inputs > 2000) open(t);
    return t;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Terminal &t = terminal();
    if (size == 0) return 0;
    const size_t step = 1 + data[0] % 16;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(step)) {
        const QByteArray part = bytes.mid(at, qsizetype(step));
        nlohmann::ordered_json event{{"name", "terminal_response"},
                                     {"type", "data"},
                                     {"terminal_id", 1},
                                     {"data", part.toBase64().toStdString()}};
        t.bundle->routeTerminalResponse(event);
    }
    fuzz::drainEvents();
    return 0;
}
