// Message boxes, count-down buttons, translation and toasts.
#include "common/ui_services.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"
#include "dialog_test_support.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

// Opens message boxes and toasts in the fixture's window and checks what they show, which keys and
// buttons close them, and what they ask of the session. A typical test opens a box through box(),
// acts on it with a key, a click or a step of the test clock, and then reads the outcome from the
// manager's tags, the widgets in the window and the calls recorded in log. That log is shared by
// the steps of a test, so a test that counts calls either clears it or builds on the earlier
// count. The translation test uses no fixture and works on plain lookup functions.
class MsgBoxTest : public DialogFixture {
protected:
    // The session id is fixed to "sid", which is why the expected tags and reconnect calls carry
    // it. The options come by value, so a test can change its own copy and open another box with
    // it. Settling afterwards lets the dialog appear before its buttons are looked up.
    void box(const QString &type, const QString &title = QStringLiteral("Title"),
             const QString &text = QStringLiteral("Text"), const QString &link = {}, MsgBoxOptions o = {}) {
        msgBox(QStringLiteral("sid"), type, title, text, link, *manager, std::move(o));
        settle();
    }
    // The icon kind is read back from the label's iconKind property. An absent or hidden label
    // counts as None, so the cases without an icon need no check of their own.
    MsgBoxIcon shownIcon() const {
        auto *icon = window->findChild<QLabel *>(QStringLiteral("msgboxIcon"));
        return icon && icon->isVisible() ? MsgBoxIcon(icon->property("iconKind").toInt()) : MsgBoxIcon::None;
    }
};

} // namespace

