// Running a task without awaiting it: its failure is logged, never lost.
#pragma once

#include <QDebug>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>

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

inline QCoro::Task<void> runDetached(QCoro::Task<void> task, QString label) {
    const DetachedTaskCount counted;
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qWarning().noquote() << label + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << label + QStringLiteral("unknown error");
    }
}

// Runs the event loop until every detached task has finished (releases,
// closes) or the limit has passed; answers whether they all finished.
bool finishDetachedTasks(std::chrono::milliseconds limit);

} // namespace velmora
