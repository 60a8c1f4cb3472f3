// 200 MB sent through a forwarded loopback port of a connected port-forward
// session (the stand-in core's forwarder between the two sockets), against
// the same 200 MB sent straight to the receiving socket. The receiver reads
// everything and closes once the sender has shut its side, so each case
// ends when the last byte has arrived.
//
//   QT_QPA_PLATFORM=offscreen build/bin/port_forward_bench --benchmark_repetitions=3
//   --benchmark_report_aggregates_only=true
#include "support/await_task.h"
#include "support/event_pump.h"
#include "support/ratio_reporter.h"
#include "support/session_bench.h"

#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QObject>
#include <QUuid>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace velmora;

// 200 * 1,048,576 = 209,715,200 bytes, which still fits in the unsigned int the shift works in.
constexpr size_t kBytes = 200u << 20;

int loopbackSocket(int port, bool listening, int *bound = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = listening ? ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)
                             : ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    if (listening) {
        ::listen(fd, 4);
        // The address still holds the requested port, possibly 0, so the kernel is asked for the
        // real one.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        if (bound) *bound = ntohs(a.sin_port);
    }
    return fd;
}

// Reads every connection to its end, then closes it.
class Sink {
public:
    // The socket listens before the thread starts, so a sender can connect at once and wait in the
    // backlog until accept() gets to it.
    Sink() {
        fd_ = loopbackSocket(0, true, &port_);
        thread_ = std::thread([this] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // Tested after accept() because the destructor wakes the thread with a connection
                // of its own, which must be closed here and not read.
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                // Runs until the sender shuts its side or the read fails. The close that follows
                // is the signal sendAll() waits for. Connections are served one after another.
                while (::read(c, buf.data(), buf.size()) > 0) {
                }
                ::close(c);
            }
        });
    }
    // The order matters: stop_ is set before the thread is woken, so that it sees the flag. The
    // shutdown and the extra connection both serve to get it out of accept(). The descriptor is
    // closed only after the join, so the thread cannot use a number that has been given to
    // something else.
    ~Sink() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        const int wake = loopbackSocket(port_, false);
        if (wake >= 0) ::close(wake);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends kBytes to the port and waits until the far end closed.
void sendAll(int port) {
    const int fd = loopbackSocket(port, false);
    if (fd < 0) throw std::runtime_error("the port refuses");
    // Shared by all calls, so that filling it is paid for once.
    static const std::vector<char> chunk(1 << 16, 'x');
    size_t sent = 0;
    while (sent < kBytes) {
        // The last piece is cut to what is left. With no short sends this makes 209,715,200 /
        // 65,536 = 3200 calls. MSG_NOSIGNAL turns a broken connection into an error return instead
        // of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kBytes - sent), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("the connection broke");
        // A short send simply counts less. The next call can start at the head of the chunk again
        // because all its bytes are equal.
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Blocks until the far end closes. Without this wait the clock would stop while data was still
    // in socket buffers.
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    ::close(fd);
}

// A connected port-forward session with one rule from a free port to the sink.
struct Tunnel {
    // Declared first, so its port is known when the constructor body sets up the rule, and it is
    // destroyed after the other members.
    Sink sink;
    int localPort = 0;
    QObject context;
    StreamSubscription stream;
    Tunnel() {
        bench::addSimulatedPeer("300000900", 30);
        AppInstance &app = bench::boundMainInstance();
        VelmoraImpl &core = app.platformFFI().ffiBind();
        const QUuid sid = QUuid::createUuid();
        const QString peer = QStringLiteral("300000900");
        core.sessionAddSync(sid, peer, false, false, true, false, false, QString(), false, QString(), false,
                            std::nullopt);
        auto events = core.sessionStart(sid, peer);
        // The events themselves are ignored. The subscription is kept in a member so that it lasts
        // as long as the tunnel.
        stream = events.listen(
            &context, [](EventToUI) {}, [](std::exception_ptr) {}, [] {});
        // Binding to port 0 finds a free port number, and closing the socket releases that number
        // for the rule to listen on.
        const int probe = loopbackSocket(0, true, &localPort);
        ::close(probe);
        bench::await(core.sessionAddPortForward(sid, localPort, QStringLiteral("127.0.0.1"), sink.port()));
        if (!bench::pumpUntil(
                [&] {
                    // A connection that succeeds is the proof that the rule is listening. Events
                    // are pumped between tries, and setup fails with an exception if no try
                    // succeeds in the allotted time.
                    const int fd = loopbackSocket(localPort, false);
                    if (fd < 0) return false;
                    ::close(fd);
                    return true;
                },
                10000))
            throw std::runtime_error("the rule never listened");
    }
};

// Built on first use and shared by both cases, so the direct case also runs with the session open.
Tunnel &tunnel() {
    static Tunnel t;
    return t;
}

void BM_ThroughForwardedPort(benchmark::State &state) {
    // Fetched before the loop, so that connecting the session is not timed. Each iteration is then
    // one whole connection carrying kBytes.
    const int port = tunnel().localPort;
    for (auto _ : state) sendAll(port);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
// Wall time is needed because the receiving is done on the sink's thread, which the CPU time of
// the benchmark's thread would leave out.
BENCHMARK(BM_ThroughForwardedPort)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectLoopback(benchmark::State &state) {
    const int port = tunnel().sink.port();
    for (auto _ : state) sendAll(port);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_DirectLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    bench::SessionBenchProcess process(argc, argv);
    // Both names carry the /real_time suffix that UseRealTime() adds. The ratio is found by name.
    bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_ThroughForwardedPort/real_time", "BM_DirectLoopback/real_time"}});
    return bench::runBenchmarks(argc, argv, &reporter);
}
