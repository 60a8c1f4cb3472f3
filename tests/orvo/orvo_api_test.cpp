// The member-service client against the real demo service on loopback.
#include "orvo_fixture.h"

#include "orvo/orvo_native_session.h"
#include "orvo/orvo_service_base.h"
#include "servers/silent_ports.h"
#include "support/log_capture.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

using OrvoApiTest = OrvoTest;

// One answer of the service and the full error it has to become. The fields are checked together
// because they are derived from different parts of the answer: the envelope, the HTTP status and
// the kind of failure.
struct FailureCase {
    const char *name;
    std::string path;
    bool post;
    servers::ScriptedReply answer;
    QString message;
    // The envelope's code where there is one. Without an envelope it is the HTTP status, as with
    // the 502 page, and an answer that cannot be understood gives -1.
    int status;
    QString reason;
    // What the HTTP layer said, kept apart from status: an envelope with code 500 sent over HTTP
    // 200 gives status 500 and httpStatus 200.
    std::optional<int> httpStatus;
    // Set when the body could not be used, as http or parsing. It stays empty when the service
    // refused in a well-formed envelope.
    std::optional<OrvoFailure> failure;
    std::optional<QString> supportCode;
    // True where the service itself is in trouble, such as 429, 500, 502 or 503; refusals like
    // 401, 403, 409 and 410 are not outages.
    bool outage;
};

