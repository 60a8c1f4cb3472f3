// Session events as the core sends them: a JSON text decoded by the window's
// event road and dispatched to the session's handlers (peer information,
// displays, resolutions, features, platform additions, permissions, cursor,
// messages, ...). The bundle is bound to the stand-in core but not started,
// so the handlers' core calls answer for an unknown session.
#include "fuzz_support.h"

#include "common/shared_state.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/registry_tags.h"
#include "shell/composed_app_instance.h"

#include <memory>

using namespace velmora;

namespace {

struct Session {
    std::unique_ptr<AppInstance> app;
    std::unique_ptr<FFI> bundle;
    int inputs = 0;
};

const QString kPeer = QStringLiteral("123456789");

void open(Session &s) {
    s.bundle.reset();
    s.app = std::make_unique<ComposedAppInstance>();
    s.app->desktopType = DesktopType::remote;
    fuzz::runToEnd(s.app->platformFFI().init(QStringLiteral("remote")));
    RegistryTags tags(s.app->registry());
    initSharedStates(tags, kPeer);
    ConnectionTypeState::init(tags, kPeer);
    s.bundle = std::make_unique<FFI>(*s.app);
    s.bundle->ffiModel().updateEventListener(s.bundle->sessionId(), kPeer);
    s.inputs = 0;
}

Session &session() {
    static Session &s = *new Session; // lives until exit, as the application does
    // A fresh window now and then: what one input leaves (dialogs, states)
    // should not pile up over a long run.
    if (!s.app || ++s.inputs > 2000) open(s);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Session &s = session();
    // The same road as an event of the window's stream: decode, registered
    // handlers, then the session's dispatcher.
    s.app->platformFFI().handleGlobalEventText(fuzz::textOf(data, size));
    fuzz::drainEvents();
    return 0;
}
