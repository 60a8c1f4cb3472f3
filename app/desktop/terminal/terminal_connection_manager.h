// The terminal connections of one window: all terminal tabs of a peer share
// one session, counted by the pages that hold it and closed with the last.
#pragma once

#include "common/start_args.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class FFI;

class TerminalConnectionManager {
public:
    explicit TerminalConnectionManager(AppInstance &instance) : instance_(&instance) {}
    // The window's manager, made on first use.
    static TerminalConnectionManager &of(AppInstance &instance);

    // The peer's session, started as a terminal connection when there is
    // none (or the one there is has closed); each call counts one holder.
    std::shared_ptr<FFI> getConnection(const StartArgs &request);
    // One holder less; the last one closes the session.
    void releaseConnection(const QString &peerId);
    bool hasConnection(const QString &peerId) const;
    int getTerminalCount(const QString &peerId) const;
    // The stored session, closed or not.
    std::shared_ptr<FFI> getExistingConnection(const QString &peerId) const;

private:
    AppInstance *instance_;
    std::map<QString, std::shared_ptr<FFI>> connections_;
    std::map<QString, int> connectionRefCount_;
};

} // namespace velmora
