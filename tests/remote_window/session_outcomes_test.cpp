// Connection outcomes in a real remote window against simulated peers that
// play them: each box the core raises leads on to the picture or closes the
// tab, none leaves the user stuck.
#include "remote_window_fixture.h"

#include "desktop/session/session_dialogs.h"
#include "desktop/session_notices.h"
#include "support/operation_log.h"
#include "support/window_lookups.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

// The text input inside the dialog's field of that name.
QLineEdit *inputOf(QWidget *page, const QString &field) {
    // Inputs in different fields share the inner name "fieldInput", so the outer field's name
    // tells a user name from a password. Null means that no dialog is shown or that it lacks the
    // field, which makes the call usable as a condition to poll.
    auto *d = shownDialog(page);
    auto *w = d ? d->findChild<QWidget *>(field) : nullptr;
    return w ? w->findChild<QLineEdit *>(QStringLiteral("fieldInput")) : nullptr;
}

// Peers made through peer() are remembered here, so TearDown() can end their sessions even when a
// failed ASSERT has cut the test short.
class SessionOutcomes : public RemoteWindowTest {
protected:
    QString peer(const std::string &suffix, nlohmann::json fields) {
        // Shared by the tests of the process, so a suffix used twice still gives two ids, such as
        // rw-out-wrong-7 and rw-out-wrong-8, and sessions can be told apart.
        static int n = 0;
        const std::string id = "rw-out-" + suffix + "-" + std::to_string(++n);
        addSimPeer(simPeer(id, std::move(fields)));
        // Noted before the peer is opened, so the cleanup also covers one whose window or page did
        // not come up.
        peers_.push_back(QString::fromStdString(id));
        return peers_.back();
    }
    // Opens the peer and answers its page once pred holds for it.
    RemotePage *openUntil(const QString &id, const std::function<bool(RemotePage *)> &pred) {
        // Kept in the fixture because TearDown() finds the tabs to close through it.
        windowId_ = open(id);
        RemotePage *page = nullptr;
        // Nothing is kept between polls but the latest page: host and page may not exist yet right
        // after open(), and pred is asked only once there is a page to pass.
        settleUntil([&] {
            auto *host = tabHost(windowId_);
            page = host ? host->pageOf(id) : nullptr;
            return page && pred(page);
        });
        return page;
    }
    // Waits for a picture that is current. The model can still hold the frame from before a drop,
    // so hasImage() alone could answer too early; the page must also have stopped waiting for a
    // new one.
    bool showsPicture(RemotePage *page) {
        return settleUntil(
            [&] { return page->ffi().imageModel()->hasImage() && !page->ffi().ffiModel().waitingForImage(); });
    }
    // Counts the session's logged calls of op. The log keeps growing, so a caller that wants to
    // see progress compares two readings.
    int count(const std::string &op, RemotePage *page) {
        const std::string sid = page->sessionId().toString(QUuid::WithoutBraces).toStdString();
        int n = 0;
        for (const auto &args : loggedCalls(op))
            if (args.value("sessionId", "") == sid) ++n;
        return n;
    }
    // Tells whether op was logged for this session at least once, however long ago, so it cannot
    // tell a second call from the first; count() can.
    bool logged(const std::string &op, RemotePage *page) {
        const std::string sid = page->sessionId().toString(QUuid::WithoutBraces).toStdString();
        for (const auto &args : loggedCalls(op))
            if (args.value("sessionId", "") == sid) return true;
        return false;
    }
    // Tabs are closed first and the core gets time to end their sessions, and the base fixture is
    // taken down last, while window and core are still there for these steps.
    void TearDown() override {
        if (auto *host = tabHost(windowId_))
            for (const QString &id : peers_) host->controller().closeBy(id);
        settleUntil([&] {
            for (const QString &id : peers_)
                if (core().peerGetSessionsCount(id, 0) > 0) return false;
            return true;
        });
        RemoteWindowTest::TearDown();
    }

    // No window has been opened yet.
    int windowId_ = -1;
    QStringList peers_;
};

