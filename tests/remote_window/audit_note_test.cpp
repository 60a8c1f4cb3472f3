// The note of an audited connection, in a real remote window whose session
// fetched its record's GUID from the real demo account server: the note
// field's keys, when the end-of-connection dialog appears, what it uploads
// and stores, and the failed-connection boxes it stands in for.
#include "remote_window_fixture.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "desktop/session/audit_dialogs.h"
#include "models/audit_note.h"
#include "platform/async_util.h"
#include "servers/account_service.h"
#include "support/log_capture.h"
#include "support/operation_log.h"
#include "support/window_lookups.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

// Null can mean that no dialog is shown or that the shown one has no note field. Tests use the
// first as a wait condition and the second to tell the plain close confirmation from the note
// dialog. The pointer belongs to the dialog, so look it up again after each new dialog rather than
// keeping it.
NoteTextField *noteField(QWidget *page) {
    auto *d = shownDialog(page);
    return d ? d->findChild<NoteTextField *>() : nullptr;
}

// Hidden buttons are left out, and no dialog gives an empty list. The labels come in the order
// findChildren returns them, and the tests compare whole lists, so a change in the order of the
// dialog's buttons fails them too.
QStringList buttonLabels(QWidget *page) {
    QStringList labels;
    if (auto *d = shownDialog(page))
        for (auto *b : d->findChildren<QPushButton *>())
            if (b->isVisible()) labels << b->text();
    return labels;
}

// Each test starts with everything the end-of-connection dialog depends on already in place: an
// auditing core, the option switched on, and an API server that accepts the stored token. A test
// then takes away or changes the one part it is about.
class AuditNote : public RemoteWindowTest {
protected:
    void SetUp() override {
        RemoteWindowTest::SetUp();
        // The server has to start first: start() yields base_, and both configure() and the
        // api-server option below are built from that address.
        account_ = std::make_unique<servers::AccountService>(servers::AccountServiceOptions{});
        base_ = QString::fromStdString(account_->start());
        configure(false);
        // The audit server and the API server get the same address on purpose. The GUID is asked
        // for only when both share an origin, so with another value here auditedPage() would wait
        // in vain and return null.
        await(core().mainSetOption(QStringLiteral("api-server"), base_));
        await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        // The server takes notes only with a token it handed out.
        token_ = account_->issueToken(0);
        await(core().mainSetLocalOption(QStringLiteral("access_token"), QString::fromStdString(token_)));
    }
    void TearDown() override {
        // No note dialog may hold up the windows' closing.
        await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
        await(core().mainSetOption(QStringLiteral("api-server"), QString()));
        await(core().mainSetLocalOption(QStringLiteral("access_token"), QString()));
        velmora_sim_set_core_config("{}");
        RemoteWindowTest::TearDown();
        // The account server goes last, after the base teardown, so a request still under way
        // while the windows close finds a server at its address.
        account_.reset();
    }
    // Every connection audited by the account server; boxes: the edition
    // that shows connection errors as boxes.
    void configure(bool boxes, bool askFixed = false) {
        // Each call builds the whole configuration anew, so a flag left at false drops its key
        // instead of keeping an earlier value. The JSON type follows from the braces: a list of
        // key and value pairs becomes an object, as for "edition", while the single string for
        // "fixed_options" becomes an array of one element.
        nlohmann::json config{{"audit_server", base_.toStdString()}};
        if (boxes) config["edition"] = {{"outgoing_only", false}};
        if (askFixed) config["fixed_options"] = {"allow-ask-for-note"};
        velmora_sim_set_core_config(config.dump().c_str());
    }
    // A live page of peer A whose session holds its record's GUID.
    RemotePage *auditedPage() {
        // The id is kept in the fixture because closeTabByButton() and tabOpen() work on this
        // window. Opening another page moves them on to the new one.
        windowId_ = open(a());
        RemotePage *page = livePage(windowId_, a());
        if (!page) return nullptr;
        // The GUID arrives some time after the connection is live, and without it no note dialog
        // is allowed. A timeout gives null, which each caller must check before using the page.
        if (!settleUntil([&] { return !core().sessionGetAuditGuid(page->sessionId()).isEmpty(); })) return nullptr;
        return page;
    }
    // Plays an event into the session as if the core had reported it, so a failed connection needs
    // no real network fault. ASSERT_TRUE leaves just this helper when it fails: the test itself
    // runs on to its next check.
    void inject(RemotePage *page, const nlohmann::json &event) {
        ASSERT_TRUE(velmora_sim_inject_session_event(
            page->sessionId().toString(QUuid::WithoutBraces).toUtf8().constData(), event.dump().c_str()));
    }
    // Runs the close handler of the first tab, so it needs an open window with at least one tab.
    // The call returns before any dialog is answered, so callers wait for the dialog or for the
    // tab to go.
    void closeTabByButton() { tabHost(windowId_)->controller().state().tabs.front().onTabCloseButton(); }
    // False when the window is gone as well as when it is still there without a page of A, so a
    // test need not know which of the two a close leads to.
    bool tabOpen() {
        auto *host = tabHost(windowId_);
        return host && host->pageOf(a()) != nullptr;
    }
    std::vector<nlohmann::json> uploadedNotes() {
        std::vector<nlohmann::json> notes;
        // With exceptions switched off, a body that is not JSON becomes a discarded value here
        // instead of throwing out of the loop.
        for (const auto &n : account_->auditNotes()) notes.push_back(nlohmann::json::parse(n.body, nullptr, false));
        return notes;
    }

