// Verifying an archive streamed from the loopback feed (TLS, the reader's
// chunks, SHA-256) against hashing the same file straight from disk, in the
// same run. The archive is a sparse file, so the run needs no disk space;
// "peak_growth_kib" is how much the process's peak memory grew during the
// verifications (the feed server's buffers included, as it runs in this
// process): a few chunks, the same for any archive size.
//   update_feed_bench [--mib=N]   (default 256)
#include "servers/test_ca.h"
#include "servers/update_feed_service.h"
#include "support/await_task.h"
#include "support/bench_main.h"
#include "support/ratio_reporter.h"
#include "update_feed.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace velmora;

long gMib = 256;

long peakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct Fixture {
    Fixture() {
        archivePath = folder.filePath(QStringLiteral("archive.zip")).toStdString();
        QFile f(QString::fromStdString(archivePath));
        f.open(QIODevice::WriteOnly);
        f.resize(qint64(gMib) << 20);
        f.close();
        server = std::make_unique<servers::UpdateFeedService>(servers::UpdateFeedOptions{
            folder.path().toStdString(), servers::TlsIdentity{certs.certificatePem, certs.privateKeyPem}, {}});
        server->start();
        server->publishFile("1.4.7-r1", "linux-x86_64", archivePath);
    }
    testing::TestCertificates certs = testing::makeTestCertificates();
    QTemporaryDir folder;
    std::string archivePath;
    std::unique_ptr<servers::UpdateFeedService> server;
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

QCoro::Task<host::TarrowUpdateFeed::Result> verify(const Fixture &f) {
    host::TarrowUpdateFeed feed(QString::fromStdString(f.server->baseUrl()),
                                QString::fromStdString(f.server->publicKeyBase64()), QStringLiteral("1.4.6-r1"),
                                host::NoRedirect{}, host::FeedTrust{QByteArray::fromStdString(f.certs.caPem)},
                                QStringLiteral("linux-x86_64"));
    co_return co_await feed.check(true);
}

void BM_HashFromDisk(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(servers::UpdateFeedService::sha256OfFile(f.archivePath));
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(gMib) << 20));
}
BENCHMARK(BM_HashFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyFromFeed(benchmark::State &state) {
    Fixture &f = fixture();
    bench::await(verify(f)); // the first TLS session and the file's pages
    const long before = peakKib();
    for (auto _ : state) {
        const auto result = bench::await(verify(f));
        if (!result.newer) state.SkipWithError("the feed did not verify");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(gMib) << 20));
    state.counters["peak_growth_kib"] = double(peakKib() - before);
}
BENCHMARK(BM_VerifyFromFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    bench::BenchCommandLine line(argc, argv, {{"--mib=", [](long n) { gMib = n; }}});
    bench::useOffscreenPlatform();
    QCoreApplication app(line.argc(), line.argv());
    bench::RatioReporter reporter(
        std::vector<std::pair<std::string, std::string>>{{"BM_VerifyFromFeed/real_time", "BM_HashFromDisk/real_time"}});
    return bench::runBenchmarks(line.argc(), line.argv(), &reporter);
}
