"""The dark look on a real display: the password prompt of a remote window
is readable, its empty field's hint included."""

import json
import os
import time

import harness


class DarkLook(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.x.home, "local-options.json"), "w") as f:
            json.dump({"theme": "dark"}, f)
        self.proc = self.x.start_app()
        self.peer_id, _ = self.x.demo_peer()

    def test_the_prompts_hint_stands_out_from_its_field(self):
        window = self.x.open_password_prompt(self.peer_id)
        time.sleep(0.5)  # the field shows its blue border a moment after it takes the focus
        shot = window.screenshot().convert("RGB")
        path = self.x.save_screenshot("dark-prompt", shot)

        # The focused field is framed in the accent blue; its hint sits inside.
        w, h = shot.size
        blue = [(x, y) for y in range(h // 4, 3 * h // 4) for x in range(w // 4, 3 * w // 4)
                if harness.near(shot.getpixel((x, y)), (0x00, 0x71, 0xFF), 40)]
        self.assertTrue(blue, f"no focused field on the prompt: {path}")
        # The field is the first run of rows holding blue (its rounded
        # corners leave a few rows out); the OK button, blue too, comes
        # further down after a wide gap.
        rows = sorted({y for _, y in blue})
        top = bottom = rows[0]
        for y in rows[1:]:
            if y > bottom + 8:
                break
            bottom = y
        border = [x for x, y in blue if top <= y <= bottom]
        left, right = min(border), max(border)
        self.assertGreater(bottom - top, 20, f"a field of a sensible height: {path}")
        ground = shot.getpixel(((left + right) // 2, top + 3))
        self.assertLess(self._lightness(ground), 100, f"the field is dark in the dark look: {ground} {path}")
        # Between the lock and the eye: the hint, in a light grey.
        lit = sum(1 for y in range(top + 4, bottom - 3) for x in range(left + 40, right - 40)
                  if self._lightness(shot.getpixel((x, y))) - self._lightness(ground) > 60)
        self.assertGreater(lit, 30, f"the hint is lost on the dark field: {path}")

    @staticmethod
    def _lightness(rgb):
        return (max(rgb) + min(rgb)) // 2


if __name__ == "__main__":
    harness.main()
