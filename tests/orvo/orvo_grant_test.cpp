// Connection grants against the real demo service: access, the core's grant
// answer, the tab opener, the credentials-updating retries and the rules
// that keep one connect at a time and drop results of an old sign-in.
#include "orvo_fixture.h"

#include "orvo/orvo_reauthorize.h"

#include <QTemporaryDir>

#include <fstream>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

// A task started now and looked at later.
template <typename T> std::shared_ptr<Outcome<T>> started(QCoro::Task<T> task) {
    // The outcome is shared between the running coroutine and the test, so it stays valid
    // whichever of them lets go first.
    auto out = std::make_shared<Outcome<T>>();
    // The lambda captures nothing and takes both values as parameters. A coroutine copies its
    // parameters into its frame, whereas captures would sit in the lambda object, which is gone
    // once this function returns while the coroutine may still be waiting.
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
        try {
            o->value = co_await std::move(t);
        } catch (...) {
            // The exception is kept for the test to look at, since nobody awaits the runner and it
            // would otherwise be lost.
            o->error = std::current_exception();
        }
        // This is set last, so a test that polls it finds the value or the error already in place.
        o->finished = true;
    };
    // A QCoro task runs at once up to its first wait and goes on after its Task object is dropped,
    // so the result need not be kept.
    runner(std::move(task), out);
    return out;
}

class OrvoGrantTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        peers_ = dir_.filePath(QStringLiteral("sim-peers.json")).toStdString();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the service starts.
        std::ofstream(peers_) << R"([{"id": "900000011", "password": "Peer-Pw-11"}])";
        servers::MemberServiceOptions options;
        auto data = memberData();
        // Index 2 is computer 13, which the shared data gives to no member. Here it is made Ada's
        // but unable to connect, so the tests have a row refused for its own message next to 99,
        // which is not in the list at all.
        data["computers"][2]["canConnect"] = false;
        data["computers"][2]["message"] = "租約已到期";
        data["members"][0]["computers"].push_back(13);
        options.data = data;
        options.simPeersPath = peers_;
        service_ = std::make_unique<servers::MemberService>(std::move(options));
        base_ = q(service_->start());
    }

    // One fake clock serves the client, its failure log and the controller, so a wait passes only
    // when a test advances it. The network is real, which is why tests still have to run the event
    // loop for answers.
    std::unique_ptr<OrvoController> makeController() {
        auto api = std::make_unique<OrvoApi>(base_, std::make_shared<OrvoFailureLog>(clock), clock);
        auto c = std::make_unique<OrvoController>(
            std::move(api), keychain.store(),
            [this](const ordered_json &op) {
                // The operation is recorded before the answer is chosen, so refused grants are
                // counted as well.
                bridgeOps.push_back(op);
                if (op["op"] == "grant") return grantAnswer;
                if (op["op"] == "session") return sessionAnswer;
                return op["op"] == "status" ? statusAnswer : QString();
            },
            clock);
        c->setTabOpener([this](const QString &peer, const QString &token, const QString &label) {
            opened.push_back({peer, token, label});
            // False tells the controller that no tab was opened, which it must treat as a failed
            // connect.
            return openerAnswers;
        });
        return c;
    }
    std::unique_ptr<OrvoController> signedIn(bool remember = false) {
        auto c = makeController();
        awaitDone(c->login(kMemberEmail, kMemberPassword, remember));
        // EXPECT is used because the ASSERT macros return without a value and so can't stand in a
        // function that returns a controller.
        EXPECT_TRUE(c->signedIn());
        return c;
    }
    // Sign-ins and session readings leave their own operations in the same list, so grants are
    // picked out by name and keep their order.
    std::vector<ordered_json> grants() const {
        std::vector<ordered_json> out;
        for (const auto &op : bridgeOps)
            if (op["op"] == "grant") out.push_back(op);
        return out;
    }

    struct Opened {
        QString peer, token, label;
    };
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeKeychain keychain;
    // The controller's callbacks write here through the fixture. Controllers are locals of the
    // tests and so end before these members do.
    std::vector<ordered_json> bridgeOps;
    std::vector<Opened> opened;
    QString grantAnswer = QStringLiteral("orvo-launch:tok-1");
    QString sessionAnswer;
    QString statusAnswer = QStringLiteral("[]");
    bool openerAnswers = true;
    std::unique_ptr<servers::MemberService> service_;
    QString base_;
    std::string peers_;
    QTemporaryDir dir_;
};

