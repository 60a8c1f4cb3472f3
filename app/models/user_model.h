// The account on the account (API) server: who is signed in, the display
// data of that user, and the error of the last account request. Owns the
// server's user requests: sign-in, current user, sign-out and the list of
// identity providers. The sign-in that survives a restart is kept by the
// core as the local options "access_token" and "user_info".
#pragma once

#include "models/account_payloads.h"
#include "platform/rx.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class HttpService;
class VelmoraImpl;
class WindowStores;

class UserModel : public QObject {
    Q_OBJECT
public:
    explicit UserModel(WindowStores &parent);

    Rx<QString> userName;
    Rx<QString> displayName;
    Rx<QString> avatar;
    Rx<bool> isAdmin{false};
    Rx<QString> networkError;
    // The last refresh failed because the server's answer held an error.
    Rx<bool> isServerError{false};

    bool isLogin() const { return !userName.value().isEmpty(); }
    QString displayNameOrUserName() const;
    // "Ann (@ann01)", or the user name alone when the display name adds nothing.
    QString accountLabelWithHandle() const;
    // True while a current-user request runs: a second refresh then returns at once.
    bool refreshInFlight() const { return refreshInFlight_; }
    // From the start of a sign-out until the account is forgotten: a 401 of
    // a request still under way then has nothing more to end.
    bool signingOut() const { return signingOut_; }

    // Re-reads the signed-in user from the server. 401 signs out and clears
    // the books and devices; 400 signs out only; any other failure keeps
    // the sign-in and shows itself in networkError.
    QCoro::Task<void> refreshCurrentUser();
    // Sends a sign-in request. Throws RequestException for an error answer.
    QCoro::Task<LoginResponse> login(LoginRequest request);
    // Reads a sign-in answer; a signed-in answer with a user applies it.
    LoginResponse getLoginResponseFromAuthBody(const OrderedJson &body);
    // The identity providers the server offers, as option objects ({"name", "icon"}).
    QCoro::Task<OrderedJson> queryOidcLoginOptions();
    // Signs out on the server (waiting at most 2 s) and forgets the account locally.
    QCoro::Task<void> logOut(std::optional<QString> apiServer = {});
    // Forgets the account locally; with resetOther also the books and devices.
    QCoro::Task<void> reset(bool resetOther = false);
    // Re-pulls the books and the accessible devices (each skips when nobody is signed in).
    QCoro::Task<void> updateOtherModels();
    // The stored user object ("user_info"), or none.
    std::optional<OrderedJson> getLocalUserInfo();

private:
    VelmoraImpl &core() const;
    HttpService &http() const;
    void updateLocalUserInfo();
    void parseAndUpdateUser(const UserPayload &user);

    WindowStores *parent_;
    bool refreshInFlight_ = false;
    bool signingOut_ = false;
};

} // namespace velmora