    // How often the choice to be asked again was stored.
    static int storedAskForNote() {
        // Counts from the last clearing of the operation log. SetUp writes this same option, so a
        // test has to clear the log before the step it wants to measure.
        int n = 0;
        for (const auto &call : loggedCalls("main_set_local_option"))
            if (call.value("key", "") == "allow-ask-for-note") ++n;
        return n;
    }

    std::unique_ptr<servers::AccountService> account_;
    std::string token_;
    QString base_;
    int windowId_ = -1;
};

TEST_F(AuditNote, TheNoteFieldKeepsEnterAndEscToItself) {
    UiServices services;
    int escapes = 0;
    // The field stands alone here, without a dialog around it, so what happens to a key is the
    // field's own doing. The callback counts how often Escape asks to cancel.
    NoteTextField field(services, QString(), [&] { ++escapes; });
    field.show();
    QPlainTextEdit *edit = field.editor();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abcdef"));
    // Select "cd" from its end backwards: the break goes where the
    // selection began (after "d"), the selection's text stays.
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(4);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
    QTest::keyClick(edit, Qt::Key_Return);
    // The anchor is at 4 and the caret at 2. The break goes in at 4, giving "abcd", a break and
    // "ef", and the caret ends at 5, before "e". A plain text edit would have replaced the
    // selected "cd" and left "ab", a break and "ef".
    EXPECT_EQ(field.text(), QStringLiteral("abcd\nef"));
    EXPECT_EQ(edit->textCursor().position(), 5);
    // Key_Enter is the keypad's key and must act like Key_Return. With nothing selected now, the
    // second break goes in at the caret, position 5.
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(field.text(), QStringLiteral("abcd\n\nef"));

    // Both keys end in the field, on press and on release.
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease})
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
            QKeyEvent event(type, key, Qt::NoModifier);
            // A new key event counts as accepted. It is marked ignored first, or the check below
            // would pass even if nothing had handled the key. An event left unaccepted would
            // travel on to the parent widgets, where a dialog could act on it.
            event.ignore();
            QCoreApplication::sendEvent(edit, &event);
            EXPECT_TRUE(event.isAccepted()) << key << (type == QEvent::KeyPress ? " press" : " release");
        }
    // Escape was sent as a press and as a release, yet the callback ran once, so one keystroke
    // cannot cancel twice.
    EXPECT_EQ(escapes, 1);

    // 256 characters at most, typed or pasted; the counter follows.
    edit->clear();
    // Fills the field to exactly the limit. The "y" and the line break after it must both change
    // nothing, so a break counts as a character like any other.
    QTest::keyClicks(edit, QString(NoteTextField::kMaxLength, QLatin1Char('x')));
    QTest::keyClicks(edit, QStringLiteral("y"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(field.text(), QString(NoteTextField::kMaxLength, QLatin1Char('x')));
    edit->moveCursor(QTextCursor::Start);
    // Six more characters at the very start would make 262. The text still begins with "x"
    // afterwards, so it is the inserted text that gives way and not the end of the existing note.
    edit->insertPlainText(QStringLiteral("pasted"));
    EXPECT_EQ(field.text().size(), NoteTextField::kMaxLength);
    EXPECT_TRUE(field.text().startsWith(QStringLiteral("x"))) << "what went beyond the limit is dropped";
    EXPECT_EQ(field.findChild<QLabel *>(QStringLiteral("noteCounter"))->text(), QStringLiteral("256/256"));
}

// Each block takes away one condition, expects a refusal and puts the condition back, so every
// refusal comes from that condition alone. A new block has to restore what it changes in the same
// way.
TEST_F(AuditNote, TheDialogMayAppearOnlyForAnAuditedConnectionWithoutANote) {
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    FFI *bundle = &page->ffi();
    // Both values of the second argument are tried, since a connection that meets all the
    // conditions must pass with either. A null bundle is refused rather than dereferenced.
    EXPECT_TRUE(allowAskForNoteAtEndOfConnection(bundle, true));
    EXPECT_TRUE(allowAskForNoteAtEndOfConnection(bundle, false));
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(nullptr, false));

    await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("N")));
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(bundle, false)) << "the option off";
    await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));

    const QString guid = core().sessionGetAuditGuid(page->sessionId());
    await(core().sessionSetAuditGuid(page->sessionId(), QString()));
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(bundle, false)) << "no record yet";
    await(core().sessionSetAuditGuid(page->sessionId(), guid));

    velmora_sim_set_core_config("{}");
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(bundle, false)) << "not audited";
    configure(false);

    // This step comes last because the note stays with the session: from here on the dialog is
    // refused, which the closing of the tab below relies on.
    await(core().sessionSendNote(page->sessionId(), QStringLiteral("given")));
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(bundle, true)) << "a note already given";
    // And so the tab closes without asking.
    closeTabByButton();
    EXPECT_TRUE(settleUntil([&] { return !tabOpen(); }));
}