// Computer 11 has the alias "Studio" and takes it as its label; the alias of 12 is empty, so its
// number "PC-12" is used. The peer and password in the grant come from the service's access
// answer.
TEST_F(OrvoGrantTest, ConnectGrantsTheServicesPasswordAndOpensTheTabLabelledByAliasOrNumber) {
    struct Case {
        qint64 computer;
        QString label;
    };
    for (const auto &c : {Case{11, QStringLiteral("Studio")}, Case{12, QStringLiteral("PC-12")}}) {
        SCOPED_TRACE(c.computer);
        opened.clear();
        bridgeOps.clear();
        auto controller = signedIn();
        EXPECT_TRUE(awaitValue(controller->authorize(c.computer)));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].peer, QStringLiteral("900000011"));
        EXPECT_EQ(opened[0].token, QStringLiteral("orvo-launch:tok-1"));
        EXPECT_EQ(opened[0].label, c.label);
        const auto g = grants();
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0]["generation"], controller->generation().toStdString());
        EXPECT_EQ(g[0]["computer"], c.computer);
        EXPECT_EQ(g[0]["id"], "900000011");
        EXPECT_EQ(g[0]["password"], "Peer-Pw-11");
        // A plain connect names no session; that key is what marks a re-authorisation, tested
        // further down.
        EXPECT_FALSE(g[0].contains("session"));
        EXPECT_EQ(controller->notice(), QStringLiteral("已開啟遠端桌面分頁，可從上方切換電腦。"));
        EXPECT_EQ(controller->error(), QString());
        EXPECT_FALSE(controller->authorizingComputer());
    }
    // The password is read from the peers file on every request.
    std::ofstream(peers_) << R"([{"id": "900000011", "password": "Changed-Pw"}])";
    auto controller = signedIn();
    // This drops the earlier grants and the new sign-in's operations, so the first grant read
    // below belongs to this connect.
    bridgeOps.clear();
    EXPECT_TRUE(awaitValue(controller->authorize(11)));
    EXPECT_EQ(grants().at(0)["password"], "Changed-Pw");
}