TEST_F(OrvoApiTest, FailureAnswersBecomeTheirErrors) {
    servers::ScriptedReply html = reply(502, "<html>bad gateway</html>");
    html.contentType = "text/html";
    // The cases differ by one step at a time. A 401 shows the service's message when it comes as
    // JSON and a fixed text otherwise; the QR paths replace the message with their own text even
    // when the service sent one, and the restart path accepts only known status numbers.
    const std::vector<FailureCase> cases = {
        {"502 with HTML",
         "/api/remote/computers",
         false,
         html,
         QStringLiteral("ORVO 服務暫時無法使用（HTTP 502），請稍後再試"),
         502,
         {},
         502,
         OrvoFailure::http,
         QStringLiteral("TRW-ORVO-HTTP"),
         true},
        {"200 with code 500",
         "/api/remote/computers",
         false,
         reply(200, envelope(500, nullptr, "維護中")),
         QStringLiteral("維護中"),
         500,
         {},
         200,
         {},
         QStringLiteral("TRW-ORVO-RESPONSE"),
         true},
        {"401 with JSON",
         "/api/remote/computers",
         false,
         reply(401, envelope(401, nullptr, "請再登入一次")),
         QStringLiteral("請再登入一次"),
         401,
         {},
         401,
         {},
         QStringLiteral("TRW-ORVO-AUTH"),
         false},
        {"401 with text",
         "/api/remote/computers",
         false,
         reply(401, "denied"),
         QStringLiteral("登入已失效，請重新登入"),
         401,
         {},
         401,
         OrvoFailure::http,
         QStringLiteral("TRW-ORVO-AUTH"),
         false},
        {"200 not JSON",
         "/api/remote/computers",
         false,
         reply(200, "<html>ok</html>"),
         QStringLiteral("ORVO 回應格式不正確，請稍後重試"),
         -1,
         {},
         200,
         OrvoFailure::parsing,
         QStringLiteral("TRW-ORVO-PARSING"),
         false},
        {"200 JSON list",
         "/api/remote/computers",
         false,
         reply(200, "[1,2]"),
         QStringLiteral("ORVO 回應格式不正確，請稍後重試"),
         -1,
         {},
         200,
         OrvoFailure::parsing,
         QStringLiteral("TRW-ORVO-PARSING"),
         false},
        {"200 data not an object",
         "/api/remote/computers",
         false,
         reply(200, R"({"code":200,"data":"x"})"),
         QStringLiteral("ORVO 回應格式不正確，請稍後重試"),
         -1,
         {},
         200,
         OrvoFailure::parsing,
         QStringLiteral("TRW-ORVO-PARSING"),
         false},
        {"503 with reason",
         "/api/remote/access",
         true,
         reply(503, R"({"code":503,"message":"忙碌中","reason":"busy"})"),
         QStringLiteral("忙碌中"),
         503,
         QStringLiteral("busy"),
         503,
         {},
         QStringLiteral("TRW-ORVO-HTTP"),
         true},
        {"403 refused",
         "/api/remote/access",
         true,
         reply(403, envelope(403, nullptr, "無權限")),
         QStringLiteral("無權限"),
         403,
         {},
         403,
         {},
         QStringLiteral("TRW-ORVO-AUTH"),
         false},
        {"429 with JSON",
         "/api/remote/computers",
         false,
         reply(429, envelope(429, nullptr, "太頻繁")),
         QStringLiteral("太頻繁"),
         429,
         {},
         429,
         {},
         QStringLiteral("TRW-ORVO-HTTP"),
         true},
        {"200 code 409 with reason",
         "/api/remote/access",
         true,
         reply(200, R"({"code":409,"message":"更新中","reason":"credentials_updating"})"),
         QStringLiteral("更新中"),
         409,
         QStringLiteral("credentials_updating"),
         200,
         {},
         QStringLiteral("TRW-ORVO-RESPONSE"),
         false},
        {"reboot status 5",
         "/rebootComputer",
         true,
         reply(200, R"({"status":5})"),
         QStringLiteral("ORVO 服務暫時無法使用"),
         200,
         {},
         200,
         {},
         QStringLiteral("TRW-ORVO-RESPONSE"),
         false},
        {"QR call refused",
         "/api/line/qr/native-status",
         true,
         reply(200, envelope(410, nullptr, "expired")),
         QStringLiteral("本次掃碼請求未能完成，請重新取碼"),
         410,
         {},
         200,
         {},
         QStringLiteral("TRW-ORVO-RESPONSE"),
         false},
        {"QR call with code not a number",
         "/api/line/qr/native-create",
         true,
         reply(200, R"({"code":"x"})"),
         QStringLiteral("本次掃碼請求未能完成，請重新取碼"),
         -1,
         {},
         200,
         {},
         QStringLiteral("TRW-ORVO-RESPONSE"),
         false},
        {"QR call 500",
         "/api/line/qr/native-status",
         true,
         reply(500, envelope(500, nullptr, "boom")),
         QStringLiteral("本次掃碼請求未能完成，請重新取碼"),
         500,
         {},
         500,
         {},
         QStringLiteral("TRW-ORVO-HTTP"),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts without a count stay in force, so the previous case's answer has to go before
        // the next one is set.
        service().clearScripts();
        service().script(c.post ? "POST" : "GET", c.path, c.answer);
        auto api = makeApi();
        // A body makes the request a POST and its absence a GET, so the choice here has to agree
        // with the method scripted above.
        auto err = orvoErrorOf(api->request(q(c.path), c.post ? std::optional(ordered_json::object()) : std::nullopt));
        // Stops the test if the request succeeded, since the lines below read through the
        // optional.
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), c.message);
        EXPECT_EQ(err->status(), c.status);
        EXPECT_EQ(err->reason(), c.reason);
        EXPECT_EQ(err->httpStatus(), c.httpStatus);
        EXPECT_EQ(err->failure(), c.failure);
        EXPECT_EQ(err->supportCode(), c.supportCode);
        EXPECT_EQ(err->isOutage(), c.outage);
    }
}

