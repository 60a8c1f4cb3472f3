// An action run once, a fixed time after the last call, on the window's clock.
#pragma once

#include "platform/clock.h"

#include <functional>
#include <memory>

namespace velmora {

// Runs an action once, a fixed time after the last call of run().
class Debouncer {
public:
    Debouncer(std::shared_ptr<UiClock> clock, int delayMs, std::function<void()> action);
    void run();
    bool isPending() const { return timer_->isActive(); }

private:
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    int delayMs_;
};

} // namespace velmora
