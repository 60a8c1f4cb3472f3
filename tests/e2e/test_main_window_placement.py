"""The member edition's main window comes back where the user left it: moved
and resized by the window manager, closed by it, started again, it shows the
same frame; a maximised one comes back maximised; and the store the generic
window positions wrote before is taken over once."""

import json
import os
import subprocess

import harness
import test_member_road as road

STORE = "orvo-window-layout-v1"


class MainWindowPlacement(harness.VelmoraTestCase):
    def start(self):
        proc = self.x.start_app(entry="member")
        window = self.x.main_window
        harness.wait_until(lambda: window.geometry()[2] > 600, what="the main window laid out")
        return proc, window

    def stored(self):
        text = self.x.stored_option("local-ui-options.json", STORE)
        return json.loads(text) if text else None

    def close(self, proc, window):
        window.close()
        self.assertExits(proc)

    def test_a_moved_and_resized_window_comes_back_there_and_maximised_stays_so(self):
        # Nothing stored yet (the harness stores its usual frame otherwise).
        with open(os.path.join(self.x.home, "local-ui-options.json"), "w") as f:
            json.dump({STORE: ""}, f)
        proc, window = self.start()
        # The first start is centred on the screen at its default size.
        x, y, width, height = window.geometry()
        self.assertEqual((width, height), (1120, 760), "the default frame on a large screen")
        self.assertEqual((x, y), ((harness.SCREEN_WIDTH - 1120) // 2, (harness.SCREEN_HEIGHT - 760) // 2))
        self.x.xdotool("windowsize", "--sync", str(window.id), "900", "620")
        self.x.xdotool("windowmove", "--sync", str(window.id), "120", "90")
        harness.wait_until(lambda: (self.stored() or {}).get("home", {}).get("bounds") == [120, 90, 900, 620],
                           what="the new frame stored")
        self.close(proc, window)

        proc, window = self.start()
        harness.wait_until(lambda: window.geometry() == (120, 90, 900, 620), what="the frame it was closed with")
        # The window manager maximises it, as its title bar's button would.
        subprocess.run(["wmctrl", "-i", "-r", hex(window.id), "-b", "add,maximized_vert,maximized_horz"],
                       env=self.x.base_env(), check=True, timeout=20)
        harness.wait_until(lambda: (self.stored() or {}).get("home", {}).get("maximized") is True,
                           what="the maximised state stored")
        self.assertEqual(self.stored()["home"]["bounds"], [120, 90, 900, 620], "the windowed frame is kept")
        self.close(proc, window)

        proc, window = self.start()
        harness.wait_until(lambda: window.geometry()[2] >= harness.SCREEN_WIDTH - 10, what="the window maximised again")
        self.close(proc, window)

    def test_the_generic_stores_frame_is_taken_over(self):
        # The frame the generic window positions kept, in the core's UI options.
        with open(os.path.join(self.x.home, "local-ui-options.json"), "w") as f:
            json.dump({"wm_outgoing_Main": json.dumps(
                {"offsetWidth": 200, "offsetHeight": 150, "width": 800, "height": 560, "isMaximized": False})}, f)
        proc, window = self.start()
        harness.wait_until(lambda: window.geometry() == (200, 150, 800, 560), what="the legacy frame")
        self.close(proc, window)



class MemberFullScreen(harness.VelmoraTestCase):
    start = road.MemberRoad.start
    sign_in = road.MemberRoad.sign_in
    connect_button = road.MemberRoad.connect_button
    connect_computer = road.MemberRoad.connect_computer
    green_ink = road.MemberRoad.green_ink

    def test_a_member_tab_goes_full_screen_and_back_to_its_frame(self):
        window = self.start()
        self.sign_in(window)
        self.connect_computer(window)
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames of the computer")
        frame = window.geometry()
        # "全螢幕" stands in the tab bar, left of the window's settings.
        _, _, width, _ = frame
        window.click(width - 135, 13)
        harness.wait_until(lambda: window.geometry() == (0, 0, harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT),
                           what="full screen")
        self.x.save_screenshot("member-full-screen", window.screenshot())
        # The tab bar gives way to the picture; the toolbar's own toggle ends it.
        window.click(harness.SCREEN_WIDTH // 2, 66)
        harness.wait_until(lambda: window.geometry() == frame, what="the frame before full screen")
        self.assertEqual(json.loads(self.x.stored_option("local-ui-options.json", STORE))["home"]["bounds"],
                         list(frame), "a full-screen frame is never recorded")


if __name__ == "__main__":
    harness.main()
