// The demo services' program across runs of one home, as scripts/run starts
// it: the ports of the last run while they are free, another one (stored) when
// one is taken, and the member sessions, account tokens and book edits the
// last run issued or took still honoured.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using json = nlohmann::json;

// Runs the demo services as a child process and checks over HTTP what they answer, and what
// outlives a restart. SetUp fills a temporary home with data, accounts and peers; start() launches
// the program on those files and returns the urls it writes to the address file; stop() ends it
// and wants exit code 0. The state file stays in the home between runs, which is how one run can
// honour what another issued. One test carries a cookie, a token and a book edit over two
// restarts; the other uses the member's routes in a single run, then reads the request log.
json readJson(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return json::parse(f.readAll().toStdString(), nullptr, false);
}

// A failed open returns from this function only, so SetUp carries on, but GoogleTest then skips
// the test body. The file is closed, and so flushed, when f goes out of scope.
void writeJson(const QString &path, const json &j) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(j.dump()));
}

// Counts only its sleeps, so a slow done() stretches the limit. With 5000 ms it tries 500 times,
// 10 ms apart, and once more after the last sleep.
bool waitFor(const std::function<bool()> &done, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        QThread::msleep(10);
    }
    return done();
}

class DemoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        json data = readJson(QStringLiteral(VELMORA_DEMO_DATA));
        // Set in the copy that goes to the home, so the tests know a password that works; the
        // shipped file stays as it is.
        data["members"][0]["password"] = "Run-Pa55-1";
        member = data["members"][0];
        writeJson(path("demo-data.json"), data);
        json accounts = readJson(QStringLiteral(VELMORA_DEMO_ACCOUNTS));
        accounts["accounts"][0]["password"] = "Acc-Pa55-1";
        account = accounts["accounts"][0];
        writeJson(path("demo-accounts.json"), accounts);
        // The core's peers file, as the app writes it on its first start.
        writeJson(path("sim-peers.json"), json::array({{{"id", "123456789"}, {"password", "pw"}}}));
    }
    // Also ends the program when a failed ASSERT left the test early. After a test's own stop() it
    // does nothing.
    void TearDown() override { stop(); }
    QString path(const char *name) const { return home.filePath(QString::fromLatin1(name)); }

    // One run; answers {"member": url, "account": url}.
    json start(QStringList extra = {}) {
        // The wait below takes the file's existence as the sign that the program is up. A leftover
        // would end it at once, with the last run's urls.
        QFile::remove(path("addresses.json"));
        program = std::make_unique<QProcess>();
        QStringList args{"--data",      path("demo-data.json"),          "--accounts",     path("demo-accounts.json"),
                         "--sim-peers", path("sim-peers.json"),          "--address-file", path("addresses.json"),
                         "--state",     path("demo-services-state.json")};
        program->start(QStringLiteral(VELMORA_DEMO_SERVICES), args + extra);
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns json.
        EXPECT_TRUE(program->waitForStarted());
        EXPECT_TRUE(waitFor([&] { return QFile::exists(path("addresses.json")); }));
        return readJson(path("addresses.json"));
    }
    // terminate() asks the program to end, and the exit code must be 0, so it has to shut down in
    // order. Resetting the pointer makes a second call harmless.
    void stop() {
        if (!program) return;
        program->terminate();
        EXPECT_TRUE(program->waitForFinished(5000));
        EXPECT_EQ(program->exitCode(), 0);
        program.reset();
    }
    // Takes the last colon, since the scheme has one too: a url ending in ":8080" gives 8080.
    static int portOf(const json &url) {
        const std::string u = url.get<std::string>();
        return std::stoi(u.substr(u.rfind(':') + 1));
    }

    // Declared before program, so the directory is removed only after the process object is gone.
    QTemporaryDir home;
    json member, account;
    std::unique_ptr<QProcess> program;
};

