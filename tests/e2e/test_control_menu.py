"""The toolbar's control menu on the demo peer: "Insert Lock" and "Send
clipboard keystrokes" show on the peer's screen, in the line of keys the
peer's picture carries; "Restart remote device" asks over the dimmed window,
toolbar included, then waits for the peer in the window's reconnect panel
until its picture is back."""

import time

import harness

PANEL = (24, 24, 24)               # the picture's dark text panel, top left
ROW = 32                           # the height of a menu entry
DIVIDER = 9
MENU_PADDING_TOP = 14
GLYPH = 8                          # one character of the panel (4 px at scale 2)

# The demo peer's entries (a Windows peer of an outgoing-only client):
# Request Elevation, OS Password, Send clipboard keystrokes, Transfer file,
# a divider, Restart remote device, Insert Lock, ...
SEND_CLIPBOARD_ROW = 2
RESTART_ROW = 4
INSERT_LOCK_ROW = 5


def brightness(image, points):
    """The median brightness of the image at the points: a moving bar of the
    peer's picture that crosses one of them does not count."""
    px = image.load()
    values = sorted(sum(px[p][:3]) for p in points)
    return values[len(values) // 2]


class ControlMenu(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()

    def copy_to_clipboard(self, text):
        """Copies text the way a user does: typed into the main window's ID
        field, selected and copied."""
        self.x.main_window.activate()
        self.x.main_window.click(*getattr(self.x, "id_field", self.x.ID_FIELD))
        self.x.key("ctrl+a")
        self.x.type_text(text)
        self.x.key("ctrl+a")
        self.x.key("ctrl+c")
        time.sleep(0.3)

    def log_in(self):
        return self.x.log_in_remote(self.peer_id, self.password)

    def open_menu(self, window):
        """Clicks the control menu: left of the disconnect button by the 12 px
        gap, a divider, the keyboard and display menus and half of the two
        labelled buttons (56 px each). Answers the menu's top-left corner in
        the window."""
        corner = self.x.open_toolbar_menu(window, 28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 11 + 2 * 56 + 28)
        if corner is None:
            self.fail("the control menu opened")
        return corner

    def choose(self, window, row):
        left, top = self.open_menu(window)
        y = top + MENU_PADDING_TOP + row * ROW + ROW // 2 + (DIVIDER if row >= 4 else 0)
        window.click(left + 60, y)

    def keys_line_end(self, window):
        """The right end of the text in the picture's line of keys, in
        characters from the panel's left edge."""
        shot = window.screenshot()
        w, h = shot.size
        px = shot.load()
        # The panel's bottom rows: its top may sit under the tab bar.
        bottom = left = None
        for y in range(min(h, 300) - 1, 0, -1):
            for x in range(0, min(w, 400)):
                if all(harness.near(px[x + i, y], PANEL, 2) for i in range(0, 100, 10)):
                    bottom, left = y + 1, x
                    break
            if bottom:
                break
        if not bottom:
            return None
        band = range(bottom - 18, bottom - 4)
        right = max((x for y in band for x in range(left, min(w, left + 356)) if min(px[x, y][:3]) > 200), default=None)
        return None if right is None else (right - left) / GLYPH

    def wait_keys_grow(self, window, before, chars, what):
        seen = []

        def grown():
            end = self.keys_line_end(window)
            seen.append(end)
            return end if end is not None and round(end - before) == chars else None
        try:
            return harness.wait_until(grown, what=what)
        except harness.WaitTimeout:
            self.fail(f"{what}: the line of keys ended at {seen[-3:]} characters, {before} before")

    def test_insert_lock_and_clipboard_keystrokes_show_on_the_peer_screen(self):
        self.copy_to_clipboard("4242")
        window = self.log_in()
        before = harness.wait_until(lambda: self.keys_line_end(window), what="the picture's line of keys")

        self.choose(window, INSERT_LOCK_ROW)
        harness.wait_until(lambda: self.x.sim_ops("session_lock_screen"), what="the lock sent to the peer")
        # "KEYS" then " <LOCK>": seven characters further.
        locked = self.wait_keys_grow(window, before, 7, "<LOCK> on the peer's screen")

        self.choose(window, SEND_CLIPBOARD_ROW)
        typed = harness.wait_until(lambda: self.x.sim_ops("session_input_string"), what="the clipboard typed")
        value = typed[-1]["args"].get("value", "")
        self.assertEqual("".join(c for c in value if c.isdigit()), "4242", typed)
        self.wait_keys_grow(window, locked, len(value), "the clipboard's text on the peer's screen")
        self.assertEqual(len(self.x.sim_ops("session_lock_screen")), 1, "one lock")

    def test_the_menus_rounded_corners_show_what_lies_behind(self):
        """Xvfb with openbox composites nothing: the menu's rounded corners
        are cut away, so the picture behind shows there, not black."""
        window = self.log_in()
        harness.wait_until(lambda: self.keys_line_end(window), what="the peer's picture")
        behind = window.screenshot().load()
        left, top = self.open_menu(window)
        shot = window.screenshot()
        path = self.x.save_screenshot("control-menu-corners", shot)
        px = shot.load()
        # The card is there just inside the rounding...
        self.assertGreater(min(px[left + 10, top + 10][:3]), 200, path)
        # ...and its top corners show the picture as it was before it opened.
        right = left + 10
        while min(px[right + 1, top + 10][:3]) > 200:
            right += 1
        for x in (left, right):
            self.assertEqual(px[x, top][:3], behind[x, top][:3], f"the corner at {x},{top}: {path}")

    def test_restart_asks_over_the_dimmed_window_and_waits_for_the_peer(self):
        window = self.log_in()
        harness.wait_until(lambda: self.keys_line_end(window), what="the peer's picture")
        left, top, right, bottom = self.x.toolbar_disconnect_box(window)
        toolbar = [(x, (top + bottom) // 2) for x in range(left + 2, right - 1, 3)]
        _, _, w, h = window.geometry()
        # Along the colour bars above the confirmation, which shows in the middle.
        picture = [(x, h // 4) for x in range(10, w - 10, 40)]
        lit = {"toolbar": brightness(window.screenshot(), toolbar), "picture": brightness(window.screenshot(), picture)}

        self.choose(window, RESTART_ROW)

        seen = []

        def dimmed():
            shot = window.screenshot()
            now = {"toolbar": brightness(shot, toolbar), "picture": brightness(shot, picture)}
            seen[:] = [now]
            return now if all(now[k] < lit[k] * 0.95 for k in now) else None
        try:
            harness.wait_until(dimmed, what="the confirmation over the dimmed window")
        except harness.WaitTimeout:
            path = self.x.save_screenshot("restart-ask", window.screenshot())
            self.fail(f"not dimmed under the confirmation: {lit} before, {seen} under it: {path}")
        self.assertEqual(self.x.sim_ops("session_restart_remote_device"), [], "nothing sent before OK")

        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_restart_remote_device"), what="the restart sent")
        # The reconnect panel covers the frozen picture and the toolbar with the window's face.
        washed = harness.wait_until(
            lambda: (lambda shot: shot if brightness(shot, toolbar) > 700 and brightness(shot, picture) > 700 else None)(
                window.screenshot()), what="the reconnect panel over the picture")
        self.x.save_screenshot("restart-wait", washed)
        harness.wait_until(lambda: self.x.sim_ops("session_reconnect"), what="the reconnect to the peer")
        frames = len(self.x.sim_ops("session_next_rgba"))
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > frames + 5, what="frames after the restart")
        harness.wait_until(lambda: brightness(window.screenshot(), toolbar) < lit["toolbar"] * 1.1,
                           what="the toolbar over the picture again")


if __name__ == "__main__":
    harness.main()