// Each type is opened twice, once for Enter and once for Escape, because a key that closes the box
// leaves nothing for the other key to act on.
TEST_F(MsgBoxTest, TypeWordsChooseButtonsKeysAndIcon) {
    struct Case {
        const char *type;
        QStringList buttons;
        // Closing the box and closing the session are separate results: with
        // "custom-nocancel-info" Enter takes the box away, yet no close of the connection is
        // recorded.
        bool enterCloses, enterClosesSession, escCloses;
        MsgBoxIcon icon;
    };
    // The words of a type combine. "success" has no OK, so Enter does nothing, while
    // "custom-success-info" gains an OK that leaves the session open and shows the Info icon
    // although it also holds the word success. "re-input-password" contains "input-password" but
    // differs from it by its Cancel icon.
    const Case cases[] = {
        {"connecting", {"Cancel"}, false, false, true, MsgBoxIcon::None},
        {"error", {"OK"}, true, true, true, MsgBoxIcon::Cancel}, // Escape puts it away, the session stays
        // Escape takes away every box that has a button to close it.
        {"custom-nook-nocancel-hasclose", {"Close"}, false, false, true, MsgBoxIcon::None},
        {"input-password", {"Cancel", "OK"}, true, true, true, MsgBoxIcon::None},
        {"custom-nocancel-info", {"OK"}, true, false, false, MsgBoxIcon::Info},
        {"success", {"Cancel"}, false, false, true, MsgBoxIcon::Success},
        {"custom-success-info", {"Cancel", "OK"}, true, false, true, MsgBoxIcon::Info},
        {"restarting", {"OK"}, true, true, false, MsgBoxIcon::None},
        {"re-input-password", {"Cancel", "OK"}, true, true, true, MsgBoxIcon::Cancel},
        {"wait-uac", {"Cancel", "OK"}, true, true, true, MsgBoxIcon::Wait},
        {"on-uac", {"Cancel", "OK"}, true, true, true, MsgBoxIcon::Admin},
        {"hasclose", {"Close", "Cancel", "OK"}, true, true, true, MsgBoxIcon::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        for (bool enter : {true, false}) {
            // The counter lives in the shared log, so a close recorded for the previous key would
            // otherwise be counted here.
            log->closeConnection = 0;
            box(QString::fromLatin1(c.type));
            EXPECT_EQ(buttonLabels(), c.buttons);
            EXPECT_EQ(shownIcon(), c.icon);
            key(enter ? Qt::Key_Return : Qt::Key_Escape);
            const bool closes = enter ? c.enterCloses : c.escCloses;
            EXPECT_EQ(manager->tags().isEmpty(), closes) << (enter ? "Enter" : "Esc");
            // Escape is expected to leave the session open in every row. For "error" this gives 1
            // after Enter and 0 after Escape, though the box goes both times.
            EXPECT_EQ(log->closeConnection, enter && c.enterClosesSession ? 1 : 0);
            // A box that ignored its key is still open at this point. Clearing it keeps its tag
            // and buttons out of the next round.
            manager->dismissAll();
            settle();
        }
    }
}

// Colours go by words inside the type, and the order of the tests matters: "re-input-password"
// also contains "input-password" but must get the colour of "error".
TEST_F(MsgBoxTest, ColoursFollowTheType) {
    // QColor built from a QRgb value ignores the alpha byte, so the leading FF has no part in the
    // comparison.
    EXPECT_EQ(msgboxColor("input-password"), QColor(0xFFAD448E));
    EXPECT_EQ(msgboxColor("custom-os-password"), QColor(0xFFAD448E));
    EXPECT_EQ(msgboxColor("success-error"), QColor(0xFF32BEA6)); // first match wins
    EXPECT_EQ(msgboxColor("error"), QColor(0xFFE04F5F));
    EXPECT_EQ(msgboxColor("re-input-password"), QColor(0xFFE04F5F));
    EXPECT_EQ(msgboxColor("info"), QColor(0xFF2C8CFF));
}

// A box with an onSubmit hands OK to that callback and leaves the connection alone. The second
// half has no callback, where Enter on "error" would normally close the session.
TEST_F(MsgBoxTest, OkRunsOnSubmitOrKeepsThePortForwardSessionOpen) {
    int submitted = 0;
    MsgBoxOptions o;
    o.onSubmit = [&] { ++submitted; };
    box("input-password", "Title", "Text", {}, o);
    clickAt(button("OK"));
    EXPECT_EQ(submitted, 1);
    EXPECT_EQ(log->closeConnection, 0);
    EXPECT_TRUE(manager->tags().isEmpty());

    // The same "error" box and key record one close in the table test above; the port forward flag
    // alone turns that into none.
    log->portForward = true;
    box("error");
    key(Qt::Key_Return);
    EXPECT_EQ(log->closeConnection, 0);
}

// The tag is session id, type, title, text and link joined by dashes. An empty link still adds its
// dash, so the last box here ends in "Text-".
TEST_F(MsgBoxTest, TagJoinsItsPartsAndEarlierDialogsAreClosedFirst) {
    box("error", "Connection Error", "Timeout", "https://help.example/x");
    EXPECT_EQ(manager->tags(), QStringList{"sid-error-Connection Error-Timeout-https://help.example/x"});
    // An identical box has an identical tag. It must replace the first one, leaving one tag and
    // one mask, and not stack a second dialog on top.
    box("error", "Connection Error", "Timeout", "https://help.example/x");
    EXPECT_EQ(manager->tags().size(), 1);
    settle();
    EXPECT_EQ(visibleMasks(), 1);
    // A box with another tag replaces the earlier one as well, so the replacement does not depend
    // on equal tags.
    box("info", "Other", "Text");
    EXPECT_EQ(manager->tags(), QStringList{"sid-info-Other-Text-"});
    EXPECT_EQ(visibleMasks(), 1);
}

// The press comes one tick after the label shows zero. With a timeout of 3 the label reads 2 after
// one second and 0 after three, and OK is pressed at the fourth.
TEST_F(MsgBoxTest, OkCountDownPressesItselfOnceAfterReachingZero) {
    int submitted = 0;
    MsgBoxOptions o;
    o.onSubmit = [&] { ++submitted; };
    o.submitTimeout = 3;
    box("input-password", "Title", "Text", {}, o);
    EXPECT_EQ(buttonLabels(), (QStringList{"Cancel", "OK (3s)"}));
    clock->advance(1000);
    EXPECT_EQ(buttonLabels(), (QStringList{"Cancel", "OK (2s)"}));
    clock->advance(2000);
    EXPECT_EQ(buttonLabels(), (QStringList{"Cancel", "OK (0s)"}));
    EXPECT_EQ(submitted, 0);
    clock->advance(1000);
    EXPECT_EQ(submitted, 1);
    EXPECT_TRUE(manager->tags().isEmpty());
    // Five further seconds would show a timer that kept running after the press, as a second
    // submit.
    clock->advance(5000);
    EXPECT_EQ(submitted, 1);
    settle();
    // The box has to give up its timer when it goes; one left on the clock would keep calling into
    // a closed dialog.
    EXPECT_EQ(clock->activeTimers(), 0);
}

// With a timeout of 1 the press would be due after two seconds. Cancel closes the box before the
// clock moves, and five seconds later the callback must still not have run.
TEST_F(MsgBoxTest, ACountDownOfAClosedBoxNeverPressesItself) {
    int submitted = 0;
    MsgBoxOptions o;
    o.onSubmit = [&] { ++submitted; };
    o.submitTimeout = 1;
    box("input-password", "Title", "Text", {}, o);
    clickAt(button("Cancel"));
    EXPECT_TRUE(manager->tags().isEmpty());
    clock->advance(5000);
    EXPECT_EQ(submitted, 0);
}

// Unlike the OK count-down, this one stops at zero and waits for the user: ten seconds on a
// timeout of 2 leave the label at "Reconnect (0s)" with no call made.
TEST_F(MsgBoxTest, ReconnectCountsDownWithoutPressingAndWorksOnce) {
    std::vector<std::pair<QString, bool>> calls;
    MsgBoxOptions o;
    o.reconnect = [&](const QString &sid, bool forceRelay) { calls.emplace_back(sid, forceRelay); };
    o.reconnectTimeout = 2;
    box("error", "Connection Error", "Reset by peer", "https://help.example/x", o);
    EXPECT_EQ(buttonLabels(), (QStringList{"JumpLink", "Reconnect (2s)", "OK"}));
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_msgbox_error.png")));
    clock->advance(10000);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(buttonLabels()[1], QStringLiteral("Reconnect (0s)"));
    // The button is looked up once and clicked twice, since the first click disables it. The
    // second click must therefore add no call. The false in the recorded pair is forceRelay.
    auto *reconnect = button("Reconnect");
    clickAt(reconnect);
    clickAt(reconnect);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(QStringLiteral("sid"), false));
    EXPECT_FALSE(reconnect->isEnabled());

    // Without a timeout, or under another title, there is no Reconnect.
    o.reconnectTimeout.reset();
    // The reconnect callback is still set in o, so the button depends on the timeout too. The next
    // box restores the timeout and changes the title, which also removes the button.
    box("error", "Connection Error", "x", {}, o);
    EXPECT_EQ(buttonLabels(), QStringList{"OK"});
    o.reconnectTimeout = 2;
    box("error", "Other Error", "x", {}, o);
    EXPECT_EQ(buttonLabels(), QStringList{"OK"});
}

