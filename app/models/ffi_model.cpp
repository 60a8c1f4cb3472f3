/*
 * Turns the events the core sends for one session into state and view updates. A dispatcher bound
 * to a session id and a peer id looks up the handlers by the event's name and runs them in turn;
 * they write into the peer information, the permissions and the shared registry values, then
 * notify or start work on the canvas, cursor and input models. Parts of what arrives are also kept
 * in cachedPeerData, which handleCachedPeerData replays through the same handlers. Work that waits
 * for the core runs as coroutines, so code that resumes must first test that the model and its
 * parent still live. The displays must be rebuilt before anything compares an index with them or
 * computes the shown rectangle.
 */
#include "models/ffi_model.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/file_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "models/session_dialog_host.h"
#include "models/state_model.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "utils/window_services.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// A task that is already finished, so a dispatcher whose model has gone can still return something
// its caller may await.
QCoro::Task<void> noTask() { co_return; }

// Writes only to an observable already registered under the peer's tag. When there is none the
// value is dropped and no entry is created, so a later registration does not receive it.
template <typename State, typename V> void setSharedState(AppInstance &app, const QString &peerId, V value) {
    RegistryTags tags(app.registry());
    if (auto *s = tags.lookup<typename State::Observable>(State::tag(peerId))) s->set(value);
}

} // namespace

// The monitor restore waits 1500 ms in a single-shot timer, and starting the timer again begins
// the wait anew. The parent is tested when the timer fires because it may have gone during the
// wait.
FfiModel::FfiModel(FFI &parent) : parent_(&parent) {
    pendingMonitorRestoreTimer_.setSingleShot(true);
    pendingMonitorRestoreTimer_.setInterval(1500);
    connect(&pendingMonitorRestoreTimer_, &QTimer::timeout, this, [this] {
        if (parent_) parent_->applyPendingMonitorRestore();
    });
    clear();
    sessionId_ = parent.sessionId();
}

FfiModel::~FfiModel() = default;

// Dereferences parent_ without a test, so parent_ must be set when this is called; after a
// co_await that has to be checked again.
VelmoraImpl &FfiModel::impl() const { return parent_->impl(); }

// A name the peer never sent counts as granted: after clear() has emptied the map, permission of
// any name is true until an event stores false for it.
bool FfiModel::permission(const QString &name) const {
    auto it = permissions().find(name);
    return it == permissions().end() || it->second;
}

void FfiModel::clear() {
    reconnectStatus().reset();
    pi = PeerInfo();
    lastSelectedDisplay.reset();
    cancelPendingMonitorRestore();
    secure.reset();
    direct.reset();
    permissions().clear();
    // A closed session neither retries nor reconnects later.
    resetRestartReconnectState();
    // These timers are held by pointers that may be null, hence the test before stopping each one.
    for (auto *t : {&retryTimer_, &waitingForImageTimer_, &privacyTimer_})
        if (*t) (*t)->stop();
}

void FfiModel::cancelPendingMonitorRestore() {
    pendingMonitorRestoreTimer_.stop();
    pendingMonitorRestore.reset();
}

// The returned function holds the model weakly, so it may outlive it; an event that comes later
// gets a finished task. The session and peer ids are fixed when the listener is made, so a change
// of either needs a new listener through updateEventListener.
FfiModel::Dispatcher FfiModel::startEventListener(QUuid sessionId, QString peerId) {
    QPointer<FfiModel> self(this);
    return [self, sessionId, peerId](const EventMap &evt) -> QCoro::Task<void> {
        if (!self) return noTask();
        return self->dispatch(evt, sessionId, peerId);
    };
}

void FfiModel::updateEventListener(QUuid sessionId, QString peerId) {
    if (!parent_) return;
    parent_->instance().platformFFI().setEventCallback(startEventListener(sessionId, std::move(peerId)));
}

// The event and the ids are taken by value and kept in this coroutine's frame, so the reference
// given to an awaited handler stays valid while it is suspended. Handlers run in table order, and
// one that throws ends the event before the later ones run.
QCoro::Task<void> FfiModel::dispatch(EventMap evt, QUuid sessionId, QString peerId) {
    QPointer<FfiModel> guard(this);
    ++receivedEvents;
    const SessionEvent event{std::move(evt), sessionId, std::move(peerId)};
    const QString name = eventTextOr(event.evt, "name");
    const std::vector<SessionEvents::Handler> *handlers = events_.handlersOf(name);
    if (!handlers) {
        if (!isIgnoredSessionEvent(name))
            qDebug().noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
        co_return;
    }
    // By index, and only while this model lives: the table goes with it
    // while an awaited handler waits.
    for (size_t i = 0; i < handlers->size(); ++i) {
        const SessionEvents::Handler &handler = (*handlers)[i];
        // A handler without an awaited form finishes before the next one starts, though work it
        // detached may still be running.
        if (!handler.awaited) {
            handler.action(event);
            continue;
        }
        co_await handler.awaited(event);
        // The handler table belongs to the model, so neither handlers nor i may be used again once
        // the model has gone.
        if (!guard) co_return;
    }
}

