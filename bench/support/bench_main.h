// What every benchmark program's main does around its benchmarks: take its
// own "--name=N" options off the command line, choose the offscreen
// platform, give the process a private home, and run the benchmarks named
// on the command line.
#pragma once

#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <vector>

namespace benchmark {
class BenchmarkReporter;
}

namespace velmora::bench {

// A program option "--name=N" (N a whole number, at least 1).
struct CountOption {
    const char *prefix; // "--entries="
    std::function<void(long)> set;
};

// The command line without the program's own options, each of which went to
// its setter: what is left is for the application object and the benchmark
// library.
class BenchCommandLine {
public:
    BenchCommandLine(int argc, char **argv, std::initializer_list<CountOption> options);
    int &argc() { return argc_; }
    char **argv() { return args_.data(); }

private:
    std::vector<char *> args_;
    int argc_ = 0;
};

// The offscreen platform, unless the caller chose one.
void useOffscreenPlatform();

// A state folder, runtime folder and keychain of the process's own, for the
// life of the object: the stand-in core, and every program started meanwhile,
// touch nothing of the user's.
class PrivateHome {
public:
    PrivateHome();

private:
    QTemporaryDir home_, runtime_;
};

// Runs the benchmarks named on the command line, through reporter when given.
int runBenchmarks(int &argc, char **argv, benchmark::BenchmarkReporter *reporter = nullptr);

} // namespace velmora::bench
