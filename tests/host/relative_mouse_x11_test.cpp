// The host's relative mouse mode on a real X server: the mouse's movement
// reaches the channel while the pointer stays still, and the grab is held
// only while the window is active. Runs only on an X server
// (QT_QPA_PLATFORM=xcb).
#include "host_fixture.h"
#include "x11_other_client.h"
#include "x11_relative_mouse.h"

#include <QGuiApplication>
#include <QTest>
#include <QVariantMap>

#include <X11/Xlib.h>

namespace velmora::host::testing {
namespace {

QCoro::Task<QVariant> noAnswer() { co_return QVariant(); }

class RelativeMouseX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        channel.setMethodCallHandler([this](const QString &method, const QVariant &argument) {
            if (method == QLatin1String("onMouseDelta")) {
                sum += QPoint(int(argument.toMap().value("dx").toLongLong()),
                              int(argument.toMap().value("dy").toLongLong()));
                ++deltas;
            }
            return noAnswer();
        });
        owner.setGeometry(100, 100, 400, 300);
        other.setGeometry(600, 100, 200, 200);
        other.show();
        owner.show();
        activate(owner);
        // The pointer rests inside the window.
        QCursor::setPos(owner.mapToGlobal(QPoint(200, 150)));
        runUntil([&] { return client.pointer() == owner.mapToGlobal(QPoint(200, 150)); }, 2000);
    }
    static void activate(QWidget &w) {
        w.activateWindow();
        w.raise();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    X11RelativeMouseService service;
    HostMethodChannel channel;
    QWidget owner;
    QWidget other;
    OtherClient client;
    QPoint sum;
    int deltas = 0;
};

TEST_F(RelativeMouseX11, MovementReachesTheChannelWhileThePointerStaysStill) {
    ASSERT_TRUE(service.enable(channel, &owner));
    const QPoint before = client.pointer();
    client.moveBy(30, 20);
    client.moveBy(-5, 7);
    EXPECT_TRUE(runUntil([&] { return sum == QPoint(25, 27); }, 3000)) << sum.x() << "," << sum.y();
    EXPECT_EQ(client.pointer(), before) << "the pointer moved";
    service.end();
    // Free again: the pointer follows the mouse, and nothing more is reported.
    const int reported = deltas;
    client.moveBy(10, 0);
    EXPECT_TRUE(runUntil([&] { return client.pointer() == before + QPoint(10, 0); }, 3000));
    runFor(100);
    EXPECT_EQ(deltas, reported);
}

TEST_F(RelativeMouseX11, TheGrabIsHeldOnlyWhileTheWindowIsActive) {
    ASSERT_TRUE(service.enable(channel, &owner));
    EXPECT_FALSE(client.canGrabPointer()) << "another program took the pointer while on";
    activate(other);
    EXPECT_TRUE(runUntil([&] { return client.canGrabPointer(); }, 3000)) << "still held while inactive";
    EXPECT_TRUE(service.isOn());
    activate(owner);
    EXPECT_TRUE(runUntil([&] { return !client.canGrabPointer(); }, 3000)) << "not taken again when active";
    service.end();
    EXPECT_TRUE(client.canGrabPointer());
}

} // namespace
} // namespace velmora::host::testing
