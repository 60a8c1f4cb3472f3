// The input state of one remote session: turns the session view's keys,
// mouse, wheel, trackpad and touch input into the core's input messages,
// tracks held modifiers so they can be released, and converts local
// positions to remote ones.
#pragma once

#include "models/game_mode_model.h"
#include "models/input_coords.h"
#include "models/input_keys.h"
#include "models/input_session.h"
#include "native/keyboard_lock_state.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVarLengthArray>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

class GameModeModel;
class RelativeMouseModel;
class VelmoraImpl;
template <typename T> class Rx;

enum class KeyAction { down, repeat, up };

// One key event of the session view, platform-neutral.
struct KeyInput {
    KeyAction action = KeyAction::down;
    uint32_t physicalKey = 0; // USB HID usage with its page
    int logicalKey = 0;       // Qt::Key
    ModifierSlot modifier = ModifierSlot::None;
    QString character;
    quint64 timestamp = 0;
    Qt::KeyboardModifiers keyboardModifiers; // what the local keyboard reports held
};

enum class PointerDevice { mouse, touch, stylus, trackpad, unknown };
const char *pointerDeviceName(PointerDevice device);

// One pointer event of the session view, platform-neutral.
struct PointerInput {
    QPointF windowPos; // logical pixels from the window's content origin
    QPointF regionPos; // logical pixels from the remote image's origin
    PointerDevice device = PointerDevice::mouse;
    int buttons = 0; // bits of MouseButtons
    int pointerId = 0;
    QPointF scrollDelta;  // positive for a downward or rightward scroll
    QPointF panDelta;     // trackpad pan of this update
    double scale = 1;     // trackpad pinch scale since the gesture start
    bool altHeld = false; // Alt was down at the event
};

// Drops the minor axis of a clearly one-directional trackpad pan.
QPointF filterTrackpadDeltaAxis(QPointF delta);

enum class MouseButtons { left = 1, right = 2, wheel = 4, back = 8, forward = 16 };

// {"buttons": bits, "type": "mousedown" | "mouseup" | "mousemove"}
struct MouseEvent {
    int buttons = 0;
    QString type;
};

struct MouseOptions {
    bool edgeScroll = false;
    bool moveCanvas = true;
    bool onExit = false;
};

// A mouse-like message: text values in insertion order. Small enough to
// live on the stack on the per-move path.
class MouseMessage {
public:
    void set(const char *key, std::string value);
    const std::string *get(const char *key) const;
    bool has(const char *key) const { return get(key) != nullptr; }
    QString toJson() const;
    // A message is written into a stack buffer; only the text handed to the
    // core is allocated.
    using Buffer = QVarLengthArray<char, 256>;
    // Appends each entry as `,"key":"value"`.
    void appendMembers(Buffer &out) const;

private:
    QVarLengthArray<std::pair<const char *, std::string>, 10> entries_;
};

// The nine held-modifier slots: each empty or the key-up that answers the
// key-down that filled it.
class ToReleaseKeys {
public:
    void store(ModifierSlot slot, const KeyInput &keyUp) { slots_[static_cast<int>(slot)] = keyUp; }
    void clear(ModifierSlot slot) { slots_[static_cast<int>(slot)].reset(); }
    const std::optional<KeyInput> &at(ModifierSlot slot) const { return slots_[static_cast<int>(slot)]; }
    bool empty() const;
    // The recorded key-ups in release order. The slots stay: each key-up
    // empties its own slot when it passes the key path.
    QVarLengthArray<KeyInput, kModifierSlotCount> pending() const;

private:
    std::array<std::optional<KeyInput>, kModifierSlotCount> slots_;
};

class SessionEvents;

class InputModel : public QObject {
    Q_OBJECT
public:
    InputModel(VelmoraImpl &impl, InputSession &session,
               std::unique_ptr<KeyboardLockState> locks = makeSystemKeyboardLockState(), QObject *parent = nullptr);
    ~InputModel() override;

