// Connecting to simulated peers: the sequence of events, password prompts,
// reconnect, peer-side ends and closing.
#include "session_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

using namespace velmora;
using namespace velmora::testing;

namespace {

TEST_F(SessionTest, FirstStartWritesOneDemoPeerWithARandomPassword) {
    // Any operation starts the core.
    impl_->sessionGetConnSessionId(QUuid::createUuid());
    // The path is asked for after the call above, since starting the core is what writes the file.
    const std::string path = simText(velmora_sim_peers_path());
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    auto peers = nlohmann::json::parse(f.readAll().toStdString());
    ASSERT_TRUE(peers.is_array());
    ASSERT_GE(peers.size(), 1u);
    const auto &demo = peers[0];
    for (const char *key : {"id", "password", "platform", "version", "hostname", "username", "displays"})
        EXPECT_TRUE(demo.contains(key)) << key;
    EXPECT_EQ(demo["password"].get<std::string>().size(), 8u);
    // The "struct" keyword is needed because a function of the same name hides the type.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode; 0600 leaves reading and writing to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it holds passwords
}

TEST_F(SessionTest, AMalformedPeersFileIsNeitherUsedNorReplaced) {
    // Makes sure that a valid file exists, so that there is good content to damage and to put
    // back.
    addSimPeer(simPeer("100000009"));
    QFile f(QString::fromStdString(simText(velmora_sim_peers_path())));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Kept for the last lines of the test: other tests in the process use the same peers file.
    const QByteArray good = f.readAll();
    f.close();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // These 20 bytes stop after the comma, where the next key should begin. The parser therefore
    // fails one past the end, which is the "byte 21" in the message expected below.
    f.write("[{\"id\": \"100000009\",");
    f.close();

    // Adding a peer means rewriting the list. With a list that cannot be read this is refused, as
    // a rewrite would lose whatever the file held.
    EXPECT_FALSE(velmora_sim_set_peer(simPeer("100000019").dump().c_str()));
    // session() with a separate add and start is used where the connection is expected to fail;
    // add still succeeds, and the broken file shows up as a message box after the start.
    auto &s = session("100000009");
    ASSERT_EQ(s.add(), QString());
    s.start();
    ASSERT_TRUE(s.waitForMsgBox("error"));
    // The connection says why: the file and what is wrong with it.
    EXPECT_EQ(s.events("msgbox").back()["text"], "the simulated peers file " + f.fileName().toStdString() +
                                                     " is not valid JSON (at byte 21); no simulated peer is known");
    // Reads the file once more after both the refused addition and the connection attempt; neither
    // may have changed a byte.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[{\"id\": \"100000009\","));
    f.close();

    // Puts the valid list back. The file is flushed and closed by the destructor of f.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(good);
}

TEST_F(SessionTest, ASessionGoesOnWhenItsBookkeepingCannotBeSaved) {
    addSimPeer(simPeer("100000031"));
    // Drops messages of earlier tests, so that the count below covers this test alone.
    velmora_sim_clear_core_log();
    // The destructor switches the failures off on every way out, including an ASSERT that returns
    // early. Otherwise the tests that follow would run with failing writes too.
    struct EndFailures {
        ~EndFailures() { velmora_sim_fail_state_writes(0); }
    } endFailures;
    // Switched on after the peer was added, so the definition is in place and the failures hit
    // what the connections save. ENOSPC is the error of a full disk.
    velmora_sim_fail_state_writes(ENOSPC);
    // Each connection stores its peer and moves it to the front of the recent list.
    for (int i = 0; i < 2; ++i) {
        // Connecting twice is what makes repeated messages visible; a single round could not tell
        // one line per store from one line per connection.
        auto &s = connected("100000031");
        await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
        EXPECT_TRUE(s.waitForFrames(0, 2)) << "the picture comes";
    }
    const auto log = nlohmann::json::parse(simText(velmora_sim_core_log()));
    // Two connections with two stores each make four failed saves. A store reports its failure
    // once, so 2 lines are expected and not 4.
    size_t lines = 0;
    for (const auto &line : log)
        if (line.get<std::string>().find("cannot be saved") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 2u) << "one line for each of the two stores, not one per connection: " << log.dump();
    // Confirms that the writes really failed; otherwise the session would have gone on for the
    // wrong reason.
    EXPECT_FALSE(awaitValue(impl_->mainPeerExists("100000031"))) << "nothing was saved";
}

TEST_F(SessionTest, AnInvalidPeerEntryIsReportedNotConnectedWithDefaults) {
    // "extra" is laid over a valid peer, so one field is wrong in each case, and "field" must
    // appear in the error text. Several numbers sit just past a limit: 2147483648 and -2147483649
    // do not fit a 32-bit int, while -2147483648 fits but is no height. A current_display of 1 is
    // out of range for a single display, and a hotspot x of 32 lies outside a cursor 32 pixels
    // wide.
    struct Case {
        nlohmann::json extra;
        const char *field;
    } cases[] = {
        {{{"password", 12345}}, "\"password\" must be a text"},
        {{{"password", true}}, "\"password\" must be a text"},
        {{{"displays", {{{"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 64}}}}}, "display 0: \"width\""},
        {{{"displays", {{{"x", 0}, {"y", 0}, {"width", 2147483648LL}, {"height", 64}}}}}, "display 0: \"width\""},
        {{{"displays", {{{"x", -2147483649LL}, {"y", 0}, {"width", 96}, {"height", 64}}}}}, "display 0: \"x\""},
        {{{"displays", {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", -2147483648LL}}}}}, "display 0: \"height\""},
        {{{"fps", "fast"}}, "\"fps\""},
        {{{"two_factor", "yes"}}, "\"two_factor\" must be true or false"},
        {{{"displays", "wide"}}, "\"displays\" must be a list"},
        {{{"displays", {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}, {"scale", 0.5}}}}}, "display 0: \"scale\""},
        {{{"displays", {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}, {"scale", "2"}}}}}, "display 0: \"scale\""},
        {{{"displays", {{{"x", 0}, {"y", 0}, {"height", 64}}}}}, "display 0: \"width\" is missing"},
        {{{"current_display", 1}}, "\"current_display\""},
        {{{"current_display", -2}}, "\"current_display\""},
        {{{"cursor_hotspot", {{"x", 32}, {"y", 0}}}}, "\"x\""},
        {{{"cursor_hotspot", {1, 2}}}, "\"cursor_hotspot\" must be an object"},
        {{{"pointer_moves", {{"x", 1}}}}, "\"pointer_moves\" must be a list"},
        {{{"pointer_moves", {7}}}, "a pointer move must be an object"},
        {{{"pointer_moves", {{{"x", 1}, {"y", 1}, {"after_ms", -1}}}}}, "\"after_ms\""},
    };
    // The counter gives each case an id of its own, such as 100000101 for the first and 1000001010
    // for the tenth, so no case meets the entry or session of another.
    int n = 0;
    for (const auto &c : cases) {
        // Adds the entry to any failure message inside this pass, as the line number alone would
        // not tell the cases apart.
        SCOPED_TRACE(c.extra.dump());
        const std::string id = "10000010" + std::to_string(++n);
        addSimPeer(simPeer(id, c.extra));
        auto &s = session(id);
        ASSERT_EQ(s.add(), QString());
        s.start();
        ASSERT_TRUE(s.waitForMsgBox("error"));
        // back() is the latest box; the "connecting" box may come before the error.
        const std::string text = s.events("msgbox").back()["text"];
        EXPECT_NE(text.find(c.field), std::string::npos) << text;
        EXPECT_EQ(s.count("peer_info"), 0u) << "an entry that does not read is not a peer without password";
    }
}

TEST_F(SessionTest, ConnectSequenceReportsThePeerAndWaitsForTheImage) {
    addSimPeer(simPeer("100000001", {{"platform", "Linux"}, {"version", "1.3.0"}, {"hostname", "lab"}}));
    auto &s = connected("100000001");
    ASSERT_TRUE(s.waitForMsgBox("success"));
    // Waited for because of the order checks below: a missing cursor_id would count as last and
    // pass them unnoticed.
    ASSERT_TRUE(s.waitFor("cursor_id"));

    // connecting box, then readiness, permissions and the peer's description, then the waiting box.
    auto names = s.names();
    // Gives the index of the first event with that name, or the size of the list if there is none.
    // The names are a copy taken above, so events that arrive meanwhile do not shift the
    // positions.
    auto pos = [&](const std::string &n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_TRUE(s.hasMsgBox("connecting"));
    EXPECT_LT(pos("msgbox"), pos("connection_ready"));
    EXPECT_LT(pos("connection_ready"), pos("permission"));
    EXPECT_LT(pos("permission"), pos("peer_info"));
    EXPECT_LT(pos("peer_info"), pos("cursor_id"));

    // The fields of an event are text, so numbers appear in quotes and "displays" is JSON inside a
    // string that has to be parsed a second time.
    auto info = s.events("peer_info").front();
    EXPECT_EQ(info["platform"], "Linux");
    EXPECT_EQ(info["version"], "1.3.0");
    EXPECT_EQ(info["hostname"], "lab");
    EXPECT_EQ(info["current_display"], "0");
    auto displays = nlohmann::json::parse(info["displays"].get<std::string>());
    ASSERT_EQ(displays.size(), 1u);
    // 96 by 64 is the display of the default test peer, as this one names no displays of its own.
    EXPECT_EQ(displays[0]["width"], 96);
    EXPECT_EQ(displays[0]["height"], 64);
    EXPECT_TRUE(nlohmann::json::parse(info["features"].get<std::string>()).is_object());
    EXPECT_EQ(s.events("msgbox").back()["text"], "Connected, waiting for image...");

    // The cursor image comes with its id, and the core keeps its shape.
    ASSERT_EQ(s.cursors_.size(), 1u);
    EXPECT_EQ(s.cursors_[0].id, "1");
    // 32 by 32 pixels with 4 bytes each, 4096 bytes in all.
    EXPECT_EQ(s.cursors_[0].colors.size(), 32 * 32 * 4);
    auto shape = await(impl_->sessionGetCursorShape(s.sid(), "1"));
    // Two levels are checked: that the call returned a value, and that this value holds a shape.
    // The second matters because an unknown id is not an error but an empty shape, as the request
    // for "2" shows.
    ASSERT_TRUE(shape.value && *shape.value);
    EXPECT_EQ((*shape.value)->colors, s.cursors_[0].colors);
    EXPECT_FALSE(*await(impl_->sessionGetCursorShape(s.sid(), "2")).value);
    EXPECT_EQ(await(impl_->sessionGetPlatform(s.sid(), true)).value, QString("Linux"));

    // The quality figures follow while the session runs.
    ASSERT_TRUE(s.waitFor("update_quality_status", 1, 2500));
    EXPECT_TRUE(nlohmann::json::parse(s.events("update_quality_status").back()["fps"].get<std::string>()).is_object());
    // Counted after the wait for the quality figures, so a second route report during that time
    // would be noticed.
    EXPECT_EQ(s.count("connection_route"), 1u);
}

TEST_F(SessionTest, AMovedTabStartsWithItsDisplaysOnTheRunningSession) {
    addSimPeer(simPeer("100000002", {{"displays",
                                      {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}},
                                       {{"x", 96}, {"y", 0}, {"width", 64}, {"height", 48}}}}}));
    auto &s = session("100000002");
    // Adding registers the session without starting it, which is the state a moved tab is in when
    // it takes over its id.
    ASSERT_EQ(s.add(), QString());
    // An empty string means accepted. The two calls after it are refused because the id and the
    // peer must both fit: one has an unknown id, the other a peer the session does not belong to.
    EXPECT_EQ(impl_->sessionAddExistedSync(s.peer(), s.sid(), {1}, false), QString());
    EXPECT_NE(impl_->sessionAddExistedSync(s.peer(), QUuid::createUuid(), {1}, false), QString());
    EXPECT_NE(impl_->sessionAddExistedSync("other-peer", s.sid(), {1}, false), QString());

    // The stream is taken directly instead of through s.start(), because the start has to name the
    // displays.
    auto stream = impl_->sessionStartWithDisplays(s.sid(), s.peer(), {1});
    std::vector<nlohmann::json> infos;
    int frames1 = 0, frames0 = 0;
    // Serves as the listener's context. It is declared after the list and the counters the
    // callback writes to, so it is destroyed before them.
    QObject ctx;
    stream.listen(&ctx, [&](EventToUI item) {
        if (auto *ev = std::get_if<EventToUI::Event>(&item.value)) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which the
            // next line skips.
            auto e = nlohmann::json::parse(ev->field0.toStdString(), nullptr, false);
            if (!e.is_discarded() && e.value("name", "") == "peer_info") infos.push_back(e);
        } else if (auto *f = std::get_if<EventToUI::Rgba>(&item.value)) {
            (f->field0 == 1 ? frames1 : frames0)++;
            // Asks for the next picture of the same display. The test waits for two, so a stream
            // that delivers one picture and then stops does not pass.
            impl_->sessionNextRgba(s.sid(), size_t(f->field0));
        }
    });
    ASSERT_TRUE(runUntil([&] { return !infos.empty(); }));
    // The requested display is reported as the current one, not display 0, which a plain
    // connection starts with.
    EXPECT_EQ(infos[0]["current_display"], "1");
    // The size is that of display 1, 64 by 48; it differs from display 0.
    await(impl_->sessionSetSize(s.sid(), 1, 64, 48));
    ASSERT_TRUE(runUntil([&] { return frames1 >= 2; }));
    // Pictures of display 0 would mean that the request for displays was ignored.
    EXPECT_EQ(frames0, 0);
}

// A display opened in a window of its own: a new session id joins the
// connection that runs to the peer, without a login of its own, and shows
// the display it asked for.
TEST_F(SessionTest, ANewSessionJoinsTheRunningConnectionForOneDisplay) {
    // The password gives the joining session something to be asked for, so the absence of a prompt
    // below means something.
    addSimPeer(simPeer("100000012", {{"password", "pw-12"},
                                     {"displays",
                                      {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}},
                                       {{"x", 96}, {"y", 0}, {"width", 64}, {"height", 48}}}}}));
    auto &first = session("100000012");
    EXPECT_NE(impl_->sessionAddExistedSync(first.peer(), QUuid::createUuid(), {1}, false), QString())
        << "nothing runs to the peer yet";
    ASSERT_EQ(first.add("pw-12"), QString());
    first.start();
    // Joining needs a connection that is already logged in, so the peer's description is awaited
    // first.
    ASSERT_TRUE(first.waitFor("peer_info"));
    // A running connection only helps sessions to the same peer and of the same kind: this call
    // names another peer, and the next one sets the camera flag.
    EXPECT_NE(impl_->sessionAddExistedSync("other-peer", QUuid::createUuid(), {1}, false), QString());
    EXPECT_NE(impl_->sessionAddExistedSync(first.peer(), QUuid::createUuid(), {1}, true), QString())
        << "no camera view runs to the peer";

    auto &second = session("100000012");
    // This id was not registered with add() before. It is accepted because a connection to the
    // peer is running, unlike the attempt at the start of the test.
    ASSERT_EQ(impl_->sessionAddExistedSync(second.peer(), second.sid(), {1}, false), QString());
    auto stream = impl_->sessionStartWithDisplays(second.sid(), second.peer(), {1});
    std::vector<nlohmann::json> events;
    QObject ctx;
    stream.listen(&ctx, [&](EventToUI item) {
        if (auto *ev = std::get_if<EventToUI::Event>(&item.value)) {
            auto e = nlohmann::json::parse(ev->field0.toStdString(), nullptr, false);
            // All events are kept, not just peer_info, as the password check below has to see
            // every one.
            if (!e.is_discarded()) events.push_back(e);
        }
    });
    // Reading "name" with a default lets events without that field pass as no match instead of
    // throwing.
    auto named = [&](const char *name) {
        return std::count_if(events.begin(), events.end(), [&](const auto &e) { return e.value("name", "") == name; });
    };
    // Must be an ASSERT: the find_if below is dereferenced without a check and relies on a
    // peer_info being there.
    ASSERT_TRUE(runUntil([&] { return named("peer_info") > 0; }));
    EXPECT_EQ(
        std::find_if(events.begin(), events.end(), [](const auto &e) { return e.value("name", "") == "peer_info"; })
            ->value("current_display", ""),
        "1");
    for (const auto &e : events) EXPECT_NE(e.value("type", ""), "input-password") << "asked no password";
    const std::string sid = second.sid().toString(QUuid::WithoutBraces).toStdString();
    // The braces build the list [1] and not the number 1, so the joined session shows exactly its
    // own display.
    EXPECT_EQ(nlohmann::json::parse(simText(velmora_sim_session_screen(sid.c_str())))["shown_displays"],
              nlohmann::json{1});
    // The first session is still open, so both ids count although they share one connection.
    EXPECT_EQ(impl_->peerGetSessionsCount(first.peer(), 0), 2);
}

TEST_F(SessionTest, RememberedPasswordLogsTheNextSessionIn) {
    addSimPeer(simPeer("100000003", {{"password", "pw-100"}}));
    auto &first = session("100000003");
    // No password is given, which leads to the prompt; the answer below then sets "remember" to
    // true.
    ASSERT_EQ(first.add(), QString());
    first.start();
    ASSERT_TRUE(first.waitForMsgBox("input-password"));
    // The star opens the result of the call. The nullopt inside means that no choice was made yet,
    // which is different from a stored false.
    EXPECT_EQ(*await(impl_->sessionGetRemember(first.sid())).value, std::nullopt);
    await(impl_->sessionLogin(first.sid(), "", "", "pw-100", true));
    ASSERT_TRUE(first.waitFor("peer_info"));
    EXPECT_EQ(*await(impl_->sessionGetRemember(first.sid())).value, std::optional<bool>(true));

    // A new session object has no login of its own, so connecting without a prompt can only come
    // from the remembered password.
    auto &second = session("100000003");
    ASSERT_EQ(second.add(), QString());
    second.start();
    ASSERT_TRUE(second.waitFor("peer_info"));
    EXPECT_FALSE(second.hasMsgBox("input-password"));
    // The password goes to the keychain scope, never into a plain file of the core.
    const QString peers = QString::fromStdString(simText(velmora_sim_peers_path()));
    // Searches the directory of the peers file and everything below it, so files the core adds
    // later are covered without naming them.
    QDirIterator it(QFileInfo(peers).absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // A write in flight leaves a temporary file that is renamed away meanwhile.
        if (!f.open(QIODevice::ReadOnly) && !QFileInfo::exists(path)) continue;
        // A file that vanished was skipped above. One that is still there but cannot be opened
        // fails the test instead of passing unread.
        ASSERT_TRUE(f.isOpen()) << path.toStdString();
        // The peers file is the one exception: it defines the simulated peer and holds its
        // password once. A second occurrence there would fail as well.
        EXPECT_EQ(f.readAll().count("pw-100"), path == peers ? 1 : 0) << path.toStdString();
    }
}

// "given" is the password passed to add(), and "firstPrompt" the type of the first box it leads
// to.
struct PasswordCase {
    const char *name;
    nlohmann::json peer;
    const char *given;
    const char *firstPrompt;
};

class PasswordPrompt : public SessionTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordPrompt, PromptsUntilTheRightPasswordArrives) {
    const auto &c = GetParam();
    // The case's own fields are laid over the default peer, and the id falls back to a fixed one
    // if the case names none.
    nlohmann::json peer = simPeer(c.peer.value("id", "200000001"), c.peer);
    addSimPeer(peer);
    auto &s = session(peer["id"]);
    ASSERT_EQ(s.add(c.given), QString());
    s.start();
    ASSERT_TRUE(s.waitForMsgBox(c.firstPrompt));
    EXPECT_EQ(s.count("peer_info"), 0u);

