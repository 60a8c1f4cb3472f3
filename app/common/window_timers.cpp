#include "common/window_timers.h"

#include <QTimer>

namespace velmora {

QtWindowTimers::~QtWindowTimers() {
    for (QObject *t : std::as_const(pending_)) delete t;
}

int QtWindowTimers::start(int ms, std::function<void()> fn) {
    const int id = nextId_++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id, timer, fn = std::move(fn)]() {
        pending_.remove(id);
        timer->deleteLater();
        fn();
    });
    pending_.insert(id, timer);
    timer->start(ms);
    return id;
}

void QtWindowTimers::cancel(int id) {
    if (QObject *t = pending_.take(id)) {
        static_cast<QTimer *>(t)->stop();
        t->deleteLater();
    }
}

} // namespace velmora
