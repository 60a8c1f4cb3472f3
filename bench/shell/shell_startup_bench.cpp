// Process start to the main window first shown, against a minimal Qt widget
// program started the same way (offscreen platform, same environment).
#include "support/ratio_reporter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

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
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2).toStdString();
}

// Starts the program and answers the seconds until it printed "shown";
// negative when it ended without.
double timeToFirstShow(const std::string &program) {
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
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
        if (out.find("shown\n") != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

void runProgram(benchmark::State &state, const char *name) {
    const std::string program = binDir() + "/" + name;
    for (auto _ : state) {
        const double s = timeToFirstShow(program);
        if (s < 0) {
            state.SkipWithError("the program ended without showing a window");
            break;
        }
        state.SetIterationTime(s);
    }
}

void BM_MainWindowFirstShown(benchmark::State &state) { runProgram(state, "startup_probe_velmora"); }
BENCHMARK(BM_MainWindowFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MinimalQtWidgetShown(benchmark::State &state) { runProgram(state, "startup_probe_minimal"); }
BENCHMARK(BM_MinimalQtWidgetShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("VELMORA_HOME", home.path().toUtf8().constData(), 1);
    benchmark::Initialize(&argc, argv);
    velmora::bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_MainWindowFirstShown/iterations:20/manual_time", "BM_MinimalQtWidgetShown/iterations:20/manual_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
