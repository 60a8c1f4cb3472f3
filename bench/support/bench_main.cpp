/*
 * Splits a program's own options from its command line, prepares the environment, and runs the
 * benchmark library on what is left. The environment functions have to run before the application
 * object and the core, which read these variables as they start.
 */
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora::bench {

BenchCommandLine::BenchCommandLine(int argc, char **argv, std::initializer_list<CountOption> options) {
    for (int i = 0; i < argc; ++i) {
        const CountOption *own = nullptr;
        for (const auto &o : options)
            if (std::strncmp(argv[i], o.prefix, std::strlen(o.prefix)) == 0) own = &o;
        // atol gives 0 for text that is no number, so "--mib=abc" and "--mib=-5" both set 1.
        if (own) own->set(std::max(1L, std::atol(argv[i] + std::strlen(own->prefix))));
        else args_.push_back(argv[i]);
    }
    // Counted before the closing null goes in, so argv[argc] is null, as in main.
    argc_ = int(args_.size());
    args_.push_back(nullptr);
}

void useOffscreenPlatform() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

PrivateHome::PrivateHome() {
    qputenv("VELMORA_HOME", home_.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    qputenv("VELMORA_KEYCHAIN", "memory");
}

int runBenchmarks(int &argc, char **argv, benchmark::BenchmarkReporter *reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace velmora::bench
