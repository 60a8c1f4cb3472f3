"""What a signed-in member does with a computer from its dashboard card:
repairs its connection following the service's steps, forces a hardware
restart while its tab is open (the tab reconnects), names it, pages through
the orders, and opens the member site in the browser. The demo member
service logs every request; an xdg-open first on the app's PATH records
what the browser was asked to open."""

import json
import os
import stat
import urllib.request

import harness
import test_member_road as road

# Places on the 1000 × 640 main window with the one computer's card.
REPAIR_BUTTON = (875, 360)
# With the computer's tab open the tab bar and a notice push the card down.
TABBED_CONNECT = (875, 350)
TABBED_REPAIR = (875, 389)
RENAME_BUTTON = (676, 321)
ORDERS_SECTION = (129, 90)
HOME_TAB = (40, 12)
# In the repair dialog: its two remedies, and the restart's confirm button.
RESTART_ROW = (500, 277)
FIX_ROW = (500, 358)
CONFIRM_RESTART = (600, 383)
# The records view scrolled to its end: the next page, the member site.
NEXT_PAGE = (540, 474)
MEMBER_SITE = (249, 555)
# In the member-site dialog: "開啟電腦版".
OPEN_DESKTOP = (500, 396)


class MemberActions(harness.VelmoraTestCase):
    sign_in = road.MemberRoad.sign_in
    connect_button = road.MemberRoad.connect_button
    connect_computer = road.MemberRoad.connect_computer
    green_ink = road.MemberRoad.green_ink

    def start(self):
        data = os.path.join(self.x.tmp, "demo-data.json")
        # A repair of two steps: checked, then done.
        computer = dict(road.COMPUTER, repairScript=["Checking", "Succeeded"])
        orders = [{"orderId": f"O-{i}", "amount": 100 + i, "status": "ACTIVE"} for i in range(25)]
        with open(data, "w") as f:
            json.dump({"members": [road.MEMBER], "computers": [computer], "orders": orders}, f)
        self.requests = os.path.join(self.x.tmp, "requests.jsonl")
        self.urls = self.start_demo_services("--data", data, "--sim-peers", os.path.join(self.x.home, "sim-peers.json"),
                                             "--request-log", self.requests)
        # The browser: whatever the app opens is written down.
        bin_dir = os.path.join(self.x.tmp, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        self.opened = os.path.join(self.x.tmp, "opened.txt")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(opener, stat.S_IRWXU)
        self.proc = self.x.start_app(env={"VELMORA_MEMBER_SERVICE": self.urls["member"],
                                          "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")},
                                     entry="member")
        window = self.x.main_window
        harness.wait_until(lambda: self.connect_button(window), what="the portal's sign-in form")
        self.sign_in(window)
        # The card's own raised button, well below the form's.
        harness.wait_until(lambda: (self.connect_button(window) or (0, 0))[1] > 300, what="the computer's card")
        return window

    def click_and_see(self, window, point, what):
        """Clicks and waits until the window shows something new."""
        before = window.screenshot()
        window.click(*point)
        harness.wait_until(lambda: harness.images_differ(window.screenshot(), before) > 0.002, what=what)

    def dashboard_shown(self, window):
        """The card's connect button where the dashboard puts it."""
        shot = window.screenshot().convert("RGB")
        return road.near(shot.getpixel(TABBED_CONNECT), (0x38, 0x75, 0xDC), 60) and \
            road.near(shot.getpixel((500, 600)), (0xFF, 0xFF, 0xFF), 60)

    def back_home(self, window):
        # The remote tab may still hold the first click while it takes the keyboard.
        for attempt in range(3):
            window.click(*HOME_TAB)
            try:
                harness.wait_until(lambda: self.dashboard_shown(window), 5, what="the dashboard again")
                return
            except harness.WaitTimeout:
                if attempt == 2:
                    raise

    def logged(self, path, query=None):
        return [r for r in harness.json_lines(self.requests)
                if r["path"] == path and (query is None or r["query"] == query)]

    def browser_opened(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().split()

    def service_list(self):
        """The member's computers as the service keeps them now."""
        login = urllib.request.Request(self.urls["member"] + "/user/login", method="POST",
                                       data=json.dumps({"email": road.MEMBER["email"],
                                                        "password": road.MEMBER["password"]}).encode(),
                                       headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(login, timeout=10) as answer:
            cookie = answer.headers["Set-Cookie"].split(";")[0]
        listing = urllib.request.Request(self.urls["member"] + "/api/remote/computers", headers={"Cookie": cookie})
        with urllib.request.urlopen(listing, timeout=10) as answer:
            return json.load(answer)["data"]["computers"]

    def test_repair_then_a_hardware_restart_reconnects_the_open_tab(self):
        window = self.start()
        self.click_and_see(window, REPAIR_BUTTON, "the repair dialog")
        # The lists asked for before the repair: counted before it starts, as
        # the reload that ends it may follow the status at once.
        lists = len(self.logged("/api/remote/computers"))
        window.click(*FIX_ROW)
        harness.wait_until(lambda: self.logged("/api/remote/repair/start"), what="the repair to start")
        # One poll five seconds on reads the script's last step.
        harness.wait_until(lambda: self.logged("/api/remote/repair/status"), timeout=20, what="the repair's status")
        # The list is reloaded once the service says it is done.
        harness.wait_until(lambda: len(self.logged("/api/remote/computers")) > lists, what="the reload")
        self.x.save_screenshot("member-repair-done", window.screenshot())
        self.x.key("Escape")
        self.assertEqual(len(self.logged("/api/remote/repair/status")), 1)
        start = json.loads(self.logged("/api/remote/repair/start")[0]["body"])
        self.assertEqual(start, {"computerId": 1001})

        # With the computer's tab open, the restart makes the tab reconnect.
        self.connect_computer(window)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames of the computer")
        self.back_home(window)
        self.click_and_see(window, TABBED_REPAIR, "the repair dialog")
        self.x.save_screenshot("member-restart-choice", window.screenshot())
        self.click_and_see(window, RESTART_ROW, "the restart's warning")
        self.x.save_screenshot("member-restart-confirm", window.screenshot())
        window.click(*CONFIRM_RESTART)
        reboots = harness.wait_until(lambda: self.logged("/rebootComputer"), what="the restart request")
        self.assertEqual(len(reboots), 1)
        self.assertEqual(reboots[0]["device"], "1")
        self.assertEqual(json.loads(reboots[0]["body"]), {"code": "ORVO-1001"})
        harness.wait_until(lambda: self.x.sim_ops("session_reconnect"), timeout=20,
                           what="the computer's tab to reconnect")
        self.x.save_screenshot("member-restart-sent", window.screenshot())
        self.assertEqual(len(self.logged("/rebootComputer")), 1, "one press, one restart")

    def test_a_name_the_orders_pages_and_the_member_site(self):
        window = self.start()
        _, _, width, _ = window.geometry()
        card = (20, 300, width - 240, 345)
        before = window.screenshot().crop(card)
        window.click(*RENAME_BUTTON)
        harness.wait_until(lambda: harness.images_differ(window.screenshot().crop(card), before) > 0.01,
                           what="the name editor")
        self.x.key("ctrl+a")
        self.x.type_text("Den PC")
        self.x.key("Return")
        sent = harness.wait_until(lambda: self.logged("/api/remote/computer-alias"), what="the new name")
        self.assertEqual(json.loads(sent[0]["body"]), {"computerId": 1001, "alias": "Den PC"})
        self.assertEqual(self.service_list()[0]["alias"], "Den PC")
        self.x.save_screenshot("member-renamed", window.screenshot())

        window.click(*ORDERS_SECTION)
        harness.wait_until(lambda: self.logged("/user/orders", "page=1&limit=10"), what="the first page of orders")
        gx, gy, _, _ = window.geometry()
        self.x.move_pointer(gx + 500, gy + 400)
        for _ in range(30):
            self.x.xdotool("click", "5")
        self.x.save_screenshot("member-orders", window.screenshot())
        window.click(*NEXT_PAGE)
        harness.wait_until(lambda: self.logged("/user/orders", "page=2&limit=10"), what="the second page of orders")

        for _ in range(30):
            self.x.xdotool("click", "5")
        self.click_and_see(window, MEMBER_SITE, "the member-site dialog")
        self.x.save_screenshot("member-site", window.screenshot())
        window.click(*OPEN_DESKTOP)
        opened = harness.wait_until(self.browser_opened, what="the browser to be asked")
        self.assertEqual(opened, [self.urls["member"] + "/order"])


if __name__ == "__main__":
    harness.main()
