#include "common/window_timers.h"

#include <utility>

namespace velmora {

WindowTimers::WindowTimers(std::shared_ptr<UiClock> clock) : clock_(std::move(clock)) {}

int WindowTimers::start(int ms, std::function<void()> fn) {
    const int id = nextId_++;
    auto timer = clock_->createTimer(true);
    timer->onTimeout = [this, id, fn = std::move(fn)] {
        // The timer goes before the action runs: the action may start or
        // cancel others, or end the owner of these timers.
        auto done = pending_.extract(id);
        auto action = fn;
        action();
    };
    timer->start(ms);
    pending_.emplace(id, std::move(timer));
    return id;
}

void WindowTimers::cancel(int id) { pending_.erase(id); }

} // namespace velmora
