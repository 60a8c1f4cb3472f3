// Detached tasks and the next turn of the event loop: a failure of a task
// nobody awaits reaches the log, and a turn waits for what is already queued.
#include "platform/async_util.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora::testing {
namespace {

QCoro::Task<int> failAfterATurn() {
    co_await nextTurn();
    throw std::runtime_error("the peer went away");
}

TEST(RunDetached, AFailureOfATaskNobodyAwaitsIsLoggedWithItsLabel) {
    LogCapture log;
    runDetached(failAfterATurn(), QStringLiteral("switch display: "));
    EXPECT_TRUE(log.matching(QStringLiteral("switch display: ")).isEmpty()) << "still running";
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("switch display: the peer went away")); }, 1000));

    bool finished = false;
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
    context.reset();
    ASSERT_TRUE(runUntil([&] { return seen.has_value(); }, 1000)) << "the waiter must not be left hanging";
    EXPECT_FALSE(*seen);
    EXPECT_TRUE(running.isReady());
}

} // namespace
} // namespace velmora::testing
