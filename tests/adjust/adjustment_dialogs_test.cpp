// The session adjustment dialogs on live sessions opened from the main
// window, against the stand-in's simulated peers: what reaches the core is
// read from the stand-in's session log. The rename dialog on the main
// window's global dialog manager.
#include "common/shared_state.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "desktop/session/adjustment_dialogs.h"
#include "desktop/session_notices.h"
#include "models/input_model.h"
#include "models/registry_tags.h"
#include "platform/async_util.h"
#include "remote_window/remote_window_fixture.h"
#include "support/log_capture.h"
#include "support/window_lookups.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace velmora::testing {
namespace {

// The arguments of every logged call of the operation for the session.
std::vector<nlohmann::json> callsFor(const std::string &op, const QUuid &sid) {
    // Log entries carry the session id without braces, so the id is brought to that form before
    // comparing. An entry whose arguments have no sessionId reads as "" there and does not match.
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    std::vector<nlohmann::json> out;
    for (const auto &e : sessionLog())
        if (e.value("op", "") == op && e["args"].value("sessionId", "") == id) out.push_back(e["args"]);
    return out;
}
// Reduces callsFor to one integer field and keeps the log's order. Comparing the result with a
// whole vector therefore checks the values, their order and the number of sends in one go; an
// empty result means that nothing was sent.
std::vector<int> sentValues(const std::string &op, const QUuid &sid, const char *field) {
    std::vector<int> out;
    for (const auto &args : callsFor(op, sid)) out.push_back(args[field].get<int>());
    return out;
}

// Searches from the top-level window of root, so any widget inside the window will do as a
// starting point. With several toasts the colour is that of the last one found; with none, *color
// keeps the value it had.
QStringList toasts(QWidget *root, QColor *color = nullptr) {
    QStringList out;
    for (auto *t : root->window()->findChildren<QWidget *>(QStringLiteral("toast"))) {
        out << t->property("text").toString();
        if (color) *color = t->property("textColor").value<QColor>();
    }
    return out;
}

// session() has to run before the other helpers: it sets peer_, which connectionType() and
// qualityDialog() read. The dialog helpers return null when no dialog turns up in time, so each
// test asserts on the pointer before using it.
class AdjustmentDialogs : public RemoteWindowTest {
protected:
    // A live session of a new simulated peer with the given extra fields.
    RemotePage *session(nlohmann::json extra = nlohmann::json::object()) {
        // The counter is static, so it runs on across the tests of one process: the first session
        // gets "adj-1", the next "adj-2". No two sessions opened here share a peer id, even though
        // each test has its own fixture object.
        static int n = 0;
        peer_ = QStringLiteral("adj-%1").arg(++n);
        addSimPeer(simPeer(peer_.toStdString(), std::move(extra)));
        windowId_ = open(peer_);
        RemotePage *page = livePage(windowId_, peer_);
        EXPECT_NE(page, nullptr);
        // A live page does not yet mean a known connection type. What the quality dialog offers
        // depends on that type, so the wait goes on until it is registered and valid.
        if (page) settleUntil([&] { return connectionType(*page) && connectionType(*page)->isValid(); });
        return page;
    }
    // Looks the type up in the registry of the page's own instance, but under peer_, so it answers
    // for the peer of the latest session() call. The result can be null as long as nothing is
    // registered under the tag.
    ConnectionType *connectionType(RemotePage &page) {
        RegistryTags tags(page.ffi().instance().registry());
        return tags.lookup<ConnectionType>(ConnectionTypeState::tag(peer_));
    }
    // The dialog's coroutine is started and left running, as waiting for it here would leave
    // nobody to operate the dialog. The dialog is then recognised by the editor inside it.
    CustomAlertDialog *qualityDialog(RemotePage *page) {
        runDetached(customImageQualityDialog(page->ffi().sessionId(), peer_, page->ffi()), QStringLiteral("test: "));
        CustomAlertDialog *d = nullptr;
        // The assignment inside the condition keeps the pointer that ended the wait, so there is
        // no second lookup afterwards.
        settleUntil([&] { return (d = shownDialogWith(page, QStringLiteral("customImageQualityEditor"))) != nullptr; });
        return d;
    }
    // Works like qualityDialog(), except that trackpadSpeedDialog is a plain call here, with no
    // task to detach.
    CustomAlertDialog *trackpadDialog(RemotePage *page) {
        trackpadSpeedDialog(page->ffi().sessionId(), page->ffi());
        CustomAlertDialog *d = nullptr;
        settleUntil([&] { return (d = shownDialogWith(page, QStringLiteral("trackpadSpeedEditor"))) != nullptr; });
        // Being shown is not the end of opening: this lets events queued behind the showing run
        // before a caller starts to type.
        settleFor(50);
        return d;
    }
    // Sends whole clicks, a press and a release each, so a slider moves one step per round, just
    // as it does for a user tapping the key.
    static void pressKey(QWidget *w, Qt::Key key, int times = 1) {
        w->setFocus();
        for (int i = 0; i < times; ++i) QTest::keyClick(w, key);
    }
    // Uses key events instead of setText, so whatever the field does on each edit runs as it would
    // for a user. The old text is selected and deleted first; with an empty text that deletion is
    // all that happens, which leaves the field blank.
    static void typeInto(QLineEdit *field, const QString &text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // The peer of the latest session() call; an earlier page of the same test would no longer
    // match it.
    QString peer_;
    int windowId_ = -1;
};

// Covers two ways of sending. The moved frame rate goes out by itself after its delay, while the
// untouched quality goes out on Close with the value the dialog started from, 50.
TEST_F(AdjustmentDialogs, MovingOnlyTheFrameRateSendsItAndTheInitialQualityOnce) {
    RemotePage *page = session();
    ASSERT_NE(page, nullptr);
    const QUuid sid = page->ffi().sessionId();
    // Opening the session may log calls of its own. Clearing here, before the dialog opens, makes
    // the exact comparisons below count just what the dialog sends.
    velmora_sim_clear_session_log();
    CustomAlertDialog *dialog = qualityDialog(page);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->findChild<QCheckBox *>(QStringLiteral("moreQuality")), nullptr);
    auto *fps = dialog->findChild<QSlider *>(QStringLiteral("fpsSlider"));
    ASSERT_NE(fps, nullptr);