TEST_F(OrvoApiTest, SuccessAnswersGiveTheirData) {
    struct Case {
        const char *name;
        std::string path;
        std::string body;
        // What request() hands back: the data object for ordinary paths, the whole answer for the
        // restart path.
        ordered_json expected;
    };
    // Missing data and null data both become an empty object, so callers can look up fields
    // without checking for null. The restart answers have no code and no data; they are returned
    // whole, extra fields such as note included.
    const std::vector<Case> cases = {
        {"without data", "/api/remote/computer-alias", R"({"code":200})", ordered_json::object()},
        {"with null data", "/api/remote/computer-alias", R"({"code":200,"data":null})", ordered_json::object()},
        {"with data", "/api/remote/computer-alias", R"({"code":200,"data":{"alias":"Home"}})",
         ordered_json{{"alias", "Home"}}},
        {"reboot status 2, whole", "/rebootComputer", R"({"status":2})", ordered_json{{"status", 2}}},
        {"reboot status -3, whole", "/rebootComputer", R"({"status":-3,"note":"n"})",
         ordered_json{{"status", -3}, {"note", "n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service().clearScripts();
        service().script("POST", c.path, reply(200, c.body));
        auto api = makeApi();
        // awaitValue is used for the result alone; the request is a POST because a body, even an
        // empty object, is given.
        EXPECT_EQ(awaitValue(api->request(q(c.path), ordered_json::object())), c.expected);
    }
}

// Which headers go out depends on the path: the device header goes with the restart, and the QR
// calls go without the session cookie even when one is held.
TEST_F(OrvoApiTest, HeadersFollowThePath) {
    struct Case {
        std::string path;
        bool post;
        bool device;
        bool cookie;
    };
    const std::vector<Case> cases = {
        {"/api/remote/computers", false, false, true},      {"/rebootComputer", true, true, true},
        {"/api/remote/access", true, false, true},          {"/user/orders?page=2&limit=10", false, false, true},
        {"/api/line/qr/native-status", true, false, false}, {"/api/line/qr/native-redeem", true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        service().clearRequests();
        auto api = makeApi();
        // Puts a session in place without signing in. The expiry lies ten minutes ahead, because a
        // client with an expired session refuses the request before sending it.
        api->restoreSession(QStringLiteral("orvo.sid.user=abc123"), QDateTime::currentDateTimeUtc().addSecs(600));
        const ordered_json body = {{"computerId", 11}, {"name", "電腦"}};
        // The session value is made up, so the service may well answer with an error. Only the
        // request that went out matters here, hence the check for finished and not for success.
        auto done = await(api->request(q(c.path), c.post ? std::optional(body) : std::nullopt));
        ASSERT_TRUE(done.finished);
        const auto requests = service().requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto &r = requests[0];
        EXPECT_EQ(r.method, c.post ? "POST" : "GET");
        // The service splits path and query; they are joined again to show that the query arrived
        // unchanged.
        EXPECT_EQ(r.path + (r.query.empty() ? "" : "?" + r.query), c.path);
        EXPECT_EQ(r.header("accept"), "application/json");
        EXPECT_EQ(r.header("origin"), base().toStdString());
        EXPECT_EQ(r.header("x-orvo-portal"), "user");
        EXPECT_EQ(r.header("x-orvo-remote"), "1");
        EXPECT_EQ(r.header("x-orvo-device").has_value(), c.device);
        // Compares the exact value. On a path without a cookie this alone would also accept a
        // wrong cookie, so the next line checks that the header is absent there.
        EXPECT_EQ(r.header("cookie") == std::optional<std::string>("orvo.sid.user=abc123"), c.cookie);
        EXPECT_EQ(r.header("cookie").has_value(), c.cookie);
        if (c.post) {
            EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
            // The bytes are compared, not the parsed values: the keys stay in the order they were
            // written and the name travels as plain UTF-8.
            EXPECT_EQ(r.body, body.dump());
        } else {
            EXPECT_EQ(r.body, "");
        }
    }
}

// Each case signs in with scripted Set-Cookie lines, looks at what the client kept, then checks
// what the next request carries.
TEST_F(OrvoApiTest, SessionCookieFollowsTheServiceRules) {
    struct Case {
        const char *name;
        std::vector<std::string> setCookies;
        QString cookie; // empty: skipped
        // Whether the cookie came with a lifetime. A cookie without one is still kept, but the
        // client then knows no expiry.
        bool expires;
    };
    // A cookie is kept if its name ends in .user, its path is exactly the root, it is HttpOnly and
    // its domain fits the host. The v3 cases break one of these rules each. A rejected cookie does
    // not displace a good one that came before it.
    const std::vector<Case> cases = {
        {"kept", {"orvo.sid.user=v1; Path=/; HttpOnly; Max-Age=600"}, QStringLiteral("orvo.sid.user=v1"), true},
        {"host domain",
         {"orvo.sid.user=v2; Domain=127.0.0.1; Path=/; HttpOnly; Max-Age=600"},
         QStringLiteral("orvo.sid.user=v2"),
         true},
        {"no path", {"orvo.sid.user=v3; HttpOnly; Max-Age=600"}, {}, false},
        {"another path", {"orvo.sid.user=v3; Path=/api; HttpOnly; Max-Age=600"}, {}, false},
        {"not HttpOnly", {"orvo.sid.user=v3; Path=/; Max-Age=600"}, {}, false},
        {"name without .user", {"orvo.sid=v3; Path=/; HttpOnly; Max-Age=600"}, {}, false},
        {"foreign domain", {"orvo.sid.user=v3; Domain=evil.example; Path=/; HttpOnly; Max-Age=600"}, {}, false},
        {"parent of an IP address", {"orvo.sid.user=v3; Domain=0.0.1; Path=/; HttpOnly; Max-Age=600"}, {}, false},
        {"no expiry", {"other.user=v4; Path=/; HttpOnly"}, QStringLiteral("other.user=v4"), false},
        {"Expires date",
         {"orvo.sid.user=v5; Path=/; HttpOnly; Expires=Wed, 01 Jan 2098 00:00:00 GMT"},
         QStringLiteral("orvo.sid.user=v5"),
         true},
        {"two cookies, the last wins",
         {"first.user=a; Path=/; HttpOnly; Max-Age=600", "second.user=b; Path=/; HttpOnly; Max-Age=600"},
         QStringLiteral("second.user=b"),
         true},
        {"a bad one after a good one",
         {"first.user=a; Path=/; HttpOnly; Max-Age=600", "second.user=b; Path=/; Max-Age=600"},
         QStringLiteral("first.user=a"),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        servers::ScriptedReply answer = reply(200, envelope(200));
        // Each cookie gets a header line of its own, as HTTP requires; joining them with commas
        // would clash with the comma inside an Expires date.
        for (const auto &line : c.setCookies) answer.headers.push_back({"Set-Cookie", line});
        service().clearScripts();
        service().script("POST", "/user/login", answer);
        auto api = makeApi();
        awaitValue(api->request(QStringLiteral("/user/login"), ordered_json{{"phone", "1"}, {"password", "p"}}));
        EXPECT_EQ(api->cookie(), c.cookie);
        EXPECT_EQ(api->expires().has_value(), c.expires);
        // No cookie store of the HTTP library: the next request carries the
        // kept cookie alone, and nothing when none was kept.
        if (!c.expires) api->restoreSession(api->cookie(), QDateTime::currentDateTimeUtc().addSecs(60));
        // Drops the sign-in from the record, so that the single request counted below is the one
        // for the list.
        service().clearRequests();
        (void)await(api->request(QStringLiteral("/api/remote/computers")));
        ASSERT_EQ(service().requests().size(), 1u);
        const auto sent = service().requests()[0].header("cookie");
        EXPECT_EQ(sent.has_value(), !c.cookie.isEmpty());
        if (sent) {
            EXPECT_EQ(q(*sent), c.cookie);
        }
    }
}

// A lifetime of zero means the cookie has already expired on arrival. The client stores it with
// that expiry and then treats the session as over.
TEST_F(OrvoApiTest, CookieWithMaxAgeZeroEndsTheSessionWithoutTraffic) {
    service().script("POST", "/user/login", loginWithCookie("orvo.sid.user=v; Path=/; HttpOnly; Max-Age=0"));
    auto api = makeApi();
    awaitValue(api->request(QStringLiteral("/user/login"), ordered_json::object()));
    ASSERT_EQ(api->cookie(), QStringLiteral("orvo.sid.user=v"));
    ASSERT_TRUE(api->expires());
    // The expiry was worked out from the time of the answer, so by now it is equal to or earlier
    // than the current time.
    EXPECT_LE(*api->expires(), QDateTime::currentDateTimeUtc());
    service().clearRequests();
    auto err = orvoErrorOf(api->request(QStringLiteral("/api/remote/computers")));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), QStringLiteral("登入已失效，請重新登入"));
    // This 401 is made by the client, in the same form as one from the service, so callers need a
    // single way to handle a lost session.
    EXPECT_EQ(err->status(), 401);
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(OrvoApiTest, SecureServiceNeedsSecureCookiesAndTrustsOnlyItsCa) {
    // Starts the demo service with TLS, after which base() gives an https address.
    auto &tls = service(true);
    ASSERT_TRUE(base().startsWith("https://"));
    OrvoApiOptions trusted;
    // The demo certificate comes from the test's own CA, which no system trusts; without this the
    // sign-in below would fail the handshake.
    trusted.extraCaCertificates = testCa();

    // The real sign-in route: its cookie is Secure over TLS.
    auto api = makeApi(trusted);
    awaitValue(api->request(QStringLiteral("/user/login"), ordered_json{{"email", kMemberEmail.toStdString()},
                                                                        {"password", kMemberPassword.toStdString()}}));
    EXPECT_TRUE(api->cookie().startsWith("orvo.sid.user="));
    const ordered_json list = awaitValue(api->request(QStringLiteral("/api/remote/computers")));
    EXPECT_EQ(list["computers"].size(), 2u);

    // The same attributes are accepted over plain HTTP in the cookie test above. Over https the
    // missing Secure attribute is enough to have the cookie dropped.
    tls.script("POST", "/user/login", loginWithCookie("orvo.sid.user=plain; Path=/; HttpOnly; Max-Age=600"));
    auto insecureCookie = makeApi(trusted);
    awaitValue(insecureCookie->request(QStringLiteral("/user/login"), ordered_json::object()));
    EXPECT_EQ(insecureCookie->cookie(), QString());

    // A working CA that did not sign the service's certificate, to show that adding some CA does
    // not switch the checking off.
    const auto other = makeTestCertificates("Some Other CA");
    OrvoApiOptions stranger;
    stranger.extraCaCertificates = QSslCertificate::fromData(QByteArray::fromStdString(other.caPem), QSsl::Pem);
    // Once with no added CA and once with the wrong one; both have to end in the same error.
    for (OrvoApiOptions options : {OrvoApiOptions{}, stranger}) {
        auto untrusting = makeApi(options);
        auto err = orvoErrorOf(untrusting->request(QStringLiteral("/api/remote/computers")));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), QStringLiteral("無法驗證 ORVO 安全連線，請檢查系統時間或網路憑證"));
        EXPECT_EQ(err->failure(), OrvoFailure::tls);
        EXPECT_EQ(err->status(), -1);
        // The handshake fails before any HTTP is spoken, so there is no HTTP status. It does not
        // count as an outage either, since the message points to the clock or the certificates on
        // the user's side.
        EXPECT_FALSE(err->httpStatus());
        EXPECT_FALSE(err->isOutage());
        EXPECT_EQ(err->supportCode(), QStringLiteral("TRW-ORVO-TLS"));
    }
}

// A success envelope of exactly size bytes.
std::string envelopeOfSize(size_t size) {
    const std::string head = R"({"code":200,"data":{"pad":")", tail = R"("}})";
    // Head and tail take 27 and 3 bytes, so a size of 4096 gets 4066 letters of padding. The size
    // must be at least 30, because the unsigned subtraction would wrap below that.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(OrvoApiTest, AnswerOfOneMebibyteIsReadAndOneByteMoreIsRefused) {
    // Both answers are scripted for one use and are served in this order: first the largest size
    // allowed, then one byte more.
    service().script("GET", "/api/remote/computers", reply(200, envelopeOfSize(kOrvoMaxAnswerBytes), 1));
    service().script("GET", "/api/remote/computers", reply(200, envelopeOfSize(kOrvoMaxAnswerBytes + 1), 1));
    auto api = makeApi();
    const ordered_json data = awaitValue(api->request(QStringLiteral("/api/remote/computers")));
    EXPECT_TRUE(data.contains("pad"));
    auto err = orvoErrorOf(api->request(QStringLiteral("/api/remote/computers")));
    ASSERT_TRUE(err);
    // The service compressed both (the client asks for it): the cap counts
    // what the body decodes to, not what crossed the wire.
    EXPECT_NE(service().requests().back().header("accept-encoding").value_or("").find("gzip"), std::string::npos);
    EXPECT_EQ(err->message(), QStringLiteral("ORVO 回應過大，請稍後重試"));
    // A refusal by the client's own limit has status 0 and no support code, unlike the transport
    // failures, which have -1 and a code.
    EXPECT_EQ(err->status(), 0);
    EXPECT_FALSE(err->supportCode());
}

TEST_F(OrvoApiTest, RedirectIsNotFollowed) {
    servers::ScriptedReply moved = reply(302, "");
    // The target is on the same service, so a client that followed the redirect would show up in
    // its list of requests.
    moved.headers = {{"Location", base().toStdString() + "/elsewhere"}};
    service().script("GET", "/api/remote/computers", moved);
    auto api = makeApi();
    auto err = orvoErrorOf(api->request(QStringLiteral("/api/remote/computers")));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), QStringLiteral("ORVO 服務暫時無法使用（HTTP 302），請稍後再試"));
    EXPECT_EQ(err->status(), 302);
    EXPECT_TRUE(service().requestsTo("/elsewhere").empty());
}

