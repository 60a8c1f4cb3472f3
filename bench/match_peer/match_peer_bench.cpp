// Filtering a large peer list with the shared search rule, awaited per peer
// as the list views do, against a plain loop over the same fields.
#include "common/small_functions.h"
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include <QCoreApplication>
#include <QString>

#include <qcoro/qcorotask.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace velmora;

struct BenchPeer {
    QString id, hostname, username, alias, note;
};

const std::vector<BenchPeer> &peers() {
    static const std::vector<BenchPeer> list = [] {
        std::vector<BenchPeer> out;
        out.reserve(10000);
        for (int i = 0; i < 10000; ++i)
            out.push_back({QString::number(100000000 + i * 7919), QStringLiteral("Host-%1").arg(i),
                           QStringLiteral("User%1").arg(i % 97), i % 3 ? QStringLiteral("Desk %1").arg(i) : QString(),
                           QStringLiteral("rack %1 row %2").arg(i % 40).arg(i % 11)});
        return out;
    }();
    return list;
}

const QString kSearch = QStringLiteral("host-12");

// The filter as a list view runs it: one awaited answer per peer.
QCoro::Task<void> filterAwaited(const QString &search, PeerTabIndex tab, int &matches) {
    int n = 0;
    for (const auto &p : peers())
        if (co_await matchPeer(search, p, tab)) ++n;
    matches = n;
}

void BM_MatchPeerFilter(benchmark::State &state) {
    int matches = 0;
    for (auto _ : state) {
        auto task = filterAwaited(kSearch, PeerTabIndex::ab, matches);
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = matches;
}
BENCHMARK(BM_MatchPeerFilter)->Unit(benchmark::kMillisecond);

// The same fields, lower-cased and searched in a plain loop.
void BM_PlainLoopFilter(benchmark::State &state) {
    int matches = 0;
    for (auto _ : state) {
        int n = 0;
        for (const auto &p : peers())
            if (p.id.toLower().contains(kSearch) || p.hostname.toLower().contains(kSearch) ||
                p.username.toLower().contains(kSearch) || p.alias.toLower().contains(kSearch) ||
                p.note.toLower().contains(kSearch))
                ++n;
        matches = n;
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = matches;
}
BENCHMARK(BM_PlainLoopFilter)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::pair<std::string, std::string>> pairs{{"BM_MatchPeerFilter", "BM_PlainLoopFilter"}};
    velmora::bench::RatioReporter reporter(pairs);
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