    // "exit_relative_mouse_mode".
    void registerEvents(SessionEvents &events);
    // Game mode's events; registered before any other handler of
    // "permission", since a run ends before the keyboard permission goes.
    void registerGameEvents(SessionEvents &events);

    // Replaces the game-input and relative-mouse modes of this session (null:
    // back to the session's own, whose relative half is relativeMouse()).
    void setModeHooks(InputModeHooks *hooks);
    RelativeMouseModel &relativeMouse() { return *relativeMouse_; }
    GameModeModel &gameMode() { return *gameMode_; }
    // The relative mouse model's on flag, for those that follow it.
    Rx<bool> &relativeModeFlag();

    QUuid sessionId() const { return sessionId_; }

    // Life cycle.
    void enterOrLeave(bool enter);
    void onWindowBlur();
    void onWindowFocus();
    // The session view lost the keyboard focus: release every key and button
    // still held on the peer.
    void onViewFocusLost();
    void disposeRelativeMouseMode();
    void resetModifiers();
    QCoro::Task<void> updateKeyboardMode();
    QCoro::Task<void> updateTrackpadSpeed();
    void exitRelativeMouseModeWithKeyRelease();

    // Keys.
    void handleKeyEvent(const KeyInput &event);
    void inputKey(const QString &name, bool down = false, bool press = true);
    QCoro::Task<void> tapHidKey(int usage);
    QCoro::Task<void> onMobilePower() { return tapHidKey(102); }
    QCoro::Task<void> onMobileVolumeDown() { return tapHidKey(129); }
    QCoro::Task<void> onMobileVolumeUp() { return tapHidKey(128); }
    void newKeyboardMode(const QString &character, int usage, bool down);

    // Pointer events of the remote image.
    void onPointHoverImage(const PointerInput &e);
    void onPointMoveImage(const PointerInput &e);
    void onPointDownImage(const PointerInput &e);
    void onPointUpImage(const PointerInput &e);
    void onPointerSignalImage(const PointerInput &e);
    void onPointerPanZoomStart(const PointerInput &e);
    void onPointerPanZoomUpdate(const PointerInput &e);
    void onPointerPanZoomEnd(const PointerInput &e);

    // Mouse path.
    MouseEvent getMouseEvent(const PointerInput &e, const QString &type);
    std::optional<MouseMessage> handleMouse(const MouseEvent &evt, QPointF windowPos, MouseOptions options = {});
    std::optional<MouseMessage> processEventToPeer(const MouseEvent &evt, QPointF windowPos, MouseOptions options);
    MouseMessage &modify(MouseMessage &msg);
    void refreshMousePos();
    void tryMoveEdgeOnExit(QPointF windowPos);

    // Senders for touch gestures, the cursor model and the mobile actions.
    QCoro::Task<void> moveMouse(double x, double y);
    QCoro::Task<void> sendMouse(const QString &type, MouseButtons button);
    QCoro::Task<void> tap(MouseButtons button);
    QCoro::Task<void> tapDown(MouseButtons button);
    QCoro::Task<void> tapUp(MouseButtons button);
    QCoro::Task<void> scroll(int step);
    QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
    QCoro::Task<void> onMobileHome();
    QCoro::Task<void> onMobileApps();
    QCoro::Task<void> onMobileBack();
    void handlePointerEvent(const QString &type, QPointF offset);

    // What the game-input model sends through this session: a captured key
    // (no modifier keys added), and its commands (mode commands as they are,
    // anything else decorated).
    QCoro::Task<void> sendGameKey(int usage, bool down, qint64 request);
    QCoro::Task<void> sendGameCommand(MouseMessage msg);
    void waitLastFlingDone();

    // Coordinates.
    std::optional<QPointF> handlePointerDevicePos(const QString &device, bool move, const QString &eventType,
                                                  QPointF windowPos, int buttons = 1, MouseOptions options = {});
    // Asks for the other remote windows, fills the list with their relative
    // offsets and answers this window's frame.
    static QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(InputSession &session,
                                                                             QList<RemoteWindowCoords> &out);

