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
# In the remote window: a point of the sign-in card left of where the code
# card covers it, a point of the code card's left margin, and the band of the
# cards where a field's error shows (left, top, right, bottom); the cards
# grow to hold an error, so the band is the cards' whole height, clear of the
# peer picture's red bar on the right.
LOGIN_CARD = (430, 240)
CODE_CARD = (510, 360)
ERROR_BAND = (440, 120, 790, 620)
# The input boxes' fill, and a column through the boxes left of their
# lettering, right of their icons.
FIELD_GREY = (0xEF, 0xEF, 0xF2)
FIELD_COLUMN = 466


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
        xs = [x for y in range(ERROR_BAND[1], ERROR_BAND[3]) for x in range(ERROR_BAND[0], ERROR_BAND[2])
              if harness.near(px[x, y], ERROR_RED, 40)]
        return max(xs) - min(xs) if len(xs) > 10 else 0

    def input_boxes(self, window):
        """The middles of the dialog's input boxes from top to bottom, found
        by their fill, wherever the dialog has placed them."""
        shot = self.shot(window)
        px = shot.load()
        boxes, run = [], []
        for y in range(shot.size[1]):
            if harness.near(px[FIELD_COLUMN, y], FIELD_GREY, 3):
                run.append(y)
                continue
            if len(run) >= 20:
                boxes.append((shot.size[0] // 2, (run[0] + run[-1]) // 2))
            run = []
        return boxes

    def test_seven_characters_tell_the_length_and_the_right_code_signs_in(self):
        window = self.x.log_in_remote(self.peer_id, self.password)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        left, top = self.x.open_toolbar_menu(window, 28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 11 + 2 * 56 + 28)
        window.click(left + 60, top + MENU_PADDING_TOP + NOTE_ROW * ROW + ROW // 2)
        # Without an account the note asks to sign in first.
        harness.wait_until(lambda: self.white_at(window, LOGIN_CARD), what="the sign-in dialog")
        user, password = harness.wait_until(lambda: len(self.input_boxes(window)) == 2 and self.input_boxes(window),
                                            what="the user name and password boxes")
        window.click(*user)
        self.x.type_text("mailcode")
        window.click(*password)
        self.x.type_text("Mail-Code-9")
        self.x.key("Return")
        # The code card comes over the sign-in card, which dims.
        harness.wait_until(lambda: self.white_at(window, CODE_CARD) and not self.white_at(window, LOGIN_CARD),
                           what="the e-mail code dialog")
        # Its code field takes the keyboard a moment after the card shows.
        harness.wait_until(lambda: self.x.field_has_keyboard(window), what="the code field to hold the keyboard")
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
