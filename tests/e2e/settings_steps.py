"""Steps the settings roads share: opening a settings tab by its row in the
list, and telling whether a dialog's mask covers the page."""

import harness

GEAR = (891, 13)
ACCENT_X = 1  # the selected row's accent bar
UNDER_MASK = (900, 600)


class SettingsSteps:
    """For a test case whose `window` is the main window."""

    def pixel(self, at):
        return self.window.screenshot().convert("RGB").getpixel(at)[:3]

    def dialog_open(self):
        # The dialog's mask greys the page around it.
        return max(self.pixel(UNDER_MASK)) < 248

    def open_tab(self, row):
        def selected():
            self.window.click(*row)
            p = self.pixel((ACCENT_X, row[1]))
            return p[2] > 200 and p[0] < 80

        self.window.click(*GEAR)
        harness.wait_until(selected, what="the settings tab")
