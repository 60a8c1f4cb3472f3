/*
 * Passes links between launches run by the same user over a Unix socket in the runtime folder, so
 * a link given to a second launch reaches the main window of the one already running. The
 * receiving process runs one thread that polls a wake pipe, the listening socket and the connected
 * senders. A sender writes its link as one line and gets one line back, "ok" or "error: " with a
 * reason. Both ends split lines with LinkLineReader and check the link with linkProblem. When no
 * other process can be reached, handOverLink posts to this process's own main streams instead.
 */
#include "link_socket.h"

#include "core_runtime.h"
#include "global_streams.h"
#include "thread_group.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::core {
namespace {

constexpr const char *kSocketName = "velmora-links";
using Clock = std::chrono::steady_clock;

// Counted in bytes without the closing newline. The reader and linkProblem share this limit, so a
// link of 8192 bytes passes at both ends and one of 8193 is refused before it is sent.
constexpr size_t kMaxLinkBytes = 8192;
// What a sender has for its whole line: a launch writes it at once, so a
// slower one is a stuck or hostile process, and is dropped.
constexpr auto kLineDeadline = std::chrono::seconds(2);
// A main window that is just starting may not have its stream yet.
constexpr auto kMainWindowWait = std::chrono::seconds(2);
// What a launch waits for the answer: the running one's wait for a main
// window, and time for the line each way.
constexpr auto kAnswerDeadline = kMainWindowWait + std::chrono::seconds(2);
// Senders served at once; more wait in the socket's queue.
constexpr size_t kMaxSenders = 32;

std::string errnoText(int e) { return std::generic_category().message(e); }

// Owns one descriptor and closes it when it goes; a negative value means it holds none. Copying is
// deleted because two owners would close the same number twice, the second time perhaps closing a
// descriptor opened since. Ownership moves by passing release() of one to reset() of another.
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

// Returns the folder for the socket, or throws when it is unset, unreachable or open to others.
// The result has no trailing slash, so the caller can append "/" and the name.
std::string runtimeDir() {
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir)
        throw socketError("XDG_RUNTIME_DIR is not set, so links are not handed between launches of Velmora");
    // Stripping stops at one character so that "/" stays itself. It also matters to the check
    // below: with a trailing slash lstat would follow a symbolic link, while without one it sees
    // the link itself, which then fails the folder test.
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

// The address starts zeroed and at most one byte less than the array is copied, so the path stays
// null-terminated. A longer path would be cut without notice, which is why linkSocketPath refuses
// it first.
sockaddr_un addressOf(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    return addr;
}

// Bounds a blocking send on the launching side: when the receiver's buffer stays full for 2 s,
// send fails and sendAll returns false.
void setSendTimeout(int fd) {
    timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kLineDeadline).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// The kernel supplies this id, recorded when the connection was set up, so the other end cannot
// claim another one. None means the user is unknown, and both callers treat that as a refusal.
std::optional<uid_t> peerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

// Loops because send may take part of the text. MSG_NOSIGNAL turns a closed peer into an error
// instead of a SIGPIPE that would end the process. On a failed send errno is left for the caller's
// message.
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

// Reads what has arrived, without waiting, into the reader. False when the
// sender closed its end or the socket failed.
bool readAvailable(int fd, LinkLineReader &reader) {
    char chunk[4096];
    // Stops as soon as the line is complete or too long, so a sender that writes its line and
    // closes at once still yields true: the end of the stream is not read before the line is used.
    while (reader.state() == LinkLineReader::State::reading) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        reader.feed(std::string_view(chunk, size_t(n)));
    }
    return true;
}

// One line by the deadline; none when it did not come whole in time.
std::optional<std::string> readLineBy(int fd, size_t max, Clock::time_point deadline) {
    LinkLineReader reader(max);
    for (;;) {
        if (!readAvailable(fd, reader)) return std::nullopt;
        if (reader.state() == LinkLineReader::State::complete) return reader.line();
        if (reader.state() == LinkLineReader::State::tooLong) return std::nullopt;
        // Recomputed on each round, so a peer that sends a few bytes at a time cannot stretch the
        // deadline. Rounding up keeps the last fraction of a millisecond from becoming 0 and
        // ending the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return std::nullopt;
    }
}

