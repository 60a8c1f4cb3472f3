// The id of a connection's audit record, fetched from a real loopback audit
// server by a real session: how often it asks and with which pauses (on a
// hand-driven clock), what it sends, and when it does not ask at all.
#include "remote_window_fixture.h"

#include "models/audit_query.h"
#include "platform/async_util.h"
#include "servers/loopback_http_server.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <deque>
#include <mutex>

namespace velmora::testing {
namespace {

// The audit endpoint: answers from a script (status, body), then the last
// answer again; keeps each request's query values and bearer header.
class AuditServer {
public:
    // A multimap keeps a parameter that was sent twice, so count() can show that a value arrived
    // exactly once. The values are stored as the HTTP library decoded them, without percent
    // escapes.
    struct Seen {
        std::multimap<std::string, std::string> params;
        std::string authorization;
    };
    // Needs at least one answer, since the handler reads the front of the queue without checking.
    // With a single {404, ""} each request gets 404; with "not json" and then a GUID, the first
    // request gets the text and all later ones the GUID.
    explicit AuditServer(std::deque<std::pair<int, std::string>> answers) : answers_(std::move(answers)) {
        server_.routes().Get("/api/audit/conn/active", [this](const httplib::Request &req, httplib::Response &res) {
            // The handler runs on the server's thread while the test reads seen() from its own, so
            // both take the lock.
            std::lock_guard lk(mu_);
            seen_.push_back({{req.params.begin(), req.params.end()}, req.get_header_value("Authorization")});
            // A copy, not a reference, because the next line may remove this entry from the queue.
            const auto answer = answers_.front();
            if (answers_.size() > 1) answers_.pop_front();
            res.status = answer.first;
            res.set_content(answer.second, "application/json");
        });
        base_ = server_.start();
    }
    const std::string &base() const { return base_; }
    // Returns a copy made under the lock, so the caller can go through it while further requests
    // come in.
    std::vector<Seen> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    LoopbackHttpServer server_;
    std::string base_;
    std::mutex mu_;
    std::deque<std::pair<int, std::string>> answers_;
    std::vector<Seen> seen_;
};

// Has no SetUp of its own, so a test can open its page before or after calling audited(). That
// order decides whether the connection asks for its GUID by itself.
class AuditQuery : public RemoteWindowTest {
protected:
    void TearDown() override {
        await(core().mainSetOption(QStringLiteral("api-server"), QString()));
        await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
        await(core().mainSetLocalOption(QStringLiteral("access_token"), QString()));
        // The core configuration is reset just for tests that changed it through audited().
        if (configured_) velmora_sim_set_core_config("{}");
        RemoteWindowTest::TearDown();
    }
    // Connections are audited by auditBase; the account's API server is apiBase.
    void audited(const std::string &auditBase, const std::string &apiBase) {
        // Sets all that a query depends on: an audit server, an API server to compare its origin
        // with, the wish for a note and the token. Passing the same address twice allows the
        // query, two different ones prevent it.
        velmora_sim_set_core_config(nlohmann::json{{"audit_server", auditBase}}.dump().c_str());
        configured_ = true;
        await(core().mainSetOption(QStringLiteral("api-server"), QString::fromStdString(apiBase)));
        await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        await(core().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
    }
    // A live page that has not asked yet (it connected before the audit
    // server was configured), on a hand-driven clock.
    RemotePage *quietPage() {
        RemotePage *page = livePage(open(a()), a());
        // The clock has to be in place before the first query, or the pauses between the attempts
        // would run in real time.
        if (page) page->ffi().ffiModel().setClock(clock_);
        return page;
    }

    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    bool configured_ = false;
};

TEST_F(AuditQuery, AStatusOtherThan200IsAskedOnceAnEmptyAnswerSixTimesWithPauses) {
    // Each step gives the time added since the step before and the total of requests seen by then.
    // The pauses come to 1, 1, 2, 2 and 3 s, so six attempts spread over 9 s. Steps such as 999
    // and then 1 show that a request does not come early.
    struct Case {
        const char *name;
        int status;
        std::string body;
        // Requests seen after each pause of the clock (ms), starting with none.
        std::vector<std::pair<int, size_t>> steps;
    } cases[] = {
        {"404", 404, "", {{0, 1}, {20000, 1}}},
        {"an empty text",
         200,
         "\"\"",
         {{0, 1}, {999, 1}, {1, 2}, {1000, 3}, {1999, 3}, {1, 4}, {2000, 5}, {2999, 5}, {1, 6}, {20000, 6}}},
        {"an empty body", 200, "", {{0, 1}, {1000, 2}, {1000, 3}, {2000, 4}, {2000, 5}, {3000, 6}, {9000, 6}}},
    };
    // One page serves all the cases. That works because none of them yields a GUID: a stored one
    // would stop the next query before it asked.
    RemotePage *page = quietPage();
    ASSERT_NE(page, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuditServer server({{c.status, c.body}});
        audited(server.base(), server.base());
        LogCapture log;
        // Not awaited, because the query finishes only when the loop below moves the clock on.
        runDetached(page->ffi().ffiModel().queryAuditGuid(a()), QStringLiteral("audit: "));
        for (const auto &[ms, expected] : c.steps) {
            // The pause starts once the answer is in: wait for its timer
            // (none comes once the query has ended).
            if (ms > 0) settleUntil([&] { return clock_->activeTimers() > 0; }, 500);
            clock_->advance(ms);
            // First waits for the expected number, then lets 30 ms of real time pass so that a
            // request too many would be counted as well.
            settleUntil([&] { return server.seen().size() >= expected; }, 2000);
            settleFor(30);
            EXPECT_EQ(server.seen().size(), expected) << "after " << ms << " ms more";
        }
        // An empty answer uses up all six attempts and is logged as such. With 404 the query gives
        // up after the first request, so this message must not appear.
        EXPECT_EQ(log.contains("Failed to retrieve audit GUID after 6 attempts"), c.status == 200);
        EXPECT_EQ(core().sessionGetAuditGuid(page->ffi().sessionId()), QString());
    }
}

TEST_F(AuditQuery, TheQueryValuesArriveWholeAndANonJsonAnswerIsRetried) {
    RemotePage *page = quietPage();
    ASSERT_NE(page, nullptr);
    AuditServer server({{200, "not json"}, {200, "\"guid-42\""}});
    audited(server.base(), server.base());
    LogCapture log;
    // Unescaped, the "&" would end the id early and make "x" a parameter of its own. The counts of
    // "x" and "id" below check for that.
    const QString oddId = a() + QStringLiteral("&x=1");
    runDetached(page->ffi().ffiModel().queryAuditGuid(oddId), QStringLiteral("audit: "));
    ASSERT_TRUE(settleUntil([&] { return clock_->activeTimers() > 0; }));
    // The text that is not JSON counts as a failed first attempt, and the first pause is 1000 ms,
    // so this brings the second request, which gets the GUID.
    clock_->advance(1000);
    ASSERT_TRUE(
        settleUntil([&] { return core().sessionGetAuditGuid(page->ffi().sessionId()) == QLatin1String("guid-42"); }));
    EXPECT_TRUE(log.contains("Error querying audit GUID (attempt 1)"));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    const auto &params = seen[0].params;
    EXPECT_EQ(params.count("x"), 0u);
    ASSERT_EQ(params.count("id"), 1u);
    EXPECT_EQ(params.find("id")->second, oddId.toStdString());
    EXPECT_EQ(params.find("conn_type")->second, "0");
    EXPECT_EQ(params.find("session_id")->second, core().sessionGetConnSessionId(page->ffi().sessionId()).toStdString());
    EXPECT_EQ(seen[0].authorization, "Bearer tok-1");

    // The GUID is held now: the next query asks nothing.
    runDetached(page->ffi().ffiModel().queryAuditGuid(a()), QStringLiteral("audit: "));
    settleFor(100);
    EXPECT_EQ(server.seen().size(), 2u);
    EXPECT_TRUE(log.contains("Get cached audit GUID"));
}

TEST_F(AuditQuery, AnAuditServerOtherThanTheApiServerIsNotAsked) {
    RemotePage *page = quietPage();
    ASSERT_NE(page, nullptr);
    // Both servers run on the loopback address and differ in their port, which is enough to make
    // them two origins.
    AuditServer foreign({{200, "\"guid-x\""}});
    AuditServer api({{200, "\"guid-y\""}});
    audited(foreign.base(), api.base());
    runDetached(page->ffi().ffiModel().queryAuditGuid(a()), QStringLiteral("audit: "));
    // A query that is held back gives no sign to wait for, so a fixed time passes before the
    // server is checked for requests.
    settleFor(300);
    EXPECT_TRUE(foreign.seen().empty()) << "no token to a foreign origin";
    EXPECT_EQ(core().sessionGetAuditGuid(page->ffi().sessionId()), QString());
}

TEST_F(AuditQuery, ANewConnectionAsksByItselfOnlyWhenTheNoteIsWanted) {
    for (const bool wanted : {false, true}) {
        SCOPED_TRACE(wanted ? "allow-ask-for-note on" : "off");
        AuditServer server({{200, "\"guid-7\""}});
        audited(server.base(), server.base());
        // Overrides the "Y" that audited() has just stored. It must happen before the page opens,
        // because a new connection decides by itself whether to ask.
        if (!wanted) await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("N")));
        RemotePage *page = livePage(open(a()), a());
        ASSERT_NE(page, nullptr);
        if (wanted) {
            EXPECT_TRUE(settleUntil(
                [&] { return core().sessionGetAuditGuid(page->ffi().sessionId()) == QLatin1String("guid-7"); }));
        } else {
            settleFor(300);
            EXPECT_TRUE(server.seen().empty());
        }
        // Ends this round's session, so the next one makes a new connection under the other
        // setting.
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST(AuditQueryParts, KindsOriginsAndEncoding) {
    EXPECT_EQ(auditConnKind(ConnType::defaultConn), 0);
    EXPECT_EQ(auditConnKind(ConnType::fileTransfer), 1);
    EXPECT_EQ(auditConnKind(ConnType::portForward), 2);
    // Port forwarding and RDP share one kind, so the audit server cannot tell them apart by this
    // number.
    EXPECT_EQ(auditConnKind(ConnType::rdp), 2);
    EXPECT_EQ(auditConnKind(ConnType::viewCamera), 3);
    EXPECT_EQ(auditConnKind(ConnType::terminal), 4);
    // An origin is scheme, host and port. The path does not count, and https without a port equals
    // port 443. An empty address matches nothing, so without an API server no query is allowed.
    struct Case {
        const char *a, *b;
        bool same;
    } origins[] = {
        {"https://api.example", "https://api.example:443/api/audit/conn", true},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000/x", true},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8001/x", false},
        {"https://api.example", "http://api.example/x", false},
        {"https://api.example", "https://evil.example/x", false},
        {"", "https://api.example/x", false},
    };
    for (const Case &c : origins) EXPECT_EQ(sameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // The space becomes %20, "&" becomes %26 and "=" becomes %3D, so the whole id stays one value
    // and the two parameters after it keep their places.
    EXPECT_EQ(auditQueryUrl("http://h/api/audit/conn/active", "1 2&x=1", "9", 4),
              "http://h/api/audit/conn/active?id=1%202%26x%3D1&session_id=9&conn_type=4");
}

} // namespace
} // namespace velmora::testing
