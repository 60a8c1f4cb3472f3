/*
 * Runs the terminals of peer sessions, with two threads for a started terminal. The reader polls
 * the program's output, records it in a bounded tail and posts it to the attached session; the
 * writer feeds it queued input. Operations do not post for a running terminal themselves: they
 * queue actions, which the reader carries out between reads, so events keep one order. When a
 * session closes, its terminals are hung up or, with the persistence option on, kept without an
 * owner until a session of the same peer reopens that number and gets the tail replayed. Where
 * both locks are held, gMu is taken before a terminal's mu.
 */
#include "terminal_sessions.h"
#include "file_sandbox.h"

#include "core_runtime.h"
#include "peer_option_access.h"
#include "session_table.h"
#include "sim_peers.h"
#include "state_files.h"
#include "terminal_output.h"
#include "terminal_process.h"
#include "thread_group.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace velmora::core {
namespace {

using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The grace between hang-up and kill, used both for a requested close and for a program that
// closed its terminal but has not exited.
constexpr auto kKillAfter = std::chrono::seconds(1);
// How long a refused post waits before it is tried again.
constexpr auto kRetryPause = std::chrono::milliseconds(5);
const char *const kReattached = "Reconnected to existing terminal with pending output";
const char *const kNoRootShell = "No root shell is available on this peer; this terminal runs as the current user.\r\n";

ojson terminalEvent(const char *type, int id) {
    return ojson{{"name", "terminal_response"}, {"type", type}, {"terminal_id", id}};
}

// What the reader does next, queued by the operations so that everything a
// terminal posts leaves in one order from one thread.
struct Action {
    enum Kind { Attach, Post, Replay, Output } kind;
    std::weak_ptr<Session> session; // Attach: the session to post to (none: kept)
    ojson event;                    // Post
    std::string bytes;              // Output: raw output posted as it is
};

// Shared by the global list, the reader and the writer through shared_ptr, so it lives until the
// last of them lets go. The fields above mu are set before the threads start and stay unchanged,
// which is why they are read without the lock.
struct Terminal {
    std::string peerId;
    int id = 0;
    std::unique_ptr<TerminalProcess> process;
    int wake[2] = {-1, -1}; // wakes the reader

    std::mutex mu; // guards everything below
    std::condition_variable cv;
    // Together with id this decides who may use the terminal: findAttached wants an exact owner,
    // takeKept an empty one. Two sessions can therefore each have a terminal with the same number.
    std::string owner; // id of the session it belongs to; empty while kept
    std::deque<Action> actions;
    std::deque<std::string> input;
    bool closing = false; // hung up; killed at killAt
    Clock::time_point killAt{};
    bool stop = false; // the process ends: post nothing more
    // Set by the reader in finish(); it lets the writer leave its wait and keeps takeKept from
    // handing out a finished terminal.
    bool ended = false;

