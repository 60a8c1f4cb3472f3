/*
 * Turns the Qt event loop by hand so that a test can wait for asynchronous work: runUntil polls a
 * predicate between short slices of event processing, and settleUntil wraps that predicate to
 * flush deferred deletes first, which processEvents alone can leave queued.
 */
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <stdexcept>

namespace velmora::testing {

bool runUntil(const std::function<bool()> &pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // The predicate gets one last look once the time is up, so what the final slice of events
        // achieved still counts.
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!pred()) QThread::usleep(200);
    }
    return true;
}

void runFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
}

bool settleUntil(const std::function<bool()> &pred, int timeoutMs) {
    return runUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return pred();
        },
        timeoutMs);
}

void settleFor(int ms) {
    // A predicate that never holds makes settleUntil use up the whole time.
    settleUntil([] { return false; }, ms);
}

void spin(int turns) {
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QString screenshotPath(const QString &fileName) {
    const QString home = qEnvironmentVariable("VELMORA_HOME");
    if (home.isEmpty()) throw std::logic_error("VELMORA_HOME is not set: the test main makes one per run");
    QDir dir(home);
    dir.mkpath(QStringLiteral("screenshots"));
    return dir.filePath(QStringLiteral("screenshots/") + fileName);
}

} // namespace velmora::testing
