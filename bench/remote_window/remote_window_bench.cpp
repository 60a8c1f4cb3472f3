// One session view fed by the stand-in core streaming 1920 x 1080 at 60
// frames per second, under the offscreen platform: the frame rate the view
// receives, the share of wall time the GUI thread is busy, and whether
// frames wait unacknowledged (the core holds at most one per display, so a
// GUI thread that falls behind shows as a lower rate, not a queue). The
// baseline is the rate the core offers, measured in the same run.
#include "desktop/pages/remote_page.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "desktop/widgets/session_image_view.h"
#include "shell/composed_app_instance.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>

namespace {

double threadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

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
    nlohmann::json p{{"id", peer},         {"password", ""},        {"platform", "Windows"}, {"version", "1.4.6"},
                     {"hostname", "bench"}, {"username", "bench"}, {"fps", 60},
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
    args.id = QString::fromStdString(peer);
    auto *page = new velmora::RemotePage(app, args, nullptr, &window);
    page->setGeometry(window.rect());
    window.show();
    int shown = 0;
    QObject::connect(page->ffi().imageModel(), &velmora::ImageModel::changed, page, [&] { ++shown; });
    QElapsedTimer warm;
    warm.start();
    while (shown < 5 && warm.elapsed() < 5000) pump(10);
    const QString sid = page->sessionId().toString(QUuid::WithoutBraces);

    for (auto _ : state) {
        const int shown0 = shown, core0 = coreFrames(sid);
        const double cpu0 = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        pump(3000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = threadCpuSeconds() - cpu0;
        state.SetIterationTime(seconds);
        state.counters["view_fps"] = (shown - shown0) / seconds;
        state.counters["core_fps"] = (coreFrames(sid) - core0) / seconds;
        state.counters["gui_busy_share"] = cpu / seconds;
        state.counters["ratio_view_to_core"] =
            (coreFrames(sid) - core0) > 0 ? double(shown - shown0) / double(coreFrames(sid) - core0) : 0.0;
    }
    delete page;
    pump(300);
}

} // namespace

BENCHMARK(BM_SessionViewAt60Fps)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VELMORA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    velmora_core_main();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