    ~Terminal() {
        if (wake[0] >= 0) ::close(wake[0]);
        if (wake[1] >= 0) ::close(wake[1]);
    }
    // The pipe is non-blocking, so a full one makes the write fail instead of stalling the caller.
    // Nothing is lost then, because the bytes already in it wake the reader just as well.
    void poke() {
        const char b = 1;
        ssize_t ignored = ::write(wake[1], &b, 1);
        (void)ignored;
    }
    // Signals in two ways because the reader may wait in two places: the condition variable
    // reaches it while it retries a refused post, the pipe while it sleeps in poll. The caller
    // must not hold mu, which is taken here.
    void queue(Action a) {
        {
            std::lock_guard lk(mu);
            actions.push_back(std::move(a));
        }
        cv.notify_all();
        poke();
    }
};

std::mutex gMu;
// A terminal enters the list just before its threads start and is removed by its own reader in
// finish().
std::vector<std::shared_ptr<Terminal>> gTerminals;

// Every terminal's threads. At exit the programs are killed first, so the
// threads end, and then joined; no program outlives the process.
struct TerminalThreads {
    ThreadGroup threads;
    // Runs before gMu and gTerminals are destroyed, since gThreads is defined after them. The list
    // is swapped out first so that gMu is free again: the readers still need it in finish(), and
    // joining them while holding it would deadlock.
    ~TerminalThreads() {
        std::vector<std::shared_ptr<Terminal>> all;
        {
            std::lock_guard lk(gMu);
            all.swap(gTerminals);
        }
        for (auto &t : all) {
            {
                std::lock_guard lk(t->mu);
                // Set before the kill, so that a reader which sees the program end already knows
                // it must not post a closed event.
                t->stop = true;
            }
            t->process->kill();
            t->cv.notify_all();
            t->poke();
        }
        threads.joinAll();
    }
} gThreads;

// Locks gMu and each terminal's mu in turn, so the caller may hold neither. A terminal being
// closed counts as not found, so it takes no more input and its number can be opened anew at once.
std::shared_ptr<Terminal> findAttached(const std::string &sid, int id) {
    std::lock_guard lk(gMu);
    for (auto &t : gTerminals) {
        std::lock_guard tl(t->mu);
        if (t->id == id && t->owner == sid && !t->closing) return t;
    }
    return nullptr;
}

// Kept terminals of the peer, by number, except one.
std::vector<int> keptNumbers(const std::string &peerId, int except) {
    std::vector<int> out;
    std::lock_guard lk(gMu);
    for (auto &t : gTerminals) {
        std::lock_guard tl(t->mu);
        if (t->peerId == peerId && t->owner.empty() && !t->closing && t->id != except) out.push_back(t->id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void beginClose(Terminal &t) {
    {
        std::lock_guard lk(t.mu);
        // A second close must not push killAt further away, so it ends here and the first deadline
        // stands.
        if (t.closing) return;
        t.closing = true;
        t.killAt = Clock::now() + kKillAfter;
    }
    // Sent after mu is released. The poke makes the reader recompute its poll timeout from killAt
    // rather than finish the one it started with.
    t.process->hangUp();
    t.poke();
}

// ---- the reader -------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::shared_ptr<Terminal> t) : t_(std::move(t)) {}

    void run() {
        std::vector<char> buf(kTerminalChunkBytes);
        for (;;) {
            // Actions come before the read, so a new terminal's Attach and its opened event are
            // handled before its first output.
            if (!runActions()) break;
            Clock::time_point killAt{};
            bool closing = false;
            {
                std::lock_guard lk(t_->mu);
                if (t_->stop) break;
                closing = t_->closing;
                killAt = t_->killAt;
            }
            // An upper bound in milliseconds: even without a wake-up, the loop gets to check for a
            // program that has ended while its terminal stays open.
            int timeout = 200;
            if (closing) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now());
                if (left.count() <= 0) {
                    t_->process->kill();
                    // The end shows up as a closed terminal or through reap, so after the kill the
                    // loop looks again soon instead of leaving here.
                    timeout = 50;
                } else {
                    // The cast to milliseconds drops the fraction, so one is added to wake after
                    // the deadline, not just before it: 120.7 ms left gives 120, and a timeout of
                    // 121.
                    timeout = int(std::min<long long>(left.count() + 1, 200));
                }
            }
            pollfd fds[2] = {{t_->process->outputFd(), POLLIN, 0}, {t_->wake[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno != EINTR) break;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                char drain[64];
                // Many pokes may have piled up; a read shorter than the buffer, or a failed one on
                // the empty pipe, ends the drain. Left undrained, the pipe would make every poll
                // return at once.
                while (::read(t_->wake[0], drain, sizeof drain) == ssize_t(sizeof drain)) {
                }
            }
            if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = readPouring(buf);
                if (got > 0) {
                    output(std::string_view(buf.data(), size_t(got)));
                    continue;
                }
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break; // the terminal closed
            } else if (n == 0 && t_->process->reap(false)) {
                break; // the shell ended, though something of it still holds the terminal
            }
        }
        finish();
    }

private:
    // One read, then whatever more the terminal already holds, up to a
    // chunk: a program pouring output fills few large events instead of
    // one per pseudo-terminal read, and nothing waits for more to come.
    ssize_t readPouring(std::vector<char> &buf) {
        const int fd = t_->process->outputFd();
        // Leaves space for the carried bytes, which output() puts in front: with 2 carried, at
        // most 65,534 are read, and the event stays within 65,536.
        const size_t room = kTerminalChunkBytes - carry_.size();
        ssize_t got = ::read(fd, buf.data(), room);
        while (got > 0 && size_t(got) < room) {
            pollfd more{fd, POLLIN, 0};
            // A zero timeout asks what is there now without waiting, so a single typed character
            // is echoed at once.
            if (::poll(&more, 1, 0) <= 0 || !(more.revents & POLLIN)) break;
            const ssize_t next = ::read(fd, buf.data() + got, room - size_t(got));
            if (next <= 0) break; // the end shows again at the next read
            got += next;
        }
        return got;
    }

    // Posts one event to the attached session; a refused post is tried again
    // while the session stays open (the app is behind: the program waits).
    bool post(const ojson &event) {
        // Messages can hold bytes that are not valid UTF-8, such as a path; the replace handler
        // substitutes them where the default one would throw out of the reader thread.
        const std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (;;) {
            // Locked anew on each try, so a session that goes away during the retries ends them.
            // For a kept terminal the pointer is empty and the post returns at once, which keeps
            // the program running without a listener.
            auto s = session_.lock();
            if (!s) return false;
            int64_t port = 0;
            {
                std::lock_guard lk(s->mu);
                if (s->closed || !s->port) return false;
                port = s->port;
            }
            if (postItem(port, WireList{int32_t(0), text})) return true;
            // A session change does not wait for this post: the new session
            // gets the output in its replay.
            std::unique_lock lk(t_->mu);
            auto givesUp = [&] {
                return t_->stop || std::any_of(t_->actions.begin(), t_->actions.end(),
                                               [](const Action &a) { return a.kind == Action::Attach; });
            };
            // True when a reason to give up turned up; after a pause without one it is false and
            // the loop tries the post again.
            if (t_->cv.wait_for(lk, kRetryPause, givesUp)) return false;
        }
    }

    void postData(std::string_view bytes) {
        ojson ev = terminalEvent("data", t_->id);
        ev["data"] = base64Encode(bytes);
        post(ev);
    }

    void output(std::string_view bytes) {
        // Recorded before the post and whether or not that succeeds, so a later replay also covers
        // output that reached no session.
        tail_.append(bytes);
        std::string all = carry_;
        all.append(bytes);
        const size_t whole = utf8CompletePrefix(all);
        // A euro sign is E2 82 AC: if a read ends after E2 82, those two bytes wait here and go
        // out together with AC from the next read.
        carry_ = all.substr(whole);
        if (whole > 0) postData(std::string_view(all).substr(0, whole));
    }

    // Runs the queued actions; false when the terminal must stop.
    bool runActions() {
        std::deque<Action> todo;
        {
            std::lock_guard lk(t_->mu);
            if (t_->stop) return false;
            // Taken out in one swap so that posting happens without mu; an Attach found in
            // t_->actions during a post is therefore a newer one.
            todo.swap(t_->actions);
        }
        for (auto &a : todo) {
            switch (a.kind) {
            case Action::Attach:
                session_ = a.session;
                break;
            case Action::Post:
                post(a.event);
                break;
            case Action::Replay:
                if (!tail_.empty()) postData(tail_.text());
                break;
            case Action::Output:
                // Injected text joins the tail like the program's own output, so a replay shows it
                // too.
                tail_.append(a.bytes);
                for (size_t at = 0; at < a.bytes.size(); at += kTerminalChunkBytes)
                    postData(std::string_view(a.bytes).substr(at, kTerminalChunkBytes));
                break;
            }
        }
        return true;
    }

    void finish() {
        bool stopped = false;
        {
            std::lock_guard lk(t_->mu);
            stopped = t_->stop;
        }
        // No more bytes will come to complete the sequence, so its start goes out as it is.
        if (!carry_.empty() && !stopped) postData(carry_);
        std::optional<int> code = t_->process->reap(false);
        if (!code && !stopped) {
            // Its terminal is closed, the program not yet gone: a moment, then forced.
            t_->process->hangUp();
            const auto until = Clock::now() + kKillAfter;
            while (!(code = t_->process->reap(false)) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!code) {
            t_->process->kill();
            // May block, which is fine after the kill: it collects the exit status and leaves no
            // zombie.
            code = t_->process->reap(true);
        }
        {
            std::lock_guard lk(gMu);
            // Off the list before ended is set and the last events go out, so from here on no
            // lookup can find this terminal.
            gTerminals.erase(std::remove(gTerminals.begin(), gTerminals.end(), t_), gTerminals.end());
        }
        {
            std::lock_guard lk(t_->mu);
            // Read again because the process may have begun to exit while the program was being
            // waited for.
            stopped = t_->stop;
            t_->ended = true;
        }
        t_->cv.notify_all();
        runActions(); // an "opened" still queued goes out before the end
        if (!stopped) {
            ojson ev = terminalEvent("closed", t_->id);
            ev["exit_code"] = code.value_or(0);
            post(ev);
        }
    }

    std::shared_ptr<Terminal> t_;
    std::weak_ptr<Session> session_;
    std::string carry_; // the start of a UTF-8 sequence whose rest is still to come
    OutputTail tail_;
};

// ---- the writer -------------------------------------------------------------

void writeInput(const std::shared_ptr<Terminal> &t) {
    for (;;) {
        std::string next;
        {
            std::unique_lock lk(t->mu);
            t->cv.wait(lk, [&] { return t->stop || t->ended || !t->input.empty(); });
            if (t->stop || t->ended) return;
            next = std::move(t->input.front());
            t->input.pop_front();
        }
        // Called without mu, since it may block while the program does not read; holding the lock
        // would stall the reader and the operations. A program that ends or is killed releases the
        // blocked write.
        t->process->writeInput(next);
    }
}

// ---- opening ----------------------------------------------------------------

std::string sandboxOf(const SimPeer &peer) {
    // The same folder the peer's files live in (its name made safe there).
    std::string folder = sandboxRootPath(peer);
    // Made private on the way down; folders that exist stay as they are.
    for (size_t at = 1; at != std::string::npos;) {
        at = folder.find('/', at + 1);
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) break;
    }
    return folder;
}

std::unique_ptr<TerminalProcess> startProgram(const SimPeer &peer, unsigned rows, unsigned cols, std::string *error) {
    if (peer.terminal == "echo") return startEchoSimulator(error);
    ShellStart start;
    const char *shell = std::getenv("SHELL");
    // A relative or unset SHELL falls back to /bin/sh, as the shell is started by its full path
    // and not looked up.
    start.shell = shell && *shell == '/' ? shell : "/bin/sh";
    start.folder = sandboxOf(peer);
    if (const char *home = std::getenv("HOME"); home && *home == '/') start.hidden.emplace_back(home);
    start.hidden.push_back(stateHome());
    start.rows = rows;
    start.cols = cols;
    return startShell(start, error);
}

ojson openedEvent(int id, bool success, const std::string &message, bool replay, const std::vector<int> &kept) {
    ojson ev = terminalEvent("opened", id);
    ev["success"] = success;
    ev["message"] = message;
    ev["service_id"] = "sim-terminal-" + std::to_string(id);
    ev["replay_terminal_output"] = replay;
    ev["persistent_sessions"] = kept;
    return ev;
}

// Finding the terminal and setting its owner happen under the same locks, so two sessions asking
// for one kept number cannot both get it.
std::shared_ptr<Terminal> takeKept(const std::string &peerId, int id, const std::string &sid) {
    std::lock_guard lk(gMu);
    for (auto &t : gTerminals) {
        std::lock_guard tl(t->mu);
        if (t->peerId == peerId && t->id == id && t->owner.empty() && !t->closing && !t->ended) {
            t->owner = sid;
            return t;
        }
    }
    return nullptr;
}

void openTerminal(const std::shared_ptr<Session> &s, int id, unsigned rows, unsigned cols) {
    bool admin = false;
    {
        std::lock_guard lk(s->mu);
        if (s->closed) return;
        admin = s->terminalAdmin;
    }
    // Open already (a forced re-open after a reconnect): it goes on as it is.
    if (auto t = findAttached(s->sid, id)) {
        t->process->resize(rows, cols);
        t->queue({Action::Post, {}, openedEvent(id, true, "", false, keptNumbers(s->peerId, id)), {}});
        return;
    }
    if (auto t = takeKept(s->peerId, id, s->sid)) {
        t->process->resize(rows, cols);
        // The order of the three matters: Attach points the reader at the new session, the opened
        // event announces the replay, and then the replay itself follows.
        t->queue({Action::Attach, s, {}, {}});
        t->queue({Action::Post, {}, openedEvent(id, true, kReattached, true, keptNumbers(s->peerId, id)), {}});
        t->queue({Action::Replay, {}, {}, {}});
        coreLog("terminal " + std::to_string(id) + " of peer " + s->peerId + " taken back");
        return;
    }
    std::string problem;
    std::optional<SimPeer> peer = findSimPeer(s->peerId, &problem);
    std::string error;
    std::unique_ptr<TerminalProcess> process;
    if (!peer) error = problem.empty() ? "The peer does not exist" : problem;
    else process = startProgram(*peer, rows, cols, &error);
    auto t = std::make_shared<Terminal>();
    if (process && ::pipe2(t->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("Failed to start the terminal: ") + std::strerror(errno);
        // Destroying the process object ends the program just started, and the failure is then
        // reported below like any other.
        process.reset();
    }
    if (!process) {
        coreLog("terminal " + std::to_string(id) + " of peer " + s->peerId + " failed to open: " + error);
        // Posted directly, because no reader exists for a terminal that failed to open.
        s->postEvent(openedEvent(id, false, error, false, {}));
        return;
    }
    t->peerId = s->peerId;
    t->id = id;
    t->process = std::move(process);
    t->owner = s->sid;
    // Pushed without mu, as no other thread knows the terminal yet. Attach must come first, or the
    // opened event would have no session to go to.
    t->actions.push_back({Action::Attach, s, {}, {}});
    t->actions.push_back({Action::Post, {}, openedEvent(id, true, "", false, keptNumbers(s->peerId, id)), {}});
    if (admin) t->actions.push_back({Action::Output, {}, {}, kNoRootShell});
    {
        std::lock_guard lk(gMu);
        gTerminals.push_back(t);
    }
    gThreads.threads.start("a terminal's reader", [t] { Reader(t).run(); });
    gThreads.threads.start("a terminal's writer", [t] { writeInput(t); });
}

// Keeps sizes within 1 to 4096, which fits the unsigned short fields of winsize: 0 or a negative
// number gives the fallback, 5000 gives 4096.
unsigned cellCount(int64_t v, unsigned fallback) {
    if (v < 1) return fallback;
    return unsigned(std::min<int64_t>(v, 4096));
}

} // namespace

void sessionTerminalsClosed(const std::string &sid, const std::string &peerId) {
    const bool keep = peerOption(peerId, "terminal-persistent") == "Y";
    // Collected first and handled after the locks are released, because queue() and beginClose()
    // take the terminal's mu themselves.
    std::vector<std::shared_ptr<Terminal>> mine;
    {
        std::lock_guard lk(gMu);
        for (auto &t : gTerminals) {
            std::lock_guard tl(t->mu);
            if (t->owner == sid) mine.push_back(t);
        }
    }
    for (auto &t : mine) {
        if (keep) {
            {
                std::lock_guard lk(t->mu);
                t->owner.clear();
            }
            // An Attach without a session clears the reader's pointer; from then on output goes to
            // the tail alone.
            t->queue({Action::Attach, {}, {}, {}});
            t->cv.notify_all(); // a post being retried gives up
        } else {
            beginClose(*t);
        }
    }
}

// Goes through the reader's queue, so the text takes its place among the terminal's other events.
// False means the session has no such open terminal.
bool injectTerminalOutput(const std::string &sid, int id, std::string_view bytes) {
    auto t = findAttached(sid, id);
    if (!t) return false;
    t->queue({Action::Output, {}, {}, std::string(bytes)});
    return true;
}

void registerTerminalOperations() {
    registerHandler("session_open_terminal", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) throw CoreError("NO_SESSION", "The session does not exist");
        openTerminal(s, int(args.integer("terminalId")), cellCount(args.integer("rows"), 24),
                     cellCount(args.integer("cols"), 80));
        return nullptr;
    });
    registerHandler("session_send_terminal_input", [](const Args &args) -> WireValue {
        const int id = int(args.integer("terminalId"));
        auto t = findAttached(args.sessionId(), id);
        // Reported as an event to the session, not as a failed operation: input may well arrive
        // just after its terminal has ended.
        if (!t) {
            if (auto s = findSession(args.sessionId())) {
                ojson ev = terminalEvent("error", id);
                ev["message"] = "Terminal " + std::to_string(id) + " is not open";
                s->postEvent(ev);
            }
            return nullptr;
        }
        {
            std::lock_guard lk(t->mu);
            t->input.push_back(args.text("data"));
        }
        t->cv.notify_all();
        return nullptr;
    });
    registerHandler("session_resize_terminal", [](const Args &args) -> WireValue {
        // An unknown or closing terminal is passed over silently, here and in the close operation
        // below.
        if (auto t = findAttached(args.sessionId(), int(args.integer("terminalId"))))
            t->process->resize(cellCount(args.integer("rows"), 24), cellCount(args.integer("cols"), 80));
        return nullptr;
    });
    registerHandler("session_close_terminal", [](const Args &args) -> WireValue {
        if (auto t = findAttached(args.sessionId(), int(args.integer("terminalId")))) beginClose(*t);
        return nullptr;
    });
}

} // namespace velmora::core
