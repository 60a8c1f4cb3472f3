// File transfer through the stand-in, each against a plain baseline in the
// same run: listing and sorting a 100 000-entry folder of the peer against a
// std::filesystem walk with lstat and a sort by name; re-sorting by each key;
// uploading a large file against a plain copy in 1 MiB chunks on the same disk.
//   build/bin/file_transfer_bench [--upload_mib=1024] [--entries=100000]
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include "generated_bridge/velmora_impl.h"
#include "models/file_fetcher.h"
#include "models/native_model.h"
#include "platform/app_instance.h"

#include <QCoreApplication>
#include <QObject>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Times listing, sorting and uploading over one session to a simulated peer, next to plain
// file-system work on the same disk. setUp fills one Bench, connects it and creates the big
// folder; the benchmarks then share it through gBench. A peer operation sends its request and
// turns the Qt event loop in runUntil, while the stream listener completes a fetch, counts a
// listing or records a job's end, and that change ends the wait. So setUp has to finish before the
// benchmarks run.
int gEntries = 100000;
long gUploadMiB = 1024;

// A file-transfer session to a peer whose disk is a folder of the bench home.
struct Bench {
    VelmoraImpl *impl = nullptr;
    QUuid sid = QUuid::createUuid();
    QObject context;
    StreamSubscription sub;
    std::unique_ptr<FileFetcher> fetcher;
    fs::path sandbox, big, local;
    std::optional<nlohmann::json> jobEnd;
    int listings = 0; // file_dir events seen
    bool connected = false;
    bool decode = true; // hand listings to the fetcher
};
Bench *gBench = nullptr;

