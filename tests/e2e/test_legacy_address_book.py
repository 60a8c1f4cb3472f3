"""The one address-book document of an older account server: a card's
"Edit Tag" writes the tags into the server's document, and with the sync
option on a connection to the demo peer puts it into the document."""

import json
import urllib.request

import harness
from address_book_steps import HOME, WORK, AddressBookSteps, argb

PEER = "700100300"


def accounts():
    document = {"tags": ["Home", "Work"], "peers": [{"id": PEER, "alias": "Kiosk", "tags": ["Work"]}],
                "tag_colors": json.dumps({"Home": argb(HOME), "Work": argb(WORK)})}
    return {
        "accounts": [{"name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann",
                      "email": "ann@example.test", "legacy_book": document, "licensed_devices": 0}],
        "provider_account": "ann01",
        "legacy_ab": True,
    }


class LegacyAddressBook(AddressBookSteps, harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.account_url = self.start_demo_accounts(accounts())
        self.token = self.x.store_account_sign_in(self.account_url)

    def document(self):
        request = urllib.request.Request(self.account_url + "/api/ab",
                                         headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(json.loads(answer.read().decode())["data"])

    def test_edit_tag_from_the_card_menu_reaches_the_document(self):
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        home = self.open_edit_tag(self.open_book())
        self.choose_home_and_save(home)
        harness.wait_until(lambda: self.document()["peers"][0]["tags"] == ["Work", "Home"],
                           what="the new tags in the server's document")
        harness.wait_until(lambda: 0 < self.count(HOME) < 100, what="the card's Home dot")
        self.x.save_screenshot("legacy-card-tagged")
        self.assertIsNone(self.x.app.poll(), f"velmora died: {self.x.app_log()[-2000:]}")

    def test_a_connection_joins_the_document_when_the_sync_is_on(self):
        self.x.set_local_option("sync-ab-with-recent-sessions", "Y")
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        peer_id, password = self.x.demo_peer()
        self.assertNotIn(peer_id, [p["id"] for p in self.document()["peers"]])
        self.x.log_in_remote(peer_id, password)
        harness.wait_until(lambda: peer_id in [p["id"] for p in self.document()["peers"]],
                           what="the demo peer in the server's document")
        joined = next(p for p in self.document()["peers"] if p["id"] == peer_id)
        self.assertTrue(joined.get("hostname"), "the peer's hostname came with it")
        self.assertEqual(self.document()["peers"][0]["id"], PEER, "the peer already there stays first")
        self.assertIsNone(self.x.app.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


if __name__ == "__main__":
    harness.main()
