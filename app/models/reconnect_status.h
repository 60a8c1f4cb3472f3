// The automatic reconnect of one remote-desktop session: why it dropped, the
// waiting clock, the growing pauses between attempts and the waiting limit.
// The session model drives it from the core's events and gives it the two
// hooks that act on the session; the reconnect panel shows it.
#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

enum class ReconnectReason { disconnected, restart, systemEnding };

// "ReconnectReason." and the member name.
QString toString(ReconnectReason reason);

class ReconnectStatus : public QObject {
    Q_OBJECT
public:
    // The pauses before the first, second, third and every later attempt.
    static constexpr int kBackoffSeconds[] = {5, 10, 20, 30};
    static constexpr int kLimitSeconds = 300;
    static constexpr int kOutageLimitSeconds = 14400;

    struct Begin {
        bool autoRetry = true;
        std::optional<ReconnectReason> cause{}; // none keeps the current cause
        bool orvoOutage = false;
        std::optional<int> delaySeconds{}; // none: the backoff entry of the attempt count
        QString message{};
    };

    // onStop runs whenever automatic reconnecting stops (it must be safe to
    // run repeatedly); onReconnect makes exactly one attempt.
    ReconnectStatus(std::function<void()> onStop, std::function<void()> onReconnect,
                    std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~ReconnectStatus() override;

    // Starts or re-arms a wait; ignored while a stopped state is shown.
    void begin(const Begin &args);
    void begin() { begin(Begin{}); }
    // Ends automatic reconnecting; the state stays shown with its manual choices.
    void stop(std::optional<QString> error = std::nullopt);
    // The user's retry: a new clock and an attempt at once.
    void resume();
    // Back to idle; nothing is shown.
    void reset();
    // Shows the message as the waiting text with no attempt scheduled.
    void waitingForAuthorization(const QString &message);
    // After a member-service outage: the clock starts again.
    void orvoAuthorizationRestored();
    // The transport came up (remembered only during an automatic wait).
    void transportReady();
    // The first picture arrived: ends the state once the transport came up.
    void frameReady();

    QString title() const;

    bool active() const { return active_; }
    bool isAuto() const { return isAuto_; }
    bool gaveUp() const { return gaveUp_; }
    bool inOrvoOutage() const { return inOrvoOutage_; }
    ReconnectReason cause() const { return cause_; }
    const QString &message() const { return message_; }
    const std::optional<QString> &supportCode() const { return supportCode_; }
    // Set by the session model and the member portal; shown by the next notice.
    void setSupportCode(std::optional<QString> code) { supportCode_ = std::move(code); }
    int elapsedSeconds() const { return elapsedSeconds_; }
    bool transportIsReady() const { return transportIsReady_; }
    int attempt() const { return attempt_; }
    std::optional<qint64> startedAt() const { return startedAt_; }
    std::optional<qint64> nextAttemptAt() const { return nextAttemptAt_; }
    bool tickerRunning() const { return ticker_ && ticker_->isActive(); }

    // The waits run on this clock from now on (a hand-driven one in tests).
    void setClock(std::shared_ptr<UiClock> clock);

signals:
    void changed();

private:
    void tick();
    void startTicker();
    void cancelTicker();
    void notify() { emit changed(); }

    std::function<void()> onStop_;
    std::function<void()> onReconnect_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> ticker_;
    std::optional<qint64> startedAt_;
    std::optional<qint64> nextAttemptAt_;
    bool active_ = false;
    bool isAuto_ = false;
    bool gaveUp_ = false;
    bool inOrvoOutage_ = false;
    ReconnectReason cause_ = ReconnectReason::disconnected;
    QString message_;
    std::optional<QString> supportCode_;
    int elapsedSeconds_ = 0;
    bool transportIsReady_ = false;
    int attempt_ = 0;
};

} // namespace velmora
