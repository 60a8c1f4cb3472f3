/*
 * Hands out short-lived, single-use grants for reaching a peer and remembers which sessions were
 * opened with them. A JSON request enters through memberBridge; its "grant" operation stores
 * credentials under a fresh token, takeMemberLaunchGrant trades that token for them, and
 * addMemberSession files the session under the grant's computer and generation. The generation
 * ties it together: a new "owner" drops the grants and sessions of other generations. The state
 * sits in one Bridge behind one mutex, which is released before calls that reach into the sessions
 * themselves.
 */
#include "member_bridge.h"

#include "random_text.h"
#include "session_table.h"
#include "state_files.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace velmora::core {
namespace {

using json = nlohmann::json;

// Counted on the steady clock, so a change of the system time neither stretches nor shortens a
// grant.
constexpr auto kGrantLife = std::chrono::minutes(5);

struct MemberSession {
    int64_t computer = 0;
    std::string generation;
};

struct Bridge {
    std::mutex mu;
    // Unset until the first "owner" request; until then a grant of whatever generation is
    // accepted.
    std::optional<std::string> owner; // the generation of the latest "owner"
    struct Grant {
        std::string peerId;
        MemberGrant grant;
        std::chrono::steady_clock::time_point expires;
    };
    std::map<std::string, Grant> grants;
    std::map<std::string, MemberSession> sessions; // member session id → its grant's computer and generation
    // Holds only ids that are also in sessions: whatever erases a session must erase its mark here
    // too.
    std::set<std::string> paused;
};

Bridge &bridge() {
    static Bridge b;
    return b;
}

// Invalid UTF-8 is replaced, since dump would otherwise throw on it.
std::string dumpText(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string errorText(const std::string &message) { return dumpText({{"error", message}}); }

// Generations are texts; a number stands for its decimal text.
std::optional<std::string> generationOf(const json &req) {
    auto it = req.find("generation");
    if (it == req.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // So 7 and "7" name the same generation, while 7.0 is no integer and counts as missing.
    if (it->is_number_integer()) return it->dump();
    return std::nullopt;
}

std::optional<int64_t> computerOf(const json &req) {
    auto it = req.find("computer");
    if (it == req.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

// Repeating the current generation changes nothing. With session A under "1" and B under "2",
// owner "2" closes A and keeps B.
std::string owner(const json &req) {
    const auto g = generationOf(req);
    if (!g) return errorText("no generation");
    std::vector<std::string> others;
    {
        auto &b = bridge();
        std::lock_guard lk(b.mu);
        b.owner = *g;
        for (auto it = b.sessions.begin(); it != b.sessions.end();) {
            if (it->second.generation == *g) {
                ++it;
                continue;
            }
            others.push_back(it->first);
            b.paused.erase(it->first);
            it = b.sessions.erase(it);
        }
        for (auto it = b.grants.begin(); it != b.grants.end();)
            it = it->second.grant.generation == *g ? std::next(it) : b.grants.erase(it);
    }
    // Outside the bridge's lock: a session takes its own.
    for (const auto &sid : others) closeSessionById(sid);
    return "ok";
}

// Copies the matching sessions under the lock, asks for their link states without it, then locks
// again to forget those that have none. Without a match the answer is an empty array.
std::string status(const json &req) {
    const auto g = generationOf(req);
    if (!g) return errorText("no generation");
    std::vector<std::pair<std::string, int64_t>> mine;
    {
        auto &b = bridge();
        std::lock_guard lk(b.mu);
        for (const auto &[sid, s] : b.sessions)
            if (s.generation == *g) mine.emplace_back(sid, s.computer);
    }
    json out = json::array();
    std::vector<std::string> gone;
    for (const auto &[sid, computer] : mine) {
        const auto state = sessionLinkState(sid);
        if (!state) {
            gone.push_back(sid);
            continue;
        }
        out.push_back({{"computer", computer}, {"state", *state}});
    }
    if (!gone.empty()) {
        auto &b = bridge();
        std::lock_guard lk(b.mu);
        // Erasing by id does no harm if another call removed the session in between.
        for (const auto &sid : gone) {
            b.sessions.erase(sid);
            b.paused.erase(sid);
        }
    }
    return dumpText(out);
}

// Answers with the bare token, or with a JSON error. An empty "session" asks for a new launch, a
// filled one re-authorises that session.
std::string grant(const json &req) {
    const auto g = generationOf(req);
    const auto computer = computerOf(req);
    const std::string id = textOf(req, "id");
    const std::string session = textOf(req, "session");
    if (!g) return errorText("no generation");
    if (!computer) return errorText("no computer");
    if (id.empty()) return errorText("no peer");
    MemberGrant granted{textOf(req, "password"), *computer, *g};
    std::string token = "orvo-launch:" + randomText(24, "abcdefghijklmnopqrstuvwxyz0123456789");
    {
        auto &b = bridge();
        std::lock_guard lk(b.mu);
        // A grant of a sign-in that no longer owns the member sessions.
        if (b.owner && *b.owner != *g) return errorText("ORVO session changed");
        // A session filed under computer 5 can't be re-authorised with a grant for computer 6, nor
        // by another generation.
        if (!session.empty()) {
            auto it = b.sessions.find(session);
            if (it == b.sessions.end() || it->second.generation != *g || it->second.computer != *computer)
                return errorText("ORVO session changed");
        }
        // Stored under the same lock as the checks, so no change of owner can slip in between.
        b.grants[token] = {id, granted, std::chrono::steady_clock::now() + kGrantLife};
    }
    // A re-authorised session logs in with the new credentials next time.
    if (!session.empty()) setSessionNextPassword(session, granted.password);
    return token;
}

} // namespace

std::string memberBridge(const std::string &payload) {
    auto req = parseBoundedJson(payload);
    if (req.is_discarded() || !req.is_object()) return errorText("bad request");
    const std::string op = textOf(req, "op");
    if (op == "owner") return owner(req);
    if (op == "status") return status(req);
    if (op == "grant") return grant(req);
    // The three operations above lock this same non-recursive mutex themselves, so they must be
    // dispatched before it is taken here.
    auto &b = bridge();
    std::lock_guard lk(b.mu);
    const std::string sid = textOf(req, "session");
    if (op == "session") {
        auto it = b.sessions.find(sid);
        // An empty answer, not an error, tells that the session isn't a member session.
        if (it == b.sessions.end()) return std::string();
        return dumpText({{"computer", it->second.computer},
                         {"generation", it->second.generation},
                         {"paused", b.paused.count(sid) > 0}});
    }
    if (op == "pause" || op == "resume") {
        if (!b.sessions.count(sid)) return std::string();
        if (op == "pause") b.paused.insert(sid);
        else b.paused.erase(sid);
        return "ok";
    }
    return errorText("unknown operation");
}

// A wrong peer id leaves the grant in place for the right one. A matching call uses it up, even
// when it turns out to have expired.
std::optional<MemberGrant> takeMemberLaunchGrant(const std::string &token, const std::string &peerId) {
    auto &b = bridge();
    std::lock_guard lk(b.mu);
    auto it = b.grants.find(token);
    if (it == b.grants.end()) return std::nullopt;
    // A copy, because the erase below invalidates the iterator.
    auto grant = it->second;
    if (grant.peerId != peerId) return std::nullopt;
    b.grants.erase(it);
    if (std::chrono::steady_clock::now() > grant.expires) return std::nullopt;
    return grant.grant;
}

void discardMemberGrant(const std::string &token) {
    auto &b = bridge();
    std::lock_guard lk(b.mu);
    b.grants.erase(token);
}

// An id that is already known gets the new grant's values and starts unpaused.
void addMemberSession(const std::string &sid, const MemberGrant &grant) {
    auto &b = bridge();
    std::lock_guard lk(b.mu);
    b.sessions[sid] = {grant.computer, grant.generation};
    b.paused.erase(sid);
}

// False for a session that isn't registered here; otherwise the result of injecting the message
// into it.
bool requestMemberReauthorization(const std::string &sid) {
    {
        auto &b = bridge();
        std::lock_guard lk(b.mu);
        if (!b.sessions.count(sid)) return false;
    }
    return injectSessionEvent(sid, dumpText({{"name", "msgbox"},
                                             {"type", "orvo-reauthorize"},
                                             {"title", "ORVO"},
                                             {"text", "ORVO authorization needs to be confirmed"},
                                             {"link", ""},
                                             {"hasRetry", ""}}));
}

// Forgets the sessions without closing them.
void resetMemberBridge() {
    auto &b = bridge();
    std::lock_guard lk(b.mu);
    b.owner.reset();
    b.grants.clear();
    b.sessions.clear();
    b.paused.clear();
}

} // namespace velmora::core