    // A wrong answer gets the re-input box; the right one connects.
    await(impl_->sessionLogin(s.sid(), "", "", "nope", false));
    // The number of boxes depends on the case. With a first prompt of "re-input-password" one is
    // there already, so the wrong answer makes it 2; after "input-password" it is the first.
    ASSERT_TRUE(runUntil([&] {
        auto boxes = s.events("msgbox");
        return std::count_if(boxes.begin(), boxes.end(), [](auto &b) { return b["type"] == "re-input-password"; }) >=
               (std::string(c.firstPrompt) == "re-input-password" ? 2 : 1);
    }));
    EXPECT_EQ(s.events("msgbox").back()["text"], "Wrong Password");
    // Without this check a connection that let the wrong password through could go unnoticed, as
    // the next wait would be met at once.
    EXPECT_EQ(s.count("peer_info"), 0u);
    await(impl_->sessionLogin(s.sid(), "", "", "s3cret-pw", false));
    ASSERT_TRUE(s.waitFor("peer_info"));

    // No password reaches the session log.
    const std::string log = simText(velmora_sim_session_log());
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(log.find("nope"), std::string::npos);
    // Shows that the logins were logged with a masked value; the two checks above would also pass
    // on an empty log.
    EXPECT_NE(log.find("\"password\":\"***\""), std::string::npos);
}

