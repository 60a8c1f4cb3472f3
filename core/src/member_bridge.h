// The member bridge ("brisel-orvo:{json}"): the sign-in generation that owns
// the member sessions, the launch tokens its grants hand out, and the member
// sessions those tokens started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::core {

// The answer to one bridge operation (a JSON object as text).
std::string memberBridge(const std::string &payload);

// What a launch token was granted for.
struct MemberGrant {
    std::string password;
    int64_t computer = 0;
    std::string generation;
};

// Answers the grant of a launch token and uses the token up; nullopt for a
// token never issued, used already, expired or for another peer.
std::optional<MemberGrant> takeMemberLaunchGrant(const std::string &token, const std::string &peerId);
// Invalidates a token nothing will use.
void discardMemberGrant(const std::string &token);
// A session just added with a launch token becomes a member session.
void addMemberSession(const std::string &sid, const MemberGrant &grant);
// Asks a member session's page to re-authorise it (a test hook); false when
// the session is no open member session.
bool requestMemberReauthorization(const std::string &sid);

// Drops everything (the core "restarted").
void resetMemberBridge();

} // namespace velmora::core
