"""Pointers across remote windows, on a real desktop: a drag that starts in
one remote window and is released over another goes on in the part of the
remote screen the other window shows, and a pointer held at the edge of a
picture larger than the view has the main window push the system pointer
back ("bump_mouse") while the picture scrolls."""

import json
import os

import harness

# The second window's picture lies far right in the remote coordinate space,
# so a move mapped through it cannot be taken for one of the first window.
LEFT_PEER = {"id": "314159265", "password": "",
             "displays": [{"x": 0, "y": 0, "width": 640, "height": 360}]}
RIGHT_PEER = {"id": "271828182", "password": "",
              "displays": [{"x": 3000, "y": 0, "width": 640, "height": 360}]}
# Larger than the remote window on both axes, scrolled at its edges.
BIG_PEER = {"id": "161803398", "password": "",
            "displays": [{"x": 0, "y": 0, "width": 2400, "height": 1500}]}


def session_of(x, peer_id):
    adds = [e for e in x.sim_ops("session_add_sync") if e["args"].get("id") == peer_id]
    return adds[-1]["args"]["sessionId"] if adds else None


def moves_of(x, session):
    out = []
    for e in x.sim_ops("session_send_mouse"):
        if e["args"].get("sessionId") != session:
            continue
        try:
            msg = json.loads(e["args"].get("msg", "{}"))
        except ValueError:
            continue
        if isinstance(msg.get("x"), str) and isinstance(msg.get("y"), str):
            out.append((int(msg["x"]), int(msg["y"]), msg.get("type", "")))
    return out


class CrossWindowPointer(harness.VelmoraTestCase):
    def test_a_drag_released_over_the_other_remote_window_goes_on_there(self):
        # Each connection in a window of its own.
        self.x.set_local_option("enable-open-new-connections-in-tabs", "N")
        self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(LEFT_PEER)
        self.x.add_sim_peer(RIGHT_PEER)
        left = self.x.log_in_remote(LEFT_PEER["id"])
        right = self.x.log_in_remote(RIGHT_PEER["id"])
        self.assertNotEqual(left.id, right.id, "two remote windows")
        for window, at in ((left, (20, 80)), (right, (800, 80))):
            self.x.xdotool("windowsize", "--sync", str(window.id), "740", "480", check=False)
            self.x.xdotool("windowmove", "--sync", str(window.id), str(at[0]), str(at[1]), check=False)
        harness.wait_until(lambda: left.geometry()[0] < 400 and right.geometry()[0] > 700,
                           what="the windows side by side")
        lx, ly, lw, lh = left.geometry()
        rx, ry, rw, rh = right.geometry()
        session = session_of(self.x, LEFT_PEER["id"])
        self.assertTrue(session)
        left.activate()

        start = (lx + lw // 2, ly + lh // 2)
        target = (rx + rw // 2, ry + rh // 2)
        self.x.move_pointer(*start)
        self.x.xdotool("mousedown", "1")
        try:
            self.x.move_pointer(start[0] + 8, start[1])
            # The first move with the button held asks for the other windows.
            harness.wait_until(lambda: any(t == "" for _, _, t in moves_of(self.x, session)),
                               what="the drag's first move to reach the peer")
            steps = 12
            for i in range(1, steps + 1):
                self.x.move_pointer(start[0] + (target[0] - start[0]) * i // steps,
                                    start[1] + (target[1] - start[1]) * i // steps)
            harness.wait_until(lambda: any(px >= 3000 for px, _, _ in moves_of(self.x, session)),
                               what="moves in the second window's part of the remote screen")
        finally:
            self.x.xdotool("mouseup", "1")
        harness.wait_until(lambda: any(t == "up" for _, _, t in moves_of(self.x, session)),
                           what="the release to reach the peer")
        sent = moves_of(self.x, session)
        up = max(i for i, m in enumerate(sent) if m[2] == "up")
        px, py, _ = [m for m in sent[:up] if m[2] == ""][-1]
        # The last move of the drag, at the centre of the second window's
        # view, is about the centre of the display that window shows.
        self.assertTrue(3200 <= px < 3440 and 80 <= py < 280, (px, py, sent[-15:]))
        self.assertNotIn("Failed to get frame of window", self.x.app_log())

    def test_a_pointer_held_at_the_edge_pushes_the_system_pointer_back(self):
        path = os.path.join(self.x.home, "peer-options.json")
        with open(path, "w") as f:
            json.dump({BIG_PEER["id"]: {"view_style": "original", "scroll_style": "scrolledge"}}, f)
        os.chmod(path, 0o600)
        self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(BIG_PEER)
        window = self.x.log_in_remote(BIG_PEER["id"])
        x, y, w, h = window.geometry()
        self.assertLess(w, 2300)
        # Well inside first (edge scrolling arms there), then into the right band.
        self.x.move_pointer(x + w // 2, y + h // 2)
        self.x.move_pointer(x + w // 2 + 5, y + h // 2)
        held = (x + w - 20, y + h // 2)
        self.x.move_pointer(*held)
        # The main window has the host move the pointer back out of the band.
        harness.wait_until(lambda: self.x.pointer()[0] < held[0] - 10,
                           what=f"the system pointer pushed back from {held}, now {self.x.pointer()}")
        self.assertNotIn("Failed to get frame of window", self.x.app_log())


if __name__ == "__main__":
    harness.main()
