#include "platform/platform_channel.h"

#include <QDebug>
#include <QVariantMap>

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

} // namespace velmora
