// The incoming side of a window: client records, the one-time password the
// home page shows, and the connection manager's clients and tabs fed by the
// stand-in core's incoming connections.
#include "models/model.h"
#include "models/server_model.h"
#include "platform/app_window.h"
#include "shell/composed_app_instance.h"
#include "shell_fixture.h"
#include "support/client_record_keys.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

using Json = nlohmann::ordered_json;

Json fullClient() {
    Json j = Json::object();
    j["id"] = 7;
    j["authorized"] = false;
    j["is_file_transfer"] = false;
    j["is_view_camera"] = false;
    j["is_terminal"] = false;
    j["port_forward"] = "";
    j["name"] = "Ann";
    j["avatar"] = "";
    j["peer_id"] = "123456789";
    for (const char *k : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input",
                          "privacy_mode", "disconnected", "from_switch", "in_voice_call", "incoming_voice_call"})
        j[k] = false;
    return j;
}

TEST(ClientRecord, DecodesEveryKeyAndRejectsAMissingOrMistypedRequiredOne) {
    // Decoding and encoding again must give back the same record. Json is the ordered variant
    // here, so the collected keys show the order in which toJson writes them.
    const Json round = Client::fromJson(fullClient()).toJson();
    std::vector<std::string> keys;
    for (auto it = round.begin(); it != round.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, kClientRecordKeys) << "the core's key order";
    EXPECT_EQ(round, fullClient());

    for (const std::string &key : kClientRecordKeys) {
        Json missing = fullClient();
        missing.erase(key);
        Json mistyped = fullClient();
        mistyped[key] = Json::array();
        // These three keys may be absent and then read as false, "" and false. Being optional does
        // not make them lenient: a value of another type still throws.
        const bool optional = key == "is_terminal" || key == "avatar" || key == "privacy_mode";
        if (optional) {
            // The base record already holds the default values, so the three checks can be made
            // together whichever key was removed.
            const Client c = Client::fromJson(missing);
            EXPECT_FALSE(c.isTerminal) << key;
            EXPECT_EQ(c.avatar, "") << key;
            EXPECT_FALSE(c.privacyMode) << key;
        } else {
            EXPECT_THROW(Client::fromJson(missing), std::runtime_error) << key << " missing";
        }
        EXPECT_THROW(Client::fromJson(mistyped), std::runtime_error) << key << " of another type";
    }
    Json textId = fullClient();
    // A number written as text is not converted, even where the text is a valid number.
    textId["id"] = "7";
    EXPECT_THROW(Client::fromJson(textId), std::runtime_error);
    EXPECT_THROW(Client::fromJsonText("not json"), std::exception);
    // Names are plain text, whatever they look like.
    Json markup = fullClient();
    markup["name"] = "<b>Ann</b>";
    EXPECT_EQ(Client::fromJson(markup).name, "<b>Ann</b>");
}

TEST(ClientRecord, TypeTakesFileBeforeCameraBeforeTerminalBeforePortForward) {
    // The first row sets everything, and each later row drops the strongest remaining mark, so
    // every step shows which type comes next. With no mark left, the client is a remote session.
    struct Case {
        bool file, camera, terminal;
        const char *portForward;
        ClientType type;
    } cases[] = {
        {true, true, true, "host:22", ClientType::file},
        {false, true, true, "host:22", ClientType::camera},
        {false, false, true, "host:22", ClientType::terminal},
        {false, false, false, "host:22", ClientType::portForward},
        {false, false, false, "", ClientType::remote},
    };
    for (const Case &c : cases) {
        Json j = fullClient();
        j["is_file_transfer"] = c.file;
        j["is_view_camera"] = c.camera;
        j["is_terminal"] = c.terminal;
        j["port_forward"] = c.portForward;
        EXPECT_EQ(Client::fromJson(j).type(), c.type) << j.dump();
    }
}

// ---------------------------------------------------------------- password

