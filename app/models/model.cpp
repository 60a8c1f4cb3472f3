/*
 * Builds one session's set of models, opens the session's stream in the core and hands each stream
 * item to the model that handles it. start() adds or joins the session and then listens; items
 * pass through onStreamItem to handleStreamItem, where JSON events go to the dispatcher made by
 * ffiModel_ and pictures, cursors and textures go to their models. close() sets closed_, which
 * stops later items, and then clears the models in order. The short methods at the end let models
 * read their siblings' state through this object. Where a coroutine touches the object after a
 * wait, it first checks a QPointer.
 */
#include "models/model.h"

#include "models/cm_file_model.h"

#include "common/orvo_wording.h"

#include "models/native_model.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "models/canvas_model.h"
#include "models/cursor_data.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/event_fields.h"
#include "models/file_model.h"
#include "models/game_mode_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/registry_tags.h"
#include "models/relative_mouse_model.h"
#include "models/session_dialog_host.h"
#include "models/state_model.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QDebug>
#include <QPointer>

#include <stdexcept>

namespace velmora {

namespace {

QList<int32_t> toI32(const QList<int> &list) {
    QList<int32_t> out;
    for (int v : list) out.append(int32_t(v));
    return out;
}

} // namespace

// Reads an integer that may arrive as a number or as text. A missing key, text that does not parse
// and any other type are logged and give 0, so a caller cannot tell these from a real 0. For
// example, 7 gives 7, while true or 2.5 gives 0 with the complaint about the type.
int terminalEventInt(const EventMap &event, const char *key) {
    const QString name = QString::fromLatin1(key);
    auto it = event.find(key);
    if (it == event.end()) {
        qDebug().noquote() << QStringLiteral("[TerminalModel] Event does not contain ") + name;
        return 0;
    }
    // The replace handler substitutes invalid UTF-8; the default one would throw out of a log
    // line.
    auto dumped = [](const EventMap &v) {
        return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    // is_number_integer() covers unsigned numbers as well, so among numbers only floating-point
    // ones fall through to the type complaint.
    if (it->is_number_integer() || it->is_string()) {
        if (auto v = eventInt(event, key)) return *v;
        qDebug().noquote() << QStringLiteral("[TerminalModel] Failed to parse ") + name +
                                  QStringLiteral(" as integer: ") +
                                  (it->is_string() ? QString::fromStdString(it->get<std::string>()) : dumped(*it)) +
                                  QStringLiteral(". Expected a numeric string.");
        return 0;
    }
    qDebug().noquote() << QStringLiteral("[TerminalModel] Unexpected ") + name + QStringLiteral(" type: ") +
                              QString::fromUtf8(it->type_name()) + QStringLiteral(", value: ") + dumped(*it) +
                              QStringLiteral(". Expected int or String.");
    return 0;
}

int terminalIdFromEvt(const EventMap &event) { return terminalEventInt(event, "terminal_id"); }

// One set per AppInstance, made on first use and kept in its registry, so the bundles of one
// instance share the same picture context and texture hub. The Holder type is local to this
// function and serves as the key, so no other code can name the entry.
std::shared_ptr<WindowPictureServices> WindowPictureServices::of(AppInstance &instance) {
    struct Holder {
        std::shared_ptr<WindowPictureServices> services;
    };
    if (auto *h = instance.registry().find<Holder>()) return h->services;
    auto s = std::make_shared<WindowPictureServices>();
    s->context = std::make_shared<PictureWindowContext>();
    s->pixelbuffer = std::make_shared<PixelbufferTextureHub>();
    s->gpu = std::make_shared<UnsupportedGpuTexturePlugin>();
    instance.registry().put<Holder>(std::make_shared<Holder>(Holder{s}), QString(), true);
    return s;
}

// =====================================================================
// FFI
// =====================================================================

struct FFI::Stream {
    // Made by ffiModel_ for this session and peer; it turns a decoded event into a coroutine that
    // handleStreamItem awaits.
    FfiModel::Dispatcher dispatcher;
    StreamSubscription subscription;
    QString peerId;
    // Set when the session is taken over from another window; the first item then triggers the
    // fetch of that window's cached data.
    std::optional<int> tabWindowId;
    // The display asked for with a takeover. When absent, the whole tab moves and the other window
    // is sent close = true.
    std::optional<int> display;
    bool gpuAvailable = false;
    // Limits the fetch of the moved tab's data to one per stream.
    bool firstItemSeen = false;
};

// A null session id is replaced by a fresh random one. Each model receives this object while it is
// still being built, so a model's constructor must not reach a sibling created further down: that
// pointer is still null. Keep this in mind when adding or moving a model.
FFI::FFI(AppInstance &instance, QUuid sessionId)
    : CorePictureBundle(instance.platformFFI().ffiBind()), instance_(&instance),
      sessionId_(sessionId.isNull() ? QUuid::createUuid() : sessionId) {
    // Set before the models, because the cursor and texture models are handed parts of it.
    pictures_ = WindowPictureServices::of(instance);
    imageModel_ = std::make_unique<ImageModel>(PictureBundleRef(this));
    ffiModel_ = std::make_unique<FfiModel>(*this);
    cursorModel_ = std::make_unique<CursorModel>(PictureBundleRef(this), pictures_->context.get());
    canvasModel_ = std::make_unique<CanvasModel>(PictureBundleRef(this));
    qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(PictureBundleRef(this));
    recordingModel_ = std::make_unique<RecordingModel>(PictureBundleRef(this));
    inputModel_ = std::make_unique<InputModel>(impl(), *this);
    // The window's tab bar shows the mode per peer.
    inputModel_->relativeModeFlag().subscribe(this, [this](bool on) {
        // There is no peer id before the first start() completes or after close() clears it, and
        // so no key to store the mode under.
        if (id_.isEmpty()) return;
        StateGlobal &state = instance_->stateGlobal();
        // This is a copy; the shared map changes only through set() below.
        auto byPeer = state.relativeMouseByPeer();
        // Off removes the entry instead of storing false, so a peer's presence in the map already
        // means on.
        if (on) byPeer[id_] = true;
        else byPeer.remove(id_);
        state.relativeMouseByPeer.set(byPeer);
    });
    textureModel_ = std::make_unique<TextureModel>(PictureBundleRef(this), *pictures_->pixelbuffer, *pictures_->gpu);
    fileModel_ = std::make_unique<FileModel>(*this);
    serverModel_ = std::make_unique<ServerModel>(*this);
    chatModel_ = std::make_unique<ChatModel>(*this);
    cmFileModel_ = std::make_unique<CmFileModel>(*this);
    // Comes after the models are built, since registration calls into most of them.
    registerSessionEvents();
    // Holds the instance by QPointer and uses nothing of this bundle. A missing multi-window
    // service and an invalid or null answer both give nullopt, which fetchMovedTabData treats like
    // empty text.
    fetchCachedSessionData = [app = QPointer<AppInstance>(&instance)](
                                 int windowId, QString argument) -> QCoro::Task<std::optional<QString>> {
        if (!app || !app->multiWindow) co_return std::nullopt;
        const QVariant answer = co_await app->multiWindow->invokeMethod(
            windowId, QStringLiteral("get_cached_session_data"), argument, app->windowId.value_or(0));
        if (!answer.isValid() || answer.isNull()) co_return std::nullopt;
        co_return answer.toString();
    };
}

FFI::~FFI() {
    // Cancelled first, so that no item is delivered to a model that is already gone.
    if (stream_) stream_->subscription.cancel();
    // Models go before the siblings they reach through the bundle.
    cmFileModel_.reset();
    serverModel_.reset();
    fileModel_.reset();
    textureModel_.reset();
    inputModel_.reset();
    recordingModel_.reset();
    qualityMonitorModel_.reset();
    cursorModel_.reset();
    canvasModel_.reset();
    // Late in the order, because accessors the other models call on this object, such as
    // currentDisplay() and displayRect(), read ffiModel_.
    ffiModel_.reset();
    imageModel_.reset();
}

// Built at the first call and then kept, so the locale is read once and a later change of it does
// not show here.
const UiServices &FFI::uiServices() {
    if (!uiServices_) {
        uiServices_ = std::make_unique<UiServices>(UiServices::fromCore(impl(), localeName()));
        // The callback can be copied out and called after the bundle is gone; it then does
        // nothing.
        QPointer<FFI> self(this);
        uiServices_->closeConnection = [self] {
            if (self) self->closeConnection();
        };
    }
    return *uiServices_;
}

// Asks the window services to close the connection of id_ and does not wait for it. The try covers
// what is thrown while the call is being made.
void FFI::closeConnection() {
    try {
        runDetached(instance().windowServices().closeConnection(id_), QStringLiteral("[closeConnection] "));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to close the connection of ") + id_ + QStringLiteral(": ") +
                                  QString::fromUtf8(e.what());
    }
}

// Works in two phases: get the session into the core, then listen to its stream. Without
// tabWindowId the session is added as new; with tabWindowId and display it is joined for the given
// displays; with tabWindowId alone nothing is added, because the whole tab moves. A failure in the
// first phase returns early and leaves stream_ and id_ as they were.
void FFI::start(StartArgs a) {
    // A bundle that was closed before still has this set, and onStreamItem would drop every item
    // of the new stream.
    closed_ = false;
    // An RDP session is a port-forward session; only the core is told it is RDP.
    const bool rdp = a.kind == ConnType::rdp;
    connType_ = rdp ? ConnType::portForward : a.kind;
    if (connType_ == ConnType::defaultConn) {
        canvasModel_->setId(a.id);
        cursorModel_->setPeerId(a.id);
        chatModel_->resetClientMode();
    }
    const bool camera = connType_ == ConnType::viewCamera;
    auto &core = impl();
    if (!a.tabWindowId) {
        // Answers an error text, empty on success. The flags tell the core the kind of session;
        // for RDP both the port-forward flag and the rdp flag are true.
        const QString error = core.sessionAddSync(
            sessionId_, a.id, connType_ == ConnType::fileTransfer, camera, connType_ == ConnType::portForward, rdp,
            connType_ == ConnType::terminal, a.switchUuid.value_or(QString()), a.forceRelay.value_or(false),
            a.password.value_or(QString()), a.isSharedPassword.value_or(false), a.connToken);
        if (!error.isEmpty()) {
            // No stream for a session the core did not take: the tab would
            // wait for it forever. The user sees why instead.
            const bool launchToken = a.password.value_or(QString()).startsWith(QLatin1String("orvo-launch:"));
            // Deferred to the event loop, so the box appears after start() has returned; with this
            // as the context object, the timer is dropped if the bundle is destroyed first.
            QTimer::singleShot(0, this, [this, error, launchToken] {
                if (launchToken) showLaunchTokenError(error);
                else {
                    if (!notices_) return;
                    notices_->dismissAll();
                    notices_->msgBox(sessionId_.toString(QUuid::WithoutBraces), QStringLiteral("error"),
                                     QStringLiteral("Connection Error"), error, QString());
                }
            });
            return;
        }
    } else if (a.display) {
        if (!a.displays) {
            qDebug().noquote() << QStringLiteral("Unreachable, failed to add existed session to ") + a.id +
                                      QStringLiteral(", the displays is null while display is ") +
                                      QString::number(*a.display);
            return;
        }
        // Joins this session id to the peer's running session instead of adding another one; as
        // above, a non-empty answer is an error.
        const QString answer = core.sessionAddExistedSync(a.id, sessionId_, toI32(*a.displays), camera);
        if (!answer.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Unreachable, failed to add existed session to ") + a.id +
                                      QStringLiteral(", ") + answer;
            return;
        }
        // Set before the texture update and the stream, so that code run by them already reads the
        // chosen display.
        ffiModel_->pi.currentDisplay = *a.display;
    }
    if (connType_ == ConnType::defaultConn || connType_ == ConnType::viewCamera)
        textureModel_->updateCurrentDisplay(a.display.value_or(0));
    runDetached(inputModel_->updateTrackpadSpeed(), QStringLiteral("trackpad speed: "));

    // The start names displays only when the tab was taken over with both a display and a list.
    // With tabWindowId 3, display 1 and displays [1], plain is false and the core starts with [1];
    // a whole moved tab has no display and starts plainly.
    const bool plain = !a.tabWindowId || !a.display || !a.displays;
    auto coreStream = plain ? core.sessionStart(sessionId_, a.id)
                            : core.sessionStartWithDisplays(sessionId_, a.id, toI32(*a.displays));
    auto s = std::make_shared<Stream>();
    // The dispatcher has to exist before listen(), since the first item may need it.
    s->dispatcher = ffiModel_->startEventListener(sessionId_, a.id);
    imageModel_->updateUserTextureRender();
    s->gpuAvailable = core.mainHasGpuTextureRender();
    s->peerId = a.id;
    s->tabWindowId = a.tabWindowId;
    s->display = a.display;
    // The former stream is cancelled before the new one listens, so a second start() does not have
    // two streams feeding the same models.
    if (stream_) stream_->subscription.cancel();
    stream_ = s;
    // The callback holds the stream weakly. The stream owns the subscription, so a strong pointer
    // in the callback could keep both alive forever; it also lets items for a replaced stream fall
    // away.
    std::weak_ptr<Stream> weak = s;
    s->subscription = coreStream.listen(
        this,
        [this, weak](EventToUI item) {
            if (auto st = weak.lock()) onStreamItem(st, std::move(item));
        },
        [id = a.id](std::exception_ptr e) {
            // An exception_ptr can only be examined by rethrowing it. The last catch takes
            // exceptions that carry no message, so that none leaves the handler.
            try {
                if (e) std::rethrow_exception(e);
            } catch (const std::exception &err) {
                qDebug().noquote() << QStringLiteral("session stream of ") + id + QStringLiteral(" failed: ") +
                                          QString::fromUtf8(err.what());
            } catch (...) {
            }
        });
    // Reached only when the stream was opened. Until here the methods that use id_ as a key still
    // see the former value, or an empty one.
    id_ = a.id;
}

// Same steps as the plain error box in start(), but for a password that was a launch token: the
// core's text goes through orvoLaunchError before it is shown. Open boxes are taken away first so
// that the error is not hidden among them.
void FFI::showLaunchTokenError(const QString &error) {
    if (!notices_) return;
    notices_->dismissAll();
    notices_->msgBox(sessionId_.toString(QUuid::WithoutBraces), QStringLiteral("error"),
                     QStringLiteral("ORVO 連線未完成"), orvoLaunchError(error), QString());
}

// Filters and starts the handling of one item. closed_ is set by close() and by the core's own
// close event, and drops whatever is still under way.
void FFI::onStreamItem(const std::shared_ptr<Stream> &s, EventToUI item) {
    if (closed_) return;
    if (s->tabWindowId && !s->firstItemSeen) {
        s->firstItemSeen = true;
        // Queued, so the fetch begins after the current item has been handed on. The values are
        // copied because the stream may have been replaced by the time the timer fires.
        QTimer::singleShot(0, this, [this, peer = s->peerId, closeTab = !s->display, windowId = *s->tabWindowId] {
            runDetached(fetchMovedTabData(peer, closeTab, windowId), QStringLiteral("moved tab: "));
        });
    }
    // Not awaited: a handler that waits for something does not hold up the next item, so several
    // can be in progress at once.
    runDetached(handleStreamItem(s, std::move(item)), QStringLiteral("session event: "));
}

// Takes the stream by value, which keeps it alive until the handler ends even if start() replaces
// it in the meantime.
QCoro::Task<void> FFI::handleStreamItem(std::shared_ptr<Stream> s, EventToUI item) {
    QPointer<FFI> guard(this);
    if (auto *ev = std::get_if<EventToUI::Event>(&item.value)) {
        // The one event that is plain text and not JSON. It has to be tested before parsing, and
        // it silences the bundle until the next start().
        if (ev->field0 == QLatin1String("close")) {
            closed_ = true;
            qDebug().noquote() << QStringLiteral("Exit session event loop");
            co_return;
        }
        EventMap obj;
        try {
            obj = parseJsonInput<EventMap>(ev->field0.toStdString());
            // A list or a number is valid JSON but has no keys to look up. Throwing here sends it
            // down the same path as text that does not parse.
            if (!obj.is_object()) throw std::invalid_argument("not a JSON object");
        } catch (const std::exception &e) {
            // Events carry clipboard texts and peer records: their length only.
            qDebug().noquote() << QStringLiteral("json.decode fail1(): ") + QString::fromUtf8(e.what()) +
                                      QStringLiteral(", <%1 characters>").arg(ev->field0.size());
            co_return;
        }
        // A local copy keeps the callable alive for as long as the coroutine it returns is
        // running.
        auto dispatcher = s->dispatcher;
        co_await dispatcher(obj);
    } else if (auto *rgba = std::get_if<EventToUI::Rgba>(&item.value)) {
        co_await imageModel_->handleRgbaItem(int(rgba->field0), std::move(rgba->changed));
    } else if (auto *cursor = std::get_if<EventToUI::Cursor>(&item.value)) {
        co_await ffiModel_->handleCursorData(*cursor);
    } else if (auto *texture = std::get_if<EventToUI::Texture>(&item.value)) {
        // A texture item brings no pixels through handleRgbaItem, so the image model's frame steps
        // are run separately, and only when the texture model answers true.
        if (textureModel_->handleTextureItem(int(texture->field0), texture->field1, s->gpuAvailable)) {
            co_await onEvent2UIRgba();
        }
    }
}

QCoro::Task<void> FFI::onEvent2UIRgba() { co_await imageModel_->onEvent2UIRgba(); }

// Takes over what the former window knows about the session: asks for its cached data, applies the
// permissions and peer data, then requests fresh pictures from the core. An empty answer or one
// that cannot be decoded ends it before any model is changed.
QCoro::Task<void> FFI::fetchMovedTabData(QString peerId, bool closeTab, int tabWindowId) {
    QPointer<FFI> guard(this);
    // For a whole moved tab of peer 42 the text is {"id":"42","close":true}.
    const QString argument =
        QString::fromStdString(nlohmann::ordered_json{{"id", peerId.toStdString()}, {"close", closeTab}}.dump());
    std::optional<QString> answer;
    if (fetchCachedSessionData) {
        try {
            answer = co_await fetchCachedSessionData(tabWindowId, argument);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("get_cached_session_data failed: ") + QString::fromUtf8(e.what());
        }
    }
    if (!guard) co_return;
    if (!answer || answer->isEmpty()) {
        qDebug().noquote() << QStringLiteral("Unreachable, the cached data is empty.");
        co_return;
    }
    const auto data = CachedPeerData::fromString(*answer);
    if (!data) {
        qDebug().noquote() << QStringLiteral("Unreachable, the cached data cannot be decoded.");
        co_return;
    }
    ffiModel_->setPermissions(data->permissions);
    co_await ffiModel_->handleCachedPeerData(*data, peerId);
    if (!guard) co_return;
    // refreshVideo() chooses its displays from pi, so it follows the handling of the cached peer
    // data.
    co_await refreshVideo();
    if (!guard) co_return;
    // A negative value would become a huge index when converted to size_t, so it counts as display
    // 0.
    const int cur = ffiModel_->pi.currentDisplay;
    co_await impl().sessionRequestNewDisplayInitMsgs(sessionId_, size_t(cur < 0 ? 0 : cur));
}

// Requests a refresh for each display when all are shown, one after the other, and otherwise for
// the current one; a negative index other than the all-displays value counts as 0.
QCoro::Task<void> FFI::refreshVideo() {
    QPointer<FFI> guard(this);
    const auto &pi = ffiModel_->pi;
    if (pi.currentDisplay == kAllDisplayValue) {
        // Counted once before the loop, because the list may change while a request is awaited.
        const size_t n = pi.displays.size();
        for (size_t i = 0; i < n; ++i) {
            co_await impl().sessionRefresh(sessionId_, i);
            if (!guard) co_return;
        }
    } else {
        co_await impl().sessionRefresh(sessionId_, size_t(std::max(0, pi.currentDisplay)));
    }
}

// The order matters. closed_ comes first, so that items arriving during the waits are dropped; the
// subscription itself is kept. The canvas settings are stored before the models that hold them are
// cleared, and the core's session is closed after that. With closeSession false the core's session
// stays open and only this side is cleared.
QCoro::Task<void> FFI::close(bool closeSession) {
    QPointer<FFI> guard(this);
    closed_ = true;
    serverModel_->stopPolling();
    if (connType_ == ConnType::fileTransfer && !id_.isEmpty()) {
        // The panes keep their folders while the session can still store them.
        auto files = fileModel_->close();
        try {
            co_await files;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to close the file model: ") + QString::fromUtf8(e.what());
        }
        if (!guard) co_return;
    }
    ffiModel_->passwordRecovery.cancel();
    chatModel_->close();
    // An entry may be null, since registerTerminalModel stores what it is given. dispose() must
    // not lead to unregisterTerminalModel, which would erase from the map while it is being
    // walked.
    for (auto &[tid, model] : terminalModels_)
        if (model) model->dispose();
    terminalModels_.clear();
    // When no picture was received there is no view worth keeping, and settings stored earlier
    // stay untouched.
    if (imageModel_->hasImage()) {
        const auto &pi = ffiModel_->pi;
        // The cursor is stored relative to its display's origin: x 2020 on a display that begins
        // at 1920 is stored as 100.
        co_await canvasModel_->setCanvasConfig(pi.currentDisplay, cursorModel_->x() - cursorModel_->displayOriginX(),
                                               cursorModel_->y() - cursorModel_->displayOriginY(), canvasModel_->x(),
                                               canvasModel_->y(), canvasModel_->scale());
        if (!guard) co_return;
    }
    imageModel_->clearCallbacksOnFirstImage();
    co_await imageModel_->update(std::nullopt);
    if (!guard) co_return;
    cursorModel_->clear();
    ffiModel_->clear();
    canvasModel_->clear();
    inputModel_->resetModifiers();
    inputModel_->disposeRelativeMouseMode();
    if (closeSession) {
        co_await impl().sessionClose(sessionId_);
        if (!guard) co_return;
    }
    qDebug().noquote() << QStringLiteral("model ") + id_ + QStringLiteral(" closed");
    // Cleared last. If disposing the relative mouse mode above reports it as off, the watcher set
    // up in the constructor still needs id_ to remove the peer's entry.
    id_.clear();
}

// Works on the session id passed in, which need not be this bundle's sessionId_.
QCoro::Task<void> FFI::login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember) {
    co_await impl().sessionLogin(sessionId, osUsername, osPassword, password, remember);
}

void FFI::send2FA(QUuid sessionId, const QString &code, bool trustThisDevice) {
    runDetached(impl().sessionSend2Fa(sessionId, code, trustThisDevice), QStringLiteral("2FA: "));
}

QCoro::Task<bool> FFI::invokeMethod(QString method, QVariant arguments) {
    return instance_->platformFFI().invokeMethod(std::move(method), std::move(arguments));
}

// The handlers capture this without a guard, relying on the event table belonging to ffiModel_,
// which this object owns. A new model with session events has to be added here, at the place its
// order requires.
void FFI::registerSessionEvents() {
    // Where several models act on one event, they act in this order.
    SessionEvents &events = ffiModel_->events();
    inputModel_->registerGameEvents(events);
    ffiModel_->registerEvents(events);
    events.registrar(QStringLiteral("terminals")).on("terminal_response", [this](const SessionEvent &e) {
        routeTerminalResponse(e.evt);
    });
    cursorModel_->registerEvents(events);
    fileModel_->registerEvents(events);
    qualityMonitorModel_->registerEvents(events);
    recordingModel_->registerEvents(events);
    inputModel_->registerEvents(events);
    auto server = events.registrar(QStringLiteral("server"));
    server.on("add_connection",
              [this](const SessionEvent &e) { serverModel_->addConnection(eventTextOr(e.evt, "client")); });
    server.on("on_client_remove", [this](const SessionEvent &e) {
        serverModel_->onClientRemove(eventTextOr(e.evt, "id"), eventTextOr(e.evt, "close"));
    });
    server.on("update_voice_call_state",
              [this](const SessionEvent &e) { serverModel_->updateVoiceCallState(eventTextOr(e.evt, "client")); });
    server.on("show_elevation",
              [this](const SessionEvent &e) { serverModel_->setShowElevation(eventIsTrue(e.evt, "show")); });
    auto chat = events.registrar(QStringLiteral("chat"));
    chat.on("chat_client_mode", [this](const SessionEvent &e) {
        // Client mode has a single conversation, so a fixed id stands in and none is read from the
        // event.
        chatModel_->receive(ChatModel::kClientModeId, eventTextOr(e.evt, "text"));
    });
    chat.on("chat_server_mode", [this](const SessionEvent &e) {
        bool ok = false;
        // Empty text, other characters and values beyond 64 bits all fail and return 0; ok is what
        // tells them from a real id 0.
        const qint64 id = eventTextOr(e.evt, "id").toLongLong(&ok, 10);
        if (!ok) {
            qDebug().noquote() << QStringLiteral("chat_server_mode: the id is not decimal text: ") +
                                      eventTextOr(e.evt, "id");
            return;
        }
        chatModel_->receive(id, eventTextOr(e.evt, "text"));
    });
    chat.on("on_voice_call_incoming", [this](const SessionEvent &) { chatModel_->onVoiceCallIncoming(); });
    chat.on("on_voice_call_waiting", [this](const SessionEvent &) { chatModel_->onVoiceCallWaiting(); });
    chat.on("on_voice_call_started", [this](const SessionEvent &) { chatModel_->onVoiceCallStarted(); });
    chat.on("on_voice_call_closed", [this](const SessionEvent &) { chatModel_->onVoiceCallClosed(); });
    // A peer that describes itself anew has no call running.
    chat.on("peer_info", [this](const SessionEvent &) { chatModel_->onVoiceCallClosed(); });
    // The log of the incoming connections lives in the window's global
    // bundle, whichever stream reports it.
    events.registrar(QStringLiteral("cm file log")).on("cm_file_transfer_log", [this](const SessionEvent &e) {
        if (instance_) instance_->globalFFI().cmFileModel().onFileTransferLog(e.evt);
    });
}

// A second registration under the same id replaces the first model, which is released without a
// call of dispose() here.
void FFI::registerTerminalModel(int terminalId, std::shared_ptr<SessionTerminal> model) {
    qDebug().noquote() << QStringLiteral("[FFI] Registering terminal model for terminal ") +
                              QString::number(terminalId);
    terminalModels_[terminalId] = std::move(model);
}

// Only gives up the map's share of the model; disposing of it is left to the caller. An unknown id
// is harmless.
void FFI::unregisterTerminalModel(int terminalId) {
    qDebug().noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal ") +
                              QString::number(terminalId);
    terminalModels_.erase(terminalId);
}

// Passes the whole event to the model registered under its terminal id. find() is used because
// operator[] would add an empty entry for an unknown id; such a response is dropped.
void FFI::routeTerminalResponse(const EventMap &event) {
    auto it = terminalModels_.find(terminalIdFromEvt(event));
    if (it != terminalModels_.end() && it->second) it->second->handleTerminalResponse(event);
}

void FFI::applyPendingMonitorRestore() {
    auto &m = *ffiModel_;
    // Copied before the cancel, which may clear the member. Cancelling ahead of the checks makes
    // the restore a single attempt, whether or not it succeeds.
    const auto target = m.pendingMonitorRestore;
    m.cancelPendingMonitorRestore();
    if (!target || closed_) return;
    const int n = int(m.pi.displays.size());
    // The peer may have fewer displays than before. With two displays, targets 0 and 1 pass and 2
    // does not; the all-displays value needs at least one display.
    if (!((*target == kAllDisplayValue && n > 0) || (*target >= 0 && *target < n))) return;
    // Back on the display the tab showed, but not a choice of the user's.
    openMonitorInTheSameTab(*target, *this, m.pi, {.updateCursorPos = false, .recordSelection = false});
}

// Switches the tab to one display or to all of them. Returns false, with nothing changed, when the
// display does not exist. True means the switch was requested: the call to the core is not
// awaited.
bool openMonitorInTheSameTab(int display, FFI &ffi, const PeerInfo &pi, SameTabMonitorChoice choice) {
    const int n = int(pi.displays.size());
    // The all-displays value skips the range test and fails only for an empty list. With three
    // displays, 0 to 2 are accepted and 3 is refused.
    if (display == kAllDisplayValue ? n == 0 : (display < 0 || display >= n)) {
        qWarning().noquote() << QStringLiteral("Display %1 is not among the %2 displays of %3; not switched")
                                    .arg(display)
                                    .arg(n)
                                    .arg(ffi.peerId());
        return false;
    }
    FfiModel &m = ffi.ffiModel();
    // A recorded choice also cancels a restore still waiting, which would otherwise override it
    // later. applyPendingMonitorRestore passes false, so a restore is not taken for a choice.
    if (choice.recordSelection) {
        m.lastSelectedDisplay = display;
        m.cancelPendingMonitorRestore();
    }
    // The core is given explicit indexes: all of three displays becomes 0, 1, 2.
    QList<int32_t> shown;
    if (display == kAllDisplayValue)
        for (int i = 0; i < n; ++i) shown.append(i);
    else shown.append(display);
    // The last picture of all displays must not stand in for the one chosen.
    if (pi.currentDisplay == kAllDisplayValue && display != kAllDisplayValue)
        runDetached(ffi.imageModel()->update(std::nullopt), QStringLiteral("clear the picture: "));
    runDetached(ffi.impl().sessionSwitchDisplay(true, ffi.sessionId(), shown), QStringLiteral("switch display: "));
    // Comes last because pi may be the model's own record, as in applyPendingMonitorRestore, and
    // the test above needs currentDisplay from before the switch.
    m.switchToNewDisplay(display, ffi.sessionId(), ffi.peerId(), choice.updateCursorPos);
    return true;
}

int64_t FFI::streamPort() const { return stream_ ? stream_->subscription.port() : 0; }

// The context belongs to the shared services; the pointer stays valid while this bundle lives,
// because pictures_ holds them.
PictureWindowContext *FFI::windowContext() { return pictures_->context.get(); }

PixelbufferTextureHub &FFI::pixelbufferTextures() { return *pictures_->pixelbuffer; }

// ---- the picture models' view ----

std::vector<PictureDisplay> FFI::displays() const {
    // Built anew from the peer's list at each call, so a kept result does not follow later
    // changes.
    std::vector<PictureDisplay> out;
    for (const auto &d : ffiModel_->pi.displays) out.push_back({d.x, d.y, d.width, d.height});
    return out;
}
int FFI::currentDisplay() const { return ffiModel_->pi.currentDisplay; }
std::optional<QRectF> FFI::displayRect() const { return ffiModel_->rect; }
bool FFI::cursorEmbedded() const { return ffiModel_->pi.cursorEmbedded(); }
bool FFI::isSupportMultiUiSession() const { return ffiModel_->pi.isSupportMultiUiSession; }
QString FFI::peerPlatform() const { return ffiModel_->pi.platform; }
bool FFI::touchMode() const { return ffiModel_->touchMode; }
bool FFI::viewOnly() const { return ffiModel_->viewOnly; }
bool FFI::keyboardAllowed() const { return ffiModel_->keyboard(); }
std::optional<bool> FFI::direct() const { return ffiModel_->direct; }
QString FFI::streamType() const { return ffiModel_->cachedPeerData.streamType; }
bool FFI::waitingForImageDialogShown() const { return ffiModel_->waitingForImageDialogShown(); }
void FFI::setWaitingForImageDialogShown(bool v) { ffiModel_->waitingForImageDialogShown.set(v); }
bool FFI::waitingForImage() const { return ffiModel_->waitingForImage(); }
void FFI::setWaitingForImage(bool v) { ffiModel_->waitingForImage.set(v); }
// Takes the waiting-for-image box away; the wait itself ends in the frame
// hook, after the box, so that the first-frame steps still run.
void FFI::clearWaitingForImage() {
    // The tag must match, character for character, the one the box was opened with: the session id
    // without braces, then the suffix.
    if (notices_)
        notices_->dismissByTag(sessionId_.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
}
void FFI::cancelPendingMonitorRestoreTimer() { ffiModel_->stopPendingMonitorRestoreTimer(); }
void FFI::cancelWaitingForImageTimer() { ffiModel_->cancelWaitingForImageTimer(); }
void FFI::resetRestartReconnectState() { ffiModel_->resetRestartReconnectState(); }
void FFI::reconnectFrameReady() { ffiModel_->reconnectStatus().frameReady(); }
void FFI::dismissAllDialogs() {
    if (notices_) notices_->dismissAll();
}
// The session page reports its view; none is known to the bundle itself.
QSizeF FFI::windowViewSize() const { return {}; }
double FFI::windowBorderWidth() const { return instance_->stateGlobal().windowBorderWidth(); }
double FFI::tabBarHeight() const { return instance_->stateGlobal().tabBarHeight(); }
bool FFI::showsRemoteScreen() const {
    // Judged by the type of the window, not by connType_ of this session.
    return instance_->desktopType == DesktopType::remote || instance_->desktopType == DesktopType::viewCamera;
}
// The main window has the host move the system pointer; no answer, or an
// answer of another kind, counts as not moved.
QCoro::Task<std::optional<bool>> FFI::bumpMouse(int dx, int dy) {
    QPointer<FFI> self(this);
    QVariantMap delta;
    delta.insert(QString::fromLatin1("dx"), dx);
    delta.insert(QString::fromLatin1("dy"), dy);
    const QString method = QString::fromLatin1("bump_mouse");
    try {
        auto asking = instance_->multiWindowManager().call(WindowType::Main, method, delta);
        const MultiWindowCallResult r = co_await std::move(asking);
        // toBool() would also convert numbers and texts, so the type is tested first: a reply
        // holding the integer 1 gives nullopt, not true.
        if (!self || r.reply.typeId() != QMetaType::Bool) co_return std::nullopt;
        co_return r.reply.toBool();
    } catch (const std::exception &e) {
        qDebug().noquote() << "bump_mouse failed:" << e.what();
    }
    co_return std::nullopt;
}
std::optional<RemoteWindowCoords> FFI::findRemoteCoords(QPointF viewPos,
                                                        const std::vector<RemoteWindowCoords> &windows) {
    const QList<RemoteWindowCoords> list(windows.begin(), windows.end());
    // The result points into the local list, so the entry is copied out before the list goes away.
    if (const RemoteWindowCoords *c = pointer::findRemoteCoords(list, viewPos)) return *c;
    return std::nullopt;
}
QCoro::Task<std::optional<QRectF>> FFI::fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords> &out) {
    QList<RemoteWindowCoords> list;
    const std::optional<QRectF> frame = co_await InputModel::fillRemoteCoordsAndGetCurFrame(*this, list);
    // Runs after the wait and replaces what out held, so the caller's vector has to live until the
    // task is finished.
    out.assign(list.begin(), list.end());
    co_return frame;
}
QCoro::Task<void> FFI::moveMouse(double x, double y) { co_await inputModel_->moveMouse(x, y); }
void FFI::refreshMousePos() { inputModel_->refreshMousePos(); }
void FFI::setRemoteCursorMoved(bool moved) {
    RegistryTags tags(instance_->registry());
    // The state is looked up by a tag made from the peer id; when none is registered, the change
    // is dropped.
    if (auto *s = tags.lookup<RemoteCursorMovedState::Observable>(RemoteCursorMovedState::tag(id_))) s->set(moved);
}
std::optional<bool> FFI::showRemoteCursor() const {
    RegistryTags tags(instance_->registry());
    // nullopt means that no such state is registered for this peer, which differs from a stored
    // false.
    if (auto *s = tags.lookup<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(id_))) return (*s)();
    return std::nullopt;
}

