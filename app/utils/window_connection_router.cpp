#include "utils/window_connection_router.h"

#include "platform/async_util.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QDebug>

namespace velmora {

namespace {

// An opening runs detached; its failure is logged without its arguments,
// which may hold a password.
template <typename T> void logged(QCoro::Task<T> task, const char *what) {
    runDetached(std::move(task), QStringLiteral("Failed to open %1 window: ").arg(QLatin1String(what)));
}

SessionOptions options(const std::optional<QString> &password, std::optional<bool> forceRelay,
                       std::optional<bool> isSharedPassword, const std::optional<QString> &switchUuid,
                       const std::optional<QString> &connToken) {
    SessionOptions o;
    o.password = password;
    o.forceRelay = forceRelay;
    o.isSharedPassword = isSharedPassword;
    o.switchUuid = switchUuid;
    o.connToken = connToken;
    return o;
}

} // namespace

void WindowConnectionRouter::newRemoteDesktop(const QString &id, const std::optional<QString> &password,
                                              std::optional<bool> forceRelay, std::optional<bool> isSharedPassword,
                                              const std::optional<QString> &switchUuid) {
    logged(manager_.newRemoteDesktop(id, options(password, forceRelay, isSharedPassword, switchUuid, std::nullopt)),
           "a remote desktop");
}

void WindowConnectionRouter::newFileTransfer(const QString &id, const std::optional<QString> &password,
                                             std::optional<bool> forceRelay, std::optional<bool> isSharedPassword,
                                             const std::optional<QString> &connToken) {
    logged(manager_.newFileTransfer(id, options(password, forceRelay, isSharedPassword, std::nullopt, connToken)),
           "a file transfer");
}

void WindowConnectionRouter::newViewCamera(const QString &id, const std::optional<QString> &password,
                                           std::optional<bool> forceRelay, std::optional<bool> isSharedPassword,
                                           const std::optional<QString> &connToken) {
    logged(manager_.newViewCamera(id, options(password, forceRelay, isSharedPassword, std::nullopt, connToken)),
           "a camera");
}

void WindowConnectionRouter::newPortForward(const QString &id, bool isRDP, const std::optional<QString> &password,
                                            std::optional<bool> forceRelay, std::optional<bool> isSharedPassword,
                                            const std::optional<QString> &connToken) {
    logged(manager_.newPortForward(id, isRDP, options(password, forceRelay, isSharedPassword, std::nullopt, connToken)),
           "a port forward");
}

QCoro::Task<void> WindowConnectionRouter::newTerminal(const QString &id, const std::optional<QString> &password,
                                                      std::optional<bool> forceRelay,
                                                      std::optional<bool> isSharedPassword,
                                                      const std::optional<QString> &connToken) {
    try {
        co_await manager_.newTerminal(id, options(password, forceRelay, isSharedPassword, std::nullopt, connToken));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to open a terminal window:" << e.what();
    }
}

QCoro::Task<void> WindowConnectionRouter::callMainConnect(QVariantMap args) {
    co_await manager_.call(WindowType::Main, QStringLiteral("connect"), args);
}

void WindowConnectionRouter::windowOnTop() { logged(services_.windowOnTop(), "the main"); }

} // namespace velmora
