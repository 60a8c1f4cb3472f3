#include "native/custom_cursor.h"

#include "models/cursor_data.h"
#include "models/cursor_model.h"

#include <QDebug>
#include <QPixmap>

namespace velmora {

bool CustomCursorRegistry::registerCursor(const QString &key, const QByteArray &png, int width, int height, double hotx,
                                          double hoty) {
    QPixmap pixmap;
    if (!pixmap.loadFromData(png, "PNG")) return false;
    if (pixmap.width() != width || pixmap.height() != height)
        pixmap = pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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

namespace {

std::optional<QCursor> shownCursor(CursorModel &model) {
    if (!model.shownKey() || !model.customCursors()) return std::nullopt;
    return model.customCursors()->cursor(*model.shownKey());
}

} // namespace

std::optional<QCursor> buildCursorOfCache(CursorModel &model, CursorData *data, double scale) {
    if (!data) return shownCursor(model);
    CustomCursorRegistry *registry = model.customCursors();
    if (!registry) return std::nullopt;
    const QString key = model.nativeKey(*data, scale);
    if (!model.registeredKeys().contains(key)) {
        if (!data->data) {
            // The pixels were released after an earlier registration: fetch
            // them again and keep the cursor shown until they are back.
            model.restorePixels(data->id);
            return shownCursor(model);
        }
        qDebug().noquote() << "Register custom cursor with key " + key + " (" + QString::number(data->scaledHotx) + ","
                                  + QString::number(data->scaledHoty) + ")";
        registry->registerCursor(key, *data->data, data->scaledWidth, data->scaledHeight, data->scaledHotx, data->scaledHoty);
        model.addKey(key);
        model.registered(*data);
    }
    model.shown(*data, key);
    return registry->cursor(key);
}

} // namespace velmora
