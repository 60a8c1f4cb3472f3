/*
 * Puts a TransferCountdown behind a row with a label and two buttons, and runs the caller's close
 * function when the time is up or the close button is pressed. Each tick and each change of the
 * active flag leads to refresh(), which rebuilds the texts from the seconds left. The closesWindow
 * flag changes wording alone; what closing means is up to the caller's function.
 */
#include "desktop/widgets/transfer_done_countdown.h"

#include "models/transfer_countdown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace velmora {

TransferDoneCountdown::TransferDoneCountdown(bool active, bool closesWindow, std::function<void()> onKeepOpen,
                                             std::function<void()> onClose, std::shared_ptr<UiClock> clock,
                                             QWidget *parent)
    : QWidget(parent), active_(active), closesWindow_(closesWindow), onKeepOpen_(std::move(onKeepOpen)),
      onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("transferDoneCountdown"));
    QPointer<TransferDoneCountdown> self(this);
    countdown_ = new TransferCountdown(
        active,
        [self] {
            if (self && self->onClose_) {
                // Called through a copy: the function may destroy this widget, and with it the
                // onClose_ member, while it is still running.
                auto close = self->onClose_;
                close();
            }
        },
        std::move(clock), this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("countdownText"));
    label_->setWordWrap(false);
    keepOpen_ = new QPushButton(QStringLiteral("保持開啟"), this);
    keepOpen_->setObjectName(QStringLiteral("countdownKeepOpen"));
    keepOpen_->setFlat(true);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("countdownClose"));
    row->addWidget(label_);
    row->addWidget(keepOpen_);
    row->addWidget(close_);
    connect(countdown_, &TransferCountdown::ticked, this, &TransferDoneCountdown::refresh);
    connect(keepOpen_, &QPushButton::clicked, this, [this] {
        // Stopped before the caller's function runs, so that the countdown cannot close anything
        // after the user chose to keep it open.
        countdown_->stop();
        if (auto keep = onKeepOpen_) keep();
    });
    connect(close_, &QPushButton::clicked, this, [this] {
        if (auto close = onClose_) close();
    });
    // Comes last because refresh() uses the countdown, the label and both buttons.
    refresh();
}

void TransferDoneCountdown::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    // Once stopped, it never starts again.
    countdown_->setActive(active);
    refresh();
}

int TransferDoneCountdown::secondsLeft() const { return countdown_->secondsLeft(); }

// isVisible() is also false while a parent is hidden, so the text is empty until the widget is on
// screen.
QString TransferDoneCountdown::text() const { return label_->isVisible() ? label_->text() : QString(); }

void TransferDoneCountdown::refresh() {
    // With 3 seconds left and closesWindow set, this reads "3 秒後自動關閉視窗".
    label_->setText(QString::number(countdown_->secondsLeft()) + QStringLiteral(" 秒後自動") +
                    (closesWindow_ ? QStringLiteral("關閉視窗") : QStringLiteral("收起")));
    label_->setVisible(active_);
    keepOpen_->setVisible(active_);
    close_->setText(active_         ? QStringLiteral("立即關閉")
                    : closesWindow_ ? QStringLiteral("關閉視窗")
                                    : QStringLiteral("關閉"));
}

} // namespace velmora
