"""Relative mouse mode as a user drives it: the keyboard menu's entry holds
the local pointer still and the peer gets the mouse's movement as relative
steps and its clicks; Alt+click or Super+G gives the pointer back."""

import json

import harness

# The keyboard menu of the demo peer (a Windows peer): its entry "Relative
# mouse mode" stands this far below the menu's top edge, after the recovery
# entry, the keyboard mode, the input sources, the view modes and the swap
# entry with their dividers.
RELATIVE_ENTRY = 278


class RelativeMouse(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()

    def mouse_messages(self):
        return [json.loads(e["args"]["msg"]) for e in self.x.sim_ops("session_send_mouse")]

    def messages_since(self, count):
        return self.mouse_messages()[count:]

    def turn_on(self):
        window = self.x.log_in_remote(self.peer_id, self.password)
        left, top = self.x.open_toolbar_menu(window, 28 + 12 + self.x.TOOLBAR_GAME_AND_MORE + 11 + 28)
        before = len(self.mouse_messages())
        window.click(left + 30, top + RELATIVE_ENTRY)
        harness.wait_until(lambda: {"relative_mouse_mode": "1", "type": "move_relative", "x": "0", "y": "0"}
                           in self.messages_since(before), what="the enable marker at the peer")
        # The menu's popup grabbed and let go of the pointer on the same
        # connection: the capture holds after it closed.
        held = self.x.pointer()
        self.x.xdotool("mousemove_relative", "--", "3", "0")
        harness.wait_until(lambda: any(m.get("type") == "move_relative" and m.get("x") == "3"
                                       for m in self.messages_since(before)), what="the first step at the peer")
        self.assertEqual(self.x.pointer(), held, "the local pointer moved")
        return window

    def relative_steps(self, messages):
        steps = [m for m in messages if m.get("type") == "move_relative" and "relative_mouse_mode" not in m]
        return sum(int(m["x"]) for m in steps), sum(int(m["y"]) for m in steps)

    def assert_pointer_free(self):
        at = self.x.pointer()
        self.x.xdotool("mousemove_relative", "--", "40", "30")
        harness.wait_until(lambda: self.x.pointer() == (at[0] + 40, at[1] + 30), what="the pointer following the mouse")

    def test_the_peer_gets_relative_steps_and_clicks_until_alt_click(self):
        self.turn_on()
        held = self.x.pointer()
        before = len(self.mouse_messages())
        for dx, dy in ((30, 20), (-5, 7), (12, -9)):
            self.x.xdotool("mousemove_relative", "--", str(dx), str(dy))
        harness.wait_until(lambda: self.relative_steps(self.messages_since(before)) == (37, 18),
                           what="the steps at the peer summing to the mouse's movement")
        self.assertEqual(self.x.pointer(), held, "the local pointer moved")
        # No absolute position went meanwhile.
        self.assertFalse([m for m in self.messages_since(before) if m.get("type") not in ("move_relative",)])

        before = len(self.mouse_messages())
        self.x.xdotool("click", "1")
        harness.wait_until(lambda: self.messages_since(before) == [{"type": "down", "buttons": "left"},
                                                                  {"type": "up", "buttons": "left"}],
                           what="the click at the peer")

        # Alt+click ends it under the window manager that binds Alt+drag;
        # the click itself reaches neither the window nor the peer.
        before = len(self.mouse_messages())
        self.x.xdotool("keydown", "alt")
        self.x.xdotool("click", "1")
        self.x.xdotool("keyup", "alt")
        harness.wait_until(lambda: {"relative_mouse_mode": "0"} in self.messages_since(before),
                           what="the disable marker at the peer")
        self.assert_pointer_free()
        self.assertFalse([m for m in self.messages_since(before) if m.get("type") == "down"],
                         "the Alt+click reached the peer")

    def test_super_g_ends_it(self):
        self.turn_on()
        before = len(self.mouse_messages())
        self.x.key("super+g")
        harness.wait_until(lambda: {"relative_mouse_mode": "0"} in self.messages_since(before),
                           what="the disable marker at the peer")
        self.assert_pointer_free()
        # The movement no longer goes as steps.
        count = len(self.mouse_messages())
        self.x.xdotool("mousemove_relative", "--", "5", "5")
        harness.wait_until(lambda: any("x" in m and m.get("type") != "move_relative"
                                       for m in self.messages_since(count)), what="ordinary moves again")
        self.assertEqual(self.relative_steps(self.messages_since(count)), (0, 0))


if __name__ == "__main__":
    harness.main()
