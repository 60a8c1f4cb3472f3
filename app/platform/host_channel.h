// The host channel "app/host" of one window: method calls from the app to the
// host executable, answered asynchronously on the GUI thread. The host
// implements it; the app only calls it.
#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

class HostChannel {
public:
    virtual ~HostChannel() = default;
    // Calls a host method; reply runs later on the GUI thread with the answer
    // (an invalid QVariant when the host has none).
    virtual void invokeMethod(const QString &method, const QVariant &arguments,
                              std::function<void(const QVariant &)> reply = {}) = 0;
};

} // namespace velmora