// The lambdas capture this, which is sound because the table they are stored in goes with the
// model. Handlers that start long work detach it, so the next event need not wait; switch_back
// alone hands its task back to be awaited.
void FfiModel::registerEvents(SessionEvents &events) {
    auto session = events.registrar(QStringLiteral("session"));
    session.on("msgbox", [this](const SessionEvent &e) { handleMsgBox(e.evt, e.sessionId); });
    session.on("toast", [this](const SessionEvent &e) { handleToast(e.evt); });
    session.on("set_multiple_windows_session",
               [this](const SessionEvent &e) { handleMultipleWindowsSession(e.evt, e.sessionId); });
    // Both tasks are detached, so later events can be dispatched while handlePeerInfo is still
    // waiting. That is why it does its order-sensitive work before its first co_await.
    session.on("peer_info", [this](const SessionEvent &e) {
        runDetached(queryAuditGuid(e.peerId), QStringLiteral("audit GUID: "));
        runDetached(handlePeerInfo(e.evt, e.peerId, false), QStringLiteral("peer_info: "));
    });
    session.on("sync_peer_info", [this](const SessionEvent &e) { handleSyncPeerInfo(e.evt, e.sessionId, e.peerId); });
    session.on("sync_platform_additions", [this](const SessionEvent &e) { handlePlatformAdditions(e.evt); });
    session.on("connection_ready", [this](const SessionEvent &e) { onConnectionReady(e.evt, e.peerId); });
    session.on("switch_display", [this](const SessionEvent &e) { handleSwitchDisplay(e.evt, e.sessionId, e.peerId); });
    // Kept for a tab that moves to another window; the cursor model shows it.
    session.on("cursor_id", [this](const SessionEvent &e) { updateLastCursorId(e.evt); });
    // An event without content puts the empty text on the clipboard.
    session.on("clipboard", [](const SessionEvent &e) {
        if (auto *cb = QGuiApplication::clipboard()) cb->setText(eventTextOr(e.evt, "content"));
    });
    session.on("permission", [this](const SessionEvent &e) { updatePermission(e.evt, e.peerId); });
    session.on("update_block_input_state", [this](const SessionEvent &e) { updateBlockInputState(e.evt, e.peerId); });
    session.on("update_privacy_mode", [this](const SessionEvent &e) {
        runDetached(updatePrivacyMode(e.sessionId, e.peerId), QStringLiteral("update_privacy_mode: "));
    });
    session.on("cancel_msgbox", [this](const SessionEvent &e) { cancelMsgBox(e.evt, e.sessionId); });
    session.on("switch_back",
               [this](const SessionEvent &e) { return switchBack(eventTextOr(e.evt, "peer_id"), e.sessionId); });
    session.on("portable_service_running", [this](const SessionEvent &e) { handlePortableServiceRunning(e.evt); });
    session.on("on_url_scheme_received", [this](const SessionEvent &e) { onUrlSchemeReceived(e.evt); });
    session.on("fingerprint", [this](const SessionEvent &e) {
        if (parent_) setSharedState<FingerprintState>(parent_->instance(), e.peerId, eventTextOr(e.evt, "fingerprint"));
    });
    session.on("sync_peer_option", [this](const SessionEvent &e) { handleSyncPeerOption(e.evt, e.peerId); });
    session.on("follow_current_display",
               [this](const SessionEvent &e) { handleFollowCurrentDisplay(e.evt, e.sessionId, e.peerId); });
    session.on("use_texture_render", [this](const SessionEvent &e) { handleUseTextureRender(e.evt, e.sessionId); });
    session.on("printer_request", [this](const SessionEvent &e) { handlePrinterRequest(e.evt); });
    session.on("screenshot", [this](const SessionEvent &e) { handleScreenshot(e.evt); });
    session.on("brisel_paste_progress", [this](const SessionEvent &e) {
        if (parent_ && parent_->onPasteProgress) parent_->onPasteProgress(e.evt);
    });
    session.on("brisel_paste_files", [this](const SessionEvent &e) { handlePasteFiles(e.evt); });
}

// The connection type is set before the parent test because setConnectionType also fills the
// cache, which needs no parent. A paste listener gets an empty object here instead of a progress
// event.
void FfiModel::onConnectionReady(const EventMap &evt, const QString &peerId) {
    FFI *b = parent_.data();
    if (b && b->onPasteProgress) b->onPasteProgress(EventMap::object());
    setConnectionType(peerId, eventIsTrue(evt, "secure"), eventIsTrue(evt, "direct"), eventTextOr(evt, "stream_type"));
    if (!b) return;
    reconnectStatus().transportReady();
    // The outgoing-only edition's automatic reconnect keeps its own restart wait.
    if (!impl().isOutgoingOnly()) resetRestartReconnectState();
}

// Closes the connection only after the core has answered the switch. The wait may outlast this
// model, so what follows it uses only the weak window pointer and the copied peer id, never a
// member.
QCoro::Task<void> FfiModel::switchBack(QString closedPeerId, QUuid sessionId) {
    FFI *b = parent_.data();
    if (!b) co_return;
    QPointer<AppInstance> window(&b->instance());
    co_await impl().sessionSwitchSides(sessionId);
    if (window) co_await window->windowServices().closeConnection(closedPeerId);
}

