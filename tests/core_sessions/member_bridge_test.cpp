// The core's member bridge with real sessions: launch tokens start member
// sessions, their live states, the owning generation and re-authorisation.
#include "session_test_support.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// Talks to the core's bridge as JSON requests behind a text prefix, using the sessions and
// simulated peers of SessionTest. The usual path is: an "owner" request names the current
// generation, a grant under that generation yields a launch token, the token is given to a
// session's add() where a direct session gives a password, and "status" then reports the session's
// state by computer number.
class MemberBridgeTest : public SessionTest {
protected:
    // Three forms of answer become one type: an empty answer is a null json, text that is no JSON
    // becomes a json string, such as "ok", and the rest is the parsed value.
    json op(const json &request) {
        const QString answer =
            impl_->mainGetCommonSync(QStringLiteral("brisel-orvo:") + QString::fromStdString(request.dump()));
        if (answer.isEmpty()) return json();
        // The false turns exceptions off, so plain text yields a discarded value, not a throw.
        const json parsed = json::parse(answer.toStdString(), nullptr, false);
        return parsed.is_discarded() ? json(answer.toStdString()) : parsed;
    }
    // Returns the answer untouched, as a token is plain text that goes straight into add(). A
    // refusal comes back as text too, so callers that depend on the token check its prefix or the
    // result of add().
    QString grant(const std::string &generation, int computer, const std::string &peer, const std::string &password,
                  const std::string &session = {}) {
        json request{
            {"op", "grant"}, {"generation", generation}, {"computer", computer}, {"id", peer}, {"password", password}};
        // The key is left out for a new session; when present, the grant renews the password of
        // that running session.
        if (!session.empty()) request["session"] = session;
        return impl_->mainGetCommonSync(QStringLiteral("brisel-orvo:") + QString::fromStdString(request.dump()));
    }
    json status(const std::string &generation) { return op({{"op", "status"}, {"generation", generation}}); }
    // Gives "none" when the generation lists no such computer, which also covers an empty answer,
    // since a null json has nothing to loop over.
    std::string stateOf(const std::string &generation, int computer) {
        for (const auto &item : status(generation))
            if (item["computer"] == computer) return item["state"];
        return "none";
    }
};

TEST_F(MemberBridgeTest, ALaunchTokenStartsAMemberSessionWhoseStateFollowsTheConnection) {
    addSimPeer(simPeer("700000001", {{"password", "pw-701"}}));
    // Must come before the grant: one whose generation is not the owner's is refused.
    op({{"op", "owner"}, {"generation", "g1"}});
    const QString token = grant("g1", 41, "700000001", "pw-701");
    ASSERT_TRUE(token.startsWith("orvo-launch:"));
    auto &s = session("700000001");
    // An empty text from add() means the token was accepted; a refusal returns its reason.
    ASSERT_EQ(s.add(token), QString());
    EXPECT_EQ(op({{"op", "session"}, {"session", s.sidText()}}),
              (json{{"computer", 41}, {"generation", "g1"}, {"paused", false}}));
    // The session is listed from add() on, even before start() has been called.
    EXPECT_EQ(stateOf("g1", 41), "connecting");
    EXPECT_EQ(stateOf("g2", 41), "none") << "another generation's sessions are not listed";
    s.start();
    ASSERT_TRUE(s.waitFor("peer_info"));
    EXPECT_EQ(stateOf("g1", 41), "connected");

    EXPECT_EQ(op({{"op", "pause"}, {"session", s.sidText()}}), json("ok"));
    EXPECT_EQ(op({{"op", "session"}, {"session", s.sidText()}})["paused"], true);
    op({{"op", "resume"}, {"session", s.sidText()}});
    EXPECT_EQ(op({{"op", "session"}, {"session", s.sidText()}})["paused"], false);

    ASSERT_TRUE(velmora_sim_peer_drop(s.sidText().c_str(), "{}"));
    // The drop reaches the session's state in its own time, so the state is polled, not read once.
    ASSERT_TRUE(runUntil([&] { return stateOf("g1", 41) == "disconnected"; }));
    EXPECT_EQ(s.add(token), QString("ORVO authorization expired; please reconnect from My computers"))
        << "a token is used once";
}

TEST_F(MemberBridgeTest, AMemberComputerJoinsNeitherTheRecentListNorTheLastRemoteId) {
    addSimPeer(simPeer("700000009", {{"password", "pw-709"}}));
    addSimPeer(simPeer("700000010", {{"password", "pw-710"}}));
    // A direct session first: its peer is the manual road's.
    auto &direct = session("700000010");
    ASSERT_EQ(direct.add(QStringLiteral("pw-710")), QString());
    direct.start();
    ASSERT_TRUE(direct.waitFor("peer_info"));
    op({{"op", "owner"}, {"generation", "g9"}});
    // Connected after the direct session on purpose: if member sessions were recorded, this later
    // one would have replaced 700000010 as the last remote id.
    auto &member = session("700000009");
    ASSERT_EQ(member.add(grant("g9", 49, "700000009", "pw-709")), QString());
    member.start();
    ASSERT_TRUE(member.waitFor("peer_info"));
    EXPECT_EQ(awaitValue(impl_->mainGetLastRemoteId()), QStringLiteral("700000010"));
    EXPECT_FALSE(awaitValue(impl_->mainPeerExists(QStringLiteral("700000009"))));
    const QString recent = awaitValue(impl_->mainLoadRecentPeersForAb(QStringLiteral("[]")));
    EXPECT_TRUE(recent.contains(QStringLiteral("700000010")));
    EXPECT_FALSE(recent.contains(QStringLiteral("700000009"))) << recent.toStdString();
}