TEST_F(AuditNote, ClosingTheTabAsksCancelKeepsItOkUploadsTheNote) {
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    // Read while the session is open. The expected upload is put together at the end, when the tab
    // has already closed.
    const QString guid = core().sessionGetAuditGuid(page->sessionId());

    closeTabByButton();
    ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
    EXPECT_EQ(buttonLabels(page), (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
    QTest::keyClicks(noteField(page)->editor(), QStringLiteral("kept"));
    shownDialogButton(page, QStringLiteral("Cancel"))->click();
    // There is no event to wait for when nothing should happen. The fixed pause gives a wrong
    // close or upload time to show before the checks.
    settleFor(200);
    EXPECT_TRUE(tabOpen()) << "Cancel keeps the tab";
    EXPECT_TRUE(account_->auditNotes().empty()) << "and sends nothing";

    // Esc in the field cancels too.
    closeTabByButton();
    ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
    QTest::keyClick(noteField(page)->editor(), Qt::Key_Escape);
    settleFor(200);
    EXPECT_TRUE(tabOpen());
    EXPECT_EQ(shownDialog(page), nullptr);

    closeTabByButton();
    ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
    // The quotes show that the JSON is escaped properly, and the two spaces at the end, followed
    // by a line break, show that the note is not trimmed.
    QTest::keyClicks(noteField(page)->editor(), QStringLiteral("Fixed the \"printer\"  "));
    QTest::keyClick(noteField(page)->editor(), Qt::Key_Return);
    QTest::keyClicks(noteField(page)->editor(), QStringLiteral("ok"));
    EXPECT_TRUE(tabOpen()) << "Enter in the field adds a line, it does not submit";
    // Enter outside the field runs OK.
    auto *dialog = shownDialog(page);
    // The field keeps Enter for itself, so the focus has to move to the dialog before the key can
    // reach OK.
    dialog->setFocus();
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return !tabOpen(); }));
    const auto notes = account_->auditNotes();
    ASSERT_EQ(notes.size(), 1u);
    // ordered_json writes its keys in the order they were set, so dump() gives one exact text to
    // compare with the raw body, including the order of the keys and the absence of spaces.
    nlohmann::ordered_json expected;
    expected["guid"] = guid.toStdString();
    expected["note"] = "Fixed the \"printer\"  \nok";
    EXPECT_EQ(notes[0].body, expected.dump()) << "compact, guid first, the note as typed";
    EXPECT_EQ(notes[0].authorization, "Bearer " + token_);
    // The checkbox was not touched in this test, so confirming must leave the option on.
    EXPECT_TRUE(mainGetLocalBoolOptionSync(*main_, QStringLiteral("allow-ask-for-note")));
}

