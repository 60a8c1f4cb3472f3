"""The toolbar's keyboard menu as a user drives it: its recovery entry takes
the keyboard back for the peer, so that the next key typed reaches it."""

import time

import harness

ROW = 32                           # the height of a menu entry
MENU_PADDING_TOP = 14


class KeyboardMenu(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()

    def log_in(self):
        return self.x.log_in_remote(self.peer_id, self.password)

    def open_menu(self, window):
        """Clicks the keyboard menu: left of the disconnect button by the 12 px
        gap, a divider and half of the two labelled buttons (56 px each).
        Answers the menu's top-left corner in the window."""
        corner = self.x.open_toolbar_menu(window, 28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 11 + 28)
        if corner is None:
            self.fail("the keyboard menu opened")
        return corner

    def keys_since(self, before):
        return [e["args"] for e in self.x.sim_ops("session_handle_ui_key_event")[before:]]

    def test_the_recovery_entry_takes_the_keyboard_back_for_the_peer(self):
        window = self.log_in()
        # The pointer rests on the toolbar, off the picture.
        self.open_menu(window)
        self.x.key("Escape")
        time.sleep(0.5)
        # Another window takes the keyboard; back on the remote window with
        # the pointer off the picture, the peer gets no keys.
        self.x.main_window.activate()
        time.sleep(0.5)
        window.activate()
        time.sleep(0.5)
        before = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.key("j")
        time.sleep(1.0)
        self.assertEqual(self.keys_since(before), [], "the keyboard is lost for the peer")
        left, top = self.open_menu(window)
        # The recovery entry comes first.
        window.click(left + 60, top + MENU_PADDING_TOP + ROW // 2)
        time.sleep(1.0)
        before = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.key("k")
        events = harness.wait_until(lambda: (lambda k: k if len(k) >= 2 else None)(self.keys_since(before)),
                                    what="k at the peer after the recovery")
        self.assertEqual([(e.get("character"), e.get("downOrUp")) for e in events][:1], [("k", True)], events)
        self.assertEqual([e.get("downOrUp") for e in events], [True, False], events)


if __name__ == "__main__":
    harness.main()
