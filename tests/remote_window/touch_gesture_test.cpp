// Fingers and pens on the remote image reach the peer as mouse actions:
// real touch sequences from a touch screen and real pen events on a remote
// window's view, through the gesture region, the cursor and input models to
// the simulated peer, on a hand-driven clock.
#include "remote_window_fixture.h"

#include "common/widgets/gestures.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "models/cursor_model.h"
#include "support/fake_clock.h"

#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <QTouchEvent>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// The device is created on the first call and kept for the whole process, so the touch sequence
// and the hand-built events of the tests come from one and the same screen.
QPointingDevice *touchScreen() {
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

// Used for the touchpad case, where the gesture region must decline the touch. It differs from
// touchScreen() in device type alone.
QPointingDevice *touchPad() {
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad);
    return device;
}

// Both pens are built on the first call, whichever is asked for. Their ids differ (7001 and 7002)
// so that Qt holds them as separate devices. A type other than Eraser gets the stylus.
const QPointingDevice *pen(QPointingDevice::PointerType type) {
    static auto *stylus =
        new QPointingDevice(QStringLiteral("test pen"), 7001, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 2);
    static auto *eraser =
        new QPointingDevice(QStringLiteral("test pen eraser"), 7002, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Eraser, QInputDevice::Capability::Position, 1, 2);
    return type == QPointingDevice::PointerType::Eraser ? eraser : stylus;
}

// A stack object of this type is handed to the input model as a raw pointer, so the test that
// installs it must take it out again before it goes out of scope.
struct RelativeModeOn : InputModeHooks {
    bool relativeModeOn() const override { return true; }
    bool isRelativeMouseModeSupported() const override { return true; }
};

// Fixture for one remote window on a simulated peer. Tests put fingers or a pen on the gesture
// region, move the fake clock, then compare sent() with the texts they expect. Time passes for the
// gestures when a test advances the clock, so a limit such as 500 ms can be checked to the
// millisecond.
class TouchGestures : public RemoteWindowTest {
protected:
    void SetUp() override {
        RemoteWindowTest::SetUp();
        start("Windows");
    }

    // The platform is a parameter because the gestures act differently on an Android peer. The
    // ASSERTs return from this function alone, so it must stay the last call of SetUp();
    // googletest then skips the test body after a failure.
    void start(const char *platform) {
        // One counter serves all derived fixtures, so each start() in the process opens a peer id
        // not used before: "touch-1", then "touch-2".
        static int n = 0;
        peer_ = QStringLiteral("touch-%1").arg(++n);
        addSimPeer(
            simPeer(peer_.toStdString(),
                    {{"platform", platform}, {"displays", {{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}}}}));
        id_ = open(peer_);
        ASSERT_GT(id_, 0);
        sub_ = windows_->instance(id_);
        sub_->window().resize(800, 600);
        page_ = livePage(id_, peer_);
        ASSERT_NE(page_, nullptr);
        main_->window().hide();
        sub_->window().activateWindow();
        settleFor(100);
        ASSERT_EQ(page_->ffi().ffiModel().pi.platform, QString::fromLatin1(platform));
        // From here the region's gesture times follow clock_. Without this, advance() would have
        // no effect on taps and long presses.
        region()->setClock(clock_);
        ASSERT_TRUE(region()->isVisible());
        // A picture smaller than the view: a black band lies around it.
        ASSERT_TRUE(page_->ffi().cursorModel()->isInRemoteRect(inside()));
        // The two-finger test uses this same point as its finger off the picture, so it has to lie
        // in the band.
        ASSERT_FALSE(page_->ffi().cursorModel()->isInRemoteRect(QPointF(3, 3)));
        // Drops what opening the window logged, so that sent() starts empty in the test body.
        velmora_sim_clear_operation_log();
    }