// The button is offered for any link given here, and the check of the scheme happens on the click.
// "httpfoo:bar" is in the list because a test for the mere prefix "http" would let it through.
TEST_F(MsgBoxTest, JumpLinkOpensOnlyWebLinks) {
    box("info", "Title", "Text", "https://help.example/page");
    clickAt(button("JumpLink"));
    ASSERT_EQ(log->opened.size(), 1u);
    EXPECT_EQ(log->opened[0], QUrl("https://help.example/page"));
    for (const char *link : {"file:///etc/passwd", "httpfoo:bar", "javascript:alert(1)"}) {
        box("info", "Title", "Text", link);
        EXPECT_EQ(buttonLabels(), (QStringList{"JumpLink", "Cancel", "OK"}));
        clickAt(button("JumpLink"));
    }
    // The log was not cleared, so the one entry is the web page opened at the start and the three
    // other links added nothing.
    EXPECT_EQ(log->opened.size(), 1u);
}

// The title stays plain text, markup included. The content becomes rich text because it holds a
// web address, so the rest of the peer's text has to be escaped or its tags would be rendered.
TEST_F(MsgBoxTest, PeerTextIsPlainAndLinksOpenWithoutTrailingPunctuation) {
    box("info", "<b>Peer</b>", "<img src=x> see https://help.example/a?b=1. and more");
    auto *title = window->findChild<QLabel *>(QStringLiteral("msgboxTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QStringLiteral("<b>Peer</b>"));
    auto *content = window->findChild<QLabel *>(QStringLiteral("dialogContentText"));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->textFormat(), Qt::RichText);
    EXPECT_TRUE(content->text().contains(QStringLiteral("&lt;img src=x&gt;")));
    EXPECT_FALSE(content->text().contains(QStringLiteral("<img")));
    // The anchor carries an index, not the address itself. "#0" leads to the first address found,
    // and the full stop that ended the sentence is not part of it.
    emit content->linkActivated(QStringLiteral("#0"));
    ASSERT_EQ(log->opened.size(), 1u);
    EXPECT_EQ(log->opened[0], QUrl("https://help.example/a?b=1"));
    // A target that is not one of the box's own indexes opens nothing, so the count stays at one.
    emit content->linkActivated(QStringLiteral("javascript:alert(1)"));
    EXPECT_EQ(log->opened.size(), 1u);

    box("info", "Title", "<b>no links</b>");
    // The label is looked up again because the new box replaced the one that held the former
    // label. Without an address the content needs no rich text and stays plain.
    content = window->findChild<QLabel *>(QStringLiteral("dialogContentText"));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->textFormat(), Qt::PlainText);
}

