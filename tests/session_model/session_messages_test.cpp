// The session's message boxes through the real dispatcher: which dialog each
// box becomes, and with a hand-driven clock how retries, the restart wait and
// the waiting-for-image box reconnect; toasts; bad input.
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "core_sessions/session_test_support.h"
#include "desktop/session_notices.h"
#include "platform/app_window.h"
#include "support/session_dispatch_fixture.h"
#include "support/window_lookups.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

// A test injects an event with box() or dispatch(), which goes through the session's dispatcher,
// and then reads the outcome in two places: the dialogs under the session's page and the record of
// calls made to the core. Timed steps run on clock_, which moves when a test advances it, so a
// delay can be pinned to the millisecond. settleFor() and settleUntil() serve what waits on the
// event loop instead.
class SessionMessages : public SessionDispatchTest {
protected:
    // The boxes of the edition that shows them; the outgoing-only edition's
    // automatic reconnect takes connection errors instead.
    SessionMessages() : SessionDispatchTest(R"({"edition": {"outgoing_only": false}})") {}

    FFI &b() { return *bundle_; }
    // Looks the dialog up afresh at every call and gives null when none is shown. Call it again
    // after a step that may swap dialogs; a pointer kept from before that step may belong to a
    // dialog already gone.
    CustomAlertDialog *dialog() const { return shownDialog(page_.get()); }
    // Gives the labels in the order findChildren walks the object tree, which is the order the
    // expected lists are written in. Without a dialog the list is empty, so a box that never
    // appeared fails the comparison instead of crashing the test.
    QStringList buttons(CustomAlertDialog *d = nullptr) const {
        if (!d) d = dialog();
        QStringList out;
        if (!d) return out;
        for (auto *button : d->findChildren<QPushButton *>())
            if (button->isVisible()) out << button->text().section(QStringLiteral(" ("), 0, 0);
        return out;
    }
    // Matches by the start of the label, again because a suffix may follow it. Visibility is asked
    // of the dialog and not of the button, and null means that no shown dialog has such a label.
    QPushButton *button(const QString &label) const {
        for (auto *d : page_->findChildren<CustomAlertDialog *>())
            for (auto *button : d->findChildren<QPushButton *>())
                if (d->isVisible() && button->text().startsWith(label)) return button;
        return nullptr;
    }
};

