/*
 * Turns local key, mouse, wheel and trackpad events into messages for the peer. Keys pass the file
 * paste, game and relative mouse filters of handleKeyEvent before they reach the core. Mouse
 * events go through getMouseEvent, which works out the button change, then processEventToPeer and
 * handlePointerDevicePos, which map the point into the peer's picture, and modify, which adds the
 * held modifiers. The tracked modifiers, keys and buttons are shared by these paths, so that
 * losing the focus can send the missing releases. Event handlers reach the special modes through
 * modes_, which setModeHooks can replace.
 */
#include "models/input_model.h"

#include "models/event_fields.h"
#include "models/relative_mouse_model.h"
#include "models/session_events.h"
#include "models/state_model.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace velmora {

namespace {

// The three mouse names are the local event kinds that getMouseEvent returns; processEventToPeer
// translates them into the peer's words kDown, kUp and kMove.
const QString kMouseDown = QStringLiteral("mousedown");
const QString kMouseUp = QStringLiteral("mouseup");
const QString kMouseMove = QStringLiteral("mousemove");
const QString kDown = QStringLiteral("down");
const QString kUp = QStringLiteral("up");
const QString kMove; // a move has the empty type
const QString kPanStart = QStringLiteral("pan_start");
const QString kPanUpdate = QStringLiteral("pan_update");
const QString kPanEnd = QStringLiteral("pan_end");

bool isPlatform(const QString &platform, const char *name) { return platform == QLatin1String(name); }

// Rounds towards zero, so 1.7 gives 1 and -1.7 gives -1. The code that carries remainders relies
// on this: the fraction left over keeps the sign of the movement.
long long truncToInt(double v) { return static_cast<long long>(std::trunc(v)); }

std::string num(long long v) { return std::to_string(v); }

void append(MouseMessage::Buffer &out, const char *text) { out.append(text, qsizetype(std::strlen(text))); }
void append(MouseMessage::Buffer &out, const std::string &text) { out.append(text.data(), qsizetype(text.size())); }

void appendEscaped(MouseMessage::Buffer &out, const std::string &text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(ch);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            append(out, "\\u00");
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        } else {
            out.append(ch);
        }
    }
}

// Core calls of the input path are not awaited; a failed call, also one that
// cannot even be started, is logged and the event goes on.
template <typename F> void fire(const char *what, F &&call) {
    // The callable runs before this function returns, so callers may capture locals by reference.
    // It must return a task made elsewhere and not be a coroutine itself, because its captures die
    // with the lambda.
    const QString label = QStringLiteral("Failed to %1: ").arg(QLatin1String(what));
    try {
        // The task is created inside the try block, so a throw while starting lands in the catch
        // below; the label goes along for a failure that comes later.
        runDetached(call(), label);
    } catch (const std::exception &e) {
        qDebug().noquote() << label + QString::fromUtf8(e.what());
    }
}

// Both sides of each modifier are listed because the flags shift, ctrl, alt and command do not
// record which side is held.
const char *const kReleaseNames[] = {"Control_L", "Control_R", "Alt_L",  "Alt_R",
                                     "Shift_L",   "Shift_R",   "Meta_L", "Meta_R"};

// A store that is done when it returns.
QCoro::Task<void> storedNow() { co_return; }

// The session's own modes: relative mouse mode and game input through their
// models.
class SessionModeHooks : public InputModeHooks {
public:
    // Keeps plain references, so both models must outlive this object; the destructor of
    // InputModel tears them down in that order.
    SessionModeHooks(RelativeMouseModel &relative, GameModeModel &game) : relative_(relative), game_(game) {}
    bool gameBlocksPointer() const override { return game_.blocksPointer(); }
    bool gamePausedNotDisposed() const override { return game_.paused && !game_.disposed(); }
    bool gameHandleKey(int usage, bool down, bool alt, bool ctrl, bool shift) override {
        return game_.key(usage, down, alt, ctrl, shift);
    }
    // The request number exists only while the game is active. modify uses it to tag outgoing
    // messages, and an empty answer leaves them untagged.
    std::optional<qint64> gameActiveRequest() const override {
        return game_.active() ? std::optional<qint64>(game_.requestId) : std::nullopt;
    }
    void gameNotePointer(const MouseMessage &msg) override { game_.notePointer(msg); }
    void gameResumeFromClick() override { game_.resumeFromClick(); }
    void gamePause() override { game_.pause(); }
    bool relativeModeOn() const override { return relative_.relativeModeOn(); }
    bool isRelativeMouseModeSupported() const override { return relative_.isSupported(); }
    bool relativeHandleKey(const KeyInput &key, bool alt, bool command, bool ctrl) override {
        return relative_.handleKeyEvent(key, alt, command, ctrl);
    }
    bool relativeHandleMove(QPointF regionPos) override { return relative_.handleRelativeMouseMove(regionPos); }
    void relativeSendButton(int buttons, const QString &type) override {
        runDetached(relative_.sendRelativeMouseButton(buttons, type), QStringLiteral("[RelMouse] "));
    }
    void relativeUpdatePointerRegionTopLeftGlobal(const PointerInput &event) override {
        relative_.updatePointerRegionTopLeftGlobal(event);
    }
    void relativeOnEnterOrLeaveImage(bool enter) override { relative_.onEnterOrLeaveImage(enter); }
    void relativeOnWindowBlur() override { relative_.onWindowBlur(); }
    void relativeOnWindowFocus() override { relative_.onWindowFocus(); }
    void relativeUpdateImageViewSize(QSize size) override { relative_.updateImageViewSize(size); }
    void relativeUpdatePointerLockCenter() override { relative_.updatePointerLockCenter(); }
    bool setRelativeMouseMode(bool on) override { return relative_.setRelativeMouseMode(on); }
    // Ends both modes, not just relative mouse mode, although the caller in InputModel is named
    // after the latter.
    void dispose() override {
        relative_.dispose();
        game_.dispose();
    }

private:
    RelativeMouseModel &relative_;
    GameModeModel &game_;
};

} // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a new
// device that was not added here. The unknown device ends at the last return.
const char *pointerDeviceName(PointerDevice device) {
    switch (device) {
    case PointerDevice::mouse:
        return "mouse";
    case PointerDevice::touch:
        return "touch";
    case PointerDevice::stylus:
        return "stylus";
    case PointerDevice::trackpad:
        return "trackpad";
    case PointerDevice::unknown:
        break;
    }
    return "unknown";
}

// ---- MouseMessage ----

void MouseMessage::set(const char *key, std::string value) {
    // Compares the key text, not the pointer. A key set twice keeps its first position and takes
    // the new value, so the JSON never holds a duplicate member.
    for (auto &e : entries_) {
        if (std::strcmp(e.first, key) == 0) {
            e.second = std::move(value);
            return;
        }
    }
    entries_.append({key, std::move(value)});
}

// The result points into entries_ and is null when the key is absent. Do not keep it across a
// later set, which may move the entries.
const std::string *MouseMessage::get(const char *key) const {
    for (const auto &e : entries_)
        if (std::strcmp(e.first, key) == 0) return &e.second;
    return nullptr;
}

