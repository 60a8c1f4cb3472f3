// The terminal model on the stand-in's echo simulator and on its own: kept
// input and its order, the replay of a kept terminal, the output kept until
// the view is ready, the event readers and the failure paths.
#include "terminal_test_support.h"

#include "models/input_modifier_utils.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::testing {
namespace {

using Json = nlohmann::ordered_json;

// Hands the session's events to the terminal and types as soon as the
// "opened" answer was handled, while the kept keys are being sent.
struct TypeWhenOpened : SessionTerminal {
    TerminalModel *model = nullptr;
    QString keys;
    void handleTerminalResponse(const EventMap &event) override {
        model->handleTerminalResponse(event);
        if (event.value("type", "") == "opened")
            for (QChar c : keys) model->terminal().textInput(QString(c));
    }
    void onReady() override { model->onReady(); }
    void dispose() override { model->dispose(); }
};

TEST_F(TerminalTest, KeysTypedBeforeTheOpenAndDuringTheFlushArriveOnceInOrder) {
    auto session = connection(echoPeer_);
    TerminalModel &t = terminal(session, 1);
    auto typist = std::make_shared<TypeWhenOpened>();
    typist->model = &t;
    typist->keys = QStringLiteral("!?");
    // From here on the events for terminal 1 reach the model through the typist. This must happen
    // before layOut, so that the "opened" answer passes through it too.
    session->registerTerminalModel(1, typist);
    const QString kept = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    for (QChar c : kept) type(t, QString(c)); // before the peer answered
    EXPECT_FALSE(t.isOpened());
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }, 5000));
    ASSERT_TRUE(screenShows(t, kept + QStringLiteral("!?"))) << screenText(t.terminal()).toStdString();
    // Waits a little longer, because a key sent twice could show up after the full text was
    // already on screen.
    settleFor(100);
    EXPECT_EQ(screenText(t.terminal()).count(QLatin1Char('a')), 1);
    EXPECT_EQ(screenText(t.terminal()).count(QLatin1Char('!')), 1);
    // The 36 kept keys and the 2 typed during the flush make 38 calls, so kept keys are sent one
    // by one and none is repeated or joined with another.
    EXPECT_EQ(callsFor("session_send_terminal_input", *session), int(kept.size()) + 2);
}

TEST_F(TerminalTest, AReattachedTerminalReplaysWithoutAnsweringTheReplaysQueries) {
    auto first = connection(echoPeer_);
    TerminalModel &before = terminal(first, 1);
    layOut(before);
    ASSERT_TRUE(runUntil([&] { return before.isOpened(); }));
    // The peer keeps this client's terminals when the session closes.
    awaitDone(impl().sessionToggleOption(first->sessionId(), QStringLiteral("terminal-persistent")));
    // The call before this one flips the option whatever its value was, so the test makes sure
    // that it ended up switched on.
    ASSERT_TRUE(impl().sessionGetToggleOptionSync(first->sessionId(), QStringLiteral("terminal-persistent")));
    // ESC [ c asks the terminal what it is. It is part of the output the peer keeps, so it comes
    // back in the replay later on.
    ASSERT_TRUE(inject(*first, 1, "kept line\r\n\x1b[c"));
    // The live query is answered (the echo shows the answer back).
    ASSERT_TRUE(runUntil([&] { return callsFor("session_send_terminal_input", *first) == 1; }));
    ASSERT_TRUE(screenShows(before, QStringLiteral("kept line")));
    // The first session has to be closed before the next connection, or there would be no reattach
    // to test. The model is disposed and unregistered and the held references are dropped before
    // the connection is released.
    before.dispose();
    first->unregisterTerminalModel(1);
    held_.clear();
    manager().releaseConnection(QString::fromStdString(echoPeer_));
    ASSERT_TRUE(runUntil([&] { return first->closed(); }));

    // The calls are counted per session, so the answer the first one gave is not included in the
    // counts below.
    auto second = connection(echoPeer_);
    ASSERT_NE(second, first);
    TerminalModel &after = terminal(second, 1);
    layOut(after);
    ASSERT_TRUE(runUntil([&] { return after.isOpened(); }));
    ASSERT_TRUE(screenShows(after, QStringLiteral("kept line"))) << screenText(after.terminal()).toStdString();
    // Leaves time for a wrong answer to appear. Answering a replayed query would send the
    // terminal's reply to the shell as if it had been typed.
    settleFor(200);
    EXPECT_EQ(callsFor("session_send_terminal_input", *second), 0);
    // Queries after the replay are answered again.
    ASSERT_TRUE(inject(*second, 1, "\x1b[c"));
    EXPECT_TRUE(runUntil([&] { return callsFor("session_send_terminal_input", *second) == 1; }));
    awaitDone(impl().sessionToggleOption(second->sessionId(), QStringLiteral("terminal-persistent")));
}

