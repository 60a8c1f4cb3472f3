// The five-second countdown before a cleanly finished transfer closes its
// panel. It runs only while active; once stopped it never starts again.
#pragma once

#include "platform/clock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velmora {

class TransferCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeconds = 5;

    TransferCountdown(bool active, std::function<void()> onClose, std::shared_ptr<UiClock> clock = makeQtUiClock(),
                      QObject *parent = nullptr);
    ~TransferCountdown() override;

    int secondsLeft() const { return secondsLeft_; }
    bool running() const;
    // Becoming inactive stops the countdown for good.
    void setActive(bool active);
    void stop();

signals:
    void ticked();

private:
    void tick();

    std::function<void()> onClose_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    int secondsLeft_ = kSeconds;
};

} // namespace velmora
