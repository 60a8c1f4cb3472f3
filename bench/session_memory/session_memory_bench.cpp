// Resident memory per remote-desktop session: 1, 4 and 8 session pages in
// one process, each showing its own simulated 1920 x 1080 peer at 30 frames
// per second, under the offscreen platform. Reported per session: the
// whole growth of the resident set, the part beyond the session's frame
// buffers (the core's frame, the shown image and the spare image that the
// next frame is copied into: three frames of 1920 x 1080 x 4 bytes), and
// that part as a ratio to one frame buffer. A second benchmark opens and
// closes 8 sessions 20 times and reports the growth of the resident set
// from the first closed state to the last, as a ratio to one session.
//
//   build/bin/session_memory_bench
#include "support/session_bench.h"
#include "velmora_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using velmora::bench::pump;
using velmora::bench::SessionView;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kFrameBytes = double(kWidth) * kHeight * 4;
constexpr int kFrameBuffersPerSession = 3;
constexpr double kMiB = 1024.0 * 1024.0;

double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// What a closed session leaves behind is settled: pending deletions run and
// the allocator gives back what it holds free.
double settledResidentBytes() {
    pump(300);
    // The stand-in's records of the calls it got (bounded test logs) are not
    // the sessions' memory.
    velmora_sim_clear_operation_log();
    velmora_sim_clear_session_log();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    return residentBytes();
}

// The same simulated peers serve every round, so only sessions come and go.
QString peerId(int index) {
    static int known = 0;
    for (; known <= index; ++known)
        velmora::bench::addSimulatedPeer("bench-mem-" + std::to_string(known), 30, kWidth, kHeight);
    return QString::fromStdString("bench-mem-" + std::to_string(index));
}

// Opens n sessions and waits until each has shown a few frames.
bool openAll(velmora::AppInstance &app, int n, std::vector<std::unique_ptr<SessionView>> &out) {
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<SessionView>(app, peerId(i)));
    for (const auto &s : out)
        if (!s->waitForPictures(5, 20000)) return false;
    return true;
}

void warmUp(velmora::AppInstance &app) {
    // The first session also loads fonts, icons and code pages that every
    // later one shares; they are not a session's own memory.
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<std::unique_ptr<SessionView>> s;
    openAll(app, 1, s);
    s.clear();
    settledResidentBytes();
}

void BM_ResidentMemoryPerSession(benchmark::State &state) {
    const int n = int(state.range(0));
    velmora::AppInstance &app = velmora::bench::boundRemoteInstance();
    warmUp(app);
    for (auto _ : state) {
        const double before = settledResidentBytes();
        std::vector<std::unique_ptr<SessionView>> sessions;
        if (!openAll(app, n, sessions)) {
            state.SkipWithError("the sessions showed no frames");
            return;
        }
        pump(500);
        const double perSession = (residentBytes() - before) / n;
        const double beyond = perSession - kFrameBuffersPerSession * kFrameBytes;
        state.counters["per_session_MiB"] = perSession / kMiB;
        state.counters["frame_buffers_MiB"] = kFrameBuffersPerSession * kFrameBytes / kMiB;
        state.counters["beyond_frames_MiB"] = beyond / kMiB;
        state.counters["beyond_frames_per_frame_buffer"] = beyond / kFrameBytes;
        sessions.clear();
    }
}
BENCHMARK(BM_ResidentMemoryPerSession)
    ->ArgName("sessions")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_OpenAndClose20Times(benchmark::State &state) {
    constexpr int kSessions = 8, kCycles = 20;
    velmora::AppInstance &app = velmora::bench::boundRemoteInstance();
    warmUp(app);
    for (auto _ : state) {
        double first = 0, last = 0, perSession = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const double before = settledResidentBytes();
            std::vector<std::unique_ptr<SessionView>> sessions;
            if (!openAll(app, kSessions, sessions)) {
                state.SkipWithError("the sessions showed no frames");
                return;
            }
            if (cycle == 0) perSession = (residentBytes() - before) / kSessions;
            sessions.clear();
            const double after = settledResidentBytes();
            if (cycle == 0) first = after;
            last = after;
        }
        state.counters["growth_MiB"] = (last - first) / kMiB;
        state.counters["growth_per_session"] = perSession > 0 ? (last - first) / perSession : 0;
    }
}
BENCHMARK(BM_OpenAndClose20Times)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
