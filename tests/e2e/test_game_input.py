"""Game input as a user plays with it: a Windows peer whose game mode the
user turned on before waits, paused, at its first picture; a click starts
the automatic view, the peer locks the view, and from then on the mouse's
raw movement, the wheel, the buttons and the keys go to the game while the
local pointer is hidden and held. Ctrl+Alt+Shift+F12 pauses and a click
resumes; Alt+click pauses too."""

import json
import os

import harness

# A Windows peer offering game mode and the automatic view, as the demo peer
# does, without a password.
PEER = {"id": "612345678", "password": "", "platform": "Windows", "version": "1.4.6",
        "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}


class GameInput(harness.VelmoraTestCase):
    peer = PEER

    def setUp(self):
        super().setUp()
        path = os.path.join(self.x.home, "peer-ui-options.json")
        with open(path, "w") as f:
            json.dump({self.peer["id"]: {"smart-control-enabled": "Y"}}, f)
        os.chmod(path, 0o600)
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(self.peer)
        self.window = self.x.log_in_remote(self.peer["id"])
        # Leaving the window pauses a run: the window manager settles first.
        harness.wait_until(lambda: (self.x.active_window() or harness.Window(self.x, 0)).id == self.window.id,
                           what="the remote window active")
        x, y, w, h = self.window.geometry()
        self.centre = (x + w // 2, y + h // 2 + 40)

    def mouse_messages(self):
        return [json.loads(e["args"]["msg"]) for e in self.x.sim_ops("session_send_mouse")]

    def since(self, count):
        return self.mouse_messages()[count:]

    def commands(self, messages, mode):
        return [m for m in messages if m.get("game_mode") == mode]

    def click_into_picture(self):
        self.x.move_pointer(*self.centre)
        self.x.xdotool("click", "1")

    def start_and_wait_locked(self):
        """Clicks into the paused picture; answers the run's request once
        the peer locked the view and the host holds the pointer."""
        before = len(self.mouse_messages())
        self.click_into_picture()
        harness.wait_until(lambda: self.commands(self.since(before), "start_auto"), what="the automatic start")
        request = self.commands(self.since(before), "start_auto")[0]["request"]
        harness.wait_until(lambda: harness.cursor_hidden(self.x.cursor_image()), what="the pointer hidden")
        # The click that resumed the run reached the peer as no click.
        self.assertFalse([m for m in self.since(before) if m.get("type") in ("down", "up")])
        held = self.x.pointer()
        self.x.xdotool("mousemove_relative", "--", "7", "-4")
        harness.wait_until(lambda: self.moved(before, request) == (7, -4), what="the first movement at the peer")
        self.assertEqual(self.x.pointer(), held, "the local pointer moved")
        return request

    def moved(self, count, request):
        steps = [m for m in self.since(count) if m.get("type") == "move_rel" and m.get("game_request") == request]
        return sum(int(m["x"]) for m in steps), sum(int(m["y"]) for m in steps)

    def assert_paused(self, before, request):
        harness.wait_until(lambda: [m for m in self.commands(self.since(before), "stop") if m["request"] == request],
                           what="the stop at the peer")
        harness.wait_until(lambda: not harness.cursor_hidden(self.x.cursor_image()), what="the pointer shown again")
        at = self.x.pointer()
        self.x.xdotool("mousemove_relative", "--", "20", "10")
        harness.wait_until(lambda: self.x.pointer() == (at[0] + 20, at[1] + 10), what="the pointer following the mouse")
        # Paused: nothing starts by itself, and the keys go nowhere.
        count = len(self.mouse_messages())
        self.x.key("b")
        self.x.move_pointer(*self.centre)
        self.assertFalse([m for m in self.since(count) if "game_key" in m or m.get("game_mode") == "start_auto"])

    def test_a_remembered_choice_plays_after_the_first_click_until_paused(self):
        # The remembered choice waits for the click: nothing starts alone.
        self.assertFalse(self.commands(self.mouse_messages(), "start_auto"))
        request = self.start_and_wait_locked()
        self.x.save_screenshot("game-locked")

        before = len(self.mouse_messages())
        self.x.xdotool("click", "4")
        self.x.xdotool("click", "3")
        self.x.key("a")
        expected = [{"type": "wheel", "x": "0", "y": "1", "game_request": request},
                    {"type": "down", "buttons": "right", "game_request": request},
                    {"type": "up", "buttons": "right", "game_request": request}]
        # In order; a step of movement the clicks caused may come between.
        def arrived():
            tagged = iter(m for m in self.since(before) if m.get("game_request") == request)
            return all(any(m == e for m in tagged) for e in expected)
        harness.wait_until(arrived, what="the wheel step and the click at the peer")
        # The A key (usage 4): one down and one up for the press.
        harness.wait_until(lambda: [(m["game_key"], m["down"]) for m in self.since(before) if "game_key" in m]
                           == [("4", "1"), ("4", "0")], what="the key as game keys")

        # The pause chord lets go; the next click resumes with a new request.
        before = len(self.mouse_messages())
        self.x.key("ctrl+alt+shift+F12")
        self.assert_paused(before, request)
        second = self.start_and_wait_locked()
        self.assertGreater(int(second), int(request))

        # Alt+click pauses as well, and reaches the peer as no click.
        before = len(self.mouse_messages())
        self.x.xdotool("keydown", "alt")
        self.x.xdotool("click", "1")
        self.x.xdotool("keyup", "alt")
        self.assert_paused(before, second)
        self.assertFalse([m for m in self.since(before) if m.get("type") == "down"])


class RefusedGameInput(GameInput):
    # The same peer, refusing every start.
    peer = dict(PEER, game_mode_failure="Multiple controllers have keyboard permission")

    def test_a_refusal_is_shown_and_forgets_the_choice(self):
        x, y, w, h = self.window.geometry()
        points = [(x + w * i // 10, y + h // 2) for i in (3, 5, 7)]
        before = [self.x.screenshot().getpixel(p)[:3] for p in points]
        count = len(self.mouse_messages())
        self.click_into_picture()
        harness.wait_until(lambda: self.commands(self.since(count), "stop"), what="the run ended")
        # The toast over the middle of the picture: the bars under it change
        # (the moving bar may stand under one of the points).
        def toast_shown():
            shot = self.x.screenshot()
            return sum(max(abs(a - b) for a, b in zip(shot.getpixel(p)[:3], was)) > 60
                       for p, was in zip(points, before)) >= 2
        harness.wait_until(toast_shown, what="the refusal's toast")
        self.x.save_screenshot("game-refused")
        self.assertFalse(harness.cursor_hidden(self.x.cursor_image()))
        harness.wait_until(lambda: self.x.stored_option("peer-ui-options.json", self.peer["id"]) ==
                           {"smart-control-enabled": "N"}, what="the choice forgotten")
        # Nothing starts again by itself, and the next click goes to the peer.
        count = len(self.mouse_messages())
        self.click_into_picture()
        harness.wait_until(lambda: [m for m in self.since(count) if m.get("type") == "down"],
                           what="the click at the peer")
        self.assertFalse(self.commands(self.since(count), "start_auto"))

    test_a_remembered_choice_plays_after_the_first_click_until_paused = None


if __name__ == "__main__":
    harness.main()
