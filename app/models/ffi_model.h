// The peer state of one session (peer information, displays, permissions,
// connection type) and the dispatcher of the session's events, with the
// message boxes, toasts and reconnects those events ask for.
#pragma once

#include "generated_bridge/event_to_ui.h"
#include "models/event_fields.h"
#include "models/peer_info.h"
#include "models/reconnect_status.h"
#include "models/session_events.h"
#include "orvo/orvo_password_recovery.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class FFI;
class VelmoraImpl;

// Peer state of a session and the dispatcher of its events.
class FfiModel : public QObject {
    Q_OBJECT
public:
    explicit FfiModel(FFI &parent);
    ~FfiModel() override;

    CachedPeerData cachedPeerData;
    PeerInfo pi;
    std::optional<int> lastSelectedDisplay;
    std::optional<int> pendingMonitorRestore;
    std::optional<QRectF> rect;
    std::optional<bool> secure, direct;
    bool touchMode = false;
    bool viewOnly = false;
    bool showMyCursor = false;
    Rx<bool> waitingForImageDialogShown{true};
    Rx<bool> waitingForImage{true};
    bool textureRenderSwitchPending = false;
    // Events dispatched so far (the session stream and the window fallback).
    int receivedEvents = 0;

    // The permissions the peer reported; the same map as cachedPeerData's.
    std::map<QString, bool> &permissions() { return cachedPeerData.permissions; }
    const std::map<QString, bool> &permissions() const { return cachedPeerData.permissions; }
    // A permission never reported counts as granted.
    bool permission(const QString &name) const;
    bool keyboard() const { return permission(QStringLiteral("keyboard")); }
    QUuid sessionId() const { return sessionId_; }
    FFI *parent() const { return parent_.data(); }

    void clear();

    // ---- dispatcher ----
    using Dispatcher = std::function<QCoro::Task<void>(const EventMap &)>;
    Dispatcher startEventListener(QUuid sessionId, QString peerId);
    void updateEventListener(QUuid sessionId, QString peerId);
    // Runs the handlers the bundle's models registered for the event's name,
    // in their order; a failing handler ends the event. A name nobody
    // registered is logged, unless it is one the window ignores.
    QCoro::Task<void> dispatch(EventMap evt, QUuid sessionId, QString peerId);
    // Who acts on which event; the bundle's models register here.
    SessionEvents &events() { return events_; }
    const SessionEvents &events() const { return events_; }
    // The events of the session itself (peer state, boxes and toasts,
    // connection, permissions, what the peer hands over).
    void registerEvents(SessionEvents &events);

    // ---- peer information and displays ----
    QCoro::Task<void> handlePeerInfo(EventMap evt, QString peerId, bool isCache);
    void handleSyncPeerInfo(const EventMap &evt, QUuid sessionId, const QString &peerId);
    void handlePlatformAdditions(const EventMap &evt);
    void handleSwitchDisplay(const EventMap &evt, QUuid sessionId, const QString &peerId);
    void handleFollowCurrentDisplay(const EventMap &evt, QUuid sessionId, const QString &peerId);
    void handleResolutions(const QString &value);
    QCoro::Task<void> updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
    std::optional<QRectF> displaysRect() const;
    std::optional<QRectF> globalDisplaysRect() const;
    void switchToNewDisplay(int display, QUuid sessionId, const QString &peerId, bool updateCursorPos = false);
    QCoro::Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
    bool isOriginalResolution() const;
    bool isOriginalResolutionSet() const;
    bool isVirtualDisplayResolution() const;
    bool isPeerAndroid() const { return pi.platform == QLatin1String("Android"); }
    bool isPeerLinux() const { return pi.platform == QLatin1String("Linux"); }
    bool isPeerWindows() const { return pi.platform == QLatin1String("Windows"); }
    void cancelPendingMonitorRestore();
    bool pendingMonitorRestoreTimerActive() const { return pendingMonitorRestoreTimer_.isActive(); }
    // Stops the timer only; the first frame then applies the target at once.
    void stopPendingMonitorRestoreTimer() { pendingMonitorRestoreTimer_.stop(); }

