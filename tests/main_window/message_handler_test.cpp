// The main window's answers to the messages of other windows, against the
// real window registry on a window set of fake sub windows.
#include "desktop/home/main_drop_services.h"
#include "desktop/home/main_window_handler.h"
#include "orvo/orvo_reauthorize.h"
#include "support/log_capture.h"
#include "utils/window_connection_router.h"
#include "windows/windows_fixture.h"

namespace velmora::testing {
namespace {

// Drives the real message handler on a real window registry and connection router, while the
// screen, mouse, user-refresh and reauthorisation effects are replaced by counters and lists. A
// test sends a message by name with send(), then checks the answer, the recorded effects, the
// captured log and the start arguments of the fake windows. The fixture owns the router and the
// handler. The handler's callbacks reach back into the fixture, the registry and the router, so
// the handler must be destroyed before them.
class MessageHandlerTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        makeServices();
        // Router and handler both use the registry, and the router also takes the services, so
        // both must exist before this line dereferences them.
        router = std::make_unique<WindowConnectionRouter>(0, *manager, *services);
        MainWindowHandlerDeps d;
        // A raw pointer gives the handler no ownership, so the registry has to outlive it.
        d.manager = manager.get();
        // The lambda captures the fixture and dereferences mainInstance when a message arrives,
        // not when the callback is set up.
        d.authorizeFileDrop = [this](QVariantMap m) { return authorizeFileDropMain(*mainInstance, std::move(m)); };
        d.openFileDrop = [this](QVariantMap m) { return openFileDropMain(*manager, std::move(m)); };
        d.windowOnTop = [this] { ++onTop; };
        d.refreshCurrentUser = [this] { ++userRefreshes; };
        d.screenListJson = [this] { return screenListJson(screens); };
        d.reloadCurrentWindow = [this] { ++rebuilds; };
        // Uses *router at call time. Resetting the router while the handler could still receive a
        // "connect" would leave a null dereference here.
        d.connectMainDesktop = [this](StartArgs request) { connectMainDesktop(*impl, *router, std::move(request)); };
        // In a lambda coroutine the captured this lives in the function object, not in the
        // coroutine frame. The body has no co_await, so nothing reads the capture after a
        // suspension; adding one would require the function object to outlive the task.
        d.bumpMouse = [this](int dx, int dy) -> QCoro::Task<bool> {
            bumps.push_back({dx, dy});
            co_return true;
        };
        // Records the sender's window id beside the session, so a test can tell whether the
        // handler passed on the real sender.
        d.reauthorize = [this](QString session, int from) -> QCoro::Task<QVariant> {
            reauthorized.push_back({session, from});
            co_return orvoReauthorizeReply(true);
        };
        handler = std::make_unique<MainWindowMessageHandler>(std::move(d));
    }
    void TearDown() override {
        // The handler goes first because its callbacks refer to the router and the registry; the
        // base class then takes down what it set up.
        handler.reset();
        router.reset();
        WindowsTest::TearDown();
    }

    // The sender defaults to window 3, which the expected log lines of the simple rows depend on.
    // Callers check error before they dereference value, since a failed call need not have one.
    Outcome<QVariant> send(const QString &method, const QVariant &argument, int from = 3) {
        auto out = await(handler->handle(method, argument, from));
        spin();
        return out;
    }
    // The one fake window made so far, with its start arguments decoded.
    nlohmann::json onlyWindowArguments() {
        // EXPECT is used because ASSERT macros need a function returning void. The check below it
        // returns a null JSON value instead of dereferencing begin() of an empty map.
        EXPECT_EQ(windows.size(), 1u);
        if (windows.empty()) return {};
        // The window's settings are one JSON text in the third start argument, index 2.
        return nlohmann::json::parse(windows.begin()->second->arguments.value(2).toStdString());
    }
    // Builds a complete "connect" map: the six kind flags are false and the four optional values
    // are null. A test names just what differs, so {"isFileTransfer", true} turns one flag and
    // leaves the other five false.
    QVariantMap connectArgs(std::initializer_list<std::pair<const QString, QVariant>> extra = {}) {
        QVariantMap m{{"id", "123456789"},      {"isFileTransfer", false},        {"isViewCamera", false},
                      {"isTerminal", false},    {"isTcpTunneling", false},        {"isRDP", false},
                      {"password", QVariant()}, {"isSharedPassword", QVariant()}, {"forceRelay", QVariant()},
                      {"connToken", QVariant()}};
        // Assignment through the key replaces a default or adds a new entry, so the extras win
        // over the values above.
        for (const auto &[k, v] : extra) m[k] = v;
        return m;
    }

