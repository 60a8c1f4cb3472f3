#include "port_forward.h"

#include "core_runtime.h"
#include "option_stores.h"
#include "peer_option_access.h"
#include "session_table.h"
#include "sim_peers.h"
#include "thread_group.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to the RDP client as its environment. The search for the client's program reads PATH
// through coreEnv instead.
extern char **environ;

namespace velmora::core {

namespace {

using json = nlohmann::json;

// Each direction of a connection holds at most this much unsent data: a
// slow reader slows its writer down instead of growing the buffer.
constexpr size_t kBufferBytes = 256 * 1024;
// The message in checkRule spells this number out, so the two change together.
constexpr size_t kMaxHostLength = 255;

// The RDP clients tried, in this order; each takes the address as one
// argument of its own form. Nothing else of the user's reaches the command.
struct RdpClient {
    const char *program;
    const char *addressPrefix;
};
// findRdpClient searches the whole PATH for one entry before it tries the next, so the order here
// outranks the order of the folders. rdesktop takes the bare address, hence its empty prefix.
constexpr RdpClient kRdpClients[] = {
    {"xfreerdp3", "/v:"},  {"xfreerdp", "/v:"},  {"sdl-freerdp3", "/v:"},
    {"wlfreerdp3", "/v:"}, {"wlfreerdp", "/v:"}, {"rdesktop", ""},
};

// The unsent bytes lie in [begin, end). Writing advances begin, reading advances end, and readInto
// moves the rest to the front once the tail is used up.
struct Buffer {
    std::vector<char> bytes = std::vector<char>(kBufferBytes);
    size_t begin = 0, end = 0;
    bool eof = false;      // the reading side ended
    bool shutDown = false; // the writing side was told so
    size_t pending() const { return end - begin; }
    // Counts the tail only. With begin 1000 and end 262144 it is 0, although 1000 bytes become
    // free after a move; code asking whether a read is possible must add begin.
    size_t room() const { return bytes.size() - end; }
    bool drained() const { return eof && pending() == 0; }
};

// One accepted client and its way to the target. It goes from waiting for the resolver to
// resolved, connecting and connected. Client data is already buffered in up before the target is
// reached.
struct Link {
    uint64_t id = 0;
    int localPort = 0; // the listener it came through
    int client = -1, target = -1;
    std::string host;
    int port = 0;
    std::vector<sockaddr_storage> addresses; // resolved, tried in order
    std::vector<socklen_t> lengths;
    // Moved on before each attempt, so an address that failed is not tried again for this link.
    size_t nextAddress = 0;
    bool resolved = false, connecting = false, connected = false;
    Buffer up;   // client → target
    Buffer down; // target → client
};

// Callers of addListener leave fd at -1; addListener fills it in. The session id decides who may
// close the port.
struct Listener {
    int fd = -1;
    std::string sessionId;
    std::string host;
    int remotePort = 0;
    bool rdp = false;
};

struct Child {
    pid_t pid = 0;
    int pidfd = -1; // -1: polled with waitpid on each turn
};

// Carries the link's id and copies of the target, not a pointer: the link may be closed while its
// name is being looked up.
struct ResolveJob {
    uint64_t linkId;
    std::string host;
    int port;
};

std::string portText(int port) { return std::to_string(port); }

// host:port, or [v6]:port.
std::optional<std::pair<std::string, int>> splitHostPort(const std::string &text) {
    // The last colon separates the port, so colons inside an IPv6 address stay in the host.
    // "[::1]:3389" splits at index 5 into "[::1]" and "3389", and the brackets then go, leaving
    // "::1".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    // At most five digits, so std::stoi sees no more than 99999 and cannot overflow; the range
    // check below then drops 65536 and up.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int p = std::stoi(port);
    if (p < 1 || p > 65535) return std::nullopt;
    return std::pair(host, p);
}

// mu_ guards the listeners, links and children, resolveMu_ the job queue. Where both are held, mu_
// is taken first, as in acceptAll; the resolver lets go of resolveMu_ before it takes mu_.
// Reversing that order in new code could deadlock the two threads.
class Forwarder {
public:
    // Both threads must be joined before their members go: destroying a joinable std::thread ends
    // the process.
    ~Forwarder() { stop(); }

