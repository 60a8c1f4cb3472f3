// Start-up of the host: the updater's test is bound and the core started
// before the app makes any window; launch bookkeeping; the real executable.
#include "host_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace velmora::host::testing {
namespace {

TEST_F(HostTest, CoreStartsBeforeTheAppAndItsFirstWindow) {
    const int windowsBefore = static_cast<int>(QApplication::topLevelWidgets().size());
    QStringList argsSeen;
    VelmoraHostServices *servicesSeen = nullptr;
    bool canUpdateAtEntry = false;
    std::unique_ptr<QWidget> appWindow;
    const int rc = main->awakeFromNib(2, nullptr, [&](int argc, char **, VelmoraHostServices *host) {
        FakeCore::log << QStringLiteral("app_entry");
        argsSeen << QString::number(argc);
        servicesSeen = host;
        // The app's first window comes now, after the core.
        canUpdateAtEntry = updater.canUpdate();
        appWindow = std::make_unique<QWidget>(); // a window of the app
        return 7;
    });
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(FakeCore::log, (QStringList{"core_main", "app_entry", "update_ready"}));
    EXPECT_EQ(FakeCore::topLevelWindowsAtStart, windowsBefore);
    EXPECT_EQ(argsSeen, QStringList{"2"});
    EXPECT_EQ(servicesSeen, main.get());
    EXPECT_TRUE(canUpdateAtEntry);
    // The test asks the core every time; nothing is cached.
    FakeCore::updateReady = false;
    EXPECT_FALSE(updater.canUpdate());
    EXPECT_EQ(FakeCore::log.count(QStringLiteral("update_ready")), 2);
}

TEST_F(HostTest, BeforeStartUpTheUpdaterMayNotUpdate) {
    EXPECT_FALSE(updater.canUpdate());
    EXPECT_TRUE(FakeCore::log.isEmpty());
}

TEST_F(HostTest, ReopenReachesTheCoreOnlyOnceLaunchingHasFinished) {
    main->awakeFromNib(0, nullptr, [](int, char **, VelmoraHostServices *) { return 0; });
    AppDelegate &d = main->delegate();
    EXPECT_FALSE(d.launched());
    EXPECT_TRUE(d.applicationShouldOpenUntitledFile());
    EXPECT_FALSE(FakeCore::log.contains(QStringLiteral("open_untitled")));
    ASSERT_TRUE(runUntil([&] { return d.launched(); }));
    EXPECT_TRUE(d.applicationShouldOpenUntitledFile());
    EXPECT_EQ(FakeCore::log.count(QStringLiteral("open_untitled")), 1);
    EXPECT_FALSE(d.applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(HostTest, AStartUpWithoutAppEntryEndsWithAnError) {
    EXPECT_EQ(main->awakeFromNib(0, nullptr, AppEntry()), 1);
    EXPECT_EQ(FakeCore::log, QStringList{"core_main"});
}

// The built executable on the stand-in core, in a role that ends at once.
TEST(HostExecutable, StartsTheCoreLoadsTheAppAndEnds) {
    const QString velmora = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("velmora"));
    ASSERT_TRUE(QFileInfo::exists(velmora)) << velmora.toStdString();
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMORA_HOME"), home.path());
    p.setProcessEnvironment(env);
    p.start(velmora, {QStringLiteral("multi_window"), QStringLiteral("not-a-number")});
    ASSERT_TRUE(p.waitForStarted(20000));
    // Once the app has reported, the process ends promptly: nothing the core
    // started may hold the exit up.
    QString err;
    QElapsedTimer sinceReport;
    while (p.state() != QProcess::NotRunning && !err.contains(QStringLiteral("the window id is not a number"))) {
        p.waitForReadyRead(50);
        err += QString::fromUtf8(p.readAllStandardError());
    }
    sinceReport.start();
    // waitForFinished answers false for a process that has already ended.
    if (p.state() != QProcess::NotRunning) {
        ASSERT_TRUE(p.waitForFinished(20000));
    }
    EXPECT_LT(sinceReport.elapsed(), velmora::testing::kExitLimitMs);
    err += QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    // The app ran (it reports the bad window id) after the host started.
    EXPECT_TRUE(err.contains(QStringLiteral("the window id is not a number"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("cannot load"))) << err.toStdString();
}

} // namespace
} // namespace velmora::host::testing
