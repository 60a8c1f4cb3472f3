// A main window and the terminal windows it opens, as instances of one
// process, against the stand-in core's simulated peers and their real shells.
#pragma once

#include "desktop/screen/desktop_terminal_screen.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/terminal/terminal_connection_manager.h"
#include "desktop/terminal/terminal_mouse_interaction.h"
#include "desktop/terminal/terminal_page.h"
#include "desktop/terminal/terminal_tab_page.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/terminal_model.h"
#include "models/velmora_terminal.h"
#include "support/operation_log.h"
#include "support/sub_window_fixture.h"
#include "utils/multi_window_manager.h"

#include <QTest>

#include <cstdlib>
#include <memory>

namespace velmora::testing {

class TerminalWindowTest : public LoggedSubWindowTest {
protected:
    TerminalWindowTest() : LoggedSubWindowTest("tw") {}
    void SetUp() override {
        ::setenv("SHELL", "/bin/sh", 1);
        LoggedSubWindowTest::SetUp();
    }
    bool sessionsClosed() override { return terminalSessions(a()) == 0 && terminalSessions(b()) == 0; }

    size_t terminalSessions(const QString &peer) { return core().peerGetSessionsCount(peer, 4); }

    // Asks the main window to open (or reuse) a terminal of the peer.
    int open(const QString &peer) {
        const int id = openedWindow(main_->multiWindowManager().openSession({.id = peer, .kind = ConnType::terminal}));
        settleUntil([&] { return host(id) != nullptr; });
        return id;
    }
    TerminalTabPage *host(int windowId) { return tabPageOf<DesktopTerminalScreen>(windowId); }
    QStringList keys(int windowId) { return tabKeysOf(host(windowId)); }
    TerminalPage *page(int windowId, const QString &key) {
        auto *h = host(windowId);
        return h ? h->pageOf(key) : nullptr;
    }
    // Waits until the tab's remote terminal is open.
    TerminalPage *openPage(int windowId, const QString &key) {
        TerminalPage *p = nullptr;
        settleUntil([&] {
            p = page(windowId, key);
            return p && p->terminalModel().isOpened() && p->terminalModel().viewReady();
        });
        return p;
    }
    static QString screen(TerminalPage &p) {
        VelmoraTerminal &t = p.terminalModel().terminal();
        QStringList lines;
        for (int line = 0; line < t.totalLines(); ++line) lines << t.bufferLineText(line);
        return lines.join(QLatin1Char('\n'));
    }
    // Until the shell shows its prompt: what is typed before would be echoed
    // ahead of it, and the prompt would then stand before the output.
    static void waitForPrompt(TerminalPage &p) {
        settleUntil([&] {
            const QStringList lines = screen(p).split(QLatin1Char('\n'));
            for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
                const QString l = it->trimmed();
                if (!l.isEmpty()) return l == QLatin1String("#") || l == QLatin1String("$");
            }
            return false;
        });
    }
    // Types into the tab's view as the keyboard does, once the shell asks.
    static void type(TerminalPage &p, const QString &text) {
        waitForPrompt(p);
        QTest::keyClicks(p.view(), text);
        QTest::keyClick(p.view(), Qt::Key_Return);
    }
    static bool shows(TerminalPage &p, const QString &line, int timeoutMs = 8000) {
        return settleUntil([&] { return screen(p).split(QLatin1Char('\n')).contains(line); }, timeoutMs);
    }
    // Calls of an operation for the session of a peer's terminals.
    static int calls(const std::string &op) { return int(loggedCalls(op).size()); }
};

} // namespace velmora::testing
