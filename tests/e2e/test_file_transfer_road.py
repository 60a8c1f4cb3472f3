"""A file transfer as a new user opens one: the peer's id in the main
window, "Transfer file" from the connection-kind menu, the peer's password
in the window's prompt, and a file-transfer window with one tab whose panes
read this computer's and the peer's folders; a file sent and a file received
by clicks arrive whole; closing the tab keeps the folders before the session
ends, and the next tab reads them back."""

import os
import time

import harness

# In the window's default 1280 x 720 frame: the first row of each pane and
# the pane's Send or Receive button.
LOCAL_FIRST_ROW, SEND = (68, 203), (440, 142)
REMOTE_FIRST_ROW, RECEIVE = (544, 203), (527, 142)


class FileTransferRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()
        # The demo peer with a disk of this test: one file at home.
        self.peer_home = os.path.join(self.x.home, "e2e-peer", "home", "sim")
        os.makedirs(self.peer_home)
        self.peer_bytes = os.urandom(200000)
        with open(os.path.join(self.peer_home, "peer-file.bin"), "wb") as f:
            f.write(self.peer_bytes)
        peer = dict(self.x.sim_peers()[0])
        peer.update({"platform": "Linux", "username": "sim", "sandbox": os.path.join(self.x.home, "e2e-peer")})
        self.x.add_sim_peer(peer)
        self.local_bytes = os.urandom(150000)
        with open(os.path.join(self.x.user_home, "upload.bin"), "wb") as f:
            f.write(self.local_bytes)

    def open_transfer(self):
        self.x.connect_as("file transfer", self.peer_id)
        return self.x.wait_window(title=f"^{self.peer_id}(@[^ ]*)? - File Transfer", what="the file-transfer window")

    def log_in(self):
        asked = self.x.password_prompts()
        window = self.open_transfer()
        self.x.wait_password_prompt(asked)
        logins = len(self.x.sim_ops("session_login"))
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.sim_ops("session_login")) > logins, what="the session to log in")
        return window

    def remote_reads(self):
        return self.x.sim_ops("session_read_remote_dir")

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def test_send_receive_and_the_folders_kept_for_the_next_tab(self):
        window = self.log_in()
        harness.wait_until(self.remote_reads, what="the remote pane to read the peer's folder")
        time.sleep(1.0)  # both panes list their folders
        window.activate()
        # A file of this computer, sent to the peer's home.
        window.click(*LOCAL_FIRST_ROW)
        time.sleep(0.3)
        window.click(*SEND)
        sent = os.path.join(self.peer_home, "upload.bin")
        harness.wait_until(lambda: self.read(sent) == self.local_bytes, timeout=20, what="the sent file at the peer")
        # A file of the peer, received into this computer's home.
        window.click(*REMOTE_FIRST_ROW)
        time.sleep(0.3)
        window.click(*RECEIVE)
        received = os.path.join(self.x.user_home, "peer-file.bin")
        harness.wait_until(lambda: self.read(received) == self.peer_bytes, timeout=20,
                           what="the received file at home")
        jobs = self.x.sim_ops("session_send_files")
        self.assertEqual([j["args"].get("isRemote") for j in jobs], [False, True], jobs)

        adds = self.x.sim_ops("session_add_sync") or self.x.sim_ops("session_add")
        self.assertTrue(adds, "a session was added")
        self.assertEqual(len(self.x.sim_ops("session_start")), 1, "one session for the one tab")
        self.assertNotIn(self.password, self.x.app_log(), "the password never reaches the log")

        # The tab's own close mark: the folders go to the peer's options
        # while the session is open, then the session closes.
        window.activate()
        window.click(*self.x.tab_close_mark(window))
        harness.wait_until(lambda: self.x.sim_ops("session_close"), what="the session to close")
        entries = self.x.sim_log_entries()
        ops = [e.get("op") for e in entries]
        kept = [i for i, e in enumerate(entries)
                if e.get("op") == "session_peer_option" and e.get("args", {}).get("name") in ("local_dir", "remote_dir")]
        self.assertEqual(len(kept), 2, [entries[i] for i in kept])
        self.assertLess(max(kept), ops.index("session_close"), "the folders are kept before the session closes")
        harness.wait_until(lambda: not window.exists() or not self.x.windows(title=" - File Transfer"),
                           what="the window to hide with its last tab")

        # The next tab opens where the last one was.
        reads = len(self.remote_reads())
        self.log_in()
        harness.wait_until(lambda: len(self.remote_reads()) > reads, what="the next tab's remote pane")
        self.assertIsNone(self.proc.poll(), f"velmora died: {self.x.app_log()[-2000:]}")


if __name__ == "__main__":
    harness.main()
