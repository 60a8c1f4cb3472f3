// Native cursors from the peer's cursor shapes: a PNG is registered once
// under a text key and shown by that key afterwards.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QHash>
#include <QString>

#include <optional>

namespace velmora {

// The custom-cursor facility of one window: image cursors by name.
class CustomCursorRegistry {
public:
    bool registerCursor(const QString &key, const QByteArray &png, int width, int height, double hotx, double hoty);
    std::optional<QCursor> cursor(const QString &key) const;
    void deleteCursor(const QString &key);
    bool contains(const QString &key) const { return cursors_.contains(key); }
    // Registrations made so far (for diagnostics and tests).
    int registrations() const { return registrations_; }

private:
    QHash<QString, QCursor> cursors_;
    int registrations_ = 0;
};

} // namespace velmora
