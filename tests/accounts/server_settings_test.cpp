// The checked save of the server set on the stand-in core and the demo
// account server, and the ID/Relay Server dialog driven through its widgets.
#include "account_fixture.h"

#include "desktop/settings/server_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Saves, imports and edits the server set, then judges the outcome by the options read back from
// the core, the core's operation log and the error texts. The helpers wait for the asynchronous
// calls, so a test can read the results straight after them. Because the log keeps growing, a test
// that counts operations clears it before the step it measures.
class ServerSettingsTest : public AccountFixture {
protected:
    // The set is passed on by value, but its shared pointers still lead to the same texts, so a
    // test reads the messages through its own copy.
    ServerErrorTexts errors() {
        ServerErrorTexts e;
        for (auto &t : e) t = std::make_shared<Rx<QString>>();
        return e;
    }
    QString global(const char *key) {
        return await(core().mainGetOption(QString::fromUtf8(key))).value.value_or(QString());
    }
    // A refused set is a normal result: the task finishes without an error and returns false. A
    // task that gives no value also reads as false, but fails the checks above the return.
    bool save(const ServerConfig &c, ServerErrorTexts e, std::optional<ServerControllers> controllers = {}) {
        auto r = await(setServerConfig(*app, controllers, e, c), 8000);
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        return r.value.value_or(false);
    }
    int serverTests() { return int(loggedCalls("main_test_if_valid_server").size()); }
    int writesOf(const char *key) {
        int n = 0;
        for (const auto &a : loggedCalls("main_set_option")) n += a["key"] == key;
        return n;
    }
};

TEST_F(ServerSettingsTest, StoresTheCleanedSetOnlyWhenEveryCheckPasses) {
    const struct {
        const char *name;
        ServerConfig config;
        bool stored;
        // A non-empty ID or relay server costs one test and the API address none, so the first
        // case has 2. A bad ID server ends the checks at 1, before the relay server is asked
        // about.
        int tests;        // server tests asked of the core
        // Index into the error texts: 0 is the ID server, 1 the relay server, 2 the API server.
        int failingField; // -1 none
        const char *id, *relay, *api;
    } cases[] = {
        {"blanks and one of two slashes",
         ServerConfig(" id.example:21116/ ", "relay.example/", "http://127.0.0.1:1//", " k "), true, 2, -1,
         "id.example:21116", "relay.example", "http://127.0.0.1:1/"},
        {"empty servers stored untested", ServerConfig("", "", "", ""), true, 0, -1, "", "", ""},
        {"bad ID server: no relay test", ServerConfig("bad host!", "relay.example", "", ""), false, 1, 0, "", "", ""},
        {"bad relay server", ServerConfig("", "bad relay!", "", ""), false, 1, 1, "", "", ""},
        {"API without a scheme", ServerConfig("", "", "accounts.example", ""), false, 0, 2, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setGlobal("custom-rendezvous-server", "");
        setGlobal("relay-server", "");
        setGlobal("api-server", "");
        // Cleared after the three resets, so that the counts below cover the save alone.
        velmora_sim_clear_operation_log();
        auto e = errors();
        ServerControllers fields;
        for (auto &f : fields) f = std::make_shared<TextController>();
        EXPECT_EQ(save(c.config, e, fields), c.stored);
        EXPECT_EQ(serverTests(), c.tests);
        // With -1 no index matches, so all three texts must be empty; otherwise exactly the
        // failing field has a message.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(e[size_t(i)]->value().isEmpty(), i != c.failingField) << i;
        if (c.failingField == 2) EXPECT_EQ(e[2]->value(), "API Server: must start with http:// or https://");
        // The ID server is written once even when it is empty, while a refused set writes nothing.
        EXPECT_EQ(writesOf("custom-rendezvous-server"), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(global("custom-rendezvous-server"), c.id);
            EXPECT_EQ(global("relay-server"), c.relay);
            EXPECT_EQ(global("api-server"), c.api);
            // The field receives the cleaned text too: " id.example:21116/ " becomes
            // "id.example:21116".
            EXPECT_EQ(fields[0]->text(), c.id);
            EXPECT_EQ(fields[3]->text(), c.config.key);
        }
    }
}

TEST_F(ServerSettingsTest, AnApiChangeSignsOutOfTheOldServerAndAKeyChangeDoesNot) {
    storeSignIn();
    ASSERT_FALSE(await(user().refreshCurrentUser()).error);
    ASSERT_TRUE(user().isLogin());
    // The demo server's own address is saved again, so the key is the only thing that changes.
    const QString api = QString::fromStdString(base);
    EXPECT_TRUE(save(ServerConfig("", "", api, "new-key"), errors()));
    EXPECT_TRUE(user().isLogin());
    EXPECT_TRUE(server->requestsTo("/api/logout").empty());
    EXPECT_EQ(global("key"), "new-key");

    EXPECT_TRUE(save(ServerConfig("", "", "https://other.example", "new-key"), errors()));
    // The save may return before the sign-out is through, so the request and the changed login
    // state are each waited for.
    EXPECT_TRUE(runUntil([&] { return server->requestsTo("/api/logout").size() == 1; }, 8000));
    EXPECT_TRUE(runUntil([&] { return !user().isLogin(); }));

    // After a restart the core can only answer from what it has stored, not from memory.
    velmora_sim_restart_core();
    EXPECT_EQ(global("api-server"), "https://other.example");
    EXPECT_EQ(global("key"), "new-key");
}

TEST_F(ServerSettingsTest, ImportRefusesWhatItCannotReadAndStoresWhatItCan) {
    OverlayDialogManager &dialogs = shownDialogs();
    (void)dialogs;
    auto e = errors();
    const struct {
        const char *name;
        std::optional<QString> text;
        // Tells whether importConfig returns a task at all. The set with an empty ID server can be
        // decoded, so it gets one, yet it must store nothing.
        bool decoded;
    } refused[] = {
        {"no text", std::nullopt, false},
        {"blanks", QStringLiteral("  \n"), false},
        {"not a set", QStringLiteral("garbage"), false},
        {"empty ID server", ServerConfig("", "relay.example", "", "").encode(), true},
    };
    // Gives the refused imports a value to leave alone and the accepted one a value to replace.
    setGlobal("relay-server", "kept.example");
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        velmora_sim_clear_operation_log();
        EXPECT_EQ(importConfig(*app, &app->window(), std::nullopt, e, c.text).has_value(), c.decoded);
        // Lets the event loop run, so that a write started by the import would show in the log
        // before it is checked.
        runFor(50);
        EXPECT_EQ(loggedCalls("main_set_option").size(), 0u);
    }
    ServerControllers fields;
    for (auto &f : fields) f = std::make_shared<TextController>();
    auto busy = std::make_shared<Rx<bool>>(false);
    const QString text =
        QStringLiteral("  ") + ServerConfig("id.example/", "", "", "k").encode() + QStringLiteral("\n");
    ASSERT_TRUE(importConfig(*app, &app->window(), fields, e, text, busy));
    // The flag is already set when importConfig returns, with no turn of the event loop between,
    // which is what lets the next call see it.
    EXPECT_TRUE(busy->value());
    // A second import while the first runs starts nothing.
    EXPECT_FALSE(importConfig(*app, &app->window(), fields, e, text, busy));
    EXPECT_TRUE(runUntil([&] { return !busy->value(); }));
    EXPECT_EQ(fields[0]->text(), "id.example");
    EXPECT_EQ(global("custom-rendezvous-server"), "id.example");
    // The whole set is stored, empty fields included, so "kept.example" is gone.
    EXPECT_EQ(global("relay-server"), "");
    EXPECT_EQ(writesOf("custom-rendezvous-server"), 1);
}

