// The dashboard's actions on the member's computers against the demo member
// service: the repair with its polls on a hand-driven clock, the hardware
// restart's answers, the member's own names and the pages of records.
#include "orvo_fixture.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

// The member tabs of the window: which computers were restarted.
struct RestartedTabs : OrvoController::MemberTabs {
    // Ids in the order the controller passed them on. The restart test clears this before each
    // case, so one case cannot be taken for another.
    std::vector<qint64> restarted;
    void endMemberWork() override {}
    QStringList sessionsAwaitingFirstImage() override { return {}; }
    void restartComputer(qint64 computerId) override { restarted.push_back(computerId); }
};

// How one action ended.
struct Ended {
    // Set last by finish, on success and on failure alike. A helper that gives up waiting returns
    // it as false, which is why the tests check it first.
    bool done = false;
    std::optional<OrvoError> error;
    // Tells a foreign exception apart from an OrvoError; without it such an exception would look
    // like a success with an empty value.
    bool otherError = false;
    QString value;
};

// Nobody awaits the outer task, so exceptions are turned into fields here instead of being lost in
// the coroutine. The task is taken by value and lives in this coroutine's frame; out has to stay
// alive until done is set.
template <typename T> QCoro::Task<void> finish(QCoro::Task<T> task, Ended *out) {
    try {
        // A void task has no result to assign, so the choice has to be made at compile time and
        // value stays empty.
        if constexpr (std::is_void_v<T>) co_await task;
        else out->value = co_await task;
    } catch (const OrvoError &e) {
        out->error = e;
    } catch (...) {
        out->otherError = true;
    }
    out->done = true;
}

class OrvoActionsTest : public OrvoTest {
public:
    // Builds a fresh controller on the hand clock and signs the demo member in. A second call
    // replaces the earlier controller, which the last test uses to sign in again for each case.
    OrvoController &signedIn() {
        controller = makeController({}, fake);
        awaitDone(controller->login(kMemberEmail, kMemberPassword, false));
        EXPECT_TRUE(controller->signedIn());
        controller->setMemberTabs(&tabs);
        return *controller;
    }

    // Runs a repair, moving the hand clock on by the poll whenever it waits.
    Ended repair(qint64 computerId, std::vector<QString> *progress = nullptr, int maxPolls = 200) {
        Ended out;
        auto run = finish(controller->repairConnection(computerId,
                                                       [progress](const QString &text) {
                                                           if (progress) progress->push_back(text);
                                                       }),
                          &out);
        // Each turn waits for the repair to end or to arm a timer, then moves the clock by 5000
        // ms. The default of 200 turns covers 1,000,000 ms, well past the ten minutes after which
        // a repair gives up.
        for (int i = 0; i < maxPolls && !out.done; ++i) {
            // Advancing before a timer is armed would move the clock without waking the repair,
            // and the times checked by the tests would no longer match the polls.
            runUntil([&] { return out.done || fake->activeTimers() > 0; });
            if (!out.done) fake->advance(5000);
        }
        runUntil([&] { return out.done; });
        return out;
    }

    // Drives the event loop without moving the hand clock, so it suits actions that end without
    // waiting on a timer; a repair that polls needs repair() instead.
    template <typename T> Ended run(QCoro::Task<T> task) {
        Ended out;
        auto running = finish(std::move(task), &out);
        runUntil([&] { return out.done; });
        return out;
    }

    size_t requestsTo(const char *path) { return service().requestsTo(path).size(); }

    // Declared before the controller, as tabs is, so that both outlive it: members are destroyed
    // in reverse order, and the controller holds a plain pointer to tabs.
    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
    RestartedTabs tabs;
    std::unique_ptr<OrvoController> controller;
};

