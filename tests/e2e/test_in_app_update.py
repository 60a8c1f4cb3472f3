"""The in-app update of an installed copy on a real display: the home page's
new-version card's "Update" opens the progress dialog, whose bar fills while
the stand-in core's simulated release downloads, runs while the core unpacks
it, and ends in the install prompt, whose OK asks the core to install. Cancel
during the download closes the dialog; a failed unpack ends in the error
dialog."""

import json
import os

import harness

RELEASE_PAGE = "https://stage.example.com/releases/tag/1.4.7"
DOWNLOAD_URL = "https://stage.example.com/releases/download/1.4.7/velmora-1.4.7-x86_64.deb"
BAR_BLUE = (0x21, 0x96, 0xF3)  # the progress bar's fill
BUTTON_BLUE = (0x00, 0x71, 0xFF)  # a filled dialog button
PANE_WIDTH = 200  # the home page's left pane, where the card sits


def near(pixel, colour, tolerance=12):
    return all(abs(int(a) - int(b)) <= tolerance for a, b in zip(pixel[:3], colour))


def bar_of(shot):
    """(left, top, right, bottom, filled) of the progress bar, filled being
    the columns of its fill; None while no bar is shown. The bar is the one
    band 20 high that holds its blue."""
    px = shot.load()
    width, height = shot.size
    rows = [y for y in range(0, height, 2) if sum(near(px[x, y], BAR_BLUE) for x in range(PANE_WIDTH, width, 4)) >= 2]
    if not rows:
        return None
    top, bottom = min(rows), max(rows)
    if bottom - top > 24:
        return None
    middle = (top + bottom) // 2
    blue = [x for x in range(PANE_WIDTH, width) if near(px[x, middle], BAR_BLUE)]
    track = [x for x in range(PANE_WIDTH, width)
             if near(px[x, middle], BAR_BLUE) or near(px[x, middle], (0xE0, 0xE0, 0xE0), 6)]
    return min(track), top, max(track), bottom, blue


def filled_width(shot):
    bar = bar_of(shot)
    if not bar or not bar[4]:
        return None
    left, _, _, _, blue = bar
    # A filling bar is blue from its left end on.
    return max(blue) - left if min(blue) - left <= 2 else None


def button_centre(shot):
    """The centre of the one filled dialog button below the page's own
    (Connect, the peer tabs), or None while there is no such button."""
    px = shot.load()
    width, height = shot.size
    hits = [(x, y) for y in range(230, height, 2) for x in range(PANE_WIDTH, width, 2) if near(px[x, y], BUTTON_BLUE)]
    if len(hits) < 300:
        return None
    xs, ys = [p[0] for p in hits], [p[1] for p in hits]
    if max(xs) - min(xs) > 140 or max(ys) - min(ys) > 45:
        return None
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