    RawTouchGestureDetectorRegion *region() { return page_->gestureRegion(); }
    QUuid sid() { return page_->sessionId(); }
    // A point of the view inside the picture, away from its edges.
    QPointF inside(double fx = 0.5, double fy = 0.5) {
        const CanvasModel &c = *page_->ffi().canvasModel();
        // fx and fy are fractions of the shown picture. With an offset of 200, a width of 400 and
        // a scale of 1, an fx of 0.3 gives 200 + 120 = 320.
        return QPointF(c.x() + c.getDisplayWidth() * c.scale() * fx, c.y() + c.getDisplayHeight() * c.scale() * fy);
    }
    // The peer's point under a view point, from what the canvas shows.
    QPoint peerPoint(QPointF view) {
        const CanvasModel &c = *page_->ffi().canvasModel();
        // The inverse of inside(), cut to whole pixels. With an offset of 200 and a scale of 1.5,
        // view x 321 gives 121 / 1.5 = 80.67, so peer x 80.
        return QPoint(int((view.x() - c.x()) / c.scale()), int((view.y() - c.y()) / c.scale()));
    }

    // What the session sent the peer, in order: "move x,y", "down left",
    // "up right", "rel dx,dy", "wheel 1", "scale 50".
    std::vector<std::string> sent() {
        // The log is read anew on each call and is not emptied, so the result grows until a test
        // clears the log. Expected lists therefore cover everything since the last clear.
        std::vector<std::string> out;
        const std::string id = sid().toString(QUuid::WithoutBraces).toStdString();
        for (const auto &e : operationLog()) {
            const auto &args = e["args"];
            if (args.value("sessionId", "") != id) continue;
            // With exceptions off, text that is not JSON yields a discarded value, which fails the
            // object check below and is skipped.
            auto m = nlohmann::json::parse(args.value("msg", "{}"), nullptr, false);
            if (!m.is_object()) continue;
            if (e["op"] == "session_send_pointer") {
                // A missing inner value shows up as "scale -9999", which no expectation matches.
                out.push_back("scale " + std::to_string(m["v"].value("v", -9999)));
                continue;
            }
            if (e["op"] != "session_send_mouse") continue;
            const std::string type = m.value("type", "");
            // Mouse fields are read as JSON strings. A missing key gives an empty text, while a
            // number under the key would make the library throw.
            const auto text = [&](const char *k) { return m.value(k, std::string()); };
            // The order of these checks matters. A plain move is recognised merely by having an
            // "x", so relative moves, which carry one too, must be picked out first.
            if (type == "down" || type == "up") out.push_back(type + " " + text("buttons"));
            else if (type == "move_relative") out.push_back("rel " + text("x") + "," + text("y"));
            else if (type == "wheel") out.push_back("wheel " + text("y"));
            else if (m.contains("x")) out.push_back("move " + text("x") + "," + text("y"));
            else out.push_back(m.dump());
        }
        return out;
    }
    static std::string move(QPoint p) { return "move " + std::to_string(p.x()) + "," + std::to_string(p.y()); }
    // Compares whole entries: "wheel 1" does not count "wheel 10" or "wheel -1".
    static int count(const std::vector<std::string> &v, const std::string &what) {
        return int(std::count(v.begin(), v.end(), what));
    }

    // Lets handlers and their sends finish: the region has nothing queued
    // and the log has stopped growing.
    void drained() {
        // Starts at a size the log cannot have, so the first poll never passes. At least two polls
        // must see an idle region and the same log size.
        size_t last = size_t(-1);
        settleUntil(
            [&] {
                const size_t now = operationLog().size();
                const bool still = region()->idle() && now == last;
                last = now;
                return still;
            },
            3000);
    }
    void advance(int ms) {
        // Tests that call the clock directly skip the wait and leave it to the next frame or to a
        // later advance().
        clock_->advance(ms);
        drained();
    }

