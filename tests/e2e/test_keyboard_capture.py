"""The remote window holds the keyboard while the user works in the
session: Tab, Shift+Tab and Ctrl+Tab reach the peer and leave the focus on
the view; activating another window lets go and releases what was held."""

import time

import harness


class KeyboardCapture(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()
        self.window = self.log_in()

    def log_in(self):
        window = self.x.log_in_remote(self.peer_id, self.password)
        time.sleep(0.5)
        return window

    def keys_since(self, before):
        return [e["args"] for e in self.x.sim_ops("session_handle_ui_key_event")[before:]]

    def wait_keys(self, before, count, what):
        return harness.wait_until(lambda: (lambda k: k if len(k) >= count else None)(self.keys_since(before)),
                                  what=what)

    def test_tab_shift_tab_and_ctrl_tab_reach_the_peer_and_the_focus_stays_on_the_view(self):
        self.window.click(640, 400)  # the page takes the keyboard
        time.sleep(0.3)
        before = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.key("Tab")
        self.x.key("shift+Tab")
        self.x.key("ctrl+Tab")
        # Tab; Shift, Tab; Ctrl, Tab: each pressed and released at the peer.
        events = self.wait_keys(before, 10, "the three Tabs at the peer")
        downs = [e for e in events if e.get("downOrUp") is True]
        ups = [e for e in events if e.get("downOrUp") is False]
        self.assertEqual(len(downs), 5, events)
        self.assertEqual(len(ups), 5, events)
        tab, shift, ctrl = 43, 225, 224  # their keyboard usages
        self.assertEqual([e.get("usbHid") for e in downs], [tab, shift, tab, ctrl, tab], downs)

        # The focus stayed on the view: the next key goes to the peer too.
        after_tabs = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.key("k")
        events = self.wait_keys(after_tabs, 2, "k at the peer after the Tabs")
        self.assertEqual(events[0].get("character"), "k", events)
        self.assertIsNone(self.proc.poll())

    def test_activating_another_window_releases_a_held_key_and_button_on_the_peer(self):
        self.window.click(640, 400)
        time.sleep(0.3)
        keys_before = len(self.x.sim_ops("session_handle_ui_key_event"))
        mouse_before = len(self.x.sim_ops("session_send_mouse"))
        self.x.xdotool("keydown", "a")
        self.wait_keys(keys_before, 1, "a pressed at the peer")
        self.x.xdotool("mousedown", "1")

        def left_down():
            for e in self.x.sim_ops("session_send_mouse")[mouse_before:]:
                if '"type":"down"' in e["args"].get("msg", "").replace(" ", ""):
                    return True
            return None

        harness.wait_until(left_down, what="the left button down at the peer")
        pressed = len(self.x.sim_ops("session_handle_ui_key_event"))
        mouse_pressed = len(self.x.sim_ops("session_send_mouse"))
        self.x.main_window.activate()

        def released():
            keys = [e for e in self.keys_since(pressed) if e.get("downOrUp") is False]
            ups = [e for e in self.x.sim_ops("session_send_mouse")[mouse_pressed:]
                   if '"type":"up"' in e["args"].get("msg", "").replace(" ", "")]
            return (keys, ups) if keys and ups else None

        keys, ups = harness.wait_until(released, what="a and the left button released at the peer")
        self.assertTrue(any(k.get("character", "") in ("", "a") for k in keys), keys)
        self.assertIn("left", ups[0]["args"].get("msg", ""), ups)
        # The real key and button come up elsewhere now; nothing more reaches the peer.
        settled = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.xdotool("keyup", "a")
        self.x.xdotool("mouseup", "1")
        time.sleep(0.5)
        self.assertEqual(self.keys_since(settled), [], "the release of a key let go of reaches nobody")
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    harness.main()
