"""Links reach the running app: a second `velmora velmora://<id>` hands its
link to the running process over its socket in XDG_RUNTIME_DIR and ends; the
running main window opens it. Whatever goes wrong on the way is said on the
launch's stderr, and the link is never lost."""

import os
import shutil
import signal
import socket
import stat
import tempfile
import time

import harness


class Links(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.first = self.x.start_app()
        self.peer_id, _ = self.x.demo_peer()
        self.socket = os.path.join(self.x.runtime_dir, "velmora-links")
        harness.wait_until(lambda: os.path.exists(self.socket), what="the running app's link socket")

    def launch(self, *args, env=None):
        return self.x.start_app(*args, env=env, wait_main=False)

    def remote_windows_of(self, proc):
        # xdotool's search takes a window that matches any one filter: the
        # process is checked on its own.
        return [w for w in self.x.windows(title=f"^{self.peer_id} - Remote Desktop - ")
                if self.x.xdotool("getwindowpid", str(w.id), check=False).strip() == str(proc.pid)]

    def test_a_second_launch_hands_its_link_over_and_ends(self):
        mode = os.lstat(self.socket).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600, "the socket is its user's alone")

        second = self.launch(f"velmora://{self.peer_id}")
        self.assertExits(second)
        self.assertIn("the link went to the Velmora that is already running", self.x.app_log())
        harness.wait_until(lambda: self.remote_windows_of(self.first), what="the running app to open the link")
        self.assertIsNone(self.first.poll(), "the running app goes on")

    def test_close_from_another_launch_ends_the_running_app(self):
        self.launch(f"velmora://{self.peer_id}")
        harness.wait_until(lambda: self.remote_windows_of(self.first), what="a remote window to close too")
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.socket)
            s.sendall(b"close\n")
            self.assertEqual(s.recv(64), b"ok\n")
        self.assertExits(self.first)
        self.assertFalse(os.path.exists(self.socket), "the socket goes with the app")

    def trickle(self, sock, limit):
        """Sends a byte a second until the app drops the connection; answers
        the seconds that took (None when it was still open at the limit)."""
        started = time.monotonic()
        sock.settimeout(1.0)
        while time.monotonic() - started < limit:
            try:
                # A drop between two bytes shows on the send (a broken pipe).
                sock.sendall(b"v")
                if sock.recv(64) == b"":
                    return time.monotonic() - started
            except socket.timeout:
                continue  # the one-second pace: the answer that did not come
            except OSError:
                return time.monotonic() - started
        return None

    def test_a_slow_sender_is_dropped_and_holds_up_neither_links_nor_the_end(self):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.socket)
            took = self.trickle(s, limit=6)
        self.assertIsNotNone(took, "a sender of a byte a second is still connected after 6 s")
        self.assertLess(took, 3.5, "its line has 2 s")
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.socket)
            s.sendall(b"v")
            # Meanwhile another launch hands its link over as usual.
            self.assertExits(self.launch(f"velmora://{self.peer_id}"))
            harness.wait_until(lambda: self.remote_windows_of(self.first), what="the link to open")
            for w in self.remote_windows_of(self.first):
                w.close()
            harness.wait_until(lambda: not self.remote_windows_of(self.first), what="the remote window to close")
            self.x.main_window.close()
            closed = time.monotonic()
            self.assertExits(self.first, timeout=4.0)
            self.assertLess(time.monotonic() - closed, 2.5, "the app ended within 2 s of its last window")

    def test_a_link_that_names_no_peer_is_said_and_opens_nothing(self):
        second = self.launch("velmora://x")
        self.assertExits(second, code=2)
        self.assertIn("velmora://x names no peer to connect to", self.x.app_log())
        time.sleep(1.0)
        self.assertEqual(self.x.remote_windows(), [])
        self.assertIsNone(self.first.poll())

    def test_a_stale_socket_of_a_crashed_run_is_replaced(self):
        os.kill(self.first.pid, signal.SIGKILL)
        self.first.wait(10)
        self.assertTrue(os.path.exists(self.socket), "a crash leaves its socket behind")

        second = self.launch(f"velmora://{self.peer_id}")
        harness.wait_until(lambda: self.remote_windows_of(second), what="the new launch to open the link itself")
        harness.wait_until(lambda: "left behind by an earlier run" in self.x.app_log(), what="the stale socket notice")
        self.assertIsNone(second.poll())
        # The new launch listens now: a third one hands its link to it.
        third = self.launch(f"velmora://{self.peer_id}")
        self.assertExits(third)

    def test_a_socket_path_too_long_is_said_and_the_link_opens_here(self):
        deep = os.path.join(self.x.tmp, "r" * 110)
        os.makedirs(deep, mode=0o700)
        second = self.launch(f"velmora://{self.peer_id}", env={"XDG_RUNTIME_DIR": deep})
        harness.wait_until(lambda: self.remote_windows_of(second), what="the launch to open the link itself")
        self.assertIn("more than the 107 a Unix socket takes", self.x.app_log())
        self.assertEqual(self.remote_windows_of(self.first), [], "nothing reached the running app")
        self.assertIsNone(second.poll())

    def test_a_launch_of_another_user_reaches_nothing_and_is_told_why(self):
        if os.geteuid() != 0 or not shutil.which("runuser"):
            self.skipTest("needs root and runuser to launch as another user")
        home = tempfile.mkdtemp(prefix="velmora-e2e-nobody-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, 65534, 65534)
        env = self.x.app_env({"VELMORA_HOME": home, "HOME": home, "VELMORA_SIM_LOG": os.path.join(home, "sim.log"),
                              "XDG_CONFIG_HOME": home, "XDG_CACHE_HOME": home, "XDG_DATA_HOME": home})
        # The same runtime folder as the running app's: not this user's.
        other = self.x._spawn(["runuser", "-u", "nobody", "--", harness.velmora_binary(), f"velmora://{self.peer_id}"],
                              env, "velmora-nobody.log")
        self.x.apps.append(other)
        log = lambda: self.x.read_file("velmora-nobody.log")
        harness.wait_until(lambda: "could not be handed to the running Velmora" in log(), what="the reason on stderr")
        self.assertIn("the folder XDG_RUNTIME_DIR names", log())
        time.sleep(1.0)
        self.assertEqual(self.remote_windows_of(self.first), [], "nothing reached the running app")
        self.assertIsNone(self.first.poll())


if __name__ == "__main__":
    harness.main()