class InAppUpdate(harness.VelmoraTestCase):
    def start(self, release, theme="light"):
        release = {"version": "1.4.7", "file": "velmora-1.4.7-x86_64.deb", "size": 80_000_000, **release}
        with open(os.path.join(self.x.home, "core-config.json"), "w") as f:
            json.dump({"edition": {"outgoing_only": False}, "installed": True,
                       "software_update_url": RELEASE_PAGE, "simulated_release": release}, f)
        self.x.set_local_option("theme", theme)
        self.x.start_app()
        self.window = self.x.main_window
        self.window.activate()
        self.press_update()

    def shot(self):
        return self.window.screenshot().convert("RGB")

    def update_button(self, shot):
        """The centre of the card's "Update": the button's white outline is
        the only long white line of the card."""
        px = shot.load()
        lines = [y for y in range(120, shot.size[1] - 40)
                 if sum(near(px[x, y], (255, 255, 255), 20) for x in range(16, PANE_WIDTH - 6)) > 120
                 and not near(px[20, y], (255, 255, 255), 20)]  # the light look's pane is white around the card
        if len(lines) < 2:
            return None
        return PANE_WIDTH // 2 + 5, (min(lines) + max(lines)) // 2

    def press_update(self):
        centre = harness.wait_until(lambda: self.update_button(self.shot()), what="the new-version card")
        self.home_shot = self.right_pane(self.shot())
        # The card may still be laid out again as the window settles, taking
        # a first click with it: click until the dialog dims the page.
        for attempt in range(3):
            self.window.click(*centre)
            try:
                harness.wait_until(lambda: not self.dialog_gone(), timeout=3, what="the update dialog")
                return
            except harness.WaitTimeout:
                centre = self.update_button(self.shot()) or centre
        self.fail("the card's Update opened no dialog")

    def right_pane(self, shot):
        return shot.crop((PANE_WIDTH + 1, 0, shot.size[0], shot.size[1]))

    def dialog_gone(self):
        return harness.images_differ(self.right_pane(self.shot()), self.home_shot) < 0.01

    def common_values(self, key):
        """The values the app sent with one key of main_set_common, oldest first."""
        return [e["args"].get("value") for e in self.x.sim_log_entries(self.x.operation_log)
                if e.get("op") == "main_set_common" and e.get("args", {}).get("key") == key]

    def test_update_downloads_with_a_filling_bar_prepares_and_installs_on_ok(self):
        self.start({"seconds": 5, "unpack_seconds": 2})
        widths = []

        def filled_more():
            shot = self.shot()
            width = filled_width(shot)
            if width is not None and (not widths or width > widths[-1]):
                widths.append(width)
                if len(widths) == 2:
                    self.x.save_screenshot("downloading", shot)
            return len(widths) >= 3

        harness.wait_until(filled_more, what="the bar to fill")
        downloading = self.shot()
        left, top, right, bottom, _ = bar_of(downloading)
        self.assertGreater(right - left, 300, "the bar spans the dialog")
        self.assertEqual(self.common_values("download-new-version"), [DOWNLOAD_URL])

        # The unpack: the title changes and a stripe runs along the bar.
        harness.wait_until(lambda: self.common_values("extract-update-dmg"), what="the unpack to be asked for")
        title_box = (left, top - 60, right, top - 20)

        def running_stripe():
            shot = self.shot()
            bar = bar_of(shot)
            return shot if bar and bar[4] and min(bar[4]) - bar[0] > 10 else None

        preparing = harness.wait_until(running_stripe, what="the bar to run while unpacking")
        self.x.save_screenshot("preparing", preparing)
        self.assertGreater(harness.images_differ(preparing.crop(title_box), downloading.crop(title_box)), 0.01,
                           "the title says the installation is being prepared")
        self.assertEqual(self.common_values("remove-downloader"), ["1"])

        # The prompt: no bar, one OK, and nothing installed before it is pressed.
        ok = harness.wait_until(lambda: (lambda s: button_centre(s) if not bar_of(s) else None)(self.shot()),
                                what="the install prompt")
        self.x.save_screenshot("install-prompt")
        self.assertEqual(self.common_values("update-me"), [])
        self.window.click(*ok)
        harness.wait_until(lambda: f"update-me {DOWNLOAD_URL}" in self.x.app_log(), what="the install request")
        self.assertEqual(self.common_values("update-me"), [DOWNLOAD_URL])

    def test_cancel_during_the_download_closes_the_dialog(self):
        self.start({"seconds": 60}, theme="dark")
        bar = harness.wait_until(lambda: (lambda b: b if b and b[4] else None)(bar_of(self.shot())),
                                 what="the download's bar")
        _, _, right, bottom, _ = bar
        self.window.click(right - 44, bottom + 45)  # Cancel, under the bar's right end
        harness.wait_until(lambda: self.common_values("cancel-downloader"), what="the cancel request")
        harness.wait_until(self.dialog_gone, what="the dialog to close")
        self.assertIsNone(bar_of(self.shot()))
        self.assertEqual(self.common_values("extract-update-dmg"), [])

    def test_a_failed_unpack_shows_the_error_dialog(self):
        self.start({"seconds": 1, "unpack_seconds": 0.5, "fail": "unpack"}, theme="dark")
        harness.wait_until(lambda: "Extract new version error: The downloaded image could not be unpacked"
                           in self.x.app_log(), what="the failed unpack")
        close = harness.wait_until(lambda: (lambda s: button_centre(s) if not bar_of(s) else None)(self.shot()),
                                   what="the error dialog")
        self.x.save_screenshot("unpack-failed")
        self.assertEqual(self.common_values("update-me"), [])
        self.window.click(*close)
        harness.wait_until(self.dialog_gone, what="Close to take the dialog away")


if __name__ == "__main__":
    harness.main()
