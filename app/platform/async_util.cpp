#include "platform/async_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

namespace velmora {
namespace {
int gRunning = 0;

// What a limited wait waits for: the tasks still running, or its limit.
struct LimitedWait {
    int pending = 0;
    bool done = false, timedOut = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    void finish(bool byTimer) {
        if (done) return;
        done = true;
        timedOut = byTimer;
        if (auto h = std::exchange(waiter, {})) h.resume();
    }
};

// Trivially destructible: awaiter temporaries with non-trivial members are
// mishandled by some compilers.
struct LimitedWaitAwaiter {
    LimitedWait *wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<void> runCounted(QCoro::Task<void> task, std::shared_ptr<LimitedWait> wait) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (wait->done) throw; // nobody waits for it any more: the log gets it
        if (!wait->error) wait->error = std::current_exception();
    }
    if (--wait->pending == 0) wait->finish(false);
}
} // namespace

QCoro::Task<bool> awaitWithin(std::vector<QCoro::Task<void>> tasks, std::chrono::milliseconds limit, QString label) {
    if (tasks.empty()) co_return true;
    auto wait = std::make_shared<LimitedWait>();
    wait->pending = int(tasks.size());
    for (auto &task : tasks) runDetached(runCounted(std::move(task), wait), label);
    if (!wait->done) QTimer::singleShot(limit, [wait] { wait->finish(true); });
    co_await LimitedWaitAwaiter{wait.get()};
    if (wait->timedOut) co_return false;
    if (wait->error) std::rethrow_exception(wait->error);
    co_return true;
}

QCoro::Task<bool> awaitWithin(QCoro::Task<void> task, std::chrono::milliseconds limit, QString label) {
    std::vector<QCoro::Task<void>> tasks;
    tasks.push_back(std::move(task));
    auto all = awaitWithin(std::move(tasks), limit, std::move(label));
    const bool inTime = co_await all;
    co_return inTime;
}

DetachedTaskCount::DetachedTaskCount() { ++gRunning; }
DetachedTaskCount::~DetachedTaskCount() { --gRunning; }
int DetachedTaskCount::running() { return gRunning; }

bool finishDetachedTasks(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // Objects whose deletion was deferred go on every turn, not only at
        // the end: a window that goes ends the dialogs still open in it, and
        // their waiters resume on a later turn of this loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (gRunning == 0 || deadline.hasExpired()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1); // timers due soon; no busy spin
    }
    // Resumptions already queued still run, and what they deleted goes.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gRunning == 0;
}

} // namespace velmora
