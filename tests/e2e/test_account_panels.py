"""The account's tabs of the peer browser: signed out, the address book
offers "Login", the demo account's password brings its books and tags; a
secondary click on a tag chip renames it on the server; the accessible
devices list the account's users, and a click on one shows only that
user's devices. On the home page, part of the demo peer's id (a device the
account may reach) offers it under the ID field; a click fills the field and
Enter opens its remote window."""

import json
import os

import harness
from address_book_steps import AB_TAB_X, CARDS_TOP, HOME, SIDE_RIGHT, TAB_Y, argb

GROUP_TAB_X = 46 + 35 * 4  # the fifth tab: the accessible devices
# Colours no other part of the page draws.
BOB = (0x00, 0xCC, 0xCC)
LOGIN_BLUE = (0x00, 0x71, 0xFF)
# The online dot of a card is plain green: the demo peer is online.
GREEN = (0x00, 0xFF, 0x00)
# Rows of the accessible devices' left pane: the group, then Ann, then Bob.
ROW_X = 90
BOB_ROW_Y = 321


ACCOUNTS = {
    "accounts": [{
        "name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test",
        # A book peer without an id is the home's demo peer.
        "books": {"personal": {"guid": "p-ann", "peers": [{"id": "700100200", "alias": "Kiosk", "tags": ["Bob"]},
                                                           {"alias": "Demo"}],
                               "tags": [{"name": "Home", "color": argb(HOME)}, {"name": "Bob", "color": argb(BOB)}]},
                  "shared": []},
        # A device without an id is the home's demo peer, online; Bob's is not.
        "accessible": {"device_groups": [{"name": "Office"}],
                       "users": [{"name": "ann01", "display_name": "Ann", "status": 1},
                                 {"name": "bob", "display_name": "Bob", "status": 1}],
                       "peers": [{"user_name": "ann01", "device_group_name": "Office"},
                                 {"id": "123456789", "user_name": "bob", "info": {"device_name": "bobs"}}]},
    }],
    "provider_account": "ann01",
}


class AccountPanels(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        path = os.path.join(self.x.tmp, "accounts.json")
        with open(path, "w") as f:
            json.dump(ACCOUNTS, f)
        self.account_url = self.start_demo_services("--accounts", path, "--sim-peers",
                                                    os.path.join(self.x.home, "sim-peers.json"))["account"]

    def shot(self):
        return self.x.main_window.screenshot()

    def in_side_panel(self, colour, least=6):
        return harness.centre_of(self.shot().crop((0, 0, SIDE_RIGHT, 640)), colour, top=CARDS_TOP, least=least)

    def inked(self, box):
        """Pixels of dark text in a box of the window (light look)."""
        image = self.shot().crop(box)
        return sum(1 for p in image.getdata() if max(p[:3]) < 110)

    def server_tags(self, token):
        return [t["name"] for t in harness.account_post(self.account_url, "/api/ab/tags/p-ann", {}, token=token)]

    def test_login_then_rename_a_chip_and_pick_a_user(self):
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        self.x.demo_peer()
        window = self.x.main_window
        window.click(AB_TAB_X, TAB_Y)
        login = harness.wait_until(lambda: harness.centre_of(self.shot(), LOGIN_BLUE, top=CARDS_TOP, least=200),
                                   what="the Login button")
        self.assertIsNone(self.in_side_panel(HOME), "no books while signed out")
        window.click(*login)
        harness.wait_until(lambda: harness.centre_of(self.shot(), LOGIN_BLUE, top=CARDS_TOP, least=200) != login,
                           what="the sign-in dialog")
        self.x.type_text("ann01")
        self.x.key("Tab")
        self.x.type_text("Ann-Secret-1")
        self.x.key("Return")
        home = harness.wait_until(lambda: self.in_side_panel(HOME), what="the Home chip of the personal book")
        token = harness.wait_until(lambda: self.x.local_options().get("access_token"), what="the stored sign-in")
        self.x.save_screenshot("address-book-signed-in")

        # The chip's menu opens where the pointer pressed; Rename is its first entry.
        entry = (home[0] + 10, home[1] + 10, home[0] + 60, home[1] + 24)
        self.assertEqual(self.inked(entry), 0, "nothing drawn where the menu will be")
        window.click(home[0], home[1], button=3)
        harness.wait_until(lambda: self.inked(entry) > 20, what="the chip's menu with Rename")
        window.click(home[0] + 30, home[1] + 17)
        harness.wait_until(lambda: harness.centre_of(self.shot(), LOGIN_BLUE, top=CARDS_TOP, least=200),
                           what="the rename dialog's OK")
        self.x.key("ctrl+a")
        self.x.type_text("House")
        self.x.key("Return")
        harness.wait_until(lambda: "House" in self.server_tags(token), what="the renamed tag on the server")
        self.assertNotIn("Home", self.server_tags(token))
        self.x.save_screenshot("address-book-renamed")

        # Accessible devices: the demo peer (online) and Bob's device; Bob's row shows only his.
        window.click(GROUP_TAB_X, TAB_Y)
        harness.wait_until(lambda: harness.centre_of(self.shot(), GREEN, top=CARDS_TOP),
                           what="the demo peer's card")
        window.click(ROW_X, BOB_ROW_Y)
        harness.wait_until(lambda: harness.centre_of(self.shot(), GREEN, top=CARDS_TOP) is None,
                           what="only Bob's device")
        self.x.save_screenshot("accessible-devices-bob")
        # A second click clears the selection.
        window.click(ROW_X, BOB_ROW_Y)
        harness.wait_until(lambda: harness.centre_of(self.shot(), GREEN, top=CARDS_TOP), what="every device again")
        self.assertIsNone(self.x.app.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


    def test_part_of_an_id_offers_the_peer_and_enter_opens_it(self):
        self.x.store_account_sign_in(self.account_url)
        self.x.start_app(env={"VELMORA_API_SERVER": self.account_url})
        peer_id, _ = self.x.demo_peer()
        field = self.x.ID_FIELD
        below = (field[0] - 160, field[1] + 22, field[0] + 160, field[1] + 120)

        def offered():
            # The offered row's online dot: the demo peer is online.
            image = self.shot().crop(below)
            found = harness.centre_of(image, GREEN, least=4)
            return (found[0] + below[0], found[1] + below[1]) if found else None

        self.assertIsNone(offered())
        self.x.enter_peer_id(peer_id[2:7])
        dot = harness.wait_until(offered, what="the demo peer offered under the field")
        self.x.save_screenshot("id-suggestion")
        self.x.main_window.click(dot[0] + 60, dot[1] + 8)
        harness.wait_until(lambda: offered() is None, what="the list to close")
        self.x.main_window.click(*field)
        self.x.key("Return")
        self.x.wait_remote_window(peer_id)
        self.assertIsNone(self.x.app.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


if __name__ == "__main__":
    harness.main()
