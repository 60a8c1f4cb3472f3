// What the input model reads of its session and of the models beside it
// (peer state, canvas, cursor, window state). The session bundle implements
// this; tests implement it with plain fields.
#pragma once

#include "models/input_coords.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora {

class GameModeWindow;
class RelativeMouseWindow;
struct KeyInput;
struct PointerInput;
class MouseMessage;

// The other remote windows as the main window reports them, with this
// window's frame on the screen (same coordinates as their windowRect).
struct OtherRemoteWindows {
    QRectF frame;
    QList<RemoteWindowCoords> windows;
};

class InputSession {
public:
    virtual ~InputSession() = default;

    // Session.
    virtual QUuid sessionId() const = 0;
    virtual QString peerId() const = 0;
    virtual bool isCameraView() const = 0;
    virtual bool closed() const = 0;

    // Pasting local files with Command+V (only some editions set a handler).
    virtual bool hasPasteFilesHandler() const = 0;
    virtual void pasteFiles(const QStringList &paths) = 0;
    virtual QStringList localClipboardPaths() const = 0;

    // Peer state.
    virtual bool keyboardPerm() const = 0;
    virtual std::optional<bool> filePerm() const = 0; // nothing: never reported
    virtual bool viewOnly() const = 0;
    virtual bool showMyCursor() const = 0;
    virtual bool peerInfoArrived() const = 0;
    virtual QString peerPlatform() const = 0; // "Windows", "Linux", "Mac OS", "Android"; empty when unknown
    virtual QString peerVersion() const = 0;  // empty when the peer reported none

    // Window state: the selected keyboard input source and the window id.
    virtual QString inputSource() const = 0;
    virtual int windowId() const = 0;

    // Canvas.
    virtual CanvasCoords canvasCoords() const = 0;
    virtual std::optional<QRectF> remoteRect() const = 0; // the displays shown now, in peer pixels
    virtual double leftToEdge() const = 0;
    virtual double topToEdge() const = 0;
    virtual void edgeScrollMouse(double x, double y) = 0;
    virtual void moveDesktopMouse(double x, double y) = 0;
    virtual void updateLocalCursor() = 0;

    // Cursor: whether the peer user moved the remote cursor lately, and the
    // flag that local input has taken control back since.
    virtual bool peerMovedCursorWithin(int ms) const = 0;
    virtual bool localControl() const = 0;
    virtual void setLocalControl(bool on) = 0;

    // Asks the main window for the other remote windows; nothing when this
    // window's frame cannot be read.
    virtual QCoro::Task<std::optional<OtherRemoteWindows>> queryOtherRemoteWindows() = 0;

    // Relative mouse mode: the state the sessions of the window share (none:
    // the mode is refused), a toast in the middle of the window (the text as
    // it is) and the wording of a text key.
    virtual std::shared_ptr<RelativeMouseWindow> relativeMouseWindow() { return nullptr; }
    virtual void showToast(const QString & /*text*/) {}
    virtual QString translate(const QString &key) const { return key; }

    // Game input: whether the peer offers it to this session (a Windows peer
    // of an ordinary remote-desktop connection whose features and platform
    // additions say so) and its automatic view; the state the sessions of the
    // window share (none: the mode is refused); the mode's line of the tab
    // (empty: none); the stored choices.
    virtual bool gameModeOffered() const { return false; }
    virtual bool autoGameViewOffered() const { return false; }
    virtual std::shared_ptr<GameModeWindow> gameModeWindow() { return nullptr; }
    virtual void setGameModeText(const QString & /*text*/) {}
    virtual QString localOption(const QString & /*key*/) const { return {}; }
    // A failure to store a peer's choice throws.
    virtual void savePeerUiOption(const QString & /*key*/, const QString & /*value*/) {}
    virtual QCoro::Task<void> saveLocalOption(QString /*key*/, QString /*value*/) { co_return; }
};

// The game-input and relative-mouse modes as the input model sees them.
// These defaults are a session in which neither mode is available; the input
// model's own hooks put its relative mouse model behind the relative half.
class InputModeHooks {
public:
    virtual ~InputModeHooks() = default;

    // Game input.
    virtual bool gameBlocksPointer() const { return false; }
    virtual bool gamePausedNotDisposed() const { return false; }
    virtual bool gameHandleKey(int /*hidUsage*/, bool /*down*/, bool /*alt*/, bool /*ctrl*/, bool /*shift*/) {
        return false;
    }
    // The request id while game input holds the cursor (cursor or locked state).
    virtual std::optional<qint64> gameActiveRequest() const { return std::nullopt; }
    virtual void gameNotePointer(const MouseMessage & /*msg*/) {}
    virtual void gameResumeFromClick() {}
    virtual void gamePause() {}

    // Relative mouse.
    virtual bool relativeModeOn() const { return false; }
    virtual bool isRelativeMouseModeSupported() const { return false; }
    virtual bool relativeHandleKey(const KeyInput & /*key*/, bool /*alt*/, bool /*command*/, bool /*ctrl*/) {
        return false;
    }
    virtual bool relativeHandleMove(QPointF /*regionPos*/) { return false; }
    virtual void relativeSendButton(int /*buttons*/, const QString & /*type*/) {}
    virtual void relativeUpdatePointerRegionTopLeftGlobal(const PointerInput & /*event*/) {}
    virtual void relativeOnEnterOrLeaveImage(bool /*enter*/) {}
    virtual void relativeOnWindowBlur() {}
    virtual void relativeOnWindowFocus() {}
    // The laid-out size of the session's image view: its centre is where
    // the relative mode holds the pointer.
    virtual void relativeUpdateImageViewSize(QSize /*size*/) {}
    // The window moved or changed its size: the held point moves with it.
    virtual void relativeUpdatePointerLockCenter() {}
    // Answers whether the switch was made (for on: whether the request went out).
    virtual bool setRelativeMouseMode(bool /*on*/) { return false; }
    virtual void dispose() {}
};

} // namespace velmora