    // One frame of the touch screen: the named points pressed, moved or
    // released, every other finger still down reported as it is.
    enum class Touch { press, move, release };
    // A frame holds one kind of change for all named points. To lift one finger while another
    // moves, a test sends two frames. It returns after drained(), so the result can be checked at
    // once.
    void touchFrame(Touch what, const std::vector<std::pair<int, QPointF>> &points) {
        // Automatic commit is off, so several points gather into one event until commit(). The
        // sequence is kept for the whole test because it remembers earlier points, which
        // stationary() relies on.
        if (!touches_)
            touches_ =
                std::make_unique<QTest::QTouchEventWidgetSequence>(QTest::touchEvent(region(), touchScreen(), false));
        std::set<int> named;
        for (auto [id, p] : points) {
            named.insert(id);
            switch (what) {
            case Touch::press:
                touches_->press(id, p.toPoint(), region());
                fingers_.insert(id);
                break;
            case Touch::move:
                touches_->move(id, p.toPoint(), region());
                break;
            case Touch::release:
                touches_->release(id, p.toPoint(), region());
                break;
            }
        }
        // Qt expects a touch event to report every finger on the screen. A finger left out here
        // would be absent from the event although it is still down.
        for (int id : fingers_)
            if (!named.contains(id)) touches_->stationary(id);
        // A lifted finger is forgotten so that later frames do not report it as resting on the
        // screen.
        if (what == Touch::release)
            for (int id : named) fingers_.erase(id);
        touches_->commit();
        drained();
    }
    void press(const std::vector<std::pair<int, QPointF>> &points) { touchFrame(Touch::press, points); }
    void moveTo(const std::vector<std::pair<int, QPointF>> &points) { touchFrame(Touch::move, points); }
    void release(const std::vector<std::pair<int, QPointF>> &points) { touchFrame(Touch::release, points); }
    // One finger from a to b in steps of at most `step`, advancing the clock
    // a little per step as a real drag does.
    void drag(int id, QPointF a, QPointF b, double step = 5) {
        // At least one move is sent, even for a drag of no length. From (0, 0) to (80, 40) is 89.4
        // units, so steps of 5 give 18 moves and take 144 ms on the fake clock.
        const int n = std::max(1, int(std::ceil(QLineF(a, b).length() / step)));
        for (int i = 1; i <= n; ++i) {
            // Each point is worked out from a rather than from the one before, so rounding does
            // not add up and the last move lands on b. The finger must already be down, and it
            // stays down afterwards.
            moveTo({{id, a + (b - a) * i / n}});
            clock_->advance(8);
        }
        drained();
    }
    void penEvent(QEvent::Type type, QPointF p, QPointingDevice::PointerType kind = QPointingDevice::PointerType::Pen,
                  Qt::MouseButtons buttons = Qt::LeftButton) {
        // Delivered to the widget under the pen, as Qt does; it travels up.
        RawPointerMouseRegion *under = page_->pointerRegion();
        // Callers give p in the gesture region's coordinates, while the event needs those of the
        // widget that receives it.
        const QPointF local = under->mapFrom(region(), p);
        // Qt separates the button that changed from the buttons held after the event. A move
        // changes none, and a release must be called with NoButton as held, which also brings the
        // pressure to 0.
        QTabletEvent e(type, pen(kind), local, under->mapToGlobal(local), buttons ? 0.5 : 0, 0, 0, 0, 0, 0,
                       Qt::NoModifier, type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, buttons);
        QCoreApplication::sendEvent(under, &e);
        drained();
    }

    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    // Created by the first touchFrame(), so tests that use only the pen never make one.
    std::unique_ptr<QTest::QTouchEventWidgetSequence> touches_;
    // The ids of fingers now down, kept by touchFrame().
    std::set<int> fingers_;
    // How many messages a bad-input case may have sent by its end. It stays 0 except in the
    // cancelled drag.
    size_t sentSinceStart_ = 0;
    QString peer_;
    int id_ = -1;
    AppInstance *sub_ = nullptr;
    RemotePage *page_ = nullptr;
};

