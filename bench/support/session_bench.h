// What the session benchmarks share: the process set-up (offscreen
// platform, a private home, the stand-in core started), a window instance
// bound to the core, simulated peers, session pages showing them, and an
// event pump that sleeps while nothing is due.
#pragma once

#include <QString>

#include <memory>
#include <string>

class QWidget;

namespace benchmark {
class BenchmarkReporter;
}

namespace velmora {
class AppInstance;
class RemotePage;
} // namespace velmora

namespace velmora::bench {

// Made first in a benchmark's main: the environment, the application
// object and the running core, for the life of the process.
class SessionBenchProcess {
public:
    SessionBenchProcess(int &argc, char **argv);
    ~SessionBenchProcess();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the benchmarks named on the command line, through reporter when given.
int runBenchmarks(int &argc, char **argv, benchmark::BenchmarkReporter *reporter = nullptr);

// Runs the event loop for ms milliseconds, sleeping while nothing is due.
void pump(int ms);

// What one stretch of pumping cost: wall time, the GUI thread's CPU time
// and the whole process's CPU time, in seconds.
struct PumpCost {
    double wallSeconds = 0, guiCpuSeconds = 0, processCpuSeconds = 0;
};
PumpCost pumpMeasured(int ms);

// Tells the stand-in core of a simulated peer with one display.
void addSimulatedPeer(const std::string &id, int fps, int width = 1920, int height = 1080);

// A remote-desktop window instance whose binding is initialised; it lives to
// the end of the process.
AppInstance &boundRemoteInstance();

// A session page in a window of its own, showing the peer, counting the
// pictures it has shown.
class SessionView {
public:
    SessionView(AppInstance &app, const QString &peerId);
    ~SessionView();

    RemotePage *page() const { return page_; }
    int shown() const { return shown_; }
    // Pumps until the page has shown at least n pictures; false after timeoutMs.
    bool waitForPictures(int n, int timeoutMs);

private:
    std::unique_ptr<QWidget> window_;
    RemotePage *page_ = nullptr;
    int shown_ = 0;
};

} // namespace velmora::bench
