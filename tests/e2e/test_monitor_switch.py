"""Choosing the display of a peer with three displays from the session
toolbar: the bar's display switch steps through them, the monitor menu
shows the third, with "Show displays as individual windows" a display opens
in a second remote window, and after the peer drops the tab comes back on
the display the user chose. Which display the picture is, is read from the
line the peer writes on it ("FRAME n DISPLAY i WxH")."""

import re

import harness

PEER_ID = "646464646"
# Three sizes the view shows whole at its own scale, wide enough that the
# picture's text line stands left of the toolbar.
DISPLAYS = [{"x": 0, "y": 0, "width": 1120, "height": 600},
            {"x": 1120, "y": 0, "width": 1200, "height": 640},
            {"x": 2320, "y": 0, "width": 1240, "height": 660, "scale": 2}]
SIZES = [(d["width"], d["height"]) for d in DISPLAYS]

BLUE = (0x2C, 0x8C, 0xFF)          # the bar's blue buttons: the switch, the monitor menu
HOVER_BLUE = (0x00, 0x71, 0xFF)    # the same while the pointer is (or last was) over one
PANEL = (24, 24, 24)               # the picture's text panel, top left
INACTIVE = (0x42, 0x42, 0x42)      # a display button of the menu that is not the current one

# The peer's 3 x 5 font (rows of three bits, high bit left), drawn at scale 2.
FONT = {
    "0": (7, 5, 5, 5, 7), "1": (2, 6, 2, 2, 7), "2": (7, 1, 7, 4, 7), "3": (7, 1, 7, 1, 7),
    "4": (5, 5, 7, 1, 1), "5": (7, 4, 7, 1, 7), "6": (7, 4, 7, 5, 7), "7": (7, 1, 1, 1, 1),
    "8": (7, 5, 7, 5, 7), "9": (7, 5, 7, 1, 7), "A": (2, 5, 7, 5, 5), "D": (6, 5, 5, 5, 6),
    "E": (7, 4, 6, 4, 7), "F": (7, 4, 6, 4, 4), "I": (7, 2, 2, 2, 7), "L": (4, 4, 4, 4, 7),
    "M": (5, 7, 7, 5, 5), "P": (6, 5, 6, 4, 4), "R": (6, 5, 6, 5, 5), "S": (3, 4, 2, 1, 6),
    "X": (5, 5, 2, 5, 5), "Y": (5, 5, 2, 2, 2), " ": (0, 0, 0, 0, 0),
}
GLYPHS = {rows: c for c, rows in FONT.items()}
SCALE = 2


def picture_line(image):
    """The first line of the picture's text panel, "?" for what cannot be
    read (the peer's pointer cross may cover the first letters); None while
    no panel shows."""
    w, h = image.size
    px = image.load()
    top = left = None
    for y in range(0, min(h, 400)):
        for x in range(0, min(w, 600)):
            if all(harness.near(px[x + i, y], PANEL, 3) for i in range(0, 60, 6)):
                top, left = y, x
                break
        if top is not None:
            break
    if top is None:
        return None
    x0, y0 = left + 2 * SCALE, top + 2 * SCALE
    text = ""
    for k in range(34):
        cx = x0 + k * 4 * SCALE
        if cx + 3 * SCALE >= w:
            break
        rows = tuple(sum(4 >> gx for gx in range(3)
                         if min(px[cx + gx * SCALE + 1, y0 + gy * SCALE + 1][:3]) > 200) for gy in range(5))
        text += GLYPHS.get(rows, "?")
    return text


def shown_display(window):
    """(display index, (width, height)) the picture names, or None."""
    line = picture_line(window.screenshot())
    m = re.search(r"DISPLAY (\d) (\d+)X(\d+)", line or "")
    return (int(m.group(1)), (int(m.group(2)), int(m.group(3)))) if m else None