// The click is held back after the lift, since a second tap could still turn it into a double
// click. Each case therefore checks twice: silence right after the lift, and the full click 300 ms
// later.
TEST_F(TouchGestures, ATapClicksOnceWhereTheFingerOrPenLifted) {
    struct Case {
        const char *what;
        std::function<void(QPointF)> tap;
    } cases[] = {
        {"a finger",
         [&](QPointF p) {
             press({{1, p}});
             clock_->advance(50);
             release({{1, p}});
         }},
        {"a finger held past the press timeout",
         [&](QPointF p) {
             press({{1, p}});
             clock_->advance(150);
             release({{1, p}});
         }},
        {"a pen",
         [&](QPointF p) {
             penEvent(QEvent::TabletPress, p);
             clock_->advance(50);
             penEvent(QEvent::TabletRelease, p, QPointingDevice::PointerType::Pen, Qt::NoButton);
         }},
        {"an inverted pen",
         [&](QPointF p) {
             penEvent(QEvent::TabletPress, p, QPointingDevice::PointerType::Eraser);
             penEvent(QEvent::TabletRelease, p, QPointingDevice::PointerType::Eraser, Qt::NoButton);
         }},
    };
    double fx = 0.2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QPointF p = inside(fx, 0.4);
        // Each case taps elsewhere (0.2, 0.35, 0.5, 0.65), so the check of the peer's pointer
        // cannot pass on the position the previous case left.
        fx += 0.15;
        velmora_sim_clear_operation_log();
        c.tap(p);
        EXPECT_TRUE(sent().empty()) << "the tap waits until no double tap can follow";
        advance(300);
        EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(p)), "down left", "up left"}));
        const auto screen = screenOf(sid());
        EXPECT_EQ(screen.value("x", -1), peerPoint(p).x());
        EXPECT_EQ(screen.value("y", -1), peerPoint(p).y());
        // A late timer, such as a long press that was not stopped, would add a fourth message
        // here.
        advance(500); // nothing left running
        EXPECT_EQ(sent().size(), 3u);
    }
}

TEST_F(TouchGestures, ASecondTapDoubleClicksAndASecondHoldClaimsBoth) {
    // The taps are about 12 units apart, near enough to pair. The expected position is q in both
    // halves of the test, which shows that the second touch decides where the pointer goes.
    const QPointF p = inside(0.4, 0.5), q = p + QPointF(10, 6);
    // A second tap close to the first and soon after: two clicks.
    press({{1, p}});
    clock_->advance(50);
    release({{1, p}});
    advance(100);
    press({{2, q}});
    clock_->advance(50);
    release({{2, q}});
    advance(700);
    // The pointer moves once for both clicks, and the first tap's own point p is never sent.
    EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(q)), "down left", "up left", "down left", "up left"}));

    // A second touch held instead: the pair is no click, and no long press
    // follows on the held finger.
    velmora_sim_clear_operation_log();
    press({{1, p}});
    clock_->advance(50);
    release({{1, p}});
    advance(100);
    press({{2, q}});
    // Longer than the 500 ms of a long press, so a right click would have appeared if the held
    // finger still counted as one.
    advance(800);
    release({{2, q}});
    advance(700);
    EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(q))}));
}

// A right click needs exactly two fingers, both on the picture, staying within the slop and lifted
// within 300 ms. Each case after the first breaks one of these rules.
TEST_F(TouchGestures, TwoFingersTappingTogetherRightClickOnce) {
    const QPointF a = inside(0.3, 0.5), b = inside(0.6, 0.5);
    const QPointF outside(3, 3);
    struct Case {
        const char *what;
        std::function<void()> run;
        std::vector<std::string> expected;
        // A pinch may send scale steps of its own, so an exact list cannot be asked for.
        bool becomesPinch = false; // then only no right click is asked
    } cases[] = {
        {"two fingers within 300 ms",
         [&] {
             press({{1, a}});
             clock_->advance(30);
             // The fingers need not land together: 30 ms apart and lifted 60 ms later makes 90 ms
             // in all, well inside the window.
             press({{2, b}});
             clock_->advance(60);
             release({{1, a}, {2, b}});
         },
         {"down right", "up right"}},
        {"the second finger off the picture",
         [&] {
             press({{1, a}});
             press({{2, outside}});
             release({{1, a}, {2, outside}});
         },
         {}},
        {"three fingers",
         [&] {
             press({{1, a}, {2, b}, {3, inside(0.5, 0.7)}});
             release({{1, a}, {2, b}, {3, inside(0.5, 0.7)}});
         },
         {}},
        {"a finger moving past the slop",
         [&] {
             press({{1, a}, {2, b}});
             // One finger moving 25 units is enough to change the distance between the two, which
             // makes this a pinch.
             moveTo({{2, b + QPointF(0, 25)}});
             release({{1, a}, {2, b + QPointF(0, 25)}});
         },
         {},
         true},
        {"lifted after the window",
         [&] {
             press({{1, a}, {2, b}});
             clock_->advance(320);
             release({{1, a}, {2, b}});
         },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        velmora_sim_clear_operation_log();
        c.run();
        advance(700);
        if (c.becomesPinch) EXPECT_EQ(count(sent(), "down right"), 0);
        else EXPECT_EQ(sent(), c.expected);
    }
}

TEST_F(TouchGestures, ALongPressRightClicksAndLiftingReleases) {
    const QPointF p = inside(0.4, 0.4);
    press({{1, p}});
    // The clock stands still while the frames are handled, so the press takes no time and the
    // limit can be tested exactly: nothing at 499 ms, the right click at 500.
    advance(499);
    EXPECT_TRUE(sent().empty());
    advance(1);
    EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(p)), "down right", "up right"}));
    release({{1, p}});
    advance(400);
    // The right button is already up before the finger lifts. The lift itself adds the "up left".
    EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(p)), "down right", "up right", "up left"}));
}

