// The remembered sign-in: what the record keeps, and what restore makes of
// the records it meets.
#include "orvo_fixture.h"

#include "orvo/orvo_computer_cache.h"

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

// ordered_json keeps keys in the order given, so row(1) dumps as {"computerId":1,"name":"n"},
// which is 27 bytes. The byte limits below are reckoned from that length.
ordered_json row(int id, std::string name = "n") { return ordered_json{{"computerId", id}, {"name", std::move(name)}}; }

TEST(OrvoDisplayRowsTest, RowsAreBoundedAndCleaned) {
    ordered_json many = ordered_json::array();
    for (int i = 0; i < 250; ++i) many.push_back(row(i));
    // Ids 0 to 249 go in and the first 200 stay in their order, so index 199 still holds id 199
    // and the last 50 rows are dropped.
    const auto first200 = orvoDisplayRows(many);
    ASSERT_EQ(first200.size(), 200u);
    EXPECT_EQ(first200[199]["computerId"], 199);

    // The first three entries each fail as a whole: an id given as text, an entry that is no
    // object, and an id with a fraction. The fourth has a whole-number id and survives, though
    // several of its fields do not.
    const ordered_json mixed = ordered_json::array({ordered_json{{"computerId", "7"}, {"name", "text id"}}, "not a row",
                                                    ordered_json{{"computerId", 1.5}},
                                                    ordered_json{{"extra", 1},
                                                                 {"canRepair", false},
                                                                 {"number", 42},
                                                                 {"computerId", 8},
                                                                 {"name", "kept"},
                                                                 {"canConnect", "yes"},
                                                                 {"alias", nullptr},
                                                                 {"state", "running"}}});
    const auto cleaned = orvoDisplayRows(mixed);
    ASSERT_EQ(cleaned.size(), 1u);
    // Comparing the dump checks the key order as well as the values. canRepair came before
    // computerId in the input and ends up last, while extra, number, canConnect and alias are
    // gone.
    EXPECT_EQ(cleaned[0].dump(), R"({"computerId":8,"name":"kept","state":"running","canRepair":false})");

    // With a limit of 100, rows 1 and 3 take 27 bytes each and fit together, while row 2 alone is
    // over 5000. Stopping at the first row that does not fit would leave one row instead of two.
    const ordered_json sized = ordered_json::array({row(1), row(2, std::string(5000, 'x')), row(3)});
    const auto small = orvoDisplayRows(sized, 100);
    ASSERT_EQ(small.size(), 2u) << "a row that does not fit is skipped, a smaller later one goes in";
    EXPECT_EQ(small[1]["computerId"], 3);
    // A row costs its dump plus one byte, so row(1) costs 28. A limit of 28 admits it and 27
    // leaves the result empty, which pins the comparison to the exact byte.
    const std::int64_t exact = std::int64_t(row(1).dump().size()) + 1;
    EXPECT_EQ(orvoDisplayRows(ordered_json::array({row(1)}), exact).size(), 1u);
    EXPECT_EQ(orvoDisplayRows(ordered_json::array({row(1)}), exact - 1).size(), 0u);
}

using OrvoRecordTest = OrvoTest;

TEST_F(OrvoRecordTest, AccountTooLongForTheRecordLeavesOnlyTheSession) {
    nlohmann::json data = memberData();
    // A name of 300000 characters makes the account too large to remember. The sign-in itself must
    // still succeed, and the session must still be written.
    data["members"][0]["name"] = std::string(300000, 'a');
    servers::MemberService big({data, 3600, std::nullopt});
    const QString url = q(big.start());
    // Built by hand because the controller has to talk to this test's own service. The keychain is
    // still the fixture's, so its keys can be read afterwards.
    auto controller =
        std::make_unique<OrvoController>(std::make_unique<OrvoApi>(url, failureLog, clock), keychain.store(),
                                         [](const ordered_json &) { return QString(); });
    awaitDone(controller->login(kMemberEmail, kMemberPassword, true));
    ASSERT_TRUE(controller->signedIn());
    // The whole key list is compared, so an account, a sync time or computers left in the record
    // would fail here too.
    EXPECT_EQ(keychain.keys(), (std::vector<std::string>{"base", "cookie", "expires"}));
}

