// The host's relative mouse mode over a display server of the test's own:
// what it sums and reports, when it refuses, the exit chord, and the grab
// following the window's activation.
#include "host_fixture.h"
#include "x11_relative_mouse.h"

#include <QApplication>
#include <QTest>
#include <QVariantMap>

namespace velmora::host::testing {
namespace {

// Logs the pointer and raw motion requests in order, so that the tests can compare whole
// sequences. Keyboard requests succeed unlogged.
struct FakeBackend : PointerCaptureBackend {
    QStringList calls;
    bool grabs = true;
    int releaseFailures = 0;
    int grabPointer(QWidget &, bool) override {
        calls << QStringLiteral("grab");
        return grabs ? 0 : 1;
    }
    int grabKeyboard(QWidget &) override { return 0; }
    void releaseKeyboard() override {}
    bool releasePointer() override {
        calls << QStringLiteral("release");
        // Each failing release uses up one of the planned failures; at 0 the releases succeed
        // again.
        if (releaseFailures > 0) {
            --releaseFailures;
            return false;
        }
        return true;
    }
    bool selectRawMotion(bool on) override {
        calls << (on ? QStringLiteral("select") : QStringLiteral("unselect"));
        return true;
    }
};

// What the app's side of a channel was told.
struct AppSide {
    // The handler keeps a pointer to this object, so the object must stay where it is while the
    // channel can still call. A call with a map is logged as "onMouseDelta 1 0", one without as
    // its bare name.
    explicit AppSide(HostMethodChannel &channel) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &argument) {
            const QVariantMap m = argument.toMap();
            seen << (m.isEmpty() ? method
                                 : QStringLiteral("%1 %2 %3")
                                       .arg(method, QString::number(m.value("dx").toLongLong()),
                                            QString::number(m.value("dy").toLongLong())));
            return answer();
        });
    }
    static QCoro::Task<QVariant> answer() { co_return QVariant(); }
    QStringList seen;
};

class HostRelativeMouse : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs when the service wants a back end. The raw pointer lets tests reach the object the
        // service owns; with backendOn false it is nulled again, because b is destroyed on return.
        service = std::make_unique<X11RelativeMouseService>([this](PointerCaptureListener &) {
            auto b = std::make_unique<FakeBackend>();
            backend = b.get();
            if (!backendOn) {
                backend = nullptr;
                return std::unique_ptr<PointerCaptureBackend>();
            }
            return std::unique_ptr<PointerCaptureBackend>(std::move(b));
        });
        // Shortens the wait before a failed release is retried, which
        // AFailedReleaseIsTriedOnceMore sits through.
        service->releaseRetryMs = 1;
        owner.show();
        other.show();
        // Needed by every test here, as enable() refuses an inactive window.
        activate(owner);
    }
    // The service is declared before the channel and the widgets and would be destroyed after
    // them; resetting it here ends it while they still exist.
    void TearDown() override { service.reset(); }

    static void activate(QWidget &w) {
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    // An empty optional stands for an axis the event did not carry, which differs from 0 for an
    // absolute device.
    void motion(std::optional<double> x, std::optional<double> y, int device = 2, bool absolute = false) {
        service->onRawMotion(RawPointerMotion{device, x, y, absolute});
    }

    bool backendOn = true;
    FakeBackend *backend = nullptr;
    std::unique_ptr<X11RelativeMouseService> service;
    HostMethodChannel channel;
    AppSide app{channel};
    QWidget owner;
    QWidget other;
};