TEST_F(DemoProgram, TheNextRunKeepsItsPortsUnlessTakenAndHonoursWhatTheLastIssued) {
    const json first = start();
    const int memberPort = portOf(first["member"]), accountPort = portOf(first["account"]);

    // A member session and an account token, and a book edit.
    httplib::Client memberClient(first["member"].get<std::string>());
    auto login = memberClient.Post("/user/login", json{{"email", member["email"]}, {"password", "Run-Pa55-1"}}.dump(),
                                   "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    // Keeps the name=value part before the first ';', which is all a client sends back; attributes
    // stay behind.
    const std::string cookie =
        login->get_header_value("Set-Cookie").substr(0, login->get_header_value("Set-Cookie").find(';'));
    httplib::Client accountClient(first["account"].get<std::string>());
    auto signIn = accountClient.Post(
        "/api/login", json{{"type", "account"}, {"username", account["name"]}, {"password", "Acc-Pa55-1"}}.dump(),
        "application/json");
    ASSERT_TRUE(signIn);
    ASSERT_EQ(signIn->status, 200) << signIn->body;
    const std::string token = json::parse(signIn->body)["access_token"];
    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    auto personal = accountClient.Post("/api/ab/personal", bearer, "", "application/json");
    ASSERT_TRUE(personal);
    const std::string guid = json::parse(personal->body)["guid"];
    auto added =
        accountClient.Post("/api/ab/peer/add/" + guid, bearer, json{{"id", "987654321"}}.dump(), "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;

    struct stat st {};
    ASSERT_EQ(::stat(path("demo-services-state.json").toUtf8().constData(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Frees both ports before the first round below, which expects to get them again.
    stop();

    // The order matters. The run with the taken port stores a new member port, so a "both free"
    // run after it would no longer come up on memberPort.
    const struct {
        const char *name;
        bool memberPortTaken;
    } runs[] = {{"both ports free", false}, {"the member port taken by another program", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        // Holds the port until the end of the round, past that round's stop().
        QTcpServer squatter;
        if (run.memberPortTaken) {
            ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(memberPort)));
        }
        const json next = start();
        // Checks both ways: with the port free the two must be equal, with it taken they must
        // differ.
        EXPECT_EQ(portOf(next["member"]) == memberPort, !run.memberPortTaken);
        EXPECT_EQ(portOf(next["account"]), accountPort);
        const json state = readJson(path("demo-services-state.json"));
        EXPECT_EQ(state["ports"]["member"], portOf(next["member"])) << "the port in use is the one stored";

        // The clients are new, but the cookie, token and guid come from the first run; in the
        // second round they have outlived two restarts.
        httplib::Client m(next["member"].get<std::string>());
        auto computers = m.Get("/api/remote/computers", {{"Cookie", cookie}});
        ASSERT_TRUE(computers);
        EXPECT_EQ(computers->status, 200) << "the member's session goes on";
        httplib::Client a(next["account"].get<std::string>());
        auto user = a.Post("/api/currentUser", bearer, "{}", "application/json");
        ASSERT_TRUE(user);
        EXPECT_EQ(user->status, 200) << "the account token is still good";
        auto peers = a.Post("/api/ab/peers?ab=" + guid + "&current=1&pageSize=100", bearer, "", "application/json");
        ASSERT_TRUE(peers);
        std::vector<std::string> ids;
        const json page = json::parse(peers->body);
        for (const auto &p : page["data"]) ids.push_back(p["id"]);
        // Added only in the first run, so finding it here means that the edit was kept.
        EXPECT_NE(std::find(ids.begin(), ids.end(), "987654321"), ids.end()) << peers->body;
        // The book's peer without an id is the core's demo peer.
        EXPECT_NE(std::find(ids.begin(), ids.end(), "123456789"), ids.end()) << peers->body;
        stop();
    }
}

} // namespace

namespace {

// What a member does with the shipped computers, and the request log that
// records it without the sign-in's secrets.
TEST_F(DemoProgram, TheShippedMemberRepairsRestartsRenamesAndReadsRecords) {
    const json urls = start({"--request-log", path("requests.jsonl")});
    httplib::Client c(urls["member"].get<std::string>());
    auto login =
        c.Post("/user/login", json{{"email", member["email"]}, {"password", "Run-Pa55-1"}}.dump(), "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const std::string setCookie = login->get_header_value("Set-Cookie");
    const httplib::Headers cookie{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
    // Adds the cookie to every call and answers the HTTP status with the parsed body. No response
    // counts as a failure and gives 0 with a null body.
    auto post = [&](const char *route, const json &body, httplib::Headers headers) {
        for (const auto &h : cookie) headers.insert(h);
        auto r = c.Post(route, headers, body.dump(), "application/json");
        EXPECT_TRUE(r);
        return r ? std::make_pair(r->status, json::parse(r->body, nullptr, false)) : std::make_pair(0, json());
    };

    // The repair's default steps, one per status call.
    auto [startStatus, started] = post("/api/remote/repair/start", {{"computerId", 1001}}, {});
    EXPECT_EQ(started["data"]["state"], "Checking");
    const json repairId = started["data"]["repairId"];
    std::vector<std::string> states;
    // start already answered "Checking", so four calls walk the remaining steps and the fifth
    // shows that "Succeeded" stays.
    for (int i = 0; i < 5; ++i)
        states.push_back(post("/api/remote/repair/status", {{"computerId", 1001}, {"repairId", repairId}}, {})
                             .second["data"]["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"Installing", "RotatingCredentials", "AwaitingSync", "Succeeded",
                                                "Succeeded"}));
    // The refusal is read from the code in the body (.second), while the restart below is judged
    // by its HTTP status (.first).
    EXPECT_EQ(post("/api/remote/repair/status", {{"computerId", 1001}, {"repairId", "nope"}}, {}).second["code"], 404);
    EXPECT_EQ(post("/api/remote/repair/start", {{"computerId", 1002}}, {}).second["code"], 403) << "canRepair false";

    // The restart answers only the device service's header, and bare.
    EXPECT_EQ(post("/rebootComputer", {{"code", "ORVO-1001"}}, {}).first, 400);
    auto [rebootStatus, rebooted] = post("/rebootComputer", {{"code", "ORVO-1001"}}, {{"X-ORVO-Device", "1"}});
    EXPECT_EQ(rebootStatus, 200);
    // Compares the whole object, so any further key in the answer would fail.
    EXPECT_EQ(rebooted, (json{{"status", 0}}));

    // Names: trimmed, empty clears, another member's computer is unknown.
    EXPECT_EQ(post("/api/remote/computer-alias", {{"computerId", 1002}, {"alias", "  書房 "}}, {}).second["data"],
              (json{{"alias", "書房"}}));
    EXPECT_EQ(post("/api/remote/computer-alias", {{"computerId", 4242}, {"alias", "x"}}, {}).second["code"], 404);

    // Three pages of orders; renewals as well.
    std::vector<size_t> sizes;
    for (int page = 1; page <= 3; ++page) {
        auto r = c.Get("/user/orders?page=" + std::to_string(page) + "&limit=10", cookie);
        ASSERT_TRUE(r);
        const json data = json::parse(r->body)["data"];
        // The total over all pages, not the rows of this one: 25 orders at 10 a page give 10, 10
        // and 5.
        EXPECT_EQ(data["count"], 25);
        sizes.push_back(data["rows"].size());
        for (const auto &row : data["rows"])
            for (const char *key : {"orderId", "computerCode", "planName", "orderTypeText", "periodStart", "periodEnd",
                                    "amount", "refundAmount", "status"})
                EXPECT_TRUE(row.contains(key)) << key;
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
    auto renewals = c.Get("/user/renewals?page=3&limit=10", cookie);
    ASSERT_TRUE(renewals);
    // Two rows on the third page, after two pages of 10, stand for 22 renewals.
    EXPECT_EQ(json::parse(renewals->body)["data"]["rows"].size(), 2u);
    auto phone = c.Get("/m/");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->status, 200);
    // The log is read only after the program has exited, so nothing is still being written to it.
    stop();

    QFile log(path("requests.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_FALSE(text.contains("Run-Pa55-1")) << "no sign-in body";
    EXPECT_FALSE(text.contains(QByteArray::fromStdString(setCookie.substr(0, setCookie.find(';'))))) << "no cookie";
    int reboots = 0, withHeader = 0;
    for (const QByteArray &line : text.split('\n')) {
        // The newline after the last entry leaves an empty piece at the end of the split.
        if (line.isEmpty()) continue;
        const json entry = json::parse(line.toStdString());
        if (entry["path"] == "/rebootComputer") {
            ++reboots;
            if (entry["device"] == "1") ++withHeader;
        }
        if (entry["path"] == "/user/orders" && entry["query"] == "page=2&limit=10") EXPECT_EQ(entry["method"], "GET");
    }
    // Both restart calls are logged, the one refused with 400 as well; only the second carried the
    // device header.
    EXPECT_EQ(reboots, 2);
    EXPECT_EQ(withHeader, 1);
    // The GET check in the loop passes when no such line exists, so this demands that there is
    // one.
    EXPECT_TRUE(text.contains(R"("query":"page=2&limit=10")"));
}

} // namespace
