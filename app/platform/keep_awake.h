// Keeps the display awake through the desktop's screen-saver inhibition
// (org.freedesktop.ScreenSaver over D-Bus); does nothing without a session bus.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace velmora {

class KeepAwake : public QObject {
    Q_OBJECT
public:
    explicit KeepAwake(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~KeepAwake() override;
    void setEnabled(bool enabled);
    bool isInhibited() const { return cookie_.has_value(); }

private:
    void release();

    QDBusConnection bus_;
    bool wanted_ = false;
    bool pending_ = false;
    std::optional<uint> cookie_;
};

} // namespace velmora
