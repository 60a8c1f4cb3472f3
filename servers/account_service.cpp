/*
 * Signs accounts in and out, by password with an optional second step or through a provider page
 * in the browser, and sets up the service's routes. An account is an index into data_["accounts"].
 * A password sign-in yields a token at once or leaves a secret in secrets_, which a second login
 * call redeems with a code. A provider sign-in leaves an entry in attempts_, which the browser
 * decides and the client collects by polling. These paths end in signedIn, whose token
 * accountOfToken later turns back into the account. mu_ guards both maps and loginOptions_.
 */
#include "account_service.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::servers {
namespace {

using nlohmann::json;

// Compares without stopping at the first difference.
bool sameSecret(const std::string &given, const std::string &stored) {
    // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both
    // strings.
    return given.size() == stored.size() && CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
}

std::string textOf(const json &j, const char *key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

constexpr const char *kTooManyTries = "Too many wrong tries, please wait a minute and try again";

// Works in one pass, so an ampersand it adds is not escaped again. The double quote is covered
// because providerPage puts the result inside a double-quoted attribute.
std::string htmlEscape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

void AccountService::reply(httplib::Response &res, int status, const json &body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void AccountService::error(httplib::Response &res, int status, const std::string &text) {
    reply(res, status, {{"error", text}});
}

std::string AccountService::bearerOf(const httplib::Request &req) {
    return bearerToken(req.get_header_value("Authorization"));
}

std::string AccountService::refusalBody(int, const std::string &reason) const { return json{{"error", reason}}.dump(); }

// signInLife_ is at least one second, since with zero or less dropExpired would forget a secret or
// a provider sign-in as soon as it was made.
AccountService::AccountService(AccountServiceOptions options)
    : LoopbackService(std::move(options.tls)), simPeersPath_(std::move(options.simPeersPath)),
      data_(std::move(options.data)), tokens_(options.tokenSeconds), signInLife_(std::max(1, options.signInSeconds)),
      wrongTries_(options.lockoutSeconds) {
    // From here on data_ is an object with an accounts array. userOf and others index it without
    // checking, and on a const json a missing key would be undefined behaviour.
    if (!data_.is_object()) data_ = json::object();
    if (!data_.contains("accounts") || !data_["accounts"].is_array()) data_["accounts"] = json::array();
    loginOptions_ = data_.contains("login_options") && data_["login_options"].is_array() ? data_["login_options"]
                                                                                         : json::array({"oidc/demo"});
    post("/api/login", [this](const httplib::Request &q, httplib::Response &r) { login(q, r); });
    post("/api/currentUser", [this](const httplib::Request &q, httplib::Response &r) { currentUser(q, r); });
    post("/api/logout", [this](const httplib::Request &q, httplib::Response &r) { logout(q, r); });
    get("/api/login-options", [this](const httplib::Request &q, httplib::Response &r) { loginOptions(q, r); });
    post("/api/oidc/auth", [this](const httplib::Request &q, httplib::Response &r) { providerStart(q, r); });
    get("/api/oidc/auth-query", [this](const httplib::Request &q, httplib::Response &r) { providerQuery(q, r); });
    get("/oidc/demo-provider", [this](const httplib::Request &q, httplib::Response &r) { providerPage(q, r); });
    get("/", [](const httplib::Request &, httplib::Response &r) { webConsolePage(r); });
    post("/oidc/demo-provider", [this](const httplib::Request &q, httplib::Response &r) { providerDecide(q, r); });
    addBookRoutes();
    addAccessibleRoutes();
    auditLogPath_ = std::move(options.auditLogPath);
    addAuditRoutes();
}

// Handlers use the members below: stop serving before they go.
AccountService::~AccountService() {
    endAuditWaits();
    stop();
}

void AccountService::setLoginOptions(json options) {
    std::lock_guard lk(mu_);
    loginOptions_ = std::move(options);
}

std::vector<std::string> AccountService::pendingProviderCodes() const {
    std::lock_guard lk(mu_);
    // attempts_ is ordered by its random codes, so the start times are collected and sorted to get
    // the oldest first; equal times fall back to the code.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> found;
    for (const auto &[code, a] : attempts_)
        if (a.state == ProviderAttempt::State::pending) found.emplace_back(a.started, code);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto &[t, code] : found) out.push_back(code);
    return out;
}

// Only a pending attempt can change, so the first answer stands and a second one returns false.
// Expired attempts go first, so a late answer finds nothing. A decided entry stays for
// providerQuery to collect.
bool AccountService::decide(const std::string &code, bool approve) {
    std::lock_guard lk(mu_);
    dropExpired();
    auto it = attempts_.find(code);
    if (it == attempts_.end() || it->second.state != ProviderAttempt::State::pending) return false;
    it->second.state = approve ? ProviderAttempt::State::approved : ProviderAttempt::State::denied;
    return true;
}

bool AccountService::approveProvider(const std::string &code) { return decide(code, true); }
bool AccountService::denyProvider(const std::string &code) { return decide(code, false); }

std::string AccountService::issueToken(int account) { return tokens_.issue(account); }

// No timer runs: login, decide, providerStart and providerQuery call this before a lookup or an
// insertion. A secret stores its end but an attempt its start, so only the attempt has signInLife_
// added here.
void AccountService::dropExpired() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(secrets_, [&](const auto &entry) { return entry.second.ends <= now; });
    std::erase_if(attempts_, [&](const auto &entry) { return entry.second.started + signInLife_ <= now; });
}

void AccountService::invalidateToken(const std::string &token) { tokens_.revoke(token); }

void AccountService::endAllTokens() { tokens_.clear(); }

std::vector<std::string> AccountService::liveTokens() const { return tokens_.live(); }

// Picks the fields one by one because the account record also holds the password and the code,
// which must not reach the client. account must be a valid index. Without an integer status the
// user gets 1.
json AccountService::userOf(int account) const {
    const json &a = data_["accounts"][account];
    json user = {{"name", textOf(a, "name")},
                 {"display_name", textOf(a, "display_name")},
                 {"avatar", textOf(a, "avatar")},
                 {"email", textOf(a, "email")},
                 {"note", textOf(a, "note")},
                 {"status", a.contains("status") && a["status"].is_number_integer() ? a["status"] : json(1)},
                 {"is_admin", a.value("is_admin", false)}};
    return user;
}

json AccountService::signedIn(int account) {
    const std::string token = tokens_.issue(account);
    return {{"access_token", token}, {"type", "access_token"}, {"user", userOf(account)}};
}

int AccountService::accountOfToken(const httplib::Request &req) { return tokens_.ownerOf(bearerOf(req)); }

// Handles both rounds of a sign-in. Type "account" checks name and password and, for a two-step
// account, answers with a secret; type "email_code" brings that secret back with the code and gets
// the token.
void AccountService::login(const httplib::Request &req, httplib::Response &res) {
    const json body = parseJsonBody(req.body);
    if (!body.is_object()) return error(res, 400, "Bad request");
    const json &accounts = data_["accounts"];
    const std::string type = textOf(body, "type");
    if (type == "email_code") {
        int account = -1;
        {
            std::lock_guard lk(mu_);
            dropExpired();
            // The secret is only looked up here and not used up, so after a wrong code the client
            // can try again with it until it expires.
            auto it = secrets_.find(textOf(body, "secret"));
            if (it != secrets_.end()) account = it->second.account;
        }
        if (account < 0) return error(res, 401, "The sign-in has expired, please sign in again");
        const std::string key = std::to_string(account);
        // Tested before the code is compared, so even the right code is refused during a lockout.
        // The key is the account index, as in the password step, so a lockout covers both steps.
        if (wrongTries_.locked(key)) return error(res, 429, kTooManyTries);
        const json &a = accounts[account];
        const bool tfa = textOf(a, "two_step") == "tfa_check";
        const std::string code = textOf(body, tfa ? "tfaCode" : "verificationCode");
        if (!sameSecret(code, textOf(a, "code"))) {
            wrongTries_.wrong(key);
            return error(res, 401, "Wrong verification code");
        }
        wrongTries_.right(key);
        {
            std::lock_guard lk(mu_);
            // A secret works for one sign-in, so it is dropped once the right code has come.
            secrets_.erase(textOf(body, "secret"));
        }
        return reply(res, 200, signedIn(account));
    }
    if (type != "account") return error(res, 400, "Unknown sign-in type");
    const std::string name = textOf(body, "username"), password = textOf(body, "password");
    // named says that the name exists, found that the password fits too. A wrong password for
    // account 2 leaves named at 2 and found at -1, so the try is counted; an unknown name leaves
    // both at -1 and gets the same 401 text.
    int named = -1, found = -1;
    for (size_t i = 0; i < accounts.size(); ++i)
        if (accounts[i].is_object() && !name.empty() && textOf(accounts[i], "name") == name) {
            named = int(i);
            if (sameSecret(password, textOf(accounts[i], "password"))) found = int(i);
        }
    // Tries are counted per account named; a name no account has locks nothing.
    const std::string key = std::to_string(named);
    if (named >= 0 && wrongTries_.locked(key)) return error(res, 429, kTooManyTries);
    if (found < 0) {
        if (named >= 0) wrongTries_.wrong(key);
        return error(res, 401, "Wrong user name or password");
    }
    wrongTries_.right(key);
    const std::string twoStep = textOf(accounts[found], "two_step");
    if (twoStep.empty()) return reply(res, 200, signedIn(found));
    const std::string secret = randomHex(16);
    {
        std::lock_guard lk(mu_);
        dropExpired();
        secrets_[secret] = {found, std::chrono::steady_clock::now() + signInLife_};
    }
    // "email" asks for an e-mail code without naming the kind.
    const json tfaType = twoStep == "email" ? json(nullptr) : json(twoStep);
    reply(res, 200, {{"type", "email_check"}, {"tfa_type", tfaType}, {"secret", secret}, {"user", userOf(found)}});
}

void AccountService::currentUser(const httplib::Request &req, httplib::Response &res) {
    const int account = accountOfToken(req);
    if (account < 0) return error(res, 401, "Invalid token");
    reply(res, 200, userOf(account));
}

// Answers 200 whether or not the token was live, so signing out twice is no error.
void AccountService::logout(const httplib::Request &req, httplib::Response &res) {
    invalidateToken(bearerOf(req));
    res.status = 200;
}

void AccountService::loginOptions(const httplib::Request &, httplib::Response &res) {
    std::lock_guard lk(mu_);
    reply(res, 200, loginOptions_);
}

// The same code serves both sides: the browser carries it in the url, and the client polls
// providerQuery with it. A body that is not an object gives an empty op and so a 400.
void AccountService::providerStart(const httplib::Request &req, httplib::Response &res) {
    const json body = parseJsonBody(req.body);
    const std::string op = textOf(body, "op");
    if (op.empty()) return error(res, 400, "No provider");
    const std::string code = randomHex(16);
    {
        std::lock_guard lk(mu_);
        dropExpired();
        attempts_[code] = {ProviderAttempt::State::pending, op, std::chrono::steady_clock::now()};
    }
    reply(res, 200, {{"code", code}, {"url", baseUrl() + "/oidc/demo-provider?code=" + code}});
}

// The client polls this. Waiting and denial both come as status 200 with an error text; 404 means
// the code is unknown, expired or already collected.
void AccountService::providerQuery(const httplib::Request &req, httplib::Response &res) {
    const std::string code = req.get_param_value("code");
    ProviderAttempt::State state;
    {
        std::lock_guard lk(mu_);
        dropExpired();
        auto it = attempts_.find(code);
        if (it == attempts_.end()) return error(res, 404, "No such sign-in");
        state = it->second.state;
        // state was copied first, because erase invalidates the iterator. Taking the entry out
        // under the lock means two polls at once cannot both get a token.
        if (state != ProviderAttempt::State::pending) attempts_.erase(it); // answered once
    }
    if (state == ProviderAttempt::State::pending) return reply(res, 200, {{"error", "pending"}});
    if (state == ProviderAttempt::State::denied) return reply(res, 200, {{"error", "denied"}});
    // Without a provider_account, or with a name no account has, the first account signs in. With
    // accounts "a" and "b" and "b" wanted, account goes from 0 to 1; with no accounts it stays -1
    // and gives 500.
    const std::string wanted = textOf(data_, "provider_account");
    const json &accounts = data_["accounts"];
    int account = accounts.empty() ? -1 : 0;
    for (size_t i = 0; i < accounts.size(); ++i)
        if (!wanted.empty() && textOf(accounts[i], "name") == wanted) account = int(i);
    if (account < 0) return error(res, 500, "No account to sign in");
    reply(res, 200, signedIn(account));
}

// The page a browser finds at the server's address: the client's "web
// console" entry opens it.
void AccountService::webConsolePage(httplib::Response &res) {
    res.status = 200;
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo web console</title></head>"
                    "<body><h1>Demo web console</h1><p>The demo account server keeps its address books, "
                    "devices and users in memory.</p></body></html>",
                    "text/html; charset=utf-8");
}

