// Terminal windows as the main window opens them: tabs on one shared
// session to the peer's real shell, the window's messages, kept terminals
// restored at the next connection, the close rules, the tab shortcuts and
// the consent notice for clipboard writes of remote programs.
#include "desktop/session_notices.h"
#include "terminal_window_fixture.h"

#include "desktop/tabs/tabbar_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

namespace velmora::testing {
namespace {

// The argument type is ordered, so the text has the keys in the order the test wrote them.
QString json(const nlohmann::ordered_json &j) { return QString::fromStdString(j.dump()); }

// Follows two tabs from opening to exit. The shells are ended from inside with "exit", so the tabs
// and then the window must go because the remote terminal ended, with no close request from the
// user.
TEST_F(TerminalWindowTest, TabsShareOneSessionExitRemovesATabAndTheLastTabClosesTheWindow) {
    const int w = open(a());
    ASSERT_GT(w, 0);
    // A tab's key is the peer's id, an underscore and the terminal number, and a new window starts
    // at 1.
    const QString first = a() + QStringLiteral("_1");
    TerminalPage *one = openPage(w, first);
    ASSERT_TRUE(one);
    type(*one, QStringLiteral("echo hello"));
    // The match is on a whole trailing-exact line, so the echoed command line "$ echo hello" does
    // not count and only the shell's output "hello" does.
    ASSERT_TRUE(shows(*one, QStringLiteral("hello"))) << screen(*one).toStdString();
    // The window-wide shortcut, pressed on the terminal view.
    QTest::keyClick(one->view(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    const QString second = a() + QStringLiteral("_2");
    EXPECT_EQ(keys(w), QStringList({first, second}));
    TerminalPage *two = openPage(w, second);
    ASSERT_TRUE(two);
    // The addresses are compared, so both pages must hold the very same session object. That is
    // why the core still counts one session with two terminals open.
    EXPECT_EQ(&two->ffi(), &one->ffi());
    EXPECT_EQ(terminalSessions(a()), 1u);
    // The selected tab has the keyboard.
    ASSERT_TRUE(settleUntil([&] { return two->view()->hasFocus(); }));
    type(*two, QStringLiteral("exit"));
    ASSERT_TRUE(settleUntil([&] { return keys(w) == QStringList({first}); }));
    // The first page is still valid here, because only the second tab was removed. Its exit takes
    // away the last tab.
    type(*one, QStringLiteral("exit"));
    // The window goes away (hidden for reuse, or gone).
    EXPECT_TRUE(
        settleUntil([&] { return !windows_->subWindowIds().contains(w) || !instance(w).window().isVisible(); }, 8000));
    // The window may already be hidden while the session is still closing, so the session count
    // has its own wait.
    EXPECT_TRUE(settleUntil([&] { return terminalSessions(a()) == 0; }));
}

TEST_F(TerminalWindowTest, TabsReadThePeersLabelAndTheirNumberAndFollowARename) {
    await(core().mainSetPeerOption(a(), QStringLiteral("alias"), QStringLiteral("Lab")));
    const int w = open(a());
    ASSERT_GT(w, 0);
    ASSERT_TRUE(openPage(w, a() + QStringLiteral("_1")));
    // Looks the tab up afresh on each call, so the waits below hold no pointer to a tab widget
    // that the bar may have replaced. Without a matching tab it gives an empty text, which fails
    // the prefix check and keeps the wait going.
    auto shown = [&] {
        for (auto *t : host(w)->tabBar()->findChildren<TabWidget *>())
            if (t->key() == a() + QStringLiteral("_1")) return t->shownLabel();
        return QString();
    };
    EXPECT_TRUE(settleUntil([&] { return shown().startsWith(QStringLiteral("Lab")); })) << shown().toStdString();
    EXPECT_TRUE(shown().endsWith(QStringLiteral(" #1"))) << shown().toStdString();
    // Renamed elsewhere: the tab reads the new name once its window is in front again.
    await(core().mainSetPeerOption(a(), QStringLiteral("alias"), QStringLiteral("Bench")));
    // The main window is made active first, so that activating the terminal window afterwards is a
    // real change of the active window. Activating a window that is already in front would not
    // bring the event the tab needs to read the name again.
    QApplication::setActiveWindow(&main_->window());
    settleFor(30);
    QApplication::setActiveWindow(&instance(w).window());
    EXPECT_TRUE(settleUntil([&] { return shown().startsWith(QStringLiteral("Bench")); })) << shown().toStdString();
    EXPECT_TRUE(shown().endsWith(QStringLiteral(" #1"))) << shown().toStdString();
    // Leaves the peer without the name this test gave it.
    await(core().mainSetPeerOption(a(), QStringLiteral("alias"), QString()));
}

// Finds the first visible field that masks its text and skips hidden ones. It returns null when
// there is none, so it can serve as the condition of a wait as well as the lookup after it.
QLineEdit *passwordField(QWidget *window) {
    for (auto *field : window->findChildren<QLineEdit *>())
        if (field->echoMode() == QLineEdit::Password && field->isVisible()) return field;
    return nullptr;
}

TEST_F(TerminalWindowTest, TheFirstTabWaitsForThePasswordInTheWindowAndASecondTabOpensAtOnce) {
    // A peer of its own, with a password set, since the test needs a login that cannot finish
    // without input.
    const std::string peer = peerA_ + "-pw";
    addSimPeer(simPeer(peer, {{"password", "pw-123"}}));
    const QString id = QString::fromStdString(peer);
    const int w = open(id);
    // Takes the page without waiting for its terminal. openPage would wait for a terminal that
    // cannot open before the password is given.
    TerminalPage *one = page(w, id + "_1");
    ASSERT_TRUE(one);
    QWidget *window = &instance(w).window();
    ASSERT_TRUE(settleUntil([&] { return passwordField(window) != nullptr; }));
    EXPECT_FALSE(one->terminalModel().isOpened());
    // The request to open the terminal must follow the login, so none may have been sent while the
    // prompt is up.
    EXPECT_EQ(calls("session_open_terminal"), 0);
    QLineEdit *field = passwordField(window);
    QTest::keyClicks(field, QStringLiteral("pw-123"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(openPage(w, id + "_1"));
    EXPECT_TRUE(dialogsOf(one->ffi()).tags().isEmpty());
    // What was typed into the prompt stayed there.
    EXPECT_EQ(calls("session_send_terminal_input"), 0);
    host(w)->addNewTerminalForCurrentPeer();
    TerminalPage *two = openPage(w, id + "_2");
    ASSERT_TRUE(two);
    EXPECT_TRUE(dialogsOf(two->ffi()).tags().isEmpty());
    // The log still holds the first tab's login, so a count of 1 means the second tab added none
    // and used the session already logged in.
    EXPECT_EQ(calls("session_login"), 1);
}

TEST_F(TerminalWindowTest, RightClickCopiesTheSelectionOrPastesTheClipboard) {
    const int w = open(a());
    TerminalPage *p = openPage(w, a() + QStringLiteral("_1"));
    ASSERT_TRUE(p);
    // The shell does the sum, so "marker-21" can come only from its output; the echoed command
    // still reads "marker-$((20+1))". The pasted command further down uses the same trick with 42.
    type(*p, QStringLiteral("echo marker-$((20+1))"));
    ASSERT_TRUE(shows(*p, QStringLiteral("marker-21")));
    VelmoraTerminal &t = p->terminalModel().terminal();
    TerminalController &c = p->terminalModel().terminalController();
    // Turns the text into a buffer index. The search relies on the check above having seen the
    // line in the buffer.
    int line = 0;
    while (t.bufferLineText(line) != QStringLiteral("marker-21")) ++line;
    // Selections address lines by id, which is the index plus the id of the buffer's first line.
    // The end column is included: "marker-21" has 9 characters, in columns 0 to 8.
    c.setSelection({t.firstLineId() + line, 0}, {t.firstLineId() + line, 8});
    TerminalMouseInteraction *view = p->view();
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("marker-21"));
    // Copying must also drop the selection, because the selection decides what a right click does.
    // Only without one does the second click paste.
    EXPECT_FALSE(c.hasSelection());
    // The trailing carriage return acts as Enter, so the pasted command runs without a further key
    // press.
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted-$((40+2))\r"));
    waitForPrompt(*p);
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_TRUE(shows(*p, QStringLiteral("pasted-42"))) << screen(*p).toStdString();
}

TEST_F(TerminalWindowTest, WindowMessages) {
    const int w = open(a());
    ASSERT_TRUE(openPage(w, a() + QStringLiteral("_1")));
    // A further tab with the next window-wide number; a given number is kept.
    call(w, "new_terminal", json({{"id", peerA_}}));
    call(w, "new_terminal", json({{"id", peerA_}, {"terminalId", 7}}));
    EXPECT_EQ(keys(w), QStringList({a() + "_1", a() + "_2", a() + "_7"}));
    // A given number moves the counter past it: after 7 the next free number is 8, and the gap
    // from 3 to 6 is not filled.
    EXPECT_EQ(host(w)->nextTerminalId(), 8);
    // A malformed argument fails that call only.
    for (const QString &bad :
         {QStringLiteral("{"), json({{"password", "x"}}), json({{"id", 5}}),
          json({{"id", peerA_}, {"terminalId", "2"}}), json({{"id", peerA_}, {"forceRelay", 1}})}) {
        // The arguments are a cut-off JSON text, an object without an id, an id that is a number,
        // a terminal number given as text and a relay flag given as a number. None of them may add
        // a tab, as the count after the loop shows.
        call(w, "new_terminal", bad);
        EXPECT_TRUE(lastCallFailed_) << bad.toStdString();
    }
    EXPECT_EQ(keys(w).size(), 3);
    // Only the selected tab counts for "active_session".
    call(w, "new_terminal", json({{"id", peerB_}}));
    // This is the other peer's first tab, yet it gets 8, because the numbers run through the
    // window and not per peer.
    EXPECT_EQ(keys(w).last(), b() + "_8");
    // The first peer has three tabs here, but the one just added for the other peer is selected.
    EXPECT_FALSE(call(w, "active_session", a()).toBool());
    EXPECT_TRUE(call(w, "active_session", b()).toBool());
    host(w)->controller().jumpTo(0);
    EXPECT_TRUE(call(w, "active_session", a()).toBool());
    EXPECT_FALSE(call(w, "active_session", QStringLiteral("tw")).toBool());
    // The window's messages are logged without their argument.
    call(w, "new_terminal", json({{"id", peerA_}, {"password", "s3cret-pw"}, {"connToken", "tok-123"}}));
    // The call itself must be in the log; otherwise the two checks for missing secrets would pass
    // on an empty log.
    EXPECT_TRUE(log_->contains(QStringLiteral("[Remote Terminal] call new_terminal from window 0")));
    EXPECT_FALSE(log_->contains(QStringLiteral("s3cret-pw")));
    EXPECT_FALSE(log_->contains(QStringLiteral("tok-123")));
}

TEST_F(TerminalWindowTest, RestoreAddsTheMissingKeptTerminalsInOrder300msApart) {
    const int w = open(a());
    ASSERT_TRUE(openPage(w, a() + QStringLiteral("_1")));
    TerminalTabPage *h = host(w);
    std::vector<qint64> added;
    QElapsedTimer clock;
    clock.start();
    QObject watch; // the recording ends with this test body
    QObject::connect(&h->controller(), &DesktopTabController::stateChanged, &watch, [&] {
        // Records one time per added tab, although the signal also comes for other changes. With
        // one tab, 0 + 1 < 1 is false; at two tabs 1 < 2 records a time, and a further signal at
        // two tabs gives 2 < 2 and is ignored.
        if (int(added.size()) + 1 < h->controller().length()) added.push_back(clock.elapsed());
    });
    // Of the list 3, 1, "x", 2 the number 1 is already open and "x" is no number, so 2 and 3
    // remain and are added in ascending order.
    auto restore = h->restoreSessions(json({{"peer_id", peerA_}, {"persistent_sessions", {3, 1, "x", 2}}}));
    awaitDone(std::move(restore));
    EXPECT_EQ(keys(w), QStringList({a() + "_1", a() + "_2", a() + "_3"}));
    ASSERT_EQ(added.size(), 2u);
    // The bound is below the 300 ms pause to leave room for timer inaccuracy.
    EXPECT_GE(added[1] - added[0], 250);
    h->addNewTerminalForCurrentPeer();
    // Restored numbers count as used, so the next new tab follows 3 with 4.
    EXPECT_EQ(keys(w).last(), a() + "_4");
    // No seed tab for the peer, or no JSON: nothing.
    awaitDone(h->restoreSessions(json({{"peer_id", peerB_}, {"persistent_sessions", {5}}})));
    awaitDone(h->restoreSessions(QStringLiteral("[not json")));
    EXPECT_EQ(keys(w).size(), 4);
    EXPECT_TRUE(log_->contains(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer ") + b()));
    EXPECT_TRUE(log_->contains(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")));
    // Keys and menus.
    EXPECT_EQ(TerminalTabPage::parseTabKey(QStringLiteral("a_b_12")),
              std::make_optional(std::pair(QString("a_b"), 12)));
    EXPECT_FALSE(TerminalTabPage::parseTabKey(QStringLiteral("_12")));
    EXPECT_FALSE(TerminalTabPage::parseTabKey(QStringLiteral("peer_x")));
    EXPECT_EQ(h->tabMenu(QStringLiteral("peer_x")), nullptr);
    // The caller owns the menu, so the test holds it in a smart pointer.
    std::unique_ptr<QWidget> menu(h->tabMenu(a() + "_1"));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (auto *label : menu->findChildren<QLabel *>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("New tab"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Keep terminal sessions on disconnect")))
        << texts.join('|').toStdString();
}

TEST_F(TerminalWindowTest, CloseRules) {
    // With the confirmation off, the closes below run through without waiting for an answer in a
    // dialog.
    awaitDone(core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
    struct Case {
        bool persistent;
        int tabs;
        bool closeAll;
        // How many terminals the peer is told to end, which is what sets a kept terminal apart
        // from a closed one. The tab itself goes in either case.
        int remoteCloses;
    } cases[] = {
        {false, 2, false, 1}, // each closed tab ends its terminal
        {true, 2, false, 1},  // one of several tabs ends its terminal
        {true, 1, false, 0},  // the last tab keeps its terminal
        {false, 2, true, 2},  // all at once without the toggle: all end
        {true, 2, true, 0},   // all at once with the toggle: all stay
    };
    for (const auto &c : cases) {
        // Gives each case a peer of its own, "tw-close-1" and so on, so that the keep option and
        // kept terminals of one case do not reach the next.
        static int n = 0;
        const std::string peer = "tw-close-" + std::to_string(++n);
        addSimPeer(simPeer(peer));
        const QString id = QString::fromStdString(peer);
        const int w = open(id);
        ASSERT_TRUE(openPage(w, id + "_1"));
        if (c.persistent)
            awaitDone(core().sessionToggleOption(page(w, id + "_1")->ffi().sessionId(), "terminal-persistent"));
        // The first tab came with the window, so this adds only the rest: once for two tabs, not
        // at all for one.
        for (int i = 1; i < c.tabs; ++i) host(w)->addNewTerminalForCurrentPeer();
        for (int i = 1; i <= c.tabs; ++i) ASSERT_TRUE(openPage(w, id + "_" + QString::number(i)));
        // Clears the log only after the terminals are open, so that the count below covers the
        // close alone.
        velmora_sim_clear_operation_log();
        if (c.closeAll) {
            auto closed = await(host(w)->handleWindowCloseButton());
            // The result is an optional inside an optional: the outer one is empty if the task did
            // not finish in time. Both kinds of empty become one here, and neither equals true.
            EXPECT_EQ(closed.value.value_or(std::nullopt), std::optional<bool>(true));
        } else {
            awaitDone(host(w)->closeTab(id + "_1"), 8000);
            EXPECT_EQ(keys(w).size(), c.tabs - 1);
        }
        EXPECT_EQ(calls("session_close_terminal"), c.remoteCloses)
            << c.persistent << " tabs " << c.tabs << " all " << c.closeAll;
        // Closes whatever tabs the case left and ends the session. It comes after the count, so
        // its own closes do not disturb the expected number.
        call(w, "onDestroy", QVariant());
        settleUntil([&] { return terminalSessions(id) == 0; });
    }
}

// The close button of a window with one tab asks that tab's question before
// the close: an answer that keeps the tab keeps the window and its tab.
TEST_F(TerminalWindowTest, TheCloseButtonOfALoneTabAsksThatTabFirst) {
    const int w = open(a());
    const QString key = a() + QStringLiteral("_1");
    ASSERT_TRUE(openPage(w, key));
    QStringList asked;
    // The refused close has to come first, since it leaves the tab in place for the second round.
    // The accepted one leaves nothing to ask.
    for (const bool kept : {true, false}) {
        // Stands in for the tab's question. True means the close was cancelled, so the window's
        // answer is the opposite: true here gives false from the close button.
        host(w)->tryShowAuditDialogCloseCancelled = [&asked, kept](QString tab) -> QCoro::Task<bool> {
            asked << tab;
            co_return kept;
        };
        auto closed = await(host(w)->handleWindowCloseButton());
        EXPECT_EQ(closed.value.value_or(std::nullopt), std::optional<bool>(!kept)) << kept;
        EXPECT_EQ(keys(w), kept ? QStringList({key}) : QStringList()) << kept;
    }
    EXPECT_EQ(asked, QStringList({key, key}));
    settleUntil([&] { return terminalSessions(a()) == 0; });
}

TEST_F(TerminalWindowTest, KeptTerminalsComeBackWithTheirOutputAtTheNextConnection) {
    awaitDone(core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
    int w = open(a());
    TerminalPage *one = openPage(w, a() + "_1");
    ASSERT_TRUE(one);
    // Set once through the first tab; the second tab shares the session and so falls under the
    // same setting.
    awaitDone(core().sessionToggleOption(one->ffi().sessionId(), QStringLiteral("terminal-persistent")));
    host(w)->addNewTerminalForCurrentPeer();
    TerminalPage *two = openPage(w, a() + "_2");
    ASSERT_TRUE(two);
    type(*one, QStringLiteral("echo first-$((1+1))"));
    type(*two, QStringLiteral("echo second-$((2+2))"));
    ASSERT_TRUE(shows(*one, QStringLiteral("first-2")));
    ASSERT_TRUE(shows(*two, QStringLiteral("second-4")));
    // The window's close button (through the window's own close flow):
    // both remote terminals stay.
    try {
        windows_->closeWindow(w); // refused at first: the window asks its tab host
    } catch (const std::exception &) {
    }
    // The window is hidden and not destroyed, so its instance and its tab list can still be read
    // below.
    ASSERT_TRUE(settleUntil([&] { return !instance(w).window().isVisible(); }));
    ASSERT_TRUE(settleUntil([&] { return terminalSessions(a()) == 0; }));
    EXPECT_TRUE(keys(w).isEmpty());
    EXPECT_EQ(calls("session_close_terminal"), 0);
    // Connecting again brings both tabs back with what they showed.
    const int closed = w;
    w = open(a());
    // Only the first tab is asked for. The second has to come from the restore that follows the
    // connection, hence the longer wait for both keys.
    one = openPage(w, a() + "_1");
    ASSERT_TRUE(one);
    ASSERT_TRUE(settleUntil(
        [&] {
            return keys(w) == QStringList({a() + "_1", a() + "_2"});
        },
        8000))
        << keys(w).join(',').toStdString();
    two = openPage(w, a() + "_2");
    ASSERT_TRUE(two);
    // Nothing has been typed since reconnecting, so these lines can come only from the terminals
    // that were kept.
    EXPECT_TRUE(shows(*one, QStringLiteral("first-2"))) << screen(*one).toStdString();
    EXPECT_TRUE(shows(*two, QStringLiteral("second-4"))) << screen(*two).toStdString();
    // A window whose tabs were all closed and that gets new tabs (as a
    // reused window does) closes one of two tabs' terminals again.
    (void)closed;
    call(w, "onDestroy", QVariant());
    // The mark for closing all tabs stays set after the window is emptied, and the window's tab
    // host lives on with it.
    ASSERT_TRUE(host(w)->closingAll());
    ASSERT_TRUE(settleUntil([&] { return terminalSessions(a()) == 0; }));
    // The numbers are given so that the keys are known, wherever the window's own counter stands
    // by now.
    call(w, "new_terminal", json({{"id", peerA_}, {"terminalId", 1}}));
    call(w, "new_terminal", json({{"id", peerA_}, {"terminalId", 2}}));
    // A new tab must clear the mark. Were it still set, closing one of the two tabs would be
    // handled as part of closing all, and its terminal could be kept instead of ended.
    EXPECT_FALSE(host(w)->closingAll());
    ASSERT_TRUE(openPage(w, a() + "_1"));
    ASSERT_TRUE(openPage(w, a() + "_2"));
    velmora_sim_clear_operation_log();
    awaitDone(host(w)->closeTab(a() + "_1"), 8000);
    EXPECT_EQ(calls("session_close_terminal"), 1);
}

TEST_F(TerminalWindowTest, TabShortcuts) {
    const int w = open(a());
    ASSERT_TRUE(openPage(w, a() + "_1"));
    TerminalTabPage *h = host(w);
    // Hands the key straight to the tab host, independent of focus. The result tells whether the
    // host used the key; false leaves it to the terminal.
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        return h->handleKeyEvent(e);
    };
    // One tab: closing it by shortcut is left to the terminal.
    EXPECT_FALSE(press(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_EQ(h->controller().length(), 3);
    // The cases run in order, each from the selection the one before left. They start at index 2,
    // the tab added last. The page keys stop at either end without wrapping but still count as
    // handled, while Alt with a number beyond the last tab does not.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool handled;
        int selected;
    } cases[] = {
        {Qt::Key_PageUp, Qt::ControlModifier, true, 1}, {Qt::Key_PageUp, Qt::ControlModifier, true, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, true, 0}, {Qt::Key_PageDown, Qt::ControlModifier, true, 1},
        {Qt::Key_3, Qt::AltModifier, true, 2},          {Qt::Key_PageDown, Qt::ControlModifier, true, 2},
        {Qt::Key_9, Qt::AltModifier, false, 2},         {Qt::Key_1, Qt::AltModifier, true, 0},
        {Qt::Key_T, Qt::ControlModifier, false, 0},     {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(press(c.key, c.mods), c.handled) << QKeySequence(c.key | c.mods).toString().toStdString();
        EXPECT_EQ(h->controller().state().selected, c.selected)
            << QKeySequence(c.key | c.mods).toString().toStdString();
    }
    // Several tabs: the shortcut closes the selected one.
    EXPECT_TRUE(press(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier));
    // The cases end with index 0 selected, so the tab with number 1 is the one that goes.
    EXPECT_TRUE(settleUntil([&] { return keys(w) == QStringList({a() + "_2", a() + "_3"}); }));
}

TEST_F(TerminalWindowTest, PaddingFillsTheHeightWithWholeRows) {
    // The height left over by whole rows is split between top and bottom: 500 / 17 gives 29 rows
    // or 493, and half of the remaining 7 is 3.5. At 34 two rows fit exactly and nothing is left.
    // An unknown or negative cell height, or a height too small for one row, gives the fixed 2.
    struct Case {
        double height;
        std::optional<double> cell;
        double top;
    } cases[] = {{500, 17, 3.5}, {500, std::nullopt, 2}, {0, 17, 2}, {10, 17, 2}, {34, 17, 0}, {500, -1, 2}};
    for (const auto &c : cases) {
        const QMarginsF m = TerminalPage::calculatePadding(c.height, c.cell);
        EXPECT_DOUBLE_EQ(m.top(), c.top) << c.height;
        EXPECT_DOUBLE_EQ(m.bottom(), c.top) << c.height;
        EXPECT_DOUBLE_EQ(m.left(), 5);
    }
}

// OSC 52 writes of the remote program, put on the peer's output by the
// stand-in's hook.
class TerminalClipboardNoticeTest : public TerminalWindowTest {
protected:
    // Opens a terminal, sends two clipboard writes and returns once the notice holds the second.
    // The window id goes out through the parameter. Failure is reported as null for the caller to
    // assert, since ASSERT macros work only in functions that return void.
    TerminalPage *openWithWrites(int &w) {
        // The tests below store Y or N in this option, so an answer from an earlier test must be
        // removed or no notice would be needed.
        awaitDone(core().mainSetLocalOption(QStringLiteral("allow-terminal-clipboard-write"), QString()));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        w = open(a());
        TerminalPage *p = openPage(w, a() + "_1");
        if (!p) return nullptr;
        const std::string sid = p->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
        for (const QByteArray &text : {QByteArray("first text"), QByteArray("second text")}) {
            // The sequence is ESC ] 52, the target c for the clipboard, the text in Base64 and BEL
            // as the end mark.
            const QByteArray osc = "\x1b]52;c;" + text.toBase64() + "\x07";
            EXPECT_TRUE(velmora_sim_terminal_output(sid.c_str(), 1, osc.constData(), osc.size()));
        }
        settleUntil([&] {
            // There is no current notice until the first write arrives, so the pointer is checked
            // before its text is read.
            return host(w)->clipboardNotice().current() &&
                   host(w)->clipboardNotice().current()->text == QStringLiteral("second text");
        });
        return p;
    }
    // Gives null when no notice is shown. The view goes away with the answer, so a button must not
    // be used after that.
    QPushButton *button(int w, const char *name) {
        QWidget *notice = host(w)->clipboardNoticeView();
        return notice ? notice->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
    }
};

TEST_F(TerminalClipboardNoticeTest, TwoBlockedWritesShowOneNoticeAndEnableWritesTheSecond) {
    int w = 0;
    ASSERT_TRUE(openWithWrites(w));
    TerminalTabPage *h = host(w);
    // The second write replaces the content of the notice already shown and does not stack another
    // on top.
    EXPECT_EQ(h->findChildren<QFrame *>(QStringLiteral("terminalClipboardNotice")).size(), 1);
    QPushButton *enable = button(w, "terminalClipboardPositive");
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->text(), QStringLiteral("Enable"));
    EXPECT_EQ(button(w, "terminalClipboardNegative")->text(), QStringLiteral("Decline"));
    // Nothing may reach the clipboard before the user has answered.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QTest::mouseClick(enable, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !h->clipboardNoticeView(); }));
    // Agreeing carries out the write that was held back, and only the latest: "first text" is
    // dropped.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("second text"));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write")), QStringLiteral("Y"));
    EXPECT_FALSE(h->clipboardNotice().isShowing());
}

TEST_F(TerminalClipboardNoticeTest, DeclineStoresNoAndWritesNothing) {
    int w = 0;
    ASSERT_TRUE(openWithWrites(w));
    QPushButton *decline = button(w, "terminalClipboardNegative");
    ASSERT_TRUE(decline);
    QTest::mouseClick(decline, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !host(w)->clipboardNoticeView(); }));
    // The refusal is stored as an explicit N, and the clipboard keeps the text it had before the
    // writes.
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write")), QStringLiteral("N"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

} // namespace
} // namespace velmora::testing
