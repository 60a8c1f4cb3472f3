// The incoming transfer log with 10 000 rows against the same with 10, in
// the same run: one transfer report of a row already logged, and one
// repaint of the log page showing the connection.
//   build/bin/cm_log_bench
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include "desktop/file_transfer/file_transfer_log_page.h"
#include "models/cm_file_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "platform/app_instance.h"

#include <QImage>
#include <QListView>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>

using namespace velmora;

namespace {

// Times the same work on two file-transfer connections that differ in how many rows they have
// logged, 10 or 10 000. One fixture, built on first use, holds both logs and the page for all four
// cases. Each case first makes its connection current, outside the timed loop, then repeats a
// report or a repaint. Reports reuse an id already logged.
constexpr qint64 kSmall = 1, kLarge = 2;

nlohmann::ordered_json transferEvent(qint64 connId, qint64 jobId, qint64 finished) {
    // The job goes into the event as a JSON string, not as a nested object, hence the dump below.
    const nlohmann::json job{{"connId", connId},
                             {"id", jobId},
                             {"dataSource", "/srv/file.bin"},
                             {"totalSize", 1 << 20},
                             {"finishedSize", finished},
                             {"transferred", finished}};
    return {{"name", "cm_file_transfer_log"}, {"transfer", job.dump()}};
}

struct Fixture {
    // Declared before model, whose initializer reads it; members are initialized in declaration
    // order.
    AppInstance &app = bench::boundMainInstance();
    CmFileModel &model = app.globalFFI().cmFileModel();
    std::unique_ptr<FileTransferLogPage> page;
    QImage frame{400, 480, QImage::Format_ARGB32_Premultiplied};

    Fixture() {
        for (qint64 id : {kSmall, kLarge}) {
            Client c;
            c.id = id;
            c.name = QStringLiteral("Files");
            c.isFileTransfer = true;
            app.globalFFI().serverModel().addConnection(QString::fromStdString(c.toJson().dump()));
            model.updateCurrentClientId(id);
        }
        // Ids run from 1, so the highest id equals the number of reports sent: 10 here, 10 000
        // below.
        for (qint64 i = 1; i <= 10; ++i) model.onFileTransferLog(transferEvent(kSmall, i, 10));
        for (qint64 i = 1; i <= 10'000; ++i) model.onFileTransferLog(transferEvent(kLarge, i, 10));
        page = std::make_unique<FileTransferLogPage>(app);
        page->resize(400, 480);
        page->show();
        bench::pump(20);
    }
    void show(qint64 connId) {
        model.updateCurrentClientId(connId);
        bench::pump(5);
    }
};

Fixture &fixture() {
    // Never deleted, so the page is not destroyed during static destruction, after the process
    // object in main has gone.
    static Fixture *f = new Fixture;
    return *f;
}

void report(benchmark::State &state, qint64 connId, qint64 lastId) {
    Fixture &f = fixture();
    f.show(connId);
    // Starts above the 10 logged by the fixture and grows before each call, so the reports carry
    // 101, 102 and so on, never the same progress twice in a row.
    qint64 finished = 100;
    for (auto _ : state) f.model.onFileTransferLog(transferEvent(connId, lastId, ++finished));
}

void repaint(benchmark::State &state, qint64 connId) {
    Fixture &f = fixture();
    f.show(connId);
    for (auto _ : state) {
        QPainter painter(&f.frame);
        // Draws synchronously into the reused image, so neither the event loop nor an image
        // allocation is part of the time.
        f.page->list()->viewport()->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(f.frame.constBits());
    }
}

// The last argument must stay an id the fixture logged for that connection.
void BM_ReportInto10000Rows(benchmark::State &state) { report(state, kLarge, 10'000); }
void BM_ReportInto10Rows(benchmark::State &state) { report(state, kSmall, 10); }
void BM_Repaint10000Rows(benchmark::State &state) { repaint(state, kLarge); }
void BM_Repaint10Rows(benchmark::State &state) { repaint(state, kSmall); }
BENCHMARK(BM_ReportInto10000Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportInto10Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint10000Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint10Rows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // Comes first because the fixture, created once a case runs, needs it for its widgets.
    bench::SessionBenchProcess process(argc, argv);
    // The names must equal the registered function names; each pair puts the large log before the
    // small one.
    const std::vector<std::pair<std::string, std::string>> pairs{{"BM_ReportInto10000Rows", "BM_ReportInto10Rows"},
                                                                 {"BM_Repaint10000Rows", "BM_Repaint10Rows"}};
    velmora::bench::RatioReporter reporter(pairs);
    return bench::runBenchmarks(argc, argv, &reporter);
}
