/*
 * Runs a local event loop on the calling thread and reads the kernel's usage counters around it;
 * the waiting and measuring functions both build on pump.
 */
#include "event_pump.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

namespace velmora::bench {

void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// done() is tested before the clock, so a condition that already holds succeeds even with a
// timeout of 0. The clock is read only between slices, so a wait can overrun by about one slice.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        pump(sliceMs);
    }
    return true;
}

namespace {

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

} // namespace

PumpCost pumpMeasured(int ms) {
    const double gui0 = cpuSeconds(RUSAGE_THREAD), all0 = cpuSeconds(RUSAGE_SELF);
    const long faults0 = pageFaults();
    QElapsedTimer wall;
    wall.start();
    pump(ms);
    // Braced values are evaluated left to right, so the wall time is taken first.
    return {wall.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_THREAD) - gui0, cpuSeconds(RUSAGE_SELF) - all0,
            pageFaults() - faults0};
}

} // namespace velmora::bench
