// The connections of a demo service, served so that no client holds up the
// others or the service's end. One thread reads every connection without
// blocking, with a deadline for each request's head and body, and refuses
// what is too large from its head; whole requests go to a fixed pool of
// workers, which answer them through the service's routes (cpp-httplib's
// request handling) and hand the connection back for its next request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::servers {

// A certificate and its private key, both PEM texts.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

struct FrontLimits {
    size_t maxHeadBytes = 64 << 10;
    size_t maxBodyBytes = 1 << 20;
    // A request's head must be whole this long after the connection is
    // ready for it (also the time an idle kept-alive connection stays).
    std::chrono::milliseconds headDeadline{5000};
    // Its body must be whole this long after the head.
    std::chrono::milliseconds bodyDeadline{10000};
    // A client that takes no part of the answer for this long is dropped.
    std::chrono::milliseconds writeDeadline{5000};
    int workers = 16;
    size_t maxConnections = 512;
    int maxRequestsPerConnection = 100;
};

class HttpFront : public httplib::Server {
public:
    // The body of an answer the front gives itself (400, 408, 413, 431),
    // in the service's own form, and its content type.
    using RefusalBody = std::function<std::string(int status, const std::string &reason)>;

    HttpFront(const std::optional<TlsIdentity> &tls, FrontLimits limits, RefusalBody refusal);
    ~HttpFront() override;
    HttpFront(const HttpFront &) = delete;
    HttpFront &operator=(const HttpFront &) = delete;

    // Binds 127.0.0.1 on the preferred port, or on a free one when that is
    // taken (or none is given); answers the port. Throws when none is free.
    // Addresses are reused (a port left in TIME_WAIT by the last run), ports
    // never shared: one another program listens on counts as taken.
    int bindLoopback(int preferredPort = 0);
    void startServing();
    // Drops every connection and waits for the workers; handlers that wait
    // must have been woken first.
    void stopServing();
    bool secure() const { return tls_ != nullptr; }

private:
    struct Connection;
    class ConnectionStream;
    using Clock = std::chrono::steady_clock;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void react();
    void acceptAll();
    void handleEvents(const ConnectionPtr &c, short revents, Clock::time_point now);
    void readFrom(const ConnectionPtr &c, Clock::time_point now);
    void afterRead(const ConnectionPtr &c, Clock::time_point now);
    void refuse(const ConnectionPtr &c, int status, const std::string &reason, Clock::time_point now);
    void dispatch(const ConnectionPtr &c);
    void takeBack(Clock::time_point now);
    void close(const ConnectionPtr &c);
    void work();
    void answer(const ConnectionPtr &c, std::string request);
    void wake();

    FrontLimits limits_;
    RefusalBody refusal_;
    SSL_CTX *tls_ = nullptr;
    int listenFd_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread reactor_;
    std::vector<std::thread> workers_;
    std::map<int, ConnectionPtr> connections_; // by socket; the reactor's own

    std::mutex mu_;
    std::condition_variable workReady_;
    bool stopping_ = false;
    std::deque<std::pair<ConnectionPtr, std::string>> work_; // whole requests for the workers
    std::vector<std::pair<ConnectionPtr, bool>> returned_;   // answered connections: keep?
    std::vector<ConnectionPtr> busy_;                        // with a worker: cut off at the end
};

} // namespace velmora::servers
