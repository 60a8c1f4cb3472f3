// The member controller against the real demo service: sign-in, the list
// with its outage rules, restore, session states and sign-out.
#include "orvo_fixture.h"

#include "servers/silent_ports.h"
#include "support/log_capture.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

using OrvoControllerTest = OrvoTest;

// Counts the controller's change notices.
struct Notices {
    explicit Notices(OrvoController &c) {
        // The context object is the receiver, so Qt drops the connection when this struct goes out
        // of scope and a later notice can't write to a dead count.
        QObject::connect(&c, &OrvoController::changed, &context, [this] { ++count; });
    }
    QObject context;
    int count = 0;
};

TEST_F(OrvoControllerTest, SignsInByEmailOrPhoneAndListsTheComputers) {
    struct Case {
        QString account;
        const char *key;
    };
    for (const auto &c :
         std::vector<Case>{{"  " + kMemberEmail + "\t", "email"}, {" " + kMemberPhone + " ", "phone"}}) {
        SCOPED_TRACE(c.key);
        // Both cases share one service, so the earlier sign-in has to be dropped from its request
        // list for the count of one to hold in the second case.
        service().clearRequests();
        auto controller = makeController();
        awaitDone(controller->login(c.account, kMemberPassword, false));
        const auto logins = service().requestsTo("/user/login");
        // This stops the test on a wrong count, because the next line reads the first element.
        ASSERT_EQ(logins.size(), 1u);
        const auto body = nlohmann::json::parse(logins[0].body);
        EXPECT_EQ(body[c.key], c.account.trimmed().toStdString());
        EXPECT_EQ(body["password"], kMemberPassword.toStdString());
        EXPECT_TRUE(controller->signedIn());
        EXPECT_FALSE(controller->loading());
        EXPECT_EQ(controller->account(), QStringLiteral("Ada"));
        ASSERT_EQ(controller->computers().size(), 2u);
        EXPECT_EQ(controller->computers()[0]["computerId"], 11);
        // The value is compared with true rather than tested, since it can also be unset, which
        // the list failures below expect as nullopt.
        EXPECT_EQ(controller->serviceReachable(), true);
        EXPECT_TRUE(controller->syncedAt());
        EXPECT_EQ(controller->error(), QString());
        EXPECT_EQ(controller->generation().size(), 48);
        EXPECT_FALSE(keychain.record) << "nothing is remembered without being asked";
    }
}

// Remembering is asked for here, so the empty keychain shows that a refused sign-in saves nothing.
// The refusal comes from the service itself, as no answer is scripted.
TEST_F(OrvoControllerTest, WrongPasswordShowsTheServiceMessage) {
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, QStringLiteral("wrong"), true));
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->error(), QStringLiteral("帳號或密碼錯誤"));
    EXPECT_EQ(controller->supportCode(), QStringLiteral("TRW-ORVO-AUTH"));
    EXPECT_FALSE(keychain.record);
}

TEST_F(OrvoControllerTest, CookieFailingTheRulesEndsTheSignIn) {
    // An old record is put in place first; without it the check for an empty keychain would pass
    // even if the sign-in cleared nothing.
    keychain.record = QStringLiteral(R"({"base":"old"})");
    // This cookie has no HttpOnly, which the scripted cookies of the accepted sign-ins below do
    // carry. The answer is otherwise a success, so the cookie alone ends the sign-in, and it does
    // so before the computers are asked for.
    service().script("POST", "/user/login", loginWithCookie("orvo.sid.user=v; Path=/; Max-Age=600"));
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->error(), QStringLiteral("ORVO 未提供有效的會員登入憑證"));
    EXPECT_FALSE(keychain.record) << "every sign-in starts by clearing the old record";
    EXPECT_TRUE(service().requestsTo("/api/remote/computers").empty());
}

