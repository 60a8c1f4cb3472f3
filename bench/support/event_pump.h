// Running the GUI thread's event loop from a benchmark: for a while, until
// something holds, or with what the stretch cost in time and CPU.
#pragma once

#include <functional>

namespace velmora::bench {

// Runs the event loop for ms milliseconds, sleeping while nothing is due.
void pump(int ms);

// Pumps in slices of sliceMs until done() holds; false after timeoutMs.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs = 10);

// What one stretch of pumping cost: wall time, the GUI thread's CPU time
// and the whole process's CPU time, in seconds, and the page faults of the
// whole process.
struct PumpCost {
    double wallSeconds = 0, guiCpuSeconds = 0, processCpuSeconds = 0;
    long pageFaults = 0;
};
PumpCost pumpMeasured(int ms);

} // namespace velmora::bench