class ServerModelTest : public ShellTest {
protected:
    void TearDown() override {
        // The options are stored in the core and would carry over to the next test, so each is set
        // back to empty. This needs the instance, hence the check for a test that ended before
        // making one, and the reset afterwards.
        for (const char *key : {"approve-mode", "verification-method", "temporary-password-length", "stop-service"})
            if (app) await(app->core().mainSetOption(QString::fromLatin1(key), QString()));
        app.reset();
    }
    // Starts a main window with its model on the fake clock and returns once the first poll has
    // replaced the placeholder text. The tests that must set something up before the first poll do
    // these steps themselves.
    ServerModel &start() {
        app = boundInstance(QStringLiteral("main"), DesktopType::main);
        ServerModel &m = app->globalFFI().serverModel();
        m.setClock(clock);
        // Time moves just when a test advances it, so one call stands for one poll.
        clock->advance(ServerModel::kPollIntervalMs);
        EXPECT_TRUE(runUntil([&] { return m.oneTimePasswordText != generating(); }));
        return m;
    }
    // The placeholder is translated by the instance, so it is fetched from there instead of being
    // compared as English text.
    QString generating() { return app->globalFFI().uiServices().tr(QStringLiteral("Generating ...")); }
    void setOption(const char *key, const char *value) {
        await(app->core().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
    }
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<AppInstance> app;
};

TEST_F(ServerModelTest, TheOneTimePasswordIsHiddenWhereItCannotBeUsed) {
    ServerModel &m = start();
    // Asked of the core directly, so the expected value does not depend on the model under test.
    const QString password = awaitValue(app->core().mainGetTemporaryPassword());
    EXPECT_EQ(m.oneTimePasswordText, password);
    EXPECT_EQ(m.serverId, awaitValue(app->core().mainGetMyId())) << "the own id, read at the tick";
    struct Case {
        // Each of the three settings is enough by itself to make the one-time password useless.
        // They are tried one at a time, each undone before the next.
        const char *key, *value;
    } cases[] = {{"approve-mode", "click"}, {"verification-method", "use-permanent-password"}, {"stop-service", "Y"}};
    for (const Case &c : cases) {
        setOption(c.key, c.value);
        clock->advance(ServerModel::kPollIntervalMs);
        ASSERT_TRUE(runUntil([&] { return m.oneTimePasswordText == "-"; })) << c.key;
        // For the first two settings the controls must be hidden as well. The row for a stopped
        // service makes no demand on them.
        EXPECT_FALSE(c.key != std::string("stop-service") && m.showOneTimeControls()) << c.key;
        // Besides preparing the next row, this shows that the same password returns: hiding it
        // does not make a new one.
        setOption(c.key, "");
        clock->advance(ServerModel::kPollIntervalMs);
        ASSERT_TRUE(runUntil([&] { return m.oneTimePasswordText == password; })) << c.key << " shown again";
    }
    // An empty answer keeps the text shown.
    velmora_sim_script_reply("main_get_temporary_password", R"([0, ""])");
    // The id is read last in a password update: once asked, the update is through.
    const size_t reads = loggedCalls("main_get_my_id").size();
    // The empty reply is already queued, so this poll is the one that meets it.
    clock->advance(ServerModel::kPollIntervalMs);
    ASSERT_TRUE(runUntil([&] { return loggedCalls("main_get_my_id").size() > reads; }));
    awaitValue(app->core().mainGetMyId()); // answered after the model's own read
    EXPECT_EQ(m.oneTimePasswordText, password);
}

TEST_F(ServerModelTest, ANewPasswordLengthMakesANewPasswordButNotAtTheFirstRead) {
    app = boundInstance(QStringLiteral("main"), DesktopType::main);
    // Stored before the first poll, so the model's first read finds a length that differs from its
    // own starting state.
    setOption("temporary-password-length", "8");
    ServerModel &m = app->globalFFI().serverModel();
    m.setClock(clock);
    clock->advance(ServerModel::kPollIntervalMs);
    ASSERT_TRUE(runUntil([&] { return m.temporaryPasswordLength() == "8"; }));
    EXPECT_TRUE(loggedCalls("main_update_temporary_password").empty()) << "the first read only stores the length";
    // From here on a stored length is known, and going from 8 to 10 is a change that asks the core
    // for a new password.
    setOption("temporary-password-length", "10");
    clock->advance(ServerModel::kPollIntervalMs);
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("main_update_temporary_password").empty(); }));
    EXPECT_EQ(m.temporaryPasswordLength(), "10");
    setOption("temporary-password-length", "7");
    clock->advance(ServerModel::kPollIntervalMs);
    // 7 is read as 6, which differs from the 10 before it, so a second password is requested.
    ASSERT_TRUE(runUntil([&] { return loggedCalls("main_update_temporary_password").size() == 2; }));
    EXPECT_EQ(m.temporaryPasswordLength(), "6") << "an unknown length reads as 6";
}

