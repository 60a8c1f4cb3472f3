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
#include <set>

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

    // The dashboard's actions on one computer. Each works only while the
    // member is signed in, fails with an OrvoError the dialogs show, and
    // signs out on a 401.
    //
    // Has the service check and repair the computer's remote program,
    // polling its steps every 5 s for at most 600 s; progress gets each text
    // to show. Completes once the repair succeeded and the list was reloaded.
    QCoro::Task<void> repairConnection(qint64 computerId, std::function<void(const QString &)> progress);
    // A hardware restart; answers the notice to show.
    QCoro::Task<QString> reboot(qint64 computerId);
    // The member's own name for the computer (blank: the service's default);
    // account is the one the editor was opened for.
    QCoro::Task<void> renameComputer(qint64 computerId, QString alias, QString account);
    // One page of ten "orders" or "renewals" into memberRows and memberTotal;
    // ignored during a load and for any other kind.
    QCoro::Task<void> loadMember(QString kind, int page = 1);

    // How a grant is asked for (see authorize).
    struct AuthorizeOptions {
        // Whether the caller still wants the result; none: always.
        std::function<bool()> allowed;
        // The sign-in generation the caller works for; none: the current one.
        std::optional<QString> generation;
        // Progress texts (the retry notices).
        std::function<void(const QString &)> progress;
        // The error as caught reaches the caller instead of a false result.
        bool propagateError = false;
        // A member session to re-authorise; none opens a new tab.
        QString session;
    };
    // Asks the service for access to the computer, has the core grant it and
    // opens its tab (or, with a session, gives that session new credentials).
    // True when a tab opened or the session was re-authorised.
    QCoro::Task<bool> authorize(qint64 computerId, AuthorizeOptions options);
    QCoro::Task<bool> authorize(qint64 computerId) { return authorize(computerId, AuthorizeOptions{}); }
    // A launch token for a file transfer to the computer of a member session,
    // empty when refused.
    QCoro::Task<QString> authorizeFileDrop(QString session, QString peerId);
    // Where granted computers open: (peer id, launch token, label) → whether
    // a tab opened. The main window's member workspace sets it.
    using TabOpener = std::function<bool(const QString &peerId, const QString &token, const QString &label)>;
    void setTabOpener(TabOpener opener) { tabOpener_ = std::move(opener); }
    bool hasTabOpener() const { return bool(tabOpener_); }
    // The core's answer to a member operation.
    QString bridge(const nlohmann::ordered_json &op) { return bridge_(op); }

    // The member tabs of the window, as the member work of a sign-in sees them.
    class MemberTabs {
    public:
        virtual ~MemberTabs() = default;
        // The sign-in changed: its member tabs and transfers end, and no
        // member session reconnects by itself any more.
        virtual void endMemberWork() = 0;
        // Sessions of member tabs that have not shown their first picture.
        virtual QStringList sessionsAwaitingFirstImage() = 0;
        // The computer was restarted: its open sessions wait for a first
        // picture again and reconnect.
        virtual void restartComputer(qint64 computerId) = 0;
    };
    // The main window's workspace sets this (and clears it when it goes).
    void setMemberTabs(MemberTabs *tabs) { memberTabs_ = tabs; }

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
    // The computer a connect started from the dashboard is for.
    const std::optional<qint64> &authorizingComputer() const { return authorizingComputer_; }
    // Computers with a repair running.
    const std::set<qint64> &repairing() const { return repairing_; }
    // Member sessions being re-authorised.
    const std::set<QString> &reauthorizing() const { return reauthorizing_; }
    // The records view's page: loading flag, error, rows, 1-based page and
    // the service's total row count.
    bool memberLoading() const { return memberLoading_; }
    const QString &memberError() const { return memberError_; }
    const nlohmann::ordered_json &memberRows() const { return memberRows_; }
    int memberPage() const { return memberPage_; }
    qint64 memberTotal() const { return memberTotal_; }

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
    void openComputer(const QString &peerId, const QString &token);
    // The failure of a connect as the member sees it.
    void grantFailure(std::exception_ptr e, bool newTab);
    // Whether the sign-in of generation g still stands.
    bool current(const QString &g) const { return generation_ == g && signedIn_; }
    // The row of a computer in the list, or null.
    const nlohmann::ordered_json *row(qint64 computerId) const;
    // A 401 of an action started under generation g signs out.
    void actionFailure(const std::exception_ptr &e, const QString &g);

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
    std::optional<qint64> authorizingComputer_;
    std::set<qint64> repairing_;
    std::set<QString> reauthorizing_;
    bool memberLoading_ = false;
    QString memberError_;
    nlohmann::ordered_json memberRows_ = nlohmann::ordered_json::array();
    int memberPage_ = 1;
    qint64 memberTotal_ = 0;
    TabOpener tabOpener_;
    MemberTabs *memberTabs_ = nullptr;
};

// The launch token of a grant answer; a refusal ("{...}") throws OrvoError.
QString orvoCheckedGrant(const QString &answer);

} // namespace velmora
