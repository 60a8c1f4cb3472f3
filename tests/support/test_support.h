// Helpers for tests that drive the event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace velmora::testing {

// How long a program may take to end after its last case or window. The
// sanitizers' own leak check at exit gets more room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kExitLimitMs = 8000;
#else
constexpr int kExitLimitMs = 2000;
#endif

// Runs the event loop until pred() holds or the time is up; answers pred().
bool runUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the event loop for a while (to show that something does not happen).
void runFor(int ms);

// runUntil and runFor that also carry out deferred deletes on every turn.
bool settleUntil(const std::function<bool()> &pred, int timeoutMs = 5000);
void settleFor(int ms);

// Lets queued calls and deferred deletes run for a few turns.
void spin(int turns = 5);

// Where a test keeps a screenshot of what it showed: inside the program's
// own temporary folder (VELMORA_HOME), never at a fixed path.
QString screenshotPath(const QString &fileName);

// The outcome of a task, awaited with a time limit.
template <typename T> struct Outcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct Outcome<void> {
    bool finished = false;
    std::exception_ptr error;
};

template <typename T> Outcome<T> await(QCoro::Task<T> task, int timeoutMs = 5000) {
    auto out = std::make_shared<Outcome<T>>();
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) co_await std::move(t);
            else o->value = co_await std::move(t);
        } catch (...) {
            o->error = std::current_exception();
        }
        o->finished = true;
    };
    auto r = runner(std::move(task), out);
    runUntil([&] { return out->finished; }, timeoutMs);
    return *out;
}

// Rethrows the stored error as type E and hands it to check; fails otherwise.
template <typename E, typename Check> bool errorIs(std::exception_ptr e, Check check) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const E &err) {
        check(err);
        return true;
    } catch (...) {
        return false;
    }
}

// Awaits an async call and fails the test when it fails or hangs.
template <typename T> T awaitValue(QCoro::Task<T> task, int timeoutMs = 5000) {
    auto out = await(std::move(task), timeoutMs);
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.error);
    return out.value ? *out.value : T{};
}
inline void awaitDone(QCoro::Task<void> task, int timeoutMs = 5000) {
    auto out = await(std::move(task), timeoutMs);
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.error);
}

} // namespace velmora::testing