// Puts a comma before each member, so the result can follow members already written, as
// handlePointerEvent needs. Values are written as quoted strings, so x = 5 becomes ,"x":"5". Keys
// are not escaped and must be plain text.
void MouseMessage::appendMembers(Buffer &out) const {
    for (const auto &e : entries_) {
        append(out, ",\"");
        append(out, e.first);
        append(out, "\":\"");
        appendEscaped(out, e.second);
        out.append('"');
    }
}

QString MouseMessage::toJson() const {
    Buffer out;
    out.append('{');
    appendMembers(out);
    // An empty message holds just the brace at this point, so nothing is removed and the result is
    // {}.
    if (out.size() > 1) out.remove(1); // the first member has no comma
    out.append('}');
    return QString::fromUtf8(out.constData(), out.size());
}

// ---- ToReleaseKeys ----

bool ToReleaseKeys::empty() const {
    for (const auto &s : slots_)
        if (s) return false;
    return true;
}

// Hands out copies, because releaseHeldModifiers feeds them back through handleKeyEvent, which
// clears the slots while the caller is still walking the list.
QVarLengthArray<KeyInput, kModifierSlotCount> ToReleaseKeys::pending() const {
    QVarLengthArray<KeyInput, kModifierSlotCount> out;
    for (const auto &s : slots_)
        if (s) out.append(*s);
    return out;
}

// ---- InputModel: life cycle ----

InputModel::InputModel(VelmoraImpl &impl, InputSession &session, std::unique_ptr<KeyboardLockState> locks,
                       QObject *parent)
    : QObject(parent), impl_(impl), session_(session), locks_(std::move(locks)), sessionId_(session.sessionId()) {
    // A caller may pass its own lock state; null selects the one of the system, so locks_ can be
    // used later without a check.
    if (!locks_) locks_ = makeSystemKeyboardLockState();
    // These callbacks capture this without a guard. That holds because the relative mouse model is
    // owned here and destroyed in our destructor.
    RelativeMouseModel::Callbacks cb;
    cb.hasKeyboardPermission = [this] { return keyboardPerm(); };
    cb.isCameraView = [this] { return session_.isCameraView(); };
    cb.peerVersion = [this] { return session_.peerVersion(); };
    cb.peerPlatform = [this] { return session_.peerPlatform(); };
    // Messages built by the relative mouse model get the same modifiers and game request as our
    // own.
    cb.decorate = [this](MouseMessage &msg) { modify(msg); };
    cb.getPointerInside = [this] { return pointerInside; };
    cb.setPointerInside = [this](bool inside) { pointerInside = inside; };
    cb.showToast = [this](const QString &text) { session_.showToast(text); };
    cb.translate = [this](const QString &key) { return session_.translate(key); };
    // The handler is looked up at the time of the call, so it may be set or replaced after
    // construction.
    cb.onDisabled = [this] {
        if (onRelativeMouseModeOff) onRelativeMouseModeOff();
    };
    cb.onExitRequest = [this] { exitRelativeMouseModeWithKeyRelease(); };
    relativeMouse_ =
        std::make_unique<RelativeMouseModel>(impl_, sessionId_, session_.relativeMouseWindow(), std::move(cb));
    gameMode_ = std::make_unique<GameModeModel>(session_.gameModeWindow(), gameModeCallbacks(),
                                                session_.localOption(QStringLiteral("game-mode-hide-hint")) ==
                                                    QLatin1String("Y"));
    // Must come after both models exist, since the hooks bind references to them.
    sessionModes_ = std::make_unique<SessionModeHooks>(*relativeMouse_, *gameMode_);
    modes_ = sessionModes_.get();
    // The timer fires once per start. flingStep starts it again through scheduleFling, so steps
    // come about 30 ms apart and cannot pile up.
    flingTimer_.setSingleShot(true);
    flingTimer_.setInterval(30);
    connect(&flingTimer_, &QTimer::timeout, this, &InputModel::flingStep);
}

InputModel::~InputModel() {
    // The modes go first: their callbacks reach into this model.
    modes_ = nullptr;
    // The hooks refer to both models and so are destroyed before them.
    sessionModes_.reset();
    gameMode_.reset();
    relativeMouse_.reset();
}

// Connects the game model to the session. Permission and offer checks are asked anew on each call,
// so a change during the session takes effect without rebuilding the callbacks.
GameModeModel::Callbacks InputModel::gameModeCallbacks() {
    GameModeModel::Callbacks cb;
    cb.supportedCheck = [this] { return session_.gameModeOffered(); };
    cb.autoViewCheck = [this] { return session_.autoGameViewOffered(); };
    cb.allowedCheck = [this] { return keyboardPerm() && !session_.viewOnly() && !session_.isCameraView(); };
    cb.sendCommand = [this](MouseMessage msg) { return sendGameCommand(std::move(msg)); };
    cb.sendGameKey = [this](int usage, bool down, qint64 request) { return sendGameKey(usage, down, request); };
    // Relative mouse mode is left before the game starts, with its modifier keys released on the
    // peer, so the two modes do not both hold the pointer.
    cb.onStarting = [this] {
        exitRelativeMouseModeWithKeyRelease();
        fire("set the current session", [&] { return impl_.setCurSessionId(sessionId_); });
    };
    cb.onChanged = [this] { onGameModeChanged(); };
    cb.notify = [this](const QString &text) { session_.showToast(QStringLiteral("遊戲模式：") + text); };
    // Captured by value below, because the save callbacks outlive this function.
    const auto yesNo = [](bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); };
    cb.saveEnabled = [this, yesNo](bool on) {
        session_.savePeerUiOption(QStringLiteral("smart-control-enabled"), yesNo(on));
        // savePeerUiOption is not awaited, so the model gets a task that has already finished. The
        // hide-hint option below returns the real save task instead.
        return storedNow();
    };
    cb.saveCursorOnConnect = [this, yesNo](bool on) {
        session_.savePeerUiOption(QStringLiteral("game-mode-cursor-on-connect"), yesNo(on));
        return storedNow();
    };
    cb.saveHideHint = [this, yesNo](bool on) {
        return session_.saveLocalOption(QStringLiteral("game-mode-hide-hint"), yesNo(on));
    };
    return cb;
}

// Brings the status text, the keyboard mode and the pointer state in line with the game model.
// When the game is neither pending nor active, the text stays empty and so replaces an older one.
void InputModel::onGameModeChanged() {
    const GameModeModel &game = *gameMode_;
    QString text;
    if (game.state() == GameModeState::pending) {
        text = session_.translate(QStringLiteral("Waiting for game mode acknowledgement"));
    } else if (game.active()) {
        text = session_.translate(game.lockView ? QStringLiteral("View lock") : QStringLiteral("Cursor point")) +
               QStringLiteral("; ") +
               session_.translate(game.lowLatency ? QStringLiteral("Low latency: 60 FPS cap, quality 50")
                                                  : QStringLiteral("Saved image settings"));
    }
    session_.setGameModeText(text);
    // Runs detached, so keyboardMode may still hold the old value when the lines below run.
    runDetached(updateKeyboardMode(), QStringLiteral("[GameMode] keyboard mode: "));
    // Switching the view within a running game does not count as entering again, which would
    // release held modifiers in the middle of play. A pause counts as leaving.
    if (game.active() && !game.switchingView) enterOrLeave(true);
    else if (game.paused && !game.disposed()) enterOrLeave(false);
}