    // Opens 127.0.0.1:port (0: a free one) and answers the socket, or the
    // reason it cannot be opened.
    static int openListener(int port, std::string *problem, int *boundPort) {
        // Non-blocking because acceptAll accepts until nothing is left, and close-on-exec so that
        // a started RDP client does not inherit the socket.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *problem = std::strerror(errno);
            return -1;
        }
        const int one = 1;
        // A port whose last connections are still in TIME_WAIT can be listened on again.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The reason is taken from errno before close, which could change it.
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
            *problem = errno == EADDRINUSE ? std::string("in use") : std::string(std::strerror(errno));
            close(fd);
            return -1;
        }
        // With port 0 the kernel picks the number, so the real one is read back from the socket.
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        if (boundPort) *boundPort = ntohs(addr.sin_port);
        return fd;
    }

    // Starts listening on a socket openListener made; the forwarder owns it.
    void addListener(int fd, int localPort, Listener listener) {
        listener.fd = fd;
        std::lock_guard lk(mu_);
        // Must come before wake: the wake descriptor is created here on first use. The wake then
        // makes the loop rebuild its poll set with the new socket in it.
        ensureStarted();
        listeners_[localPort] = std::move(listener);
        wake();
    }

    bool listening(int localPort) {
        std::lock_guard lk(mu_);
        return listeners_.count(localPort) > 0;
    }

    // The port of the session's RDP tunnel, if it has one.
    std::optional<int> rdpPortOf(const std::string &sessionId) {
        std::lock_guard lk(mu_);
        for (const auto &[port, l] : listeners_)
            if (l.rdp && l.sessionId == sessionId) return port;
        return std::nullopt;
    }

    // Closes the listener and every connection that came through it. Done
    // when this returns: the port refuses the next connection.
    void closeListener(int localPort, const std::string &sessionId) {
        std::lock_guard lk(mu_);
        // The session must match, so a session that names a port held by another one leaves it
        // alone.
        if (auto it = listeners_.find(localPort); it != listeners_.end() && it->second.sessionId == sessionId)
            closeListenerLocked(localPort);
        wake();
    }

    void closeSession(const std::string &sessionId) {
        std::lock_guard lk(mu_);
        // The ports are collected first, because closeListenerLocked erases from the map this loop
        // walks.
        std::vector<int> ports;
        for (const auto &[port, l] : listeners_)
            if (l.sessionId == sessionId) ports.push_back(port);
        for (int port : ports) closeListenerLocked(port);
        wake();
    }

    void watchChild(pid_t pid) {
        std::lock_guard lk(mu_);
        ensureStarted();
        // A pidfd becomes readable when the process ends, which wakes the poll at once. If the
        // call fails it gives -1, and the loop looks every half second instead.
        Child c{pid, int(syscall(SYS_pidfd_open, pid, 0))};
        children_.push_back(c);
        wake();
    }

    // Every port listened on, for the log and the tests.
    std::vector<int> listeningPorts() {
        std::lock_guard lk(mu_);
        std::vector<int> out;
        for (const auto &[port, l] : listeners_) out.push_back(port);
        return out;
    }

private:
    // Called with mu_ held. The loop thread takes mu_ first thing, so it sees what the caller adds
    // after this call. A joinable loop_ doubles as the mark that both threads were started.
    void ensureStarted() {
        if (loop_.joinable()) return;
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        loop_ = std::thread([this] { runGuarded("the port forwarder", [this] { run(); }); });
        resolver_ = std::thread([this] { runGuarded("the port forwarder's resolver", [this] { resolve(); }); });
    }

    void stop() {
        {
            std::lock_guard lk(mu_);
            if (!loop_.joinable()) return;
            stopping_ = true;
            wake();
        }
        { std::lock_guard rl(resolveMu_); }
        // The empty lock just above closes a gap: the resolver has either not yet tested stopping_
        // or is already waiting, so this notify cannot fall between its test and its sleep.
        resolveCv_.notify_all();
        // Joined without mu_, which the loop needs to come back from its poll. The resolver's join
        // lasts until a lookup in progress returns.
        loop_.join();
        resolver_.join();
        std::lock_guard lk(mu_);
        std::vector<int> ports;
        for (const auto &[port, l] : listeners_) ports.push_back(port);
        for (int port : ports) closeListenerLocked(port);
        // Only the handles are closed; RDP clients still running are left to run.
        for (auto &c : children_)
            if (c.pidfd >= 0) close(c.pidfd);
        close(wakeFd_);
    }

