// Links handed between launches: the main window's process listens on a
// Unix socket of this user's runtime folder; a later launch's link reaches
// its main stream. Raw sockets play the other launches here.
#include "stores_fixture.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

std::string socketPath() { return qgetenv("XDG_RUNTIME_DIR").toStdString() + "/velmora-links"; }

sockaddr_un addressOf(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    return addr;
}

int connectTo(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

std::string readAll(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) out.append(buf, size_t(n));
    return out;
}

// What a later launch gets back for what it sends.
std::string exchange(const std::string &sent) {
    const int fd = connectTo(socketPath());
    if (fd < 0) return "<no connection>";
    ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply = readAll(fd);
    ::close(fd);
    return reply;
}

// A socket bound and closed again: what a crashed run leaves behind.
void leaveStaleSocket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = addressOf(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

bool coreLogHas(const std::string &part) {
    for (const auto &line : coreDiagnostics())
        if (line.get<std::string>().find(part) != std::string::npos) return true;
    return false;
}

template <typename T> std::optional<CoreCallError> callError(QCoro::Task<T> task) {
    auto out = await(std::move(task));
    EXPECT_TRUE(out.finished);
    std::optional<CoreCallError> error;
    errorIs<CoreCallError>(out.error, [&](const CoreCallError &e) {
        error = e;
        return true;
    });
    return error;
}

class LinkSocket : public CoreStoresTest {
protected:
    void SetUp() override {
        CoreStoresTest::SetUp();
        velmora_sim_restart_core(); // no listener from an earlier test
        ::unlink(socketPath().c_str());
        velmora_sim_clear_core_log();
    }
    void TearDown() override {
        velmora_sim_restart_core();
        CoreStoresTest::TearDown();
    }
    void listen(Window &main) {
        main.openGlobalStream(QStringLiteral("main"));
        awaitDone(main.impl.mainStartIpcUrlServer());
    }
};

TEST_F(LinkSocket, LinksOfLaterLaunchesReachTheMainStreamOnly) {
    Window main, cm;
    cm.openGlobalStream(QStringLiteral("cm"));
    listen(main);
    struct stat st {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is for this user alone";

    EXPECT_EQ(exchange("velmora://123456789?password=pw\n"), "ok\n");
    ASSERT_TRUE(runUntil([&] { return !main.eventsNamed("on_url_scheme_received").empty(); }));
    EXPECT_EQ(main.eventsNamed("on_url_scheme_received")[0]["url"], "velmora://123456789?password=pw");
    EXPECT_TRUE(cm.eventsNamed("on_url_scheme_received").empty());
    EXPECT_EQ(coreDiagnostics().dump().find("pw"), std::string::npos) << "the log never holds a link's password";

    struct Case {
        const char *what;
        std::string sent, reply;
    } bad[] = {
        {"too long", "velmora://" + std::string(9000, '1') + "\n", "error: the link is longer than 8192 bytes\n"},
        {"control characters", "velmora://12\t34\n", "error: that is not a link\n"},
        {"empty", "\n", "error: that is not a link\n"},
        {"not UTF-8",
         "velmora://12\xff\xfe"
         "34\n",
         "error: that is not a link\n"},
        {"no end of line", "velmora://123456789", ""},
    };
    for (const auto &c : bad) EXPECT_EQ(exchange(c.sent), c.reply) << c.what;
    runFor(100);
    EXPECT_EQ(main.eventsNamed("on_url_scheme_received").size(), 1u) << "bad input opens nothing";
    EXPECT_EQ(exchange("velmora://987654321\n"), "ok\n") << "the listener goes on after bad input";

    // The end of the listener takes its socket file along.
    velmora_sim_restart_core();
    EXPECT_NE(::access(socketPath().c_str(), F_OK), 0);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A sender that writes its line one byte every half second, as a stuck or
// hostile process of this user might; it stops by itself after the line.
class Trickler {
public:
    explicit Trickler(const std::string &path)
        : connected_(Clock::now()), fd_(connectTo(path)), thread_([this] { run(); }) {}
    ~Trickler() {
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // Seconds from the connection until the other end closed it, if it did.
    std::optional<double> droppedAfter() {
        thread_.join();
        thread_ = std::thread([] {});
        return dropped_;
    }

private:
    // The deadline runs from the connection, not from when this thread got
    // going; a close seen by a send (the listener dropped us between two
    // bytes) is a drop as much as one seen by a read.
    void run() {
        if (fd_ < 0) return;
        const std::string line = "velmora://123456789\n";
        for (char c : line) {
            if (::send(fd_, &c, 1, MSG_NOSIGNAL) != 1) {
                dropped_ = secondsSince(connected_);
                return;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 500) > 0) {
                char reply[64];
                if (::recv(fd_, reply, sizeof reply, MSG_DONTWAIT) <= 0) {
                    dropped_ = secondsSince(connected_);
                    return;
                }
            }
        }
    }
    Clock::time_point connected_;
    int fd_;
    std::optional<double> dropped_;
    std::thread thread_;
};

TEST_F(LinkSocket, ASlowSenderIsDroppedAfterTwoSecondsAndHoldsUpNoOne) {
    Window main;
    listen(main);
    Trickler slow(socketPath());
    // Others are served meanwhile, at once.
    const auto asked = Clock::now();
    EXPECT_EQ(exchange("velmora://222333444\n"), "ok\n");
    EXPECT_LT(secondsSince(asked), 1.0);
    const std::optional<double> dropped = slow.droppedAfter();
    ASSERT_TRUE(dropped) << "the slow sender was never dropped";
    EXPECT_GE(*dropped, 1.9);
    EXPECT_LT(*dropped, 3.0);
    EXPECT_TRUE(coreLogHas("sent no whole line within 2 s"));
    runFor(50);
    EXPECT_EQ(main.eventsNamed("on_url_scheme_received").size(), 1u) << "the slow sender's link opens nothing";

    // The end of the listener does not wait for a sender either.
    Trickler stuck(socketPath());
    runFor(200);
    const auto stopping = Clock::now();
    velmora_sim_restart_core();
    EXPECT_LT(secondsSince(stopping), 0.5);
}

// A running instance that answers one byte every half second: the launch
// handing it a link gives up after its own deadline.
TEST_F(LinkSocket, ALaunchDoesNotWaitForeverForAnAnswer) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = addressOf(socketPath());
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    std::thread other([&] {
        const int c = ::accept(server, nullptr, nullptr);
        if (c < 0) return;
        // A bounded trickle: 20 bytes, 10 s at most.
        for (int i = 0; i < 20 && ::send(c, "o", 1, MSG_NOSIGNAL) == 1; ++i) {
            pollfd p{c, POLLIN, 0};
            ::poll(&p, 1, 500);
            char buf[256];
            if ((p.revents & POLLIN) && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) == 0) break; // the launch gave up
        }
        ::close(c);
    });
    Window later;
    const auto start = Clock::now();
    auto error = callError(later.impl.sendUrlScheme("velmora://123456789"));
    const double waited = secondsSince(start);
    other.join();
    ::close(server);
    ::unlink(socketPath().c_str());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "link-socket");
    EXPECT_TRUE(error->message().contains("did not answer")) << error->message().toStdString();
    EXPECT_LT(waited, 4.5);
}

