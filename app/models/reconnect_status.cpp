/*
 * Runs the wait between a dropped session and its return. begin() arms it, and a one-second ticker
 * measures the elapsed time and calls onReconnect_ when an attempt is due; a further begin()
 * schedules the one after. A picture ends the wait once the transport is up, while stop() leaves
 * the state active, and begin() is then ignored until resume() or reset().
 */
#include "models/reconnect_status.h"

#include <algorithm>
#include <iterator>

namespace velmora {

QString toString(ReconnectReason reason) {
    switch (reason) {
    case ReconnectReason::restart:
        return QStringLiteral("ReconnectReason.restart");
    case ReconnectReason::systemEnding:
        return QStringLiteral("ReconnectReason.systemEnding");
    case ReconnectReason::disconnected:
        break;
    }
    return QStringLiteral("ReconnectReason.disconnected");
}

ReconnectStatus::ReconnectStatus(std::function<void()> onStop, std::function<void()> onReconnect,
                                 std::shared_ptr<UiClock> clock)
    : onStop_(std::move(onStop)), onReconnect_(std::move(onReconnect)), clock_(std::move(clock)) {}

ReconnectStatus::~ReconnectStatus() = default;

void ReconnectStatus::setClock(std::shared_ptr<UiClock> clock) {
    const bool ticking = tickerRunning();
    // The timer belongs to the old clock, so it is dropped and, if it was running, made again on
    // the new one.
    ticker_.reset();
    clock_ = std::move(clock);
    if (ticking) startTicker();
}

void ReconnectStatus::startTicker() {
    // Made once per clock and only stopped afterwards: a tick may end the
    // wait, and the timer must outlive its own timeout.
    if (!ticker_) {
        ticker_ = clock_->createTimer(false);
        ticker_->onTimeout = [this] { tick(); };
    }
    ticker_->start(1000);
}

void ReconnectStatus::begin(const Begin &args) {
    // A stopped state waits for the user: only resume or reset leave it.
    if (active_ && !isAuto_) return;
    if (args.cause) cause_ = *args.cause;
    // Only ever set here: a later begin without the flag keeps the longer outage limit.
    if (args.orvoOutage) inOrvoOutage_ = true;
    message_ = args.orvoOutage ? QStringLiteral("ORVO 恢復後會自動重新取得授權，請保留這個分頁。") : args.message;
    active_ = true;
    transportIsReady_ = false;
    isAuto_ = args.autoRetry;
    const qint64 now = clock_->nowMs();
    // The clock of a wait survives its re-arms: the limit counts from here.
    if (!startedAt_) startedAt_ = now;
    // Attempt counts 0, 1 and 2 give 5, 10 and 20 seconds; a count of 5 is clamped to the last
    // entry, 30.
    const int backoff = kBackoffSeconds[std::clamp(attempt_, 0, int(std::size(kBackoffSeconds)) - 1)];
    nextAttemptAt_ = now + qint64(args.delaySeconds.value_or(backoff)) * 1000;
    if (!tickerRunning()) startTicker();
    notify();
}

void ReconnectStatus::tick() {
    const qint64 now = clock_->nowMs();
    // Measured from the clock and not by counting ticks, so late ticks do not stretch the limit.
    if (startedAt_) elapsedSeconds_ = int((now - *startedAt_) / 1000);
    const int limit = inOrvoOutage_ ? kOutageLimitSeconds : kLimitSeconds;
    // Tested before the due attempt: at 300 seconds the wait ends even if an attempt is due on the
    // same tick.
    if (isAuto_ && elapsedSeconds_ >= limit) {
        // Set before stop, whose notification makes listeners read title().
        gaveUp_ = true;
        stop();
        return; // stop has notified
    }
    if (isAuto_ && nextAttemptAt_ && now >= *nextAttemptAt_) {
        // Cleared first: the next attempt waits for the next begin, so two
        // attempts never overlap.
        nextAttemptAt_.reset();
        // Counted before the hook runs, so a begin called from inside it already picks the next
        // pause.
        ++attempt_;
        if (onReconnect_) onReconnect_();
    }
    notify();
}

void ReconnectStatus::cancelTicker() {
    if (ticker_) ticker_->stop();
}

void ReconnectStatus::stop(std::optional<QString> error) {
    isAuto_ = false;
    cancelTicker();
    if (error) message_ = *error;
    if (onStop_) onStop_();
    notify();
}

void ReconnectStatus::resume() {
    inOrvoOutage_ = false;
    gaveUp_ = false;
    isAuto_ = false;
    // A stopped state would make begin return at once, so it is made inactive first; clearing
    // startedAt_ gives the new wait its full limit.
    active_ = false;
    startedAt_.reset();
    elapsedSeconds_ = 0;
    attempt_ = 0;
    Begin again;
    again.cause = cause_;
    begin(again);
    // The attempt is made right below, so the one begin scheduled is dropped.
    nextAttemptAt_.reset();
    if (onReconnect_) onReconnect_();
}

void ReconnectStatus::reset() {
    cancelTicker();
    startedAt_.reset();
    nextAttemptAt_.reset();
    supportCode_.reset();
    inOrvoOutage_ = false;
    transportIsReady_ = false;
    gaveUp_ = false;
    isAuto_ = false;
    active_ = false;
    elapsedSeconds_ = 0;
    attempt_ = 0;
    message_.clear();
    cause_ = ReconnectReason::disconnected;
    notify();
}

void ReconnectStatus::waitingForAuthorization(const QString &message) {
    Begin waiting;
    waiting.message = message;
    begin(waiting);
    // The ticker keeps running, so the waiting limit still applies.
    nextAttemptAt_.reset();
}

void ReconnectStatus::orvoAuthorizationRestored() {
    if (!inOrvoOutage_ || !isAuto_) return;
    inOrvoOutage_ = false;
    // The normal limit of 300 seconds counts from here, not from the start of the outage.
    startedAt_ = clock_->nowMs();
    elapsedSeconds_ = 0;
    message_ = QStringLiteral("已取得 ORVO 授權，正在連線…");
    supportCode_.reset();
    notify();
}

void ReconnectStatus::transportReady() { transportIsReady_ = isAuto_; }

void ReconnectStatus::frameReady() {
    // A picture behind a stopped panel leaves the user's choice in place.
    if (transportIsReady_ && (!active_ || isAuto_)) reset();
}

QString ReconnectStatus::title() const {
    // The gave-up cases come first because stop has cleared isAuto_ by then, and the plain "not
    // automatic" title would hide them.
    if (gaveUp_ && inOrvoOutage_) return QStringLiteral("等待 ORVO 恢復已超過四小時");
    if (gaveUp_) return QStringLiteral("等待已超過五分鐘");
    if (!isAuto_) return QStringLiteral("連線中斷");
    if (inOrvoOutage_) return QStringLiteral("等待 ORVO 恢復後重新連線");
    if (cause_ == ReconnectReason::restart) return QStringLiteral("遠端重開機中，正在重新連線");
    if (cause_ == ReconnectReason::systemEnding) return QStringLiteral("遠端正在關機或重新啟動，等待重新連線");
    return QStringLiteral("連線中斷，正在重新連線");
}

} // namespace velmora
