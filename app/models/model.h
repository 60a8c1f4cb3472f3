// The session bundle of one connection (FFI) with its models, and the
// session's peer state and event dispatcher (FfiModel). The same bundle type
// serves as the window's permanent global bundle, which is never started.
#pragma once

#include "common/start_args.h"
#include "generated_bridge/event_to_ui.h"
#include "models/ab_model.h"
#include "models/core_picture_bundle.h"
#include "models/input_session.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_tab_model.h"
#include "models/quality_monitor_model.h"
#include "models/reconnect_status.h"
#include "models/user_model.h"
#include "orvo/orvo_password_recovery.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class CanvasModel;
class CursorModel;
class FFI;
class FileModel;
class GpuTexturePlugin;
class ImageModel;
class InputModel;
class OverlayDialogManager;
class PictureWindowContext;
class PixelbufferTextureHub;
class TextureModel;

// The picture facilities shared by every bundle of a window (cursor
// counter and built-in cursors, pixel-buffer textures, GPU textures).
struct WindowPictureServices {
    std::shared_ptr<PictureWindowContext> context;
    std::shared_ptr<PixelbufferTextureHub> pixelbuffer;
    std::shared_ptr<GpuTexturePlugin> gpu;
    // Those of the instance, made on first use.
    static std::shared_ptr<WindowPictureServices> of(AppInstance &instance);
};

// One terminal of a terminal connection, as the bundle routes to it.
class SessionTerminal {
public:
    virtual ~SessionTerminal() = default;
    virtual void handleTerminalResponse(const EventMap &event) = 0;
    // The session has (re)connected: the terminal opens, or opens again.
    virtual void onReady() = 0;
    virtual void dispose() = 0;
};
// An integer field of a terminal event (integer or numeric text); 0, with
// the reason logged, otherwise.
int terminalEventInt(const EventMap &event, const char *key);
// The "terminal_id" of an event, as terminalEventInt reads it.
int terminalIdFromEvt(const EventMap &event);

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
    QCoro::Task<void> dispatch(EventMap evt, QUuid sessionId, QString peerId);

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
                    const QString &link, bool hasRetry, OverlayDialogManager &dialogManager);
    bool shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text);
    void showRelayHintDialog(QUuid sessionId, const QString &type, const QString &title, const QString &text,
                             OverlayDialogManager &dialogManager);
    void showPrivacyFailedDialog(QUuid sessionId, const QString &type, const QString &title, const QString &text,
                                 const QString &link, bool hasRetry, OverlayDialogManager &dialogManager);
    void showConnectedWaitingForImage(OverlayDialogManager &dialogManager, QUuid sessionId, const QString &type,
                                      const QString &title, const QString &text);
    void reconnect(OverlayDialogManager &dialogManager, QUuid sessionId, bool forceRelay);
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

    // Events of the parts of a session that this build does not have yet
    // (file transfer, chat, server, message boxes, ...): the name is logged.
    void unbuiltHandler(const QString &name);

signals:
    void changed();

private:
    VelmoraImpl &impl() const;
    void notify() { emit changed(); }
    void rebuildDisplays(const QString &text);
    void decidePendingMonitorRestore(int c, bool isCache);
    void updateSessionWidthHeight(QUuid sessionId);
    void setCurrentDisplayState(const QString &peerId, int display);
    // The outgoing-only edition's automatic reconnect takes connection errors
    // first; true when it handled the event and nothing else may be shown.
    bool handleWindowsReconnect(const EventMap &evt);
    // Member computers answer some prompts through the member service: true
    // when the prompt was one of theirs and is handled.
    bool orvoHandleMessage(const QString &type, QUuid sessionId, OverlayDialogManager &dialogManager);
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
    QTimer pendingMonitorRestoreTimer_;
    std::shared_ptr<UiClock> clock_ = makeQtUiClock();
    std::unique_ptr<UiTimer> retryTimer_, restartTimer_, waitingForImageTimer_, privacyTimer_;
    std::unique_ptr<ReconnectStatus> reconnectStatus_;
    int retryDelaySeconds_ = 1;
    std::optional<qint64> offlineRetryStartedAt_;
};

// The incoming service of the window.
class ServerModel : public QObject {
    Q_OBJECT
public:
    ServerModel(FFI &parent, AppInstance &instance) : parent_(&parent), instance_(&instance) {}
    QCoro::Task<void> startService();
    Rx<bool> serviceStarted{false};
    bool hideCm = false; // the connection manager started hidden

private:
    FFI *parent_;
    AppInstance *instance_;
};