void AccountService::providerPage(const httplib::Request &req, httplib::Response &res) {
    // The code comes from the request and goes into an attribute, so it must be escaped. Whether
    // it is known is checked only when the form is posted, in providerDecide.
    const std::string code = htmlEscape(req.get_param_value("code"));
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo provider</title></head>"
                             "<body><h1>Demo identity provider</h1><p>Sign in to the demo account?</p>"
                             "<form method=\"post\" action=\"/oidc/demo-provider\">"
                             "<input type=\"hidden\" name=\"code\" value=\"" +
                             code +
                             "\"><button name=\"decision\" value=\"approve\">Approve</button> "
                             "<button name=\"decision\" value=\"deny\">Deny</button></form></body></html>";
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
}

void AccountService::providerDecide(const httplib::Request &req, httplib::Response &res) {
    const std::string code = req.get_param_value("code");
    // Only the exact word "approve" approves; a missing or other value counts as a denial.
    const bool approve = req.get_param_value("decision") == "approve";
    const bool known = decide(code, approve);
    res.status = known ? 200 : 404;
    res.set_content(std::string("<!doctype html><html><body><p>") +
                        (!known    ? "This sign-in is not waiting for an answer."
                         : approve ? "Signed in. You can close this page."
                                   : "Sign-in denied. You can close this page.") +
                        "</p></body></html>",
                    "text/html; charset=utf-8");
}

} // namespace velmora::servers