    // Six presses for a rise of 30 means steps of 5 frames per second for each key.
    pressKey(fps, Qt::Key_Right, 6); // 30 → 60
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("fpsValue"))->text(), QStringLiteral("60"));
    // The slider reports a second after it stops; the stand-in then runs at 60.
    ASSERT_TRUE(settleUntil([&] { return !sentValues("session_set_custom_fps", sid, "fps").empty(); }, 4000));
    // Close is clicked after the frame rate has been seen in the log, so the value 60 can be put
    // down to the slider's own report and not to the closing.
    dialog->findChild<QPushButton *>(QStringLiteral("customImageQualityClose"))->click();
    settleUntil([&] { return !sentValues("session_set_custom_image_quality", sid, "value").empty(); });
    // The wait above ends at the first quality sent. The extra time gives a second, unwanted send
    // the chance to reach the log, where the comparisons with one-element vectors would catch it.
    settleFor(200);
    EXPECT_FALSE(shownDialogWith(page, QStringLiteral("customImageQualityEditor")));
    EXPECT_EQ(sentValues("session_set_custom_fps", sid, "fps"), std::vector<int>{60});
    EXPECT_EQ(sentValues("session_set_custom_image_quality", sid, "value"), std::vector<int>{50});
    // The log shows what was asked for; the session's screen state shows what the simulated peer
    // made of it.
    const auto screen =
        nlohmann::json::parse(simText(velmora_sim_session_screen(sid.toString(QUuid::WithoutBraces).toUtf8())));
    EXPECT_EQ(screen.value("fps", 0), 60);
    // The quality monitor counts the frames of each second: more than the
    // old rate of 30 could give.
    auto framesPerSecond = [&] { return page->ffi().qualityMonitorModel().data().fps.value_or(QString()).toInt(); };
    EXPECT_TRUE(settleUntil([&] { return framesPerSecond() > 36; }, 10000)) << framesPerSecond();
}

