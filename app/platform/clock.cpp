/*
 * Implements the timer and clock interfaces with Qt. Each timer forwards its timeout to whatever
 * onTimeout holds at that moment, so the action can be set or changed after creation.
 */
#include "platform/clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace velmora {

namespace {

class QtUiTimer : public UiTimer {
public:
    explicit QtUiTimer(bool singleShot) {
        timer_.setSingleShot(singleShot);
        // onTimeout may be empty, in which case the tick does nothing.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A copy: the action may destroy this timer with its owner.
            if (auto action = onTimeout) action();
        });
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class QtUiClock : public UiClock {
public:
    // Started here because elapsed() needs a started timer. nowMs() therefore counts from this
    // clock's creation, and values from two clocks must not be compared.
    QtUiClock() { elapsed_.start(); }
    std::unique_ptr<UiTimer> createTimer(bool singleShot) override { return std::make_unique<QtUiTimer>(singleShot); }
    qint64 nowMs() const override { return elapsed_.elapsed(); }
    // Wall time can jump when the system clock is set, so measure intervals with nowMs().
    qint64 epochMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

private:
    QElapsedTimer elapsed_;
};

} // namespace

std::shared_ptr<UiClock> makeQtUiClock() { return std::make_shared<QtUiClock>(); }

} // namespace velmora
