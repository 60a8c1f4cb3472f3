// The demo account server: sign-in by user name and password (with an
// e-mail or two-factor code for two-step accounts), the current user,
// sign-out, the identity-provider list, a provider sign-in of our own
// whose approve/deny page the browser shows, and the account's address
// books (personal and shared, paged, every edit), and the audit records of
// connections (a GUID per connection, the note given at its end). JSON answers, errors as
// {"error": text}, random bearer tokens. Tokens and book edits can be saved
// and restored across runs.
#pragma once

#include "loopback_service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::servers {

// The page ("current" from 1, "pageSize" 1-1000, default 100) of a list as
// {"total", "data"}; none for a page whose first row no 64-bit count reaches.
std::optional<nlohmann::json> pageOf(const httplib::Request &req, const nlohmann::json &list);

struct AccountServiceOptions {
    // {"accounts": [{"name", "password", "display_name", "email", "avatar",
    //   "is_admin", "status", "two_step": "email" | "email_check" | "tfa_check",
    //   "code", "books": {"personal": book, "shared": [book]}}],
    //  "provider_account": name, "login_options": [...],
    //  "max_peer_one_ab": n, "legacy_ab": true (no "/api/ab/personal")}
    // A book: {"guid", "name", "owner", "rule", "note", "info",
    //  "peers": [peer], "tags": [{"name", "color"}]}; shared books of rule 1
    // refuse edits.
    nlohmann::json data;
    int tokenSeconds = 86400; // life of a bearer token
    // Each connection note received is appended here as one JSON line
    // {"body", "authorization"} (none: kept in memory only).
    std::string auditLogPath;
    std::optional<TlsIdentity> tls;
    // How long an account refuses every password or code after
    // WrongTries::kWrongTries wrong ones.
    int lockoutSeconds = 60;
    // How long a second-step secret and a provider sign-in wait for their
    // answer before they are forgotten.
    int signInSeconds = 600;
    // The stand-in core's sim-peers.json: a book peer without an "id" stands
    // for its first peer, resolved when the book is first served.
    std::string simPeersPath;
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

    // A live token of the account, as a sign-in hands it out (for clients
    // under test that are given a token instead of signing in).
    std::string issueToken(int account);
    // Ends a token (or all): the next request with it gets 401.
    void invalidateToken(const std::string &token);
    void endAllTokens();
    std::vector<std::string> liveTokens() const;

    // What a restart keeps: the live tokens and the books as edited, and
    // taking them back.
    nlohmann::json savedState();
    void restoreState(const nlohmann::json &state);