Rx<bool> &InputModel::relativeModeFlag() { return relativeMouse_->relativeModeOn; }

// The hooks are borrowed, not owned: the caller keeps them alive until they are replaced. Null
// brings back the session's own modes.
void InputModel::setModeHooks(InputModeHooks *hooks) {
    modes_ = hooks ? hooks : sessionModes_.get();
    // Modes that arrive after the first layout still find the view's centre.
    if (imageViewSize_.isValid()) modes_->relativeUpdateImageViewSize(imageViewSize_);
}

void InputModel::updateImageViewSize(QSize size) {
    // Remembered so that setModeHooks can hand the size to hooks that arrive later.
    imageViewSize_ = size;
    modes_->relativeUpdateImageViewSize(size);
}

// When true, handleKeyEvent processes the keys. When false, it ignores them, and enterOrLeave
// reports to the core instead.
bool InputModel::isInputSourceUi() const { return session_.inputSource() == kInputSourceUi; }

bool InputModel::useEdgeScroll() const { return session_.canvasCoords().scrollStyle == ScrollStyle::scrolledge; }

void InputModel::enterOrLeave(bool enter) {
    // Moving the pointer over a paused game must not take control back; that needs a click,
    // handled in onPointDownImage. Leaving is still processed.
    if (enter && modes_->gamePausedNotDisposed()) return;
    // Must run before the flags are reset: the releases go through handleKeyEvent, which passes
    // the tracked flags to the relative mouse hook.
    releaseHeldModifiers();
    // Makes the next press send a move first, because the remote pointer may be elsewhere by now.
    pointerMovedSinceEnter = false;
    pointerInside = enter;
    if (!enter) resetModifiers();
    modes_->relativeOnEnterOrLeaveImage(enter);
    if (flingTimer_.isActive()) {
        flingTimer_.stop();
        flinging = false;
    }
    if (!isInputSourceUi()) {
        // A failure is logged and swallowed so that the session is still made the current one
        // below.
        try {
            impl_.sessionEnterOrLeave(sessionId_, enter);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to report entering or leaving the remote view:" << e.what();
        }
    }
    if (enter) fire("set the current session", [&] { return impl_.setCurSessionId(sessionId_); });
}

void InputModel::onWindowBlur() {
    modes_->gamePause();
    modes_->relativeOnWindowBlur();
    // The held input is released after the modes were told, because these releases pass through
    // the modes' key hooks again.
    releaseHeldKeysAndButtons();
}

void InputModel::onWindowFocus() { modes_->relativeOnWindowFocus(); }

// The window itself may still be active, so unlike onWindowBlur this leaves the game and relative
// mouse modes running and just releases held input.
void InputModel::onViewFocusLost() { releaseHeldKeysAndButtons(); }

void InputModel::disposeRelativeMouseMode() { modes_->dispose(); }

// Clears the local flags only. Nothing is sent to the peer, and the releases stored in
// toReleaseKeys stay.
void InputModel::resetModifiers() { shift = ctrl = alt = command = false; }

QCoro::Task<void> InputModel::updateKeyboardMode() {
    // The model may be destroyed while the core call is pending. The guarded pointer is checked
    // after the wait, before a member is touched.
    QPointer<InputModel> self(this);
    const std::optional<QString> mode = co_await impl_.sessionGetKeyboardMode(sessionId_);
    if (!self) co_return;
    // A missing answer and an empty one both mean the legacy mode.
    keyboardMode = mode && !mode->isEmpty() ? *mode : QStringLiteral("legacy");
}

QCoro::Task<void> InputModel::updateTrackpadSpeed() {
    QPointer<InputModel> self(this);
    const std::optional<int32_t> speed = co_await impl_.sessionGetTrackpadSpeed(sessionId_);
    if (!self) co_return;
    int s = speed.value_or(100);
    // Out-of-range values fall back to 100 and are not clamped to the nearest limit: 5 becomes
    // 100, not 10. A speed of 250 gives the factor 2.5.
    if (s < 10 || s > 1000) s = 100;
    trackpadSpeed = s;
    trackpadSpeedFactor = s / 100.0;
}

void InputModel::registerEvents(SessionEvents &events) {
    events.registrar(QStringLiteral("input")).on("exit_relative_mouse_mode", [this](const SessionEvent &) {
        exitRelativeMouseModeWithKeyRelease();
    });
}

void InputModel::registerGameEvents(SessionEvents &events) {
    // These events go straight to gameMode_, not through modes_, so they reach the session's own
    // game model even when other hooks are set.
    auto game = events.registrar(QStringLiteral("game"));
    game.on("game_mode", [this](const SessionEvent &e) {
        QVariantMap fields;
        // A field missing from the event stays out of the map, so the model can tell it from one
        // that is present but empty.
        for (const char *key : {"request", "view", "enabled", "reason"})
            if (const std::optional<QString> v = eventText(e.evt, key)) fields.insert(QString::fromLatin1(key), *v);
        runDetached(gameMode_->status(fields), QStringLiteral("[GameMode] status: "));
    });
    game.on("exit_game_mode", [this](const SessionEvent &) { gameMode_->pause(); });
    game.on("toggle_game_view", [this](const SessionEvent &) { gameMode_->toggleView(); });
    game.on("permission", [this](const SessionEvent &e) {
        // Only the explicit text "false" stops the game. A permission event about something else
        // has no keyboard field and compares unequal.
        if (eventText(e.evt, "keyboard") == QStringLiteral("false")) gameMode_->stop();
    });
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
    // A second request finds the mode already off and sends nothing.
    if (!modes_->relativeModeOn()) return;
    // Sends a key-up for each listed modifier whether or not it is held, with the modifier
    // arguments false, so that none stays down on the peer once the mode ends.
    for (const char *name : kReleaseNames) {
        fire("release a modifier key", [&] {
            return impl_.sessionInputKey(sessionId_, QString::fromLatin1(name), false, false, false, false, false,
                                         false);
        });
    }
    resetModifiers();
    setRelativeMouseMode(false);
}

bool InputModel::setRelativeMouseMode(bool on) {
    const bool switched = modes_->setRelativeMouseMode(on);
    // Runs on each request to switch off, even when the hooks report no change, so the handler
    // must bear repeated calls.
    if (!on && onRelativeMouseModeOff) onRelativeMouseModeOff();
    return switched;
}

// ---- Keys ----

