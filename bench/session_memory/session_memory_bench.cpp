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

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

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

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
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

struct Session {
    std::unique_ptr<QWidget> window;
    velmora::RemotePage *page = nullptr;
    int shown = 0;
};

// The same simulated peers serve every round, so only sessions come and go.
std::string peerId(int index) {
    static int known = 0;
    const std::string peer = "bench-mem-" + std::to_string(index);
    for (; known <= index; ++known) {
        nlohmann::json p{{"id", "bench-mem-" + std::to_string(known)},
                         {"password", ""},
                         {"platform", "Windows"},
                         {"version", "1.4.6"},
                         {"hostname", "bench"},
                         {"username", "bench"},
                         {"fps", 30},
                         {"displays", {{{"x", 0}, {"y", 0}, {"width", kWidth}, {"height", kHeight}}}}};
        velmora_sim_set_peer(p.dump().c_str());
    }
    return peer;
}

std::unique_ptr<Session> openSession(velmora::AppInstance &app, int index) {
    const std::string peer = peerId(index);
    auto s = std::make_unique<Session>();
    s->window = std::make_unique<QWidget>();
    s->window->resize(1280, 760);
    velmora::RemotePageArgs args;
    args.id = QString::fromStdString(peer);
    s->page = new velmora::RemotePage(app, args, nullptr, s->window.get());
    s->page->setGeometry(s->window->rect());
    s->window->show();
    Session *raw = s.get();
    QObject::connect(s->page->ffi().imageModel(), &velmora::ImageModel::changed, s->page, [raw] { ++raw->shown; });
    return s;
}

// Opens n sessions and waits until each has shown a few frames.
bool openAll(velmora::AppInstance &app, int n, std::vector<std::unique_ptr<Session>> &out) {
    for (int i = 0; i < n; ++i) out.push_back(openSession(app, i));
    QElapsedTimer t;
    t.start();
    for (;;) {
        bool all = true;
        for (const auto &s : out) all = all && s->shown >= 5;
        if (all) return true;
        if (t.elapsed() > 20000) return false;
        pump(20);
    }
}

velmora::AppInstance &boundApp() {
    static velmora::AppInstance *app = [] {
        auto *a = new velmora::ComposedAppInstance(); // lives to the end of the process
        a->desktopType = velmora::DesktopType::remote;
        bool bound = false;
        auto init = [](velmora::AppInstance &i, bool &done) -> QCoro::Task<void> {
            co_await i.platformFFI().init(QStringLiteral("remote"));
            done = true;
        }(*a, bound);
        while (!bound) pump(5);
        return a;
    }();
    return *app;
}

void warmUp(velmora::AppInstance &app) {
    // The first session also loads fonts, icons and code pages that every
    // later one shares; they are not a session's own memory.
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<std::unique_ptr<Session>> s;
    openAll(app, 1, s);
    s.clear();
    settledResidentBytes();
}

void BM_ResidentMemoryPerSession(benchmark::State &state) {
    const int n = int(state.range(0));
    velmora::AppInstance &app = boundApp();
    warmUp(app);
    for (auto _ : state) {
        const double before = settledResidentBytes();
        std::vector<std::unique_ptr<Session>> sessions;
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
BENCHMARK(BM_ResidentMemoryPerSession)->ArgName("sessions")->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenAndClose20Times(benchmark::State &state) {
    constexpr int kSessions = 8, kCycles = 20;
    velmora::AppInstance &app = boundApp();
    warmUp(app);
    for (auto _ : state) {
        double first = 0, last = 0, perSession = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const double before = settledResidentBytes();
            std::vector<std::unique_ptr<Session>> sessions;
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
