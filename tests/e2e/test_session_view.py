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
            if (harness.near(px[x - 3, row], a, 24) and harness.near(px[x + 2, row], b, 24)
                    and not (found and x - found[-1] < 6)):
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

    # The bars of the 1200 px wide peer of the scroll test, at twice the size.
    BAR_WIDTH = 1200 // 8 * 2

    def phase_of(self, transition):
        """How far the picture is scrolled, from whichever bar boundary was
        seen: boundary i lies (i + 1) bar widths into the picture."""
        return None if transition is None else (transition[0] + 1) * self.BAR_WIDTH - transition[1]

    def phase(self, image, row):
        return self.phase_of(self.first_transition(image, row))

    def test_every_display_shown_at_once_stands_side_by_side(self):
        peer = {"id": "864201357", "password": "", "current_display": -1,
                "displays": [{"x": 0, "y": 0, "width": 560, "height": 320},
                             {"x": 560, "y": 0, "width": 560, "height": 320}]}
        self.start_with(peer)
        harness.wait_until(lambda: self.picture_top_left(self.view()) is not None, what="the picture")

        def pairs_side_by_side():
            # Each display shows its own bars at its own place: the same boundary
            # twice, one display's width apart (the moving bar may hide one pair).
            image = self.view()
            _, top = self.picture_top_left(image)
            row = top + 200  # inside the bars, below the text panel
            pairs = 0
            for i in range(4):
                found = self.transitions(image, row, BARS[i], BARS[i + 1])
                if any(abs(b - a - 560) <= 3 for a in found for b in found):
                    pairs += 1
            return pairs

        # The second display's picture follows the first's.
        harness.wait_until(lambda: pairs_side_by_side() >= 3, timeout=10, what="two displays side by side")
        textures = [e for e in self.x.sim_ops("session_register_pixelbuffer_texture") if e["args"].get("ptr") != 0]
        self.assertGreaterEqual(len({e["args"].get("display") for e in textures}), 2,
                                "a texture registered for each display")

    def cross_centre(self, image, x, y, reach=40):
        """Centre of the peer's pointer cross (pure black, drawn into its
        frames) near view point (x, y), or None."""
        px = image.load()
        found = [(i, j) for j in range(max(0, y - reach), min(image.size[1], y + reach))
                 for i in range(max(0, x - reach), min(image.size[0], x + reach)) if max(px[i, j]) <= 6]
        if len(found) < 20:
            return None
        return sum(p[0] for p in found) / len(found), sum(p[1] for p in found) / len(found)

    def wait_cross_at(self, x, y):
        """Waits until the peer draws its pointer under view point (x, y)."""
        def there():
            c = self.cross_centre(self.view(), x, y)
            return c if c and abs(c[0] - x) <= 4 and abs(c[1] - y) <= 4 else None
        try:
            harness.wait_until(there, timeout=10, what=f"the peer's pointer under ({x}, {y})")
        except harness.WaitTimeout:
            self.fail(f"the peer's pointer is at {self.cross_centre(self.view(), x, y)}, not under ({x}, {y})")

    def test_scroll_bars_at_twice_the_size_and_the_wheel_goes_to_the_peer(self):
        peer = {"id": "753190246", "password": "",
                "displays": [{"x": 0, "y": 0, "width": 1200, "height": 800}]}
        self.start_with(peer, {"view_style": "custom", "scroll_style": "scrollbar",
                               "ui:custom_scale_percent": "200"})
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        # The pointer away from the view, so that its arrival can be seen.
        self.x.move_pointer(self.left + 5, self.top - 60)
        row = 300  # inside the bars at twice the size

        def steady_boundary():
            # The same boundary in two shots a moment apart: the view has settled.
            first = self.first_transition(self.view(), row)
            time.sleep(0.1)
            return first if first and first == self.first_transition(self.view(), row) else None

        before = harness.wait_until(steady_boundary, what="bar boundaries at twice their width")

        # The pointer's arrival over the picture moves no part of it, and the
        # peer's pointer lands under the local one.
        wheels = len([e for e in self.x.sim_ops("session_send_mouse") if "wheel" in e["args"].get("msg", "")])
        self.x.move_pointer(self.left + 400, self.top + 300)
        self.wait_cross_at(400, 300)
        self.assertEqual(self.phase(self.view(), row), self.phase_of(before), "the pointer's arrival panned nothing")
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

        def moved():
            now = self.first_transition(self.view(), row)
            return now if now and self.phase_of(now) != self.phase_of(before) else None

        after = harness.wait_until(moved, timeout=5, what="the picture to move with the bar")
        # Scrolled, the peer still gets the point under the pointer, and the
        # arrival leaves the picture where the bar put it.
        self.x.move_pointer(self.left + 520, self.top + 340)
        self.wait_cross_at(520, 340)
        self.assertEqual(self.phase(self.view(), row), self.phase_of(after), "the arrival panned nothing")

    def test_a_pointer_the_peer_moved_is_painted_and_the_local_one_hides(self):
        peer = {"id": "642097531", "password": "",
                "displays": [{"x": 0, "y": 0, "width": 640, "height": 360}],
                # Late enough that the local pointer has come to rest first,
                # on a loaded machine too: a local move after the peer's
                # would take the control back.
                "pointer_moves": [{"x": 300, "y": 200, "after_ms": 10000}]}
        self.start_with(peer, {"show-remote-cursor": "Y"})
        left, top = harness.wait_until(lambda: self.picture_top_left(self.view()), what="the picture")
        # The local pointer rests over the picture, away from where the peer
        # will move its own: until then it shows the peer's cursor shape.
        self.x.move_pointer(self.left + left + 100, self.top + top + 320)
        harness.wait_until(lambda: not harness.cursor_hidden(self.x.cursor_image()),
                           what="the peer's cursor shape over the picture")

        def arrow_shown():
            image = self.view()
            corner = self.picture_top_left(image)
            if corner and harness.near(image.load()[corner[0] + 302, corner[1] + 208], (255, 255, 255), 10):
                return image, corner
            return None

        image, (left, top) = harness.wait_until(arrow_shown, timeout=20, what="the peer's arrow painted at its position")
        px = image.load()
        self.assertTrue(harness.near(px[left + 400, top + 208], BARS[5], 24), "the picture beside it")
        # The X server takes the hidden cursor on its own time, beside the paint.
        harness.wait_until(lambda: harness.cursor_hidden(self.x.cursor_image()), timeout=5,
                           what="the local pointer hidden while the peer's is painted")

        # A local move takes the control back: the local pointer shows again.
        self.x.move_pointer(self.left + left + 120, self.top + top + 320)
        harness.wait_until(lambda: not harness.cursor_hidden(self.x.cursor_image()),
                           what="the local pointer back after a local move")

    def card_bottom(self):
        """The quality card's lower edge (window y), from its light right
        margin in the top-right corner of the view; None without a card."""
        image = self.window.screenshot().convert("L")
        column = image.size[0] - 15
        px = image.load()
        ys = [y for y in range(35, image.size[1] // 2) if px[column, y] > 180]
        return ys[-1] if ys else None

    def test_network_details_open_on_a_click_that_the_peer_never_sees(self):
        peer = {"id": "531864207", "password": "",
                "displays": [{"x": 0, "y": 0, "width": 800, "height": 500}]}
        self.start_with(peer, {"show-quality-monitor": "Y"})
        # The card grows as its first figures come in: its bottom once three
        # looks in a row agree.
        seen = []

        def settled_bottom():
            seen.append(self.card_bottom())
            return seen[-1] if len(seen) > 2 and seen[-1] and seen[-1] == seen[-2] == seen[-3] else None
        collapsed = harness.wait_until(settled_bottom, what="the quality card at rest")
        _, _, width, _ = self.window.geometry()
        # The pointer comes from the picture, as a user's does.
        self.x.move_pointer(self.left + 500, self.top + 300)
        time.sleep(0.3)
        sent = len(self.x.sim_ops("session_send_mouse"))
        # "Network details" is the card's last line.
        self.window.click(width - 100, collapsed - 20)
        harness.wait_until(lambda: (self.card_bottom() or 0) > collapsed + 20,
                           what="the card to show its network details")
        time.sleep(0.3)
        after = [e["args"].get("msg", "") for e in self.x.sim_ops("session_send_mouse")[sent:]]
        self.assertFalse([m for m in after if "down" in m or "up" in m], "no click reached the peer")
        # An unhurried click, held while the next figures arrive (every
        # second), closes them again.
        expanded = self.card_bottom()
        self.x.xdotool("mousedown", "1")
        time.sleep(1.3)
        self.x.xdotool("mouseup", "1")
        harness.wait_until(lambda: (self.card_bottom() or 1 << 30) < expanded - 20,
                           what="the slow click to close the network details")
        # The card also takes the wheel: the peer gets none.
        self.x.click(self.window.geometry()[0] + width - 100, self.window.geometry()[1] + collapsed - 40, button=5)
        time.sleep(0.5)
        after = [e["args"].get("msg", "") for e in self.x.sim_ops("session_send_mouse")[sent:]]
        self.assertFalse([m for m in after if "wheel" in m], "no wheel reached the peer")

    def test_the_first_frame_steps_run_once_per_wait_also_after_a_reconnect(self):
        # The peer drops every connection after a few seconds; the app's timed
        # retry reconnects, and each connection waits for a picture anew.
        peer = {"id": "975318642", "password": "", "disconnect_after_seconds": 4,
                "displays": [{"x": 0, "y": 0, "width": 640, "height": 360}]}
        self.start_with(peer)

        def segments():
            """Per connection, in log order: [first-frame steps, frames]. The
            first-frame steps ask the core whether the session records."""
            out = [[0, 0]]
            for e in self.x.sim_log_entries():
                op = e.get("op")
                if op == "session_reconnect":
                    out.append([0, 0])
                elif op == "session_get_is_recording":
                    out[-1][0] += 1
                elif op == "session_next_rgba":
                    out[-1][1] += 1
            return out

        def two_reconnects_shown():
            s = segments()
            return s if len(s) >= 3 and s[2][0] == 1 and s[2][1] > 10 else None

        found = harness.wait_until(two_reconnects_shown, timeout=40, what="two reconnects, each with a picture")
        for i, (steps, frames) in enumerate(found[:-1]):
            self.assertEqual(steps, 1, f"connection {i}: once per wait, not once per frame ({frames} frames)")
            self.assertGreater(frames, 10, f"connection {i} showed frames")
        self.assertLessEqual(found[-1][0], 1)
        self.assertIsNotNone(self.picture_top_left(self.view()), "the picture is back after the reconnect")

    def peer_arrow_width(self):
        """Width of the local pointer while it shows the peer's arrow (black
        tip, white inside, clear beside it), else None."""
        width, height, pixels = self.x.cursor_image()
        def at(x, y):
            return pixels[y * width + x]
        f = width / 32.0  # the peer's 32 x 32 arrow, scaled
        tip, inside, beside = at(0, int(10 * f)), at(int(2 * f), int(10 * f)), at(int(24 * f), int(4 * f))
        is_black = tip >> 24 > 200 and tip & 0xFFFFFF < 0x404040
        is_white = inside >> 24 > 200 and inside & 0xFF > 0xC0
        return width if is_black and is_white and beside >> 24 < 60 else None

    def mac_pointer_width(self, options):
        peer = {"id": "418530972", "password": "", "platform": "Mac OS",
                "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720, "scale": 2}]}
        self.start_with(peer, {"view_style": "adaptive", **options})
        left, top = harness.wait_until(lambda: self.picture_top_left(self.view()), what="the picture")
        self.x.move_pointer(self.left + left + 300, self.top + top + 400)
        return harness.wait_until(self.peer_arrow_width, what="the peer's arrow as the local pointer")

    def test_a_mac_pointer_keeps_its_size_on_a_dense_display(self):
        # Not doubled by the display's scale of 2: the peer's arrow as it is.
        width = self.mac_pointer_width({})
        self.assertEqual(width, 32)

    def test_a_zoomed_mac_pointer_grows_with_the_display_scale(self):
        # The canvas scale (a little below 1 in this window) times the scale 2.
        width = self.mac_pointer_width({"zoom-cursor": "Y"})
        self.assertGreater(width, 48)
        self.assertLessEqual(width, 64)

if __name__ == "__main__":
    harness.main()
