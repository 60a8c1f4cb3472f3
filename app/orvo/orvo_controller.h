// The member portal's state object of a window: who is signed in, the
// member's computers and their session states, the texts the portal shows
// and the operations that change them. Every operation is bound to the
// sign-in generation current when it started: a result that arrives after a
// sign-out or a new sign-in changes nothing.
#pragma once

#include "orvo/orvo_api.h"
#include "orvo/orvo_inline_qr.h"
#include "orvo/orvo_session_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class OrvoController : public QObject {
    Q_OBJECT
public:
    // From an operation object ({"op": ..., ...}) to the core's answer.
    using Bridge = std::function<QString(const nlohmann::ordered_json &op)>;

    // clock: the one QR sign-ins count their time on.
    OrvoController(std::unique_ptr<OrvoApi> api, MacOrvoSessionStore store, Bridge bridge,
                   std::shared_ptr<UiClock> clock = makeQtUiClock(), QObject *parent = nullptr);
    ~OrvoController() override;

    // Restores a remembered sign-in (at start); an outage shows the
    // remembered computers.
    QCoro::Task<void> restore();
    // Signs in by e-mail (a text with "@") or phone and password.
    QCoro::Task<void> login(QString account, QString password, bool remember);
    // Signs in by a QR code scanned with the phone; a call while a code is
    // shown starts over and retires the shown code at the service.
    QCoro::Task<void> loginWithInlineQr(bool remember);
    // Stops a QR sign-in and cancels a proof whose retirement is unconfirmed.
    void cancelLineLogin(bool notify = true);
    QCoro::Task<void> refresh(bool silent = false);
    // Reads the local states of the member's sessions from the core.
    void readSessions();
    QCoro::Task<void> logout();

    OrvoApi &api() { return *api_; }
    // The running QR sign-in, or null.
    const OrvoInlineQr *inlineQr() const { return inlineQr_.get(); }
    const std::optional<OrvoQrProof> &pendingQrProof() const { return pendingQrProof_; }
    bool errorFromQr() const { return errorFromQr_; }
    bool loading() const { return loading_; }
    bool signedIn() const { return signedIn_; }
    bool remember() const { return remember_; }
    const QString &account() const { return account_; }
    const QString &error() const { return error_; }
    const QString &notice() const { return notice_; }
    const std::optional<QString> &supportCode() const { return supportCode_; }
    // The member's computer rows (a JSON list).
    const nlohmann::ordered_json &computers() const { return computers_; }
    const QString &generation() const { return generation_; }
    const std::optional<bool> &serviceReachable() const { return serviceReachable_; }
    const std::optional<QDateTime> &syncedAt() const { return syncedAt_; }
    // computerId → "disconnected", "connecting", "authenticating" or "connected".
    const std::map<qint64, QString> &sessionStates() const { return sessionStates_; }
    bool sessionStatesKnown() const { return sessionStatesKnown_; }

signals:
    void changed();

private:
    using SignInAction = std::function<QCoro::Task<void>()>;
    QCoro::Task<void> signIn(bool remember, SignInAction action, std::shared_ptr<OrvoInlineQr> qr = nullptr);
    QCoro::Task<void> load(QString g);
    QCoro::Task<void> refreshWith(bool silent, std::optional<nlohmann::ordered_json> saved);
    void save();
    void clear(bool clearSaved = true);
    void failure(std::exception_ptr e, bool fromQr = false);
    void setError(const std::exception_ptr &e);
    static QString newGeneration();

    std::unique_ptr<OrvoApi> api_;
    MacOrvoSessionStore store_;
    Bridge bridge_;
    std::shared_ptr<UiClock> clock_;
    std::shared_ptr<OrvoInlineQr> inlineQr_;
    std::optional<OrvoQrProof> pendingQrProof_;
    bool errorFromQr_ = false;
    bool loading_ = false;
    bool signedIn_ = false;
    bool remember_ = false;
    QString account_;
    QString error_;
    QString notice_;
    std::optional<QString> supportCode_;
    nlohmann::ordered_json computers_ = nlohmann::ordered_json::array();
    QString generation_;
    std::optional<bool> serviceReachable_;
    std::optional<QDateTime> syncedAt_;
    std::map<qint64, QString> sessionStates_;
    bool sessionStatesKnown_ = false;
};

} // namespace velmora