TEST_F(OrvoApiTest, StallsEndAtTheirTimeLimits) {
    OrvoApiOptions quick;
    // Both limits are far below the stalls of 5000 ms, so it is the client that ends the wait and
    // the test stays short.
    quick.limits.head = std::chrono::milliseconds(200);
    quick.limits.bodyGap = std::chrono::milliseconds(200);

    // The first stall comes before the status line, so the client has seen nothing of an answer
    // and reports no HTTP status.
    servers::ScriptedReply noHead = reply(200, envelope(200), 1);
    noHead.stallBeforeHeadMs = 5000;
    service().script("GET", "/api/remote/computers", noHead);
    auto err = orvoErrorOf(makeApi(quick)->request(QStringLiteral("/api/remote/computers")));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), QStringLiteral("連線到 ORVO 逾時，請稍後重試"));
    EXPECT_EQ(err->failure(), OrvoFailure::timeout);
    EXPECT_FALSE(err->httpStatus());
    EXPECT_TRUE(err->isOutage());

    // The body is made large enough to be cut in the middle: the head arrives, part of the body
    // follows, then nothing more.
    servers::ScriptedReply halfBody = reply(200, envelopeOfSize(4096), 1);
    halfBody.stallInBodyMs = 5000;
    service().script("GET", "/api/remote/computers", halfBody);
    err = orvoErrorOf(makeApi(quick)->request(QStringLiteral("/api/remote/computers")));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->failure(), OrvoFailure::timeout);
    // Status stays at -1 because no envelope could be read, while httpStatus keeps the 200 that
    // had already arrived.
    EXPECT_EQ(err->status(), -1);
    EXPECT_EQ(err->httpStatus(), 200);
}

