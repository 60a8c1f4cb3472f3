"""TCP tunneling as a user sets it up: the peer's id, the connection-kind
menu, "TCP tunneling", the password in the window's prompt, a rule to a
loopback web server typed into the add row (host left empty), a download
through the local port; closing the window closes the port, a new window
lists the rule and forwards again after the login, and Remove closes it."""

import http.server
import socket
import threading
import urllib.error
import urllib.request

import harness

BODY = bytes((i * 7919) % 251 for i in range(1 << 20))


class BodyHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def download(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as r:
        return r.read()


class PortForwardRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), BodyHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()

    def open_tunnel_window(self):
        asked = self.x.password_prompts()
        self.x.connect_as("tunnel", self.peer_id)
        window = self.x.wait_window(title=f"^{self.peer_id}.* - Port Forward", what="the port-forward window")
        self.x.wait_password_prompt(asked)
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.sim_ops("session_login")) > asked, what="the login")
        return window

    def rows_down_column(self, window, x_fraction):
        """The bands of one colour down a column of the page: (top, bottom,
        colour) from the tab bar down."""
        shot = window.screenshot().convert("RGB")
        w, h = shot.size
        x = int(w * x_fraction)
        bands, top, colour = [], 40, shot.getpixel((x, 40))
        for y in range(41, h - 2):
            pixel = shot.getpixel((x, y))
            if pixel != colour:
                bands.append((top, y - 1, colour))
                top, colour = y, pixel
        return bands

    def local_port_field(self, window):
        """The centre of the add row's first field: the first band of a
        field's fill below the header, once the page is at rest: the
        password prompt fades out over it and takes clicks until it has gone."""
        x, y, w, h = window.geometry()
        self.x.still_screenshot((x, y, x + w, y + h), what="the page at rest")

        def find():
            for top, bottom, colour in self.rows_down_column(window, 0.2):
                if 14 <= bottom - top <= 40 and colour != (255, 255, 255) and sum(colour) > 600:
                    return (int(window.geometry()[2] * 0.2), (top + bottom) // 2)
            return None
        return harness.wait_until(find, what="the local-port field")

    def shaded_rule_row(self, window):
        """The centre height of the first rule row (shaded), or None."""
        for top, bottom, colour in self.rows_down_column(window, 0.97):
            if harness.near(colour, (0xF4, 0xF5, 0xF6), tolerance=3) and bottom - top >= 20:
                return (top + bottom) // 2
        return None

    def test_a_rule_forwards_stays_with_the_peer_and_goes_on_remove(self):
        window = self.open_tunnel_window()
        local = free_port()
        target = self.server.server_address[1]
        window.click(*self.local_port_field(window))
        self.x.type_text(str(local))
        self.x.key("Tab", "Tab")  # the host stays empty: localhost
        self.x.type_text(str(target))
        self.x.key("Return")
        harness.wait_until(lambda: accepts(local), what="the local port to listen")
        self.assertEqual(download(local), BODY)
        harness.wait_until(lambda: self.shaded_rule_row(window), what="the rule's row")
        self.x.save_screenshot("rule-added")
        adds = self.x.sim_ops("session_add_port_forward")
        self.assertEqual(adds[-1]["args"].get("remoteHost"), "localhost")

        # Closing the window ends the session: the port closes with it.
        self.x.wm_close(window.id)
        self.x.wait_no_window(title=f"^{self.peer_id}.* - Port Forward", what="the window to go")
        harness.wait_until(lambda: not accepts(local), what="the port to close with the session")

        # A new window shows the stored rule and forwards once logged in.
        window = self.open_tunnel_window()
        harness.wait_until(lambda: self.shaded_rule_row(window), what="the stored rule's row")
        harness.wait_until(lambda: accepts(local), what="the stored rule to listen again")
        self.assertEqual(download(local), BODY)

        # Remove: the rule goes from the list and the port refuses.
        y = self.shaded_rule_row(window)
        w = window.geometry()[2]
        window.click(int(w * 0.875), y)
        harness.wait_until(lambda: self.shaded_rule_row(window) is None, what="the rule's row to go")
        # The row is found by its shade, which the pointer left over it may
        # change before the click is even handled: the port refusing is what
        # tells that the rule went.
        harness.wait_until(lambda: not accepts(local), what="the removed rule's port to close")
        with self.assertRaises(urllib.error.URLError):
            download(local)


if __name__ == "__main__":
    harness.main()
