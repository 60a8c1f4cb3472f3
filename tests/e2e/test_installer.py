"""The installer window: "Accept and Install" locks the page, the stand-in
core answers that it installs nothing, the page shows that and unlocks;
Cancel ends the process."""

import harness


def saturated_blue(pixel):
    r, g, b = pixel[:3]
    return b > 150 and b - r > 80 and b - g > 30


def accept_button(shot):
    """The filled "Accept and Install" button: the widest run of the accent
    colour in the lower half, as (left, right, row)."""
    w, h = shot.size
    px = shot.load()
    best = None
    for y in range(h // 2, h):
        x = 0
        while x < w:
            if saturated_blue(px[x, y]):
                start = x
                while x < w and saturated_blue(px[x, y]):
                    x += 1
                if x - start > 60 and (best is None or x - start > best[1] - best[0]):
                    best = (start, x, y)
            x += 1
    return best


def error_ink(shot):
    """Pixels of the error colour (red ink) above the buttons."""
    px = shot.load()
    w, h = shot.size
    return sum(1 for y in range(h // 3, h - 40) for x in range(0, w, 2)
               if px[x, y][0] > 150 and px[x, y][0] - px[x, y][1] > 70 and px[x, y][0] - px[x, y][2] > 70)


class InstallerRoad(harness.VelmoraTestCase):
    def shot(self, window):
        return window.screenshot().convert("RGB")

    def test_accept_shows_the_refusal_and_unlocks_and_cancel_ends(self):
        proc = self.x.start_app("--install")
        window = self.x.main_window
        harness.wait_until(lambda: accept_button(self.shot(window)), what="the Accept and Install button")
        self.x.save_screenshot("installer", self.shot(window))
        left, right, row = accept_button(self.shot(window))
        self.assertEqual(error_ink(self.shot(window)), 0, "no error before the install")

        gx, gy = window.geometry()[:2]
        self.x.click(gx + (left + right) // 2, gy + row)
        harness.wait_until(lambda: self.x.core_ops("install_install_me"), what="the install to reach the core")
        harness.wait_until(lambda: error_ink(self.shot(window)) > 20, what="the core's refusal on the page")
        # Unlocked again: the button has its accent back.
        harness.wait_until(lambda: accept_button(self.shot(window)), what="the button enabled again")
        self.x.save_screenshot("installer-refused", self.shot(window))

        # Cancel stands left of it: the first button face there.
        shot = self.shot(window)
        px = shot.load()
        background = px[left - 4, row]
        x = left - 10
        while x > 0 and harness.near(px[x, row], background, 8):
            x -= 1
        self.assertGreater(x, 0, "a button left of Accept and Install")
        self.x.click(gx + x - 20, gy + row)
        self.assertExits(proc)


if __name__ == "__main__":
    harness.main()