// The third case gives the right password but has the peer refuse it once, so a correct first try
// can still end in a prompt. The last argument names the tests; such names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordPrompt,
    ::testing::Values(PasswordCase{"NoneGiven", {{"id", "200000001"}, {"password", "s3cret-pw"}}, "", "input-password"},
                      PasswordCase{
                          "WrongGiven", {{"id", "200000002"}, {"password", "s3cret-pw"}}, "bad", "re-input-password"},
                      PasswordCase{"RightRefusedFirst",
                                   {{"id", "200000003"}, {"password", "s3cret-pw"}, {"wrong_password_first", true}},
                                   "s3cret-pw",
                                   "re-input-password"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTest, RightPasswordConnectsWithoutPromptAndTwoFactorAsksForTheCode) {
    addSimPeer(simPeer("200000010", {{"password", "pw-200"}, {"two_factor", true}, {"two_factor_code", "654321"}}));
    auto &s = session("200000010");
    ASSERT_EQ(s.add("pw-200"), QString());
    s.start();
    ASSERT_TRUE(s.waitForMsgBox("input-2fa"));
    // The password was accepted silently, so the code is the one thing asked for.
    EXPECT_FALSE(s.hasMsgBox("input-password"));
    await(impl_->sessionSend2Fa(s.sid(), "111111", false));
    // A wrong code leads to an error box, recognised by its title as the latest one. back() is
    // valid here because the code prompt already arrived.
    ASSERT_TRUE(runUntil([&] { return s.events("msgbox").back()["title"] == "Login Error"; }));
    EXPECT_EQ(s.count("peer_info"), 0u);
    // The same session takes a second code after the failed one; no reconnect or new password is
    // needed.
    await(impl_->sessionSend2Fa(s.sid(), "654321", false));
    ASSERT_TRUE(s.waitFor("peer_info"));
}

TEST_F(SessionTest, CloseSendsCloseThenEndsTheStream) {
    addSimPeer(simPeer("300000001"));
    auto &s = connected("300000001");
    await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
    // Closing is tested while pictures are flowing, so the checks at the end are about a picture
    // buffer that had been in use.
    ASSERT_TRUE(s.waitForFrames(0, 2));
    auto closed = await(impl_->sessionClose(s.sid()));
    EXPECT_TRUE(closed.finished && !closed.error);
    // The close call may complete before the stream has delivered its last items, so the end is
    // awaited separately.
    ASSERT_TRUE(runUntil([&] { return s.done_; }));
    // The stream has to deliver the close event, nothing after it, and then end without an error.
    EXPECT_TRUE(s.closeEvent_);
    EXPECT_FALSE(s.itemAfterClose_);
    EXPECT_FALSE(s.error_);
    // After closing, the C function and the wrapper agree that there is no picture: a null pointer
    // and a size of 0.
    EXPECT_EQ(session_get_rgba(s.sidText().c_str(), 0), nullptr);
    EXPECT_EQ(impl_->sessionGetRgbaSize(s.sid(), 0), 0u);
    // Closing again, or closing a session that never existed, is harmless.
    EXPECT_FALSE(await(impl_->sessionClose(s.sid())).error);
}

TEST_F(SessionTest, ReconnectRunsTheSequenceAgainWithANewConnectionSessionId) {
    addSimPeer(simPeer("400000001", {{"password", "pw-400"}}));
    auto &s = session("400000001");
    ASSERT_EQ(s.add("pw-400"), QString());
    s.start();
    ASSERT_TRUE(s.waitFor("peer_info"));
    // Identifies the connection and not the session: s.sid() stays the same through the reconnect
    // while this value changes.
    const QString first = impl_->sessionGetConnSessionId(s.sid());
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(impl_->sessionGetConnSessionId(s.sid()), first); // stable while connected

    await(impl_->sessionReconnect(s.sid(), false));
    // The number is a total that includes the first connection, so 2 waits for one more event.
    ASSERT_TRUE(s.waitFor("peer_info", 2));
    EXPECT_NE(impl_->sessionGetConnSessionId(s.sid()), first);
    EXPECT_EQ(s.count("connection_ready"), 2u);
    EXPECT_FALSE(s.hasMsgBox("input-password")); // the session keeps its login
}

// "hasRetry" is compared as the event's text, where true is "true" and false is an empty string.
struct PeerEndCase {
    const char *name;
    nlohmann::json peer;
    const char *text;
    const char *hasRetry;
};

class PeerSideEnd : public SessionTest, public ::testing::WithParamInterface<PeerEndCase> {};

TEST_P(PeerSideEnd, ShowsTheErrorBoxAndRecoversOnReconnect) {
    const auto &c = GetParam();
    // The peer is added from the case's fields, which contain the fault itself: offline from the
    // start, or a drop after a set time.
    addSimPeer(simPeer(c.peer["id"], c.peer));
    auto &s = session(c.peer["id"]);
    ASSERT_EQ(s.add(), QString());
    s.start();
    // The longer limit leaves room for the cases that connect first and are dropped after one
    // second.
    ASSERT_TRUE(s.waitForMsgBox("error", 4000));
    // A copy, so the reconnect further down cannot change what is checked.
    auto box = s.events("msgbox").back();
    EXPECT_EQ(box["title"], "Connection Error");
    EXPECT_EQ(box["text"], c.text);
    EXPECT_EQ(box["hasRetry"], c.hasRetry);

    // The peer comes back: a reconnect connects again.
    nlohmann::json healthy = c.peer;
    // Both kinds of fault are switched off whatever the case, so one body serves them all; the id
    // stays the same and the new entry replaces the old one.
    healthy["offline"] = false;
    healthy["disconnect_after_seconds"] = 0;
    addSimPeer(simPeer(c.peer["id"], healthy));
    // An offline peer has sent no peer_info yet, a dropped one has sent one. Counting from here
    // asks for a new event in both cases.
    const size_t before = s.count("peer_info");
    await(impl_->sessionReconnect(s.sid(), false));
    ASSERT_TRUE(s.waitFor("peer_info", before + 1));
}

// The cases pair each way of ending with and without a retry: the defaults are no retry when
// offline and a retry after a drop, and the last two cases override them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerSideEnd,
    ::testing::Values(PeerEndCase{"Offline", {{"id", "500000001"}, {"offline", true}}, "Remote desktop is offline", ""},
                      PeerEndCase{"DropsAfterOneSecond",
                                  {{"id", "500000002"}, {"disconnect_after_seconds", 1}},
                                  "Connection reset by peer",
                                  "true"},
                      PeerEndCase{"DropsWithItsOwnBox",
                                  {{"id", "500000003"},
                                   {"disconnect_after_seconds", 1},
                                   {"drop_message", {{"text", "Access denied"}, {"hasRetry", false}}}},
                                  "Access denied",
                                  ""},
                      PeerEndCase{"OfflineAskingForARetry",
                                  {{"id", "500000004"}, {"offline", true}, {"offline_has_retry", true}},
                                  "Remote desktop is offline",
                                  "true"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionTest, UnknownPeerIsReportedAndRestartReconnectsTheSession) {
    // No peer with this id is added, so the lookup fails. add() still succeeds, and the error
    // arrives as a box once the session starts.
    auto &unknown = session("999999999");
    ASSERT_EQ(unknown.add(), QString());
    unknown.start();
    ASSERT_TRUE(unknown.waitForMsgBox("error"));
    EXPECT_EQ(unknown.count("peer_info"), 0u);

    addSimPeer(simPeer("500000010"));
    auto &s = connected("500000010");
    // The restart call brings the "restarting" box; the test then reconnects explicitly and waits
    // for the second peer_info.
    await(impl_->sessionRestartRemoteDevice(s.sid()));
    ASSERT_TRUE(s.waitForMsgBox("restarting"));
    await(impl_->sessionReconnect(s.sid(), false));
    ASSERT_TRUE(s.waitFor("peer_info", 2));
}

TEST_F(SessionTest, LaunchTokenThatWasNeverIssuedIsRefused) {
    auto &s = session("600000001");
    // The refusal comes back from add() itself as a text, before anything is started, so no peer
    // with this id has to exist.
    EXPECT_EQ(s.add("orvo-launch:made-up"), QString("ORVO authorization expired; please reconnect from My computers"));
}

TEST_F(SessionTest, ConnectionTokenOfARunningSessionStandsForItsLogin) {
    addSimPeer(simPeer("600000002", {{"password", "pw-600"}}));
    auto &first = session("600000002");
    ASSERT_EQ(first.add("pw-600"), QString());
    first.start();
    ASSERT_TRUE(first.waitFor("peer_info"));
    // The token comes from the first session, which stays open for the rest of the test because
    // the token stands for a running login.
    auto token = impl_->sessionGetConnToken(first.sid());
    ASSERT_TRUE(token.has_value());

    auto &second = session("600000002");
    // Passes the token as the last argument and leaves the text arguments before it empty, so the
    // login can come from nowhere else.
    ASSERT_EQ(impl_->sessionAddSync(second.sid(), second.peer(), false, false, false, false, true, QString(), false,
                                    QString(), false, token),
              QString());
    second.start();
    ASSERT_TRUE(second.waitFor("peer_info"));
    EXPECT_FALSE(second.hasMsgBox("input-password"));

    // A made-up token does not.
    auto &third = session("600000002");
    // A made-up token is not refused here: the call succeeds, and the peer asks for the password
    // after the start. That prompt also shows that the first session's password was not
    // remembered, so the second login was due to the token.
    ASSERT_EQ(impl_->sessionAddSync(third.sid(), third.peer(), false, false, false, false, true, QString(), false,
                                    QString(), false, QString("0123")),
              QString());
    third.start();
    ASSERT_TRUE(third.waitForMsgBox("input-password"));
}

} // namespace

TEST_F(SessionTest, SessionsAreCountedPerPeerAndKindUntilClosed) {
    addSimPeer(simPeer("500000001"));
    // The count starts from zero before anything connects; sessions left open by another test to
    // this id would show here.
    EXPECT_EQ(impl_->peerGetSessionsCount("500000001", 0), 0u);
    auto &a = connected("500000001");
    auto &b = connected("500000001");
    EXPECT_EQ(impl_->peerGetSessionsCount("500000001", 0), 2u);
    EXPECT_EQ(impl_->peerGetSessionsCount("500000001", 1), 0u); // file transfer
    // A kind that does not exist counts as 0 and is not an error.
    EXPECT_EQ(impl_->peerGetSessionsCount("500000001", 99), 0u);
    // True while the session exists, even though another one to the same peer is open; after the
    // close below it turns false for this id, while the peer's count drops to 1.
    EXPECT_TRUE(impl_->willSessionCloseCloseSession(a.sid()));
    await(impl_->sessionClose(a.sid()));
    EXPECT_EQ(impl_->peerGetSessionsCount("500000001", 0), 1u);
    EXPECT_FALSE(impl_->willSessionCloseCloseSession(a.sid()));
    await(impl_->sessionClose(b.sid()));
    // With the last session closed nothing is counted for the peer, although its entry in the
    // peers file remains.
    EXPECT_EQ(impl_->peerGetSessionsCount("500000001", 0), 0u);
}