// A row that can't connect shows its own message even though the scripted grant would succeed. Of
// the core's answers, an empty one, broken JSON and an unknown error share one text, and only
// "ORVO session changed" has its own. None of these refusals signs the member out.
TEST_F(OrvoGrantTest, RefusalsShowTheirMessage) {
    struct Case {
        const char *name;
        qint64 computer;
        QString grant;
        bool opener;
        QString error;
    } cases[] = {
        {"row that cannot connect", 13, "orvo-launch:x", true, "租約已到期"},
        {"not the member's", 99, "orvo-launch:x", true, "找不到這台電腦"},
        {"empty grant", 11, "", true, "連線授權已失效，請重新選擇電腦"},
        {"broken grant", 11, "{", true, "連線授權已失效，請重新選擇電腦"},
        {"other refusal", 11, R"({"error":"no peer"})", true, "連線授權已失效，請重新選擇電腦"},
        {"session changed", 11, R"({"error":"ORVO session changed"})", true,
         "此電腦的連線資料已變更，請回首頁重新連線"},
        {"no tab opened", 11, "orvo-launch:x", false, "請回會員首頁重新連線"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        grantAnswer = c.grant;
        // The last case has a good grant and fails at the opener alone, so a granted token without
        // a tab still counts as a failure.
        openerAnswers = c.opener;
        // A new controller per case keeps an error of the case before from passing for this one's.
        auto controller = signedIn();
        EXPECT_FALSE(awaitValue(controller->authorize(c.computer)));
        EXPECT_EQ(controller->error(), c.error);
        EXPECT_EQ(controller->notice(), QString());
        EXPECT_FALSE(controller->authorizingComputer());
        EXPECT_TRUE(controller->signedIn());
    }
}

TEST_F(OrvoGrantTest, CredentialsUpdatingRetriesThreeTimesTenSecondsApartThenShowsTheError) {
    // Four refusals cover the first try and all three retries, so the last retry fails too and its
    // error is the one shown.
    service_->setCredentialsUpdating(11, 4);
    auto controller = signedIn();
    std::vector<QString> progress;
    OrvoController::AuthorizeOptions o;
    o.progress = [&](const QString &text) { progress.push_back(text); };
    auto run = started(controller->authorize(11, o));
    for (int i = 1; i <= 3; ++i) {
        const QString text = QStringLiteral("連線資料更新中，10 秒後重試（%1/3）").arg(i);
        // The notice appears after a real answer over loopback, so the event loop has to run until
        // then. Advancing the clock sooner would do so before the wait had begun.
        ASSERT_TRUE(runUntil([&] { return controller->notice() == text; })) << i;
        EXPECT_EQ(controller->authorizingComputer(), 11);
        // The clock stops 1 ms short of the 10 s. In round i there have been i requests by then,
        // and a retry sent early would make it i + 1.
        clock->advance(9999);
        // Running the event loop gives an early retry the chance to reach the service and be
        // counted.
        spin();
        EXPECT_EQ(service_->requestsTo("/api/remote/access").size(), size_t(i)) << "the wait is 10 s";
        clock->advance(1);
    }
    ASSERT_TRUE(runUntil([&] { return run->finished; }));
    EXPECT_EQ(run->value, false);
    EXPECT_EQ(service_->requestsTo("/api/remote/access").size(), 4u);
    EXPECT_EQ(controller->error(), QStringLiteral("連線資料更新中，請稍候"));
    // The progress callback hears of each wait once, and the final failure is not reported through
    // it.
    EXPECT_EQ(progress.size(), 3u);
    // The service never handed out the credentials, so the core must not have been asked for a
    // grant.
    EXPECT_TRUE(grants().empty());
}

TEST_F(OrvoGrantTest, OneConnectAtATimeAndASignOutInTheWaitEndsItSilently) {
    // One refusal is enough to start the wait, and the next request would succeed. A retry that
    // outlived the sign-out would therefore show up as another request and an opened tab.
    service_->setCredentialsUpdating(11, 1);
    auto controller = signedIn();
    auto run = started(controller->authorize(11));
    ASSERT_TRUE(runUntil([&] { return controller->notice().contains(QStringLiteral("1/3")); }));
    // The count is taken during the wait, to be compared after the second connect and again after
    // the sign-out.
    const auto requests = service_->requestsTo("/api/remote/access").size();
    EXPECT_FALSE(awaitValue(controller->authorize(12))) << "a second connect is refused at once";
    EXPECT_EQ(service_->requestsTo("/api/remote/access").size(), requests);
    EXPECT_EQ(controller->authorizingComputer(), 11);

    awaitDone(controller->logout());
    // The whole wait passes after the sign-out, which is the moment a retry would have been sent.
    clock->advance(10000);
    ASSERT_TRUE(runUntil([&] { return run->finished; }));
    EXPECT_EQ(run->value, false);
    // The ended connect returns false and throws nothing, so whoever started it needs no special
    // handling for a sign-out.
    EXPECT_FALSE(run->error);
    EXPECT_EQ(controller->error(), QString());
    EXPECT_EQ(service_->requestsTo("/api/remote/access").size(), requests) << "nothing is asked after the sign-out";
    EXPECT_TRUE(opened.empty());
}

TEST_F(OrvoGrantTest, AKeychainWriteFailingAfterTheTabOpenedKeepsTheTab) {
    auto controller = signedIn(true);
    // Writes fail only from here on, because a failed write during a remembered sign-in would end
    // it. The connect still returns true, as the tab is already open, and the problem is shown as
    // an error beside it.
    keychain.failWrites = true;
    EXPECT_TRUE(awaitValue(controller->authorize(11)));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(controller->error(), QStringLiteral("無法安全保存登入，請重試或取消記住登入"));
}

// Naming a session turns a connect into a re-authorisation: the grant carries that session and no
// tab is opened. The generation ties it to the sign-in the session came from.
TEST_F(OrvoGrantTest, AReauthorisationGrantsForItsSessionAndKeepsTheDashboardNotice) {
    auto controller = signedIn();
    OrvoController::AuthorizeOptions o;
    o.session = QStringLiteral("session-1");
    o.generation = controller->generation();
    o.propagateError = true;
    EXPECT_TRUE(awaitValue(controller->authorize(11, o)));
    EXPECT_TRUE(opened.empty()) << "no tab for a re-authorisation";
    ASSERT_EQ(grants().size(), 1u);
    EXPECT_EQ(grants()[0]["session"], "session-1");
    EXPECT_TRUE(controller->reauthorizing().empty());

    // A mismatched generation gives false and no exception, although errors are to be passed on.
    o.generation = QStringLiteral("older");
    EXPECT_FALSE(awaitValue(controller->authorize(11, o))) << "a session of another sign-in";
    grantAnswer = QStringLiteral(R"({"error":"ORVO session changed"})");
    o.generation = controller->generation();
    // With propagateError set, the refusal reaches the caller as an OrvoError, where a plain
    // connect would return false and show the same text on the controller.
    auto failed = await(controller->authorize(11, o));
    EXPECT_TRUE(errorIs<OrvoError>(failed.error, [](const OrvoError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("此電腦的連線資料已變更，請回首頁重新連線"));
    }));
}

