// The table of a file pane over a large folder, offscreen, against a plain
// QListView over a QStringListModel of the same names in the same run:
// showing a new listing, and scrolling from top to bottom by viewport steps
// (each step one painted frame: the time is the mean frame, p99 and worst
// frame are counters). Applying
// a search text to the names is measured against QStringList::filter.
//   build/bin/file_list_bench [--entries=100000]
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include "desktop/file_transfer/file_list_header.h"
#include "desktop/file_transfer/file_list_model.h"
#include "desktop/file_transfer/file_list_view.h"
#include "models/file_controller.h"
#include "platform/clock.h"

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace velmora;

namespace {

int gEntries = 100000;
constexpr QSize kViewport(800, 600);

QList<std::shared_ptr<Entry>> listing() {
    std::mt19937 gen(5);
    QList<std::shared_ptr<Entry>> out;
    out.reserve(gEntries);
    for (int i = 0; i < gEntries; ++i) {
        auto e = std::make_shared<Entry>();
        e->entryType = i % 10 == 0 ? 0 : 4;
        e->name = QStringLiteral("item-%1-%2.bin").arg(gen() % 1000000).arg(i);
        e->size = qint64(gen() % 10000000);
        e->modifiedTime = qint64(gen() % 2000000000);
        out.append(std::move(e));
    }
    return out;
}

QStringList namesOf(const QList<std::shared_ptr<Entry>> &entries) {
    QStringList out;
    out.reserve(entries.size());
    for (const auto &e : entries) out.append(e->name);
    return out;
}

// One frame of the view as the window would paint it.
void paintFrame(QAbstractItemView &view) {
    static QPixmap target(kViewport);
    view.viewport()->render(&target);
}

// The pane's table, sized and shown offscreen.
struct Pane {
    FileListModel model;
    SelectedItems selection{true};
    ColumnWidths widths;
    FileListView view{model, selection, widths, makeQtUiClock(), 500};
    Pane() {
        widths.followWindowWidth(kViewport.width() * 2);
        view.resize(kViewport);
        view.show();
    }
};

struct Plain {
    QStringListModel model;
    QListView view;
    Plain() {
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.resize(kViewport);
        view.show();
    }
};

template <typename Show> void showListing(benchmark::State &state, QAbstractItemView &view, Show show) {
    for (auto _ : state) {
        show();
        // The layout a view defers to the next turn belongs to the measure.
        view.doItemsLayout();
        paintFrame(view);
    }
}

void BM_ShowListing_Plain(benchmark::State &state) {
    Plain p;
    const QStringList names = namesOf(listing());
    showListing(state, p.view, [&] { p.model.setStringList(names); });
}

void BM_ShowListing_Pane(benchmark::State &state) {
    Pane p;
    const auto entries = listing();
    showListing(state, p.view, [&] { p.model.setListing(entries); });
}

// Top to bottom by viewport steps; every step is a frame.
void scrollThrough(benchmark::State &state, QAbstractItemView &view) {
    std::vector<double> frames;
    view.doItemsLayout();
    QCoreApplication::processEvents();
    QScrollBar *bar = view.verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(0);
        const int step = std::max(1, bar->pageStep());
        double passMs = 0;
        int passFrames = 0;
        for (int value = 0; value <= bar->maximum(); value += step) {
            const auto start = std::chrono::steady_clock::now();
            bar->setValue(value);
            paintFrame(view);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            frames.push_back(ms);
            passMs += ms;
            ++passFrames;
        }
        // The time of one frame: the two views need different numbers of
        // steps for the same names.
        state.SetIterationTime(passMs / 1000.0 / std::max(1, passFrames));
    }
    std::sort(frames.begin(), frames.end());
    if (frames.empty()) return;
    state.counters["p99_ms"] = frames[size_t(double(frames.size() - 1) * 0.99)];
    state.counters["worst_ms"] = frames.back();
    state.counters["frames"] = double(frames.size());
}

void BM_Scroll_Plain(benchmark::State &state) {
    Plain p;
    p.model.setStringList(namesOf(listing()));
    // Pixel steps, as the pane scrolls, so both move by the same distance.
    p.view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    scrollThrough(state, p.view);
}

void BM_Scroll_Pane(benchmark::State &state) {
    Pane p;
    p.model.setListing(listing());
    scrollThrough(state, p.view);
}

void BM_Search_StringListFilter(benchmark::State &state) {
    const QStringList names = namesOf(listing());
    for (auto _ : state) benchmark::DoNotOptimize(names.filter(QStringLiteral("77"), Qt::CaseSensitive));
}

void BM_Search_Pane(benchmark::State &state) {
    FileListModel model;
    model.setListing(listing());
    bool flip = false;
    for (auto _ : state) {
        // Alternate, so that each round really filters again.
        model.setSearchText(flip ? QStringLiteral("77") : QStringLiteral("7"));
        flip = !flip;
        benchmark::DoNotOptimize(model.rowCount());
    }
}

} // namespace

BENCHMARK(BM_ShowListing_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowListing_Pane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scroll_Plain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Scroll_Pane)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Search_StringListFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Pane)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    bench::useOffscreenPlatform();
    bench::BenchCommandLine args(argc, argv, {{"--entries=", [](long n) { gEntries = int(n); }}});
    QApplication app(args.argc(), args.argv());
    bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_ShowListing_Pane/real_time", "BM_ShowListing_Plain/real_time"},
        {"BM_Scroll_Pane/iterations:3/manual_time", "BM_Scroll_Plain/iterations:3/manual_time"},
        {"BM_Search_Pane/real_time", "BM_Search_StringListFilter/real_time"}});
    return bench::runBenchmarks(args.argc(), args.argv(), &reporter);
}