void FfiModel::handlePasteFiles(const EventMap &evt) {
    FFI *b = parent_.data();
    if (!b || !b->onPasteFiles) return;
    QStringList paths;
    // An absent or null field becomes an empty list and the callback still runs. An object throws,
    // while items that are not texts are skipped: ["a", 1, "b"] gives a and b.
    const Json list = eventJson(evt, "paths").value_or(Json::array());
    if (!list.is_array()) throw EventFieldError("event field \"paths\" is not a list");
    for (const auto &p : list)
        if (p.is_string()) paths.append(QString::fromStdString(p.get<std::string>()));
    b->onPasteFiles(paths);
}

// ---- peer information ----

void FfiModel::rebuildDisplays(const QString &displaysText) {
    // Replaces the whole list but leaves pi.currentDisplay alone, so a caller must compare that
    // index with the new size before relying on it.
    pi.displays = decodeDisplays(displaysText);
    pi.displaysCount = int(pi.displays.size());
}

void FfiModel::setCurrentDisplayState(const QString &peerId, int display) {
    if (parent_) setSharedState<CurrentDisplayState>(parent_->instance(), peerId, display);
}

// Takes in the peer's description, either live or replayed from the cache. With isCache true it
// reads no resolutions, plans no monitor restore and does not spread the displays over the
// screens. The connection type decides which models are started and which fields are required.
QCoro::Task<void> FfiModel::handlePeerInfo(EventMap evt, QString peerId, bool isCache) {
    QPointer<FfiModel> guard(this);
    FFI *b = parent_.data();
    if (!b) co_return;
    auto &core = impl();
    const QUuid sid = sessionId_;

    EventMap copy = evt;
    // The cached copy goes without the resolutions, in line with the replay, which does not read
    // them.
    copy.erase("resolutions");
    cachedPeerData.peerInfo = copy;
    runDetached(core.mainLoadRecentPeers(), QStringLiteral("mainLoadRecentPeers: "));
    b->dismissAllDialogs();

    pi.version = eventTextOr(evt, "version");
    pi.isSupportMultiUiSession = core.isSupportMultiUiSession(pi.version);
    pi.username = eventTextOr(evt, "username");
    pi.hostname = eventTextOr(evt, "hostname");
    pi.platform = eventTextOr(evt, "platform");
    pi.sasEnabled = eventIsTrue(evt, "sas_enabled");

    // A missing or non-integer current_display throws here, so the displays are not rebuilt and no
    // wait for a picture is armed.
    const int c = requireEventInt(evt, "current_display");
    // -1 means not yet known. The first display reported becomes the primary one and later
    // peer_info events do not change it.
    if (pi.primaryDisplay == -1) pi.primaryDisplay = c;
    // When other sessions share this peer, each keeps the display it is showing; only a sole
    // session follows the display the event names.
    if (core.peerGetSessionsCount(peerId, connTypeCoreKind(b->connType())) <= 1) pi.currentDisplay = c;
    setCurrentDisplayState(peerId, pi.currentDisplay);

    // Nothing is awaited until the displays are taken and the wait for a
    // picture is armed: a frame that follows this event may be handled while
    // an answer is on its way, and it must end this event's wait, not an
    // earlier one (this event would then arm a second wait behind it, and the
    // next frame would run the first-frame steps again). So the session's
    // touch-mode answer is asked for here and taken further down.
    std::optional<QCoro::Task<std::optional<QString>>> sessionTouchMode;
    if (isPeerAndroid()) {
        touchMode = true;
    } else {
        // A local touch-mode setting wins over the session's own. The session is asked only when
        // the local one is empty, and any local text other than Y means off.
        const QString local = core.mainGetLocalOption(QStringLiteral("touch-mode"));
        if (local.isEmpty()) sessionTouchMode.emplace(core.sessionGetOption(sid, QStringLiteral("touch-mode")));
        else touchMode = local == QLatin1String("Y");
    }

    const ConnType kind = b->connType();
    if (kind == ConnType::fileTransfer) {
        // Both panes wait before they open their folders: not awaited here.
        runDetached(b->fileModel().onReady(), QStringLiteral("file model ready: "));
    } else if (kind == ConnType::terminal) {
        // A copy: a terminal may leave the session while the others open.
        const auto terminals = b->terminalModels();
        for (const auto &[id, terminal] : terminals)
            if (terminal) terminal->onReady();
    } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
        rebuildDisplays(eventTextOr(evt, "displays"));
        if (pi.currentDisplay < int(pi.displays.size()))
            runDetached(updateCurDisplay(sid), QStringLiteral("updateCurDisplay: "));
        // Must follow rebuildDisplays, since the restore target is checked against the new list.
        decidePendingMonitorRestore(c, isCache);
        // Without displays no picture is expected, so the wait is not armed and the retry state
        // stays as it is.
        if (!pi.displays.empty()) {
            waitingForImage.set(true);
            textureRenderSwitchPending = false;
            resetRestartReconnectState();
            resetRetryRun();
        }
        // A missing features field becomes JSON null, which is not an object and throws. For
        // desktop and camera sessions the field is therefore required, and without it infoReceived
        // is not set by this event.
        const Json features = eventJson(evt, "features").value_or(Json());
        if (!features.is_object()) throw EventFieldError("event field \"features\" is not an object");
        auto flag = [&](const char *k) {
            // Only JSON true counts here. Unlike eventIsTrue, the text "true" gives false, as does
            // a missing key.
            auto it = features.find(k);
            return it != features.end() && it->is_boolean() && it->get<bool>();
        };
        pi.features = Features{flag("privacy_mode"), flag("game_mode"), flag("auto_game_view")};
        if (!isCache && eventText(evt, "resolutions")) handleResolutions(eventTextOr(evt, "resolutions"));
        b->elevationModel().onPeerInfo(pi.platform, pi.sasEnabled);
    }
    if (kind == ConnType::defaultConn) {
        // Needs pi.version from above, because setViewOnly does nothing for peers older than
        // 1.2.0.
        setViewOnly(peerId, core.sessionGetToggleOptionSync(sid, QStringLiteral("view-only")));
        setShowMyCursor(core.sessionGetToggleOptionSync(sid, QStringLiteral("show-my-cursor")));
    }
    if (kind == ConnType::defaultConn || kind == ConnType::viewCamera || kind == ConnType::fileTransfer) {
        const auto additions = eventText(evt, "platform_additions");
        if (additions && !additions->isEmpty()) {
            // Additions that fail to parse are logged and the earlier ones stay; unlike bad
            // features, they do not end the handling of the event.
            try {
                Json v = parseJsonInput<Json>(additions->toStdString());
                if (!v.is_object()) throw std::invalid_argument("not an object");
                pi.platformAdditions = v;
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Failed to decode platformAdditions ") +
                                          QString::fromUtf8(e.what());
            }
        }
    }
    pi.infoReceived = true;
    b->instance().stateGlobal().resetLastResolutionGroupValues(peerId);

    if (sessionTouchMode) {
        const std::optional<QString> session = co_await *sessionTouchMode;
        if (!guard || !parent_) co_return;
        // Only an answer that is present and empty turns touch mode off; no answer, or any other
        // text, turns it on.
        touchMode = !(session && session->isEmpty());
    }
    co_await checkDesktopKeyboardMode();
    // The model or its parent may have gone during the wait, so this test is repeated after each
    // co_await before a member is touched.
    if (!guard || !parent_) co_return;
    co_await parent_->inputModel().updateKeyboardMode();
    if (!guard || !parent_) co_return;
    notify();
    if (!isCache) runDetached(tryUseAllMyDisplaysForTheRemoteSession(peerId), QStringLiteral("all my displays: "));
}

