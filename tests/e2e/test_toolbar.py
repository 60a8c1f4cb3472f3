"""The session toolbar over the remote picture: its disconnect button closes
the tab and the core session; full screen from the handle and from a saved
full-screen window frame, and back by the handle."""

import json
import os
import time

import harness

PEER = {"id": "515151515", "password": "", "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}


def is_surface(pixel):
    # The bar's dark blue-grey surface, nearly opaque over the picture.
    r, g, b = pixel[:3]
    return 15 <= r < 70 and g < 80 and b < 90 and b - r >= 10


class Toolbar(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(PEER)

    def open(self):
        return self.x.log_in_remote(PEER["id"])

    def find_toolbar(self, window):
        """(disconnect icon box, bar bottom) in window coordinates, once the bar shows."""
        box = self.x.toolbar_disconnect_box(window)
        shot = window.screenshot()
        _, h = shot.size
        px = shot.load()
        x = (box[0] + box[2]) // 2
        y = box[3]
        while y < h - 1 and (is_surface(px[x, y + 1]) or harness.near(px[x, y + 1], self.x.DISCONNECT_FACE, 60)):
            y += 1
        return box, y

    def pin(self, window):
        """Pins the toolbar, so that it stays open while the test clicks it. The
        pin is the bar's first button: left of the disconnect button by the
        12 px gap, the two dividers (11 px each) around the control, display
        and keyboard menus' labelled buttons and half of each labelled button
        (56 px with its margins)."""
        box, _ = self.find_toolbar(window)
        x = (box[0] + box[2]) // 2 - (28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 2 * 11 + 3 * 56 + 28)
        window.click(x, (box[1] + box[3]) // 2)
        time.sleep(0.5)

    def fullscreen_button(self, window):
        """The handle's full-screen button: the middle of the strip under the bar."""
        _, bar_bottom = self.find_toolbar(window)
        _, _, width, _ = window.geometry()
        return width // 2, bar_bottom + 10

    def is_fullscreen(self, window):
        _, _, w, h = window.geometry()
        return (w, h) == (harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT)

    def test_disconnect_closes_the_tab_and_the_core_session(self):
        window = self.open()
        button = self.x.toolbar_disconnect_button(window)
        closes = len(self.x.sim_ops("session_close"))
        window.click(*button)
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) > closes, what="the session to close")
        harness.wait_until(lambda: not self.x.remote_windows(), what="the tab and its window to close")
        self.assertIsNone(self.proc.poll(), "the app keeps running")

    def test_the_handles_button_switches_full_screen_on_and_off(self):
        window = self.open()
        window.activate()
        self.pin(window)
        windowed_icon_top = self.find_toolbar(window)[0][1]
        window.click(*self.fullscreen_button(window))
        harness.wait_until(lambda: self.is_fullscreen(window), what="full screen from the handle")
        time.sleep(0.5)
        full_icon_top = self.find_toolbar(window)[0][1]
        self.assertLess(full_icon_top, windowed_icon_top - 20, "the tab bar above the picture is hidden")
        window.click(*self.fullscreen_button(window))
        harness.wait_until(lambda: not self.is_fullscreen(window), what="windowed again by the handle")

    def test_a_saved_full_screen_frame_comes_back_and_the_handle_leaves_it(self):
        # A remote window last closed in full screen: its frame is restored in
        # full screen through the window state.
        saved = {"width": 900.0, "height": 600.0, "offsetWidth": 60.0, "offsetHeight": 60.0,
                 "isMaximized": False, "isFullscreen": True}
        self.seed_local_ui_option("wm_outgoing_RemoteDesktop", json.dumps(saved))
        window = self.open()
        harness.wait_until(lambda: self.is_fullscreen(window), what="full screen on the new window")
        time.sleep(0.5)
        window.activate()
        self.pin(window)
        full_icon_top = self.find_toolbar(window)[0][1]
        window.click(*self.fullscreen_button(window))
        harness.wait_until(lambda: not self.is_fullscreen(window), what="windowed again by the handle")
        time.sleep(0.5)
        windowed_icon_top = self.find_toolbar(window)[0][1]
        self.assertLess(full_icon_top, windowed_icon_top - 20, "the tab bar was hidden in full screen")
        self.assertIsNone(self.proc.poll())

    def seed_local_ui_option(self, key, value):
        path = os.path.join(self.x.home, "local-ui-options.json")
        data = {}
        if os.path.exists(path):
            with open(path) as f:
                data = json.load(f)
        data[key] = value
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(data, f)
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)


if __name__ == "__main__":
    harness.main()
