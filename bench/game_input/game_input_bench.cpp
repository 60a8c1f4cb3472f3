// Game input's movement path: the host's captured movements through the
// window's handler of the game-input channel and the session's game mode
// model to the core's mouse call, against the same number of bare mouse
// calls on the stand-in core in the same run.
//
//   build/bin/game_input_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "generated_bridge/velmora_impl.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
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

constexpr int kMoves = 100000;

velmora::VelmoraImpl *gImpl = nullptr;

// The host's end of the window's game-input channel: it grants every
// capture at once and keeps the app's handler of its calls.
struct BenchHost : velmora::HostChannel {
    velmora::MethodCallHandler app;
    QCoro::Task<QVariant> invokeMethod(const QString &, const QVariant &) override { co_return QVariant(); }
    void setMethodCallHandler(velmora::MethodCallHandler handler) override { app = std::move(handler); }
};

struct BenchWindow : velmora::GameModeWindow {
    explicit BenchWindow(BenchHost &h) : host(h) {}
    velmora::HostChannel *gameInputChannel() override { return &host; }
    velmora::UiClock &clock() override { return *clockOf; }
    BenchHost &host;
    std::shared_ptr<velmora::UiClock> clockOf = velmora::makeQtUiClock();
};

void drain() {
    while (velmora::DetachedTaskCount::running() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_CapturedMovesToTheCore(benchmark::State &state) {
    BenchHost host;
    auto window = std::make_shared<BenchWindow>(host);
    const QUuid session = QUuid::createUuid();
    velmora::GameModeModel::Callbacks cb;
    cb.supportedCheck = [] { return true; };
    cb.autoViewCheck = [] { return true; };
    cb.allowedCheck = [] { return true; };
    cb.sendCommand = [session](velmora::MouseMessage msg) { return gImpl->sessionSendMouse(session, msg.toJson()); };
    cb.sendGameKey = [](int, bool, qint64) -> QCoro::Task<void> { co_return; };
    velmora::GameModeModel model(window, std::move(cb));
    velmora::bench::await(model.start());
    velmora::bench::await(model.status(QVariantMap{{QStringLiteral("request"), QString::number(model.requestId)},
                                                   {QStringLiteral("enabled"), QStringLiteral("true")}}));
    drain();
    if (model.state() != velmora::GameModeState::locked || !host.app) {
        state.SkipWithError("the run did not lock");
        return;
    }
    const QVariantMap move{{QStringLiteral("request"), QString::number(model.requestId)},
                           {QStringLiteral("type"), QStringLiteral("move_rel")},
                           {QStringLiteral("x"), qint64(3)},
                           {QStringLiteral("y"), qint64(-2)}};
    const QString method = QStringLiteral("input");
    for (auto _ : state) {
        for (int i = 0; i < kMoves; ++i) host.app(method, move);
        drain();
    }
    model.dispose();
    drain();
}

void BM_BareMouseCalls(benchmark::State &state) {
    const QUuid session = QUuid::createUuid();
    const QString msg = QStringLiteral(R"({"type":"move_rel","x":"3","y":"-2","game_request":"1700000000000000"})");
    for (auto _ : state) {
        for (int i = 0; i < kMoves; ++i)
            velmora::runDetached(gImpl->sessionSendMouse(session, msg), QStringLiteral("bench: "));
        drain();
    }
}

BENCHMARK(BM_CapturedMovesToTheCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMouseCalls)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    velmora::ComposedAppInstance instance;
    auto impl = std::make_unique<velmora::VelmoraImpl>(instance);
    gImpl = impl.get();
    std::vector<std::pair<std::string, std::string>> pairs{{"BM_CapturedMovesToTheCore", "BM_BareMouseCalls"}};
    velmora::bench::RatioReporter reporter(pairs);
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
