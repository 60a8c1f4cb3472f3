// Input reaches the simulated screen in every message form, is never
// answered with the remote pointer, and every session operation is logged.
#include "session_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The session log file is named before the core first looks for it.
const QString &sessionLogFile() {
    // Both statics are built on the first call and live until the process exits, so the directory
    // outlasts every test that logs into it. The directory must be declared before the path, which
    // is derived from it.
    static QTemporaryDir dir;
    static const QString path = dir.filePath("session-log.jsonl");
    return path;
}
// The lambda runs during static initialisation, before main and so before a test can start the
// core. The constant's value is not needed; the setenv call is the point. Calling sessionLogFile()
// here does not depend on initialisation order, since its statics are built on first use.
const bool kLogFileNamed = [] {
    ::setenv("VELMORA_SIM_LOG", sessionLogFile().toUtf8().constData(), 1);
    return true;
}();

// Takes a fresh snapshot on each call; a value returned earlier does not follow later input. Tests
// that compare several steps must therefore call it after each step.
nlohmann::json screenOf(const SimSession &s) {
    return nlohmann::json::parse(simText(velmora_sim_session_screen(s.sidText().c_str())));
}

// Keeps the log's order, so results can be matched by index with what was sent. It filters by
// operation and not by session, so callers with several sessions must also look at "sessionId".
std::vector<nlohmann::json> loggedArgs(const std::string &op) {
    std::vector<nlohmann::json> out;
    for (const auto &e : sessionLog())
        if (e["op"] == op) out.push_back(e["args"]);
    return out;
}

