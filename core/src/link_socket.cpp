#include "link_socket.h"

#include "core_runtime.h"
#include "global_streams.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::core {
namespace {

constexpr const char *kSocketName = "velmora-links";
constexpr size_t kMaxLinkBytes = 8192;
constexpr int kTimeoutSeconds = 3;
// A main window that is just starting may not have its stream yet.
constexpr auto kMainWindowWait = std::chrono::seconds(2);

std::string errnoText(int e) { return std::generic_category().message(e); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

CoreError socketError(const std::string &message) { return CoreError("link-socket", message); }

std::string runtimeDir() {
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir)
        throw socketError("XDG_RUNTIME_DIR is not set, so links are not handed between launches of Velmora");
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    struct stat st {};
    if (::lstat(d.c_str(), &st) != 0)
        throw socketError("the folder XDG_RUNTIME_DIR names (" + d + ") cannot be used: " + errnoText(errno));
    // Other users must not be able to reach the socket nor swap it.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw socketError("the folder XDG_RUNTIME_DIR names (" + d +
                          ") is not a private folder of this user (owned by you, mode 0700), so links are not "
                          "handed between launches of Velmora");
    return d;
}

sockaddr_un addressOf(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    return addr;
}

void setTimeouts(int fd, int seconds = kTimeoutSeconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

std::optional<uid_t> peerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

bool sendAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

enum class LineRead { ok, tooLong, missing };

// One line without its "\n"; reads byte by byte so nothing after it is taken.
LineRead readLine(int fd, size_t max, std::string &out) {
    out.clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return LineRead::missing; // closed or timed out
        if (c == '\n') return LineRead::ok;
        if (out.size() >= max) return LineRead::tooLong;
        out.push_back(c);
    }
}

bool hasControlCharacters(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

enum class Reach { connected, absent, stale };

Reach connectTo(const std::string &path, Fd &fd) {
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw socketError("no socket for links: " + errnoText(errno));
    const sockaddr_un addr = addressOf(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0) return Reach::connected;
    const int e = errno;
    fd.reset();
    if (e == ENOENT) return Reach::absent;
    if (e == ECONNREFUSED) return Reach::stale; // a socket file nobody listens on
    throw socketError("the link socket " + path + " cannot be reached: " + errnoText(e));
}

std::string linkEvent(const std::string &link) {
    return nlohmann::json{{"name", "on_url_scheme_received"}, {"url", link}}.dump();
}

// Posts to this process's main streams; the number that took it.
size_t deliverHere(const std::string &link) { return postToStreams("main", linkEvent(link)); }

class LinkListener {
public:
    ~LinkListener() { stop(); }

    bool listening() {
        std::lock_guard lk(mu_);
        return listenFd_.get() >= 0;
    }

    void start() {
        std::lock_guard lk(mu_);
        if (listenFd_.get() >= 0) return;
        const std::string path = linkSocketPath();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
                throw socketError(path + " exists and is not this user's link socket, so links from other launches "
                                         "of Velmora are not received (remove it if nothing needs it)");
            Fd probe;
            if (connectTo(path, probe) == Reach::connected) {
                coreLog("another running Velmora receives the links of later launches");
                return;
            }
            ::unlink(path.c_str());
            coreLog("removed the link socket " + path + ", left behind by an earlier run that did not end cleanly");
        }
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) throw socketError("no socket for links: " + errnoText(errno));
        const sockaddr_un addr = addressOf(path);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
            const int e = errno;
            if (e == EADDRINUSE) { // another launch bound it just now
                coreLog("another running Velmora receives the links of later launches");
                return;
            }
            throw socketError("cannot listen for links on " + path + ": " + errnoText(e));
        }
        // The private runtime folder keeps others out until the mode is set.
        if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd.get(), 16) != 0) {
            const int e = errno;
            ::unlink(path.c_str());
            throw socketError("cannot listen for links on " + path + ": " + errnoText(e));
        }
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ::unlink(path.c_str());
            throw socketError("cannot listen for links: " + errnoText(errno));
        }
        wakeRead_.reset(pipeFds[0]);
        wakeWrite_.reset(pipeFds[1]);
        path_ = path;
        inode_ = st.st_ino;
        listenFd_.reset(fd.release());
        const int listenFd = listenFd_.get();
        const int wake = wakeRead_.get();
        stopping_ = false;
        thread_ = std::thread([this, listenFd, wake] { run(listenFd, wake); });
    }

    void stop() {
        std::lock_guard lk(mu_);
        if (listenFd_.get() < 0) return;
        stopping_ = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
        if (thread_.joinable()) thread_.join();
        // Only our own socket file goes: a later run may have replaced it.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
        listenFd_.reset();
        wakeRead_.reset();
        wakeWrite_.reset();
    }

