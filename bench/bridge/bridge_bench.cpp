// The round trip of async core calls (call → reply on the GUI thread),
// against bare queued calls on the same event loop: one call at a time and
// eight in flight, each also while a session streams 1920 x 1080 frames at
// 60 per second into its view on the same GUI thread.
//
//   build/bin/bridge_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "desktop/pages/remote_page.h"
#include "generated_bridge/velmora_impl.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "shell/composed_app_instance.h"
#include "support/ratio_reporter.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

velmora::VelmoraImpl *gImpl = nullptr;

QCoro::Task<void> callOnce(int *done) {
    co_await gImpl->setCurSessionId(QUuid());
    ++*done;
}

void spinUntil(const int &done, int want) {
    while (done < want) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A remote page showing a simulated 1080p peer at 60 fps, kept open once
// the first streaming case starts.
struct Streaming {
    velmora::ComposedAppInstance app;
    QWidget window;
    velmora::RemotePage *page = nullptr;
    int shown = 0;

    Streaming() {
        nlohmann::json peer{{"id", "bench-bridge-stream"}, {"password", ""},     {"platform", "Windows"},
                            {"version", "1.4.6"},          {"hostname", "bench"}, {"username", "bench"},
                            {"fps", 60},
                            {"displays", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}};
        velmora_sim_set_peer(peer.dump().c_str());
        app.desktopType = velmora::DesktopType::remote;
        bool bound = false;
        auto init = [](velmora::AppInstance &a, bool &done) -> QCoro::Task<void> {
            co_await a.platformFFI().init(QStringLiteral("remote"));
            done = true;
        }(app, bound);
        while (!bound) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window.resize(1280, 760);
        velmora::RemotePageArgs args;
        args.id = QStringLiteral("bench-bridge-stream");
        page = new velmora::RemotePage(app, args, nullptr, &window);
        page->setGeometry(window.rect());
        window.show();
        QObject::connect(page->ffi().imageModel(), &velmora::ImageModel::changed, page, [this] { ++shown; });
        QElapsedTimer warm;
        warm.start();
        while (shown < 5 && warm.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

Streaming *streaming() {
    static Streaming *s = new Streaming(); // lives to the end of the process
    return s;
}

void run(benchmark::State &state, bool stream, void (*once)(int inFlight, int &done)) {
    Streaming *s = stream ? streaming() : nullptr;
    if (s && s->shown < 5) {
        state.SkipWithError("the session shows no frames");
        return;
    }
    const int shown0 = s ? s->shown : 0;
    QElapsedTimer wall;
    wall.start();
    const int inFlight = int(state.range(0));
    for (auto _ : state) {
        int done = 0;
        once(inFlight, done);
        spinUntil(done, inFlight);
    }
    if (s) state.counters["view_fps"] = (s->shown - shown0) / (wall.nsecsElapsed() / 1e9);
}

void asyncCalls(int inFlight, int &done) {
    for (int i = 0; i < inFlight; ++i) callOnce(&done);
}

void queuedCalls(int inFlight, int &done) {
    static QObject target;
    int *d = &done;
    for (int i = 0; i < inFlight; ++i) QMetaObject::invokeMethod(&target, [d] { ++*d; }, Qt::QueuedConnection);
}

void BM_AsyncCoreCall(benchmark::State &state) { run(state, false, asyncCalls); }
void BM_QueuedCall(benchmark::State &state) { run(state, false, queuedCalls); }
void BM_AsyncCoreCallWhileStreaming(benchmark::State &state) { run(state, true, asyncCalls); }
void BM_QueuedCallWhileStreaming(benchmark::State &state) { run(state, true, queuedCalls); }

BENCHMARK(BM_AsyncCoreCall)->ArgName("in_flight")->Arg(1)->Arg(8);
BENCHMARK(BM_QueuedCall)->ArgName("in_flight")->Arg(1)->Arg(8);
BENCHMARK(BM_AsyncCoreCallWhileStreaming)->ArgName("in_flight")->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_QueuedCallWhileStreaming)->ArgName("in_flight")->Arg(1)->Arg(8)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VELMORA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    velmora_core_main();
    velmora::ComposedAppInstance instance;
    auto impl = std::make_unique<velmora::VelmoraImpl>(instance);
    gImpl = impl.get();
    benchmark::Initialize(&argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char *n : {"1", "8"}) {
        const std::string arg = std::string("/in_flight:") + n;
        pairs.emplace_back("BM_AsyncCoreCall" + arg, "BM_QueuedCall" + arg);
        pairs.emplace_back("BM_AsyncCoreCallWhileStreaming" + arg + "/real_time",
                           "BM_QueuedCallWhileStreaming" + arg + "/real_time");
    }
    velmora::bench::RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