TEST_F(OrvoActionsTest, ARepairFollowsTheServiceStepsToTheReloadedList) {
    auto &c = signedIn();
    // Counted after the sign-in, so that lists fetched by then do not count towards the repair.
    const size_t lists = requestsTo("/api/remote/computers");
    std::vector<QString> progress;
    bool refusedMeanwhile = false;
    QObject context;
    // The handler runs inside the repair's own signal, while the repair is in progress. The
    // context object ends the connection when the test leaves, before the captured locals could be
    // used again.
    QObject::connect(&c, &OrvoController::changed, &context, [&] {
        if (c.repairing().count(11) && !refusedMeanwhile) {
            // No connect to a computer under repair.
            refusedMeanwhile = !await(c.authorize(11)).value.value_or(true);
        }
    });
    const Ended out = repair(11, &progress);
    ASSERT_TRUE(out.done);
    EXPECT_FALSE(out.error) << out.error->message().toStdString();
    // A state reported twice in a row gives its text twice; repeats are not folded. There are six
    // texts for four polls, so some of them come from outside the polling.
    EXPECT_EQ(progress,
              (std::vector<QString>{"正在檢查這台電腦…", "正在檢查這台電腦…", "正在安裝遠端程式，請稍候…",
                                    "正在修正遠端連線…", "正在同步新的連線資料…", "修正已完成，正在更新連線資料…"}));
    EXPECT_EQ(requestsTo("/api/remote/repair/start"), 1u);
    const auto polls = service().requestsTo("/api/remote/repair/status");
    ASSERT_EQ(polls.size(), 4u);
    const auto poll = nlohmann::json::parse(polls[0].body);
    // A poll names both the computer and the repair, so the service can tell this repair from
    // another one on the same computer.
    EXPECT_EQ(poll["computerId"], 11);
    EXPECT_FALSE(poll["repairId"].get<std::string>().empty());
    EXPECT_EQ(requestsTo("/api/remote/computers"), lists + 1) << "the list is reloaded once at the end";
    // One wait of 5000 ms goes before each of the four polls, 20,000 ms in all, and none follows
    // the last.
    EXPECT_EQ(fake->nowMs(), 4 * 5000);
    EXPECT_TRUE(c.repairing().empty());
    EXPECT_TRUE(refusedMeanwhile);
    // The connect tried during the repair was turned down by the controller itself, without asking
    // the service.
    EXPECT_EQ(requestsTo("/api/remote/access"), 0u);
}

TEST_F(OrvoActionsTest, RepairEndingsAndRefusals) {
    struct Case {
        const char *name;
        qint64 computer;
        // The first word answers the start and the later ones answer the polls: Checking, Offline
        // means one poll, and a lone Failed means none.
        std::vector<std::string> script; // empty: the service's default
        // False makes the service leave the repair id out of its answer. Without an id there is
        // nothing to poll with, so the repair ends right after the start.
        bool withId;
        QString error; // empty: succeeds
        size_t polls;
        bool started;
    } cases[] = {
        {"succeeded at once", 11, {"Succeeded"}, true, "", 0, true},
        {"offline", 11, {"Checking", "Offline"}, true, "電腦目前離線，請確認開機及網路後再試。", 1, true},
        {"failed", 11, {"Failed"}, true, "修正未完成，請聯絡客服協助。", 0, true},
        {"timed out", 11, {"TimedOut"}, true, "修正逾時，請聯絡客服確認設備狀態。", 0, true},
        {"cancelled", 11, {"Cancelled"}, true, "設備分配或修復條件已變更，請重新整理。", 0, true},
        {"unknown word", 11, {"Checking", "Exploded"}, true, "修正狀態尚未確認，請稍後重新開啟修正連線查詢。", 1, true},
        {"no repair id", 11, {"Checking"}, false, "修正回應不完整，請聯絡客服", 0, true},
        {"cannot be repaired", 12, {}, true, "目前沒有這台電腦的有效操作權限", 0, false},
        {"not the member's", 13, {}, true, "目前沒有這台電腦的有效操作權限", 0, false},
    };
    auto &c = signedIn();
    // All cases share one controller, so a case also shows that the failure before it left nothing
    // behind that blocks the next repair.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        service().clearRequests();
        if (!k.script.empty()) service().setRepairScript(k.computer, k.script, k.withId);
        const Ended out = repair(k.computer);
        ASSERT_TRUE(out.done);
        // No error gives a null QString, which Qt treats as equal to the empty text in the table.
        EXPECT_EQ(out.error ? out.error->message() : QString(), k.error);
        EXPECT_EQ(requestsTo("/api/remote/repair/start"), k.started ? 1u : 0u);
        EXPECT_EQ(requestsTo("/api/remote/repair/status"), k.polls);
        EXPECT_TRUE(c.repairing().empty());
        EXPECT_TRUE(c.signedIn());
    }
}

