// Running tasks without awaiting them, and waiting for the next turn of the
// event loop: one way each, so that no failure is dropped on the floor.
#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <vector>

namespace velmora {

// Counts the detached tasks still running (GUI thread), so the program can
// let them finish before it ends instead of leaving them suspended.
class DetachedTaskCount {
public:
    DetachedTaskCount();
    ~DetachedTaskCount();
    DetachedTaskCount(const DetachedTaskCount &) = delete;
    DetachedTaskCount &operator=(const DetachedTaskCount &) = delete;
    static int running();
};

namespace detail {

template <typename T> QCoro::Task<void> logFailure(QCoro::Task<T> task, QString label) {
    const DetachedTaskCount counted;
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qWarning().noquote() << label + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << label + QStringLiteral("unknown error");
    }
}

} // namespace detail

// Starts a task that nobody awaits; when it fails, the label followed by the
// error goes to the log. The label must not carry secrets: only the error's
// own text follows it.
template <typename T> void runDetached(QCoro::Task<T> task, QString label) {
    // A dropped task keeps running and frees itself when it ends.
    [[maybe_unused]] auto logged = detail::logFailure(std::move(task), std::move(label));
}

// Resumes a waiting coroutine on a later turn of the event loop, after the
// code that completed what it waited for; `beforeResume` runs first, on that
// turn. A waiter whose turn has not come when the event loop has ended, or
// that is completed while the application object goes, is kept to the end of
// the process, not run: its task would start new work on windows and a core
// that are going away. Off the GUI thread it only posts the turn.
void resumeLater(std::coroutine_handle<> h, std::function<void()> beforeResume = {});

// `co_await nextTurn(context)` resumes on the next turn of the event loop, so
// that what is already queued (layouts, posted events, replies) runs first.
// It always resumes, so neither the frame nor a caller awaiting it is left
// hanging; it answers whether the context still exists (true without one),
// and a coroutine that uses its context must stop when it answers false.
// Kept trivially destructible: awaiter temporaries with non-trivial members
// are mishandled by some compilers.
struct NextTurn {
    QObject *context;
    bool contextAlive = true;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        QPointer<QObject> guard(context);
        const bool guarded = context != nullptr;
        resumeLater(h, [this, guard, guarded] { contextAlive = !guarded || !guard.isNull(); });
    }
    bool await_resume() const noexcept { return contextAlive; }
};

inline NextTurn nextTurn(QObject *context = nullptr) { return NextTurn{context}; }

// Awaits tasks for at most a time limit: answers true when all of them
// finished in time, false when the limit came first. Their awaiter goes on
// then; the tasks keep running, detached, and a failure after the limit is
// logged under the label. A failure within the limit is rethrown once the
// other tasks have finished.
QCoro::Task<bool> awaitWithin(std::vector<QCoro::Task<void>> tasks, std::chrono::milliseconds limit, QString label);
QCoro::Task<bool> awaitWithin(QCoro::Task<void> task, std::chrono::milliseconds limit, QString label);

// Runs the event loop until every detached task has finished (releases,
// closes) or the limit has passed; answers whether they all finished.
bool finishDetachedTasks(std::chrono::milliseconds limit);

} // namespace velmora