TEST_F(MemberBridgeTest, ASessionWaitingForItsLoginIsAuthenticating) {
    // The computer's password changed after the grant: the peer asks again.
    addSimPeer(simPeer("700000002", {{"password", "new-pw"}}));
    op({{"op", "owner"}, {"generation", "g1"}});
    auto &s = session("700000002");
    ASSERT_EQ(s.add(grant("g1", 42, "700000002", "old-pw")), QString());
    s.start();
    // Waiting for this box first makes the state certain; earlier the session might still be
    // connecting.
    ASSERT_TRUE(s.waitForMsgBox("re-input-password"));
    EXPECT_EQ(stateOf("g1", 42), "authenticating");
}

TEST_F(MemberBridgeTest, ANewOwnerClosesTheOldMemberSessionsAndRefusesTheirGrants) {
    addSimPeer(simPeer("700000003"));
    op({{"op", "owner"}, {"generation", "old"}});
    auto &member = session("700000003");
    ASSERT_EQ(member.add(grant("old", 43, "700000003", "")), QString());
    member.start();
    ASSERT_TRUE(member.waitFor("peer_info"));
    // A direct session to the very same peer, so what follows shows that sessions are ended by
    // membership and not by peer id.
    auto &direct = connected("700000003");
    // Granted while "old" still owns the bridge and deliberately left unused until after the
    // change of owner.
    const QString unused = grant("old", 43, "700000003", "");

    op({{"op", "owner"}, {"generation", "new"}});
    ASSERT_TRUE(runUntil([&] { return member.done_; })) << "the old sign-in's session ends";
    // An empty answer, seen as a null json: the bridge no longer knows the ended session as a
    // member's.
    EXPECT_EQ(op({{"op", "session"}, {"session", member.sidText()}}), json());
    EXPECT_FALSE(direct.done_) << "a direct session stays";
    EXPECT_EQ(direct.add(unused), QString("ORVO authorization expired; please reconnect from My computers"))
        << "the old sign-in's tokens are gone";
    // A refused grant answers with an object holding "error", where an accepted one answers with
    // token text. The last case names a session that exists but was opened directly, so it has no
    // grant to renew.
    struct Case {
        const char *name;
        json request;
    } cases[] = {
        {"stale generation",
         {{"op", "grant"}, {"generation", "old"}, {"computer", 43}, {"id", "700000003"}, {"password", "p"}}},
        {"text computer", {{"op", "grant"}, {"generation", "new"}, {"computer", "43"}, {"id", "700000003"}}},
        {"no peer", {{"op", "grant"}, {"generation", "new"}, {"computer", 43}}},
        {"session of no member",
         {{"op", "grant"},
          {"generation", "new"},
          {"computer", 43},
          {"id", "700000003"},
          {"session", direct.sidText()}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const json answer = op(c.request);
        ASSERT_TRUE(answer.is_object());
        EXPECT_TRUE(answer.contains("error"));
    }
    EXPECT_EQ(op({{"op", "grant"}, {"generation", "old"}, {"computer", 43}, {"id", "700000003"}})["error"],
              "ORVO session changed");
}

TEST_F(MemberBridgeTest, AGrantForASessionGivesItsNextReconnectTheNewPassword) {
    addSimPeer(simPeer("700000004", {{"password", "first"}}));
    op({{"op", "owner"}, {"generation", "g"}});
    auto &s = session("700000004");
    ASSERT_EQ(s.add(grant("g", 44, "700000004", "first")), QString());
    s.start();
    ASSERT_TRUE(s.waitFor("peer_info"));

    // Registers the same id again with another password, so from here on a login with "first"
    // would be turned down.
    addSimPeer(simPeer("700000004", {{"password", "second"}}));
    EXPECT_TRUE(velmora_sim_member_reauthorize(s.sidText().c_str()));
    ASSERT_TRUE(s.waitForMsgBox("orvo-reauthorize"));
    // The token itself goes unused. Naming the session is what matters: the reconnect below passes
    // no password, yet must log in with "second".
    EXPECT_TRUE(grant("g", 44, "700000004", "second", s.sidText()).startsWith("orvo-launch:"));
    await(impl_->sessionReconnect(s.sid(), false));
    // Counts events since the session began: the first "peer_info" came with the original
    // connection, so only a second one proves the new login.
    ASSERT_TRUE(s.waitFor("peer_info", 2)) << "the reconnect logs in with the new password";
    EXPECT_FALSE(s.hasMsgBox("re-input-password"));
    EXPECT_FALSE(velmora_sim_member_reauthorize("no-such-session"));
}

} // namespace