// The window's member tabs as the controller sees them.
struct Tabs : OrvoController::MemberTabs {
    int ended = 0;
    QStringList awaiting;
    void endMemberWork() override { ++ended; }
    QStringList sessionsAwaitingFirstImage() override { return awaiting; }
    void restartComputer(qint64) override {}
};

TEST_F(OrvoGrantTest, AMemberTabWithoutItsFirstPictureIsStillAuthenticatingAndASignOutEndsTheTabs) {
    auto controller = signedIn();
    Tabs tabs;
    controller->setMemberTabs(&tabs);
    // The core calls both computers connected. The tab of session s-11 still waits for its first
    // picture, and the session answer maps it to computer 11, so that one is lowered to
    // authenticating while 12 keeps its state.
    statusAnswer =
        QStringLiteral(R"([{"computer": 11, "state": "connected"}, {"computer": 12, "state": "connected"}])");
    sessionAnswer = QStringLiteral(R"({"computer": 11, "generation": "g", "paused": false})");
    tabs.awaiting = {QStringLiteral("s-11")};
    controller->readSessions();
    EXPECT_EQ(controller->sessionStates().at(11), QStringLiteral("authenticating"));
    EXPECT_EQ(controller->sessionStates().at(12), QStringLiteral("connected"));
    // With no tab waiting, the same core answer counts as it stands, so the lowered state must not
    // stick.
    tabs.awaiting.clear();
    controller->readSessions();
    EXPECT_EQ(controller->sessionStates().at(11), QStringLiteral("connected"));

    // An object in place of the list, a computer given as text and broken JSON each make the
    // states unknown.
    struct Bad {
        const char *name;
        QString answer;
    } bad[] = {{"no list", R"({"computer": 11})"},
               {"text computer", R"([{"computer": "11", "state": "connected"}])"},
               {"not JSON", "{"}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        statusAnswer = b.answer;
        controller->readSessions();
        EXPECT_FALSE(controller->sessionStatesKnown());
    }
    // This answer is well formed, so the states are known even though nothing is left in them.
    // Known and empty differs from a failed reading.
    statusAnswer = QStringLiteral(R"([{"computer": 11, "state": "sleeping"}])");
    controller->readSessions();
    EXPECT_TRUE(controller->sessionStatesKnown());
    EXPECT_TRUE(controller->sessionStates().empty()) << "unknown words are left out";

    awaitDone(controller->logout());
    EXPECT_EQ(tabs.ended, 1);
    // The controller holds a plain pointer, and tabs, declared after it, is destroyed first; the
    // pointer is taken back before that.
    controller->setMemberTabs(nullptr);
}

TEST_F(OrvoGrantTest, OneReauthorisationPerSessionAtATime) {
    // A single refusal parks the first re-authorisation in its wait, long enough to try the
    // second.
    service_->setCredentialsUpdating(11, 1);
    auto controller = signedIn();
    OrvoController::AuthorizeOptions o;
    // The generation is left unset here, and the re-authorisation still goes through; only one
    // that is given and differs is turned away.
    o.session = QStringLiteral("s-1");
    auto first = started(controller->authorize(11, o));
    ASSERT_TRUE(runUntil([&] { return controller->reauthorizing().count(QStringLiteral("s-1")) == 1; }));
    // The wait must have begun before the clock moves below, or the advance would pass without
    // waking it.
    ASSERT_TRUE(runUntil([&] { return controller->notice().contains(QStringLiteral("1/3")); }));
    EXPECT_FALSE(awaitValue(controller->authorize(11, o))) << "the running one is not started again";
    clock->advance(10000);
    ASSERT_TRUE(runUntil([&] { return first->finished; }));
    EXPECT_EQ(first->value, true);
    EXPECT_TRUE(controller->reauthorizing().empty());
    // One grant in all shows that the second call was refused and not held back to run after the
    // first.
    EXPECT_EQ(grants().size(), 1u);
}