// Version 1.1.9 is too old for both extras, so neither the frame-rate slider nor the checkbox for
// higher quality is created. Close must then leave the frame rate out altogether instead of
// sending a default for it.
TEST_F(AdjustmentDialogs, AnOldPeerGetsNoFrameRateAndCloseSendsOnlyTheQuality) {
    RemotePage *page = session({{"version", "1.1.9"}});
    ASSERT_NE(page, nullptr);
    const QUuid sid = page->ffi().sessionId();
    velmora_sim_clear_session_log();
    CustomAlertDialog *dialog = qualityDialog(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QSlider *>(QStringLiteral("fpsSlider")), nullptr);
    EXPECT_EQ(dialog->findChild<QCheckBox *>(QStringLiteral("moreQuality")), nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("customImageQualityClose"))->click();
    settleUntil([&] { return !sentValues("session_set_custom_image_quality", sid, "value").empty(); });
    // Seeing the quality arrive proves nothing about a frame rate that might follow it, so the
    // check for its absence needs this additional time.
    settleFor(200);
    EXPECT_EQ(sentValues("session_set_custom_image_quality", sid, "value"), std::vector<int>{50});
    EXPECT_TRUE(sentValues("session_set_custom_fps", sid, "fps").empty());
}

TEST_F(AdjustmentDialogs, UnusableStoredValuesStartAt50And30) {
    // 1.2.1 takes a frame rate but no quality above 100.
    RemotePage *page = session({{"version", "1.2.1"}});
    ASSERT_NE(page, nullptr);
    const QUuid sid = page->ffi().sessionId();
    // Both values are stored before any dialog opens, since the dialog reads them on opening. 1500
    // is above the limit of 100 that holds for this peer, and "fast" is not a number. The frame
    // rate keeps that text through all the cases, while the quality answer changes.
    awaitDone(core().sessionSetCustomImageQuality(sid, 1500));
    awaitDone(core().sessionPeerOption(sid, QStringLiteral("custom-fps"), QStringLiteral("fast")));
    struct Case {
        const char *what;
        const char *scriptedQuality; // the core's answer, or none
    };
    // The two scripted replies are successful ones, marked by the leading 0, whose payload has no
    // first number to take. Together with the stored 1500 they cover a value out of range, no
    // value and an empty list, and all three must end at 50%.
    const Case cases[] = {
        {"stored 1500", nullptr}, {"no list", "[0, null]"}, {"empty list", R"([0, {"$i32data": []}])"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A scripted reply answers one call, so it is set again for each case that needs it and
        // has to be in place before the dialog asks.
        if (c.scriptedQuality) velmora_sim_script_reply("session_get_custom_image_quality", c.scriptedQuality);
        velmora_sim_clear_session_log();
        CustomAlertDialog *dialog = qualityDialog(page);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QCheckBox *>(QStringLiteral("moreQuality")), nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("qualityValue"))->text(), QStringLiteral("50%"));
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("fpsValue"))->text(), QStringLiteral("30"));
        // Escape closes without sending anything.
        pressKey(dialog, Qt::Key_Escape);
        // There is no event to wait for when nothing should be sent. A fixed time passes instead,
        // long enough for the dialog to close and for a stray send to be logged.
        settleFor(300);
        EXPECT_FALSE(shownDialogWith(page, QStringLiteral("customImageQualityEditor")));
        EXPECT_TRUE(sentValues("session_set_custom_image_quality", sid, "value").empty());
        EXPECT_TRUE(sentValues("session_set_custom_fps", sid, "fps").empty());
    }
}