    // Adds to the eventfd's counter, so several wakes before the next turn merge into one. Before
    // the threads exist there is nobody to wake.
    void wake() {
        if (wakeFd_ < 0) return;
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }

    // Requires mu_. Erasing the links here means the loop, after its poll, finds neither the
    // listener nor its links and does not touch the closed descriptors.
    void closeListenerLocked(int localPort) {
        auto it = listeners_.find(localPort);
        if (it == listeners_.end()) return;
        // The loop's poll may still hold the socket for a moment after the
        // close; shut down first, it stops listening at once.
        shutdown(it->second.fd, SHUT_RDWR);
        close(it->second.fd);
        listeners_.erase(it);
        for (auto l = links_.begin(); l != links_.end();) {
            if (l->second->localPort == localPort) {
                closeLink(*l->second);
                l = links_.erase(l);
            } else {
                ++l;
            }
        }
    }

    // Does not remove the link from links_; the caller erases it.
    static void closeLink(Link &link) {
        for (int fd : {link.client, link.target})
            if (fd >= 0) {
                shutdown(fd, SHUT_RDWR); // as above: the far ends see the end at once
                close(fd);
            }
        link.client = link.target = -1;
    }

    // The resolver: target names are looked up here, one after another,
    // and handed back to the loop.
    void resolve() {
        for (;;) {
            ResolveJob job;
            {
                std::unique_lock lk(resolveMu_);
                resolveCv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
                // Stopping wins over queued jobs, which are dropped.
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // Asking for stream sockets only keeps getaddrinfo from listing the same address once
            // per socket type.
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *found = nullptr;
            // Runs with neither mutex held. A slow name server delays later lookups, but not the
            // traffic of connected links.
            const int rc = getaddrinfo(job.host.c_str(), portText(job.port).c_str(), &hints, &found);
            std::lock_guard lk(mu_);
            // Looked up again by id, since the link may have been closed during the lookup. Ids
            // count up and are not reused, so the result cannot land on a newer link.
            auto it = links_.find(job.linkId);
            if (it != links_.end()) {
                Link &link = *it->second;
                // Set on failure too. The address list is then empty, connectNext finds nothing to
                // try, and the loop closes the link.
                link.resolved = true;
                if (rc == 0)
                    for (addrinfo *a = found; a; a = a->ai_next) {
                        sockaddr_storage s{};
                        // The address is copied because the list is freed below, while the link
                        // keeps its addresses for later attempts.
                        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
                        link.addresses.push_back(s);
                        link.lengths.push_back(a->ai_addrlen);
                    }
                else coreLog("port forward: " + job.host + " does not resolve: " + gai_strerror(rc));
                wake();
            }
            if (found) freeaddrinfo(found);
        }
    }

    // Starts connecting to the next address; false when none is left.
    bool connectNext(Link &link) {
        // Drops the socket of the attempt that failed before, if there was one.
        if (link.target >= 0) close(link.target);
        link.target = -1;
        while (link.nextAddress < link.addresses.size()) {
            const auto &addr = link.addresses[link.nextAddress];
            const socklen_t len = link.lengths[link.nextAddress++];
            const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // An address family this machine does not support only costs this address; the next
            // one is tried.
            if (fd < 0) continue;
            // A connect that succeeds at once is treated like one in progress: the next poll
            // reports the socket writable, and serviceLink completes it there.
            if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0 || errno == EINPROGRESS) {
                link.target = fd;
                link.connecting = true;
                return true;
            }
            close(fd);
        }
        return false;
    }