// Rows are shown one at a time and checked for buttons, tag and one expected child. Rows that
// repeat a type cover what changes within it: "No permission" takes Retry away from
// elevation-error, and the retry field adds Reconnect to error.
TEST_F(SessionMessages, EachBoxBecomesItsDialog) {
    struct Case {
        const char *type, *title, *text;
        const char *tagSuffix; // "" for an automatic tag
        QStringList buttons;
        const char *child; // an object the dialog must hold, or ""
    };
    // Button order is part of the expectation: relay-hint and relay-hint2 hold the same three
    // labels and differ only in the places of Retry and Connect via relay.
    const Case cases[] = {
        {"input-password", "Password Required", "", "", {"Cancel", "OK"}, "connectionPasswordField"},
        {"re-input-password", "Password Error", "Wrong Password", "", {"Cancel", "Retry"}, "msgboxIcon"},
        {"input-2fa", "2FA", "enter-2fa-title", "", {"Cancel", "OK"}, "dialog2FaField"},
        {"terminal-admin-login", "", "", "", {"Cancel", "OK"}, "osUsernameField"},
        {"terminal-admin-login-password", "", "", "", {"Cancel", "OK"}, "connectionPasswordField"},
        {"wait-remote-accept-nook", "Prompt", "Waiting for the remote side to accept...", "", {"Cancel"}, ""},
        {"on-uac", "Prompt", "uac_tip", "-on-uac", {"Wait", "Request Elevation"}, ""},
        {"on-foreground-elevated", "Prompt", "uac_tip", "-on-foreground-elevated", {"Wait", "Request Elevation"}, ""},
        {"wait-uac", "", "", "-wait-uac", {"OK"}, ""},
        {"elevation-error",
         "Elevation Error",
         "Wrong user name or password",
         "-elevation-error",
         {"Cancel", "Retry"},
         ""},
        {"elevation-error", "Elevation Error", "No permission", "-elevation-error", {"Cancel"}, ""},
        {"relay-hint", "Connection Error", "timed out", "-relay-hint", {"Close", "Connect via relay", "Retry"}, ""},
        {"relay-hint2", "Connection Error", "timed out", "-relay-hint2", {"Close", "Retry", "Connect via relay"}, ""},
        {"success", "Successful", "Connected, waiting for image...", "-waiting-for-image", {"Cancel"}, ""},
        {"error", "Connection Error", "Connection reset by peer", "", {"Reconnect", "OK"}, ""},
        {"error", "Connection Error", "Connection reset by peer", "", {"OK"}, ""}, // without retry
    };
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.text);
        // The former row's dialog has to be gone first. Otherwise dialog() could still find it,
        // and the count of one tag below would not show that this row opened its own box.
        dialogsOf(b()).dismissAll();
        settleFor(20);
        // The retry field is derived from the expected buttons: a row that lists Reconnect is sent
        // with "true", the others with "". The last two rows are therefore equal in type, title
        // and text and differ in this field alone.
        const bool retry = QStringList(c.buttons).contains(QStringLiteral("Reconnect"));
        box(c.type, c.title, c.text, retry ? "true" : "");
        ASSERT_TRUE(settleUntil([&] { return dialog() != nullptr; }));
        EXPECT_EQ(buttons(), c.buttons);
        const QStringList tags = dialogsOf(b()).tags();
        // Has to be an ASSERT, because first() below must not be called on an empty list.
        ASSERT_EQ(tags.size(), 1) << tags.join(',').toStdString();
        // A fixed tag is the session id followed by the suffix, as in sid() + "-on-uac". For an
        // automatic tag the count above is the whole check.
        if (*c.tagSuffix) {
            EXPECT_EQ(tags.first(), sid() + QString::fromLatin1(c.tagSuffix));
        }
        if (*c.child) {
            EXPECT_NE(dialog()->findChild<QWidget *>(QString::fromLatin1(c.child)), nullptr) << c.child;
        }
        if (first) {
            auto *title = dialog()->findChild<QLabel *>(QStringLiteral("dialogTitle"));
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text(), QStringLiteral("Password Required"));
            first = false;
        }
    }
}

// The tip is recognised by the word "relay" in the body. None of the three texts contains that
// word, so it can come from nowhere but the tip. 10054 and 104 are the connection-reset codes of
// Windows and Linux, and those two must leave the tip out.
TEST_F(SessionMessages, TheRelayHintOmitsItsTipForAPeerReset) {
    for (const char *text : {"timed out", "os error 10054", "os error 104"}) {
        SCOPED_TRACE(text);
        box("relay-hint", "Connection Error", text);
        auto *body = dialog() ? dialog()->findChild<QLabel *>(QStringLiteral("dialogContentText")) : nullptr;
        ASSERT_NE(body, nullptr);
        const bool tip = body->text().contains(QStringLiteral("relay"));
        EXPECT_EQ(tip, std::string(text) == "timed out") << body->text().toStdString();
    }
    // Connect via relay reconnects with a forced relay at once.
    button(QStringLiteral("Connect via relay"))->click();
    // clock_ is not advanced here, so a reconnect that waited for a timer would not be counted
    // below.
    settleFor(30);
    const auto reconnects = loggedCalls("session_reconnect");
    ASSERT_EQ(reconnects.size(), 1u);
    EXPECT_EQ(reconnects.back()["forceRelay"], true);
    EXPECT_EQ(dialogsOf(b()).tags().size(), 1) << "\"Connecting...\" in its place";
}

