// Session views fed by the stand-in core. One streaming 1920 x 1080 at 60
// frames per second, under the offscreen platform: the frame rate the view
// receives, the share of wall time the GUI thread is busy, and whether
// frames wait unacknowledged (the core holds at most one per display, so a
// GUI thread that falls behind shows as a lower rate, not a queue). The
// baseline is the rate the core offers, measured in the same run.
#include "desktop/remote/remote_page.h"
#include "models/desktop_render_texture.h"
#include "models/model.h"
#include "support/session_bench.h"

#include <QUuid>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using velmora::bench::simulatedFrames;

void BM_SessionViewAt60Fps(benchmark::State &state) {
    static int round = 0;
    const std::string peer = "bench-rw-" + std::to_string(++round);
    velmora::bench::addSimulatedPeer(peer, 60);
    velmora::bench::SessionView view(velmora::bench::boundRemoteInstance(), QString::fromStdString(peer));
    view.waitForPictures(5, 5000);
    const QString sid = view.page()->sessionId().toString(QUuid::WithoutBraces);

    for (auto _ : state) {
        const int shown0 = view.shown(), core0 = simulatedFrames(sid);
        const auto cost = velmora::bench::pumpMeasured(3000);
        const double seconds = cost.wallSeconds;
        state.SetIterationTime(seconds);
        state.counters["view_fps"] = (view.shown() - shown0) / seconds;
        state.counters["core_fps"] = (simulatedFrames(sid) - core0) / seconds;
        state.counters["gui_busy_share"] = cost.guiCpuSeconds / seconds;
        state.counters["ratio_view_to_core"] =
            (simulatedFrames(sid) - core0) > 0 ? double(view.shown() - shown0) / double(simulatedFrames(sid) - core0)
                                               : 0.0;
    }
}

// Two 1920 x 1080 displays shown at once (through their pixel-buffer
// textures) against one through the decoded image path, both at 30 fps, in
// the same run: pictures shown per frame offered, and the GUI thread's busy
// share.
void runAt30Fps(benchmark::State &state, bool twoDisplays) {
    static int round = 0;
    const std::string peer = "bench-view-" + std::to_string(++round);
    velmora::bench::addSimulatedPeer(peer, 30, 1920, 1080, twoDisplays ? 2 : 1);
    velmora::bench::SessionView view(velmora::bench::boundRemoteInstance(), QString::fromStdString(peer));
    int textures = 0;
    QObject::connect(&view.page()->ffi().pixelbufferTextures(), &velmora::PixelbufferTextureHub::frameReady,
                     view.page(), [&](int64_t) { ++textures; });
    auto shown = [&] { return twoDisplays ? textures : view.shown(); };
    velmora::bench::pumpUntil([&] { return shown() >= 10; }, 8000);
    const QString sid = view.page()->sessionId().toString(QUuid::WithoutBraces);

    for (auto _ : state) {
        const int shown0 = shown(), core0 = simulatedFrames(sid);
        const auto cost = velmora::bench::pumpMeasured(3000);
        const double seconds = cost.wallSeconds;
        const int offered = simulatedFrames(sid) - core0;
        state.SetIterationTime(seconds);
        state.counters["shown_fps"] = (shown() - shown0) / seconds;
        state.counters["offered_fps"] = offered / seconds;
        state.counters["shown_per_offered"] = offered > 0 ? double(shown() - shown0) / offered : 0.0;
        state.counters["gui_busy_share"] = cost.guiCpuSeconds / seconds;
    }
}

void BM_OneDisplayThroughImage(benchmark::State &state) { runAt30Fps(state, false); }
void BM_TwoDisplaysThroughTextures(benchmark::State &state) { runAt30Fps(state, true); }

} // namespace

BENCHMARK(BM_SessionViewAt60Fps)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDisplayThroughImage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoDisplaysThroughTextures)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