// Decides whether to go back to the display the user had, o, when the peer now shows another, c.
// With o = 2, c = 0 and three displays the restore is planned; with two displays, 2 is out of
// range and nothing is planned. Showing all displays is a valid target as long as there is at
// least one.
void FfiModel::decidePendingMonitorRestore(int c, bool isCache) {
    const int o = lastSelectedDisplay.value_or(pi.currentDisplay);
    const int n = int(pi.displays.size());
    const bool valid = (o == kAllDisplayValue && n > 0) || (o >= 0 && o < n);
    bool target = !isCache && o != c && valid;
    if (target && parent_) {
        const auto all = impl().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId_);
        // When the displays are to be spread over the user's screens, that step picks the display
        // for this window, and a restore would compete with it.
        if (all && *all == QLatin1String("Y")) target = false;
    }
    // An earlier wait is ended in either case, so it cannot fire after this event has decided
    // anew.
    pendingMonitorRestoreTimer_.stop();
    if (!target) return;
    pendingMonitorRestore = o;
    pendingMonitorRestoreTimer_.start();
}

// Takes a changed display list during the session. If the shown display still exists the view is
// refreshed; if it has gone the user is told and another is chosen; if none are left an error is
// shown. With three displays cut to two and display 2 shown, 2 < 2 fails, so the primary is
// chosen, or display 0 if the primary is gone too.
void FfiModel::handleSyncPeerInfo(const EventMap &evt, QUuid sessionId, const QString &peerId) {
    FFI *b = parent_.data();
    if (auto displaysText = eventText(evt, "displays")) {
        // Keeps the cached peer information in step, so a replay starts from the present list and
        // not from the one sent at connection.
        cachedPeerData.peerInfo["displays"] = displaysText->toStdString();
        rebuildDisplays(*displaysText);
        const int n = int(pi.displays.size());
        if (pi.currentDisplay == kAllDisplayValue || pi.currentDisplay < n) {
            runDetached(updateCurDisplay(sessionId), QStringLiteral("updateCurDisplay: "));
        } else if (n > 0) {
            if (WindowNotices *notices = b ? b->notices() : nullptr)
                notices->msgBox(sessionId.toString(QUuid::WithoutBraces),
                                QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                                QStringLiteral("display_is_plugged_out_msg"), QString());
            const int d = (pi.primaryDisplay != -1 && pi.primaryDisplay < n) ? pi.primaryDisplay : 0;
            if (b) runDetached(impl().sessionSwitchDisplay(true, sessionId, {d}), QStringLiteral("switch display: "));
            // A peer with multi-window support is switched here at once. For others currentDisplay
            // changes when handleSwitchDisplay handles the peer's own switch_display event.
            if (pi.isSupportMultiUiSession) switchToNewDisplay(d, sessionId, peerId);
        } else if (WindowNotices *notices = b ? b->notices() : nullptr) {
            notices->msgBox(sessionId.toString(QUuid::WithoutBraces), QStringLiteral("nocancel-error"),
                            QStringLiteral("Prompt"), QStringLiteral("No Displays"), QString());
        }
    }
    if (b && b->canvasModel())
        runDetached(b->canvasModel()->tryUpdateScrollStyle(300, std::nullopt), QStringLiteral("scroll style: "));
    notify();
}

