"""The file-transfer window's dialogs and job cards as a user meets them, each
road checked on the disks: an overwrite question answered Skip keeps the
peer's bytes and OK replaces them; a rename to a name with "/" is refused in
the dialog and a good name renames on the peer's disk; a new folder, and ".."
refused with the core's reason; a deletion asks first and Escape deletes
nothing; a row dragged from this computer's pane to the peer's is sent; a
job's Delete cancels it and leaves no part file; a connection dropped during
an upload stops it with its part file kept, and Resume after the reconnect
makes the file whole; closing an audited connection's tab asks for its note."""

import json
import os

import harness

# In the window's default 1280 x 720 frame.
FIRST_TAB_CLOSE = (57 + 66, 14)
LOCAL_ROW = [(68, 203), (68, 233), (68, 263)]
REMOTE_ROW = [(544, 203), (544, 233), (544, 263)]
SEND = (440, 142)
CREATE_FOLDER, DELETE = (870, 142), (904, 142)
RENAME_ENTRY = (28, 17)  # the context menu's one entry, from where it was asked
# A dialog's default button is filled with the accent colour, the others
# with a light grey on the dialog's white.
ACCENT = (0x00, 0x71, 0xFF)
BUTTON_GREY = (0xEF, 0xEF, 0xF2)
# The first job card's buttons at the right end of the job list.
CARD_DELETE_RUNNING = (1220, 152)
CARD_RESUME = (1140, 132)
# A field's error line is drawn in this red.
ERROR_RED = (0xD3, 0x4B, 0x4B)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class FileWindowDialogs(harness.VelmoraTestCase):
    def start(self, peer_extra=None, env=None):
        self.proc = self.x.start_app(env=env)
        self.peer_id, self.password = self.x.demo_peer()
        self.peer_root = os.path.join(self.x.home, "e2e-peer")
        self.peer_home = os.path.join(self.peer_root, "home", "sim")
        os.makedirs(self.peer_home)
        self.peer = dict(self.x.sim_peers()[0])
        self.peer.update({"platform": "Linux", "username": "sim", "sandbox": self.peer_root})
        self.peer.update(peer_extra or {})
        self.x.add_sim_peer(self.peer)

    def at_peer(self, name):
        return os.path.join(self.peer_home, name)

    def at_home(self, name):
        return os.path.join(self.x.user_home, name)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def log_in(self):
        asked = self.x.password_prompts()
        self.x.connect_as("file transfer", self.peer_id)
        window = self.x.wait_window(title=f"^{self.peer_id}(@[^ ]*)? - File Transfer", what="the file window")
        self.x.wait_password_prompt(asked)
        self.x.type_text(self.password)
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_read_remote_dir"), what="the peer's folder")
        self.window = window
        self.wait_still()
        window.activate()
        return window

    def wait_still(self):
        """Until two screenshots a moment apart agree: lists read, dialogs
        placed."""
        last = [self.window.screenshot()]

        def still():
            now = self.window.screenshot()
            same = harness.images_differ(now, last[0]) == 0.0
            last[0] = now
            return same
        harness.wait_until(still, interval=0.3, what="the window to settle")

    def shows_error(self):
        """A field's error line is on the screen."""
        shot = self.window.screenshot().convert("RGB")
        return harness.centre_of(shot.crop((400, 250, 880, 500)), ERROR_RED, least=20) is not None

    def dialog_buttons(self):
        """The centres of the open dialog's buttons, left to right, found by
        how they show: the accent-filled default button and the grey ones in
        the same row to its left. None while no such button shows."""
        shot = self.window.screenshot().convert("RGB")
        px = shot.load()
        width, height = shot.size
        # Below the tab row, the page outside the dialog lies dimmed under its mask.
        filled = [(x, y) for y in range(40, height, 2) for x in range(0, width, 2)
                  if harness.near(px[x, y], ACCENT, 20)]
        if len(filled) < 50:
            return None
        xs, ys = [p[0] for p in filled], [p[1] for p in filled]
        centre_y = (min(ys) + max(ys)) // 2
        # Along a line just under the buttons' top edge, clear of their lettering.
        line = min(ys) + 3
        centres, run, outside = [], [], 0
        for x in range(min(xs) - 1, -1, -1):
            pixel = px[x, line]
            if harness.near(pixel, BUTTON_GREY, 4):
                run.append(x)
                continue
            if len(run) >= 20:
                centres.insert(0, ((run[0] + run[-1]) // 2, centre_y))
            run = []
            # Past the dialog's white edge the mask begins.
            outside = 0 if harness.near(pixel, (0xFF, 0xFF, 0xFF), 4) else outside + 1
            if outside > 8:
                break
        return centres + [((min(xs) + max(xs)) // 2, centre_y)]

    def dialog_open(self):
        """The dialogs' mask darkens the page around them."""
        return self.window.screenshot().convert("RGB").getpixel((300, 600))[0] < 230

    # ---- the dialogs -----------------------------------------------------

    def test_overwrite_rename_delete_and_new_folder_as_the_disks_show(self):
        self.start()
        peer_bytes, local_bytes = b"peer's own bytes", os.urandom(3000)
        self.write(self.at_peer("a.txt"), peer_bytes)
        self.write(self.at_peer("b.txt"), b"b")
        self.write(self.at_home("a.txt"), local_bytes)
        self.write(self.at_home("z.txt"), b"z")
        window = self.log_in()

        # Overwrite asked: Skip keeps the peer's bytes, OK replaces them.
        for answer, expected in (("Skip", peer_bytes), ("OK", local_bytes)):
            answers = len(self.x.sim_ops("session_set_confirm_override_file"))
            # Send clears the selection, so a.txt is clicked again; the other
            # row's click in between keeps two quick presses on a.txt from
            # being a double-click, which opens the row and selects nothing.
            window.click(*LOCAL_ROW[1])
            window.click(*LOCAL_ROW[0])
            window.click(*SEND)
            harness.wait_until(self.dialog_open, what="the overwrite question")
            self.wait_still()
            cancel, skip, ok = harness.wait_until(lambda: len(self.dialog_buttons() or []) == 3 and self.dialog_buttons(),
                                                  what="the question's Cancel, Skip and OK")
            window.click(*(skip if answer == "Skip" else ok))
            harness.wait_until(lambda: len(self.x.sim_ops("session_set_confirm_override_file")) > answers,
                               what="the answer to reach the core")
            harness.wait_until(lambda: read(self.at_peer("a.txt")) == expected, what="the peer's a.txt as answered")
            harness.wait_until(lambda: not self.dialog_open(), what="the question to close")
        self.wait_still()

        # Rename: "/" is refused in the dialog, a good name renames on the disk.
        window.click(*REMOTE_ROW[1], button=3)
        self.wait_still()
        x, y = REMOTE_ROW[1]
        window.click(x + RENAME_ENTRY[0], y + RENAME_ENTRY[1])
        harness.wait_until(self.dialog_open, what="the rename dialog")
        self.wait_still()
        self.x.key("ctrl+a")
        self.x.type_text("bad/name")
        self.x.key("Return")
        harness.wait_until(self.shows_error, what="the rename dialog's error")
        self.assertTrue(os.path.exists(self.at_peer("b.txt")))
        self.assertEqual(self.x.sim_ops("session_rename_file"), [], "a refused name never reaches the core")
        self.x.key("ctrl+a")
        self.x.type_text("good.txt")
        self.x.key("Return")
        harness.wait_until(lambda: os.path.exists(self.at_peer("good.txt")), what="the renamed file")
        self.assertFalse(os.path.exists(self.at_peer("b.txt")))
        harness.wait_until(lambda: not self.dialog_open(), what="the rename dialog to close")
        self.wait_still()

        # Delete asks first: Escape deletes nothing, OK deletes.
        window.click(*REMOTE_ROW[0])
        window.click(*DELETE)
        harness.wait_until(self.dialog_open, what="the delete question")
        self.wait_still()
        self.x.key("Escape")
        harness.wait_until(lambda: not self.dialog_open(), what="the question to close")
        self.wait_still()
        self.assertEqual(self.x.sim_ops("session_remove_file"), [])
        self.assertEqual(read(self.at_peer("a.txt")), local_bytes)
        window.click(*REMOTE_ROW[0])
        window.click(*DELETE)
        harness.wait_until(self.dialog_open, what="the delete question again")
        self.wait_still()
        self.x.key("Return")
        harness.wait_until(lambda: not os.path.exists(self.at_peer("a.txt")), what="the file deleted")
        self.assertTrue(os.path.exists(self.at_peer("good.txt")))
        harness.wait_until(lambda: not self.dialog_open(), what="the question to close")
        self.wait_still()

        # A new folder; ".." stays in the dialog with the core's reason.
        made = len(self.x.sim_ops("session_create_dir"))
        window.click(*CREATE_FOLDER)
        harness.wait_until(self.dialog_open, what="the folder dialog")
        self.wait_still()
        self.x.type_text("..")
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.sim_ops("session_create_dir")) > made, what="the core to be asked")
        harness.wait_until(self.shows_error, what="the core's reason in the dialog")
        self.assertTrue(self.dialog_open())
        self.assertEqual(sorted(os.listdir(self.peer_home)), ["good.txt"])
        self.x.key("ctrl+a")
        self.x.type_text("made")
        self.x.key("Return")
        harness.wait_until(lambda: os.path.isdir(self.at_peer("made")), what="the new folder")
        harness.wait_until(lambda: not self.dialog_open(), what="the folder dialog to close")
        self.assertIsNone(self.proc.poll(), "velmora is still running")

    def test_a_row_dragged_to_the_peers_pane_is_sent(self):
        self.start()
        data = os.urandom(5000)
        self.write(self.at_home("dragged.bin"), data)
        window = self.log_in()
        x, y, _, _ = window.geometry()
        sx, sy = LOCAL_ROW[0]
        self.x.move_pointer(x + sx, y + sy)
        self.x.xdotool("mousedown", "1")
        for step in range(1, 11):
            self.x.move_pointer(x + sx + step * 50, y + sy + 100)
        self.x.xdotool("mouseup", "1")
        harness.wait_until(lambda: read(self.at_peer("dragged.bin")) == data, what="the dragged file at the peer")

    # ---- the job cards ---------------------------------------------------

    def test_a_jobs_delete_cancels_it_and_leaves_no_part_file(self):
        # 64 KiB a second: the upload is still running when its card is pressed.
        self.start({"transfer_rate": 64 * 1024})
        self.write(self.at_home("slow.bin"), os.urandom(2 * 1024 * 1024))
        window = self.log_in()
        window.click(*LOCAL_ROW[0])
        window.click(*SEND)
        part = self.at_peer(".slow.bin.velmora-part")
        harness.wait_until(lambda: os.path.exists(part), what="the upload to start")
        self.wait_still_running()
        window.click(*CARD_DELETE_RUNNING)
        harness.wait_until(lambda: self.x.sim_ops("session_cancel_job"), what="the cancel to reach the core")
        harness.wait_until(lambda: not os.path.exists(part), what="the part file to go")
        self.assertFalse(os.path.exists(self.at_peer("slow.bin")))

    def wait_still_running(self):
        """Until the running job's card shows its progress bar (a report came)."""
        harness.wait_until(lambda: "job_progress" in self.x.app_log() or self.x.sim_ops("session_send_files"),
                           what="the job's card")
        self.wait_still_or_moving()

    def wait_still_or_moving(self):
        """The card of a running job moves only in its bar and its numbers:
        its buttons are in place once the job list shows a card."""
        harness.wait_until(lambda: self.card_shown(), what="the job's card")

    def card_shown(self):
        shot = self.window.screenshot().convert("RGB")
        # The empty list's dark transfer icon has gone from the job list's middle.
        return harness.centre_of(shot.crop((1080, 330, 1150, 400)), (0x20, 0x20, 0x20), least=10) is None

    def test_a_drop_during_an_upload_keeps_the_part_and_resume_makes_it_whole(self):
        # 256 KiB a second, and a drop 8 s into the connection: the upload of
        # 6 MiB is under way then.
        self.start({"transfer_rate": 256 * 1024, "disconnect_after_seconds": 8})
        data = os.urandom(6 * 1024 * 1024)
        self.write(self.at_home("big.bin"), data)
        window = self.log_in()
        window.click(*LOCAL_ROW[0])
        window.click(*SEND)
        part = self.at_peer(".big.bin.velmora-part")
        harness.wait_until(lambda: os.path.exists(part), what="the upload to start")
        # The drop: the job stops with the error, its part file kept, nothing done.
        harness.wait_until(self.drop_stopped_the_job, timeout=30, what="the drop to stop the upload")
        # From the next connection on, the peer stays and sends at full speed.
        self.x.add_sim_peer(dict(self.peer, transfer_rate=0, disconnect_after_seconds=0))
        self.assertTrue(os.path.exists(part), "the part file stays")
        self.assertNotEqual(read(self.at_peer("big.bin")), data)
        self.assertLess(os.path.getsize(part), len(data))
        # After the reconnect the card offers Resume; it continues the part.
        harness.wait_until(lambda: self.x.sim_ops("session_add_job"), timeout=40, what="the job offered again")
        self.click_resume()
        harness.wait_until(lambda: read(self.at_peer("big.bin")) == data, timeout=30, what="the file whole")
        self.assertFalse(os.path.exists(part))

    def drop_stopped_the_job(self):
        return any("jobError" in line and "Connection reset by peer" in line
                   for line in self.x.app_log().splitlines())

    def click_resume(self):
        """Resume stands left of Delete on the offered card: its press
        reaches the core."""
        self.wait_still()
        resumes = len(self.x.sim_ops("session_resume_job"))
        self.window.click(*CARD_RESUME)
        harness.wait_until(lambda: len(self.x.sim_ops("session_resume_job")) > resumes, what="Resume to be pressed")

    # ---- the note on close -----------------------------------------------

    def test_closing_an_audited_connections_tab_asks_for_its_note(self):
        notes_log = os.path.join(self.x.tmp, "audit-notes.log")
        accounts = os.path.join(self.x.tmp, "accounts.json")
        with open(accounts, "w") as f:
            json.dump({"accounts": [{"name": "auditor", "password": "audit-pass"}]}, f)
        account = self.start_demo_services("--accounts", accounts, "--audit-log", notes_log)["account"]
        # The server takes audit records of a signed-in user only.
        answer = harness.account_post(account, "/api/login",
                                      {"type": "account", "username": "auditor", "password": "audit-pass"})
        self.x.set_local_option("access_token", answer["access_token"])
        self.x.set_local_option("allow-ask-for-note", "Y")
        self.start(env={"VELMORA_API_SERVER": account, "VELMORA_AUDIT_SERVER": account})
        window = self.log_in()
        guid = harness.wait_until(lambda: self.x.sim_ops("session_set_audit_guid"),
                                  what="the connection's audit record")[-1]["args"]["guid"]
        asked = len(self.x.sim_ops("session_get_last_audit_note"))
        window.click(*FIRST_TAB_CLOSE)
        harness.wait_until(lambda: len(self.x.sim_ops("session_get_last_audit_note")) > asked,
                           what="the note dialog")
        self.wait_still()
        self.assertFalse(self.x.sim_ops("session_close"), "the tab waits for the note")
        self.x.type_text("files copied")
        # Out of the field (past the check box) to OK, and Return presses it.
        self.x.key("Tab")
        self.x.key("Tab")
        self.x.key("Return")

        def notes():
            try:
                with open(notes_log) as f:
                    return [json.loads(line) for line in f.read().splitlines() if line.strip()]
            except (OSError, ValueError):
                return []
        sent = harness.wait_until(notes, what="the note at the account server")
        self.assertEqual(json.loads(sent[0]["body"]), {"guid": guid, "note": "files copied"})
        harness.wait_until(lambda: self.x.sim_ops("session_close"), what="the session to close")


if __name__ == "__main__":
    harness.main()
