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
#include "desktop/pages/remote_page.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "shell/composed_app_instance.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, sleeping while nothing is due (one timer of its own).
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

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
    QElapsedTimer wait;
    wait.start();
    while (!anyWindowShown() && wait.elapsed() < 10000) pump(10);
    if (!anyWindowShown()) {
        state.SkipWithError("the main window was not shown");
        return;
    }
    pump(2000); // the start-up's one-off work is over
    for (auto _ : state) {
        TimerCensus census;
        qApp->installEventFilter(&census);
        const double cpu0 = cpuSeconds(RUSAGE_THREAD);
        QElapsedTimer wall;
        wall.start();
        pump(5000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
        qApp->removeEventFilter(&census);
        state.SetIterationTime(seconds);
        state.counters["timer_events_per_s"] = census.total / seconds;
        state.counters["gui_busy_share"] = cpu / seconds;
        for (const auto &[who, n] : census.counts) std::printf("  timer events: %6.2f/s  %s\n", n / seconds, who.c_str());
    }
}
BENCHMARK(BM_MainWindowWithoutSession)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OneSessionAt30Fps(benchmark::State &state) {
    nlohmann::json p{{"id", "bench-idle-30"}, {"password", ""},        {"platform", "Windows"}, {"version", "1.4.6"},
                     {"hostname", "bench"},    {"username", "bench"}, {"fps", 30},
                     {"displays", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}};
    velmora_sim_set_peer(p.dump().c_str());
    velmora::ComposedAppInstance app;
    app.desktopType = velmora::DesktopType::remote;
    bool bound = false;
    auto init = [](velmora::AppInstance &a, bool &done) -> QCoro::Task<void> {
        co_await a.platformFFI().init(QStringLiteral("remote"));
        done = true;
    }(app, bound);
    while (!bound) pump(5);
    QWidget window;
    window.resize(1280, 760);
    velmora::RemotePageArgs args;
    args.id = QStringLiteral("bench-idle-30");
    auto *page = new velmora::RemotePage(app, args, nullptr, &window);
    page->setGeometry(window.rect());
    window.show();
    int shown = 0;
    QObject::connect(page->ffi().imageModel(), &velmora::ImageModel::changed, page, [&] { ++shown; });
    QElapsedTimer warm;
    warm.start();
    while (shown < 10 && warm.elapsed() < 10000) pump(10);
    for (auto _ : state) {
        const int shown0 = shown;
        const double gui0 = cpuSeconds(RUSAGE_THREAD), all0 = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        pump(5000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        state.counters["view_fps"] = (shown - shown0) / seconds;
        state.counters["gui_busy_share"] = (cpuSeconds(RUSAGE_THREAD) - gui0) / seconds;
        state.counters["process_cpu_share"] = (cpuSeconds(RUSAGE_SELF) - all0) / seconds;
    }
    delete page;
    pump(300);
}
BENCHMARK(BM_OneSessionAt30Fps)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home, runtime;
    qputenv("VELMORA_HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("VELMORA_KEYCHAIN", "memory");
    QApplication app(argc, argv);
    velmora_core_main();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
