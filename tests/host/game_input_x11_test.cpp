// The host's game-input capture on a real X server: a locked capture holds
// pointer and keyboard against other programs and reports the mouse's raw
// movement while the pointer stays still; it lets both go at the app's stop
// and when the window goes inactive. Runs only on an X server
// (QT_QPA_PLATFORM=xcb).
#include "x11_game_input.h"
#include "x11_windows_fixture.h"

#include <QVariantMap>

namespace velmora::host::testing {
namespace {

QCoro::Task<QVariant> noAnswer() { co_return QVariant(); }

// The app's handler of the game-input channel counts what it is told.
class GameInputX11 : public X11WindowsTest {
protected:
    GameInputX11() {
        game.registerChannel(channel, &owner);
        channel.setMethodCallHandler([this](const QString &method, const QVariant &argument) {
            const QVariantMap m = argument.toMap();
            if (method == QLatin1String("input") && m.value("type") == QLatin1String("move_rel"))
                moved += QPoint(int(m.value("x").toLongLong()), int(m.value("y").toLongLong()));
            if (method == QLatin1String("input") && m.value("type") == QLatin1String("stopped")) ++stops;
            return noAnswer();
        });
    }
    void startLocked() {
        const auto r =
            await(channel.invokeMethod(QStringLiteral("start"), QVariantMap{{"lock", true}, {"request", "5"}}));
        ASSERT_TRUE(r.finished);
        ASSERT_FALSE(r.error) << "the capture was refused";
        ASSERT_TRUE(game.locked());
    }
    void expectHeld() {
        EXPECT_FALSE(client.canGrabPointer()) << "another program took the pointer";
        EXPECT_FALSE(client.canGrabKeyboard()) << "another program took the keyboard";
    }
    void expectFree() {
        EXPECT_TRUE(runUntil([&] { return client.canGrabPointer() && client.canGrabKeyboard(); }, 3000))
            << "a grab stayed";
    }

    TarrowGameMouse game;
    HostMethodChannel channel{QString::fromLatin1(kGameInputChannelName)};
    QPoint moved;
    int stops = 0;
};

TEST_F(GameInputX11, ALockedCaptureHoldsPointerAndKeyboardUntilTheAppStopsIt) {
    startLocked();
    const QPoint before = client.pointer();
    client.moveBy(12, -7);
    EXPECT_TRUE(runUntil([&] { return moved == QPoint(12, -7); }, 3000)) << moved.x() << "," << moved.y();
    EXPECT_EQ(client.pointer(), before) << "the pointer moved";
    expectHeld();
    ASSERT_FALSE(await(channel.invokeMethod(QStringLiteral("stop"), QVariant())).error);
    expectFree();
    EXPECT_EQ(stops, 0) << "the app's own stop was answered";
    client.moveBy(10, 0);
    EXPECT_TRUE(runUntil([&] { return client.pointer() == before + QPoint(10, 0); }, 3000));
}

TEST_F(GameInputX11, AnInactiveWindowEndsTheCaptureAndLetsBothGo) {
    startLocked();
    expectHeld();
    activate(other);
    EXPECT_TRUE(runUntil([&] { return stops == 1; }, 3000)) << "the app was not told";
    EXPECT_FALSE(game.capturing());
    expectFree();
}

} // namespace
} // namespace velmora::host::testing