TEST_F(SessionMessages, RetriesDoubleTheirDelayUntilABoxWithoutRetry) {
    // 1 s, 2 s, 4 s; a box without retry starts again at 1 s.
    int reconnects = 0;
    // The 0 is no delay: it selects the branch with a box that has no retry. The row after it
    // expects 1 s again, where an unbroken run would have gone on to 8 s.
    for (int delay : {1, 2, 4, 0, 1}) {
        SCOPED_TRACE(delay);
        if (delay == 0) {
            box("error", "Connection Error", "Refused");
            // A minute is far more than the 8 s that would have come next, so a retry scheduled by
            // mistake would show in the count.
            clock_->advance(60000);
            EXPECT_EQ(calls("session_reconnect"), reconnects) << "no retry without hasRetry";
            continue;
        }
        box("error", "Connection Error", "Connection reset by peer", "true");
        // Stops one millisecond short and then takes the last one alone. For the 4 s row nothing
        // may happen at 3999 ms and the reconnect must come at 4000 ms.
        clock_->advance(delay * 1000 - 1);
        EXPECT_EQ(calls("session_reconnect"), reconnects);
        clock_->advance(1);
        // The expected count goes up here and nowhere else, so the branch without retry compares
        // with the number reached so far: 1, 2 and 3 before it, 4 in the last row.
        EXPECT_EQ(calls("session_reconnect"), ++reconnects);
    }
    // The doubling stops at five minutes.
    for (int i = 0; i < 20; ++i) box("error", "Connection Error", "Connection reset by peer", "true");
    // The boxes above arrive without any movement of the clock, so the doubling hangs on the boxes
    // and not on retries that ran. The last row left the value at 2; it goes 4, 8, 16, 32, 64,
    // 128, 256, and the next doubling to 512 is held at 300. Twenty boxes are more than enough to
    // get there.
    EXPECT_EQ(b().ffiModel().retryDelaySeconds(), 300);
    // "peer_info" with displays ends the run too.
    dispatch(Json{{"name", "peer_info"},
                  {"current_display", "0"},
                  {"displays", R"([{"x":0,"y":0,"width":100,"height":80}])"},
                  {"features", "{}"}});
    EXPECT_EQ(b().ffiModel().retryDelaySeconds(), 1);
}

// The box starts a timed retry of 1 s, and the button is pressed before the clock has moved. Both
// ways lead to a reconnect, but only one may happen.
TEST_F(SessionMessages, ReconnectPressedDuringTheTimedRetryReconnectsOnce) {
    box("error", "Connection Error", "Connection reset by peer", "true");
    QPushButton *reconnect = button(QStringLiteral("Reconnect"));
    ASSERT_NE(reconnect, nullptr);
    reconnect->click();
    settleFor(30);
    EXPECT_EQ(calls("session_reconnect"), 1);
    // Ten seconds are well past the 1 s at which the timed retry would have fired.
    clock_->advance(10000);
    EXPECT_EQ(calls("session_reconnect"), 1) << "the timed retry was cancelled";
}

TEST_F(SessionMessages, AnOfflinePeerIsRetriedFiveTimesAfterItHadConnected) {
    // Before any peer information: shown at once without retry.
    box("error", "Connection Error", "Remote desktop is offline");
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("OK")});
    clock_->advance(60000);
    EXPECT_EQ(calls("session_reconnect"), 0);

    // Setting this one flag is enough to count as having connected; no peer_info has to be
    // dispatched.
    b().ffiModel().pi.infoReceived = true;
    int retries = 0;
    // The loop ends when the box no longer offers Reconnect. Retries come after 1, 3, 7, 15 and 31
    // s in total, so the fourth still lies within the 30 s and the fifth goes beyond them.
    for (;;) {
        box("error", "Connection Error", "Remote desktop is offline");
        if (!buttons().contains(QStringLiteral("Reconnect"))) break;
        // The box has already doubled the stored delay, so the retry now running uses half of it:
        // after the first box the value is 2, and 2 * 1000 / 2 gives 1000 ms.
        clock_->advance(b().ffiModel().retryDelaySeconds() * 1000 / 2); // the delay before its doubling
        ASSERT_EQ(calls("session_reconnect"), ++retries);
        // Keeps the test from looping forever if the box never stops offering Reconnect.
        ASSERT_LT(retries, 10);
    }
    EXPECT_EQ(retries, 5) << "after 1, 2, 4, 8 and 16 s the 30 s are over";
}