    // Moves what one side has into the other side's buffer and on; answers
    // false when the link failed.
    static bool readInto(int fd, Buffer &buffer) {
        // An emptied buffer starts again at the front without moving any bytes.
        if (buffer.begin > 0 && buffer.begin == buffer.end) buffer.begin = buffer.end = 0;
        // Moved only when the tail is full. With begin at 100000 and end at 262144, the 162144
        // pending bytes go to the front and 100000 become free.
        if (buffer.room() == 0 && buffer.begin > 0) {
            std::memmove(buffer.bytes.data(), buffer.bytes.data() + buffer.begin, buffer.pending());
            buffer.end -= buffer.begin;
            buffer.begin = 0;
        }
        // Reads until the socket is empty or the buffer is full. What does not fit stays in the
        // kernel's buffer, which in time holds back the sender.
        while (buffer.room() > 0) {
            const ssize_t n = recv(fd, buffer.bytes.data() + buffer.end, buffer.room(), 0);
            if (n > 0) {
                buffer.end += size_t(n);
                continue;
            }
            // The length asked for is above 0 here, so 0 can only mean that the other side has
            // finished sending. Bytes already buffered are still to be delivered.
            if (n == 0) {
                buffer.eof = true;
                return true;
            }
            if (errno == EINTR) continue;
            // Nothing more to read for now is a normal end; other errors fail the link.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        return true;
    }

    static bool writeFrom(int fd, Buffer &buffer) {
        while (buffer.pending() > 0) {
            // Without MSG_NOSIGNAL, writing to a connection closed by the far end would raise
            // SIGPIPE, which by default ends the process.
            const ssize_t n = send(fd, buffer.bytes.data() + buffer.begin, buffer.pending(), MSG_NOSIGNAL);
            if (n > 0) {
                buffer.begin += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A full socket buffer is no failure: the rest stays pending, and the loop then asks
            // poll for POLLOUT.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        buffer.begin = buffer.end = 0;
        return true;
    }

    // The side that ended reading is passed on as a half-close once its
    // data is out; answers whether the link is finished.
    static bool passOnEnds(Link &link) {
        // Needs a connected target, since a client may send its request and finish before the
        // connection is up. After this half-close the target can still answer: down stays open
        // until the target ends as well.
        if (link.connected && link.up.drained() && !link.up.shutDown) {
            shutdown(link.target, SHUT_WR);
            link.up.shutDown = true;
        }
        if (link.down.drained() && !link.down.shutDown) {
            shutdown(link.client, SHUT_WR);
            link.down.shutDown = true;
        }
        return link.up.shutDown && link.down.shutDown;
    }

    // Called by the loop with mu_ held.
    void acceptAll(int localPort, const Listener &listener) {
        for (;;) {
            const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    coreLog("port forward: accept on " + portText(localPort) + " failed: " + std::strerror(errno));
                return;
            }
            auto link = std::make_unique<Link>();
            link->id = ++nextLinkId_;
            link->localPort = localPort;
            link->client = fd;
            link->host = listener.host;
            link->port = listener.remotePort;
            {
                std::lock_guard rl(resolveMu_);
                // Queued before the link is in links_. The resolver cannot miss it, because it
                // needs mu_ to find the link and the caller holds that until the link is stored.
                jobs_.push_back({link->id, link->host, link->port});
            }
            resolveCv_.notify_one();
            // std::move is only a cast here; the pointer is emptied by the assignment itself, so
            // link->id can still be read as the key.
            links_[link->id] = std::move(link);
        }
    }

    // One turn of a link after poll; answers false when it is to be closed.
    bool serviceLink(Link &link, short clientEvents, short targetEvents) {
        if (!link.connected) {
            // Reached when the resolver has delivered, for the first address; later ones are
            // started below after a failure.
            if (link.resolved && !link.connecting && !connectNext(link)) {
                coreLog("port forward: " + link.host + ":" + portText(link.port) + " cannot be reached");
                return false;
            }
            // Writable, error and hang-up each mean that the attempt is over; SO_ERROR then tells
            // how it ended.
            if (link.connecting && (targetEvents & (POLLOUT | POLLERR | POLLHUP))) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(link.target, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0) {
                    // If another address is tried, targetEvents still describes the socket just
                    // closed. The code below looks at it only for a connected link, so one refused
                    // address does not end the link.
                    link.connecting = false;
                    if (!connectNext(link)) {
                        coreLog("port forward: " + link.host + ":" + portText(link.port) +
                                " refused: " + std::strerror(error));
                        return false;
                    }
                } else {
                    link.connecting = false;
                    link.connected = true;
                    // Reading from the target starts with the next poll; what the client sent in
                    // the meantime goes out below in this turn.
                    targetEvents = POLLOUT;
                }
            }
        }
        // A reset side ends the connection; a closed one is read to its end.
        if ((clientEvents & POLLERR) || (link.connected && (targetEvents & POLLERR))) return false;
        // A hang-up is read as well, because data sent before the close may still be waiting.
        if (clientEvents & (POLLIN | POLLHUP))
            if (!link.up.eof && !readInto(link.client, link.up)) return false;
        if (link.connected) {
            if (targetEvents & (POLLIN | POLLHUP))
                if (!link.down.eof && !readInto(link.target, link.down)) return false;
            // Tried without looking at POLLOUT: the socket does not block, so bytes just read go
            // out in the same turn when there is space.
            if (!writeFrom(link.target, link.up)) return false;
        }
        if (!writeFrom(link.client, link.down)) return false;
        return !passOnEnds(link);
    }

    void reapChildren() {
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            // Waits for this pid by number, so it takes no exit status from children started
            // elsewhere in the process. WNOHANG gives 0 while the client runs.
            if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
                coreLog("port forward: the RDP client " + std::to_string(it->pid) + " ended");
                if (it->pidfd >= 0) close(it->pidfd);
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run() {
        std::vector<pollfd> fds;
        // Says what the descriptor at the same index of fds belongs to. The two vectors must be
        // filled in step.
        struct Slot {
            enum Kind { Wake, Listen, Client, Target, ChildExit } kind;
            uint64_t key; // the local port or the link id
        };
        std::vector<Slot> slots;
        // Held for the whole turn except during poll, which is when other threads can add or close
        // listeners.
        std::unique_lock lk(mu_);
        while (!stopping_) {
            // Built anew each turn, because listeners, links and the wanted events change between
            // polls.
            fds.clear();
            slots.clear();
            fds.push_back({wakeFd_, POLLIN, 0});
            slots.push_back({Slot::Wake, 0});
            for (const auto &[port, l] : listeners_) {
                fds.push_back({l.fd, POLLIN, 0});
                slots.push_back({Slot::Listen, uint64_t(port)});
            }
            for (const auto &[id, link] : links_) {
                short c = 0, t = 0;
                // Adding begin counts the space a move would free. Only a buffer with all 262144
                // bytes pending gives 0; POLLIN is then left out, as it would make poll return at
                // once, over and over.
                if (!link->up.eof && link->up.room() + link->up.begin > 0) c |= POLLIN;
                if (link->down.pending() > 0) c |= POLLOUT;
                if (link->connecting) t |= POLLOUT;
                if (link->connected) {
                    if (!link->down.eof && link->down.room() + link->down.begin > 0) t |= POLLIN;
                    if (link->up.pending() > 0) t |= POLLOUT;
                }
                // Polled even when no event is wanted, since poll reports errors and hang-ups
                // anyway.
                fds.push_back({link->client, c, 0});
                slots.push_back({Slot::Client, id});
                if (link->target >= 0) {
                    fds.push_back({link->target, t, 0});
                    slots.push_back({Slot::Target, id});
                }
            }
            bool pollChildren = false;
            for (const auto &c : children_) {
                if (c.pidfd >= 0) {
                    fds.push_back({c.pidfd, POLLIN, 0});
                    slots.push_back({Slot::ChildExit, 0});
                } else {
                    pollChildren = true;
                }
            }
            // Links just resolved start connecting without waiting for an event.
            bool due = false;
            for (const auto &[id, link] : links_)
                due = due || (link->resolved && !link->connecting && !link->connected);
            lk.unlock();
            // 0 when a link waits to start connecting, 500 ms when a child has no pidfd, otherwise
            // no limit, as wake interrupts the poll.
            const int timeout = due ? 0 : pollChildren ? 500 : -1;
            const int ready = poll(fds.data(), fds.size(), timeout);
            lk.lock();
            if (stopping_) break;
            // An interrupted poll counts as a turn without events: revents was set to 0 when the
            // entries were made.
            if (ready < 0 && errno != EINTR) {
                coreLog(std::string("port forward: poll failed: ") + std::strerror(errno));
                break;
            }
            // The client's events come first in the pair, the target's second.
            std::map<uint64_t, std::pair<short, short>> linkEvents;
            for (size_t i = 0; i < fds.size(); ++i) {
                const short ev = fds[i].revents;
                switch (slots[i].kind) {
                case Slot::Wake:
                    if (ev & POLLIN) {
                        // Reading resets the counter; left unread, it would make the next polls
                        // return immediately.
                        uint64_t n;
                        (void)!read(wakeFd_, &n, sizeof n);
                    }
                    break;
                case Slot::Listen: {
                    auto it = listeners_.find(int(slots[i].key));
                    // A listener closed while poll ran may have left its number to another socket.
                    if (it != listeners_.end() && it->second.fd == fds[i].fd && (ev & POLLIN))
                        acceptAll(it->first, it->second);
                    break;
                }
                case Slot::Client:
                    linkEvents[slots[i].key].first = ev;
                    break;
                case Slot::Target:
                    linkEvents[slots[i].key].second = ev;
                    break;
                // The event only had to end the poll; reapChildren below collects the exit status.
                case Slot::ChildExit:
                    break;
                }
            }
            // Walks the links themselves, not the slots. A link closed during poll is simply gone,
            // and one accepted in this turn is serviced with no events.
            for (auto it = links_.begin(); it != links_.end();) {
                Link &link = *it->second;
                const auto ev = linkEvents.find(link.id);
                const short c = ev == linkEvents.end() ? 0 : ev->second.first;
                const short t = ev == linkEvents.end() ? 0 : ev->second.second;
                if (!serviceLink(link, c, t)) {
                    closeLink(link);
                    it = links_.erase(it);
                } else {
                    ++it;
                }
            }
            reapChildren();
        }
    }

    std::mutex mu_;
    std::atomic<bool> stopping_{false}; // read by the resolver under its own lock
    int wakeFd_ = -1;
    std::map<int, Listener> listeners_;               // by local port
    std::map<uint64_t, std::unique_ptr<Link>> links_; // by id
    std::vector<Child> children_;
    uint64_t nextLinkId_ = 0;
    std::mutex resolveMu_;
    std::condition_variable resolveCv_;
    std::deque<ResolveJob> jobs_;
    std::thread loop_, resolver_;
};

// Its threads start with the first listener or watched child, not at program start.
Forwarder gForwarder;

struct Rule {
    int localPort = 0;
    std::string host;
    int remotePort = 0;
};

// The rules of a stored list; items of another shape are left out.
std::vector<Rule> rulesOf(const json &list) {
    // Only the shape is tested: [8080, "db", 5432] is kept and ["8080", "db", 5432] is dropped.
    // Port ranges are not checked here.
    std::vector<Rule> out;
    if (!list.is_array()) return out;
    for (const auto &item : list) {
        if (!item.is_array() || item.size() != 3 || !item[0].is_number_integer() || !item[1].is_string() ||
            !item[2].is_number_integer())
            continue;
        out.push_back({item[0].get<int>(), item[1].get<std::string>(), item[2].get<int>()});
    }
    return out;
}

// Gives a copy of the raw list, including items rulesOf would leave out, so adding or removing a
// rule does not lose them. A peer without a record or list yields an empty array.
json storedRules(const std::string &peerId) {
    return stores::peerRecords().read([&](const json &j) {
        auto it = j.find(peerId);
        if (it == j.end() || !it->is_object()) return json::array();
        auto pf = it->find("port_forwards");
        return pf != it->end() && pf->is_array() ? *pf : json::array();
    });
}

// The peer whose stored rule holds the local port, if any.
std::optional<std::string> ruleOwner(int localPort) {
    // Looks through the records of all peers, connected or not, since a local port can serve only
    // one rule.
    return stores::peerRecords().read([&](const json &j) -> std::optional<std::string> {
        if (!j.is_object()) return std::nullopt;
        for (const auto &[id, record] : j.items()) {
            if (!record.is_object()) continue;
            auto pf = record.find("port_forwards");
            if (pf == record.end()) continue;
            for (const auto &rule : rulesOf(*pf))
                if (rule.localPort == localPort) return id;
        }
        return std::nullopt;
    });
}

std::shared_ptr<Session> portForwardSession(const std::string &sid) {
    auto s = findSession(sid);
    if (!s) throw CoreError("NO_SESSION", "The session does not exist");
    return s;
}

// Tells the state at the moment of the lock; it may change right after.
bool isConnected(Session &s) {
    std::lock_guard lk(s.mu);
    return s.connected && !s.closed;
}

void checkRule(int localPort, const std::string &host, int remotePort) {
    auto fail = [](const std::string &text) { throw CoreError("PORT_FORWARD", text); };
    // Port 0 has to be refused here, because openListener would take it as a wish for a free port.
    if (localPort < 1 || localPort > 65535) fail("local port " + portText(localPort) + " is not from 1 to 65535");
    if (remotePort < 1 || remotePort > 65535) fail("remote port " + portText(remotePort) + " is not from 1 to 65535");
    // Also true for an empty string, which has no such character either.
    if (host.find_first_not_of(" \t") == std::string::npos) fail("the remote host is empty");
    if (host.size() > kMaxHostLength) fail("the remote host is longer than 255 characters");
    // The cast keeps bytes of 0x80 and above, as in UTF-8 text, from comparing as negative and
    // being taken for control characters.
    if (std::any_of(host.begin(), host.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }))
        fail("the remote host contains control characters");
}

// With quiet set, a port that cannot be opened is logged and the caller goes on with its other
// rules; otherwise the operation fails with the reason.
void listenOnRule(const std::string &sid, const Rule &rule, bool quiet) {
    std::string problem;
    const int fd = Forwarder::openListener(rule.localPort, &problem, nullptr);
    if (fd < 0) {
        if (quiet) coreLog("port forward: local port " + portText(rule.localPort) + " is skipped: " + problem);
        else throw CoreError("PORT_FORWARD", "local port " + portText(rule.localPort) + " is " + problem);
        return;
    }
    gForwarder.addListener(fd, rule.localPort, Listener{-1, sid, rule.host, rule.remotePort, false});
}

WireValue addPortForward(const Args &args) {
    auto s = portForwardSession(args.sessionId());
    const int localPort = int(args.integer("localPort"));
    const std::string host = args.text("remoteHost");
    const int remotePort = int(args.integer("remotePort"));
    checkRule(localPort, host, remotePort);
    // Holds for the session's own peer too, so the same local port cannot be stored twice through
    // this operation.
    if (auto owner = ruleOwner(localPort))
        throw CoreError("PORT_FORWARD", "local port " + portText(localPort) + " is already forwarded for " + *owner);
    // Catches ports that no stored rule names, such as that of an RDP tunnel.
    if (gForwarder.listening(localPort))
        throw CoreError("PORT_FORWARD", "local port " + portText(localPort) + " is in use");
    const Rule rule{localPort, host, remotePort};
    const bool connected = isConnected(*s);
    if (connected) {
        listenOnRule(s->sid, rule, false);
    } else {
        // Refused now rather than skipped at the next connection.
        std::string problem;
        const int fd = Forwarder::openListener(localPort, &problem, nullptr);
        if (fd < 0) throw CoreError("PORT_FORWARD", "local port " + portText(localPort) + " is " + problem);
        // The socket was only a trial. The port is opened for good by portForwardSessionConnected,
        // which skips it if something else has taken it by then.
        close(fd);
    }
    json rules = storedRules(s->peerId);
    rules.push_back(json::array({localPort, host, remotePort}));
    if (WriteOutcome saved = setPeerPortForwards(s->peerId, rules.dump()); !saved) {
        // Undone before orFail fails the operation, so no port stays open for a rule that was not
        // saved.
        if (connected) gForwarder.closeListener(localPort, s->sid);
        saved.orFail();
    }
    return nullptr;
}

WireValue removePortForward(const Args &args) {
    auto s = portForwardSession(args.sessionId());
    const int localPort = int(args.integer("localPort"));
    json kept = json::array();
    // Items of another shape are kept as they are. A port without a rule leaves the list unchanged
    // and is no error.
    for (const auto &item : storedRules(s->peerId))
        if (!(item.is_array() && !item.empty() && item[0].is_number_integer() && item[0].get<int>() == localPort))
            kept.push_back(item);
    // Saved before the listener is closed: if the write fails, rule and listener both stay.
    setPeerPortForwards(s->peerId, kept.dump()).orFail();
    gForwarder.closeListener(localPort, s->sid);
    return nullptr;
}

// The first RDP client on the core's PATH.
std::optional<std::pair<std::string, const RdpClient *>> findRdpClient() {
    std::string path = coreEnv("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto &client : kRdpClients) {
        size_t from = 0;
        // For "/usr/bin:/bin" the first pass cuts 0 to 8 and sets from to 9; the second finds no
        // colon, cuts 9 to 13 and sets from to 14, past the size, which ends the loop.
        while (from <= path.size()) {
            const size_t to = std::min(path.find(':', from), path.size());
            const std::string dir = path.substr(from, to - from);
            from = to + 1;
            if (dir.empty() || dir[0] != '/') continue; // a relative entry would depend on the working folder
            const std::string candidate = dir + "/" + client.program;
            struct stat st {};
            // Folders can have the execute bit as well, so a regular file is required.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return std::pair(candidate, &client);
        }
    }
    return std::nullopt;
}

WireValue newRdp(const Args &args) {
    auto s = portForwardSession(args.sessionId());
    if (s->kind != ConnKind::Rdp) throw CoreError("PORT_FORWARD", "This is no RDP session");
    if (!isConnected(*s)) throw CoreError("PORT_FORWARD", "The connection is not ready yet");
    // A session keeps one tunnel: a second call starts another client on the same port.
    std::optional<int> port = gForwarder.rdpPortOf(s->sid);
    if (!port) {
        std::string problem;
        auto peer = findSimPeer(s->peerId, &problem);
        if (!peer) throw CoreError("PORT_FORWARD", problem.empty() ? "ID does not exist" : problem);
        auto target = splitHostPort(peer->rdp);
        if (!target) throw CoreError("PORT_FORWARD", "The peer's RDP address is not valid");
        int bound = 0;
        const int fd = Forwarder::openListener(0, &problem, &bound);
        if (fd < 0) throw CoreError("PORT_FORWARD", "No local port for the RDP tunnel: " + problem);
        gForwarder.addListener(fd, bound, Listener{-1, s->sid, target->first, target->second, true});
        port = bound;
    }
    const std::string address = "127.0.0.1:" + portText(*port);
    // Looked for after the tunnel is open, which stays open if none is found. The message names
    // the address so that a client can be started by hand.
    auto client = findRdpClient();
    if (!client)
        throw CoreError("PORT_FORWARD", "No RDP client is installed (xfreerdp3, xfreerdp, rdesktop, ...); the tunnel "
                                        "listens on " +
                                            address);
    const std::string argument = client->second->addressPrefix + address;
    char *argv[] = {const_cast<char *>(client->first.c_str()), const_cast<char *>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The client reads nothing of ours: its input is the terminal's null device.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    // In a process group of its own: a signal to ours does not end it.
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    // 0 makes the child's own pid the number of its group.
    posix_spawnattr_setpgroup(&attrs, 0);
    pid_t pid = 0;
    // The error number comes back as the result, not in errno.
    const int rc = posix_spawn(&pid, client->first.c_str(), &actions, &attrs, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attrs);
    if (rc != 0)
        throw CoreError("PORT_FORWARD", "The RDP client " + client->first + " cannot start: " + std::strerror(rc) +
                                            "; the tunnel listens on " + address);
    coreLog("port forward: started " + client->first + " on " + address);
    // Without this the ended client would remain a zombie, as nothing else here waits for it.
    gForwarder.watchChild(pid);
    return nullptr;
}

} // namespace

void portForwardSessionConnected(const std::string &sid, const std::string &peerId) {
    auto s = findSession(sid);
    // Sessions of another kind do not open the stored rules, even if their peer has some.
    if (!s || s->kind != ConnKind::PortForward) return;
    for (const auto &rule : rulesOf(storedRules(peerId))) {
        if (gForwarder.listening(rule.localPort)) {
            coreLog("port forward: local port " + portText(rule.localPort) + " is skipped: already listened on");
            continue;
        }
        // Quiet, so one port taken by another program does not keep the remaining rules from being
        // opened.
        listenOnRule(sid, rule, true);
    }
    // A close that came while the rules were opened has found nothing to close yet.
    if (!findSession(sid) || !isConnected(*s)) gForwarder.closeSession(sid);
}

// Does nothing to the listeners when the session had none, so it can be called for a session of
// another kind.
void portForwardSessionEnded(const std::string &sid) { gForwarder.closeSession(sid); }

void registerPortForwardOperations() {
    registerHandler("session_add_port_forward", addPortForward);
    registerHandler("session_remove_port_forward", removePortForward);
    registerHandler("session_new_rdp", newRdp);
}

} // namespace velmora::core
