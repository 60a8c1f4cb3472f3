"""A peer's user writes first: the chat window opens over the session, the
user answers with real keys, the peer replies, and the window stays where
the user dragged it, also after a restart, never beyond the page's edge."""

import harness

BORDER = (204, 204, 204)
BLUE_GREY = (96, 125, 139)
WIDTH, HEIGHT = 250, 350


def chat_window(shot):
    """The chat window's top-left corner in the screenshot: the left end of
    its 1-pixel grey frame, the only such line as tall as the window."""
    w, h = shot.size
    px = shot.load()
    for x in range(w):
        run = 0
        for y in range(h):
            if harness.near(px[x, y], BORDER, 6):
                run += 1
                if run >= HEIGHT - 4:
                    top = y - run + 1
                    # The right side of the same frame, a window's width on.
                    if x + WIDTH - 1 < w and harness.near(px[x + WIDTH - 1, top + 100], BORDER, 6):
                        return x, top
            else:
                run = 0
    return None


def bubbles(shot, corner, side):
    """The message bubbles standing at the left or right side of the chat
    window, as (top, bottom) rows of their runs of bubble colour."""
    x0, y0 = corner
    px = shot.load()
    x = x0 + 14 if side == "left" else x0 + WIDTH - 15
    runs, start = [], None
    for y in range(y0 + 40, y0 + HEIGHT):
        inside = harness.near(px[x, y], BLUE_GREY, 10)
        if inside and start is None:
            start = y
        elif not inside and start is not None:
            if y - start >= 12:
                runs.append((start, y))
            start = None
    return runs


class ChatRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.x.box_edition()
        self.x.start_app()
        self.x.demo_peer()
        self.peer = next(p for p in self.x.sim_peers() if p.get("hostname") == "chat")

    def shot(self, window):
        return window.screenshot().convert("RGB")

    def open_chat(self):
        self.x.connect(self.peer["id"])
        window = self.x.wait_remote_window(self.peer["id"])
        window.activate()
        corner = harness.wait_until(lambda: chat_window(self.shot(window)), what="the greeting to open the chat")
        harness.wait_until(lambda: len(bubbles(self.shot(window), corner, "left")) == 1,
                           what="the greeting on the left")
        return window, corner

    def stored_position(self):
        return self.x.stored_option("local-ui-options.json", "draggablePositionChat")

    def drag(self, window, corner, dx, dy):
        gx, gy = window.geometry()[:2]
        x, y = gx + corner[0] + 80, gy + corner[1] + 19
        self.x.move_pointer(x, y)
        self.x.xdotool("mousedown", "1")
        for i in range(1, 11):
            self.x.move_pointer(x + dx * i // 10, y + dy * i // 10)
        self.x.xdotool("mouseup", "1")

    def test_the_greeting_opens_the_chat_and_the_answer_gets_a_reply(self):
        window, corner = self.open_chat()
        self.x.save_screenshot("chat-greeting", self.shot(window))
        self.assertEqual(bubbles(self.shot(window), corner, "right"), [])

        # Enter on an empty input sends nothing; left Shift+Enter breaks the
        # line; Enter sends.
        self.x.key("Return")
        self.x.type_text("first line")
        self.x.key("shift+Return")
        self.x.type_text("second")
        self.x.key("Return")
        sent = harness.wait_until(lambda: self.x.sim_ops("session_send_chat"), what="the message at the peer")
        # The log keeps the length: "first line", the line break, "second".
        self.assertEqual([e["args"]["text"] for e in sent], ["<17 bytes>"])
        harness.wait_until(lambda: len(bubbles(self.shot(window), corner, "left")) == 2,
                           what="the peer's reply on the left")
        mine = bubbles(self.shot(window), corner, "right")
        self.assertEqual(len(mine), 1, "the answer stands on the right")
        replies = bubbles(self.shot(window), corner, "left")
        self.assertLess(mine[0][1], replies[1][0], "the reply comes below the answer")
        self.x.save_screenshot("chat-reply", self.shot(window))

    def test_the_window_keeps_its_place_across_a_restart_and_stops_at_the_page_edge(self):
        window, corner = self.open_chat()
        harness.wait_until(lambda: self.stored_position() == "20.0,80.0", what="the first place to be stored")
        self.drag(window, corner, 100, 50)
        moved = harness.wait_until(lambda: chat_window(self.shot(window)) != corner and chat_window(self.shot(window)),
                                   what="the window to follow the drag")
        self.assertEqual((moved[0] - corner[0], moved[1] - corner[1]), (100, 50))
        harness.wait_until(lambda: self.stored_position() == "120.0,130.0", what="the new place to be stored")

        self.x.main_window.close()
        harness.wait_until(lambda: self.x.main_window.id not in [w.id for w in self.x.windows(pid=self.x.app.pid)],
                           what="the main window to go")
        window.close()
        self.x.wait_exit()
        self.x.start_app()
        window, again = self.open_chat()
        self.assertEqual(again, moved, "the window opens where it was left")

        self.drag(window, again, 3000, 0)
        page_width = window.geometry()[2]
        edge = harness.wait_until(lambda: (c := chat_window(self.shot(window))) and c[0] > again[0] and c,
                                  what="the window at the right edge")
        self.assertLessEqual(edge[0] + WIDTH, page_width)
        self.assertGreaterEqual(edge[0] + WIDTH, page_width - 4, "stopped at the page's right edge")
        x_stored = float(harness.wait_until(
            lambda: (v := self.stored_position()) and not v.startswith("120.0") and v, what="the edge stored"
        ).split(",")[0])
        self.assertEqual(x_stored, edge[0] - (again[0] - 120))
        self.x.save_screenshot("chat-at-edge", self.shot(window))


if __name__ == "__main__":
    harness.main()
