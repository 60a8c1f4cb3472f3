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

json readJson(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return json::parse(f.readAll().toStdString(), nullptr, false);
}

void writeJson(const QString &path, const json &j) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(j.dump()));
}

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
    void TearDown() override { stop(); }
    QString path(const char *name) const { return home.filePath(QString::fromLatin1(name)); }

    // One run; answers {"member": url, "account": url}.
    json start() {
        QFile::remove(path("addresses.json"));
        program = std::make_unique<QProcess>();
        program->start(QStringLiteral(VELMORA_DEMO_SERVICES),
                       {"--data", path("demo-data.json"), "--accounts", path("demo-accounts.json"), "--sim-peers",
                        path("sim-peers.json"), "--address-file", path("addresses.json"), "--state",
                        path("demo-services-state.json")});
        EXPECT_TRUE(program->waitForStarted());
        EXPECT_TRUE(waitFor([&] { return QFile::exists(path("addresses.json")); }));
        return readJson(path("addresses.json"));
    }
    void stop() {
        if (!program) return;
        program->terminate();
        EXPECT_TRUE(program->waitForFinished(5000));
        EXPECT_EQ(program->exitCode(), 0);
        program.reset();
    }
    static int portOf(const json &url) {
        const std::string u = url.get<std::string>();
        return std::stoi(u.substr(u.rfind(':') + 1));
    }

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    stop();

    const struct {
        const char *name;
        bool memberPortTaken;
    } runs[] = {{"both ports free", false}, {"the member port taken by another program", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        QTcpServer squatter;
        if (run.memberPortTaken) {
            ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(memberPort)));
        }
        const json next = start();
        EXPECT_EQ(portOf(next["member"]) == memberPort, !run.memberPortTaken);
        EXPECT_EQ(portOf(next["account"]), accountPort);
        const json state = readJson(path("demo-services-state.json"));
        EXPECT_EQ(state["ports"]["member"], portOf(next["member"])) << "the port in use is the one stored";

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
        EXPECT_NE(std::find(ids.begin(), ids.end(), "987654321"), ids.end()) << peers->body;
        // The book's peer without an id is the core's demo peer.
        EXPECT_NE(std::find(ids.begin(), ids.end(), "123456789"), ids.end()) << peers->body;
        stop();
    }
}

} // namespace
