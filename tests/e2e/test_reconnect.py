"""The automatic reconnect of the default, outgoing-only edition on a real
desktop: a dropped peer is covered by the reconnect panel and reconnected
after five seconds; a peer that stays offline is tried until it is back; a
refused connection waits for "重新連線"; "關閉" closes the tab and the
session."""

import time

import harness

DISPLAYS = [{"x": 0, "y": 0, "width": 1280, "height": 720}]
# The filled button and the text button of the panel.
BLUE = (0, 113, 255)


class Reconnect(harness.VelmoraTestCase):
    def start_with(self, peer):
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.peer = dict(peer, password="", displays=DISPLAYS)
        self.x.add_sim_peer(self.peer)
        self.x.connect(self.peer["id"])
        self.window = self.x.wait_remote_window(self.peer["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        return self.window

    def stays_connected(self):
        """The peer stops dropping from its next connection on."""
        self.x.add_sim_peer(dict(self.peer, disconnect_after_seconds=0))

    def view(self):
        x, y, w, h = self.window.geometry()
        self.origin = (x + 2, y + 40)
        return self.x.screenshot(bbox=(x + 2, y + 40, x + w - 3, y + h - 3)).convert("RGB")

    def panel_shown(self, image=None):
        """The panel covers the view in one colour; the picture has eight bars."""
        image = image or self.view()
        w, h = image.size
        px = image.load()
        points = [px[int(w * fx), int(h * fy)] for fx in (0.03, 0.1, 0.2, 0.3, 0.7, 0.8, 0.9, 0.97)
                  for fy in (0.15, 0.3, 0.7, 0.85)]
        first = points[0]
        return sum(1 for p in points if harness.near(p, first, 12)) >= 0.9 * len(points)

    def frames(self):
        return len(self.x.sim_ops("session_next_rgba"))

    def frames_stop(self):
        """The moment the frames stopped coming (the drop), read from the
        core's log, which is quicker to poll than the screen."""
        last = [self.frames(), time.monotonic()]

        def stopped():
            n, now = self.frames(), time.monotonic()
            if n != last[0]:
                last[0], last[1] = n, now
                return None
            return last[1] if now - last[1] > 0.5 else None

        return harness.wait_until(stopped, interval=0.05, what="the frames to stop at the drop")

    def picture_back(self):
        """Frames flow and the panel is gone."""
        before = self.frames()
        harness.wait_until(lambda: self.frames() > before + 5 and not self.panel_shown(),
                           timeout=30, what="the picture back without the panel")

    def blue_rows(self, image):
        """The lowest group of rows holding the panel's blue: its buttons."""
        w, h = image.size
        px = image.load()
        counts = {}
        for y in range(0, h, 1):
            n = sum(1 for x in range(0, w, 2) if harness.near(px[x, y], BLUE, 40))
            if n:
                counts[y] = n
        if not counts:
            return None
        rows = sorted(counts)
        group = [rows[-1]]
        for y in reversed(rows[:-1]):
            if group[-1] - y > 3:
                break
            group.append(y)
        return min(group), max(group)

    def click_blue(self, filled):
        """Clicks the filled button (filled=True) or the blue text button."""
        image = self.view()
        rows = self.blue_rows(image)
        self.assertIsNotNone(rows, "the panel shows its buttons")
        top, bottom = rows
        px = image.load()
        columns = [sum(1 for y in range(top, bottom + 1) if harness.near(px[x, y], BLUE, 40))
                   for x in range(image.size[0])]
        solid = max(columns)
        if filled:
            xs = [x for x, c in enumerate(columns) if c >= 0.6 * solid]
        else:
            xs = [x for x, c in enumerate(columns) if 0 < c < 0.6 * solid]
        self.assertTrue(xs, f"a {'filled' if filled else 'text'} blue button")
        cx, cy = (min(xs) + max(xs)) // 2, (top + bottom) // 2
        self.x.click(self.origin[0] + cx, self.origin[1] + cy)

    # ---- cases ---------------------------------------------------------

    def test_a_drop_with_retry_reconnects_after_five_seconds(self):
        self.start_with({"id": "444555666", "disconnect_after_seconds": 2})
        dropped_at = self.frames_stop()
        harness.wait_until(self.panel_shown, what="the reconnect panel over the dropped session")
        self.stays_connected()
        self.assertEqual(self.x.sim_ops("session_reconnect"), [], "no attempt before the pause")
        harness.wait_until(lambda: self.x.sim_ops("session_reconnect"), timeout=15, what="the automatic attempt")
        waited = time.monotonic() - dropped_at
        # Five seconds from the drop, measured from the last frame the app took.
        self.assertGreater(waited, 3.5, "the first attempt waits five seconds")
        self.assertLess(waited, 10.0)
        self.picture_back()
        self.assertEqual(len(self.x.sim_ops("session_reconnect")), 1)
        self.assertIsNone(self.proc.poll())

    def test_an_offline_peer_is_tried_until_it_is_back(self):
        self.start_with({"id": "555666777", "disconnect_after_seconds": 2, "offline_after_drop_seconds": 12,
                         "offline_has_retry": True})
        harness.wait_until(self.panel_shown, what="the reconnect panel")
        self.stays_connected()
        # Attempts after 5 s (still offline) and 10 s later (back).
        harness.wait_until(lambda: len(self.x.sim_ops("session_reconnect")) >= 2, timeout=30,
                           what="a second attempt after the first failed")
        self.picture_back()
        self.assertEqual(len(self.x.sim_ops("session_reconnect")), 2)

    def test_a_denied_connection_waits_for_reconnect(self):
        self.start_with({"id": "666777888", "disconnect_after_seconds": 2,
                         "drop_message": {"text": "Access denied", "hasRetry": True}})
        harness.wait_until(self.panel_shown, what="the stopped reconnect panel")
        self.stays_connected()
        time.sleep(7)
        self.assertEqual(self.x.sim_ops("session_reconnect"), [], "a denied connection is not retried by itself")
        self.assertTrue(self.panel_shown())
        self.window.activate()
        self.click_blue(filled=True)  # 重新連線
        harness.wait_until(lambda: self.x.sim_ops("session_reconnect"), timeout=5, what="the reconnect at once")
        self.picture_back()

    def test_close_on_the_panel_closes_the_tab_and_the_session(self):
        self.start_with({"id": "777888999", "disconnect_after_seconds": 2, "offline_after_drop_seconds": 600,
                         "offline_has_retry": True})
        harness.wait_until(self.panel_shown, what="the reconnect panel")
        self.window.activate()
        self.click_blue(filled=False)  # 關閉, beside the outlined 停止重連
        harness.wait_until(lambda: not self.x.remote_windows(), what="the tab and its window to close")
        harness.wait_until(lambda: self.x.sim_ops("session_close"), what="the session to close in the core")
        self.assertIsNone(self.proc.poll(), "the app keeps running with its main window")


if __name__ == "__main__":
    harness.main()
