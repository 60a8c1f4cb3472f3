"""A live session's picture on a real desktop while the peer's frames name
what changed: the view repaints only those parts, and what the screen shows
is still the whole, current picture: the moving bar appears once, where the
peer drew it last, and leaves the colour bars it crossed as they were."""

import harness

# The stand-in's colour bars (upper three quarters of every frame), left to
# right, and its moving bar.
BARS = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16),
        (235, 16, 235), (235, 16, 16), (16, 16, 235), (16, 16, 16)]
ORANGE = (255, 128, 0)


class LivePicture(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.peer = {"id": "864201399", "password": "",
                     "displays": [{"x": 0, "y": 0, "width": 640, "height": 360}]}
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(self.peer)
        self.x.connect(self.peer["id"])
        self.window = self.x.wait_remote_window(self.peer["id"])
        self.window.activate()
        x, y, w, h = self.window.geometry()
        # The view: below the tab bar, inside the window's border.
        self.box = (x + 2, y + 40, x + w - 3, y + h - 3)

    def view(self):
        return self.x.screenshot(bbox=self.box).convert("RGB")

    def picture_box(self, image):
        """The picture's box in the view: the view around it is black (the
        toolbar band at the top is left out)."""
        band = image.crop((0, 90, image.size[0], image.size[1]))
        box = band.convert("L").point(lambda v: 255 if v > 20 else 0).getbbox()
        return (box[0], box[1] + 90, box[2], box[3] + 90) if box else None

    def runs(self, image, row, colour, left, right):
        """(start, end) of every run of the colour along the row."""
        px = image.load()
        found, start = [], None
        for x in range(left, right):
            if harness.near(px[x, row], colour, 40):
                start = x if start is None else start
            elif start is not None:
                found.append((start, x))
                start = None
        if start is not None:
            found.append((start, right))
        return found

    def bar_colours_seen(self, image, row, left, right):
        px = image.load()
        return {i for i, c in enumerate(BARS)
                for x in range(left, right, 2) if harness.near(px[x, row], c, 24)}

    def test_the_moving_bar_leaves_no_trail_and_the_bars_stay_whole(self):
        def settled():
            # The first frames may still be on their way and the window still
            # finding its size: the picture's box the same in two shots, with
            # the moving bar on the row, is where the bar's travel is measured from.
            image = self.view()
            box = self.picture_box(image)
            if not box or box != self.picture_box(self.view()):
                return None
            left, top, right, bottom = box
            # Inside the colour bars, well below the text panel.
            row = top + (bottom - top) * 5 // 8
            bars = self.runs(image, row, ORANGE, left, right)
            return (box, row, image, bars) if len(bars) == 1 else None

        (left, top, right, bottom), row, first, bars = harness.wait_until(settled, what="the picture and its bar")
        seen = [(first, bars)]

        def moved_far():
            image = self.view()
            bars = self.runs(image, row, ORANGE, left, right)
            seen.append((image, bars))
            return len(bars) == 1 and seen[0][1] and abs(bars[0][0] - seen[0][1][0][0]) > (right - left) // 5

        harness.wait_until(moved_far, timeout=20, what="the bar moving across the picture")
        self.assertGreaterEqual(len(seen), 3)
        wide = (right - left) // 40  # the bar is an 80th of the picture wide
        for image, bars in seen:
            # One bar, of its own width: no copy of it left where it was.
            self.assertEqual(len(bars), 1, f"orange runs along the row: {bars}")
            self.assertLessEqual(bars[0][1] - bars[0][0], wide + 4)
            # Every colour bar is still there around it.
            self.assertGreaterEqual(len(self.bar_colours_seen(image, row, left, right)), 8)
        self.x.save_screenshot("live_picture", seen[-1][0])


if __name__ == "__main__":
    harness.main()
