"""The direct connection as a new user takes it: an id typed on the home
page, Return, the password, Return, and the remote picture; keys reach the
peer; Escape on the prompt and closing a window of several tabs."""

import time

import harness

SECOND_PEER = {"id": "123456789", "password": "second-pw",
               "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}


class DirectRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()

    # ---- steps ---------------------------------------------------------

    def picture(self, window):
        """The remote picture below the tab bar."""
        _, _, width, height = window.geometry()
        return window.screenshot().crop((0, 40, width, height))

    def log_in(self, peer_id, password):
        window = self.x.open_password_prompt(peer_id)
        self.x.type_text(password)
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_login"), what="the session to log in")
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        return window

    # ---- cases ---------------------------------------------------------

    def test_id_return_password_return_shows_a_moving_picture(self):
        window = self.log_in(self.peer_id, self.password)
        logins = self.x.sim_ops("session_login")
        self.assertEqual(len(logins), 1, "Return submits the prompt exactly once")
        self.assertEqual(logins[0]["args"].get("password"), "***", "the password reached the core (masked in the log)")

        first = harness.wait_until(lambda: self._not_black(self.picture(window)), what="a picture that is not black")
        harness.wait_until(lambda: harness.images_differ(first, self.picture(window)) > 0.0001, timeout=10,
                           what="the picture to move")
        self.assertTrue(self.proc.poll() is None)

    def test_a_typed_key_reaches_the_peer(self):
        window = self.log_in(self.peer_id, self.password)
        window.click(640, 400)  # the page takes the keyboard
        before = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.key("k")
        def pressed_and_released():
            got = [e["args"] for e in self.x.sim_ops("session_handle_ui_key_event")[before:]]
            return got if got and got[-1].get("downOrUp") is False else None

        events = harness.wait_until(pressed_and_released, what="the key k pressed and released at the peer")
        self.assertEqual([(e.get("character"), e.get("downOrUp")) for e in events][:1], [("k", True)], events)
        self.assertEqual([e.get("downOrUp") for e in events], [True, False], f"one press and one release: {events}")

    def test_return_of_the_prompt_does_not_reach_the_peer(self):
        self.log_in(self.peer_id, self.password)
        time.sleep(0.5)
        keys = [e["args"] for e in self.x.sim_ops("session_handle_ui_key_event")]
        self.assertEqual(keys, [], "the keys typed into the prompt stay in the prompt")

    def test_escape_on_the_prompt_closes_the_tab(self):
        window = self.x.open_password_prompt(self.peer_id)
        self.x.key("Escape")
        harness.wait_until(lambda: not window.exists() or not self.x.remote_windows(),
                           what="the remote window to go with its only tab")
        harness.wait_until(lambda: self.x.sim_ops("session_close"), what="the session to close in the core")
        self.assertIsNone(self.proc.poll(), "the app keeps running with its main window")
        self.assertTrue(self.x.windows(pid=self.proc.pid), "the main window stays")

    def test_closing_a_background_tab_keeps_the_tab_in_front(self):
        peers = ["111111111", "222222222", "333333333"]
        # Without a host name the tabs read the bare ids, at the places below.
        for p in peers:
            self.x.add_sim_peer({"id": p, "password": "", "hostname": "",
                                 "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]})
        for p in peers:
            self.x.connect(p)
            self.x.wait_remote_window(p)
        window = self.x.remote_windows()[0]
        window.activate()
        # The tabs sit side by side at the top of the frameless window; each
        # face carries its 18 px connection badge.
        tab_y, tab_x = 14, {"111111111": 69, "222222222": 242, "333333333": 403}
        window.click(tab_x["222222222"], tab_y)
        harness.wait_until(lambda: window.title().startswith("222222222"), what="the middle tab in front")
        window.click(tab_x["333333333"], tab_y)
        harness.wait_until(lambda: window.title().startswith("333333333"), what="the last tab in front")
        window.click(tab_x["111111111"], tab_y)
        harness.wait_until(lambda: window.title().startswith("111111111"), what="the first tab in front")
        window.click(tab_x["222222222"], tab_y)
        harness.wait_until(lambda: window.title().startswith("222222222"), what="the middle tab in front again")

        closes = len(self.x.sim_ops("session_close"))
        window.click(tab_x["333333333"] + 77, tab_y)  # the close mark of the last tab, behind the front one
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) > closes, what="the last tab's session to close")
        time.sleep(0.5)
        self.assertTrue(window.title().startswith("222222222"), f"the front tab stays in front: {window.title()}")

    def test_a_prompt_keeps_the_keyboard_when_its_tab_comes_back_to_the_front(self):
        self.x.add_sim_peer(SECOND_PEER)
        self.x.open_password_prompt(SECOND_PEER["id"])
        window = self.x.open_password_prompt(self.peer_id)
        window.activate()
        # The tabs sit side by side at the top of the frameless window.
        tab_y, tab_x = 14, {SECOND_PEER["id"]: 57, self.peer_id: 207}
        window.click(tab_x[SECOND_PEER["id"]], tab_y)
        harness.wait_until(lambda: window.title().startswith(SECOND_PEER["id"]), what="the first tab in front")
        window.click(tab_x[self.peer_id], tab_y)
        harness.wait_until(lambda: window.title().startswith(self.peer_id), what="the second tab in front again")
        time.sleep(0.5)
        self.x.type_text(self.password)
        self.x.key("Return")
        logins = harness.wait_until(lambda: self.x.sim_ops("session_login"), what="the prompt to log in")
        self.assertEqual(len(logins), 1, logins)
        self.assertEqual(self.x.sim_ops("session_handle_ui_key_event"), [], "no typed key went to a peer")

    def test_closing_a_window_of_two_tabs_asks_then_ends_cleanly(self):
        self.x.add_sim_peer(SECOND_PEER)
        window = self.x.open_password_prompt(self.peer_id)
        self.x.open_password_prompt(SECOND_PEER["id"])
        harness.wait_until(lambda: len(self.x.remote_windows()) == 1, what="one remote window")
        window = self.x.remote_windows()[0]
        self.assertEqual(len(self.x.sim_ops("session_start")), 2, "two sessions, as two tabs of one window")

        window.activate()
        window.close()
        time.sleep(1.0)  # "Disconnect all devices?" comes up
        self.x.key("Escape")  # Escape is Cancel: nothing closes
        time.sleep(1.0)
        self.assertTrue(window.exists(), "Cancel keeps the window")
        self.assertEqual(self.x.sim_ops("session_close"), [], "and both sessions")

        window.close()
        time.sleep(1.0)
        self.assertTrue(window.exists(), "the window waits for the answer")
        self.x.key("Return")  # Enter is OK
        harness.wait_until(lambda: not self.x.remote_windows(), what="the remote window to close")
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) >= 2, what="both sessions to close")
        time.sleep(0.5)
        self.assertIsNone(self.proc.poll(), f"velmora died: {self.x.app_log()[-2000:]}")

        self.x.main_window.close()
        self.assertExits(self.proc)

    @staticmethod
    def _not_black(image):
        extrema = image.convert("L").getextrema()
        return image if extrema[1] > 64 else None


