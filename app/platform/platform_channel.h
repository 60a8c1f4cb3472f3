// The app side of the host channel "app/host".
#pragma once

#include "platform/method_channel.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace velmora {

// The transport to the host: a named method channel with codec values
// (null, bool, 64-bit integer, real, text, bytes, list, map with text keys).
// A host error arrives as MethodCallError, an unknown method as
// MethodNotImplementedError.
class HostChannel {
public:
    virtual ~HostChannel() = default;
    virtual QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &argument) = 0;
    // The app's handler of the host's calls back ("onMouseDelta", ...); the
    // host ignores the answers. A later handler replaces the earlier one.
    virtual void setMethodCallHandler(MethodCallHandler handler) { (void)handler; }
};

enum class SystemWindowTheme { light, dark };

class QxPlatformChannel {
public:
    explicit QxPlatformChannel(HostChannel &channel) : channel_(channel) {}

    // Draws the native window frame in that appearance; the answer is not used.
    QCoro::Task<void> changeSystemWindowTheme(SystemWindowTheme theme);
    // Moves the system pointer; no answer (or a failure) counts as false.
    QCoro::Task<bool> bumpMouse(int dx, int dy);
    // Asks the host to quit; the answer is not used.
    QCoro::Task<void> terminate();

private:
    HostChannel &channel_;
};

} // namespace velmora
