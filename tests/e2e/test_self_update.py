#!/usr/bin/python3
"""The self-updater as a user meets it: this build installed by
scripts/install into the case's home as revision A, whose information file
names the loopback release feed, and the demo services offering revision B
signed with a key made at their start. "檢查並更新" in Settings › General opens
the update window; its offer downloads B, and "安裝並重新啟動" ends A, points
`current` at B and starts velmora from B. With a session open the quit guard
keeps A running. A tampered feed is refused before any archive is asked for,
and a tampered archive leaves nothing half unpacked."""

import base64
import hashlib
import json
import os
import signal
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import update_demo  # noqa: E402

GEAR = (891, 13)
HOME_TAB = (40, 12)
# The accent bar of the selected General row.
GENERAL_ACCENT = (1, 99)
# The General tab's update row, its "檢查並更新" button.
CHECK_AND_UPDATE = (727, 172)
UPDATE_WINDOW = "Velmora 更新"


class SelfUpdateRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        ca, cert, key = update_demo.make_tls(self.x.tmp)
        self.feed = os.path.join(self.x.tmp, "feed")
        os.makedirs(self.feed)
        self.request_log = os.path.join(self.x.tmp, "requests.log")
        self.addresses = self.start_demo_services("--update-feed", self.feed, "--update-feed-cert", cert,
                                                  "--update-feed-key", key, "--request-log", self.request_log)
        self.a, self.b = update_demo.setup(self.x.tmp, self.x.user_home,
                                           os.path.dirname(harness.velmora_binary()))
        self.root = os.path.join(self.x.user_home, ".local", "lib", "velmora")
        self.launcher = os.path.join(self.x.user_home, ".local", "bin", "velmora")
        self.addCleanup(self.end_installed_processes)

    def end_installed_processes(self):
        # The new revision runs detached from the case's process group.
        for pid in self.installed_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def installed_pids(self, revision=None):
        folder = os.path.realpath(os.path.join(self.root, revision)) if revision else os.path.realpath(self.root)
        out = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                continue
            if exe.startswith(folder + os.sep):
                out.append(int(entry))
        return out

    def current(self):
        return os.readlink(os.path.join(self.root, "current"))

    def start_installed(self):
        self.x.start_app(binary=self.launcher)
        self.window = self.x.main_window
        self.assertEqual(self.installed_pids(self.a), [self.x.app.pid])

    def open_update_window(self):
        self.window.click(*GEAR)

        def general_shown():
            p = self.window.screenshot().convert("RGB").getpixel(GENERAL_ACCENT)
            return p[2] > 200 and p[0] < 80

        harness.wait_until(general_shown, what="Settings › General")
        self.window.click(*CHECK_AND_UPDATE)
        return self.x.wait_window(title=UPDATE_WINDOW, what="the update window")

    def press_primary(self, update_window):
        # The window's main button has the focus.
        update_window.activate()
        self.x.key("Return")

    def wait_ready(self):
        path = os.path.join(self.root, self.b)
        harness.wait_until(lambda: os.path.isfile(os.path.join(path, "velmora-info.json")),
                           what="revision B unpacked")

    def test_install_and_restart_switches_to_b_and_starts_it(self):
        self.start_installed()
        update_window = self.open_update_window()
        self.x.save_screenshot("offer")
        self.press_primary(update_window)
        self.wait_ready()
        self.x.save_screenshot("ready")
        self.press_primary(update_window)
        self.assertEqual(self.x.wait_exit(timeout=20), 0)
        self.assertEqual(self.current(), self.b)
        harness.wait_until(lambda: self.installed_pids(self.b), what="velmora from revision B")
        new = self.installed_pids(self.b)[0]
        self.x.wait_window(pid=new, what="revision B's main window", timeout=harness.START_TIMEOUT)
        # A stays for going back; nothing half done is left.
        self.assertEqual(sorted(os.listdir(self.root)), sorted([self.a, self.b, "current"]))

    def test_with_a_session_open_the_update_waits_and_the_app_stays(self):
        self.start_installed()
        update_window = self.open_update_window()
        self.press_primary(update_window)
        self.wait_ready()
        peer_id, password = self.x.demo_peer()
        self.window.activate()
        self.window.click(*HOME_TAB)
        remote = self.x.log_in_remote(peer_id, password)
        update_window.activate()
        self.press_primary(update_window)
        alert = self.x.wait_window(title="更新尚未安裝", what="the quit guard's alert")
        self.x.save_screenshot("guard")
        self.assertIsNone(self.x.app.poll())
        self.assertEqual(self.current(), self.a)
        alert.activate()
        self.x.key("Return")
        self.x.wait_no_window(title="更新尚未安裝", what="the alert to close")
        self.assertIsNone(self.x.app.poll())
        self.assertTrue(remote.exists())

    def test_a_feed_that_fails_to_verify_makes_no_archive_request(self):
        # A trusts another key than the one the feed is signed with.
        info_path = os.path.join(self.root, self.a, "velmora-info.json")
        with open(info_path) as f:
            info = json.load(f)
        info["TarrowFeedPublicKey"] = base64.b64encode(bytes(range(32))).decode()
        with open(info_path, "w") as f:
            json.dump(info, f)
        self.start_installed()
        update_window = self.open_update_window()
        harness.wait_until(lambda: "無法取得更新資訊" in self.x.app_log(), what="the refusal")
        self.x.save_screenshot("unverified-feed")
        self.assertIn("refused: signature", self.x.app_log())
        paths = [line["path"] for line in harness.json_lines(self.request_log)]
        self.assertTrue(any(p.endswith("/appcast.xml") for p in paths), paths)
        self.assertFalse(any(p.startswith("/client-updates/files/") for p in paths), paths)
        self.assertEqual(sorted(os.listdir(self.root)), sorted([self.a, "current"]))
        self.assertTrue(update_window.exists())

    def test_a_tampered_archive_leaves_no_partial_folder(self):
        plat = update_demo.update_platform()
        path = os.path.join(self.feed, "client-updates", plat, "appcast.xml")
        with open(path) as f:
            feed = json.load(f)
        name = feed["items"][0]["url"].rsplit("/", 1)[1]
        archive = os.path.join(self.feed, "client-updates", "files", name)
        with open(archive, "r+b") as f:
            f.seek(os.path.getsize(archive) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        with open(archive, "rb") as f:
            self.assertNotEqual(hashlib.sha256(f.read()).hexdigest(), feed["items"][0]["sha256"])
        self.start_installed()
        update_window = self.open_update_window()
        self.press_primary(update_window)
        harness.wait_until(lambda: "下載的檔案與更新資訊不符" in self.x.app_log(), what="the refusal")
        self.x.save_screenshot("tampered-archive")
        # No staging file and no half unpacked folder is left.
        self.assertEqual(sorted(os.listdir(self.root)), sorted([self.a, "current"]))
        self.assertEqual(self.current(), self.a)
        self.assertIsNone(self.x.app.poll())


if __name__ == "__main__":
    harness.main()
