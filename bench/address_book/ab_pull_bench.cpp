// Pulling a book of 10 000 peers (100 pages and the tags) from the demo
// account server on loopback through the address-book model, against
// fetching the same pages with a bare HTTP client, in the same run. The
// model's road is measured on the direct client and through the core.
//
//   build/bin/ab_pull_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "generated_bridge/velmora_impl.h"
#include "models/ab_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "support/await_task.h"
#include "support/ratio_reporter.h"
#include "support/session_bench.h"
#include "support/signed_in_account.h"
#include "utils/http_service.h"

#include <QCoreApplication>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace velmora;
using nlohmann::json;

constexpr int kPeers = 10000;

using bench::await;

// The signed-in account's personal book holds kPeers peers tagged "Office",
// all of them loaded into the window's book before the first measurement.
struct Setup : bench::SignedInAccount {
    Setup() : SignedInAccount(account()) {
        await(ab().pullAb(ForcePullAb::listAndCurrent));
        while (ab().current().pullBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (ab().currentAbPeers().size() != kPeers) throw std::runtime_error("the book did not load");
    }
    static json account() {
        json peers = json::array();
        for (int i = 0; i < kPeers; ++i)
            peers.push_back({{"id", std::to_string(100000000 + i)},
                             {"alias", "Desk " + std::to_string(i)},
                             {"hostname", "host-" + std::to_string(i)},
                             {"platform", "Windows"},
                             {"tags", {"Office"}}});
        return {
            {"books",
             {{"personal", {{"guid", "p-bench"}, {"peers", peers}, {"tags", {{{"name", "Office"}, {"color", 1}}}}}}}}};
    }
    AbModel &ab() { return app->windowStores().abModel; }
    void useCore(bool on) {
        await(app->core().mainSetLocalOption(QStringLiteral("enable-ui-http-on-core"),
                                             on ? QString() : QStringLiteral("N")));
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void pullBook(benchmark::State &state, bool throughCore) {
    Setup &s = setup();
    s.useCore(throughCore);
    auto book = s.ab().book(QStringLiteral("My address book"));
    for (auto _ : state) {
        await(book->pullAb(true));
        if (!book->initialized || book->peers().size() != kPeers) state.SkipWithError("the pull failed");
    }
    state.counters["peers"] = double(book->peers().size());
}

void BM_PullBookDirect(benchmark::State &state) { pullBook(state, false); }
BENCHMARK(BM_PullBookDirect)->Unit(benchmark::kMillisecond);

void BM_PullBookThroughCore(benchmark::State &state) { pullBook(state, true); }
BENCHMARK(BM_PullBookThroughCore)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same 100 pages and the tags, fetched and not decoded. They are asked
// for in the encodings the app's client accepts, so that the server
// compresses the same answers for both.
void BM_BareHttpPages(benchmark::State &state) {
    Setup &s = setup();
    httplib::Client client(s.base);
    const httplib::Headers headers = s.appClientHeaders();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (int page = 1; page <= kPeers / 100; ++page) {
            auto res = client.Post("/api/ab/peers?current=" + std::to_string(page) + "&pageSize=100&ab=p-bench",
                                   headers, "", "application/json");
            if (!res || res->status != 200) state.SkipWithError("a page failed");
            else bytes += res->body.size();
        }
        auto tags = client.Post("/api/ab/tags/p-bench", headers, "", "application/json");
        if (!tags || tags->status != 200) state.SkipWithError("the tags failed");
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_BareHttpPages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    setup();
    velmora::bench::RatioReporter reporter(
        {{"BM_PullBookDirect", "BM_BareHttpPages"}, {"BM_PullBookThroughCore/iterations:2", "BM_BareHttpPages"}});
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