// Decodes each character to its code point and then checks the value. E2 82 AC has more = 2 and cp
// goes 0x2, 0x82, 0x20AC, which is at least kLeast[2] = 0x800 and passes. C0 80 decodes to 0,
// below kLeast[1] = 0x80, and is refused as overlong.
bool isUtf8(std::string_view text) {
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        uint32_t cp = lead;
        if (lead >= 0x80) {
            if ((lead & 0xe0) == 0xc0) more = 1, cp = lead & 0x1f;
            else if ((lead & 0xf0) == 0xe0) more = 2, cp = lead & 0x0f;
            else if ((lead & 0xf8) == 0xf0) more = 3, cp = lead & 0x07;
            else return false;
            // The character needs more + 1 bytes from i on, so a text cut off inside one is
            // refused before the loop could read past its end.
            if (text.size() - i <= more) return false;
            for (size_t k = 1; k <= more; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xc0) != 0x80) return false;
                cp = (cp << 6) | (next & 0x3f);
            }
            // Overlong forms, surrogates and values past Unicode are no text.
            if (cp < kLeast[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        }
        i += more + 1;
    }
    return true;
}

// absent means there is no socket file, stale that the file is there but nothing listens on it.
// handOverLink treats both alike; start() removes what a stale one left.
enum class Reach { connected, absent, stale };

Reach connectTo(const std::string &path, Fd &fd) {
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw socketError("no socket for links: " + errnoText(errno));
    const sockaddr_un addr = addressOf(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0) return Reach::connected;
    // Saved before the reset, since close may overwrite errno.
    const int e = errno;
    fd.reset();
    if (e == ENOENT) return Reach::absent;
    if (e == ECONNREFUSED) return Reach::stale; // a socket file nobody listens on
    throw socketError("the link socket " + path + " cannot be reached: " + errnoText(e));
}

// dump() throws on text that is not valid UTF-8. Both ways here have passed linkProblem first, and
// a new caller must do the same.
std::string linkEvent(const std::string &link) {
    return nlohmann::json{{"name", "on_url_scheme_received"}, {"url", link}}.dump();
}

// Posts to this process's main streams; the number that took it.
size_t deliverHere(const std::string &link) { return postToStreams("main", linkEvent(link)); }

// Holds the listening socket, its wake pipe and its thread. listenFd_ doubles as the running flag:
// it is set last before the thread starts and cleared after the join. mu_ guards start, stop and
// listening(); the thread's own methods must not take it, because stop() holds it while joining.
class LinkListener {
public:
    ~LinkListener() { stop(); }

    bool listening() {
        std::lock_guard lk(mu_);
        return listenFd_.get() >= 0;
    }