class GroupModel : public QObject {
    Q_OBJECT
public:
    explicit GroupModel(FFI &parent) : parent_(&parent) {}
    QCoro::Task<void> loadCache();
    bool cacheLoaded = false;
    // The accessible devices of the signed-in account, as for the books.
    QCoro::Task<void> pull();
    QCoro::Task<void> reset();

private:
    FFI *parent_;
};

// How a session page uses its bundle:
//   1. make it (with the session id the window was given, if any) and
//      register it in the instance registry under its tag: the peer id for
//      remote desktop and camera view, "ft_", "pf_" or "terminal_" + peer id
//      for the other kinds; remote-desktop and camera pages first run
//      initSharedStates and ConnectionTypeState::init for the peer;
//   2. bind the dialog manager to the page's overlay
//      (dialogManager().setOverlayState(...));
//   3. start(StartArgs{...}) with the page's kind;
//   4. remote desktop and camera view: ffiModel().updateEventListener(
//      sessionId(), peer id) so the window's global events reach it too;
//   5. when the page goes: close() (close(false) when the tab moved to
//      another window and the core session must stay open).
class FFI : public QObject, public CorePictureBundle, public InputSession {
    Q_OBJECT
public:
    // Without a session id the bundle makes a random one. Needs the bound core.
    explicit FFI(AppInstance &instance, QUuid sessionId = {});
    ~FFI() override;

    AppInstance &instance() { return *instance_; }

    // ---- identity ----
    QUuid sessionId() const override { return sessionId_; }
    QString peerId() const override { return id_; }
    const QString &id() const { return id_; }
    ConnType connType() const { return connType_; }
    bool closed() const override { return closed_; }