TEST_F(AuditNote, OkWithoutANoteUploadsNothingButKeepsTheChoice) {
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    closeTabByButton();
    ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
    auto *ask = shownDialog(page)->findChild<QCheckBox *>(QStringLiteral("askForNoteAgain"));
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isChecked());
    ask->click();
    // Cleared after the box is unticked and before OK is pressed, so the count of one below
    // belongs to the confirmation and not to the click on the box or to SetUp.
    velmora_sim_clear_operation_log();
    shownDialogButton(page, QStringLiteral("OK"))->click();
    ASSERT_TRUE(settleUntil([&] { return !tabOpen(); }));
    EXPECT_TRUE(account_->auditNotes().empty());
    EXPECT_EQ(storedAskForNote(), 1);
    EXPECT_FALSE(mainGetLocalBoolOptionSync(*main_, QStringLiteral("allow-ask-for-note")))
        << "unticked: later connections are not asked";
}

TEST_F(AuditNote, AFixedChoiceIsNeitherShownNorStored) {
    configure(false, true);
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    closeTabByButton();
    ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
    EXPECT_EQ(shownDialog(page)->findChild<QCheckBox *>(), nullptr);
    // From here to the closing of the tab no write of the option may be logged. The write made by
    // SetUp is cleared away first, or the count would not be zero.
    velmora_sim_clear_operation_log();
    shownDialogButton(page, QStringLiteral("OK"))->click();
    ASSERT_TRUE(settleUntil([&] { return !tabOpen(); }));
    EXPECT_EQ(storedAskForNote(), 0);
}

TEST_F(AuditNote, ASlowOrFailingServerStillLetsTheTabClose) {
    // Bounds on the time from OK to the closed tab. In the slow case the timeout is 6000 ms: 5 %
    // early is 5700, and 5600 leaves a little more room. The upper bound of 9000 lies below the
    // server's delay of 10000, so a tab that waited for the answer would fail.
    struct Case {
        const char *name;
        int delayMs, status;
        const char *logged;
        qint64 atLeastMs, atMostMs;
    } cases[] = {
        // (Qt's coarse timers may fire up to 5 % early.)
        {"10 s slow", 10000, 200, "updateAuditNoteByGuid timeout after 6s", 5600, 9000},
        {"500", 0, 500, "Failed to update audit note. Status: 500, Body: {\"error\":\"the note was not stored\"}", 0,
         3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        account_->setAuditNoteReply(std::chrono::milliseconds(c.delayMs), c.status);
        RemotePage *page = auditedPage();
        ASSERT_NE(page, nullptr);
        LogCapture log;
        closeTabByButton();
        ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
        QTest::keyClicks(noteField(page)->editor(), QStringLiteral("secret words"));
        shownDialogButton(page, QStringLiteral("OK"))->click();
        QElapsedTimer took;
        took.start();
        // Checked straight after the click: the upload is still running then, and the dialog has
        // to stay up with both buttons disabled so that it cannot be answered a second time.
        EXPECT_TRUE(shownDialog(page)->findChild<QProgressBar *>()->isVisible()) << "saving shows";
        EXPECT_FALSE(shownDialogButton(page, QStringLiteral("OK"))->isEnabled());
        EXPECT_FALSE(shownDialogButton(page, QStringLiteral("Cancel"))->isEnabled());
        // The limit is longer than the server's 10 s delay. A tab that closes too late is thus
        // still seen closing, and the measured time reports it.
        ASSERT_TRUE(settleUntil([&] { return !tabOpen(); }, 12000));
        EXPECT_GE(took.elapsed(), c.atLeastMs);
        EXPECT_LE(took.elapsed(), c.atMostMs);
        // The message may be logged a little after the tab has gone. The result of this wait is
        // ignored because the check that follows reports a failure.
        settleUntil([&] { return log.contains(QString::fromUtf8(c.logged)); }, 3000);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged)));
        EXPECT_FALSE(log.contains(QStringLiteral("secret words"))) << "the note is never logged";
        // "secret words" has 6 + 1 + 5 = 12 characters: the log may tell the length of the note
        // but not its text.
        EXPECT_TRUE(log.contains(QStringLiteral("note length: 12")));
        account_->setAuditNoteReply(std::chrono::milliseconds(0));
        // The next round opens A again, so the old session has to be gone from the core first.
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(AuditNote, AFailedConnectionAsksForTheNoteThenCloses) {
    configure(true);
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    inject(page, {{"name", "msgbox"},
                  {"type", "error"},
                  {"title", "Connection Error"},
                  {"text", "Connection reset by peer"},
                  {"link", ""},
                  {"hasRetry", ""}});
    ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
    // The same note field as when a tab is closed, but here the connection has already failed, so
    // there is nothing a Cancel could keep.
    EXPECT_EQ(buttonLabels(page), QStringList{QStringLiteral("OK")}) << "no Cancel for a message box";
    EXPECT_TRUE(shownDialog(page)->findChild<QLabel *>() != nullptr);
    QTest::keyClicks(noteField(page)->editor(), QStringLiteral("dropped"));
    // Esc closes it as a cancel would: the connection closes all the same.
    QTest::keyClick(noteField(page)->editor(), Qt::Key_Escape);
    // In the dialog for closing a tab, Esc keeps the tab. Here it closes the tab, and the typed
    // text is thrown away without an upload.
    EXPECT_TRUE(settleUntil([&] { return !tabOpen(); }));
    EXPECT_TRUE(account_->auditNotes().empty());
}