// Continue answers "Y" and closes only the box. Enter and Escape both stand for Disconnect, so
// neither key can accept the insecure connection by accident.
TEST_F(MsgBoxTest, InsecureConnectionContinueOrDisconnect) {
    box("insecure-connection", "Insecure", "Text");
    EXPECT_EQ(buttonLabels(), (QStringList{"Continue", "Disconnect"}));
    clickAt(button("Continue"));
    ASSERT_EQ(log->sessionCommon.size(), 1u);
    EXPECT_EQ(
        log->sessionCommon[0],
        std::make_tuple(QStringLiteral("sid"), QStringLiteral("continue-insecure-connection"), QStringLiteral("Y")));
    EXPECT_TRUE(manager->tags().isEmpty());
    EXPECT_EQ(log->closeConnection, 0);

    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
        log->sessionCommon.clear();
        log->closeConnection = 0;
        box("insecure-connection", "Insecure", "Text");
        key(k);
        // The close is waited for and not read straight after the key, so the test does not depend
        // on it happening within the key event.
        ASSERT_TRUE(runUntil([&] { return log->closeConnection == 1; }));
        ASSERT_EQ(log->sessionCommon.size(), 1u);
        EXPECT_EQ(std::get<2>(log->sessionCommon[0]), QStringLiteral("N"));
        EXPECT_TRUE(manager->tags().isEmpty());
    }
}

// The table plays the core and gives an empty string for a key it does not know. translate() takes
// the empty string as a miss and returns the key itself.
TEST(Translate, PiecesTipsAndFallbackToTheKey) {
    std::map<QString, QString> table{{"Failed to connect", "Verbindung fehlgeschlagen"},
                                     {"timeout", "Zeitüberschreitung"},
                                     {"Failed", "Fehler"},
                                     {"login_tip", "Anmelden:"},
                                     {"please wait", "bitte warten"},
                                     {"OK", "Gut"}};
    TranslateFn core = [&](const QString &k) {
        auto it = table.find(k);
        return it == table.end() ? QString() : it->second;
    };
    // The whole text is not in the table, but both pieces around ": " are, so they are translated
    // one by one and joined again.
    EXPECT_EQ(translate("Failed to connect: timeout", core),
              QStringLiteral("Verbindung fehlgeschlagen: Zeitüberschreitung"));
    EXPECT_EQ(translate("unknown key", core), QStringLiteral("unknown key"));
    EXPECT_EQ(translate("OK", core), QStringLiteral("Gut"));
    EXPECT_EQ(translate("OK", TranslateFn{}), QStringLiteral("OK"));
    // Message texts.
    EXPECT_EQ(translateMsgText("Failed: timeout", core), QStringLiteral("Fehler: Zeitüberschreitung"));
    // "timeout" is in the table, yet it stays as it is because the piece before it is unknown. A
    // half-translated message is avoided this way.
    EXPECT_EQ(translateMsgText("Not Failed: timeout", core), QStringLiteral("Not Failed: timeout"));
    // The word ending in "_tip" is looked up by itself and the remaining words as one key, "please
    // wait".
    EXPECT_EQ(translateMsgText("login_tip please wait", core), QStringLiteral("Anmelden: bitte warten"));
    EXPECT_EQ(translateMsgText("login_tip", core), QStringLiteral("Anmelden:"));
    // The portal's wording applies after the core, also to untranslated keys.
    TranslateFn wording = [](const QString &t) { return QString(t).replace("Computer", "Cloud PC"); };
    EXPECT_EQ(translate("Computer offline", core, wording), QStringLiteral("Cloud PC offline"));
}

