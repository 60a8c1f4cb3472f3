// The QR code of a running QR sign-in with its countdown, or what stands in
// for it (a spinner while the first code is fetched, the expiry text), and
// the buttons to fetch a new code or go back to the password form.
#pragma once

#include "common/qr_image.h"
#include "orvo/orvo_inline_qr.h"
#include "platform/clock.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class OrvoInlineQrPanel : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<OrvoQrTicket> ticket;
        bool busy = false;
        bool canRetryExchange = false;
    };
    OrvoInlineQrPanel(std::shared_ptr<UiClock> clock, std::function<void()> onRestart, std::function<void()> onBack,
                      QWidget *parent = nullptr);
    ~OrvoInlineQrPanel() override;

    // New inputs from the page; a changed ticket restarts the countdown.
    void update(Inputs inputs);

    // Whole seconds to the expiry (a fraction counts as one), 0 to 900.
    int secondsLeft() const;
    QLabel *codeView() const { return code_; }
    QLabel *remainingText() const { return remaining_; }
    QLabel *expiredText() const { return expired_; }
    QWidget *spinner() const { return spinner_; }
    QPushButton *restartButton() const { return restart_; }
    QPushButton *backButton() const { return back_; }
    bool watching() const;

private:
    void rebuild();
    void watch();

    std::shared_ptr<UiClock> clock_;
    std::function<void()> onRestart_;
    std::function<void()> onBack_;
    Inputs inputs_;
    std::unique_ptr<UiTimer> timer_;
    QString shownUrl_;
    QLabel *code_;
    QWidget *timeBox_;
    QLabel *remainingLabel_;
    QLabel *remaining_;
    QLabel *instruction_;
    QLabel *expired_;
    QWidget *spinner_;
    QPushButton *restart_;
    QPushButton *back_;
};

} // namespace velmora