    // Getters.
    bool keyboardPerm() const { return session_.keyboardPerm(); }
    bool isViewOnly() const { return session_.viewOnly(); }
    bool showMyCursor() const { return session_.showMyCursor(); }
    QString peerPlatform() const { return session_.peerPlatform(); }
    QString peerVersion() const { return session_.peerVersion(); }
    bool relativeModeOn() const { return modes_->relativeModeOn(); }
    bool isRelativeMouseModeSupported() const { return modes_->isRelativeMouseModeSupported(); }
    // Answers whether the switch was made.
    bool setRelativeMouseMode(bool on);
    // Recomputes the screen point the relative mouse mode holds the pointer at.
    void updatePointerLockCenter() { modes_->relativeUpdatePointerLockCenter(); }
    // Called whenever relative mouse mode is switched off.
    std::function<void()> onRelativeMouseModeOff;
    // The session view's laid-out size, kept for modes installed later.
    void updateImageViewSize(QSize size);
    QSize imageViewSize() const { return imageViewSize_; }

    // State (read by the session page and by tests).
    QString keyboardMode;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool command = false;
    ToReleaseKeys toReleaseKeys;
    bool filePasteActive = false;
    bool pointerInside = false;
    bool keyboardInputAllowed = true;

    bool isPhysicalMouse = false;
    int lastButtons = 0;
    QPointF lastPointerPos;
    bool pointerMovedSinceEnter = false;
    std::optional<int> resumeClickPointer;
    int trackpadSpeed = 100;
    double trackpadSpeedFactor = 1.0;
    double lastScale = 1.0;
    QPointF lastTrackpadDelta;
    QPointF trackpadRemainder;
    bool stopFling = true;
    bool flinging = false;
    QPointF mobileMoveRemainder;

    bool queryOtherWindows = false;
    std::optional<QRectF> windowFrame;
    QList<RemoteWindowCoords> otherWindowCoords;

private:
    bool blockedByGame() const { return modes_->gameBlocksPointer(); }
    bool hiddenViewOnly() const { return session_.viewOnly() && !session_.showMyCursor(); }
    bool isInputSourceUi() const;
    bool useEdgeScroll() const;

    bool handleFilePaste(int logicalKey, bool down, bool commandOnly);
    void handleKeyDownEventModifiers(const KeyInput &e);
    void handleKeyUpEventModifiers(const KeyInput &e);
    void releaseHeldModifiers();
    void releaseHeldKeysAndButtons();
    GameModeModel::Callbacks gameModeCallbacks();
    void onGameModeChanged();
    bool checkPeerControlProtected(double x, double y);

    void sendMouseText(const QString &msg);
    void sendPointerText(const QString &msg);
    void sendTrackpad(long long sx, long long sy);
    void sendScale(long long s);
    void filterAndStepTrackpad(QPointF delta);
    void scheduleFling(QPointF d);
    void flingStep();
    void collectOtherWindows();
    static QCoro::Task<void> runCollectOtherWindows(QPointer<InputModel> self, InputSession *session, int generation);

    VelmoraImpl &impl_;
    InputSession &session_;
    std::unique_ptr<KeyboardLockState> locks_;
    std::unique_ptr<RelativeMouseModel> relativeMouse_;
    std::unique_ptr<GameModeModel> gameMode_;
    std::unique_ptr<InputModeHooks> sessionModes_;
    InputModeHooks *modes_ = nullptr;
    QSize imageViewSize_;
    QUuid sessionId_;
    QTimer flingTimer_;
    int downGeneration_ = 0;
    QPointF flingDelta_;
    // Ordinary keys the peer has seen go down and not up, as their key-ups.
    QVarLengthArray<KeyInput, 8> heldKeys_;
};

} // namespace velmora
