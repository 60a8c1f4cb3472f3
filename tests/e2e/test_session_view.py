"""The session view on a real desktop: every display of a peer side by side,
scroll bars on a picture larger than the window (the wheel still goes to the
peer), the peer's own cursor painted where the peer moved it, and the quality
card taking its own clicks."""

import json
import os
import time

import harness

# The stand-in's colour bars (upper three quarters of every frame), left to right.
BARS = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16),
        (235, 16, 235), (235, 16, 16), (16, 16, 235), (16, 16, 16)]


def near(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class SessionView(harness.VelmoraTestCase):
    def start_with(self, peer, options=None):
        """Starts velmora with the peer (and its stored options) and connects to it."""
        if options:
            with open(os.path.join(self.x.home, "peer-options.json"), "w") as f:
                json.dump({peer["id"]: options}, f)
            os.chmod(os.path.join(self.x.home, "peer-options.json"), 0o600)
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(peer)
        self.x.connect(peer["id"])
        self.window = self.x.wait_remote_window(peer["id"])
        self.window.activate()
        x, y, w, h = self.window.geometry()
        # The view: below the tab bar, inside the window's border.
        self.left, self.top, self.right, self.bottom = x + 2, y + 40, x + w - 3, y + h - 3
        return self.window

    def view(self):
        return self.x.screenshot(bbox=(self.left, self.top, self.right, self.bottom)).convert("RGB")

    # The session toolbar sits at the top of the view, above these pictures.
    TOOLBAR_BAND = 90

    def picture_top_left(self, image):
        """The top-left corner of the picture: the view around it is black."""
        band = image.crop((0, self.TOOLBAR_BAND, image.size[0], image.size[1]))
        box = band.convert("L").point(lambda v: 255 if v > 20 else 0).getbbox()
        return (box[0], box[1] + self.TOOLBAR_BAND) if box else None

    def transitions(self, image, row, a, b):
        """x of every change from bar colour a to bar colour b along the row."""
        px = image.load()
        found = []
        for x in range(3, image.size[0] - 3):
            # A few pixels either side: a scaled picture blends the boundary.
            if near(px[x - 3, row], a) and near(px[x + 2, row], b) and not (found and x - found[-1] < 6):
                found.append(x)
        return found

    def first_transition(self, image, row):
        """(pair, x) of the first bar boundary found, trying three pairs (the
        moving bar may hide one)."""
        for i in range(3):
            found = self.transitions(image, row, BARS[i], BARS[i + 1])
            if found:
                return i, found[0]
        return None

    @staticmethod
    def phase_of(transition):
        """Where the 200 px bars lie, whichever boundary was seen."""
        return None if transition is None else transition[1] % 200

    def phase(self, image, row):
        return self.phase_of(self.first_transition(image, row))

    def test_every_display_shown_at_once_stands_side_by_side(self):
        peer = {"id": "864201357", "password": "", "current_display": -1,
                "displays": [{"x": 0, "y": 0, "width": 560, "height": 320},
                             {"x": 560, "y": 0, "width": 560, "height": 320}]}
        self.start_with(peer)
        harness.wait_until(lambda: self.picture_top_left(self.view()) is not None, what="the picture")
        time.sleep(0.5)
        image = self.view()
        _, top = self.picture_top_left(image)
        row = top + 200  # inside the bars, below the text panel
        # Each display shows its own bars at its own place: the same boundary
        # twice, one display's width apart (the moving bar may hide one pair).
        pairs = 0
        for i in range(4):
            found = self.transitions(image, row, BARS[i], BARS[i + 1])
            if any(abs(b - a - 560) <= 3 for a in found for b in found):
                pairs += 1
        self.assertGreaterEqual(pairs, 3, "two displays side by side")
        textures = [e for e in self.x.sim_ops("session_register_pixelbuffer_texture") if e["args"].get("ptr") != 0]
        self.assertGreaterEqual(len({e["args"].get("display") for e in textures}), 2,
                                "a texture registered for each display")

    def test_scroll_bars_at_twice_the_size_and_the_wheel_goes_to_the_peer(self):
        peer = {"id": "753190246", "password": "",
                "displays": [{"x": 0, "y": 0, "width": 1200, "height": 800}]}
        self.start_with(peer, {"view_style": "custom", "scroll_style": "scrollbar",
                               "ui:custom_scale_percent": "200"})
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        time.sleep(0.8)
        row = 300  # inside the bars at twice the size
        before = self.first_transition(self.view(), row)
        self.assertIsNotNone(before, "bar boundaries at twice their width")

        # The wheel over the picture reaches the peer; the picture stays.
        wheels = len([e for e in self.x.sim_ops("session_send_mouse") if "wheel" in e["args"].get("msg", "")])
        self.x.move_pointer(self.left + 400, self.top + 300)
        time.sleep(0.3)
        before = self.first_transition(self.view(), row)  # the pointer's arrival may pan nothing else
        self.x.click(self.left + 400, self.top + 300, button=5)
        harness.wait_until(lambda: len([e for e in self.x.sim_ops("session_send_mouse")
                                        if "wheel" in e["args"].get("msg", "")]) > wheels,
                           what="the wheel to reach the peer")
        time.sleep(0.3)
        self.assertEqual(self.phase(self.view(), row), self.phase_of(before), "the wheel did not scroll the picture")

        # Dragging the horizontal bar moves the picture.
        bar_y = self.bottom - 6
        self.x.move_pointer(self.left + 30, bar_y)
        time.sleep(0.3)
        self.x.xdotool("mousedown", "1")
        for x in range(40, 240, 20):
            self.x.move_pointer(self.left + x, bar_y)
            time.sleep(0.03)
        self.x.xdotool("mouseup", "1")
        time.sleep(0.4)
        after = self.first_transition(self.view(), row)
        self.assertNotEqual(self.phase_of(after), self.phase_of(before), "the picture moved")

    def test_a_pointer_the_peer_moved_is_painted(self):
        peer = {"id": "642097531", "password": "",
                "displays": [{"x": 0, "y": 0, "width": 640, "height": 360}],
                "pointer_moves": [{"x": 300, "y": 200, "after_ms": 2500}]}
        self.start_with(peer, {"show-remote-cursor": "Y"})
        harness.wait_until(lambda: self.picture_top_left(self.view()) is not None, what="the picture")
        # Away from the picture, so that no local move takes the control back.
        self.x.move_pointer(self.left + 5, self.top - 60)
        def arrow_shown():
            image = self.view()
            corner = self.picture_top_left(image)
            if corner and near(image.load()[corner[0] + 302, corner[1] + 208], (255, 255, 255), 10):
                return image, corner
            return None

        image, (left, top) = harness.wait_until(arrow_shown, timeout=15, what="the peer's arrow painted at its position")
        px = image.load()
        self.assertTrue(near(px[left + 400, top + 208], BARS[5], 24), "the picture beside it")

if __name__ == "__main__":
    harness.main()
