/*
 * Binds one window to the core library and passes the core's global events to the window's
 * handlers. init has to come first: it makes the binding, opens the event stream, then runs the
 * core's own start-up calls. Each stream item is JSON text that goes to the handlers registered
 * under its "name", or to the fallback when there are none. The frame, texture and translation
 * calls are thin passes to the same binding. The coroutines hold a QPointer to this object and
 * test it after waits, since the window may go while the core is still answering.
 */
#include "models/native_model.h"

#include "common/orvo_wording.h"

#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION ""
#endif

namespace velmora {

PlatformFFI::PlatformFFI(AppInstance &instance) : instance_(instance) {}

// The stream callbacks capture this object, so listening ends before the members go.
PlatformFFI::~PlatformFFI() { globalEvents_.cancel(); }

// Throws until bind has succeeded, so a call made too early fails with a clear message and not on
// a null pointer.
VelmoraImpl &PlatformFFI::ffiBind() {
    if (!ffiBind_) throw std::logic_error("the core binding of this window is not made yet");
    return *ffiBind_;
}

// A "remote" window adds its id to the type, for example "remote,3", or "remote,-1" when it has no
// id; other types go out unchanged.
QString PlatformFFI::globalStreamAppType() const {
    if (appType_ == QStringLiteral("remote"))
        return appType_ + QLatin1Char(',') + QString::number(instance_.windowId.value_or(-1));
    return appType_;
}

// Failures inside the try block, a missing core symbol included, are logged and end only the
// remaining start-up steps; the version text is still set afterwards. The caller therefore sees no
// exception from a failed start.
QCoro::Task<void> PlatformFFI::init(QString appType, VelmoraWire::Lookup lookup) {
    appType_ = appType;
    qDebug().noquote() << QStringLiteral("initializing FFI ") + appType;
    QPointer<PlatformFFI> self(this);
    try {
        bind(lookup);

        documentsDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documentsDirectory.isEmpty()) {
            qWarning().noquote() << "Failed to get documents directory: no documents location on this system";
        }

        // Not awaited, so the steps below go on without its answer.
        if (isMain()) runDetached(ffiBind_->mainStartIpcUrlServer(), QStringLiteral("mainStartIpcUrlServer failed: "));
        // Needs the binding made above, and comes before the core's init calls so that the stream
        // is already open when they run.
        startListenEvent();

        const QString guid = QString::fromLatin1(QSysInfo::machineUniqueId());
        const QString name = QSysInfo::machineHostName();
        qDebug().noquote() << QStringLiteral("_appType:") + appType + QStringLiteral(",info1-id:") + guid +
                                  QStringLiteral(",info2-name:") + name + QStringLiteral(",dir:") + documentsDirectory;
        if (instance_.desktopType == DesktopType::cm) co_await ffiBind_->cmInit();
        if (!self) co_return;
        // Made in this order and answered in it (the core answers in call
        // order); waiting for each before making the next adds nothing.
        auto deviceId = ffiBind_->mainDeviceId(guid);
        auto deviceName = ffiBind_->mainDeviceName(name);
        auto homeDir = ffiBind_->mainSetHomeDir(QString());
        auto init = ffiBind_->mainInit(documentsDirectory, QString());
        co_await deviceId;
        if (!self) co_return;
        co_await deviceName;
        if (!self) co_return;
        co_await homeDir;
        if (!self) co_return;
        co_await init;
        if (!self) co_return;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("initialize failed: ") + QString::fromUtf8(e.what());
    }
    const QString version = co_await getVersion();
    if (self) appVersionText = version;
}

// Only the first successful call counts; later ones keep the existing binding, whatever lookup
// they pass. ffiBind_ is set last, so after a throw it is still null and bind can be tried again.
void PlatformFFI::bind(VelmoraWire::Lookup lookup) {
    if (ffiBind_) return;
    void *rgba = lookup ? lookup("session_get_rgba") : nullptr;
    if (!rgba) throw SymbolLookupError("session_get_rgba");
    getRgbaFn_ = reinterpret_cast<RgbaFn>(rgba);
    ffiBind_ = std::make_unique<VelmoraImpl>(instance_, lookup);
}

void PlatformFFI::startListenEvent() {
    auto stream = ffiBind_->startGlobalEventStream(globalStreamAppType());
    globalEvents_ = stream.listen(
        this, [this](QString text) { handleGlobalEventText(text); },
        [](std::exception_ptr e) {
            // The core ended the stream with an error; no further global events.
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &err) {
                qWarning().noquote() << QStringLiteral("global event stream ended: ") + QString::fromUtf8(err.what());
            } catch (...) {
            }
        },
        [] { qDebug() << "global event stream closed by the core"; });
}

void PlatformFFI::handleGlobalEventText(const QString &text) { routeEvent(text); }