// The sign-in request succeeds in each case and the list request after it fails. An outage (503)
// keeps the member signed in with no error shown, while a refusal or a malformed answer signs out
// with an error and a support code. Of the failures here, the 401 alone also removes the
// remembered record.
TEST_F(OrvoControllerTest, ListFailuresAfterSignIn) {
    struct Case {
        const char *name;
        servers::ScriptedReply list;
        bool signedIn;
        // Three outcomes are told apart: false for an outage, true for a good list, and unset when
        // the service did answer but the answer ended the sign-in.
        std::optional<bool> reachable;
        QString error;
        std::optional<QString> supportCode;
        // A record with just base, cookie and expires is one saved without a list. The account,
        // syncedAt and computers keys join it once a list has been read, as the key order test
        // shows.
        std::vector<std::string> recordKeys;
    };
    const std::vector<Case> cases = {
        {"503: an outage", reply(503, "busy"), true, false, {}, std::nullopt, {"base", "cookie", "expires"}},
        {"403: refused",
         reply(403, envelope(403, nullptr, "帳號已停用")),
         false,
         std::nullopt,
         QStringLiteral("帳號已停用"),
         QStringLiteral("TRW-ORVO-AUTH"),
         {"base", "cookie", "expires"}},
        {"401: signed out",
         reply(401, envelope(401, nullptr, "請重新登入")),
         false,
         std::nullopt,
         QStringLiteral("請重新登入"),
         QStringLiteral("TRW-ORVO-AUTH"),
         {}},
        {"computers missing",
         reply(200, envelope(200, {{"account", {{"name", "Ada"}}}})),
         false,
         std::nullopt,
         QStringLiteral("ORVO 回應格式不正確，請稍後重試"),
         QStringLiteral("TRW-ORVO-PARSING"),
         {"base", "cookie", "expires"}},
        {"account mistyped",
         reply(200, envelope(200, {{"computers", nlohmann::json::array()}, {"account", "Ada"}})),
         false,
         std::nullopt,
         QStringLiteral("ORVO 回應格式不正確，請稍後重試"),
         QStringLiteral("TRW-ORVO-PARSING"),
         {"base", "cookie", "expires"}},
        {"computers mistyped",
         reply(200, envelope(200, {{"computers", "none"}, {"account", {{"name", "Ada"}}}})),
         false,
         std::nullopt,
         QStringLiteral("ORVO 回應格式不正確，請稍後重試"),
         QStringLiteral("TRW-ORVO-PARSING"),
         {"base", "cookie", "expires"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The service outlives the loop's turn, so the previous case's scripted list must go
        // before the next one is set.
        service().clearScripts();
        service().script("GET", "/api/remote/computers", c.list);
        // A record left by the case before could otherwise be mistaken for one written by this
        // sign-in.
        keychain.record.reset();
        auto controller = makeController();
        awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
        EXPECT_EQ(controller->signedIn(), c.signedIn);
        EXPECT_TRUE(controller->computers().empty());
        EXPECT_EQ(controller->serviceReachable(), c.reachable);
        EXPECT_EQ(controller->error(), c.error);
        EXPECT_EQ(controller->supportCode(), c.supportCode);
        EXPECT_FALSE(controller->loading());
        // The keys come back empty when there is no record, so the empty list of the 401 case
        // means that the record is gone.
        EXPECT_EQ(keychain.keys(), c.recordKeys);
    }
}

TEST_F(OrvoControllerTest, RememberedSignInKeepsTheListInKeyOrder) {
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    ASSERT_TRUE(controller->signedIn());
    // The record is parsed as ordered_json because plain nlohmann::json sorts object keys by name,
    // which would hide the order being tested here.
    const ordered_json record = keychain.json();
    std::vector<std::string> keys;
    for (auto &[k, v] : record.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"base", "cookie", "expires", "account", "syncedAt", "computers"}));
    EXPECT_EQ(record["base"], base().toStdString());
    // The saved cookie must equal the one the client sends, or a restored sign-in would present a
    // different session to the service.
    EXPECT_EQ(q(record["cookie"]), controller->api().cookie());
    EXPECT_TRUE(record["expires"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(record["account"], "Ada");
    ASSERT_EQ(record["computers"].size(), 2u);
    std::vector<std::string> rowKeys;
    for (auto &[k, v] : record["computers"][0].items()) rowKeys.push_back(k);
    // The rows are checked for exact keys and order too. The leaseDays field of the fixture's data
    // is not among them; a row carries expiresAt instead.
    EXPECT_EQ(rowKeys, (std::vector<std::string>{"computerId", "number", "name", "alias", "expiresAt", "state",
                                                 "message", "canConnect", "canRepair"}));
}

TEST_F(OrvoControllerTest, KeychainWriteFailureEndsTheSignIn) {
    // Only writes fail here. Clears still work, so the clearing at the start of the sign-in passes
    // and the failure comes from saving the new record.
    keychain.failWrites = true;
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->error(), QStringLiteral("無法安全保存登入，請重試或取消記住登入"));
    EXPECT_FALSE(controller->supportCode());
    // The service had accepted the sign-in, yet its cookie must not stay in the client: a member
    // who asked to be remembered and can't be is not left half signed in.
    EXPECT_EQ(controller->api().cookie(), QString());
}

TEST_F(OrvoControllerTest, SecondSignInDuringOneIsIgnored) {
    servers::ScriptedReply slow = reply(200, envelope(200), 1);
    slow.headers = {{"Set-Cookie", "orvo.sid.user=s; Path=/; HttpOnly; Max-Age=600"}};
    // Holding the answer back for 300 ms keeps the first sign-in in flight while the second one is
    // tried.
    slow.stallBeforeHeadMs = 300;
    service().script("POST", "/user/login", slow);
    // The scripted cookie value was not issued by the service's own sign-in, so the list has to be
    // scripted as well for the sign-in to complete.
    service().script(
        "GET", "/api/remote/computers",
        reply(200, envelope(200, {{"computers", nlohmann::json::array()}, {"account", {{"name", "Ada"}}}})));
    auto controller = makeController();
    auto first = controller->login(kMemberEmail, kMemberPassword, false);
    // No event loop has run since the call, so loading must be set before the sign-in first waits
    // for the network.
    EXPECT_TRUE(controller->loading());
    // The second call finishes without sending anything. It is awaited while the first is still
    // stalled, and the single request counted below proves that it was dropped rather than queued.
    awaitDone(controller->login(kMemberPhone, kMemberPassword, false));
    awaitDone(std::move(first));
    EXPECT_EQ(service().requestsTo("/user/login").size(), 1u);
    EXPECT_TRUE(controller->signedIn());
}

TEST_F(OrvoControllerTest, LateResultOfAnEndedSignInChangesNothing) {
    servers::ScriptedReply slow = reply(200, envelope(200), 1);
    slow.headers = {{"Set-Cookie", "orvo.sid.user=s; Path=/; HttpOnly; Max-Age=600"}};
    slow.stallBeforeHeadMs = 300;
    service().script("POST", "/user/login", slow);
    auto controller = makeController();
    auto signingIn = controller->login(kMemberEmail, kMemberPassword, false);
    // The generation is read while the sign-in waits for its answer, so it is the one that the
    // late result belongs to.
    const QString first = controller->generation();
    awaitDone(controller->logout());
    EXPECT_NE(controller->generation(), first);
    // The stalled success arrives now, under a generation that the sign-out has already replaced.
    // It must neither sign in, nor show an error, nor go on to ask for the computers.
    awaitDone(std::move(signingIn));
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->error(), QString());
    EXPECT_TRUE(service().requestsTo("/api/remote/computers").empty());
    // Every new generation was told to the core.
    int owners = 0;
    for (auto &op : bridgeOps) owners += op["op"] == "owner";
    // The two are the generation the sign-in ran under and the one the sign-out put in its place.
    EXPECT_EQ(owners, 2);
    // Being the last operation recorded, this also shows that the late result sent nothing more to
    // the core.
    EXPECT_EQ(q(bridgeOps.back()["generation"]), controller->generation());
}

