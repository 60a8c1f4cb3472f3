"""A member's audited connection asks for its note when it ends, as a direct
connection's does: closing the main window with the member's computer open,
or the computer's tab by its close mark, shows the end-of-connection dialog,
and the note typed there reaches the account server."""

import json
import os
import time

import harness
import test_audit_note as audit
import test_member_road as road


class MemberNote(harness.VelmoraTestCase):
    sign_in = road.MemberRoad.sign_in
    connect_button = road.MemberRoad.connect_button
    connect_computer = road.MemberRoad.connect_computer
    green_ink = road.MemberRoad.green_ink

    def start(self):
        data = os.path.join(self.x.tmp, "demo-data.json")
        with open(data, "w") as f:
            json.dump({"members": [road.MEMBER], "computers": [road.COMPUTER]}, f)
        self.notes_log = os.path.join(self.x.tmp, "audit-notes.log")
        accounts = os.path.join(self.x.tmp, "accounts.json")
        with open(accounts, "w") as f:
            json.dump({"accounts": [{"name": "auditor", "password": "audit-pass"}]}, f)
        urls = self.start_demo_services("--data", data, "--sim-peers", os.path.join(self.x.home, "sim-peers.json"),
                                        "--accounts", accounts, "--audit-log", self.notes_log)
        # The server takes audit records of a signed-in user only.
        self.x.set_local_option("access_token", audit.AuditNote.sign_in(urls["account"]))
        self.x.set_local_option("allow-ask-for-note", "Y")
        # Closing the window asks nothing else first.
        self.x.set_local_option("enable-confirm-closing-tabs", "N")
        self.proc = self.x.start_app(env={"VELMORA_MEMBER_SERVICE": urls["member"],
                                          "VELMORA_API_SERVER": urls["account"],
                                          "VELMORA_AUDIT_SERVER": urls["account"]}, entry="member")
        window = self.x.main_window
        # The sign-in form's button is the portal's accent blue.
        harness.wait_until(lambda: self.connect_button(window), what="the portal's sign-in form")
        return window

    def notes(self):
        return harness.json_lines(self.notes_log)

    def audited_connection(self):
        """Signs the member in and connects to the computer; answers the
        window, the connection's audit GUID and how often the note had been
        asked for, once the computer's frames flow."""
        window = self.start()
        self.sign_in(window)
        self.connect_computer(window)
        guid = harness.wait_until(lambda: self.x.sim_ops("session_set_audit_guid"),
                                  what="the connection's audit record")[-1]["args"]["guid"]
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames of the computer")
        return window, guid, len(self.x.sim_ops("session_get_last_audit_note"))

    def test_closing_the_window_asks_for_the_member_connections_note(self):
        window, guid, asked = self.audited_connection()
        window.close()
        harness.wait_until(lambda: len(self.x.sim_ops("session_get_last_audit_note")) > asked,
                           what="the note dialog to be asked for")
        time.sleep(0.8)  # the dialog's note field takes the keyboard a moment after it shows
        self.x.save_screenshot("member-note", window.screenshot())
        self.x.type_text("member printer fixed")
        # Out of the field (past the check box) to OK, and Return presses it.
        self.x.key("Tab")
        self.x.key("Tab")
        self.x.key("Return")
        notes = harness.wait_until(self.notes, what="the note at the account server")
        self.assertEqual(json.loads(notes[0]["body"]), {"guid": guid, "note": "member printer fixed"})
        self.assertExits(self.proc)

    def test_closing_the_computers_tab_by_its_mark_asks_for_the_note(self):
        window, guid, asked = self.audited_connection()
        # The computer's tab follows Home's.
        mark = self.x.tab_close_mark(window, over=(150, 14))
        window.click(*mark)
        harness.wait_until(lambda: len(self.x.sim_ops("session_get_last_audit_note")) > asked,
                           what="the note dialog to be asked for")
        time.sleep(0.8)  # the dialog's note field takes the keyboard a moment after it shows
        self.x.type_text("tab closed by its mark")
        self.x.key("Tab")
        self.x.key("Tab")
        self.x.key("Return")
        notes = harness.wait_until(self.notes, what="the note at the account server")
        self.assertEqual(json.loads(notes[0]["body"]), {"guid": guid, "note": "tab closed by its mark"})
        harness.wait_until(lambda: self.x.core_ops("session_close"), what="the computer's session closed")
        self.assertIsNone(self.proc.poll(), "the main window stays")


if __name__ == "__main__":
    harness.main()
