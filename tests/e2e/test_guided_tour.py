"""The portal's guided tour: a member's first sign-in opens it by itself over
the dashboard, "下一步" walks it to "開始使用" and it is not offered again,
after a restart either; "使用教學" in the help menu opens it again, and
without a signed-in member it is the visitor's tour of five steps."""

import harness
import rendered_text
import test_member_road as road

FILLED = (0x38, 0x75, 0xDC)
GUIDE = "brisel-orvo-guide-member-v2"


def blobs(shot, colour, tolerance=24, gap=14):
    """The boxes of the areas of a colour, as (left, top, right, bottom):
    runs of it on a row (text inside may break them by up to gap pixels),
    joined with the runs above that they touch."""
    shot = shot.convert("RGB")
    width, height = shot.size
    px = shot.load()
    boxes = []
    for y in range(0, height, 2):
        runs = []
        for x in range(width):
            if harness.near(px[x, y], colour, tolerance):
                if runs and x - runs[-1][1] <= gap:
                    runs[-1][1] = x
                else:
                    runs.append([x, x])
        for start, end in runs:
            if end - start < 30:
                continue
            for box in boxes:
                if box[3] >= y - 2 and box[0] <= end and box[2] >= start:
                    box[0], box[2], box[3] = min(box[0], start), max(box[2], end), y
                    break
            else:
                boxes.append([start, y, end, y])
    return [tuple(b) for b in boxes]


class GuidedTour(harness.VelmoraTestCase):
    start = road.MemberRoad.start
    sign_in = road.MemberRoad.sign_in

    def dimmed(self, window):
        """Whether the window lies under the tour's dim: much of it dark (the
        panel and the framed control are not)."""
        shot = window.screenshot().convert("L").resize((100, 64))
        dark = sum(1 for v in shot.getdata() if v < 110)
        return dark > 100 * 64 * 0.4

    def next_button(self, window):
        """The tour's filled button: the tallest box of its blue (48 high;
        the dashboard's own blue buttons are lower and lie under the dim)."""
        found = [b for b in blobs(window.screenshot(), FILLED) if b[3] - b[1] >= 40 and b[2] - b[0] >= 70]
        return max(found, key=lambda b: b[3] - b[1]) if found else None

    def panel(self, window):
        """The tour's panel as an image: the light card around its filled
        button, 460 wide, ending 22 right of that button."""
        button = self.next_button(window)
        if not button:
            return None
        shot = window.screenshot().convert("RGB")
        width, _ = shot.size
        right = min(width, button[2] + 22)
        left = max(0, right - 460)
        top = button[1]
        # Up the card's inner edge to where the dim begins.
        while top > 0 and sum(shot.getpixel((left + 12, top - 1))) > 3 * 150:
            top -= 1
        return shot.crop((left + 4, top + 4, right - 4, button[1]))

    def counter(self, window, total):
        """Which step the panel's counter reads, as (step, steps), of the
        numbers of steps tried."""
        panel = self.panel(window)
        if panel is None:
            return None
        found = rendered_text.lines(panel)
        best = None
        for n in total:
            for k in range(1, n + 1):
                score, _ = rendered_text.find(found, f"{k} / {n}", sizes=(15, 16, 17))
                if best is None or score > best[0]:
                    best = (score, k, n)
        return best[1:] if best and best[0] > 0.5 else None

    def walk_to_the_end(self, window, total):
        """Presses "下一步" until the counter reads the last step; answers the
        steps seen."""
        seen = []
        for _ in range(20):
            step = harness.wait_until(lambda: self.counter(window, total), what="the tour's counter")
            if not seen or seen[-1] != step:
                seen.append(step)
                self.x.save_screenshot(f"tour-step-{step[0]}-of-{step[1]}", window.screenshot())
            if step[0] == step[1]:
                return seen
            button = self.next_button(window)
            window.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
            harness.wait_until(lambda: self.counter(window, total) not in (None, step), what="the next step")
        self.fail(f"the tour did not end: {seen}")

    def open_help_guide(self, window):
        """"使用教學", the help menu's third entry, by the pointer and the keys."""
        _, _, width, _ = window.geometry()
        window.click(width - 58, 45)
        for key in ("Down", "Down", "Down", "Return"):
            self.x.key(key)

    def press_next(self, window):
        button = self.next_button(window)
        window.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2)

    def test_the_member_tour_opens_once_after_sign_in_and_again_from_help(self):
        self.x.set_local_option(GUIDE, "")
        window = self.start()
        self.assertFalse(self.dimmed(window), "no tour before a member signs in")
        self.sign_in(window)
        first = harness.wait_until(lambda: self.dimmed(window) and self.counter(window, (14,)),
                                   what="the tour to open by itself")
        self.assertEqual(first, (1, 14))
        self.x.save_screenshot("tour-member-first", window.screenshot())
        seen = self.walk_to_the_end(window, (14,))
        self.assertEqual([k for k, _ in seen], list(range(1, 15)), "every step in turn")
        self.x.save_screenshot("tour-member-last", window.screenshot())
        self.press_next(window)  # "開始使用"
        harness.wait_until(lambda: not self.dimmed(window), what="the tour to close")
        harness.wait_until(lambda: self.x.local_options().get(GUIDE) == "done", what="the tour stored as done")

        # The help menu opens it again, from its first step.
        self.open_help_guide(window)
        harness.wait_until(lambda: self.dimmed(window) and self.counter(window, (14,)) == (1, 14),
                           what="the tour from the help menu")
        window.close()
        self.assertExits(self.proc)

        # Started again and signed in again: the dashboard, and no tour.
        self.proc = self.x.start_app(env=self.member_env, entry="member")
        window = self.x.main_window
        harness.wait_until(lambda: window.geometry()[2] > 600, what="the main window laid out")
        self.sign_in(window)
        harness.wait_until(lambda: road.MemberRoad.connect_button(self, window), what="the dashboard, undimmed")
        self.assertFalse(self.dimmed(window))

    def test_signed_out_the_help_menu_opens_the_visitor_tour(self):
        self.x.set_local_option(GUIDE, "")
        window = self.start()
        self.open_help_guide(window)
        first = harness.wait_until(lambda: self.dimmed(window) and self.counter(window, (5, 14)),
                                   what="the visitor tour")
        self.assertEqual(first, (1, 5))
        self.x.save_screenshot("tour-visitor-first", window.screenshot())
        seen = self.walk_to_the_end(window, (5,))
        self.assertEqual([k for k, _ in seen], [1, 2, 3, 4, 5])
        self.press_next(window)
        harness.wait_until(lambda: not self.dimmed(window), what="the tour to close")
        self.assertEqual(self.x.local_options().get(GUIDE), "", "the visitor tour stores nothing")


if __name__ == "__main__":
    harness.main()
