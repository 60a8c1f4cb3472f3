"""A peer's camera as a user opens it: "View camera" from the connection-kind
menu, the password, and the camera window shows the peer's camera (a disc
that moves over a dark backdrop, not the desktop's colour bars). Keys,
clicks and the wheel over the picture send the peer nothing. A second
peer's camera opens as a second tab; "Move tab to new window" from its tab
menu moves it, with its running session, to a camera window of its own."""

import harness

DISC = (250, 200, 40)
TOP_OF_BACKDROP = (20, 30, 90)
# The desktop pattern's colours a camera never shows: its moving bar and
# three of its colour bars.
DESKTOP_ONLY = [(255, 128, 0), (235, 16, 235), (16, 235, 235), (235, 235, 16)]
INPUT_OPS = {"session_send_mouse", "session_send_pointer", "session_input_key", "session_input_string",
             "session_handle_ui_key_event", "session_handle_ui_raw_key_event", "session_input_os_password"}
TITLE = " - View Camera - "


class CameraView(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()
        self.second = {"id": "731902468", "password": "",
                       "displays": [{"x": 0, "y": 0, "width": 800, "height": 600}],
                       "cameras": [{"x": 0, "y": 0, "width": 640, "height": 360}]}
        self.x.add_sim_peer(self.second)

    def camera_session(self, peer_id):
        """The session id of the peer's camera sessions (each added once)."""
        adds = [e["args"] for e in self.x.sim_ops("session_add_sync")
                if e["args"].get("id") == peer_id and e["args"].get("isViewCamera")]
        return [a["sessionId"] for a in adds]

    def frames_of(self, sid):
        return len([e for e in self.x.sim_ops("session_next_rgba") if e["args"].get("sessionId") == sid])

    def view(self, window):
        """The view below the tab bar, inside the window's border."""
        x, y, w, h = window.geometry()
        return self.x.screenshot(bbox=(x + 2, y + 40, x + w - 3, y + h - 3)).convert("RGB")

    def colours(self, image, step=4):
        px = image.load()
        w, h = image.size
        return [px[x, y] for y in range(0, h, step) for x in range(0, w, step)]

    def shows_camera(self, image):
        seen = self.colours(image)
        disc = sum(1 for c in seen if harness.near(c, DISC, 12))
        backdrop = sum(1 for c in seen if harness.near(c, TOP_OF_BACKDROP, 12))
        desktop = sum(1 for c in seen for d in DESKTOP_ONLY if harness.near(c, d, 24))
        return disc > 50 and backdrop > 50 and desktop == 0

    def test_the_camera_shows_takes_no_input_and_its_tab_moves_with_its_session(self):
        asked = self.x.password_prompts()
        self.x.connect_as("camera", self.peer_id)
        window = self.x.wait_window(title=f"^{self.peer_id}(@[^ ]*)?{TITLE}", what="the camera window")
        self.x.wait_password_prompt(asked)
        self.x.type_text(self.password)
        self.x.key("Return")
        [sid] = harness.wait_until(lambda: self.camera_session(self.peer_id), what="the camera session")
        harness.wait_until(lambda: self.frames_of(sid) > 5, what="the camera's frames")
        window.activate()

        first = harness.wait_until(lambda: (lambda v: v if self.shows_camera(v) else None)(self.view(window)),
                                   what="the camera picture in the view")
        frames = self.frames_of(sid)
        harness.wait_until(lambda: self.frames_of(sid) > frames + 5, what="more frames")
        second = harness.wait_until(
            lambda: (lambda v: v if self.shows_camera(v) and harness.images_differ(first, v) > 0.001 else None)(
                self.view(window)),
            what="a later camera picture that differs")
        self.x.save_screenshot("camera-first", first)
        self.x.save_screenshot("camera-later", second)

        # Keys, both buttons and the wheel over the picture: nothing for the peer.
        x, y, w, h = window.geometry()
        centre = (w // 2, h // 2 + 40)
        window.click(*centre)
        self.x.type_text("camera")
        self.x.key("Return", "ctrl+a", "Escape")
        window.click(*centre, button=3)
        self.x.key("Escape")
        window.click(*centre, button=4)
        window.click(*centre, button=5)
        self.x.move_pointer(x + w // 3, y + h // 3)
        # The last of them has reached the app once an operation after it has.
        marker = self.frames_of(sid)
        harness.wait_until(lambda: self.frames_of(sid) > marker + 3, what="frames after the input")
        sent = [e["op"] for e in self.x.sim_log_entries()
                if e.get("op") in INPUT_OPS and e["args"].get("sessionId") == sid]
        self.assertEqual(sent, [])

        # A second peer's camera opens as a second tab of the same window.
        other = self.second["id"]
        self.x.connect_as("camera", other)
        [moved] = harness.wait_until(lambda: self.camera_session(other), what="the second camera session")
        harness.wait_until(lambda: self.frames_of(moved) > 5, what="the second camera's frames")
        harness.wait_until(lambda: window.title().startswith(other), what="the second tab selected")
        self.assertEqual(len(self.x.windows(title=TITLE)), 1)

        # Its tab menu (the second tab, right of the first) moves it away.
        window.activate()
        window.click(300, 14, button=3)
        # The menu opens at the pointer: a light card whose second entry,
        # 20 high, is the move.
        menu_row = (340, 14 + 34)

        def menu_open():
            card = window.screenshot().convert("RGB").crop((304, 20, 490, 60))
            light = sum(1 for c in self.colours(card, 2) if min(c) > 225)
            return light > 0.7 * len(self.colours(card, 2))

        harness.wait_until(menu_open, what="the tab menu")
        window.click(*menu_row)
        new = harness.wait_until(
            lambda: [v for v in self.x.windows(title=f"^{other}(@[^ ]*)?{TITLE}") if v.id != window.id],
            what="a camera window of the moved tab")[0]
        harness.wait_until(lambda: window.title().startswith(self.peer_id), what="the first window left with its tab")
        frames = self.frames_of(moved)
        harness.wait_until(lambda: self.frames_of(moved) > frames + 5, what="the moved tab's frames")
        new.activate()
        harness.wait_until(lambda: self.shows_camera(self.view(new)), what="the moved tab's camera picture")
        self.x.save_screenshot("camera-moved")
        # The same core session goes on: nothing was added for the peer again.
        self.assertEqual(self.camera_session(other), [moved])
        starts = [e["args"]["sessionId"] for e in self.x.sim_ops("session_start") if e["args"].get("id") == other]
        self.assertEqual(set(starts), {moved})
        self.assertGreaterEqual(len(starts), 2, "the new window took the session's stream")


if __name__ == "__main__":
    harness.main()
