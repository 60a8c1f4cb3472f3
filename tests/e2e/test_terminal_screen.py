"""The terminal window's screen as a user works with it: a right click copies
the selection and, with nothing selected, pastes the clipboard; a selection
is the desktop's primary selection and a middle click pastes it; a program's
OSC 52 write asks first and lands in the clipboard once allowed; Control+Tab
moves between tabs and types nothing; the title names the peer; and two of
vttest's screen-feature pages come out as they describe themselves. What the
screen holds is read as the view's own copy of its cells gives it: select
all, then the right click's copy."""

import os
import re
import shutil
import time

import harness

STARS = "*" * 80


class TerminalScreen(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("xclip"):
            self.skipTest("xclip is not installed (scripts/deps installs it)")
        self.proc = self.x.start_app(env={"SHELL": "/bin/sh"})
        self.peer_id, self.password = self.x.demo_peer()

    # ---- roads -------------------------------------------------------------

    def open_terminal(self):
        self.x.connect_as("terminal", self.peer_id)
        window = self.x.wait_window(title=f"^{self.peer_id}", what="the terminal window")
        self.x.wait_password_prompt(0)
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_open_terminal"), what="the terminal to open")
        self.window = window
        self.run_line("PS1='$ '; clear")
        harness.wait_until(lambda: self.screen().strip().endswith("$"), what="the shell's prompt")
        return window

    def run_line(self, line):
        self.window.activate()
        self.x.type_text(line)
        self.x.key("Return")

    def peer_folder(self):
        """The simulated peer's folder, where its shell starts."""
        return os.path.join(self.x.home, "sandbox", self.peer_id)

    def centre(self):
        _, _, w, h = self.window.geometry()
        return w // 2, h // 2

    def screen(self):
        """Every line the view holds, as its copy gives them: Control+Shift+A
        selects all, a right click copies it and ends the selection."""
        self.window.activate()
        self.x.key("ctrl+shift+a")
        self.window.click(*self.centre(), button=3)
        return harness.wait_until(lambda: self.x.selection("clipboard"), what="the copied screen")

    def screen_lines(self):
        return self.screen().split("\n")

    def cell_size(self):
        def reported():
            found = re.findall(r"Terminal resized to (\d+)x(\d+) \(pixel: (\d+)x(\d+)\)", self.x.app_log())
            return found[-1] if found else None
        return tuple(int(v) for v in harness.wait_until(reported, what="the view's size"))

    def resize_to_columns(self, columns):
        """Sizes the window so that the view holds exactly that many columns."""
        cols, _, _, _ = self.cell_size()
        _, _, width, height = self.window.geometry()
        # The cell width the view lays out by, from its columns over its width.
        _, _, cell_w, _ = self.cell_size()
        self.x.xdotool("windowsize", str(self.window.id), str(width - (cols - columns) * cell_w), str(height))
        harness.wait_until(lambda: self.cell_size()[0] == columns, what=f"the view to hold {columns} columns")

    # ---- cases -------------------------------------------------------------

    def test_right_click_copies_and_pastes_and_the_middle_button_pastes_the_selection(self):
        self.open_terminal()
        self.assertNotIn("_", self.window.title().split(" - ")[0], "the title names the peer, not a tab key")
        self.assertTrue(self.window.title().startswith(self.peer_id + " - "), self.window.title())

        self.run_line("echo copy-$((6*7))")
        harness.wait_until(lambda: "copy-42" in self.screen_lines(), what="the command's output")
        # The selection of all went to the primary selection as well.
        self.window.activate()
        self.x.key("ctrl+shift+a")
        harness.wait_until(lambda: "copy-42" in self.x.selection("primary").split("\n"),
                           what="the selection as the primary selection")
        self.window.click(*self.centre(), button=3)  # copies, ends the selection

        # Nothing selected: the right click pastes what another program holds.
        # The shell works in the peer's folder.
        pasted = os.path.join(self.peer_folder(), "pasted-by-right-click")
        self.x.set_selection("touch pasted-by-right-click")
        self.window.click(*self.centre(), button=3)
        self.x.key("Return")
        harness.wait_until(lambda: os.path.exists(pasted), what="the pasted command to run")

        # The middle button pastes the primary selection.
        middle = os.path.join(self.peer_folder(), "pasted-by-middle-click")
        self.x.set_selection("touch pasted-by-middle-click", which="primary")
        self.window.click(*self.centre(), button=2)
        self.x.key("Return")
        harness.wait_until(lambda: os.path.exists(middle), what="the middle click's paste to run")

    def test_an_osc52_write_asks_first_then_reaches_the_clipboard(self):
        self.open_terminal()
        self.x.set_selection("before")
        before = self.window.screenshot()
        # A program asks to put "e2e-osc" (base64) into the clipboard.
        self.run_line(r"printf '\033]52;c;ZTJlLW9zYw==\a'")
        _, _, w, _ = self.window.geometry()
        # The notice over the top of the page, with its buttons at its right end.
        top = (0, 40, w, 120)

        def notice_shown():
            return harness.images_differ(self.window.screenshot().crop(top), before.crop(top)) > 0.01
        harness.wait_until(notice_shown, what="the clipboard notice")
        self.assertEqual(self.x.selection("clipboard"), "before", "nothing is written before the user allows it")
        self.x.save_screenshot("osc52-notice")
        enable = self.notice_button(positive=True)
        self.window.click(*enable)
        harness.wait_until(lambda: self.x.selection("clipboard") == "e2e-osc", what="the write to reach the clipboard")
        harness.wait_until(lambda: not notice_shown(), what="the notice to close")

    def notice_button(self, positive):
        """The centre of the notice's Enable (positive) or Decline button, in
        window coordinates: the notice is at most 560 wide, centred, 44 below
        the page's top; its two buttons stand at its right end."""
        _, _, w, _ = self.window.geometry()
        width = max(min(w - 24, 560), 200)
        right = (w + width) // 2 - 12
        # Found by their faces in the notice's row: the last two blocks of text.
        shot = self.window.screenshot().convert("RGB")
        px = shot.load()
        row = None
        for y in range(44, 120):
            if any(px[x, y] != px[right - 2, 46] for x in range(right - 200, right)):
                row = y
                break
        y = (row or 60) + 12
        return (right - 40, y) if positive else (right - 130, y)

    def test_control_tab_moves_between_tabs_and_types_nothing(self):
        self.open_terminal()
        self.x.key("ctrl+shift+t")
        harness.wait_until(lambda: len(self.x.sim_ops("session_open_terminal")) == 2, what="a second terminal")
        self.run_line("PS1='$ '")

        def typed_into(word):
            """The terminals the keys of a command went to; its output line
            shows only when nothing else was typed before it."""
            sent = len(self.x.sim_ops("session_send_terminal_input"))
            self.run_line(f"echo {word}")
            harness.wait_until(lambda: word in self.screen_lines(), what=f"{word!r} on its own line")
            return {e["args"]["terminalId"] for e in self.x.sim_ops("session_send_terminal_input")[sent:]}

        # The new tab is selected; Control+Shift+Tab goes back to the first.
        self.window.activate()
        self.x.key("ctrl+shift+Tab")
        self.assertEqual(typed_into("in-first"), {1})
        self.x.key("ctrl+Tab")
        self.assertEqual(typed_into("in-second"), {2})

    def test_two_screen_feature_pages_of_vttest(self):
        if not shutil.which("vttest"):
            self.skipTest("vttest is not installed (scripts/deps installs it)")
        self.open_terminal()
        # The pages are laid out for 80 columns.
        self.resize_to_columns(80)
        self.run_line("TERM=vt100 vttest")
        harness.wait_until(lambda: any("Enter choice number" in line for line in self.screen_lines()),
                           what="vttest's menu")
        self.run_line("2")

        # Wrap-around: three lines of 80 stars, nothing between them, then its words.
        def wrap_page():
            lines = self.screen_lines()
            for i in range(len(lines) - 4):
                if lines[i:i + 3] == [STARS] * 3 and lines[i + 3] == "" and \
                        lines[i + 4].startswith("This should be three identical lines of *'s"):
                    return lines[i:]
            return None
        page = harness.wait_until(wrap_page, what="the wrap-around page")
        self.assertIn("(Test of WRAP AROUND mode setting.)", page)

        # Tabs: two equal lines of stars at every sixth column from the seventh.
        self.x.key("Return")
        tabs = "      " + "     ".join(["*"] * 13)

        def tab_page():
            lines = self.screen_lines()
            for i in range(len(lines) - 3):
                if lines[i].startswith("Test of TAB setting/resetting."):
                    return lines[i - 3:i + 2]
            return None
        page = harness.wait_until(tab_page, what="the tab page")
        self.assertEqual(page[0].rstrip(), tabs)
        self.assertEqual(page[1].rstrip(), tabs)
        self.assertEqual(page[2], "")
        self.assertEqual(page[4], "should look the same. Push <RETURN>")
        self.assertIsNone(self.proc.poll(), "velmora is still running")


if __name__ == "__main__":
    harness.main()