// Takes the text by value because the coroutine can outlive the caller's string.
// handleGlobalEventText doesn't wait for it, so a later event may start while a handler of an
// earlier one is suspended.
QCoro::Task<void> PlatformFFI::routeEvent(QString text) {
    QPointer<PlatformFFI> self(this);
    try {
        EventMap event = parseJsonInput<EventMap>(text.toStdString());
        if (!event.is_object()) throw std::runtime_error("the event is not a map");
        const bool handled = co_await tryHandle(event);
        // The fallback sees only events that no handler took.
        if (!self || handled || !fallback_) co_return;
        EventHandler callback = fallback_; // may be replaced while it runs
        co_await callback(event);
    } catch (const std::exception &e) {
        // Exceptions from handlers and from the fallback land here too, so this message doesn't
        // always mean bad JSON.
        qWarning().noquote() << QStringLiteral("json.decode fail(): ") + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("json.decode fail(): unknown error");
    }
}

QCoro::Task<bool> PlatformFFI::tryHandle(EventMap event) {
    const auto name = eventText(event, "name");
    if (!name) co_return false;
    auto entry = handlers_.find(*name);
    if (entry == handlers_.end() || entry->second.empty()) co_return false;
    // Handlers may register or unregister while an earlier one awaits.
    const auto snapshot = entry->second;
    // Handlers run one after another in list order, each finishing before the next starts. One
    // that throws ends the round for this event, and one unregistered meanwhile is still called
    // from the copy.
    for (const auto &[tag, handler] : snapshot) co_await handler(event);
    co_return true;
}

// A tag occurs at most once per event name. A known tag is refused with false, or with replace set
// gets the new handler in its old place, so the calling order stays the same.
bool PlatformFFI::registerEventHandler(const QString &name, const QString &tag, EventHandler handler, bool replace) {
    qDebug().noquote() << QStringLiteral("registerEventHandler ") + name + QLatin1Char(' ') + tag;
    auto &entry = handlers_[name];
    for (auto &[t, h] : entry) {
        if (t != tag) continue;
        if (!replace) return false;
        h = std::move(handler);
        return true;
    }
    entry.emplace_back(tag, std::move(handler));
    return true;
}

void PlatformFFI::unregisterEventHandler(const QString &name, const QString &tag) {
    qDebug().noquote() << QStringLiteral("unregisterEventHandler ") + name + QLatin1Char(' ') + tag;
    auto entry = handlers_.find(name);
    if (entry == handlers_.end()) return;
    // An emptied list stays in the map; tryHandle treats it like a missing name, so the event goes
    // to the fallback again.
    std::erase_if(entry->second, [&](const auto &p) { return p.first == tag; });
}

QCoro::Task<bool> PlatformFFI::invokeMethod(QString /*method*/, QVariant /*arguments*/) {
    co_await nextTurn();
    co_return false;
}

// Gives a view of the core's own memory, not a copy. The length is the caller's and must match the
// frame, as getRgbaSize reports it. Empty before bind or when the core has no data for the
// display.
std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid &sessionId, size_t display, size_t length) {
    if (!getRgbaFn_) return std::nullopt;
    // The core wants the hyphenated text form; the byte array owns (and frees) it.
    const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
    const uint8_t *data = getRgbaFn_(id.constData(), display);
    if (!data) return std::nullopt;
    return std::span<const uint8_t>(data, length);
}

size_t PlatformFFI::getRgbaSize(const QUuid &sessionId, size_t display) {
    return ffiBind().sessionGetRgbaSize(sessionId, display);
}

void PlatformFFI::nextRgba(const QUuid &sessionId, size_t display) { ffiBind().sessionNextRgba(sessionId, display); }

void PlatformFFI::registerGpuTexture(const QUuid &sessionId, size_t display, size_t ptr) {
    ffiBind().sessionRegisterGpuTexture(sessionId, display, ptr);
}

void PlatformFFI::registerPixelbufferTexture(const QUuid &sessionId, size_t display, size_t ptr) {
    ffiBind().sessionRegisterPixelbufferTexture(sessionId, display, ptr);
}

QString localeName() {
    // Read once; a later change of the default locale doesn't show here.
    static const QString name = QLocale().name();
    return name;
}

// The member portal's own wording is laid over this by the screens'
// translation (UiServices::wording), not here in the binding's owner.
QString PlatformFFI::translate(const QString &name, const QString &locale) {
    // The core translates first; the wording step then gets both the key and the core's text.
    return orvoTranslation(name, ffiBind().translate(name, locale));
}

QCoro::Task<QString> PlatformFFI::getVersion() {
    QString v = QCoreApplication::applicationVersion();
    // The build's version stands in only when the application has set none.
    if (v.isEmpty()) v = QStringLiteral(VELMORA_VERSION);
    co_return v;
}

} // namespace velmora