TEST_F(TouchGestures, ADragPressesAtTheTouchDragsAndReleases) {
    const QPointF a = inside(0.3, 0.3), b = inside(0.6, 0.7);
    struct Case {
        const char *what;
        int heldMs; // before the finger moves
    } cases[] = {{"at once", 0}, {"after the tap's press timeout", 150}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the previous case run out first, so that its touch cannot pair with the new one as
        // a double tap.
        advance(600);
        velmora_sim_clear_operation_log();
        press({{1, a}});
        if (c.heldMs) advance(c.heldMs);
        drag(1, a, b);
        release({{1, b}});
        advance(400);
        const auto s = sent();
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(count(s, "down left"), 1) << "a tap that began the drag adds no press";
        EXPECT_EQ(count(s, "up left"), 1);
        EXPECT_EQ(s.back(), "up left");
        // The press lands where the finger came down.
        const auto down = std::find(s.begin(), s.end(), "down left");
        // The next line looks at the entry before the press, which exists only if the press is not
        // the first message.
        ASSERT_NE(down, s.begin());
        EXPECT_EQ(*(down - 1), move(peerPoint(a)));
        EXPECT_GT(std::count_if(down, s.end(), [](const std::string &e) { return e.starts_with("move "); }), 5)
            << "the drag moves the peer's pointer";
        const auto screen = screenOf(sid());
        // Touch positions are rounded to whole view points and peer positions are cut to whole
        // pixels, hence a tolerance of 2.
        EXPECT_NEAR(screen.value("x", -1), peerPoint(b).x(), 2);
        EXPECT_NEAR(screen.value("y", -1), peerPoint(b).y(), 2);
    }
}

TEST_F(TouchGestures, ADragInRelativeMouseModeMovesRelativelyWithoutButtons) {
    // The mode's pointer lock needs the host, which this process lacks;
    // only its on flag matters to the gestures.
    RelativeModeOn relative;
    page_->ffi().inputModel().setModeHooks(&relative);
    velmora_sim_clear_operation_log();
    const QPointF a = inside(0.3, 0.3);
    press({{1, a}});
    drag(1, a, a + QPointF(80, 40));
    release({{1, a + QPointF(80, 40)}});
    advance(400);
    const auto s = sent();
    EXPECT_EQ(count(s, "down left") + count(s, "up left"), 0);
    int dx = 0, dy = 0, relativeMoves = 0;
    for (const auto &e : s)
        if (e.starts_with("rel ")) {
            ++relativeMoves;
            // For "rel 3,-2", stoi reads "3,-2" and stops at the comma, giving 3. The text after
            // the comma gives -2.
            dx += std::stoi(e.substr(4));
            dy += std::stoi(e.substr(e.find(',') + 1));
        }
    EXPECT_GT(relativeMoves, 5);
    // The finger travels 80 across and 40 down. The bounds are well below that, so they check
    // direction and rough size rather than exact sums.
    EXPECT_GT(dx, 40) << "the moves follow the finger";
    EXPECT_GT(dy, 15);
    // The hooks object ends with this test body, so the model must let go of it first.
    page_->ffi().inputModel().setModeHooks(nullptr);
}

