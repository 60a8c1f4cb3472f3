"""The demo peers of the connection outcomes, as a user meets them on a real
display in the dark look: each box is readable on its dark card and answers
the keys it should."""

import json
import os
import time

import harness
from dark_card import DarkCardChecks


class OutcomeDialogsBase(DarkCardChecks, harness.VelmoraTestCase):
    BOX_EDITION = False

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.x.home, "local-options.json"), "w") as f:
            json.dump({"theme": "dark"}, f)
        if self.BOX_EDITION:
            self.x.box_edition()
        self.proc = self.x.start_app()
        self.x.demo_peer()

    def demo(self, hostname):
        for p in self.x.sim_peers():
            if p.get("hostname") == hostname:
                return p
        self.fail(f"no demo peer {hostname} in sim-peers.json")

    def open_box(self, peer_id, settle=1.5):
        self.x.connect(peer_id)
        window = self.x.wait_remote_window(peer_id)
        time.sleep(settle)
        return window


class OutcomeDialogs(OutcomeDialogsBase):
    def test_waiting_for_acceptance_ignores_return_and_cancels_on_escape(self):
        peer = self.demo("accepts-later")
        window = self.open_box(peer["id"], settle=1.0)
        self.assert_title_readable(window, "accepts-later")
        self.x.key("Return")
        time.sleep(0.5)
        self.assertTrue(self.x.remote_windows(), "Return does nothing while the peer decides")
        self.x.key("Escape")
        harness.wait_until(lambda: not self.x.remote_windows(), what="Escape to cancel the connection")

    def test_the_windows_sessions_choice_is_readable_and_escape_gives_it_up(self):
        peer = self.demo("windows-sessions")
        window = self.open_box(peer["id"])
        self.assert_title_readable(window, "windows-sessions")
        self.x.key("Escape")
        harness.wait_until(lambda: not self.x.remote_windows(), what="Escape to give the connection up")
        self.assertEqual(self.x.sim_ops("session_send_selected_session_id"), [], "only Connect chooses")

    def test_the_privilege_prompt_leads_to_the_elevation_request(self):
        peer = self.demo("privilege-prompt")
        self.x.connect(peer["id"])
        window = self.x.wait_remote_window(peer["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")
        time.sleep(1.0)  # the peer's prompt follows the first frames
        self.assert_title_readable(window, "on-uac")
        self.x.key("Return")  # Request Elevation
        time.sleep(0.8)
        self.assert_title_readable(window, "request-elevation")
        self.x.key("Return")  # OK: ask the remote user
        harness.wait_until(lambda: self.x.sim_ops("session_elevate_direct"), what="the elevation request")
        self.assertIsNone(self.proc.poll())


class RelayHintBox(OutcomeDialogsBase):
    """The relay hint is a box only in the edition that shows the core's
    connection errors as boxes; the default edition reconnects by itself."""

    BOX_EDITION = True

    def test_the_relay_hint_closes_on_escape(self):
        peer = self.demo("relay-hint")
        window = self.open_box(peer["id"])
        self.assert_title_readable(window, "relay-hint")
        self.x.key("Escape")  # Close
        harness.wait_until(lambda: not self.x.remote_windows(), what="Close to close the tab")


if __name__ == "__main__":
    harness.main()
