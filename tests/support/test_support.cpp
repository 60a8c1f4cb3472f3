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

QString screenshotPath(const QString &fileName) {
    const QString home = qEnvironmentVariable("VELMORA_HOME");
    if (home.isEmpty()) throw std::logic_error("VELMORA_HOME is not set: the test main makes one per run");
    QDir dir(home);
    dir.mkpath(QStringLiteral("screenshots"));
    return dir.filePath(QStringLiteral("screenshots/") + fileName);
}

} // namespace velmora::testing