// A file drop gets its token only if the core knows the session, the session belongs to the
// current generation and the service names the same peer. Otherwise the answer is an empty string,
// and for the first two reasons the service isn't asked.
TEST_F(OrvoGrantTest, AFileDropGrantOnlyForAMemberSessionOfThisSignIn) {
    auto controller = signedIn();
    const auto accessBefore = service_->requestsTo("/api/remote/access").size();
    sessionAnswer = QStringLiteral(R"({"computer": 11, "generation": "older", "paused": false})");
    EXPECT_EQ(awaitValue(controller->authorizeFileDrop(QStringLiteral("s-1"), QStringLiteral("900000011"))), QString());
    sessionAnswer.clear();
    EXPECT_EQ(awaitValue(controller->authorizeFileDrop(QStringLiteral("s-1"), QStringLiteral("900000011"))), QString());
    EXPECT_EQ(service_->requestsTo("/api/remote/access").size(), accessBefore) << "nothing is asked";

    sessionAnswer = QString::fromStdString(ordered_json{
        {"computer", 11},
        {"generation", controller->generation().toStdString()},
        {"paused", false}}.dump());
    EXPECT_EQ(awaitValue(controller->authorizeFileDrop(QStringLiteral("s-1"), QStringLiteral("900000011"))),
              QStringLiteral("orvo-launch:tok-1"));
    // The token is for a separate transfer, so unlike a re-authorisation the grant doesn't name
    // the session.
    EXPECT_FALSE(grants().back().contains("session"));
    // The session is the right one here, but the service gives 900000011 for computer 11, so a
    // drop meant for 123456789 is refused.
    EXPECT_EQ(awaitValue(controller->authorizeFileDrop(QStringLiteral("s-1"), QStringLiteral("123456789"))), QString())
        << "the service's peer is another";
}

TEST(OrvoReauthorizeReply, RepliesAndWhatTheAskingWindowReadsInThem) {
    EXPECT_TRUE(orvoReauthorizeOutcome(orvoReauthorizeReply(true)));
    EXPECT_FALSE(orvoReauthorizeOutcome(orvoReauthorizeReply(false)));
    EXPECT_TRUE(orvoReauthorizeOutcome(QVariant(true)));
    // Values that Qt would readily convert to true, such as 1, count as a refusal, and so does a
    // map whose "ok" is the text "true". Only a real boolean is taken as consent.
    for (const QVariant &other : {QVariant(), QVariant(QStringLiteral("ok")), QVariant(1),
                                  QVariant(QVariantMap{{QStringLiteral("ok"), QStringLiteral("true")}})})
        EXPECT_FALSE(orvoReauthorizeOutcome(other));

    // An OrvoError has to survive the trip through a QVariant: reading the reply throws it again
    // with its message, status, reason, HTTP status and failure kind, so the asking side can still
    // tell an outage.
    const QVariant failed = orvoReauthorizeReply(std::make_exception_ptr(
        OrvoError(QStringLiteral("維護中"), 503, QStringLiteral("maintenance"), 503, OrvoFailure::http)));
    try {
        orvoReauthorizeOutcome(failed);
        // This is reached only if nothing was thrown; without it the test would pass silently in
        // that case.
        ADD_FAILURE() << "an error object throws";
    } catch (const OrvoError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("維護中"));
        EXPECT_EQ(e.status(), 503);
        EXPECT_EQ(e.reason(), QStringLiteral("maintenance"));
        EXPECT_EQ(e.httpStatus(), 503);
        EXPECT_EQ(e.failure(), OrvoFailure::http);
        EXPECT_TRUE(e.isOutage());
    }
    // An exception of another type isn't carried over. It is read as a plain refusal, so its text,
    // "boom", doesn't come out as an error.
    const QVariant other = orvoReauthorizeReply(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_FALSE(orvoReauthorizeOutcome(other));
}

} // namespace