// ---- the input model's view ----

std::shared_ptr<RelativeMouseWindow> FFI::relativeMouseWindow() { return RelativeMouseWindow::of(*instance_); }

// All conditions must hold: a Windows peer, a default session, the peer's own feature flag and a
// platform addition that is the boolean true. is_boolean() is tested before get<bool>(), which
// throws for another type, so the text "true" counts as not offered.
bool FFI::gameModeOffered() const {
    const PeerInfo &pi = ffiModel_->pi;
    const auto flag = pi.platformAdditions.find("brisel_mac_game_input");
    return pi.platform == QLatin1String("Windows") && connType_ == ConnType::defaultConn && pi.features.gameMode &&
           flag != pi.platformAdditions.end() && flag->is_boolean() && flag->get<bool>();
}
bool FFI::autoGameViewOffered() const { return ffiModel_->pi.features.autoGameView; }
std::shared_ptr<GameModeWindow> FFI::gameModeWindow() { return GameModeWindow::of(*instance_); }
void FFI::setGameModeText(const QString &text) {
    StateGlobal &state = instance_->stateGlobal();
    auto texts = state.gameModeTextByPeer();
    // An empty text removes the entry, so the map keeps no blank texts from here.
    if (text.isEmpty()) texts.remove(id_);
    else texts[id_] = text;
    state.gameModeTextByPeer.set(texts);
}
QString FFI::localOption(const QString &key) const { return instance_->core().mainGetLocalOption(key); }
void FFI::savePeerUiOption(const QString &key, const QString &value) {
    instance_->core().mainSetPeerUiOptionSync(id_, key, value);
}
// The arguments are taken by value because the task may outlive the caller's strings.
QCoro::Task<void> FFI::saveLocalOption(QString key, QString value) {
    co_await instance_->core().mainSetLocalOption(key, value);
}
void FFI::showToast(const QString &text) {
    if (!notices_) return;
    ToastOptions options;
    options.alignment = QPointF(0, 0);
    notices_->showToast(text, options);
}
// uiServices() builds the services on first use and is therefore not const, while this accessor
// is.
QString FFI::translate(const QString &key) const { return const_cast<FFI *>(this)->uiServices().tr(key); }

