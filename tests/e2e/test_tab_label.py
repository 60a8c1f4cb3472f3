"""The remote window's tab names the peer as the window title does: the id
alone until the peer describes itself, then "id@host"; drawn exactly as a tab
whose stored alias is that very text."""

import json
import os

import harness

PEER = {"id": "828282828", "password": "tab-pass", "hostname": "simhost"}
LABEL = "828282828@simhost"
# A second peer whose alias is the label the first one's tab should read; its
# host name is part of the alias, so nothing is added to it.
TWIN = {"id": "838383838", "password": "", "hostname": "simhost"}

BAR_HEIGHT = 26  # above the picture
TAB_SPAN = 320  # the first tab, from the bar's left, and the bar behind it


def text_end(image):
    """The rightmost column with the label's dark ink (the icons are coloured)."""
    px = image.load()
    w, h = image.size
    return max((x for x in range(w) for y in range(h) if max(px[x, y]) < 120), default=0)


class TabLabel(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        options = os.path.join(self.x.home, "peer-options.json")
        with open(options, "w") as f:
            json.dump({TWIN["id"]: {"alias": LABEL}}, f)
        os.chmod(options, 0o600)
        self.proc = self.x.start_app()
        self.x.demo_peer()
        self.x.add_sim_peer(PEER)
        self.x.add_sim_peer(TWIN)

    def first_tab(self, window):
        """The first tab of the bar, once it looks the same in two screenshots
        in a row, with the pointer away from the bar (no hover, no close mark)."""
        wx, wy, w, _ = window.geometry()
        away = (wx + w // 2, wy + 200)
        self.x.move_pointer(*away)
        seen = []

        def steady():
            seen.append(window.screenshot().convert("RGB").crop((0, 0, TAB_SPAN, BAR_HEIGHT)))
            return seen[-1] if len(seen) > 1 and harness.images_differ(seen[-1], seen[-2]) == 0 else None
        return harness.wait_until(steady, what="the tab bar at rest")

    def test_the_tab_reads_id_at_host_like_the_title_once_the_peer_described_itself(self):
        window = self.x.open_password_prompt(PEER["id"])
        self.assertEqual(window.title().split(" - ")[0], PEER["id"], "no host is known before the login")
        before = self.first_tab(window)
        self.x.type_text(PEER["password"])
        self.x.key("Return")
        harness.wait_until(lambda: window.title().startswith(LABEL + " - Remote Desktop - "),
                           what="the title to read id@host")
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 5, what="frames to arrive")
        window.activate()
        tab = self.first_tab(window)
        self.x.save_screenshot("tab-id-at-host", window.screenshot())
        # The label grew by "@simhost" while the tab was open.
        self.assertGreater(text_end(tab) - text_end(before), 40, "the tab follows the host name")

        # The twin opens as the second tab; once the first is closed it stands
        # where the first one stood, selected as it was.
        self.x.connect(TWIN["id"])
        harness.wait_until(lambda: len(self.x.sim_ops("session_add_sync")) > 1, what="the twin's session")
        self.assertEqual(len(self.x.remote_windows()), 1, "the twin opens as a tab of the same window")
        window.activate()
        closes = len(self.x.sim_ops("session_close"))
        mark = self.x.tab_close_mark(window, over=(60, BAR_HEIGHT // 2))
        window.click(*mark)
        harness.wait_until(lambda: len(self.x.sim_ops("session_close")) > closes, what="the first tab to close")
        # The twin's tab slides into the first place; then it is drawn as the
        # first tab was, pixel for pixel.
        try:
            harness.wait_until(lambda: harness.images_differ(self.first_tab(window), tab) == 0,
                               what="the twin's tab drawn as the first one was")
        finally:
            self.x.save_screenshot("tab-alias", window.screenshot())


if __name__ == "__main__":
    harness.main()
