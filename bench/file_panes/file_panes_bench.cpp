// A pane's refresh of a large folder with everything selected (paths,
// sort, the selection carried over to the new entries) against the bare sort
// of the same listing, in the same run.
//   build/bin/file_panes_bench [--entries=100000]
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include "models/file_controller.h"
#include "models/file_records.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;

namespace {

int gEntries = 100000;

// A folder as the core lists it: mixed folders and files, names in no order.
FileDirectory freshListing() {
    std::mt19937 gen(11);
    FileDirectory d;
    d.path = QStringLiteral("/home/sim/big");
    d.entries.reserve(gEntries);
    for (int i = 0; i < gEntries; ++i) {
        auto e = std::make_shared<Entry>();
        e->entryType = i % 10 == 0 ? 0 : 4;
        // Unique, as the names of one folder are.
        e->name = QStringLiteral("item-%1-%2.%3").arg(gen() % 1000000).arg(i).arg(i % 7 == 0 ? "txt" : "bin");
        e->size = qint64(gen() % 100000);
        e->modifiedTime = qint64(gen() % 2000000000);
        d.entries.append(std::move(e));
    }
    return d;
}

// A copy with entries of its own, as a new read of the same folder gives.
FileDirectory copyOf(const FileDirectory &d) {
    FileDirectory out;
    out.path = d.path;
    out.entries.reserve(d.entries.size());
    for (const auto &e : d.entries) out.entries.append(std::make_shared<Entry>(*e));
    return out;
}

void BM_BareSort(benchmark::State &state) {
    const FileDirectory source = freshListing();
    FileDirectory listing;
    for (auto _ : state) {
        state.PauseTiming();
        listing = copyOf(source); // the last one is freed outside the measure
        state.ResumeTiming();
        listing.changeSortStyle(SortBy::name, true);
        benchmark::DoNotOptimize(listing.entries.data());
    }
}

void BM_RefreshAllSelected(benchmark::State &state) {
    FileDirectory shown = freshListing();
    shown.format(false, SortBy::name, true);
    const FileDirectory source = freshListing();
    SelectedItems selection(true);
    FileDirectory listing;
    for (auto _ : state) {
        state.PauseTiming();
        selection.selectAll(shown.entries);
        listing = copyOf(source); // the last one is freed outside the measure
        state.ResumeTiming();
        prepareListing(listing, false, SortBy::name, true, selection);
        benchmark::DoNotOptimize(selection.items().data());
        state.PauseTiming();
        if (selection.items().size() != shown.entries.size()) state.SkipWithError("the selection was not kept");
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_BareSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshAllSelected)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    bench::BenchCommandLine args(argc, argv, {{"--entries=", [](long n) { gEntries = int(n); }}});
    QCoreApplication app(args.argc(), args.argv());
    bench::RatioReporter reporter(
        std::vector<std::pair<std::string, std::string>>{{"BM_RefreshAllSelected/real_time", "BM_BareSort/real_time"}});
    return bench::runBenchmarks(args.argc(), args.argv(), &reporter);
}
