"""A click lands where the user clicked: in a remote window smaller than the
remote screen the picture pans with the pointer, and the peer's own pointer
(the cross its frames draw, red while a button is held) shows up under the
local pointer, within 2 px, however the pointer got there. The pointer over
the tab bar does not reach the peer."""

import time

import harness

# Larger than the remote window on both axes, so the picture pans.
BIG_PEER = {"id": "246813579", "password": "",
            "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}]}
TOLERANCE = 2


def red_cross_centre(image, around, reach=70):
    """Centre of the peer's red cross in image near `around`, or None: the
    middle of the longest red row and of the longest red column."""
    ax, ay = around
    w, h = image.size
    px = image.convert("RGB").load()

    def red(x, y):
        r, g, b = px[x, y]
        return r > 200 and g < 50 and b < 50

    best_row = best_col = None
    for y in range(max(0, ay - reach), min(h, ay + reach)):
        xs = [x for x in range(max(0, ax - reach), min(w, ax + reach)) if red(x, y)]
        if len(xs) > 20 and (best_row is None or len(xs) > best_row[0]):
            best_row = (len(xs), y, (xs[0] + xs[-1]) / 2)
    for x in range(max(0, ax - reach), min(w, ax + reach)):
        ys = [y for y in range(max(0, ay - reach), min(h, ay + reach)) if red(x, y)]
        if len(ys) > 20 and (best_col is None or len(ys) > best_col[0]):
            best_col = (len(ys), x, (ys[0] + ys[-1]) / 2)
    if not best_row or not best_col:
        return None
    return best_row[2], best_col[2]


class Pointer(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(BIG_PEER)
        self.window = self.x.log_in_remote(BIG_PEER["id"])
        time.sleep(0.5)
        x, y, w, h = self.window.geometry()
        self.assertLess(w, 1900, "the remote window is smaller than the remote screen")
        self.assertLess(h, 1060, "the remote window is smaller than the remote screen")
        # The picture: below the tab bar, inside the window's border.
        self.left, self.top, self.right, self.bottom = x + 2, y + 40, x + w - 3, y + h - 3

    def moves_sent(self):
        return [e for e in self.x.sim_ops("session_send_mouse") if '"type":""' in e["args"].get("msg", "")]

    def travel(self, start, end, step):
        self.x.move_pointer(*start)
        if step:
            dx, dy = end[0] - start[0], end[1] - start[1]
            n = max(1, int((dx * dx + dy * dy) ** 0.5 / step))
            for i in range(1, n + 1):
                self.x.move_pointer(start[0] + dx * i // n, start[1] + dy * i // n)
        self.x.move_pointer(*end)

    def test_a_held_click_shows_the_peers_pointer_under_the_local_one(self):
        width, height = self.right - self.left, self.bottom - self.top
        # The lower rows show the peer's grey ramp, where the red cross stands out.
        cases = [
            ("5 px steps", (self.left + 60, self.top + 60), (self.left + width // 3, self.top + height * 9 // 10), 5),
            ("50 px steps", (self.right - 40, self.top + 50), (self.left + width // 2, self.top + height * 17 // 20), 50),
            ("a jump", (self.left + 40, self.top + 40), (self.right - 60, self.bottom - 50), 0),
            ("a jump back", (self.right - 30, self.bottom - 30), (self.left + 120, self.top + height * 4 // 5), 0),
        ]
        for what, start, end, step in cases:
            with self.subTest(what):
                self.travel(start, end, step)
                time.sleep(0.3)
                self.x.xdotool("mousedown", "1")
                try:
                    pointer = self.x.pointer()
                    centre = harness.wait_until(lambda: red_cross_centre(self.x.screenshot(), pointer), timeout=10,
                                                what=f"the peer's pressed pointer near {pointer} ({what})")
                finally:
                    self.x.xdotool("mouseup", "1")
                self.assertLessEqual(abs(centre[0] - pointer[0]), TOLERANCE, f"{what}: cross {centre}, pointer {pointer}")
                self.assertLessEqual(abs(centre[1] - pointer[1]), TOLERANCE, f"{what}: cross {centre}, pointer {pointer}")
                time.sleep(0.2)

    def test_the_pointer_over_the_tab_bar_does_not_reach_the_peer(self):
        x, y, w, _ = self.window.geometry()
        self.x.move_pointer(self.left + 200, self.top + 150)
        harness.wait_until(self.moves_sent, what="the pointer over the picture to reach the peer")
        # Up to the top row of the picture, then onto the tab bar and along it.
        for yy in range(self.top + 100, self.top + 2, -10):
            self.x.move_pointer(self.left + 200, yy)
        self.x.move_pointer(self.left + 200, self.top + 2)
        time.sleep(0.5)
        before = len(self.moves_sent())
        self.x.move_pointer(self.left + 200, y + 12)
        for xx in range(self.left + 220, min(self.right - 200, self.left + 600), 20):
            self.x.move_pointer(xx, y + 12)
        time.sleep(0.5)
        self.assertEqual(len(self.moves_sent()), before, "moves over the tab bar stay local")
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    harness.main()
