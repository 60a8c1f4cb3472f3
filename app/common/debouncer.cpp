/*
 * Each run() restarts one timer, so a burst of calls leads to one action, after the last.
 */
#include "common/debouncer.h"

namespace velmora {

Debouncer::Debouncer(std::shared_ptr<UiClock> clock, int delayMs, std::function<void()> action)
    : clock_(std::move(clock)), timer_(clock_->createTimer(true)), delayMs_(delayMs) {
    timer_->onTimeout = std::move(action);
}

void Debouncer::run() {
    timer_->stop();
    timer_->start(delayMs_);
}

} // namespace velmora