    // ---- permissions, view-only, keyboard mode, connection type ----
    void updatePermission(const EventMap &evt, const QString &peerId);
    void setPermissions(const std::map<QString, bool> &map);
    void clearPermissions() { permissions().clear(); }
    void setViewOnly(const QString &peerId, bool value);
    void setShowMyCursor(bool value);
    QCoro::Task<void> checkDesktopKeyboardMode();
    void setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType);
    QCoro::Task<void> updatePrivacyMode(QUuid sessionId, QString peerId);
    void updateBlockInputState(const EventMap &evt, const QString &peerId);
    void handleSyncPeerOption(const EventMap &evt, const QString &peerId);
    void handleUseTextureRender(const EventMap &evt, QUuid sessionId);
    void handleMultipleWindowsSession(const EventMap &evt, QUuid sessionId);
    void handlePortableServiceRunning(const EventMap &evt);
    QCoro::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);

    // ---- message boxes, toasts and reconnect triggers ----
    void handleMsgBox(const EventMap &evt, QUuid sessionId);
    void showMsgBox(QUuid sessionId, const QString &type, const QString &title, const QString &text,
                    const QString &link, bool hasRetry);
    bool shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text);
    void showRelayHintDialog(QUuid sessionId, const QString &type, const QString &title, const QString &text);
    void showPrivacyFailedDialog(QUuid sessionId, const QString &type, const QString &title, const QString &text,
                                 const QString &link, bool hasRetry);
    void showConnectedWaitingForImage(QUuid sessionId, const QString &type, const QString &title, const QString &text);
    // Reconnects the session by hand (through the relay when forced) and
    // shows "Connecting..." until it is back.
    void reconnect(QUuid sessionId, bool forceRelay);
    void resetRestartReconnectState();
    void cancelWaitingForImageTimer();
    void cancelMsgBox(const EventMap &evt, QUuid sessionId);
    void handleToast(const EventMap &evt);
    // Seconds until the next timed retry of a box with retry (1, 2, 4, ...).
    int retryDelaySeconds() const { return retryDelaySeconds_; }
    // The timers of this part run on this clock (a hand-driven one in tests).
    void setClock(std::shared_ptr<UiClock> clock);
    UiClock &clock() const { return *clock_; }
    OrvoPasswordRecovery passwordRecovery;
    // The automatic reconnect of the outgoing-only edition (made with the model).
    ReconnectStatus &reconnectStatus();

    // ---- what the peer hands over ----
    // A print job of the peer: asks where to print it.
    void handlePrinterRequest(const EventMap &evt);
    // The core's answer to a screenshot request: an error, or the question
    // what to do with the picture.
    void handleScreenshot(const EventMap &evt);
    // A link that reached the session: handed to the window's link handling.
    void onUrlSchemeReceived(const EventMap &evt);
    // Runs while a screenshot is asked for (the toolbar says so); none when
    // none is under way.
    std::unique_ptr<UiTimer> screenshotTimer;
    // Fetches the id of the connection's audit record for the end-of-
    // connection note: up to six attempts, on this model's clock.
    QCoro::Task<void> queryAuditGuid(QString peerId);

    // ---- cursor ----
    void updateLastCursorId(const EventMap &evt);
    void handleCursorId(const EventMap &evt);
    QCoro::Task<void> handleCursorData(EventToUI::Cursor item);

signals:
    void changed();

private:
    VelmoraImpl &impl() const;
    void notify() { emit changed(); }
    void onConnectionReady(const EventMap &evt, const QString &peerId);
    // The peer switched sides back: the session turns round, and this tab closes.
    QCoro::Task<void> switchBack(QString closedPeerId, QUuid sessionId);
    void handlePasteFiles(const EventMap &evt);
    void rebuildDisplays(const QString &text);
    void decidePendingMonitorRestore(int c, bool isCache);
    void updateSessionWidthHeight(QUuid sessionId);
    void setCurrentDisplayState(const QString &peerId, int display);
    // The outgoing-only edition's automatic reconnect takes connection errors
    // first; true when it handled the event and nothing else may be shown.
    bool handleWindowsReconnect(const EventMap &evt);
    // Member computers answer some prompts through the member service: true
    // when the prompt was one of theirs and is handled.
    bool orvoHandleMessage(const QString &type, QUuid sessionId);
    void leaveRelativeMouseMode();
    // Ends a retry run: the next box with retry waits 1 s again.
    void resetRetryRun();
    // A one-shot timer of this part, made on the current clock when first used.
    UiTimer &oneShot(std::unique_ptr<UiTimer> &timer);
    // The two hooks of the automatic reconnect: one attempt, and its end.
    void reconnectAttempt();
    void reconnectStopped();

    QPointer<FFI> parent_;
    QUuid sessionId_;
    SessionEvents events_;
    QTimer pendingMonitorRestoreTimer_;
    std::shared_ptr<UiClock> clock_ = makeQtUiClock();
    std::unique_ptr<UiTimer> retryTimer_, restartTimer_, waitingForImageTimer_, privacyTimer_;
    std::unique_ptr<ReconnectStatus> reconnectStatus_;
    int retryDelaySeconds_ = 1;
    std::optional<qint64> offlineRetryStartedAt_;
};

} // namespace velmora
