// The owner of the core binding of one window instance: binds the core,
// opens the instance's global event stream and routes its events to the
// handlers registered per (event name, tag), or to the one fallback callback.
// It also pulls frame pixels straight from the core.
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "models/event_fields.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velmora {

class AppInstance;

using EventHandler = std::function<QCoro::Task<void>(const EventMap &event)>;

// The system locale's name ("en_US"), read once per process: the core's
// translation is asked for it.
QString localeName();

class PlatformFFI : public QObject {
    Q_OBJECT
public:
    explicit PlatformFFI(AppInstance &instance);
    ~PlatformFFI() override;

    // Binds the core, hands it the device facts and directories and opens
    // the global event stream. Failures are logged; the version is read anyway.
    QCoro::Task<void> init(QString appType, VelmoraWire::Lookup lookup = VelmoraWire::processLookup());
    // Makes the binding alone, once (init makes it when this did not): the
    // main window hands its start link to a running one before it starts.
    // Throws when the core is not in the process.
    void bind(VelmoraWire::Lookup lookup = VelmoraWire::processLookup());

    // The instance's binding; throws before init made it.
    VelmoraImpl &ffiBind();
    bool isBound() const { return ffiBind_ != nullptr; }

    const QString &appType() const { return appType_; }
    // The main window and the installer.
    bool isMain() const { return appType_ == QStringLiteral("main"); }

    QString documentsDirectory;
    QString appVersionText; // "" until init ends

    // Answers false when the tag is taken and replace is false; the first
    // registration then stays.
    bool registerEventHandler(const QString &name, const QString &tag, EventHandler handler, bool replace = false);
    void unregisterEventHandler(const QString &name, const QString &tag);
    // The receiver of every global event no handler took.
    void setEventCallback(EventHandler callback) { fallback_ = std::move(callback); }
    bool hasEventCallback() const { return bool(fallback_); }

    // Runs the handlers of the event's name in registration order; answers
    // whether there were any. A failing handler ends the walk and the failure
    // reaches the caller.
    QCoro::Task<bool> tryHandle(EventMap event);

    // Routes one global event text as the stream does (decode, handlers,
    // fallback), in a task of its own.
    void handleGlobalEventText(const QString &text);

    // There is no native method channel of the binding owner here: answers
    // false after one turn of the event loop and sends nothing.
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments);

    // The current frame of a display, valid until nextRgba; none when the core
    // has none or the frame function is missing.
    std::optional<std::span<const uint8_t>> getRgba(const QUuid &sessionId, size_t display, size_t length);
    size_t getRgbaSize(const QUuid &sessionId, size_t display);
    void nextRgba(const QUuid &sessionId, size_t display);
    void registerGpuTexture(const QUuid &sessionId, size_t display, size_t ptr);
    void registerPixelbufferTexture(const QUuid &sessionId, size_t display, size_t ptr);

    QString translate(const QString &name, const QString &locale);

    static QCoro::Task<QString> getVersion();

    // The app type of the global stream: "remote,<window id>" for remote
    // windows, else the app type.
    QString globalStreamAppType() const;
    bool isListening() const { return globalEvents_.isActive(); }

private:
    using RgbaFn = const uint8_t *(*)(const char *, size_t);

    void startListenEvent();
    QCoro::Task<void> routeEvent(QString text);

    AppInstance &instance_;
    QString appType_;
    std::unique_ptr<VelmoraImpl> ffiBind_;
    StreamSubscription globalEvents_;
    RgbaFn getRgbaFn_ = nullptr;
    EventHandler fallback_;
    // name → (tag, handler) in the order the tags were first stored
    std::map<QString, std::vector<std::pair<QString, EventHandler>>> handlers_;
};

} // namespace velmora