// A restarting box does two things: it asks the core at once and starts a wait of 5 s for a second
// reconnect. A further box during that wait must do neither.
TEST_F(SessionMessages, RestartingTwiceReconnectsOnceFiveSecondsAfterTheFirst) {
    box("restarting", "Restarting remote device", "remote_restarting_tip");
    EXPECT_EQ(calls("session_reconnect"), 1) << "the core is asked at once";
    EXPECT_TRUE(dialogsOf(b()).tags().isEmpty()) << "no box for the wait";
    clock_->advance(2000);
    box("restarting", "Restarting remote device", "remote_restarting_tip");
    EXPECT_EQ(calls("session_reconnect"), 1);
    // 2000 + 3000 ms is 5 s after the first box. Had the second box started the wait anew, the
    // reconnect would come at 7 s and the count would still be 1 here.
    clock_->advance(3000);
    EXPECT_EQ(calls("session_reconnect"), 2);
    EXPECT_EQ(dialogsOf(b()).tags().size(), 1) << "\"Connecting...\"";
    clock_->advance(20000);
    EXPECT_EQ(calls("session_reconnect"), 2);

    // The first frame (here: the wait's reset) cancels a pending wait.
    box("restarting", "Restarting remote device", "remote_restarting_tip");
    b().resetRestartReconnectState();
    // The box itself brought the count to 3 by asking the core at once. The reset must drop the
    // timed part, which would make it 4 within these ten seconds.
    clock_->advance(10000);
    EXPECT_EQ(calls("session_reconnect"), 3);
}

TEST_F(SessionMessages, TheWaitingBoxSendsOneEmptyOsPasswordUnlessTheRenderingSwitched) {
    box("success", "Successful", "Connected, waiting for image...");
    EXPECT_TRUE(b().ffiModel().waitingForImageDialogShown());
    EXPECT_EQ(calls("session_on_waiting_for_image_dialog_show"), 1);
    // The password is due 1500 ms after the box opens: nothing at 1499, one call a millisecond
    // later.
    clock_->advance(1499);
    EXPECT_EQ(calls("session_input_os_password"), 0);
    clock_->advance(1);
    const auto sent = loggedCalls("session_input_os_password");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["value"], "");
    // Shows that the timer fires once and does not repeat while the box stays open.
    clock_->advance(10000);
    EXPECT_EQ(calls("session_input_os_password"), 1);

    dispatch(Json{{"name", "use_texture_render"}, {"v", "N"}});
    // The switch leaves the same box under the same tag. The difference lies in the timer: 5 s
    // pass, more than three times the 1.5 s, and no second password goes out.
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-waiting-for-image")});
    clock_->advance(5000);
    EXPECT_EQ(calls("session_input_os_password"), 1) << "none after a switch of the rendering mode";

    // Cancel closes the session's tab; a picture already there opens no box.
    b().ffiModel().waitingForImage.set(false);
    // Removes the box from above, so that an empty tag list below means that no new one opened.
    dialogsOf(b()).dismissAll();
    box("success", "Successful", "Connected, waiting for image...");
    EXPECT_TRUE(dialogsOf(b()).tags().isEmpty());
}

