"""The connection manager on a real desktop: scripted incoming clients
arrive as tabs, the operator accepts them with real clicks (the clock of
the accepted one runs), the client's line opens the chat beside the card,
a reply typed with real keys reaches the stand-in, a file client's log
fills, and closing the window ends the process."""

import json
import os
import time

import harness

ACCENT = (0, 113, 255)
CM_WIDTH, CM_WIDE = 300, 700


def accept_button(shot):
    """The centre of the widest run of the accent blue in the card's lower
    part (the "Accept" button), in window coordinates."""
    w, h = shot.size
    px = shot.load()
    for y in range(h - 10, h // 2, -1):
        run = [x for x in range(w - CM_WIDTH, w) if harness.near(px[x, y], ACCENT, 20)]
        if len(run) > 200:
            return (run[0] + run[-1]) // 2, y
    return None


def header_band(shot):
    """The pixels of the card's header, where name, status and clock stand."""
    w, _ = shot.size
    return shot.crop((w - CM_WIDTH + 90, 40, w - 40, 150)).tobytes()


def log_cards(shot):
    """Cards of the transfer log in the side page: runs of rows whose pixel
    just inside the cards' left edge differs from the page background."""
    w, h = shot.size
    px = shot.load()
    x = 20
    background = px[4, h - 4]
    cards, inside = 0, False
    for y in range(40, h - 10):
        ink = not harness.near(px[x, y], background, 3)
        if ink and not inside:
            cards += 1
        inside = ink
    return cards


class ConnectionManagerRoad(harness.VelmoraTestCase):
    def shot(self, window):
        return window.screenshot().convert("RGB")

    def click_in(self, window, x, y):
        gx, gy = window.geometry()[:2]
        self.x.click(gx + x, gy + y)

    def test_accept_chat_log_and_close(self):
        script = {"clients": [
            {"arrive_ms": 300, "client": {"name": "Ilse Varga", "peer_id": "902114568", "is_file_transfer": True},
             "log": {"files": [{"path": "/home/ilse/report.pdf", "size": 800000}],
                     "create_dir": "/home/ilse/incoming", "rename": ["/home/ilse/a.txt", "b.txt"],
                     "remove": "/home/ilse/old.txt"}},
            {"arrive_ms": 1500, "client": {"name": "Mara Lind", "peer_id": "418207335"},
             "lines": ["Hello, may I?"], "answers": ["Thanks!"]}]}
        with open(os.path.join(self.x.home, "sim-incoming.json"), "w") as f:
            json.dump(script, f)
        # Closing with several tabs asks first unless the operator turned that off.
        self.x.set_local_option("enable-confirm-closing-tabs", "N")
        proc = self.x.start_app("--cm")
        window = self.x.main_window

        # The file client: accepted by a click on its card's button.
        at = harness.wait_until(lambda: accept_button(self.shot(window)), what="the first client's Accept")
        self.click_in(window, *at)
        harness.wait_until(lambda: self.x.core_ops("cm_login_res"), what="the first accept at the core")

        # The second client: waiting, its header still; accepted, its clock runs.
        harness.wait_until(lambda: self.x.core_ops("cm_login_res") and accept_button(self.shot(window)),
                           what="the second client's Accept")
        self.x.save_screenshot("cm-waiting", self.shot(window))
        still = header_band(self.shot(window))
        time.sleep(1.2)  # a clock would tick once meanwhile
        self.assertEqual(header_band(self.shot(window)), still, "no clock while the client waits")
        self.click_in(window, *accept_button(self.shot(window)))
        harness.wait_until(lambda: len(self.x.core_ops("cm_login_res")) == 2, what="the second accept at the core")

        # Its line opens the chat beside the card: the window widens.
        harness.wait_until(lambda: window.geometry()[2] == CM_WIDE, what="the chat side page to open")
        first = header_band(self.shot(window))
        harness.wait_until(lambda: header_band(self.shot(window)) != first, timeout=3,
                           what="the accepted client's clock to tick")
        self.x.save_screenshot("cm-chat", self.shot(window))

        window.activate()
        self.x.type_text("Yes, go ahead")
        self.x.key("Return")
        sent = harness.wait_until(lambda: self.x.core_ops("cm_send_chat"), what="the reply at the stand-in")
        self.assertEqual(len(sent), 1)

        # The file client's tab: its log beside the card.
        self.click_in(window, 40, 14)
        harness.wait_until(lambda: log_cards(self.shot(window)) >= 4, what="the file client's log rows")
        self.x.save_screenshot("cm-log", self.shot(window))

        started = time.monotonic()
        window.close()
        self.assertExits(proc, timeout=5)
        self.assertLess(time.monotonic() - started, 2.0, "the process ends within 2 s of the close")


if __name__ == "__main__":
    harness.main()
