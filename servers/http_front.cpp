#include "http_front.h"

#include "request_framer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// cpp-httplib writes a streamed body (a content provider, chunked or of a
// declared length) only while its own listening socket is set, which it
// reads as "not shutting down". This front listens itself, so it sets that
// member to its own socket while it serves; an explicit instantiation is
// the one way to name the private member without changing the library.
namespace {
using ListenSocketMember = std::atomic<socket_t> httplib::Server::*;
ListenSocketMember listenSocketMember();
template <ListenSocketMember Member> struct ListenSocketAccess {
    friend ListenSocketMember listenSocketMember() { return Member; }
};
template struct ListenSocketAccess<&httplib::Server::svr_sock_>;
} // namespace

namespace velmora::servers {
namespace {

// What a connection whose request was refused is still read for, so that
// the client sees the answer instead of a reset: bytes are thrown away.
constexpr auto kDrainFor = std::chrono::seconds(1);
constexpr size_t kDrainAtMost = 8u << 20;

const char *statusText(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

SSL_CTX *makeTlsContext(const TlsIdentity &tls) {
    BIO *certBio = BIO_new_mem_buf(tls.certificatePem.data(), int(tls.certificatePem.size()));
    BIO *keyBio = BIO_new_mem_buf(tls.privateKeyPem.data(), int(tls.privateKeyPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    SSL_CTX *ctx = cert && key ? SSL_CTX_new(TLS_server_method()) : nullptr;
    const bool fits = ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
                      SSL_CTX_check_private_key(ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!cert || !key) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("the TLS certificate or key is not a PEM text");
    }
    if (!fits) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("the TLS certificate does not fit its key");
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Writes resume after a full socket with whatever buffer they hold.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

std::pair<std::string, int> addressOf(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    if (r != 0) return {"", 0};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return {text, ntohs(addr.sin_port)};
}

} // namespace

struct HttpFront::Connection {
    enum class Phase { handshake, reading, working, draining };

    Connection(int socket, SSL *tlsSession, FramerLimits limits) : fd(socket), ssl(tlsSession), framer(limits) {}
    ~Connection() {
        if (ssl) SSL_free(ssl);
        ::close(fd);
    }

    // Reads what has come without waiting: > 0 bytes, 0 at the end, -1 when
    // nothing is there yet (wantWrite set when TLS must write first), -2 on
    // a failure.
    ssize_t read(char *into, size_t size) {
        wantWrite = false;
        if (!ssl) {
            const ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
            if (n >= 0) return n;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
        }
        const int n = SSL_read(ssl, into, int(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        switch (SSL_get_error(ssl, n)) {
        case SSL_ERROR_WANT_READ:
            return -1;
        case SSL_ERROR_WANT_WRITE:
            wantWrite = true;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            ERR_clear_error();
            return -2;
        }
    }

    // Writes all of it by the deadline; false when the client took too long
    // or went away.
    bool write(const char *data, size_t size, Clock::time_point deadline) {
        while (size > 0) {
            short waitFor = POLLOUT;
            ssize_t n = 0;
            if (!ssl) {
                n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            } else {
                const int r = SSL_write(ssl, data, int(std::min<size_t>(size, 1 << 30)));
                n = r;
                if (r <= 0) {
                    const int e = SSL_get_error(ssl, r);
                    if (e == SSL_ERROR_WANT_READ) waitFor = POLLIN;
                    else if (e != SSL_ERROR_WANT_WRITE) {
                        ERR_clear_error();
                        return false;
                    }
                }
            }
            if (n > 0) {
                data += n;
                size -= size_t(n);
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, waitFor, 0};
            if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return false;
            if (p.revents & (POLLERR | POLLNVAL)) return false;
        }
        return true;
    }

    int fd;
    SSL *ssl;
    RequestFramer framer;
    Phase phase = Phase::reading;
    bool wantWrite = false;       // TLS: the next step waits for the socket to take bytes
    Clock::time_point deadline;   // of the handshake, the head, the body or the drain
    bool bodyDeadlineSet = false; // the head is whole and the body's deadline runs
    bool continueSent = false;    // "100 Continue" went out for this request
    size_t drained = 0;           // bytes thrown away after a refusal
    int served = 0;               // requests answered on this connection
};

// One whole request as cpp-httplib reads it, and the connection it answers on.
class HttpFront::ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection &c, std::string request, std::chrono::milliseconds writeDeadline)
        : c_(c), request_(std::move(request)), writeDeadline_(writeDeadline) {}

    bool is_readable() const override { return at_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override {
        const size_t n = std::min(size, request_.size() - at_);
        std::memcpy(ptr, request_.data() + at_, n);
        at_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char *ptr, size_t size) override {
        // Each piece of the answer has its own deadline: a stalled answer of
        // a test's script goes on, a client that reads nothing is dropped.
        return c_.write(ptr, size, Clock::now() + writeDeadline_) ? ssize_t(size) : -1;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        std::tie(ip, port) = addressOf(c_.fd, true);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        std::tie(ip, port) = addressOf(c_.fd, false);
    }
    socket_t socket() const override { return c_.fd; }

private:
    Connection &c_;
    std::string request_;
    size_t at_ = 0;
    std::chrono::milliseconds writeDeadline_;
};

HttpFront::HttpFront(const std::optional<TlsIdentity> &tls, FrontLimits limits, RefusalBody refusal)
    : limits_(limits), refusal_(std::move(refusal)) {
    if (tls) tls_ = makeTlsContext(*tls);
    // The framer has refused larger bodies already; the routes read the rest.
    set_payload_max_length(limits_.maxBodyBytes);
    set_keep_alive_max_count(size_t(limits_.maxRequestsPerConnection));
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.headDeadline).count());
}

HttpFront::~HttpFront() {
    stopServing();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    SSL_CTX_free(tls_);
}

int HttpFront::bindLoopback(int preferredPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("no socket for the service");
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    if (preferredPort > 0 && preferredPort < 65536) {
        addr.sin_port = htons(static_cast<uint16_t>(preferredPort));
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    if (!bound) {
        addr.sin_port = 0;
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    socklen_t len = sizeof addr;
    if (!bound || ::listen(listenFd_, 128) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the service");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    return ntohs(addr.sin_port);
}

void HttpFront::startServing() {
    this->*listenSocketMember() = listenFd_;
    for (int i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
    reactor_ = std::thread([this] { react(); });
}

void HttpFront::stopServing() {
    {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        stopping_ = true;
        // Streamed answers end before their next piece.
        this->*listenSocketMember() = INVALID_SOCKET;
        // Answers under way end at their next write.
        for (const auto &c : busy_) ::shutdown(c->fd, SHUT_RDWR);
    }
    workReady_.notify_all();
    wake();
    if (reactor_.joinable()) reactor_.join();
    for (auto &w : workers_) w.join();
    workers_.clear();
    // A stopped service refuses connections at once, as one that never ran.
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    std::lock_guard lk(mu_);
    work_.clear();
    returned_.clear();
    busy_.clear();
}

void HttpFront::wake() {
    if (wakeWrite_ < 0) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

void HttpFront::react() {
    std::vector<pollfd> fds;
    std::vector<ConnectionPtr> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (const auto &[fd, c] : connections_) {
            if (c->phase == Connection::Phase::working) continue;
            fds.push_back({fd, short(c->wantWrite ? POLLOUT : POLLIN), 0});
            polled.push_back(c);
            next = std::min(next, c->deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        {
            std::lock_guard lk(mu_);
            if (stopping_) break;
        }
        const auto after = Clock::now();
        takeBack(after);
        for (size_t i = 0; i < polled.size(); ++i) handleEvents(polled[i], fds[i + 2].revents, after);
        if (fds[1].revents & POLLIN) acceptAll();
    }
    // The end: every connection goes, those with a worker at its next write.
    std::lock_guard lk(mu_);
    for (const auto &[fd, c] : connections_) ::shutdown(fd, SHUT_RDWR);
    connections_.clear();
}

void HttpFront::acceptAll() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (connections_.size() >= limits_.maxConnections) {
            ::close(fd); // more clients than the service serves at once
            continue;
        }
        SSL *ssl = nullptr;
        if (tls_) {
            ssl = SSL_new(tls_);
            if (!ssl || SSL_set_fd(ssl, fd) != 1) {
                if (ssl) SSL_free(ssl);
                ::close(fd);
                continue;
            }
            SSL_set_accept_state(ssl);
        }
        auto c = std::make_shared<Connection>(fd, ssl, FramerLimits{limits_.maxHeadBytes, limits_.maxBodyBytes});
        c->phase = ssl ? Connection::Phase::handshake : Connection::Phase::reading;
        c->deadline = Clock::now() + limits_.headDeadline;
        connections_[fd] = c;
        if (ssl) handleEvents(c, POLLIN, Clock::now());
    }
}

void HttpFront::handleEvents(const ConnectionPtr &c, short revents, Clock::time_point now) {
    if (c->phase == Connection::Phase::handshake) {
        const int r = SSL_do_handshake(c->ssl);
        if (r == 1) {
            c->phase = Connection::Phase::reading;
            c->wantWrite = false;
        } else {
            const int e = SSL_get_error(c->ssl, r);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || now >= c->deadline) {
                ERR_clear_error();
                return close(c);
            }
            c->wantWrite = e == SSL_ERROR_WANT_WRITE;
            return;
        }
    }
    if (revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) readFrom(c, now);
    if (connections_.count(c->fd) == 0 || c->phase == Connection::Phase::working) return;
    if (now < c->deadline) return;
    // Too slow: a silent kept-alive connection just ends, a request that
    // did not arrive in time is told so.
    const bool midRequest = c->framer.hasPending() || c->framer.state() == RequestFramer::State::body;
    if (c->phase == Connection::Phase::reading && midRequest) refuse(c, 408, "the request did not arrive in time", now);
    close(c);
}

void HttpFront::readFrom(const ConnectionPtr &c, Clock::time_point now) {
    char chunk[16384];
    // A turn takes a bounded share, so one fast client cannot starve the others.
    for (size_t taken = 0; taken < (256u << 10);) {
        const ssize_t n = c->read(chunk, sizeof chunk);
        if (n == -1) return;
        if (n <= 0) return close(c);
        taken += size_t(n);
        if (c->phase == Connection::Phase::draining) {
            c->drained += size_t(n);
            if (c->drained > kDrainAtMost) return close(c);
            continue;
        }
        c->framer.feed(std::string_view(chunk, size_t(n)));
        afterRead(c, now);
        if (c->phase != Connection::Phase::reading) {
            if (c->phase == Connection::Phase::working || connections_.count(c->fd) == 0) return;
        }
    }
}

void HttpFront::afterRead(const ConnectionPtr &c, Clock::time_point now) {
    switch (c->framer.state()) {
    case RequestFramer::State::head:
        return;
    case RequestFramer::State::body:
        if (!c->bodyDeadlineSet) {
            c->bodyDeadlineSet = true;
            c->deadline = now + limits_.bodyDeadline;
        }
        if (c->framer.expectsContinue() && !c->continueSent) {
            c->continueSent = true;
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!c->write(kContinue.data(), kContinue.size(), now + limits_.writeDeadline)) close(c);
        }
        return;
    case RequestFramer::State::complete:
        return dispatch(c);
    case RequestFramer::State::refused:
        return refuse(c, c->framer.refusal().status, c->framer.refusal().reason, now);
    }
}

void HttpFront::refuse(const ConnectionPtr &c, int status, const std::string &reason, Clock::time_point now) {
    const std::string body = refusal_ ? refusal_(status, reason) : std::string();
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    // The answer is small and the socket has taken nothing yet: it goes at once.
    if (!c->write(answer.data(), answer.size(), now + std::chrono::milliseconds(100))) return close(c);
    if (!c->ssl) ::shutdown(c->fd, SHUT_WR);
    c->phase = Connection::Phase::draining;
    c->deadline = now + kDrainFor;
}

void HttpFront::dispatch(const ConnectionPtr &c) {
    c->phase = Connection::Phase::working;
    std::string request = c->framer.takeRequest();
    {
        std::lock_guard lk(mu_);
        busy_.push_back(c);
        work_.emplace_back(c, std::move(request));
    }
    workReady_.notify_one();
}

void HttpFront::takeBack(Clock::time_point now) {
    std::vector<std::pair<ConnectionPtr, bool>> back;
    {
        std::lock_guard lk(mu_);
        back.swap(returned_);
        for (const auto &[c, keep] : back) busy_.erase(std::find(busy_.begin(), busy_.end(), c));
    }
    for (const auto &[c, keep] : back) {
        if (!keep) {
            close(c);
            continue;
        }
        c->phase = Connection::Phase::reading;
        c->deadline = now + limits_.headDeadline;
        c->bodyDeadlineSet = false;
        c->continueSent = false;
        // A request the client sent meanwhile may be whole already.
        afterRead(c, now);
    }
}

void HttpFront::close(const ConnectionPtr &c) { connections_.erase(c->fd); }

void HttpFront::work() {
    for (;;) {
        std::pair<ConnectionPtr, std::string> job;
        {
            std::unique_lock lk(mu_);
            workReady_.wait(lk, [this] { return stopping_ || !work_.empty(); });
            if (stopping_) return;
            job = std::move(work_.front());
            work_.pop_front();
        }
        answer(job.first, std::move(job.second));
    }
}

void HttpFront::answer(const ConnectionPtr &c, std::string request) {
    ConnectionStream stream(*c, std::move(request), limits_.writeDeadline);
    ++c->served;
    bool stopping;
    {
        std::lock_guard lk(mu_);
        stopping = stopping_;
    }
    const bool lastOne = stopping || c->served >= limits_.maxRequestsPerConnection;
    bool clientCloses = false;
    bool keep = false;
    try {
        keep = process_request(stream, lastOne, clientCloses, nullptr) && !clientCloses && !lastOne;
    } catch (const std::exception &) {
        keep = false; // a failing answer ends its connection, never the service
    }
    {
        std::lock_guard lk(mu_);
        returned_.emplace_back(c, keep);
    }
    wake();
}

} // namespace velmora::servers