TEST_F(SessionOutcomes, AWrongPasswordIsRetriedUntilThePictureComes) {
    const QString id = peer("pw", {{"password", "right one"}});
    RemotePage *page =
        openUntil(id, [](RemotePage *p) { return inputOf(p, QStringLiteral("connectionPasswordField")); });
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(inputOf(page, QStringLiteral("connectionPasswordField")), QStringLiteral("wrong"));
    QTest::keyClick(inputOf(page, QStringLiteral("connectionPasswordField")), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return shownDialogButton(page, QStringLiteral("Retry")) != nullptr; }));
    // The key goes to the dialog and not to the button, so this passes only if Retry is what Enter
    // means there.
    QTest::keyClick(shownDialog(page), Qt::Key_Return); // Retry
    // The field is looked up again, because the retry brings a new prompt and the old prompt's
    // input must not be used.
    ASSERT_TRUE(settleUntil([&] { return inputOf(page, QStringLiteral("connectionPasswordField")) != nullptr; }));
    // Gives the new prompt a moment to take the focus before typing starts.
    settleFor(50);
    QTest::keyClicks(inputOf(page, QStringLiteral("connectionPasswordField")), QStringLiteral("right one"));
    QTest::keyClick(inputOf(page, QStringLiteral("connectionPasswordField")), Qt::Key_Return);
    EXPECT_TRUE(showsPicture(page));
}

TEST_F(SessionOutcomes, TheTwoFactorCodeWithTrustThisDevice) {
    const QString id = peer("2fa", {{"two_factor", true}, {"two_factor_code", "654321"}, {"trusted_devices", true}});
    RemotePage *page = openUntil(id, [](RemotePage *p) {
        auto *d = shownDialog(p);
        return d && d->findChild<QWidget *>(QStringLiteral("dialog2FaField"));
    });
    ASSERT_NE(page, nullptr);
    auto *trust = shownDialog(page)->findChild<QCheckBox *>(QStringLiteral("trustThisDevice"));
    ASSERT_NE(trust, nullptr) << "the peer lets this device be trusted";
    trust->click();
    QLineEdit *code = shownDialog(page)->findChild<QLineEdit *>(QStringLiteral("fieldInput"));
    ASSERT_NE(code, nullptr);
    // Stops one digit short: OK must be off at "65432" and come on when the last digit makes
    // "654321".
    QTest::keyClicks(code, QStringLiteral("65432"));
    EXPECT_FALSE(shownDialogButton(page, QStringLiteral("OK"))->isEnabled()) << "OK waits for six digits";
    QTest::keyClicks(code, QStringLiteral("1"));
    EXPECT_TRUE(shownDialogButton(page, QStringLiteral("OK"))->isEnabled());
    QTest::keyClick(code, Qt::Key_Return);
    // The code is sent after the key press returns, and back() needs a list that is not empty, so
    // the wait comes first.
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_send2fa").empty(); }));
    EXPECT_EQ(loggedCalls("session_send2fa").back()["trustThisDevice"], true);
    EXPECT_TRUE(showsPicture(page));
}

TEST_F(SessionOutcomes, TheRemoteOsAccountLogsIn) {
    const QString id =
        peer("os", {{"login_prompt", "terminal-admin-login"}, {"os_user", "ann"}, {"os_password", "pw"}});
    RemotePage *page = openUntil(id, [](RemotePage *p) { return inputOf(p, QStringLiteral("osUsernameField")); });
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(inputOf(page, QStringLiteral("connectionPasswordField")), nullptr) << "no connection password asked";
    // Enter with no user name typed must not log in; it has to bring up the error checked below.
    QTest::keyClick(inputOf(page, QStringLiteral("osUsernameField")), Qt::Key_Return);
    settleFor(50);
    auto *error = shownDialog(page)->findChild<QLabel *>(QStringLiteral("usernameError"));
    // The pointer is tested in the same condition, so a missing label fails the test before it is
    // used again further down.
    ASSERT_TRUE(error && error->isVisible()) << "an empty user name is named";
    // The peer expects "ann", so the login works only if the blanks are trimmed.
    QTest::keyClicks(inputOf(page, QStringLiteral("osUsernameField")), QStringLiteral(" ann "));
    EXPECT_FALSE(error->isVisible()) << "typing takes the error away";
    QTest::keyClicks(inputOf(page, QStringLiteral("osPasswordField")), QStringLiteral("pw"));
    QTest::keyClick(inputOf(page, QStringLiteral("osPasswordField")), Qt::Key_Return);
    EXPECT_TRUE(showsPicture(page)) << "the trimmed user name and the password were right";
}

