// One session view fed by the stand-in core streaming 1920 x 1080 at 60
// frames per second, under the offscreen platform: the frame rate the view
// receives, the share of wall time the GUI thread is busy, and whether
// frames wait unacknowledged (the core holds at most one per display, so a
// GUI thread that falls behind shows as a lower rate, not a queue). The
// baseline is the rate the core offers, measured in the same run.
#include "desktop/pages/remote_page.h"
#include "support/session_bench.h"
#include "velmora_sim.h"

#include <QUuid>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

int coreFrames(const QString &sid) {
    char *text = velmora_sim_session_screen(sid.toUtf8().constData());
    const auto j = nlohmann::json::parse(text ? text : "null", nullptr, false);
    velmora_sim_free(text);
    if (!j.is_object() || !j.contains("frames")) return 0;
    int n = 0;
    for (const auto &f : j["frames"])
        if (f.is_number()) n += f.get<int>();
    return n;
}

void BM_SessionViewAt60Fps(benchmark::State &state) {
    static int round = 0;
    const std::string peer = "bench-rw-" + std::to_string(++round);
    velmora::bench::addSimulatedPeer(peer, 60);
    velmora::bench::SessionView view(velmora::bench::boundRemoteInstance(), QString::fromStdString(peer));
    view.waitForPictures(5, 5000);
    const QString sid = view.page()->sessionId().toString(QUuid::WithoutBraces);

    for (auto _ : state) {
        const int shown0 = view.shown(), core0 = coreFrames(sid);
        const auto cost = velmora::bench::pumpMeasured(3000);
        const double seconds = cost.wallSeconds;
        state.SetIterationTime(seconds);
        state.counters["view_fps"] = (view.shown() - shown0) / seconds;
        state.counters["core_fps"] = (coreFrames(sid) - core0) / seconds;
        state.counters["gui_busy_share"] = cost.guiCpuSeconds / seconds;
        state.counters["ratio_view_to_core"] =
            (coreFrames(sid) - core0) > 0 ? double(view.shown() - shown0) / double(coreFrames(sid) - core0) : 0.0;
    }
}

} // namespace

BENCHMARK(BM_SessionViewAt60Fps)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
