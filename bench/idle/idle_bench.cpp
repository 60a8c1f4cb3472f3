// What the app costs while the user only looks, under the offscreen
// platform:
//  - the main window with no session open (started through the app's real
//    entry): the timer events it gets per second, by receiver, and the GUI
//    thread's busy share; only the status line's 1 s poll should tick;
//  - one session page showing a simulated 1920 x 1080 peer at 30 frames per
//    second: the GUI thread's busy share and the whole process's CPU share
//    (all threads, the core's included), each as a share of wall time.
//
//   build/bin/idle_bench
#include "app_entry.h"
#include "support/session_bench.h"

#include <QApplication>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using velmora::bench::pump;

// Counts timer events by the class (and object name) of their receiver.
class TimerCensus : public QObject {
public:
    std::map<std::string, int> counts;
    int total = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Timer) {
            std::string key = watched->metaObject()->className();
            if (auto *timer = qobject_cast<QTimer *>(watched))
                key += " every " + std::to_string(timer->interval()) + " ms";
            QObject *owner = watched->parent();
            if (owner) key += std::string(" in ") + owner->metaObject()->className();
            ++counts[key];
            ++total;
        }
        return false;
    }
};

bool anyWindowShown() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}

void BM_MainWindowWithoutSession(benchmark::State &state) {
    static bool started = false;
    if (!started) {
        started = true;
        char name[] = "velmora";
        char *argv[] = {name, nullptr};
        velmora_app_main(1, argv, nullptr);
    }
    if (!velmora::bench::pumpUntil(anyWindowShown, 10000)) {
        state.SkipWithError("the main window was not shown");
        return;
    }
    pump(2000); // the start-up's one-off work is over
    for (auto _ : state) {
        TimerCensus census;
        qApp->installEventFilter(&census);
        const auto cost = velmora::bench::pumpMeasured(5000);
        const double seconds = cost.wallSeconds;
        qApp->removeEventFilter(&census);
        state.SetIterationTime(seconds);
        state.counters["timer_events_per_s"] = census.total / seconds;
        state.counters["gui_busy_share"] = cost.guiCpuSeconds / seconds;
        for (const auto &[who, n] : census.counts)
            std::printf("  timer events: %6.2f/s  %s\n", n / seconds, who.c_str());
    }
}
BENCHMARK(BM_MainWindowWithoutSession)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OneSessionAt30Fps(benchmark::State &state) {
    velmora::bench::addSimulatedPeer("bench-idle-30", 30);
    velmora::bench::SessionView view(velmora::bench::boundRemoteInstance(), QStringLiteral("bench-idle-30"));
    view.waitForPictures(10, 10000);
    for (auto _ : state) {
        const int shown0 = view.shown();
        const auto cost = velmora::bench::pumpMeasured(5000);
        const double seconds = cost.wallSeconds;
        state.SetIterationTime(seconds);
        state.counters["view_fps"] = (view.shown() - shown0) / seconds;
        state.counters["gui_busy_share"] = cost.guiCpuSeconds / seconds;
        state.counters["process_cpu_share"] = cost.processCpuSeconds / seconds;
    }
}
BENCHMARK(BM_OneSessionAt30Fps)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