TEST_F(TouchGestures, APinchSendsTruncatedScaleStepsAndEachPinchStartsFromOne) {
    const QPointF c = inside(0.5, 0.5);
    // Takes half the distance between the fingers at the start and at the end, and moves both
    // evenly around c in 20 frames. It returns everything that one pinch sent.
    const auto pinch = [&](double fromHalf, double toHalf) {
        velmora_sim_clear_operation_log();
        QPointF l = c - QPointF(fromHalf, 0), r = c + QPointF(fromHalf, 0);
        press({{1, l}, {2, r}});
        const int n = 20;
        for (int i = 1; i <= n; ++i) {
            const double h = fromHalf + (toHalf - fromHalf) * i / n;
            l = c - QPointF(h, 0);
            r = c + QPointF(h, 0);
            moveTo({{1, l}, {2, r}});
            clock_->advance(8);
        }
        release({{1, l}, {2, r}});
        advance(400);
        return sent();
    };
    const auto first = pinch(40, 100);
    ASSERT_GE(first.size(), 3u);
    // A pinch closes with a zero step and then "up left". The loops below stop before these two;
    // writing i + 2 < size() avoids an unsigned subtraction.
    EXPECT_EQ(first[first.size() - 2], "scale 0");
    EXPECT_EQ(first.back(), "up left");
    int sum = 0;
    for (size_t i = 0; i + 2 < first.size(); ++i) {
        // Must hold before stoi, which throws on text that is not a number.
        ASSERT_TRUE(first[i].starts_with("scale ")) << first[i];
        const int step = std::stoi(first[i].substr(6));
        EXPECT_GT(step, 0) << "spreading fingers zoom in";
        sum += step;
    }
    // Spread from 80 to 200 apart, claimed after the slop: the steps add up
    // to the scale since the claim, each truncated.
    EXPECT_GE(sum, 1470);
    EXPECT_LE(sum, 1500);

    const auto second = pinch(100, 70);
    ASSERT_GE(second.size(), 3u);
    int secondSum = 0;
    for (size_t i = 0; i + 2 < second.size(); ++i) {
        const int step = std::stoi(second[i].substr(6));
        EXPECT_LT(step, 0) << "closing fingers zoom out";
        secondSum += step;
    }
    // From 1 to 0.7, not from the first pinch's 2.5.
    EXPECT_GE(secondSum, -300);
    EXPECT_LE(secondSum, -280);
    EXPECT_EQ(second.back(), "up left");
}

TEST_F(TouchGestures, ThreeFingersScrollOneStepPerFourUnits) {
    // Kept unchanged, since each swipe moves its own copy and the second one must begin at the
    // same place.
    const std::vector<std::pair<int, QPointF>> start = {
        {1, inside(0.3, 0.3)}, {2, inside(0.5, 0.3)}, {3, inside(0.7, 0.3)}};
    const auto swipe = [&](double dy) {
        velmora_sim_clear_operation_log();
        press(start);
        // Past the slop first, then ten frames of 5 units.
        auto at = start;
        // Fourteen frames of 5 units make 70 in all. Part of that is used up before the scroll is
        // claimed, so the tests accept a range of steps.
        for (int i = 0; i < 14; ++i) {
            for (auto &[id, p] : at) p += QPointF(0, dy);
            moveTo(at);
            clock_->advance(8);
        }
        release(at);
        advance(400);
        return sent();
    };
    const auto down = swipe(5);
    EXPECT_GE(count(down, "wheel 1"), 8);
    EXPECT_LE(count(down, "wheel 1"), 11);
    // Moves, button messages or scale steps would make the list longer than the count.
    EXPECT_EQ(count(down, "wheel 1"), int(down.size())) << "only scroll steps";
    const auto up = swipe(-5);
    EXPECT_GE(count(up, "wheel -1"), 8);
    EXPECT_EQ(count(up, "wheel -1"), int(up.size()));
}