private:
    void run(int listenFd, int wake) {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            Fd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() >= 0) serve(client.get());
        }
    }

    void serve(int client) {
        const std::optional<uid_t> uid = peerUid(client);
        if (!uid || *uid != ::geteuid()) {
            sendAll(client, "error: links are taken from this user's launches only\n");
            coreLog("refused a link from user " + (uid ? std::to_string(*uid) : std::string("unknown")) +
                    ": only this user's launches of Velmora may hand links over");
            return;
        }
        setTimeouts(client, 1); // a silent sender holds up neither others nor the end
        std::string link;
        const LineRead read = readLine(client, kMaxLinkBytes, link);
        if (read == LineRead::tooLong) {
            sendAll(client, "error: the link is longer than " + std::to_string(kMaxLinkBytes) + " bytes\n");
            return;
        }
        if (read == LineRead::missing) return; // the sender went away; nothing to answer
        if (hasControlCharacters(link) || link.empty()) {
            sendAll(client, "error: that is not a link\n");
            return;
        }
        const auto until = std::chrono::steady_clock::now() + kMainWindowWait;
        size_t taken = deliverHere(link);
        while (taken == 0 && !stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            taken = deliverHere(link);
        }
        // The text may carry a password: the log names the event only.
        if (taken > 0) coreLog("a link from another launch went to the main window");
        sendAll(client, taken > 0 ? "ok\n" : "error: the running Velmora has no main window to open it\n");
    }

    std::mutex mu_;
    std::atomic<bool> stopping_{false}; // cuts the wait for a main window short
    Fd listenFd_, wakeRead_, wakeWrite_;
    std::thread thread_;
    std::string path_;
    ino_t inode_ = 0;
};

LinkListener &listener() {
    static LinkListener l;
    return l;
}

} // namespace

std::string linkSocketPath() {
    const std::string path = runtimeDir() + "/" + kSocketName;
    constexpr size_t kMax = sizeof(sockaddr_un::sun_path) - 1;
    if (path.size() > kMax)
        throw socketError("the link socket path " + path + " is " + std::to_string(path.size()) +
                          " bytes long, more than the " + std::to_string(kMax) +
                          " a Unix socket takes, so links are not handed between launches of Velmora (a shorter "
                          "XDG_RUNTIME_DIR mends it)");
    return path;
}

void startLinkListener() { listener().start(); }

void stopLinkListener() { listener().stop(); }

void handOverLink(const std::string &link) {
    if (link.size() > kMaxLinkBytes) throw CoreError("bad-link", "the link is longer than 8192 bytes");
    if (hasControlCharacters(link) || link.empty()) throw CoreError("bad-link", "that is not a link");
    auto here = [&] {
        if (deliverHere(link) == 0) throw CoreError("no-running-instance", "no running Velmora takes links");
    };
    if (listener().listening()) return here();
    std::string path;
    try {
        path = linkSocketPath();
    } catch (const CoreError &) {
        if (deliverHere(link) > 0) return; // a main window of this very process
        throw;
    }
    Fd fd;
    if (connectTo(path, fd) != Reach::connected) return here();
    const std::optional<uid_t> uid = peerUid(fd.get());
    if (!uid || *uid != ::geteuid())
        throw socketError("the link socket " + path + " is served by another user (" +
                          (uid ? std::to_string(*uid) : std::string("unknown")) + "); the link was not sent");
    setTimeouts(fd.get());
    if (!sendAll(fd.get(), link + "\n"))
        throw socketError("the running Velmora did not take the link: " + errnoText(errno));
    std::string reply;
    if (readLine(fd.get(), 512, reply) != LineRead::ok)
        throw socketError("the running Velmora did not answer in " + std::to_string(kTimeoutSeconds) + " s");
    if (reply == "ok") return;
    const std::string prefix = "error: ";
    throw CoreError("refused", "the running Velmora did not take the link: " +
                                   (reply.rfind(prefix, 0) == 0 ? reply.substr(prefix.size()) : reply));
}

void registerLinkOperations() {
    registerHandler("main_start_ipc_url_server", [](const Args &) -> WireValue {
        try {
            startLinkListener();
        } catch (const CoreError &e) {
            coreLog(e.what());
            throw;
        }
        return nullptr;
    });
    registerHandler("send_url_scheme", [](const Args &a) -> WireValue {
        handOverLink(a.text("url"));
        return nullptr;
    });
}

} // namespace velmora::core
