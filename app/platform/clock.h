// The one clock seam: timers and a monotonic time that the app takes from Qt
// and tests take from a hand-driven clock, so that nothing in a test waits in
// real time for a delay to pass.
#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace velmora {

// A timer whose clock is its UiClock: real Qt timers in the app, a hand-driven
// clock in tests.
class UiTimer {
public:
    virtual ~UiTimer() = default;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    std::function<void()> onTimeout;
};

class UiClock {
public:
    virtual ~UiClock() = default;
    // A stopped timer; singleShot timers stop themselves after firing once.
    virtual std::unique_ptr<UiTimer> createTimer(bool singleShot) = 0;
    // Milliseconds of a monotonic clock.
    virtual qint64 nowMs() const = 0;
};

// The clock of the running app: QTimer and a monotonic elapsed timer.
std::shared_ptr<UiClock> makeQtUiClock();

} // namespace velmora
