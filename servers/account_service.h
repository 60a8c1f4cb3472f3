// The demo account server: sign-in by user name and password (with an
// e-mail or two-factor code for two-step accounts), the current user,
// sign-out, the identity-provider list and a provider sign-in of our own
// whose approve/deny page the browser shows. JSON answers, errors as
// {"error": text}, random bearer tokens. Changes stay in memory.
#pragma once

#include "loopback_service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmora::servers {

struct AccountServiceOptions {
    // {"accounts": [{"name", "password", "display_name", "email", "avatar",
    //   "is_admin", "status", "two_step": "email" | "email_check" | "tfa_check",
    //   "code"}], "provider_account": name, "login_options": [...]}
    nlohmann::json data;
    int tokenSeconds = 86400; // life of a bearer token
    std::optional<TlsIdentity> tls;
};

class AccountService : public LoopbackService {
public:
    explicit AccountService(AccountServiceOptions options);
    ~AccountService() override;

    // What GET /api/login-options answers (a JSON array).
    void setLoginOptions(nlohmann::json options);

    // Provider sign-ins waiting for the browser's answer, oldest first.
    std::vector<std::string> pendingProviderCodes() const;
    // The browser's answer to a provider sign-in; false for an unknown code.
    bool approveProvider(const std::string &code);
    bool denyProvider(const std::string &code);

    // Ends a token (or all): the next request with it gets 401.
    void invalidateToken(const std::string &token);
    void endAllTokens();
    std::vector<std::string> liveTokens() const;

private:
    void login(const httplib::Request &req, httplib::Response &res);
    void currentUser(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void loginOptions(const httplib::Request &req, httplib::Response &res);
    void providerStart(const httplib::Request &req, httplib::Response &res);
    void providerQuery(const httplib::Request &req, httplib::Response &res);
    void providerPage(const httplib::Request &req, httplib::Response &res);
    void providerDecide(const httplib::Request &req, httplib::Response &res);

    // The signed-in answer for an account: a new token and the user.
    nlohmann::json signedIn(int account);
    nlohmann::json userOf(int account) const;
    int accountOfToken(const httplib::Request &req);
    bool decide(const std::string &code, bool approve);

    nlohmann::json data_;
    int tokenSeconds_;

    mutable std::mutex mu_;
    nlohmann::json loginOptions_;
    struct Token {
        int account;
        std::chrono::steady_clock::time_point ends;
    };
    std::map<std::string, Token> tokens_;
    std::map<std::string, int> secrets_; // second-step secret → account
    struct ProviderAttempt {
        enum class State { pending, approved, denied } state = State::pending;
        std::string op;
        std::chrono::steady_clock::time_point started;
    };
    std::map<std::string, ProviderAttempt> attempts_;
};

} // namespace velmora::servers
