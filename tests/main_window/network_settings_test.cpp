// The Network settings tab on the real main window and stand-in core: which
// rows and dividers a build shows, and the proxy dialog's road to the core.
#include "common/widgets/dialog_fields.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/network_settings_page.h"
#include "main_window_fixture.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <string>

namespace velmora::testing {
namespace {

using K = SettingsTabKey;

TEST(ProxyServerToTest, CutsTheSchemeOnly) {
    EXPECT_EQ(proxyServerToTest("socks5://127.0.0.1:1080"), "127.0.0.1:1080");
    EXPECT_EQ(proxyServerToTest("http://a://b"), "a://b");
    EXPECT_EQ(proxyServerToTest("proxy.example:3128"), "proxy.example:3128");
}

// Each test starts the main window with its own build configuration through start(), opens the tab
// with open(), and then reads rows or works the proxy dialog. Results are checked in the core's
// stored options and in its log of calls, not just on screen.
class NetworkSettingsTest : public MainWindowTest {
protected:
    // Left empty on purpose: the base class would start the window at once, before the test has
    // chosen its configuration.
    void SetUp() override {}
    void TearDown() override {
        // Covers a teardown with no window running. One test calls TearDown() itself after each
        // case, and the framework calls it again at the end.
        if (main) {
            // Clears the server and the proxy while the window and its core connection still
            // exist, so they can't change the rows or the dialog of the next case.
            awaitDone(core().mainSetOption("custom-rendezvous-server", ""));
            awaitDone(core().mainSetSocks("", "", ""));
        }
        MainWindowTest::TearDown();
    }
    // The extra text is spliced in after the edition object, so it must begin with a comma. For
    // example, ', "fixed_options": ["proxy-url"]' gives a second key in the same JSON object.
    void start(const std::string &extra = {}) {
        const std::string config = R"({"edition": {"outgoing_only": false})" + extra + "}";
        startMainWindow(config.c_str());
    }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
    NetworkSettingsPage *open() {
        auto *p = openSettingsTab<NetworkSettingsPage>(K::network);
        if (p) {
            // Which rows appear depends on whether the server is public, and that has no value
            // until the page has found out. Reading rows earlier could give an unfinished list. A
            // page that did not open is returned as null for the caller to assert.
            EXPECT_TRUE(settleUntil([&] { return p->usingPublicServer().has_value(); }));
        }
        return p;
    }
    // The names of the card's rows and dividers, top to bottom.
    static std::vector<std::string> rows(NetworkSettingsPage *p) {
        std::vector<std::string> out;
        if (!p->content()) return out;
        auto *card = p->content()->findChild<QWidget *>("SettingsCard_Network");
        if (!card) return out;
        // children() gives direct children in the order they were added, so widgets nested inside
        // a row are not counted as rows.
        for (QObject *child : card->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            // isHidden() is true only for widgets hidden themselves, so a row still counts when
            // just a parent is not on screen.
            if (!w || w->isHidden()) continue;
            const QString name = w->objectName();
            if (name == "NetworkDivider") out.push_back("|");
            else if (name.endsWith("Row")) out.push_back(name.toStdString());
        }
        return out;
    }
    // Several widgets can carry the same name, so only a shown one is returned. Null therefore
    // also serves as the sign that the dialog has closed.
    QWidget *visible(const char *name) {
        for (auto *w : main->window().findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    QLineEdit *input(const char *name) {
        QWidget *w = visible(name);
        // A password field wraps a text field, so it needs one step more to reach the line edit.
        // An absent widget passes through both casts as null and gives null.
        if (auto *p = qobject_cast<DialogPasswordField *>(w)) return p->field()->input();
        if (auto *f = qobject_cast<DialogTextField *>(w)) return f->input();
        return nullptr;
    }
    void openProxyDialog(NetworkSettingsPage *p) {
        auto *row = p->content()->findChild<QWidget *>("ProxyRow");
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return input("ProxyAddressField") != nullptr; }));
    }
};

TEST_F(NetworkSettingsTest, RowsAndDividersFollowTheHideSwitchesAndTheServer) {
    struct Case {
        const char *name;
        const char *hidden; // build-in options set to "Y"
        bool privateServer;
        std::vector<std::string> rows;
    };
    // Hiding a row also removes its divider, so dividers stand only between shown rows. The
    // insecure TLS and UDP rows need a private server and go away together with the WebSocket row,
    // as the last case shows.
    const Case cases[] = {
        {"public server", "", false, {"ServerSettingsRow", "|", "ProxyRow", "|", "WebSocketRow"}},
        {"private server",
         "",
         true,
         {"ServerSettingsRow", "|", "ProxyRow", "|", "WebSocketRow", "|", "InsecureTlsRow", "|", "DisableUdpRow"}},
        {"no server row", R"("hide-server-settings": "Y")", false, {"ProxyRow", "|", "WebSocketRow"}},
        {"only WebSocket",
         R"("hide-server-settings": "Y", "hide-proxy-settings": "Y")",
         true,
         {"WebSocketRow", "|", "InsecureTlsRow", "|", "DisableUdpRow"}},
        {"all three hidden",
         R"("hide-server-settings": "Y", "hide-proxy-settings": "Y", "hide-websocket-settings": "Y")",
         true,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The hidden options land between the inner braces; an empty text gives an empty object.
        start(std::string(R"(, "buildin_options": {)") + c.hidden + "}");
        // Set before the tab is opened, so the page finds the private server when it first looks.
        if (c.privateServer) awaitDone(core().mainSetOption("custom-rendezvous-server", "id.example"));
        NetworkSettingsPage *p = open();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(settleUntil([&] { return rows(p) == c.rows; }));
        // Compared again after the wait, because this form prints both lists when they differ.
        EXPECT_EQ(rows(p), c.rows);
        // Ends the window and clears the server now, since the next case starts a window with
        // another configuration.
        TearDown();
    }
}

TEST_F(NetworkSettingsTest, SwitchesStoreTheirRules) {
    start();
    // The UDP switch is shown only with a private server.
    awaitDone(core().mainSetOption("custom-rendezvous-server", "id.example"));
    NetworkSettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(settleUntil([&] { return p->content()->findChild<QCheckBox *>("disable-udp-switch"); }));
    // Disable UDP stores "Y" and "N"; WebSocket follows the allow rule.
    QTest::mouseClick(p->content()->findChild<QCheckBox *>("disable-udp-switch"), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("disable-udp") == "Y"; }));
    // The stored value and the drawn check mark are waited for separately. The second click must
    // meet a checked switch, or it would not turn the option off.
    ASSERT_TRUE(settleUntil([&] { return p->content()->findChild<QCheckBox *>("disable-udp-switch")->isChecked(); }));
    QTest::mouseClick(p->content()->findChild<QCheckBox *>("disable-udp-switch"), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("disable-udp") == "N"; }));
    QTest::mouseClick(p->content()->findChild<QCheckBox *>("allow-websocket-switch"), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("allow-websocket") == "Y"; }));
    ASSERT_TRUE(
        settleUntil([&] { return p->content()->findChild<QCheckBox *>("allow-websocket-switch")->isChecked(); }));
    QTest::mouseClick(p->content()->findChild<QCheckBox *>("allow-websocket-switch"), Qt::LeftButton);
    // Off is stored as an empty value here, unlike the "N" of the UDP switch.
    EXPECT_TRUE(settleUntil([&] { return core().mainGetOptionSync("allow-websocket").isEmpty(); }));
    // TearDown() clears the server and the proxy but not this option, so the test removes its own
    // "N".
    awaitDone(core().mainSetOption("disable-udp", ""));
}

