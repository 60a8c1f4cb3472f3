"""A terminal as a user opens one: the peer's id, the connection-kind menu,
"Terminal (beta)", the password in the window's prompt, a command typed into
the shell and its output on the screen; a second tab by the shortcut on the
same connection; `exit` closes the tabs and the last one the window."""

import os
import re
import time

import harness


class TerminalRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app(env={"SHELL": "/bin/sh"})
        self.peer_id, self.password = self.x.demo_peer()

    def open_terminal(self):
        self.x.connect_as("terminal", self.peer_id)
        return self.x.wait_window(title=f"^{self.peer_id}", what="the terminal window")

    def cell_size(self):
        """Cell width and height the view reported after its layout."""
        def reported():
            found = re.findall(r"Terminal resized to \d+x\d+ \(pixel: (\d+)x(\d+)\)", self.x.app_log())
            return found[-1] if found else None
        w, h = harness.wait_until(reported, what="the view's size")
        return int(w), int(h)

    def shows_below(self, window, word, offset_cols):
        """Whether the first row's cells at offset_cols show the same glyphs
        as the second row's first cells: "> echo WORD" above "WORD"."""
        cw, ch = self.cell_size()
        shot = window.screenshot().convert("RGB")
        n = len(word)
        for y0 in range(20, 90):
            for x0 in range(0, 16):
                above = shot.crop((x0 + offset_cols * cw, y0, x0 + (offset_cols + n) * cw, y0 + ch))
                below = shot.crop((x0, y0 + ch, x0 + n * cw, y0 + 2 * ch))
                colours = above.getcolors(4096)
                if colours is not None and len(colours) < 3:
                    continue  # blank cells match anything blank
                if harness.images_differ(above, below) == 0.0:
                    return True
        return False

    def test_password_prompt_command_output_second_tab_and_exit(self):
        window = self.open_terminal()
        self.x.wait_password_prompt(0)
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_login"), what="the session to log in")
        harness.wait_until(lambda: self.x.sim_ops("session_open_terminal"), what="the terminal to open")
        time.sleep(1.0)
        # The prompt's keys stayed in the prompt.
        self.assertEqual(self.x.sim_ops("session_send_terminal_input"), [])

        self.x.type_text("PS1='> '; clear")
        self.x.key("Return")
        time.sleep(0.5)
        self.x.type_text("echo hello")
        self.x.key("Return")
        harness.wait_until(lambda: self.shows_below(window, "hello", len("> echo ")), timeout=10,
                           what='"hello" under the typed command')

        # A second tab on the same connection.
        self.x.key("ctrl+shift+t")
        harness.wait_until(lambda: len(self.x.sim_ops("session_open_terminal")) == 2, what="a second terminal")
        sessions = {e["args"].get("sessionId") for e in self.x.sim_ops("session_open_terminal")}
        self.assertEqual(len(sessions), 1, f"both tabs share one session: {sessions}")
        time.sleep(1.0)

        # exit in each tab: the tab goes, then the window.
        self.x.type_text("exit")
        self.x.key("Return")
        time.sleep(1.0)
        self.assertTrue(window.exists(), "one tab is left")
        self.x.type_text("exit")
        self.x.key("Return")
        harness.wait_until(lambda: not self.x.windows(title=f"^{self.peer_id}"), what="the window to close")
        self.assertIsNone(self.proc.poll(), "the application goes on with its main window")

    def test_the_shell_is_confined_to_the_peers_sandbox(self):
        self.open_terminal()
        self.x.wait_password_prompt(0)
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_open_terminal"), what="the terminal to open")
        sandbox = os.path.join(self.x.home, "sandbox", self.peer_id)
        probe = os.path.join(sandbox, "probe.txt")
        outside = os.path.join(self.x.home, "sim-peers.json")
        # Each probe writes one line into the sandbox, which this side reads.
        self.x.type_text(f"(pwd; echo home=$HOME; ls /root/ | wc -l; cat {outside} >/dev/null 2>&1; echo state=$?; "
                         f"touch /usr/probe 2>/dev/null; echo system=$?; echo end) > probe.txt 2>&1")
        self.x.key("Return")

        def lines():
            try:
                with open(probe) as f:
                    got = f.read().split()
            except OSError:
                return None
            return got if got and got[-1] == "end" else None
        got = harness.wait_until(lines, what="the probes' answers in the sandbox")
        self.assertEqual(got[0], sandbox, "the working folder is the sandbox")
        self.assertEqual(got[1], "home=" + sandbox)
        self.assertEqual(got[2], "0", "the machine's /root is empty in there")
        self.assertEqual(got[3], "state=1", "the app's own files are out of reach")
        self.assertEqual(got[4], "system=1", "the system is read-only")

    def test_without_bubblewrap_the_terminal_says_why(self):
        # A PATH without bwrap for the app (and so its core).
        bare = os.path.join(self.x.tmp, "bin-without-bwrap")
        os.makedirs(bare, exist_ok=True)
        self.proc.terminate()
        self.x.wait_exit(self.proc)
        self.proc = self.x.start_app(env={"SHELL": "/bin/sh", "PATH": bare + ":/nonexistent"})
        self.open_terminal()
        self.x.wait_password_prompt(0)
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: "needs bubblewrap" in self.x.app_log(), what="the reason in the log")


if __name__ == "__main__":
    harness.main()
