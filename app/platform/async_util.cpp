#include "platform/async_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

namespace velmora {
namespace {
int gRunning = 0;
} // namespace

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