TEST_F(SessionOutcomes, TheRemoteOsAccountAndTheConnectionPasswordLogIn) {
    const QString id = peer("os-pw", {{"password", "conn"},
                                      {"login_prompt", "terminal-admin-login-password"},
                                      {"os_user", "ann"},
                                      {"os_password", "os"}});
    RemotePage *page = openUntil(id, [](RemotePage *p) { return inputOf(p, QStringLiteral("osUsernameField")); });
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(inputOf(page, QStringLiteral("osUsernameField")), QStringLiteral("ann"));
    QTest::keyClicks(inputOf(page, QStringLiteral("osPasswordField")), QStringLiteral("os"));
    QTest::keyClick(inputOf(page, QStringLiteral("osPasswordField")), Qt::Key_Return);
    // Enter was pressed with the connection password still empty. No event marks a login that is
    // not sent, so the test allows some time and then looks at the log.
    settleFor(100);
    EXPECT_FALSE(logged("session_login", page)) << "no connection password typed: nothing is sent";
    QTest::keyClicks(inputOf(page, QStringLiteral("connectionPasswordField")), QStringLiteral(" conn "));
    QTest::keyClick(inputOf(page, QStringLiteral("connectionPasswordField")), Qt::Key_Return);
    EXPECT_TRUE(showsPicture(page));
    // Read after the picture has come, so the last entry is the login that the peer accepted.
    // Nothing in the test asked to remember the password, hence the false below.
    const auto login = loggedCalls("session_login").back();
    EXPECT_EQ(login["osUsername"], "ann");
    EXPECT_EQ(login["remember"], false);
}

TEST_F(SessionOutcomes, ADropCountsDownAndTheRetryBringsThePictureBack) {
    boxEdition();
    const QString id = peer("drop", {{"disconnect_after_seconds", 1}});
    // The condition is true at once, so the page is answered as soon as it exists and the picture
    // is waited for separately.
    RemotePage *page = openUntil(id, [](RemotePage *) { return true; });
    ASSERT_NE(page, nullptr);
    // The peer drops the connection after one second, so the first picture has to be seen before
    // the box is waited for.
    ASSERT_TRUE(showsPicture(page));
    ASSERT_TRUE(settleUntil([&] { return shownDialogButton(page, QStringLiteral("Reconnect")) != nullptr; }))
        << "the \"Connection Error\" box counts down to its retry";
    // The test does not press Reconnect: the call has to come from the box's own countdown, and
    // the wait gets a longer limit for it.
    ASSERT_TRUE(settleUntil([&] { return logged("session_reconnect", page); }, 3000));
    EXPECT_TRUE(showsPicture(page));
}

TEST_F(SessionOutcomes, ARestartedPeerComesBackAfterTheWait) {
    boxEdition();
    const QString id = peer("restart", {{"restart_seconds", 1}});
    RemotePage *page = openUntil(id, [](RemotePage *) { return true; });
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(showsPicture(page));
    // Returns when the request has been made; the restart itself is followed by the waits below.
    await(core().sessionRestartRemoteDevice(page->sessionId()));
    // The restart wait asks the core to reconnect at once; the peer is back
    // a second later and frames flow again.
    ASSERT_TRUE(settleUntil([&] { return logged("session_reconnect", page); }));
    // Counted after the reconnect was logged. The old picture may still be on the page, so fresh
    // frames are the proof that the peer is back: from a count of 12, the wait below needs at
    // least 16.
    const int frames = count("session_next_rgba", page);
    EXPECT_TRUE(settleUntil(
        [&] {
            return count("session_next_rgba", page) > frames + 3 && page->ffi().imageModel()->hasImage() &&
                   !page->ffi().ffiModel().waitingForImage();
        },
        9000))
        << "the peer is back after its restart";
}

TEST_F(SessionOutcomes, TheRelayHintConnectsViaRelay) {
    boxEdition();
    const QString id = peer("relay", {{"relay_hint", "relay-hint2"}});
    RemotePage *page =
        openUntil(id, [](RemotePage *p) { return shownDialogButton(p, QStringLiteral("Connect via relay")); });
    ASSERT_NE(page, nullptr);
    // Retry takes the direct way once more, so the same hint has to come back before the relay is
    // chosen.
    shownDialogButton(page, QStringLiteral("Retry"))->click();
    ASSERT_TRUE(settleUntil([&] { return shownDialogButton(page, QStringLiteral("Connect via relay")) != nullptr; }))
        << "directly it fails again";
    shownDialogButton(page, QStringLiteral("Connect via relay"))->click();
    EXPECT_TRUE(showsPicture(page));
}