TEST_F(TerminalTest, AFailedStartIsShownAndLeavesTheTerminalClosed) {
    // A folder can't be made under /proc, so the shell has no place to start and the open fails.
    addSimPeer(simPeer(shellPeer_, {{"sandbox", "/proc/velmora-no-such-folder/x"}}));
    auto session = connection(shellPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(screenShows(t, QStringLiteral("Failed to open terminal: "))) << screenText(t.terminal()).toStdString();
    EXPECT_FALSE(t.isOpened());
    // The key typed after the failure must not be sent, as there is no shell to take it.
    type(t, QStringLiteral("x"));
    settleFor(100);
    EXPECT_EQ(callsFor("session_send_terminal_input", *session), 0);
}

TEST_F(TerminalTest, AnAdministratorTerminalSaysThatNoRootShellIsAvailable) {
    impl().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
    auto session = connection(echoPeer_);
    // The variable is set just around connection() and cleared at once, so it applies to this
    // session and not to the ones opened by later tests.
    impl().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString());
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(screenShows(t, QStringLiteral("No root shell is available")));
    // The message has to be on the first row, ahead of the shell's own output.
    EXPECT_TRUE(t.terminal().lineText(0).startsWith(QStringLiteral("No root shell")));
}

TEST_F(TerminalTest, AnOsc52WriteReachesTheClipboardWhenTheUserAllowedIt) {
    awaitDone(impl().mainSetLocalOption(QStringLiteral("allow-terminal-clipboard-write"), QStringLiteral("Y")));
    auto session = connection(echoPeer_);
    TerminalModel &t = terminal(session, 1);
    QString succeeded;
    t.onClipboardWriteSucceeded = [&](const QString &text) { succeeded = text; };
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    // The payload and its closing BEL come as two separate outputs, so the clipboard is written
    // after the second one. "aGVsbG8=" is "hello".
    ASSERT_TRUE(inject(*session, 1, "\x1b]52;c;aGVsbG8="));
    ASSERT_TRUE(inject(*session, 1, "\x07"));
    ASSERT_TRUE(runUntil([&] { return succeeded == QLatin1String("hello"); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));

    // A peer that forbids the clipboard (its permission event says so) gets nothing written.
    const std::string strict = echoPeer_ + "-strict";
    // The user's option is still "Y" here, so what denies the write is the peer's permission
    // alone.
    addSimPeer(simPeer(strict, {{"terminal", "echo"}, {"permissions", {{"clipboard", false}}}}));
    auto other = connection(strict);
    TerminalModel &u = terminal(other, 1);
    layOut(u);
    ASSERT_TRUE(runUntil([&] { return u.isOpened(); }));
    EXPECT_FALSE(other->ffiModel().permission(QStringLiteral("clipboard")));
    // Cleared so that the rejection found below can only come from the write that follows.
    log_->clear();
    ASSERT_TRUE(inject(*other, 1, "\x1b]52;c;d29ybGQ=\x1b\\"));
    EXPECT_TRUE(runUntil(
        [&] { return log_->contains(QStringLiteral("[VelmoraTerminal] Rejected unauthorized OSC 52 write")); }));
    // The second payload is "world". The clipboard still holding "hello" shows that the refused
    // text did not get there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    // The option was set for the whole app and not for one session, so it is put back for the
    // tests that follow.
    awaitDone(impl().mainSetLocalOption(QStringLiteral("allow-terminal-clipboard-write"), QString()));
}

TEST_F(TerminalTest, APastedEndMarkerCannotEndTheBracketedPaste) {
    auto session = connection(echoPeer_);
    TerminalModel &t = terminal(session, 1);
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.isOpened(); }));
    // The program on the peer switches bracketed paste on, and the emulator has to have seen that
    // before the paste, or no markers would be added.
    ASSERT_TRUE(inject(*session, 1, "\x1b[?2004h"));
    ASSERT_TRUE(runUntil([&] { return t.terminal().bracketedPasteMode(); }));
    // The text carries its own end marker. If it were sent as it is, the shell would take the
    // paste as finished there and run the rest at the carriage return.
    t.pasteText(QStringLiteral("x\x1b[201~rm -rf ~\r"));
    ASSERT_TRUE(runUntil([&] { return callsFor("session_send_terminal_input", *session) == 1; }));
    // Only the length is logged: both markers and the text between them.
    const auto calls = loggedCalls("session_send_terminal_input");
    // Each marker has 6 bytes. Without the marker inside it, the pasted text is "x", the 8
    // characters of the command and the carriage return, 10 in all, which makes 22. A marker left
    // in would give 28.
    EXPECT_EQ(calls.back()["data"], "<" + std::to_string(6 + 10 + 6) + " bytes>");
}

