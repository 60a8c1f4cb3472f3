"""The toolbar's display menu, as a user drives it: "Scale custom" raised to
150 % rescales the peer's picture and is stored for the peer; a drag of the
custom-scale slider does the same, and the next connection shows the
picture at the dragged scale; "Virtual display 1" plugs in a display that the
peer then reports; "Fit local resolution" asks the peer for this X screen's
own size."""

import time

import harness

SCALE_PEER = {"id": "616161616", "password": "",
              "displays": [{"x": 0, "y": 0, "width": 400, "height": 300}],
              "resolutions": []}
VIRTUAL_PEER = {"id": "717171717", "password": "",
                "displays": [{"x": 0, "y": 0, "width": 400, "height": 300}],
                "resolutions": [],
                "platform_additions": {"is_installed": True, "idd_impl": "velmora_idd"}}

# Offers this X screen's size besides the common one: a core that took the
# local screen for 1920 x 1080 would fit the peer to that instead.
RESOLUTIONS_PEER = {"id": "818181818", "password": "",
                    "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}],
                    "resolutions": [{"width": 1920, "height": 1080},
                                    {"width": harness.SCREEN_WIDTH, "height": harness.SCREEN_HEIGHT},
                                    {"width": 1280, "height": 720}]}

RADIO_BLUE = (0x2C, 0x8C, 0xFF)   # the ring of an enabled radio entry
THUMB_BLUE = (0x00, 0x71, 0xFF)   # the custom-scale slider's thumb
RADIO_TOLERANCE = 40               # its anti-aliased edge
ROW = 32                           # the height of a menu entry
DIVIDER = 9
MENU_PADDING_TOP = 14


def widest_bright_run(image, top, bottom):
    """The widest run of bright pixels in a row between top and bottom: the
    colour bars of the peer's picture (the toolbar's surface is dark)."""
    px = image.load()
    w, _ = image.size
    best = 0
    for y in range(top, bottom, 3):
        run = 0
        for x in range(w):
            if max(px[x, y][:3]) > 150:
                run += 1
                best = max(best, run)
            else:
                run = 0
    return best


