"""The peer browser under the connection box, as a user meets it: the peer
of a first connection comes up in Recent with its online dot, the tab bar
can be thinned and rearranged by hand and stays so across a restart, a
double click on a card connects again and the card's menu deletes it."""

import json
import os
import time

import harness

# The tab bar below the portal's compact connection form, relative to the
# window: its tabs sit side by side from the page's left margin, one pitch apart.
TAB_Y = 184
TAB_X = [46 + 35 * slot for slot in range(5)]
BAR_BOX = (20, TAB_Y - 14, 200, TAB_Y + 16)
# The cards below the bar.
CARDS_TOP = TAB_Y + 20
# The online dot is plain green; the offline one is orange.
GREEN = (0x00, 0xFF, 0x00)
RED = (0xFF, 0x00, 0x00)


class PeerBrowserRoads(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()

    # ---- steps ---------------------------------------------------------

    def connect_once(self):
        """A whole session with the demo peer, ended from its toolbar."""
        window = self.x.log_in_remote(self.peer_id, self.password)
        self.end_session(window)

    def end_session(self, window):
        closes = len(self.x.sim_ops("session_close"))
        button = self.x.toolbar_disconnect_button(window)
        window.click(*button)
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) > closes, what="the session to close")
        harness.wait_until(lambda: not self.x.remote_windows(), what="the remote window to close")
        self.x.main_window.activate()

    def online_dot(self):
        """Where the green dot of a card shows on the home page, or None."""
        return harness.centre_of(self.x.main_window.screenshot(), GREEN, top=CARDS_TOP)

    def ui_option(self, key):
        path = os.path.join(self.x.home, "local-ui-options.json")
        try:
            with open(path) as f:
                return json.load(f).get(key, "")
        except (OSError, ValueError):
            return ""

    def drag_tab(self, slot, to_x):
        """Presses a tab and lets it go at to_x, moving as a hand does."""
        wx, wy, _, _ = self.x.main_window.geometry()
        start = TAB_X[slot]
        self.x.move_pointer(wx + start, wy + TAB_Y)
        self.x.xdotool("mousedown", "1")
        for step in range(1, 9):
            self.x.move_pointer(wx + start + (to_x - start) * step // 8, wy + TAB_Y)
            time.sleep(0.05)
        self.x.xdotool("mouseup", "1")

    def bar(self):
        return self.x.main_window.screenshot().crop(BAR_BOX)

    # ---- cases ---------------------------------------------------------

    def test_a_first_connection_shows_in_recent_and_the_bar_survives_a_restart(self):
        self.connect_once()
        harness.wait_until(self.online_dot, what="the demo peer's card with a green dot in Recent")
        first_bar = self.bar()

        # The visibility menu of the bar: its third entry is Discovered.
        self.x.main_window.click(TAB_X[0], TAB_Y, button=3)
        time.sleep(0.7)  # the menu opens at the pointer
        self.x.key("Down", "Down", "Down", "Return")
        harness.wait_until(lambda: self.ui_option("peer-tab-visible") == "[true,true,false,true,true]",
                           what="Discovered hidden")
        self.x.key("Escape")  # the menu may stay open for more choices

        # Recent, dragged past the address book (the third tab shown now),
        # lands behind it: the hidden Discovered keeps its place before it.
        self.drag_tab(0, TAB_X[2] + 10)
        harness.wait_until(lambda: self.ui_option("peer-tab-order") == "[1,2,3,0,4]", what="the new order stored")
        # Favorites, now first, becomes the current tab.
        self.x.main_window.click(TAB_X[0], TAB_Y)
        harness.wait_until(lambda: self.ui_option("peer-tab-index") == "1", what="Favorites current")
        time.sleep(0.5)
        bar = self.bar()
        self.assertGreater(harness.images_differ(first_bar, bar), 0.01, "the bar changed")
        self.x.save_screenshot("bar-before-restart", bar)

        self.x.main_window.close()
        self.assertExits(self.proc)
        self.proc = self.x.start_app()
        harness.wait_until(lambda: harness.images_differ(self.bar(), bar) < 0.002, timeout=10,
                           what="the same bar after the restart (order, hidden tab, current tab)")
        self.assertEqual(self.ui_option("peer-tab-order"), "[1,2,3,0,4]")

    def test_a_double_click_connects_and_delete_removes_the_card(self):
        self.connect_once()
        dot = harness.wait_until(self.online_dot, what="the demo peer's card in Recent")
        card = (dot[0] + 40, dot[1] + 10)  # on its name, clear of the menu button

        # A double click on the card opens the peer again.
        starts = len(self.x.sim_ops("session_start"))
        asked = len(self.x.sim_ops("session_get_remember"))
        wx, wy, _, _ = self.x.main_window.geometry()
        self.x.move_pointer(wx + card[0], wy + card[1])
        self.x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        window = self.x.wait_remote_window(self.peer_id)
        harness.wait_until(lambda: len(self.x.sim_ops("session_start")) > starts, what="a new session")
        # The password was not kept, so the prompt asks for it.
        harness.wait_until(lambda: len(self.x.sim_ops("session_get_remember")) > asked, what="the password prompt")
        time.sleep(0.5)  # the prompt's field takes the focus a moment after it is shown
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.sim_ops("session_login")) >= 2, what="the second log-in")
        window.activate()
        self.end_session(window)

        # The card's menu (a secondary click anywhere on it), "Delete" in red.
        self.x.main_window.click(*card, button=3)
        delete = harness.wait_until(lambda: harness.centre_of(self.x.main_window.screenshot(), RED, least=20),
                                    what="the menu's red Delete entry")
        self.x.main_window.click(*delete)
        time.sleep(0.7)  # the confirmation comes up
        removed = len(self.x.core_ops("main_remove_peer"))
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.core_ops("main_remove_peer")) > removed, what="the peer removed")
        harness.wait_until(lambda: self.online_dot() is None, what="the card to go from Recent")
        ops = self.x.core_ops("main_remove_peer", "main_load_recent_peers")
        last_remove = len(ops) - 1 - ops[::-1].index("main_remove_peer")
        self.assertIn("main_load_recent_peers", ops[last_remove:], f"the list reloads after the removal: {ops}")
        time.sleep(0.5)
        self.assertIsNone(self.online_dot(), "the card stays gone from the reloaded list")
        self.assertIsNone(self.proc.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


if __name__ == "__main__":
    harness.main()