    // Declared before the handler, so member destruction, which runs in reverse, would also drop
    // the handler first.
    std::unique_ptr<WindowConnectionRouter> router;
    std::unique_ptr<MainWindowMessageHandler> handler;
    int onTop = 0, userRefreshes = 0, rebuilds = 0;
    std::vector<std::pair<int, int>> bumps;
    std::vector<std::pair<QString, int>> reauthorized;
};

// The simple rows of the table: what each message does and answers.
TEST_F(MessageHandlerTest, SimpleRowsDoTheirActionAndAnswer) {
    // Two screens side by side with different scales: the second starts at x 1920 and has scale
    // 2.0, so checking entry 1 of the reply shows that order and per-screen values are kept.
    screens.list = {{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1.0},
                    {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1000), 2.0}};
    struct Row {
        QString method;
        QVariant argument;
        std::function<void(const QVariant &reply)> check;
    };
    // The rows run in this order on one fixture and share its state. Each counter is expected to
    // be exactly 1, so a second row for the same action would need different numbers.
    const std::vector<Row> rows = {
        {"main_window_on_top", QVariant(),
         [&](const QVariant &r) {
             EXPECT_TRUE(r.isNull());
             EXPECT_EQ(onTop, 1);
         }},
        {"refresh_current_user", 5,
         [&](const QVariant &r) {
             EXPECT_TRUE(r.isNull());
             EXPECT_EQ(userRefreshes, 1);
         }},
        {"rebuild", QVariant(),
         [&](const QVariant &r) {
             EXPECT_TRUE(r.isNull());
             EXPECT_EQ(rebuilds, 1);
         }},
        {"get_screen_list", QVariant(),
         [&](const QVariant &r) {
             const auto list = nlohmann::json::parse(r.toString().toStdString());
             // A failed ASSERT inside this lambda leaves the lambda, not the test. It keeps
             // list[1] below from being read when the list is short.
             ASSERT_EQ(list.size(), 2u);
             for (const auto &s : list) {
                 EXPECT_TRUE(s.contains("frame"));
                 EXPECT_TRUE(s.contains("visibleFrame"));
                 EXPECT_TRUE(s.contains("scaleFactor"));
             }
             EXPECT_EQ(list[1]["frame"]["l"], 1920.0);
             EXPECT_EQ(list[1]["scaleFactor"], 2.0);
         }},
        {"bump_mouse", QVariantMap{{"dx", 4}, {"dy", -2}},
         [&](const QVariant &r) {
             EXPECT_EQ(r, QVariant(true));
             ASSERT_EQ(bumps.size(), 1u);
             EXPECT_EQ(bumps[0], std::make_pair(4, -2));
         }},
        {"show", QVariantMap{{"id", 7}},
         [&](const QVariant &r) {
             EXPECT_TRUE(r.isNull());
             EXPECT_TRUE(manager->activeWindows().contains(7));
         }},
        {"hide", QVariantMap{{"id", 7}},
         [&](const QVariant &r) {
             EXPECT_TRUE(r.isNull());
             // Window 7 is active because of the "show" row before this one. Hiding has to move it
             // from the active set to the inactive set, so these two rows can't be swapped.
             EXPECT_FALSE(manager->activeWindows().contains(7));
             EXPECT_TRUE(manager->inactiveWindows().contains(7));
         }},
        {"remote_window_coords", "3", [&](const QVariant &r) { EXPECT_EQ(r, QVariant("[]")); }},
        {"remote_window_coords", "three", [&](const QVariant &r) { EXPECT_TRUE(r.isNull()); }},
        {"no_such_message", "x", [&](const QVariant &r) { EXPECT_TRUE(r.isNull()); }},
    };
    // Created before the loop so that it captures the log lines of the whole table.
    LogCapture log;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.method.toStdString());
        auto out = send(row.method, row.argument);
        ASSERT_TRUE(out.finished);
        // Must hold before the reply is dereferenced on the next line.
        ASSERT_FALSE(out.error);
        row.check(*out.value);
    }
    // Every message but the chatty one is logged, handled or not.
    EXPECT_TRUE(log.matching("[Main] call bump_mouse").isEmpty());
    // A text argument is logged as it is, while the map in the next check is logged as compact
    // JSON. An unknown message is logged too, although its answer is null.
    EXPECT_EQ(log.matching("[Main] call no_such_message with args x from window 3").size(), 1);
    EXPECT_EQ(log.matching("[Main] call show with args {\"id\":7} from window 3").size(), 1);
}

