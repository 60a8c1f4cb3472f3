// 10 MB printed by `cat` in a terminal tab's shell, through the whole road
// (pseudo-terminal, stand-in core, session stream, terminal model, emulator,
// and in the second case the tab's view drawing it), against the same `cat`
// into a plain pseudo-terminal that nothing parses. The view's case also
// reports the rows it repainted per frame and the longest wait of the GUI
// thread's timers meanwhile.
//
//   QT_QPA_PLATFORM=offscreen build/bin/terminal_bench --benchmark_repetitions=3
//   --benchmark_report_aggregates_only=true
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include "desktop/terminal/terminal_connection_manager.h"
#include "desktop/terminal/terminal_mouse_interaction.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "platform/app_instance.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace velmora;

constexpr size_t kFileBytes = 10u << 20;

// 10 MB of ordinary text lines.
const std::string &outputFile() {
    static const std::string path = [] {
        std::string p = std::string(std::getenv("VELMORA_HOME")) + "/terminal-bench.txt";
        std::ofstream out(p, std::ios::binary);
        std::string line;
        for (size_t n = 0, written = 0; written < kFileBytes; ++n) {
            line = "line " + std::to_string(n) + " the quick brown fox jumps over the lazy dog 0123456789\n";
            out << line;
            written += line.size();
        }
        return p;
    }();
    return path;
}

bool screenHasLine(VelmoraTerminal &t, const QString &text) {
    for (int r = 0; r < t.viewHeight(); ++r)
        if (t.lineText(r) == text) return true;
    return false;
}

// A terminal tab of a real /bin/sh on its own simulated peer, open and laid
// out at 120 x 40 cells: by its emulator alone, or by a shown view of it.
struct Tab {
    std::shared_ptr<FFI> session;
    std::shared_ptr<TerminalModel> model;
    std::unique_ptr<TerminalMouseInteraction> view;
};

Tab *openTab(const char *peer, bool withView) {
    ::setenv("SHELL", "/bin/sh", 1);
    bench::addSimulatedPeer(peer, 30);
    auto *made = new Tab;
    AppInstance &app = bench::boundRemoteInstance();
    made->session =
        TerminalConnectionManager::of(app).getConnection({.id = QString::fromUtf8(peer), .kind = ConnType::terminal});
    made->model = std::make_shared<TerminalModel>(*made->session, 1);
    made->session->registerTerminalModel(1, made->model);
    if (withView) {
        made->view =
            std::make_unique<TerminalMouseInteraction>(made->model->terminal(), made->model->terminalController());
        made->view->setPadding(QMarginsF(0, 0, 0, 0));
        const QSizeF cell = made->view->cellSize();
        made->view->resize(int(cell.width() * 120), int(cell.height() * 40));
        made->view->show();
    } else {
        made->model->terminal().resize(120, 40, 8, 16);
    }
    if (!bench::pumpUntil([made] { return made->model->isOpened(); }, 10000, 5))
        throw std::runtime_error("the terminal did not open");
    return made;
}

// Each iteration prints the file in the tab's shell and waits for the
// marker the shell computes after it, so the typed line never shows it.
void catThroughTab(benchmark::State &state, Tab &t, const char *marker) {
    const std::string &file = outputFile();
    static int run = 0; // markers stay unique across repetitions and cases
    for (auto _ : state) {
        const QString done = QStringLiteral("%1-%2").arg(QLatin1String(marker)).arg(++run);
        t.model->terminal().textInput(QStringLiteral("cat %1; echo %2-$((%3))\r")
                                          .arg(QString::fromStdString(file), QLatin1String(marker))
                                          .arg(run));
        QElapsedTimer waited;
        waited.start();
        while (!screenHasLine(t.model->terminal(), done)) {
            bench::pump(1);
            if (waited.elapsed() > 120000) {
                state.SkipWithError("the output did not arrive");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_CatIntoTerminalView(benchmark::State &state) {
    static Tab *t = openTab("bench-terminal-view", true);
    const qint64 rowsBefore = t->view->paintedRowsTotal(), paintsBefore = t->view->paints();
    // The longest the GUI thread kept a timer due every millisecond waiting:
    // how long the window stays unresponsive while the output pours.
    QElapsedTimer sinceTick;
    qint64 longestTurn = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] { longestTurn = std::max(longestTurn, sinceTick.restart()); });
    sinceTick.start();
    ticks.start(1);
    catThroughTab(state, *t, "view-done");
    ticks.stop();
    state.counters["longest_turn_ms"] = double(longestTurn);
    const qint64 paints = t->view->paints() - paintsBefore;
    state.counters["frames"] = double(paints);
    state.counters["rows_per_frame"] =
        paints > 0 ? double(t->view->paintedRowsTotal() - rowsBefore) / double(paints) : 0.0;
}
BENCHMARK(BM_CatIntoTerminalView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatThroughTerminalTab(benchmark::State &state) {
    static Tab *t = openTab("bench-terminal", false);
    catThroughTab(state, *t, "done");
}
BENCHMARK(BM_CatThroughTerminalTab)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatIntoPlainPty(benchmark::State &state) {
    const std::string &file = outputFile();
    std::vector<char> buf(64 * 1024);
    for (auto _ : state) {
        int master = -1;
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = 120;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            ::execl("/bin/cat", "cat", file.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(master, buf.data(), buf.size());
            if (n <= 0) break;
            total += size_t(n);
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_CatIntoPlainPty)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    bench::SessionBenchProcess process(argc, argv);
    bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_CatThroughTerminalTab/real_time", "BM_CatIntoPlainPty/real_time"},
        {"BM_CatIntoTerminalView/real_time", "BM_CatIntoPlainPty/real_time"}});
    return bench::runBenchmarks(argc, argv, &reporter);
}