TEST_F(OrvoApiTest, ClearDuringARequestDeliversNoAnswer) {
    servers::ScriptedReply slow = reply(200, envelope(200, {{"late", true}}), 1);
    // Holds the answer back long enough for clear() to come while the request is open.
    slow.stallBeforeHeadMs = 5000;
    service().script("GET", "/api/remote/computers", slow);
    auto api = makeApi();
    api->restoreSession(QStringLiteral("orvo.sid.user=x"), QDateTime::currentDateTimeUtc().addSecs(600));
    // Shared between the test and the coroutine, so the place for the result exists for as long as
    // either of them needs it.
    auto outcome = std::make_shared<std::optional<OrvoError>>();
    // Takes what it needs as parameters and captures nothing. Parameters are copied into the
    // coroutine's frame, while captures would belong to the lambda object, which is gone after
    // this statement though the coroutine runs on.
    auto running = [](OrvoApi *a, std::shared_ptr<std::optional<OrvoError>> out) -> QCoro::Task<void> {
        try {
            auto r = a->request(QStringLiteral("/api/remote/computers"));
            co_await r;
        } catch (const OrvoError &e) {
            *out = e;
        }
    }(api.get(), outcome);
    // Waits until the service has the request; clearing earlier would test a request that had not
    // been sent yet.
    ASSERT_TRUE(runUntil([&] { return service().requests().size() == 1; }));
    api->clear();
    EXPECT_EQ(api->cookie(), QString());
    // The 2000 ms allowed are shorter than the stall of 5000, so an outcome in time shows that
    // clear() ended the request and not the late answer.
    ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }, 2000));
    EXPECT_EQ((*outcome)->message(), QStringLiteral("登入狀態已變更"));
    EXPECT_EQ((*outcome)->status(), 0);
}