// The display is 200 by 100, which sets the limits for the clamping checked at the end.
// Expectations address messages by their index, so a message inserted in the list shifts the
// numbers used below.
TEST_F(SessionTest, EveryMouseMessageFormIsAcceptedAppliedAndLogged) {
    addSimPeer(simPeer("700000001", {{"displays", {{{"x", 0}, {"y", 0}, {"width", 200}, {"height", 100}}}}}));
    auto &s = connected("700000001");
    const std::vector<std::string> messages = {
        R"({"type":"","x":"40","y":"30","buttons":"","ctrl":"true"})",           // move with a modifier
        R"({"type":"down","x":"0","y":"0","buttons":"left"})",                   // button press
        R"({"type":"up","x":"0","y":"0","buttons":"left"})",                     // button release
        R"({"x":"50","y":"20"})",                                                // absolute move
        R"({"type":"down","buttons":"right"})",                                  // named button
        R"({"type":"up","buttons":"right"})",                                    //
        R"({"type": "wheel", "x": "0", "y": "-1"})",                             // wheel literal
        R"({"id":"700000001","type":"wheel","y":"3"})",                          // touch scroll
        R"({"type": "trackpad", "x": "4", "y": "-2"})",                          // trackpad literal
        R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})", // relative mode on
        R"({"type":"move_relative","x":"5","y":"-3"})",                          // relative move
        R"({"type":"down","buttons":"back","shift":"true"})",                    // relative button
        R"({"type":"up","buttons":"back"})",                                     //
        R"({"relative_mouse_mode":"0"})",                                        // relative mode off
        R"({"game_mode":"start","request":"7","low_latency":"1"})",              // game-mode command
        R"({"game_key":"4","down":"1","request":"7","locks":"2"})",              // game key
        R"({"game_key":"4","down":"0","request":"7","locks":"0"})",              //
        R"({"type":"","x":"60","y":"10","game_request":"7"})",                   // game pointer
        R"({"game_mode":"renew","request":"7","low_latency":"1"})",              //
        R"({"game_mode":"stop","request":"7","low_latency":"0"})",               //
        R"({"type":"move_relative","x":"-5000","y":"9000"})",                    // far off the desktop
        R"(not a message)",                                                      // still accepted
    };
    // Holds one snapshot per message: states[i] is the screen right after messages[i]. Reading the
    // screen once at the end would hide the intermediate steps, such as a button that is pressed
    // and released again.
    std::vector<nlohmann::json> states;
    for (const auto &m : messages) {
        // Waiting for each message before the snapshot keeps the states in step. An unfinished
        // call stops the test, since later indexes would be missing; an error is only recorded and
        // the loop goes on.
        auto r = await(impl_->sessionSendMouse(s.sid(), QString::fromStdString(m)));
        ASSERT_TRUE(r.finished) << m;
        EXPECT_FALSE(r.error) << m;
        states.push_back(screenOf(s));
    }
    // Message 0 has an empty type and moves the pointer; its numbers travel as text but the screen
    // reports them as integers.
    EXPECT_EQ(states[0]["x"], 40);
    EXPECT_EQ(states[1]["buttons"], nlohmann::json::array({"left"}));
    EXPECT_EQ(states[2]["buttons"], nlohmann::json::array());
    EXPECT_EQ(states[3]["x"], 50);
    EXPECT_EQ(states[4]["buttons"], nlohmann::json::array({"right"}));
    EXPECT_EQ(states[9]["relative_mouse_mode"], true);
    // The last absolute move put the pointer at (50, 20), so the step (5, -3) gives (55, 17). The
    // result also shows that the x and y of the wheel and trackpad messages in between were not
    // taken as positions.
    EXPECT_EQ(states[10]["x"], 55);
    EXPECT_EQ(states[10]["y"], 17);
    EXPECT_EQ(states[11]["buttons"], nlohmann::json::array({"back"}));
    EXPECT_EQ(states[13]["relative_mouse_mode"], false);
    EXPECT_EQ(states[17]["x"], 60);
    // From (60, 10) the step (-5000, 9000) would lead to (-4940, 9010). The position is clamped to
    // the display: x to 0 and y to 99, the last row of a height of 100.
    EXPECT_EQ(states[20]["x"], 0); // kept on the desktop
    EXPECT_EQ(states[20]["y"], 99);
    // The game key went down and up long before the last message. "keys" is a running record and
    // not the set of held keys, so the stroke is still found in the final state.
    EXPECT_NE(states.back()["keys"].get<std::string>().find("<#4>"), std::string::npos);

    // Logged in order, as sent.
    auto logged = loggedArgs("session_send_mouse");
    // The equal size also requires that the log holds no mouse messages from another test. It must
    // hold before the loop, which indexes both lists together.
    ASSERT_EQ(logged.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        // The log keeps the raw text, so even the entry that is not JSON must come back character
        // for character.
        EXPECT_EQ(logged[i]["msg"], messages[i]);
        EXPECT_EQ(logged[i]["sessionId"], s.sidText());
    }

    // Game mode is answered; the pointer never is.
    ASSERT_TRUE(s.waitFor("game_mode"));
    // The first answer belongs to the "start" message and carries its request number. Event fields
    // are text, hence "7" and "true" in quotes.
    EXPECT_EQ(s.events("game_mode").front()["request"], "7");
    EXPECT_EQ(s.events("game_mode").front()["enabled"], "true");
    // An event that must not come can only be ruled out by letting the event loop run for a while
    // before counting.
    runFor(100);
    EXPECT_EQ(s.count("cursor_position"), 0u);
}

