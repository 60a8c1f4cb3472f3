"""An audited connection asks for a note when its tab closes: the note typed
into the dialog reaches the account server, and Escape keeps the tab and
sends nothing."""

import json
import os
import time

import harness

PEER = {"id": "515151515", "password": "", "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720}]}


class AuditNote(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.notes_log = os.path.join(self.x.tmp, "audit-notes.log")
        accounts = os.path.join(self.x.tmp, "accounts.json")
        with open(accounts, "w") as f:
            json.dump({"accounts": [{"name": "auditor", "password": "audit-pass"}]}, f)
        account = self.start_demo_services("--accounts", accounts, "--audit-log", self.notes_log)["account"]
        # The server takes audit records of a signed-in user only.
        self.x.set_local_option("access_token", self.sign_in(account))
        self.x.set_local_option("allow-ask-for-note", "Y")
        self.x.start_app(env={"VELMORA_API_SERVER": account, "VELMORA_AUDIT_SERVER": account})
        self.x.add_sim_peer(PEER)

    @staticmethod
    def sign_in(account):
        answer = harness.account_post(account, "/api/login",
                                      {"type": "account", "username": "auditor", "password": "audit-pass"})
        return answer["access_token"]

    def notes(self):
        return harness.json_lines(self.notes_log)

    def open_audited(self):
        self.x.connect(PEER["id"])
        window = self.x.wait_remote_window(PEER["id"])
        guid = harness.wait_until(lambda: self.x.sim_ops("session_set_audit_guid"),
                                  what="the connection's audit record")[-1]["args"]["guid"]
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        window.activate()
        return window, guid

    def ask_to_close(self, window):
        asked = len(self.x.sim_ops("session_get_last_audit_note"))
        window.click(*self.x.tab_close_mark(window))
        harness.wait_until(lambda: len(self.x.sim_ops("session_get_last_audit_note")) > asked,
                           what="the note dialog to be asked for")
        time.sleep(0.8)  # the dialog's note field takes the keyboard a moment after it shows

    def test_a_note_typed_at_the_close_reaches_the_server(self):
        window, guid = self.open_audited()
        self.ask_to_close(window)
        self.x.type_text("printer fixed")
        self.x.key("Return")  # a second line in the note, not the dialog's OK
        self.x.type_text("ok")
        time.sleep(0.3)
        self.assertTrue(window.exists() and not self.x.sim_ops("session_close"), "Return stays in the note")
        # Out of the field (past the check box) to OK, and Return presses it.
        self.x.key("Tab")
        self.x.key("Tab")
        self.x.key("Return")
        notes = harness.wait_until(self.notes, what="the note at the account server")
        self.assertEqual(json.loads(notes[0]["body"]), {"guid": guid, "note": "printer fixed\nok"})
        self.assertEqual(list(json.loads(notes[0]["body"])), ["guid", "note"])
        harness.wait_until(lambda: self.x.sim_ops("session_close"), what="the session to close")
        self.assertNotIn("printer fixed", self.x.app_log(), "the note is never logged")

    def test_escape_keeps_the_tab_and_sends_nothing(self):
        window, _ = self.open_audited()
        self.ask_to_close(window)
        self.x.type_text("never mind")
        self.x.key("Escape")
        time.sleep(1.5)
        self.assertEqual(self.notes(), [])
        self.assertFalse(self.x.sim_ops("session_close"), "the connection stays")
        self.assertTrue(window.exists())


if __name__ == "__main__":
    harness.main()
