// The one clock seam: timers and a monotonic time that the app takes from Qt
// and tests take from a hand-driven clock, so that nothing in a test waits in
// real time for a delay to pass.
#pragma once

#include <QtGlobal>

#include <coroutine>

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
    // Whole milliseconds since the epoch (wall time), for stamps the core
    // compares with its own.
    virtual qint64 epochMs() const = 0;
};

// `co_await delayOn(clock, ms)` resumes after ms milliseconds of the clock.
// The timer frees itself when it fires; the awaiter stays trivially
// destructible (awaiter temporaries with non-trivial members are mishandled
// by some compilers).
struct ClockDelay {
    UiClock *clock;
    int ms;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        UiTimer *timer = clock->createTimer(true).release();
        timer->onTimeout = [timer, h] {
            // Gone before resuming: the resumed code may end the clock's owner.
            delete timer;
            h.resume();
        };
        timer->start(ms);
    }
    void await_resume() const noexcept {}
};

inline ClockDelay delayOn(UiClock &clock, int ms) { return ClockDelay{&clock, ms}; }

// The clock of the running app: QTimer and a monotonic elapsed timer.
std::shared_ptr<UiClock> makeQtUiClock();

} // namespace velmora