// ---- the model on its own --------------------------------------------------------

class TerminalModelUnitTest : public TerminalTest {
protected:
    // A session that never starts: events are handed over by hand.
    TerminalModel &offline(int id = 1) {
        bundle_ = std::make_shared<FFI>(*app_);
        return terminal(bundle_, id);
    }
    // Builds the event as the peer's output arrives, with the bytes in Base64. The id is fixed at
    // 1 and so matches the default of offline().
    static Json data(const QByteArray &bytes) {
        return Json{{"type", "data"}, {"terminal_id", 1}, {"data", bytes.toBase64().toStdString()}};
    }
    std::shared_ptr<FFI> bundle_;
};

// Over the limit, whole chunks go, the oldest first: 5000 + 5000 is too much, so one chunk of 5000
// stays, and 4096 + 4097 keeps just the 4097. A chunk is cut only when it is too long by itself,
// as 10000 becomes 8192. Exactly 8192 in total is still kept, in one chunk or in two.
TEST_F(TerminalModelUnitTest, OutputBeforeTheViewIsReadyKeepsItsNewestChunksUpTo8192Characters) {
    struct Case {
        std::vector<int> chunks;
        int kept;
        int chunksKept;
    } cases[] = {
        {{10000}, 8192, 1}, {{5000, 5000}, 5000, 1}, {{3000, 3000, 3000}, 6000, 2},
        {{8191}, 8191, 1},  {{8192}, 8192, 1},       {{100, 8192}, 8192, 1},
        {{8192, 1}, 1, 1},  {{4096, 4096}, 8192, 2}, {{4096, 4097}, 4097, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chunks));
        TerminalModel &t = offline();
        // These events come before layOut, so the model has no ready view and must keep the
        // output.
        for (int n : c.chunks) t.handleTerminalResponse(data(QByteArray(n, 'x')));
        log_->clear();
        layOut(t);
        ASSERT_TRUE(runUntil([&] { return t.viewReady(); }));
        EXPECT_TRUE(log_->contains(
            QStringLiteral("[TerminalModel] Flushing %1 buffered chars (%2 chunks)").arg(c.kept).arg(c.chunksKept)))
            << log_->matching(QStringLiteral("Flushing")).join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(TerminalModelUnitTest, DataIsBase64OrAByteListAndOtherwiseShownAsText) {
    TerminalModel &t = offline();
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.viewReady(); }));
    // The id may be a number or a numeric string. Text with a blank and an exclamation mark is not
    // Base64 and is shown as it came. In the byte list 0xff is not valid UTF-8 and becomes the
    // replacement character. The event for terminal 2 and the data that is a plain number must
    // leave the screen unchanged.
    t.handleTerminalResponse(data("base64 ok\r\n"));
    t.handleTerminalResponse(Json{{"type", "data"}, {"terminal_id", "1"}, {"data", "not base64!\r\n"}});
    t.handleTerminalResponse(Json{{"type", "data"}, {"terminal_id", 1}, {"data", {104, 105, 0xff, 13, 10}}});
    t.handleTerminalResponse(Json{{"type", "data"}, {"terminal_id", 2}, {"data", "b3RoZXI="}});
    t.handleTerminalResponse(Json{{"type", "data"}, {"terminal_id", 1}, {"data", 5}});
    t.handleTerminalResponse(Json{{"type", "error"}, {"terminal_id", 1}});
    EXPECT_EQ(t.terminal().lineText(0), QStringLiteral("base64 ok"));
    EXPECT_EQ(t.terminal().lineText(1), QStringLiteral("not base64!"));
    EXPECT_EQ(t.terminal().lineText(2), QStringLiteral("hi\uFFFD"));
    // The three lines left the cursor on row 3, but the error is on row 4, so a line break comes
    // before the message. An error event without a message gets "Unknown error".
    EXPECT_EQ(t.terminal().lineText(4), QStringLiteral("Terminal error: Unknown error"));
    EXPECT_TRUE(log_->contains(QStringLiteral("[TerminalModel] Ignoring event for terminal 2 (not mine)")));
    EXPECT_TRUE(log_->contains(QStringLiteral("[TerminalModel] Unknown data type: number")));
}

