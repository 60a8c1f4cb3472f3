// One frame of the peer browser with 10 000 records: a typed search matched
// and sorted, the cards of a 1280 x 800 list laid out and painted offscreen,
// against a bare sort of the same records by id in the same run; and one
// keystroke in the remote-ID field: the 10 000 merged peers matched and the
// offered rows laid out, against a bare substring scan of their ids.
//   build/bin/peers_bench
#include "models/native_model.h"
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include "desktop/peers/all_peers_loader.h"
#include "desktop/peers/autocomplete_peer_tile.h"
#include "desktop/peers/peers_view.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"

#include <QCoreApplication>

#include <QImage>
#include <QLayout>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

constexpr int kRecords = 10'000;

PeerList makeRecords() {
    PeerList out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        auto p = std::make_shared<Peer>();
        p->id = QString::number(100'000'000 + (i * 7919) % 900'000'000);
        p->hostname = QStringLiteral("Host-%1").arg(i);
        p->username = QStringLiteral("user%1").arg(i % 97);
        if (i % 3 == 0) p->alias = QStringLiteral("Desk %1").arg(i);
        p->platform = i % 2 ? QStringLiteral("Linux") : QStringLiteral("Windows");
        p->online = i % 4 == 0;
        out << p;
    }
    return out;
}

struct Fixture {
    AppInstance &app = bench::boundMainInstance();
    PeerList records = makeRecords();
    std::unique_ptr<Peers> store;
    std::unique_ptr<PeersView> view;
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};

    Fixture() {
        store = std::make_unique<Peers>(
            app.platformFFI(), app.core(), [this] { return std::optional<PeerList>(records); },
            QStringLiteral("load_fav_peers"), QStringLiteral("bench peer"));
        app.windowStores().peerBrowser.sort().set(QStringLiteral("Remote Host"));
        view = std::make_unique<PeersView>(app, PeerTabIndex::fav, store.get(), PeerFilter{}, makeQtUiClock());
        view->resize(1280, 800);
        view->show();
        store->updatePeers(EventMap::object());
        bench::pump(50);
    }
};

// Lives to the end of the process: its widgets must not outlive the
// application object in a static destructor.
Fixture &fixture() {
    static Fixture *f = new Fixture;
    return *f;
}

// A search typed, matched, sorted, laid out and painted: one frame.
void BM_SearchSortLayOutPaint(benchmark::State &state) {
    Fixture &f = fixture();
    PeerBrowserChoices &choices = f.app.windowStores().peerBrowser;
    const QString searches[] = {QStringLiteral("host-1"), QStringLiteral("host-2")};
    int turn = 0;
    for (auto _ : state) {
        choices.searchText.set(searches[turn++ % 2]);
        f.view->listView()->doItemsLayout();
        QPainter painter(&f.frame);
        f.view->listView()->viewport()->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(f.frame.constBits());
    }
    state.counters["shown"] = double(f.view->shownPeers().size());
    choices.searchText.set({});
}
BENCHMARK(BM_SearchSortLayOutPaint)->Unit(benchmark::kMillisecond);

// The same records copied and sorted by id, nothing else.
void BM_BareSortById(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        std::vector<PeerRef> copy(f.records.begin(), f.records.end());
        std::sort(copy.begin(), copy.end(), [](const PeerRef &a, const PeerRef &b) { return a->id < b->id; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_BareSortById)->Unit(benchmark::kMillisecond);

// One keystroke in the ID field: the merged peers matched, their rows made
// and laid out in the list under the field.
void BM_AutocompleteMatchLayOut(benchmark::State &state) {
    Fixture &f = fixture();
    static QWidget *window = [] {
        auto *w = new QWidget;
        w->resize(400, 300);
        w->show();
        return w;
    }();
    static AutocompleteList *list = new AutocompleteList(window);
    const QString typed[] = {QStringLiteral("host-12"), QStringLiteral("host-34")};
    int turn = 0;
    size_t shown = 0;
    for (auto _ : state) {
        const PeerList offers = matchAutocompletePeers(f.records, typed[turn++ % 2]);
        list->show(f.app, offers, false, [](PeerRef) {});
        list->setGeometry(0, 0, 319, 200);
        list->layout()->activate();
        shown = offers.size();
    }
    state.counters["offered"] = double(shown);
    bench::pump(10);
}
BENCHMARK(BM_AutocompleteMatchLayOut)->Unit(benchmark::kMillisecond);

// The ids of the same records scanned for the typed text, nothing else.
void BM_BareIdSubstringScan(benchmark::State &state) {
    Fixture &f = fixture();
    const QString typed[] = {QStringLiteral("12"), QStringLiteral("34")};
    int turn = 0;
    for (auto _ : state) {
        int found = 0;
        const QString &text = typed[turn++ % 2];
        for (const PeerRef &p : f.records) found += p->id.contains(text) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BareIdSubstringScan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    bench::SessionBenchProcess process(argc, argv);
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"BM_SearchSortLayOutPaint", "BM_BareSortById"}, {"BM_AutocompleteMatchLayOut", "BM_BareIdSubstringScan"}};
    velmora::bench::RatioReporter reporter(pairs);
    return bench::runBenchmarks(argc, argv, &reporter);
}
