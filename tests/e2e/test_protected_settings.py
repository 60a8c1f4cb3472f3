#!/usr/bin/python3
"""Settings that guard this machine, as a user takes them: a proxy typed into
the Network tab's dialog is tested by the core without its scheme and kept,
and cleared it is removed; on an installed copy the Security tab opens
locked, the system's confirmation unlocks it, a permission switched off is
stored, and once a PIN is set a reopened Settings tab asks for the PIN."""

import json
import os

import harness
from settings_steps import ACCENT_X, SettingsSteps

SECURITY_ROW = (75, 141)
NETWORK_ROW = (75, 183)
PROXY_ROW = (320, 207)
UNLOCK = (496, 122)
KEYBOARD_BOX = (234, 184)  # the first permission, once the lock card is gone
PAGE = (900, 400)
PIN_ROW = (234, 600)  # with the page scrolled to its end


class ProtectedSettingsRoad(SettingsSteps, harness.VelmoraTestCase):
    def start(self, config):
        path = os.path.join(self.x.home, "core-config.json")
        with open(path, "w") as f:
            json.dump(config, f)
        os.chmod(path, 0o600)
        self.x.start_app()
        self.window = self.x.main_window

    def state(self, file_name):
        try:
            with open(os.path.join(self.x.home, file_name)) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def calls(self, op):
        return [e.get("args", {}) for e in self.x.sim_log_entries(self.x.operation_log) if e.get("op") == op]

    def scroll_to_end(self):
        x, y = self.window.geometry()[:2]
        self.x.move_pointer(x + PAGE[0], y + PAGE[1])
        self.x.xdotool("click", "--repeat", "20", "--delay", "40", "5")

    def test_a_proxy_is_tested_without_its_scheme_kept_and_removed(self):
        self.start({"edition": {"outgoing_only": False}})
        self.open_tab(NETWORK_ROW)
        self.window.click(*PROXY_ROW)
        harness.wait_until(self.dialog_open, what="the proxy dialog")
        # The address has the focus; Tab walks to the user and the password.
        self.x.type_text("socks5://127.0.0.1:1080")
        self.x.key("Tab")
        self.x.type_text("ann")
        self.x.key("Tab")
        self.x.type_text("pw-of-ann")
        self.x.save_screenshot("proxy-typed", self.window.screenshot())
        self.x.key("Return")
        harness.wait_until(lambda: not self.dialog_open(), what="the dialog to close")
        tested = self.calls("main_test_if_valid_server")
        self.assertEqual([(t.get("server"), t.get("testWithProxy")) for t in tested], [("127.0.0.1:1080", False)])
        harness.wait_until(lambda: (self.state("core-state.json") or {}).get("socks_proxy") == "socks5://127.0.0.1:1080",
                           what="the proxy kept")
        self.assertEqual((self.state("core-state.json") or {}).get("socks_username"), "ann")
        self.assertNotIn("pw-of-ann", self.x.app_log(), "the password is not logged")

        # Opened again it shows the proxy; cleared and sent, it is removed.
        self.window.click(*PROXY_ROW)
        harness.wait_until(self.dialog_open, what="the proxy dialog again")
        self.x.key("ctrl+a")
        self.x.key("BackSpace")
        self.x.key("Return")
        harness.wait_until(lambda: not self.dialog_open(), what="the dialog to close again")
        harness.wait_until(lambda: not (self.state("core-state.json") or {}).get("socks_proxy"),
                           what="the proxy removed")
        self.assertEqual(len(self.calls("main_test_if_valid_server")), 1, "an empty address is not tested")

    def test_installed_copy_unlocks_by_the_system_then_asks_for_the_pin(self):
        self.start({"edition": {"outgoing_only": False}, "installed": True})
        self.open_tab(SECURITY_ROW)
        self.x.save_screenshot("security-locked", self.window.screenshot())
        locked = self.window.screenshot()
        # Locked, a click on a permission changes nothing.
        self.window.click(234, 252)
        self.assertNotIn("enable-keyboard", self.state("options.json") or {})

        self.window.click(*UNLOCK)
        harness.wait_until(lambda: harness.images_differ(locked, self.window.screenshot()),
                           what="the page unlocked")
        self.assertEqual(len(self.calls("main_check_super_user_permission")), 1)
        self.window.click(*KEYBOARD_BOX)
        harness.wait_until(lambda: (self.state("options.json") or {}).get("enable-keyboard") == "N",
                           what="keyboard and mouse switched off")

        # A PIN set from the page's last row.
        self.scroll_to_end()
        self.x.save_screenshot("security-end", self.window.screenshot())
        self.window.click(*PIN_ROW)
        harness.wait_until(self.dialog_open, what="the PIN dialog")
        self.x.type_text("2468")
        self.x.key("Tab")
        self.x.type_text("2468")
        self.x.key("Return")
        harness.wait_until(lambda: not self.dialog_open(), what="the PIN dialog to close")

        # Settings closed and opened again: locked, and unlocking asks the PIN.
        self.window.click(*self.x.tab_close_mark(self.window, over=(150, 13)))
        harness.wait_until(lambda: max(self.pixel((ACCENT_X, SECURITY_ROW[1]))) > 240, what="the Settings tab closed")
        self.open_tab(SECURITY_ROW)
        asked = len(self.calls("main_check_super_user_permission"))
        self.window.click(*UNLOCK)
        harness.wait_until(self.dialog_open, what="the PIN question")
        self.x.save_screenshot("security-pin-asked", self.window.screenshot())
        self.assertEqual(len(self.calls("main_check_super_user_permission")), asked, "no system confirmation")
        self.x.type_text("2468")
        self.x.key("Return")
        harness.wait_until(lambda: not self.dialog_open(), what="the PIN accepted")


if __name__ == "__main__":
    harness.main()
