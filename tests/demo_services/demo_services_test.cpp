// velmora-demo-services as scripts/run starts it, against clients a user's
// machine may have: slow or silent ones, bodies too large or too deep,
// paging past any count, requests without a token, guessed codes.
#include "servers/account_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. SetUp hands it to posix_spawn so that
// the services run with the test's own environment.
extern char **environ;

namespace {

using nlohmann::json;
namespace servers = velmora::servers;
using Clock = std::chrono::steady_clock;

// The cases rely on these values: ann signs in with a password alone and has one peer in her book,
// hence the total of 1 in the paging case. The account two needs the code 246810 as a second step.
constexpr const char *kAccounts = R"({"accounts": [
    {"name": "ann", "password": "ann-pass", "books": {"personal": {"guid": "book-ann", "peers": [{"id": "1"}]}}},
    {"name": "two", "password": "two-pass", "two_step": "email", "code": "246810"}]})";
constexpr const char *kMembers = R"({"members": [{"email": "m@example.com", "password": "m-pass"}]})";

// A file that cannot be opened gives an empty string, not an error, so callers must check what
// they get.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program with the demo accounts and members, a short lock-out and an
// audit log; ended (and waited for) at the end of the case.
class DemoServices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::string accounts = path("accounts.json"), members = path("members.json");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the program is started to read it.
        std::ofstream(accounts) << kAccounts;
        std::ofstream(members) << kMembers;
        std::vector<std::string> args = {VELMORA_DEMO_SERVICES,
                                         "--accounts",
                                         accounts,
                                         "--data",
                                         members,
                                         "--address-file",
                                         path("addresses.json"),
                                         "--audit-log",
                                         auditLog(),
                                         "--lockout-seconds",
                                         "1"};
        // The pointers lead into the strings of args, so args must stay alive and unchanged until
        // the spawn has returned. The list has to end with a null pointer.
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // The program runs on its own from here, and its addresses are known once it has written
        // the address file. The loop looks every 10 ms and gives up after 10 s, leaving the
        // failure to the check below.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (::access(path("addresses.json").c_str(), F_OK) != 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // With exceptions off, a missing or broken file parses to a discarded value. That value is
        // not an object, so the assertion below reports it instead of a parse error.
        const json addresses = json::parse(readFile(path("addresses.json")), nullptr, false);
        ASSERT_TRUE(addresses.is_object()) << "the program wrote its addresses";
        member_ = addresses["member"];
        account_ = addresses["account"];
    }
    void TearDown() override {
        // Holds when nothing was started or when terminate has already collected the process.
        // Without it, kill with -1 would signal every process the user is allowed to signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    std::string path(const std::string &name) const {
        return QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    std::string auditLog() const { return path("audit.log"); }
    static int portOf(const std::string &url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

    // Answers (status, body) of one request; status -1 when none came.
    static std::pair<int, std::string> call(const std::string &base, const std::string &method,
                                            const std::string &target, const std::string &body = "",
                                            const std::string &token = "", const std::string &scheme = "Bearer") {
        // Each call makes a new client and so a new connection; no request depends on the state an
        // earlier one left behind. The time limits turn a service that hangs into status -1
        // instead of a stuck test.
        httplib::Client client(base);
        client.set_connection_timeout(2);
        client.set_read_timeout(3);
        httplib::Headers headers;
        // An empty token sends no Authorization header at all, which is how the cases ask without
        // one.
        if (!token.empty()) headers.emplace("Authorization", scheme + " " + token);
        // Whatever is neither GET nor PUT goes out as POST, and a GET drops the body it was given.
        httplib::Result r = method == "GET"   ? client.Get(target, headers)
                            : method == "PUT" ? client.Put(target, headers, body, "application/json")
                                              : client.Post(target, headers, body, "application/json");
        if (!r) return {-1, ""};
        return {r->status, r->body};
    }
    // Answers an empty string both for a refused sign-in and for a 200 reply without an
    // access_token, so callers check for empty before they use the token.
    std::string signIn(const std::string &name, const std::string &password) {
        const auto [status, body] = call(account_, "POST", "/api/login",
                                         json{{"type", "account"}, {"username", name}, {"password", password}}.dump());
        return status == 200 ? json::parse(body).value("access_token", "") : "";
    }
    // Whether the account server answers at once, as before.
    bool stillAnswers() { return call(account_, "GET", "/api/login-options").first == 200; }

    // Reads the process's resident memory from Linux's /proc. Past the six characters of "VmRSS:",
    // stol skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without such
    // a line the answer is -1.
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    // Ends the program with SIGTERM; answers how long it took, or -1 ms
    // when it was still there after the limit.
    std::chrono::milliseconds terminate(std::chrono::milliseconds limit) {
        const auto from = Clock::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (Clock::now() - from < limit) {
            // WNOHANG makes waitpid return at once while the program still runs, so the loop can
            // keep to its limit. A match also collects the process, so no zombie stays behind.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is collected and its number may be reused, so TearDown must not
                // signal it. After a timeout pid_ keeps its value, and TearDown then kills the
                // program.
                pid_ = -1;
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::chrono::milliseconds(-1);
    }

    QTemporaryDir dir_;
    pid_t pid_ = -1;
    std::string member_, account_;
};

// A raw client of a service, for what no polite client does.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        // A recv without data gives up after 200 ms, which lets read look at its deadline again. A
        // read can therefore overrun its time by about that much.
        timeval t{0, 200 * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    bool connected() const { return connected_; }
    bool send(const std::string &bytes) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error, where SIGPIPE would
        // end the whole test program. A partial send counts as failed too.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads for up to the time; answers what came and whether the server
    // closed the connection.
    std::pair<std::string, bool> read(std::chrono::milliseconds within) {
        std::string got;
        const auto until = Clock::now() + within;
        char buf[4096];
        while (Clock::now() < until) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // A recv of 0 bytes means the server closed its side in good order. What arrived
            // before that is still returned.
            if (n == 0) return {got, true};
            if (n < 0) {
                // A timeout or an interrupted call just means nothing has come yet. Other errors,
                // such as a reset, count as closed.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return {got, true};
            }
            got.append(buf, size_t(n));
        }
        return {got, false};
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Opens the connections and sends each a request head that stops inside a header, without the
// blank line that would end it, so the server goes on waiting. The sockets stay open as long as
// the returned vector lives, so callers must hold on to it.
std::vector<std::unique_ptr<RawClient>> slowHeaderClients(int port, int count) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("GET /api/login-options HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    return clients;
}

TEST_F(DemoServices, BodiesOverOneMebibyteAreRefusedAndNeverKept) {
    // 2u << 20 is 2,097,152 bytes, twice the limit. The text is not JSON either, so the 413
    // expected below also shows that size is judged before content.
    const std::string body(2u << 20, 'x');
    for (const std::string &base : {member_, account_}) {
        const auto [status, text] = call(base, "POST", "/api/login", body);
        EXPECT_EQ(status, 413) << base;
        EXPECT_NE(text.find("1 MiB"), std::string::npos) << text;
    }
    // Measured after the first refusals, so memory the program takes once for its first requests
    // is already in the baseline.
    const long before = residentKiB();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(call(account_, "POST", "/api/login", body).first, 413) << "request " << i;
    // Both figures are in KiB, so the margin of 16 * 1024 is 16 MiB, or eight of these 2 MiB
    // bodies.
    const long after = residentKiB();
    // A hundred kept bodies would be 200 MiB; the allocator may keep a few.
    EXPECT_LT(after - before, 16 * 1024) << "resident before " << before << " KiB, after " << after << " KiB";
    EXPECT_TRUE(stillAnswers());
}

TEST_F(DemoServices, SlowHeadersHoldUpNoOneAndAreClosedAfterTheirDeadline) {
    auto slow = slowHeaderClients(portOf(account_), 50);
    for (const auto &c : slow) ASSERT_TRUE(c->connected());
    const auto from = Clock::now();
    // Asked while all 50 heads are still unfinished; a server that handled one connection at a
    // time would keep this request waiting.
    EXPECT_TRUE(stillAnswers());
    EXPECT_LT(Clock::now() - from, std::chrono::seconds(1)) << "a normal request waited for the slow ones";
    // The head's deadline is 5 s from the connection; each is told so and closed.
    for (const auto &c : slow) {
        // The 7 s leave 2 s beyond the deadline. The connections were opened together, so the
        // first read does most of the waiting and later ones find their answer already there.
        const auto [got, closed] = c->read(std::chrono::seconds(7));
        EXPECT_TRUE(closed) << "still open";
        EXPECT_NE(got.find(" 408 "), std::string::npos) << got;
    }
}

TEST_F(DemoServices, SigtermEndsTheProgramWhateverItsClientsDo) {
    // Both vectors live to the end of the case, so the connections are still open when the signal
    // arrives.
    auto slow = slowHeaderClients(portOf(member_), 20);
    auto slowAccount = slowHeaderClients(portOf(account_), 20);
    // Half a body, then silence.
    RawClient halfBody(portOf(account_));
    // The head promises 100 bytes and 8 follow, so the server is left waiting for the other 92.
    halfBody.send("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"type\":");
    // Shows that the program was up and answering before the signal, so that its end can be put
    // down to SIGTERM.
    ASSERT_TRUE(stillAnswers());
    // A program that outlasts the 2 s gives -1, which fails the check below.
    const auto took = terminate(std::chrono::milliseconds(2000));
    EXPECT_GE(took.count(), 0) << "still running 2 s after SIGTERM";
}

TEST_F(DemoServices, PagingPastAnyCountAndDeepBodiesAreBadRequests) {
    const std::string token = signIn("ann", "ann-pass");
    ASSERT_FALSE(token.empty());
    // The nested text is 200,000 bytes, well under the 1 MiB limit, so the 400 expected for it
    // comes from its depth and not from its size.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepObject = "{\"id\":" + deep + "}";
    struct Case {
        std::string base, method, target, body;
        int status;
    };
    // 9223372036854775807 is the largest signed 64-bit number, so a page that far along at 1000
    // entries each has no offset that fits, and 400 is expected. Page 99999999999 at one entry
    // each does fit; it merely lies past the end and is answered with 200, as are negative values.
    const std::vector<Case> cases = {
        {account_, "POST", "/api/ab/peers?ab=book-ann&current=9223372036854775807&pageSize=1000", "", 400},
        {account_, "POST", "/api/ab/shared/profiles?current=9223372036854775807&pageSize=1000", "", 400},
        {account_, "POST", "/api/ab/peers?ab=book-ann&current=-9223372036854775807&pageSize=-5", "", 200},
        {account_, "POST", "/api/ab/peers?ab=book-ann&current=99999999999&pageSize=1", "", 200},
        {account_, "POST", "/api/login", deep, 400},
        {account_, "POST", "/api/ab/peer/add/book-ann", deepObject, 400},
        {account_, "PUT", "/api/ab/peer/update/book-ann", deepObject, 400},
        {member_, "POST", "/api/line/qr/native-create", deep, 400},
    };
    for (const auto &c : cases) {
        // Ann's token goes along with every case, so a refusal by the account service is about the
        // request and not about a missing sign-in.
        const auto [status, body] = call(c.base, c.method, c.target, c.body, token);
        EXPECT_EQ(status, c.status) << c.method << " " << c.target.substr(0, 80) << ": " << body.substr(0, 200);
        ASSERT_TRUE(stillAnswers()) << "after " << c.target.substr(0, 80);
    }
    // The pages that exist still read as before.
    const auto [status, body] = call(account_, "POST", "/api/ab/peers?ab=book-ann&current=1&pageSize=1000", "", token);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body, nullptr, false).value("total", -1), 1);
}

TEST_F(DemoServices, AuditRoutesTakeOnlyATokenAndTheLogKeepsNone) {
    const std::string token = signIn("ann", "ann-pass");
    ASSERT_FALSE(token.empty());
    const std::string note = R"({"guid":"conn-1","note":"fixed"})";
    struct Case {
        std::string method, target, token, scheme;
        int status;
    };
    // The first three rows have no token or one that was not issued, and get 401. The last three
    // carry a good token under differently written schemes, since the case of an HTTP scheme name
    // does not matter.
    const std::vector<Case> cases = {
        {"GET", "/api/audit/conn/active", "", "Bearer", 401},
        {"PUT", "/api/audit", "", "Bearer", 401},
        {"PUT", "/api/audit", "0123456789abcdef", "Bearer", 401},
        {"GET", "/api/audit/conn/active", token, "bearer", 200},
        {"PUT", "/api/audit", token, "BEARER", 200},
        {"POST", "/api/currentUser", token, "bEaReR", 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call(account_, c.method, c.target, note, c.token, c.scheme).first, c.status)
            << c.method << " " << c.target << " with \"" << c.scheme << " " << c.token << "\"";
    const std::string log = readFile(auditLog());
    // Three rows are PUTs to the audit route, but just the one with a good token may leave a line;
    // the refused ones and the other routes add none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("fixed"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << "the token is in the log: " << log;
    // Leaving out the first letter finds the header's name whether it is written with a capital or
    // not.
    EXPECT_EQ(log.find("uthorization"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(::stat(auditLog().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: reading and writing for the
    // owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DemoServices, SixthWrongTryIsRefusedEvenWhenRightUntilTheLockOutEnds) {
    // The password of this account is just the first step: the 200 reply carries a secret, which
    // the code has to be sent back with. Any other status gives an empty string and stops the case
    // below.
    const std::string secondStep = [&] {
        const auto [status, body] =
            call(account_, "POST", "/api/login",
                 json{{"type", "account"}, {"username", "two"}, {"password", "two-pass"}}.dump());
        return status == 200 ? json::parse(body).value("secret", "") : "";
    }();
    ASSERT_FALSE(secondStep.empty());
    struct Case {
        const char *what;
        std::string base;
        json wrong, right;
        int wrongStatus, lockedStatus;
    };
    // Each row pairs a wrong answer with the right one for the same account. The member's right
    // answer writes the address with a capital M, so expecting 429 there also shows that failures
    // are counted per address whatever its case.
    const std::vector<Case> cases = {
        {"account password",
         account_,
         {{"type", "account"}, {"username", "ann"}, {"password", "guess"}},
         {{"type", "account"}, {"username", "ann"}, {"password", "ann-pass"}},
         401,
         429},
        {"two-step code",
         account_,
         {{"type", "email_code"}, {"secret", secondStep}, {"verificationCode", "000000"}},
         {{"type", "email_code"}, {"secret", secondStep}, {"verificationCode", "246810"}},
         401,
         429},
        {"member password",
         member_,
         {{"email", "m@example.com"}, {"password", "guess"}},
         {{"email", "M@example.com"}, {"password", "m-pass"}},
         401,
         429},
    };
    for (const auto &c : cases) {
        // Five wrong tries are each answered as plainly wrong. The sixth is right and still has to
        // be refused, or a guesser would learn that the answer was found.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(call(c.base, "POST", c.base == member_ ? "/user/login" : "/api/login", c.wrong.dump()).first,
                      c.wrongStatus)
                << c.what;
        const std::string route = c.base == member_ ? "/user/login" : "/api/login";
        EXPECT_EQ(call(c.base, "POST", route, c.right.dump()).first, c.lockedStatus) << c.what << ": the sixth try";
        // The lock-out is 1 s here (60 s by default).
        const auto until = Clock::now() + std::chrono::seconds(3);
        int status = 0;
        // Repeats the right answer every 100 ms for up to 3 s. If each refused try started the 1 s
        // lock-out again, these repeats would keep it going and the case would fail.
        while ((status = call(c.base, "POST", route, c.right.dump()).first) != 200 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(status, 200) << c.what << ": accepted once the lock-out ended";
    }
}

// The request log of a service left running: the latest requests only, and
// of those the large bodies by their size alone.
TEST(DemoServicesLog, KeepsTheLastThousandRequestsWithoutLargeBodies) {
    // This service runs inside the test, not as a program of its own, so its request log can be
    // read directly.
    servers::AccountService service(servers::AccountServiceOptions{});
    httplib::Client client(service.start());
    const std::string large(5000, 'x'), small = R"({"type":"account"})";
    const size_t kept = servers::LoopbackService::kRecordedRequests;
    // Even numbers send the small body and odd ones the large. Five requests more than the log
    // holds push out n=0 to n=4, so it runs from n=5 to n=kept + 4.
    for (size_t i = 0; i < kept + 5; ++i)
        ASSERT_TRUE(client.Post("/api/login?n=" + std::to_string(i), i % 2 ? large : small, "application/json"));
    const auto log = service.requests();
    ASSERT_EQ(log.size(), kept);
    EXPECT_EQ(log.front().query, "n=5") << "the oldest went first";
    EXPECT_EQ(log.back().query, "n=" + std::to_string(kept + 4));
    for (const auto &r : log) {
        // The recorded size tells the two kinds apart: a large body leaves an empty text but still
        // its size of 5000, while a small one is kept word for word.
        const bool isLarge = r.bodySize == large.size();
        EXPECT_EQ(r.body, isLarge ? "" : small) << r.query;
        EXPECT_TRUE(isLarge || r.bodySize == small.size()) << r.query;
    }
}

} // namespace
