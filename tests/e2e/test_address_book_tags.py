"""A peer's tags edited from its card in the address book: the card's menu
opens "Edit Tag" with the peer's tags chosen, a click on a chip adds one,
Enter saves, and the account server holds the new tags."""

import harness

TAB_Y = 184
AB_TAB_X = 46 + 35 * 3  # the fourth tab: the address book
CARDS_TOP = TAB_Y + 20
# The book's side panel, with its own tag chips, ends here; the cards start right of it.
SIDE_RIGHT = 240
PEER = "700100200"
# Colours no other part of the page draws: the card's tag dot and the chip's dot find them.
HOME = (0xFF, 0x00, 0xFF)
WORK = (0x00, 0xCC, 0xCC)
RED = (0xFF, 0x00, 0x00)


def _argb(rgb):
    return (0xFF << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]


ACCOUNTS = {
    "accounts": [{
        "name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test",
        "books": {"personal": {"guid": "p-ann", "peers": [{"id": PEER, "alias": "Kiosk", "tags": ["Work"]}],
                               "tags": [{"name": "Home", "color": _argb(HOME)},
                                        {"name": "Work", "color": _argb(WORK)}]},
                  "shared": []},
    }],
    "provider_account": "ann01",
}


class AddressBookTags(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.account_url = self.start_demo_accounts(ACCOUNTS)
        self.token = self.x.store_account_sign_in(self.account_url)

    def server_tags(self):
        page = harness.account_post(self.account_url, "/api/ab/peers?current=1&pageSize=100&ab=p-ann", {},
                                    token=self.token)
        return next(p.get("tags", []) for p in page["data"] if p["id"] == PEER)

    def count(self, colour):
        image = self.x.main_window.screenshot()
        px = image.load()
        width, height = image.size
        return sum(1 for y in range(CARDS_TOP, height) for x in range(SIDE_RIGHT, width) if harness.near(px[x, y], colour))

    def cards(self):
        """The window right of the side panel, where the cards and the dialog are."""
        image = self.x.main_window.screenshot()
        return image.crop((SIDE_RIGHT, 0, image.size[0], image.size[1]))

    def on_cards(self, colour, least=6):
        found = harness.centre_of(self.cards(), colour, top=CARDS_TOP, least=least)
        return (found[0] + SIDE_RIGHT, found[1]) if found else None

    def test_edit_tag_from_the_card_menu_reaches_the_server(self):
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        self.x.main_window.click(AB_TAB_X, TAB_Y)
        dot = harness.wait_until(lambda: self.on_cards(WORK),
                                 what="the peer's card with its Work dot")
        self.assertEqual(self.count(HOME), 0, "no Home dot on the card yet")

        # The card's menu; "Edit Tag" is the row above "Edit note", which a
        # divider parts from the red "Delete" (rows of 38, a divider of 7).
        self.x.main_window.click(dot[0], dot[1], button=3)
        delete = harness.wait_until(lambda: self.on_cards(RED, least=20),
                                    what="the menu's red Delete entry")
        self.x.main_window.click(delete[0], delete[1] - 7 - 2 * 38)
        home = harness.wait_until(lambda: self.on_cards(HOME, least=20),
                                  what="the dialog's Home chip")
        # Work starts chosen: its chip is filled, far more than the card's dot.
        self.assertGreater(self.count(WORK), 200)
        filled = self.count(HOME)
        self.x.main_window.click(*home)
        harness.wait_until(lambda: self.count(HOME) > filled + 150, what="the Home chip to fill")
        self.x.key("Return")
        harness.wait_until(lambda: self.server_tags() == ["Work", "Home"], what="the new tags on the server")
        # The dialog closes and the card, read again from the book, shows both dots.
        harness.wait_until(lambda: 0 < self.count(HOME) < 100, what="the card's Home dot")
        self.x.save_screenshot("address-book-card-tagged")
        self.assertIsNone(self.x.app.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


if __name__ == "__main__":
    harness.main()
