"""Files reach the peer from the remote window as a user sends them: files
dragged from another program onto the view, or copied here and pasted with
Super+V, show in the dock at the view's top-left, "傳送" sends them to the
peer's Desktop, and "改用一般貼上" lets the peer copy them itself; text on the clipboard goes to the peer as keys; closing the
remote window while files wait leaves no hidden transfer behind."""

import os
import subprocess
import time
from urllib.parse import quote

import harness


def drag_source_binary():
    """The drag source built with the tests, beside velmora."""
    path = os.environ.get("VELMORA_DRAG_SOURCE")
    if path:
        return path
    return os.path.join(os.path.dirname(harness.velmora_binary()), "velmora-e2e-drag-source")


# The buttons of the dock's staging card (16 px in from the view's top-left),
# relative to the remote window: "改用一般貼上", "傳送" (the filled one,
# framed in the highlight colour once it can send).
PLAIN_PASTE, SEND = (150, 169), (321, 169)


class RemoteFileDrop(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.peer_id, self.password = self.x.demo_peer()
        self.sandbox = os.path.join(self.x.home, "e2e-peer")
        peer = dict(self.x.sim_peers()[0])
        peer.update({"platform": "Linux", "username": "sim", "sandbox": self.sandbox})
        self.x.add_sim_peer(peer)
        self.desktop = os.path.join(self.sandbox, "home", "sim", "Desktop")
        self.file_bytes = os.urandom(120000)
        self.file = os.path.join(self.x.user_home, "report.bin")
        with open(self.file, "wb") as f:
            f.write(self.file_bytes)
        self.folder = os.path.join(self.x.user_home, "photos")
        os.makedirs(os.path.join(self.folder, "2026"))
        self.inner_bytes = os.urandom(40000)
        with open(os.path.join(self.folder, "2026", "beach.jpg"), "wb") as f:
            f.write(self.inner_bytes)
        self.window = self.x.log_in_remote(self.peer_id, self.password)
        time.sleep(0.5)

    # ---- helpers -----------------------------------------------------------

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def send_ready(self):
        """The dock's "傳送" is framed in the highlight colour, its label dark: it can send."""
        wx, wy, _, _ = self.window.geometry()
        shot = self.x.screenshot((wx + SEND[0] - 40, wy + SEND[1] - 11, wx + SEND[0] + 40, wy + SEND[1] + 11))
        px = shot.load()
        pixels = [px[x, y] for y in range(shot.height) for x in range(shot.width)]
        blue = sum(1 for p in pixels if p[2] > 180 and p[0] < 120)
        # An enabled button's label is dark; a disabled one's is grey.
        dark = sum(1 for p in pixels if max(p[:3]) < 60)
        return blue > 20 and dark > 10

    def put_files_on_clipboard(self, *paths):
        uris = "".join("file://" + quote(p) + "\r\n" for p in paths)
        proc = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list"],
                                env=self.x.base_env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        proc.communicate(uris.encode(), timeout=10)

    def file_transfer_adds(self):
        return [e for e in self.x.sim_ops("session_add_sync") if e["args"].get("isFileTransfer")]

    def staged(self):
        """A docked file-transfer session was added for the peer."""
        return self.file_transfer_adds()

    def drag_onto_view(self, *paths):
        """Drags the paths from a window of another program onto the remote
        view with the real pointer: press on the source, move in steps (each
        a position message of the drag), release over the view."""
        out_path = os.path.join(self.x.tmp, "drag-source.out")
        with open(out_path, "wb") as out:
            source = subprocess.Popen([drag_source_binary(), *paths],
                                      env=dict(self.x.base_env(), QT_QPA_PLATFORM="xcb"), stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: source.poll() is None and source.kill())
        window = self.x.wait_window(title="^velmora-e2e-drag-source$", what="the drag source's window")
        sx, sy, sw, sh = window.geometry()
        wx, wy, ww, wh = self.window.geometry()
        # The middle of the view, clear of the source's window.
        tx, ty = wx + ww // 2, wy + wh // 2
        if sx <= tx < sx + sw and sy <= ty < sy + sh:
            tx = sx + sw + 80
        region = (tx - 150, ty + 60, tx + 150, ty + 140)
        before = self.brightness(region)
        fx, fy = sx + sw // 2, sy + sh // 2
        self.x.move_pointer(fx, fy)
        self.x.xdotool("mousedown", "1")
        for step in range(1, 11):
            self.x.xdotool("mousemove", "--sync", str(fx + (tx - fx) * step // 10), str(fy + (ty - fy) * step // 10))
        # The view's cover says what a release does once the drag is over it.
        harness.wait_until(lambda: self.brightness(region) < before * 0.7, what="the drop cover over the view")
        self.x.save_screenshot("drop-hovering")
        self.x.xdotool("mouseup", "1")

        def outcome():
            with open(out_path) as f:
                return next((line for line in f.read().splitlines() if line.startswith("dropped")), None)
        return harness.wait_until(outcome, what="the drag to end")

    def dock_shot(self):
        """The dock's card at the view's top-left."""
        wx, wy, _, _ = self.window.geometry()
        return self.x.screenshot((wx + 16, wy + 40, wx + 380, wy + 200))

    def brightness(self, bbox):
        """Mean brightness of a part of the screen; the drop cover darkens the view."""
        shot = self.x.screenshot(bbox).convert("L")
        values = list(shot.getdata())
        return sum(values) / len(values)

    # ---- roads -------------------------------------------------------------

    def test_dragged_file_and_folder_are_sent_to_the_peers_desktop(self):
        self.assertEqual(self.drag_onto_view(self.file, self.folder), "dropped copy")
        harness.wait_until(self.staged, timeout=20, what="a docked transfer of the dragged files")
        harness.wait_until(self.send_ready, timeout=20, what="the dock's 傳送 to be ready")
        self.x.save_screenshot("drop-staging")
        staging = self.dock_shot()
        closes = len(self.x.sim_ops("session_close"))
        self.window.click(*SEND)
        harness.wait_until(lambda: self.read(os.path.join(self.desktop, "report.bin")) == self.file_bytes,
                           timeout=30, what="the dragged file on the peer's Desktop")
        harness.wait_until(
            lambda: self.read(os.path.join(self.desktop, "photos", "2026", "beach.jpg")) == self.inner_bytes,
            timeout=30, what="the dragged folder on the peer's Desktop")
        harness.wait_until(lambda: harness.images_differ(self.dock_shot(), staging) > 0.02,
                           what="the dock to leave staging")
        self.x.save_screenshot("drop-done")
        # The done card counts down and closes the docked tab by itself.
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) > closes, timeout=15,
                           what="the countdown to close the docked transfer")

    def test_pasted_files_stage_and_the_peer_can_paste_them_itself(self):
        self.put_files_on_clipboard(self.file, self.folder)
        self.window.click(640, 400)
        time.sleep(0.3)
        self.x.key("super+v")
        harness.wait_until(self.staged, timeout=20, what="a docked transfer of the pasted files")
        harness.wait_until(self.send_ready, timeout=20, what="the staging card")
        self.x.save_screenshot("paste-staging")
        self.window.click(*PLAIN_PASTE)
        # The docked tab goes; one Ctrl+V reaches the peer, which copies the files itself.
        harness.wait_until(lambda: any(e["args"].get("name") == "VK_V" and e["args"].get("ctrl")
                                       for e in self.x.sim_ops("session_input_key")),
                           what="the plain paste at the peer")
        harness.wait_until(lambda: self.read(os.path.join(self.desktop, "report.bin")) == self.file_bytes,
                           timeout=30, what="the pasted file on the peer's Desktop")
        harness.wait_until(
            lambda: self.read(os.path.join(self.desktop, "photos", "2026", "beach.jpg")) == self.inner_bytes,
            timeout=30, what="the pasted folder on the peer's Desktop")
        self.x.save_screenshot("paste-done")
        self.assertEqual(len(self.file_transfer_adds()), 1, "the plain paste opens no second transfer")

    def test_pasted_files_are_sent_to_the_peers_desktop_from_the_dock(self):
        self.put_files_on_clipboard(self.file, self.folder)
        self.window.click(640, 400)
        time.sleep(0.3)
        self.x.key("super+v")
        harness.wait_until(self.staged, timeout=20, what="a docked transfer of the pasted files")
        harness.wait_until(self.send_ready, timeout=20, what="the dock's 傳送 to be ready")
        self.window.click(*SEND)
        harness.wait_until(lambda: self.read(os.path.join(self.desktop, "report.bin")) == self.file_bytes,
                           timeout=30, what="the file on the peer's Desktop")
        harness.wait_until(
            lambda: self.read(os.path.join(self.desktop, "photos", "2026", "beach.jpg")) == self.inner_bytes,
            timeout=30, what="the folder on the peer's Desktop")
        self.x.save_screenshot("dock-done")

    def test_text_on_the_clipboard_reaches_the_peer_as_keys(self):
        self.x.set_selection("hello")
        self.window.click(640, 400)
        time.sleep(0.3)
        before = len(self.x.sim_ops("session_handle_ui_key_event"))
        self.x.key("super+v")
        harness.wait_until(
            lambda: any(e["args"].get("usbHid") == 0x19 and e["args"].get("downOrUp")
                        for e in self.x.sim_ops("session_handle_ui_key_event")[before:]),
            what="the V of Super+V at the peer")
        self.assertFalse(self.staged(), "text is no file paste")

    def test_closing_the_window_while_files_wait_leaves_no_hidden_transfer(self):
        self.put_files_on_clipboard(self.file)
        self.window.click(640, 400)
        time.sleep(0.3)
        self.x.key("super+v")
        harness.wait_until(self.staged, timeout=20, what="a docked transfer of the pasted file")
        harness.wait_until(self.send_ready, timeout=20, what="the staging card")
        closes = len(self.x.sim_ops("session_close"))
        self.window.close()
        self.x.wait_no_window(title=" - Remote Desktop - ", what="the remote window to close")
        # The remote session and the docked transfer's session both end.
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) >= closes + 2, timeout=10,
                           what="the docked transfer to close with the remote window")
        self.x.main_window.close()
        started = time.monotonic()
        self.x.wait_exit(timeout=10)
        self.assertLess(time.monotonic() - started, 2.0)


if __name__ == "__main__":
    harness.main()