TEST_F(HostRelativeMouse, MovementIsReportedInWholeStepsWithTheFractionsKept) {
    ASSERT_TRUE(service->enable(channel, &owner));
    EXPECT_EQ(backend->calls, (QStringList{"grab", "select"}));
    // 0.4 + 0.7 = 1.1 reports 1 and keeps 0.1; -0.6 - 0.6 = -1.2 reports -1 and keeps -0.2. The
    // steps are cut towards zero: rounding down would report -2.
    const struct {
        double first, second;
        QStringList reported;
        double kept;
    } cases[] = {
        {0.4, 0.7, {"onMouseDelta 1 0"}, 0.1},
        {-0.6, -0.6, {"onMouseDelta -1 0"}, -0.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        app.seen.clear();
        // Restarting drops the remainder. Otherwise the 0.1 left by the first case would make the
        // second one keep -0.1.
        service->end();
        ASSERT_TRUE(service->enable(channel, &owner));
        motion(c.first, 0);
        EXPECT_TRUE(app.seen.isEmpty());
        motion(c.second, 0);
        EXPECT_EQ(app.seen, c.reported);
        EXPECT_NEAR(service->accumulatedDeltaX(), c.kept, 1e-9);
    }
    // Both axes at once, and nothing at all for no movement.
    app.seen.clear();
    // The second case left -0.2 on x, so 3.0 becomes 2.8 and reports 2, not 3; y goes from 0 to
    // -2.5 and reports -2.
    motion(3.0, -2.5);
    motion(0, 0);
    motion(std::nullopt, std::nullopt);
    EXPECT_EQ(app.seen, (QStringList{"onMouseDelta 2 -2"}));
}

TEST_F(HostRelativeMouse, AnAbsoluteDeviceMovesByTheDifferenceOfItsPositions) {
    ASSERT_TRUE(service->enable(channel, &owner));
    // Device 7 goes from (500, 300) to (510, 296), giving 10 and -4, and later from x 510 to 512,
    // giving 2. Device 8's positions in between must not disturb that.
    motion(500, 300, 7, true); // the first position is only where it is
    motion(510, 296, 7, true);
    motion(40, 40, 8, true); // another tablet has a position of its own
    motion(41, 42, 8, true);
    motion(512, std::nullopt, 7, true); // one axis only: the other stays
    EXPECT_EQ(app.seen, (QStringList{"onMouseDelta 10 -4", "onMouseDelta 1 2", "onMouseDelta 2 0"}));
}

TEST_F(HostRelativeMouse, EnablingIsRefusedUnlessTheActiveWindowCanBeCaptured) {
    HostMethodChannel second;
    QWidget neverShown;
    EXPECT_FALSE(service->enable(channel, nullptr));
    EXPECT_FALSE(service->enable(channel, &neverShown)) << "a window without a native window";
    EXPECT_FALSE(service->enable(channel, &other)) << "an inactive window";
    // Still null because the factory has not run: the window is checked before a back end is made.
    EXPECT_EQ(backend, nullptr) << "asked the server for nothing";
    ASSERT_TRUE(service->enable(channel, &owner));
    EXPECT_FALSE(service->enable(second, &owner)) << "a second channel";
    EXPECT_TRUE(service->enable(channel, &owner)) << "the owner asking again";
    EXPECT_TRUE(service->owns(channel));
    EXPECT_FALSE(service->owns(second));
    // The owner's repeated request succeeded without a second grab.
    EXPECT_EQ(backend->calls, (QStringList{"grab", "select"}));
}

TEST_F(HostRelativeMouse, OffXcbOrWithoutAGrabTheModeStaysOff) {
    backendOn = false;
    EXPECT_FALSE(service->enable(channel, &owner)) << "no back end";
    EXPECT_FALSE(service->isOn());
    backendOn = true;
    // A missing back end is not remembered; the factory is asked again and now delivers one, which
    // the lines below rely on.
    service->enable(channel, &owner); // makes the back end
    service->end();
    backend->grabs = false;
    backend->calls.clear();
    EXPECT_FALSE(service->enable(channel, &owner));
    EXPECT_FALSE(service->isOn());
    // After a refused grab raw motion is not selected, and there is nothing to release.
    EXPECT_EQ(backend->calls, (QStringList{"grab"}));
}

TEST_F(HostRelativeMouse, TheExitChordCountsOnlyInTheOwningWindowAndIsSwallowed) {
    ASSERT_TRUE(service->enable(channel, &owner));
    // The flags of onKeyPress are "the key is G" and "Super is down"; onButtonPress takes the
    // button's number and "Alt is down". A true result means that the event was swallowed.
    const struct {
        const char *what;
        std::function<bool(X11RelativeMouseService &, QWidget &owner, QWidget &other)> event;
    } passing[] = {
        {"Super+G in another window", [](auto &s, QWidget &, QWidget &o) { return s.onKeyPress(&o, true, true); }},
        {"G alone", [](auto &s, QWidget &w, QWidget &) { return s.onKeyPress(&w, true, false); }},
        {"Super+H", [](auto &s, QWidget &w, QWidget &) { return s.onKeyPress(&w, false, true); }},
        {"a plain click", [](auto &s, QWidget &w, QWidget &) { return s.onButtonPress(&w, 1, false); }},
        {"Alt+right click", [](auto &s, QWidget &w, QWidget &) { return s.onButtonPress(&w, 3, true); }},
        {"Alt+click in another window", [](auto &s, QWidget &, QWidget &o) { return s.onButtonPress(&o, 1, true); }},
    };
    for (const auto &c : passing) {
        EXPECT_FALSE(c.event(*service, owner, other)) << c.what;
        EXPECT_TRUE(service->isOn()) << c.what;
    }
    EXPECT_TRUE(app.seen.isEmpty());
    // Alt+click in the owner ends it; so does Super+G, in a child of the window too.
    EXPECT_TRUE(service->onButtonPress(&owner, 1, true));
    EXPECT_FALSE(service->isOn());
    EXPECT_EQ(app.seen, QStringList{"onExitRelativeMouseMode"});
    // Raw motion is switched off before the pointer is released.
    EXPECT_EQ(backend->calls, (QStringList{"grab", "select", "unselect", "release"}));
    ASSERT_TRUE(service->enable(channel, &owner));
    QWidget child(&owner);
    EXPECT_TRUE(service->onKeyPress(&child, true, true));
    EXPECT_FALSE(service->isOn());
    // Off, the chord is an ordinary key again.
    EXPECT_FALSE(service->onKeyPress(&owner, true, true));
    EXPECT_EQ(app.seen.size(), 2);
}

TEST_F(HostRelativeMouse, AFailedReleaseIsTriedOnceMore) {
    ASSERT_TRUE(service->enable(channel, &owner));
    // More failures than the service may use up, so a third attempt would show in the count.
    backend->releaseFailures = 5;
    service->end();
    EXPECT_EQ(backend->calls.count("release"), 1);
    runUntil([&] { return backend->calls.count("release") == 2; }, 2000);
    // Twenty times the retry delay, time enough for an unwanted third release.
    runFor(20);
    EXPECT_EQ(backend->calls.count("release"), 2) << "tried more than once more";
    EXPECT_FALSE(service->isOn());
}

TEST_F(HostRelativeMouse, AnInactiveWindowLetsThePointerGoAndTakesItBackWhenActive) {
    ASSERT_TRUE(service->enable(channel, &owner));
    // Leaves a remainder of 0.5. Had it survived the change of window, the later 0.6 would make
    // 1.1 and report a step.
    motion(0.5, 0);
    activate(other);
    EXPECT_FALSE(service->captureHeld());
    EXPECT_TRUE(service->isOn()) << "the mode stays on";
    motion(5, 5);
    EXPECT_TRUE(app.seen.isEmpty()) << "movement sent while inactive";
    activate(owner);
    EXPECT_TRUE(service->captureHeld());
    motion(0.6, 0);
    EXPECT_TRUE(app.seen.isEmpty()) << "what moved before the window went inactive was kept";
    motion(1, 1);
    EXPECT_EQ(app.seen, QStringList{"onMouseDelta 1 1"});
    // Raw motion stays selected while the window is inactive; just the grab is given up and taken
    // again.
    EXPECT_EQ(backend->calls, (QStringList{"grab", "select", "release", "grab"}));
}

} // namespace
} // namespace velmora::host::testing