// The peer's side of game mode: a captured movement is a relative step, an
// automatic run hears the peer's view decisions only once it renewed (so
// they reach a run that is active), and a refusing peer answers every start.
TEST_F(SessionTest, GameModeIsAcknowledgedDecidedAfterTheFirstRenewalOrRefused) {
    addSimPeer(simPeer("700000011", {{"displays", {{{"x", 0}, {"y", 0}, {"width", 200}, {"height", 100}}}},
                                     {"game_view_changes",
                                      {{{"after_ms", 0}, {"view", "1"}, {"reason", "menu"}},
                                       {{"after_ms", 150}, {"view", "2"}, {"reason", "aiming"}}}}}));
    auto &s = connected("700000011");
    // ASSERT_TRUE returns from the lambda alone, so a failed send marks the test as failed but the
    // lines after the call still run.
    auto send = [&](const char *m) {
        auto r = await(impl_->sessionSendMouse(s.sid(), QString::fromLatin1(m)));
        ASSERT_TRUE(r.finished && !r.error) << m;
    };
    send(R"({"x":"50","y":"20"})");
    // A relative step in game mode is added to the position set just before: 50 + 7 = 57 and 20 -
    // 4 = 16.
    send(R"({"type":"move_rel","x":"7","y":"-4","game_request":"9"})");
    EXPECT_EQ(screenOf(s)["x"], 57);
    EXPECT_EQ(screenOf(s)["y"], 16);

    send(R"({"game_mode":"start_auto","request":"9","low_latency":"1"})");
    ASSERT_TRUE(s.waitFor("game_mode"));
    // The wait is longer than the 150 of the second view change. Had the delays started counting
    // at "start_auto", both decisions would have arrived by now.
    runFor(200);
    ASSERT_EQ(s.events("game_mode").size(), 1u) << "a decision came before the run was renewed";
    EXPECT_FALSE(s.events("game_mode").front().contains("view"));
    send(R"({"game_mode":"renew","request":"8","low_latency":"1"})"); // another run's renewal
    runFor(100);
    EXPECT_EQ(s.events("game_mode").size(), 1u);
    send(R"({"game_mode":"renew","request":"9","low_latency":"1"})");
    // Three events are the acknowledgement of the start plus the two view decisions, which the
    // matching renewal releases.
    EXPECT_TRUE(runUntil([&] { return s.events("game_mode").size() == 3; }, 3000));
    const auto events = s.events("game_mode");
    // The indexes below follow arrival order: [0] is the acknowledgement, [1] the decision without
    // delay and [2] the one after 150.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["view"], "1");
    EXPECT_EQ(events[1]["reason"], "menu");
    EXPECT_EQ(events[2]["view"], "2");
    EXPECT_EQ(events[2]["request"], "9");
    send(R"({"game_mode":"renew","request":"9","low_latency":"1"})");
    // Again longer than the largest delay, so decisions started a second time would show up in the
    // count.
    runFor(250);
    EXPECT_EQ(s.events("game_mode").size(), 3u) << "a later renewal repeated the decisions";

    // Adding the same id again replaces the peer's entry while the session stays connected. The
    // next start is expected to follow the new entry, so no reconnect is needed.
    addSimPeer(simPeer("700000011", {{"game_mode_failure", "Game input is still owned by another session"}}));
    send(R"({"game_mode":"start","request":"10","low_latency":"1"})");
    // The refusal is the fourth event: three came from the earlier run, and this one has "enabled"
    // set to "false" with the peer's own reason.
    EXPECT_TRUE(runUntil([&] { return s.events("game_mode").size() == 4; }, 3000));
    EXPECT_EQ(s.events("game_mode").back()["enabled"], "false");
    EXPECT_EQ(s.events("game_mode").back()["reason"], "Game input is still owned by another session");
}