// A wrong answer comes back as the same prompt titled "Login Error": the
// prompt says what the peer answered, keeps the user name and asks only the
// secret again; the right answer then connects.
TEST_F(SessionOutcomes, AWrongAnswerIsSaidAndOnlyTheSecretIsAskedAgain) {
    // One kind of login that can be refused. The loop below runs the same steps for each, so a new
    // kind needs just another entry, plus its user name if it has one.
    struct Case {
        const char *name;
        nlohmann::json peer;
        QString secretField; // the field the secret is typed into
        QString wrong, right;
        QString said; // the peer's text, in English
    };
    // The wrong code has six digits as well, because OK stays off for fewer. It is thus the peer
    // that refuses it and not the dialog.
    const Case cases[] = {
        {"two-factor code",
         {{"two_factor", true}, {"two_factor_code", "135790"}},
         QStringLiteral("dialog2FaField"),
         QStringLiteral("111111"),
         QStringLiteral("135790"),
         QStringLiteral("Wrong 2FA Code")},
        {"OS account",
         {{"login_prompt", "terminal-admin-login"}, {"os_user", "ann"}, {"os_password", "secret"}},
         QStringLiteral("osPasswordField"),
         QStringLiteral("guess"),
         QStringLiteral("secret"),
         QStringLiteral("Wrong user name or password")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = peer("wrong", c.peer);
        const QString field = c.secretField;
        // The condition is the secret's own field, so the page is handed over with the right
        // prompt and not with some earlier dialog.
        RemotePage *page = openUntil(id, [&](RemotePage *p) { return inputOf(p, field) != nullptr; });
        ASSERT_NE(page, nullptr);
        settleFor(60); // the field takes the keyboard a moment after it shows
        // Shows that the label is missing before a refusal, so finding it later means that the
        // peer's answer produced it.
        EXPECT_EQ(shownDialog(page)->findChild<QLabel *>(QStringLiteral("loginError")), nullptr)
            << "the first prompt has nothing to say";
        // The account prompt also needs a user name, typed in the first round only; the second
        // round relies on the prompt having kept it.
        const bool os = field == QLatin1String("osPasswordField");
        if (os) QTest::keyClicks(inputOf(page, QStringLiteral("osUsernameField")), QStringLiteral("ann"));
        QTest::keyClicks(inputOf(page, field), c.wrong);
        QTest::keyClick(inputOf(page, field), Qt::Key_Return);
        QLabel *said = nullptr;
        ASSERT_TRUE(settleUntil([&] {
            auto *d = shownDialog(page);
            // The label counts only in a dialog that also has the secret's field, so a box in
            // between, without that field, does not end the wait.
            said = d && inputOf(page, field) ? d->findChild<QLabel *>(QStringLiteral("loginError")) : nullptr;
            return said != nullptr;
        }));
        EXPECT_EQ(said->text(), c.said);
        EXPECT_TRUE(inputOf(page, field)->text().isEmpty()) << "the secret is asked again";
        if (os) {
            EXPECT_EQ(inputOf(page, QStringLiteral("osUsernameField"))->text(), "ann") << "the name stays";
        }
        // The prompt is a new one and needs its moment to take the keyboard, like the first.
        settleFor(60);
        QTest::keyClicks(inputOf(page, field), c.right);
        QTest::keyClick(inputOf(page, field), Qt::Key_Return);
        // For the account this also proves the kept name, as the second time only the secret was
        // typed.
        EXPECT_TRUE(showsPicture(page));
    }
}

// The connection's boxes that the session model asks for are drawn by the
// page that shows the session, over that page: each "msgbox" reaches its
// dialog through the page's notices and the window's session dialogs.
TEST_F(SessionOutcomes, TheSessionsBoxesAreDialogsOfItsPage) {
    boxEdition();
    const QString id = peer("boxes", nlohmann::json::object());
    RemotePage *page = openUntil(id, [](RemotePage *) { return true; });
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(showsPicture(page));
    struct Case {
        // The first three texts go into the event; the two after them say how its dialog is
        // recognised.
        const char *type, *title, *text;
        const char *dialogName; // the dialog's own object name, or "" for a typed message box
        const char *button;     // a button the dialog shows
    };
    // The relay hint has a dialog of its own, while the other two types share the message box.
    const Case cases[] = {
        {"relay-hint", "Connection Error", "timed out", "relayHintDialog", "Connect via relay"},
        {"error", "Connection Error", "Connection reset by peer", "", "OK"},
        {"custom-nocancel-info", "Prompt", "Please switch to Display 1 first", "", "OK"},
    };
    const QUuid sid = page->sessionId();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The box of the round before is removed and seen to be gone, so the dialog found next
        // belongs to this case.
        dialogsOf(page->ffi()).dismissAll();
        ASSERT_TRUE(settleUntil([&] { return shownDialog(page) == nullptr; }));
        // The event is given straight to the session model, so no peer has to fail in each of
        // these ways.
        const EventMap box{{"name", "msgbox"}, {"type", c.type}, {"title", c.title},
                           {"text", c.text},   {"link", ""},     {"hasRetry", ""}};
        EXPECT_TRUE(await(page->ffi().ffiModel().dispatch(box, sid, id)).finished);
        ASSERT_TRUE(settleUntil([&] { return shownDialog(page) != nullptr; }));
        CustomAlertDialog *dialog = shownDialog(page);
        // A dialog with a name of its own is checked by that name; a message box is known by its
        // content widget.
        if (*c.dialogName) EXPECT_EQ(dialog->objectName(), QString::fromLatin1(c.dialogName));
        else EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("msgboxContent")), nullptr);
        EXPECT_NE(shownDialogButton(page, QString::fromLatin1(c.button)), nullptr);
    }
    // The last round leaves its box open, so it is dismissed before the tab is closed.
    dialogsOf(page->ffi()).dismissAll();
}

