// Links, command lines and the connect entry, against a recording router.
#include "common/connect_entry.h"
#include "common/formatter/id_formatter.h"
#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <QLineEdit>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Runs links and command lines through the connect entry against a router that opens no window and
// only records what it is asked to do. A session request becomes an Opened entry, a request handed
// to the main window goes to mainCalls, and the tests compare these records once the event loop
// has run. The fixture joins that router to a simulated core, whose replies must be scripted
// before the call that uses them. The plain table tests need neither and check the link parser and
// the log text directly.
struct Opened {
    QString kind, id;
    std::optional<QString> password;
    // Three states matter here: a command line without --relay leaves this empty, while connect()
    // fills in true or false.
    std::optional<bool> forceRelay;
    std::optional<QString> extra; // switchUuid or connToken
    // Port forwarding and rdp are both recorded as "forward"; this flag keeps the difference.
    bool isRDP = false;
};

class RecordingRouter : public ConnectionRouter {
public:
    // Decides the road in connect(): true opens the session through openSession, false sends the
    // request to callMainConnect.
    bool main = true;
    std::vector<Opened> opened;
    std::vector<QVariantMap> mainCalls;
    int onTop = 0;
    // Not owned. It stays null unless a test sets up an id field of its own.
    IDTextEditingController *controller = nullptr;

