/*
 * Holds the signed-in account of a window and moves it between the local options, the account
 * server and the observable fields that screens follow. refreshCurrentUser() first publishes the
 * stored user, then asks the server and replaces or clears it. login() publishes a new user from
 * the answer. logOut() tells the server and ends in reset(), which empties the token, the stored
 * user and the fields. signingOut_ is set during a sign-out so that a refused request does not
 * start another, and refreshInFlight_ lets one refresh at a time reach the server.
 */
#include "models/user_model.h"

#include "generated_bridge/velmora_impl.h"
#include "models/account_sign_out.h"
#include "models/window_notices.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <memory>

namespace velmora {

namespace {

const QString kAccessToken = QStringLiteral("access_token");
const QString kUserInfo = QStringLiteral("user_info");

QString jsonText(const OrderedJson &j) {
    // Invalid UTF-8 is replaced; the default handler of dump() would throw on it.
    return QString::fromStdString(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

// The body as JSON; a body that is not JSON is reported, not thrown past here.
OrderedJson parseBody(const HttpResponse &response, QString *error) {
    OrderedJson j = OrderedJson::parse(decode_http_response(response).toStdString(), nullptr, false);
    if (j.is_discarded()) *error = QStringLiteral("the answer is not JSON");
    return j;
}

// The app's own exception types carry their text as a QString, so they are tried before the plain
// what().
QString errorText(const std::exception &e) {
    if (auto *h = dynamic_cast<const HttpError *>(&e)) return h->text();
    if (auto *r = dynamic_cast<const RequestException *>(&e)) return r->text();
    return QString::fromUtf8(e.what());
}

// Fires once when the request it waits for has ended.
class Finished : public QObject {
    Q_OBJECT
public:
    // Tells a caller that has not begun to wait that the end already came, since a signal emitted
    // earlier would be missed.
    bool done = false;
    void finish() {
        done = true;
        emit finished();
    }
signals:
    void finished();
};

} // namespace

UserModel::UserModel(WindowStores &parent) : parent_(&parent) {
    // A change of user makes the last network error stale.
    userName.subscribe(this, [this](const QString &) { networkError.set(QString()); });
}

VelmoraImpl &UserModel::core() const { return parent_->instance().core(); }
HttpService &UserModel::http() const { return parent_->instance().accountHttp(); }

QString UserModel::displayNameOrUserName() const {
    // Trimming only decides whether the display name is blank; a name that is not blank is
    // returned with its spaces.
    return displayName.value().trimmed().isEmpty() ? userName.value() : displayName.value();
}

QString UserModel::accountLabelWithHandle() const {
    const QString user = userName.value().trimmed();
    if (user.isEmpty()) return {};
    const QString display = displayName.value().trimmed();
    // Display name "Ada" with user "ada1" gives "Ada (@ada1)"; equal names are shown once.
    if (!display.isEmpty() && display != user) return display + QStringLiteral(" (@") + user + QStringLiteral(")");
    return user;
}

std::optional<OrderedJson> UserModel::getLocalUserInfo() {
    const QString text = core().mainGetLocalOption(kUserInfo);
    if (text.isEmpty()) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value, which also fails the object
    // test.
    OrderedJson j = OrderedJson::parse(text.toStdString(), nullptr, false);
    if (!j.is_object()) {
        qDebug().noquote() << QStringLiteral("Failed to get local user info \"") + text + QStringLiteral("\": ") +
                                  (j.is_discarded() ? QStringLiteral("not JSON") : QStringLiteral("not an object"));
        return std::nullopt;
    }
    return j;
}

void UserModel::updateLocalUserInfo() {
    const std::optional<OrderedJson> info = getLocalUserInfo();
    if (!info) return;
    // A missing or null field becomes an empty text, and a value of another type its JSON text, so
    // 42 reads as "42".
    auto text = [&](const char *key) {
        auto it = info->find(key);
        if (it == info->end() || it->is_null()) return QString();
        return it->is_string() ? QString::fromStdString(it->get<std::string>()) : jsonText(*it);
    };
    // The name last: screens follow it as the sign-in's signal and read the
    // rest of the user when it changes.
    displayName.set(text("display_name"));
    avatar.set(text("avatar"));
    userName.set(text("name"));
}

void UserModel::parseAndUpdateUser(const UserPayload &user) {
    displayName.set(user.displayName);
    avatar.set(user.avatar);
    isAdmin.set(user.isAdmin);
    userName.set(user.name); // last, as above
    // Not waited for: the fields above already hold the new user while the option is being
    // written.
    runDetached(core().mainSetLocalOption(kUserInfo, jsonText(user.toJson())),
                QStringLiteral("Failed to store the user: "));
}

QCoro::Task<void> UserModel::refreshCurrentUser() {
    if (core().isDisableAccount()) co_return;
    // Goes null when this model is destroyed, which tells the coroutine after a wait whether its
    // members still exist.
    QPointer<UserModel> self(this);
    networkError.set(QString());
    isServerError.set(false);
    const QString token = core().mainGetLocalOption(kAccessToken);
    // Without a token there is no user to ask for, but the address books and groups are still
    // pulled.
    if (token.isEmpty()) {
        co_await updateOtherModels();
        co_return;
    }
    // Shows the stored user at once, before the server has answered.
    updateLocalUserInfo();
    const QString url = co_await core().mainGetApiServer();
    const QString id = co_await core().mainGetMyId();
    const QString uuid = co_await core().mainGetUuid();
    // Tested after the waits above, because another refresh may have started during them. Nothing
    // suspends between this test and setting the flag, so two calls cannot both pass.
    if (!self || refreshInFlight_) co_return;
    refreshInFlight_ = true;
    OrderedJson body = OrderedJson::object();
    body["id"] = id.toStdString();
    body["uuid"] = uuid.toStdString();
    const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                              {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
    QString failure;
    try {
        auto sent =
            http().sendRequest(url + QStringLiteral("/api/currentUser"), HttpMethod::post, headers, jsonText(body));
        HttpResponse response;
        try {
            response = co_await sent;
        } catch (const std::exception &e) {
            // Only a failed request lands here; it is thrown on so that the outer handler logs it
            // with the other failures.
            if (self) networkError.set(errorText(e));
            throw;
        }
        if (!self) co_return;
        // A 401 signs out with a notice and also resets the address books and groups; a 400 clears
        // just the token and the user.
        if (response.statusCode == 401) {
            auto signingOut = signOutRefusedAccount(*parent_);
            co_await signingOut;
        } else if (response.statusCode == 400) {
            auto resetting = reset(false);
            co_await resetting;
        } else {
            QString parseError;
            const OrderedJson answer = parseBody(response, &parseError);
            const bool object = answer.is_object();
            // A non-null error field is tested before the status, so even a 200 answer that
            // carries one fails and leaves the current user in place.
            if (object && answer.contains("error") && !answer["error"].is_null()) {
                isServerError.set(true);
                const auto &e = answer["error"];
                throw HttpError(e.is_string() ? QString::fromStdString(e.get<std::string>()) : jsonText(e));
            }
            // Only a 200 answer names the user: an error page never signs anyone in or out.
            if (response.statusCode != 200)
                throw HttpError(QStringLiteral("HTTP ") + QString::number(response.statusCode));
            if (!parseError.isEmpty()) throw HttpError(parseError);
            parseAndUpdateUser(UserPayload::fromJson(answer));
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to refreshCurrentUser: ") + failure;
        if (networkError.value().isEmpty()) networkError.set(failure);
    }
    // Cleared before the pulls below, so a new refresh can start while they run.
    refreshInFlight_ = false;
    co_await updateOtherModels();
}

QCoro::Task<LoginResponse> UserModel::login(LoginRequest request) {
    const QString url = co_await core().mainGetApiServer();
    request.deviceInfo = core().mainGetLoginDeviceInfo();
    auto sent = http().sendRequest(url + QStringLiteral("/api/login"), HttpMethod::post, std::nullopt,
                                   jsonText(request.toJson()));
    const HttpResponse response = co_await sent;
    QString parseError;
    const OrderedJson answer = parseBody(response, &parseError);
    // An answer that is no JSON object fails here whatever its status, for instance an HTML error
    // page; the toast then shows the status, which the exception does not carry.
    if (parseError.isEmpty() && !answer.is_object()) parseError = QStringLiteral("the answer is not a JSON object");
    if (!parseError.isEmpty()) {
        qDebug().noquote() << QStringLiteral("login: jsonDecode resp body failed: ") + parseError;
        if (WindowNotices *notices = parent_->notices(); response.statusCode != 200 && notices) {
            ToastOptions toast;
            toast.error = true;
            notices->showToast(QStringLiteral("HTTP ") + QString::number(response.statusCode), toast);
        }
        throw HttpError(parseError);
    }
    auto errorOf = [&]() -> std::optional<QString> {
        auto it = answer.find("error");
        if (it == answer.end() || it->is_null()) return std::nullopt;
        return it->is_string() ? QString::fromStdString(it->get<std::string>()) : jsonText(*it);
    };
    // The exception keeps the HTTP status for a failed request, while an error inside a 200 answer
    // is thrown with code 0.
    if (response.statusCode != 200) throw RequestException(response.statusCode, errorOf().value_or(QString()));
    if (auto e = errorOf()) throw RequestException(0, *e);
    co_return getLoginResponseFromAuthBody(answer);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const OrderedJson &body) {
    LoginResponse response;
    try {
        response = LoginResponse::fromJson(body);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("login: jsonDecode LoginResponse failed: ") + QString::fromUtf8(e.what());
        throw;
    }
    // Other response types, or one lacking the token or the user, go back to the caller without
    // changing the user. The token itself is not stored here; it stays in the returned response.
    if (response.type == QLatin1String("access_token") && response.accessToken && response.user)
        parseAndUpdateUser(*response.user);
    return response;
}

QCoro::Task<OrderedJson> UserModel::queryOidcLoginOptions() {
    const QString url = (co_await core().mainGetApiServer()).trimmed();
    if (url.isEmpty()) co_return OrderedJson::array();
    auto sent = http().sendRequest(url + QStringLiteral("/api/login-options"), HttpMethod::get);
    const HttpResponse response = co_await sent;
    if (response.statusCode < 200 || response.statusCode > 299)
        throw RequestException(response.statusCode, QStringLiteral("Request failed"));
    QString parseError;
    const OrderedJson list = parseBody(response, &parseError);
    if (!parseError.isEmpty()) throw HttpError(parseError);
    if (!list.is_array()) throw PayloadTypeError("type error: the provider list is not a list");
    // Checking every item first lets the loops below read each one as a string without a type
    // error.
    for (const auto &item : list)
        if (!item.is_string()) throw PayloadTypeError("type error: a provider is not a text");
    for (const auto &item : list) {
        const std::string text = item.get<std::string>();
        // The first entry with this 12-character prefix holds a whole JSON list after it, which is
        // returned as it is; plain "oidc/" entries are then ignored.
        if (text.rfind("common-oidc/", 0) == 0) {
            OrderedJson rest = OrderedJson::parse(text.substr(12), nullptr, false);
            if (!rest.is_array()) throw PayloadTypeError("type error: the common provider list is not a list");
            co_return rest;
        }
    }
    OrderedJson out = OrderedJson::array();
    for (const auto &item : list) {
        const std::string text = item.get<std::string>();
        // "oidc/example" becomes an object whose name is "example"; entries with other prefixes
        // are skipped.
        if (text.rfind("oidc/", 0) == 0) out.push_back({{"name", text.substr(5)}});
    }
    co_return out;
}

QCoro::Task<void> UserModel::logOut(std::optional<QString> apiServer) {
    QPointer<UserModel> self(this);
    // Set before the first wait, so a request refused while the logout is under way does not
    // trigger a second sign-out.
    signingOut_ = true;
    QString tag;
    // A loading dialog that cannot be shown must not stop the sign-out; the tag then stays empty
    // and nothing is dismissed at the end.
    try {
        if (WindowNotices *notices = parent_->notices()) tag = notices->showLoading(QStringLiteral("Waiting"));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("logOut: no loading dialog: ") + QString::fromUtf8(e.what());
    }
    QString url;
    if (apiServer) url = *apiServer;
    else url = co_await core().mainGetApiServer();
    if (!self) co_return;
    const QString id = co_await core().mainGetMyId();
    const QString uuid = co_await core().mainGetUuid();
    if (!self) co_return;
    OrderedJson body = OrderedJson::object();
    body["id"] = id.toStdString();
    body["uuid"] = uuid.toStdString();
    HttpHeaders headers = getHttpHeaders(core());
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // The request runs on by itself; the sign-out waits for it 2 s at most.
    auto finished = std::make_shared<Finished>();
    // Everything comes in as a parameter because parameters are copied into the coroutine's frame,
    // while captures would die with the lambda object. The shared Finished likewise outlives a
    // logOut() that has stopped waiting.
    auto request = [](HttpService *http, QString target, HttpHeaders h, QString text,
                      std::shared_ptr<Finished> done) -> QCoro::Task<void> {
        try {
            auto sent = http->sendRequest(std::move(target), HttpMethod::post, std::move(h), std::move(text));
            co_await sent;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("request /api/logout failed: err=") + errorText(e);
        }
        // Reached after a failure too, so a failed request ends the wait at once.
        done->finish();
    };
    runDetached(request(&http(), url + QStringLiteral("/api/logout"), headers, jsonText(body), finished),
                QStringLiteral("request /api/logout failed: err="));
    // The task starts running when it is called and may already be over here; waiting for its
    // signal would then cost the full 2 s.
    if (!finished->done) {
        auto waited = qCoro(finished.get(), &Finished::finished, std::chrono::milliseconds(2000));
        const auto result = co_await waited;
        // A timeout is only logged: the local sign-out below goes ahead without the server's
        // answer.
        if (!result) qDebug().noquote() << QStringLiteral("request /api/logout failed: err=timed out after 2 s");
    }
    if (!self) co_return;
    auto resetting = reset(true);
    co_await resetting;
    if (WindowNotices *notices = self ? parent_->notices() : nullptr; notices && !tag.isEmpty())
        notices->dismissByTag(tag);
}

QCoro::Task<void> UserModel::reset(bool resetOther) {
    QPointer<UserModel> self(this);
    // Stays set until the fields are empty, also when reset() is called directly and not through
    // logOut().
    signingOut_ = true;
    auto clearToken = core().mainSetLocalOption(kAccessToken, QString());
    co_await clearToken;
    auto clearUser = core().mainSetLocalOption(kUserInfo, QString());
    co_await clearUser;
    if (!self) co_return;
    if (resetOther) {
        auto books = parent_->abModel.reset();
        co_await books;
        auto groups = parent_->groupModel.reset();
        co_await groups;
    }
    if (!self) co_return;
    userName.set(QString());
    displayName.set(QString());
    avatar.set(QString());
    signingOut_ = false;
}

QCoro::Task<void> signOutRefusedAccount(WindowStores &stores) {
    // A request still under way when the first refusal signed out has
    // nobody left to sign out.
    UserModel &user = stores.userModel;
    // The flag covers a sign-out still running, the empty token one that has finished. As the test
    // comes before the toast, several refusals in a row show one message.
    if (user.signingOut() || stores.abModel.core().mainGetLocalOption(kAccessToken).isEmpty()) co_return;
    stores.abModel.showErrorToast(
        stores.abModel.tr(QStringLiteral("signed out: the account server refused the saved sign-in")));
    auto resetting = user.reset(true);
    co_await resetting;
}

QCoro::Task<void> UserModel::updateOtherModels() {
    // QCoro tasks start when called, so both pulls are under way before the first is awaited.
    auto books = parent_->abModel.pullAb(ForcePullAb::listAndCurrent);
    auto groups = parent_->groupModel.pull();
    co_await books;
    co_await groups;
}

} // namespace velmora

#include "user_model.moc"
