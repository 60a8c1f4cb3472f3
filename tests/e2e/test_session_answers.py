"""How a remote window's boxes answer a user at the keyboard, in the dark
look: Tab walks the OS-account-and-password prompt field by field and Enter
then logs in; a wrong two-factor code is said in the prompt that comes back;
the Windows-session chooser takes Enter and Escape; the peer's elevation
error takes the place of the waiting box, so one Escape leaves no box."""

import json
import os

import harness

DISPLAYS = [{"x": 0, "y": 0, "width": 1280, "height": 720}]
CARD = (0x18, 0x19, 0x1E)      # a dialog's card in the dark look
ERROR_RED = (0xE0, 0x4F, 0x5F)  # the text of a field's or a prompt's error


def count(image, colour, box, tolerance):
    """How many pixels in box (l, t, r, b) show the colour."""
    px = image.load()
    l, t, r, b = box
    return sum(1 for y in range(t, b) for x in range(l, r) if harness.near(px[x, y], colour, tolerance))


def share(image, colour, box, tolerance):
    """The share of the pixels in box (l, t, r, b) that show the colour."""
    px = image.load()
    l, t, r, b = box
    hits = sum(1 for y in range(t, b, 2) for x in range(l, r, 2) if harness.near(px[x, y], colour, tolerance))
    return hits / max(1, ((r - l + 1) // 2) * ((b - t + 1) // 2))


class SessionAnswers(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.x.home, "local-options.json"), "w") as f:
            json.dump({"theme": "dark"}, f)
        self.proc = self.x.start_app()
        self.x.demo_peer()

    # ---- steps ---------------------------------------------------------

    def centre(self, window):
        _, _, w, h = window.geometry()
        return w // 2 - 120, h // 2 - 40, w // 2 + 120, h // 2 + 40

    def box_shown(self, window):
        """Whether a dialog's card covers the middle of the window."""
        return share(window.screenshot(), CARD, self.centre(window), 6) > 0.5

    def open(self, peer, asked_op):
        """Connects to the peer; answers its window once the core has asked
        what asked_op answers and the box for it is up."""
        self.x.add_sim_peer(peer)
        self.x.connect(peer["id"])
        window = self.x.wait_remote_window(peer["id"])
        harness.wait_until(lambda: self.box_shown(window), what=f"the box of {peer['id']}")
        window.activate()
        return window

    def prompt_up(self, window, asked):
        """Waits for the prompt after the asked ones before, until its field
        holds the keyboard (framed in the focus colour; the OK button's blue
        alone is no sign of it)."""
        harness.wait_until(lambda: self.prompts() > asked and self.box_shown(window), what="the prompt")
        harness.wait_until(lambda: self.x.field_has_keyboard(window), what="a field with the keyboard")

    def prompts(self):
        return len(self.x.core_ops("session_get_enable_trusted_devices", "session_get_remember"))

    # ---- cases ---------------------------------------------------------

    def test_tab_reaches_every_field_of_the_os_account_prompt_and_enter_logs_in(self):
        peer = {"id": "560000001", "password": "pw-one", "login_prompt": "terminal-admin-login-password",
                "os_user": "ann", "os_password": "os-one", "displays": DISPLAYS}
        window = self.open(peer, "session_get_remember")
        self.prompt_up(window, 0)
        # User name, OS password, the device's password: one Tab each.
        self.x.type_text("ann")
        self.x.key("Tab")
        self.x.type_text("os-one")
        self.x.key("Tab")
        self.x.type_text("pw-one")
        self.x.key("Return")
        logins = harness.wait_until(lambda: self.x.sim_ops("session_login"), what="Enter after Tab to log in")
        self.assertEqual(logins[-1]["args"].get("osUsername"), "ann", logins)
        # The peer takes the three only when each reached its own field.
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")
        self.assertEqual(len(self.x.sim_ops("session_login")), 1, "the first attempt was right")

    def test_a_wrong_two_factor_code_is_said_and_the_right_one_connects(self):
        peer = {"id": "560000002", "password": "", "login_prompt": "input-2fa", "two_factor_code": "975310",
                "displays": DISPLAYS}
        window = self.open(peer, "session_get_enable_trusted_devices")
        self.prompt_up(window, 0)
        l, t, r, b = self.centre(window)
        dialog = (l - 80, t - 160, r + 80, b + 120)
        self.assertLess(count(window.screenshot(), ERROR_RED, dialog, 30), 10, "the first prompt has nothing to say")
        self.x.type_text("111111")
        self.x.key("Return")
        harness.wait_until(lambda: self.x.sim_ops("session_send2fa"), what="the wrong code sent")
        self.prompt_up(window, 1)
        # "Wrong 2FA Code" above the field, in the error colour.
        harness.wait_until(lambda: count(window.screenshot(), ERROR_RED, dialog, 30) > 40,
                           what="the peer's answer in the prompt")
        self.x.save_screenshot("wrong-2fa-code")
        self.x.type_text("975310")
        self.x.key("Return")
        harness.wait_until(lambda: len(self.x.sim_ops("session_send2fa")) == 2, what="the right code sent")
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")

    def test_the_windows_session_chooser_takes_enter_and_escape(self):
        sessions = [{"sid": "4", "name": "Console"}, {"sid": "6", "name": "RDP"}]
        peer = {"id": "560000003", "password": "", "windows_sessions": sessions, "displays": DISPLAYS}
        window = self.open(peer, None)
        self.x.key("Escape")
        harness.wait_until(lambda: self.x.sim_ops("session_close"), what="Escape to give the connection up")
        harness.wait_until(lambda: not window.exists() or not self.x.remote_windows(), what="the tab to go")

        peer = dict(peer, id="560000004")
        window = self.open(peer, None)
        self.x.key("Return")
        chosen = harness.wait_until(lambda: self.x.sim_ops("session_send_selected_session_id"),
                                    what="Enter to connect")
        self.assertEqual(chosen[-1]["args"].get("sid"), "4", "the first session is chosen to start with")
        harness.wait_until(lambda: len(self.x.sim_ops("session_next_rgba")) > 3, what="the picture")

    def test_the_elevation_error_takes_the_place_of_the_waiting_box(self):
        peer = {"id": "560000005", "password": "", "uac": True, "displays": DISPLAYS}
        window = self.open(peer, None)
        wx, wy, w, h = window.geometry()
        l, t, r, b = self.centre(window)
        card = (wx + l, wy + t, wx + r, wy + b)

        def box_at_rest_over_the_picture():
            # The waiting-for-image box stands before the picture comes;
            # the blocked box only over it, once the peer has said so.
            x, y = wx + w // 20, wy + h * 2 // 5  # the grey bar at the picture's left
            if not self.box_shown(window) or max(self.x.screenshot((x, y, x + 1, y + 1)).getpixel((0, 0))[:3]) < 60:
                return None
            return self.x.screenshot(card).convert("RGB")
        blocked = harness.wait_steady(box_at_rest_over_the_picture, what="the blocked box at rest",
                                      same=lambda a, b: harness.images_differ(a, b) == 0)

        def standing(image):
            # A focus frame coming changes a little; another box in its
            # place changes much.
            return self.box_shown(window) and harness.images_differ(image, self.x.screenshot(card)) < 0.05

        # "Request Elevation" on the blocked box. A Return that comes before
        # the box holds the keyboard misses it, so Return is pressed again
        # for as long as the blocked box stands. Each box is known by its
        # card at rest: a screenshot taken while the picture or a box is
        # still coming would stand for neither.
        harness.retry_until(lambda: standing(blocked) and self.x.key("Return"),
                            lambda: self.box_shown(window) and not standing(blocked), what="the request box")
        request = self.x.still_screenshot(card, what="the request box at rest")
        self.assertGreater(harness.images_differ(blocked, request), 0.05, "the request box stands in its place")
        # OK: ask the remote user.
        harness.retry_until(lambda: standing(request) and self.x.key("Return"),
                            lambda: self.x.sim_ops("session_elevate_direct"), what="the elevation asked")
        # The peer refuses at once: its error, marked by its red sign, stands
        # alone, so one Escape leaves the picture free. Until the refusal
        # arrives the request or the waiting box is up, and Escape would take
        # that one away instead.
        l, t, r, b = self.centre(window)
        dialog = (l - 80, t - 160, r + 80, b + 120)
        harness.wait_until(lambda: self.box_shown(window) and count(window.screenshot(), ERROR_RED, dialog, 30) > 200,
                           what="the peer's error")
        self.x.key("Escape")
        harness.wait_until(lambda: not self.box_shown(window), what="no box left after one Escape")


if __name__ == "__main__":
    harness.main()