TEST_F(OrvoActionsTest, AStuckRepairGivesUpAfterTenMinutesAndASecondOneIsRefused) {
    auto &c = signedIn();
    // A script of one word that is not an ending keeps the repair waiting poll after poll, so the
    // time limit is what stops it.
    service().setRepairScript(11, {"Installing"});
    Ended second;
    QObject context;
    // Starts the second repair while the first is still listed as running. The check of
    // second.done keeps later signals from starting it again once it has been refused.
    QObject::connect(&c, &OrvoController::changed, &context, [&] {
        if (c.repairing().count(11) && !second.done) second = run(c.repairConnection(11, {}));
    });
    const Ended out = repair(11);
    ASSERT_TRUE(out.done && out.error);
    EXPECT_EQ(out.error->message(), QStringLiteral("仍在等待修正結果，請稍後重新開啟修正連線查詢。"));
    // The clock moves in steps of 5000 ms, so the end may fall a little past 600,000; the upper
    // bound leaves room for two steps.
    EXPECT_GE(fake->nowMs(), 600000);
    EXPECT_LE(fake->nowMs(), 610000);
    EXPECT_TRUE(c.repairing().empty());
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->message(), QStringLiteral("這台電腦正在修正連線"));
    // The refused second repair sent no start of its own.
    EXPECT_EQ(requestsTo("/api/remote/repair/start"), 1u);
}

// The device service answers with a status number instead of an error. Zero counts as sent, the
// known numbers have their own texts, and an unknown one such as 7 is reported as unconfirmed,
// with a warning not to send again at once.
TEST_F(OrvoActionsTest, TheRestartAnswersAsTheDeviceServiceSaid) {
    struct Case {
        int status;
        QString error; // empty: sent
    } cases[] = {
        {0, ""},
        {-1, "設備服務回報重開失敗，請聯絡客服"},
        {2, "設備目前不在線上，請聯絡客服"},
        {-2, "設備服務設定異常，請聯絡客服"},
        {-3, "設備綁定異常，請聯絡客服"},
        {7, "重開結果未確認，請先確認設備狀態，勿立即重送"},
    };
    auto &c = signedIn();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.status);
        service().clearRequests();
        tabs.restarted.clear();
        service().setRebootStatus(11, k.status);
        const Ended out = run(c.reboot(11));
        EXPECT_EQ(out.error ? out.error->message() : QString(), k.error);
        EXPECT_EQ(out.value, k.error.isEmpty() ? QStringLiteral("已送出硬體重開指令，請等待約 1 分鐘後再連線。") : "");
        // The tabs hear of a restart only when the command was sent; after a refusal or an unclear
        // answer the open sessions are left alone.
        EXPECT_EQ(tabs.restarted, k.error.isEmpty() ? std::vector<qint64>{11} : std::vector<qint64>{});
        const auto sent = service().requestsTo("/rebootComputer");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("x-orvo-device"), "1");
        // The device service is addressed by the computer's code, not by the id the controller was
        // called with.
        EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"code", "PC-11"}}));
    }
    // A computer the member cannot connect to is not restarted from here.
    service().clearRequests();
    for (qint64 id : {qint64(13), qint64(99)}) {
        const Ended out = run(c.reboot(id));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->message(), QStringLiteral("目前沒有這台電腦的有效操作權限"));
    }
    EXPECT_EQ(requestsTo("/rebootComputer"), 0u);
}

TEST_F(OrvoActionsTest, ANameIsStoredTrimmedAndOnlyForTheAccountItWasAskedFor) {
    auto &c = signedIn();
    // The account is passed along so that a name typed for one member cannot be stored after
    // another has signed in.
    const Ended named = run(c.renameComputer(11, QStringLiteral("  遊戲主機 "), c.account()));
    EXPECT_FALSE(named.error);
    EXPECT_EQ(c.computers()[0]["alias"], "遊戲主機");
    EXPECT_EQ(service().aliasOf(11), "遊戲主機");
    // Blanks trim down to nothing, and an empty name is a valid request that clears the alias.
    const Ended cleared = run(c.renameComputer(11, QStringLiteral("   "), c.account()));
    EXPECT_FALSE(cleared.error);
    EXPECT_EQ(c.computers()[0]["alias"], "");

    service().clearRequests();
    const Ended other = run(c.renameComputer(11, QStringLiteral("x"), QStringLiteral("Bob")));
    ASSERT_TRUE(other.error);
    EXPECT_EQ(other.error->message(), QStringLiteral("登入或電腦分配已變更，請關閉後重新操作"));
    // The account is compared before sending, so the refusal costs no request.
    EXPECT_EQ(requestsTo("/api/remote/computer-alias"), 0u);

    // An answer without the name keeps the old one.
    service().script("POST", "/api/remote/computer-alias", reply(200, envelope(200, {{"name", "x"}}), 1));
    // The scripted answer has a name field but no alias, so it does not confirm the change. The
    // alias stays empty, as the clearing above left it.
    const Ended odd = run(c.renameComputer(11, QStringLiteral("新名字"), c.account()));
    ASSERT_TRUE(odd.error);
    EXPECT_EQ(c.computers()[0]["alias"], "");
}