void InputModel::handleKeyEvent(const KeyInput &e) {
    if (session_.viewOnly()) return;
    if (session_.isCameraView()) return;
    if (!isInputSourceUi()) return;

    // A repeat is neither up nor down: it counts as down here and is sent on, but it leaves the
    // modifier flags below alone.
    const bool down = e.action != KeyAction::up;
    const Qt::KeyboardModifiers m = e.keyboardModifiers;
    // True for Meta+V, false for Meta+Shift+V. Other modifier bits, such as the keypad one, do not
    // matter.
    const bool commandOnly =
        m.testFlag(Qt::MetaModifier) && !(m & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier));
    // Asked first, so a V taken as a file paste reaches neither the modes nor the peer, and is not
    // recorded as held.
    if (handleFilePaste(e.logicalKey, down, commandOnly)) return;

    // Drops the usage page: 0x000700E1 becomes 0xE1, or 225. A key without a usage gives 0.
    const int usage = hidUsageId(e.physicalKey);
    if (modes_->gameHandleKey(usage, down, m.testFlag(Qt::AltModifier), m.testFlag(Qt::ControlModifier),
                              m.testFlag(Qt::ShiftModifier)))
        return;
    // The tracked flags are updated further down, so this hook sees the modifiers as they were
    // before the current event.
    if (modes_->relativeHandleKey(e, alt, command, ctrl)) return;

    if (e.action == KeyAction::up) handleKeyUpEventModifiers(e);
    else if (e.action == KeyAction::down) handleKeyDownEventModifiers(e);

    // Ordinary keys held on the peer, so losing the focus can release them.
    if (e.modifier == ModifierSlot::None) {
        // The physical key is preferred because the logical one can change while the key is down:
        // pressed with Shift it may be "!", released after Shift it is "1". Matching by logical
        // key would then leave the entry behind.
        const auto same = [&](const KeyInput &k) {
            return e.physicalKey ? k.physicalKey == e.physicalKey : k.logicalKey == e.logicalKey;
        };
        int found = -1;
        for (int i = 0; i < heldKeys_.size(); ++i)
            if (same(heldKeys_[i])) found = i;
        // Auto-repeat finds the key already listed and adds no second entry, so one release is
        // enough.
        if (down && found < 0) {
            // Stored as a finished key-up without text, which releaseHeldKeysAndButtons can replay
            // as it is.
            KeyInput up = e;
            up.action = KeyAction::up;
            up.character.clear();
            heldKeys_.append(up);
        } else if (!down && found >= 0) {
            heldKeys_.remove(found);
        }
    }

    newKeyboardMode(e.character, usage, down);
}

bool InputModel::handleFilePaste(int logicalKey, bool down, bool commandOnly) {
    if (logicalKey != Qt::Key_V) return false;
    // The release belongs to whoever took the press. Swallowing it only after a taken press keeps
    // the peer from seeing half of a keystroke.
    if (!down) {
        const bool taken = filePasteActive;
        filePasteActive = false;
        return taken;
    }
    // Auto-repeat while V stays down is swallowed too, so the files are pasted once per press.
    if (filePasteActive) return true;
    if (!commandOnly) return false;
    if (session_.closed() || !session_.hasPasteFilesHandler()) return false;
    // Only a known refusal blocks the paste; a permission not yet reported lets it continue.
    if (const auto file = session_.filePerm(); file && !*file) return false;
    if (!session_.peerInfoArrived()) return false;
    QStringList paths;
    try {
        paths = session_.localClipboardPaths();
    } catch (const std::exception &e) {
        // A clipboard answer that cannot be read is no file paste; the key
        // still reaches the peer as an ordinary paste.
        qDebug().noquote() << QStringLiteral("Failed to read the clipboard's files: ") + QString::fromUtf8(e.what());
        return false;
    }
    if (paths.isEmpty()) return false;
    // Marks the press as taken, so that its repeats and its release are swallowed above.
    filePasteActive = true;
    session_.pasteFiles(paths);
    return true;
}

// Sets the flag shared by the left and right key, and stores a ready-made key-up under the exact
// slot, so that a later loss of focus releases the right side.
void InputModel::handleKeyDownEventModifiers(const KeyInput &e) {
    if (e.modifier == ModifierSlot::None) return;
    switch (modifierKindOf(e.modifier)) {
    case ModifierKind::Shift:
        shift = true;
        break;
    case ModifierKind::Control:
        ctrl = true;
        break;
    case ModifierKind::Alt:
        alt = true;
        break;
    case ModifierKind::Command:
        command = true;
        break;
    case ModifierKind::None:
        break;
    }
    KeyInput up;
    up.action = KeyAction::up;
    up.physicalKey = e.physicalKey;
    up.logicalKey = e.logicalKey;
    up.modifier = e.modifier;
    up.timestamp = e.timestamp;
    up.keyboardModifiers = e.keyboardModifiers;
    toReleaseKeys.store(e.modifier, up);
}

// Besides clearing the flag it drops the stored release, so releaseHeldModifiers does not send a
// second key-up for this key.
void InputModel::handleKeyUpEventModifiers(const KeyInput &e) {
    if (e.modifier == ModifierSlot::None) return;
    switch (modifierKindOf(e.modifier)) {
    case ModifierKind::Shift:
        shift = false;
        break;
    case ModifierKind::Control:
        ctrl = false;
        break;
    case ModifierKind::Alt:
        alt = false;
        break;
    case ModifierKind::Command:
        command = false;
        break;
    case ModifierKind::None:
        break;
    }
    toReleaseKeys.clear(e.modifier);
}

// Replays the stored key-ups as if the user had let go, so they take the same route and filters as
// real ones, and handleKeyUpEventModifiers clears flags and slots.
void InputModel::releaseHeldModifiers() {
    const auto keyUps = toReleaseKeys.pending();
    for (const KeyInput &k : keyUps) handleKeyEvent(k);
}

void InputModel::releaseHeldKeysAndButtons() {
    releaseHeldModifiers();
    // The list is copied and emptied first, since handleKeyEvent removes entries from heldKeys_
    // and would disturb the loop. The releases still go out when the key is no longer listed.
    const auto keys = heldKeys_;
    heldKeys_.clear();
    for (const KeyInput &k : keys) handleKeyEvent(k);
    resetModifiers();
    if (lastButtons != 0 && !session_.isCameraView()) {
        // Visits the five button bits 1, 2, 4, 8 and 16, because mouseButtonName knows single
        // buttons only. With lastButtons at 5 it sends one release for 1 and one for 4.
        for (int bit = 1; bit <= 16; bit <<= 1) {
            if (!(lastButtons & bit)) continue;
            MouseMessage msg;
            msg.set("type", "up");
            msg.set("buttons", mouseButtonName(bit));
            sendMouseText(modify(msg).toJson());
        }
    }
    // With this at 0, onPointUpImage drops the real release that may still arrive later.
    lastButtons = 0;
}

void InputModel::inputKey(const QString &name, bool down, bool press) {
    if (!keyboardPerm() || session_.isCameraView()) return;
    fire("send a key", [&] { return impl_.sessionInputKey(sessionId_, name, down, press, alt, ctrl, shift, command); });
}

