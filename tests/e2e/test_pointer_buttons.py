"""A mouse click and a mouse drag over the remote picture reach the peer as
exactly one press and one release each, and the peer's pointer follows the
local one while the button is held: the touch and pen region around the
picture leaves the mouse alone. (X offers no touch screen here: XTest makes
no touch events, so fingers and pens are shown by the in-process tests.)"""

import json

import harness
from test_pointer import TOLERANCE, red_cross_centre

PEER = {"id": "246813580", "password": "",
        "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}]}


class PointerButtons(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(PEER)
        self.window = self.x.log_in_remote(PEER["id"])
        x, y, w, h = self.window.geometry()
        # The picture: below the tab bar, inside the window's border.
        self.left, self.top, self.right, self.bottom = x + 2, y + 40, x + w - 3, y + h - 3

    def mouse(self):
        """What the session sent through the mouse road, oldest first."""
        out = []
        for e in self.x.sim_ops("session_send_mouse"):
            try:
                out.append(json.loads(e["args"].get("msg", "{}")))
            except ValueError:
                pass
        return out

    def buttons(self, kind):
        return [m for m in self.mouse() if m.get("type") == kind and m.get("buttons") == "left"]

    def settled(self, at):
        """Moves the pointer to `at` and waits until that move reached the
        peer: whatever the session sent before it has arrived too."""
        before = len(self.mouse())
        self.x.move_pointer(*at)
        harness.wait_until(lambda: any(m.get("type") == "" and "x" in m for m in self.mouse()[before:]),
                           what=f"the move to {at} to reach the peer")

    def test_a_click_and_a_drag_press_and_release_once(self):
        width, height = self.right - self.left, self.bottom - self.top
        self.settled((self.left + width // 2, self.top + height // 2))

        downs, ups = len(self.buttons("down")), len(self.buttons("up"))
        self.x.xdotool("click", "1")
        harness.wait_until(lambda: len(self.buttons("up")) == ups + 1, what="the click's release")
        self.settled((self.left + width // 2 + 30, self.top + height // 2 + 20))
        self.assertEqual(len(self.buttons("down")), downs + 1, "one press for the click")
        self.assertEqual(len(self.buttons("up")), ups + 1, "one release for the click")

        downs, ups = len(self.buttons("down")), len(self.buttons("up"))
        start = (self.left + 80, self.top + 80)
        end = (self.left + width // 3, self.top + height * 9 // 10)
        self.settled(start)
        self.x.xdotool("mousedown", "1")
        try:
            steps = 40
            for i in range(1, steps + 1):
                self.x.move_pointer(start[0] + (end[0] - start[0]) * i // steps,
                                    start[1] + (end[1] - start[1]) * i // steps)
            pointer = self.x.pointer()

            def cross_under_pointer():
                # The peer draws its pointer as a cross, red while a button
                # is held; its frames may still be catching up with the drag.
                centre = red_cross_centre(self.x.screenshot(), pointer)
                if centre and abs(centre[0] - pointer[0]) <= TOLERANCE and abs(centre[1] - pointer[1]) <= TOLERANCE:
                    return centre
                return None

            harness.wait_until(cross_under_pointer, timeout=10,
                               what=f"the peer's pressed pointer within {TOLERANCE} px of {pointer}")
        finally:
            self.x.xdotool("mouseup", "1")
        harness.wait_until(lambda: len(self.buttons("up")) == ups + 1, what="the drag's release")
        self.settled((end[0] + 25, end[1] - 25))
        self.assertEqual(len(self.buttons("down")), downs + 1, "one press for the drag")
        self.assertEqual(len(self.buttons("up")), ups + 1, "one release for the drag")
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    harness.main()
