"""An account sign-in outlives a restart of everything, as scripts/run
restarts it: the demo services come back on the port their home keeps, with
the tokens they issued, so the next start of the app is still signed in and
lists the account's address book."""

import json
import os

import harness

TAB_Y = 251
AB_TAB_X = 34 + 35 * 3  # the fourth tab: the address book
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


if __name__ == "__main__":
    harness.main()
