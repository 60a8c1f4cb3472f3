// The session bus is connected on a thread of its own during the start: the
// process's shared connection is there once the warm-up has ended, on a
// private bus started for the test.
#include "session_bus_warm_up.h"

#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace velmora::host::testing {
namespace {

using velmora::testing::runUntil;

QStringList uniqueNames(QDBusConnection &probe) {
    QStringList names = probe.interface()->registeredServiceNames().value();
    names.removeIf([](const QString &n) { return !n.startsWith(QLatin1Char(':')); });
    return names;
}

TEST(SessionBusWarmUp, ConnectsTheProcesssSessionBus) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon on this machine";
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(runUntil([&] { return bus.canReadLine(); }, 5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    {
        QDBusConnection probe = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
        ASSERT_TRUE(probe.isConnected());
        EXPECT_EQ(uniqueNames(probe), QStringList{probe.baseService()});
        { const SessionBusWarmUp warmUp; }
        // The warm-up's connection is on the bus before anyone here asked for it.
        const QStringList names = uniqueNames(probe);
        ASSERT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
        QDBusConnection shared = QDBusConnection::sessionBus();
        EXPECT_TRUE(shared.isConnected());
        EXPECT_TRUE(names.contains(shared.baseService()));
        EXPECT_EQ(uniqueNames(probe).size(), 2) << "asking again makes no second connection";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    if (savedAddress.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    bus.terminate();
    bus.waitForFinished(2000);
}

} // namespace
} // namespace velmora::host::testing
