// A live session at a viewer's cost: one session page showing a simulated
// peer at 30 frames per second, for a stretch of wall time after a warm-up,
// under the offscreen platform (or the one QT_QPA_PLATFORM names). Reported
// per shown frame: the CPU time of the whole process (every thread, the
// stand-in core's drawing included), the GUI thread's share of it and the
// page faults; the CPU time per shown frame is the benchmark's time, held
// as a ratio against one memcpy of a frame of the same size in the same run.
// Two pictures per size: only a bar and a text panel change, or the whole
// picture changes every frame.
//
//   build/bin/live_session_bench [--seconds=N]   (N: the measured stretch, default 10)
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using velmora::bench::SessionView;

int gSeconds = 10;
constexpr int kWarmUpMs = 2000;

struct Picture {
    int width, height;
    bool wholeChanges;
    std::string name() const {
        return std::string("BM_LiveSession/") + std::to_string(width) + "x" + std::to_string(height) +
               (wholeChanges ? "/whole_picture_changes" : "/bar_and_panel_change");
    }
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The copy's CPU time, not its wall time: the session's figure is CPU time
// too, and a machine shared with other work stretches wall time only.
void memcpyOfFrame(benchmark::State &state, int width, int height) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> src(bytes, 0x5a), dst(bytes, 0);
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(threadCpuSeconds() - t0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void liveSession(benchmark::State &state, Picture picture) {
    static int peers = 0;
    const std::string peer = "bench-live-" + std::to_string(++peers);
    velmora::bench::addSimulatedPeer(peer, 30, picture.width, picture.height, 1, picture.wholeChanges);
    SessionView view(velmora::bench::boundRemoteInstance(), QString::fromStdString(peer));
    if (!view.waitForPictures(10, 20000)) {
        state.SkipWithError("the session showed no frames");
        return;
    }
    velmora::bench::pump(kWarmUpMs); // buffers made, caches warm: the steady state
    for (auto _ : state) {
        const int shown0 = view.shown();
        const auto cost = velmora::bench::pumpMeasured(gSeconds * 1000);
        const int frames = view.shown() - shown0;
        if (frames <= 0) {
            state.SkipWithError("no frame was shown while measuring");
            return;
        }
        state.SetIterationTime(cost.processCpuSeconds / frames);
        state.counters["shown_fps"] = frames / cost.wallSeconds;
        state.counters["process_ms_per_frame"] = cost.processCpuSeconds * 1e3 / frames;
        state.counters["gui_ms_per_frame"] = cost.guiCpuSeconds * 1e3 / frames;
        state.counters["page_faults_per_frame"] = double(cost.pageFaults) / frames;
    }
}

} // namespace

int main(int argc, char **argv) {
    velmora::bench::BenchCommandLine cmd(argc, argv, {{"--seconds=", [](long n) { gSeconds = int(n); }}});
    velmora::bench::SessionBenchProcess process(cmd.argc(), cmd.argv());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto &[w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const std::string copy = "BM_MemcpyOfFrame/" + std::to_string(w) + "x" + std::to_string(h);
        benchmark::RegisterBenchmark(copy.c_str(), memcpyOfFrame, w, h)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        for (bool whole : {false, true}) {
            const Picture picture{w, h, whole};
            benchmark::RegisterBenchmark(picture.name().c_str(), liveSession, picture)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            pairs.emplace_back(picture.name() + "/iterations:1/manual_time", copy + "/min_time:0.500/manual_time");
        }
    }
    velmora::bench::RatioReporter reporter(pairs);
    return velmora::bench::runBenchmarks(cmd.argc(), cmd.argv(), &reporter);
}
