// Window messages that reach the main window from its sub windows. The first
// line of the input is the method; the rest is the argument, as a text, or,
// when the method line starts with '@', as the value its JSON decodes to
// (the map a sub window sends). The sub windows the messages open are bare
// windows and are closed after each input.
#include "fuzz_support.h"

#include "desktop/home/main_window_handler.h"
#include "models/native_model.h"
#include "platform/multi_window.h"
#include "shell/composed_app_instance.h"

#include <QJsonDocument>
#include <QWidget>

#include <memory>

using namespace velmora;

namespace {

struct MainWindow {
    std::unique_ptr<AppInstance> app;
    std::unique_ptr<QWidget> widget;
    std::unique_ptr<MultiWindowFacility> facility;
    std::unique_ptr<MainWindowMessageHandler> handler;
};

MainWindow &mainWindow() {
    static MainWindow &m = *new MainWindow; // lives until exit, as the application does
    if (m.app) return m;
    m.app = std::make_unique<ComposedAppInstance>();
    m.app->desktopType = DesktopType::main;
    fuzz::runToEnd(m.app->platformFFI().init(QStringLiteral("main")));
    m.widget = std::make_unique<QWidget>();
    m.facility = std::make_unique<MultiWindowFacility>([](int id, const QStringList &) {
        auto sub = std::make_unique<ComposedAppInstance>();
        // The widget goes with the instance.
        auto *w = new QWidget;
        QObject::connect(sub.get(), &QObject::destroyed, w, [w] { delete w; });
        m.facility->attachWindow(id, w);
        return sub;
    });
    m.facility->attachMainWindow(m.app.get(), m.widget.get());
    m.app->multiWindow = m.facility.get();
    m.handler = std::make_unique<MainWindowMessageHandler>(MainWindowHandlerDeps::fromInstance(*m.app));
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MainWindow &m = mainWindow();
    auto [method, argument] = fuzz::windowMessageOf(data, size);
    // Messages that end the process or rebuild the window are not fuzzed.
    if (method == QLatin1String("rebuild")) return 0;
    fuzz::runToEnd([](MainWindowMessageHandler &h, QString method, QVariant argument) -> QCoro::Task<void> {
        co_await h.handle(method, argument, 1);
    }(*m.handler, method, argument));
    for (int id : m.facility->subWindowIds()) m.facility->closeWindow(id);
    fuzz::drainEvents();
    return 0;
}