// Merges an update into the stored additions. Keys it lacks keep their values, except the two
// virtual display keys, whose absence means removal: {"a":1,"amyuni_virtual_displays":[1]} updated
// with {"a":3} leaves {"a":3}. An empty text removes just those two, and an absent field changes
// nothing.
void FfiModel::handlePlatformAdditions(const EventMap &evt) {
    auto additions = eventText(evt, "platform_additions");
    if (!additions) return;
    if (!additions->isEmpty()) {
        try {
            const Json v = parseJsonInput<Json>(additions->toStdString());
            // Both checks come before the first change, so a malformed update leaves the stored
            // additions whole.
            if (!v.is_object()) throw std::invalid_argument("not an object");
            for (const auto &[k, val] : v.items()) pi.platformAdditions[k] = val;
            for (const char *k : {"velmora_virtual_displays", "amyuni_virtual_displays"})
                if (!v.contains(k)) pi.platformAdditions.erase(k);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to decode platformAdditions ") + QString::fromUtf8(e.what());
        }
    } else {
        pi.platformAdditions.erase("velmora_virtual_displays");
        pi.platformAdditions.erase("amyuni_virtual_displays");
    }
    // Caches the merged result as text, the form handlePeerInfo parses, so a replay gets the full
    // state and not just the last update.
    cachedPeerData.peerInfo["platform_additions"] = pi.platformAdditions.dump();
}

// Takes the new geometry of one display. It is built and validated apart from the model, then
// checked against the sessions and the list, and only then stored.
void FfiModel::handleSwitchDisplay(const EventMap &evt, QUuid sessionId, const QString &peerId) {
    FFI *b = parent_.data();
    const int d = requireEventInt(evt, "display");
    // Position and size fields missing from the event keep the defaults of Display, not the values
    // of the display being replaced.
    Display nd;
    if (auto v = eventReal(evt, "x")) nd.x = *v;
    if (auto v = eventReal(evt, "y")) nd.y = *v;
    if (auto v = eventInt(evt, "width")) nd.width = *v;
    if (auto v = eventInt(evt, "height")) nd.height = *v;
    nd.cursorEmbedded = eventInt(evt, "cursor_embedded") == 1;
    // -1 marks an original size that was not reported; isOriginalResolutionSet tests for it.
    nd.originalWidth = eventInt(evt, "original_width").value_or(-1);
    nd.originalHeight = eventInt(evt, "original_height").value_or(-1);
    // The scale is not read from the event, so it is carried over from the entry about to be
    // replaced.
    nd.scale = pi.scaleOfDisplay(d);
    // A geometry no display has ends the event here, before anything changed.
    validateDisplay(nd);
    if (pi.currentDisplay != kAllDisplayValue) {
        const size_t count = b ? impl().peerGetSessionsCount(peerId, connTypeCoreKind(b->connType())) : 0;
        // With several sessions on the peer, each showing one display, a switch to another display
        // concerns another session and must not move this one.
        if (count > 1 && d != pi.currentDisplay) return;
        if (!pi.isSupportMultiUiSession) pi.currentDisplay = d;
    }
    if (d < 0 || d >= int(pi.displays.size())) return;
    pi.displays[size_t(d)] = nd;
    // With multi-window support, an event for display 1 while display 0 is shown updates the
    // stored entry but leaves the view, the shared state and the resolutions alone.
    const bool applies = !pi.isSupportMultiUiSession || d == pi.currentDisplay;
    if (applies) runDetached(updateCurDisplay(sessionId), QStringLiteral("updateCurDisplay: "));
    if (!pi.isSupportMultiUiSession) setCurrentDisplayState(peerId, d);
    if (applies && eventText(evt, "resolutions")) handleResolutions(eventTextOr(evt, "resolutions"));
    notify();
}

// Follows the display the event names, unless all displays are shown, when there is nothing to
// follow. A display_idx that is present but not an integer throws before anything has changed.
void FfiModel::handleFollowCurrentDisplay(const EventMap &evt, QUuid sessionId, const QString &peerId) {
    if (eventText(evt, "display_idx") && pi.currentDisplay != kAllDisplayValue) {
        pi.currentDisplay = requireEventInt(evt, "display_idx");
        setCurrentDisplayState(peerId, pi.currentDisplay);
        if (parent_)
            runDetached(impl().sessionSwitchDisplay(true, sessionId, {pi.currentDisplay}),
                        QStringLiteral("switch display: "));
    }
    notify();
}

void FfiModel::handleResolutions(const QString &value) {
    // A text that does not parse leaves the earlier resolutions in place.
    if (auto list = parseResolutions(value)) pi.resolutions = std::move(*list);
}

