#include "desktop/settings/settings_countdown_button.h"
#include "common/ui_services.h"

namespace velmora {

SettingsCountDownButton::SettingsCountDownButton(const UiServices &services, const QString &label, int seconds,
                                                 std::function<void()> action, QWidget *parent)
    : QPushButton(parent), label_(services.tr(label)), seconds_(seconds), action_(std::move(action)),
      clock_(services.clock), timer_(clock_->createTimer(false)) {
    setObjectName(QStringLiteral("SettingsCountDownButton"));
    timer_->onTimeout = [this] { tick(); };
    connect(this, &QPushButton::clicked, this, [this] { press(); });
    showState();
}

void SettingsCountDownButton::press() {
    if (counting_) return;
    if (action_) action_();
    counting_ = true;
    left_ = seconds_;
    timer_->start(1000);
    showState();
}

void SettingsCountDownButton::tick() {
    // The last second shows "0 s", so the button rests one tick longer than
    // the count: a test that runs for seconds_ cannot be started twice at once.
    if (left_ > 0) --left_;
    else {
        counting_ = false;
        timer_->stop();
    }
    showState();
}

void SettingsCountDownButton::showState() {
    setText(counting_ ? QStringLiteral("%1 s").arg(left_) : label_);
    setEnabled(!counting_);
}

void SettingsCountDownButton::hideEvent(QHideEvent *event) {
    timer_->stop();
    counting_ = false;
    showState();
    QPushButton::hideEvent(event);
}

} // namespace velmora
