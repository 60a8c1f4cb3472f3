#include "platform/async_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>
#include <vector>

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

namespace {

// Waiters whose turn never came: the event loop had ended. They are kept to
// the end of the process, not run, so their frames stay reachable rather
// than lost; the process's end frees them.
std::vector<std::coroutine_handle<>> &keptAtExit() {
    static auto *kept = new std::vector<std::coroutine_handle<>>;
    return *kept;
}

// The waiters whose turn is posted and has not come yet, held by the
// application object. As it goes, no later turn comes and Qt drops the
// posted calls unrun; it keeps their waiters.
class QueuedWaiters : public QObject {
public:
    using QObject::QObject;
    ~QueuedWaiters() override {
        for (auto &[turn, w] : waiting_) keptAtExit().push_back(w.handle);
    }

    // One per application object.
    static QueuedWaiters *of(QCoreApplication *app) {
        static QPointer<QueuedWaiters> queue;
        if (!queue || queue->parent() != app) queue = new QueuedWaiters(app);
        return queue;
    }

    void post(std::coroutine_handle<> h, std::function<void()> beforeResume) {
        const quint64 turn = nextTurn_++;
        waiting_.emplace(turn, Waiter{h, std::move(beforeResume)});
        QMetaObject::invokeMethod(
            this,
            [this, turn] {
                if (auto it = waiting_.find(turn); it != waiting_.end()) take(it);
            },
            Qt::QueuedConnection);
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::function<void()> beforeResume;
    };

    // Out of the queue first: the resumed code may post again.
    void take(std::map<quint64, Waiter>::iterator it) {
        Waiter w = std::move(it->second);
        waiting_.erase(it);
        if (w.beforeResume) w.beforeResume();
        w.handle.resume();
    }

    std::map<quint64, Waiter> waiting_; // in the order posted
    quint64 nextTurn_ = 0;
};

} // namespace

void resumeLater(std::coroutine_handle<> h, std::function<void()> beforeResume) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app,
            [h, before = std::move(beforeResume)] {
                if (before) before();
                h.resume();
            },
            Qt::QueuedConnection);
        return;
    }
    // Completed while the application object goes: no later turn comes.
    if (QCoreApplication::closingDown()) {
        keptAtExit().push_back(h);
        return;
    }
    QueuedWaiters::of(app)->post(h, std::move(beforeResume));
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
