"""A check that the dialog shown in a dark remote window stands out: its
card is dark and its title's pixels are far lighter than the card."""


class DarkCardChecks:
    def assert_title_readable(self, window, name):
        """The prompt's card is dark, and its top part (the title) holds
        enough light pixels to be read."""
        shot = window.screenshot().convert("RGB")
        path = self.x.save_screenshot(f"prompt-{name}", shot)
        w, h = shot.size
        # The card: the longest run of dark grey rows down the middle of the
        # window (a floating toolbar at the top is a short one); text inside
        # the card breaks a run for a few rows only.
        runs, start, gap = [], None, 0
        for y in range(40, h):
            if self._card(shot.getpixel((w // 2, y))):
                start = y if start is None else start
                gap = 0
            elif start is not None:
                gap += 1
                if gap > 30:
                    runs.append((start, y - gap))
                    start, gap = None, 0
        if start is not None:
            runs.append((start, h - 1 - gap))
        self.assertTrue(runs, f"no dialog card in the middle of the window: {path}")
        top = max(runs, key=lambda r: r[1] - r[0])[0]
        # Its width: the run of card pixels on both sides of the middle, a few rows down.
        y = top + 6
        left = right = w // 2
        while left > 0 and self._card(shot.getpixel((left - 1, y))):
            left -= 1
        while right < w - 1 and self._card(shot.getpixel((right + 1, y))):
            right += 1
        self.assertGreater(right - left, 200, f"a card of a dialog's width: {path}")
        self.assertLess(right - left, w - 100, f"the card is not the whole window: {path}")
        ground = shot.getpixel(((left + right) // 2, y))
        self.assertLess(self._lightness(ground), 110, f"the card is dark in the dark look: {ground} {path}")
        lit = sum(1 for y in range(top + 8, top + 90) for x in range(left + 8, right - 8, 2)
                  if self._lightness(shot.getpixel((x, y))) - self._lightness(ground) > 90)
        self.assertGreater(lit, 40, f"the title is lost on the dark card: {path}")

    @staticmethod
    def _lightness(rgb):
        return (max(rgb) + min(rgb)) // 2

    @classmethod
    def _card(cls, rgb):
        # The card is a dark neutral grey; the page around it is black, or a
        # picture of strong colours.
        return 20 <= cls._lightness(rgb) <= 110 and max(rgb) - min(rgb) <= 14