TEST_F(ServerModelTest, TheServiceStoppedFlagFollowsTheOption) {
    app = boundInstance(QStringLiteral("main"), DesktopType::main);
    auto flag = std::make_shared<ServiceStoppedFlag>(false);
    // The flag is shared through the registry under its tag. The test keeps its own pointer to the
    // object and watches the model's writes through it.
    app->registry().put<ServiceStoppedFlag>(flag, ServiceStoppedFlag::tag());
    ServerModel &m = app->globalFFI().serverModel();
    m.setClock(clock);
    setOption("stop-service", "Y");
    clock->advance(ServerModel::kPollIntervalMs);
    ASSERT_TRUE(runUntil([&] { return flag->value(); }));
    setOption("stop-service", "");
    clock->advance(ServerModel::kPollIntervalMs);
    ASSERT_TRUE(runUntil([&] { return !flag->value(); }));
}

TEST_F(ServerModelTest, AClosedSessionBundlesModelStopsPollingAndTheGlobalOneGoesOn) {
    app = boundInstance(QStringLiteral("main"), DesktopType::main);
    // A session bundle has a server model of its own, separate from the global one, and it polls
    // from construction on.
    FFI session(*app);
    EXPECT_TRUE(session.serverModel().polling());
    ASSERT_TRUE(await(session.close()).finished);
    EXPECT_FALSE(session.serverModel().polling());
    EXPECT_TRUE(app->globalFFI().serverModel().polling());
}

// A session bundle whose close runs on after its window instance has gone
// keeps its model; a poll answer arriving then is dropped, not read through
// the gone instance.
TEST_F(ServerModelTest, APollAnswerAfterTheWindowInstanceWentIsDropped) {
    app = boundInstance(QStringLiteral("main"), DesktopType::main);
    // Held by pointer so that the test can decide the order of destruction: the instance goes
    // first, the bundle after it.
    auto session = std::make_unique<FFI>(*app);
    ServerModel &m = session->serverModel();
    m.setClock(clock);
    const size_t asked = loggedCalls("main_get_connect_status").size();
    clock->advance(ServerModel::kPollIntervalMs);
    // Checked straight after the advance, with no waiting in between: the request has gone out
    // while its answer has not been handled yet. The reset below depends on that gap.
    ASSERT_GT(loggedCalls("main_get_connect_status").size(), asked) << "a poll on its way";
    // The answer arrives with the instance gone; the sanitizer build sees a
    // read through it.
    app.reset();
    // No visible result is expected, so a fixed time is given for the pending answer to arrive
    // while the model still exists.
    settleFor(300);
    session.reset();
}

// ---------------------------------------------------------------- connection manager

class CmServerModelTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        appMain(app, {"--cm"});
        // Start-up goes on after appMain returns. A ready window that can no longer be resized
        // marks the point from which the tests may act.
        ASSERT_TRUE(runUntil([&] { return app.cmWindowReady && !app.window().isResizable(); }));
        ASSERT_TRUE(runUntil([&] { return model().inCmProcess(); }));
        // Set after start-up; from here on polls come when a test advances the clock, which the
        // tests that count ticks rely on.
        model().setClock(clock);
    }
    void TearDown() override {
        // The core's list outlives the window: the next test starts empty.
        velmora_sim_clear_scripted_replies();
        const Json listed = Json::parse(awaitValue(app.core().cmGetClientsState()).toStdString());
        // The list is taken from the core, not from the model, so clients the model has dropped or
        // never accepted are removed too.
        for (const Json &c : listed) velmora_sim_cm_remove_client(c["id"].get<qint64>(), true);
    }
    ServerModel &model() { return app.globalFFI().serverModel(); }
    // Adds a client in the core and waits until the model lists it, so callers can use the record
    // at once. The id is assigned by the core; a negative one means the record was refused.
    qint64 addClient(Json fields) {
        const qint64 id = velmora_sim_cm_add_client(fields.dump().c_str());
        EXPECT_GE(id, 0);
        // The record reaches the model through an event, not through the call above.
        EXPECT_TRUE(runUntil([&] { return model().indexOf(id) >= 0; }));
        return id;
    }
    // An "add_connection" as the core posts it for a known record.
    void announce(Json client) { injectEvent("cm", {{"name", "add_connection"}, {"client", client.dump()}}); }
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ComposedAppInstance app;
};

TEST_F(CmServerModelTest, ConnectionsFromTheCoreKeepOneTabEach) {
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "111222333"}});
    ServerModel &m = model();
    ASSERT_EQ(m.tabs.size(), 1u);
    // The tab's key is the connection id as text, which is how tabs and clients are matched.
    EXPECT_EQ(m.tabs[0].key, QString::number(id));
    EXPECT_EQ(m.tabs[0].label, "Ann");
    EXPECT_FALSE(m.clients[0].authorized);
    EXPECT_TRUE(app.window().isVisible());

    // Accepted for the waiting id: the listed record turns accepted, one tab.
    Json accepted = m.clients[0].toJson();
    accepted["authorized"] = true;
    accepted["privacy_mode"] = true;
    announce(accepted);
    // The record is updated in place under its id. A second entry or tab would mean the acceptance
    // was taken for a new connection.
    ASSERT_TRUE(runUntil([&] { return m.clients[0].authorized; }));
    EXPECT_TRUE(m.clients[0].privacyMode);
    EXPECT_EQ(m.tabs.size(), 1u);
    EXPECT_TRUE(m.cmHiddenTimerPending());

    // The same state again changes only privacy mode.
    accepted["privacy_mode"] = false;
    // The name is changed too, as a probe: for a client already accepted, the repeated record must
    // not overwrite it.
    accepted["name"] = "Renamed";
    announce(accepted);
    ASSERT_TRUE(runUntil([&] { return !m.clients[0].privacyMode; }));
    EXPECT_EQ(m.clients[0].name, "Ann");
    EXPECT_EQ(m.tabs.size(), 1u);

    // Ended by the peer: the tab stays, marked disconnected; a new
    // connection of that peer replaces it.
    ASSERT_TRUE(velmora_sim_cm_remove_client(id, false));
    ASSERT_TRUE(runUntil([&] { return m.clients[0].disconnected; }));
    EXPECT_EQ(m.tabs.size(), 1u);
    const qint64 second = addClient({{"name", "Ann"}, {"peer_id", "111222333"}});
    // The count falls back to one because the disconnected record with the same peer_id is
    // removed. The tab then carries the new connection's id.
    ASSERT_TRUE(runUntil([&] { return m.clients.size() == 1; }));
    EXPECT_EQ(m.clients[0].id, second);
    EXPECT_EQ(m.tabs.size(), 1u);
    EXPECT_EQ(m.tabs[0].key, QString::number(second));

    // A malformed record is skipped with its line.
    LogCapture log;
    // Only the id is present, so decoding throws on the first missing required key. The record
    // must not leave a half-filled client behind.
    injectEvent("cm", {{"name", "add_connection"}, {"client", R"({"id": 99})"}});
    injectEvent("cm", {{"name", "on_client_remove"}, {"id", "x1"}, {"close", "true"}});
    // The events are handled in the order sent. Once the line of the second is there, that of the
    // first must be as well, and it can be checked without waiting.
    ASSERT_TRUE(runUntil([&] { return log.contains("onClientRemove failed,error:"); }));
    EXPECT_TRUE(log.contains("Failed to call loginRequest,error:"));
    EXPECT_EQ(m.clients.size(), 1u);
}

