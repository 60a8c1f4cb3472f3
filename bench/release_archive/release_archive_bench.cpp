// Unpacking a release archive (the updater's checks on every entry, zip
// inflation, writing the files) against copying the same unpacked tree, in
// the same run. The archive holds 2000 files of 50 MiB in all, in a few
// folders, as a release with its plugins and resources does.
//   release_archive_bench [--files=N] [--mib=N]
#include "release_archive.h"
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Defaults that main() may replace from the command line. The fixture reads them when it is first
// used, so they have to be final before a benchmark runs.
long gFiles = 2000;
long gMib = 50;

struct Fixture {
    Fixture() {
        archivePath = folder.filePath(QStringLiteral("release.zip"));
        archive *a = archive_write_new();
        archive_write_set_format_zip(a);
        archive_write_set_options(a, "zip:compression-level=1");
        archive_write_open_filename(a, QFile::encodeName(archivePath).constData());
        // The fixed seed gives the same noise in every run, which keeps the archives comparable
        // between runs.
        std::mt19937 random(7);
        // Integer division: 52,428,800 / 2000 gives 26,214 bytes per file and leaves 800 bytes
        // out.
        const size_t each = size_t(gMib << 20) / size_t(gFiles);
        std::string data(each, '\0');
        // Even files step through 23 letters by 7, so file 0 begins a, h, o, v, f and repeats
        // after 23 bytes. Odd files take the low byte of each random number.
        for (long i = 0; i < gFiles; ++i) {
            // Half text-like (compresses), half noise (does not).
            for (size_t k = 0; k < each; ++k) data[k] = i % 2 ? char(random()) : char('a' + (k * 7 + i) % 23);
            // Spreads the files over 20 folders. File 45 becomes part5/file45.bin, and 2000 files
            // make 100 per folder.
            const std::string name = "part" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin";
            archive_entry *entry = archive_entry_new();
            archive_entry_set_pathname(entry, name.c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size goes into the entry before its header is written, and must equal the number
            // of bytes written after it.
            archive_entry_set_size(entry, la_int64_t(each));
            archive_write_header(a, entry);
            archive_write_data(a, data.data(), data.size());
            archive_entry_free(entry);
        }
        // Closing writes the zip's central directory, so it has to happen before the archive is
        // unpacked below.
        archive_write_close(a);
        archive_write_free(a);
        tree = folder.filePath(QStringLiteral("tree")).toStdString();
        unpackTo(tree);
    }
    // The unpacker works in the current directory, which belongs to the whole process. It is
    // therefore switched to the target and then set back, so that later relative paths keep their
    // meaning.
    void unpackTo(const std::string &target) const {
        fs::create_directories(target);
        const fs::path back = fs::current_path();
        fs::current_path(target);
        host::unpackIntoCurrentDirectory(archivePath);
        fs::current_path(back);
    }
    // Holds the archive, the tree and both targets, and removes what is left of them when
    // destroyed. Being declared first, it outlives the other members.
    QTemporaryDir folder;
    QString archivePath;
    std::string tree;
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_CopyUnpackedTree(benchmark::State &state) {
    Fixture &f = fixture();
    const std::string target = f.folder.filePath(QStringLiteral("copy")).toStdString();
    for (auto _ : state) {
        // The target does not exist at this point, so each iteration creates the whole tree anew.
        // Removing it happens with the clock paused.
        fs::copy(f.tree, target, fs::copy_options::recursive);
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(gMib) << 20));
}
BENCHMARK(BM_CopyUnpackedTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnpackArchive(benchmark::State &state) {
    Fixture &f = fixture();
    const std::string target = f.folder.filePath(QStringLiteral("unpacked")).toStdString();
    for (auto _ : state) {
        // The target's creation and the two directory changes are timed along with the unpacking.
        f.unpackTo(target);
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(gMib) << 20));
}
BENCHMARK(BM_UnpackArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // Takes out this program's own options and sets the globals before anything builds the
    // fixture. The later calls use the argument list held by line, not the one main() received.
    bench::BenchCommandLine line(argc, argv,
                                 {{"--files=", [](long n) { gFiles = n; }}, {"--mib=", [](long n) { gMib = n; }}});
    QCoreApplication app(line.argc(), line.argv());
    bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_UnpackArchive/real_time", "BM_CopyUnpackedTree/real_time"}});
    return bench::runBenchmarks(line.argc(), line.argv(), &reporter);
}