TEST_F(NetworkSettingsTest, ProxyDialogTestsTheServerWithoutItsSchemeAndStores) {
    start();
    NetworkSettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    openProxyDialog(p);
    // No proxy stored: the core's empty record opens empty fields.
    EXPECT_TRUE(input("ProxyAddressField")->text().isEmpty());
    EXPECT_TRUE(input("ProxyUserField")->text().isEmpty());
    // Focus may already be there or arrive with a later event, so both are accepted.
    EXPECT_TRUE(input("ProxyAddressField")->hasFocus() ||
                runUntil([&] { return input("ProxyAddressField")->hasFocus(); }));

    // An address the core refuses keeps the dialog open with the error.
    velmora_sim_clear_operation_log();
    QTest::keyClicks(input("ProxyAddressField"), "socks5://bad host!");
    QTest::keyClick(input("ProxyAddressField"), Qt::Key_Return);
    // Finding the field in each round also proves that the dialog is still open when the error
    // appears.
    ASSERT_TRUE(settleUntil([&] {
        auto *f = qobject_cast<DialogTextField *>(visible("ProxyAddressField"));
        return f && !f->errorText().isEmpty();
    }));
    ASSERT_EQ(loggedCalls("main_test_if_valid_server").size(), 1u);
    EXPECT_EQ(loggedCalls("main_test_if_valid_server")[0]["server"], "bad host!");
    EXPECT_EQ(loggedCalls("main_test_if_valid_server")[0]["testWithProxy"], false);
    EXPECT_TRUE(loggedCalls("main_set_socks").empty());

    input("ProxyAddressField")->clear();
    QTest::keyClicks(input("ProxyAddressField"), " socks5://127.0.0.1:1080 ");
    QTest::keyClicks(input("ProxyUserField"), "ann");
    QTest::keyClicks(input("ProxyPasswordField"), "pw1");
    QTest::mouseClick(static_cast<QPushButton *>(visible("ProxyOkButton")), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return visible("ProxyAddressField") == nullptr; }));
    EXPECT_EQ(loggedCalls("main_test_if_valid_server").back()["server"], "127.0.0.1:1080");
    EXPECT_EQ(awaitValue(core().mainGetSocks()), (QStringList{"socks5://127.0.0.1:1080", "ann", "pw1"}));

    // Opened again it shows the record; a cleared address removes the
    // proxy without a test.
    openProxyDialog(p);
    EXPECT_EQ(input("ProxyAddressField")->text(), "socks5://127.0.0.1:1080");
    EXPECT_EQ(input("ProxyUserField")->text(), "ann");
    // The log still holds the earlier tests, so the count is taken now and must be the same
    // afterwards.
    const size_t tests = loggedCalls("main_test_if_valid_server").size();
    input("ProxyAddressField")->clear();
    QTest::keyClick(input("ProxyAddressField"), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return visible("ProxyAddressField") == nullptr; }));
    EXPECT_EQ(loggedCalls("main_test_if_valid_server").size(), tests);
    // The user name was still in its field, yet an empty address clears the complete record.
    EXPECT_TRUE(awaitValue(core().mainGetSocks()).isEmpty());
}