TEST_F(OrvoActionsTest, RecordsComeAPageAtATime) {
    // With ten records to a page, 23 orders fill two pages and leave O-21 to O-23 on the third.
    for (int i = 1; i <= 23; ++i)
        serviceData["orders"].push_back({{"orderId", "O-" + std::to_string(i)}, {"amount", i * 100}});
    serviceData["renewals"].push_back({{"id", 1}, {"status", 1}});
    auto &c = signedIn();
    EXPECT_TRUE(run(c.loadMember(QStringLiteral("orders"), 3)).done);
    EXPECT_EQ(c.memberPage(), 3);
    EXPECT_EQ(c.memberTotal(), 23);
    ASSERT_EQ(c.memberRows().size(), 3u);
    EXPECT_EQ(c.memberRows()[0]["orderId"], "O-21");
    EXPECT_EQ(service().requestsTo("/user/orders").back().query, "page=3&limit=10");
    EXPECT_FALSE(c.memberLoading());

    // Without a page number the first page is loaded, whatever page the previous kind was on.
    run(c.loadMember(QStringLiteral("renewals")));
    EXPECT_EQ(c.memberTotal(), 1);
    EXPECT_EQ(c.memberPage(), 1);

    // Nothing for another kind, nothing during a load.
    service().clearRequests();
    run(c.loadMember(QStringLiteral("computers")));
    // A QCoro task starts running when it is called, so the load is already under way here
    // although nothing has awaited it yet.
    auto first = c.loadMember(QStringLiteral("orders"), 2);
    EXPECT_TRUE(c.memberLoading());
    EXPECT_TRUE(c.memberRows().empty()) << "the old page goes while the new one loads";
    // This call comes during the load and is dropped, not queued: the counts below show no request
    // for renewals, and the page is that of the orders.
    run(c.loadMember(QStringLiteral("renewals")));
    awaitDone(std::move(first));
    EXPECT_EQ(requestsTo("/user/orders"), 1u);
    EXPECT_EQ(requestsTo("/user/renewals"), 0u);
    EXPECT_EQ(c.memberPage(), 2);

    // A page of the wrong shape is an error, not half a page.
    for (const auto &bad :
         {nlohmann::json{{"rows", "no"}, {"count", 3}}, nlohmann::json{{"rows", nlohmann::json::array()}},
          nlohmann::json{{"rows", {1, 2}}, {"count", 2}}}) {
        service().script("GET", "/user/orders", reply(200, envelope(200, bad), 1));
        // The three answers have rows that are no list, no count, and rows that are not objects.
        // The error is kept in the controller, so it is read from there and not from the outcome.
        run(c.loadMember(QStringLiteral("orders")));
        EXPECT_FALSE(c.memberError().isEmpty());
        EXPECT_TRUE(c.memberRows().empty());
        EXPECT_EQ(c.memberTotal(), 0);
    }
}

TEST_F(OrvoActionsTest, ASignedOutSessionEndsEveryActionWithASignOut) {
    struct Case {
        const char *name;
        // The test is handed in as an argument, so the table's functions need no captures and use
        // the controller that exists when they run.
        std::function<Ended(OrvoActionsTest &)> act;
    } cases[] = {
        {"repair", [](OrvoActionsTest &t) { return t.repair(11); }},
        {"restart", [](OrvoActionsTest &t) { return t.run(t.controller->reboot(11)); }},
        {"rename",
         [](OrvoActionsTest &t) { return t.run(t.controller->renameComputer(11, "x", t.controller->account())); }},
        {"records", [](OrvoActionsTest &t) { return t.run(t.controller->loadMember("orders")); }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        signedIn();
        // Sessions end on the service's side only; the controller still believes it is signed in
        // and learns otherwise from the answer to its next request.
        service().endAllSessions();
        const Ended out = k.act(*this);
        EXPECT_TRUE(out.done);
        EXPECT_FALSE(controller->signedIn());
        // The busy marks have to be cleared on this path too, or the computer or the page would
        // stay blocked after the next sign-in.
        EXPECT_TRUE(controller->repairing().empty());
        EXPECT_FALSE(controller->memberLoading());
    }
}

} // namespace
