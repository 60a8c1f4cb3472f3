// The page of one remote-desktop tab: one session to one peer. The page
// creates its session bundle, registers it under the peer id, starts it,
// shows its frames, takes its pointer and keys, and at the end closes the
// session (or leaves it open for the window that took the tab over).
#pragma once

#include "desktop/remote/session_view_page.h"
#include "desktop/tabs/tab_controller.h"
#include "models/clipboard_paste_progress.h"
#include "models/model.h"
#include "platform/rx.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class BlockableOverlayState;
class KeyboardCapture;
class RawKeyFocusScope;
class RawPointerMouseRegion;
class RawTouchGestureDetectorRegion;
class ReconnectPanel;
class RemoteFileDrop;
class RemoteTransferDock;
class RemotePage;
class RemoteStatusOverlay;
class RemoteToolbar;
class RemoteView;
class SessionImageView;

class RemotePage : public SessionViewPage {
    Q_OBJECT
public:
    RemotePage(AppInstance &instance, StartArgs args, DesktopTabController *tabController = nullptr,
               QWidget *parent = nullptr);
    ~RemotePage() override;

    // A member computer's session: its password is a launch token.
    bool launchedByToken() const { return args_.password && args_.password->startsWith(QLatin1String("orvo-launch:")); }
    std::shared_ptr<FFI> ffiShared() const { return ffi_; }

    // Lets go of the keyboard and the pointer at once, before the session
    // is handed to another window.
    void releaseMacOSInputForTabTransfer();
    void releaseInputForTabTransfer() override { releaseMacOSInputForTabTransfer(); }
    // Takes the keyboard again after something went wrong (the keyboard
    // menu's recovery entry), and re-asserts the grab before game mode acts.
    void recoverKeyboard();
    void reassertKeyboardGrab();
    // Whether the session can take the keyboard back now: it shows its
    // picture, the peer allows the keyboard and the session is not view-only.
    bool keyboardRecoverable() const;

    // ---- SessionTabPage ----
    Kind sessionPageKind() const override { return Kind::remoteDesktop; }

    // The area the remote image is painted in (below every overlay).
    SessionImageView *imageView() const { return imageView_; }
    RawPointerMouseRegion *pointerRegion() const { return region_; }
    RawTouchGestureDetectorRegion *gestureRegion() const { return gestures_; }
    RemoteView *remoteView() const { return remoteView_; }
    RemoteStatusOverlay *statusOverlay() const { return statusOverlay_; }
    // The session's blockable overlay, which also carries its dialogs.
    BlockableOverlayState *overlayState() const { return overlayState_.get(); }
    // The outgoing-only edition's reconnect panel over the view; none otherwise.
    ReconnectPanel *reconnectPanel() const { return reconnectPanel_; }
    QWidget *viewArea() const override { return body_; }
    // The outgoing-only edition's file drop target around the view and the
    // transfer dock over it; none otherwise.
    RemoteFileDrop *fileDrop() const { return fileDrop_; }
    RemoteTransferDock *transferDock() const { return dock_; }
    // Whether a drop of files onto the view is taken now.
    bool fileDropAllowed() const;
    // The window that holds this page's docked transfer tab, if any.
    const Rx<std::optional<int>> &transferDockWindow() const { return transferDockId_; }
    // The view's keyboard focus widget and the decision when it holds the keyboard.
    RawKeyFocusScope *focusScope() const { return focusScope_; }
    KeyboardCapture &keyboardCapture() const { return *capture_; }
    bool cursorOverImage() const;
    bool keyboardEntered() const;
    bool inputBlocked() const;

    // The toolbar laid over the view, made by the tab host's builder once
    // the page is laid out.
    std::function<RemoteToolbar *(RemotePage &)> toolbarBuilder;
    RemoteToolbar *toolbar() const override { return toolbar_; }
    // The mobile-actions bar of an Android peer; null while it is not shown.
    QWidget *mobileActions() const { return mobileActions_; }

private:
    void onFirstImage(const QString &peerId);
    void afterFirstLayout();
    // The keyboard grab follows a picture that came or went; the
    // mobile-actions bar follows it too.
    void afterFrameShownFollowed(bool changed) override;
    void onPeerKnown() override;
    // An Android peer's navigation bar, shown once the picture is live while
    // the session's dialog manager says so.
    void followMobileActions();
    void followToolbarLayer();
    void renewOverlayState() override;
    // The session's chat window draws into the overlay of this state.
    void bindChat(BlockableOverlayState &state);
    void followOverlayBlock();
    void layoutLayers() override;
    // Something over the page keeps the keyboard from the session.
    bool pageBlocked() const;
    QCoro::Task<void> normalizeWaylandKeyboardModeIfNeeded();
    // Opens a docked transfer of the paths for this session; a page gone
    // meanwhile lets the new dock go at once.
    QCoro::Task<void> stageTransfer(QStringList paths, bool fromPaste);
    QCoro::Task<void> stagePastedFiles(QStringList paths);
    // One ordinary Ctrl+V to the peer, which then pastes by its own copy.
    void nativePaste();
    void installPasteCallbacks();

    RemoteView *remoteView_ = nullptr;
    RawKeyFocusScope *focusScope_ = nullptr;
    KeyboardCapture *capture_ = nullptr;
    SessionImageView *imageView_ = nullptr;
    RawTouchGestureDetectorRegion *gestures_ = nullptr;
    RemoteStatusOverlay *statusOverlay_ = nullptr;
    RemoteToolbar *toolbar_ = nullptr;
    ReconnectPanel *reconnectPanel_ = nullptr;
    RemoteFileDrop *fileDrop_ = nullptr;
    RemoteTransferDock *dock_ = nullptr;
    Rx<std::optional<ClipboardPasteProgress>> pasteProgress_{std::nullopt};
    Rx<std::optional<int>> transferDockId_{std::nullopt};
    Rx<bool> dockOpenedByPaste_{false};
    QPointer<QWidget> mobileActions_;
    double mobileActionsScale_ = 0; // the scale the bar was made at
    bool waylandNormalized_ = false;
    bool normalizingWayland_ = false;
    bool firstLayoutDone_ = false;
};

} // namespace velmora
