// Port forwarding, the RDP tunnel and voice calls through the binding: real
// loopback servers as targets and real connections through the local ports.
#include "session_test_support.h"
#include "support/loopback_port.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::testing;

namespace {

// A connected socket to 127.0.0.1:port, or -1 (refused).
int connectTo(int port) {
    // Close-on-exec keeps the socket out of the RDP client that some tests start; a copy held
    // there would keep the connection open after close().
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // With this limit a recv that gets nothing for five seconds fails, so a tunnel that never ends
    // its side makes a test fail instead of hang.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Returns what arrived before the end of the stream, an error or the receive timeout, without
// telling these apart. An empty string therefore means that no byte came. Sockets that RawServer
// accepts have no timeout, so there the call blocks until the client ends its side. The caller
// still has to close fd.
std::string readToEnd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// send may take only part of the data, so the rest is offered again from the position reached.
// MSG_NOSIGNAL turns a connection closed by the other side into a false return; otherwise SIGPIPE
// could end the whole test process.
bool sendAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The sockets this process holds open.
int openSockets() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        // readlink adds no terminating zero. The buffer starts zeroed and its last byte is never
        // offered, so the text always ends.
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // Socket links read like "socket:[123]". The entries "." and ".." are no links and fail
        // here, and the directory opened above points to a path, so neither is counted.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0) ++n;
    }
    closedir(d);
    return n;
}

// A raw loopback server: each connection is read to its end, then answered
// with what it received (or a fixed reply) and closed.
class RawServer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, and port() never changes afterwards.
    explicit RawServer(std::string reply = {}) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one, which getsockname then reads
        // back.
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Connections are served one at a time: a second client waits in the backlog until the
        // first has ended its side and been answered.
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_) {
                    if (c >= 0) close(c);
                    return;
                }
                std::string got = readToEnd(c);
                {
                    // Stored before the answer goes out, so a client that has its reply can rely
                    // on received() containing what it sent. The lock is needed because the test
                    // reads the list from its own thread.
                    std::lock_guard lk(mu_);
                    received_.push_back(got);
                }
                // With no reply given, 700000 bytes are answered with "received 700000", which
                // lets a test check the amount that came through.
                sendAll(c, reply_.empty() ? "received " + std::to_string(got.size()) : reply_);
                close(c);
            }
        });
    }
    // The flag is set first, so that whichever of the shutdown and the extra connection wakes
    // accept, the loop ends. The listening socket is closed only after the join, as the thread
    // uses it until then. A client that has not ended its side keeps the thread reading and so
    // holds up the join.
    ~RawServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(connectTo(port_));
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Returns a copy, so the caller can go through it while the server adds more.
    std::vector<std::string> received() {
        std::lock_guard lk(mu_);
        return received_;
    }

private:
    std::string reply_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when the mutex and the list declared below already exist.
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> received_;
};