// A silent refresh hides an outage that a loud one shows with the service's message, "down". A 401
// is shown in both manners because it ends the sign-in; its body "no" is no JSON envelope, so the
// text is the controller's own.
TEST_F(OrvoControllerTest, RefreshFailures) {
    struct Case {
        const char *name;
        bool silent;
        servers::ScriptedReply list;
        bool signedIn;
        QString error;
    };
    const std::vector<Case> cases = {
        {"silent 500", true, reply(500, envelope(500, nullptr, "down")), true, {}},
        {"loud 500", false, reply(500, envelope(500, nullptr, "down")), true, QStringLiteral("down")},
        {"silent 401", true, reply(401, "no"), false, QStringLiteral("登入已失效，請重新登入")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service().clearScripts();
        auto controller = makeController();
        awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
        ASSERT_TRUE(controller->signedIn());
        // The failing list is set after the sign-in has read the real one. Set earlier, it would
        // hit the sign-in itself and the refresh would not be what is tested.
        service().script("GET", "/api/remote/computers", c.list);
        awaitDone(controller->refresh(c.silent));
        EXPECT_EQ(controller->signedIn(), c.signedIn);
        EXPECT_EQ(controller->error(), c.error);
        if (c.signedIn) {
            EXPECT_EQ(controller->serviceReachable(), false);
        }
        EXPECT_EQ(keychain.record.has_value(), c.signedIn) << "a 401 deletes the remembered sign-in";
    }
}

TEST_F(OrvoControllerTest, RecoveryClearsTheOutageError) {
    // The outage lasts for two answers: the sign-in's list request takes the first and the loud
    // refresh the second. The silent refresh then reaches the real list with its two computers.
    service().script("GET", "/api/remote/computers", reply(503, envelope(503, nullptr, "down"), 2));
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, false));
    awaitDone(controller->refresh());
    EXPECT_EQ(controller->error(), QStringLiteral("down"));
    EXPECT_EQ(controller->supportCode(), QStringLiteral("TRW-ORVO-HTTP"));
    // A silent refresh doesn't raise outage errors, but its success must still remove one that is
    // already on show.
    awaitDone(controller->refresh(true));
    EXPECT_EQ(controller->error(), QString());
    EXPECT_FALSE(controller->supportCode());
    EXPECT_EQ(controller->serviceReachable(), true);
    EXPECT_EQ(controller->computers().size(), 2u);
}

// One controller runs through the cases in order, and each notified flag depends on the state the
// case before left. "unchanged" repeats the first result in another order, so it must raise no
// notice; moving or removing a case changes what its neighbours should expect.
TEST_F(OrvoControllerTest, SessionStatesKeepTheBestPerComputer) {
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, false));
    Notices notices(*controller);
    struct Case {
        const char *name;
        // Two sessions of computer 11, connecting and connected, give connected. An unknown word
        // such as "sleeping" drops its item without failing the reading, while a computer given as
        // the text "12" stops it: what was read before stays, but the states count as not known.
        QString answer;
        std::map<qint64, QString> states;
        bool known;
        bool notified;
    };
    const std::vector<Case> cases = {
        {"best of two",
         R"([{"computer":11,"state":"connecting"},{"computer":11,"state":"connected"},{"computer":12,"state":"disconnected"}])",
         {{11, "connected"}, {12, "disconnected"}},
         true,
         true},
        {"unchanged",
         R"([{"computer":12,"state":"disconnected"},{"computer":11,"state":"connected"}])",
         {{11, "connected"}, {12, "disconnected"}},
         true,
         false},
        {"other words skipped",
         R"([{"computer":11,"state":"authenticating"},{"computer":12,"state":"sleeping"}])",
         {{11, "authenticating"}},
         true,
         true},
        {"empty answer fails", "", {}, false, true},
        {"bad item stops the reading",
         R"([{"computer":11,"state":"connected"},{"computer":"12","state":"connected"}])",
         {{11, "connected"}},
         false,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        statusAnswer = c.answer;
        const int before = notices.count;
        controller->readSessions();
        EXPECT_EQ(controller->sessionStates(), c.states);
        EXPECT_EQ(controller->sessionStatesKnown(), c.known);
        // The check asks whether a notice came, not how many, so the controller may send more than
        // one for a reading.
        EXPECT_EQ(notices.count > before, c.notified);
        EXPECT_EQ(bridgeOps.back()["op"], "status");
        EXPECT_EQ(q(bridgeOps.back()["generation"]), controller->generation());
    }
}

TEST_F(OrvoControllerTest, LogoutEndsTheSessionOnTheService) {
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    ASSERT_EQ(service().liveSessions(), 1);
    // The cookie is copied before the sign-out empties it, to compare it later with the one the
    // logout request carried.
    const QString cookie = controller->api().cookie();
    awaitDone(controller->logout());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->api().cookie(), QString());
    EXPECT_FALSE(keychain.record);
    EXPECT_EQ(controller->notice(), QString());
    const auto logouts = service().requestsTo("/user/logout");
    ASSERT_EQ(logouts.size(), 1u);
    // The request must still carry the session's cookie although the client has none afterwards;
    // without it the service could not tell which session to end.
    EXPECT_EQ(q(logouts[0].header("cookie").value_or("")), cookie);
    EXPECT_EQ(logouts[0].body, "{}");
    EXPECT_EQ(service().liveSessions(), 0);
}

TEST_F(OrvoControllerTest, LogoutWithoutNetworkSaysSoAfterSigningOutLocally) {
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, false));
    // A 503 plays the part of the lost network. The local sign-out goes through regardless, and
    // the notice tells the member that the service's session lives on until its own expiry.
    service().script("POST", "/user/logout", reply(503, "down"));
    awaitDone(controller->logout());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->notice(), QStringLiteral("本機已登出；網路恢復前，伺服器上的登入將依原期限失效。"));
}

TEST_F(OrvoControllerTest, FailedClearOfTheRecordIsANotice) {
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    // This is switched on after the sign-in because a sign-in starts with a clear of its own,
    // which would fail too.
    keychain.failClears = true;
    awaitDone(controller->logout());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->notice(), QStringLiteral("本機登入已結束，但無法清除先前保存的登入。"));
}

TEST_F(OrvoControllerTest, SecretsReachNoLog) {
    // The capture starts before the controller exists, so lines logged during the sign-in are
    // searched as well.
    LogCapture capture;
    service().script("GET", "/api/remote/computers", reply(502, "<html/>", 1));
    auto controller = makeController();
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    const QString cookie = controller->api().cookie();
    // An empty cookie would make the last check meaningless, as a QString contains the empty
    // string in any case.
    ASSERT_FALSE(cookie.isEmpty());
    awaitDone(controller->refresh());
    awaitDone(controller->logout());
    // A known failure line must be in the capture, or the searches for secrets would also pass on
    // a log that recorded nothing.
    EXPECT_TRUE(capture.contains("ORVO request failure: category=http http=502"));
    const QString all = capture.lines().join('\n');
    EXPECT_FALSE(all.contains(kMemberPassword));
    // Only the part after the first "=" is secret: of "name=abc" the log may hold "name" but not
    // "abc".
    EXPECT_FALSE(all.contains(cookie.section('=', 1)));
}

} // namespace
