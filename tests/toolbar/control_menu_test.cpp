// The toolbar's control menu on real remote tabs against the stand-in core:
// which actions it offers for the session, and what they do to the peer.
#include "desktop/session_notices.h"
#include "toolbar/menu_rows.h"
#include "toolbar/toolbar_fixture.h"

#include "common/shared_state.h"
#include "common/widgets/dialog_frame.h"
#include "desktop/toolbar/control_entries.h"
#include "desktop/toolbar/control_menu.h"
#include "models/registry_tags.h"
#include "platform/async_util.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/operation_log.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>

namespace velmora::testing {
namespace {

using toolbar::ControlMenu;

// Drives one remote page, page_, in two ways: entries() asks the entry builder directly and needs
// no open menu, while press() opens the real menu and clicks a row. All helpers that read the
// session go through page_, so a test has to call openPage() first.
class ControlMenuTest : public ToolbarSessionTest {
protected:
    void SetUp() override {
        ToolbarSessionTest::SetUp();
        // Cleared after the base SetUp, so calls logged while the fixture was being set up do not
        // count. The tests compare exact numbers of logged calls and rely on starting from zero.
        velmora_sim_clear_operation_log();
    }
    ControlMenu *button() { return page_->toolbar()->bar()->findChild<ControlMenu *>(QStringLiteral("controlMenu")); }
    // Returns null when the toolbar has no control button. The result of the wait is not checked
    // here, so the menu may also be null or hidden after a timeout; callers test the pointer
    // before they use it.
    ToolbarMenu *openMenu() {
        ControlMenu *b = button();
        if (!b) return nullptr;
        // A menu left open by an earlier step is closed first and given 20 ms to go, so the press
        // below meets a closed button and the caller gets a menu opened for the session's present
        // state.
        if (b->openMenu()) b->openMenu()->close();
        settleFor(20);
        QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        settleUntil([&] { return b->openMenu() && b->openMenu()->isVisible(); });
        return b->openMenu();
    }
    FFI &ffi() { return page_->ffi(); }
    QString tr(const char *key) { return toolbar::entryText(ffi(), QString::fromUtf8(key)); }
    // The entries' labels as the menu builds them; "-" for a divider.
    QStringList entries() {
        // Builds the list anew on each call, so calling it before and after a state change shows
        // how the labels follow that change.
        QStringList out;
        for (const auto &e : toolbar::toolbarControls(page_, page_->ffi().id(), ffi()))
            out << (e.divider ? QStringLiteral("-") : e.label);
        return out;
    }
    // Turns a table of translation keys into the texts entries() returns. The divider mark "-" is
    // not a key and is passed through untranslated.
    QStringList trAll(const std::vector<const char *> &keys) {
        QStringList out;
        for (const char *k : keys) out << (QString::fromUtf8(k) == QLatin1String("-") ? QStringLiteral("-") : tr(k));
        return out;
    }
    // Runs the entry's action as a click on its row in the open menu does.
    void press(const QString &label) {
        // The ASSERTs return from press() only, not from the test that called it. A missing row is
        // reported with the labels that were there, and the caller then goes on to its own checks.
        ToolbarMenu *menu = openMenu();
        ASSERT_NE(menu, nullptr);
        // The vector has to stay alive until the click, because find() returns a pointer into it
        // and not a copy of the row.
        const auto rows = rowsOf(menu);
        const Row *row = find(rows, label);
        ASSERT_NE(row, nullptr) << label.toStdString() << " in " << labels(rows).join(", ").toStdString();
        click(row->widget);
        // Gives the action a short time to begin. It does not promise that the action has
        // finished, so tests wait for the logged call or the dialog they expect.
        settleFor(50);
    }
    CustomAlertDialog *openDialog() {
        CustomAlertDialog *found = nullptr;
        // Polls until a visible dialog exists under the page. The result is reset on each poll so
        // that a dialog seen earlier and destroyed since is not returned; with several visible,
        // the last one in child order wins, and a timeout gives null.
        settleUntil([&] {
            found = nullptr;
            for (auto *d : page_->findChildren<CustomAlertDialog *>())
                if (d->isVisible()) found = d;
            return found != nullptr;
        });
        return found;
    }
    // Matches the translated text, so the argument is a translation key such as "OK" or "Cancel".
    // Returns null when no button of the dialog carries that text.
    QPushButton *buttonOf(QWidget *dialog, const char *key) {
        for (auto *b : dialog->findChildren<QPushButton *>())
            if (b->text() == tr(key)) return b;
        return nullptr;
    }
};

// ---------------------------------------------------------------- the table

TEST_F(ControlMenuTest, EntriesFollowPeerPermissionsAndSession) {
    // One peer and the menu it must produce. The expected column holds translation keys in display
    // order with "-" for the divider, so both a missing entry and a wrong order fail the
    // comparison.
    struct Case {
        const char *name;
        nlohmann::json peer;
        bool viewOnly;
        std::vector<const char *> expected;
    };
    // Each row differs from a plain peer in one respect. With sas_enabled the Windows peer loses
    // "Request Elevation" and gains "Insert Ctrl + Alt + Del" just after the divider. Without
    // keyboard permission it loses six entries: elevation, OS password, clipboard keystrokes,
    // lock, block input and switch sides.
    const std::vector<Case> cases = {
        {"windows",
         {{"platform", "Windows"}},
         false,
         {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal",
          "TCP tunneling", "Note", "-", "Restart remote device", "Insert Lock", "Block user input", "Switch Sides",
          "Refresh", "Take screenshot"}},
        {"windows with SAS: Ctrl+Alt+Del, no elevation",
         {{"platform", "Windows"}, {"sas_enabled", true}},
         false,
         {"OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal", "TCP tunneling",
          "Note", "-", "Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Block user input",
          "Switch Sides", "Refresh", "Take screenshot"}},
        {"mac: neither elevation nor Ctrl+Alt+Del",
         {{"platform", "Mac OS"}},
         false,
         {"OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal", "TCP tunneling",
          "Note", "-", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh", "Take screenshot"}},
        {"linux: Ctrl+Alt+Del without SAS",
         {{"platform", "Linux"}},
         false,
         {"OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal", "TCP tunneling",
          "Note", "-", "Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh",
          "Take screenshot"}},
        {"android: no keystrokes, restart or switch",
         {{"platform", "Android"}},
         false,
         {"OS Password", "Transfer file", "View camera", "Terminal", "TCP tunneling", "Note", "-", "Insert Lock",
          "Refresh", "Take screenshot"}},
        {"view-only keeps OS password and keystrokes, drops key commands",
         {{"platform", "Linux"}},
         true,
         {"OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal", "TCP tunneling",
          "Note", "-", "Restart remote device", "Switch Sides", "Refresh", "Take screenshot"}},
        {"no keyboard permission",
         {{"platform", "Windows"}, {"permissions", {{"keyboard", false}}}},
         false,
         {"Transfer file", "View camera", "Terminal", "TCP tunneling", "Note", "-", "Restart remote device", "Refresh",
          "Take screenshot"}},
        {"restart and block input refused",
         {{"platform", "Windows"}, {"permissions", {{"restart", false}, {"block_input", false}}}},
         false,
         {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal",
          "TCP tunneling", "Note", "-", "Insert Lock", "Switch Sides", "Refresh", "Take screenshot"}},
        {"a peer older than 1.2.0 cannot switch sides",
         {{"platform", "Mac OS"}, {"version", "1.1.9"}},
         false,
         {"OS Password", "Send clipboard keystrokes", "Transfer file", "View camera", "Terminal", "TCP tunneling",
          "Note", "-", "Restart remote device", "Insert Lock", "Refresh", "Take screenshot"}},
    };
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = peer(c.peer);
        ASSERT_NE(openPage(id), nullptr);
        // View-only is set on the model of the open page, so this has to come after openPage().
        // The entries are built further down and pick up the change.
        if (c.viewOnly) ffi().ffiModel().setViewOnly(id, true);
        QStringList expected = trAll(c.expected);
        // The builder appends " (beta)" to the translated terminal label. It is added here after
        // translation because the combined text is not itself the key used in the table.
        for (auto &e : expected)
            if (e == tr("Terminal")) e += QStringLiteral(" (beta)");
        EXPECT_EQ(entries(), expected);
        // Each pass closes its own session, so the next peer starts with a page and permissions of
        // its own.
        closeSession(id);
    }
    // Takes the override away again. The outgoing-only test sets no config and depends on the
    // default being back in place.
    velmora_sim_set_core_config("{}");
}

// Uses the same Mac peer as the table but leaves the core's default config alone. Compared with
// that row, five entries go: camera, terminal, tunneling, note and switch sides. The divider
// stays, since entries remain on both sides of it.
TEST_F(ControlMenuTest, AnOutgoingOnlyClientOffersNoFurtherSessionsNoteOrSwitch) {
    const QString id = peer({{"platform", "Mac OS"}});
    ASSERT_NE(openPage(id), nullptr);
    EXPECT_EQ(entries(), trAll({"OS Password", "Send clipboard keystrokes", "Transfer file", "-",
                                "Restart remote device", "Insert Lock", "Refresh", "Take screenshot"}));
}

TEST_F(ControlMenuTest, TheMenuShowsTheEntriesWithTheDividerAndThePasswordEditIcon) {
    ASSERT_NE(openPage(peer({{"platform", "Mac OS"}})), nullptr);
    ToolbarMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const auto rows = rowsOf(menu);
    // "OS Password" can only be expected first because the peer is a Mac. On a Windows peer
    // without SAS, "Request Elevation" would stand above it and the front row used below would be
    // another entry.
    EXPECT_EQ(labels(rows).first(), tr("OS Password"));
    EXPECT_EQ(menu->findChildren<toolbar::MenuDivider *>().size(), 1);
    auto *os = dynamic_cast<toolbar::MenuButton *>(rows.front().widget);
    ASSERT_NE(os, nullptr);
    EXPECT_NE(os->trailingIcon(), nullptr) << "the OS password entry carries its edit icon";
    EXPECT_EQ(button()->toolTip(), tr("Control Actions"));
}

// ---------------------------------------------------------------- key commands

TEST_F(ControlMenuTest, LockAndCtrlAltDelReachThePeerScreen) {
    // A Linux peer offers both key commands at once: the lock, and Ctrl+Alt+Del without needing
    // sas_enabled.
    const QString id = peer({{"platform", "Linux"}});
    ASSERT_NE(openPage(id), nullptr);
    press(tr("Insert Lock"));
    press(tr("Insert Ctrl + Alt + Del"));
    // Waits for the later of the two commands before the screen is read. Its keys field keeps them
    // in order of arrival, so the comparison below also proves that the lock came first and that
    // neither was sent twice.
    settleUntil([&] { return loggedCalls("session_ctrl_alt_del").size() == 1; });
    // The core knows the session by its id without braces. The byte array is a named variable so
    // that the pointer from constData() stays valid during the call.
    const QByteArray sid = ffi().sessionId().toString(QUuid::WithoutBraces).toUtf8();
    const auto screen = nlohmann::json::parse(simText(velmora_sim_session_screen(sid.constData())));
    EXPECT_EQ(screen.value("keys", std::string()), "<LOCK><CTRL+ALT+DEL>") << screen.dump();
}

// ---------------------------------------------------------------- clipboard keystrokes

TEST_F(ControlMenuTest, ClipboardKeystrokesTypeTheClipboardAndNothingWhenEmpty) {
    ASSERT_NE(openPage(peer({{"platform", "Windows"}})), nullptr);
    // The clipboard belongs to the whole application and may still hold text from another test, so
    // it is emptied explicitly.
    QGuiApplication::clipboard()->setText(QString());
    press(tr("Send clipboard keystrokes"));
    // Nothing is expected to happen, so there is no condition to wait for; the fixed pause gives
    // an unwanted call time to show up.
    settleFor(100);
    EXPECT_TRUE(loggedCalls("session_input_string").empty()) << "an empty clipboard types nothing";
    EXPECT_TRUE(dialogsOf(ffi()).tags().isEmpty()) << "and shows nothing";

    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    press(tr("Send clipboard keystrokes"));
    settleUntil([&] { return !loggedCalls("session_input_string").empty(); });
    // The count covers both presses: had the empty clipboard sent anything, there would be two
    // calls here and not one.
    ASSERT_EQ(loggedCalls("session_input_string").size(), 1u);
    EXPECT_EQ(loggedCalls("session_input_string").front()["value"], "hello");
}

// A Linux peer that reports is_wayland makes the keystroke entry ask for consent before it types.
// Consent is kept in two places that the tests check separately: a mark for the running
// connection, and the peer option allow-wayland-keyboard, which is written when "remember" is
// ticked.
class WaylandConsentTest : public ControlMenuTest {
protected:
    void SetUp() override {
        ControlMenuTest::SetUp();
        id_ = peer({{"platform", "Linux"}, {"platform_additions", {{"is_wayland", true}}}});
        ASSERT_NE(openPage(id_), nullptr);
        QGuiApplication::clipboard()->setText(QStringLiteral("typed"));
    }
    QString sid() { return ffi().sessionId().toString(QUuid::WithoutBraces); }
    // Counts from the clearing in SetUp and is not reset between steps, so the number grows within
    // a test: 0 after Cancel, 1 after OK, 2 after the next use.
    size_t typed() { return loggedCalls("session_input_string").size(); }
    QString id_;
};

TEST_F(WaylandConsentTest, CancelTypesNothingAndOkTypesAndRemembersTheSession) {
    press(tr("Send clipboard keystrokes"));
    CustomAlertDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    click(buttonOf(dialog, "Cancel"));
    settleFor(100);
    EXPECT_EQ(typed(), 0u) << "Cancel types nothing";
    EXPECT_FALSE(toolbar::isWaylandKeyboardPromptSuppressedForConnection(page_->ffi().instance(), sid()));
    // The reset entry is offered only once there is a consent to take back, so after Cancel it
    // must still be missing.
    EXPECT_FALSE(entries().contains(tr("wayland-keyboard-input-reset-choice-tip")));

    // Cancel left no mark, so the same entry has to ask a second time.
    press(tr("Send clipboard keystrokes"));
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    click(buttonOf(dialog, "OK"));
    // The dialog closes first; the typing reaches the core a moment later.
    settleUntil([&] { return dialogsOf(ffi()).tags().isEmpty() && typed() >= 1; });
    EXPECT_TRUE(dialogsOf(ffi()).tags().isEmpty());
    EXPECT_EQ(typed(), 1u) << "OK types the clipboard";
    EXPECT_TRUE(toolbar::isWaylandKeyboardPromptSuppressedForConnection(page_->ffi().instance(), sid()));
    EXPECT_TRUE(entries().contains(tr("wayland-keyboard-input-reset-choice-tip")));
    EXPECT_TRUE(core().mainGetPeerOptionSync(id_, QStringLiteral("allow-wayland-keyboard")).isEmpty())
        << "without remember nothing lasts beyond the session";

    // With the connection marked, the entry goes straight to typing. The count moves from 1 to 2
    // with no dialog in between.
    press(tr("Send clipboard keystrokes"));
    settleUntil([&] { return typed() == 2; });
    EXPECT_TRUE(dialogsOf(ffi()).tags().isEmpty()) << "the next use types at once";

    // The window's instance and the session id are fetched while the page exists, because ffi()
    // and sid() both go through page_ and cannot be used after closeSession().
    AppInstance &app = page_->ffi().instance();
    const QString session = sid();
    closeSession(id_);
    EXPECT_FALSE(toolbar::isWaylandKeyboardPromptSuppressedForConnection(app, session))
        << "the consent ends with the session page";
}

TEST_F(WaylandConsentTest, RememberStoresYesAndTheResetEntryClearsIt) {
    press(tr("Send clipboard keystrokes"));
    CustomAlertDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto *remember = dialog->findChild<QCheckBox *>(QStringLiteral("waylandRemember"));
    ASSERT_NE(remember, nullptr);
    remember->setChecked(true);
    click(buttonOf(dialog, "OK"));
    // The typing and the stored option are awaited one by one, since OK causes both and they need
    // not arrive together.
    settleUntil([&] { return typed() == 1; });
    settleUntil([&] { return core().mainGetPeerOptionSync(id_, QStringLiteral("allow-wayland-keyboard")) == "Y"; });
    EXPECT_EQ(core().mainGetPeerOptionSync(id_, QStringLiteral("allow-wayland-keyboard")), QStringLiteral("Y"));

    // Taking the choice back has to undo both forms of consent: the stored "Y" becomes empty and
    // the mark for this connection goes too. If either stayed, the next use would type without
    // asking.
    press(tr("wayland-keyboard-input-reset-choice-tip"));
    settleUntil([&] { return core().mainGetPeerOptionSync(id_, QStringLiteral("allow-wayland-keyboard")).isEmpty(); });
    EXPECT_TRUE(core().mainGetPeerOptionSync(id_, QStringLiteral("allow-wayland-keyboard")).isEmpty());
    EXPECT_FALSE(toolbar::isWaylandKeyboardPromptSuppressedForConnection(page_->ffi().instance(), sid()));
    // Looks under the window and not the page, and compares the text property as well as the
    // object name, so that an unrelated toast does not pass for the confirmation.
    auto toasted = [&] {
        for (auto *t : page_->window()->findChildren<QWidget *>(QStringLiteral("toast")))
            if (t->property("text").toString() == tr("Successful")) return true;
        return false;
    };
    settleUntil(toasted);
    EXPECT_TRUE(toasted()) << "the reset says it worked";
}

TEST_F(WaylandConsentTest, AFailingSendKeepsTheDialogOpenAndDisablesNothingAfterwards) {
    LogCapture log;
    // Captured by reference, so one callback fails on the first OK and succeeds on the second.
    // Because the lambda is a coroutine, the exception is held in its task and appears where the
    // dialog awaits it, not in the call that creates the task.
    bool fail = true;
    toolbar::showWaylandKeyboardInputWarningDialog(sid(), ffi(), id_, [&fail]() -> QCoro::Task<void> {
        if (fail) throw std::runtime_error("portal refused");
        co_return;
    });
    CustomAlertDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    click(buttonOf(dialog, "OK"));
    settleUntil([&] { return log.contains("Failed to enable Wayland keyboard input consent: portal refused"); });
    EXPECT_TRUE(log.contains("Failed to enable Wayland keyboard input consent: portal refused"));
    // The dialog is looked up again instead of trusting the old pointer, which would dangle if the
    // failure had closed and deleted it.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr) << "the dialog stays open";
    EXPECT_TRUE(buttonOf(dialog, "OK")->isEnabled()) << "and can be tried again";
    EXPECT_FALSE(toolbar::isWaylandKeyboardPromptSuppressedForConnection(page_->ffi().instance(), sid()));
    fail = false;
    click(buttonOf(dialog, "OK"));
    // The connection is marked only after the callback has completed without an exception, which
    // is why the same check was false after the first attempt.
    settleUntil(
        [&] { return toolbar::isWaylandKeyboardPromptSuppressedForConnection(page_->ffi().instance(), sid()); });
    EXPECT_TRUE(toolbar::isWaylandKeyboardPromptSuppressedForConnection(page_->ffi().instance(), sid()));
}

TEST_F(WaylandConsentTest, WhileSubmittingEveryControlIsDisabled) {
    bool release = false;
    // The callback yields to the event loop on each turn until it is released. The submission
    // stays in flight while the dialog keeps handling events, so its disabled state and the Esc
    // key can be tried.
    toolbar::showWaylandKeyboardInputWarningDialog(sid(), ffi(), id_, [&release]() -> QCoro::Task<void> {
        while (!release) co_await nextTurn();
    });
    CustomAlertDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    click(buttonOf(dialog, "OK"));
    settleFor(50);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(buttonOf(dialog, "OK")->isEnabled());
    EXPECT_FALSE(buttonOf(dialog, "Cancel")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QCheckBox *>(QStringLiteral("waylandRemember"))->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("waylandWhyLink"))->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    settleFor(50);
    EXPECT_NE(openDialog(), nullptr) << "Esc does nothing while submitting";
    // Has to be set before the test returns: the waiting coroutine reads this local by reference,
    // and the dialog closes only when the callback ends.
    release = true;
    settleUntil([&] { return dialogsOf(ffi()).tags().isEmpty(); });
    EXPECT_TRUE(dialogsOf(ffi()).tags().isEmpty());
}

// ---------------------------------------------------------------- OS password

TEST_F(ControlMenuTest, OsPasswordTypesAStoredPasswordOrAsksForOne) {
    ASSERT_NE(openPage(peer({{"platform", "Windows"}})), nullptr);
    press(tr("OS Password"));
    CustomAlertDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr) << "none stored: the dialog asks for one";
    EXPECT_TRUE(loggedCalls("session_input_os_password").empty());
    // Removes the dialog of the first press, so that the final check for an empty dialog list
    // speaks only about the second press.
    dialogsOf(ffi()).dismissAll();
    settleFor(50);

    // Awaited, because the entry decides between typing and asking by whether this option is
    // filled at the moment it is pressed.
    awaitDone(core().sessionPeerOption(ffi().sessionId(), QStringLiteral("os-password"), QStringLiteral("s3cret")));
    press(tr("OS Password"));
    settleUntil([&] { return !loggedCalls("session_input_os_password").empty(); });
    EXPECT_EQ(loggedCalls("session_input_os_password").size(), 1u) << "a stored password is typed";
    EXPECT_TRUE(dialogsOf(ffi()).tags().isEmpty()) << "without a dialog";
}

TEST_F(ControlMenuTest, TheEditIconOpensTheDialogAndTheEntryThenOnlyClearsTheFlag) {
    ASSERT_NE(openPage(peer({{"platform", "Windows"}})), nullptr);
    // A password is stored on purpose: without the editing flag the entry would type it, so the
    // empty log further down shows that the flag held it back.
    awaitDone(core().sessionPeerOption(ffi().sessionId(), QStringLiteral("os-password"), QStringLiteral("s3cret")));
    AppInstance &app = ffi().instance();
    toolbar::handleOsPasswordEditIcon(ffi());
    EXPECT_TRUE(toolbar::osPasswordEditing(app));
    ASSERT_NE(openDialog(), nullptr) << "the edit dialog";
    // While the flag is set, the action uses itself up on clearing it. A later press would find
    // the flag off and type the stored password as usual.
    toolbar::handleOsPasswordAction(ffi());
    settleFor(100);
    EXPECT_FALSE(toolbar::osPasswordEditing(app)) << "the entry cleared the flag";
    EXPECT_TRUE(loggedCalls("session_input_os_password").empty()) << "and typed nothing";

    toolbar::handleOsPasswordEditIcon(ffi());
    CustomAlertDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    click(buttonOf(dialog, "Cancel"));
    settleFor(50);
    EXPECT_FALSE(toolbar::osPasswordEditing(app)) << "closing the dialog clears the flag";
}

// ---------------------------------------------------------------- block input, screenshot

TEST_F(ControlMenuTest, BlockInputSendsTheOptionAndTheLabelFollowsTheState) {
    const QString id = peer({{"platform", "Windows"}});
    ASSERT_NE(openPage(id), nullptr);
    press(tr("Block user input"));
    settleUntil([&] { return !loggedCalls("session_toggle_option").empty(); });
    EXPECT_EQ(loggedCalls("session_toggle_option").back()["value"], "block-input");
    // The list is built again here, and its label has changed from "Block user input" to "Unblock
    // user input". The second press therefore has to look for the new label.
    EXPECT_TRUE(entries().contains(tr("Unblock user input")));
    press(tr("Unblock user input"));
    settleUntil([&] { return loggedCalls("session_toggle_option").size() == 2; });
    // Both directions go through the same core call and differ only in the value, so the last call
    // is compared and not just the number of calls.
    EXPECT_EQ(loggedCalls("session_toggle_option").back()["value"], "unblock-input");
}

TEST_F(ControlMenuTest, AScreenshotIsPendingFor30SecondsOnTheSessionClock) {
    ASSERT_NE(openPage(peer({{"platform", "Windows"}})), nullptr);
    auto clock = std::make_shared<FakeClock>();
    // The fake clock is handed over before the press, so that the wait for the result is timed by
    // it. Real time spent settling then does not count towards the 30 seconds.
    ffi().ffiModel().setClock(clock);
    // The result never comes in this case: only the clock ends the wait.
    velmora_sim_script_reply("session_take_screenshot", "[0, null]");
    press(tr("Take screenshot"));
    settleUntil([&] { return !loggedCalls("session_take_screenshot").empty(); });
    ToolbarMenu *menu = openMenu();
    const auto rows = rowsOf(menu); // kept: the row found points into it
    const Row *pending = find(rows, tr("Taking screenshot") + QStringLiteral(" ..."));
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->enabled);
    // Tests both sides of the limit: at 29999 ms the entry is still pending, and one more
    // millisecond makes 30000 and brings the usual label back.
    clock->advance(29999);
    settleFor(20);
    EXPECT_TRUE(entries().contains(tr("Taking screenshot") + QStringLiteral(" ...")));
    clock->advance(1);
    settleFor(20);
    EXPECT_TRUE(entries().contains(tr("Take screenshot")));
}

TEST_F(ControlMenuTest, AScreenshotOfAllDisplaysShowsTheBoxAndAsksNothing) {
    ASSERT_NE(openPage(peer({{"platform", "Windows"}})), nullptr);
    // Written straight into the model, without asking the peer, so that the entry finds the
    // all-displays value as the current display.
    ffi().ffiModel().pi.currentDisplay = kAllDisplayValue;
    press(tr("Take screenshot"));
    settleUntil([&] { return !dialogsOf(ffi()).tags().isEmpty(); });
    EXPECT_FALSE(dialogsOf(ffi()).tags().isEmpty()) << "the box says why";
    EXPECT_TRUE(loggedCalls("session_take_screenshot").empty());
    // No timer means that no wait was begun; otherwise the entry would show as pending for a
    // request that was not sent.
    EXPECT_EQ(ffi().ffiModel().screenshotTimer, nullptr);
}

} // namespace
} // namespace velmora::testing