// Required fields of the wrong type or missing fail the call and change nothing.
TEST_F(MessageHandlerTest, BadArgumentsFailTheCall) {
    // The out-of-range values sit where a silent conversion would mislead. 1 << 40 and 1 << 63
    // have 32 zero low bits, so cutting them to an int would name window 0. 2147483648 is one
    // above the largest 32-bit int and -2147483649 one below the smallest, so both would wrap.
    const std::vector<std::pair<QString, QVariant>> bad = {
        {"show", QVariantMap{{"id", "7"}}},
        {"hide", QVariant()},
        {"bump_mouse", QVariantMap{{"dx", 1}}},
        {"connect", QVariantMap{{"id", "123"}}},
        {"connect",
         [] {
             // Supplies the six flags that the row above leaves out and gives the id as a number
             // instead of text. The lambda is called on the spot to build the map inside the
             // initialiser list.
             QVariantMap m{{"id", 123},           {"isFileTransfer", false}, {"isViewCamera", false},
                           {"isTerminal", false}, {"isTcpTunneling", false}, {"isRDP", false}};
             return QVariant(m);
         }()},
        {"open_monitor_session", R"({"window_id": 1})"},
        // Numbers that fit no int are refused, not converted.
        {"show", QVariantMap{{"id", qlonglong(1) << 40}}},
        {"show", QVariantMap{{"id", qulonglong(1) << 63}}},
        {"bump_mouse", QVariantMap{{"dx", qlonglong(2147483648LL)}, {"dy", 0}}},
        {"open_monitor_session",
         R"({"window_id": 1e300, "peer_id": "1", "display": 0, "display_count": 1, "window_type": 1})"},
        {"open_monitor_session",
         R"({"window_id": 1, "peer_id": "1", "display": 2147483648, "display_count": 1, "window_type": 1})"},
        {"open_monitor_session",
         R"({"window_id": 1, "peer_id": "1", "display": 0, "display_count": -2147483649, "window_type": 1})"},
        {"brisel_open_file_drop", "not a map"},
        {"brisel_open_file_drop", QVariantMap{{"id", "p"}, {"paths", QVariantList{"/a", 3}}}},
        {"brisel_open_file_drop", QVariantMap{{"id", "p"}, {"paths", QVariantList{}}, {"password", 5}}},
        {"brisel_authorize_file_drop", QVariantMap{{"session", 1}, {"id", "p"}}},
        {"orvo_reauthorize", QVariantMap{{"session", "s-1"}}},
        {"orvo_reauthorize", 5},
    };
    for (const auto &[method, argument] : bad) {
        SCOPED_TRACE(method.toStdString());
        auto out = send(method, argument);
        // Stops here if the call never ended; an error flag means something only for a finished
        // call.
        ASSERT_TRUE(out.finished);
        EXPECT_TRUE(out.error);
    }
    // Checked once after the loop, because an effect of any row would still be visible here. The
    // empty bumps list also shows that a "bump_mouse" with dx but no dy did not move the mouse by
    // half.
    EXPECT_TRUE(manager->activeWindows().isEmpty());
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(bumps.empty());
    EXPECT_TRUE(reauthorized.empty());
}