TEST_F(CmServerModelTest, ClosingTheLastTabEndsTheWindow) {
    std::optional<int> ended;
    // The exit code is kept in an optional, so that "not ended yet" differs from ending with 0.
    QObject::connect(&app, &AppInstance::ended, [&](int code) { ended = code; });
    const qint64 first = addClient({{"name", "Ann"}, {"peer_id", "111222333"}});
    const qint64 second = addClient({{"name", "Bob"}, {"peer_id", "444555666"}});
    // With true the record and its tab go away at once, unlike a connection ended by the peer,
    // which stays listed as disconnected.
    ASSERT_TRUE(velmora_sim_cm_remove_client(first, true));
    ASSERT_TRUE(runUntil([&] { return model().clients.size() == 1; }));
    EXPECT_EQ(model().tabs[0].label, "Bob");
    EXPECT_FALSE(ended);
    ASSERT_TRUE(velmora_sim_cm_remove_client(second, true));
    ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(*ended, 0);
}

TEST_F(CmServerModelTest, TheThirteenthEmptyTickInARowEndsTheWindow) {
    std::optional<int> ended;
    QObject::connect(&app, &AppInstance::ended, [&](int code) { ended = code; });
    // Makes one poll and returns when the core has been asked for its client count. The answer may
    // still be on its way, so callers wait separately for the counter to change.
    auto tick = [&] {
        const size_t before = loggedCalls("cm_check_clients_length").size();
        clock->advance(ServerModel::kPollIntervalMs);
        return runUntil([&] { return loggedCalls("cm_check_clients_length").size() > before; });
    };
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tick());
    ASSERT_TRUE(runUntil([&] { return model().emptyTickCount == 5; }));
    // A count the core does not agree with reloads the list and leaves the
    // count as it was.
    LogCapture log;
    // The core claims one client while the model has none. Such a tick is neither empty nor a
    // reason to start counting again.
    velmora_sim_script_reply("cm_check_clients_length", R"([0, "1"])");
    // Taken before the tick, so that the wait below sees the reload this tick causes and not an
    // earlier one.
    const size_t reads = loggedCalls("cm_get_clients_state").size();
    ASSERT_TRUE(tick());
    ASSERT_TRUE(runUntil([&] { return loggedCalls("cm_get_clients_state").size() > reads; }));
    EXPECT_TRUE(log.contains("clients not match!"));
    EXPECT_EQ(model().emptyTickCount, 5);
    // The five from before the mismatch still count: 5 + 7 = 12, one short of the limit.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(tick());
    ASSERT_TRUE(runUntil([&] { return model().emptyTickCount == 12; }));
    EXPECT_FALSE(ended) << "twelve empty ticks keep the window";
    EXPECT_FALSE(app.window().isVisible()) << "hidden while no client is there";
    // The thirteenth empty tick. Had the mismatch set the counter back to zero, this would be the
    // eighth and the window would stay.
    ASSERT_TRUE(tick());
    ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
}