class DisplayMenu(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.x.demo_peer()

    def open(self, peer):
        self.x.add_sim_peer(peer)
        return self.x.log_in_remote(peer["id"])

    def open_menu(self, window):
        """Clicks the display menu: left of the disconnect button by the 12 px
        gap, a divider, the keyboard menu and half of the two labelled buttons
        (56 px each). Answers the menu's top-left corner on the screen."""
        corner = self.x.open_toolbar_menu(window, 28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 11 + 56 + 28)
        self.assertIsNotNone(corner, "the display menu opened")
        wx, wy, _, _ = window.geometry()
        return wx + corner[0], wy + corner[1]

    def radio_rows(self, left, top, count):
        """The centres (screen y) of the first radio rings under the menu's top."""
        def look():
            shot = self.x.screenshot()
            px = shot.load()
            rows = []
            for y in range(top, top + 600):
                if any(harness.near(px[x, y], RADIO_BLUE, RADIO_TOLERANCE) for x in range(left + 4, left + 28)):
                    if not rows or y - rows[-1][-1] > 8:
                        rows.append([y])
                    else:
                        rows[-1].append(y)
            centres = [(r[0] + r[-1]) // 2 for r in rows]
            return centres[:count] if len(centres) >= count else None
        return harness.wait_until(look, what=f"{count} radio rows in the menu")

    def menu_right(self, left, top):
        """The menu's right edge, along its blank top padding."""
        shot = self.x.screenshot()
        px = shot.load()
        right = left + 10
        while right < shot.size[0] - 1 and min(px[right + 1, top + 5][:3]) > 200:
            right += 1
        return right

    def picture_width(self, window):
        shot = window.screenshot()
        _, h = shot.size
        return widest_bright_run(shot, h // 3, h - 10)

    def scale_row_at_rest(self, left, top):
        """The centre of the custom-scale row's thumb once it stands still:
        the menu is laid out anew with the row under the radios, and the
        thumb moves to the stored percent once that is read."""
        return harness.wait_steady(lambda: self.thumb_centre(left, top, top + 12 * ROW),
                                   what="the slider's thumb at rest")

    def test_scale_custom_at_150_percent_rescales_the_picture_and_is_stored(self):
        window = self.open(SCALE_PEER)
        self.x.key("Escape")
        time.sleep(0.5)
        before = harness.wait_until(lambda: self.picture_width(window) or None, what="the picture's bars")
        left, top = self.open_menu(window)
        # The view styles come first: original, adaptive, custom.
        original, adaptive, custom = self.radio_rows(left, top, 3)
        self.x.click(left + 60, custom)
        # The menu stays open and shows the scale row under the radios; it
        # is built anew, so the rows are found again.
        self.scale_row_at_rest(left, top)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        # "+" ends the row under the radios, inside the row's and the menu's margins.
        plus = (self.menu_right(left, top) - 6 - 8 - 12, custom + ROW)
        # The clicks in one burst, as a user's quick presses come: one
        # program per click could leave a pause long enough to apply a
        # scale half way.
        self.x.move_pointer(*plus)
        self.x.xdotool("click", "--repeat", "50", "--delay", "20", "1")
        harness.wait_until(
            lambda: any(e["args"].get("v") == "150" for e in self.x.sim_ops("session_set_ui_option")),
            what="150 % stored for the peer")
        stored = [e["args"] for e in self.x.sim_ops("session_set_ui_option")]
        self.assertEqual([a.get("k") for a in stored], ["custom_scale_percent"], "applied once, after the clicks")
        self.x.key("Escape")
        after = harness.wait_until(
            lambda: (lambda w: w if abs(w / before - 1.5) < 0.03 else None)(self.picture_width(window)),
            what="the picture at 150 %")
        self.assertAlmostEqual(after / before, 1.5, delta=0.03)

    def thumb_centre(self, left, top, bottom):
        """The centre of the slider's thumb (a 52 x 24 box in the accent
        colour) between top and bottom under the menu's left edge, or None."""
        shot = self.x.screenshot()
        px = shot.load()
        # Columns of the box, not of the 4 px track beside it in the same colour.
        columns = {}
        for x in range(left, min(shot.size[0], left + 400)):
            ys = [y for y in range(top, bottom) if harness.near(px[x, y], THUMB_BLUE, 24)]
            if len(ys) >= 16:
                columns[x] = ys
        if len(columns) < 30:
            return None
        ys = [y for c in columns.values() for y in c]
        return (min(columns) + max(columns)) // 2, (min(ys) + max(ys)) // 2

    def bars_span(self, window):
        """From the first to the last bright pixel across the colour bars:
        the picture's width but for its dark last bar. Unlike a run of bright
        pixels it holds when a smooth rescale blurs the edges between bars."""
        shot = window.screenshot()
        px = shot.load()
        w, h = shot.size
        spans = []
        for y in range(h // 3, h - 10, 3):
            bright = [x for x in range(4, w - 4) if max(px[x, y][:3]) > 150]  # inside the window's border
            if bright:
                spans.append(bright[-1] - bright[0] + 1)
        return max(spans, default=None)

    def test_dragging_the_custom_scale_slider_rescales_and_is_kept_for_the_next_connection(self):
        window = self.open(SCALE_PEER)
        self.x.key("Escape")
        before = harness.wait_until(lambda: self.bars_span(window), what="the picture's bars")
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        self.x.click(left + 60, custom)
        # Once the stored percent is read, the thumb stands still at 100 %.
        cx, cy = self.scale_row_at_rest(left, top)
        # A real drag: pressed on the thumb, moved in steps, released.
        self.x.xdotool("mousemove", str(cx), str(cy), "mousedown", "1")
        for step in range(1, 5):
            self.x.xdotool("mousemove", "--sync", str(cx + 2 * step), str(cy))
        self.x.xdotool("mouseup", "1")
        stored = harness.wait_until(
            lambda: [e["args"] for e in self.x.sim_ops("session_set_ui_option")] or None,
            what="the dragged scale stored for the peer")
        self.assertEqual([a.get("k") for a in stored], ["custom_scale_percent"], "applied once, after the drag")
        percent = int(stored[-1]["v"])
        self.assertGreater(percent, 100, "dragged to the right")
        self.assertLess(percent, 300, "eight pixels of the slider")
        self.x.key("Escape")

        def at_scale(w):
            width = self.bars_span(w)
            return width if width and abs(width / before - percent / 100) < 0.03 else None
        harness.wait_until(lambda: at_scale(window), what=f"the picture at {percent} %")

        # The next connection to the peer starts at the dragged scale.
        window.close()
        harness.wait_until(lambda: not self.x.remote_windows(), what="the remote window to close")
        frames = len(self.x.sim_ops("session_next_rgba"))
        self.x.connect(SCALE_PEER["id"])
        again = self.x.wait_remote_window(SCALE_PEER["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > frames + 5, what="frames again")
        again.activate()
        harness.wait_until(lambda: at_scale(again), what=f"the new connection at {percent} %")
        self.assertEqual(len(self.x.sim_ops("session_set_ui_option")), 1, "read back, not stored again")

    def test_the_codec_submenu_marks_the_current_codec_the_first_time_it_opens(self):
        window = self.open(VIRTUAL_PEER)
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        # Adaptive hides the scroll styles, so the submenus follow the radios.
        self.x.click(left + 60, adaptive)
        harness.wait_until(lambda: self.x.core_ops("session_set_view_style"), what="adaptive chosen")
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        codec = custom + ROW // 2 + DIVIDER + ROW + ROW // 2
        right = self.menu_right(left, top)
        self.x.move_pointer(left + 60, codec)
        first = codec - ROW // 2 + MENU_PADDING_TOP + ROW // 2  # "Auto", the peer's codec until one is chosen

        def marked():
            px = self.x.screenshot().load()
            ring = [x for x in range(right + 8, right + 30) if harness.near(px[x, first], RADIO_BLUE, 30)]
            if not ring:
                return None
            cx = (ring[0] + ring[-1]) // 2
            dot = [px[x, y] for x in range(cx - 2, cx + 3) for y in range(first - 2, first + 3)]
            return sum(1 for p in dot if harness.near(p, RADIO_BLUE, 40)) >= 20 or None
        harness.wait_until(marked, what="the current codec marked in the Codec submenu")

    def test_virtual_display_1_adds_a_display_the_peer_reports(self):
        window = self.open(VIRTUAL_PEER)
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        # Adaptive hides the scroll styles, so the submenus follow the radios.
        self.x.click(left + 60, adaptive)
        harness.wait_until(lambda: self.x.core_ops("session_set_view_style"), what="adaptive chosen")
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        # Divider, "Image Quality", "Codec", then "Virtual display".
        virtual = custom + ROW // 2 + DIVIDER + 2 * ROW + ROW // 2
        right = self.menu_right(left, top)
        # The nested menu opens right of its entry; its first check is "Virtual display 1".
        first = self.nested_menu_rows(right, virtual)
        infos = len(self.x.sim_ops("session_toggle_virtual_display"))
        self.x.click(right + 60, first)
        calls = harness.wait_until(
            lambda: self.x.sim_ops("session_toggle_virtual_display")[infos:] or None,
            what="the virtual display plugged in")
        self.assertEqual((calls[0]["args"].get("index"), calls[0]["args"].get("on")), (1, True))
        # The peer describes itself again with the new display, which the menu
        # then shows as plugged in.
        time.sleep(0.5)
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        virtual = custom + ROW // 2 + DIVIDER + 2 * ROW + ROW // 2
        right = self.menu_right(left, top)
        first = self.nested_menu_rows(right, virtual)
        shot = self.x.screenshot()
        px = shot.load()
        self.assertTrue(any(harness.near(px[x, first], RADIO_BLUE, 30) and max(px[x, first][:3]) == px[x, first][2]
                            for x in range(right + 8, right + 30)), "Virtual display 1 is checked")
        mark = [px[x, y] for x in range(right + 10, right + 28) for y in range(first - 6, first + 6)]
        self.assertGreater(sum(1 for p in mark if harness.near(p, RADIO_BLUE, 30)), 60, "the check box is filled")

    def nested_menu_rows(self, right, entry):
        """Points at a menu entry (screen y) that opens a nested menu right of
        the menu's edge; answers the screen y of the nested menu's first row
        once its light card shows."""
        # Above its first row's text: the card's top padding.
        strip = (right + 20, entry + 2, right + 120, entry + 3)
        behind = self.x.screenshot(strip).convert("RGB")
        self.x.move_pointer(right - 60, entry)

        def card():
            now = self.x.screenshot(strip).convert("RGB")
            return all(min(now.getpixel((x, 0))) > 200 and now.getpixel((x, 0)) != behind.getpixel((x, 0))
                       for x in range(0, 100, 10))
        harness.wait_until(card, what="the nested menu")
        return entry - ROW // 2 + MENU_PADDING_TOP + ROW // 2

    def test_fit_local_resolution_asks_the_peer_for_this_screens_size(self):
        window = self.open(RESOLUTIONS_PEER)
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        # Adaptive hides the scroll styles, so the submenus follow the radios.
        self.x.click(left + 60, adaptive)
        harness.wait_until(lambda: self.x.core_ops("session_set_view_style"), what="adaptive chosen")
        left, top = self.open_menu(window)
        original, adaptive, custom = self.radio_rows(left, top, 3)
        # Divider, "Image Quality", "Codec", then "Resolution".
        resolution = custom + ROW // 2 + DIVIDER + 2 * ROW + ROW // 2
        first = self.nested_menu_rows(self.menu_right(left, top), resolution)
        self.x.save_screenshot("resolutions-menu")
        # Its first row, above the peer's own sizes, fits the peer to this screen.
        self.x.click(self.menu_right(left, top) + 60, first)
        change = harness.wait_until(lambda: self.x.sim_ops("session_change_resolution"),
                                    what="the resolution change at the peer")
        self.assertEqual((change[0]["args"].get("width"), change[0]["args"].get("height")),
                         (harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT))


if __name__ == "__main__":
    harness.main()
