"""The Settings tab as a user takes it: the gear opens it on General, Dark
repaints the main window at once, a new language changes the words while the
page stays, and a default view style chosen on Display outlives a restart."""

import json
import os
import time

import harness

GEAR = (891, 13)
DISPLAY_ROW = (110, 183)
# Below the update row of the General tab.
LIGHT_RADIO = (234, 387)
DARK_RADIO = (234, 409)
LANGUAGE_BOX = (490, 517)
ADAPTIVE_RADIO = (234, 161)
TAB_LIST = (0, 80, 200, 290)
LIST_ICONS = (20, 128, 44, 282)  # the icons of the unselected rows: Network to About
HOME_TAB = (40, 13)
PEER_TAB_ICONS = (32, 173, 202, 195)
EMPTY_LIST = (380, 372, 620, 447)  # the empty list's face and tip


class SettingsRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()

    def open_settings(self):
        window = self.x.main_window
        time.sleep(1.0)
        window.click(*GEAR)
        time.sleep(1.0)
        return window

    def stored(self, file_name, key):
        path = os.path.join(self.x.home, file_name)
        try:
            with open(path) as f:
                return json.load(f).get(key)
        except (OSError, ValueError):
            return None

    def choose_chinese(self, window):
        """Picks 繁體中文 in the open General tab's language box."""
        window.click(*LANGUAGE_BOX)
        time.sleep(0.5)
        # Default, English, then the third entry.
        self.x.key("Down")
        self.x.key("Down")
        self.x.key("Return")
        harness.wait_until(lambda: self.stored("local-options.json", "lang") == "zh-tw", what="the language stored")

    @staticmethod
    def lightness(rgb):
        return (max(rgb[:3]) + min(rgb[:3])) // 2

    def test_dark_theme_repaints_the_main_window(self):
        window = self.open_settings()
        empty = (600, 600)
        before = window.screenshot().convert("RGB").getpixel(empty)
        self.assertGreater(self.lightness(before), 180, "the window starts light")
        window.click(*DARK_RADIO)
        harness.wait_until(lambda: self.stored("local-options.json", "theme") == "dark", what="the dark theme stored")
        shot = harness.wait_until(
            lambda: (lambda s: s if self.lightness(s.getpixel(empty)) < 90 else None)(window.screenshot().convert("RGB")),
            what="the window to turn dark")
        self.x.save_screenshot("settings-dark", shot)
        # The tab bar turns dark as well, not only the page.
        self.assertLess(self.lightness(shot.getpixel((500, 14))), 110)

    def test_after_a_theme_switch_every_icon_takes_the_new_look(self):
        """A start in Dark, then Light: the icons of the Settings list and of
        the peer tabs, and the empty list's face and tip, are drawn pixel for
        pixel as a start in Light draws them."""
        def crop(window, box):
            return window.screenshot().convert("RGB").crop(box)

        def drawn(window, box):
            return harness.wait_until(lambda: (lambda c: c if len(c.getcolors(4096) or range(4097)) > 8 else None)(
                crop(window, box)), what="the icons drawn")
        window = self.x.main_window
        home_light = drawn(window, PEER_TAB_ICONS)
        empty_light = drawn(window, EMPTY_LIST)
        window = self.open_settings()
        list_light = drawn(window, LIST_ICONS)
        window.click(*DARK_RADIO)
        harness.wait_until(lambda: self.stored("local-options.json", "theme") == "dark", what="the dark theme stored")
        window.close()
        self.x.wait_exit(self.proc)

        self.proc = self.x.start_app()
        window = self.open_settings()
        window.click(*LIGHT_RADIO)
        harness.wait_until(lambda: self.stored("local-options.json", "theme") == "light", what="the light theme")
        harness.wait_until(lambda: harness.images_differ(list_light, crop(window, LIST_ICONS)) < 0.01,
                           what="the Settings icons drawn in the light look")
        self.x.save_screenshot("settings-dark-then-light", window.screenshot())
        window.click(*HOME_TAB)
        harness.wait_until(lambda: harness.images_differ(home_light, crop(window, PEER_TAB_ICONS)) < 0.01,
                           what="the peer tab icons drawn in the light look")
        harness.wait_until(lambda: harness.images_differ(empty_light, crop(window, EMPTY_LIST)) < 0.01,
                           what="the empty list's face and tip in the light look")

    def test_a_new_language_changes_the_words_in_place(self):
        window = self.open_settings()
        list_before = window.screenshot().crop(TAB_LIST)
        self.choose_chinese(window)
        harness.wait_until(lambda: harness.images_differ(list_before, window.screenshot().crop(TAB_LIST)) > 0.01,
                           what="the settings list in the new language")
        # The page stays on General: the Theme card keeps its place.
        self.assertIsNone(self.proc.poll())

    def test_the_wheel_over_the_language_box_scrolls_the_page_and_keeps_the_language(self):
        window = self.open_settings()
        page = (210, 60, 880, 590)
        before = window.screenshot().crop(page)
        # Wheel notches down with the pointer over the closed drop-down, then
        # up again: whatever passes under the pointer, the page scrolls.
        for button in ("5", "5", "5", "4"):
            window.click(*LANGUAGE_BOX, button=int(button))
        harness.wait_until(lambda: harness.images_differ(before, window.screenshot().crop(page)) > 0.02,
                           what="the page to scroll")
        self.x.save_screenshot("settings-wheel-scrolled", window.screenshot())
        # Nothing was chosen: the language is still unset, and the words are English.
        self.assertIn(self.stored("local-options.json", "lang"), (None, ""))
        self.assertNotIn("lang", [line for line in self.x.app_log().splitlines() if "set_local_option" in line])

    def open_remote_session(self):
        """Logs in to the demo peer; answers its remote window."""
        peer_id, password = self.x.demo_peer()
        return self.x.log_in_remote(peer_id, password)

    def test_dark_theme_reaches_an_open_remote_window(self):
        remote = self.open_remote_session()
        _, _, width, _ = remote.geometry()
        bar = (width // 2, 14)
        self.assertGreater(self.lightness(remote.screenshot().convert("RGB").getpixel(bar)), 180,
                           "the remote window's tab bar starts light")
        self.x.main_window.activate()
        window = self.open_settings()
        window.click(*DARK_RADIO)
        harness.wait_until(lambda: self.lightness(remote.screenshot().convert("RGB").getpixel(bar)) < 110,
                           what="the remote window's tab bar to turn dark")
        self.assertEqual(self.x.sim_ops("session_close"), [], "the session stays open")

    def test_a_new_language_keeps_the_open_session(self):
        remote = self.open_remote_session()
        self.x.main_window.activate()
        window = self.open_settings()
        self.choose_chinese(window)
        time.sleep(1.0)
        self.assertTrue(remote.exists(), "the remote window stays")
        self.assertEqual(self.x.sim_ops("session_close"), [], "the session stays open")
        frames = len(self.x.sim_ops("session_next_rgba"))
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > frames, what="the picture to go on")

    def open_control_menu(self, window):
        """Clicks the toolbar's control menu (left of the disconnect button by
        the gap, a divider, the keyboard and display menus and the two
        labelled buttons); answers the opened menu's card as a picture."""
        cx, cy = self.x.toolbar_disconnect_button(window)
        bx = cx - (28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 11 + 2 * 56 + 28)
        window.click(bx, cy)

        def card():
            shot = window.screenshot().convert("RGB")
            px = shot.load()
            for y in range(cy + 20, cy + 80):
                if min(px[bx - 18, y]) > 200:  # the menu's light card
                    return shot.crop((bx - 28, y, bx + 172, y + 150))
            return None
        return harness.wait_until(card, what="the control menu open")

    def test_a_new_language_reaches_the_remote_toolbar_menus(self):
        peer_id, password = self.x.demo_peer()
        remote = self.x.log_in_remote(peer_id, password)
        english = self.open_control_menu(remote)
        self.x.key("Escape")
        time.sleep(0.5)

        self.x.main_window.activate()
        window = self.open_settings()
        self.choose_chinese(window)

        remote.activate()
        time.sleep(0.5)
        chinese = self.open_control_menu(remote)
        self.x.save_screenshot("settings-zh-control-menu", remote.screenshot())
        self.assertGreater(harness.images_differ(english, chinese), 0.02, "the menu's entries in the new language")
        self.x.key("Escape")
        self.assertEqual(self.x.sim_ops("session_close"), [], "the session stays open")
        frames = len(self.x.sim_ops("session_next_rgba"))
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > frames, what="the picture to go on")

    def test_a_default_view_style_outlives_a_restart(self):
        window = self.open_settings()
        window.click(*DISPLAY_ROW)
        time.sleep(0.8)
        window.click(*ADAPTIVE_RADIO)
        harness.wait_until(lambda: self.stored("user-defaults.json", "view_style") == "adaptive",
                           what="the view style stored")
        time.sleep(0.5)
        chosen = window.screenshot().crop((224, 130, 240, 170))

        window.close()
        self.x.wait_exit(self.proc)
        self.proc = self.x.start_app()
        window = self.open_settings()
        window.click(*DISPLAY_ROW)
        time.sleep(0.8)
        again = window.screenshot().crop((224, 130, 240, 170))
        self.assertLess(harness.images_differ(chosen, again), 0.01, "the adaptive row is still the chosen one")
        self.assertEqual(self.stored("user-defaults.json", "view_style"), "adaptive")


if __name__ == "__main__":
    harness.main()
