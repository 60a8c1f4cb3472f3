"""The login prompts of a remote window on a real display, in the dark look:
Return submits and Escape cancels with real X key events, and each prompt's
title stands out from its dark card (contrast measured on the screenshot)."""

import json
import os
import time

import harness

DISPLAYS = [{"x": 0, "y": 0, "width": 1280, "height": 720}]


class SessionPrompts(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.x.home, "local-options.json"), "w") as f:
            json.dump({"theme": "dark"}, f)
        self.proc = self.x.start_app()
        self.x.demo_peer()  # the stand-in has written its peers

    # ---- steps ---------------------------------------------------------

    def prompt(self, peer):
        """Connects to the peer; answers its remote window once the prompt is up."""
        self.x.add_sim_peer(peer)
        starts = len(self.x.sim_ops("session_start"))
        self.x.connect(peer["id"])
        window = self.x.wait_remote_window(peer["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_start")) > starts, what="the session to start")
        time.sleep(1.5)  # the prompt comes, and its field takes the focus a moment after
        return window

    def escape_closes(self, peer):
        window = self.prompt(peer)
        self.assert_title_readable(window, peer["id"])
        closes = len(self.x.sim_ops("session_close"))
        self.x.key("Escape")
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) > closes, what="Escape to close the session")
        harness.wait_until(lambda: not self.x.remote_windows(), what="the remote window to go with its tab")

    def assert_title_readable(self, window, name):
        """The prompt's card is dark, and its top part (the title) holds
        enough light pixels to be read."""
        shot = window.screenshot().convert("RGB")
        path = self.x.save_screenshot(f"prompt-{name}", shot)
        w, h = shot.size
        # The card: the brightest region of the dimmed black page, around the middle.
        rows = [y for y in range(40, h) if self._card(shot.getpixel((w // 2, y)))]
        self.assertTrue(rows, f"no dialog card in the middle of the window: {path}")
        top = rows[0]
        # Its width: the run of card pixels on both sides of the middle, a few rows down.
        y = top + 6
        left = right = w // 2
        while left > 0 and self._card(shot.getpixel((left - 1, y))):
            left -= 1
        while right < w - 1 and self._card(shot.getpixel((right + 1, y))):
            right += 1
        self.assertGreater(right - left, 200, f"a card of a dialog's width: {path}")
        self.assertLess(right - left, w - 100, f"the card is not the whole window: {path}")
        ground = shot.getpixel(((left + right) // 2, y))
        self.assertLess(self._lightness(ground), 110, f"the card is dark in the dark look: {ground} {path}")
        lit = sum(1 for y in range(top + 8, top + 90) for x in range(left + 8, right - 8, 2)
                  if self._lightness(shot.getpixel((x, y))) - self._lightness(ground) > 90)
        self.assertGreater(lit, 40, f"the title is lost on the dark card: {path}")

    @staticmethod
    def _lightness(rgb):
        return (max(rgb) + min(rgb)) // 2

    @classmethod
    def _card(cls, rgb):
        # The page is black and the mask dims it further; the card is a grey.
        return 20 <= cls._lightness(rgb) <= 110

    # ---- cases ---------------------------------------------------------

    def test_the_password_prompt(self):
        peer = {"id": "300000001", "password": "pw-one", "displays": DISPLAYS}
        self.escape_closes(peer)
        self.prompt(peer)
        self.x.type_text("pw-one")
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_login"), what="Return to log in")
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")

    def test_the_wrong_password_message(self):
        peer = {"id": "300000002", "password": "pw-two", "login_prompt": "re-input-password", "displays": DISPLAYS}
        self.escape_closes(peer)
        self.prompt(peer)
        asked = len(self.x.sim_ops("session_get_remember"))
        self.x.key("Return")  # Retry
        harness.wait_until(lambda: len(self.x.sim_ops("session_get_remember")) > asked,
                           what="Retry to ask for the password")
        time.sleep(0.5)
        self.x.type_text("pw-two")
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")

    def test_the_two_factor_prompt(self):
        peer = {"id": "300000003", "password": "", "login_prompt": "input-2fa", "two_factor_code": "246810",
                "trusted_devices": True, "displays": DISPLAYS}
        self.escape_closes(peer)
        self.prompt(peer)
        self.x.type_text("246810")
        self.x.key("Return")
        sent = harness.wait_until(lambda: self.x.sim_ops("session_send2fa"), what="Return to send the code")
        self.assertEqual(sent[-1]["args"].get("trustThisDevice"), False, sent)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")

    def test_the_os_account_prompt(self):
        peer = {"id": "300000004", "password": "", "login_prompt": "terminal-admin-login", "os_user": "ann",
                "os_password": "", "displays": DISPLAYS}
        self.escape_closes(peer)
        self.prompt(peer)
        self.x.type_text("ann")
        self.x.key("Return")  # an empty OS password is accepted
        logins = harness.wait_until(lambda: self.x.sim_ops("session_login"), what="Return to log in")
        self.assertEqual(logins[-1]["args"].get("osUsername"), "ann", logins)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")

    def test_the_os_account_and_password_prompt(self):
        peer = {"id": "300000005", "password": "pw-five", "login_prompt": "terminal-admin-login-password",
                "os_user": "ann", "os_password": "", "displays": DISPLAYS}
        self.escape_closes(peer)
        self.prompt(peer)
        self.x.type_text("ann")
        self.x.key("Return")  # no connection password yet: nothing is sent
        time.sleep(0.5)
        self.assertEqual(self.x.sim_ops("session_login"), [])
        self.assertTrue(self.x.remote_windows(), "the prompt stays")


if __name__ == "__main__":
    harness.main()