TEST_F(SessionTest, TouchKeysAndTextReachTheScreen) {
    addSimPeer(simPeer("700000002"));
    auto &s = connected("700000002");
    for (const char *m :
         {R"({"k":"touch","v":{"t":"scale","v":120}})", R"({"k":"touch","v":{"t":"pan_start","v":{"x":10,"y":10}}})",
          R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":4}},"ctrl":"true"})",
          R"({"k":"touch","v":{"t":"scale","v":0}})"})
        EXPECT_FALSE(await(impl_->sessionSendPointer(s.sid(), m)).error) << m;
    // The pan starts at (10, 10) and the update is a step of (3, 4), giving (13, 14). The scale
    // messages leave the position alone.
    EXPECT_EQ(screenOf(s)["x"], 13);
    EXPECT_EQ(screenOf(s)["y"], 14);

    // Each call below adds one piece to the "keys" text or none, so the single comparison at the
    // end checks both the effect and the order of all of them.
    await(impl_->sessionHandleUiKeyEvent(s.sid(), "a", 4, 0, true));
    await(impl_->sessionHandleUiKeyEvent(s.sid(), "a", 4, 0, false)); // release types nothing
    await(impl_->sessionHandleUiKeyEvent(s.sid(), "", 0x28, 2, true));
    await(impl_->sessionHandleUiRawKeyEvent(s.sid(), "b", 11, 11, 0, true));
    await(impl_->sessionInputKey(s.sid(), "VK_C", true, false, false, false, false, false));
    await(impl_->sessionInputKey(s.sid(), "VK_C", false, false, false, false, false, false));
    // The two flags after the name are "down" and "press". A press is a complete stroke in one
    // call, while the VK_C calls above send its two halves; both leave one entry.
    await(impl_->sessionInputKey(s.sid(), "VK_ENTER", false, true, false, false, false, false));
    await(impl_->sessionInputKey(s.sid(), "VK_V", false, true, false, true, false, false));
    await(impl_->sessionInputKey(s.sid(), "Control_L", false, false, false, false, false, false));
    await(impl_->sessionInputString(s.sid(), "xyz"));
    await(impl_->sessionInputOsPassword(s.sid(), "os-secret"));
    impl_->sessionEnterOrLeave(s.sid(), true);
    // In order: "a" and <ENTER> from the key events, "b" from the raw one, "c" from the VK_C
    // press, then the two strokes, the string and a marker instead of the password. The releases,
    // the Control_L call with neither flag set and the enter call add nothing.
    EXPECT_EQ(screenOf(s)["keys"], "a<ENTER>bc<VK_ENTER><CTRL+v>xyz<OS PASSWORD>");

    // The sign-in password never reaches the log.
    EXPECT_EQ(simText(velmora_sim_session_log()).find("os-secret"), std::string::npos);
    // The operation itself must still be logged; its value is masked, not its entry dropped.
    ASSERT_EQ(loggedArgs("session_input_os_password").size(), 1u);
    EXPECT_EQ(loggedArgs("session_input_os_password")[0]["value"], "***");
}

