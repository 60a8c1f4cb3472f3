// Relative mouse mode's movement path: the host's deltas through the
// window's handler of the host channel and the session's relative mouse
// model to the core's mouse call, against the same number of bare mouse
// calls on the stand-in core in the same run.
//
//   build/bin/relative_mouse_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "generated_bridge/velmora_impl.h"
#include "models/input_model.h"
#include "models/relative_mouse_model.h"
#include "platform/async_util.h"
#include "platform/platform_channel.h"
#include "shell/composed_app_instance.h"
#include "support/await_task.h"
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QVariantMap>

#include <memory>

namespace {

constexpr int kDeltas = 100000;

velmora::VelmoraImpl *gImpl = nullptr;

// The host's end of the window's channel: it grants the capture at once
// and keeps the app's handler of its calls.
struct BenchHost : velmora::HostChannel {
    velmora::MethodCallHandler app;
    QCoro::Task<QVariant> invokeMethod(const QString &, const QVariant &) override { co_return QVariant(true); }
    void setMethodCallHandler(velmora::MethodCallHandler handler) override { app = std::move(handler); }
};

struct BenchWindow : velmora::RelativeMouseWindow {
    explicit BenchWindow(BenchHost &host) : platform(host) {}
    velmora::QxPlatformChannel *hostChannel() override { return &platform; }
    velmora::UiClock &clock() override { return *clockOf; }
    std::optional<QRect> frame() override { return QRect(0, 0, 1280, 800); }
    std::optional<double> contentHeight() override { return 770.0; }
    velmora::QxPlatformChannel platform;
    std::shared_ptr<velmora::UiClock> clockOf = velmora::makeQtUiClock();
};

void drain() {
    while (velmora::DetachedTaskCount::running() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_HostDeltasToTheCore(benchmark::State &state) {
    BenchHost host;
    auto window = std::make_shared<BenchWindow>(host);
    velmora::RelativeMouseModel::Callbacks cb;
    cb.hasKeyboardPermission = [] { return true; };
    cb.isCameraView = [] { return false; };
    cb.peerVersion = [] { return QStringLiteral("1.4.6"); };
    cb.peerPlatform = [] { return QStringLiteral("Windows"); };
    cb.decorate = [](velmora::MouseMessage &) {};
    bool inside = false;
    cb.getPointerInside = [&] { return inside; };
    cb.setPointerInside = [&](bool v) { inside = v; };
    cb.translate = [](const QString &k) { return k; };
    velmora::RelativeMouseModel model(*gImpl, QUuid::createUuid(), window, std::move(cb));
    model.updateImageViewSize(QSize(1280, 720));
    model.setRelativeMouseMode(true);
    drain();
    if (!model.relativeModeOn() || !host.app) {
        state.SkipWithError("the mode did not turn on");
        return;
    }
    const QVariantMap delta{{QStringLiteral("dx"), qint64(3)}, {QStringLiteral("dy"), qint64(-2)}};
    const QString method = QStringLiteral("onMouseDelta");
    for (auto _ : state) {
        for (int i = 0; i < kDeltas; ++i) host.app(method, delta);
        drain();
    }
    model.dispose();
    drain();
}

void BM_BareMouseCalls(benchmark::State &state) {
    const QUuid session = QUuid::createUuid();
    const QString msg = QStringLiteral(R"({"type":"move_relative","x":"3","y":"-2"})");
    for (auto _ : state) {
        for (int i = 0; i < kDeltas; ++i)
            velmora::runDetached(gImpl->sessionSendMouse(session, msg), QStringLiteral("bench: "));
        drain();
    }
}

BENCHMARK(BM_HostDeltasToTheCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMouseCalls)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    velmora::ComposedAppInstance instance;
    auto impl = std::make_unique<velmora::VelmoraImpl>(instance);
    gImpl = impl.get();
    std::vector<std::pair<std::string, std::string>> pairs{{"BM_HostDeltasToTheCore", "BM_BareMouseCalls"}};
    velmora::bench::RatioReporter reporter(pairs);
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
