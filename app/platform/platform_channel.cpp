/*
 * Wraps a host channel's calls by name in typed methods, and its calls back in typed callbacks.
 * Outgoing calls build a map or an empty value, await the reply and reduce it to what the caller
 * needs. Failures of the theme, pointer-bump and quit requests are logged and swallowed; those of
 * the other requests reach the caller. Both handler setters fill the single handler slot of their
 * channel, so a second one on the same channel displaces the first.
 */
#include "platform/platform_channel.h"

#include <QDebug>
#include <QVariantMap>

#include <optional>

namespace velmora {

QCoro::Task<void> QxPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) {
    const QVariantMap arg{{"themeName", theme == SystemWindowTheme::light ? "light" : "dark"}};
    try {
        co_await channel_.invokeMethod(QStringLiteral("setWindowTheme"), arg);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to set the window theme:" << e.what();
    }
}

QCoro::Task<bool> QxPlatformChannel::bumpMouse(int dx, int dy) {
    const QVariantMap arg{{"dx", dx}, {"dy", dy}};
    try {
        const QVariant r = co_await channel_.invokeMethod(QStringLiteral("bumpMouse"), arg);
        // The type is tested first because toBool() would also convert numbers and texts: an
        // integer 1 or the text "true" counts as false.
        co_return r.typeId() == QMetaType::Bool &&r.toBool();
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to bump the mouse:" << e.what();
    }
    co_return false;
}

QCoro::Task<void> QxPlatformChannel::terminate() {
    try {
        co_await channel_.invokeMethod(QStringLiteral("terminate"), QVariant());
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to ask the host to terminate:" << e.what();
    }
}

QCoro::Task<void> QxPlatformChannel::installTarrowUpdate() {
    // No catch here: the host's refusal must travel on to whoever started the update.
    co_await channel_.invokeMethod(QStringLiteral("installTarrowUpdate"), QVariant());
}

QCoro::Task<bool> QxPlatformChannel::enableNativeRelativeMouseMode() {
    const QVariant r = co_await channel_.invokeMethod(QStringLiteral("enableNativeRelativeMouseMode"), QVariant());
    co_return r.typeId() == QMetaType::Bool &&r.toBool();
}

QCoro::Task<void> QxPlatformChannel::disableNativeRelativeMouseMode() {
    co_await channel_.invokeMethod(QStringLiteral("disableNativeRelativeMouseMode"), QVariant());
}

namespace {

// The codec's integers only: a real, a text or a truth value is no step.
std::optional<qint64> codecInt(const QVariant &v) {
    // An absent map key gives an invalid QVariant, which also ends in the default branch.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

// The host ignores the answers of its calls.
QCoro::Task<QVariant> noAnswer() { co_return QVariant(); }

} // namespace

void QxPlatformChannel::setRelativeMouseHandler(std::function<void(qint64, qint64)> onMouseDelta,
                                                std::function<void()> onExitRelativeMouseMode) {
    channel_.setMethodCallHandler([onMouseDelta = std::move(onMouseDelta), onExit = std::move(onExitRelativeMouseMode)](
                                      const QString &method, const QVariant &argument) {
        if (method == QLatin1String("onMouseDelta")) {
            // An argument that is no map becomes an empty one, so both lookups fail and the call
            // is dropped.
            const QVariantMap map = argument.toMap();
            const std::optional<qint64> dx = codecInt(map.value(QStringLiteral("dx")));
            const std::optional<qint64> dy = codecInt(map.value(QStringLiteral("dy")));
            // Tests presence, not value: dx 0 with dy -4 is delivered, while dx 3 without dy is
            // not.
            if (dx && dy && onMouseDelta) onMouseDelta(*dx, *dy);
        } else if (method == QLatin1String("onExitRelativeMouseMode")) {
            if (onExit) onExit();
        }
        return noAnswer();
    });
}

// request is taken by value so that the coroutine owns its text while it is suspended.
QCoro::Task<void> GameInputChannel::start(bool lock, QString request) {
    QVariantMap args;
    args.insert(QString::fromLatin1("lock"), lock);
    args.insert(QString::fromLatin1("request"), request);
    co_await channel_.invokeMethod(QString::fromLatin1("start"), args);
}

QCoro::Task<void> GameInputChannel::stop() { co_await channel_.invokeMethod(QString::fromLatin1("stop"), QVariant()); }

void GameInputChannel::setInputHandler(std::function<void(const QVariantMap &)> onInput) {
    channel_.setMethodCallHandler([onInput = std::move(onInput)](const QString &method, const QVariant &argument) {
        // Unlike the mouse handler, this checks the argument's type up front, so onInput is not
        // called with an empty map made from some other value. An empty map sent by the host still
        // gets through.
        if (method == QLatin1String("input") && argument.typeId() == QMetaType::QVariantMap && onInput)
            onInput(argument.toMap());
        // Every call gets a finished empty reply, including those that were ignored.
        return noAnswer();
    });
}

} // namespace velmora
