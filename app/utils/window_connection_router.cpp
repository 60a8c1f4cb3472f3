/*
 * Carries connection requests to the window registry, or to the main window as a message. A
 * session that fails to open ends in a log line here, a failed "connect" message passes its
 * exception to the awaiting caller, and raising the window runs detached.
 */
#include "utils/window_connection_router.h"

#include "platform/async_util.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QDebug>

namespace velmora {

namespace {

QString windowWords(ConnType kind) {
    switch (kind) {
    case ConnType::defaultConn:
        return QStringLiteral("a remote desktop");
    case ConnType::fileTransfer:
        return QStringLiteral("a file transfer");
    case ConnType::viewCamera:
        return QStringLiteral("a camera");
    case ConnType::portForward:
    case ConnType::rdp:
        return QStringLiteral("a port forward");
    case ConnType::terminal:
        return QStringLiteral("a terminal");
    }
    // Reached only by a value outside the cases above.
    return QStringLiteral("a session");
}

} // namespace

QCoro::Task<void> WindowConnectionRouter::openSession(StartArgs request) {
    // Copied out first, because the request is moved away before the catch block needs its kind
    // for the log text.
    const ConnType kind = request.kind;
    try {
        co_await manager_.openSession(std::move(request));
    } catch (const std::exception &e) {
        // Logged without the request, which may hold a password.
        qWarning().noquote() << QStringLiteral("Failed to open %1 window: ").arg(windowWords(kind)) +
                                    QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> WindowConnectionRouter::callMainConnect(QVariantMap message) {
    co_await manager_.call(WindowType::Main, QStringLiteral("connect"), message);
}

void WindowConnectionRouter::windowOnTop() {
    runDetached(services_.windowOnTop(), QStringLiteral("Failed to open the main window: "));
}

} // namespace velmora
