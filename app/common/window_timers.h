// Delayed actions of the window services (save debounce, re-applying
// maximise and full screen, the terminate requests at shutdown) by id, on the
// window's clock, so tests drive their time with the same hand-driven clock
// as every other timer.
#pragma once

#include "platform/clock.h"

#include <functional>
#include <map>
#include <memory>

namespace velmora {

class WindowTimers {
public:
    explicit WindowTimers(std::shared_ptr<UiClock> clock = makeQtUiClock());
    WindowTimers(const WindowTimers &) = delete;
    WindowTimers &operator=(const WindowTimers &) = delete;

    // Runs fn once on the GUI thread after ms milliseconds unless cancelled
    // first; answers an id for cancel (never 0).
    int start(int ms, std::function<void()> fn);
    // Cancels a pending action; unknown or finished ids are ignored.
    void cancel(int id);
    UiClock &clock() const { return *clock_; }

private:
    std::shared_ptr<UiClock> clock_;
    std::map<int, std::unique_ptr<UiTimer>> pending_;
    int nextId_ = 1;
};

} // namespace velmora
