// HTTP through the core against real loopback servers: " " while the request
// runs, the answer record when it is done, null when it fails, and every
// request ends within the time-out.
#include "stores_fixture.h"

#include "servers/loopback_http_server.h"
#include "servers/silent_ports.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstdlib>

#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

using HttpThroughCore = CoreStoresTest;

// Polls like the app's HTTP service: every 100 ms until the answer is not " ".
struct Polled {
    // Empty when the last poll gave null. If the limit ran out first it still holds " ", so
    // has_value() alone does not prove that the request finished.
    std::optional<QString> answer;
    int blanks = 0;
    // Counted from the first poll, not from the start of the request.
    qint64 elapsedMs = 0;
};

// Stops at the first answer other than " ", null included. The limit is checked only before a
// poll, so the total can overrun it by one poll and its 100 ms pause.
Polled pollUntilDone(VelmoraImpl &impl, const QString &url, int limitMs) {
    Polled p;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limitMs) {
        p.answer = awaitValue(impl.mainGetHttpStatus(url));
        if (!(p.answer && *p.answer == QStringLiteral(" "))) break;
        ++p.blanks;
        runFor(100);
    }
    p.elapsedMs = t.elapsed();
    return p;
}

TEST_F(HttpThroughCore, AnswersBlankWhileRunningThenTheRecord) {
    LoopbackHttpServer server;
    // Atomic because the handler runs on a server thread. The plain strings beside it are written
    // before the response goes out and read after the answer has arrived.
    std::atomic<int> calls{0};
    std::string seenAuth, seenType, seenBody, seenMethod;
    server.routes().Post("/api/login", [&](const httplib::Request &req, httplib::Response &res) {
        // Four times the 100 ms poll interval, so at least one poll finds the request still
        // running.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        seenAuth = req.get_header_value("Authorization");
        seenType = req.get_header_value("Content-Type");
        seenBody = req.body;
        seenMethod = req.method;
        ++calls;
        res.set_header("X-Sim", "yes");
        res.status = 201;
        res.set_content(R"({"ok":true,"name":"Zoë"})", "application/json");
    });
    server.routes().Delete("/api/thing", [&](const httplib::Request &req, httplib::Response &res) {
        seenMethod = req.method;
        res.status = 204;
    });
    server.start();

    Window w;
    const QString url = QString::fromStdString((server.baseUrl() + "/api/login"));
    // The method is given in lower case here, and the server is expected to see "POST". The
    // address is also the key under which the outcome is read later.
    awaitDone(w.impl.mainHttpRequest(url, "post", QStringLiteral(R"({"password":"x"})"),
                                     R"({"Content-Type":"application/json","Authorization":"Bearer abc"})"));
    auto polled = pollUntilDone(w.impl, url, 5000);
    ASSERT_TRUE(polled.answer.has_value());
    EXPECT_GE(polled.blanks, 1) << "a running request answers a single blank";
    auto rec = nlohmann::json::parse(polled.answer->toStdString());
    EXPECT_EQ(rec["status_code"], 201);
    // The server sets "X-Sim"; the record is expected to hold header names in lower case.
    EXPECT_EQ(rec["headers"]["x-sim"], "yes");
    EXPECT_EQ(nlohmann::json::parse(rec["body"].get<std::string>())["name"], "Zoë");
    EXPECT_EQ(awaitValue(w.impl.mainGetHttpStatus(url)), polled.answer) << "a finished outcome reads the same again";
    // One call after many polls: reading the status does not send the request again.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seenMethod, "POST");
    EXPECT_EQ(seenAuth, "Bearer abc");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenBody, R"({"password":"x"})");

    // An absent body and another method.
    const QString del = QString::fromStdString((server.baseUrl() + "/api/thing?id=1"));
    awaitDone(w.impl.mainHttpRequest(del, "delete", std::nullopt, R"({"Content-Type":"application/json"})"));
    auto done = pollUntilDone(w.impl, del, 5000);
    ASSERT_TRUE(done.answer.has_value());
    EXPECT_EQ(nlohmann::json::parse(done.answer->toStdString())["status_code"], 204);
    EXPECT_EQ(seenMethod, "DELETE");

    // A request never started has no outcome.
    EXPECT_FALSE(
        awaitValue(w.impl.mainGetHttpStatus(QString::fromStdString((server.baseUrl() + "/never")))).has_value());
}

TEST_F(HttpThroughCore, ADeadServerGivesNullWithinTheTimeOut) {
    velmora_sim_set_core_config(R"({"http_timeout_ms": 1500})");
    Window w;
    SilentPort silent;
    const QString hanging = QStringLiteral("http://127.0.0.1:%1/api/currentUser").arg(silent.port());
    const QString refused = QStringLiteral("http://127.0.0.1:%1/api/currentUser").arg(closedLoopbackPort());
    // Both requests start before either is polled, so the hanging one's time-out already runs
    // while the refused one is checked.
    awaitDone(w.impl.mainHttpRequest(hanging, "get", std::nullopt, R"({"Content-Type":"application/json"})"));
    awaitDone(w.impl.mainHttpRequest(refused, "get", std::nullopt, R"({"Content-Type":"application/json"})"));

    auto r = pollUntilDone(w.impl, refused, 5000);
    EXPECT_FALSE(r.answer.has_value()) << "a refused connection fails";
    // Less than the configured time-out, which tells a refusal from a request that merely ran out
    // of time.
    EXPECT_LT(r.elapsedMs, 1500);

    auto h = pollUntilDone(w.impl, hanging, 6000);
    EXPECT_FALSE(h.answer.has_value()) << "a server that never answers fails at the time-out";
    EXPECT_GE(h.blanks, 1);
    // The time-out of 1500 ms plus 2000 ms of slack.
    EXPECT_LT(h.elapsedMs, 3500);
}

// The process ends promptly with a request hanging on a server that never
// answers and the keychain's worker running (the request read the proxy
// password): both are stopped and joined.
TEST_F(HttpThroughCore, ARequestInFlightDoesNotHoldTheExitUp) {
    // In this style the child runs the test binary afresh instead of going on from a fork of a
    // process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A minute, so that an exit which waited for the request to time out would be plain to see.
    velmora_sim_set_core_config(R"({"http_timeout_ms": 60000})");
    SilentPort silent;
    const QString hanging = QStringLiteral("http://127.0.0.1:%1/api/currentUser").arg(silent.port());
    // The block runs in the child and only its exit status counts. The " " check makes sure the
    // request is still in flight; std::exit then runs the static clean-up but not the destructor
    // of the local window. A child killed by the alarm does not match ExitedWithCode(0).
    EXPECT_EXIT(
        {
            Window w;
            awaitDone(w.impl.mainHttpRequest(hanging, "get", std::nullopt, "{}"));
            ASSERT_EQ(awaitValue(w.impl.mainGetHttpStatus(hanging)), QStringLiteral(" "));
            ::alarm(unsigned(kExitLimitMs / 1000)); // SIGALRM ends the child if the exit hangs
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpThroughCore, OnlyWebAddressesAreFetched) {
    Window w;
    // The file really exists, so a null answer cannot be put down to a missing file.
    writeFile(statePath("local-file.txt"), "not for the network");
    const QString url = QStringLiteral("file://") + statePath("local-file.txt");
    awaitDone(w.impl.mainHttpRequest(url, "get", std::nullopt, "{}"));
    auto p = pollUntilDone(w.impl, url, 5000);
    EXPECT_FALSE(p.answer.has_value());
}

} // namespace