TEST_F(LinkSocket, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Window main;
    listen(main);
    // Open the folder and the socket to everyone, as a careless set-up
    // would: the credentials of the peer still keep the link out.
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(::chmod(dir.constData(), 0777), 0);
    ASSERT_EQ(::chmod(socketPath().c_str(), 0777), 0);
    const std::string path = socketPath();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        const int fd = connectTo(path);
        if (fd < 0) ::_exit(11);
        const std::string link = "velmora://123456789\n";
        ::send(fd, link.data(), link.size(), MSG_NOSIGNAL);
        ::_exit(readAll(fd) == "error: links are taken from this user's launches only\n" ? 0 : 12);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ::chmod(dir.constData(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: no connection, 12: not refused";
    runFor(100);
    EXPECT_TRUE(main.eventsNamed("on_url_scheme_received").empty());
    EXPECT_TRUE(coreLogHas("refused a link from user 65534")) << coreDiagnostics().dump();
}

TEST_F(LinkSocket, AStaleSocketIsReplacedAndAnythingElseKept) {
    leaveStaleSocket(socketPath());
    Window main;
    listen(main);
    EXPECT_TRUE(coreLogHas("left behind by an earlier run")) << coreDiagnostics().dump();
    EXPECT_EQ(exchange("velmora://123456789\n"), "ok\n");

    // A file that is not a socket stays; links are then not received.
    velmora_sim_restart_core();
    writeFile(QString::fromStdString(socketPath()), "mine");
    auto error = callError(main.impl.mainStartIpcUrlServer());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "link-socket");
    EXPECT_TRUE(error->message().contains("is not this user's link socket")) << error->message().toStdString();
    EXPECT_EQ(readFile(QString::fromStdString(socketPath())), "mine");
    ::unlink(socketPath().c_str());
}

// Another launch listens already: the socket stays its own, and this
// process's links go there.
TEST_F(LinkSocket, ALaterLaunchHandsItsLinkToTheListeningOne) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = addressOf(socketPath());
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    std::vector<std::string> answers = {"ok\n", "error: busy\n"};
    std::vector<std::string> received;
    std::thread other([&] {
        for (size_t next = 0; next < answers.size();) {
            const int c = ::accept(server, nullptr, nullptr);
            if (c < 0) return;
            std::string line;
            char ch;
            while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line.push_back(ch);
            if (!line.empty()) { // not a probe that only looked for a listener
                received.push_back(line);
                ::send(c, answers[next].data(), answers[next].size(), MSG_NOSIGNAL);
                ++next;
            }
            ::close(c);
        }
    });
    Window later;
    listen(later); // the probe of a live listener is no link
    EXPECT_TRUE(coreLogHas("another running Velmora receives the links")) << coreDiagnostics().dump();

    awaitDone(later.impl.sendUrlScheme("velmora://123456789"));
    auto refused = callError(later.impl.sendUrlScheme("velmora://222333444"));
    other.join();
    ::close(server);
    ::unlink(socketPath().c_str());
    EXPECT_EQ(received, (std::vector<std::string>{"velmora://123456789", "velmora://222333444"}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "refused");
    EXPECT_TRUE(refused->message().endsWith("busy")) << refused->message().toStdString();
    runFor(50);
    EXPECT_TRUE(later.eventsNamed("on_url_scheme_received").empty()) << "nothing was opened here";
}

TEST_F(LinkSocket, WithoutAUsableRuntimeFolderTheReasonIsGiven) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir base;
    QTemporaryDir shared;
    ::chmod(shared.path().toLocal8Bit().constData(), 0750);
    const QString deep = base.path() + "/" + QString(100, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(deep));
    ::chmod(deep.toLocal8Bit().constData(), 0700);
    struct Case {
        const char *what;
        std::optional<QByteArray> dir;
        const char *reason;
    } cases[] = {
        {"unset", std::nullopt, "XDG_RUNTIME_DIR is not set"},
        {"too long for a socket", deep.toLocal8Bit(), "more than the 107 a Unix socket takes"},
        {"readable by the group", shared.path().toLocal8Bit(), "is not a private folder of this user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dir) qputenv("XDG_RUNTIME_DIR", *c.dir);
        else qunsetenv("XDG_RUNTIME_DIR");
        Window nobody;
        auto error = callError(nobody.impl.sendUrlScheme("velmora://123456789"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), "link-socket");
        EXPECT_TRUE(error->message().contains(c.reason)) << error->message().toStdString();
        Window main;
        main.openGlobalStream(QStringLiteral("main"));
        error = callError(main.impl.mainStartIpcUrlServer());
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message().contains(c.reason)) << error->message().toStdString();
        // A main window of this very process still takes the link.
        awaitDone(main.impl.sendUrlScheme("velmora://123456789"));
        EXPECT_TRUE(runUntil([&] { return main.eventsNamed("on_url_scheme_received").size() == 1; }));
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace
