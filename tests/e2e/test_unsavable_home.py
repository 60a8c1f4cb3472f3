"""A home whose files cannot be written (a read-only disk, a full one): a
connection still shows its picture and the app stays up; the window says
once per store that its settings cannot be saved, with the file and why."""

import os

import harness

PEER = {"id": "616161616", "password": "", "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}
# The red of an error box's icon.
ERROR_RED = (0xE0, 0x4F, 0x5F)
CASES = [("EROFS", "Read-only file system"), ("ENOSPC", "No space left on device")]


class UnsavableHome(harness.VelmoraTestCase):
    def error_box_shown(self):
        return harness.centre_of(self.x.main_window.screenshot(), ERROR_RED, least=30) is not None

    def dismiss_notices(self):
        """OK (Return) on each box until none is left: a store that fails
        a moment later (the window's frame, saved after a second) has a box
        of its own."""
        def closed():
            if not self.error_box_shown():
                return True
            self.x.key("Return")
            return False
        harness.wait_until(closed, interval=0.5, what="the notices to close")

    def close_remote(self, window):
        window.close()
        try:
            harness.wait_until(lambda: not self.x.remote_windows(), timeout=5, what="the remote window to close")
        except harness.WaitTimeout:
            self.x.key("Return")  # the disconnect question, if one came
            harness.wait_until(lambda: not self.x.remote_windows(), what="the remote window to close")

    def test_a_connection_goes_on_and_the_window_says_why_once_per_store(self):
        for failure, reason in CASES:
            with self.subTest(failure=failure):
                self.x.add_sim_peer(PEER)
                proc = self.x.start_app(env={"VELMORA_SIM_FAIL_WRITES": failure})
                # What the start itself could not save is said at once; OK (Return) takes it.
                harness.wait_until(self.error_box_shown, what="the notice that settings cannot be saved")
                self.x.save_screenshot(f"unsavable-home-start-{failure}")
                self.dismiss_notices()

                self.x.connect(PEER["id"])
                window = self.x.wait_remote_window(PEER["id"])
                harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
                _, _, width, height = window.geometry()
                harness.wait_until(lambda: len(set(window.screenshot().crop((0, 40, width, height)).getdata())) > 8,
                                   what="the session to show its picture")
                self.assertIsNone(proc.poll(), "the app stays up")
                self.close_remote(window)

                # The session's own bookkeeping (the peer, the recent list) is said too.
                self.x.main_window.activate()
                harness.wait_until(self.error_box_shown, what="the notice of the session's stores")
                self.x.save_screenshot(f"unsavable-home-session-{failure}")
                log = self.x.app_log()
                failed = [line.split("cannot be saved in")[0] for line in log.splitlines()
                          if "cannot be saved in" in line]
                self.assertTrue(failed, log[-3000:])
                for line in log.splitlines():
                    if "cannot be saved in" in line:
                        self.assertIn(reason, line)
                        self.assertIn(self.x.home, line)
                self.assertEqual(len(failed), len(set(failed)), f"one core line per store: {failed}")
                told = [line.split("store notice:")[1].strip() for line in log.splitlines() if "store notice:" in line]
                self.assertEqual(len(told), len(set(told)), f"one notice per store: {told}")
                self.assertEqual(len(told), len(failed), f"every store that failed is told: {told} / {failed}")
                self.assertFalse([n for n in os.listdir(self.x.home) if ".tmp-" in n], "no half-written file stays")

                self.dismiss_notices()
                self.x.main_window.close()
                self.assertExits(proc)


if __name__ == "__main__":
    harness.main()
