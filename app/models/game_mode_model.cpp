/*
 * Runs one session's game-input mode as a small state machine: start() takes the window's channel,
 * stamps a new request and asks the peer, status() receives the peer's answer, and acknowledge()
 * then has the host capture the mouse. While a run is active, native() and key() pass input on to
 * the peer and a timer renews the request. Every run ends through stop(), which releases held
 * keys, the channel and the request. Callbacks and waits can end or replace a run at any point, so
 * code after them checks the request id and the state again before it goes on.
 */
#include "models/game_mode_model.h"

#include "models/input_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/instance_registry.h"
#include "platform/method_channel.h"
#include "platform/platform_channel.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>

#include <array>
#include <string>

namespace velmora {

namespace {

// How long start() lets the peer take to acknowledge before the run is given up, and how often an
// active run is renewed.
constexpr int kAckTimeoutMs = 3000;
constexpr int kRenewMs = 1000;
constexpr int kUsageM = 0x10;
constexpr int kUsageF12 = 0x45;

// Indexed by the x of a host "down" or "up" report, so the order matters: x = 2 is "wheel".
// native() drops an x outside 0 to 4.
const std::array<const char *, 5> kButtonNames = {"left", "right", "wheel", "back", "forward"};

// The core's texts for the refusals a user can mend, in the user's words.
QString userWording(const QString &text) {
    static const std::array<std::pair<const char *, const char *>, 4> known = {{
        {"Game mode requires one authorized controller with keyboard permission",
         "請確認這個連線有鍵鼠權限，並將其他控制同一台電腦的連線改為僅檢視或關閉，再重試接管。"},
        {"Multiple controllers have keyboard permission",
         "有多個連線可操作這台電腦。將其他連線改為僅檢視或關閉後，再重試接管。"},
        {"This connection lacks game control permission",
         "這個連線沒有鍵鼠控制權。請確認已取得 Host 鍵鼠權限，並退出僅檢視模式。"},
        {"Game input is still owned by another session", "其他連線仍持有遊戲鍵鼠。等該連線釋放後，再重試接管。"},
    }};
    // Only a match of the whole text counts; any other text is passed on unchanged.
    for (const auto &[core, user] : known)
        if (text == QString::fromUtf8(core)) return QString::fromUtf8(user);
    return text;
}

// The window of an app instance: its game-input channel from the host.
class AppGameModeWindow : public GameModeWindow {
public:
    explicit AppGameModeWindow(AppInstance &instance) : instance_(&instance) {}
    HostChannel *gameInputChannel() override { return instance_ ? instance_->gameInputChannel() : nullptr; }
    UiClock &clock() override { return *clock_; }

private:
    // Becomes null when the instance is destroyed, so a window that outlives it reports no channel
    // instead of using a dangling pointer.
    QPointer<AppInstance> instance_;
    std::shared_ptr<UiClock> clock_ = makeQtUiClock();
};

// Turns a missing channel into an exception, so it takes the same path as a host call that failed.
HostChannel &requireChannel(HostChannel *channel) {
    if (!channel) throw std::runtime_error("this window has no game-input channel");
    return *channel;
}

// Takes the channel and not the model, so that stop() can leave the call running after the model
// is gone.
QCoro::Task<void> callHostStop(HostChannel *channel) { co_await GameInputChannel(requireChannel(channel)).stop(); }

// Runs a call nobody waits for; a failure, also one of making the call,
// goes to onFailure while the model lives.
QCoro::Task<void> guarded(std::function<QCoro::Task<void>()> call, std::shared_ptr<bool> alive,
                          std::function<void(const QString &)> onFailure) {
    // The callable is a by-value parameter, so it and what it captured stay in the coroutine's
    // frame until the awaited call has ended.
    std::exception_ptr failure;
    try {
        co_await call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive && onFailure) onFailure(gameErrorText(failure));
}

} // namespace

QString gameErrorText(const std::exception_ptr &error) {
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined; callers
        // test it first.
        std::rethrow_exception(error);
    } catch (const MethodCallError &e) {
        return e.message.isEmpty() ? e.code : e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// ---- GameModeWindow ----

qint64 GameModeWindow::nowMicros() const { return QDateTime::currentMSecsSinceEpoch() * 1000; }

std::shared_ptr<GameModeWindow> GameModeWindow::of(AppInstance &instance) {
    // The registry entry is found by this local type, which no other function can name, so the
    // window's state is reached only through here.
    struct Holder {
        std::shared_ptr<GameModeWindow> window;
    };
    if (auto *h = instance.registry().find<Holder>()) return h->window;
    auto window = std::make_shared<AppGameModeWindow>(instance);
    instance.registry().put<Holder>(std::make_shared<Holder>(Holder{window}), QString(), true);
    return window;
}

void GameModeWindow::installHandler() {
    if (handlerInstalled_) return;
    HostChannel *channel = gameInputChannel();
    // The flag stays unset without a channel, so the next start() tries again.
    if (!channel) return;
    handlerInstalled_ = true;
    // The channel outlives the window's state: the handler holds it weakly.
    std::weak_ptr<GameModeWindow> weak = weak_from_this();
    // The handler is set once per window and looks up the owner at each call, so a change of owner
    // needs no new handler. Reports that come while nobody owns the channel are dropped.
    GameInputChannel(*channel).setInputHandler([weak](const QVariantMap &args) {
        if (auto self = weak.lock(); self && self->owner_) self->owner_->native(args);
    });
}

// ---- GameModeModel ----

GameModeModel::GameModeModel(std::shared_ptr<GameModeWindow> window, Callbacks callbacks, bool hide, QObject *parent)
    : QObject(parent), hideHint(hide), window_(std::move(window)), cb_(std::move(callbacks)) {
    // Without a window the timers stay null and start() refuses, so code reached only during a run
    // may use them untested.
    if (!window_) return;
    ackTimer_ = window_->clock().createTimer(true);
    ackTimer_->onTimeout = [this] {
        reportFailure(QStringLiteral("Windows 未確認遊戲接管，已回到一般遠端"));
        stop();
    };
    renewTimer_ = window_->clock().createTimer(false);
    // Permission is checked again at each tick, so a run whose permission was withdrawn ends here
    // even when no input arrives. A renewal that fails to send ends the run as well.
    renewTimer_->onTimeout = [this] {
        if (cb_.allowedCheck()) sendDetached(command("renew"), true);
        else stop();
    };
}

GameModeModel::~GameModeModel() {
    *alive_ = false;
    // The window keeps no pointer to a gone model; dispose told the host.
    if (window_ && window_->owner_ == this) window_->owner_ = nullptr;
}

void GameModeModel::notifyListeners() {
    if (!disposed_) emit changed();
}

void GameModeModel::setState(GameModeState state) {
    if (disposed_) return;
    // Indexed by the enum's value: the names must keep the order of GameModeState.
    static const char *const names[] = {"off", "pending", "cursor", "locked"};
    qDebug().noquote() << "[GameMode] request" << requestId << names[int(state)];
    state_ = state;
    emit changed();
    if (cb_.onChanged) cb_.onChanged();
}

// Carries the request id of the moment it is built. stop() leaves the id unchanged, so its "stop"
// command still names the run that just ended.
MouseMessage GameModeModel::command(const char *mode) const {
    MouseMessage m;
    m.set("game_mode", mode);
    m.set("request", std::to_string(requestId));
    m.set("low_latency", lowLatency ? "1" : "0");
    return m;
}

void GameModeModel::sendDetached(MouseMessage message, bool stopOnFailure) {
    // A failure may arrive after a newer run has begun. The user is told of it anyway, but only
    // the run that sent the message may be stopped for it.
    const qint64 id = requestId;
    QPointer<GameModeModel> self(this);
    auto onFailure = [self, id, stopOnFailure](const QString &text) {
        if (!self) return;
        if (self->cb_.notify) self->cb_.notify(text);
        if (stopOnFailure && self->sameRun(id)) self->stop();
    };
    // The callback is copied out, because the detached call may outlast the model.
    auto send = cb_.sendCommand;
    auto call = [send, message = std::move(message)]() { return send(message); };
    runDetached(guarded(call, alive_, onFailure), QStringLiteral("[GameMode] "));
}

QCoro::Task<void> GameModeModel::start() {
    if (disposed_ || !window_ || state_ != GameModeState::off || !cb_.supportedCheck() || !cb_.allowedCheck())
        co_return;
    if (autoMode && !cb_.autoViewCheck()) co_return;
    // An automatic run begins in the cursor view; followView() locks it once the peer asks for
    // that.
    if (autoMode) lockView = false;
    paused = false;
    window_->installHandler();
    // One model holds the channel at a time. The previous owner is stopped before the new one is
    // entered, so its stop() still sees itself as owner and releases the host's capture.
    if (window_->owner_ && window_->owner_ != this) window_->owner_->stop();
    window_->owner_ = this;
    // Ids must rise strictly, or late events of an old run would match the new one. The default
    // clock has millisecond steps, so two starts can read the same stamp: after 5000000 the second
    // one takes 5000001. A clock set back is handled the same way.
    qint64 id = window_->nowMicros();
    if (id <= requestId) id = requestId + 1;
    requestId = id;
    inputBackend.clear();
    autoReason.clear();
    failureReason.clear();
    autoPending = autoMode;
    setState(GameModeState::pending);
    if (cb_.onStarting) cb_.onStarting();
    // The listeners just called may have stopped this run or started another; then neither the
    // timer nor the start command may follow.
    if (!sameRun(id) || state_ == GameModeState::off) co_return;
    if (!cb_.allowedCheck()) {
        stop();
        co_return;
    }
    // Started before the send, so the limit also covers a send that hangs.
    ackTimer_->start(kAckTimeoutMs);
    co_await sendStartCommand(id);
}

QCoro::Task<void> GameModeModel::sendStartCommand(qint64 id) {
    // A copy of the flag, since the model's own members cannot be read after the wait if the model
    // is gone.
    auto alive = alive_;
    std::exception_ptr failure;
    try {
        co_await cb_.sendCommand(command(autoMode ? "start_auto" : "start"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || !failure || !sameRun(id)) co_return;
    reportFailure(gameErrorText(failure));
    stop();
}

// Ends the run from any state. With no run it still clears a pause and the leftover flags, but
// sends nothing.
void GameModeModel::stop() {
    hostStarting = false;
    switchingView = false;
    heldButtons_.clear();
    if (paused) {
        paused = false;
        notifyListeners();
        if (cb_.onChanged && !disposed_) cb_.onChanged();
    }
    if (state_ == GameModeState::off) return;
    if (ackTimer_) ackTimer_->stop();
    if (renewTimer_) renewTimer_->stop();
    // Emptied before the releases go out, so a nested stop() does not release the same keys twice.
    // Without these key-ups the keys would stay down on the peer.
    const QSet<int> held = std::exchange(heldKeys_, {});
    for (int usage : held) {
        // Caught per key, so one release that fails at once does not hold back the others or the
        // rest of the stop.
        try {
            runDetached(cb_.sendGameKey(usage, false, requestId), QStringLiteral("[GameMode] key-up: "));
        } catch (const std::exception &e) {
            qDebug().noquote() << "[GameMode] key-up:" << e.what();
        }
    }
    // A disposed model still ends its run.
    qDebug().noquote() << "[GameMode] request" << requestId << "off";
    // Set directly because setState() does nothing once the model is disposed.
    state_ = GameModeState::off;
    if (!disposed_) {
        emit changed();
        if (cb_.onChanged) cb_.onChanged();
    }
    // Ownership is given up before the host is told to stop, so reports still on their way no
    // longer reach this model.
    if (window_ && window_->owner_ == this) {
        window_->owner_ = nullptr;
        QPointer<GameModeModel> self(this);
        HostChannel *channel = window_->gameInputChannel();
        runDetached(guarded([channel] { return callHostStop(channel); }, alive_,
                            [self](const QString &text) {
                                if (self && self->cb_.notify) self->cb_.notify(text);
                            }),
                    QStringLiteral("[GameMode] "));
    }
    // Sent after the key-ups, which belong to the same request. The run is already over, so a
    // failure is only shown.
    sendDetached(command("stop"), false);
}

void GameModeModel::pause() {
    if (state_ == GameModeState::off) return;
    qDebug().noquote() << "[GameMode] request" << requestId << "paused";
    // Read before stop(), which resets both. A run still waiting for the peer's acknowledgement
    // had captured nothing, so it is simply stopped and leaves no pause to resume from.
    const bool interrupted = active() || (state_ == GameModeState::pending && hostStarting);
    stop();
    if (!interrupted || disposed_) return;
    // Must follow stop(), which clears the flag.
    paused = true;
    notifyListeners();
    if (cb_.onChanged) cb_.onChanged();
}

// True means that a start was set going, not that it succeeded. start() clears the pause itself.
bool GameModeModel::resumeFromClick() {
    if (!paused || disposed_ || !resumeOnClick || !cb_.supportedCheck() || !cb_.allowedCheck()) return false;
    runDetached(start(), QStringLiteral("[GameMode] resume: "));
    return true;
}

void GameModeModel::toggleView() {
    if (active()) runDetached(selectMode(!lockView), QStringLiteral("[GameMode] view: "));
}

QCoro::Task<void> GameModeModel::selectMode(bool lock) {
    if (switchingView || state_ == GameModeState::pending) co_return;
    if (active() && !autoMode && lock == lockView) co_return;
    // The run has to end first: configure() ignores changes while one exists, and start() refuses
    // to begin a second.
    stop();
    autoMode = false;
    configure(lock, std::nullopt);
    co_await start();
}

QCoro::Task<void> GameModeModel::selectAuto() {
    if (switchingView || state_ == GameModeState::pending) co_return;
    if ((active() && autoMode) || !cb_.autoViewCheck()) co_return;
    stop();
    autoMode = true;
    configure(false, std::nullopt);
    co_await start();
}

// Switching on does not store the choice yet; acknowledge() does so once the host has the capture.
// Switching off stores it at once and clears the last failure, so no retry is offered.
QCoro::Task<void> GameModeModel::setEnabled(bool on) {
    if (on) {
        if (!cb_.supportedCheck() || !cb_.allowedCheck() || !cb_.autoViewCheck()) co_return;
        if (cursorOnConnect) co_await selectMode(false);
        else co_await selectAuto();
        co_return;
    }
    failureReason.clear();
    stop();
    rememberEnabled(false);
}

// Applies the stored choices when no run exists, and starts nothing itself. If the mode was on and
// may be used now, the model is left paused, so that resumeFromClick() begins the first run.
void GameModeModel::restoreEnabled(bool enabledChoice, bool cursor) {
    if (disposed_ || state_ != GameModeState::off) return;
    if (!enabledChoice && !enabled && cursor == cursorOnConnect) return;
    cursorOnConnect = cursor;
    if (!enabledChoice || (cb_.supportedCheck() && cb_.autoViewCheck())) {
        enabled = enabledChoice;
        paused = false;
        if (enabledChoice) {
            introConfirmed = true;
            autoMode = !cursor;
            lockView = false;
            paused = cb_.supportedCheck() && cb_.autoViewCheck() && cb_.allowedCheck();
        }
        notifyListeners();
    } else {
        // Remembered on, but the peer no longer offers it.
        rememberEnabled(false);
        paused = false;
    }
    if (cb_.onChanged) cb_.onChanged();
}

// Ignored during a run. A setting passed as none keeps its value.
void GameModeModel::configure(std::optional<bool> lock, std::optional<bool> latency) {
    if (state_ != GameModeState::off) return;
    if (lock) lockView = *lock;
    if (latency) lowLatency = *latency;
    notifyListeners();
}

// Returns true when the mode has consumed the key, which includes keys it swallows without
// sending, and false when the caller should handle it as usual.
bool GameModeModel::key(int usage, bool down, bool alt, bool ctrl, bool shift) {
    // The latches come before the state checks, because the chord itself changes the state. After
    // Ctrl+Alt+Shift+F12 the run is over, yet the repeats and the release of F12 must still be
    // swallowed; the release clears the latch.
    if (usage == kUsageM && viewChordLatched_) {
        if (!down) viewChordLatched_ = false;
        return true;
    }
    if (usage == kUsageF12 && pauseChordLatched_) {
        if (!down) pauseChordLatched_ = false;
        return true;
    }
    if (paused && !disposed_) return true;
    if (state_ == GameModeState::off) return false;
    const bool chord = down && alt && ctrl && shift;
    // In automatic mode the peer chooses the view, so there the chord is sent on like other keys.
    if (usage == kUsageM && chord && !autoMode) {
        viewChordLatched_ = true;
        toggleView();
        return true;
    }
    if (usage == kUsageF12 && chord) {
        pauseChordLatched_ = true;
        // Modifiers already sent down for the chord are released by stop() through the held keys.
        pause();
        return true;
    }
    if (!active()) return true; // pending: nothing goes yet
    if (!cb_.allowedCheck()) {
        stop();
        return true;
    }
    // Read before the set is updated: a first press gives down true and held false and is sent, a
    // repeat gives true and true and is not.
    const bool held = heldKeys_.contains(usage);
    if (down) heldKeys_.insert(usage);
    else heldKeys_.remove(usage);
    // Repeats of a held key, and the release of one never sent, send nothing.
    if (down == held) return true;
    try {
        runDetached(cb_.sendGameKey(usage, down, requestId), QStringLiteral("[GameMode] key: "));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[GameMode] key:" << e.what();
    }
    return true;
}

QCoro::Task<void> GameModeModel::status(QVariantMap event) {
    // Events of earlier requests, and those arriving after the stop, are dropped.
    if (event.value(QStringLiteral("request")).toString() != QString::number(requestId) || state_ == GameModeState::off)
        co_return;
    const QString view = event.value(QStringLiteral("view")).toString();
    const bool enabledFlag = event.value(QStringLiteral("enabled")).toString() == QLatin1String("true");
    const QString reason = event.value(QStringLiteral("reason")).toString();
    // An event with a view is the automatic mode's choice: "1" is the cursor view, "2" the locked
    // one, and other texts mean undecided, which leaves the current view in place.
    if (!view.isEmpty()) {
        if (!enabledFlag || !active() || !autoMode) co_return;
        const bool undecided = view != QLatin1String("1") && view != QLatin1String("2");
        if (undecided != autoPending || reason != autoReason) {
            autoPending = undecided;
            autoReason = reason;
            notifyListeners();
        }
        if (!undecided) co_await followView(view == QLatin1String("2"));
        co_return;
    }
    if (!enabledFlag) {
        reportFailure(reason.isEmpty() ? QStringLiteral("Host 已結束相容輸入，請重新接管") : reason);
        stop();
        co_return;
    }
    // Once the host is starting, further acknowledgements are ignored, so the capture is not
    // started twice for one request.
    if (state_ == GameModeState::pending && !hostStarting) co_await acknowledge(reason);
}

// The host gets the id as text; native() accepts only reports that carry the same one.
QCoro::Task<void> GameModeModel::hostStart(bool lock, qint64 id) {
    co_await GameInputChannel(requireChannel(window_->gameInputChannel())).start(lock, QString::number(id));
}

QCoro::Task<void> GameModeModel::hostStop() { co_await callHostStop(window_->gameInputChannel()); }

QCoro::Task<void> GameModeModel::acknowledge(QString reason) {
    if (!cb_.supportedCheck() || !cb_.allowedCheck()) {
        stop();
        co_return;
    }
    ackTimer_->stop();
    inputBackend = (reason.isEmpty() ? QStringLiteral("Host 未回報輸入後端") : reason).left(kMaxText);
    const qint64 id = requestId;
    // Marks the wait for the host. stop() clears it, which is how the code below notices a run
    // that was stopped meanwhile: the request id alone would still match.
    hostStarting = true;
    auto alive = alive_;
    std::exception_ptr failure;
    try {
        co_await hostStart(lockView, id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        if (sameRun(id) && hostStarting) nativeCaptureFailed(failure);
        co_return;
    }
    if (!sameRun(id) || !hostStarting) co_return;
    hostStarting = false;
    if (!cb_.supportedCheck() || !cb_.allowedCheck()) {
        stop();
        co_return;
    }
    // Stored only now that the start has worked, and only for the ways setEnabled() would start
    // it: automatic, or the cursor view when that is chosen for connecting. A locked view picked
    // by hand is not remembered.
    if (!enabled && (autoMode || (cursorOnConnect && !lockView))) rememberEnabled(true);
    setState(lockView ? GameModeState::locked : GameModeState::cursor);
    // Tested again because the listeners called by setState() may have stopped the run.
    if (active()) renewTimer_->start(kRenewMs);
}

// Changes the view within the same request by stopping the host's capture and starting it in the
// other view. It does nothing while a mouse button is held, so a drag is not cut in two; the
// change is not queued and needs a later view event.
QCoro::Task<void> GameModeModel::followView(bool lock) {
    if (!autoMode || !active() || !cb_.allowedCheck() || switchingView || lock == lockView || !heldButtons_.isEmpty())
        co_return;
    const qint64 id = requestId;
    // Blocks pointer input and a second switch until the host has answered.
    switchingView = true;
    notifyListeners();
    auto alive = alive_;
    std::exception_ptr failure;
    try {
        co_await hostStop();
        if (!*alive) co_return;
        // The run may have ended during the wait; then the capture must not be started again.
        bool go = sameRun(id) && active() && autoMode;
        if (go && !cb_.allowedCheck()) {
            stop();
            go = false;
        }
        if (go) {
            co_await hostStart(lock, id);
            if (!*alive) co_return;
            if (sameRun(id) && active()) {
                // Set only after the host has agreed, so a failed switch leaves the old view
                // recorded.
                lockView = lock;
                // The view changes once the host holds the capture again.
                switchingView = false;
                setState(lock ? GameModeState::locked : GameModeState::cursor);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure && sameRun(id) && active()) nativeCaptureFailed(failure);
    // Reached with the flag still set when the switch did not complete. A newer run has another
    // id, and its flag is left alone.
    if (requestId == id && switchingView) {
        switchingView = false;
        notifyListeners();
    }
}

void GameModeModel::native(const QVariantMap &args) {
    if (args.value(QStringLiteral("request")).toString() != QString::number(requestId)) return;
    const QString type = args.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("stopped")) {
        // The host ended the capture by itself. That counts as a pause and not as a failure, so a
        // click can resume it.
        pause();
        return;
    }
    // Raw reports are forwarded only in the locked view, and not while the view is being switched.
    if (!active() || !lockView || switchingView || !cb_.allowedCheck()) return;
    const qint64 x = args.value(QStringLiteral("x")).toLongLong();
    const qint64 y = args.value(QStringLiteral("y")).toLongLong();
    MouseMessage msg;
    if (type == QLatin1String("down") || type == QLatin1String("up")) {
        if (x < 0 || x >= qint64(kButtonNames.size())) return;
        msg.set("type", type.toStdString());
        msg.set("buttons", kButtonNames[size_t(x)]);
    } else if (type == QLatin1String("move_rel") || type == QLatin1String("wheel")) {
        msg.set("type", type.toStdString());
        msg.set("x", std::to_string(x));
        msg.set("y", std::to_string(y));
    } else {
        return;
    }
    msg.set("game_request", std::to_string(requestId));
    // Noted before the send, so a view event that comes during it already sees the button as held.
    notePointer(msg);
    sendDetached(std::move(msg), true);
}

void GameModeModel::nativeCaptureFailed(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const MethodCallError &e) {
        // The host's "inactive" pauses the run and keeps the remembered choice; other errors go
        // through reportFailure(), which turns that choice off.
        if (e.code == QLatin1String("inactive")) {
            pause();
            return;
        }
    } catch (...) {
    }
    reportFailure(gameErrorText(error));
    stop();
}

// Keeps the pressed buttons that followView() checks, so it matters in automatic mode only.
// Messages without a button, such as moves and wheel steps, change nothing.
void GameModeModel::notePointer(const MouseMessage &message) {
    if (!autoMode || !active()) return;
    const std::string *buttons = message.get("buttons");
    const std::string *type = message.get("type");
    if (!buttons || buttons->empty() || !type) return;
    const QString name = QString::fromStdString(*buttons);
    if (*type == "down") heldButtons_.insert(name);
    else if (*type == "up") heldButtons_.remove(name);
}

void GameModeModel::rememberEnabled(bool value) {
    // Takes effect at once, even if storing it fails later; the user is then told, and the value
    // stays.
    enabled = value;
    notifyListeners();
    if (!cb_.saveEnabled) return;
    QPointer<GameModeModel> self(this);
    auto save = cb_.saveEnabled;
    runDetached(guarded([save, value] { return save(value); }, alive_,
                        [self](const QString &text) {
                            if (self && self->cb_.notify)
                                self->cb_.notify(QStringLiteral("無法儲存遊戲模式設定：") + text);
                        }),
                QStringLiteral("[GameMode] "));
}

// Does not end the run: callers follow it with stop(). The reason is kept until the next start and
// makes needsRetry() true once the state is off. The text is translated before it is cut, since a
// shortened one would no longer match.
void GameModeModel::reportFailure(const QString &text) {
    if (enabled) rememberEnabled(false);
    failureReason = userWording(text).left(kMaxText);
    notifyListeners();
    if (cb_.notify) cb_.notify(failureReason);
}

void GameModeModel::setResumeOnClick(bool value) {
    resumeOnClick = value;
    notifyListeners();
    if (cb_.onChanged) cb_.onChanged();
}

QCoro::Task<void> GameModeModel::setCursorOnConnect(bool value) {
    auto alive = alive_;
    std::exception_ptr failure;
    try {
        // Stored first, unlike the enabled choice: if storing fails, the field keeps its old
        // value. Without a store callback the value is just set.
        if (cb_.saveCursorOnConnect) co_await cb_.saveCursorOnConnect(value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        if (cb_.notify) cb_.notify(QStringLiteral("無法儲存游標設定：") + gameErrorText(failure));
        co_return;
    }
    cursorOnConnect = value;
    notifyListeners();
}

QCoro::Task<void> GameModeModel::setHideHint(bool value) {
    auto alive = alive_;
    std::exception_ptr failure;
    try {
        if (cb_.saveHideHint) co_await cb_.saveHideHint(value);
    } catch (...) {
        failure = std::current_exception();
    }
    // A disposed model also stays silent here, though its object may still exist.
    if (!*alive || disposed_) co_return;
    if (failure) {
        if (cb_.notify) cb_.notify(QStringLiteral("無法儲存提示設定：") + gameErrorText(failure));
        co_return;
    }
    hideHint = value;
    notifyListeners();
}

void GameModeModel::dispose() {
    // Must come before the flag, so that listeners still learn of the end of the run. Afterwards
    // start() refuses, and waits that check sameRun() drop their results.
    stop();
    disposed_ = true;
}

} // namespace velmora