    bool isMainWindow() const override { return main; }
    QCoro::Task<void> openSession(StartArgs r) override {
        // at() throws for a connection type missing from this map, so an unexpected kind is not
        // recorded under an empty name.
        static const std::map<ConnType, QString> kinds{
            {ConnType::defaultConn, "remote"},  {ConnType::fileTransfer, "file"}, {ConnType::viewCamera, "camera"},
            {ConnType::portForward, "forward"}, {ConnType::rdp, "forward"},       {ConnType::terminal, "terminal"}};
        const bool remote = r.kind == ConnType::defaultConn;
        // The extra field holds the switch uuid for a remote session and the connection token for
        // the other kinds, so a token on a remote session would not show up in the record.
        opened.push_back({kinds.at(r.kind), r.id, r.password, r.forceRelay, remote ? r.switchUuid : r.connToken,
                          r.kind == ConnType::rdp});
        // What the core holds while the terminal window starts its session.
        if (r.kind == ConnType::terminal)
            envWhileOpening.push_back(impl->mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")));
        // This makes the function a coroutine; without it the body would have to build and return
        // a Task itself. The arguments come by value, so the coroutine keeps its own copy.
        co_return;
    }
    // Not owned, and needed before the first terminal session, because openSession reads the
    // core's environment through it.
    VelmoraImpl *impl = nullptr;
    // Grows by one for each terminal session and for no other kind, so index 1 is the second
    // terminal even if other sessions opened in between.
    QStringList envWhileOpening;
    QCoro::Task<void> callMainConnect(QVariantMap args) override {
        mainCalls.push_back(args);
        co_return;
    }
    void windowOnTop() override { ++onTop; }
    IDTextEditingController *idTextController() override { return controller; }
};

TEST(UriLinks, LinkToArguments) {
    const struct {
        const char *link;
        std::optional<QStringList> args;
    } cases[] = {
        {"velmora://connection/new/123456789", QStringList{"--connect", "123456789"}},
        {"velmora://123456789/r", QStringList{"--connect", "123456789/r"}},
        {"velmora://123456789", QStringList{"--connect", "123456789"}},
        {"velmora://123456789?password=pw&RELAY=1",
         QStringList{"--connect", "123456789", "--password", "pw", "--relay"}},
        {"velmora://123456789?key=abc&switch_uuid=u-1",
         QStringList{"--connect", "123456789?key=abc", "--switch_uuid", "u-1"}},
        {"velmora://file-transfer/123456789", QStringList{"--file-transfer", "123456789"}},
        {"velmora://terminal-admin/42", QStringList{"--terminal-admin", "42"}},
        {"velmora://file-transfer/", std::nullopt}, // a path of one character: no id
        {"velmora://config/abc", std::nullopt},
        {"velmora://password/abc", std::nullopt},
        {"velmora://ab", std::nullopt},
        {"velmora://123456789/other", std::nullopt},
        {"velmora:///", QStringList{}},
        {"velmora:", QStringList{}},
    };
    for (const auto &c : cases) {
        const auto got = urlLinkToCmdArgs(QString::fromUtf8(c.link));
        EXPECT_EQ(got.has_value(), c.args.has_value()) << c.link;
        // A difference in presence has already failed above; this guard keeps the dereference
        // valid for the rows that expect no value.
        if (got && c.args) {
            EXPECT_EQ(*got, *c.args) << c.link;
        }
    }
}

// Members are built in declaration order: impl takes instance, and the router's initializer takes
// the address of impl, so the order must stay. A new fixture is made for each test, but the
// simulator's log and replies are reached through free functions and are therefore cleared in
// SetUp.
class ConnectEntry : public ::testing::Test {
protected:
    void SetUp() override {
        velmora_sim_clear_operation_log();
        velmora_sim_clear_scripted_replies();
    }
    ComposedAppInstance instance;
    VelmoraImpl impl{instance};
    RecordingRouter router = [this] {
        RecordingRouter r;
        r.impl = &impl;
        return r;
    }();
};

TEST_F(ConnectEntry, CommandLines) {
    const struct {
        QStringList args;
        bool taken;
        const char *kind;
        const char *id;
        // Empty rather than false when --relay is not given.
        std::optional<bool> relay;
    } cases[] = {
        {{"--connect", "123", "--relay"}, true, "remote", "123", true},
        {{"--play", "123"}, true, "remote", "123", std::nullopt},
        {{"--rdp", "5", "--password", "pw"}, true, "forward", "5", std::nullopt},
        {{"--connect", "1", "--file-transfer", "2"}, true, "file", "2", std::nullopt}, // the last kind wins
        {{"--connect"}, false, nullptr, nullptr, std::nullopt},
        {{"--connect", "1", "--password"}, false, nullptr, nullptr, std::nullopt},
        {{"--password", "pw"}, false, nullptr, nullptr, std::nullopt},
        {{"--unknown", "x", "--view-camera", "9"}, true, "camera", "9", std::nullopt},
    };
    for (const auto &c : cases) {
        // The rows share one router, so the record of the row before has to go first.
        router.opened.clear();
        EXPECT_EQ(handleUriLink(impl, router, c.args), c.taken) << c.args.join(' ').toStdString();
        // The session may open after handleUriLink has returned. Refused rows wait as well, so
        // that a late session would be noticed.
        runFor(20);
        if (!c.taken) {
            EXPECT_TRUE(router.opened.empty());
            continue;
        }
        // Guards the index used below; a failure ends the whole test, not just this row.
        ASSERT_EQ(router.opened.size(), 1u) << c.args.join(' ').toStdString();
        EXPECT_EQ(router.opened[0].kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(router.opened[0].id, QString::fromUtf8(c.id));
        EXPECT_EQ(router.opened[0].forceRelay, c.relay);
    }
}

// The mark is one value in the core and not part of the session's arguments, so it could leak into
// the next terminal. The test reads it at two moments: while the router opens the session, and
// after the start is over.
TEST_F(ConnectEntry, TerminalAdminMarkHoldsForThatTerminalOnly) {
    EXPECT_TRUE(handleUriLink(impl, router, {"--terminal-admin", "77"}));
    runFor(20);
    ASSERT_EQ(router.opened.size(), 1u);
    EXPECT_EQ(router.opened[0].kind, QStringLiteral("terminal"));
    EXPECT_EQ(router.envWhileOpening.value(0), QStringLiteral("Y"));
    // Cleared once that terminal has started: the next one is ordinary.
    EXPECT_EQ(impl.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
    EXPECT_TRUE(handleUriLink(impl, router, {"--terminal", "78"}));
    runFor(20);
    ASSERT_EQ(router.envWhileOpening.size(), 2);
    EXPECT_EQ(router.envWhileOpening[1], QString());

    // The peer cards' road: mark, then connect as a terminal.
    setEnvTerminalAdmin(impl);
    // connect() asks the core about the id, so the answer has to be waiting before the call.
    velmora_sim_script_reply("main_handle_relay_id", R"([0, "79"])");
    await(connect(impl, router, {.id = QStringLiteral("79"), .kind = ConnType::terminal}));
    runFor(20);
    ASSERT_EQ(router.envWhileOpening.size(), 3);
    EXPECT_EQ(router.envWhileOpening[2], QStringLiteral("Y"));
    EXPECT_EQ(impl.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
}

TEST_F(ConnectEntry, BareLinkBringsTheMainWindowToTheFront) {
    // The link yields an empty argument list, which raises the window instead of opening a
    // session. The count is checked at once, without running the event loop.
    EXPECT_TRUE(handleUriLink(impl, router, {}, QStringLiteral("velmora:///")));
    EXPECT_EQ(router.onTop, 1);
    // A link that gives no command line is not taken. It comes in through the other optional
    // parameter, so both are covered.
    EXPECT_FALSE(handleUriLink(impl, router, {}, std::nullopt, QStringLiteral("velmora://config/x")));
}

TEST_F(ConnectEntry, LinkInTheCommandLineIsReadAsALink) {
    // Gives the link prefix that the core reports, with which the argument begins.
    velmora_sim_script_reply("main_uri_prefix_sync", R"(["velmora://", true])");
    EXPECT_TRUE(handleUriLink(impl, router, {"velmora://connection/new/555"}));
    runFor(20);
    ASSERT_EQ(router.opened.size(), 1u);
    EXPECT_EQ(router.opened[0].id, QStringLiteral("555"));
}

TEST_F(ConnectEntry, ConnectFromTheMainWindow) {
    QLineEdit edit;
    IDTextEditingController controller(&edit);
    router.controller = &controller;
    // The core strips a relay marker: the session is forced through a relay.
    velmora_sim_script_reply("main_handle_relay_id", R"([0, "123456789"])");
    auto r = await(connect(impl, router, {.id = QStringLiteral("123 456 789/r")}));
    ASSERT_TRUE(r.finished);
    // The field was empty before, so connect() wrote this text, with the id as it was given,
    // blanks and suffix included.
    EXPECT_EQ(edit.text(), QStringLiteral("123 456 789/r"));
    ASSERT_EQ(router.opened.size(), 1u);
    EXPECT_EQ(router.opened[0].kind, QStringLiteral("remote"));
    EXPECT_EQ(router.opened[0].id, QStringLiteral("123456789"));
    // The id went in with "/r" and the core answered without it, hence true. Further down "42"
    // comes back as "42" and the result is false.
    EXPECT_EQ(router.opened[0].forceRelay, true);

    // The token stays behind in the main window.
    router.opened.clear();
    velmora_sim_script_reply("main_handle_relay_id", R"([0, "42"])");
    await(connect(impl, router, {.id = QStringLiteral("42"), .kind = ConnType::portForward, .connToken = "tok"}));
    ASSERT_EQ(router.opened.size(), 1u);
    EXPECT_EQ(router.opened[0].kind, QStringLiteral("forward"));
    EXPECT_EQ(router.opened[0].forceRelay, false);
    EXPECT_FALSE(router.opened[0].extra.has_value());

    router.opened.clear();
    // No id means no session, and no core reply is scripted for this call.
    await(connect(impl, router, {}));
    EXPECT_TRUE(router.opened.empty());
}

TEST_F(ConnectEntry, ConnectFromAnotherWindowAsksTheMainWindow) {
    router.main = false;
    velmora_sim_script_reply("main_handle_relay_id", R"([0, "42"])");
    // The blank is removed before the request leaves this window: "4 2" arrives as "42". Unlike a
    // session opened here, the request carries the token along.
    await(connect(impl, router, {.id = QStringLiteral("4 2"), .kind = ConnType::fileTransfer, .connToken = "tok"}));
    EXPECT_TRUE(router.opened.empty());
    ASSERT_EQ(router.mainCalls.size(), 1u);
    const auto &m = router.mainCalls[0];
    EXPECT_EQ(m.value("id").toString(), QStringLiteral("42"));
    EXPECT_TRUE(m.value("isFileTransfer").toBool());
    EXPECT_EQ(m.value("connToken").toString(), QStringLiteral("tok"));
    // value() gives an invalid QVariant for a missing key, so this check and the next accept a
    // missing entry as well as an explicit false or null.
    EXPECT_FALSE(m.value("forceRelay").toBool());
    EXPECT_TRUE(m.value("password").isNull());
}

// The parameter is recognised by its percent-decoded name in any case: "pass%77ord" counts, since
// %77 is "w". The name stays as written and the value goes up to the next "&" or "#", so
// "s3cr3t=more" disappears as a whole.
TEST(UriLinks, TheLogLineLeavesOutWhateverIsReadAsThePassword) {
    const struct {
        const char *link;
        const char *logged;
    } cases[] = {
        {"velmora://123?password=secret&relay=1", "velmora://123?password=&relay=1"},
        {"velmora://123 456 789?password=s3cr3t", "velmora://123 456 789?password="},
        {"velmora://123\t456?password=s3cr3t&key=k", "velmora://123\t456?password=&key=k"},
        {"velmora://123%20456?PassWord=s3cr3t", "velmora://123%20456?PassWord="},
        {"velmora://123?pass%77ord=s3cr3t", "velmora://123?pass%77ord="},
        {"velmora://123?password=one&password=two", "velmora://123?password=&password="},
        {"velmora://123?password=s3cr3t=more", "velmora://123?password="},
        {"velmora://connection/new/123 4?password=s3cr3t#frag", "velmora://connection/new/123 4?password=#frag"},
        {"velmora://file-transfer/123?relay&password=%73%33cr3t", "velmora://file-transfer/123?relay&password="},
        {"velmora://123?key=abc&switch_uuid=u", "velmora://123?key=abc&switch_uuid=u"},
        {"velmora://123", "velmora://123"},
        {"", ""},
        // Not links the app reads: nothing after a "?" is kept.
        {"1velmora://123?password=s3cr3t", "1velmora://123?…"},
        {"velmora://123?password=s3cr3t#\nmore", "velmora://123?…"},
    };
    for (const auto &c : cases) {
        const QString link = QString::fromUtf8(c.link);
        const QString logged = linkForLog(link);
        EXPECT_EQ(logged, QString::fromUtf8(c.logged)) << c.link;
        // Whatever password the link would connect with is absent from the line.
        const auto args = urlLinkToCmdArgs(link);
        const qsizetype at = args ? args->indexOf(QStringLiteral("--password")) : -1;
        // An empty password is left out, because contains() is true for an empty string in any
        // line.
        if (at >= 0 && !args->at(at + 1).isEmpty()) {
            EXPECT_FALSE(logged.contains(args->at(at + 1))) << c.link;
            EXPECT_FALSE(logged.contains(QString::fromUtf8(QUrl::toPercentEncoding(args->at(at + 1))))) << c.link;
        }
    }
}

// What the app printed while fn ran.
QStringList logged(const std::function<void()> &fn) {
    // A message handler is a plain function pointer, so the lambda cannot capture and has to reach
    // the local list through a static pointer.
    static QStringList *lines = nullptr;
    QStringList out;
    lines = &out;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        if (lines) *lines << m;
    });
    fn();
    // The old handler returns before the pointer is reset and the list leaves this function, so no
    // later message is written to it.
    qInstallMessageHandler(previous);
    lines = nullptr;
    return out;
}

TEST_F(ConnectEntry, ReceivedAndStartLinksConnectWithThePasswordTheLogLeavesOut) {
    const QString link = QStringLiteral("velmora://123 456 789?password=s3cr3t");
    UniLinkSource source(link);
    const QStringList atStart = logged([&] { EXPECT_TRUE(initUniLinks(impl, router, source)); });
    const auto subscription = listenUniLinks(impl, router, source, true);
    const QStringList whileRunning = logged([&] { emit source.linkReceived(link); });
    // Both roads open their session through the event loop: one for the start link, one for the
    // received link.
    runUntil([&] { return router.opened.size() == 2; });
    QObject::disconnect(subscription);

    ASSERT_EQ(router.opened.size(), 2u);
    for (const auto &o : router.opened) {
        // The link road keeps the blanks of the id, whereas connect() removes them.
        EXPECT_EQ(o.id, QStringLiteral("123 456 789"));
        EXPECT_EQ(o.password, QStringLiteral("s3cr3t"));
    }
    // On a list, contains() compares whole lines, so nothing may follow the "=". The check below
    // joins the lines and looks for a part, because that message goes on after the link.
    EXPECT_TRUE(atStart.contains(QStringLiteral("initialLink: velmora://123 456 789?password=")))
        << atStart.join('\n').toStdString();
    EXPECT_TRUE(
        whileRunning.join('\n').contains(QStringLiteral("A uri was received: velmora://123 456 789?password= ")));
    EXPECT_FALSE((atStart + whileRunning).join('\n').contains(QStringLiteral("s3cr3t")));
}

} // namespace