// An HTTP server on loopback serving one body at "/body".
class BodyServer {
public:
    // The body is pseudo-random but the same on each run, so a part that is lost, repeated or
    // swapped on the way shows up in the comparison.
    explicit BodyServer(size_t size) {
        body_.resize(size);
        // The xorshift steps below would stay at zero if they started from zero. They also rely on
        // unsigned arithmetic dropping the bits shifted out.
        uint32_t x = 2463534242u;
        for (auto &c : body_) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        // The handler reads body_ on the server's threads without a lock; this works because
        // nothing changes it after the constructor has filled it.
        server_.Get("/body", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(body_, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Binding came first, so the port is known here. The constructor then waits until the
        // server runs, so that clients can connect and the destructor's stop() has a running
        // server to end.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~BodyServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    const std::string &body() const { return body_; }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Each call has a client of its own, so calls may run in parallel threads. A failed request or
// another status gives "failed", which cannot equal the large body that the caller compares with.
std::string download(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto res = client.Get("/body");
    return res && res->status == 200 ? res->body : std::string("failed");
}

// Adds tunnel sessions to the fixture. They go through session(), so TearDown closes them and
// waits for their streams like the others.
class TunnelTest : public SessionTest {
protected:
    // A connected port-forward (or RDP) session to a peer of its own.
    SimSession &tunnel(const std::string &peerId, bool rdp = false, nlohmann::json extra = nlohmann::json::object()) {
        addSimPeer(simPeer(peerId, std::move(extra)));
        auto &s = session(peerId);
        // Called directly because SimSession::add passes false for both the port-forward and the
        // RDP flag.
        EXPECT_EQ(impl_->sessionAddSync(s.sid(), s.peer(), false, false, true, rdp, false, QString(), false, QString(),
                                        false, std::nullopt),
                  QString());
        s.start();
        EXPECT_TRUE(s.waitFor("peer_info"));
        return s;
    }
    // Hands the outcome back unchecked, so that a refusal can be looked at with failureOf.
    Outcome<void> addRule(SimSession &s, int localPort, const QString &host, int remotePort) {
        return await(impl_->sessionAddPortForward(s.sid(), localPort, host, remotePort));
    }
    // Gives an empty text when there was no error or one of another type, so a match with a
    // non-empty message also proves that the call failed.
    QString failureOf(const Outcome<void> &outcome) {
        QString text;
        errorIs<CoreCallError>(outcome.error, [&](const CoreCallError &e) { text = e.message(); });
        return text;
    }
    // Reads the peer's stored record and not the running session. Each rule is an array of local
    // port, host and remote port; a peer without rules gives an empty array.
    nlohmann::json storedRules(const std::string &peerId) {
        return nlohmann::json::parse(impl_->mainGetPeerSync(QString::fromStdString(peerId)).toStdString())
            .value("port_forwards", nlohmann::json::array());
    }
};

TEST_F(TunnelTest, ARuleCarriesTwoDownloadsAtOnceAndIsGoneOnceRemoved) {
    // 3 << 20 is 3145728 bytes, far more than one read or write carries, so the two downloads have
    // time to overlap.
    BodyServer target(3 << 20);
    auto &s = tunnel("300000001");
    const int local = freeLoopbackPort();
    awaitDone(impl_->sessionAddPortForward(s.sid(), local, QStringLiteral("localhost"), target.port()));
    EXPECT_EQ(storedRules("300000001"), nlohmann::json::array({{local, "localhost", target.port()}}));

    std::string first, second;
    std::thread a([&] { first = download(local); });
    std::thread b([&] { second = download(local); });
    // The strings are written by the threads and may be read only after both joins.
    a.join();
    b.join();
    // Compared inside EXPECT_TRUE so that a failure prints the size received and not megabytes of
    // binary data.
    EXPECT_TRUE(first == target.body()) << first.size();
    EXPECT_TRUE(second == target.body()) << second.size();

    // Removal has to act in both places: the port refuses new connections and the rule leaves the
    // peer's record.
    awaitDone(impl_->sessionRemovePortForward(s.sid(), local));
    EXPECT_EQ(connectTo(local), -1);
    EXPECT_EQ(storedRules("300000001"), nlohmann::json::array());
}

TEST_F(TunnelTest, EachDirectionEndsOnItsOwn) {
    RawServer target;
    auto &s = tunnel("300000002");
    const int local = freeLoopbackPort();
    awaitDone(impl_->sessionAddPortForward(s.sid(), local, QStringLiteral("127.0.0.1"), target.port()));
    const int c = connectTo(local);
    ASSERT_GE(c, 0);
    // The target answers only once it saw the end of what was sent; the
    // answer still comes back over the half that stays open.
    ASSERT_TRUE(sendAll(c, std::string(700000, 'x')));
    // Ends only the sending half. If the tunnel turned this into a full close, or never passed it
    // on, the read below would come back empty.
    shutdown(c, SHUT_WR);
    EXPECT_EQ(readToEnd(c), "received 700000");
    close(c);
}

TEST_F(TunnelTest, AClosedSessionLeavesNoListenerAndNoOpenSocket) {
    RawServer target;
    const int local = freeLoopbackPort();
    {
        // The forwarder's own sockets come with its first use.
        auto &warm = tunnel("300000003");
        // Nothing connects to this rule, so its target need not exist; adding it is enough to
        // start the forwarder.
        awaitDone(impl_->sessionAddPortForward(warm.sid(), freeLoopbackPort(), QStringLiteral("localhost"), 9));
        awaitDone(impl_->sessionClose(warm.sid()));
    }
    // The target's own listener is already open and part of this number, so it does not disturb
    // the comparison at the end.
    const int before = openSockets();
    auto &s = tunnel("300000004");
    awaitDone(impl_->sessionAddPortForward(s.sid(), local, QStringLiteral("127.0.0.1"), target.port()));
    const int idle = connectTo(local); // an open connection the close must end
    ASSERT_GE(idle, 0);
    // The forwarder and the target live in this process, so both ends of every connection are
    // counted. Waiting for four more sockets makes sure the tunnel has taken up the idle
    // connection before the session closes.
    ASSERT_TRUE(runUntil([&] { return openSockets() >= before + 4; }));

    awaitDone(impl_->sessionClose(s.sid()));
    EXPECT_EQ(connectTo(local), -1);
    EXPECT_EQ(readToEnd(idle), "");
    // This end belongs to the count too and must go before the final comparison.
    close(idle);
    // The remaining sockets are closed on other threads, so the number is polled until it is back
    // where it started.
    EXPECT_TRUE(runUntil([&] { return openSockets() == before; })) << openSockets() << " open, " << before << " before";
}

TEST_F(TunnelTest, TheNextSessionListensOnTheStoredRulesAndSkipsATakenPort) {
    RawServer target;
    auto &first = tunnel("300000005");
    const int kept = freeLoopbackPort(), taken = freeLoopbackPort();
    awaitDone(impl_->sessionAddPortForward(first.sid(), kept, QStringLiteral("127.0.0.1"), target.port()));
    awaitDone(impl_->sessionAddPortForward(first.sid(), taken, QStringLiteral("127.0.0.1"), target.port()));
    awaitDone(impl_->sessionClose(first.sid()));
    EXPECT_EQ(connectTo(kept), -1);

    RawServer squatter; // someone else listens on the port meanwhile
    // Plays another program that holds the port while the second session starts. Binding is
    // retried because it fails for as long as the old listener is there.
    const int sq = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(taken));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The closed session's listeners go on the forwarding thread.
    ASSERT_TRUE(runUntil([&] { return bind(sq, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0; }, 3000));
    ASSERT_EQ(listen(sq, 1), 0);

    // Cleared so that the message searched for below can only stem from the second session.
    velmora_sim_clear_core_log();
    // No rule is added this time: the same peer id brings back both stored ones.
    auto &second = tunnel("300000005");
    (void)second;
    // The listeners start in the rules' order once the session is up; the
    // taken port's skip comes after the kept port listens.
    const std::string skipped = "local port " + std::to_string(taken) + " is skipped";
    ASSERT_TRUE(runUntil([&] { return simText(velmora_sim_core_log()).find(skipped) != std::string::npos; }));
    const int c = connectTo(kept);
    ASSERT_GE(c, 0);
    sendAll(c, "again");
    shutdown(c, SHUT_WR);
    // "again" has five bytes, so this answer shows that the kept rule reaches the target.
    EXPECT_EQ(readToEnd(c), "received 5");
    close(c);
    EXPECT_NE(simText(velmora_sim_core_log()).find("local port " + std::to_string(taken) + " is skipped"),
              std::string::npos);
    close(sq);
}

TEST_F(TunnelTest, RulesThatCannotWorkAreRefusedWithTheirReason) {
    auto &s = tunnel("300000006");
    auto &other = tunnel("300000007");
    const int othersPort = freeLoopbackPort();
    // Held by a session to another peer, so that the refusal has to name that peer.
    awaitDone(impl_->sessionAddPortForward(other.sid(), othersPort, QStringLiteral("localhost"), 80));
    // Bound without a port number, so the system picks one, and kept listening until all cases
    // have run.
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t len = sizeof a;
    getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len);
    const int busyPort = ntohs(a.sin_port);
    // A usable port for the cases with a bad host or remote port, so that the refusal can only
    // come from that other value.
    const int free = freeLoopbackPort();

    struct Case {
        int local;
        QString host;
        int remote;
        std::string text;
    };
    // The numbers sit just outside the limits: 0 and 65536 around 1 to 65535, and a host of 256
    // characters where 255 are allowed. Three spaces count as an empty host.
    const std::vector<Case> cases = {
        {0, QStringLiteral("localhost"), 80, "local port 0 is not from 1 to 65535"},
        {65536, QStringLiteral("localhost"), 80, "local port 65536 is not from 1 to 65535"},
        {free, QStringLiteral("localhost"), 0, "remote port 0 is not from 1 to 65535"},
        {free, QStringLiteral("   "), 80, "the remote host is empty"},
        {free, QString(256, QLatin1Char('h')), 80, "the remote host is longer than 255 characters"},
        {free, QStringLiteral("local\nhost"), 80, "the remote host contains control characters"},
        {busyPort, QStringLiteral("localhost"), 80, "local port " + std::to_string(busyPort) + " is in use"},
        {othersPort, QStringLiteral("localhost"), 80,
         "local port " + std::to_string(othersPort) + " is already forwarded for 300000007"},
    };
    for (const auto &c : cases) {
        const auto out = addRule(s, c.local, c.host, c.remote);
        EXPECT_EQ(failureOf(out).toStdString(), c.text);
    }
    // None of the refused rules may be stored, or the next session would try to listen on them.
    EXPECT_EQ(storedRules("300000006"), nlohmann::json::array());
    close(busy);
}

TEST_F(TunnelTest, ATargetThatFailsClosesTheConnectionButNotTheListener) {
    auto &s = tunnel("300000008");
    const int refused = freeLoopbackPort(), unresolved = freeLoopbackPort();
    // Nothing listens on the second free port, so connecting to the target is refused. The rule
    // itself is accepted, as the target is tried only when a connection comes in.
    awaitDone(impl_->sessionAddPortForward(s.sid(), refused, QStringLiteral("127.0.0.1"), freeLoopbackPort()));
    // Names under .invalid are reserved and never resolve, so this target fails at the lookup.
    awaitDone(impl_->sessionAddPortForward(s.sid(), unresolved, QStringLiteral("no-such-host.invalid"), 80));
    // The refused port comes twice: the second round shows that its listener outlived the first
    // failure.
    for (int port : {refused, unresolved, refused}) {
        const int c = connectTo(port);
        ASSERT_GE(c, 0) << port;
        EXPECT_EQ(readToEnd(c), "");
        close(c);
    }
}

// A fake RDP client: it writes its arguments to a file and sends a greeting
// to the address it was given.
QString writeFakeClient(const QString &dir, const QString &name) {
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The interpreter has an absolute path because PATH will hold only the temporary directory.
    // The script cuts the three characters "/v:" off its first argument and splits the rest at the
    // last colon. It writes its arguments before connecting, and ends its sending half so that
    // RawServer stops reading and answers.
    f.write("#!/usr/bin/python3\n"
            "import socket, sys, os\n"
            "open(os.path.join(os.path.dirname(sys.argv[0]), 'args'), 'w').write('\\n'.join(sys.argv[1:]))\n"
            "host, port = sys.argv[1][3:].rsplit(':', 1)\n"
            "s = socket.create_connection((host, int(port)))\n"
            "s.sendall(b'rdp-hello')\n"
            "s.shutdown(socket.SHUT_WR)\n"
            "s.recv(100)\n");
    f.close();
    // Without the execute permission the file could not be started as a program.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

TEST_F(TunnelTest, NewRdpStartsTheFirstClientOnPathThroughATunnelToThePeersRdpAddress) {
    RawServer rdp("welcome");
    QTemporaryDir bin;
    writeFakeClient(bin.path(), QStringLiteral("xfreerdp"));
    writeFakeClient(bin.path(), QStringLiteral("rdesktop")); // later in the list: not used
    // Only the temporary directory is searched from here on, so a client installed on the machine
    // cannot be picked.
    impl_->mainSetEnv(QStringLiteral("PATH"), bin.path());
    velmora_sim_clear_core_log();
    auto &s = tunnel("300000009", true, {{"rdp", "127.0.0.1:" + std::to_string(rdp.port())}});

    awaitDone(impl_->sessionNewRdp(s.sid()));
    // The longer limit leaves time for a Python process to start. Once the greeting has arrived,
    // the args file is complete, as the script writes it before it connects.
    ASSERT_TRUE(runUntil([&] { return !rdp.received().empty(); }, 10000));
    EXPECT_EQ(rdp.received().front(), "rdp-hello");
    QFile args(bin.path() + QStringLiteral("/args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QString given = QString::fromUtf8(args.readAll());
    // One argument: the loopback end of the tunnel, nothing of the peer's.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/v:127\\.0\\.0\\.1:\\d+$")).match(given).hasMatch())
        << given.toStdString();
    // The client is reaped once it ends.
    EXPECT_TRUE(runUntil([&] {
        return simText(velmora_sim_core_log()).find("RDP client") != std::string::npos &&
               simText(velmora_sim_core_log()).find(" ended") != std::string::npos;
    }));
    impl_->mainSetEnv(QStringLiteral("PATH"), QString::fromLocal8Bit(qgetenv("PATH")));
}

TEST_F(TunnelTest, NewRdpWithoutAnInstalledClientFailsNamingTheTunnelsPort) {
    // An empty directory as the whole PATH gives the same failure on machines that do have a
    // client.
    QTemporaryDir empty;
    impl_->mainSetEnv(QStringLiteral("PATH"), empty.path());
    auto &s = tunnel("300000010", true);
    const auto out = await(impl_->sessionNewRdp(s.sid()));
    const QString text = failureOf(out);
    EXPECT_TRUE(text.startsWith(QStringLiteral("No RDP client is installed"))) << text.toStdString();
    // The address has to end the message; the group takes the port number out of it.
    const auto port = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)$")).match(text);
    ASSERT_TRUE(port.hasMatch()) << text.toStdString();
    const int c = connectTo(port.captured(1).toInt());
    EXPECT_GE(c, 0); // the user may point a client of their own at it
    if (c >= 0) close(c);
    impl_->mainSetEnv(QStringLiteral("PATH"), QString::fromLocal8Bit(qgetenv("PATH")));
}

TEST_F(TunnelTest, VoiceCallRequestsAreAnsweredInOrder) {
    struct Case {
        const char *answer;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"accept", {"on_voice_call_waiting", "on_voice_call_started"}},
        {"refuse", {"on_voice_call_waiting", "on_voice_call_closed"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The counter moves on here, so the next line uses n - 1 to reach the same peer: 300000020
        // in the first round, 300000021 in the second.
        addSimPeer(simPeer("30000002" + std::to_string(n++), {{"voice_call", c.answer}}));
        auto &s = connected("30000002" + std::to_string(n - 1));
        awaitDone(impl_->sessionRequestVoiceCall(s.sid()));
        // Any two voice events end the wait, so a wrong answer shows up in the comparison below
        // and not as a timeout.
        ASSERT_TRUE(runUntil([&] {
            return s.count("on_voice_call_waiting") + s.count("on_voice_call_started") +
                       s.count("on_voice_call_closed") >=
                   2;
        }));
        std::vector<std::string> voice;
        for (const auto &name : s.names())
            if (name.rfind("on_voice_call_", 0) == 0) voice.push_back(name);
        EXPECT_EQ(voice, c.events) << c.answer;
    }
    // Closing a waiting request withdraws it: its answer never comes, the
    // next request's does.
    addSimPeer(simPeer("300000029"));
    auto &s = connected("300000029");
    // An answer to the withdrawn request would add one more event to the list, which is compared
    // as a whole and in order.
    awaitDone(impl_->sessionRequestVoiceCall(s.sid()));
    awaitDone(impl_->sessionCloseVoiceCall(s.sid()));
    awaitDone(impl_->sessionRequestVoiceCall(s.sid()));
    ASSERT_TRUE(s.waitFor("on_voice_call_started"));
    std::vector<std::string> voice;
    for (const auto &name : s.names())
        if (name.rfind("on_voice_call_", 0) == 0) voice.push_back(name);
    EXPECT_EQ(voice, (std::vector<std::string>{"on_voice_call_waiting", "on_voice_call_closed", "on_voice_call_waiting",
                                               "on_voice_call_started"}));
}

TEST_F(TunnelTest, ChatTextsReachTheLogOnlyAsTheirLength) {
    addSimPeer(simPeer("300000030"));
    auto &s = connected("300000030");
    // Cleared so that the log holds only what the two chat calls below write.
    velmora_sim_clear_operation_log();
    awaitDone(impl_->sessionSendChat(s.sid(), QStringLiteral("my pin is 4711")));
    awaitDone(impl_->cmSendChat(1, QStringLiteral("see you")));
    const std::string log = operationLog().dump();
    EXPECT_EQ(log.find("4711"), std::string::npos) << log;
    EXPECT_EQ(log.find("see you"), std::string::npos) << log;
    // "my pin is 4711" has 14 bytes and "see you" has 7. Finding both lengths proves that the
    // calls were logged at all, without which the two checks above would pass on an empty log.
    EXPECT_NE(log.find("<14 bytes>"), std::string::npos) << log;
    EXPECT_NE(log.find("<7 bytes>"), std::string::npos) << log;
}

} // namespace
