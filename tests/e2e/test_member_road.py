"""A member's road to a cloud computer: signed in, the dashboard lists the
computer, "連線" gets access from the demo service and a launch token from
the core and opens the computer as a tab beside Home with its picture and
no password prompt; back on Home the card shows it connected. In Traditional
Chinese the computer's toolbar menus use the portal's own words; the
computer's files open as a "傳檔" tab of the main window, and signing out
closes it."""

import json
import os
import time

import harness
import rendered_text

MEMBER = {"email": "ada@example.test", "password": "Correct-Horse-7", "name": "Ada", "computers": [1001]}
COMPUTER = {"computerId": 1001, "number": "ORVO-1001", "name": "雲端電腦 A", "alias": "工作室", "leaseDays": 30,
            "state": "running", "message": "", "canConnect": True, "canRepair": True}
ACCOUNT_FIELD = (500, 215)


def near(px, colour, tolerance=40):
    return sum(abs(a - b) for a, b in zip(px, colour)) <= tolerance


class MemberRoad(harness.VelmoraTestCase):
    def start(self):
        data = os.path.join(self.x.tmp, "demo-data.json")
        with open(data, "w") as f:
            json.dump({"members": [MEMBER], "computers": [COMPUTER]}, f)
        addresses = os.path.join(self.x.tmp, "addresses.json")
        binary = os.path.join(os.path.dirname(harness.velmora_binary()), "velmora-demo-services")
        args = [binary, "--data", data, "--address-file", addresses,
                "--sim-peers", os.path.join(self.x.home, "sim-peers.json")]
        proc = self.x._spawn(args, self.x.base_env(), "demo-services.log")
        self.addCleanup(harness._stop, proc, 3.0)
        harness.wait_until(lambda: os.path.exists(addresses), what="the demo services' addresses")
        with open(addresses) as f:
            member_url = json.load(f)["member"]
        self.member_env = {"VELMORA_MEMBER_SERVICE": member_url}
        self.proc = self.x.start_app(env=self.member_env, entry="member")
        time.sleep(2.0)  # the restore runs, then the portal page is laid out
        return self.x.main_window

    def sign_in(self, window):
        window.click(*ACCOUNT_FIELD)
        self.x.type_text(MEMBER["email"])
        self.x.key("Return")
        self.x.type_text(MEMBER["password"])
        self.x.key("Return")

    def connect_button(self, window):
        """The centre of the card's raised connect button: the widest run
        of the accent blue below the dashboard's header."""
        shot = window.screenshot().convert("RGB")
        width, height = shot.size
        best = None
        for y in range(260, height - 40, 2):
            start = None
            for x in range(width + 1):
                blue = x < width and near(shot.getpixel((x, y)), (0x38, 0x75, 0xDC), 60)
                if blue and start is None:
                    start = x
                elif not blue and start is not None:
                    if x - start > 80 and (best is None or x - start > best[2]):
                        best = ((start + x) // 2, y, x - start)
                    start = None
        return best

    def connect_computer(self, window):
        """Presses the computer's connect button until its connection starts;
        answers the card's green ink just before the press that did."""
        # Under load the sign-in may still be answering when a blue button is
        # first seen (the form's own): a click that starts nothing is made
        # again once the dashboard is there.
        for attempt in range(3):
            button = harness.wait_until(lambda: self.connect_button(window), what="the computer's connect button")
            self.x.save_screenshot("member-dashboard", window.screenshot())
            before = self.green_ink(window)
            window.click(button[0], button[1])
            try:
                harness.wait_until(lambda: self.x.sim_ops("session_add_sync"), 8, what="the connection to start")
                return before
            except harness.WaitTimeout:
                if attempt == 2:
                    raise
        return None

    def green_ink(self, window):
        shot = window.screenshot().convert("RGB")
        width, height = shot.size
        # The green tone, antialiased or not: the pill, and a connected card's outline and glow.
        return sum(1 for px in shot.crop((0, 240, width, height)).getdata() if px[1] > px[0] + 50 and px[1] > px[2] + 15)

    def test_connect_opens_the_computer_as_a_tab_and_the_card_shows_it_connected(self):
        window = self.start()
        self.sign_in(window)
        before = self.connect_computer(window)

        peer_id, _ = self.x.demo_peer()
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames of the computer")
        adds = self.x.sim_ops("session_add_sync")
        self.assertEqual(len(adds), 1, adds)
        self.assertEqual(adds[0]["args"].get("id"), peer_id)
        self.assertEqual(self.x.sim_ops("session_login"), [], "no password is asked for")
        _, _, width, height = window.geometry()

        def picture():
            shot = window.screenshot().convert("RGB").crop((0, 40, width, height))
            lit = sum(1 for px in shot.getdata() if max(px) > 60)
            return shot if lit > shot.size[0] * shot.size[1] // 4 else None

        harness.wait_until(picture, what="the computer's picture in the member tab")
        self.x.save_screenshot("member-tab", window.screenshot())
        self.assertEqual(len(self.x.windows(pid=self.proc.pid)), 1, "no separate remote window")

        # Home is the first tab; the card turns green once a poll read "connected".
        window.click(40, 12)
        harness.wait_until(lambda: self.green_ink(window) > before + 1500, what="the card to show it connected")
        self.x.save_screenshot("member-card-connected", window.screenshot())

    # The toolbar's menus, by their buttons' centres left of the disconnect
    # button's: past the 12 px gap and the divider, 56 px per labelled button.
    KEYBOARD_MENU = 28 + 12 + harness.Session.TOOLBAR_GAME_AND_MORE + 11 + 28
    DISPLAY_MENU = KEYBOARD_MENU + 56
    CONTROL_MENU = DISPLAY_MENU + 56

    def connected_member(self, lang=None):
        if lang:
            self.x.set_local_option("lang", lang)
        window = self.start()
        self.sign_in(window)
        self.connect_computer(window)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames of the computer")
        return window

    def open_menu(self, window, menu):
        """Opens one of the toolbar's menus; answers a function that reads
        the card's lines of text, and the card's top-left corner in the window."""
        corner = self.x.open_toolbar_menu(window, menu)
        self.assertIsNotNone(corner, "the menu opened")
        # Inside the card's outline.
        left, top = corner[0] + 8, corner[1] + 4

        def read():
            shot = window.screenshot().convert("RGB")
            px = shot.load()
            # Along the top padding and the left margin (left of the radio rings),
            # clear of the rounded corners.
            right = left + 4
            while right + 1 < shot.size[0] and min(px[right + 1, top + 2]) > 200:
                right += 1
            bottom = top + 8
            while bottom + 1 < shot.size[1] and min(px[left - 3, bottom + 1]) > 200:
                bottom += 1
            return rendered_text.lines(shot.crop((left, top, right, bottom)))
        return read, (left, top)

    def close_menu(self, window, corner):
        """Closes a menu that open_menu opened with Escape; waits for its
        card's face to leave its corner."""
        face = window.screenshot().convert("RGB").getpixel((corner[0] + 4, corner[1] + 2))
        self.x.key("Escape")
        harness.wait_until(lambda: window.screenshot().convert("RGB").getpixel((corner[0] + 4, corner[1] + 2)) != face,
                           what="the menu to close")

    def test_the_toolbar_menus_read_the_portals_words_in_traditional_chinese(self):
        window = self.connected_member("zh-tw")
        # Tall enough for the whole display menu.
        self.x.xdotool("windowsize", "--sync", str(window.id), "1000", "960")
        # (portal wording, the stock translation it replaces) by menu; a
        # wording drawn as several lines is given as their tuple.
        parts = lambda wording: wording if isinstance(wording, tuple) else (wording,)
        menus = {
            self.CONTROL_MENU: [("要求系統管理員權限", "請求權限提升"), ("用鍵盤輸入剪貼簿文字", "傳送剪貼簿按鍵"),
                                ("重新啟動遠端電腦", "重新啟動遠端裝置")],
            self.DISPLAY_MENU: [("邊緣捲動", "邊緣滾動"), ("影像編碼", "編解碼器"), ("顯示連線品質", "顯示品質監測"),
                                ("中斷連線後鎖定遠端電腦", "工作階段結束後鎖定電腦")],
            # The full-width parenthesis stands apart from the word before it.
            self.KEYBOARD_MENU: [(("僅檢視", "（不操作）"), "瀏覽模式")],
        }
        for n, (menu, words) in enumerate(menus.items()):
            read, corner = self.open_menu(window, menu)
            scores = []

            def worded():
                # The card grows in and fills its rows as their states arrive.
                lines = read()
                scores[:] = [(portal, min(rendered_text.find(lines, part)[0] for part in parts(portal)), stock,
                              rendered_text.find(lines, stock)[0]) for portal, stock in words]
                return all(shown > 0.6 and shown > replaced + 0.05 for _, shown, _, replaced in scores)
            try:
                harness.wait_until(worded, what=f"the portal's words in menu {n}")
            except harness.WaitTimeout:
                self.fail(f"menu {n} reads (portal, score, stock, score): {scores}")
            finally:
                self.x.save_screenshot(f"member-menu-{n}", window.screenshot())
            self.close_menu(window, corner)

    def test_the_display_menu_keeps_its_last_row_reachable_in_the_default_window(self):
        window = self.connected_member("zh-tw")
        _, corner = self.open_menu(window, self.DISPLAY_MENU)
        wx, wy, _, _ = window.geometry()
        left, top = wx + corner[0], wy + corner[1]
        screen_bottom = harness.SCREEN_HEIGHT - 1

        def card_lines():
            # The card on the screen, which it may run past the window on.
            shot = self.x.screenshot().convert("RGB")
            px = shot.load()
            right = left + 4
            while right + 1 < shot.size[0] and min(px[right + 1, top + 2]) > 200:
                right += 1
            bottom = top + 8
            while bottom < screen_bottom and min(px[left - 3, bottom + 1]) > 200:
                bottom += 1
            return shot, bottom, rendered_text.lines(shot.crop((left, top, right, bottom)))

        last_row = "中斷連線後鎖定遠端電腦"
        seen = []

        def last_row_shown():
            shot, bottom, lines = card_lines()
            seen[:] = [shot]
            if rendered_text.find(lines, last_row)[0] > 0.6:
                return True
            # Not in view yet: the wheel over the card scrolls its rows.
            self.x.click(left + 40, (top + bottom) // 2, button=5)
            return False
        try:
            harness.wait_until(last_row_shown, what="the display menu's last row")
        finally:
            if seen:
                self.x.save_screenshot("member-display-menu-last-row", seen[0])

    def test_signing_out_closes_the_computers_file_tab(self):
        window = self.connected_member("zh-tw")
        read, (left, top) = self.open_menu(window, self.CONTROL_MENU)
        _, (x, y) = harness.wait_until(lambda: (lambda found: found if found[0] > 0.6 else None)(
            rendered_text.find(read(), "傳輸檔案")), what="the control menu's file transfer")
        window.click(left + x, top + y)
        transfer = harness.wait_until(
            lambda: [e["args"]["sessionId"] for e in self.x.sim_ops("session_add_sync") if e["args"]["isFileTransfer"]],
            what="the computer's file transfer")[0]
        harness.wait_until(lambda: self.x.sim_ops("session_read_remote_dir"),
                           what="the file tab to read the computer's files")
        self.x.save_screenshot("member-file-tab", window.screenshot())
        self.assertEqual(len(self.x.windows(pid=self.proc.pid)), 1, "the files open as a tab of the main window")
        closed = lambda: [e for e in self.x.sim_ops("session_close") if e["args"].get("sessionId") == transfer]
        self.assertEqual(closed(), [], "the file transfer runs while the member is signed in")

        # Home, then the account button's menu: its last entry signs out.
        window.click(40, 12)
        button = harness.wait_until(lambda: self.account_button(window), what="the account button on Home")
        windows_before = len(self.x.all_window_ids())
        window.click(*button)
        harness.wait_until(lambda: len(self.x.all_window_ids()) > windows_before, what="the account menu")
        self.x.key("Up", "Return")
        # Its page goes, and closes its session in the core.
        harness.wait_until(closed, what="the file tab to close with the sign-out")
        harness.wait_until(lambda: self.connect_button(window), what="the sign-in form again")
        self.x.save_screenshot("member-signed-out", window.screenshot())

    def account_button(self, window):
        """The centre of the header's account button: the person icon in
        the accent blue, in the header's right half."""
        shot = window.screenshot().convert("RGB")
        width = shot.size[0]
        hits = [(x, y) for y in range(30, 64) for x in range(width // 2, width)
                if near(shot.getpixel((x, y)), (0x38, 0x75, 0xDC), 60)]
        if len(hits) < 20:
            return None
        xs, ys = [p[0] for p in hits], [p[1] for p in hits]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


if __name__ == "__main__":
    harness.main()