// Tests done before turning the loop, so a condition already met returns at once. There is no time
// limit: done must be something that a handled event will make true.
void runUntil(const std::function<bool()> &done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void setUp() {
    auto *b = new Bench;
    gBench = b;
    AppInstance &app = bench::boundRemoteInstance();
    b->impl = &app.platformFFI().ffiBind();
    const fs::path home = qEnvironmentVariable("VELMORA_HOME").toStdString();
    b->sandbox = home / "peer-disk";
    b->local = home / "local";
    fs::create_directories(b->local);
    bench::addSimulatedFilePeer("ftbench", b->sandbox.string());
    b->impl->sessionAddSync(b->sid, "ftbench", true, false, false, false, false, QString(), false, QString(), false,
                            std::nullopt);
    auto stream = b->impl->sessionStart(b->sid, "ftbench");
    // Made before the listener below, which uses the fetcher when a listing arrives.
    b->fetcher = std::make_unique<FileFetcher>(*b->impl, [sid = b->sid] { return sid; });
    b->sub = stream.listen(
        &b->context,
        [b](EventToUI item) {
            auto *ev = std::get_if<EventToUI::Event>(&item.value);
            // "close" is bare text, not JSON, and parse would throw on it, so it is dropped first.
            if (!ev || ev->field0 == QLatin1String("close")) return;
            const auto e = nlohmann::json::parse(ev->field0.toStdString());
            const std::string name = e.value("name", "");
            if (name == "connection_route") b->connected = true;
            // Counted even when decoding is off, which lets BM_CoreListingOnly wait on the counter
            // alone.
            if (name == "file_dir") ++b->listings;
            if (name == "file_dir" && b->decode)
                b->fetcher->tryCompleteTask(QString::fromStdString(e["value"].get<std::string>()),
                                            QStringLiteral("false"));
            // A failed job ends the wait too; the upload benchmark tells the two apart by the
            // name.
            if (name == "job_done" || name == "job_error") b->jobEnd = e;
        },
        [](std::exception_ptr) {}, [] {});
    runUntil([b] { return b->connected; });
    // The big folder: empty files with varied names.
    b->big = b->sandbox / "home" / "sim" / "big";
    fs::create_directories(b->big);
    for (int i = 0; i < gEntries; ++i) {
        // 7919 is prime, so with the default 100000 entries each number from 0 to 99999 comes up
        // once, out of order: i = 1 gives f7919.txt, i = 3 gives f23757.bin. A count divisible by
        // 7919 would repeat names and leave fewer files.
        const std::string name = "f" + std::to_string((i * 7919) % gEntries) + (i % 3 ? ".txt" : ".bin");
        ::close(::open((b->big / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
}

// Needs decode to be on, as the fetch is completed by the listener handing over the listing.
FileDirectory listBig() {
    std::optional<FileDirectory> out;
    // The result goes in as a parameter, not a capture: this lambda object is gone after the
    // statement, while the suspended coroutine keeps its parameters in its own frame.
    auto task = [](std::optional<FileDirectory> &o) -> QCoro::Task<void> {
        o = co_await gBench->fetcher->fetchDirectory("/home/sim/big", false, false);
    }(out);
    runUntil([&] { return out.has_value(); });
    return *out;
}

void BM_ListAndSortThroughStandIn(benchmark::State &state) {
    for (auto _ : state) {
        FileDirectory d = listBig();
        d.format(false, SortBy::name, true);
        benchmark::DoNotOptimize(d.entries.size());
    }
}

// The core's share: the request and the listing's event, not decoded.
void BM_CoreListingOnly(benchmark::State &state) {
    gBench->decode = false;
    for (auto _ : state) {
        // Read before the request goes out, so that the answer shows as an increase.
        const int before = gBench->listings;
        auto read = gBench->impl->sessionReadRemoteDir(gBench->sid, "/home/sim/big", false);
        runUntil([before] { return gBench->listings > before; });
    }
    // The benchmarks that call listBig after this one depend on it.
    gBench->decode = true;
}

void BM_PlainWalkLstatSort(benchmark::State &state) {
    for (auto _ : state) {
        struct Item {
            std::string lower;
            std::string name;
            struct stat st;
        };
        std::vector<Item> items;
        for (const auto &e : fs::directory_iterator(gBench->big)) {
            Item it;
            it.name = e.path().filename().string();
            ::lstat(e.path().c_str(), &it.st);
            // The lower-case key is made once per entry, so the sort's comparisons work on ready
            // strings.
            it.lower = it.name;
            std::transform(it.lower.begin(), it.lower.end(), it.lower.begin(), ::tolower);
            items.push_back(std::move(it));
        }
        std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.lower < b.lower; });
        benchmark::DoNotOptimize(items.size());
    }
}

void BM_ResortByKey(benchmark::State &state) {
    FileDirectory d = listBig();
    d.format(false);
    const SortBy key = SortBy(state.range(0));
    bool ascending = true;
    for (auto _ : state) {
        d.changeSortStyle(key, ascending);
        // Turning the direction each round keeps the sort from being handed a list already in the
        // wanted order.
        ascending = !ascending;
        benchmark::DoNotOptimize(d.entries.size());
    }
    state.SetLabel(sortByText(key).toStdString());
}

// The file is written at the first call and shared by both copy benchmarks, which call this before
// their timed loops. The default size is 1024 chunks, 1 GiB.
fs::path uploadSource() {
    static const fs::path path = [] {
        const fs::path p = gBench->local / "upload.bin";
        std::vector<char> chunk(1 << 20);
        // Keeps the low byte of the product shifted right by 24 bits: i = 1 gives 0x9E, i = 2
        // gives 0x3C.
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 2654435761u >> 24);
        std::ofstream out(p, std::ios::binary);
        for (long i = 0; i < gUploadMiB; ++i) out.write(chunk.data(), std::streamsize(chunk.size()));
        return p;
    }();
    return path;
}

void BM_UploadThroughStandIn(benchmark::State &state) {
    const fs::path src = uploadSource();
    const fs::path target = gBench->sandbox / "home" / "sim" / "upload.bin";
    int id = 1 << 20;
    for (auto _ : state) {
        fs::remove(target);
        // An end left over from the round before would satisfy the wait at once.
        gBench->jobEnd.reset();
        auto send = gBench->impl->sessionSendFiles(gBench->sid, ++id, QString::fromStdString(src.string()),
                                                   "/home/sim/upload.bin", 0, false, false, false);
        runUntil([] { return gBench->jobEnd.has_value(); });
        if ((*gBench->jobEnd)["name"] != "job_done") state.SkipWithError("the upload failed");
    }
    // Three rounds of 1024 MiB make 3221225472 bytes, so the product starts from a 64-bit value.
    state.SetBytesProcessed(int64_t(state.iterations()) * gUploadMiB * (1 << 20));
    fs::remove(target);
}

void BM_PlainCopy1MiBChunks(benchmark::State &state) {
    const fs::path src = uploadSource();
    const fs::path target = gBench->sandbox / "home" / "sim" / "plain.bin";
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        fs::remove(target);
        int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
            if (::write(out, buf.data(), size_t(n)) != n) state.SkipWithError("write failed");
        ::close(in);
        ::close(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * gUploadMiB * (1 << 20));
    fs::remove(target);
}

} // namespace

BENCHMARK(BM_PlainWalkLstatSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreListingOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListAndSortThroughStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResortByKey)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy1MiBChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadThroughStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv) {
    bench::BenchCommandLine args(
        argc, argv,
        {{"--upload_mib=", [](long n) { gUploadMiB = n; }}, {"--entries=", [](long n) { gEntries = int(n); }}});
    bench::SessionBenchProcess process(args.argc(), args.argv());
    // Comes after the options are read, as it creates gEntries files.
    setUp();
    // The names must match the ones the library builds: UseRealTime adds /real_time, and
    // Iterations(3) puts /iterations:3 before it.
    bench::RatioReporter reporter(
        {{"BM_ListAndSortThroughStandIn/real_time", "BM_PlainWalkLstatSort/real_time"},
         {"BM_UploadThroughStandIn/iterations:3/real_time", "BM_PlainCopy1MiBChunks/iterations:3/real_time"}});
    return bench::runBenchmarks(args.argc(), args.argv(), &reporter);
}