TEST_F(OrvoApiTest, RefusedConnectionIsANetworkOutage) {
    // Points the client at a loopback port where nobody listens, so the connection is refused at
    // once and no time limit is involved.
    auto api = makeApi({}, QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    auto err = orvoErrorOf(api->request(QStringLiteral("/api/remote/computers")));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), QStringLiteral("無法連線到 ORVO，請檢查網路後重試"));
    EXPECT_EQ(err->failure(), OrvoFailure::network);
    EXPECT_EQ(err->status(), -1);
    EXPECT_TRUE(err->isOutage());
    EXPECT_EQ(err->supportCode(), QStringLiteral("TRW-ORVO-NETWORK"));
}

TEST(OrvoFailureTest, TransportFailuresFallIntoTheirCategories) {
    // Several socket numbers lead to timeout and to dns while their text is a plain x, so the
    // number alone decides. With number 0 the text decides, and its case does not matter. An
    // exception of no known type falls back to network.
    const std::vector<std::pair<std::exception_ptr, OrvoFailure>> cases = {
        {std::make_exception_ptr(OrvoTlsError("x")), OrvoFailure::tls},
        {std::make_exception_ptr(OrvoTimeLimitError("x")), OrvoFailure::timeout},
        {std::make_exception_ptr(OrvoFormatError("x")), OrvoFailure::parsing},
        {std::make_exception_ptr(OrvoShapeError("x")), OrvoFailure::parsing},
        {std::make_exception_ptr(OrvoSocketError(110, "x")), OrvoFailure::timeout},
        {std::make_exception_ptr(OrvoSocketError(10060, "x")), OrvoFailure::timeout},
        {std::make_exception_ptr(OrvoSocketError(60, "x")), OrvoFailure::timeout},
        {std::make_exception_ptr(OrvoSocketError(-2, "x")), OrvoFailure::dns},
        {std::make_exception_ptr(OrvoSocketError(11001, "x")), OrvoFailure::dns},
        {std::make_exception_ptr(OrvoSocketError(8, "x")), OrvoFailure::dns},
        {std::make_exception_ptr(OrvoSocketError(0, "Failed Host Lookup: x")), OrvoFailure::dns},
        {std::make_exception_ptr(OrvoSocketError(111, "refused")), OrvoFailure::network},
        {std::make_exception_ptr(OrvoHttpProtocolError("x")), OrvoFailure::http},
        {std::make_exception_ptr(std::runtime_error("x")), OrvoFailure::network},
    };
    for (const auto &[error, expected] : cases) EXPECT_EQ(classifyOrvoFailure(error), expected);
    // Uses an error really thrown by the JSON library, because its type is not one of the client's
    // own exceptions. If the parse ever succeeded, the failure inside the block would report it.
    try {
        const auto never = nlohmann::json::parse("{");
        ADD_FAILURE() << never.dump();
    } catch (...) {
        EXPECT_EQ(classifyOrvoFailure(std::current_exception()), OrvoFailure::parsing);
    }
}