class MonitorSwitch(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.x.set_local_option("allow-monitor-switch-main-toolbar", "Y")
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.peer = {"id": PEER_ID, "password": "", "displays": DISPLAYS, "multi_ui_session": True}
        self.x.add_sim_peer(self.peer)

    def open(self):
        self.window = self.x.log_in_remote(PEER_ID)
        self.wait_display(self.window, 0)
        return self.window

    def wait_display(self, window, index):
        want = (index, SIZES[index])
        seen = []

        def on():
            now = shown_display(window)
            seen.append(now)
            return now == want
        try:
            harness.wait_until(on, what=f"display {index + 1} in the picture")
        except harness.WaitTimeout:
            path = self.x.save_screenshot(f"display-{index + 1}", window.screenshot())
            self.fail(f"the picture names {seen[-3:]}, not {want}: {path}")

    def blue_buttons(self):
        """The centres, left to right, of the bar's blue buttons: the display
        switch (when shown), then the monitor menu. Read along the row just
        inside their faces' top, above the icons and the miniature's boxes:
        the row of this band where they are widest."""
        left, top, right, bottom = self.x.toolbar_disconnect_box(self.window)
        cy = (top + bottom) // 2
        px = self.window.screenshot().load()
        best = []
        for row in range(cy - 18, cy - 8):
            runs = []
            for x in range(0, left):
                if not (harness.near(px[x, row], BLUE, 30) or harness.near(px[x, row], HOVER_BLUE, 30)):
                    continue
                if runs and x - runs[-1][1] <= 2:
                    runs[-1][1] = x
                else:
                    runs.append([x, x])
            runs = [r for r in runs if r[1] - r[0] >= 20]
            if sum(b - a for a, b in runs) > sum(b - a for a, b in best):
                best = runs
        return [((a + b) // 2, cy) for a, b in best]

    def open_monitor_menu(self):
        """Clicks the monitor menu; answers the centres of the display
        buttons in its card (the last one: all displays) and the card's
        bottom left."""
        bx, by = self.blue_buttons()[-1]
        self.window.click(bx, by)

        def card():
            px = self.window.screenshot().load()
            y = by + 30
            while y < by + 90:
                hits = [x for x in range(max(0, bx - 150), bx + 250)
                        if harness.near(px[x, y], INACTIVE, 8) or harness.near(px[x, y], BLUE, 20)]
                if len(hits) > 40:
                    runs = []
                    for x in hits:
                        if runs and x - runs[-1][1] <= 3:
                            runs[-1][1] = x
                        else:
                            runs.append([x, x])
                    buttons = [((a + b) // 2, y) for a, b in runs if b - a >= 20]
                    if len(buttons) == 4:
                        return buttons
                y += 2
            return None
        return harness.wait_until(card, what="the monitor menu's display buttons")

    def test_the_switch_steps_through_the_displays(self):
        self.open()
        switch = self.blue_buttons()[0]
        for index in (1, 2, 0):
            self.window.click(*switch)
            self.wait_display(self.window, index)
        self.assertEqual(len(self.x.remote_windows()), 1)

    def test_the_monitor_menu_shows_the_third_display(self):
        self.open()
        buttons = self.open_monitor_menu()
        self.window.click(*buttons[2])
        self.wait_display(self.window, 2)
        self.assertIn([2], [op["args"].get("value")
                            for op in self.x.sim_ops("session_switch_display")])

    def test_as_individual_windows_a_display_opens_in_a_second_window(self):
        self.open()
        buttons = self.open_monitor_menu()
        # The check item under the divider, below the row of buttons.
        self.window.click(buttons[0][0] + 20, buttons[0][1] + 22 + 9 + 16)
        harness.wait_until(lambda: self.x.sim_ops("session_set_displays_as_individual_windows"),
                           what="the choice stored")
        buttons = self.open_monitor_menu()
        self.window.click(*buttons[1])
        harness.wait_until(lambda: len(self.x.remote_windows()) == 2, what="a second remote window")
        second = [w for w in self.x.remote_windows() if w.id != self.window.id][0]
        self.wait_display(second, 1)
        # The first window, brought back over the second, keeps its display.
        self.window.activate()
        self.wait_display(self.window, 0)

    def test_after_a_drop_the_tab_comes_back_on_the_chosen_display(self):
        self.x.add_sim_peer(dict(self.peer, disconnect_after_seconds=6))
        self.open()
        self.window.click(*self.blue_buttons()[0])
        self.wait_display(self.window, 1)
        # The peer drops; from its next connection on it stays, starting on its first display.
        harness.wait_until(lambda: shown_display(self.window) is None, timeout=15, what="the drop")
        self.x.add_sim_peer(self.peer)
        harness.wait_until(lambda: self.x.sim_ops("session_reconnect"), timeout=15, what="the reconnect")
        self.wait_display(self.window, 1)


if __name__ == "__main__":
    harness.main()
