// Account-server HTTP: the road choice, polling the core, the direct client
// against a loopback server, and tolerant decoding.
#include "generated_bridge/velmora_impl.h"
#include "servers/loopback_http_server.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Sends account-server requests over both roads, through the core with polling and through the
// direct client, and checks which road was taken, what came back and how failures read. Scripted
// core replies choose the road and can supply the core's answer, while a loopback server with
// fixed routes serves the real requests. The hit counter and the simulator's operation log,
// counted per call name, show who did the work. Scripted replies are used up in order, so the
// direct road is scripted again before each request that needs it.
int countCalls(const std::string &op) { return int(loggedCalls(op).size()); }

class HttpServiceTest : public ::testing::Test {
protected:
    // The routes are in place before start(), so no request can arrive ahead of its handler.
    void SetUp() override {
        velmora_sim_clear_operation_log();
        velmora_sim_clear_scripted_replies();
        server.routes().Get("/hello", [this](const httplib::Request &req, httplib::Response &res) {
            ++hits;
            lastContentType = req.get_header_value("Content-Type");
            lastAuth = req.get_header_value("Authorization");
            res.set_content(R"({"ok":true})", "application/json");
        });
        server.routes().Post("/echo", [this](const httplib::Request &req, httplib::Response &res) {
            ++hits;
            res.status = 201;
            res.set_header("X-Kind", "echo");
            res.set_content(req.body, "text/plain");
        });
        server.routes().Delete("/thing", [this](const httplib::Request &, httplib::Response &res) {
            ++hits;
            res.status = 404;
            res.set_content("gone", "text/plain");
        });
        server.routes().Get("/bad-utf8", [](const httplib::Request &, httplib::Response &res) {
            // The literal is split because a hex escape takes every hex digit that follows:
            // "\xfeb" would be read as one escape and not as the byte 0xfe and a "b".
            res.set_content(std::string("a\xff\xfe"
                                        "b"),
                            "text/plain");
        });
        server.routes().Get("/slow", [](const httplib::Request &, httplib::Response &res) {
            // Far longer than the 300 ms limit set in the timeout test, so that the client gives
            // up first.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        base = QString::fromStdString(server.start());
    }

    // The direct road: the local option "enable-ui-http-on-core" is "N" and no proxy.
    void scriptDirectRoad() {
        velmora_sim_script_reply("main_get_local_option", R"(["N", true])");
        // The proxy is asked about only when the option is "N", so this reply goes with the one
        // above.
        velmora_sim_script_reply("main_get_proxy_status", R"([0, false])");
    }

    ComposedAppInstance instance;
    VelmoraImpl impl{instance};
    LoopbackHttpServer server;
    QString base;
    // Raised on the server's threads and read by the test, hence atomic.
    std::atomic<int> hits{0};
    // Plain strings written by a handler; read them only after the request that set them has
    // finished.
    std::string lastContentType, lastAuth;
};

TEST_F(HttpServiceTest, RoadChoiceFollowsTheOptionAndTheProxy) {
    const struct {
        const char *option;
        bool proxy;
        bool viaCore;
    } cases[] = {
        {"", false, true},   // on by default
        {"N", false, false}, // direct
        {"N", true, true},   // a proxy needs the core
        {"Y", false, true},
    };
    for (const auto &c : cases) {
        // The log and the hits are counted per row and would otherwise add up over the table.
        velmora_sim_clear_operation_log();
        hits = 0;
        velmora_sim_script_reply("main_get_local_option", (std::string(R"([")") + c.option + R"(", true])").c_str());
        if (std::string(c.option) == "N")
            velmora_sim_script_reply("main_get_proxy_status", c.proxy ? R"([0, true])" : R"([0, false])");
        // The core's own client is not to reach the server here: its start is scripted too.
        velmora_sim_script_reply("main_http_request", "[0, null]");
        // The body "core" differs from what /hello returns, so the body alone tells which road
        // answered.
        velmora_sim_script_reply("main_get_http_status",
                                 R"([0, "{\"status_code\":200,\"headers\":{},\"body\":\"core\"}"])");
        HttpService s(impl);
        auto r = await(s.sendRequest(base + "/hello", HttpMethod::get));
        // A direct row leaves the two core replies unused, and the next row would receive them in
        // place of its own.
        velmora_sim_clear_scripted_replies();
        ASSERT_TRUE(r.finished) << c.option;
        ASSERT_FALSE(r.error) << c.option;
        // Compares two truth values, so one line covers both roads: for the direct one, 0 calls
        // gives false, which equals viaCore.
        EXPECT_EQ(countCalls("main_http_request") == 1, c.viaCore) << c.option;
        EXPECT_EQ(r.value->body == "core", c.viaCore) << c.option;
        EXPECT_EQ(hits.load(), c.viaCore ? 0 : 1) << c.option;
        // The proxy is asked only when the option is off.
        EXPECT_EQ(countCalls("main_get_proxy_status"), std::string(c.option) == "N" ? 1 : 0) << c.option;
    }
}

TEST_F(HttpServiceTest, CoreRoadPollsUntilTheAnswerIsReady) {
    // A single blank means that the request is still running. Two of them followed by an answer
    // make three polls with two waits between.
    velmora_sim_script_reply("main_get_http_status", R"([0, " "])");
    velmora_sim_script_reply("main_get_http_status", R"([0, " "])");
    velmora_sim_script_reply("main_get_http_status",
                             R"([0, "{\"status_code\":201,\"headers\":{\"x-kind\":\"poll\"},\"body\":\"done\"}"])");
    HttpService s(impl);
    QElapsedTimer t;
    t.start();
    auto r = await(s.sendRequest(base + "/x", HttpMethod::post, std::nullopt, QStringLiteral("{}")));
    ASSERT_TRUE(r.finished);
    ASSERT_FALSE(r.error);
    EXPECT_GE(t.elapsed(), 180); // two gaps of 100 ms (coarse timers may fire a little early)
    EXPECT_EQ(r.value->statusCode, 201);
    EXPECT_EQ(r.value->headers.value("x-kind"), QStringLiteral("poll"));
    EXPECT_EQ(r.value->body, QStringLiteral("done"));
    // Polling stops at the first answer that is not a single blank.
    EXPECT_EQ(countCalls("main_get_http_status"), 3);
}

TEST_F(HttpServiceTest, CoreRoadFailuresNameLengthsNeverBodies) {
    // A null status is a failed request, reported with a fixed text and not as a parse error.
    velmora_sim_script_reply("main_get_http_status", "[0, null]");
    // The temporary service lives until the end of this full expression, so it outlasts the
    // await() around it.
    auto failed = await(HttpService(impl).sendRequest(base + "/x", HttpMethod::get));
    EXPECT_TRUE(
        errorIs<HttpError>(failed.error, [](const HttpError &e) { EXPECT_EQ(e.text(), "The HTTP request failed"); }));

    // Answers the app cannot read; account answers carry tokens and member
    // records, so only their length may be named.
    const struct {
        const char *answer;
        const char *error;
    } cases[] = {
        {"  ", "illegal value"}, // two blanks are an answer, not "running"
        {R"({"status_code":"200","headers":{},"body":"{\"access_token\":\"TOK-5ecret\",\"user\":{\"name\":\"m\"}}"})",
         "\"status_code\" is not an integer"},
        {R"({"status_code":200,"headers":{"set-cookie":1},"body":"TOK-5ecret"})", "a header value is not a text"},
        {R"({"status_code":200,"headers":{},"body":{"token":"TOK-5ecret"}})", "\"body\" is not a text"},
    };
    // Static because the handler is a lambda without captures; it is cleared since a static keeps
    // its content when the test is repeated.
    static QStringList lines;
    lines.clear();
    const auto previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { lines << m; });
    for (const auto &c : cases) {
        // The answer is JSON text inside a JSON array, and dump() adds the second level of
        // quoting.
        velmora_sim_script_reply("main_get_http_status", nlohmann::json::array({0, c.answer}).dump().c_str());
        HttpService s(impl);
        auto r = await(s.sendRequest(base + "/x", HttpMethod::get));
        ASSERT_TRUE(r.finished);
        // Counted in QString units, as the message does. The first row, two blanks, gives "<2
        // characters>" and the full text "Failed to parse response.\n<2 characters>\nError:
        // illegal value".
        const QString length = QStringLiteral("<%1 characters>").arg(QString::fromUtf8(c.answer).size());
        EXPECT_TRUE(errorIs<HttpError>(r.error, [&](const HttpError &e) {
            EXPECT_EQ(e.text(), "Failed to parse response.\n" + length + "\nError: " + c.error);
        })) << c.answer;
        EXPECT_TRUE(lines.join('\n').contains(length)) << c.answer;
    }
    qInstallMessageHandler(previous);
    // Looks through the lines of all rows together; three of the four answers contain the token.
    EXPECT_FALSE(lines.join('\n').contains("TOK-5ecret")) << lines.join('\n').toStdString();
}

TEST_F(HttpServiceTest, DirectRoadAgainstALoopbackServer) {
    scriptDirectRoad();
    auto get = await(http::get(impl, base + "/hello"));
    ASSERT_FALSE(get.error);
    EXPECT_EQ(get.value->statusCode, 200);
    EXPECT_EQ(lastContentType, "application/json"); // the default header
    EXPECT_EQ(get.value->body, QStringLiteral(R"({"ok":true})"));

    // Given headers replace the default entirely.
    velmora_sim_script_reply("main_get_local_option", R"(["tok-1", true])");
    HttpHeaders auth = getHttpHeaders(impl);
    // Has to come after getHttpHeaders(), which reads a local option too and would take the "N" as
    // its token.
    scriptDirectRoad();
    EXPECT_EQ(auth.value("Authorization"), QStringLiteral("Bearer tok-1"));
    auto withAuth = await(http::get(impl, base + "/hello", auth));
    ASSERT_FALSE(withAuth.error);
    EXPECT_EQ(lastAuth, "Bearer tok-1");
    // The server reads a missing header as an empty string, so no Content-Type was sent.
    EXPECT_EQ(lastContentType, "");

    scriptDirectRoad();
    auto post = await(http::post(impl, base + "/echo", std::nullopt, QStringLiteral("ping ü")));
    ASSERT_FALSE(post.error);
    EXPECT_EQ(post.value->statusCode, 201);
    // The non-ASCII letter has to survive encoding in the request and decoding in the response.
    EXPECT_EQ(post.value->body, QStringLiteral("ping ü"));
    // The server sets "X-Kind"; the names in the result are lower case.
    EXPECT_EQ(post.value->headers.value("x-kind"), QStringLiteral("echo"));

    // Any status is a success of this layer.
    scriptDirectRoad();
    auto del = await(http::deleteRequest(impl, base + "/thing"));
    ASSERT_FALSE(del.error);
    EXPECT_EQ(del.value->statusCode, 404);
    EXPECT_EQ(del.value->body, QStringLiteral("gone"));
}

TEST_F(HttpServiceTest, DirectRoadDecodesBadUtf8AndTimesOut) {
    scriptDirectRoad();
    auto bad = await(http::get(impl, base + "/bad-utf8"));
    ASSERT_FALSE(bad.error);
    // Each bad byte becomes one replacement character, so 0xff 0xfe gives two and the letters
    // around them stay.
    EXPECT_EQ(decode_http_response(*bad.value), QStringLiteral("a\uFFFD\uFFFDb"));

    scriptDirectRoad();
    HttpService s(impl);
    s.setDirectTimeoutMs(300);
    QElapsedTimer t;
    t.start();
    // The wait of 5000 ms is only an outer limit. The request has to end by its own 300 ms
    // timeout, and the 1400 ms bound below lies under the 1500 ms the server takes, so a late
    // answer cannot pass.
    auto slow = await(s.sendRequest(base + "/slow", HttpMethod::get), 5000);
    ASSERT_TRUE(slow.finished);
    EXPECT_LT(t.elapsed(), 1400);
    EXPECT_TRUE(errorIs<HttpError>(slow.error, [](const auto &) {}));

    // A dead server fails at once with the client's error.
    scriptDirectRoad();
    auto dead = await(http::get(impl, QStringLiteral("http://127.0.0.1:1/none")));
    ASSERT_TRUE(dead.finished);
    EXPECT_TRUE(errorIs<HttpError>(dead.error, [](const auto &) {}));
}

} // namespace

namespace {

TEST_F(HttpServiceTest, CoreRoadReachesTheServerThroughTheCore) {
    // No scripting: the option is unset, so the core's own client fetches it.
    HttpService s(impl);
    // The longer wait leaves room for a real request and its polling.
    auto r = await(s.sendRequest(base + "/echo", HttpMethod::post, HttpHeaders{{"Content-Type", "text/plain"}},
                                 QStringLiteral("through the core")),
                   10000);
    ASSERT_TRUE(r.finished);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.value->statusCode, 201);
    EXPECT_EQ(r.value->body, QStringLiteral("through the core"));
    // One hit together with one core call shows that the direct client did not send the request as
    // well.
    EXPECT_EQ(hits.load(), 1);
    EXPECT_EQ(countCalls("main_http_request"), 1);
    // The number of polls depends on timing, so only the minimum is fixed.
    EXPECT_GE(countCalls("main_get_http_status"), 1);
}

} // namespace
