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
#include "support/await_task.h"
#include "support/mouse_path.h"
#include "support/session_bench.h"

#include <QVariantMap>

#include <memory>

namespace {

constexpr int kDeltas = 100000;

using velmora::bench::drainDetachedTasks;

struct BenchWindow : velmora::RelativeMouseWindow {
    explicit BenchWindow(velmora::bench::GrantingHost &host) : platform(host) {}
    velmora::QxPlatformChannel *hostChannel() override { return &platform; }
    velmora::UiClock &clock() override { return *clockOf; }
    std::optional<QRect> frame() override { return QRect(0, 0, 1280, 800); }
    std::optional<double> contentHeight() override { return 770.0; }
    velmora::QxPlatformChannel platform;
    std::shared_ptr<velmora::UiClock> clockOf = velmora::makeQtUiClock();
};

void BM_HostDeltasToTheCore(benchmark::State &state) {
    // The host channel answers an enable it grants with true.
    velmora::bench::GrantingHost host{QVariant(true)};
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
    velmora::RelativeMouseModel model(velmora::bench::bareCore(), QUuid::createUuid(), window, std::move(cb));
    model.updateImageViewSize(QSize(1280, 720));
    model.setRelativeMouseMode(true);
    drainDetachedTasks();
    if (!model.relativeModeOn() || !host.app) {
        state.SkipWithError("the mode did not turn on");
        return;
    }
    const QVariantMap delta{{QStringLiteral("dx"), qint64(3)}, {QStringLiteral("dy"), qint64(-2)}};
    const QString method = QStringLiteral("onMouseDelta");
    for (auto _ : state) {
        for (int i = 0; i < kDeltas; ++i) host.app(method, delta);
        drainDetachedTasks();
    }
    model.dispose();
    drainDetachedTasks();
}

void BM_BareMouseCalls(benchmark::State &state) {
    velmora::bench::bareMouseCalls(state, QStringLiteral(R"({"type":"move_relative","x":"3","y":"-2"})"), kDeltas);
}

BENCHMARK(BM_HostDeltasToTheCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMouseCalls)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return velmora::bench::runWithBareCore(argc, argv, {{"BM_HostDeltasToTheCore", "BM_BareMouseCalls"}});
}
