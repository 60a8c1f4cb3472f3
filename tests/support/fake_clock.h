// A hand-driven UiClock: time moves only when a test advances it, firing
// the timers that fall due on the way, so that nothing waits in real time.
#pragma once

#include "platform/clock.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <memory>
#include <vector>

namespace velmora::testing {

class FakeClock : public UiClock {
public:
    class Timer : public UiTimer {
    public:
        Timer(FakeClock *clock, bool singleShot) : clock_(clock), singleShot_(singleShot) {
            clock_->timers_.push_back(this);
        }
        ~Timer() override {
            if (clock_) std::erase(clock_->timers_, this);
        }
        void start(int ms) override {
            if (!clock_) return; // the clock went first: time no longer moves
            interval_ = ms;
            due_ = clock_->now_ + ms;
            active_ = true;
        }
        void stop() override { active_ = false; }
        bool isActive() const override { return active_; }

    private:
        friend class FakeClock;
        FakeClock *clock_;
        bool singleShot_;
        bool active_ = false;
        int interval_ = 0;
        qint64 due_ = 0;
    };

    // Timers may outlive the clock (widgets torn down after the fixture's
    // clock): they are told, so they never reach back into a freed clock.
    ~FakeClock() override {
        for (Timer *t : timers_) t->clock_ = nullptr;
    }

    std::unique_ptr<UiTimer> createTimer(bool singleShot) override { return std::make_unique<Timer>(this, singleShot); }
    qint64 nowMs() const override { return now_; }
    // Wall time moves with the clock, from a fixed start a test may choose.
    qint64 epochMs() const override { return epochStart_ + now_; }
    void setEpochStart(qint64 ms) { epochStart_ = ms; }

    // Moves time on, firing every timer that falls due on the way, in order.
    void advance(qint64 ms) {
        const qint64 target = now_ + ms;
        for (;;) {
            Timer *next = nullptr;
            for (Timer *t : timers_)
                if (t->active_ && t->due_ <= target && (!next || t->due_ < next->due_)) next = t;
            if (!next) break;
            now_ = next->due_;
            if (next->singleShot_) next->active_ = false;
            else next->due_ = now_ + std::max(1, next->interval_);
            // A copy: the action may destroy the timer with its owner.
            if (auto action = next->onTimeout) action();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        now_ = target;
        QCoreApplication::processEvents();
    }
    int activeTimers() const {
        return int(std::count_if(timers_.begin(), timers_.end(), [](Timer *t) { return t->active_; }));
    }

private:
    qint64 now_ = 0;
    qint64 epochStart_ = 1'700'000'000'000;
    std::vector<Timer *> timers_;
};

} // namespace velmora::testing