TEST(OrvoFailureTest, SupportCodesAndOutages) {
    struct Case {
        OrvoError error;
        std::optional<QString> code;
        bool outage;
    };
    // A status of 401 or 403 gives the AUTH code even when HTTP said 200. Otherwise the kind of
    // failure decides, and without one the code is RESPONSE for an envelope sent over 200 and HTTP
    // for an HTTP error. Status 0 has no code.
    const std::vector<Case> cases = {
        {OrvoError("m", 401), QStringLiteral("TRW-ORVO-AUTH"), false},
        {OrvoError("m", 403, {}, 200), QStringLiteral("TRW-ORVO-AUTH"), false},
        {OrvoError("m", -1, {}, std::nullopt, OrvoFailure::dns), QStringLiteral("TRW-ORVO-DNS"), true},
        {OrvoError("m", -1, {}, std::nullopt, OrvoFailure::tls), QStringLiteral("TRW-ORVO-TLS"), false},
        {OrvoError("m", -1, {}, 200, OrvoFailure::parsing), QStringLiteral("TRW-ORVO-PARSING"), false},
        {OrvoError("m", -1, {}, std::nullopt, OrvoFailure::timeout), QStringLiteral("TRW-ORVO-TIMEOUT"), true},
        {OrvoError("m", 500, {}, 200), QStringLiteral("TRW-ORVO-RESPONSE"), true},
        {OrvoError("m", 0), std::nullopt, false},
        {OrvoError("m", 404, {}, 404), QStringLiteral("TRW-ORVO-HTTP"), false},
        {OrvoError("m", 429, {}, 429), QStringLiteral("TRW-ORVO-HTTP"), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.supportCode(), c.code) << c.error.status();
        EXPECT_EQ(c.error.isOutage(), c.outage) << c.error.status();
    }
}

