/*
 * Turns PNG data into cursors kept by key, so a shape is decoded at registration and later calls
 * just look it up.
 */
#include "native/custom_cursor.h"

#include <QDebug>
#include <QPixmap>

namespace velmora {

bool CustomCursorRegistry::registerCursor(const QString &key, const QByteArray &png, int width, int height, double hotx,
                                          double hoty) {
    QPixmap pixmap;
    if (!pixmap.loadFromData(png, "PNG")) return false;
    // The hotspot is not rescaled, so it must be given in pixels of the requested size.
    if (pixmap.width() != width || pixmap.height() != height)
        pixmap = pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Replaces an earlier cursor of that key; int() drops the fraction, so 7.9 becomes 7.
    cursors_.insert(key, QCursor(pixmap, int(hotx), int(hoty)));
    ++registrations_;
    return true;
}

std::optional<QCursor> CustomCursorRegistry::cursor(const QString &key) const {
    auto it = cursors_.constFind(key);
    if (it == cursors_.constEnd()) return std::nullopt;
    return *it;
}

void CustomCursorRegistry::deleteCursor(const QString &key) { cursors_.remove(key); }

} // namespace velmora
