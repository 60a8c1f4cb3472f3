// A terminal tab's road on a real shell: typed text reaches /bin/sh, confined
// to the peer's sandbox, in a pseudo-terminal and its output lands, escapes
// applied, on the screen model.
#include "terminal_test_support.h"

#include "generated_bridge/bridge_runtime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace velmora::testing {
namespace {

TEST_F(TerminalTest, ATypedCommandRunsInTheShellAndItsOutputIsOnTheScreen) {
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    // Nothing here opens the terminal by hand: the test only lays out the view and then waits for
    // the model to report that it is open.
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    // The sum keeps the answer out of the typed text: the echoed command shows 6*7, so 42 can only
    // come from the shell.
    type(t, QStringLiteral("echo $((6*7))\r"));
    ASSERT_TRUE(runUntil([&] {
        const QString s = screenText(t.terminal());
        // Whole rows are compared, so a 42 inside a longer row, such as a path in the prompt, does
        // not count.
        return s.split(QLatin1Char('\n')).contains(QStringLiteral("42"));
    })) << screenText(t.terminal()).toStdString();
    // What was typed is in no log, only its length.
    for (const auto &args : loggedCalls("session_send_terminal_input"))
        EXPECT_EQ(args["data"].get<std::string>().find("echo"), std::string::npos) << args.dump();
    EXPECT_FALSE(log_->contains(QStringLiteral("6*7")));
}

TEST_F(TerminalTest, TheShellStartsInThePeersPrivateSandbox) {
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    // TERM is printed last, so once its value shows, the output of pwd has already arrived and can
    // be checked without another wait.
    type(t, QStringLiteral("pwd; echo $TERM\r"));
    const QString folder =
        qEnvironmentVariable("VELMORA_HOME") + QStringLiteral("/sandbox/") + QString::fromStdString(shellPeer_);
    ASSERT_TRUE(screenShows(t, QStringLiteral("xterm-256color"))) << screenText(t.terminal()).toStdString();
    EXPECT_TRUE(screenText(t.terminal()).contains(folder)) << screenText(t.terminal()).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(folder.toUtf8().constData(), &st), 0);
    // The mask drops the file type bits; 0700 leaves group and others no access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TerminalTest, TheShellReachesNothingOutsideItsSandbox) {
    // A file of the app's state folder and one in /tmp, both of this user.
    const QString stateFile = qEnvironmentVariable("VELMORA_HOME") + QStringLiteral("/outside-probe");
    // Both probe files must exist until the probes have run, or "test -e" would fail for want of a
    // file and prove nothing about the sandbox.
    QTemporaryFile tmpFile(QDir::tempPath() + QStringLiteral("/velmora-probe-XXXXXX"));
    ASSERT_TRUE(tmpFile.open());
    QFile state(stateFile);
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.close();
    // Each command is a shell condition whose success means an escape. /proc/net/dev has one line
    // with a colon per interface, so loopback alone counts 1 and "-gt 1" fails. The three
    // environment variables are joined, so a single one that is set is enough to succeed.
    const struct {
        const char *what;
        QString command; // succeeds only when the shell gets out
    } probes[] = {
        {"the app's state folder", QStringLiteral("test -e '%1'").arg(stateFile)},
        {"this user's /tmp", QStringLiteral("test -e '%1'").arg(tmpFile.fileName())},
        {"writing to the system", QStringLiteral("touch /usr/velmora-probe")},
        {"writing to the root folder", QStringLiteral("mkdir /velmora-probe")},
        {"a network beside loopback", QStringLiteral("test $(grep -c : /proc/net/dev) -gt 1")},
        {"the app's environment", QStringLiteral("test -n \"$VELMORA_HOME$DBUS_SESSION_BUS_ADDRESS$DISPLAY\"")},
        {"another process of this machine", QStringLiteral("test $(ls /proc | grep -c '^[0-9]') -gt 8")},
    };
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    // The answer to the first command holds the sandbox path twice plus 9 characters and must fit
    // on one row, as screenText puts a line break between rows. 200 columns leave room for a path
    // of 95 characters.
    layOut(t, 200, 40);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    const QString sandbox =
        qEnvironmentVariable("VELMORA_HOME") + QStringLiteral("/sandbox/") + QString::fromStdString(shellPeer_);
    type(t, QStringLiteral("clear; echo \"at:$(pwd) home:$HOME\"\r"));
    // One arg() fills both places of %1, so the working folder and HOME must be the same path.
    ASSERT_TRUE(screenShows(t, QStringLiteral("at:%1 home:%1").arg(sandbox))) << screenText(t.terminal()).toStdString();
    int i = 0;
    for (const auto &probe : probes) {
        ++i;
        // The number makes each answer unique, so an earlier probe's answer cannot pass for this
        // one. The arg() calls are chained: a probe command must not hold a %1 itself, or the
        // second call would fill that instead of %2.
        type(
            t,
            QStringLiteral("if %1 2>/dev/null; then echo p%2-out; else echo p%2-kept; fi\r").arg(probe.command).arg(i));
        // The echoed command also contains "p1-kept", but after "echo "; the leading line break
        // accepts it only at the start of a row.
        EXPECT_TRUE(screenShows(t, QStringLiteral("\np%1-kept").arg(i))) << probe.what << "\n"
                                                                         << screenText(t.terminal()).toStdString();
    }
    // The sandbox itself takes the shell's files.
    type(t, QStringLiteral("echo kept > made-inside; echo written\r"));
    ASSERT_TRUE(screenShows(t, QStringLiteral("\nwritten")));
    // Looked up from outside the shell, under the same path the shell reported.
    EXPECT_TRUE(QFile::exists(sandbox + QStringLiteral("/made-inside")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/usr/velmora-probe")));
    QFile::remove(stateFile);
}

TEST_F(TerminalTest, WithoutBubblewrapTheOpenFailsWithTheReason) {
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    ::setenv("PATH", empty.path().toUtf8().constData(), 1);
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    // The result is kept rather than asserted here, since a failed ASSERT would return before PATH
    // is restored for the tests that follow.
    const bool shown = screenShows(t, QStringLiteral("Failed to open terminal: The terminal needs bubblewrap"));
    ::setenv("PATH", path.constData(), 1);
    EXPECT_TRUE(shown) << screenText(t.terminal()).toStdString();
    EXPECT_FALSE(t.isOpened());
    EXPECT_TRUE(childProcesses().empty());
}

TEST_F(TerminalTest, SttySizeFollowsTheViewsSize) {
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    type(t, QStringLiteral("stty size\r"));
    // stty prints rows before columns, the reverse of layOut: 80 x 24 reads "24 80". This answer
    // must arrive before the next layout, or the first command could already see the new size.
    ASSERT_TRUE(screenShows(t, QStringLiteral("24 80"))) << screenText(t.terminal()).toStdString();
    layOut(t, 100, 30);
    type(t, QStringLiteral("stty size\r"));
    ASSERT_TRUE(screenShows(t, QStringLiteral("30 100"))) << screenText(t.terminal()).toStdString();
}

TEST_F(TerminalTest, ExitEndsTheTerminalWithItsCodeAndLeavesNoProcess) {
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    bool closed = false;
    t.onTerminalClosed = [&] { closed = true; };
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    // Shows that there is a process to lose, so the empty list at the end means something.
    EXPECT_FALSE(childProcesses().empty());
    type(t, QStringLiteral("exit 3\r"));
    ASSERT_TRUE(runUntil([&] { return closed; }));
    EXPECT_FALSE(t.isOpened());
    EXPECT_TRUE(screenText(t.terminal()).contains(QStringLiteral("Terminal closed with exit code: 3")))
        << screenText(t.terminal()).toStdString();
    // The close may be reported before the process is reaped, hence the wait.
    EXPECT_TRUE(runUntil([] { return childProcesses().empty(); }, 2000));
}

TEST_F(TerminalTest, ClosingTheTerminalHangsTheShellUp) {
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    // A shell that ignores the hang-up is killed a second later.
    type(t, QStringLiteral("trap '' HUP; echo trapped\r"));
    // Closing before the trap is set would test only an ordinary hang-up.
    ASSERT_TRUE(screenShows(t, QStringLiteral("\ntrapped")));
    awaitDone(t.closeTerminal());
    EXPECT_FALSE(t.isOpened());
    EXPECT_TRUE(runUntil([] { return childProcesses().empty(); }, 3000));
}

TEST_F(TerminalTest, EndlessOutputStaysBoundedAndCtrlCStopsIt) {
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    ASSERT_TRUE(atPrompt(t)) << screenText(t.terminal()).toStdString();
    type(t, QStringLiteral("yes\r"));
    ASSERT_TRUE(screenShows(t, QStringLiteral("\ny\ny\n")));
    // While the app is behind, what waits for it stays within the bound.
    const int64_t port = session->streamPort();
    size_t most = 0;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        most = std::max(most, bridge::PortRegistry::instance().queuedBytes(port));
    }
    // A queue that never filled would meet the bound below without testing it.
    EXPECT_GT(most, size_t(0));
    EXPECT_LE(most, bridge::PortRegistry::kMaxQueuedBytes + 256 * 1024);
    // The search covers all descendants, as the program runs below the shell and is no direct
    // child of the test.
    ASSERT_EQ(descendantsNamed("yes"), 1);
    // The interrupt overtakes the output that waits: the program ends at once...
    type(t, QStringLiteral("\x03"));
    EXPECT_TRUE(runUntil([] { return descendantsNamed("yes") == 0; }, 1000));
    // ...and the shell takes commands again once what was printed is shown.
    type(t, QStringLiteral("echo stopped-$((40+2))\r"));
    // The long limit is for the output still queued ahead of this answer.
    EXPECT_TRUE(screenShows(t, QStringLiteral("stopped-42"), 120000)) << screenText(t.terminal()).toStdString();
}

} // namespace
} // namespace velmora::testing