std::optional<QRectF> FfiModel::displaysRect() const {
    return getDisplaysRect(pi.getCurDisplays(), false, isPeerLinux());
}

std::optional<QRectF> FfiModel::globalDisplaysRect() const { return getDisplaysRect(pi.displays, true, isPeerLinux()); }

// Brings origin, view style and session sizes in line with the shown displays, and does nothing
// when their rectangle is unchanged. Going from 1920x1080 to 1280x720 at the same corner skips the
// cursor origin but still updates the style and sizes.
QCoro::Task<void> FfiModel::updateCurDisplay(QUuid sessionId, bool updateCursorPos) {
    QPointer<FfiModel> guard(this);
    const auto r = displaysRect();
    if (!r) co_return;
    // The edges are compared one by one for exact equality; QRectF's own == is a fuzzy comparison.
    if (rect && rect->left() == r->left() && rect->top() == r->top() && rect->right() == r->right() &&
        rect->bottom() == r->bottom())
        co_return;
    FFI *b = parent_.data();
    if (!b) co_return;
    if (!rect || rect->left() != r->left() || rect->top() != r->top())
        b->cursorModel()->updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
    // Stored before the wait, so a second call made meanwhile compares with the new rectangle, and
    // because updateSessionWidthHeight reads it afterwards.
    rect = r;
    co_await b->canvasModel()->updateViewStyle(updateCursorPos);
    if (!guard || !parent_) co_return;
    updateSessionWidthHeight(sessionId);
    // The point the relative mode holds the pointer at moves with the shown displays.
    if (parent_->inputModel().relativeModeOn()) parent_->inputModel().updatePointerLockCenter();
}

void FfiModel::updateSessionWidthHeight(QUuid sessionId) {
    if (!rect || !parent_) return;
    if (rect->width() <= 0 || rect->height() <= 0) {
        qDebug().noquote() << QStringLiteral("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height());
        return;
    }
    auto &core = impl();
    const auto shown = pi.getCurDisplays();
    // A single shown display is reported under its own index, so showing only display 2 sets size
    // 2. Several are numbered by their place in the shown list. When all are shown but there is
    // just one, its index is 0.
    if (shown.size() == 1) {
        const int index = pi.currentDisplay == kAllDisplayValue ? 0 : pi.currentDisplay;
        runDetached(core.sessionSetSize(sessionId, size_t(index), size_t(shown[0].width), size_t(shown[0].height)),
                    QStringLiteral("sessionSetSize: "));
    } else {
        for (size_t i = 0; i < shown.size(); ++i)
            runDetached(core.sessionSetSize(sessionId, i, size_t(shown[i].width), size_t(shown[i].height)),
                        QStringLiteral("sessionSetSize: "));
    }
}

void FfiModel::switchToNewDisplay(int display, QUuid sessionId, const QString &peerId, bool updateCursorPos) {
    // Must come first: updateCurDisplay works out the rectangle from the current display.
    pi.currentDisplay = display;
    runDetached(updateCurDisplay(sessionId, updateCursorPos), QStringLiteral("updateCurDisplay: "));
    setCurrentDisplayState(peerId, display);
}

// Spreads the peer's displays over the user's screens, one window each. It needs the option set to
// Y, multi-window support, and more than one display and screen. With three displays and two
// screens, display 0 stays in this window, display 1 opens on the second screen and display 2 is
// not opened.
QCoro::Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
    QPointer<FfiModel> guard(this);
    if (!parent_) co_return;
    const auto all = impl().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId_);
    if (!all || *all != QLatin1String("Y") || !pi.isSupportMultiUiSession || pi.displays.size() <= 1) co_return;
    // Only the tab that holds the connection spreads the displays: a window
    // opened for one of them joined it and stays on its display.
    if (impl().peerGetSessionsCount(peerId, connTypeCoreKind(parent_->connType())) > 1) co_return;
    AppInstance &app = parent_->instance();
    const bool mainOrCm = app.desktopType == DesktopType::main || app.desktopType == DesktopType::cm;
    QCoro::Task<QList<QRectF>> reading = app.windowServices().getScreenRectList(mainOrCm);
    const QList<QRectF> screens = co_await std::move(reading);
    if (!guard || !parent_ || screens.size() <= 1) co_return;
    // This window takes the first display on the first screen; each further
    // display opens in a window of its own on the next screen.
    runDetached(impl().sessionSwitchDisplay(true, sessionId_, {0}), QStringLiteral("switch display: "));
    pi.currentDisplay = 0;
    setCurrentDisplayState(peerId, 0);
    // Fetched again through parent_, which was tested after the wait, rather than through the
    // reference taken before it.
    WindowServices &windows = parent_->instance().windowServices();
    windows.tryMoveToScreenAndSetFullscreen(screens[0]);
    const int count = int(pi.displays.size());
    for (int i = 1; i < std::min(count, int(screens.size())); ++i)
        windows.openMonitorInNewTabOrWindow(i, peerId, count, screens[i]);
}

