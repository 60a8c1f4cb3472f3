// The picture of a peer's platform: Mac, Linux, Android, and Windows for
// every other name.
#pragma once

#include <QPixmap>
#include <QString>

namespace velmora {

// The asset key of a platform name ("mac", "linux", "android", "win").
QString platformImageKey(const QString &platform);
// size × size; transparent for an empty name.
QPixmap getPlatformImage(const QString &platform, int size = 50, const QColor &color = Qt::white);

} // namespace velmora