TEST_F(MessageHandlerTest, AReauthorisationRunsForTheSessionOfTheAskingWindow) {
    // Here the session is plain text; the map and the number in the bad-argument table are
    // refused. Sender 4 differs from the default 3, so the recorded pair proves that the id comes
    // from the message.
    auto out = send("orvo_reauthorize", QStringLiteral("s-1"), 4);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.value->toMap().value("ok"), QVariant(true));
    ASSERT_EQ(reauthorized.size(), 1u);
    EXPECT_EQ(reauthorized[0], std::make_pair(QStringLiteral("s-1"), 4));
}

// "connect" from a sub window opens the kind it asks for, with its secrets,
// and the log line carries the peer id but neither secret.
TEST_F(MessageHandlerTest, ConnectOpensTheKindWithItsSecretsAndKeepsThemOutOfTheLog) {
    // Has to exist before the message is sent, or the "connect" line would be missed.
    LogCapture log;
    auto out = send("connect", connectArgs({{"isFileTransfer", true},
                                            {"password", "s3cret-pw"},
                                            {"isSharedPassword", true},
                                            {"forceRelay", true},
                                            {"connToken", "tok-XYZ"}}));
    ASSERT_FALSE(out.error);
    // The answer alone is no proof that the window exists yet, so the test runs the event loop
    // until one appears.
    ASSERT_TRUE(runUntil([&] { return !windows.empty(); }));
    const auto args = onlyWindowArguments();
    // Type 2 is the file-transfer window and type 1 the remote desktop, as the next tests show
    // from the other side.
    EXPECT_EQ(args["type"], 2);
    EXPECT_EQ(args["id"], "123456789");
    EXPECT_EQ(args["password"], "s3cret-pw");
    EXPECT_EQ(args["forceRelay"], true);
    EXPECT_EQ(args["isSharedPassword"], true);
    EXPECT_EQ(args["connToken"], "tok-XYZ");
    const QStringList lines = log.matching("[Main] call connect");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("123456789"));
    // Searches the complete capture, not just the "connect" line, because later steps of opening
    // the window could log the secrets as well.
    EXPECT_FALSE(log.lines().join('\n').contains("s3cret-pw"));
    EXPECT_FALSE(log.lines().join('\n').contains("tok-XYZ"));
}

TEST_F(MessageHandlerTest, ConnectWithoutAKindOpensARemoteDesktop) {
    // With the six flags false no kind is asked for, and the handler falls back to type 1.
    ASSERT_FALSE(send("connect", connectArgs()).error);
    ASSERT_TRUE(runUntil([&] { return !windows.empty(); }));
    EXPECT_EQ(onlyWindowArguments()["type"], 1);
}

