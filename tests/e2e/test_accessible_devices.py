"""The accessible devices of a signed-in account: the tab lists the demo
peer's card from the account server, and the next start shows it and the
address book at once from their caches while the account server is still
slow to answer."""

import json
import os
import time

import harness

TAB_Y = 184
AB_TAB_X = 46 + 35 * 3  # the fourth tab: the address book
GROUP_TAB_X = 46 + 35 * 4  # the fifth tab: the accessible devices
CARDS_TOP = TAB_Y + 20
SIDE_RIGHT = 240
# The online dot of a card is plain green.
GREEN = (0x00, 0xFF, 0x00)
SLOW_MS = 5000
# A colour no other part of the page draws: the book card's tag dot finds it.
KIOSK = (0xFF, 0x00, 0xFF)


def accounts():
    return {
        "accounts": [{
            "name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann", "email": "ann@example.test",
            "books": {"personal": {"guid": "p-ann", "peers": [{"id": "700100400", "alias": "Kiosk", "tags": ["Kiosk"]}],
                                   "tags": [{"name": "Kiosk", "color": (0xFF << 24) | 0xFF00FF}]},
                      "shared": []},
            # A device without an id is the home's demo peer.
            "accessible": {"device_groups": [{"name": "Office"}],
                           "users": [{"name": "ann01", "display_name": "Ann", "status": 1}],
                           "peers": [{"user_name": "ann01", "device_group_name": "Office"}]},
        }],
        "provider_account": "ann01",
    }


class AccessibleDevices(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.accounts = os.path.join(self.x.tmp, "accounts.json")
        with open(self.accounts, "w") as f:
            json.dump(accounts(), f)
        self.state = os.path.join(self.x.home, "demo-services-state.json")

    def start_services(self, *extra):
        return self.start_demo_services("--accounts", self.accounts, "--state", self.state, "--sim-peers",
                                        os.path.join(self.x.home, "sim-peers.json"), *extra)["account"]

    def card_dot(self):
        return harness.centre_of(self.x.main_window.screenshot(), GREEN, top=CARDS_TOP)

    def book_dot(self):
        # Right of the book's side panel, whose Kiosk chip has the same colour.
        image = self.x.main_window.screenshot()
        return harness.centre_of(image.crop((SIDE_RIGHT, 0, image.size[0], image.size[1])), KIOSK, top=CARDS_TOP)

    def test_the_demo_peer_is_listed_and_comes_back_from_the_cache(self):
        url = self.start_services()
        self.x.store_account_sign_in(url)
        app = self.x.start_app(env={"VELMORA_API_SERVER": url})
        peer_id, _ = self.x.demo_peer()
        self.x.main_window.click(AB_TAB_X, TAB_Y)
        harness.wait_until(self.book_dot, what="the address book's card")
        self.x.main_window.click(GROUP_TAB_X, TAB_Y)
        harness.wait_until(self.card_dot, what="the demo peer's card among the accessible devices")
        self.x.save_screenshot("accessible-devices")
        harness.wait_until(lambda: os.path.exists(os.path.join(self.x.home, "groups.json")), what="the cache")
        with open(os.path.join(self.x.home, "groups.json")) as f:
            self.assertIn(peer_id, f.read())
        self.x.main_window.close()
        self.x.wait_exit(app)
        self.stop_demo_services()

        # The next start: the server answers every request only after 5 s;
        # the tab (remembered) shows the card, and the book its peer, before that.
        self.assertEqual(self.start_services("--answer-delay-ms", str(SLOW_MS)), url)
        # No answer can come before this.
        answered = time.monotonic() + SLOW_MS / 1000
        app = self.x.start_app(env={"VELMORA_API_SERVER": url})
        harness.wait_until(self.card_dot, timeout=answered - time.monotonic(), what="the cached card")
        self.x.save_screenshot("accessible-devices-from-cache")
        self.x.main_window.click(AB_TAB_X, TAB_Y)
        harness.wait_until(self.book_dot, timeout=answered - time.monotonic(), what="the cached book's card")
        self.x.save_screenshot("address-book-from-cache")
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    harness.main()