TEST_F(NetworkSettingsTest, AFixedProxyOffersOnlyCancel) {
    start(R"(, "fixed_options": ["proxy-url"])");
    // Stored directly through the core, because the dialog offers no way to save while the proxy
    // is fixed.
    awaitDone(core().mainSetSocks("socks5://127.0.0.1:1080", "ann", "pw1"));
    NetworkSettingsPage *p = open();
    ASSERT_NE(p, nullptr);
    openProxyDialog(p);
    EXPECT_EQ(visible("ProxyOkButton"), nullptr);
    EXPECT_FALSE(input("ProxyAddressField")->isEnabled());
    velmora_sim_clear_operation_log();
    // Sent to the dialog's content, since the address field is disabled. Return must neither test,
    // store nor close.
    QTest::keyClick(visible("ProxyDialogContent"), Qt::Key_Return);
    runFor(50);
    EXPECT_NE(visible("ProxyAddressField"), nullptr);
    EXPECT_TRUE(loggedCalls("main_set_socks").empty());
    EXPECT_TRUE(loggedCalls("main_test_if_valid_server").empty());
    QTest::mouseClick(static_cast<QPushButton *>(visible("ProxyCancelButton")), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return visible("ProxyAddressField") == nullptr; }));
}

} // namespace
} // namespace velmora::testing