// The frame rate is hidden when two things come together: the connection is relayed and the server
// is the public one. The table changes one of them at a time, so a rule that looked at just one
// would fail a row.
TEST_F(AdjustmentDialogs, ARelayThroughThePublicServerHidesTheFrameRate) {
    RemotePage *page = session();
    ASSERT_NE(page, nullptr);
    ConnectionType *type = connectionType(*page);
    ASSERT_NE(type, nullptr);
    struct Case {
        bool direct;
        const char *rendezvous; // "" is the public server
        bool fpsShown;
    };
    const Case cases[] = {{true, "", true}, {false, "", false}, {false, "rs.example.lan", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.direct) + " " + c.rendezvous);
        // The type object belongs to the live session, so changing it in place lets one session
        // serve all three cases. Both settings must be made before the dialog opens, as its rows
        // are checked right after it appears.
        type->setDirect(c.direct);
        awaitDone(core().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString::fromLatin1(c.rendezvous)));
        CustomAlertDialog *dialog = qualityDialog(page);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QSlider *>(QStringLiteral("fpsSlider")) != nullptr, c.fpsShown);
        EXPECT_EQ(dialog->findChild<QCheckBox *>(QStringLiteral("moreQuality")) != nullptr, c.fpsShown);
        pressKey(dialog, Qt::Key_Escape);
        // The next case looks for a dialog by the same editor name. If the old one were still
        // shown, the lookup could return it with the rows of the previous case.
        settleUntil([&] { return !shownDialogWith(page, QStringLiteral("customImageQualityEditor")); });
    }
    // The last case leaves "rs.example.lan" in this option. It is a main option and not part of
    // the session, so it is emptied again.
    awaitDone(core().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString()));
}

