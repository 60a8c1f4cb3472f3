"""The RDP tunnel as a user opens it from the command line: `--rdp <id>`, the
password in the window's prompt, "New RDP", and the RDP client installed on
this machine started on the loopback end of the tunnel, its bytes reaching
the peer's RDP address; without a client the window says which port the
tunnel listens on."""

import os
import socket
import threading

import harness

FAKE_CLIENT = """#!/usr/bin/python3
import os, socket, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "args"), "w") as f:
    f.write("\\n".join(sys.argv[1:]))
host, port = sys.argv[1][3:].rsplit(":", 1)
s = socket.create_connection((host, int(port)))
s.sendall(b"rdp-hello")
s.shutdown(socket.SHUT_WR)
s.recv(100)
"""


class RdpServer:
    """Stands in for the peer's RDP service: keeps what each connection sent."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                self.received.append(data)


class RdpRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.rdp = RdpServer()
        self.addCleanup(self.rdp.sock.close)
        self.bin = os.path.join(self.x.tmp, "rdp-bin")
        os.makedirs(self.bin)

    def open_rdp_window(self, with_client):
        if with_client:
            path = os.path.join(self.bin, "xfreerdp3")
            with open(path, "w") as f:
                f.write(FAKE_CLIENT)
            os.chmod(path, 0o700)
        # First start writes the demo peer; its RDP address is then the test's server.
        proc = self.x.start_app()
        peer_id, password = self.x.demo_peer()
        peer = next(p for p in self.x.sim_peers() if str(p["id"]) == peer_id)
        peer["rdp"] = f"127.0.0.1:{self.rdp.port}"
        self.x.add_sim_peer(peer)
        proc.terminate()
        self.x.wait_exit(proc)
        env = {"PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        self.x.start_app("--rdp", peer_id, env=env)
        window = self.x.wait_window(title=f"^{peer_id}.* - Port Forward", what="the RDP window",
                                    timeout=harness.START_TIMEOUT)
        self.x.wait_password_prompt(0)
        self.x.type_text(password)
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_login"), what="the login")
        return window

    def new_rdp_button(self, window):
        """The centre of the "New RDP" button: the first band of a button's
        fill below the green prompt bar, in the first column."""
        def find():
            shot = window.screenshot().convert("RGB")
            w, h = shot.size
            x = int(w * 0.2)
            below_bar, top = False, None
            for y in range(30, h - 2):
                p = shot.getpixel((x, y))
                if harness.near(p, (0x00, 0x7F, 0x00), tolerance=8):
                    below_bar = True
                    continue
                if not below_bar:
                    continue
                plain = p in ((255, 255, 255),) or sum(p) < 150
                if top is None and not plain and sum(p) > 450:
                    top = y
                elif top is not None and (plain or y - top > 40):
                    if 14 <= y - top <= 40:
                        return (x, (top + y) // 2)
                    top = None
            return None
        return harness.wait_until(find, what='the "New RDP" button')

    def press_until(self, window, point, done, what):
        """Presses the button until done() holds: a press before the
        connection is up is refused ("not ready yet") and changes nothing."""
        def pressed():
            window.click(*point)
            try:
                return harness.wait_until(done, timeout=3, what=what)
            except harness.WaitTimeout:
                return None
        return harness.wait_until(pressed, what=what)

    def failure_line(self):
        return next((line for line in self.x.app_log().splitlines() if "No RDP client is installed" in line), None)

    def test_new_rdp_starts_the_installed_client_through_the_tunnel(self):
        window = self.open_rdp_window(with_client=True)
        args_file = os.path.join(self.bin, "args")
        self.press_until(window, self.new_rdp_button(window), lambda: os.path.exists(args_file), "the client to start")
        harness.wait_until(lambda: self.rdp.received, what="the client's bytes at the RDP address")
        self.assertEqual(self.rdp.received[0], b"rdp-hello")
        with open(args_file) as f:
            args = f.read().split("\n")
        self.assertEqual(len(args), 1, args)
        self.assertRegex(args[0], r"^/v:127\.0\.0\.1:\d+$")

    def test_without_a_client_the_window_names_the_tunnels_port(self):
        installed = any(os.access(os.path.join(d, n), os.X_OK)
                        for d in os.environ.get("PATH", "").split(":") if d.startswith("/")
                        for n in ("xfreerdp3", "xfreerdp", "sdl-freerdp3", "wlfreerdp3", "wlfreerdp", "rdesktop"))
        if installed:
            self.skipTest("an RDP client is installed on this machine")
        window = self.open_rdp_window(with_client=False)
        line = self.press_until(window, self.new_rdp_button(window), self.failure_line, "the reason")
        self.x.save_screenshot("no-rdp-client")
        port = int(line.rsplit(":", 1)[1].strip())
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            pass  # the tunnel waits for a client of the user's own


if __name__ == "__main__":
    harness.main()
