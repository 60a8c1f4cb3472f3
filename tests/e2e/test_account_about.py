#!/usr/bin/python3
"""The Account and About settings tabs as a user takes them: Login on the
demo account server turns the button into "Logout (…)" with the user's line
below it, and signing out takes the line away; About's copy button puts the
support report on the clipboard."""

import harness
from settings_steps import SettingsSteps

ACCOUNT_ROW = (75, 267)
ABOUT_ROW = (75, 309)
ACCOUNT_BUTTON = (266, 141)
USER_LINE = (600, 200)  # right of the texts, inside the user line's box
LEFT_EDGE = 227  # the outlines of the panel and of the copy button
PANEL_BOTTOM = 430  # below the panel, whatever its height

ACCOUNTS = {"accounts": [{"name": "ann01", "password": "Ann-Secret-1", "display_name": "Ann",
                          "email": "ann@example.test"}]}


class AccountAndAbout(SettingsSteps, harness.VelmoraTestCase):
    def user_line_shown(self):
        # The user line's raised tone differs from the page's white.
        return max(self.pixel(USER_LINE)) < 252

    def test_login_shows_the_account_and_logout_takes_it_away(self):
        account = self.start_demo_accounts(ACCOUNTS)
        self.x.box_edition()
        self.x.start_app(env={"VELMORA_API_SERVER": account})
        self.window = self.x.main_window
        self.open_tab(ACCOUNT_ROW)
        self.assertFalse(self.user_line_shown())
        self.window.click(*ACCOUNT_BUTTON)
        harness.wait_until(self.dialog_open, what="the sign-in dialog")
        self.x.type_text("ann01")
        self.x.key("Tab")
        self.x.type_text("Ann-Secret-1")
        self.x.key("Return")
        harness.wait_until(lambda: not self.dialog_open(), what="the sign-in to end")
        harness.wait_until(self.user_line_shown, what="the user line")
        self.assertIn("ann01", self.x.local_options().get("user_info", ""))
        self.x.save_screenshot("account-signed-in", self.window.screenshot())

        self.window.click(*ACCOUNT_BUTTON)
        harness.wait_until(self.dialog_open, what="the sign-out question")
        self.x.key("Return")
        harness.wait_until(lambda: not self.user_line_shown(), what="the user line gone")
        harness.wait_until(lambda: not self.x.local_options().get("access_token"), what="signed out")

    def test_about_copies_the_support_report(self):
        self.x.box_edition()
        self.x.start_app()
        self.window = self.x.main_window
        self.x.set_selection("nothing yet")
        self.open_tab(ABOUT_ROW)
        # The body waits for the core's build date; the button's outline shows then.
        button = harness.wait_until(self.copy_button, what="the copy button's outline")
        self.x.save_screenshot("about", self.window.screenshot())
        self.window.click(*button)

        def copied():
            text = self.x.selection("clipboard")
            return text if text.startswith("Brisel 基本診斷資訊\n") else None

        report = harness.wait_until(copied, what="the report on the clipboard")
        self.assertIn("應用程式：BriselTarrow（Linux 控制端）", report)
        self.assertIn("\n系統資訊讀取：", report)
        self.assertTrue(report.endswith("不會自動上傳。"))

    def copy_button(self):
        """The copy button's middle: the only tall grey run of the content's
        left edge below the panel (the panel's own edge is rounded and ends
        above it)."""
        shot = self.window.screenshot().convert("RGB")
        runs, run = [], []
        for y in range(PANEL_BOTTOM, shot.size[1]):
            if max(shot.getpixel((LEFT_EDGE, y))) < 200:
                run.append(y)
                continue
            if len(run) >= 20:
                runs.append(run)
            run = []
        if len(runs) != 1:
            return None
        return LEFT_EDGE + 60, (runs[0][0] + runs[0][-1]) // 2


if __name__ == "__main__":
    harness.main()