    // ---- connection audit ----
    struct AuditNote {
        std::string body;          // as received
        std::string authorization; // the request's header (kept in memory only, never in the log)
    };
    // What GET /api/audit/conn/active answers from now on; by default 200
    // and a new GUID (a JSON text) for each question.
    void setAuditAnswer(int status, std::string body);
    // How long each note upload waits before its answer (a slow server),
    // and the status it then answers (200 by default).
    void setAuditNoteReply(std::chrono::milliseconds delay, int status = 200);
    // The notes received, oldest first.
    std::vector<AuditNote> auditNotes() const;

protected:
    void endWaits() override { endAuditWaits(); }
    std::string refusalBody(int status, const std::string &reason) const override;

private:
    void login(const httplib::Request &req, httplib::Response &res);
    void currentUser(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void loginOptions(const httplib::Request &req, httplib::Response &res);
    void providerStart(const httplib::Request &req, httplib::Response &res);
    void providerQuery(const httplib::Request &req, httplib::Response &res);
    void providerPage(const httplib::Request &req, httplib::Response &res);
    static void webConsolePage(httplib::Response &res);
    void providerDecide(const httplib::Request &req, httplib::Response &res);

    // The signed-in answer for an account: a new token and the user.
    nlohmann::json signedIn(int account);
    nlohmann::json userOf(int account) const;
    int accountOfToken(const httplib::Request &req);
    bool decide(const std::string &code, bool approve);

    static void reply(httplib::Response &res, int status, const nlohmann::json &body);
    static void error(httplib::Response &res, int status, const std::string &text);
    static std::string bearerOf(const httplib::Request &req);
    // Forgets second-step secrets and provider sign-ins past their time; under mu_.
    void dropExpired();

    // ---- address books (account_books.cpp) ----
    void addBookRoutes();
    // The book of the request's account with the guid, under booksMu_; none
    // (and the answer written) for an unknown token or guid.
    nlohmann::json *bookOf(const httplib::Request &req, httplib::Response &res, const std::string &guid,
                           bool forWriting);
    nlohmann::json &booksOf(int account); // under booksMu_
    // A peer without an id is the core's own demo peer, known only once the
    // app has written its peers file: it gets that peer's id (and whatever
    // fill takes from the peer's record), and is left out while there is none.
    using DemoPeerFill = std::function<void(nlohmann::json &peer, const nlohmann::json &simPeer)>;
    nlohmann::json withDemoPeer(const nlohmann::json &peers, const DemoPeerFill &fill = {}) const;
    void abPersonal(const httplib::Request &req, httplib::Response &res);
    void abSettings(const httplib::Request &req, httplib::Response &res);
    void abSharedProfiles(const httplib::Request &req, httplib::Response &res);
    void abPeers(const httplib::Request &req, httplib::Response &res);
    void abTags(const httplib::Request &req, httplib::Response &res);
    // The edits: each takes the book it names and the body, and answers
    // an error text ("" for success) with its status.
    using BookEdit = std::function<std::pair<int, std::string>(nlohmann::json &book, const nlohmann::json &body)>;
    void abEdit(const httplib::Request &req, httplib::Response &res, const BookEdit &edit);

    // The one-document book of a legacy server ("legacy_ab"): GET answers
    // {"data", "licensed_devices"} or null, POST {"data"} stores it.
    void abLegacyRead(const httplib::Request &req, httplib::Response &res);
    void abLegacyWrite(const httplib::Request &req, httplib::Response &res);
    // The stored document of the account, made from its "legacy_book" data
    // when first asked; under booksMu_.
    nlohmann::json &legacyOf(int account);

    // ---- accessible devices (account_accessible.cpp) ----
    void addAccessibleRoutes();
    // One page of the account's accessible list (device_groups, users, peers).
    void accessible(const httplib::Request &req, httplib::Response &res, const char *list);

    // ---- connection audit (account_audit.cpp) ----
    void addAuditRoutes();
    void auditQuery(const httplib::Request &req, httplib::Response &res);
    void auditNote(const httplib::Request &req, httplib::Response &res);
    void endAuditWaits();

    mutable std::mutex auditMu_;
    std::condition_variable auditWake_;
    bool auditEnding_ = false;
    std::optional<std::pair<int, std::string>> auditAnswer_; // none: a new GUID each time
    std::chrono::milliseconds auditNoteDelay_{0};
    int auditNoteStatus_ = 200;
    int auditGuids_ = 0;
    std::vector<AuditNote> auditNotes_;
    std::string auditLogPath_;

    std::mutex booksMu_;
    std::map<int, nlohmann::json> books_; // account → {"personal": book, "shared": [book]}
    std::string simPeersPath_;

    nlohmann::json data_;
    ExpiringTokens tokens_; // bearer token → account

    mutable std::mutex mu_;
    nlohmann::json loginOptions_;
    struct SecondStep {
        int account;
        std::chrono::steady_clock::time_point ends;
    };
    std::map<std::string, SecondStep> secrets_; // second-step secret → account
    std::chrono::seconds signInLife_;
    WrongTries wrongTries_; // by account index
    struct ProviderAttempt {
        enum class State { pending, approved, denied } state = State::pending;
        std::string op;
        std::chrono::steady_clock::time_point started;
    };
    std::map<std::string, ProviderAttempt> attempts_;
};

} // namespace velmora::servers
