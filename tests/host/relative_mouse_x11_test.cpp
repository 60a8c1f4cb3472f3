// The host's relative mouse mode on a real X server: the mouse's movement
// reaches the channel while the pointer stays still, and the grab is held
// only while the window is active. Runs only on an X server
// (QT_QPA_PLATFORM=xcb).
#include "x11_relative_mouse.h"
#include "x11_windows_fixture.h"

#include <QVariantMap>

#include <X11/Xlib.h>

namespace velmora::host::testing {
namespace {

QCoro::Task<QVariant> noAnswer() { co_return QVariant(); }

// The app's handler of the host channel sums the deltas it is told.
class RelativeMouseX11 : public X11WindowsTest {
protected:
    RelativeMouseX11() {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &argument) {
            if (method == QLatin1String("onMouseDelta")) {
                sum += QPoint(int(argument.toMap().value("dx").toLongLong()),
                              int(argument.toMap().value("dy").toLongLong()));
                ++deltas;
            }
            return noAnswer();
        });
    }

    X11RelativeMouseService service;
    HostMethodChannel channel;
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
