// The member portal's state object of a window: who is signed in, the
// member's computers and their session states, the texts the portal shows
// and the operations that change them. Every operation is bound to the
// sign-in generation current when it started: a result that arrives after a
// sign-out or a new sign-in changes nothing.
#pragma once

#include "orvo/orvo_api.h"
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

    OrvoController(std::unique_ptr<OrvoApi> api, MacOrvoSessionStore store, Bridge bridge, QObject *parent = nullptr);
    ~OrvoController() override;

    // Restores a remembered sign-in (at start); an outage shows the
    // remembered computers.
    QCoro::Task<void> restore();
    // Signs in by e-mail (a text with "@") or phone and password.
    QCoro::Task<void> login(QString account, QString password, bool remember);
    QCoro::Task<void> refresh(bool silent = false);
    // Reads the local states of the member's sessions from the core.
    void readSessions();
    QCoro::Task<void> logout();

    OrvoApi &api() { return *api_; }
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
    QCoro::Task<void> signIn(bool remember, SignInAction action);
    QCoro::Task<void> load(QString g);
    QCoro::Task<void> refreshWith(bool silent, std::optional<nlohmann::ordered_json> saved);
    void save();
    void clear(bool clearSaved = true);
    void failure(std::exception_ptr e);
    void setError(const std::exception_ptr &e);
    static QString newGeneration();

    std::unique_ptr<OrvoApi> api_;
    MacOrvoSessionStore store_;
    Bridge bridge_;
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
