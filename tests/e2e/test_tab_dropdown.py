"""The tab drop-down of a remote window with more tabs than fit: it opens
as the window's menu card (one face, rounded corners that show what lies
behind, room above its first row) at the pointer, in both looks, and its
first row brings that tab to the front."""

import harness

PEERS = [f"80000000{i}" for i in range(1, 8)]
# The drop-down arrow, left of "+" and the window's three buttons.
ARROW_FROM_RIGHT = 133
BAR_Y = 14
ROW = 32
PADDING = 8


class TabDropDown(harness.VelmoraTestCase):
    def open_tabs(self, look):
        self.x.set_local_option("theme", look)
        self.proc = self.x.start_app()
        self.x.demo_peer()
        for peer in PEERS:
            self.x.add_sim_peer({"id": peer, "password": ""})
        for n, peer in enumerate(PEERS):
            self.x.connect(peer)
            harness.wait_until(lambda: len(self.x.sim_ops("session_add_sync")) > n, what=f"the session of {peer}")
            # Its tab in front: the remote window has come up by then, so it
            # takes none of the next id's keys from the main window.
            window = self.x.wait_remote_window(peer)
        harness.wait_until(lambda: window.title().startswith(PEERS[-1]), what="the last tab in front")
        window.activate()
        return window

    def check_menu(self, look):
        window = self.open_tabs(look)
        wx, wy, w, _ = window.geometry()
        at = (wx + w - ARROW_FROM_RIGHT, wy + BAR_Y)
        # The tabs slide to the last one; the arrow shows once one is out of
        # sight. What lies behind the card is the bar at rest.
        harness.wait_until(lambda: window.title().startswith(PEERS[-1]), what="the last tab selected")
        self.x.move_pointer(*at)
        harness.wait_until(lambda: self.x.pointer() == at, what="the pointer on the arrow")
        area = (at[0], at[1], at[0] + 320, at[1] + PADDING + ROW)
        self.x.still_screenshot((wx, wy, wx + w, wy + BAR_Y * 2), what="the tab bar at rest")
        behind = self.x.screenshot(area).convert("RGB")
        self.x.click(*at)

        def card():
            shot = self.x.screenshot(area).convert("RGB")
            # The card's outline along its top edge, away from the corner.
            return shot if shot.getpixel((60, 0)) != behind.getpixel((60, 0)) else None
        shot = harness.wait_until(card, what="the drop-down's card")
        path = self.x.save_screenshot(f"tab-dropdown-{look}", self.x.screenshot())
        # Inside the top padding: the card's face.
        face = shot.getpixel((60, 3))
        right = 60
        while right + 1 < shot.size[0] and shot.getpixel((right + 1, 3)) == face:
            right += 1
        self.assertLess(right + 1, shot.size[0], f"the card's right edge: {path}")
        # Away from the pressed arrow the bar looks as before: the top-right
        # corner shows it, cut round.
        self.assertEqual(shot.getpixel((right, 0)), behind.getpixel((right, 0)), f"a rounded corner: {path}")
        for y in range(1, PADDING - 1):
            self.assertEqual(shot.getpixel((60, y)), face, f"room above the first row at {y}: {path}")
        # One face for the card: the first row, past its text, as its margin.
        self.assertEqual(shot.getpixel((right - 4, PADDING + 3)), face, f"the row on the card's face: {path}")
        self.x.click(at[0] + 60, at[1] + PADDING + ROW // 2)
        harness.wait_until(lambda: not window.title().startswith(PEERS[-1]), what="another tab in front")
        self.assertTrue(window.title().startswith(PEERS[0]), window.title())

    def test_light(self):
        self.check_menu("light")

    def test_dark(self):
        self.check_menu("dark")


if __name__ == "__main__":
    harness.main()
