#include "support/test_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace velmora::testing {

bool runUntil(const std::function<bool()> &pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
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

} // namespace velmora::testing
