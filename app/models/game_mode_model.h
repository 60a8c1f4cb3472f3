// Game-input mode of one session: the host captures the local mouse and
// reports raw movement, wheel steps and buttons over the window's game-input
// channel; the model forwards them and the keys to the peer, tagged with the
// current game request. The peer acknowledges every start first, and in the
// automatic view decides between the locked and the cursor view itself.
#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class GameModeModel;
class HostChannel;
class MouseMessage;

enum class GameModeState { off, pending, cursor, locked };

// What the sessions of one window share: the game-input channel to the host,
// the one model that holds it, and the handler of the host's calls.
class GameModeWindow : public std::enable_shared_from_this<GameModeWindow> {
public:
    virtual ~GameModeWindow() = default;

    // The window's game-input channel; null where the host gives none.
    virtual HostChannel *gameInputChannel() = 0;
    virtual UiClock &clock() = 0;
    // Wall time in microseconds: the stamp of a new request.
    virtual qint64 nowMicros() const;

    GameModeModel *channelOwner() const { return owner_; }
    bool handlerInstalled() const { return handlerInstalled_; }

    // The window's state in the instance registry, made on first use.
    static std::shared_ptr<GameModeWindow> of(AppInstance &instance);

private:
    friend class GameModeModel;
    void installHandler();

    GameModeModel *owner_ = nullptr;
    bool handlerInstalled_ = false;
};

class GameModeModel : public QObject {
    Q_OBJECT
public:
    // Given once by the input model.
    struct Callbacks {
        std::function<bool()> supportedCheck;
        std::function<bool()> autoViewCheck;
        std::function<bool()> allowedCheck;
        // Sends a message to the peer; the mode's own commands undecorated.
        std::function<QCoro::Task<void>(MouseMessage)> sendCommand;
        std::function<QCoro::Task<void>(int usage, bool down, qint64 request)> sendGameKey;
        std::function<void()> onStarting;
        std::function<void()> onChanged;
        // Shows the mode's toast; the text after its prefix.
        std::function<void(const QString &)> notify;
        // Store the remembered choices.
        std::function<QCoro::Task<void>(bool)> saveEnabled;
        std::function<QCoro::Task<void>(bool)> saveCursorOnConnect;
        std::function<QCoro::Task<void>(bool)> saveHideHint;
    };

    GameModeModel(std::shared_ptr<GameModeWindow> window, Callbacks callbacks, bool hideHint = false,
                  QObject *parent = nullptr);
    ~GameModeModel() override;

    GameModeState state() const { return state_; }

    // Settings and facts of the run.
    bool lockView = true;
    bool lowLatency = true;
    bool autoMode = false;
    bool cursorOnConnect = false;
    bool enabled = false;
    bool hideHint = false;
    bool resumeOnClick = true;
    bool introConfirmed = false;
    bool paused = false;
    bool hostStarting = false;
    bool switchingView = false;
    bool autoPending = false;
    QString autoReason;
    QString inputBackend;
    QString failureReason;
    qint64 requestId = 0;
    const QSet<int> &heldKeys() const { return heldKeys_; }
    const QSet<QString> &heldButtons() const { return heldButtons_; }
    bool disposed() const { return disposed_; }
    bool ackWaiting() const { return ackTimer_ && ackTimer_->isActive(); }
    bool renewing() const { return renewTimer_ && renewTimer_->isActive(); }

    // The peer takes game input from this client; the session may drive it;
    // the peer chooses the view itself.
    bool supported() const { return cb_.supportedCheck && cb_.supportedCheck(); }
    bool allowed() const { return cb_.allowedCheck && cb_.allowedCheck(); }
    bool autoViewSupported() const { return cb_.autoViewCheck && cb_.autoViewCheck(); }

    bool busy() const { return state_ != GameModeState::off; }
    bool active() const { return state_ == GameModeState::cursor || state_ == GameModeState::locked; }
    bool capturesMouse() const { return lockView && active(); }
    bool blocksPointer() const {
        return capturesMouse() || (paused && !disposed_) || switchingView || state_ == GameModeState::pending;
    }
    bool needsRetry() const {
        return state_ == GameModeState::off && !(paused && !disposed_) && !failureReason.isEmpty();
    }

    QCoro::Task<void> start();
    void stop();
    void pause();
    bool resumeFromClick();
    void toggleView();
    QCoro::Task<void> selectMode(bool lock);
    QCoro::Task<void> selectAuto();
    QCoro::Task<void> setEnabled(bool on);
    void restoreEnabled(bool enabledChoice, bool cursor);
    void configure(std::optional<bool> lock, std::optional<bool> latency);
    bool key(int usage, bool down, bool alt, bool ctrl, bool shift);
    // A "game_mode" event of the core (its fields as texts).
    QCoro::Task<void> status(QVariantMap event);
    void notePointer(const MouseMessage &message);
    void setResumeOnClick(bool value);
    QCoro::Task<void> setCursorOnConnect(bool value);
    QCoro::Task<void> setHideHint(bool value);
    void dispose();

    // The longest failure or back-end text kept and shown.
    static constexpr int kMaxText = 240;

signals:
    // Any field or the state changed.
    void changed();

private:
    friend class GameModeWindow;
    void setState(GameModeState state);
    void reportFailure(const QString &text);
    void rememberEnabled(bool value);
    // A call of the host's over the channel: "input" with its map.
    void native(const QVariantMap &args);
    void nativeCaptureFailed(const std::exception_ptr &error);
    QCoro::Task<void> followView(bool lock);
    QCoro::Task<void> sendStartCommand(qint64 id);
    QCoro::Task<void> acknowledge(QString reason);
    QCoro::Task<void> hostStart(bool lock, qint64 id);
    QCoro::Task<void> hostStop();
    MouseMessage command(const char *mode) const;
    void sendDetached(MouseMessage message, bool stopOnFailure);
    void startRenewals();
    void notifyListeners();
    bool sameRun(qint64 id) const { return !disposed_ && requestId == id; }

    std::shared_ptr<GameModeWindow> window_;
    Callbacks cb_;
    GameModeState state_ = GameModeState::off;
    QSet<int> heldKeys_;
    QSet<QString> heldButtons_;
    std::unique_ptr<UiTimer> ackTimer_;
    std::unique_ptr<UiTimer> renewTimer_;
    bool viewChordLatched_ = false;
    bool pauseChordLatched_ = false;
    bool disposed_ = false;
    // Ends with the model: coroutines still running check it after each wait.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The text of a caught error as the mode shows it: a host error's message
// (its code when it has none), any other error's text.
QString gameErrorText(const std::exception_ptr &error);

} // namespace velmora