TEST_F(ServerSettingsTest, TheDialogSavesOnceForADoubleOkAndClosesOnSuccess) {
    OverlayDialogManager &dialogs = shownDialogs();
    setGlobal("custom-rendezvous-server", "old.example");
    setGlobal("api-server", "");
    bool refreshed = false;
    // This task ends while the dialog is still open, so the test can go on to use its widgets.
    ASSERT_TRUE(await(showServerSettings(*app, dialogs, [&] { refreshed = true; })).finished);
    QWidget &w = app->window();
    QLineEdit *id = nullptr;
    ASSERT_TRUE(runUntil([&] { return (id = w.findChild<QLineEdit *>("IdServerFieldInput")) != nullptr; }));
    EXPECT_EQ(id->text(), "old.example");
    EXPECT_TRUE(runUntil([&] { return id->hasFocus(); }));
    auto *relay = w.findChild<QLineEdit *>("RelayServerFieldInput");
    auto *api = w.findChild<QLineEdit *>("ApiServerFieldInput");
    auto *warning = w.findChild<QLabel *>("ApiPlainHttpWarning");
    ASSERT_TRUE(relay && api && warning);
    // The plain-http warning follows the API field.
    for (const auto &[text, warns] : std::vector<std::pair<QString, bool>>{{"http://accounts.example", true},
                                                                           {"https://accounts.example", false},
                                                                           {"http://127.0.0.1:9", false},
                                                                           {"http://localhost", false},
                                                                           {"", false}}) {
        api->setText(text);
        // isVisibleTo asks whether the label would show along with the window, so the answer does
        // not depend on the window being on screen.
        EXPECT_EQ(warning->isVisibleTo(&w), warns) << text.toStdString();
    }
    // Return does nothing of its own here.
    relay->setText(QStringLiteral("relay.example/"));
    QTest::keyClick(relay, Qt::Key_Return);
    runFor(50);
    // The dialog's tag is still there, so Return did not press OK for the user.
    EXPECT_TRUE(dialogs.tags().size() == 1);

    velmora_sim_clear_operation_log();
    auto *ok = w.findChild<QPushButton *>("ServerSettingsOkButton");
    ASSERT_TRUE(ok);
    // Both clicks come before the event loop runs again, so the second meets a save that has not
    // finished. The single write of relay-server below shows that it started no other.
    ok->click();
    ok->click();
    EXPECT_TRUE(runUntil([&] { return dialogs.tags().isEmpty(); }, 8000));
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(writesOf("relay-server"), 1);
    EXPECT_EQ(global("relay-server"), "relay.example");
}

} // namespace
