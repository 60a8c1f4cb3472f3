#include "session_bench.h"

#include "desktop/remote/remote_page.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "shell/composed_app_instance.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

namespace velmora::bench {

struct SessionBenchProcess::Parts {
    QTemporaryDir home, runtime;
    std::unique_ptr<QApplication> app;
};

SessionBenchProcess::SessionBenchProcess(int &argc, char **argv) : parts_(std::make_unique<Parts>()) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VELMORA_HOME", parts_->home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", parts_->runtime.path().toUtf8());
    qputenv("VELMORA_KEYCHAIN", "memory");
    parts_->app = std::make_unique<QApplication>(argc, argv);
    velmora_core_main();
}

SessionBenchProcess::~SessionBenchProcess() = default;

void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

PumpCost pumpMeasured(int ms) {
    const double gui0 = cpuSeconds(RUSAGE_THREAD), all0 = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    pump(ms);
    return {wall.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_THREAD) - gui0, cpuSeconds(RUSAGE_SELF) - all0};
}

int runBenchmarks(int &argc, char **argv, benchmark::BenchmarkReporter *reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

void addSimulatedPeer(const std::string &id, int fps, int width, int height) {
    const nlohmann::json peer{{"id", id},
                              {"password", ""},
                              {"platform", "Windows"},
                              {"version", "1.4.6"},
                              {"hostname", "bench"},
                              {"username", "bench"},
                              {"fps", fps},
                              {"displays", {{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}}}}};
    velmora_sim_set_peer(peer.dump().c_str());
}

AppInstance &boundRemoteInstance() {
    static AppInstance *app = [] {
        auto *a = new ComposedAppInstance(); // lives to the end of the process
        a->desktopType = DesktopType::remote;
        bool bound = false;
        auto init = [](AppInstance &i, bool &done) -> QCoro::Task<void> {
            co_await i.platformFFI().init(QStringLiteral("remote"));
            done = true;
        }(*a, bound);
        while (!bound) pump(5);
        return a;
    }();
    return *app;
}

SessionView::SessionView(AppInstance &app, const QString &peerId) : window_(std::make_unique<QWidget>()) {
    window_->resize(1280, 760);
    RemotePageArgs args;
    args.id = peerId;
    page_ = new RemotePage(app, args, nullptr, window_.get());
    page_->setGeometry(window_->rect());
    window_->show();
    QObject::connect(page_->ffi().imageModel(), &ImageModel::changed, page_, [this] { ++shown_; });
}

SessionView::~SessionView() = default;

bool SessionView::waitForPictures(int n, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (shown_ < n) {
        if (t.elapsed() > timeoutMs) return false;
        pump(10);
    }
    return true;
}

} // namespace velmora::bench