TEST_F(OrvoRecordTest, RestoreMeetsEveryKindOfRecord) {
    // Both times are taken relative to now, so a record made with future can fail only for the
    // part its case spoils, however late the test runs.
    const QString future = orvoIsoUtc(QDateTime::currentDateTimeUtc().addSecs(3600));
    const QString past = orvoIsoUtc(QDateTime::currentDateTimeUtc().addSecs(-60));
    // The cookie is passed as JSON rather than text so that one case can store the number 5 in its
    // place.
    auto record = [&](QString baseText, QString expires, ordered_json cookie) {
        return QString::fromStdString(
            ordered_json{{"base", baseText.toStdString()}, {"cookie", cookie}, {"expires", expires.toStdString()}}
                .dump());
    };
    // One record and what restore must make of it: the stored text, or nullopt for no record,
    // whether reading the keychain fails, the error shown, and whether the record is still there
    // afterwards.
    struct Case {
        const char *name;
        std::optional<QString> text;
        bool failRead;
        QString error;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, false, {}, false},
        {"unreadable keychain", record(base(), future, "orvo.sid.user=x"), true,
         QStringLiteral("無法讀取已儲存的登入，請重新登入。"), true},
        {"another base", record("https://elsewhere.invalid", future, "orvo.sid.user=x"), false, {}, false},
        {"expired", record(base(), past, "orvo.sid.user=x"), false, {}, false},
        {"empty cookie", record(base(), future, ""), false, {}, false},
        {"cookie not text", record(base(), future, 5), false, {}, false},
        {"not JSON", QStringLiteral("{oops"), false, {}, false},
        {"empty text", QString(), false, {}, false},
        {"JSON list", QStringLiteral("[]"), false, {}, false},
        {"no expiry", QStringLiteral(R"({"base":"x","cookie":"c"})"), false, {}, false},
        {"bad expiry", record(base(), "tomorrow", "orvo.sid.user=x"), false, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        keychain.record = c.text;
        // Set on each pass, so the read failure of the second case does not carry over into the
        // cases after it.
        keychain.failReads = c.failRead;
        auto controller = makeController();
        awaitDone(controller->restore());
        EXPECT_FALSE(controller->signedIn());
        EXPECT_EQ(controller->error(), c.error);
        // A failed read says nothing about the record's content, so that record stays for a later
        // try. Records that were read and found unusable are removed, and without an error
        // message.
        EXPECT_EQ(keychain.record.has_value(), c.kept);
        EXPECT_FALSE(controller->loading());
    }
}

TEST_F(OrvoRecordTest, RestoreSignsInWithTheRememberedCookie) {
    auto first = makeController();
    awaitDone(first->login(kMemberEmail, kMemberPassword, true));
    // Taken as a local value now, because the controller holding the API object is destroyed on
    // the next line.
    const QString cookie = first->api().cookie();
    // The first controller goes without a logout, so the keychain and the service's session are
    // what connects it to the next one.
    first.reset();
    service().clearRequests();

    auto next = makeController();
    awaitDone(next->restore());
    EXPECT_TRUE(next->signedIn());
    EXPECT_TRUE(next->remember());
    EXPECT_EQ(next->account(), QStringLiteral("Ada"));
    EXPECT_EQ(next->computers().size(), 2u);
    EXPECT_EQ(next->api().cookie(), cookie);
    const auto lists = service().requestsTo("/api/remote/computers");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(q(lists[0].header("cookie").value_or("")), cookie);
}

TEST_F(OrvoRecordTest, RestoreDuringAnOutageShowsTheRememberedRows) {
    // Two hours back, so the check on syncedAt can tell the time stored in the record from the
    // time of this restore.
    const QDateTime synced = QDateTime::currentDateTimeUtc().addSecs(-7200);
    // Written by hand so that the second row can carry an id that is text. Stored rows are cleaned
    // on restore as well, which is why one computer is expected below and not two.
    keychain.record = QString::fromStdString(
        ordered_json{{"base", base().toStdString()},
                     {"cookie", "orvo.sid.user=kept"},
                     {"expires", orvoIsoUtc(QDateTime::currentDateTimeUtc().addSecs(3600)).toStdString()},
                     {"account", "Ada"},
                     {"syncedAt", orvoIsoUtc(synced).toStdString()},
                     {"computers", ordered_json::array({row(11, "A"), ordered_json{{"computerId", "bad"}}})}}
            .dump());
    service().script("GET", "/api/remote/computers", reply(503, "down"));
    auto controller = makeController();
    awaitDone(controller->restore());
    EXPECT_TRUE(controller->signedIn());
    EXPECT_EQ(controller->serviceReachable(), false);
    EXPECT_EQ(controller->account(), QStringLiteral("Ada"));
    ASSERT_EQ(controller->computers().size(), 1u);
    EXPECT_EQ(controller->computers()[0]["name"], "A");
    ASSERT_TRUE(controller->syncedAt());
    // Compared in whole seconds, so a fraction lost when the time was written as text does not
    // matter.
    EXPECT_EQ(controller->syncedAt()->toUTC().toSecsSinceEpoch(), synced.toSecsSinceEpoch());
    EXPECT_EQ(controller->error(), QString());
    EXPECT_TRUE(keychain.record) << "an outage at start keeps the record";
}

TEST_F(OrvoRecordTest, RestoreOfARecordTheServiceEndedSignsOut) {
    auto first = makeController();
    awaitDone(first->login(kMemberEmail, kMemberPassword, true));
    // Dropped without a logout, so the record stays in the keychain while the service forgets the
    // session behind it.
    first.reset();
    service().endAllSessions();
    auto next = makeController();
    awaitDone(next->restore());
    EXPECT_FALSE(next->signedIn());
    EXPECT_EQ(next->error(), QStringLiteral("登入已失效，請重新登入"));
    // A refused session removes the record, unlike the 503 in the test before: the cookie can no
    // longer work, so keeping it would repeat the failure at each start.
    EXPECT_FALSE(keychain.record);
}

} // namespace
