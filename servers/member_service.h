// The demo member service: sign-in with a session cookie, the member's
// computers and sign-out, in the envelope {code, message, reason, data}.
// Its data (members, computers, orders, renewals) is read once; changes stay
// in memory.
#pragma once

#include "loopback_service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>

namespace velmora::servers {

struct MemberServiceOptions {
    // {"members": [...], "computers": [...], "orders": [...], "renewals": [...]}
    nlohmann::json data;
    int sessionSeconds = 3600; // Max-Age of the session cookie
    std::optional<TlsIdentity> tls;
};

// The session cookie's name.
inline constexpr const char *kMemberCookie = "orvo.sid.user";

class MemberService : public LoopbackService {
public:
    explicit MemberService(MemberServiceOptions options);
    ~MemberService() override;

    // Ends every member session: the next request with its cookie gets 401.
    void endAllSessions();
    int liveSessions() const;

private:
    void login(const httplib::Request &req, httplib::Response &res);
    void computers(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);

    // The member index of the request's live session cookie, or -1.
    int memberOf(const httplib::Request &req);
    static std::string cookieValue(const httplib::Request &req);

    nlohmann::json data_;
    int sessionSeconds_;
    mutable std::mutex sessionsMu_;
    struct Session {
        int member;
        std::chrono::steady_clock::time_point ends;
    };
    std::map<std::string, Session> sessions_;
};

// Reads a demo data file: computers' "leaseDays" (days from now) become
// their "expiresAt" (ISO-8601, UTC). Throws when the file is unreadable.
nlohmann::json loadDemoData(const std::string &path);
// The same for data already read (tests build their own).
nlohmann::json withLeaseEnds(nlohmann::json data);

} // namespace velmora::servers
