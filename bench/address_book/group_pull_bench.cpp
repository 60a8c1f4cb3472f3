// Pulling 10 000 accessible devices (100 pages, beside one page each of
// device groups and users) from the demo account server on loopback through
// the accessible-devices model, against fetching the same pages with a bare
// HTTP client, in the same run. The model's road is the direct client.
//
//   build/bin/group_pull_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "models/group_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "support/await_task.h"
#include "support/ratio_reporter.h"
#include "support/session_bench.h"
#include "support/signed_in_account.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace velmora;
using nlohmann::json;

constexpr int kDevices = 10000;

using bench::await;

// The signed-in account reaches kDevices devices of the group "Office",
// all of them loaded into the window's model before the first measurement.
struct Setup : bench::SignedInAccount {
    Setup() : SignedInAccount(account()) {
        await(group().pull());
        if (group().peers.value().size() != kDevices) throw std::runtime_error("the devices did not load");
    }
    static json account() {
        json devices = json::array();
        for (int i = 0; i < kDevices; ++i)
            devices.push_back({{"id", std::to_string(100000000 + i)},
                               {"info", {{"device_name", "host-" + std::to_string(i)}, {"os", "Windows"}}},
                               {"user_name", "bench"},
                               {"device_group_name", "Office"}});
        return {{"accessible",
                 {{"device_groups", {{{"name", "Office"}}}},
                  {"users", {{{"name", "bench"}, {"status", 1}}}},
                  {"peers", devices}}}};
    }
    GroupModel &group() { return app->windowStores().groupModel; }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_PullAccessibleDevices(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        await(s.group().pull(true));
        if (s.group().peers.value().size() != kDevices || !s.group().groupLoadError.value().isEmpty())
            state.SkipWithError("the pull failed");
    }
    state.counters["devices"] = double(s.group().peers.value().size());
}
BENCHMARK(BM_PullAccessibleDevices)->Unit(benchmark::kMillisecond);

// The same pages, fetched and not decoded, in the encodings the app's
// client accepts, so that the server compresses the same answers for both.
void BM_BareHttpPages(benchmark::State &state) {
    Setup &s = setup();
    httplib::Client client(s.base);
    const httplib::Headers headers = s.appClientHeaders();
    size_t bytes = 0;
    auto fetch = [&](const std::string &target) {
        auto res = client.Get(target, headers);
        if (!res || res->status != 200) state.SkipWithError("a page failed");
        else bytes += res->body.size();
    };
    for (auto _ : state) {
        bytes = 0;
        fetch("/api/device-group/accessible?current=1&pageSize=100");
        fetch("/api/users?current=1&pageSize=100&accessible=&status=1");
        for (int page = 1; page <= kDevices / 100; ++page)
            fetch("/api/peers?current=" + std::to_string(page) + "&pageSize=100&accessible=&status=1");
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_BareHttpPages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::SessionBenchProcess process(argc, argv);
    setup();
    velmora::bench::RatioReporter reporter(
        std::vector<std::pair<std::string, std::string>>{{"BM_PullAccessibleDevices", "BM_BareHttpPages"}});
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
