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
#include "support/await_task.h"
#include "support/mouse_path.h"
#include "support/session_bench.h"

#include <QVariantMap>

#include <memory>

namespace {

// Times the same number of relative mouse movements through the game mode model and as direct
// calls, so the gap between them is the cost of the path in front of the core. A start and a
// status message with the model's request number must first bring it to the locked state. After
// that the loop plays the host and calls host.app, and what the model passes on reaches the core
// through sendCommand.
constexpr int kMoves = 100000;

using velmora::bench::drainDetachedTasks;

// Keeps a reference to the host, so the host must outlive it; the benchmark declares the host
// first for that.
struct BenchWindow : velmora::GameModeWindow {
    explicit BenchWindow(velmora::bench::GrantingHost &h) : host(h) {}
    velmora::HostChannel *gameInputChannel() override { return &host; }
    velmora::UiClock &clock() override { return *clockOf; }
    velmora::bench::GrantingHost &host;
    std::shared_ptr<velmora::UiClock> clockOf = velmora::makeQtUiClock();
};

void BM_CapturedMovesToTheCore(benchmark::State &state) {
    // The game-input channel answers a start it grants with nothing.
    velmora::bench::GrantingHost host{QVariant()};
    auto window = std::make_shared<BenchWindow>(host);
    const QUuid session = QUuid::createUuid();
    velmora::GameModeModel::Callbacks cb;
    cb.supportedCheck = [] { return true; };
    cb.autoViewCheck = [] { return true; };
    cb.allowedCheck = [] { return true; };
    cb.sendCommand = [session, &core = velmora::bench::bareCore()](velmora::MouseMessage msg) {
        return core.sessionSendMouse(session, msg.toJson());
    };
    cb.sendGameKey = [](int, bool, qint64) -> QCoro::Task<void> { co_return; };
    velmora::GameModeModel model(window, std::move(cb));
    velmora::bench::await(model.start());
    // The request number is read after start has been awaited, and goes in as text, as in the
    // movements below.
    velmora::bench::await(model.status(QVariantMap{{QStringLiteral("request"), QString::number(model.requestId)},
                                                   {QStringLiteral("enabled"), QStringLiteral("true")}}));
    drainDetachedTasks();
    // The loop calls host.app directly, so the handler has to be there as well as the lock.
    if (model.state() != velmora::GameModeState::locked || !host.app) {
        state.SkipWithError("the run did not lock");
        return;
    }
    // Built once, so that filling the map is not timed.
    const QVariantMap move{{QStringLiteral("request"), QString::number(model.requestId)},
                           {QStringLiteral("type"), QStringLiteral("move_rel")},
                           {QStringLiteral("x"), qint64(3)},
                           {QStringLiteral("y"), qint64(-2)}};
    const QString method = QStringLiteral("input");
    for (auto _ : state) {
        for (int i = 0; i < kMoves; ++i) host.app(method, move);
        // Finishes detached work inside the timed round that started it, so its cost is counted
        // there.
        drainDetachedTasks();
    }
    // The last tasks are drained while the model and the host still exist.
    model.dispose();
    drainDetachedTasks();
}

void BM_BareMouseCalls(benchmark::State &state) {
    // The same step, 3 and -2, as ready JSON text.
    velmora::bench::bareMouseCalls(
        state, QStringLiteral(R"({"type":"move_rel","x":"3","y":"-2","game_request":"1700000000000000"})"), kMoves);
}

BENCHMARK(BM_CapturedMovesToTheCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMouseCalls)->Unit(benchmark::kMillisecond);

} // namespace

// The names carry no suffix because neither registration asks for real time or fixed iterations.
int main(int argc, char **argv) {
    return velmora::bench::runWithBareCore(argc, argv, {{"BM_CapturedMovesToTheCore", "BM_BareMouseCalls"}});
}