// The event names the bare tag "on-uac", and the dialog closed is the one tagged with the session
// id and "-on-uac". The other box stays, and an unknown tag such as "x" closes nothing.
TEST_F(SessionMessages, CancelMsgBoxClosesOnlyItsOwnTag) {
    box("on-uac", "Prompt", "uac_tip");
    box("elevation-error", "Elevation Error", "Wrong user name or password");
    ASSERT_EQ(dialogsOf(b()).tags().size(), 2);
    dispatch(Json{{"name", "cancel_msgbox"}, {"tag", "on-uac"}});
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-elevation-error")});
    dispatch(Json{{"name", "cancel_msgbox"}, {"tag", "x"}});
    EXPECT_EQ(dialogsOf(b()).tags().size(), 1);
}

TEST_F(SessionMessages, TheElevationCycle) {
    // Blocked → Request Elevation → OK (ask the remote user) → waiting; while
    // it waits a further prompt of the peer shows nothing.
    box("on-uac", "Prompt", "uac_tip");
    auto *body = dialog()->findChild<QLabel *>(QStringLiteral("dialogContentText"));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->text().contains(QLatin1Char('\n')) && !body->text().contains(QStringLiteral("\n\n")))
        << "one line break before the tip for a type with \"uac\"";
    QTest::keyClick(dialog(), Qt::Key_Return); // Enter is Request Elevation
    // The Cancel button is asked for first on purpose. The blocked box has none, so finding it
    // means that the new dialog is shown, and dialog() can then be used without a null check.
    ASSERT_TRUE(settleUntil([&] {
        return button(QStringLiteral("Cancel")) && dialog()->findChild<QWidget *>(QStringLiteral("elevationAsk"));
    }));
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-request-elevation")});
    box("on-uac", "Prompt", "uac_tip");
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-request-elevation")});

    // Logon with an empty user name sends nothing.
    dialog()->findChild<QAbstractButton *>(QStringLiteral("elevationLogon"))->click();
    button(QStringLiteral("OK"))->click();
    settleFor(30);
    EXPECT_EQ(calls("session_elevate_with_logon"), 0);
    // The dialog stays open with an error at the user name field, so the user can correct the
    // entry or go back to the other choice.
    EXPECT_FALSE(dialog()->findChild<DialogTextField *>(QStringLiteral("elevationUsername"))->errorText().isEmpty());
    // Back to asking the remote user: OK elevates directly whatever was typed.
    dialog()->findChild<QAbstractButton *>(QStringLiteral("elevationAsk"))->click();
    button(QStringLiteral("OK"))->click();
    settleFor(30);
    EXPECT_EQ(calls("session_elevate_direct"), 1);
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-wait-uac")});
    QTest::keyClick(dialog(), Qt::Key_Return);
    settleFor(30);
    EXPECT_EQ(dialogsOf(b()).tags().size(), 1) << "Enter does nothing on the waiting dialog";
    box("on-foreground-elevated", "Prompt", "uac_tip");
    // A prompt let through would have a tag of its own and raise the count to 2.
    EXPECT_EQ(dialogsOf(b()).tags().size(), 1) << "not shown while waiting";
    button(QStringLiteral("OK"))->click();
    settleFor(30);
    // The same prompt that was held back a moment ago appears now, because OK ended the wait.
    box("on-foreground-elevated", "Prompt", "uac_tip");
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-on-foreground-elevated")});
    // Escape takes the waiting notice away, as its OK does.
    box("wait-uac", "Wait", "wait_accept_uac_tip");
    settleFor(30);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    settleFor(30);
    EXPECT_TRUE(dialogsOf(b()).tags().isEmpty()) << "Escape closes the waiting dialog";
    // The peer's error takes the place of the waiting notice.
    box("wait-uac", "Wait", "wait_accept_uac_tip");
    box("elevation-error", "Elevation Error", "Wrong user name or password");
    EXPECT_EQ(dialogsOf(b()).tags(), QStringList{sid() + QStringLiteral("-elevation-error")});

    // "No permission": no Retry button, but Enter still asks again.
    dialogsOf(b()).dismissAll();
    box("elevation-error", "Elevation Error", "No permission");
    QTest::keyClick(dialog(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil(
        [&] { return dialogsOf(b()).tags() == QStringList{sid() + QStringLiteral("-request-elevation")}; }));
}

