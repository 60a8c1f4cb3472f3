#!/usr/bin/python3
"""The ID/Relay Server dialog as a user takes it from Settings → Network:
a typed relay is saved cleaned by OK (Return does nothing here), a share
text copied from a field and imported fills and stores the fields, and an
exported set comes back through Import after the field was cleared."""

import json
import os

import harness

GEAR = (891, 13)
NETWORK_ROW = (75, 141)
SERVERS_BUTTON = (300, 154)
IMPORT = (478, 210)
EXPORT = (666, 210)
ID_FIELD = (553, 263)
RELAY_FIELD = (553, 309)
OK = (728, 457)
UNDER_MASK = (600, 600)
NETWORK_ACCENT = (1, 141)


def share_text(host, relay, api, key):
    import base64
    j = json.dumps({"host": host, "relay": relay, "api": api, "key": key}, separators=(",", ":"))
    return base64.urlsafe_b64encode(j.encode()).decode()[::-1]


class ServerSettingsRoad(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.proc = self.x.start_app()
        self.window = self.x.main_window

    def stored(self, key):
        try:
            with open(os.path.join(self.x.home, "options.json")) as f:
                return json.load(f).get(key)
        except (OSError, ValueError):
            return None

    def dialog_open(self):
        # The dialog's mask greys the page around it.
        return max(self.window.screenshot().convert("RGB").getpixel(UNDER_MASK)[:3]) < 248

    def calls(self, op):
        return [e.get("args", {}) for e in self.x.sim_log_entries(self.x.operation_log) if e.get("op") == op]

    def network_selected(self):
        self.window.click(*NETWORK_ROW)
        pixel = self.window.screenshot().convert("RGB").getpixel(NETWORK_ACCENT)
        return pixel[2] > 200 and pixel[0] < 80

    def open_dialog(self):
        self.window.click(*GEAR)
        harness.wait_until(self.network_selected, what="the Network page")
        self.window.click(*SERVERS_BUTTON)
        harness.wait_until(self.dialog_open, what="the server dialog")

    def select_field(self, at):
        self.window.click(*at)
        self.x.key("ctrl+a")

    def test_ok_saves_a_cleaned_relay_and_return_does_nothing(self):
        self.open_dialog()
        self.select_field(RELAY_FIELD)
        self.x.type_text("relay.example/")
        self.x.key("Return")
        self.x.save_screenshot("server-settings-typed", self.window.screenshot())
        self.assertTrue(self.dialog_open(), "Return does not close the dialog")
        self.assertEqual(self.calls("main_test_if_valid_server"), [], "Return saves nothing")
        self.window.click(*OK)
        harness.wait_until(lambda: self.stored("relay-server") == "relay.example", what="the relay stored")
        harness.wait_until(lambda: not self.dialog_open(), what="the dialog closed")
        # Reopened, it shows the stored value again.
        self.window.click(*SERVERS_BUTTON)
        harness.wait_until(self.dialog_open, what="the dialog again")
        tested = [op.get("server") for op in self.calls("main_test_if_valid_server")]
        self.assertEqual(tested, ["relay.example"])

    def test_import_of_a_copied_share_text_fills_and_stores(self):
        self.open_dialog()
        text = share_text("id.example:21116", "relay.example", "", "k1")
        self.select_field(ID_FIELD)
        self.x.type_text(text, delay_ms=5)
        self.x.key("ctrl+a")
        self.x.key("ctrl+c")
        self.window.click(*IMPORT)
        # The four options are stored one after another; the key comes last.
        harness.wait_until(lambda: self.stored("key") == "k1", what="the imported set stored")
        self.assertEqual(self.stored("custom-rendezvous-server"), "id.example:21116")
        self.assertEqual(self.stored("relay-server"), "relay.example")
        self.assertTrue(self.dialog_open(), "the dialog stays open after an import")
        self.x.save_screenshot("server-settings-imported", self.window.screenshot())

        # Export, clear the ID field, Import: the exported set comes back.
        self.window.click(*EXPORT)
        self.select_field(ID_FIELD)
        self.x.key("BackSpace")
        ops = len(self.calls("main_set_option"))
        self.window.click(*IMPORT)
        harness.wait_until(lambda: len(self.calls("main_set_option")) >= ops + 4, what="the second import")
        harness.wait_until(lambda: self.stored("custom-rendezvous-server") == "id.example:21116",
                           what="the exported ID server back")


if __name__ == "__main__":
    harness.main()
