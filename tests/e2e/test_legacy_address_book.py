"""The one address-book document of an older account server: a card's
"Edit Tag" writes the tags into the server's document, and with the sync
option on a connection to the demo peer puts it into the document."""

import json
import urllib.request

import harness

TAB_Y = 184
AB_TAB_X = 46 + 35 * 3  # the fourth tab: the address book
CARDS_TOP = TAB_Y + 20
# The book's side panel, with its own tag chips, ends here; the cards start right of it.
SIDE_RIGHT = 240
PEER = "700100300"
# Colours no other part of the page draws: the card's tag dot and the chip's dot find them.
HOME = (0xFF, 0x00, 0xFF)
WORK = (0x00, 0xCC, 0xCC)
RED = (0xFF, 0x00, 0x00)


def _argb(rgb):
    return (0xFF << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]


def accounts():
    document = {"tags": ["Home", "Work"], "peers": [{"id": PEER, "alias": "Kiosk", "tags": ["Work"]}],
                "tag_colors": json.dumps({"Home": _argb(HOME), "Work": _argb(WORK)})}
    return {
        "accounts": [{"name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann",
                      "email": "ann@example.test", "legacy_book": document, "licensed_devices": 0}],
        "provider_account": "ann01",
        "legacy_ab": True,
    }


class LegacyAddressBook(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.account_url = self.start_demo_accounts(accounts())
        self.token = self.x.store_account_sign_in(self.account_url)

    def document(self):
        request = urllib.request.Request(self.account_url + "/api/ab",
                                         headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(json.loads(answer.read().decode())["data"])

    def count(self, colour):
        image = self.x.main_window.screenshot()
        px = image.load()
        width, height = image.size
        return sum(1 for y in range(CARDS_TOP, height) for x in range(SIDE_RIGHT, width) if harness.near(px[x, y], colour))

    def on_cards(self, colour, least=6):
        """Where a colour shows right of the side panel, where the cards and the dialog are."""
        image = self.x.main_window.screenshot()
        found = harness.centre_of(image.crop((SIDE_RIGHT, 0, image.size[0], image.size[1])), colour, top=CARDS_TOP,
                                  least=least)
        return (found[0] + SIDE_RIGHT, found[1]) if found else None

    def test_edit_tag_from_the_card_menu_reaches_the_document(self):
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        self.x.main_window.click(AB_TAB_X, TAB_Y)
        dot = harness.wait_until(lambda: self.on_cards(WORK),
                                 what="the peer's card with its Work dot")
        # The card's menu; "Edit Tag" is the row above "Edit note", which a
        # divider parts from the red "Delete" (rows of 38, a divider of 7).
        self.x.main_window.click(dot[0], dot[1], button=3)
        delete = harness.wait_until(lambda: self.on_cards(RED, least=20),
                                    what="the menu's red Delete entry")
        self.x.main_window.click(delete[0], delete[1] - 7 - 2 * 38)
        home = harness.wait_until(lambda: self.on_cards(HOME, least=20),
                                  what="the dialog's Home chip")
        filled = self.count(HOME)
        self.x.main_window.click(*home)
        harness.wait_until(lambda: self.count(HOME) > filled + 150, what="the Home chip to fill")
        self.x.key("Return")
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