TEST_F(TerminalModelUnitTest, Base64DataReachesTheEmulatorAsTheBytesThatCame) {
    // Decoding each event to text by itself would turn a character cut in two into replacement
    // characters, so the bytes have to reach the emulator's decoder unchanged. A lead byte that is
    // never completed gives one replacement character, and the "b" after it is not lost. The
    // literal is split before that "b" because it is a hex digit and would join the escape.
    struct Case {
        std::vector<QByteArray> events;
        QString shown;
    } cases[] = {
        {{"caf\xc3\xa9"}, QStringLiteral("caf\u00e9")},
        // A character cut between two events is still one character.
        {{"caf\xc3", "\xa9!"}, QStringLiteral("caf\u00e9!")},
        {{"\xe4\xb8", "\xad"}, QStringLiteral("\u4e2d")},
        {{"a\xff"
          "b"},
         QStringLiteral("a\uFFFDb")},
        {{"a\xc3", "b"}, QStringLiteral("a\uFFFDb")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        TerminalModel &t = offline();
        layOut(t);
        ASSERT_TRUE(runUntil([&] { return t.viewReady(); }));
        for (const auto &bytes : c.events) t.handleTerminalResponse(data(bytes));
        EXPECT_EQ(t.terminal().lineText(0), c.shown);
    }
}

TEST_F(TerminalModelUnitTest, EventFieldReaders) {
    // A missing or unreadable id gives 0 and a log line that names the type and the value, not an
    // exception. A fraction such as 1.5 is refused and not rounded.
    struct IntCase {
        Json event;
        int value;
        const char *logged;
    } ids[] = {
        {Json{{"terminal_id", 3}}, 3, nullptr},
        {Json{{"terminal_id", "3"}}, 3, nullptr},
        {Json::object(), 0, "[TerminalModel] Event does not contain terminal_id"},
        {Json{{"terminal_id", "x3"}}, 0,
         "[TerminalModel] Failed to parse terminal_id as integer: x3. Expected a numeric string."},
        {Json{{"terminal_id", 1.5}}, 0,
         "[TerminalModel] Unexpected terminal_id type: number, value: 1.5. Expected int or String."},
        {Json{{"terminal_id", {1}}}, 0,
         "[TerminalModel] Unexpected terminal_id type: array, value: [1]. Expected int or String."},
    };
    for (const auto &c : ids) {
        SCOPED_TRACE(c.event.dump());
        // One log serves the whole loop, so it is emptied to keep a line from an earlier case from
        // satisfying this one.
        log_->clear();
        EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(c.event), c.value);
        if (c.logged) {
            EXPECT_TRUE(log_->contains(QString::fromUtf8(c.logged))) << log_->lines().join('|').toStdString();
        }
    }
    EXPECT_EQ(TerminalModel::getExitCodeFromEvt(Json{{"exit_code", "130"}}), 130);
    EXPECT_EQ(TerminalModel::getExitCodeFromEvt(Json::object()), 0);
    // True and the word "true" in any case count as success. The number 1, "yes" and a missing
    // field do not, so an unclear answer is taken as a failure.
    struct BoolCase {
        Json event;
        bool value;
    } flags[] = {
        {Json{{"success", true}}, true}, {Json{{"success", "TRUE"}}, true}, {Json{{"success", "yes"}}, false},
        {Json{{"success", 1}}, false},   {Json::object(), false},           {Json{{"success", false}}, false},
    };
    for (const auto &c : flags) EXPECT_EQ(TerminalModel::getSuccessFromEvt(c.event), c.value) << c.event.dump();
}

