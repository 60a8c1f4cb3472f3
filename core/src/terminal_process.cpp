#include "terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char **environ;

namespace velmora::core {
namespace {

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// Writes everything unless the program goes meanwhile; fd is non-blocking,
// so a program that does not read never holds the writer past its end.
void writeAll(int fd, std::string_view bytes, const std::atomic<bool> &gone) {
    while (!bytes.empty() && !gone.load()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        const ssize_t w = (n < 0 && errno == ENOTSOCK) ? ::write(fd, bytes.data(), bytes.size()) : n;
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return; // the program is gone: its input goes with it
        }
        bytes.remove_prefix(size_t(w));
    }
}

class PtyShell : public TerminalProcess {
public:
    PtyShell(int master, pid_t pid) : master_(master), pid_(pid) {}
    ~PtyShell() override {
        if (!exitCode_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        ::close(master_);
    }
    int outputFd() const override { return master_; }
    void writeInput(std::string_view bytes) override { writeAll(master_, bytes, gone_); }
    void resize(unsigned rows, unsigned cols) override {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    void hangUp() override { signalGroup(SIGHUP); }
    void kill() override {
        signalGroup(SIGKILL);
        gone_ = true;
    }
    std::optional<int> reap(bool wait) override {
        std::lock_guard lk(mu_);
        if (exitCode_) return exitCode_;
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid_) exitCode_ = exitCodeOf(status);
        else if (r < 0) exitCode_ = 128 + SIGKILL; // reaped elsewhere: it is gone
        if (exitCode_) gone_ = true;
        return exitCode_;
    }

private:
    void signalGroup(int sig) {
        std::lock_guard lk(mu_);
        if (exitCode_) return; // the pid may belong to someone else by now
        // The shell leads its own session and group; its jobs may have
        // groups of their own, which the hang-up of the terminal reaches.
        ::kill(-pid_, sig);
    }
    int master_;
    pid_t pid_;
    std::mutex mu_;
    std::optional<int> exitCode_;
    std::atomic<bool> gone_{false};
};

// Echo simulator: what it is given comes back on the other end of a local
// socket pair (a shutdown ends it from any thread, also while a write waits).
class EchoSimulator : public TerminalProcess {
public:
    EchoSimulator(int readEnd, int writeEnd) : read_(readEnd), write_(writeEnd) {}
    ~EchoSimulator() override {
        ::close(read_);
        ::close(write_);
    }
    int outputFd() const override { return read_; }
    void writeInput(std::string_view bytes) override {
        std::string out;
        std::optional<int> code;
        {
            std::lock_guard lk(mu_);
            if (exitCode_) return;
            for (char c : bytes) {
                if (c == '\r') {
                    out += "\r\n";
                    code = exitLine(line_);
                    line_.clear();
                    if (code) break;
                } else {
                    out += c;
                    line_ += c;
                }
            }
        }
        writeAll(write_, out, gone_);
        if (code) end(*code);
    }
    void resize(unsigned, unsigned) override {}
    void hangUp() override { end(128 + SIGHUP); }
    void kill() override { end(128 + SIGKILL); }
    std::optional<int> reap(bool) override {
        std::lock_guard lk(mu_);
        return exitCode_;
    }

private:
    static std::optional<int> exitLine(const std::string &line) {
        if (line == "exit") return 0;
        if (line.rfind("exit ", 0) != 0 || line.size() == 5 || line.size() > 8) return std::nullopt;
        int code = 0;
        for (size_t i = 5; i < line.size(); ++i) {
            if (line[i] < '0' || line[i] > '9') return std::nullopt;
            code = code * 10 + (line[i] - '0');
        }
        return code & 0xFF;
    }
    void end(int code) {
        {
            std::lock_guard lk(mu_);
            if (exitCode_) return;
            exitCode_ = code;
        }
        gone_ = true;
        ::shutdown(write_, SHUT_WR); // the reader sees the end
    }
    int read_, write_;
    std::mutex mu_;
    std::string line_;
    std::optional<int> exitCode_;
    std::atomic<bool> gone_{false};
};

std::string findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (dir.size() && dir[0] == '/' && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

bool isFolder(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isInside(const std::string &path, const std::string &folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

} // namespace

std::vector<std::string> confinedShellArgs(const std::string &bwrap, const ShellStart &start) {
    std::vector<std::string> args{bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
    // Every home, the temporary folders and the runtime folders (session
    // bus, keyring, display sockets) are empty in there; the user's own home
    // and the app's state folder (its options and tokens) are hidden where
    // they live elsewhere.
    std::vector<std::string> hidden{"/tmp", "/var/tmp", "/run", "/home", "/root"};
    for (const std::string &extra : start.hidden)
        if (extra.size() > 1 && extra[0] == '/') hidden.push_back(extra);
    std::vector<std::string> done;
    for (const std::string &h : hidden) {
        bool covered = false;
        for (const std::string &d : done) covered = covered || isInside(h, d);
        if (covered || !isFolder(h)) continue;
        args.insert(args.end(), {"--tmpfs", h});
        done.push_back(h);
    }
    args.insert(args.end(), {"--bind", start.folder, start.folder, "--chdir", start.folder, "--unshare-all",
                             "--die-with-parent", "--", start.setsid, "--wait", "--ctty", start.shell});
    return args;
}

std::unique_ptr<TerminalProcess> startShell(const ShellStart &start, std::string *error) {
    // What would fail inside the confinement is told here, in its own words.
    if (::access(start.shell.c_str(), X_OK) != 0) {
        *error = "Failed to start " + start.shell + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!isFolder(start.folder)) {
        *error = "Failed to enter the peer's folder " + start.folder;
        return nullptr;
    }
    const std::string bwrap = findProgram("bwrap");
    if (bwrap.empty()) {
        *error = "The terminal needs bubblewrap (bwrap), which keeps the shell inside the peer's sandbox; "
                 "install the package bubblewrap";
        return nullptr;
    }
    ShellStart confined = start;
    confined.setsid = findProgram("setsid");
    if (confined.setsid.empty()) {
        *error = "The terminal needs setsid (util-linux) to give the shell its terminal";
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, a child
    // of a threaded process may only make async-signal-safe calls. The shell
    // gets a plain environment: nothing of the app's (bus addresses, display,
    // tokens) reaches the peer side.
    std::vector<std::string> envText{"TERM=xterm-256color", "HOME=" + start.folder, "SHELL=" + start.shell};
    for (const char *name : {"PATH", "LANG", "LC_ALL", "LC_CTYPE", "USER", "LOGNAME"})
        if (const char *v = std::getenv(name)) envText.push_back(std::string(name) + "=" + v);
    std::vector<char *> envp;
    for (auto &e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = confinedShellArgs(bwrap, confined);
    std::vector<char *> argv;
    for (auto &a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string &program = bwrap;
    const std::string folder = start.folder;
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(start.rows);
    ws.ws_col = static_cast<unsigned short>(start.cols);
    // Reports a failure between fork and exec back to the parent.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("Failed to start the shell: ") + std::strerror(errno);
        return nullptr;
    }
    // The terminal is not made the controlling one out here: the shell's own
    // session inside the confinement takes it (setsid --ctty), so its process
    // groups are ones that exist in there.
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        *error = std::string("Failed to open a pseudo-terminal: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return nullptr;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("Failed to start the shell: ") + std::strerror(errno);
        ::close(master);
        ::close(slave);
        ::close(report[0]);
        ::close(report[1]);
        return nullptr;
    }
    if (pid == 0) {
        // A session and process group of its own, so a hang-up reaches it
        // and everything it started; the terminal as its standard streams.
        ::setsid();
        for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
        // The signals the core's threads block or ignore are the shell's own again.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            ::signal(sig, SIG_DFL);
        int err = 0;
        if (::chdir(folder.c_str()) != 0) err = errno;
        if (!err) {
            // Inherited descriptors stay with the core, except the report pipe
            // (closed on exec) and the terminal.
            const unsigned keep = unsigned(report[1]);
            const bool ranged = (keep == 3 || ::syscall(SYS_close_range, 3u, keep - 1, 0u) == 0) &&
                                ::syscall(SYS_close_range, keep + 1, ~0u, 0u) == 0;
            if (!ranged)
                for (int fd = 3; fd < maxFd; ++fd)
                    if (fd != report[1]) ::close(fd);
            ::execve(program.c_str(), argv.data(), envp.data());
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(slave);
    int childError = 0;
    ssize_t got;
    do got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    auto shell = std::make_unique<PtyShell>(master, pid);
    if (got == sizeof childError) {
        shell->reap(true);
        *error = "Failed to start " + start.shell + " in its confinement: " + std::strerror(childError);
        return nullptr;
    }
    return shell;
}

std::unique_ptr<TerminalProcess> startEchoSimulator(std::string *error) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        *error = std::string("Failed to start the echo simulator: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<EchoSimulator>(fds[0], fds[1]);
}

} // namespace velmora::core