// This and the next two checks answer false when there is no single current display to ask about.
bool FfiModel::isOriginalResolution() const {
    auto d = pi.tryGetDisplayIfNotAllDisplay();
    return d && d->isOriginalResolution();
}
bool FfiModel::isOriginalResolutionSet() const {
    auto d = pi.tryGetDisplayIfNotAllDisplay();
    return d && d->originalWidth != -1 && d->originalHeight != -1;
}
// An original size of 0 by 0 marks a virtual display. It differs from -1, so
// isOriginalResolutionSet is true for it as well.
bool FfiModel::isVirtualDisplayResolution() const {
    auto d = pi.tryGetDisplayIfNotAllDisplay();
    return d && d->originalWidth == 0 && d->originalHeight == 0;
}

// ---- permissions, view-only, keyboard mode, connection type ----

void FfiModel::updatePermission(const EventMap &evt, const QString &peerId) {
    // Read before the loop changes the permissions, so that losing the keyboard can be told from
    // never having had it.
    const bool keyboardBefore = keyboard();
    // Each key but name is taken as a permission. Only true or "true" grants it; null or any other
    // text denies it. Permissions the event does not mention keep their values.
    for (const auto &[k, v] : evt.items()) {
        if (k == "name" || k.empty()) continue;
        permissions()[QString::fromStdString(k)] = eventIsTrue(evt, k.c_str());
    }
    FFI *b = parent_.data();
    if (b && b->connType() == ConnType::defaultConn)
        setSharedState<KeyboardEnabledState>(b->instance(), peerId, keyboard());
    // Relative mouse mode is ended only at the moment the keyboard permission is lost, so the
    // toast appears once and not with each later event.
    if (b && keyboardBefore && !keyboard() && b->inputModel().relativeModeOn()) {
        b->inputModel().setRelativeMouseMode(false);
        if (WindowNotices *notices = b->notices())
            notices->showToast(b->uiServices().tr(QStringLiteral("rel-mouse-permission-lost-tip")));
    }
    QStringList parts;
    for (const auto &[k, v] : permissions()) parts << k + QStringLiteral(": ") + (v ? "true" : "false");
    qDebug().noquote() << QStringLiteral("updatePermission: {") + parts.join(QStringLiteral(", ")) +
                              QStringLiteral("}");
    notify();
}

// Replaces the whole set, where updatePermission merges; names left out count as granted again. It
// does not notify, which is left to the caller.
void FfiModel::setPermissions(const std::map<QString, bool> &map) {
    auto &p = permissions();
    p.clear();
    for (const auto &[k, v] : map) p[k] = v;
}

void FfiModel::setViewOnly(const QString &peerId, bool value) {
    if (versionCmp(impl(), pi.version, QStringLiteral("1.2.0")) < 0) return;
    FFI *b = parent_.data();
    if (b) {
        // View-only forces the remote cursor to be shown whatever the user's option says; when it
        // is off the option decides.
        const bool show = value || impl().sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-remote-cursor"));
        setSharedState<ShowRemoteCursorState>(b->instance(), peerId, show);
    }
    // Listeners are notified only of a real change, while the shared cursor state above is written
    // on each call.
    if (value != viewOnly) {
        viewOnly = value;
        notify();
    }
}

void FfiModel::setShowMyCursor(bool value) {
    if (value == showMyCursor) return;
    showMyCursor = value;
    notify();
}

// Makes sure the session uses a keyboard mode the peer supports. With the UI input source it sets
// map, or else legacy, whatever was stored. Otherwise a supported stored mode is kept, and failing
// that the first supported of map, translate and legacy is set. If none is supported, nothing
// changes.
QCoro::Task<void> FfiModel::checkDesktopKeyboardMode() {
    QPointer<FfiModel> guard(this);
    if (!parent_) co_return;
    auto &core = impl();
    const QUuid sid = sessionId_;
    auto supported = [&](const char *m) { return core.sessionIsKeyboardModeSupported(sid, QString::fromLatin1(m)); };
    if (parent_->instance().stateGlobal().getInputSource() == kInputSourceUi) {
        for (const char *m : {"map", "legacy"}) {
            if (supported(m)) {
                // Nothing of the model is touched after this wait, so no guard test is needed
                // before returning.
                co_await core.sessionSetKeyboardMode(sid, QString::fromLatin1(m));
                co_return;
            }
        }
        co_return;
    }
    const auto stored = co_await core.sessionGetKeyboardMode(sid);
    if (!guard || !parent_) co_return;
    if (stored && core.sessionIsKeyboardModeSupported(sid, *stored)) co_return;
    for (const char *m : {"map", "translate", "legacy"}) {
        if (supported(m)) {
            runDetached(core.sessionSetKeyboardMode(sid, QString::fromLatin1(m)), QStringLiteral("keyboard mode: "));
            co_return;
        }
    }
}

void FfiModel::setConnectionType(const QString &peerId, bool secureFlag, bool directFlag, const QString &streamType) {
    // The cache is filled before the parent test, so handleCachedPeerData can later restore the
    // type even if there was no registry to write to.
    cachedPeerData.secure = secureFlag;
    cachedPeerData.direct = directFlag;
    cachedPeerData.streamType = streamType;
    secure = secureFlag;
    direct = directFlag;
    if (!parent_) return;
    RegistryTags tags(parent_->instance().registry());
    if (auto *ct = tags.lookup<ConnectionType>(ConnectionTypeState::tag(peerId))) {
        ct->setSecure(secureFlag);
        ct->setDirect(directFlag);
        ct->setStreamType(streamType);
    }
}