TEST_F(TouchGestures, LiftingOneOfTwoFingersPansOnlyAfterAPause) {
    const QPointF c = inside(0.5, 0.5);
    QPointF l = c - QPointF(40, 0), r = c + QPointF(40, 0);
    press({{1, l}, {2, r}});
    for (int i = 1; i <= 10; ++i) {
        l -= QPointF(4, 0);
        r += QPointF(4, 0);
        // The fingers go from 80 to 160 apart, far enough for the region to claim a scale.
        moveTo({{1, l}, {2, r}});
    }
    ASSERT_EQ(region()->gestureState(), GestureState::twoFingerScale);
    // Lets the scale settle, and the log is then cleared so that later counts concern the
    // remaining finger alone.
    advance(600);
    velmora_sim_clear_operation_log();
    release({{2, r}});
    advance(150);
    l += QPointF(0, 6);
    moveTo({{1, l}});
    // Now 349 ms have passed since the lift but 199 since the last move. The state still being a
    // scale proves that the pause is counted from the move; one more millisecond completes the
    // 200.
    advance(199);
    EXPECT_EQ(region()->gestureState(), GestureState::twoFingerScale) << "every update restarts the pause";
    EXPECT_EQ(count(sent(), "down left"), 0);
    advance(1);
    EXPECT_EQ(region()->gestureState(), GestureState::oneFingerPan);
    EXPECT_EQ(count(sent(), "down left"), 1) << "the pan presses once it starts";
    drag(1, l, l + QPointF(0, 40));
    release({{1, l + QPointF(0, 40)}});
    advance(400);
    EXPECT_EQ(sent().back(), "up left");
}

TEST_F(TouchGestures, APanThatGrowsToTwoFingersScalesAndReleasesOnce) {
    const QPointF a = inside(0.3, 0.5);
    press({{1, a}});
    drag(1, a, a + QPointF(40, 0));
    ASSERT_EQ(region()->gestureState(), GestureState::oneFingerPan);
    QPointF l = a + QPointF(40, 0), r = l + QPointF(60, 0);
    // The first finger stays down, so the region has to pass from a pan to a scale without a lift
    // in between.
    press({{2, r}});
    for (int i = 0; i < 10; ++i) {
        // Only the second finger moves. The distance grows from 60 to 120, which is enough for a
        // scale.
        r += QPointF(6, 0);
        moveTo({{1, l}, {2, r}});
    }
    EXPECT_EQ(region()->gestureState(), GestureState::twoFingerScale);
    release({{1, l}, {2, r}});
    advance(400);
    const auto s = sent();
    EXPECT_EQ(count(s, "down left"), 1);
    // The pan's button release is left to the end of the scale. An extra "up left" in between
    // would be counted here.
    EXPECT_EQ(count(s, "up left"), 1) << "no pan end before the scale";
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[s.size() - 2], "scale 0");
    EXPECT_EQ(s.back(), "up left");
    EXPECT_GT(std::count_if(s.begin(), s.end(),
                            [](const std::string &e) { return e.starts_with("scale ") && e != "scale 0"; }),
              3);
}

