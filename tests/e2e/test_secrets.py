"""Secrets stay out of everything the app writes.

The connection roads (typed password, command lines, links at start and
handed to the running app) run with every log on: the app's and the toolkit's
debug output, the core's log and the simulated peers' session log. Then
every log and every file under $VELMORA_HOME is searched for the demo peer's
password (typed, remembered and handed over in links), a member launch token,
bearer tokens and cookies; none may be there, and every file and folder of
the home is private to the user.
"""

import os
import re
import stat
import subprocess
import time

import harness

EVERY_LOG = {
    "QT_LOGGING_RULES": "*.debug=true",
    "QT_FORCE_STDERR_LOGGING": "1",
}

# sim-peers.json is where the simulated peers' passwords are defined.
PEER_DEFINITIONS = "sim-peers.json"

# Shapes of secrets whatever their value.
SECRET_SHAPES = [
    re.compile(r"Bearer\s+[A-Za-z0-9._~+/=-]{4,}"),
    re.compile(r"(?i)\b(set-)?cookie\s*[:=]\s*\S"),
    re.compile(r"(?i)\"?(access_token|refresh_token)\"?\s*[:=]\s*\"?[A-Za-z0-9]"),
    re.compile(r"orvo-launch:[A-Za-z0-9]"),
]


class SecretsStayOut(harness.VelmoraTestCase):
    def start(self, *args):
        return self.x.start_app(*args, env=EVERY_LOG, wait_main=False)

    def end(self, proc):
        """Closes every window of the process with the window manager, until
        the process ends. A launch that is still running would take the next
        launch's link over its socket, so one that has not ended after its
        windows closed is stopped; the logs are written by then."""
        deadline = time.monotonic() + 30
        while proc.poll() is None and time.monotonic() < deadline:
            # A window being placed can be missing from one look.
            for w in self.x.windows(pid=proc.pid):
                try:
                    w.close()
                except AssertionError:
                    pass  # gone meanwhile; the next look tells
            try:
                proc.wait(1)
            except subprocess.TimeoutExpired:
                pass
        if proc.poll() is None:
            proc.terminate()
            proc.wait(10)

    def wait_ops(self, op, count, what):
        harness.wait_until(lambda: len(self.x.sim_ops(op)) >= count, what=what)

    def test_connection_roads_leave_no_secret_in_logs_or_files(self):
        with open(os.path.join(self.x.home, "core-config.json"), "w") as f:
            f.write('{"edition": {"outgoing_only": false}}')
        os.chmod(os.path.join(self.x.home, "core-config.json"), 0o600)

        # First start: the stand-in writes the demo peer.
        proc = self.start()
        self.x.wait_window(pid=proc.pid, what="the main window", timeout=harness.START_TIMEOUT)
        peer_id, password = self.x.demo_peer()
        self.assertTrue(password, "the demo peer has a password")
        self.end(proc)

        # The password typed into the prompt, remembered.
        proc = self.start("--connect", peer_id)
        remote = self.x.wait_window(title="Remote", pid=proc.pid, what="the remote window",
                                    timeout=harness.START_TIMEOUT)
        remote.activate()
        self.wait_ops("session_start", 1, "the session to start")
        self.x.key("ctrl+a")
        self.x.type_text(password)
        # Password field, "Remember password", Cancel, OK.
        self.x.key("Tab", "space", "Tab", "Tab", "space")
        self.wait_ops("session_login", 1, "the session to log in")
        self.end(proc)

        # The password in a link, with blanks in the id as the entry shows it;
        # then the remembered password logs the peer in by itself.
        spaced = " ".join(peer_id[i:i + 3] for i in range(0, len(peer_id), 3))
        for link in (f"velmora://{spaced}?password={password}", f"velmora://{peer_id}?password={password}&relay=1",
                     f"velmora://{peer_id}"):
            started = len(self.x.sim_ops("session_add_sync"))
            proc = self.start(link)
            self.x.wait_window(title="Remote", pid=proc.pid, what="the remote window for " + link.split("?")[0],
                               timeout=harness.START_TIMEOUT)
            self.wait_ops("session_add_sync", started + 1, "the session of " + link.split("?")[0])
            self.end(proc)

        # A link handed to the running app over its socket.
        first = self.start()
        self.x.wait_window(pid=first.pid, what="the main window", timeout=harness.START_TIMEOUT)
        socket_path = os.path.join(self.x.runtime_dir, "velmora-links")
        harness.wait_until(lambda: os.path.exists(socket_path), what="the running app's link socket")
        started = len(self.x.sim_ops("session_add_sync"))
        second = self.start(f"velmora://{spaced}?password={password}")
        self.x.wait_exit(second, 20)
        self.wait_ops("session_add_sync", started + 1, "the running app to open the handed-over link")
        self.end(first)

        # A member launch token handed over as the password.
        token = "orvo-launch:" + "Zq7TokenValue9"
        started = len(self.x.sim_ops("session_add_sync"))
        proc = self.start("--connect", peer_id, "--password", token)
        self.x.wait_window(title="Remote", pid=proc.pid, what="the remote window", timeout=harness.START_TIMEOUT)
        self.wait_ops("session_add_sync", started + 1, "the session with the launch token")
        self.end(proc)

        # Everything written: the app's output (with the core's log in it),
        # the session log, and every file in the home.
        written = {}
        for name in self.x.app_logs + [os.path.basename(self.x.sim_log)]:
            written[name] = self.x.read_file(name)
        self.assertTrue(any("[core]" in text for text in written.values()), "the core's log is in the output")
        self.assertTrue(written[os.path.basename(self.x.sim_log)], "the session log was written")
        home_mode = stat.S_IMODE(os.stat(self.x.home).st_mode)
        self.assertEqual(home_mode, 0o700, f"the home is {home_mode:o}")
        for root, dirs, files in os.walk(self.x.home):
            for d in dirs:
                mode = stat.S_IMODE(os.stat(os.path.join(root, d)).st_mode)
                self.assertEqual(mode, 0o700, f"folder {os.path.join(root, d)} is {mode:o}")
            for name in files:
                path = os.path.join(root, name)
                mode = stat.S_IMODE(os.stat(path).st_mode)
                self.assertEqual(mode, 0o600, f"{path} is {mode:o}")
                with open(path, "r", errors="replace") as f:
                    written[os.path.relpath(path, self.x.home)] = f.read()
        sim_log_mode = stat.S_IMODE(os.stat(self.x.sim_log).st_mode)
        self.assertEqual(sim_log_mode, 0o600, f"the session log is {sim_log_mode:o}")

        self.assertGreater(sum(len(t) for t in written.values()), 10000, "the logs are on")
        leaks = []
        for name, text in written.items():
            secrets = ["Zq7TokenValue9"] + ([] if name == PEER_DEFINITIONS else [password])
            for secret in secrets:
                at = text.find(secret)
                if at >= 0:
                    leaks.append(f"{name}: ...{text[max(0, at - 80):at + len(secret) + 20]!r}...")
            for shape in SECRET_SHAPES:
                found = shape.search(text)
                if found:
                    leaks.append(f"{name}: ...{text[max(0, found.start() - 80):found.end() + 20]!r}...")
        self.assertEqual(leaks, [], "secrets in what the app wrote")

if __name__ == "__main__":
    harness.main()