// Each form a Ctrl+V takes on its way to the peer starts the peer's own copy
// of the files the clipboard offered; a V alone does not.
TEST_F(SessionTest, EveryFormOfCtrlVIsThePeersPasteAndAPlainVIsNot) {
    QTemporaryDir dir;
    const QString file = dir.filePath("offered.txt");
    {
        // The inner scope closes the file, which flushes it, before its path is offered to the
        // peer.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("offered bytes");
    }
    const QString sandbox = dir.filePath("peer");
    // The sandbox is where the peer's copies land, so counting files there tells how many pastes
    // were started.
    addSimPeer(simPeer("700000007", {{"sandbox", sandbox.toStdString()}}));
    auto &s = connected("700000007");
    // The copies on the peer: "offered.txt", "offered (2).txt", ...
    auto copies = [&] {
        int n = 0;
        // next() sits in the loop's increment, so the body counts an entry before stepping past
        // it. The wildcard also matches the numbered names, and a sandbox that does not exist yet
        // counts as 0.
        for (QDirIterator it(sandbox, {"offered*"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    };
    auto stroke = [&] { await(impl_->sessionInputKey(s.sid(), "VK_V", false, true, false, true, false, false)); };
    // "pastes" says whether "press" alone should start a copy. The functions capture locals of the
    // test by reference, so the list must not outlive it.
    struct Road {
        const char *what;
        std::function<void()> press;
        bool pastes;
    };
    const std::vector<Road> roads{
        {"V alone as a key", [&] { await(impl_->sessionHandleUiKeyEvent(s.sid(), "v", 0x19, 0, true)); }, false},
        {"V alone as a raw key", [&] { await(impl_->sessionHandleUiRawKeyEvent(s.sid(), "v", 55, 47, 0, true)); },
         false},
        {"Ctrl+V as keys",
         [&] {
             // V only counts as a paste while Ctrl is held, so Ctrl goes down first and is
             // released afterwards, leaving it up for the roads that follow.
             await(impl_->sessionHandleUiKeyEvent(s.sid(), "", 0xE0, 0, true));
             await(impl_->sessionHandleUiKeyEvent(s.sid(), "v", 0x19, 0, true));
             await(impl_->sessionHandleUiKeyEvent(s.sid(), "", 0xE0, 0, false));
         },
         true},
        {"Ctrl+V as raw keys",
         [&] {
             // The raw V carries "\x16", the control character Ctrl+V produces, instead of the
             // letter. Ctrl is not released here, so roads that need it up belong before this one.
             await(impl_->sessionHandleUiRawKeyEvent(s.sid(), "", 37, 29, 0, true));
             await(impl_->sessionHandleUiRawKeyEvent(s.sid(), "\x16", 55, 47, 0, true));
         },
         true},
        {"Ctrl+V as a stroke", stroke, true},
    };
    // Copies stay in the sandbox, so the target rises by one for each road and reaches 5 after the
    // last.
    int expected = 0;
    for (const Road &road : roads) {
        velmora_sim_set_clipboard_file_paths(nlohmann::json::array({file.toStdString()}).dump().c_str());
        // The call matters for its effect of making the offer; the returned C string is allocated
        // for the caller and is freed at once. The offer is renewed for each road.
        std::free(brisel_tarrow_clipboard_file_paths()); // the offer, as the app's paste asks for it
        road.press();
        // A paste that follows shows that a plain V started none before it.
        if (!road.pastes) stroke();
        ++expected;
        EXPECT_TRUE(runUntil([&] { return copies() >= expected; })) << road.what;
        // The wait accepts "at least", so this exact check catches a copy too many. If a plain V
        // had pasted, its copy and the one from the stroke would make two where one is expected.
        EXPECT_EQ(copies(), expected) << road.what;
    }
    velmora_sim_set_clipboard_file_paths(nullptr);
}

TEST_F(SessionTest, RemoteUserMovingThePointerIsReportedToTheApp) {
    addSimPeer(simPeer("700000004"));
    auto &s = connected("700000004");
    // Plays the person at the remote machine, so unlike input sent by the app this movement is
    // reported back. The event carries the position as text and the screen as integers.
    ASSERT_TRUE(velmora_sim_remote_pointer(s.sidText().c_str(), 33, 22));
    ASSERT_TRUE(s.waitFor("cursor_position"));
    EXPECT_EQ(s.events("cursor_position").back()["x"], "33");
    EXPECT_EQ(s.events("cursor_position").back()["y"], "22");
    EXPECT_EQ(screenOf(s)["x"], 33);
    // An id without a session is answered with false.
    EXPECT_FALSE(velmora_sim_remote_pointer("00000000-0000-0000-0000-000000000000", 1, 1));
}

// The log path is the same for the whole process, so the file may hold entries of other tests. The
// checks below therefore look for this session's id and set no exact number of lines.
TEST_F(SessionTest, SessionLogFileGetsOneFlushedLinePerOperation) {
    addSimPeer(simPeer("700000003"));
    auto &s = connected("700000003");
    await(impl_->sessionSendMouse(s.sid(), R"({"x":"1","y":"2"})"));
    await(impl_->sessionPeerOption(s.sid(), "os-password", "hidden-value"));

    // The file is read right after the calls complete, without waiting and while the core still
    // runs, so an entry left in a buffer would be missed.
    QFile f(sessionLogFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting text that ends in a newline leaves an empty last piece: "a\nb\n" gives "a", "b"
    // and "". The minimum of 4 below thus means three entries and that piece.
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines.last().isEmpty()) << "every entry ends its line";
    bool sawMouse = false, sawOption = false;
    for (const auto &line : lines) {
        if (line.isEmpty()) continue;
        // A line that was cut short or mixed with another makes parse throw, which fails the test.
        auto e = nlohmann::json::parse(line.toStdString());
        ASSERT_TRUE(e.contains("op") && e.contains("args")) << line.toStdString();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test; npos means the name does not begin with "main_".
        EXPECT_EQ(e["op"].get<std::string>().rfind("main_", 0), std::string::npos) << "only session operations";
        if (e["op"] == "session_send_mouse" && e["args"]["sessionId"] == s.sidText()) sawMouse = true;
        if (e["op"] == "session_peer_option" && e["args"]["sessionId"] == s.sidText()) {
            sawOption = true;
            EXPECT_EQ(e["args"]["value"], "***");
        }
    }
    EXPECT_TRUE(sawMouse);
    EXPECT_TRUE(sawOption);
    // The first readAll left the position at the end. The second pass searches the raw text, so
    // the secret would be found in a field the loop does not look at too.
    f.seek(0);
    EXPECT_EQ(f.readAll().indexOf("hidden-value"), -1);
}

} // namespace