TEST_F(AuditNote, TheRelayHintOffersRetryAndRelayAndReconnects) {
    configure(true);
    for (const bool viaRelay : {false, true}) {
        SCOPED_TRACE(viaRelay ? "Connect via relay" : "Retry");
        RemotePage *page = auditedPage();
        ASSERT_NE(page, nullptr);
        velmora_sim_clear_operation_log();
        // Apart from the type the two events are equal, and hasRetry is empty in both, so the type
        // alone decides which extra buttons appear.
        inject(page, {{"name", "msgbox"},
                      {"type", viaRelay ? "relay-hint2" : "relay-hint"},
                      {"title", "Connection Error"},
                      {"text", "Failed to connect"},
                      {"link", ""},
                      {"hasRetry", ""}});
        ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
        const QStringList expected =
            viaRelay ? QStringList{QStringLiteral("OK"), QStringLiteral("Retry"), QStringLiteral("Connect via relay")}
                     : QStringList{QStringLiteral("OK"), QStringLiteral("Retry")};
        EXPECT_EQ(buttonLabels(page), expected);
        QTest::keyClicks(noteField(page)->editor(), QStringLiteral("relay"));
        shownDialogButton(page, viaRelay ? QStringLiteral("Connect via relay") : QStringLiteral("Retry"))->click();
        // The log was cleared in this round, so any reconnect found in it comes from the button
        // just pressed. Its forceRelay flag tells which button that was.
        ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_reconnect").empty(); }));
        EXPECT_EQ(loggedCalls("session_reconnect").back()["forceRelay"], viaRelay);
        EXPECT_TRUE(tabOpen()) << "the tab stays for the new connection";
        // The server keeps the notes of both rounds, so the last one is read. The note must have
        // arrived by the time the reconnect is logged.
        EXPECT_EQ(uploadedNotes().back()["note"], "relay");
        // The tab stays open after a reconnect, so the round has to destroy its windows itself and
        // wait for the session to end before the next one opens A again.
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(AuditNote, TheToolbarNoteGoesToTheCoreWithTheSession) {
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    await(core().sessionSendNote(page->sessionId(), QStringLiteral("earlier")));
    // Esc goes first because it must leave "earlier" in place, which the second round again
    // expects as its starting text. The other way round, that round would start from "earlier and
    // now".
    for (const bool ok : {false, true}) {
        showAuditDialog(page->ffi());
        ASSERT_TRUE(settleUntil([&] { return noteField(page) != nullptr; }));
        EXPECT_EQ(noteField(page)->text(), QStringLiteral("earlier")) << "the last note to start from";
        // The keys are typed without moving the caret, so the result "earlier and now" also shows
        // that the caret starts behind the old text.
        QTest::keyClicks(noteField(page)->editor(), QStringLiteral(" and now"));
        if (ok) {
            auto *dialog = shownDialog(page);
            dialog->setFocus();
            QTest::keyClick(dialog, Qt::Key_Return);
        } else {
            QTest::keyClick(noteField(page)->editor(), Qt::Key_Escape);
        }
        ASSERT_TRUE(settleUntil([&] { return shownDialog(page) == nullptr; }));
        // With OK this ends as soon as the note changes. After Esc no change is expected, so the
        // wait normally runs its full 200 ms and gives a wrong change time to show.
        settleUntil([&] { return core().sessionGetLastAuditNote(page->sessionId()) != QLatin1String("earlier"); },
                    ok ? 2000 : 200);
        EXPECT_EQ(core().sessionGetLastAuditNote(page->sessionId()),
                  ok ? QStringLiteral("earlier and now") : QStringLiteral("earlier"));
    }
    EXPECT_TRUE(account_->auditNotes().empty()) << "this note is not uploaded";
}

TEST_F(AuditNote, ClientCloseAsksWithTheNoteOrThePlainConfirmation) {
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    // The plain round runs first, so the option is on again when the loop ends and the last close
    // below goes through the note dialog.
    for (const bool audited : {false, true}) {
        SCOPED_TRACE(audited ? "audited" : "plain");
        if (!audited) await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("N")));
        else await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        // Not awaited, because the call is answered by the button the test presses further down.
        // The QPointer turns null if the tab's FFI object is destroyed in the meantime.
        runDetached(clientClose(page->sessionId(), QPointer<FFI>(&page->ffi())), QStringLiteral("close: "));
        // Waits for the Cancel button because both dialogs have one. Waiting for the note field
        // would never succeed in the plain round.
        ASSERT_TRUE(settleUntil([&] { return shownDialogButton(page, QStringLiteral("Cancel")) != nullptr; }));
        EXPECT_EQ(noteField(page) != nullptr, audited);
        shownDialogButton(page, QStringLiteral("Cancel"))->click();
        settleFor(200);
        ASSERT_TRUE(tabOpen());
    }
    runDetached(clientClose(page->sessionId(), QPointer<FFI>(&page->ffi())), QStringLiteral("close: "));
    ASSERT_TRUE(settleUntil([&] { return shownDialogButton(page, QStringLiteral("OK")) != nullptr; }));
    shownDialogButton(page, QStringLiteral("OK"))->click();
    EXPECT_TRUE(settleUntil([&] { return !tabOpen(); }));
}

