"""An Android peer's session on a real display: the floating back/home/apps
bar shows over the picture, its Back reaches the peer, hide takes it away
and the toolbar's Mobile Actions button brings it back."""

import harness

PHONE = {"id": "626262626", "password": "", "platform": "Android",
         "displays": [{"x": 0, "y": 0, "width": 720, "height": 1280}]}


def bar_buttons(shot):
    """The centres of the bar's first (Back) and last (hide) icons, or None
    when no bar shows: the icons are the only pure white between the
    toolbar and the grey ramp at the bottom of the peer's screen."""
    w, h = shot.size
    px = shot.load()
    # (Clear of the window's light border at both sides.)
    white = [(x, y) for y in range(h // 3, h - 40) for x in range(8, w - 8) if min(px[x, y]) >= 250]
    if len(white) < 40:
        return None

    def centre(points):
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2

    left, right = min(x for x, _ in white), max(x for x, _ in white)
    return centre([p for p in white if p[0] < left + 40]), centre([p for p in white if p[0] > right - 40])


class MobileActions(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.x.start_app()
        self.x.add_sim_peer(PHONE)

    def stored(self, key):
        return self.x.stored_option("local-ui-options.json", key)

    def shot(self, window):
        return window.screenshot().convert("RGB")

    def test_back_reaches_the_peer_hide_removes_the_bar_and_the_toolbar_brings_it_back(self):
        self.x.connect(PHONE["id"])
        window = self.x.wait_remote_window(PHONE["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        window.activate()
        buttons = harness.wait_until(lambda: bar_buttons(self.shot(window)), what="the mobile-actions bar")
        self.x.save_screenshot("mobile-actions-bar", self.shot(window))
        back, hide = buttons
        window.click(*back)
        harness.wait_until(lambda: [e for e in self.x.sim_ops("session_send_mouse")
                                    if '"buttons":"back"' in e["args"].get("msg", "").replace(" ", "")],
                           what="Back at the peer")
        window.click(*hide)
        harness.wait_until(lambda: bar_buttons(self.shot(window)) is None, what="the bar to go")
        harness.wait_until(lambda: self.stored("showMobileActions") == "N", what="the choice to be kept")
        # The toolbar's Mobile Actions button brings it back.
        cx, cy = self.x.toolbar_disconnect_button(window)
        window.click(cx - self.MOBILE_ACTIONS_LEFT_OF_DISCONNECT, cy)
        harness.wait_until(lambda: bar_buttons(self.shot(window)), what="the bar to come back")
        harness.wait_until(lambda: self.stored("showMobileActions") == "Y", what="the choice to be kept")

    # The toolbar's Mobile Actions button stands this far left of the
    # disconnect button's centre (past the keyboard, display and actions menus).
    MOBILE_ACTIONS_LEFT_OF_DISCONNECT = 238 + harness.Session.TOOLBAR_GAME_AND_MORE


if __name__ == "__main__":
    harness.main()