// Text that cannot be decoded is logged and opens nothing, and an empty list opens nothing either.
// A real list gives a choice with its first entry selected.
TEST_F(SessionMessages, TheWindowsSessionsChoiceSendsTheChosenSid) {
    dispatch(Json{{"name", "set_multiple_windows_session"}, {"windows_sessions", "not json"}});
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(log_->contains(QStringLiteral("Failed to decode the Windows sessions")));
    dispatch(Json{{"name", "set_multiple_windows_session"}, {"windows_sessions", "[]"}});
    EXPECT_EQ(dialog(), nullptr);

    dispatch(Json{{"name", "set_multiple_windows_session"},
                  {"windows_sessions", R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP"}])"}});
    ASSERT_NE(dialog(), nullptr);
    // Cancel (and Escape) give the connection up; the session's window
    // test follows that road to the closed tab.
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Connect")}));
    auto *choice = dialog()->findChild<QComboBox *>(QStringLiteral("windowsSessions"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), QStringLiteral("Console"));
    EXPECT_EQ(loggedCalls("session_send_selected_session_id").size(), 0u) << "nothing sent before the choice";
    // The list shows names, but the sid of the entry goes to the core. Index 1 is "RDP" with sid
    // "2", so sending the index or the name by mistake would fail below.
    choice->setCurrentIndex(1);
    QTest::keyClick(dialog(), Qt::Key_Return); // Enter connects, as Connect does
    settleFor(30);
    const auto sent = loggedCalls("session_send_selected_session_id");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["sid"], "2");
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(SessionMessages, ToastsLastTheirTimeAndReplaceEachOther) {
    // The window has to be shown, because isVisible() is false for a child of a hidden window and
    // toasts() would then stay empty.
    app_->window().resize(640, 480);
    app_->window().show();
    // Counts visible toasts only, so one that is hidden but still in the object tree does not
    // matter.
    auto toasts = [&] {
        QList<QWidget *> out;
        for (auto *w : app_->window().findChildren<QWidget *>(QStringLiteral("toast")))
            if (w->isVisible()) out << w;
        return out;
    };
    dispatch(Json{{"name", "toast"}, {"type", "info"}, {"text", "Hello"}, {"dur_msec", "500"}});
    ASSERT_EQ(toasts().size(), 1);
    clock_->advance(499);
    EXPECT_EQ(toasts().size(), 1);
    clock_->advance(1);
    settleFor(20);
    EXPECT_EQ(toasts().size(), 0) << "half a second";

    // A bad duration is the default 2 s; a new text toast replaces the shown one.
    dispatch(Json{{"name", "toast"}, {"text", "One"}, {"dur_msec", "soon"}});
    dispatch(Json{{"name", "toast"}, {"type", "session-error"}, {"text", "Two"}});
    // Both events were sent at the same clock time without a pause, so a count of one means that
    // "Two" removed "One" rather than outlived it.
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_TRUE(toasts().first()->property("error").toBool()) << "red for an error type";
    clock_->advance(1999);
    EXPECT_EQ(toasts().size(), 1);
    clock_->advance(1);
    settleFor(20);
    EXPECT_EQ(toasts().size(), 0);

    // Empty text: the busy indicator, which a click takes away.
    dispatch(Json{{"name", "toast"}, {"text", ""}});
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_TRUE(toasts().first()->property("busy").toBool());
    QTest::mouseClick(toasts().first(), Qt::LeftButton);
    settleFor(20);
    EXPECT_EQ(toasts().size(), 0);

    // The busy indicator takes the place of a text toast, not a place over it.
    dispatch(Json{{"name", "toast"}, {"text", "Connected"}});
    dispatch(Json{{"name", "toast"}, {"text", ""}});
    settleFor(20);
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_TRUE(toasts().first()->property("busy").toBool());
}

