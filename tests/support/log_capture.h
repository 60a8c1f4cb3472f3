// The log lines written while a capture lives (from any thread); warnings
// and worse still reach the previous handler, so a failing run shows them.
#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace velmora::testing {

// Collects Qt's log output by installing a message handler on construction and putting the earlier
// one back on destruction. Qt takes a plain function as handler, so handle() finds the capture
// through the static self(), which holds one at a time: captures must not overlap. A static mutex
// guards that pointer and the lines.
class LogCapture {
public:
    LogCapture() {
        QMutexLocker lock(&mutex());
        self() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous_);
        self() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const {
        QMutexLocker lock(&mutex());
        return lines_;
    }
    // Filters the copy lines() returns, so the mutex is free again while the search runs.
    QStringList matching(const QString &part) const { return lines().filter(part); }
    bool contains(const QString &part) const { return !matching(part).isEmpty(); }
    void clear() {
        QMutexLocker lock(&mutex());
        lines_.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            // A thread already on its way in here may get the lock only after the destructor
            // cleared self().
            if (!self()) return;
            self()->lines_ << message;
            previous = self()->previous_;
        }
        // Called with the mutex released, since it is not recursive and the previous handler may
        // take long.
        if (previous && type >= QtWarningMsg) previous(type, context, message);
    }
    static LogCapture *&self() {
        static LogCapture *current = nullptr;
        return current;
    }
    static QMutex &mutex() {
        static QMutex m;
        return m;
    }
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace velmora::testing