// The move text is parsed piece by piece; a bad piece is logged and moves nothing.
TEST_F(MessageHandlerTest, MoveTabToNewWindowParsesItsText) {
    struct Case {
        QString argument;
        QString logged; // empty: no failure line
        bool moves;
    };
    // The text holds window id, peer id, session id and type name, separated by commas. "2,peer1"
    // has no fourth piece and is reported as a bad type, not as a bad id. "FileTransfer" is a
    // known type, so it logs no failure, yet it moves no tab.
    const std::vector<Case> cases = {
        {"x,peer1,sess-1,RemoteDesktop", "Failed to parse window id 'x,peer1,sess-1,RemoteDesktop'", false},
        {"2,peer1,sess-1,Nothing", "Failed to parse window type '2,peer1,sess-1,Nothing'", false},
        {"2,peer1", "Failed to parse window type '2,peer1'", false},
        {"2,peer1,sess-1,FileTransfer", "", false},
        {"2,peer1,sess-1,RemoteDesktop", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        // A new capture for each case keeps the failure lines of earlier cases out of the count.
        LogCapture log;
        const std::size_t before = windows.size();
        auto out = send("move_tab_to_new_window", c.argument);
        ASSERT_FALSE(out.error);
        EXPECT_TRUE(out.value->isNull());
        if (!c.logged.isEmpty()) {
            EXPECT_EQ(log.matching(c.logged).size(), 1);
        } else EXPECT_TRUE(log.matching("Failed to parse").isEmpty());
        if (c.moves) {
            ASSERT_TRUE(runUntil([&] { return windows.size() == before + 1; }));
            // Only the last case opens a window, so the last entry of the map is the new one.
            const auto args = nlohmann::json::parse(windows.rbegin()->second->arguments.value(2).toStdString());
            EXPECT_EQ(args["type"], 1);
            EXPECT_EQ(args["id"], "peer1");
            EXPECT_EQ(args["session_id"], "sess-1");
            EXPECT_EQ(args["tab_window_id"], 2);
        } else {
            // Nothing signals that a window will not come, so the loop runs for a short while
            // before the count is compared.
            runFor(20);
            EXPECT_EQ(windows.size(), before);
        }
    }
}

TEST_F(MessageHandlerTest, OpenMonitorSessionOpensTheDisplayOnItsScreen) {
    // The two raw strings join into one JSON text. The rectangle is given by its edges: 1920 to
    // 3200 is 1280 wide and 0 to 1024 is 1024 high.
    auto out = send("open_monitor_session",
                    R"({"window_id":1,"peer_id":"peer1","display":1,"display_count":2,"window_type":1,)"
                    R"("screen_rect":{"l":1920,"t":0,"r":3200,"b":1024}})");
    ASSERT_FALSE(out.error);
    ASSERT_TRUE(runUntil([&] { return !windows.empty(); }));
    const auto args = onlyWindowArguments();
    EXPECT_EQ(args["type"], 1);
    EXPECT_EQ(args["id"], "peer1");
    EXPECT_TRUE(args.contains("screen_rect"));
}

// The drop messages: docked transfers answer the window id, others true;
// a session that is no member session of this sign-in gets no grant.
TEST_F(MessageHandlerTest, FileDropMessagesOpenTheTransferWindow) {
    auto grant = send("brisel_authorize_file_drop", QVariantMap{{"session", "abc"}, {"id", "peer1"}});
    ASSERT_FALSE(grant.error);
    // An unknown session is not an error: the call succeeds and its answer reads as empty text.
    EXPECT_EQ(grant.value->toString(), QString());

    LogCapture log;
    // The paths come as a list of variants here and as a string list in the docked call below; the
    // handler takes both forms.
    auto plain = send("brisel_open_file_drop",
                      QVariantMap{{"id", "peer1"}, {"paths", QVariantList{"/tmp/a.txt"}}, {"connToken", "tok-1"}});
    ASSERT_FALSE(plain.error);
    EXPECT_EQ(*plain.value, QVariant(true));
    ASSERT_TRUE(runUntil([&] { return !windows.empty(); }));
    const auto args = onlyWindowArguments();
    EXPECT_EQ(args["type"], 2);
    EXPECT_EQ(args["dropped_files"], nlohmann::json::array({"/tmp/a.txt"}));
    EXPECT_EQ(args["connToken"], "tok-1");
    // Kept to compare with the docked answer, which must name this same window.
    const int ftWindow = windows.begin()->first;

    // A docked drop goes to the open file-transfer window and answers its id.
    auto docked = send("brisel_open_file_drop",
                       QVariantMap{{"id", "peer1"}, {"paths", QStringList{"/tmp/b.txt"}}, {"dock", true}});
    ASSERT_FALSE(docked.error);
    EXPECT_EQ(docked.value->toInt(), ftWindow);
    // The window already open receives the files as a method call, where the first drop passed
    // them as start arguments.
    EXPECT_TRUE(window(ftWindow).methods().contains("brisel_dropped_files"));
    // The drop messages carry grants and tokens: they are not logged.
    EXPECT_TRUE(log.matching("brisel_").isEmpty());
}

TEST(MessageLogLine, ConnectShowsOnlyThePeerId) {
    const QVariantMap args{{"id", "42"}, {"password", "pw"}, {"connToken", "tk"}};
    // The password and token are put in the map on purpose: the expected line shows that "connect"
    // prints its id and leaves the rest out, while other methods print their argument.
    EXPECT_EQ(messageLogLine("connect", args, 5), "[Main] call connect with args {id: 42} from window 5");
    EXPECT_EQ(messageLogLine("remote_window_coords", "3", 3),
              "[Main] call remote_window_coords with args 3 from window 3");
    EXPECT_TRUE(isChattyMethod("bump_mouse"));
    EXPECT_FALSE(isChattyMethod("show"));
}

} // namespace
} // namespace velmora::testing
