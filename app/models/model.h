// The session bundle of one connection (FFI) with its models. The same
// bundle type serves as the window's permanent global bundle, which is never
// started.
#pragma once

#include "common/start_args.h"
#include "common/ui_services.h"
#include "generated_bridge/event_to_ui.h"
#include "models/chat_model.h"
#include "models/core_picture_bundle.h"
#include "models/ffi_model.h"
#include "models/input_session.h"
#include "models/local_clipboard_paths.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"
#include "models/server_model.h"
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
class CmFileModel;
class FileModel;
class GpuTexturePlugin;
class ImageModel;
class InputModel;
class PictureWindowContext;
class PixelbufferTextureHub;
class TextureModel;
class WindowNotices;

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

// How a session page uses its bundle:
//   1. make it (with the session id the window was given, if any) and
//      register it in the instance registry under its tag: the peer id for
//      remote desktop and camera view, "ft_", "pf_" or "terminal_" + peer id
//      for the other kinds; remote-desktop and camera pages first run
//      initSharedStates and ConnectionTypeState::init for the peer;
//   2. give it the page's notices (setNotices), whose dialogs draw into
//      the page's overlay;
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

    // The session's words, options and browser (made on first use). Their
    // close-connection action closes this session's tab through the
    // window's service.
    const UiServices &uiServices();
    // What the page showing this session tells the user through (its
    // dialogs and toasts); none while no page shows the session, and then
    // nothing is shown.
    WindowNotices *notices() const { return notices_; }
    void setNotices(WindowNotices *notices) { notices_ = notices; }
    // Closes this session's tab (by its peer id, so that a dialog of a
    // background tab never closes the tab the user is looking at).
    void closeConnection();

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
    ServerModel &serverModel() { return *serverModel_; }
    ChatModel &chatModel() { return *chatModel_; }
    CmFileModel &cmFileModel() { return *cmFileModel_; }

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
    bool showsRemoteScreen() const override;
    QCoro::Task<std::optional<bool>> bumpMouse(int dx, int dy) override;
    std::optional<RemoteWindowCoords> findRemoteCoords(QPointF viewPos,
                                                       const std::vector<RemoteWindowCoords> &windows) override;
    QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords> &out) override;
    QCoro::Task<void> moveMouse(double x, double y) override;
    void refreshMousePos() override;
    void setRemoteCursorMoved(bool moved) override;
    std::optional<bool> showRemoteCursor() const override;

    // ---- the input model's view of the bundle ----
    bool isCameraView() const override { return connType_ == ConnType::viewCamera; }
    bool hasPasteFilesHandler() const override { return bool(onPasteFiles); }
    void pasteFiles(const QStringList &paths) override;
    QStringList localClipboardPaths() const override;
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
    std::shared_ptr<RelativeMouseWindow> relativeMouseWindow() override;
    bool gameModeOffered() const override;
    bool autoGameViewOffered() const override;
    std::shared_ptr<GameModeWindow> gameModeWindow() override;
    void setGameModeText(const QString &text) override;
    QString localOption(const QString &key) const override;
    void savePeerUiOption(const QString &key, const QString &value) override;
    QCoro::Task<void> saveLocalOption(QString key, QString value) override;
    void showToast(const QString &text) override;
    QString translate(const QString &key) const override;

private:
    struct Stream;
    // Hands each model the events it acts on.
    void registerSessionEvents();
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
    std::unique_ptr<UiServices> uiServices_;
    WindowNotices *notices_ = nullptr;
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
    std::unique_ptr<ServerModel> serverModel_;
    std::unique_ptr<ChatModel> chatModel_;
    std::unique_ptr<CmFileModel> cmFileModel_;
    std::map<int, std::shared_ptr<SessionTerminal>> terminalModels_;
    std::shared_ptr<Stream> stream_;
    // The core's clipboard export, found once.
    ClipboardPathsEntry clipboardPaths_ = lookupClipboardPathsEntry();
};

// How a display is chosen in a session's own tab: whether the pointer moves
// onto the new display, and whether it counts as the user's choice, the one
// a reconnect returns to.
struct SameTabMonitorChoice {
    bool updateCursorPos = true;
    bool recordSelection = true;
};

// Shows the display (-1: all of them) in the bundle's own tab. A display the
// peer does not have (unplugged while a menu stood open) is refused and
// logged, and nothing is sent or remembered; false then.
bool openMonitorInTheSameTab(int display, FFI &ffi, const PeerInfo &pi, SameTabMonitorChoice choice = {});

} // namespace velmora
