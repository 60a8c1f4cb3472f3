// The round trip of async core calls (call → reply on the GUI thread),
// against bare queued calls on the same event loop: one call at a time and
// eight in flight, each also while a session streams 1920 x 1080 frames at
// 60 per second into its view on the same GUI thread.
//
//   build/bin/bridge_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "generated_bridge/velmora_impl.h"
#include "support/session_bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QCoro::Task<void> callOnce(int *done) {
    co_await velmora::bench::bareCore().setCurSessionId(QUuid());
    ++*done;
}

void spinUntil(const int &done, int want) {
    while (done < want) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A remote page showing a simulated 1080p peer at 60 fps, kept open once
// the first streaming case starts.
velmora::bench::SessionView *streaming() {
    static velmora::bench::SessionView *view = [] {
        velmora::bench::addSimulatedPeer("bench-bridge-stream", 60);
        auto *v =
            new velmora::bench::SessionView(velmora::bench::boundRemoteInstance(),
                                            QStringLiteral("bench-bridge-stream")); // lives to the end of the process
        v->waitForPictures(5, 10000);
        return v;
    }();
    return view;
}

void run(benchmark::State &state, bool stream, void (*once)(int inFlight, int &done)) {
    velmora::bench::SessionView *s = stream ? streaming() : nullptr;
    if (s && s->shown() < 5) {
        state.SkipWithError("the session shows no frames");
        return;
    }
    const int shown0 = s ? s->shown() : 0;
    QElapsedTimer wall;
    wall.start();
    const int inFlight = int(state.range(0));
    for (auto _ : state) {
        int done = 0;
        once(inFlight, done);
        spinUntil(done, inFlight);
    }
    if (s) state.counters["view_fps"] = (s->shown() - shown0) / (wall.nsecsElapsed() / 1e9);
}

void asyncCalls(int inFlight, int &done) {
    for (int i = 0; i < inFlight; ++i) callOnce(&done);
}

void queuedCalls(int inFlight, int &done) {
    static QObject target;
    int *d = &done;
    for (int i = 0; i < inFlight; ++i)
        QMetaObject::invokeMethod(
            &target, [d] { ++*d; }, Qt::QueuedConnection);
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
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char *n : {"1", "8"}) {
        const std::string arg = std::string("/in_flight:") + n;
        pairs.emplace_back("BM_AsyncCoreCall" + arg, "BM_QueuedCall" + arg);
        pairs.emplace_back("BM_AsyncCoreCallWhileStreaming" + arg + "/real_time",
                           "BM_QueuedCallWhileStreaming" + arg + "/real_time");
    }
    return velmora::bench::runWithBareCore(argc, argv, std::move(pairs));
}