// Publishes the key of the active privacy mode for the peer, with the empty text meaning off.
// Listeners are notified first, before the core is asked. If anything throws, the published value
// stays as it was.
QCoro::Task<void> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId) {
    QPointer<FfiModel> guard(this);
    notify();
    if (!parent_) co_return;
    try {
        auto &core = impl();
        QString key;
        if (core.sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode"))) {
            // This local impl hides the member function of the same name for the rest of the
            // block, so the core is reached through the reference taken above.
            const auto impl = co_await core.sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key"));
            if (!guard || !parent_) co_return;
            // Privacy mode that is on without a stored key is published under this default, since
            // an empty key would read as off.
            key = impl && !impl->isEmpty() ? *impl : QStringLiteral("privacy_mode_impl_mag");
        }
        setSharedState<PrivacyModeState>(parent_->instance(), peerId, key);
    } catch (...) {
    }
}

void FfiModel::updateBlockInputState(const EventMap &evt, const QString &peerId) {
    notify();
    if (parent_)
        setSharedState<BlockInputState>(parent_->instance(), peerId,
                                        eventTextOr(evt, "input_state") == QLatin1String("on"));
}

// Reacts to an option changed elsewhere. A view-only value that is neither true nor false is
// ignored rather than taken as off, and option names not listed here have no effect.
void FfiModel::handleSyncPeerOption(const EventMap &evt, const QString &peerId) {
    const QString k = eventTextOr(evt, "k");
    FFI *b = parent_.data();
    if (k == QLatin1String("view-only")) {
        const auto on = eventBool(evt, "v");
        if (!on) return;
        setViewOnly(peerId, *on);
    } else if (k == QLatin1String("keyboard_mode")) {
        if (b) runDetached(b->inputModel().updateKeyboardMode(), QStringLiteral("keyboard mode: "));
    } else if (k == QLatin1String("input_source")) {
        if (b) b->instance().stateGlobal().getInputSource(true);
    }
}

void FfiModel::handleUseTextureRender(const EventMap &evt, QUuid sessionId) {
    FFI *b = parent_.data();
    if (!b) return;
    b->imageModel()->setUseTextureRender(eventTextOr(evt, "v") == QLatin1String("Y"));
    // The wait is armed again because the next picture comes through the newly chosen renderer.
    // textureRenderSwitchPending tells this wait from the one handlePeerInfo arms, which clears
    // the flag.
    waitingForImage.set(true);
    textureRenderSwitchPending = true;
    showConnectedWaitingForImage(sessionId, QStringLiteral("success"), QStringLiteral("Successful"),
                                 QStringLiteral("Connected, waiting for image..."));
}

void FfiModel::handleMultipleWindowsSession(const EventMap &evt, QUuid sessionId) {
    Q_UNUSED(sessionId);
    FFI *b = parent_.data();
    if (!b) return;
    const UiServices &services = b->uiServices();
    b->instance().sessionDialogs().showWindowsSessionsDialog(
        *b, services.tr(QStringLiteral("Multiple Windows sessions found")),
        services.tr(QStringLiteral("Please select the session you want to connect to")),
        eventTextOr(evt, "windows_sessions"));
}

void FfiModel::handlePortableServiceRunning(const EventMap &evt) {
    if (parent_) parent_->elevationModel().running = eventIsTrue(evt, "running");
}

// Replays a session's cached state in this model: the waiting message, privacy mode and connection
// type, then the peer information and last the cursor. The data is taken by value because the
// replayed handlers write to cachedPeerData as they go.
QCoro::Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
    QPointer<FfiModel> guard(this);
    handleMsgBox(
        EventMap{
            {"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}},
        sessionId_);
    runDetached(updatePrivacyMode(sessionId_, peerId), QStringLiteral("update_privacy_mode: "));
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    // Awaited, not detached, so the cursor is restored only after the peer information and its
    // displays are in place.
    co_await handlePeerInfo(data.peerInfo, peerId, true);
    if (!guard) co_return;
    if (!data.lastCursorId.empty()) {
        // Stored in this model's cache as well, so the cursor survives another replay.
        updateLastCursorId(data.lastCursorId);
        handleCursorId(data.lastCursorId);
    }
}

// ---- cursor ----

void FfiModel::updateLastCursorId(const EventMap &evt) { cachedPeerData.lastCursorId = evt; }

void FfiModel::handleCursorId(const EventMap &evt) {
    if (parent_ && parent_->cursorModel()) parent_->cursorModel()->handleCursorId(eventTextOr(evt, "id"));
}

QCoro::Task<void> FfiModel::handleCursorData(EventToUI::Cursor item) {
    // Has the shape of a cursor_id event, so a replay can pass it to handleCursorId. Only the id
    // is cached, not the cursor's other data.
    cachedPeerData.lastCursorId = Json{{"id", item.id.toStdString()}};
    if (!parent_ || !parent_->cursorModel()) co_return;
    co_await parent_->cursorModel()->handleCursorItem(item);
}

} // namespace velmora
