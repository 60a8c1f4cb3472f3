// A button that runs its action once and then stays disabled for a few
// seconds, showing the seconds left.
#pragma once

#include "common/ui_services.h"

#include <QPushButton>

#include <functional>
#include <memory>

namespace velmora {

class SettingsCountDownButton : public QPushButton {
    Q_OBJECT
public:
    SettingsCountDownButton(const UiServices &services, const QString &label, int seconds, std::function<void()> action,
                            QWidget *parent = nullptr);
    bool isCounting() const { return counting_; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void press();
    void tick();
    void showState();

    QString label_;
    int seconds_;
    std::function<void()> action_;
    bool counting_ = false;
    int left_ = 0;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
};

} // namespace velmora
