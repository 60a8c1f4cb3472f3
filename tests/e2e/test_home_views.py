"""The home page of the full edition on a real display: the preset-password
warning tops the left pane in both looks, and while a peer's mouse is in use
on this machine the page darkens and takes no click until the pointer leaves
it. Stop and Start on the General settings move the status line under
the connection entry between "Ready" and "Service is not running"."""

import json
import os

import harness

YELLOW = (0xFF, 0xEB, 0x3B)
RED = (0xF4, 0x43, 0x36)
# The left pane is 200 wide; its column starts 16 from the top.
PANE_WIDTH = 200
GREEN = (0x32, 0xBE, 0xA6)   # the status line's dot: ready
ORANGE = (0xF5, 0x85, 0x3B)  # the service stopped
HOME_TAB = (40, 13)
GEAR = (891, 13)  # the tab bar's Settings button
# The Stop/Start button of the General tab's Service card, the first card.
SERVICE_BUTTON = (497, 142)


class HomeViews(harness.VelmoraTestCase):
    def start(self, config, theme=None):
        config = {"edition": {"outgoing_only": False}, **config}
        with open(os.path.join(self.x.home, "core-config.json"), "w") as f:
            json.dump(config, f)
        if theme:
            self.x.set_local_option("theme", theme)
        self.x.start_app()
        window = self.x.main_window
        window.activate()
        return window

    def yellow_box(self, shot):
        """The bounding box of the yellow warning in the left pane, or None."""
        px = shot.load()
        hits = [(x, y) for y in range(shot.size[1]) for x in range(PANE_WIDTH) if harness.near(px[x, y], YELLOW, 10)]
        if len(hits) < 400:
            return None
        xs, ys = [p[0] for p in hits], [p[1] for p in hits]
        return min(xs), min(ys), max(xs), max(ys)

    def test_the_security_alert_tops_the_left_pane_in_both_looks(self):
        for theme in ("light", "dark"):
            with self.subTest(theme=theme):
                if self.x.apps:
                    harness._stop(self.x.app, grace=3.0)
                window = self.start({"preset_password": True,
                                     "buildin_options": {"remove-preset-password-warning": "N"}}, theme)
                shot = harness.wait_until(lambda: (lambda s: s if self.yellow_box(s) else None)(
                    window.screenshot().convert("RGB")), what="the yellow warning")
                path = self.x.save_screenshot(f"security-alert-{theme}", shot)
                left, top, right, bottom = self.yellow_box(shot)
                # Below the tab bar, above everything else of the pane.
                self.assertLess(top, 120, f"the warning tops the pane: {path}")
                self.assertGreater(right - left, 120, f"the box spans the pane: {path}")
                self.assertGreater(bottom - top, 50, f"title and text: {path}")
                px = shot.load()
                red = sum(1 for y in range(top, bottom) for x in range(left, right) if harness.near(px[x, y], RED, 50))
                self.assertGreater(red, 60, f"the red title and text inside: {path}")

    def test_a_peers_mouse_darkens_the_page_and_swallows_a_click(self):
        window = self.start({"remote_mouse_active": True})
        # Off the window first, so that entering it is a real crossing.
        wx, wy, ww, wh = window.geometry()
        self.x.move_pointer(wx + ww + 60, wy + wh // 2)
        harness.wait_until(lambda: self.x.core_ops("main_get_my_id"), what="the home page to ask for the id")
        probe = (PANE_WIDTH // 2, wh - 30)
        # The page painted in full, light look: the pane's foot is light.
        more = harness.wait_until(lambda: self.more_button(window), what="the more button")
        harness.wait_until(lambda: window.screenshot().convert("L").getpixel(probe) > 150, what="the painted pane")
        home = window.screenshot().convert("RGB")
        bright = home.convert("L").getpixel(probe)
        self.x.move_pointer(wx + more[0], wy + more[1])
        harness.wait_until(lambda: window.screenshot().convert("L").getpixel(probe) < bright * 0.7,
                           what="the page to darken")
        self.x.save_screenshot("home-held-back", window.screenshot())
        # The click on "more" goes nowhere while the page is held back.
        self.x.click(wx + more[0], wy + more[1])
        # Leaving clears it: the home page comes back as it was, no Settings
        # tab in front of it.
        self.x.move_pointer(wx + ww + 60, wy + wh // 2)
        harness.wait_until(lambda: window.screenshot().convert("L").getpixel(probe) >= bright * 0.95,
                           what="the page to come back")
        shot = window.screenshot().convert("RGB")
        self.assertLess(harness.images_differ(shot, home), 0.02, "the held-back click opened nothing")

    def status_dot(self, window):
        """The colour of the status line's dot at the right pane's foot:
        "ready", "stopped" or None while neither shows."""
        shot = window.screenshot().convert("RGB")
        px = shot.load()
        w, h = shot.size
        box = [(x, y) for y in range(h - 60, h) for x in range(PANE_WIDTH, PANE_WIDTH + 40)]
        if sum(1 for x, y in box if harness.near(px[x, y], GREEN, 30)) > 10:
            return "ready"
        if sum(1 for x, y in box if harness.near(px[x, y], ORANGE, 30)) > 10:
            return "stopped"
        return None

    def test_stop_and_start_in_settings_move_the_status_line(self):
        window = self.start({})
        harness.wait_until(lambda: self.status_dot(window) == "ready", what="the status line ready")
        window.click(*GEAR)
        harness.wait_until(lambda: self.status_dot(window) is None, what="the settings page")
        before = window.screenshot()
        window.click(*SERVICE_BUTTON)
        harness.wait_until(lambda: self.x.stored_option("options.json", "stop-service") == "Y",
                           what="the service stopped")
        # The button turns to Start once the flag follows the option.
        harness.wait_until(lambda: harness.images_differ(before.crop(self.button_box()),
                                                         window.screenshot().crop(self.button_box())) > 0.05,
                           what="the button to say Start")
        self.x.save_screenshot("settings-service-stopped", window.screenshot())
        window.click(*HOME_TAB)
        harness.wait_until(lambda: self.status_dot(window) == "stopped", what="the status line stopped")
        self.x.save_screenshot("home-service-stopped", window.screenshot())
        window.click(*GEAR)
        harness.wait_until(lambda: self.status_dot(window) is None, what="the settings page again")
        # One press a second: the button waits before it takes the next.
        harness.wait_until(lambda: (window.click(*SERVICE_BUTTON),
                                    self.x.stored_option("options.json", "stop-service") != "Y")[1],
                           interval=0.5, what="the service started")
        window.click(*HOME_TAB)
        harness.wait_until(lambda: self.status_dot(window) == "ready", what="the status line ready again")

    @staticmethod
    def button_box():
        x, y = SERVICE_BUTTON
        return (x - 40, y - 12, x + 40, y + 12)

    def more_button(self, window):
        """The "more" button of the ID board: the rightmost dark dots in the
        left pane's upper half (light look)."""
        shot = window.screenshot().convert("RGB")
        px = shot.load()
        hits = [(x, y) for y in range(40, shot.size[1] // 2) for x in range(150, PANE_WIDTH - 2)
                if harness.near(px[x, y], (0x70, 0x70, 0x70), 12)]
        if not hits:
            return None
        top = min(y for _, y in hits)
        dots = [(x, y) for x, y in hits if y < top + 16]
        xs, ys = [p[0] for p in dots], [p[1] for p in dots]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


if __name__ == "__main__":
    harness.main()
