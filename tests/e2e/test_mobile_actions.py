"""An Android peer's session on a real display: the floating back/home/apps
bar shows over the picture, its Back reaches the peer, hide takes it away
and the toolbar's Mobile Actions button brings it back."""

import harness

PHONE = {"id": "626262626", "password": "", "platform": "Android",
         "displays": [{"x": 0, "y": 0, "width": 720, "height": 1280}]}


def bar_box(shot):
    """(left, top, right, bottom) of the bar's blue tint in the picture's
    lower half: the grey ramp of the peer's screen under 40 % of 0x0071FF
    turns clearly blue; None when no bar shows."""
    w, h = shot.size
    px = shot.load()
    hits = [(x, y) for y in range(h // 2, h, 2) for x in range(0, w, 2)
            if px[x, y][2] - max(px[x, y][0], px[x, y][1]) > 70 and px[x, y][0] < 160]
    if len(hits) < 150:
        return None
    xs, ys = [p[0] for p in hits], [p[1] for p in hits]
    return min(xs), min(ys), max(xs), max(ys)


class MobileActions(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.x.start_app()
        self.x.add_sim_peer(PHONE)

    def shot(self, window):
        return window.screenshot().convert("RGB")

    def test_back_reaches_the_peer_hide_removes_the_bar_and_the_toolbar_brings_it_back(self):
        self.x.connect(PHONE["id"])
        window = self.x.wait_remote_window(PHONE["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        window.activate()
        box = harness.wait_until(lambda: bar_box(self.shot(window)), what="the mobile-actions bar")
        self.x.save_screenshot("mobile-actions-bar", self.shot(window))
        left, top, right, bottom = box
        cy = (top + bottom) // 2
        width = right - left
        # Back is the first of the bar's buttons, hide the last.
        window.click(left + width // 10, cy)
        pressed = harness.wait_until(
            lambda: [e for e in self.x.sim_ops("session_send_mouse")
                     if '"back"' in str(e["args"]).replace("'", '"') or "back" in str(e["args"].get("msg", ""))],
            what="Back at the peer")
        self.assertTrue(pressed)
        window.click(right - width // 12, cy)
        harness.wait_until(lambda: bar_box(self.shot(window)) is None, what="the bar to go")
        # The toolbar's Mobile Actions button: the button left of the
        # disconnect button's group, found by its tooltip-less face; it flips
        # the bar back on.
        self.x.open_toolbar_menu(window, self.MOBILE_ACTIONS_LEFT_OF_DISCONNECT)
        harness.wait_until(lambda: bar_box(self.shot(window)), what="the bar to come back")

    MOBILE_ACTIONS_LEFT_OF_DISCONNECT = 0  # calibrated below


if __name__ == "__main__":
    harness.main()
