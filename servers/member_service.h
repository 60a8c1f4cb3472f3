// The demo member service: sign-in with a session cookie, the member's
// computers and what a member does with them (repair, hardware restart, own
// names), orders and renewals, and sign-out, in the envelope {code, message,
// reason, data}.
// Its data (members, computers, orders, renewals) is read once; changes stay
// in memory.
#pragma once

#include "loopback_service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmora::servers {

struct MemberServiceOptions {
    // {"members": [...], "computers": [...], "orders": [...], "renewals": [...]}
    nlohmann::json data;
    int sessionSeconds = 3600; // Max-Age of the session cookie
    std::optional<TlsIdentity> tls;
    // QR sign-in: how long a code lives (at most 900 s), after how many
    // seconds a code approves itself for the first member (negative: never),
    // and the status that refuses a "previous" proof the service does not know.
    int qrSeconds = 300;
    int qrAutoApproveSeconds = -1;
    int qrPreviousRefusal = 409;
    // The simulated peers of the stand-in core: a computer row's "peerId"
    // names one (absent: the file's first peer), whose current password the
    // access answer reads from the file on each request.
    std::string simPeersPath{};
    // How long a member refuses every password after WrongTries::kWrongTries
    // wrong ones.
    int lockoutSeconds = 60;
    // Where every request is appended as a JSON line (none: nowhere); the
    // bodies of sign-in requests are left out.
    std::string requestLogPath{};
};

// The session cookie's name.
inline constexpr const char *kMemberCookie = "orvo.sid.user";

class MemberService : public LoopbackService {
public:
    explicit MemberService(MemberServiceOptions options);
    ~MemberService() override;

    // Ends every member session: the next request with its cookie gets 401.
    void endAllSessions();
    // The live session cookies, to keep across a restart, and taking them back.
    nlohmann::json savedState() const;
    void restoreState(const nlohmann::json &state);
    int liveSessions() const;

    // QR attempts, by their device code; an empty code means the latest.
    struct QrAttempt {
        std::string deviceCode;
        std::string state;
        std::string challenge;
        std::string status; // pending, approved, cancelled, expired, consumed
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point ends;
        int member = 0;
        bool retired = false; // replaced by a later attempt's "previous"
    };
    void approveQr(const std::string &deviceCode = {}, int member = 0);
    void cancelQr(const std::string &deviceCode = {});
    void expireQr(const std::string &deviceCode = {});
    void consumeQr(const std::string &deviceCode = {});
    std::vector<QrAttempt> qrAttempts() const;
    // Device codes cancelled through native-cancel, in order.
    std::vector<std::string> qrCancels() const;
    void setQrPreviousRefusal(int status);
    // The next count access requests for the computer are refused with
    // "credentials_updating" (the service renews the computer's password).
    void setCredentialsUpdating(std::int64_t computerId, int count);

    // The states a repair of the computer goes through: the start answers
    // the first, each status call the next, the last one stays. Without
    // repairId the answers carry none. Overrides the data's "repairScript".
    void setRepairScript(std::int64_t computerId, std::vector<std::string> states, bool withRepairId = true);
    // The status a hardware restart of the computer answers (default 0, or
    // the data's "rebootStatus").
    void setRebootStatus(std::int64_t computerId, int status);
    // The computer's alias as the service keeps it now.
    std::string aliasOf(std::int64_t computerId) const;

private:
    void login(const httplib::Request &req, httplib::Response &res);
    void computers(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void access(const httplib::Request &req, httplib::Response &res);
    void repairStart(const httplib::Request &req, httplib::Response &res);
    void repairStatus(const httplib::Request &req, httplib::Response &res);
    void reboot(const httplib::Request &req, httplib::Response &res);
    void computerAlias(const httplib::Request &req, httplib::Response &res);
    void records(const std::string &kind, const httplib::Request &req, httplib::Response &res);
    // The member's computer of a request body's "computerId" (under dataMu_),
    // or null with the refusal already answered.
    nlohmann::json *memberComputer(int member, const nlohmann::json &body, httplib::Response &res);
    void qrCreate(const httplib::Request &req, httplib::Response &res);
    // status, redeem and cancel: the attempt whose proof the body carries.
    void qrWithProof(const std::string &step, const httplib::Request &req, httplib::Response &res);
    QrAttempt *qrFind(const std::string &deviceCode); // under qrMu_
    // Forgets attempts that ended a life ago (and the oldest beyond
    // kQrKept); under qrMu_.
    void qrDropOld();
    static constexpr size_t kQrKept = 1000;
    void qrSetStatus(const std::string &deviceCode, const std::string &status);
    std::string newSession(int member);

    // The member index of the request's live session cookie, or -1.
    int memberOf(const httplib::Request &req);
    static std::string cookieValue(const httplib::Request &req);

    // The data changes (aliases): every handler reads it under dataMu_.
    mutable std::mutex dataMu_;
    nlohmann::json data_;
    struct Repair {
        std::int64_t computerId;
        size_t step = 0;
    };
    std::map<std::string, Repair> repairs_; // by repairId, under dataMu_
    struct RepairScript {
        std::vector<std::string> states;
        bool withRepairId = true;
    };
    std::map<std::int64_t, RepairScript> repairScripts_;               // under dataMu_
    RepairScript repairScriptOf(const nlohmann::json &computer) const; // under dataMu_
    std::map<std::int64_t, int> rebootStatus_;                         // under dataMu_
    ExpiringTokens sessions_;                                          // session cookie → member
    WrongTries wrongTries_;                                            // by member index
    int qrSeconds_;
    int qrAutoApproveSeconds_;
    mutable std::mutex qrMu_;
    int qrPreviousRefusal_;
    std::vector<QrAttempt> qrAttempts_;
    std::vector<std::string> qrCancels_;
    std::string simPeersPath_;
    std::mutex accessMu_;
    std::map<std::int64_t, int> credentialsUpdating_;
};

// Reads a demo data file: computers' "leaseDays" (days from now) become
// their "expiresAt" (ISO-8601, UTC). Throws when the file is unreadable.
nlohmann::json loadDemoData(const std::string &path);
// The same for data already read (tests build their own).
nlohmann::json withLeaseEnds(nlohmann::json data);

} // namespace velmora::servers
