// Detached tasks, the next turn of the event loop and waits with a limit: a
// failure of a task nobody awaits reaches the log, a turn waits for what is
// already queued, and a limited wait goes on when its tasks end or its limit
// comes, whichever is first.
#include "platform/async_util.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora::testing {
namespace {

// Checks three coroutine helpers, runDetached, nextTurn and awaitWithin, by starting small tasks
// and turning the event loop with runUntil until a flag, a list or the log shows the outcome.
// QCoro tasks start running as soon as they are called, so each test has a suspended task in hand
// before the loop turns. Results leave the coroutines through reference parameters to locals of
// the test, which must outlive the tasks. Gate and GateAwaiter supply a task that cannot end by
// itself, so the limit of awaitWithin is sure to come first.
QCoro::Task<int> failAfterATurn() {
    co_await nextTurn();
    throw std::runtime_error("the peer went away");
}

TEST(RunDetached, AFailureOfATaskNobodyAwaitsIsLoggedWithItsLabel) {
    LogCapture log;
    runDetached(failAfterATurn(), QStringLiteral("switch display: "));
    // The task is suspended in nextTurn here and the loop has not run since, so its exception has
    // not been thrown yet.
    EXPECT_TRUE(log.matching(QStringLiteral("switch display: ")).isEmpty()) << "still running";
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("switch display: the peer went away")); }, 1000));

    bool finished = false;
    // The flag goes in as a parameter, not a capture: the closure is a temporary that dies with
    // this statement, while the coroutine goes on after it.
    runDetached(
        [](bool &done) -> QCoro::Task<void> {
            co_await nextTurn();
            done = true;
        }(finished),
        QStringLiteral("quiet: "));
    ASSERT_TRUE(runUntil([&] { return finished; }, 1000));
    EXPECT_TRUE(log.matching(QStringLiteral("quiet: ")).isEmpty()) << "success logs nothing";
}

TEST(NextTurn, ResumesAfterWhatIsAlreadyQueued) {
    QStringList order;
    auto context = std::make_unique<QObject>();
    auto waiter = [](QStringList &o, QObject *ctx) -> QCoro::Task<void> {
        const bool alive = co_await nextTurn(ctx);
        if (alive) o << QStringLiteral("resumed");
    };
    // Must be queued before the waiter starts, since the order of the two entries is what the test
    // compares.
    QMetaObject::invokeMethod(
        context.get(), [&] { order << QStringLiteral("queued first"); }, Qt::QueuedConnection);
    auto running = waiter(order, context.get());
    EXPECT_TRUE(order.isEmpty()) << "nothing resumes before the loop turns";
    ASSERT_TRUE(runUntil([&] { return order.size() == 2; }, 1000));
    EXPECT_EQ(order, (QStringList{QStringLiteral("queued first"), QStringLiteral("resumed")}));
}

TEST(NextTurn, ResumesAndSaysSoWhenTheContextIsGone) {
    auto context = std::make_unique<QObject>();
    std::optional<bool> seen;
    auto waiter = [](std::optional<bool> &out, QObject *ctx) -> QCoro::Task<void> {
        const bool alive = co_await nextTurn(ctx);
        out = alive;
    };
    auto running = waiter(seen, context.get());
    // Destroys the context while the waiter is suspended on it. The wait must still end, with
    // false instead of true.
    context.reset();
    ASSERT_TRUE(runUntil([&] { return seen.has_value(); }, 1000)) << "the waiter must not be left hanging";
    EXPECT_FALSE(*seen);
    EXPECT_TRUE(running.isReady());
}

// A task that ends only when the test opens its gate.
struct Gate {
    // Holds one handle, so only one task may wait on a gate at a time; a second would overwrite
    // the first.
    std::coroutine_handle<> waiter;
    bool open = false;
    // Opens the gate before resuming, so a later await does not suspend. The handle is emptied
    // first, so a second call resumes nothing. The waiter runs inside this call, up to its next
    // suspension or its end.
    void release() {
        open = true;
        if (auto h = std::exchange(waiter, {})) h.resume();
    }
};
struct GateAwaiter {
    Gate *gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<void> untilOpen(Gate *gate, const char *failure = nullptr) {
    co_await GateAwaiter{gate};
    if (failure) throw std::runtime_error(failure);
}

// With 0 turns the loop body is skipped and the task has already ended when the call returns.
QCoro::Task<void> afterTurns(int turns, const char *failure = nullptr) {
    for (int i = 0; i < turns; ++i) co_await nextTurn();
    if (failure) throw std::runtime_error(failure);
}

TEST(AwaitWithin, GoesOnWhenTheTasksEndOrTheLimitComes) {
    struct Case {
        const char *name;
        std::vector<int> turns; // per task; -1: ends only after the limit
        const char *failure;    // thrown by the last task
        bool inTime;
        const char *rethrown; // what the awaiter sees thrown
    } cases[] = {
        {"no tasks", {}, nullptr, true, nullptr},
        {"one at once", {0}, nullptr, true, nullptr},
        {"several over turns", {3, 1, 2}, nullptr, true, nullptr},
        {"one never ends in time", {1, -1}, nullptr, false, nullptr},
        {"a failure in time", {2, 1}, "the peer went away", true, "the peer went away"},
        {"a failure after the limit", {-1}, "late failure", false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Gate gate;
        std::vector<QCoro::Task<void>> tasks;
        for (size_t i = 0; i < c.turns.size(); ++i) {
            // Only the last task gets the failure. For turns {2, 1} the second task throws after
            // one turn while the first still needs another.
            const char *failure = i + 1 == c.turns.size() ? c.failure : nullptr;
            if (c.turns[i] < 0) tasks.push_back(untilOpen(&gate, failure));
            else tasks.push_back(afterTurns(c.turns[i], failure));
        }
        // Stays empty until the waiter is through, which tells "still waiting" apart from false,
        // "the limit came".
        std::optional<bool> inTime;
        QString thrown;
        auto waiter = [](std::vector<QCoro::Task<void>> tasks, std::optional<bool> &out,
                         QString &error) -> QCoro::Task<void> {
            try {
                auto limited = awaitWithin(std::move(tasks), std::chrono::milliseconds(50), QStringLiteral("batch: "));
                out = co_await limited;
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
                // A rethrown failure counts as in time. Setting the result here also ends the
                // runUntil below, which would otherwise run to its own limit.
                out = true;
            }
        };
        auto running = waiter(std::move(tasks), inTime, thrown);
        ASSERT_TRUE(runUntil([&] { return inTime.has_value(); }, 5000));
        EXPECT_EQ(*inTime, c.inTime);
        EXPECT_EQ(thrown, QString::fromUtf8(c.rethrown ? c.rethrown : ""));
        // Tasks left behind by the limit still end, and a late failure is logged.
        gate.release();
        // Holds only for the last case: the limit passes with false, then the released task throws
        // and the log must show "batch: late failure". A failure already rethrown to the waiter is
        // not looked for in the log.
        if (c.failure && !c.rethrown) {
            EXPECT_TRUE(
                runUntil([&] { return log.contains(QStringLiteral("batch: ") + QString::fromUtf8(c.failure)); }, 1000));
        }
    }
}

} // namespace
} // namespace velmora::testing