void FFI::pasteFiles(const QStringList &paths) {
    if (onPasteFiles) onPasteFiles(paths);
}
// Qualified, because the plain name would find this method itself. A ClipboardPathsError passes
// through to the caller.
QStringList FFI::localClipboardPaths() const { return velmora::localClipboardPaths(clipboardPaths_); }
bool FFI::keyboardPerm() const { return ffiModel_->keyboard(); }
// nullopt means that the permissions have no entry for files, which a caller can tell from a
// refusal.
std::optional<bool> FFI::filePerm() const {
    auto it = ffiModel_->permissions().find(QStringLiteral("file"));
    if (it == ffiModel_->permissions().end()) return std::nullopt;
    return it->second;
}
bool FFI::showMyCursor() const { return ffiModel_->showMyCursor; }
bool FFI::peerInfoArrived() const { return ffiModel_->pi.infoReceived; }
QString FFI::peerVersion() const { return ffiModel_->pi.version; }
QString FFI::inputSource() const { return instance_->stateGlobal().getInputSource(); }
int FFI::windowId() const { return instance_->stateGlobal().windowId; }
CanvasCoords FFI::canvasCoords() const { return CanvasCoords::fromCanvasModel(*canvasModel_); }
std::optional<QRectF> FFI::remoteRect() const { return ffiModel_->rect; }
double FFI::leftToEdge() const { return canvasModel_->leftToEdge(); }
double FFI::topToEdge() const { return canvasModel_->topToEdge(); }
void FFI::edgeScrollMouse(double x, double y) {
    runDetached(canvasModel_->edgeScrollMouse(x, y), QStringLiteral("edge scroll: "));
}
void FFI::moveDesktopMouse(double x, double y) { canvasModel_->moveDesktopMouse(x, y); }
void FFI::updateLocalCursor() { canvasModel_->updateLocalCursor(); }
bool FFI::peerMovedCursorWithin(int) const { return cursorModel_->isPeerControlProtected(); }
bool FFI::localControl() const { return cursorModel_->gotMouseControl(); }
void FFI::setLocalControl(bool on) { cursorModel_->setGotMouseControl(on); }
// The other remote windows answer through the main window, each with its
// frame on the screen; this window's frame is read in the same coordinates.
// Nothing when this window's frame cannot be read or an answer is malformed.
QCoro::Task<std::optional<OtherRemoteWindows>> FFI::queryOtherRemoteWindows() {
    QPointer<FFI> self(this);
    const int id = windowId();
    std::vector<nlohmann::json> answers;
    try {
        auto asking = instance_->multiWindowManager().getOtherRemoteWindowCoordsFromMain();
        answers = co_await std::move(asking);
    } catch (const std::exception &e) {
        qDebug().noquote() << "remote_window_coords failed:" << e.what();
        co_return std::nullopt;
    }
    // Tested after the wait, during which the bundle or the multi-window service may have gone.
    // self comes first, since instance_ is a member of the bundle.
    if (!self || !instance_->multiWindow) co_return std::nullopt;
    const std::optional<QRect> frame = instance_->multiWindow->controller(id).frame();
    if (!frame) co_return std::nullopt;
    OtherRemoteWindows out{QRectF(*frame), {}};
    try {
        for (const nlohmann::json &a : answers) out.windows.append(RemoteWindowCoords::fromJson(a));
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to decode remote window coords:" << e.what();
        co_return std::nullopt;
    }
    co_return out;
}

} // namespace velmora
