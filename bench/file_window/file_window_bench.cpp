// The file-transfer window's job list and a large send, in the same run:
// repainting the list with 100 000 rows against the same list with 10 rows
// (only the cards in sight are painted), and the GUI thread's share of the
// wall time while a folder of 10 000 small files is sent through a real
// page against the stand-in (reported as the counter gui_busy).
//   build/bin/file_window_bench [--files=10000]
#include "support/await_task.h"
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/file_transfer/job_list_view.h"
#include "generated_bridge/velmora_impl.h"
#include "models/file_model.h"
#include "models/job_controller.h"
#include "models/model.h"
#include "models/native_model.h"
#include "platform/app_instance.h"

#include <QCoreApplication>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Measures how the job list's repaint cost grows with its rows, and how busy the GUI thread is
// during a send. The first benchmark fills a job table by hand and paints it through model,
// delegate and view, with no transfer behind it. The second opens a page on a simulated peer,
// drops a local folder on it and pumps the event loop until the first job in the page's table
// leaves the in-progress state.
int gFiles = 10000;

void BM_RepaintJobList(benchmark::State &state) {
    AppInstance &app = bench::boundRemoteInstance();
    VelmoraImpl &core = app.platformFFI().ffiBind();
    JobID ids;
    const QUuid sid = QUuid::createUuid();
    JobController jobs(
        core, ids, [sid] { return sid; }, [] { return nullptr; });
    const int rows = int(state.range(0));
    for (int i = 0; i < rows; ++i) {
        JobProgress row;
        row.id = i + 1;
        row.state = i % 3 == 0 ? JobState::inProgress : JobState::done;
        row.path = QStringLiteral("/home/user/Pictures/holiday/picture-%1.jpg").arg(i);
        row.totalSize = 1 << 20;
        // Varies from row to row but stays below totalSize, 1048576: i = 133 gives 1053227 -
        // 1048576 = 4651.
        row.finishedSize = (i * 7919) % (1 << 20);
        row.speed = 1.5e6;
        row.fileCount = 1;
        jobs.jobTable.append(row);
    }
    jobs.jobTable.notify();
    JobListModel model(jobs);
    JobCardDelegate delegate([](const QString &k) { return k; }, [] { return std::optional<QString>(); });
    QWidget window;
    window.resize(420, 900);
    // The window is declared first, so the view, its child, is destroyed before it and the window
    // does not try to delete an object on the stack.
    JobListView view(model, delegate, makeQtUiClock(), &window);
    view.resize(420, 900);
    window.show();
    // Handles the events of the first showing here, outside the timed loop.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // repaint() paints before it returns; update() would just queue the work for the event
        // loop, which is not turned while timing.
        view.viewport()->repaint();
        // A progress event: every row may have changed.
        jobs.jobTable.notify();
    }
}

void BM_SendFolderOfSmallFiles(benchmark::State &state) {
    AppInstance &app = bench::boundRemoteInstance();
    const fs::path home = qEnvironmentVariable("VELMORA_HOME").toStdString();
    const fs::path folder = home / "local" / "many";
    fs::create_directories(folder);
    for (int i = 0; i < gFiles; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << "small " << i;
    bench::addSimulatedFilePeer("fwbench", (home / "fw-peer").string());
    double busy = 0;
    int round = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1200, 800);
        auto *page = new FileManagerPage(app, {.id = QStringLiteral("fwbench"), .kind = ConnType::fileTransfer},
                                         nullptr, nullptr, &window);
        page->resize(1200, 800);
        window.show();
        FileModel &files = page->ffi().fileModel();
        while (files.remoteController.directory().path.isEmpty()) bench::pump(20);
        // Each round sends into a folder of its own, run1, run2 and so on, so files of an earlier
        // round are not in the way.
        const QString into = QStringLiteral("/home/sim/run%1").arg(++round);
        bench::await(files.remoteController.createDirWithRemote(into, true));
        bench::pump(200);
        bench::await(files.remoteController.openDirectory(into));
        // The drop starts the send; the job table tells when it is over.
        auto dropped = page->handleDragDone(QStringList{QString::fromStdString(folder.string())}, true);
        JobTable &table = files.jobController.jobTable;
        double wall = 0, gui = 0;
        // The table may still be empty here, so that test has to come before at(0). The two sums
        // cover these slices alone, not the connecting or the creation of the remote folder.
        while (table.empty() || table.at(0).state == JobState::inProgress) {
            const bench::PumpCost cost = bench::pumpMeasured(100);
            wall += cost.wallSeconds;
            gui += cost.guiCpuSeconds;
        }
        // CPU seconds of the GUI thread over wall seconds: 0.3 s of work in a 2 s send gives 0.15.
        busy = wall > 0 ? gui / wall : 0;
        if (table.at(0).state != JobState::done) state.SkipWithError("the folder was not sent");
        // Deleted while its window still stands; the pump then gives events left behind a chance
        // to be handled before the next round.
        delete page;
        bench::pump(300);
    }
    state.counters["gui_busy"] = busy;
    state.counters["files"] = gFiles;
}

} // namespace

BENCHMARK(BM_RepaintJobList)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SendFolderOfSmallFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    bench::BenchCommandLine args(argc, argv, {{"--files=", [](long n) { gFiles = int(n); }}});
    bench::SessionBenchProcess process(args.argc(), args.argv());
    bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_RepaintJobList/100000/real_time", "BM_RepaintJobList/10/real_time"}});
    return bench::runBenchmarks(args.argc(), args.argv(), &reporter);
}