TEST_F(AuditNote, ALinkThatReachesTheSessionClosesEveryWindowOrRaisesIt) {
    RemotePage *page = auditedPage();
    ASSERT_NE(page, nullptr);
    // The close link is to shut the windows at once, so the option is taken away to keep a note
    // dialog from holding that up.
    await(core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
    LogCapture log;
    AppInstance *remote = windows_->instance(windowId_);
    ASSERT_NE(remote, nullptr);
    // Closing may destroy the window, hide it or take away its tab, and any of these counts as no
    // longer shown. hasWindow() has to be asked before window() is used.
    auto shown = [&] { return remote->hasWindow() && remote->window().isVisible() && tabOpen(); };
    inject(page, {{"name", "on_url_scheme_received"}, {"url", "   "}});
    settleFor(200);
    EXPECT_TRUE(shown()) << "a blank link only raises the window";
    EXPECT_FALSE(log.contains(QStringLiteral("closing all instances")));
    // The spaces around the word are part of the test: the link is recognised with them, whereas
    // the link of three spaces above closed nothing.
    inject(page, {{"name", "on_url_scheme_received"}, {"url", " close "}});
    EXPECT_TRUE(settleUntil([&] { return !shown(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("closing all instances")));
}

} // namespace
} // namespace velmora::testing
