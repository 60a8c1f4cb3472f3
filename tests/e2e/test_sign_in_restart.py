"""An account sign-in outlives a restart of everything, as scripts/run
restarts it: the demo services come back on the port their home keeps, with
the tokens they issued, so the next start of the app is still signed in and
lists the account's address book."""

import json
import os

import harness

TAB_Y = 184
AB_TAB_X = 46 + 35 * 3  # the fourth tab: the address book
CARDS_TOP = TAB_Y + 20
PEER = "700100201"
# A colour no other part of the page draws: the card's tag dot finds it.
KIOSK = (0xFF, 0x00, 0xFF)

ACCOUNTS = {
    "accounts": [{
        "name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test",
        "books": {"personal": {"guid": "p-ann", "peers": [{"id": PEER, "alias": "Kiosk", "tags": ["Kiosk"]}],
                               "tags": [{"name": "Kiosk", "color": (0xFF << 24) | 0xFF00FF}]},
                  "shared": []},
    }],
    "provider_account": "ann01",
}


class SignInAcrossRestarts(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.accounts = os.path.join(self.x.tmp, "accounts.json")
        with open(self.accounts, "w") as f:
            json.dump(ACCOUNTS, f)
        self.state = os.path.join(self.x.home, "demo-services-state.json")

    def start_services(self):
        return self.start_demo_services("--accounts", self.accounts, "--state", self.state)["account"]

    def local_options(self):
        return self.x.local_options()

    def book_listed(self):
        self.x.main_window.click(AB_TAB_X, TAB_Y)
        return harness.wait_until(lambda: harness.centre_of(self.x.main_window.screenshot(), KIOSK, top=CARDS_TOP),
                                  what="the address book's card with its tag dot")

    def test_the_sign_in_and_the_book_come_back_after_a_restart(self):
        url = self.start_services()
        token = self.x.store_account_sign_in(url)
        app = self.x.start_app(env={"VELMORA_API_SERVER": url})
        self.book_listed()
        self.x.main_window.close()
        self.x.wait_exit(app)
        self.stop_demo_services()
        self.assertEqual(os.stat(self.state).st_mode & 0o777, 0o600)

        # The next run: the same port, the same token still good.
        self.assertEqual(self.start_services(), url)
        app = self.x.start_app(env={"VELMORA_API_SERVER": url})
        self.book_listed()
        self.x.save_screenshot("sign-in-after-restart")
        self.assertEqual(self.local_options().get("access_token"), token, "still signed in")
        self.assertIn("Ann", self.local_options().get("user_info", ""))
        self.assertIsNone(app.poll())


MEMBER = {"email": "ada@example.test", "password": "Correct-Horse-7", "name": "Ada", "computers": []}
# Window-relative places of the portal's sign-in form in its 1000 by 640 window.
ACCOUNT_FIELD = (500, 215)
REMEMBER_BOX = (306, 335)
# The sign-in column; a member without computers sees little text there on the dashboard.
COLUMN = (300, 100, 700, 560)
# The dashboard's chosen section button, filled with the light look's accent;
# the sign-in form draws nothing there.
SECTIONS = (10, 70, 250, 110)
ACCENT = (0x38, 0x75, 0xDC)


class MemberSignInAcrossRestarts(harness.VelmoraTestCase):
    """A member who ticks "記住登入" on a desktop with a keyring is still
    signed in at the next start, and the sign-in is kept in the keyring, in
    no file of the home."""

    def start_member_service(self):
        data = os.path.join(self.x.tmp, "demo-data.json")
        with open(data, "w") as f:
            json.dump({"members": [MEMBER], "computers": []}, f)
        return self.start_demo_services("--data", data)["member"]

    def column_ink(self, window):
        """Pixels of text in the sign-in column: far from the page's ground."""
        shot = window.screenshot().convert("RGB").crop(COLUMN)
        ground = shot.getpixel((2, shot.size[1] - 2))
        return sum(1 for px in shot.getdata() if sum(abs(a - b) for a, b in zip(px, ground)) > 200)

    def dashboard_shown(self, window):
        shot = window.screenshot().convert("RGB").crop(SECTIONS)
        return harness.centre_of(shot, ACCENT, least=200) is not None

    def test_a_remembered_member_sign_in_comes_back_after_a_restart(self):
        env = self.x.start_keyring()
        env["VELMORA_MEMBER_SERVICE"] = self.start_member_service()
        app = self.x.start_app(env=env, entry="member")
        window = self.x.main_window
        form = harness.wait_until(lambda: (lambda ink: ink if ink > 500 else None)(self.column_ink(window)),
                                  what="the sign-in form")
        window.click(*REMEMBER_BOX)
        window.click(*ACCOUNT_FIELD)
        self.x.type_text(MEMBER["email"])
        self.x.key("Return")
        self.x.type_text(MEMBER["password"])
        self.x.key("Return")
        harness.wait_until(lambda: self.dashboard_shown(window), what="the dashboard after the sign-in")
        self.x.main_window.close()
        self.assertExits(app)

        app = self.x.start_app(env=env, entry="member")
        window = self.x.main_window
        # Straight to the dashboard: no form is ever filled in again.
        harness.wait_until(lambda: self.dashboard_shown(window), what="the remembered sign-in's dashboard")
        self.assertLess(self.column_ink(window), form / 10, "the sign-in form is gone")
        self.x.save_screenshot("member-sign-in-after-restart", window.screenshot())
        for name in os.listdir(self.x.home):
            path = os.path.join(self.x.home, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.assertNotIn(b"orvo.sid", f.read(), f"the member's cookie in {name}")
        keyrings = os.path.join(self.x.user_home, ".local", "share", "keyrings")
        self.assertTrue(any(n.endswith(".keyring") for n in os.listdir(keyrings)), "kept in the desktop's keyring")
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    harness.main()
