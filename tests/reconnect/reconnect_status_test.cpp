// The reconnect status on a hand-driven clock: when attempts are made, the
// waiting limit, stopping and resuming, the first frame, and the titles.
#include "desktop/session/reconnect_panel.h"
#include "models/reconnect_status.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::testing {
namespace {

// Drives a ReconnectStatus on a FakeClock and records what it asks for through its two hooks, so
// that attempt times can be compared to the millisecond. A test begins a wait, advances the clock
// and plays the session's owner: an attempt is followed by another only after a new begin. The
// clock, the list and the counters are declared before the status because members are built in
// that order and the status is given the clock. The hooks hold this, so a Wait has to stay where
// it was built.
struct Wait {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::vector<qint64> attemptsAt; // clock times of the reconnect hook
    int stops = 0;
    int notices = 0;
    // The first hook runs when the status stops or gives up, the second when it makes an attempt.
    ReconnectStatus status{[this] { ++stops; }, [this] { attemptsAt.push_back(clock->nowMs()); }, clock};
    Wait() {
        QObject::connect(&status, &ReconnectStatus::changed, [this] { ++notices; });
    }
    // The owner's answer to a failed attempt: the next begin.
    void failEachAttempt(qint64 untilMs) {
        // Starts from the attempts already made, so just the new ones are answered with a begin.
        size_t seen = attemptsAt.size();
        while (clock->nowMs() < untilMs) {
            // The delays used here are multiples of 100 ms, so begin runs at the same clock time
            // as the attempt it answers: an attempt at 5000 is re-armed at 5000 and, with 10 s to
            // wait, the next falls at 15000. A step that overshot an attempt would re-arm late and
            // shift all later times.
            clock->advance(100);
            if (attemptsAt.size() > seen) {
                seen = attemptsAt.size();
                status.begin();
            }
        }
    }
};

// Starts from the defaults of Begin, so a test names just the fields it changes.
ReconnectStatus::Begin with(auto setter) {
    ReconnectStatus::Begin b;
    setter(b);
    return b;
}

TEST(ReconnectStatusTest, AttemptsFollowTheBackoffAndNeverOverlap) {
    struct Case {
        const char *name;
        // Without a value the backoff chooses the first delay as well.
        std::optional<int> firstDelay;
        std::vector<qint64> expected; // attempt times, each failure re-arming at once
    };
    const std::vector<Case> cases{
        // 5 s, then 10, 20, 30 and 30 s after each re-arm.
        {"backoff", std::nullopt, {5000, 15000, 35000, 65000, 95000}},
        // An explicit delay overrides only that arming; the count still rises.
        {"explicit delay", 10, {10000, 20000, 40000, 70000, 100000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wait r;
        r.status.begin(with([&](auto &b) { b.delaySeconds = c.firstDelay; }));
        EXPECT_TRUE(r.status.active());
        EXPECT_TRUE(r.status.isAuto());
        EXPECT_EQ(r.status.elapsedSeconds(), 0);
        r.failEachAttempt(100000);
        EXPECT_EQ(r.attemptsAt, c.expected);
        // Counts attempts, not begins: the last attempt was answered too, which makes six begins
        // for five attempts.
        EXPECT_EQ(r.status.attempt(), int(c.expected.size()));
    }

    // Without a new begin after an attempt, nothing more is tried.
    Wait r;
    r.status.begin();
    // 200 s is longer than the whole backoff sequence above, so a second attempt would have shown.
    r.clock->advance(200000);
    EXPECT_EQ(r.attemptsAt, std::vector<qint64>{5000});
    EXPECT_FALSE(r.status.nextAttemptAt());
    // A re-arm while a wait runs starts no second ticker.
    r.status.begin();
    r.status.begin();
    EXPECT_EQ(r.clock->activeTimers(), 1);
}

// Runs one wait to just below its limit and then over it: five minutes for a plain wait, four
// hours while the member service is out.
TEST(ReconnectStatusTest, TheLimitCountsFromTheFirstBeginOfTheWait) {
    struct Case {
        const char *name;
        bool outage;
        qint64 limitMs;
        QString title;
    };
    for (const Case &c :
         {Case{"plain", false, 300000, QStringLiteral("等待已超過五分鐘")},
          Case{"member-service outage", true, 14400000, QStringLiteral("等待 ORVO 恢復已超過四小時")}}) {
        SCOPED_TRACE(c.name);
        Wait r;
        r.status.begin(with([&](auto &b) { b.orvoOutage = c.outage; }));
        if (c.outage) {
            EXPECT_EQ(r.status.message(), QStringLiteral("ORVO 恢復後會自動重新取得授權，請保留這個分頁。"));
        }
        r.clock->advance(2000);
        // This begin does not set orvoOutage, and neither do those of failEachAttempt. An outage
        // wait stays one all the same, as its four-hour limit and its title show at the end.
        r.status.begin(); // re-armed: the clock keeps its start
        EXPECT_EQ(r.status.startedAt(), std::optional<qint64>(0));
        // Ends one second short of the limit as counted from 0. Counted from the second begin at
        // 2000, the plain wait would last until 302000 and the check at 300000 would fail.
        r.failEachAttempt(c.limitMs - 1000);
        EXPECT_FALSE(r.status.gaveUp());
        const size_t attempts = r.attemptsAt.size();
        r.clock->advance(1000);
        EXPECT_TRUE(r.status.gaveUp());
        // Giving up ends the attempts but not the state: it stays active, with a title that tells
        // why.
        EXPECT_TRUE(r.status.active());
        EXPECT_FALSE(r.status.isAuto());
        EXPECT_EQ(r.stops, 1);
        EXPECT_EQ(r.status.title(), c.title);
        EXPECT_FALSE(r.status.tickerRunning());
        // 60 s is twice the longest delay, so an attempt still pending would come due here.
        r.clock->advance(60000);
        EXPECT_EQ(r.attemptsAt.size(), attempts) << "no attempt after giving up";
    }
}

TEST(ReconnectStatusTest, StopResumeAndReset) {
    Wait r;
    r.status.begin();
    r.clock->advance(3000);
    // Stops at 3000, before the first attempt is due at 5000, so that attempt must never be made.
    r.status.stop(QStringLiteral("Access denied"));
    EXPECT_EQ(r.status.title(), QStringLiteral("連線中斷"));
    EXPECT_EQ(r.status.message(), QStringLiteral("Access denied"));
    EXPECT_EQ(r.stops, 1);
    EXPECT_EQ(r.clock->activeTimers(), 0);

    // A stopped state ignores begin; stop may run again.
    r.status.begin(with([](auto &b) { b.message = QStringLiteral("again"); }));
    EXPECT_FALSE(r.status.isAuto());
    EXPECT_EQ(r.status.message(), QStringLiteral("Access denied"));
    r.status.stop();
    // The stop hook runs for each stop, also when the state was stopped already.
    EXPECT_EQ(r.stops, 2);
    r.clock->advance(60000);
    EXPECT_TRUE(r.attemptsAt.empty());

    // Resume: an attempt at once, a new clock, and 5 s before the next one.
    r.status.resume();
    // 3000 ms before the stop and 60000 after it make 63000. The attempt is made inside resume,
    // with no clock step.
    EXPECT_EQ(r.attemptsAt, std::vector<qint64>{63000});
    EXPECT_TRUE(r.status.isAuto());
    EXPECT_EQ(r.status.startedAt(), std::optional<qint64>(63000));
    EXPECT_EQ(r.status.message(), QString());
    // The attempt made by resume is not counted. The begin at 64000 therefore gets the first delay
    // of 5 s, and its attempt falls at 69000.
    EXPECT_EQ(r.status.attempt(), 0);
    r.clock->advance(1000);
    EXPECT_EQ(r.status.elapsedSeconds(), 1);
    r.status.begin();
    r.clock->advance(5000);
    EXPECT_EQ(r.attemptsAt.back(), 69000);

    // Resume after giving up clears the limit too.
    Wait g;
    g.status.begin(with([](auto &b) { b.orvoOutage = true; }));
    g.status.setSupportCode(QStringLiteral("TRW-ORVO-503"));
    // Even in one large step the clock runs the attempt at its due time of 5000. No begin answers
    // it, so it stays the only one of this wait.
    g.clock->advance(14400000);
    ASSERT_TRUE(g.status.gaveUp());
    g.status.resume();
    EXPECT_FALSE(g.status.gaveUp());
    EXPECT_FALSE(g.status.inOrvoOutage());
    // Resume ends the outage but keeps the support code; it takes the reset below to clear that.
    EXPECT_EQ(g.status.supportCode(), std::optional<QString>(QStringLiteral("TRW-ORVO-503")));
    EXPECT_EQ(g.attemptsAt, (std::vector<qint64>{5000, 14400000})) << "the one of the wait, then the resume's";

    g.status.reset();
    EXPECT_FALSE(g.status.active());
    EXPECT_FALSE(g.status.supportCode());
    EXPECT_EQ(g.status.cause(), ReconnectReason::disconnected);
    EXPECT_EQ(g.clock->activeTimers(), 0);
}

TEST(ReconnectStatusTest, AFrameEndsTheWaitOnlyAfterTheTransportCameUp) {
    Wait r;
    r.status.begin();
    // A frame counts only once transportReady was called during the wait, so this one changes
    // nothing.
    r.status.frameReady();
    EXPECT_TRUE(r.status.active()) << "a frame before the transport is up";
    r.status.transportReady();
    r.status.frameReady();
    EXPECT_FALSE(r.status.active());
    EXPECT_EQ(r.clock->activeTimers(), 0);

    // A stopped panel stays over a frame.
    Wait s;
    s.status.begin();
    s.status.transportReady();
    s.status.stop();
    // The transport had come up before the stop, yet the frame must not take the panel away: a
    // stopped state is left by resume or reset.
    s.status.frameReady();
    EXPECT_TRUE(s.status.active());

    // The transport is remembered only during an automatic wait.
    Wait t;
    t.status.transportReady();
    // With autoRetry off the state is active but not automatic. Neither the transportReady before
    // this begin nor the one after it may count, so the frame finds nothing to end.
    t.status.begin(with([](auto &b) { b.autoRetry = false; }));
    t.status.transportReady();
    t.status.frameReady();
    EXPECT_TRUE(t.status.active());
}

TEST(ReconnectStatusTest, MemberServiceWaits) {
    Wait r;
    r.status.orvoAuthorizationRestored();
    EXPECT_FALSE(r.status.active()) << "no effect without an outage wait";
    // Starts a wait from idle with no attempt time: it is automatic and its waiting clock runs,
    // but the member service has to move it on.
    r.status.waitingForAuthorization(QStringLiteral("正在向 ORVO 重新確認權限…"));
    EXPECT_TRUE(r.status.isAuto());
    EXPECT_FALSE(r.status.nextAttemptAt());
    r.clock->advance(60000);
    EXPECT_TRUE(r.attemptsAt.empty());
    EXPECT_EQ(r.status.elapsedSeconds(), 60);
    r.status.orvoAuthorizationRestored();
    EXPECT_EQ(r.status.message(), QStringLiteral("正在向 ORVO 重新確認權限…")) << "not an outage";

    r.status.setSupportCode(QStringLiteral("TRW-ORVO-502"));
    r.status.begin(with([](auto &b) { b.orvoOutage = true; }));
    r.clock->advance(4000);
    r.status.orvoAuthorizationRestored();
    EXPECT_FALSE(r.status.inOrvoOutage());
    // The outage began at 60000 and the authorisation came 4000 ms later. The wait starts anew at
    // 64000, which also gives the connection a fresh limit.
    EXPECT_EQ(r.status.startedAt(), std::optional<qint64>(64000));
    EXPECT_EQ(r.status.elapsedSeconds(), 0);
    EXPECT_EQ(r.status.message(), QStringLiteral("已取得 ORVO 授權，正在連線…"));
    EXPECT_FALSE(r.status.supportCode());
}

TEST(ReconnectStatusTest, TitlesAndTheWaitingClock) {
    struct Case {
        ReconnectStatus::Begin begin;
        bool stop;
        QString title;
    };
    const std::vector<Case> cases{
        {with([](auto &) {}), false, QStringLiteral("連線中斷，正在重新連線")},
        {with([](auto &b) { b.cause = ReconnectReason::restart; }), false,
         QStringLiteral("遠端重開機中，正在重新連線")},
        {with([](auto &b) { b.cause = ReconnectReason::systemEnding; }), false,
         QStringLiteral("遠端正在關機或重新啟動，等待重新連線")},
        {with([](auto &b) { b.orvoOutage = true; }), false, QStringLiteral("等待 ORVO 恢復後重新連線")},
        {with([](auto &b) { b.cause = ReconnectReason::restart; }), true, QStringLiteral("連線中斷")},
    };
    for (const Case &c : cases) {
        Wait r;
        r.status.begin(c.begin);
        if (c.stop) r.status.stop();
        EXPECT_EQ(r.status.title(), c.title);
    }
    EXPECT_EQ(toString(ReconnectReason::systemEnding), QStringLiteral("ReconnectReason.systemEnding"));
    EXPECT_EQ(ReconnectPanel::waitedText(0), QStringLiteral("已等待 0 分 0 秒"));
    // Minutes are not carried over into hours: 3725 s are 62 times 60 plus 5.
    EXPECT_EQ(ReconnectPanel::waitedText(3725), QStringLiteral("已等待 62 分 5 秒"));
}

} // namespace
} // namespace velmora::testing
