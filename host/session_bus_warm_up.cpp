#include "session_bus_warm_up.h"

#include <QDBusConnection>
#include <QThread>

namespace velmora::host {

SessionBusWarmUp::SessionBusWarmUp()
    // The process shares one session bus connection, whichever thread made it.
    : thread_(QThread::create([] { (void)QDBusConnection::sessionBus(); })) {
    thread_->start();
}

SessionBusWarmUp::~SessionBusWarmUp() { thread_->wait(); }

} // namespace velmora::host