TEST_F(CmServerModelTest, AnAcceptanceShowsAtOnceAndARefusedAnswerReadsTheListAgain) {
    addClient({{"name", "Ann"}, {"peer_id", "111222333"}});
    ServerModel &m = model();
    // Makes the core refuse the acceptance. It is queued before sending, because the model changes
    // its own record without waiting for the answer.
    velmora_sim_script_reply("cm_login_res", R"([1, "E", "the connection is gone", null])");
    const size_t reads = loggedCalls("cm_get_clients_state").size();
    m.sendLoginResponse(m.clients[0], true);
    // Read with no wait in between, so this is the model's early assumption and not something the
    // core confirmed.
    EXPECT_TRUE(m.clients[0].authorized) << "before the core answers";
    ASSERT_TRUE(runUntil([&] { return loggedCalls("cm_get_clients_state").size() > reads; }));
    // The reload undoes the early change. The check for an empty list guards the access while the
    // list is being replaced.
    ASSERT_TRUE(runUntil([&] { return !m.clients.empty() && !m.clients[0].authorized; }))
        << "the core's list says it is still waiting";
    EXPECT_EQ(m.tabs.size(), 1u);
}

// ---------------------------------------------------------------- chat with the incoming connections

class CmChatTest : public CmServerModelTest {
protected:
    void SetUp() override {
        CmServerModelTest::SetUp();
        // Set by hand so that the chat model acts for the connection manager's side in these
        // tests.
        chat().isConnManager = true;
    }
    ChatModel &chat() { return app.globalFFI().chatModel(); }
    void say(qint64 id, const std::string &text) {
        // The id travels as decimal text, as the chat event expects; another notation is refused.
        injectEvent("cm", {{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", text}});
    }
    // Collects the texts of a peer's incoming thread in stored order, which is newest first.
    // Threads of outgoing sessions are skipped, since they can have the same peer id.
    std::vector<QString> thread(const QString &peer) {
        std::vector<QString> out;
        for (const auto &[key, body] : chat().messages())
            if (key.peerId == peer && !key.isOut())
                for (const MessageItem &m : body.items) out.push_back(m.text);
        return out;
    }
    // Returns the connection the peer's thread is tied to now, or -2 when the peer has no such
    // thread.
    qint64 threadConnId(const QString &peer) {
        for (const auto &[key, body] : chat().messages())
            if (key.peerId == peer && !key.isOut()) return key.connId;
        return -2;
    }
};

TEST_F(CmChatTest, AThreadFollowsItsPeerAcrossConnectionsAndNoFileClientTakesIt) {
    const qint64 first = addClient({{"name", "Ann"}, {"peer_id", "111222333"}, {"authorized", true}});
    say(first, "hello");
    ASSERT_TRUE(runUntil([&] { return thread("111222333") == std::vector<QString>{"hello"}; }));
    EXPECT_EQ(chat().currentKey().connId, first);
    EXPECT_EQ(chat().currentUser()->firstName.value_or(QString()), "Ann");

    // The answer goes to that connection, trimmed (the log keeps its length);
    // the stand-in's remote user echoes it.
    chat().send(MessageItem{QStringLiteral(" answer "), chat().localAuthor(), QDateTime::currentDateTime()});
    // Three texts: the greeting, the answer and its echo. The echo shows that the answer really
    // went out through the core.
    ASSERT_TRUE(runUntil([&] { return thread("111222333").size() == 3; }));
    EXPECT_EQ(thread("111222333"), (std::vector<QString>{"answer", "answer", "hello"}));
    const auto sent = operationLog();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto &e) {
        // " answer " has eight characters and "answer" six, so the logged length proves that the
        // text was trimmed before sending and not just for display.
        return e["op"] == "cm_send_chat" && e["args"]["connId"] == first && e["args"]["msg"] == "<6 bytes>";
    }));