class DroppedPeerBoxes(harness.VelmoraTestCase):
    """A dropped peer in the edition that shows the core's connection errors
    as boxes (the default edition reconnects by itself instead)."""

    def setUp(self):
        super().setUp()
        self.x.box_edition()
        self.proc = self.x.start_app()
        self.x.demo_peer()

    def test_a_dropped_peer_is_retried_and_ok_on_its_box_closes_the_tab(self):
        dropping = {"id": "222333444", "password": "", "disconnect_after_seconds": 2,
                    "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}
        self.x.add_sim_peer(dropping)
        self.x.connect(dropping["id"])
        window = self.x.wait_remote_window(dropping["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        # The "Connection Error" box counts down and reconnects by itself;
        # the picture comes back.
        harness.wait_until(lambda: self.x.sim_ops("session_reconnect"), what="the timed retry after the drop")
        frames = len(self.x.sim_ops("session_next_rgba"))
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > frames + 5,
                           what="the picture after the retry")
        # The peer keeps dropping; Return is OK on its box (and nothing on
        # "Connecting..." between the boxes), which closes the tab.
        window.activate()
        deadline = time.time() + 20
        while self.x.remote_windows() and time.time() < deadline:
            self.x.key("Return")
            time.sleep(0.4)
        harness.wait_until(lambda: not self.x.remote_windows(), what="the dead tab and its window to close")
        self.assertIsNone(self.proc.poll())

    def test_escape_puts_the_connection_error_box_away_and_keeps_the_tab(self):
        offline = {"id": "222333445", "password": "", "offline": True,
                   "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}
        self.x.add_sim_peer(offline)
        self.x.connect(offline["id"])
        window = self.x.wait_remote_window(offline["id"])
        window.activate()
        _, _, width, height = window.geometry()
        page = (0, 40, width, height)

        last = [None]

        def settled():
            """The page once two looks 0.3 s apart agree and a box is on it."""
            shot = window.screenshot().crop(page)
            before, last[0] = last[0], shot
            centre = shot.crop((shot.width // 2 - 150, shot.height // 2 - 60, shot.width // 2 + 150,
                                shot.height // 2 + 60))
            boxed = (centre.getcolors(4096) or [0] * 4096).__len__() > 4
            return shot if before is not None and boxed and harness.images_differ(before, shot) == 0.0 else None
        with_box = harness.wait_until(settled, interval=0.3, what="the Connection Error box to settle")
        self.x.save_screenshot("connection-error-box", window.screenshot())
        self.x.key("Escape")
        harness.wait_until(lambda: harness.images_differ(with_box, window.screenshot().crop(page)) > 0.02,
                           what="Escape to put the box away")
        self.assertTrue(window.exists(), "the tab and its window stay")
        self.assertEqual(self.x.sim_ops("session_close"), [], "Escape closes no session")


if __name__ == "__main__":
    harness.main()