// The lifetime is checked on both sides of its limit: at 2999 ms both toasts are still there, and
// one millisecond later they go. The settle before the last search lets the widgets be removed.
TEST_F(MsgBoxTest, ToastsIgnoreTheMouseAndGoAfterThreeSeconds) {
    showToast(window.get(), services, QStringLiteral("Copied to clipboard"));
    showToast(window.get(), services, QStringLiteral("Second"));
    settle();
    auto toasts = window->findChildren<QWidget *>(QStringLiteral("toast"));
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_TRUE(toasts[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_GT(toasts[0]->y(), window->height() / 2); // low in the window
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_toast.png")));
    clock->advance(2999);
    EXPECT_EQ(window->findChildren<QWidget *>(QStringLiteral("toast")).size(), 2);
    clock->advance(1);
    settle();
    EXPECT_TRUE(window->findChildren<QWidget *>(QStringLiteral("toast")).isEmpty());
    showToast(nullptr, services, QStringLiteral("dropped")); // no window: nothing
}

// The layout is checked on real geometry and the theme on pixels of the grabbed window, since a
// palette can be set correctly and still not be painted.
TEST_F(MsgBoxTest, LongMessagesWrapInsideTheFrameAndDarkWindowsGetDarkDialogs) {
    const QString text = QStringLiteral(
        "The remote computer did not answer in time. Check that it is switched on and connected, then try "
        "again. More help: https://help.example/connection-errors.");
    box("error", "Connection Error", text, {});
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_msgbox_long.png")));
    auto *frame = window->findChild<CustomAlertDialog *>();
    ASSERT_TRUE(frame);
    EXPECT_LE(frame->width(), 500 + 48 + 2);
    auto *content = window->findChild<QLabel *>(QStringLiteral("dialogContentText"));
    ASSERT_TRUE(content);
    // The whole text fits: the label is as tall as its wrapped lines need.
    EXPECT_GE(content->height(), content->heightForWidth(content->width()));
    // The label's bottom right corner is mapped into the frame, so text that is tall enough but
    // sticks out below the frame fails too.
    EXPECT_TRUE(frame->rect().contains(content->mapTo(frame, content->rect().bottomRight())));
    // The sample lies six pixels below the frame's top edge. The frame's position is used as a
    // window position, which holds while its parent starts at the window's top left corner and the
    // device pixel ratio is 1.
    const QColor lightFrame = window->grab().toImage().pixelColor(frame->geometry().center().x(), frame->y() + 6);
    EXPECT_GT(lightFrame.lightness(), 200);
    manager->dismissAll();
    settle();

    // The palette is changed before the next box opens, with the light box already dismissed, so
    // the new dialog takes its colours from the dark window.
    QPalette dark = window->palette();
    dark.setColor(QPalette::Window, QColor(0xFF18191E));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    window->setPalette(dark);
    box("info", "Connected", "Text", "https://help.example/");
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_msgbox_dark.png")));
    frame = window->findChild<CustomAlertDialog *>();
    ASSERT_TRUE(frame);
    const QColor darkFrame = window->grab().toImage().pixelColor(frame->geometry().center().x(), frame->y() + 6);
    EXPECT_LT(darkFrame.lightness(), 60);
    // Buttons made before they had a parent follow the window's dark palette too.
    auto *cancel = button("Cancel");
    ASSERT_TRUE(cancel);
    // Sampling near the left edge at half height reads the button's fill and not its label.
    const QColor cancelFill =
        window->grab().toImage().pixelColor(cancel->mapTo(window.get(), QPoint(6, cancel->height() / 2)));
    EXPECT_LT(cancelFill.lightness(), 80);
}