TEST_F(SessionOutcomes, TheUserChoosesAWindowsSession) {
    // The outer list becomes a JSON array and each inner list of pairs an object, so the peer
    // offers two sessions, "7" and "9".
    const QString id = peer(
        "sessions", {{"windows_sessions", {{{"sid", "7"}, {"name", "Console"}}, {{"sid", "9"}, {"name", "RDP"}}}}});
    RemotePage *page = openUntil(id, [](RemotePage *p) {
        auto *d = shownDialog(p);
        return d && d->findChild<QComboBox *>(QStringLiteral("windowsSessions"));
    });
    ASSERT_NE(page, nullptr);
    // Index 1 is the second entry, "RDP". A logged sid of "7" would show that the choice was
    // ignored.
    shownDialog(page)->findChild<QComboBox *>(QStringLiteral("windowsSessions"))->setCurrentIndex(1);
    shownDialogButton(page, QStringLiteral("Connect"))->click();
    EXPECT_TRUE(showsPicture(page));
    ASSERT_FALSE(loggedCalls("session_send_selected_session_id").empty());
    EXPECT_EQ(loggedCalls("session_send_selected_session_id").back()["sid"], "9");
}

// The chooser answers the keyboard like every dialog: Enter connects with the
// chosen session, Escape (like its Cancel) gives the connection up.
TEST_F(SessionOutcomes, TheWindowsSessionChooserTakesEnterAndEscape) {
    // The sids differ from those of the test above, so a call logged there could not pass for one
    // made here.
    const nlohmann::json sessions = {{{"sid", "3"}, {"name", "Console"}}, {{"sid", "5"}, {"name", "RDP"}}};
    // Null while no dialog is shown or the dialog has no session list, so it serves both as a
    // condition and as a lookup.
    auto chooser = [](RemotePage *p) {
        auto *d = shownDialog(p);
        return d ? d->findChild<QComboBox *>(QStringLiteral("windowsSessions")) : nullptr;
    };
    const QString escapeId = peer("sessions-esc", {{"windows_sessions", sessions}});
    RemotePage *page = openUntil(escapeId, [&](RemotePage *p) { return chooser(p) != nullptr; });
    ASSERT_NE(page, nullptr);
    EXPECT_NE(shownDialogButton(page, QStringLiteral("Cancel")), nullptr);
    QTest::keyClick(shownDialog(page), Qt::Key_Escape);
    EXPECT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(escapeId, 0) == 0; }))
        << "Escape closed the connection";

    // Escape has ended the first session, so Enter is tried on a peer of its own.
    const QString enterId = peer("sessions-enter", {{"windows_sessions", sessions}});
    page = openUntil(enterId, [&](RemotePage *p) { return chooser(p) != nullptr; });
    ASSERT_NE(page, nullptr);
    chooser(page)->setCurrentIndex(1);
    // The key goes to the combo box, which handles some keys itself; Enter has to get from there
    // to the dialog's Connect.
    QTest::keyClick(chooser(page), Qt::Key_Return);
    EXPECT_TRUE(showsPicture(page));
    EXPECT_EQ(loggedCalls("session_send_selected_session_id").back()["sid"], "5");
}