TEST_F(TouchGestures, BadAndForeignInputSendsNothing) {
    const QPointF p = inside(0.5, 0.5);
    // Builds events by hand because the touch sequence follows real presses and cannot easily
    // produce stray points. The answer tells whether the region accepted the event.
    const auto sendTouch = [&](QEvent::Type type, int id, QEventPoint::State state, QPointingDevice *device) {
        QEventPoint point(id, state, p, region()->mapToGlobal(p));
        QTouchEvent e(type, device, Qt::NoModifier, {point});
        QCoreApplication::sendEvent(region(), &e);
        drained();
        return e.isAccepted();
    };
    struct Case {
        const char *what;
        std::function<void()> run;
    } cases[] = {
        {"a release of a point never pressed",
         [&] { sendTouch(QEvent::TouchEnd, 9, QEventPoint::State::Released, touchScreen()); }},
        {"an update of a point never pressed",
         [&] { sendTouch(QEvent::TouchUpdate, 9, QEventPoint::State::Updated, touchScreen()); }},
        {"a cancelled drag",
         [&] {
             press({{1, p}});
             drag(1, p, p + QPointF(60, 0));
             // Counted before the cancel, so the final comparison demands that neither the cancel
             // nor the late release adds a message.
             sentSinceStart_ = sent().size();
             QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
             QCoreApplication::sendEvent(region(), &cancel);
             drained();
             // A new touch begins afresh: the cancelled one left nothing behind.
             release({{1, p + QPointF(60, 0)}});
         }},
        {"a pen hovering without contact",
         [&] {
             for (int i = 0; i < 5; ++i)
                 penEvent(QEvent::TabletMove, p + QPointF(i * 10, 0), QPointingDevice::PointerType::Pen, Qt::NoButton);
         }},
        {"a touchpad's fingers",
         [&] {
             // Leaving the event unaccepted is what lets Qt offer it to other widgets.
             EXPECT_FALSE(sendTouch(QEvent::TouchBegin, 4, QEventPoint::State::Pressed, touchPad()))
                 << "left to the pointer region";
             sendTouch(QEvent::TouchEnd, 4, QEventPoint::State::Released, touchPad());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        advance(600);
        velmora_sim_clear_operation_log();
        // Reset for each case, so a case that does not set it must send nothing at all.
        sentSinceStart_ = 0;
        c.run();
        advance(700);
        const auto s = sent();
        EXPECT_EQ(s.size(), sentSinceStart_) << (s.empty() ? "" : s.back());
        EXPECT_EQ(region()->gestureState(), GestureState::none);
    }
    // Afterwards a tap still clicks.
    velmora_sim_clear_operation_log();
    // Uses the real touch sequence again, which shows that the stray and cancelled points did not
    // leave the region stuck.
    press({{1, p}});
    release({{1, p}});
    advance(300);
    EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(p)), "down left", "up left"}));
}

class AndroidTouchGestures : public TouchGestures {
protected:
    void SetUp() override {
        // Calls the base fixture directly, since TouchGestures::SetUp() would first open a Windows
        // peer.
        RemoteWindowTest::SetUp();
        start("Android");
    }
};

TEST_F(AndroidTouchGestures, ALongPressPressesFollowsTheFingerAndReleases) {
    const QPointF p = inside(0.4, 0.4);
    press({{1, p}});
    // The press goes out at the touch with no time passing, while a Windows peer hears nothing
    // until the gesture is decided.
    EXPECT_EQ(sent(), (std::vector<std::string>{move(peerPoint(p)), "down left"}));
    // The same 500 ms that bring a right click on a Windows peer.
    advance(500);
    EXPECT_EQ(sent().size(), 2u) << "no right click on an Android peer";
    const QPointF q = p + QPointF(30, 20);
    drag(1, p, q);
    release({{1, q}});
    advance(400);
    const auto s = sent();
    EXPECT_EQ(s.back(), "up left");
    EXPECT_EQ(count(s, "down left"), 1);
    // The last move before the release matches the end of the drag exactly, with no tolerance.
    EXPECT_EQ(s[s.size() - 2], move(peerPoint(q)));
    EXPECT_GT(std::count_if(s.begin(), s.end(), [](const std::string &e) { return e.starts_with("move "); }), 3);
}

TEST_F(AndroidTouchGestures, ThreeFingersDoNotScroll) {
    std::vector<std::pair<int, QPointF>> at = {{1, inside(0.3, 0.3)}, {2, inside(0.5, 0.3)}, {3, inside(0.7, 0.3)}};
    press(at);
    // The same 70 units that scroll a Windows peer. Only wheel messages are ruled out; the test
    // leaves open what else three fingers may send.
    for (int i = 0; i < 14; ++i) {
        for (auto &[id, p] : at) p += QPointF(0, 5);
        moveTo(at);
    }
    release(at);
    advance(400);
    EXPECT_EQ(count(sent(), "wheel 1") + count(sent(), "wheel -1"), 0);
}

} // namespace
} // namespace velmora::testing
