"""The account a user signed in to stays signed in across starts: the main
window asks the account server for the signed-in user at start, and a
sign-in the server no longer knows is forgotten at once."""

import json
import os

import harness

ACCOUNTS = {
    "accounts": [{"name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test"}],
    "provider_account": "ann01",
}


class AccountRefresh(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.account_url = self.start_demo_accounts(ACCOUNTS)

    def local_options(self):
        return self.x.local_options()

    def test_start_asks_for_the_signed_in_user_and_keeps_the_sign_in(self):
        # The stored user is one the server has changed since.
        token = self.x.store_account_sign_in(self.account_url, display_name="Old name")
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        # The server's answer replaces the stored user.
        stored = harness.wait_until(lambda: "Ann" in self.local_options().get("user_info", "") and self.local_options(),
                                    what="the user the server names to be stored")
        self.assertEqual(json.loads(stored["user_info"]),
                         {"name": "ann01", "display_name": "Ann", "avatar": "", "status": 1})
        self.assertEqual(stored.get("access_token"), token, "a sign-in the server knows stays")
        # The token never reaches the app's log.
        self.assertNotIn(token, self.x.app_log())
        self.assertTrue(self.x.app.poll() is None)

    def test_a_sign_in_the_server_ended_is_forgotten_at_start(self):
        # The stored user is one the server has changed since.
        token = self.x.store_account_sign_in(self.account_url, display_name="Old name")
        harness.account_post(self.account_url, "/api/logout", {"id": "", "uuid": ""}, token=token)
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        # The token and the user go in two writes of the option file.
        harness.wait_until(lambda: not self.local_options().get("access_token")
                           and not self.local_options().get("user_info"),
                           what="the ended sign-in and its user to be forgotten")
        self.assertNotIn(token, self.x.app_log())
        self.assertTrue(self.x.app.poll() is None)


if __name__ == "__main__":
    harness.main()