    // The peer comes back under a new id: the same thread, now of that id.
    ASSERT_TRUE(velmora_sim_cm_remove_client(first, false));
    // The old connection has to be marked disconnected before the peer returns; otherwise two live
    // clients would share one peer id.
    ASSERT_TRUE(runUntil([&] { return model().clients[0].disconnected; }));
    const qint64 second = addClient({{"name", "Ann"}, {"peer_id", "111222333"}, {"authorized", true}});
    // Threads are found by peer and keep their texts, while the connection id in the key is
    // exchanged for the new one. Answers therefore go to the live connection.
    ASSERT_TRUE(runUntil([&] { return threadConnId("111222333") == second; }));
    EXPECT_EQ(chat().currentKey().connId, second);
    say(second, "back");
    ASSERT_TRUE(runUntil([&] { return thread("111222333").size() == 4; }));

    // A file transfer, terminal or tunnel of the same peer has no chat.
    for (Json kind : {Json{{"is_file_transfer", true}}, Json{{"is_terminal", true}}, Json{{"port_forward", "h:22"}}}) {
        kind["peer_id"] = "111222333";
        kind["authorized"] = true;
        const qint64 other = addClient(kind);
        // Even bringing such a client's tab to the front must not move the thread or the current
        // chat to it, although its peer id matches.
        model().jumpTo(other);
        EXPECT_EQ(threadConnId("111222333"), second) << kind.dump();
        EXPECT_EQ(chat().currentKey().connId, second) << kind.dump();
    }

    // A text that names no connection, or not in decimals, is dropped.
    LogCapture log;
    // The id is well-formed but belongs to no client, so no peer can be found for the text.
    say(987654, "nobody");
    injectEvent("cm", {{"name", "chat_server_mode"}, {"id", "0x10"}, {"text", "hex"}});
    // This line comes from the second text. As texts are handled in order, the first has been
    // dealt with by then.
    ASSERT_TRUE(runUntil([&] { return log.contains("the id is not decimal text: 0x10"); }));
    EXPECT_TRUE(log.contains("Failed to receive msg, peerId is null"));
    EXPECT_EQ(thread("111222333").size(), 4u);
}

TEST_F(CmChatTest, AMessageWhileTheOperatorTypesToAnotherClientCountsAsUnread) {
    const qint64 ann = addClient({{"name", "Ann"}, {"peer_id", "111222333"}, {"authorized", true}});
    const qint64 bob = addClient({{"name", "Bob"}, {"peer_id", "444555666"}, {"authorized", true}});
    ServerModel &m = model();
    // Looks the client up by id on each call, because its position in the list may change.
    auto unread = [&](qint64 id) { return m.clients[size_t(m.indexOf(id))].unreadCount->value(); };
    auto selected = [&] { return m.tabs[size_t(m.selectedTab)].key; };
    m.jumpTo(ann);

    // The rows build on one another: unread counts and the selected tab carry over. Bob's count
    // rises from 1 to 2 and falls to 0 when his tab comes up.
    struct Case {
        qint64 from;
        bool typing;
        qint64 selectedAfter;
        int annUnread, bobUnread;
    } cases[] = {
        {ann, true, ann, 0, 0}, // the selected client's text is seen
        {bob, true, ann, 0, 1}, // typing to Ann: Bob's waits
        {bob, true, ann, 0, 2},
        {bob, false, bob, 0, 0}, // not typing: Bob's tab comes up, seen
    };
    int n = 0;
    for (const Case &c : cases) {
        // Set before the text is sent, since the focus at the moment of arrival decides whether
        // the tab may change.
        chat().setInputFocused(c.typing);
        say(c.from, "text " + std::to_string(++n));
        // Counts the texts of all threads together: after the n-th message there must be n. This
        // works whichever client the text came from and needs no separate wait per thread.
        ASSERT_TRUE(runUntil([&] {
            size_t all = 0;
            for (const auto &[key, body] : chat().messages()) all += body.items.size();
            return all == size_t(n);
        }));
        EXPECT_EQ(selected(), QString::number(c.selectedAfter)) << n;
        EXPECT_EQ(unread(ann), c.annUnread) << n;
        EXPECT_EQ(unread(bob), c.bobUnread) << n;
    }
}

} // namespace
} // namespace velmora::testing
