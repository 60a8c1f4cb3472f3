#!/usr/bin/python3
"""The protected settings as a user changes them from Settings → Security in
the edition that takes incoming connections: a new ID typed and sent with
Return shows on the home page's ID board, and two-factor login is set up
with the code an authenticator computes from the shown secret, then switched
off again after the confirmation, which drops the trusted devices."""

import base64
import hashlib
import hmac
import json
import os
import struct
import time

import harness

GEAR = (891, 13)
HOME_TAB = (40, 12)
SECURITY_ROW = (75, 141)
SECURITY_ACCENT = (1, 141)
# With the page scrolled by ten wheel steps.
CHANGE_ID = (496, 430)
TWO_FACTOR_BOX = (234, 356)
PAGE = (900, 400)
HOME_ID_TEXT = (70, 233)
UNDER_MASK = (900, 600)
# In the two-factor dialog (no error line shown).
SECRET_LINE = (500, 378)
CODE_FIELD = (500, 432)


def time_code(secret, at=None):
    """The six digits an authenticator app shows for a base32 secret."""
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    mac = hmac.new(key, struct.pack(">Q", int((at or time.time()) // 30)), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 1000000)


class SecuritySettingsRoad(harness.VelmoraTestCase):
    def start(self, trusted_devices=None):
        self.x.box_edition()
        if trusted_devices:
            path = os.path.join(self.x.home, "core-state.json")
            with open(path, "w") as f:
                json.dump({"trusted_devices": trusted_devices}, f)
            os.chmod(path, 0o600)
        self.x.start_app()
        self.window = self.x.main_window

    def state(self, file_name):
        try:
            with open(os.path.join(self.x.home, file_name)) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def dialog_open(self):
        # The dialog's mask greys the page around it.
        return max(self.window.screenshot().convert("RGB").getpixel(UNDER_MASK)[:3]) < 248

    def security_selected(self):
        self.window.click(*SECURITY_ROW)
        pixel = self.window.screenshot().convert("RGB").getpixel(SECURITY_ACCENT)
        return pixel[2] > 200 and pixel[0] < 80

    def open_security(self):
        self.window.click(*GEAR)
        harness.wait_until(self.security_selected, what="the Security page")
        x, y = self.window.geometry()[:2]
        self.x.move_pointer(x + PAGE[0], y + PAGE[1])
        self.x.xdotool("click", "--repeat", "10", "--delay", "60", "5")
        harness.wait_until(lambda: self.window.screenshot().convert("RGB").getpixel(CHANGE_ID)[:3] != (255, 255, 255),
                           what="the ID card in view")

    def test_a_new_id_sent_with_return_shows_on_the_home_page(self):
        self.start()
        self.open_security()
        self.window.click(*CHANGE_ID)
        harness.wait_until(self.dialog_open, what="the Change ID dialog")
        # The field has the focus: typing goes straight into it.
        self.x.type_text("ab-c_12")
        self.x.save_screenshot("change-id-typed", self.window.screenshot())
        self.x.key("Return")
        harness.wait_until(lambda: not self.dialog_open(), what="the dialog to close")
        self.assertEqual((self.state("core-state.json") or {}).get("my_id"), "ab-c_12")
        self.window.click(*HOME_TAB)

        def board_shows_new_id():
            # A double click copies the ID board's text.
            self.window.click(*HOME_ID_TEXT)
            self.x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
            return self.x.selection("clipboard") == "ab-c_12"

        harness.wait_until(board_shows_new_id, what="the new ID on the home page")

    def test_two_factor_on_with_the_authenticator_code_and_off_drops_trusted_devices(self):
        now_ms = int(time.time() * 1000)
        self.start(trusted_devices=[
            {"hwid": [1, 2, 3], "time": now_ms, "id": "111222333", "name": "ann", "platform": "Linux"},
            {"hwid": [4, 5], "time": now_ms - 86400000, "id": "444555666", "name": "bob", "platform": "Mac OS"},
        ])
        self.open_security()
        self.window.click(*TWO_FACTOR_BOX)
        harness.wait_until(self.dialog_open, what="the two-factor dialog")

        def copied_secret():
            self.window.click(*SECRET_LINE)
            self.x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
            self.x.key("ctrl+c")
            text = self.x.selection("clipboard")
            return text if len(text) == 32 else None

        secret = harness.wait_until(copied_secret, what="the shown secret")
        self.x.save_screenshot("two-factor-set-up", self.window.screenshot())
        self.window.click(*CODE_FIELD)
        # The sixth digit verifies without OK.
        self.x.type_text(time_code(secret))
        harness.wait_until(lambda: (self.state("options.json") or {}).get("2fa") == "Y",
                           what="two-factor login switched on")
        harness.wait_until(lambda: not self.dialog_open(), what="the dialog to close")
        self.assertEqual(len(self.x.core_ops("main_verify2fa")), 1)

        # Off asks first; Return answers OK.
        self.window.click(*TWO_FACTOR_BOX)
        harness.wait_until(self.dialog_open, what="the confirmation")
        self.x.save_screenshot("two-factor-off-question", self.window.screenshot())
        self.assertEqual((self.state("options.json") or {}).get("2fa"), "Y", "nothing changes before the answer")
        self.x.key("Return")
        harness.wait_until(lambda: not (self.state("options.json") or {}).get("2fa"),
                           what="two-factor login switched off")
        harness.wait_until(lambda: not (self.state("core-state.json") or {}).get("trusted_devices"),
                           what="the trusted devices dropped")
        self.assertFalse(self.dialog_open())


if __name__ == "__main__":
    harness.main()
