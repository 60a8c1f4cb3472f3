"""Signing in to an account that asks for an e-mail code, on a real display:
a code of seven characters shows the length message, and the right code of
six signs in. The sign-in comes from the session toolbar's Note, which needs
an account."""

import json

import harness

CODE = "K7Q2ZP"
ACCOUNTS = {"accounts": [{"name": "mailcode", "password": "Mail-Code-9", "display_name": "Mail Code",
                          "email": "mailcode@example.test", "two_step": "email_check", "code": CODE}]}
ERROR_RED = (0xE0, 0x4F, 0x5F)   # a field's error text
ROW = 32
MENU_PADDING_TOP = 14
# The demo peer's control entries in the full edition: Request Elevation,
# OS Password, Send clipboard keystrokes, Transfer file, View camera,
# Terminal, TCP tunneling, Note.
NOTE_ROW = 7
# In the remote window: a point of the sign-in card, its two fields, a point
# of the code card above the sign-in card, and the band under the code
# field where its error shows (left, top, right, bottom).
LOGIN_CARD = (430, 240)
USER_FIELD = (640, 328)
PASSWORD_FIELD = (640, 396)
CODE_CARD = (510, 216)
CODE_ERROR = (505, 388, 775, 450)


class EmailCode(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        account = self.start_demo_accounts(ACCOUNTS)
        self.x.box_edition()
        self.x.start_app(env={"VELMORA_API_SERVER": account})
        self.peer_id, self.password = self.x.demo_peer()

    def local(self, key):
        return self.x.stored_option("local-options.json", key)

    def shot(self, window):
        return window.screenshot().convert("RGB")

    def white_at(self, window, point):
        return min(self.shot(window).getpixel(point)) > 240

    def red_width(self, window):
        """How wide the red error text under the code field runs (0: none)."""
        shot = self.shot(window)
        px = shot.load()
        xs = [x for y in range(CODE_ERROR[1], CODE_ERROR[3]) for x in range(CODE_ERROR[0], CODE_ERROR[2])
              if harness.near(px[x, y], ERROR_RED, 40)]
        return max(xs) - min(xs) if len(xs) > 10 else 0

    def test_seven_characters_tell_the_length_and_the_right_code_signs_in(self):
        window = self.x.log_in_remote(self.peer_id, self.password)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        left, top = self.x.open_toolbar_menu(window, 28 + 12 + 11 + 2 * 56 + 28)
        window.click(left + 60, top + MENU_PADDING_TOP + NOTE_ROW * ROW + ROW // 2)
        # Without an account the note asks to sign in first.
        harness.wait_until(lambda: self.white_at(window, LOGIN_CARD), what="the sign-in dialog")
        window.click(*USER_FIELD)
        self.x.type_text("mailcode")
        window.click(*PASSWORD_FIELD)
        self.x.type_text("Mail-Code-9")
        self.x.key("Return")
        harness.wait_until(lambda: self.white_at(window, CODE_CARD), what="the e-mail code dialog")
        # Six wrong characters are sent and refused; the seventh tells the
        # length, in a longer line than the refusal's.
        self.x.type_text("ZZZZZZ")
        refused = harness.wait_until(lambda: self.red_width(window), what="the wrong code refused")
        self.x.type_text("Z")
        harness.wait_until(lambda: self.red_width(window) > refused + 40, what="the length message")
        self.x.save_screenshot("email-code-too-long", window.screenshot())
        # The right code signs in.
        self.x.key("ctrl+a")
        self.x.type_text(CODE)
        harness.wait_until(lambda: self.local("access_token"), what="the sign-in to be stored")
        self.assertEqual(json.loads(self.local("user_info"))["name"], "mailcode")
        self.assertNotIn(CODE, self.x.app_log(), "the code is never logged")


if __name__ == "__main__":
    harness.main()