QCoro::Task<void> InputModel::tapHidKey(int usage) {
    QPointer<InputModel> self(this);
    // The press and the release are 100 ms apart; the model may be gone by the time the wait ends,
    // hence the check before it is used again.
    newKeyboardMode(QStringLiteral("ui_key"), usage, true);
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (!self) co_return;
    newKeyboardMode(QStringLiteral("ui_key"), usage, false);
}

void InputModel::newKeyboardMode(const QString &character, int usage, bool down) {
    // Read afresh for each event, so the peer gets the lock state of that moment. Caps Lock and
    // Num Lock together give 2 | 4 = 6.
    const int32_t locks = lockModes(locks_->current());
    fire("send a key event", [&] { return impl_.sessionHandleUiKeyEvent(sessionId_, character, usage, locks, down); });
}

// ---- Pointer events ----

void InputModel::onPointHoverImage(const PointerInput &e) {
    if (blockedByGame()) return;
    // Moving the pointer ends a running fling, even in a view-only session, which is why this
    // stands before the check below.
    stopFling = true;
    if (hiddenViewOnly()) return;
    if (e.device != PointerDevice::mouse) return;
    if (session_.isCameraView()) {
        // A camera is only watched: the pointer pans a picture larger than
        // the view, and nothing goes to the peer.
        handlePointerDevicePos(QStringLiteral("mouse"), true, QString(),
                               QPointF(e.windowPos.x(), std::max(0.0, e.windowPos.y())), 0,
                               MouseOptions{false, true, false});
        return;
    }
    if (relativeModeOn()) modes_->relativeUpdatePointerRegionTopLeftGlobal(e);
    // A real mouse is hovering, which lets onPointMoveImage accept moves again after a press by
    // touch or stylus had turned them off.
    isPhysicalMouse = true;
    if (modes_->relativeHandleMove(e.regionPos)) return;
    handleMouse(getMouseEvent(e, kMouseMove), e.windowPos, MouseOptions{useEdgeScroll(), true, false});
}

void InputModel::onPointMoveImage(const PointerInput &e) {
    // The click that resumed the game belongs to this program, so its drag is kept from the peer.
    if (resumeClickPointer && *resumeClickPointer == e.pointerId) return;
    if (blockedByGame() || hiddenViewOnly() || session_.isCameraView() || e.device != PointerDevice::mouse) return;
    if (relativeModeOn()) modes_->relativeUpdatePointerRegionTopLeftGlobal(e);
    if (queryOtherWindows) {
        // The first move after a press asks for the other remote windows, once per press. The call
        // is put off to the event loop, so this move is handled without waiting for it.
        QTimer::singleShot(0, this, &InputModel::collectOtherWindows);
        queryOtherWindows = false;
    }
    if (!isPhysicalMouse) return;
    if (modes_->relativeHandleMove(e.regionPos)) return;
    handleMouse(getMouseEvent(e, kMouseMove), e.windowPos, MouseOptions{useEdgeScroll(), true, false});
}

void InputModel::onPointDownImage(const PointerInput &e) {
    if (modes_->gamePausedNotDisposed()) {
        // Alt+click is how game mode lets go; its press may come in after the
        // host has already stopped, and must not take the capture straight back.
        if (e.device == PointerDevice::mouse && e.buttons == 1 && !e.altHeld) {
            // The pointer id is remembered so that the moves and the release of this same click
            // are swallowed as well.
            resumeClickPointer = e.pointerId;
            QTimer::singleShot(0, this, [this] { modes_->gameResumeFromClick(); });
        }
        return;
    }
    if (blockedByGame()) return;
    qDebug().noquote() << QStringLiteral("onPointDownImage ") + QLatin1String(pointerDeviceName(e.device));
    stopFling = true;
    // Arms the window query for a drag that may follow. The old window positions are dropped, and
    // the new generation number makes an answer still on its way count as stale.
    queryOtherWindows = true;
    otherWindowCoords.clear();
    windowFrame.reset();
    ++downGeneration_;
    if (hiddenViewOnly() || session_.isCameraView()) return;
    if (e.device == PointerDevice::mouse) {
        isPhysicalMouse = true;
        if (relativeModeOn()) modes_->relativeUpdatePointerRegionTopLeftGlobal(e);
    } else {
        isPhysicalMouse = false;
    }
    if (!isPhysicalMouse) return;
    const MouseEvent evt = getMouseEvent(e, kMouseDown);
    // In relative mode the button goes out without a point from here; otherwise handleMouse maps
    // the position as well.
    if (relativeModeOn()) modes_->relativeSendButton(evt.buttons, evt.type);
    else handleMouse(evt, e.windowPos);
}

void InputModel::onPointUpImage(const PointerInput &e) {
    if (resumeClickPointer && *resumeClickPointer == e.pointerId) {
        resumeClickPointer.reset();
        return;
    }
    if (blockedByGame()) return;
    // A click without a drag ends here before the window query was needed.
    queryOtherWindows = false;
    if (hiddenViewOnly() || session_.isCameraView()) return;
    if (relativeModeOn()) modes_->relativeUpdatePointerRegionTopLeftGlobal(e);
    if (e.device != PointerDevice::mouse || !isPhysicalMouse) return;
    // Nothing is held on the peer (the buttons were released when the view
    // lost the focus): no stray release.
    if (lastButtons == 0 && e.buttons == 0) return;
    const MouseEvent evt = getMouseEvent(e, kMouseUp);
    if (relativeModeOn()) modes_->relativeSendButton(evt.buttons, evt.type);
    else handleMouse(evt, e.windowPos);
}

