// The member controller of a real window instance: the service address the
// core hands over, the record in the core's keychain scope, a remembered
// sign-in restored by the next window as at the next start.
#include "orvo_fixture.h"

#include "desktop/orvo/orvo_page.h"
#include "main.h"
#include "orvo/orvo_connection.h"
#include "orvo/orvo_service_base.h"
#include "shell/composed_app_instance.h"
#include "support/log_capture.h"
#include "velmora_sim.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Environment variables and the core outlive a single test, so what a test changes in them has to
// be undone here, or the next one would start with another keychain or service address.
class OrvoWiringTest : public OrvoTest {
protected:
    // The keychain scope keeps the record in memory on purpose, as in ctest.
    void SetUp() override { qputenv("VELMORA_KEYCHAIN", "memory"); }
    // The environment is put back and the configuration emptied before the core restarts, so the
    // core that the next test meets starts from the restored values.
    void TearDown() override {
        qputenv("VELMORA_KEYCHAIN", "memory");
        // Unset means the bus address was never touched. An empty value means the variable was
        // missing or empty before, since qgetenv gives an empty array for both, and it is then
        // removed instead of being set to nothing.
        if (savedBus_) {
            if (savedBus_->isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            else qputenv("DBUS_SESSION_BUS_ADDRESS", *savedBus_);
        }
        velmora_sim_set_core_config("{}");
        velmora_sim_restart_core();
    }
    // No Secret Service reachable, and memory not chosen on purpose.
    void withoutSecureKeychain() {
        // Saved before it is overwritten. The restart comes last, after both variables have
        // changed, so that the core starts under the new environment.
        savedBus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
        qunsetenv("VELMORA_KEYCHAIN");
        velmora_sim_restart_core();
    }
    // Call this before window(), as the tests here do: the controller of a new window is expected
    // to have the address already.
    void offerBase(const QString &base) {
        velmora_sim_set_core_config(nlohmann::json{{"member_service", base.toStdString()}}.dump().c_str());
    }
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value and does not
    // compile in a function that returns one. A window that failed to start is therefore still
    // handed back, with the test marked as failed.
    std::unique_ptr<ComposedAppInstance> window() {
        auto app = std::make_unique<ComposedAppInstance>();
        app->desktopType = DesktopType::main;
        auto started = await(initEnv(*app, QStringLiteral("main")));
        EXPECT_TRUE(started.finished);
        EXPECT_FALSE(started.error);
        return app;
    }

private:
    std::optional<QByteArray> savedBus_;
};

TEST_F(OrvoWiringTest, RememberedSignInIsRestoredByTheNextWindow) {
    offerBase(base());
    auto first = window();
    OrvoController &controller = first->orvoController();
    EXPECT_EQ(&controller, &first->orvoController()) << "one per window";
    EXPECT_EQ(controller.api().baseUrl(), base());
    awaitDone(controller.login(kMemberEmail, kMemberPassword, true));
    ASSERT_TRUE(controller.signedIn());
    ASSERT_EQ(controller.computers().size(), 2u);
    // The record lives in the keychain scope: no state file and no log of
    // the core holds the cookie or the password.
    const QString cookieValue = controller.api().cookie().section('=', 1);
    // An empty value is contained in any text, so the searches below would fail on every file and
    // say nothing about the cookie. The value is what follows the first equals sign, so
    // "orvo.sid.user=abc" gives "abc".
    ASSERT_FALSE(cookieValue.isEmpty());
    // Hidden files and subdirectories are included, so a secret written to a dot file or a nested
    // folder is found too.
    QDirIterator files(qEnvironmentVariable("VELMORA_HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        EXPECT_FALSE(content.contains(cookieValue.toUtf8())) << f.fileName().toStdString();
        EXPECT_FALSE(content.contains(kMemberPassword.toUtf8())) << f.fileName().toStdString();
    }
    // Both texts belong to the caller and are given back with velmora_sim_free, after the searches
    // are done with them.
    char *coreLog = velmora_sim_core_log();
    char *operations = velmora_sim_operation_log();
    for (const char *log : {coreLog, operations}) {
        EXPECT_EQ(std::string(log).find(cookieValue.toStdString()), std::string::npos);
        EXPECT_EQ(std::string(log).find(kMemberPassword.toStdString()), std::string::npos);
    }
    velmora_sim_free(coreLog);
    velmora_sim_free(operations);
    // The window is destroyed without a logout, which leaves the record in the core's keychain for
    // the next one.
    first.reset();

    // The next start: a new window and controller, the same core keychain.
    service().clearRequests();
    auto next = window();
    OrvoController &restored = next->orvoController();
    // Making the window and its controller does not sign in by itself. The record is used when
    // restore is called.
    EXPECT_FALSE(restored.signedIn());
    awaitDone(restored.restore());
    EXPECT_TRUE(restored.signedIn());
    EXPECT_EQ(restored.account(), QStringLiteral("Ada"));
    EXPECT_EQ(restored.computers().size(), 2u);
    // No request to the login path means the stored cookie alone brought the session back, without
    // the password.
    EXPECT_TRUE(service().requestsTo("/user/login").empty());

    // Logout must take the record with it, so a third window that calls restore finds nothing to
    // sign in with.
    awaitDone(restored.logout());
    auto after = window();
    awaitDone(after->orvoController().restore());
    EXPECT_FALSE(after->orvoController().signedIn());
}

TEST_F(OrvoWiringTest, RefusedAddressKeepsTheBuiltInOne) {
    // The capture has to exist before the window is made, since the refusal is logged while the
    // window starts.
    LogCapture capture;
    offerBase(QStringLiteral("http://member.example.test"));
    auto app = window();
    EXPECT_EQ(app->orvoController().api().baseUrl(), orvoDefaultServiceBase());
    EXPECT_TRUE(capture.contains("[Orvo]"));
}

TEST_F(OrvoWiringTest, WithoutASecureKeychainRememberingFailsOpenly) {
    // No Secret Service, and memory not chosen: a "remember" that would last
    // one run is refused, and the member is told.
    withoutSecureKeychain();
    offerBase(base());
    auto app = window();
    EXPECT_FALSE(orvoSignInCanBeKept(app->core()));
    awaitDone(app->orvoController().login(kMemberEmail, kMemberPassword, true), 15000);
    // The sign-in fails as a whole when it cannot be remembered as asked. The member is not left
    // signed in with a promise that ends with the run.
    EXPECT_FALSE(app->orvoController().signedIn());
    EXPECT_EQ(app->orvoController().error(), QStringLiteral("無法安全保存登入，請重試或取消記住登入"));
    // The same controller is used again, so the refused attempt must leave it able to sign in.
    awaitDone(app->orvoController().login(kMemberEmail, kMemberPassword, false));
    EXPECT_TRUE(app->orvoController().signedIn()) << "without remembering, the sign-in works";
}

TEST_F(OrvoWiringTest, TheRememberBoxIsOfferedOnlyWhereASecretServiceKeepsTheSignIn) {
    offerBase(base());
    // The order matters: withoutSecureKeychain changes the environment for the rest of the test
    // and is undone only in TearDown, so the pass with memory chosen has to come first.
    for (bool keyring : {true, false}) {
        SCOPED_TRACE(keyring ? "memory chosen" : "no Secret Service");
        if (!keyring) withoutSecureKeychain();
        auto app = window();
        OrvoPageOptions o;
        o.controller = &app->orvoController();
        o.entryOption = QStringLiteral("member");
        // The page's callback keeps this plain pointer. The page is declared after the window and
        // so destroyed before it on each pass, which keeps the core alive for as long as the page
        // can ask.
        VelmoraImpl *core = &app->core();
        // As the main window's portal asks it.
        o.canRemember = [core] { return orvoSignInCanBeKept(*core); };
        OrvoPage page(std::move(o));
        page.resize(900, 720);
        page.show();
        // The box may not exist yet when the page is first shown, so the pointer is tested before
        // its visibility.
        ASSERT_TRUE(runUntil([&] { return page.rememberBox() && page.rememberBox()->isVisible(); }));
        EXPECT_EQ(page.rememberBox()->isEnabled(), keyring);
        EXPECT_EQ(page.rememberSubtitle()->text(), keyring ? orvoRememberSubtitle() : orvoCannotRememberSubtitle());
        EXPECT_FALSE(page.rememberBox()->isChecked());
    }
    EXPECT_TRUE(orvoCannotRememberSubtitle().contains(QStringLiteral("Secret Service")));
}

TEST_F(OrvoWiringTest, DemoProgramServesTheShippedMemberToTheApp) {
    // As scripts/run: the shipped data with a password of the run's own.
    QTemporaryDir dir;
    QFile shipped(QStringLiteral(VELMORA_DEMO_DATA));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    auto data = nlohmann::json::parse(shipped.readAll().toStdString());
    ASSERT_FALSE(data["members"][0].contains("password")) << "the shipped data carries no password";
    // The password is added to a copy in the temporary directory, and the shipped file is only
    // read.
    data["members"][0]["password"] = "Run-Pa55-1";
    const QString dataFile = dir.filePath("demo-data.json"), addressFile = dir.filePath("addresses.json");
    QFile out(dataFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(data.dump()));
    // Closing flushes the data to disk before the program is started and reads the file.
    out.close();

    QProcess program;
    program.start(QStringLiteral(VELMORA_DEMO_SERVICES),
                  {"--data", dataFile, "--address-file", addressFile, "--session-seconds", "600"});
    ASSERT_TRUE(program.waitForStarted());
    // The program is started without a port, so its address is learned from this file, and the
    // test cannot go on before it appears.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(addressFile); }));
    QFile addresses(addressFile);
    ASSERT_TRUE(addresses.open(QIODevice::ReadOnly));
    const QString member = q(nlohmann::json::parse(addresses.readAll().toStdString())["member"]);
    EXPECT_TRUE(member.startsWith("http://127.0.0.1:"));

    offerBase(member);
    auto app = window();
    OrvoController &controller = app->orvoController();
    awaitDone(controller.login(q(data["members"][0]["email"]), QStringLiteral("Run-Pa55-1"), false));
    ASSERT_TRUE(controller.signedIn());
    EXPECT_EQ(controller.account(), q(data["members"][0]["name"]));
    ASSERT_EQ(controller.computers().size(), 3u);
    // The times come from the shipped data by way of the service, and each must reach the app as
    // text ending in Z, the mark of UTC.
    for (const auto &row : controller.computers()) EXPECT_TRUE(row["expiresAt"].get<std::string>().ends_with("Z"));
    awaitDone(controller.logout());
    EXPECT_EQ(controller.notice(), QString()) << "the service ended the session";

    // terminate asks the program to end, on Linux with SIGTERM. A program killed by that signal
    // would report a crash exit, so a normal exit with code 0 shows that it handles the request
    // and shuts down by itself.
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(3000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
