"""A peer's tags edited from its card in the address book: the card's menu
opens "Edit Tag" with the peer's tags chosen, a click on a chip adds one,
Enter saves, and the account server holds the new tags."""

import harness
from address_book_steps import HOME, WORK, AddressBookSteps, argb

PEER = "700100200"


ACCOUNTS = {
    "accounts": [{
        "name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test",
        "books": {"personal": {"guid": "p-ann", "peers": [{"id": PEER, "alias": "Kiosk", "tags": ["Work"]}],
                               "tags": [{"name": "Home", "color": argb(HOME)},
                                        {"name": "Work", "color": argb(WORK)}]},
                  "shared": []},
    }],
    "provider_account": "ann01",
}


class AddressBookTags(AddressBookSteps, harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.account_url = self.start_demo_accounts(ACCOUNTS)
        self.token = self.x.store_account_sign_in(self.account_url)

    def server_tags(self):
        page = harness.account_post(self.account_url, "/api/ab/peers?current=1&pageSize=100&ab=p-ann", {},
                                    token=self.token)
        return next(p.get("tags", []) for p in page["data"] if p["id"] == PEER)

    def test_edit_tag_from_the_card_menu_reaches_the_server(self):
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        dot = self.open_book()
        self.assertEqual(self.count(HOME), 0, "no Home dot on the card yet")
        home = self.open_edit_tag(dot)
        # Work starts chosen: its chip is filled, far more than the card's dot.
        self.assertGreater(self.count(WORK), 200)
        self.choose_home_and_save(home)
        harness.wait_until(lambda: self.server_tags() == ["Work", "Home"], what="the new tags on the server")
        # The dialog closes and the card, read again from the book, shows both dots.
        harness.wait_until(lambda: 0 < self.count(HOME) < 100, what="the card's Home dot")
        self.x.save_screenshot("address-book-card-tagged")
        self.assertIsNone(self.x.app.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


if __name__ == "__main__":
    harness.main()
