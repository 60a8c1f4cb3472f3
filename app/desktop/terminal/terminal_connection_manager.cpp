/*
 * Shares one started FFI session per peer id and counts its holders. getConnection either raises
 * the count or starts a session and enters it in both maps and in the instance registry.
 * releaseConnection lowers the count and, for the last holder, takes those entries out and closes
 * the session in a detached coroutine. Each getConnection therefore needs one releaseConnection
 * with the same peer id.
 */
#include "desktop/terminal/terminal_connection_manager.h"

#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>

namespace velmora {

namespace {
QString registryTag(const QString &peerId) { return QStringLiteral("terminal_") + peerId; }

// The pointer is taken by value, so the coroutine itself keeps the session alive until close has
// finished, when the maps have long let go of it.
QCoro::Task<void> closeSession(std::shared_ptr<FFI> session) {
    auto close = session->close();
    co_await close;
}
} // namespace

TerminalConnectionManager &TerminalConnectionManager::of(AppInstance &instance) {
    if (auto *m = instance.registry().find<TerminalConnectionManager>()) return *m;
    return *instance.registry().put(std::make_shared<TerminalConnectionManager>(instance), QString(), true);
}

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const StartArgs &request) {
    const QString &peerId = request.id;
    auto it = connections_.find(peerId);
    // A stored session that has closed is not handed out again; the code below puts a new one
    // under the same key.
    if (it != connections_.end() && it->second && !it->second->closed()) {
        const int count = ++connectionRefCount_[peerId];
        qDebug().noquote() << QStringLiteral("[TerminalConnectionManager] Reusing existing connection for peer ") +
                                  peerId + QStringLiteral(". Reference count: ") + QString::number(count);
        return it->second;
    }
    qDebug().noquote() << QStringLiteral("[TerminalConnectionManager] Creating new terminal connection for peer ") +
                              peerId;
    auto session = std::make_shared<FFI>(*instance_);
    StartArgs args = request;
    // Set on a copy, so whatever kind the caller's request carries, the session starts as a
    // terminal.
    args.kind = ConnType::terminal;
    session->start(std::move(args));
    connections_[peerId] = session;
    connectionRefCount_[peerId] = 1;
    instance_->registry().put<FFI>(session, registryTag(peerId));
    qDebug().noquote() << QStringLiteral("[TerminalConnectionManager] New connection created. Total connections: ") +
                              QString::number(connections_.size());
    return session;
}

void TerminalConnectionManager::releaseConnection(const QString &peerId) {
    const int count = getTerminalCount(peerId);
    qDebug().noquote() << QStringLiteral("[TerminalConnectionManager] Releasing connection for peer ") + peerId +
                              QStringLiteral(". Current ref count: ") + QString::number(count);
    // A count of 3 becomes 2 and the session stays. A count of 1 goes on to the close, and an
    // unknown peer, counted as 0, ends at the lookup below without effect.
    if (count > 1) {
        connectionRefCount_[peerId] = count - 1;
        qDebug().noquote() << QStringLiteral("[TerminalConnectionManager] Connection still in use. New ref count: ") +
                                  QString::number(count - 1);
        return;
    }
    auto it = connections_.find(peerId);
    if (it == connections_.end()) return;
    qDebug().noquote() << QStringLiteral("[TerminalConnectionManager] Closing connection for peer ") + peerId +
                              QStringLiteral(" (last reference)");
    // Taken before the erase, which makes the iterator invalid. The entries go before the close
    // begins, so a getConnection made meanwhile starts a new session.
    std::shared_ptr<FFI> session = it->second;
    connections_.erase(it);
    connectionRefCount_.erase(peerId);
    instance_->registry().remove<FFI>(registryTag(peerId));
    if (session) runDetached(closeSession(std::move(session)), QStringLiteral("[TerminalConnectionManager] close: "));
}

bool TerminalConnectionManager::hasConnection(const QString &peerId) const {
    auto it = connections_.find(peerId);
    return it != connections_.end() && it->second && !it->second->closed();
}

int TerminalConnectionManager::getTerminalCount(const QString &peerId) const {
    auto it = connectionRefCount_.find(peerId);
    return it == connectionRefCount_.end() ? 0 : it->second;
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const QString &peerId) const {
    auto it = connections_.find(peerId);
    return it == connections_.end() ? nullptr : it->second;
}

} // namespace velmora