    // Does nothing when already listening. It also returns quietly when another process holds the
    // socket; listening() then stays false, so this process's links go to that other one. Other
    // failures throw.
    void start() {
        std::lock_guard lk(mu_);
        if (listenFd_.get() >= 0) return;
        const std::string path = linkSocketPath();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
                throw socketError(path + " exists and is not this user's link socket, so links from other launches "
                                         "of Velmora are not received (remove it if nothing needs it)");
            // This connection closes unused at the end of the block. The other process sees it end
            // before a line and drops it without an answer.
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
        // bind creates the socket file and fails if one exists, so of two launches that both found
        // the path free just one succeeds. The loser leaves the file alone, as it is not its own;
        // later failures remove it.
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
        // The thread sleeps in poll, perhaps without a time limit, and one byte written to this
        // pipe is how stop() wakes it.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ::unlink(path.c_str());
            throw socketError("cannot listen for links: " + errnoText(errno));
        }
        wakeRead_.reset(pipeFds[0]);
        wakeWrite_.reset(pipeFds[1]);
        path_ = path;
        // From the lstat after bind, so it identifies the file made here and stop() can tell it
        // from a successor at the same path.
        inode_ = st.st_ino;
        listenFd_.reset(fd.release());
        // The thread gets plain copies of the numbers, so it need not read members guarded by mu_.
        // They stay valid because stop() closes the descriptors after the join.
        const int listenFd = listenFd_.get();
        const int wake = wakeRead_.get();
        thread_ =
            std::thread([this, listenFd, wake] { runGuarded("the link listener", [&] { run(listenFd, wake); }); });
    }

    void stop() {
        std::lock_guard lk(mu_);
        if (listenFd_.get() < 0) return;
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
    // One sender being served: its line arrives, then the link waits for a
    // main window to take it, then the answer goes back.
    struct Sender {
        Fd fd;
        Clock::time_point lineDeadline;
        LinkLineReader reader{kMaxLinkBytes};
        // Also the sender's stage: empty while the line is still arriving, filled while it waits
        // for a window. linkProblem refuses an empty link, so the two cannot be confused.
        std::string link;                  // set once the line is a link
        Clock::time_point deliverDeadline; // while the link waits for a main window
    };

    static constexpr auto kDeliverRetry = std::chrono::milliseconds(50);

    // Every sender is served from this one thread without ever blocking on
    // one of them, so a slow or silent sender holds up neither the others
    // nor stop(), which only has to wake the poll.
    void run(int listenFd, int wake) {
        std::list<Sender> senders;
        std::vector<pollfd> fds;
        for (;;) {
            // Rebuilt on each round in a fixed order: the wake pipe at 0, the listening socket at
            // 1, and the senders from 2 in list order.
            fds.clear();
            fds.push_back({wake, POLLIN, 0});
            // With 32 senders the socket is polled for nothing, so new connections stay in the
            // kernel's queue instead of waking the loop over and over.
            fds.push_back({listenFd, short(senders.size() < kMaxSenders ? POLLIN : 0), 0});
            const auto now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (const Sender &s : senders) {
                const bool delivering = !s.link.empty();
                fds.push_back({s.fd.get(), short(delivering ? 0 : POLLIN), 0});
                // A link waiting for a main window is offered again soon.
                next = std::min(next, delivering ? std::min(s.deliverDeadline, now + kDeliverRetry) : s.lineDeadline);
            }
            // Without senders there is no deadline and poll sleeps until woken. Otherwise the wait
            // is rounded up: 0.4 ms left gives 1, not 0, so the loop does not spin just before a
            // deadline.
            int timeout = -1;
            if (next != Clock::time_point::max())
                timeout = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            // The list and fds are walked in step, so a finished sender just has its descriptor
            // closed here and is removed after the loop. Accepting comes last, as a new sender has
            // no entry in fds yet.
            auto it = senders.begin();
            for (size_t i = 2; i < fds.size(); ++i, ++it)
                if (!serve(*it, fds[i].revents)) it->fd.reset();
            senders.remove_if([](const Sender &s) { return s.fd.get() < 0; });
            if (fds[1].revents & POLLIN) accept(listenFd, senders);
        }
    }

    void accept(int listenFd, std::list<Sender> &senders) {
        Fd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.get() < 0) return;
        const std::optional<uid_t> uid = peerUid(client.get());
        if (!uid || *uid != ::geteuid()) {
            answer(client.get(), "error: links are taken from this user's launches only\n");
            coreLog("refused a link from user " + (uid ? std::to_string(*uid) : std::string("unknown")) +
                    ": only this user's launches of Velmora may hand links over");
            return;
        }
        // Built in place in the list, since a Sender holds an Fd and cannot be copied.
        Sender &s = senders.emplace_back();
        s.fd.reset(client.release());
        // Counted from acceptance, so time spent in the socket's queue does not shorten it.
        s.lineDeadline = Clock::now() + kLineDeadline;
    }

    // Moves one sender on; false when it is done with.
    bool serve(Sender &s, short revents) {
        const auto now = Clock::now();
        // From here on the socket is no longer read; anything sent after the line is ignored.
        if (!s.link.empty()) return deliver(s, now);
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readAvailable(s.fd.get(), s.reader)) return false; // gone before its line ended: nothing to answer
            switch (s.reader.state()) {
            case LinkLineReader::State::reading:
                break;
            case LinkLineReader::State::tooLong:
                answer(s.fd.get(), "error: the link is longer than " + std::to_string(kMaxLinkBytes) + " bytes\n");
                return false;
            case LinkLineReader::State::complete:
                if (!linkProblem(s.reader.line()).empty()) {
                    answer(s.fd.get(), "error: that is not a link\n");
                    return false;
                }
                // The first offer is made at once, so with a main window already open the sender
                // gets its answer without a retry delay.
                s.link = s.reader.line();
                s.deliverDeadline = now + kMainWindowWait;
                return deliver(s, now);
            }
        }
        // Reached with part of a line or none at all. New bytes do not extend the deadline.
        if (now < s.lineDeadline) return true;
        coreLog("dropped a link hand-over that sent no whole line within 2 s");
        return false;
    }

    // True keeps the sender for another try, about every 50 ms; false means it has been answered.
    // The link is offered before the time is checked, so one last offer is still made once the
    // deadline has passed.
    bool deliver(Sender &s, Clock::time_point now) {
        const size_t taken = deliverHere(s.link);
        if (taken == 0 && now < s.deliverDeadline) return true;
        // The text may carry a password: the log names the event only.
        if (taken > 0) coreLog("a link from another launch went to the main window");
        answer(s.fd.get(), taken > 0 ? "ok\n" : "error: the running Velmora has no main window to open it\n");
        return false;
    }

    // The answer is one short line on a socket nothing was sent on yet: it
    // fits the socket's buffer, so sending it never waits.
    static void answer(int fd, const std::string &line) {
        [[maybe_unused]] const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    std::mutex mu_;
    Fd listenFd_, wakeRead_, wakeWrite_;
    std::thread thread_;
    std::string path_;
    ino_t inode_ = 0;
};

