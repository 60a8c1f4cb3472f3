"""A member's road to a cloud computer: signed in, the dashboard lists the
computer, "連線" gets access from the demo service and a launch token from
the core and opens the computer as a tab beside Home with its picture and
no password prompt; back on Home the card shows it connected."""

import json
import os
import time

import harness

MEMBER = {"email": "ada@example.test", "password": "Correct-Horse-7", "name": "Ada", "computers": [1001]}
COMPUTER = {"computerId": 1001, "number": "ORVO-1001", "name": "雲端電腦 A", "alias": "工作室", "leaseDays": 30,
            "state": "running", "message": "", "canConnect": True, "canRepair": True}
ACCOUNT_FIELD = (500, 215)


def near(px, colour, tolerance=40):
    return sum(abs(a - b) for a, b in zip(px, colour)) <= tolerance


class MemberRoad(harness.VelmoraTestCase):
    def start(self):
        data = os.path.join(self.x.tmp, "demo-data.json")
        with open(data, "w") as f:
            json.dump({"members": [MEMBER], "computers": [COMPUTER]}, f)
        addresses = os.path.join(self.x.tmp, "addresses.json")
        binary = os.path.join(os.path.dirname(harness.velmora_binary()), "velmora-demo-services")
        args = [binary, "--data", data, "--address-file", addresses,
                "--sim-peers", os.path.join(self.x.home, "sim-peers.json")]
        proc = self.x._spawn(args, self.x.base_env(), "demo-services.log")
        self.addCleanup(harness._stop, proc, 3.0)
        harness.wait_until(lambda: os.path.exists(addresses), what="the demo services' addresses")
        with open(addresses) as f:
            member_url = json.load(f)["member"]
        self.proc = self.x.start_app(env={"VELMORA_MEMBER_SERVICE": member_url}, entry="member")
        time.sleep(2.0)  # the restore runs, then the portal page is laid out
        return self.x.main_window

    def sign_in(self, window):
        window.click(*ACCOUNT_FIELD)
        self.x.type_text(MEMBER["email"])
        self.x.key("Return")
        self.x.type_text(MEMBER["password"])
        self.x.key("Return")

    def connect_button(self, window):
        """The centre of the card's raised connect button: the widest run
        of the accent blue below the dashboard's header."""
        shot = window.screenshot().convert("RGB")
        width, height = shot.size
        best = None
        for y in range(260, height - 40, 2):
            start = None
            for x in range(width + 1):
                blue = x < width and near(shot.getpixel((x, y)), (0x38, 0x75, 0xDC), 60)
                if blue and start is None:
                    start = x
                elif not blue and start is not None:
                    if x - start > 80 and (best is None or x - start > best[2]):
                        best = ((start + x) // 2, y, x - start)
                    start = None
        return best

    def connect_computer(self, window):
        """Presses the computer's connect button until its connection starts;
        answers the card's green ink just before the press that did."""
        # Under load the sign-in may still be answering when a blue button is
        # first seen (the form's own): a click that starts nothing is made
        # again once the dashboard is there.
        for attempt in range(3):
            button = harness.wait_until(lambda: self.connect_button(window), what="the computer's connect button")
            self.x.save_screenshot("member-dashboard", window.screenshot())
            before = self.green_ink(window)
            window.click(button[0], button[1])
            try:
                harness.wait_until(lambda: self.x.sim_ops("session_add_sync"), 8, what="the connection to start")
                return before
            except harness.WaitTimeout:
                if attempt == 2:
                    raise
        return None

    def green_ink(self, window):
        shot = window.screenshot().convert("RGB")
        width, height = shot.size
        # The green tone, antialiased or not: the pill, and a connected card's outline and glow.
        return sum(1 for px in shot.crop((0, 240, width, height)).getdata() if px[1] > px[0] + 50 and px[1] > px[2] + 15)

    def test_connect_opens_the_computer_as_a_tab_and_the_card_shows_it_connected(self):
        window = self.start()
        self.sign_in(window)
        before = self.connect_computer(window)

        peer_id, _ = self.x.demo_peer()
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames of the computer")
        adds = self.x.sim_ops("session_add_sync")
        self.assertEqual(len(adds), 1, adds)
        self.assertEqual(adds[0]["args"].get("id"), peer_id)
        self.assertEqual(self.x.sim_ops("session_login"), [], "no password is asked for")
        _, _, width, height = window.geometry()

        def picture():
            shot = window.screenshot().convert("RGB").crop((0, 40, width, height))
            lit = sum(1 for px in shot.getdata() if max(px) > 60)
            return shot if lit > shot.size[0] * shot.size[1] // 4 else None

        harness.wait_until(picture, what="the computer's picture in the member tab")
        self.x.save_screenshot("member-tab", window.screenshot())
        self.assertEqual(len(self.x.windows(pid=self.proc.pid)), 1, "no separate remote window")

        # Home is the first tab; the card turns green once a poll read "connected".
        window.click(40, 12)
        harness.wait_until(lambda: self.green_ink(window) > before + 1500, what="the card to show it connected")
        self.x.save_screenshot("member-card-connected", window.screenshot())


if __name__ == "__main__":
    harness.main()
