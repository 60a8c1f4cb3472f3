// Terminal tabs' models against the stand-in: the window's terminal
// connection to a simulated peer (a real /bin/sh, or the echo simulator),
// terminals registered as a terminal page registers them, and what their
// emulators show.
#pragma once

#include "core_sessions/session_test_support.h"
#include "desktop/terminal/terminal_connection_manager.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "shell/composed_app_instance.h"
#include "support/log_capture.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::testing {

struct ProcessEntry {
    int pid = 0, ppid = 0;
    std::string name;
};
inline std::vector<ProcessEntry> allProcesses() {
    std::vector<ProcessEntry> out;
    DIR *proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent *e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after ')'.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        ProcessEntry p{pid, 0, line.substr(open + 1, close - open - 1)};
        rest >> state >> p.ppid;
        out.push_back(p);
    }
    ::closedir(proc);
    return out;
}

// Programs named name that descend from this test program.
inline int descendantsNamed(const std::string &name) {
    const auto all = allProcesses();
    std::vector<int> ours{::getpid()};
    int found = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        for (const auto &p : all)
            if (p.ppid == ours[i]) {
                ours.push_back(p.pid);
                if (p.name == name) ++found;
            }
    return found;
}

// The programs this test program has started and not yet reaped.
inline std::vector<int> childProcesses() {
    std::vector<int> out;
    for (const auto &p : allProcesses())
        if (p.ppid == ::getpid()) out.push_back(p.pid);
    return out;
}

// The rows the emulator's screen shows now.
inline QString screenText(VelmoraTerminal &t) {
    QStringList lines;
    for (int r = 0; r < t.viewHeight(); ++r) lines << t.lineText(r);
    return lines.join(QLatin1Char('\n'));
}

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SHELL", "/bin/sh", 1);
        log_ = std::make_unique<LogCapture>();
        app_ = std::make_unique<ComposedAppInstance>();
        app_->desktopType = DesktopType::terminal;
        await(app_->platformFFI().init(QStringLiteral("terminal")));
        ASSERT_TRUE(app_->platformFFI().isBound());
        velmora_sim_clear_operation_log();
        static int n = 0;
        shellPeer_ = "term-sh-" + std::to_string(++n);
        echoPeer_ = "term-echo-" + std::to_string(n);
        addSimPeer(simPeer(shellPeer_));
        addSimPeer(simPeer(echoPeer_, {{"terminal", "echo"}}));
    }
    void TearDown() override {
        for (auto &m : models_)
            if (auto *b = m->parent()) b->unregisterTerminalModel(m->terminalId);
        for (auto &m : models_) m->dispose();
        std::vector<std::weak_ptr<FFI>> sessions;
        for (const auto &peer : held_)
            if (auto s = manager().getExistingConnection(peer)) sessions.push_back(s);
        for (const auto &peer : held_) manager().releaseConnection(peer);
        // The sessions close to the end before the window goes.
        settleUntil([&] {
            return childProcesses().empty() &&
                   std::all_of(sessions.begin(), sessions.end(), [](const auto &w) { return w.expired(); });
        });
        settleFor(30);
        models_.clear();
        held_.clear();
        app_.reset();
        log_.reset();
    }

    TerminalConnectionManager &manager() { return TerminalConnectionManager::of(*app_); }
    VelmoraImpl &impl() { return app_->platformFFI().ffiBind(); }

    std::shared_ptr<FFI> connection(const std::string &peer) {
        held_.push_back(QString::fromStdString(peer));
        return manager().getConnection({.id = QString::fromStdString(peer), .kind = ConnType::terminal});
    }
    // A terminal of the session as its page makes one.
    TerminalModel &terminal(const std::shared_ptr<FFI> &session, int id) {
        auto model = std::make_shared<TerminalModel>(*session, id);
        session->registerTerminalModel(id, model);
        models_.push_back(model);
        return *model;
    }
    // The view lays out: 80 x 24 cells of 8 x 16 pixels unless given.
    static void layOut(TerminalModel &m, int cols = 80, int rows = 24) { m.terminal().resize(cols, rows, 8, 16); }
    static bool screenShows(TerminalModel &m, const QString &text, int timeoutMs = 5000) {
        return runUntil([&] { return screenText(m.terminal()).contains(text); }, timeoutMs);
    }
    static void type(TerminalModel &m, const QString &text) { m.terminal().textInput(text); }
    // Until the shell shows its first prompt: what is typed before is echoed
    // ahead of it, and the prompt then stands on the line of the output.
    static bool atPrompt(TerminalModel &m) {
        return runUntil([&] {
            const QString s = screenText(m.terminal()).trimmed();
            return s.endsWith(QLatin1Char('#')) || s.endsWith(QLatin1Char('$'));
        });
    }
    static std::string sid(const FFI &b) { return b.sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    static bool inject(const FFI &b, int id, const QByteArray &bytes) {
        return velmora_sim_terminal_output(sid(b).c_str(), id, bytes.constData(), bytes.size());
    }
    // Calls of an operation for one session.
    static int callsFor(const std::string &op, const FFI &b) {
        int n = 0;
        for (const auto &args : loggedCalls(op))
            if (args.value("sessionId", "") == sid(b)) ++n;
        return n;
    }

    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<ComposedAppInstance> app_;
    std::vector<std::shared_ptr<TerminalModel>> models_;
    std::vector<QString> held_;
    std::string shellPeer_, echoPeer_;
};

} // namespace velmora::testing
