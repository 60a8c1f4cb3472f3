"""The login prompts of a remote window on a real display, in the dark look:
Return submits and Escape cancels with real X key events, and each prompt's
title stands out from its dark card (contrast measured on the screenshot)."""

import json
import os
import time

import harness
from dark_card import DarkCardChecks

DISPLAYS = [{"x": 0, "y": 0, "width": 1280, "height": 720}]


class SessionPrompts(DarkCardChecks, harness.VelmoraTestCase):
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
        asked = self.x.password_prompts()
        self.x.key("Return")  # Retry
        self.x.wait_password_prompt(asked, what="Retry to ask for the password")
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
