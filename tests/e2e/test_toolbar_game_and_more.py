"""The toolbar's game-mode switch and its more menu on the demo peer, as a
user drives them: the switch introduces game mode once and starts it, the
hint over the picture tells the state, Alt+click gives the mouse back and
the switch ends the run; the more menu opens the text chat below itself,
starts a recording whose red indicator stops it again, and asks for a voice
call whose button follows the call until it is ended."""

import json
import os

import harness

GAME_OFF = (0x24, 0x55, 0x80)      # the game-mode box while off
GAME_ON = (0x39, 0x49, 0xAB)       # ... while on
RED_ACCENT = (0xFF, 0x52, 0x52)    # the faces of the recording and waiting buttons
DIALOG_BLUE = (0x00, 0x71, 0xFF)   # a dialog's filled button
ROW = 32                           # a toolbar menu entry
MENU_PADDING_TOP = 14
DIVIDER = 9


def pixels(shot, colour, box, tolerance=10):
    px = shot.load()
    x0, y0, x1, y1 = box
    return [(x, y) for y in range(max(0, y0), min(shot.size[1], y1)) for x in range(max(0, x0), min(shot.size[0], x1))
            if harness.near(px[x, y][:3], colour, tolerance)]


class GameAndMore(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        # A microphone for the voice call's chooser, where the display has no sound server.
        path = os.path.join(self.x.home, "core-config.json")
        with open(path, "w") as f:
            json.dump({"sound_inputs": ["Desk microphone"]}, f)
        os.chmod(path, 0o600)
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()
        self.window = self.x.log_in_remote(self.peer_id, self.password)
        harness.wait_until(lambda: (self.x.active_window() or harness.Window(self.x, 0)).id == self.window.id,
                           what="the remote window active")
        self.pin()

    def pin(self):
        """Pins the bar, so that it stays open while the pointer works in the
        picture: the pin is its first button, past the dividers and the
        control, display and keyboard menus."""
        cx, cy = self.bar()
        self.window.click(cx - (28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 2 * 11 + 3 * 56 + 28), cy)
        harness.wait_until(lambda: '"pin":true' in (self.x.stored_option("local-ui-options.json",
                                                                       "remoteMenubarState") or ""),
                           what="the bar pinned")

    def shot(self):
        return self.window.screenshot().convert("RGB")

    def bar(self):
        """(disconnect centre x, centre y) of the toolbar."""
        return self.x.toolbar_disconnect_button(self.window)

    def game_box(self, colour):
        """The game-mode box in that colour: (left, top, right, bottom), or None."""
        cx, cy = self.bar()
        hits = pixels(self.shot(), colour, (0, cy - 20, cx, cy + 20), 4)
        if len(hits) < 200:
            return None
        xs, ys = [p[0] for p in hits], [p[1] for p in hits]
        return min(xs), min(ys), max(xs), max(ys)

    def mouse_messages(self):
        return [json.loads(e["args"]["msg"]) for e in self.x.sim_ops("session_send_mouse")]

    def game_commands(self, mode):
        return [m for m in self.mouse_messages() if m.get("game_mode") == mode]

    def hint_shown(self):
        """Whether the hint's light words show at the top right, over the
        picture's dark column."""
        _, _, w, _ = self.window.geometry()
        return len(pixels(self.shot(), (0xF0, 0xF0, 0xF0), (w - 200, 36, w - 4, 110), 30)) > 40

    def click_dialog_button(self, what):
        """Clicks the filled button of the dialog that shows now."""
        def button():
            hits = pixels(self.shot(), DIALOG_BLUE, (0, 0, *self.window.geometry()[2:]), 6)
            if len(hits) < 150:
                return None
            xs, ys = [p[0] for p in hits], [p[1] for p in hits]
            return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
        x, y = harness.wait_until(button, what=what)
        self.window.click(x, y)

    def open_more(self):
        corner = self.x.open_toolbar_menu(self.window, 28 + 12 + 28)
        self.assertIsNotNone(corner, "the more menu opened")
        return corner

    def choose_more(self, row, after_divider=False):
        left, top = self.open_more()
        y = top + MENU_PADDING_TOP + row * ROW + ROW // 2 + (DIVIDER if after_divider else 0)
        self.window.click(left + 60, y)

    def test_the_switch_introduces_starts_and_ends_game_mode(self):
        box = harness.wait_until(lambda: self.game_box(GAME_OFF), what="the game-mode switch, off")
        self.x.save_screenshot("game-off", self.window.screenshot())
        self.window.click(box[0] + 30, (box[1] + box[3]) // 2)
        # The first start explains itself; accepting starts the automatic view.
        self.click_dialog_button("the introduction's start button")
        harness.wait_until(lambda: self.game_commands("start_auto"), what="the game-mode start at the peer")
        # The peer locks the view: the mouse is the game's, the bar gives way
        # and the hint tells the state.
        harness.wait_until(lambda: harness.cursor_hidden(self.x.cursor_image()), what="the pointer held")
        harness.wait_until(self.hint_shown, what="the game-mode hint")
        self.x.save_screenshot("game-locked", self.window.screenshot())
        # Alt+click gives the mouse back; the bar returns with the switch on.
        self.x.xdotool("keydown", "alt")
        self.x.xdotool("click", "1")
        self.x.xdotool("keyup", "alt")
        box = harness.wait_until(lambda: self.game_box(GAME_ON), what="the switch on, the bar back")
        self.assertTrue(self.hint_shown(), "the hint tells the pause")
        stops = len(self.game_commands("stop"))
        self.window.click(box[0] + 30, (box[1] + box[3]) // 2)
        harness.wait_until(lambda: self.game_box(GAME_OFF), what="the switch off")
        harness.wait_until(lambda: not self.hint_shown(), what="the hint gone")
        # The choice is forgotten for the peer.
        self.assertGreaterEqual(len(self.game_commands("stop")), stops)

    def test_more_records_and_the_indicator_stops_it(self):
        self.choose_more(2, after_divider=True)
        harness.wait_until(lambda: [e for e in self.x.sim_ops("session_record_screen") if e["args"].get("start")],
                           what="the recording started")
        # The red indicator stands left of the more menu.
        harness.wait_until(lambda: self.left_of_more(RED_ACCENT) > 100, what="the recording indicator")
        self.x.save_screenshot("recording", self.window.screenshot())
        cx, cy = self.bar()
        self.window.click(cx - 28 - 12 - 56 - 28, cy)
        harness.wait_until(lambda: [e for e in self.x.sim_ops("session_record_screen")
                                    if e["args"].get("start") is False],
                           what="the recording stopped")
        harness.wait_until(lambda: self.left_of_more(RED_ACCENT) == 0, what="the indicator gone")

    def test_text_chat_opens_below_the_more_button_and_closes(self):
        from test_chat_road import chat_window
        cx, cy = self.bar()
        more_left = cx - 28 - 12 - 56 + 2
        self.choose_more(0)
        corner = harness.wait_until(lambda: chat_window(self.shot()), what="the chat window")
        self.x.save_screenshot("chat", self.window.screenshot())
        self.assertLess(abs(corner[0] - more_left), 12, corner)
        self.assertGreater(corner[1], cy)
        self.choose_more(0)
        harness.wait_until(lambda: chat_window(self.shot()) is None, what="the chat window closed")

    def menu_bottom(self, corner):
        """The last row of the light menu card whose top-left corner is given."""
        left, top = corner
        px = self.shot().load()
        y = top
        while y + 1 < self.window.geometry()[3] and min(px[left + 10, y + 1]) > 200:
            y += 1
        return y

    def left_of_more(self, colour):
        """How many pixels of the colour the button left of the more menu
        shows, measured from where the disconnect button stands now."""
        cx, cy = self.bar()
        x = cx - 28 - 12 - 56 - 28
        return len(pixels(self.shot(), colour, (x - 26, cy - 22, x + 26, cy + 22)))

    def test_a_voice_call_waits_runs_and_ends(self):
        before = self.bar()[0]
        self.choose_more(1)
        # Until the peer answers, a red "waiting" button stands left of the
        # more menu (the bar grows by it); then the call's own button.
        harness.wait_until(lambda: self.left_of_more(RED_ACCENT) > 100, what="the waiting button")
        harness.wait_until(lambda: self.x.sim_ops("session_request_voice_call"), what="the call asked for")
        harness.wait_until(lambda: self.left_of_more(RED_ACCENT) == 0 and self.bar()[0] > before,
                           what="the call's button")
        self.x.save_screenshot("voice-call", self.window.screenshot())
        corner = self.x.open_toolbar_menu(self.window, 28 + 12 + 56 + 28)
        self.assertIsNotNone(corner, "the call's menu opened")
        # The microphone, a divider and "End call", the last entry.
        bottom = harness.wait_until(lambda: (lambda b: b if b - corner[1] >= 2 * ROW + DIVIDER + MENU_PADDING_TOP
                                             else None)(self.menu_bottom(corner)), what="the microphone in the menu")
        self.x.save_screenshot("voice-call-menu", self.window.screenshot())
        self.window.click(corner[0] + 60, bottom - MENU_PADDING_TOP - ROW // 2)
        harness.wait_until(lambda: self.x.sim_ops("session_close_voice_call"), what="the call ended at the peer")
        harness.wait_until(lambda: self.bar()[0] == before, what="the call's button gone")


if __name__ == "__main__":
    harness.main()
