"""The member portal as a new user meets it on the Home tab: the entry
choice, the manual connection by ID, sign-in by password and by a QR code
that the demo service approves, in the light and the dark look."""

import json
import os
import subprocess
import time

import harness

MEMBER = {"email": "ada@example.test", "password": "Correct-Horse-7", "name": "Ada", "computers": []}

# Window-relative places of the portal's controls in a 1000 by 640 window.
TRIAL_CARD = (500, 297)
MEMBER_CARD = (500, 393)
ACCOUNT_FIELD = (500, 215)
LINE_BUTTON = (500, 459)
# The sign-in column; a member without computers sees little text there on the dashboard.
COLUMN = (300, 100, 700, 560)


class Portal(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.member_url = None

    def start_member_service(self, qr_auto_approve=None):
        data = os.path.join(self.x.tmp, "demo-data.json")
        with open(data, "w") as f:
            json.dump({"members": [MEMBER], "computers": []}, f)
        addresses = os.path.join(self.x.tmp, "addresses.json")
        binary = os.path.join(os.path.dirname(harness.velmora_binary()), "velmora-demo-services")
        args = [binary, "--data", data, "--address-file", addresses]
        if qr_auto_approve is not None:
            args += ["--qr-auto-approve", str(qr_auto_approve)]
        proc = self.x._spawn(args, self.x.base_env(), "demo-services.log")
        self.addCleanup(harness._stop, proc, 3.0)
        harness.wait_until(lambda: os.path.exists(addresses), what="the demo services' addresses")
        with open(addresses) as f:
            self.member_url = json.load(f)["member"]

    def start(self, entry=None, dark=False):
        if dark:
            self.x.set_local_option("theme", "dark")
        env = {"VELMORA_MEMBER_SERVICE": self.member_url} if self.member_url else None
        self.proc = self.x.start_app(env=env, entry=entry)
        time.sleep(2.0)  # the restore runs, then the portal page is laid out
        return self.x.main_window

    def column_ink(self, window):
        """Pixels of text in the sign-in column: far from the page's ground."""
        shot = window.screenshot().convert("RGB").crop(COLUMN)
        ground = shot.getpixel((2, shot.size[1] - 2))
        return sum(1 for px in shot.getdata() if sum(abs(a - b) for a, b in zip(px, ground)) > 200)

    def local_options(self):
        with open(os.path.join(self.x.home, "local-options.json")) as f:
            return json.load(f)

    # ---- cases ---------------------------------------------------------

    def test_trial_choice_opens_the_connection_entry_and_connects(self):
        window = self.start(entry=None)
        shot = self.x.save_screenshot("portal-entry-choice", window.screenshot())
        window.click(*TRIAL_CARD)
        harness.wait_until(lambda: self.local_options().get("brisel-orvo-entry-v1") == "trial",
                           what="the choice to be stored")
        time.sleep(0.5)
        peer_id, password = self.x.demo_peer()
        self.x.connect(peer_id)
        self.x.wait_remote_window(peer_id)
        self.assertTrue(self.proc.poll() is None, shot)

    def test_sign_in_by_password_shows_the_dashboard(self):
        self.start_member_service()
        window = self.start(entry="member")
        before = self.column_ink(window)
        self.assertGreater(before, 500, "the sign-in form shows")
        window.click(*ACCOUNT_FIELD)
        self.x.type_text(MEMBER["email"])
        self.x.key("Return")  # on to the password
        self.x.type_text(MEMBER["password"])
        self.x.key("Return")
        harness.wait_until(lambda: self.column_ink(window) < before / 10, what="the form to give way to the dashboard")
        self.x.save_screenshot("portal-signed-in", window.screenshot())

    def test_qr_code_approved_by_the_service_signs_in(self):
        self.start_member_service(qr_auto_approve=1)
        window = self.start(entry="member")
        window.click(*LINE_BUTTON)

        def qr_shown():
            shot = window.screenshot().convert("RGB").crop(COLUMN)
            black = sum(1 for px in shot.getdata() if max(px) < 40)
            return black > 3000

        harness.wait_until(qr_shown, what="the QR code")
        self.x.save_screenshot("portal-qr", window.screenshot())
        # Approved after a second, seen at the next poll three seconds on.
        harness.wait_until(lambda: not qr_shown(), timeout=20, what="the QR code to give way after approval")
        self.x.save_screenshot("portal-qr-signed-in", window.screenshot())

    def test_both_looks_draw_the_sign_in_view_in_their_colours(self):
        for dark, ground_dark, line_tint in ((False, False, (0xE0, 0xF5, 0xE8)), (True, True, (0x20, 0x48, 0x35))):
            with self.subTest(dark=dark):
                window = self.start(entry="member", dark=dark)
                shot = window.screenshot().convert("RGB")
                path = self.x.save_screenshot(f"portal-sign-in-{'dark' if dark else 'light'}", shot)
                ground = shot.getpixel((150, 400))
                self.assertEqual(sum(ground) < 300, ground_dark, f"the page's ground {ground}: {path}")
                tint = shot.getpixel((LINE_BUTTON[0] - 150, LINE_BUTTON[1]))
                self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(tint, line_tint)),
                                f"the LINE button's tint {tint}: {path}")
                # Light text on dark ground, dark on light: the heading reads.
                heading = shot.crop((300, 105, 500, 135))
                darkest = min(sum(px) for px in heading.getdata())
                lightest = max(sum(px) for px in heading.getdata())
                self.assertGreater(lightest - darkest, 400, f"the heading stands out: {path}")
                harness._stop(self.proc, 3.0)
                self.x.wait_no_window(pid=self.proc.pid, what="the app to end")


if __name__ == "__main__":
    harness.main()