void InputModel::onPointerSignalImage(const PointerInput &e) {
    if (blockedByGame() || session_.viewOnly() || session_.isCameraView()) return;
    const double dx = e.scrollDelta.x();
    const double dy = e.scrollDelta.y();
    // The wheel moves the other way than the delta's sign.
    const auto step = [](double d) {
        // A delta of 120 gives -1 and -120 gives 1, whatever its size. Fractions below one whole
        // unit, such as 0.5, give 0.
        const long long t = truncToInt(d);
        return t > 0 ? -1 : (t < 0 ? 1 : 0);
    };
    // One event scrolls along one axis, the larger one. With dx = 30 and dy = -120 the result is x
    // = 0, y = 1; a tie counts as vertical.
    const bool horizontal = std::abs(dx) > std::abs(dy);
    const int x = horizontal ? step(dx) : 0;
    const int y = horizontal ? 0 : step(dy);
    sendMouseText(QStringLiteral("{\"type\": \"wheel\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y));
}

void InputModel::onPointerPanZoomStart(const PointerInput &e) {
    if (blockedByGame()) return;
    // Each gesture reports its scale relative to its own start, so the comparison begins at 1.
    lastScale = 1;
    stopFling = true;
    if (session_.viewOnly() || session_.isCameraView()) return;
    // Android peers get the pan as a touch gesture with start, updates and end; other peers get
    // trackpad steps and need no start message.
    if (isPlatform(peerPlatform(), "Android")) handlePointerEvent(kPanStart, e.windowPos);
}

void InputModel::onPointerPanZoomUpdate(const PointerInput &e) {
    if (blockedByGame() || session_.viewOnly() || session_.isCameraView()) return;
    const QString platform = peerPlatform();
    const bool android = isPlatform(platform, "Android");
    if (!android) {
        // Sends the change since the last event in thousandths: from 1 to 1.25 gives 250. An event
        // with a zoom change sends no pan.
        const long long s = truncToInt((e.scale - lastScale) * 1000);
        lastScale = e.scale;
        if (s != 0) {
            sendScale(s);
            return;
        }
    }
    // At speed 200 a pan of 3 becomes 6, and 15 for a Windows peer.
    QPointF delta = e.panDelta * trackpadSpeedFactor;
    if (isPlatform(platform, "Windows")) delta *= 2.5;
    filterAndStepTrackpad(delta);
}

QPointF filterTrackpadDeltaAxis(QPointF d) {
    const double ax = std::abs(d.x());
    const double ay = std::abs(d.y());
    if (ax < 0.2 && ay < 0.2) return d;
    if (ay >= 1.6 * ax) return QPointF(0, d.y());
    if (ax >= 1.6 * ay) return QPointF(d.x(), 0);
    return d;
}

void InputModel::filterAndStepTrackpad(QPointF delta) {
    const QString platform = peerPlatform();
    const QPointF f = filterTrackpadDeltaAxis(delta);
    // Kept for onPointerPanZoomEnd, which takes the speed of the fling from the last delta.
    lastTrackpadDelta = f;
    long long sx = 0;
    long long sy = 0;
    if (isPlatform(platform, "Linux")) {
        // Steps are much smaller for Linux, so the fraction is carried over instead of lost. A
        // delta of 10 adds 0.6 and sends nothing; a second one makes 1.2, sends 1 and keeps 0.2.
        trackpadRemainder += f * 0.06;
        sx = truncToInt(trackpadRemainder.x());
        sy = truncToInt(trackpadRemainder.y());
        trackpadRemainder -= QPointF(double(sx), double(sy));
    } else {
        sx = truncToInt(f.x());
        sy = truncToInt(f.y());
        // For example, (0, 0.5) gives one vertical step, while (0, 0.05) is within the dead zone
        // of 0.1 and sends nothing.
        if (sx == 0 && sy == 0) {
            // A slow pan still moves by one step on its main axis.
            const auto nudge = [](double v) { return v > 0.1 ? 1 : (v < -0.1 ? -1 : 0); };
            if (std::abs(f.x()) > std::abs(f.y())) sx = nudge(f.x());
            else sy = nudge(f.y());
        }
    }
    if (sx == 0 && sy == 0) return;
    if (isPlatform(platform, "Android")) handlePointerEvent(kPanUpdate, QPointF(double(sx), double(sy)));
    else if (!session_.isCameraView()) sendTrackpad(sx, sy);
}

void InputModel::onPointerPanZoomEnd(const PointerInput &e) {
    if (blockedByGame() || session_.isCameraView()) return;
    const QString platform = peerPlatform();
    if (isPlatform(platform, "Android")) {
        handlePointerEvent(kPanEnd, e.windowPos);
        return;
    }
    // Zoom updates skip a change of 0, so a scale of 0 goes out only here, at the end of the
    // gesture.
    sendScale(0);
    // This may set stopFling, so it must come before the flag is cleared for the new fling.
    waitLastFlingDone();
    stopFling = false;
    // The last delta already contains the speed factor and the Windows factor, so the limit is
    // scaled alike: at normal speed it is 2, or 5 for Windows. A slow end of the pan therefore
    // starts no fling whatever the settings.
    double threshold = 2 * trackpadSpeedFactor;
    if (isPlatform(platform, "Windows")) threshold *= 2.5;
    const QPointF d = lastTrackpadDelta;
    if (std::abs(d.x()) > threshold || std::abs(d.y()) > threshold) {
        flinging = true;
        scheduleFling(d);
    }
    // Cleared so that a later gesture without a pan does not fling with the old speed.
    lastTrackpadDelta = QPointF();
}

// Arms a single further step. When the delta is zero or a stop was requested, the fling ends here
// and the timer is not started.
void InputModel::scheduleFling(QPointF d) {
    if (session_.isCameraView()) return;
    if ((d.x() != 0 || d.y() != 0) && !stopFling) {
        flingDelta_ = d;
        flingTimer_.start();
    } else {
        flinging = false;
    }
}

void InputModel::flingStep() {
    if (stopFling) {
        flinging = false;
        return;
    }
    // Each step keeps 97% of the last one, and the fling ends when both axes truncate to 0. From
    // 20 that takes about 98 steps, or 3 seconds. For Linux the end comes sooner, when the delta
    // falls below about 16.7, because 0.06 of it is then less than 1.
    const QPointF d = flingDelta_ * 0.97;
    const bool linux = isPlatform(peerPlatform(), "Linux");
    const long long sx = truncToInt(linux ? d.x() * 0.06 : d.x());
    const long long sy = truncToInt(linux ? d.y() * 0.06 : d.y());
    if (sx != 0 || sy != 0) {
        sendTrackpad(sx, sy);
        scheduleFling(d);
    } else {
        flinging = false;
    }
}

void InputModel::waitLastFlingDone() {
    // No fling step can run before we return to the event loop, so there is
    // nothing to wait for: stop it and drop its pending step.
    if (flinging) stopFling = true;
    flingTimer_.stop();
    flinging = false;
}

// ---- Mouse path ----

MouseEvent InputModel::getMouseEvent(const PointerInput &e, const QString &type) {
    const int b = e.buttons;
    const int l = lastButtons;
    MouseEvent out{0, type};
    if (type == kMouseMove) {
        // A button pressed or released while another is held arrives as a move, so the difference
        // tells what happened. From 1 to 3 is a press of 2; from 3 to 1 is a release of 2. Without
        // a difference it is a plain move with the held buttons.
        if (b != l) {
            const int d = b - l;
            if (d > 0) out = MouseEvent{d, kMouseDown};
            else out = MouseEvent{-d, kMouseUp};
        } else {
            out.buttons = l;
        }
    } else {
        // The release of the last button usually reports 0 held buttons, so the button released is
        // taken from the previous state.
        out.buttons = b != 0 ? b : l;
    }
    // A release that still reports the old set is taken as letting go of it: with 1 before and 1
    // now, the state becomes 0. Otherwise the next move would look like another button change.
    lastButtons = (type == kMouseUp && b == l) ? 0 : b;
    return out;
}

std::optional<MouseMessage> InputModel::handleMouse(const MouseEvent &evt, QPointF windowPos, MouseOptions options) {
    // An empty result means that the event was withheld, and the caller learns from it that
    // nothing was sent.
    auto msg = processEventToPeer(evt, windowPos, options);
    if (!msg) return std::nullopt;
    modify(*msg);
    sendMouseText(msg->toJson());
    return msg;
}

std::optional<MouseMessage> InputModel::processEventToPeer(const MouseEvent &evt, QPointF windowPos,
                                                           MouseOptions options) {
    if (session_.isCameraView()) return std::nullopt;
    const double x = windowPos.x();
    const double y = std::max(0.0, windowPos.y());
    // Runs before the type is examined, since it also records the pointer position for later
    // comparisons.
    if (checkPeerControlProtected(x, y)) return std::nullopt;
    // Points at one of the constants above, so the comparisons below test the address and not the
    // text.
    const QString *type = nullptr;
    const char *typeText = "";
    if (evt.type == kMouseDown) {
        type = &kDown;
        typeText = "down";
    } else if (evt.type == kMouseUp) {
        type = &kUp;
        typeText = "up";
    } else if (evt.type == kMouseMove) {
        type = &kMove;
        pointerMovedSinceEnter = true;
    } else {
        return std::nullopt;
    }

    if (type == &kDown && !pointerMovedSinceEnter) {
        // Move the remote pointer to the press point first.
        lastPointerPos = QPointF(x, y);
        // This comes back into processEventToPeer as a move, which sets pointerMovedSinceEnter, so
        // the detour happens once and does not recurse further.
        refreshMousePos();
    }
    const bool move = type == &kMove;
    const auto p = handlePointerDevicePos(pointer::kDeviceMouse, move, *type, QPointF(x, y), evt.buttons, options);
    if (!p) return std::nullopt;

    MouseMessage msg;
    msg.set("buttons", mouseButtonName(evt.buttons));
    msg.set("type", typeText);
    // Only moves carry a position. Presses and releases send 0 and count on the pointer having
    // been moved there before.
    msg.set("x", move ? num(truncToInt(p->x())) : std::string("0"));
    msg.set("y", move ? num(truncToInt(p->y())) : std::string("0"));
    return msg;
}

// Returns true when local input must be held back because the person at the peer is using the
// mouse. Each path stores the point, so the next call measures from the latest event and not from
// where the block began.
bool InputModel::checkPeerControlProtected(double x, double y) {
    const QPointF here(x, y);
    if (session_.viewOnly() && session_.showMyCursor()) {
        lastPointerPos = here;
        return false;
    }
    if (session_.peerMovedCursorWithin(1000)) {
        lastPointerPos = here;
        return true;
    }
    if (!session_.localControl()) {
        // Control comes back with a jump of more than 12 on one axis between two events. From x =
        // 100 to 110 stays blocked; the step from 110 to 123 is 13 and takes control back.
        if (std::abs(x - lastPointerPos.x()) > 12 || std::abs(y - lastPointerPos.y()) > 12) {
            session_.setLocalControl(true);
        } else {
            lastPointerPos = here;
            return true;
        }
    }
    lastPointerPos = here;
    return false;
}

MouseMessage &InputModel::modify(MouseMessage &msg) {
    // The request is set before the game model sees the message, while the modifiers are added
    // afterwards.
    if (const auto request = modes_->gameActiveRequest()) {
        msg.set("game_request", num(*request));
        modes_->gameNotePointer(msg);
    }
    // Modifiers appear only while held; a missing member means not pressed.
    if (ctrl) msg.set("ctrl", "true");
    if (shift) msg.set("shift", "true");
    if (alt) msg.set("alt", "true");
    if (command) msg.set("command", "true");
    return msg;
}

void InputModel::refreshMousePos() {
    // Sends the last known point again without buttons, which also pans or edge-scrolls our own
    // canvas as a normal move would.
    handleMouse(MouseEvent{0, kMouseMove}, lastPointerPos, MouseOptions{useEdgeScroll(), true, false});
}

void InputModel::tryMoveEdgeOnExit(QPointF windowPos) {
    handleMouse(MouseEvent{0, kMouseMove}, windowPos, MouseOptions{false, true, true});
}

void InputModel::sendMouseText(const QString &msg) {
    fire("send a mouse message", [&] { return impl_.sessionSendMouse(sessionId_, msg); });
}

void InputModel::sendPointerText(const QString &msg) {
    fire("send a pointer message", [&] { return impl_.sessionSendPointer(sessionId_, msg); });
}

void InputModel::sendTrackpad(long long sx, long long sy) {
    sendMouseText(QStringLiteral("{\"type\": \"trackpad\", \"x\": \"%1\", \"y\": \"%2\"}").arg(sx).arg(sy));
}

void InputModel::sendScale(long long s) {
    // The scale is a bare JSON number here, unlike the quoted numbers of the trackpad and wheel
    // messages.
    sendPointerText(QStringLiteral("{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":%1}}").arg(s));
}

// ---- Senders for other models ----

QCoro::Task<void> InputModel::moveMouse(double x, double y) {
    if (!keyboardPerm() || session_.isCameraView()) co_return;
    MouseMessage msg;
    // The type is left out, as a message with just a position is a move.
    msg.set("x", num(truncToInt(x)));
    msg.set("y", num(truncToInt(y)));
    co_await impl_.sessionSendMouse(sessionId_, modify(msg).toJson());
}

// The type is a reference, but it is read before the first wait, and a QCoro task starts running
// at once. Keep it that way: after a wait a temporary argument could be gone.
QCoro::Task<void> InputModel::sendMouse(const QString &type, MouseButtons button) {
    if (!keyboardPerm() || session_.isCameraView()) co_return;
    MouseMessage msg;
    msg.set("type", type.toLatin1().toStdString());
    msg.set("buttons", mouseButtonName(static_cast<int>(button)));
    co_await impl_.sessionSendMouse(sessionId_, modify(msg).toJson());
}

QCoro::Task<void> InputModel::tap(MouseButtons button) {
    QPointer<InputModel> self(this);
    // The press is awaited before the release is sent, which keeps the two in order.
    co_await sendMouse(kDown, button);
    if (!self) co_return;
    co_await sendMouse(kUp, button);
}

QCoro::Task<void> InputModel::tapDown(MouseButtons button) { return sendMouse(kDown, button); }

QCoro::Task<void> InputModel::tapUp(MouseButtons button) { return sendMouse(kUp, button); }

QCoro::Task<void> InputModel::scroll(int step) {
    if (session_.isCameraView()) co_return;
    MouseMessage msg;
    msg.set("id", session_.peerId().toUtf8().toStdString());
    msg.set("type", "wheel");
    msg.set("y", num(step));
    co_await impl_.sessionSendMouse(sessionId_, modify(msg).toJson());
}

QCoro::Task<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
    if (!keyboardPerm() || session_.isCameraView() || !modes_->isRelativeMouseModeSupported() ||
        !modes_->relativeModeOn())
        co_return;
    // Small finger movements add up across calls. Three moves of 0.4 make 1.2, so the third sends
    // 1 and leaves 0.2 for the next.
    mobileMoveRemainder += QPointF(dx, dy);
    const long long ix = truncToInt(mobileMoveRemainder.x());
    const long long iy = truncToInt(mobileMoveRemainder.y());
    mobileMoveRemainder -= QPointF(double(ix), double(iy));
    if (ix == 0 && iy == 0) co_return;
    MouseMessage msg;
    msg.set("type", "move_relative");
    msg.set("x", num(ix));
    msg.set("y", num(iy));
    co_await impl_.sessionSendMouse(sessionId_, modify(msg).toJson());
}

QCoro::Task<void> InputModel::onMobileHome() { return tap(MouseButtons::wheel); }

QCoro::Task<void> InputModel::onMobileApps() {
    QPointer<InputModel> self(this);
    fire("send a mouse button", [&] { return sendMouse(kDown, MouseButtons::wheel); });
    // Holds the same button that onMobileHome merely taps. The half second between press and
    // release is what tells the two actions apart.
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    if (!self) co_return;
    fire("send a mouse button", [&] { return sendMouse(kUp, MouseButtons::wheel); });
}

QCoro::Task<void> InputModel::onMobileBack() {
    // Peers before 1.3.8 take the right button as Back.
    const bool old = versionCmp(impl_, peerVersion(), QStringLiteral("1.3.8")) < 0;
    return tap(old ? MouseButtons::right : MouseButtons::back);
}

void InputModel::handlePointerEvent(const QString &type, QPointF offset) {
    if (checkPeerControlProtected(offset.x(), offset.y())) return;
    long long x = 0;
    long long y = 0;
    // An update carries steps, not a position, so it is not mapped to the peer's picture. Start
    // and end carry a point in the window and are mapped.
    if (type == kPanUpdate) {
        x = truncToInt(offset.x());
        y = truncToInt(offset.y());
    } else {
        const bool move = type == kPanStart || type == kPanEnd;
        const auto p = handlePointerDevicePos(pointer::kDeviceTouch, move, type, offset);
        if (!p) return;
        x = truncToInt(p->x());
        y = truncToInt(p->y());
    }
    // Checked after the mapping, so the local canvas can still be panned for a camera while
    // nothing is sent.
    if (session_.isCameraView()) return;
    // An empty message collects the modifiers, and its members go behind the closed inner object.
    // With Ctrl held a start at 5, 7 reads
    // {"k":"touch","v":{"t":"pan_start","v":{"x":5,"y":7}},"ctrl":"true"}.
    MouseMessage decoration;
    modify(decoration);
    MouseMessage::Buffer out;
    append(out, "{\"k\":\"touch\",\"v\":{\"t\":\"");
    append(out, type.toLatin1().constData());
    append(out, "\",\"v\":{\"x\":");
    append(out, num(x));
    append(out, ",\"y\":");
    append(out, num(y));
    append(out, "}}");
    decoration.appendMembers(out);
    out.append('}');
    sendPointerText(QString::fromUtf8(out.constData(), out.size()));
}

// Does not go through modify: the request comes from the caller, and held modifiers are not added
// to the message.
QCoro::Task<void> InputModel::sendGameKey(int usage, bool down, qint64 request) {
    MouseMessage msg;
    msg.set("game_key", num(usage));
    msg.set("down", down ? "1" : "0");
    msg.set("request", num(request));
    msg.set("locks", num(lockModes(locks_->current())));
    return impl_.sessionSendMouse(sessionId_, msg.toJson());
}

QCoro::Task<void> InputModel::sendGameCommand(MouseMessage msg) {
    // A message with a game_mode member goes out as the game model built it. Others get the active
    // request and the held modifiers.
    if (!msg.has("game_mode")) modify(msg);
    return impl_.sessionSendMouse(sessionId_, msg.toJson());
}

// ---- Coordinates ----

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString &device, bool move, const QString &eventType,
                                                          QPointF windowPos, int buttons, MouseOptions options) {
    std::optional<CanvasCoords> otherCanvas;
    std::optional<QRectF> rect = session_.remoteRect();
    double x = windowPos.x();
    double y = windowPos.y();
    // Other windows matter once their positions have arrived, which happens during a drag. The
    // point is relative to our window, so inside means from 0 to its width and height.
    if (move && !otherWindowCoords.isEmpty() && windowFrame) {
        const bool inside = x >= 0 && x <= windowFrame->width() && y >= 0 && y <= windowFrame->height();
        if (!inside) {
            if (const RemoteWindowCoords *other = pointer::findRemoteCoords(otherWindowCoords, QPointF(x, y))) {
                otherCanvas = other->canvas;
                rect = other->remoteRect;
                move = false; // our canvas does not follow a pointer over another window
                x -= other->relativeOffset.x();
                y -= other->relativeOffset.y();
            }
        }
    }
    // Removes the margins around the picture, so that 0, 0 is the corner of the canvas area.
    x -= session_.leftToEdge();
    y -= session_.topToEdge();
    // Above our own view lie the tab bar and the window's top edge: this
    // window's controls, not the peer's screen. Only a release still goes,
    // so that the peer lets go of a button held since the picture.
    if (!otherCanvas && y < 0 && eventType != kUp) return std::nullopt;
    if (move) {
        // Edge scrolling takes precedence; the canvas follows the pointer only when that is off.
        if (options.edgeScroll) session_.edgeScrollMouse(x, y);
        else if (options.moveCanvas) session_.moveDesktopMouse(x, y);
        session_.updateLocalCursor();
    }
    // The peer gets the point of the picture the user sees under the
    // pointer: the canvas as the move above has just panned it, not as it
    // was before (the view repaints with the panned offset).
    const CanvasCoords canvas = otherCanvas ? *otherCanvas : session_.canvasCoords();
    return pointer::viewToPeer(canvas, rect, QPointF(x, y), peerPlatform(), device, eventType, buttons, options.onExit);
}

