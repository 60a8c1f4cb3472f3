// The incoming side of one window: this computer's id, the one-time password
// and its policy as the home page and the security settings show them, the
// incoming service's status and, in the connection-manager process, the
// incoming connections with one tab each. Every session bundle has one; the
// one that matters is the window's global bundle's.
#pragma once

#include "platform/clock.h"
#include "platform/rx.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class AppInstance;
class FFI;
class VelmoraImpl;

// The service-stopped flag the home page registers under "stop-service"; the
// server model keeps it equal to the main option "stop-service".
struct ServiceStoppedFlag : Rx<bool> {
    using Rx<bool>::Rx;
    static QString tag() { return QStringLiteral("stop-service"); }
};

enum class ClientType { remote, file, camera, terminal, portForward };

// One incoming connection as the core reports it. The JSON form is shared
// with the core: exactly these keys, in this order.
struct Client {
    qint64 id = 0;
    bool authorized = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    QString portForward;
    QString name;
    QString avatar;
    QString peerId;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool blockInput = false;
    bool privacyMode = false;
    bool disconnected = false;
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    // Chat messages and transfer-log rows the operator has not seen; the
    // tab's badge. Shared, so that a copy of the record counts the same.
    std::shared_ptr<Rx<int>> unreadCount = std::make_shared<Rx<int>>(0);

    // File before camera before terminal before port forward; else remote.
    ClientType type() const;
    // Throws std::runtime_error naming the key that is missing or of another
    // type; "is_terminal", "avatar" and "privacy_mode" may be absent.
    static Client fromJson(const nlohmann::ordered_json &json);
    static Client fromJsonText(const QString &text);
    nlohmann::ordered_json toJson() const;
};

// Whether the connection chats with the operator (a remote-desktop or camera
// connection); only such a one takes its peer's chat thread.
bool takesChatThread(const Client &client);

// "LOGIN" and the decimal id: the tag of a connection's login dialog.
QString getLoginDialogTag(qint64 id);

// What the connection-manager window does for the model; set by that
// window's start-up, unset in every other window.
struct CmWindowControl {
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void()> close;
    std::function<void()> minimize;
    std::function<void()> toFront;
};

// One tab of the connection manager: key the client's decimal id, label its
// name. Tab i shows client i.
struct ClientTab {
    QString key;
    QString label;
};

class ServerModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 500;
    // Polls the core at once (when its options are synced) and every 500 ms.
    explicit ServerModel(FFI &owner, std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~ServerModel() override;

    // The poll runs on this clock from now on (a hand-driven one in tests).
    void setClock(std::shared_ptr<UiClock> clock);
    // A closed session bundle's model polls no more.
    void stopPolling();
    bool polling() const;

    bool showElevation = false;
    bool hideCm = false;
    qint64 statusNum = 0;
    bool allowNumericOneTimePassword = false;
    QString approveMode;
    qint64 emptyTickCount = 0;
    // The own id as the core gives it (the home page groups its digits);
    // "Generating ..." until the first read.
    QString serverId;
    QString oneTimePasswordText;
    std::vector<Client> clients;
    std::vector<ClientTab> tabs;
    int selectedTab = -1;
    bool cmHiddenTimerPending() const { return cmHiddenTimer_ != nullptr; }
    void cancelCmHiddenTimer();

    QString verificationMethod() const;
    QString temporaryPasswordLength() const;
    // Whether the one-time password is offered: neither click approval nor
    // only the permanent password.
    bool showOneTimeControls() const;

    // The connection-manager window's part; see CmWindowControl.
    void setCmWindowControl(CmWindowControl control) { cm_ = std::move(control); }
    bool inCmProcess() const { return bool(cm_.hide); }
    // The connection-manager window shown again, or brought to the front;
    // nothing in other windows.
    void showCmWindow() {
        if (cm_.show) cm_.show();
    }
    void cmWindowToFront() {
        if (cm_.toFront) cm_.toFront();
    }

    // ---- security settings ----
    QCoro::Task<void> setVerificationMethod(QString method);
    QCoro::Task<void> setTemporaryPasswordLength(QString length);
    QCoro::Task<void> setApproveMode(QString mode);
    QCoro::Task<void> switchAllowNumericOneTimePassword();

    // ---- refresh and service ----
    QCoro::Task<void> pollTick();
    QCoro::Task<void> updatePasswordModel();
    QCoro::Task<void> startService();
    QCoro::Task<void> updateClientState();

    // ---- events (the session dispatcher calls them) ----
    void addConnection(const QString &clientText);
    void onClientRemove(const QString &idText, const QString &closeText);
    void updateVoiceCallState(const QString &clientText);
    void setShowElevation(bool show);

    // ---- connections ----
    void jumpTo(qint64 connId);
    void sendLoginResponse(const Client &client, bool accept);
    QCoro::Task<void> closeAll();
    int indexOf(qint64 id) const;

signals:
    void changed();
    // A tab was selected (also an existing one again).
    void tabSelected(int index);

private:
    void notify() { emit changed(); }
    void addTab(const Client &client);
    void selectTab(int index);
    void removeAt(int index);
    void startPollTimer();
    QCoro::Task<void> sendLoginResponseTask(qint64 id, bool accept);
    VelmoraImpl &core() const;

    QPointer<FFI> owner_;
    AppInstance *instance_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> pollTimer_;
    std::vector<std::unique_ptr<UiTimer>> hideTimers_;
    UiTimer *cmHiddenTimer_ = nullptr; // the last of hideTimers_ while it is pending
    CmWindowControl cm_;
    QString verificationMethod_;
    QString temporaryPasswordLength_;
    // Nothing of the model outlives it: detached work checks this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