TEST(OrvoFailureTest, FailureLogWritesOneLineAMinutePerKind) {
    auto clock = std::make_shared<FakeClock>();
    // The log reads the hand clock, so the minute can be stepped through exactly.
    OrvoFailureLog log(clock);
    LogCapture capture;
    log.record(OrvoFailure::http, 502);
    // The same kind within the minute writes nothing, while the timeout and the network failure
    // that follow are counted separately and write their own lines.
    log.record(OrvoFailure::http, 502);
    log.record(OrvoFailure::timeout, std::nullopt);
    // A status of 0 is no HTTP status and is written as a dash, just like a missing one.
    log.record(OrvoFailure::network, 0);
    // One millisecond short of the minute the repeat is still held back. One more makes 60,000 ms
    // and the line is written, so the held-back repeat did not start the minute anew.
    clock->advance(59999);
    log.record(OrvoFailure::http, 502);
    clock->advance(1);
    log.record(OrvoFailure::http, 502);
    // Six calls give four lines: http, timeout, network, and http again after the minute.
    EXPECT_EQ(capture.matching("ORVO request failure").size(), 4);
    EXPECT_EQ(capture.matching("ORVO request failure: category=http http=502").size(), 2);
    EXPECT_EQ(capture.matching("ORVO request failure: category=timeout http=-").size(), 1);
    EXPECT_EQ(capture.matching("ORVO request failure: category=network http=-").size(), 1);
}

TEST(OrvoCookieScopeTest, DomainBelongsToTheService) {
    struct Case {
        QString base;
        std::optional<QString> domain;
        bool accepted;
    };
    // A leading dot and upper case make no difference, and a parent domain is accepted as long as
    // it has more than one label: orvo.invalid passes, invalid does not. An IP address has no
    // parents, so 0.0.1 is refused for 127.0.0.1. Without a domain the cookie belongs to the host
    // itself.
    const std::vector<Case> cases = {
        {"https://member.orvo.invalid", std::nullopt, true},
        {"https://member.orvo.invalid", "member.orvo.invalid", true},
        {"https://member.orvo.invalid", ".MEMBER.orvo.invalid", true},
        {"https://member.orvo.invalid", "orvo.invalid", true},
        {"https://member.orvo.invalid", ".orvo.invalid", true},
        {"https://member.orvo.invalid", "invalid", false},
        {"https://member.orvo.invalid", "other.orvo.invalid", false},
        {"https://member.orvo.invalid", "evil.example", false},
        {"https://orvo.invalid", "invalid", false},
        {"https://orvo.invalid", "orvo.invalid", true},
        {"http://127.0.0.1:8080", "127.0.0.1", true},
        {"http://127.0.0.1:8080", "0.0.1", false},
        {"http://localhost:8080", "localhost", true},
        {"http://[::1]:8080", "::1", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(acceptsOrvoCookieScope(c.base, c.domain), c.accepted)
            << c.base.toStdString() << " " << c.domain.value_or("-").toStdString();
}

TEST(OrvoServiceBaseTest, OnlyBareSafeOriginsAreTaken) {
    // The address has to be a bare origin: scheme, host and perhaps a port. Plain http is accepted
    // for loopback hosts and refused even for a local network address. A lone trailing slash is
    // refused too, and an accepted host comes back in lower case.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"https://member.example.test", QStringLiteral("https://member.example.test")},
        {"https://Member.Example.test:8443", QStringLiteral("https://member.example.test:8443")},
        {"http://127.0.0.1:4000", QStringLiteral("http://127.0.0.1:4000")},
        {"http://localhost:4000", QStringLiteral("http://localhost:4000")},
        {"http://[::1]:4000", QStringLiteral("http://[::1]:4000")},
        {"http://member.example.test", std::nullopt},
        {"http://192.168.1.2:4000", std::nullopt},
        {"https://member.example.test/api", std::nullopt},
        {"https://member.example.test/", std::nullopt},
        {"https://user:pw@member.example.test", std::nullopt},
        {"https://member.example.test?x=1", std::nullopt},
        {"ftp://member.example.test", std::nullopt},
        {"member.example.test", std::nullopt},
    };
    for (const auto &[offered, expected] : cases)
        EXPECT_EQ(acceptedOrvoServiceBase(offered), expected) << offered.toStdString();
    // With nothing configured the default is used.
    EXPECT_EQ(orvoServiceBaseFrom(QString()), orvoDefaultServiceBase());
    LogCapture capture;
    // A refused address falls back to the default instead of stopping the program. The log line
    // says that this happened but leaves out the address, which could hold a name and password.
    EXPECT_EQ(orvoServiceBaseFrom(QStringLiteral("http://member.example.test")), orvoDefaultServiceBase());
    EXPECT_TRUE(capture.contains("[Orvo]"));
    EXPECT_FALSE(capture.contains("member.example.test"));
    // The ending .invalid is reserved and does not resolve, so a build left on the default cannot
    // reach some real host by accident.
    EXPECT_TRUE(orvoDefaultServiceBase().endsWith(".invalid"));
}

} // namespace
