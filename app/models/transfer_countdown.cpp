/*
 * Counts down on a one-second timer and runs the close action at zero. The constructor alone
 * creates and starts the timer, so stop() is final and a countdown built inactive has no timer at
 * all.
 */
#include "models/transfer_countdown.h"

namespace velmora {

TransferCountdown::TransferCountdown(bool active, std::function<void()> onClose, std::shared_ptr<UiClock> clock,
                                     QObject *parent)
    : QObject(parent), onClose_(std::move(onClose)), clock_(std::move(clock)) {
    if (!active) return;
    timer_ = clock_->createTimer(false);
    timer_->onTimeout = [this] { tick(); };
    timer_->start(1000);
}

TransferCountdown::~TransferCountdown() { stop(); }

bool TransferCountdown::running() const { return timer_ && timer_->isActive(); }

void TransferCountdown::setActive(bool active) {
    if (!active) stop();
}

void TransferCountdown::stop() {
    if (timer_) timer_->stop();
}

void TransferCountdown::tick() {
    // A tick that still arrives after stop() neither counts nor closes.
    if (!running()) return;
    --secondsLeft_;
    emit ticked();
    if (secondsLeft_ > 0) return;
    stop();
    // The action may close the tab that owns this countdown: a copy runs.
    if (auto close = onClose_) close();
}

} // namespace velmora