// OK in "Switch Sides" says what follows before the window goes: the peer
// now controls this desktop.
TEST_F(SessionOutcomes, SwitchingSidesSaysWhatHappensBeforeTheTabGoes) {
    const QString id = peer("switch", nlohmann::json::object());
    // Waits for a first picture, so the sides are switched in a session that is really running.
    RemotePage *page = openUntil(id, [&](RemotePage *p) { return p->ffi().imageModel()->hasImage(); });
    ASSERT_NE(page, nullptr);
    showConfirmSwitchSidesDialog(page->ffi(), id);
    ASSERT_TRUE(settleUntil([&] { return shownDialogButton(page, QStringLiteral("OK")) != nullptr; }));
    shownDialogButton(page, QStringLiteral("OK"))->click();
    QLabel *said = nullptr;
    // The question may still be on the page at the first polls; the label is what tells the new
    // dialog from it.
    ASSERT_TRUE(settleUntil([&] {
        auto *d = shownDialog(page);
        said = d ? d->findChild<QLabel *>(QStringLiteral("loadingText")) : nullptr;
        return said != nullptr;
    }));
    EXPECT_EQ(said->text(), "Sides switched: the remote side now controls this desktop, and this window closes.");
    // The request and the end of the session are two separate waits, as neither has to be done
    // when the text appears.
    EXPECT_TRUE(settleUntil([&] { return logged("session_switch_sides", page); }));
    EXPECT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(id, 0) == 0; })) << "then the tab goes";
}

TEST_F(SessionOutcomes, ThePrivilegePromptIsAnsweredByElevation) {
    const QString id = peer("uac", {{"uac", true}, {"admin_user", "root"}, {"admin_password", "toor"}});
    RemotePage *page =
        openUntil(id, [](RemotePage *p) { return shownDialogButton(p, QStringLiteral("Request Elevation")); });
    ASSERT_NE(page, nullptr);
    // The session's dialogs are tagged with its id, without braces, and a suffix; the waits below
    // ask for them by these tags.
    const QString sid = page->sessionId().toString(QUuid::WithoutBraces);
    shownDialogButton(page, QStringLiteral("Request Elevation"))->click();
    // The request dialog is known by its logon choice, which the first prompt need not have, so
    // the click below cannot land in the wrong dialog.
    ASSERT_TRUE(settleUntil([&] {
        return shownDialog(page) && shownDialog(page)->findChild<QWidget *>(QStringLiteral("elevationLogon"));
    }));
    // The account choice is made before anything is typed into the user name and password fields.
    shownDialog(page)->findChild<QAbstractButton *>(QStringLiteral("elevationLogon"))->click();
    QTest::keyClicks(inputOf(page, QStringLiteral("elevationUsername")), QStringLiteral("root"));
    QTest::keyClicks(inputOf(page, QStringLiteral("elevationPassword")), QStringLiteral("wrong"));
    shownDialogButton(page, QStringLiteral("OK"))->click();
    // A wrong account: the peer's error with Retry, in place of the waiting dialog.
    ASSERT_TRUE(settleUntil([&] { return dialogsOf(page->ffi()).existing(sid + QStringLiteral("-elevation-error")); }));
    EXPECT_FALSE(dialogsOf(page->ffi()).existing(sid + QStringLiteral("-wait-uac"))) << "the error replaced the wait";
    shownDialogButton(page, QStringLiteral("Retry"))->click();
    // The tag shows that the request itself is open again and that the error box is not what the
    // next steps act on.
    ASSERT_TRUE(
        settleUntil([&] { return dialogsOf(page->ffi()).existing(sid + QStringLiteral("-request-elevation")); }));
    // Retry brings a new dialog, so the choice and both fields have to be filled in again.
    shownDialog(page)->findChild<QAbstractButton *>(QStringLiteral("elevationLogon"))->click();
    QTest::keyClicks(inputOf(page, QStringLiteral("elevationUsername")), QStringLiteral("root"));
    QTest::keyClicks(inputOf(page, QStringLiteral("elevationPassword")), QStringLiteral("toor"));
    shownDialogButton(page, QStringLiteral("OK"))->click();
    // The peer takes the account: its "cancel_msgbox" ends the wait.
    EXPECT_TRUE(settleUntil([&] { return dialogsOf(page->ffi()).tags().isEmpty(); }));
    // One logged call is enough here; both the wrong and the right account would count.
    EXPECT_TRUE(logged("session_elevate_with_logon", page));
}

} // namespace
} // namespace velmora::testing