    // ---- life cycle ----
    // Adds the session to the core (or attaches a moved tab) and listens to
    // its stream; a session the core refuses opens no stream and shows why
    // in the session's message box.
    void start(StartArgs args);
    // Tears the session down: terminals, canvas saved, picture, cursor, peer
    // state, input; the core session last (unless closeSession is false).
    QCoro::Task<void> close(bool closeSession = true);
    // Logs the session in; fails with the core's error.
    QCoro::Task<void> login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember);
    void send2FA(QUuid sessionId, const QString &code, bool trustThisDevice);
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments);

    // ---- terminals ----
    void registerTerminalModel(int terminalId, std::shared_ptr<SessionTerminal> model);
    void unregisterTerminalModel(int terminalId);
    void routeTerminalResponse(const EventMap &event);
    const std::map<int, std::shared_ptr<SessionTerminal>> &terminalModels() const { return terminalModels_; }

    // The core port of the session stream; 0 before start.
    int64_t streamPort() const;

    // The session's dialogs (made on first use). Their close-connection
    // action closes this session's tab through the window's service.
    OverlayDialogManager &dialogManager();
    // Closes this session's tab (by its peer id, so that a dialog of a
    // background tab never closes the tab the user is looking at).
    void closeConnection();
    bool hasDialogManager() const { return dialogManager_ != nullptr; }

    std::function<void(const EventMap &)> onPasteProgress;
    std::function<void()> onBeforeDialog;
    std::function<void(const QStringList &)> onPasteFiles;

    // Asks window tabWindowId for the cached peer data of a moved tab; the
    // default goes through the process's window set.
    std::function<QCoro::Task<std::optional<QString>>(int windowId, QString argument)> fetchCachedSessionData;

    // ---- models ----
    FfiModel &ffiModel() { return *ffiModel_; }
    ImageModel *imageModel() override { return imageModel_.get(); }
    CanvasModel *canvasModel() override { return canvasModel_.get(); }
    CursorModel *cursorModel() override { return cursorModel_.get(); }
    TextureModel *textureModel() override { return textureModel_.get(); }
    // The window's pixel-buffer textures, where the shown displays' frames land.
    PixelbufferTextureHub &pixelbufferTextures();
    PictureWindowContext *windowContext() override;
    QualityMonitorModel &qualityMonitorModel() { return *qualityMonitorModel_; }
    RecordingModel &recordingModel() { return *recordingModel_; }
    InputModel &inputModel() { return *inputModel_; }
    ElevationModel &elevationModel() { return elevationModel_; }
    FileModel &fileModel() { return *fileModel_; }

    ServerModel serverModel;
    // Only the first bundle's stores (the window's global one) get events.
    Peers recentPeersModel;
    Peers favoritePeersModel;
    Peers lanPeersModel;
    AbModel abModel;
    GroupModel groupModel{*this};
    UserModel userModel{*this};
    PeerTabModel peerTabModel;
    PeerBrowserChoices peerBrowser;

    // ---- the picture models' view of the bundle ----
    std::vector<PictureDisplay> displays() const override;
    int currentDisplay() const override;
    std::optional<QRectF> displayRect() const override;
    bool cursorEmbedded() const override;
    bool isSupportMultiUiSession() const override;
    QString peerPlatform() const override;
    bool touchMode() const override;
    bool viewOnly() const override;
    bool keyboardAllowed() const override;
    std::optional<bool> direct() const override;
    QString streamType() const override;
    bool waitingForImageDialogShown() const override;
    void setWaitingForImageDialogShown(bool v) override;
    bool waitingForImage() const override;
    void setWaitingForImage(bool v) override;
    void clearWaitingForImage() override;
    void cancelPendingMonitorRestoreTimer() override;
    void cancelWaitingForImageTimer() override;
    void resetRestartReconnectState() override;
    void reconnectFrameReady() override;
    void dismissAllDialogs() override;
    void applyPendingMonitorRestore() override;
    QCoro::Task<void> refreshVideo() override;
    QSizeF windowViewSize() const override;
    double windowBorderWidth() const override;
    double tabBarHeight() const override;
    QCoro::Task<std::optional<bool>> bumpMouse(int dx, int dy) override;
    QCoro::Task<void> moveMouse(double x, double y) override;
    void refreshMousePos() override;
    void setRemoteCursorMoved(bool moved) override;
    std::optional<bool> showRemoteCursor() const override;

    // ---- the input model's view of the bundle ----
    bool isCameraView() const override { return connType_ == ConnType::viewCamera; }
    bool hasPasteFilesHandler() const override { return bool(onPasteFiles); }
    void pasteFiles(const QStringList &paths) override;
    QStringList localClipboardPaths() const override { return {}; }
    bool keyboardPerm() const override;
    std::optional<bool> filePerm() const override;
    bool showMyCursor() const override;
    bool peerInfoArrived() const override;
    QString peerVersion() const override;
    QString inputSource() const override;
    int windowId() const override;
    CanvasCoords canvasCoords() const override;
    std::optional<QRectF> remoteRect() const override;
    double leftToEdge() const override;
    double topToEdge() const override;
    void edgeScrollMouse(double x, double y) override;
    void moveDesktopMouse(double x, double y) override;
    void updateLocalCursor() override;
    bool peerMovedCursorWithin(int ms) const override;
    bool localControl() const override;
    void setLocalControl(bool on) override;
    QCoro::Task<std::optional<OtherRemoteWindows>> queryOtherRemoteWindows() override;

private:
    struct Stream;
    void showLaunchTokenError(const QString &error);
    void onStreamItem(const std::shared_ptr<Stream> &stream, EventToUI item);
    QCoro::Task<void> handleStreamItem(std::shared_ptr<Stream> stream, EventToUI item);
    QCoro::Task<void> fetchMovedTabData(QString peerId, bool closeTab, int tabWindowId);
    QCoro::Task<void> onEvent2UIRgba();

    AppInstance *instance_;
    QString id_;
    ConnType connType_ = ConnType::defaultConn;
    bool closed_ = false;
    QUuid sessionId_;
    std::shared_ptr<WindowPictureServices> pictures_;
    std::unique_ptr<OverlayDialogManager> dialogManager_;
    std::unique_ptr<ImageModel> imageModel_;
    std::unique_ptr<FfiModel> ffiModel_;
    std::unique_ptr<CursorModel> cursorModel_;
    std::unique_ptr<CanvasModel> canvasModel_;
    std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
    std::unique_ptr<RecordingModel> recordingModel_;
    std::unique_ptr<InputModel> inputModel_;
    ElevationModel elevationModel_;
    std::unique_ptr<TextureModel> textureModel_;
    std::unique_ptr<FileModel> fileModel_;
    std::map<int, std::shared_ptr<SessionTerminal>> terminalModels_;
    std::shared_ptr<Stream> stream_;
};

} // namespace velmora