QCoro::Task<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(InputSession &session,
                                                                              QList<RemoteWindowCoords> &out) {
    const int windowId = session.windowId();
    const std::optional<OtherRemoteWindows> answer = co_await session.queryOtherRemoteWindows();
    if (!answer) {
        qDebug().noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(windowId);
        co_return std::nullopt;
    }
    for (RemoteWindowCoords w : answer->windows) {
        // The distance from our window's corner to the other one. With ours at x = 200 and the
        // other at 1000 it is 800, so a pointer at 850 in our window lies at 50 in the other.
        w.relativeOffset = w.windowRect.topLeft() - answer->frame.topLeft();
        out.append(w);
    }
    co_return answer->frame;
}

// Passes the current generation by value, so the coroutine can tell afterwards whether a newer
// press has happened.
void InputModel::collectOtherWindows() { runCollectOtherWindows(this, &session_, downGeneration_); }

QCoro::Task<void> InputModel::runCollectOtherWindows(QPointer<InputModel> self, InputSession *session, int generation) {
    QList<RemoteWindowCoords> windows;
    // The answer is gathered in a local list, so the model keeps its state until the result is
    // known to be current.
    const std::optional<QRectF> frame = co_await fillRemoteCoordsAndGetCurFrame(*session, windows);
    // A later press started a new collection; this answer is stale.
    if (!self || self->downGeneration_ != generation) co_return;
    // Both values are set together. Without an answer the list is empty and the frame unset, and
    // handlePointerDevicePos then stays with our own window.
    self->otherWindowCoords = windows;
    self->windowFrame = frame;
}

} // namespace velmora