// Made on first use and destroyed at normal exit, where its destructor stops the thread and
// removes the socket file.
LinkListener &listener() {
    static LinkListener l;
    return l;
}

} // namespace

std::string linkSocketPath() {
    const std::string path = runtimeDir() + "/" + kSocketName;
    // One byte is kept for the terminating null. On Linux the array has 108 bytes, so 107 remain;
    // "/velmora-links" takes 14 of them, which leaves 93 for the folder.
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

// Takes bytes in pieces of any size until the first newline, and drops what follows it. Once
// complete or too long, the state no longer changes.
LinkLineReader::State LinkLineReader::feed(std::string_view bytes) {
    if (state_ != State::reading) return state_;
    const size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    // Checked before appending, so the stored line never outgrows max_. With a limit of 8192, 8000
    // bytes held and 200 more make 8200: the line is emptied and refused, even if its newline is
    // in this piece.
    if (line_.size() + part.size() > max_) {
        line_.clear();
        return state_ = State::tooLong;
    }
    line_.append(part);
    if (end != std::string_view::npos) state_ = State::complete;
    return state_;
}

// Returns the reason a link is refused, or an empty text when it may pass. Control characters are
// out because the link travels as one line: a newline inside it would end the line early and the
// rest would be lost.
std::string linkProblem(std::string_view link) {
    if (link.size() > kMaxLinkBytes) return "the link is longer than " + std::to_string(kMaxLinkBytes) + " bytes";
    if (link.empty() || !isUtf8(link)) return "that is not a link";
    for (unsigned char c : link)
        if (c < 0x20 || c == 0x7f) return "that is not a link";
    return {};
}

// Returns normally once a main window has taken the link, here or in the other process; otherwise
// it throws.
void handOverLink(const std::string &link) {
    if (const std::string problem = linkProblem(link); !problem.empty()) throw CoreError("bad-link", problem);
    auto here = [&] {
        if (deliverHere(link) == 0) throw CoreError("no-running-instance", "no running Velmora takes links");
    };
    // This process is itself the receiver, so a connection would just lead back to it. Unlike a
    // link from another launch, this one is offered once, with no wait for a window.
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
    // Checked before sending, because the link may carry a password and must not reach another
    // user's process.
    const std::optional<uid_t> uid = peerUid(fd.get());
    if (!uid || *uid != ::geteuid())
        throw socketError("the link socket " + path + " is served by another user (" +
                          (uid ? std::to_string(*uid) : std::string("unknown")) + "); the link was not sent");
    setSendTimeout(fd.get());
    // Set before sending, so a slow send uses up part of the 4 s allowed for the answer.
    const auto deadline = Clock::now() + kAnswerDeadline;
    if (!sendAll(fd.get(), link + "\n"))
        throw socketError("the running Velmora did not take the link: " + errnoText(errno));
    const std::optional<std::string> reply = readLineBy(fd.get(), 512, deadline);
    if (!reply)
        throw socketError("the running Velmora did not answer in " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerDeadline).count()) +
                          " s");
    if (*reply == "ok") return;
    // The prefix is cut off so the message reads as one sentence: "error: that is not a link"
    // becomes "that is not a link". A reply in another form is shown whole.
    const std::string prefix = "error: ";
    throw CoreError("refused", "the running Velmora did not take the link: " +
                                   (reply->rfind(prefix, 0) == 0 ? reply->substr(prefix.size()) : *reply));
}

void registerLinkOperations() {
    // The failure is logged as well as passed on, so the reason links are not received is in the
    // core log whatever the caller does with the error.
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