TEST_F(TerminalModelUnitTest, AFailedReopenLeavesTheTerminalClosed) {
    TerminalModel &t = offline();
    t.handleTerminalResponse(Json{{"type", "opened"}, {"terminal_id", 1}, {"success", true}});
    EXPECT_TRUE(t.isOpened());
    // The refusal comes as the string "false", which must not count as true for being a text that
    // isn't empty. It also has to clear the opened state that the first event set.
    t.handleTerminalResponse(Json{{"type", "opened"}, {"terminal_id", 1}, {"success", "false"}, {"message", "gone"}});
    EXPECT_FALSE(t.isOpened());
    // Both events came before the view was ready, so the failure message had to be kept and
    // appears once the layout is done.
    layOut(t);
    ASSERT_TRUE(runUntil([&] { return t.viewReady(); }));
    EXPECT_EQ(t.terminal().lineText(0), QStringLiteral("Failed to open terminal: gone"));
}

TEST(TerminalInputPayload, ModifiersAndPastes) {
    // Ctrl keeps the low five bits of a letter: "Z" is 0x5A and becomes 0x1A. "/" is mapped to
    // 0x1F, which that rule would not give, and "1" stays as it is. Alt puts an ESC in front. Text
    // of more than one character and the carriage return are left alone. A paste takes no
    // modifiers, and end markers inside it are removed only when it is bracketed.
    struct Case {
        QString text;
        bool alt, ctrl, bracketed;
        TerminalInputSource source;
        QString sent;
    } cases[] = {
        {QStringLiteral("a"), false, true, false, TerminalInputSource::keyboard, QStringLiteral("\x01")},
        {QStringLiteral("Z"), false, true, false, TerminalInputSource::keyboard, QStringLiteral("\x1a")},
        {QStringLiteral("c"), true, true, false, TerminalInputSource::keyboard, QStringLiteral("\x1b\x03")},
        {QStringLiteral("ab"), false, true, false, TerminalInputSource::keyboard, QStringLiteral("ab")},
        {QStringLiteral(" "), false, true, false, TerminalInputSource::keyboard, QString(QChar(0))},
        {QStringLiteral("["), false, true, false, TerminalInputSource::keyboard, QStringLiteral("\x1b")},
        {QStringLiteral("/"), false, true, false, TerminalInputSource::keyboard, QStringLiteral("\x1f")},
        {QStringLiteral("1"), false, true, false, TerminalInputSource::keyboard, QStringLiteral("1")},
        {QStringLiteral("x"), true, false, false, TerminalInputSource::keyboard, QStringLiteral("\x1bx")},
        {QStringLiteral("é"), true, false, false, TerminalInputSource::keyboard, QStringLiteral("\x1b\u00e9")},
        {QStringLiteral("\r"), true, true, false, TerminalInputSource::keyboard, QStringLiteral("\r")},
        {QStringLiteral("x"), false, false, true, TerminalInputSource::paste, QStringLiteral("\x1b[200~x\x1b[201~")},
        {QStringLiteral("a\x1b[201~b\x1b[201~"), false, false, true, TerminalInputSource::paste,
         QStringLiteral("\x1b[200~ab\x1b[201~")},
        {QStringLiteral("a\x1b[201~b"), true, true, false, TerminalInputSource::paste, QStringLiteral("a\x1b[201~b")},
    };
    // The function takes bracketed before ctrl, while the table lists ctrl first. Both are bool,
    // so the compiler would not notice if they were swapped.
    for (const auto &c : cases)
        EXPECT_EQ(prepareTerminalInputPayload(c.text, c.alt, c.bracketed, c.ctrl, c.source), c.sent)
            << c.text.toStdString();
    // "e" with a combining accent is two QChars but one character to the user, so a test on the
    // string's length would be wrong here. The delete character takes no modifiers although it is
    // a single one.
    EXPECT_TRUE(shouldApplyTerminalInputModifiers(QStringLiteral("e\u0301"))); // one grapheme
    EXPECT_FALSE(shouldApplyTerminalInputModifiers(QStringLiteral("\x7f")));
}

} // namespace
} // namespace velmora::testing