// One dialog stays open through all the refusals, and Enter in the field is the way to submit.
// Afterwards the accepted values are tried: the unchanged 100 first, then both ends of the range.
TEST_F(AdjustmentDialogs, TrackpadSpeedRefusesWhatIsNotAWholeNumberFrom10To1000) {
    RemotePage *page = session();
    ASSERT_NE(page, nullptr);
    const QUuid sid = page->ffi().sessionId();
    velmora_sim_clear_session_log();
    CustomAlertDialog *dialog = trackpadDialog(page);
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("trackpadSpeedField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("100"));
    // The first part goes through the translation and the range is appended as it is, so the
    // expectation holds in whatever language the services use.
    const QString refusal =
        dialogsOf(page->ffi()).services().tr(QStringLiteral("Invalid format")) + QStringLiteral(": 10-1000");
    // Each text is wrong in its own way: empty, not a number, one below 10, one above 1000, and a
    // number that is not whole although it lies within the range.
    for (const char *text : {"", "abc", "9", "1001", "12.5"}) {
        SCOPED_TRACE(text);
        typeInto(field, QString::fromLatin1(text));
        QTest::keyClick(field, Qt::Key_Return);
        settleFor(20);
        QColor color;
        // value(0) yields an empty string when the list is empty, so a missing toast shows up as a
        // failed comparison and not as an access past the end.
        EXPECT_EQ(toasts(page, &color).value(0), refusal);
        // Full red with green in the lower half is enough to tell the error colour apart without
        // tying the test to an exact shade.
        EXPECT_EQ(color.red(), 0xFF);
        EXPECT_LT(color.green(), 0x80);
        EXPECT_TRUE(shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")));
        // The toast goes after its three seconds; the next refusal shows its own.
        for (auto *t : page->window()->findChildren<QWidget *>(QStringLiteral("toast"))) delete t;
    }
    // The log was last cleared before the dialog opened, so this covers all five refusals
    // together.
    EXPECT_TRUE(sentValues("session_set_trackpad_speed", sid, "value").empty());

    // The bounds pass; an unchanged speed closes without asking the core.
    typeInto(field, QStringLiteral("100"));
    dialog->findChild<QPushButton *>(QStringLiteral("trackpadSpeedOk"))->click();
    settleUntil([&] { return !shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")); });
    EXPECT_FALSE(shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")));
    EXPECT_TRUE(sentValues("session_set_trackpad_speed", sid, "value").empty());
    EXPECT_TRUE(callsFor("session_get_trackpad_speed", sid).empty()); // nothing to reload either

    // An accepted speed closes the dialog, so each bound needs a fresh one, and the field has to
    // be looked up again because the old pointer belongs to the closed dialog.
    for (const int bound : {10, 1000}) {
        dialog = trackpadDialog(page);
        ASSERT_NE(dialog, nullptr);
        field = dialog->findChild<QLineEdit *>(QStringLiteral("trackpadSpeedField"));
        typeInto(field, QString::number(bound));
        // Qt reports the Enter key of the number pad as Key_Enter and the main one as Key_Return.
        // The refusals used the latter, so both keys are covered as ways to submit.
        QTest::keyClick(field, Qt::Key_Enter);
        ASSERT_TRUE(settleUntil([&] { return !shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")); }));
        EXPECT_EQ(page->ffi().inputModel().trackpadSpeed, bound); // reloaded from the core
    }
    // The log still holds everything since the start of the test. Exactly 10 and 1000 in it means
    // that neither the refusals nor the unchanged 100 left a call behind.
    EXPECT_EQ(sentValues("session_set_trackpad_speed", sid, "value"), (std::vector<int>{10, 1000}));
}

TEST_F(AdjustmentDialogs, ADoubleClickOnOkSendsTheSpeedOnce) {
    RemotePage *page = session();
    ASSERT_NE(page, nullptr);
    const QUuid sid = page->ffi().sessionId();
    velmora_sim_clear_session_log();
    CustomAlertDialog *dialog = trackpadDialog(page);
    ASSERT_NE(dialog, nullptr);
    typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("trackpadSpeedField")), QStringLiteral("250"));
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("trackpadSpeedOk"));
    // Both clicks of a double click land before the save has answered.
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::keyClick(dialog, Qt::Key_Return); // Enter while in progress does nothing either
    ASSERT_TRUE(settleUntil([&] { return !shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")); }));
    // The dialog closes after the first save. A second save started by the other click or by Enter
    // would still need a moment to appear in the log.
    settleFor(200);
    EXPECT_EQ(sentValues("session_set_trackpad_speed", sid, "value"), std::vector<int>{250});
    EXPECT_EQ(page->ffi().inputModel().trackpadSpeed, 250);
    // The factor is the speed taken as a percentage: 250 / 100 = 2.5.
    EXPECT_DOUBLE_EQ(page->ffi().inputModel().trackpadSpeedFactor, 2.5);
}

TEST_F(AdjustmentDialogs, AFailingSaveKeepsTheDialogForAnotherTry) {
    RemotePage *page = session();
    ASSERT_NE(page, nullptr);
    const QUuid sid = page->ffi().sessionId();
    CustomAlertDialog *dialog = trackpadDialog(page);
    ASSERT_NE(dialog, nullptr);
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("trackpadSpeedOk"));
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("trackpadSpeedCancel"));
    typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("trackpadSpeedField")), QStringLiteral("300"));
    // The leading 1 marks the reply as an error, followed by a code and a message. It is used up
    // by the first save, so the second click below gets the simulated core's ordinary answer and
    // succeeds.
    velmora_sim_script_reply("session_set_trackpad_speed", R"([1, "io", "the store is read-only", null])");
    // The capture has to exist before the click, or the line written on failure would be missed.
    LogCapture log;
    ok->click();
    // Checked straight after the click with no waiting in between: the buttons must be off before
    // control returns from it, otherwise a second click could start another save.
    EXPECT_FALSE(ok->isEnabled()); // in progress
    EXPECT_FALSE(cancel->isEnabled());
    // OK being enabled again is the sign that the failed reply has been handled, so the toast, the
    // log line and the open dialog can be checked from here on.
    ASSERT_TRUE(settleUntil([&] { return ok->isEnabled(); }));
    QColor color;
    EXPECT_EQ(toasts(page, &color).value(0), dialogsOf(page->ffi()).services().tr(QStringLiteral("Failed")));
    EXPECT_EQ(color.red(), 0xFF);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to save trackpad speed: ")));
    EXPECT_TRUE(shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")));
    // The model still has the speed from before, because a failed save must not be taken over
    // locally.
    EXPECT_EQ(page->ffi().inputModel().trackpadSpeed, 100);

    // The field is not touched between the two attempts, so success with 300 also shows that the
    // typed text survived the failure.
    ok->click();
    ASSERT_TRUE(settleUntil([&] { return !shownDialogWith(page, QStringLiteral("trackpadSpeedEditor")); }));
    // The log is not cleared in this test, so the failed attempt may be in it too. Looking at the
    // last entry works either way.
    EXPECT_EQ(sentValues("session_set_trackpad_speed", sid, "value").back(), 300);
    EXPECT_EQ(page->ffi().inputModel().trackpadSpeed, 300);
}

// ---------------------------------------------------------------- rename

class RenameDialog : public RemoteWindowTest {
protected:
    // Looks below the main window, as no session is involved in renaming. The result is null when
    // no dialog with a rename field is shown, and the tests use that both as a check and as the
    // end of a wait.
    CustomAlertDialog *shown() { return shownDialogWith(&main_->window(), QStringLiteral("renameField")); }
    // The counterpart of trackpadDialog() for renaming, except that the caller starts the dialog
    // itself, because each test passes its own options.
    CustomAlertDialog *waitShown() {
        CustomAlertDialog *d = nullptr;
        settleUntil([&] { return (d = shown()) != nullptr; });
        settleFor(50);
        return d;
    }
    // Collects the accepted names in the order they arrive. An empty list is how the tests see
    // that a refused or cancelled dialog did not rename anything.
    QStringList renamed;
    // co_return turns the body into a coroutine, which gives the dialog the Task it expects
    // although there is nothing to wait for.
    std::function<QCoro::Task<void>(QString)> onRename = [this](QString name) -> QCoro::Task<void> {
        renamed << name;
        co_return;
    };
};

TEST_F(RenameDialog, TheValidatorOnOkKeepsItOpenAndTheNameIsTrimmed) {
    int checks = 0;
    RenameDialogOptions options;
    // A returned text refuses the name and becomes the field's error; nullopt accepts it. The
    // validator trims for its own test, so a name made of spaces counts as empty.
    options.validator = [&](const QString &text) -> std::optional<QString> {
        ++checks;
        if (text.trimmed().isEmpty()) return QStringLiteral("A name is needed");
        return std::nullopt;
    };
    renameDialog(*main_, QStringLiteral("Old name"), onRename, options);
    CustomAlertDialog *dialog = waitShown();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<DialogTextField *>(QStringLiteral("renameField"));
    EXPECT_EQ(field->input()->text(), QStringLiteral("Old name"));
    EXPECT_EQ(checks, 0); // checked only when asked

    field->input()->selectAll();
    QTest::keyClick(field->input(), Qt::Key_Backspace);
    QTest::keyClicks(field->input(), QStringLiteral("   "));
    QTest::keyClick(field->input(), Qt::Key_Return);
    settleFor(50);
    // One Backspace and three spaces were typed before Return. A count of 1 shows that the check
    // ran for the submit and not for each of those edits.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(renamed.isEmpty());
    EXPECT_TRUE(shown());
    EXPECT_EQ(field->errorText(), QStringLiteral("A name is needed"));

    // Typing goes on after the three spaces still in the field, so the submitted text is "   Front
    // desk  ". The expected "Front desk" therefore shows trimming at both ends.
    QTest::keyClicks(field->input(), QStringLiteral("Front desk  "));
    dialog->findChild<QPushButton *>(QStringLiteral("renameOk"))->click();
    settleUntil([&] { return !shown(); });
    EXPECT_EQ(renamed, QStringList{QStringLiteral("Front desk")});
}

TEST_F(RenameDialog, CancelAndEscapeRunOnCancelBeforeClosing) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        bool openWhenCancelled = false;
        int cancels = 0;
        RenameDialogOptions options;
        // The callback looks for the dialog at the very moment it runs, which records whether
        // closing came before or after it. It writes to variables of this round by reference, so
        // the round waits for the dialog to close before they go out of scope.
        options.onCancel = [&] {
            ++cancels;
            openWhenCancelled = shown() != nullptr;
        };
        renameDialog(*main_, QStringLiteral("Tag"), onRename, options);
        CustomAlertDialog *dialog = waitShown();
        ASSERT_NE(dialog, nullptr);
        // Escape goes to the text input and not to the dialog itself, so it has to work from where
        // the user's cursor would be.
        if (escape)
            QTest::keyClick(dialog->findChild<DialogTextField *>(QStringLiteral("renameField"))->input(),
                            Qt::Key_Escape);
        else dialog->findChild<QPushButton *>(QStringLiteral("renameCancel"))->click();
        settleUntil([&] { return !shown(); });
        EXPECT_FALSE(shown());
        EXPECT_EQ(cancels, 1);
        EXPECT_TRUE(openWhenCancelled);
        EXPECT_TRUE(renamed.isEmpty());
    }
}

} // namespace
} // namespace velmora::testing