TEST_F(SessionMessages, AMemberComputersPromptsWaitForTheMemberService) {
    // The member service knows this session: it was added with a launch token.
    const nlohmann::json grant{
        {"op", "grant"}, {"generation", "g"}, {"id", "peer"}, {"password", "pw"}, {"computer", 1}};
    // The grant is handed to the core as text behind a prefix, and the answer is a launch token.
    // Adding the session under the bundle's own id with that token is what ties the bundle to the
    // member service; an empty reply means that the add succeeded.
    const QString token =
        app_->core().mainGetCommonSync(QStringLiteral("brisel-orvo:") + QString::fromStdString(grant.dump()));
    ASSERT_TRUE(token.startsWith(QStringLiteral("orvo-launch:")));
    ASSERT_EQ(app_->core().sessionAddSync(b().sessionId(), QStringLiteral("peer"), false, false, false, false, false,
                                          QString(), false, token, false, std::nullopt),
              QString());
    box("input-password", "Password Required", "");
    settleFor(50);
    EXPECT_EQ(dialog()->findChild<QWidget *>(QStringLiteral("connectionPasswordField")), nullptr);
    EXPECT_NE(dialog()->findChild<QWidget *>(QStringLiteral("loadingBody")), nullptr) << "a wait, no prompt";

    // A refused password is recovered once: the automatic reconnect tries
    // again 10 s later; the next refusal stops it for the user to decide.
    box("re-input-password", "Password Error", "Wrong Password");
    // Held by reference, so the checks further down read the state as each later box and clock
    // step leaves it.
    ReconnectStatus &status = b().ffiModel().reconnectStatus();
    EXPECT_EQ(dialog(), nullptr) << "no prompt: the member service has the password";
    EXPECT_TRUE(status.active() && status.isAuto());
    EXPECT_EQ(status.message(), QStringLiteral("連線資料可能剛更新，10 秒後重新取得授權…"));
    clock_->advance(9999);
    EXPECT_EQ(calls("session_reconnect"), 0);
    clock_->advance(1);
    EXPECT_EQ(calls("session_reconnect"), 1);
    box("re-input-password", "Password Error", "Wrong Password");
    EXPECT_EQ(dialog(), nullptr);
    // The second refusal leaves the status up but no longer automatic: its message changes, and
    // the minute below brings no further reconnect.
    EXPECT_TRUE(status.active());
    EXPECT_FALSE(status.isAuto());
    EXPECT_EQ(status.message(), QStringLiteral("連線資料可能剛更新，請稍候再從「我的電腦」重試"));
    clock_->advance(60000);
    EXPECT_EQ(calls("session_reconnect"), 1);
    // While it waits for the user, further member prompts are swallowed.
    box("input-password", "Password Required", "");
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(SessionMessages, BadFieldsAndAClosedBundle) {
    // Absent fields read empty; "hasRetry" other than "true" gives no retry.
    dispatch(Json{{"name", "msgbox"}});
    // Even an event with nothing but its name opens a dialog; missing fields do not make it fail.
    ASSERT_NE(dialog(), nullptr);
    box("error", "Connection Error", "Connection reset by peer", "yes");
    clock_->advance(60000);
    EXPECT_EQ(calls("session_reconnect"), 0);
    // Clears the boxes of the first half, so that a null dialog() at the end speaks for the closed
    // session alone.
    dialogsOf(b()).dismissAll();
    settleFor(20);

    await(b().close(false));
    box("input-password", "Password Required", "");
    box("restarting", "Restarting remote device", "remote_restarting_tip");
    // Longer than the 5 s restart wait. The count of 0 below also covers the request that a
    // restarting box otherwise makes at once.
    clock_->advance(10000);
    EXPECT_EQ(dialog(), nullptr) << "a closed session shows nothing";
    EXPECT_EQ(calls("session_reconnect"), 0);
}

} // namespace
} // namespace velmora::testing
