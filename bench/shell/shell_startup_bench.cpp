// Process start to the main window's first show and first paint: velmora
// itself (the host's real start: core, app library, main window) against a
// minimal Qt widget program started the same way (offscreen platform, same
// environment, the same preloaded probe reporting the moments). The last
// benchmark starts the two in turns and reports their ratio as a counter,
// which a busy machine disturbs least.
//
//   build/bin/shell_startup_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string binDir() {
    return QFileInfo(QStringLiteral("/proc/self/exe"))
        .canonicalFilePath()
        .section(QLatin1Char('/'), 0, -2)
        .toStdString();
}

// Starts the program and answers the seconds until it printed the line
// ("shown" or "painted"); negative when it ended without.
double timeTo(const std::string &program, const std::string &line) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv{const_cast<char *>(program.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string out;
    char buf[64];
    double seconds = -1;
    const std::string wanted = line + "\n";
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
        if (out.find(wanted) != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

void runProgram(benchmark::State &state, const char *name, const char *line) {
    const std::string program = binDir() + "/" + name;
    for (auto _ : state) {
        const double s = timeTo(program, line);
        if (s < 0) {
            state.SkipWithError("the program ended without showing a window");
            break;
        }
        state.SetIterationTime(s);
    }
}

void BM_VelmoraFirstShown(benchmark::State &state) { runProgram(state, "velmora", "shown"); }
void BM_MinimalQtFirstShown(benchmark::State &state) { runProgram(state, "startup_probe_minimal", "shown"); }
void BM_VelmoraFirstPainted(benchmark::State &state) { runProgram(state, "velmora", "painted"); }
void BM_MinimalQtFirstPainted(benchmark::State &state) { runProgram(state, "startup_probe_minimal", "painted"); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Both programs in turns, so that a change of the machine's load during the
// run (other work starting or ending) weighs on both alike: the "ratio"
// counter is the velmora median over the minimal program's median.
void BM_FirstShownSideBySide(benchmark::State &state) {
    const std::string velmora = binDir() + "/velmora", minimal = binDir() + "/startup_probe_minimal";
    std::vector<double> ours, baseline;
    for (auto _ : state) {
        // Which one starts first changes every time.
        const bool oursFirst = ours.size() % 2 == 0;
        const double first = timeTo(oursFirst ? velmora : minimal, "shown");
        const double second = timeTo(oursFirst ? minimal : velmora, "shown");
        if (first < 0 || second < 0) {
            state.SkipWithError("a program ended without showing a window");
            break;
        }
        ours.push_back(oursFirst ? first : second);
        baseline.push_back(oursFirst ? second : first);
        state.SetIterationTime(ours.back());
    }
    if (ours.empty()) return;
    state.counters["velmora_ms"] = median(ours) * 1e3;
    state.counters["minimal_ms"] = median(baseline) * 1e3;
    state.counters["ratio"] = median(ours) / median(baseline);
}

BENCHMARK(BM_VelmoraFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_MinimalQtFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_VelmoraFirstPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_MinimalQtFirstPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FirstShownSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

int main(int argc, char **argv) {
    // Both programs start the same way, whatever the caller's platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    velmora::bench::PrivateHome home;
    const std::string probe = binDir() + "/libfirst_frame_probe.so";
    setenv("LD_PRELOAD", probe.c_str(), 1);
    const char *suffix = "/iterations:15/manual_time";
    auto name = [&](const char *n) { return std::string(n) + suffix; };
    velmora::bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {name("BM_VelmoraFirstShown"), name("BM_MinimalQtFirstShown")},
        {name("BM_VelmoraFirstPainted"), name("BM_MinimalQtFirstPainted")}});
    return velmora::bench::runBenchmarks(argc, argv, &reporter);
}
