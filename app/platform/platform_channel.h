// The app side of the host channel "app/host".
#pragma once

#include "platform/method_channel.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>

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
    // Asks the host to start its signed updater's check (its window opens);
    // the answer is not used, a refusal arrives as MethodCallError "update".
    QCoro::Task<void> installTarrowUpdate();

    // Relative mouse mode: the host holds the system pointer still for this
    // window and reports the mouse's movement. Enable answers true only when
    // the host now captures for this window; a failure reaches the caller.
    QCoro::Task<bool> enableNativeRelativeMouseMode();
    // Completes once the host has let the pointer go; a failure reaches the
    // caller.
    QCoro::Task<void> disableNativeRelativeMouseMode();
    // The host's calls while it captures: whole-pixel movement, and the
    // user's exit chord. A delta whose "dx" or "dy" is missing or not an
    // integer is dropped here; any other call is ignored. Replaces the
    // channel's handler of the host's calls.
    void setRelativeMouseHandler(std::function<void(qint64 dx, qint64 dy)> onMouseDelta,
                                 std::function<void()> onExitRelativeMouseMode);

private:
    HostChannel &channel_;
};

inline constexpr const char *kGameInputChannelName = "brisel/game_input";

// The app side of a window's game-input channel: the host captures the
// window's mouse for one game request and reports it back.
class GameInputChannel {
public:
    explicit GameInputChannel(HostChannel &channel) : channel_(channel) {}

    // Completes once the host captures for request (locking the pointer when
    // lock is set); a refusal arrives as MethodCallError.
    QCoro::Task<void> start(bool lock, QString request);
    // The host ends this channel's capture without calling back.
    QCoro::Task<void> stop();
    // The host's "input" calls, their map as it came; any other call is
    // ignored. Replaces the channel's handler of the host's calls.
    void setInputHandler(std::function<void(const QVariantMap &)> onInput);

private:
    HostChannel &channel_;
};

} // namespace velmora
