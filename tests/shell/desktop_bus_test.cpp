// The desktop services reached over D-Bus (colour-scheme preference, keeping
// the display awake), on a private session bus started for the test.
#include "common/theme.h"
#include "platform/keep_awake.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// Two named connections in one process meet at a dbus-daemon started per test: "portal" publishes
// the fake services, and "client" is handed to the class under test. Requests and signals
// therefore cross a real bus, and their effects arrive later, so the tests wait with runUntil
// before they check. The fakes count or record what reaches them, which shows how often the bus
// was used as well as what came of it. A fake has to be registered before the class under test
// starts, or its first request finds nobody to answer.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kIface = QStringLiteral("org.freedesktop.portal.Settings");

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    int reads = 0;
public slots:
    QDBusVariant Read(const QString &ns, const QString &key) {
        // Counted before the key check, so the later expectation of one read also rules out
        // requests for other settings.
        ++reads;
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return {};
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    std::vector<QString> calls;
public slots:
    uint Inhibit(const QString &app, const QString & /*reason*/) {
        calls.push_back(QStringLiteral("Inhibit ") + app);
        // The fixed cookie makes the release traceable: "UnInhibit 42" in the record proves that
        // the caller kept this answer and handed it back.
        return 42;
    }
    void UnInhibit(uint cookie) { calls.push_back(QStringLiteral("UnInhibit ") + QString::number(cookie)); }
};

class DesktopBus : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Skipping here keeps the test body from running, but TearDown still runs, with a process
        // that was never started.
        if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon on this machine";
        // With --nofork the daemon stays the direct child of this QProcess, so terminate() reaches
        // it. --print-address writes the address to standard output, where SetUp reads it.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(bus.waitForStarted());
        // A started process may not have printed its address yet. Waiting for a full line keeps
        // readLine from returning an empty or partial address.
        ASSERT_TRUE(runUntil([&] { return bus.canReadLine(); }, 5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
    }
    void TearDown() override {
        // Qt keeps connections by name, and connectToBus returns an existing one for a known name.
        // Without these calls the next test would get a connection to the daemon of this one.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(2000);
        }
    }
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }

    QProcess bus;
    QString address;
};

TEST_F(DesktopBus, ReadsThePortalAndFollowsItsChanges) {
    FakePortal portal;
    QDBusConnection server = connect(QStringLiteral("portal"));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(server.registerService(kService));
    ASSERT_TRUE(server.registerObject(kPath, kIface, &portal, QDBusConnection::ExportAllSlots));

    SystemColorScheme scheme;
    scheme.start(connect(QStringLiteral("client")));
    ASSERT_TRUE(runUntil([&] { return scheme.dark(); }, 3000));
    EXPECT_EQ(portal.reads, 1);

    auto changed = [&](const char *ns, const char *key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kIface, QStringLiteral("SettingChanged"));
        // The signal carries its value in one variant, unlike the answer of Read, which nests two.
        // The reader has to cope with both depths.
        signal << QString::fromLatin1(ns) << QString::fromLatin1(key) << QVariant::fromValue(QDBusVariant(value));
        server.send(signal);
    };
    changed("org.freedesktop.appearance", "accent-color", 2); // another setting: ignored
    changed("org.freedesktop.appearance", "color-scheme", 2); // prefers light
    ASSERT_TRUE(runUntil([&] { return !scheme.dark(); }, 3000));
    changed("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(runUntil([&] { return scheme.dark(); }, 3000));
}

TEST_F(DesktopBus, ABusWithoutPortalMeansLight) {
    SystemColorScheme scheme;
    scheme.start(connect(QStringLiteral("client")));
    // Nothing is expected to change, so there is no condition to wait for; the fixed time lets a
    // late answer or error come in first.
    runFor(300);
    EXPECT_FALSE(scheme.dark());
}

TEST_F(DesktopBus, KeepAwakeInhibitsTheScreenSaverOnceAndReleasesIt) {
    FakeScreenSaver saver;
    QDBusConnection server = connect(QStringLiteral("portal"));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                      QStringLiteral("org.freedesktop.ScreenSaver"), &saver,
                                      QDBusConnection::ExportAllSlots));
    {
        KeepAwake awake(connect(QStringLiteral("client")));
        awake.setEnabled(true);
        awake.setEnabled(true); // already asked: no second inhibition
        ASSERT_TRUE(runUntil([&] { return awake.isInhibited(); }, 3000));
        awake.setEnabled(false);
        // The state drops at once, while the release call is still on its way to the service.
        EXPECT_FALSE(awake.isInhibited());
        // One Inhibit and one UnInhibit make two. A second inhibition from the repeated
        // setEnabled(true) would bring a third entry and show in the final comparison.
        ASSERT_TRUE(runUntil([&] { return saver.calls.size() == 2; }, 3000));
        awake.setEnabled(true);
        // The cookie must have arrived before the scope ends, so that the destructor has an
        // inhibition to release.
        ASSERT_TRUE(runUntil([&] { return awake.isInhibited(); }, 3000));
    } // ending releases it
    ASSERT_TRUE(runUntil([&] { return saver.calls.size() == 4; }, 3000));
    EXPECT_EQ(saver.calls,
              (std::vector<QString>{"Inhibit Velmora", "UnInhibit 42", "Inhibit Velmora", "UnInhibit 42"}));
}

} // namespace
} // namespace velmora::testing

#include "desktop_bus_test.moc"
