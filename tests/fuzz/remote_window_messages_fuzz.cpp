// Window messages that reach a remote-desktop window: the first line of the
// input is the method, the rest its argument (a text, or with a leading '@'
// on the method line the value its JSON decodes to). The window is the real
// one, opened by a real main window for a simulated peer; messages that end
// or rebuild the window are left out, and the window is opened again should
// a message close it anyway.
#include "fuzz_support.h"

#include "desktop/remote/remote_tab_page.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "main.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "shell/composed_app_instance.h"
#include "utils/multi_window_manager.h"
#include "velmora_sim.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <memory>

using namespace velmora;

namespace {

const QString kPeer = QStringLiteral("900000001");

struct Windows {
    std::unique_ptr<MultiWindowFacility> facility;
    std::unique_ptr<AppInstance> main;
    int remote = -1;
    int inputs = 0;
};

bool hasTabHost(Windows &w) {
    AppInstance *sub = w.remote >= 0 ? w.facility->instance(w.remote) : nullptr;
    if (!sub || !sub->hasWindow()) return false;
    auto *screen = qobject_cast<DesktopRemoteScreen *>(sub->window().content());
    return screen && screen->tabPage();
}

Windows &windows() {
    static Windows &w = *new Windows; // lives until exit, as the application does
    if (!w.main) {
        // A small, slow peer: the fuzzer's time goes to the messages.
        velmora_sim_set_peer(R"({"id": "900000001", "password": "", "fps": 2,
                                 "displays": [{"x": 0, "y": 0, "width": 32, "height": 24},
                                              {"x": 32, "y": 0, "width": 32, "height": 24}]})");
        w.facility = std::make_unique<MultiWindowFacility>(
            [](int, const QStringList &args) { return startWindowInstance(*w.facility, nullptr, args); });
        w.main = std::make_unique<ComposedAppInstance>();
        w.main->multiWindow = w.facility.get();
        appMain(*w.main, {});
    }
    // A fresh window now and then: the tabs and sessions that messages open
    // should not pile up over a long run.
    if (w.remote >= 0 && ++w.inputs > 300) {
        fuzz::runToEnd([](Windows &w) -> QCoro::Task<void> {
            co_await w.facility->invokeMethod(w.remote, QStringLiteral("onDestroy"), QVariant(), 0);
        }(w));
        // Its sessions are closed; the window may go without asking (a
        // window of several tabs would ask first).
        if (QWidget *widget = w.facility->window(w.remote)) WindowFacility::of(*widget).setPreventClose(false);
        if (w.facility->hasWindow(w.remote)) w.facility->closeWindow(w.remote);
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            fuzz::drainEvents();
        }
        w.remote = -1;
        w.inputs = 0;
    }
    if (!hasTabHost(w)) {
        fuzz::runToEnd([](Windows &w) -> QCoro::Task<void> {
            auto r = co_await w.main->multiWindowManager().openSession({.id = kPeer});
            w.remote = r.windowId;
        }(w));
        for (int i = 0; i < 100 && !hasTabHost(w); ++i) fuzz::drainEvents();
    }
    return w;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Windows &w = windows();
    auto [method, argument] = fuzz::windowMessageOf(data, size);
    if (method == QLatin1String("onDestroy") || method == QLatin1String("rebuild")) return 0;
    fuzz::runToEnd([](Windows &w, QString method, QVariant argument) -> QCoro::Task<void> {
        co_await w.facility->invokeMethod(w.remote, method, argument, 0);
    }(w, method, argument));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fuzz::drainEvents();
    return 0;
}
