// The pointer paths of the input model: buttons, moves, protection, wheel,
// trackpad with its fling, touch messages and the small senders.
#include "input_fixture.h"

namespace velmora::testing {
namespace {

using Msgs = std::vector<std::string>;

// Each test starts with the pointer already inside the view and an empty log. The tests feed
// PointerInput values straight into the model and compare the exact JSON strings it hands to the
// core, so field order and spacing count as part of the result.
class InputPointer : public InputTest {
protected:
    // The base SetUp has to run first, because the model is used right after it. The log is
    // cleared last so that anything sent on entering the view does not show up in a test's
    // expected messages.
    void SetUp() override {
        InputTest::SetUp();
        model->enterOrLeave(true);
        clearLog();
    }
    // The position is fixed at 500, 500, which is what the Android pan_start and pan_end messages
    // report. A scale of 1 means no pinch, so a call with just a delta is a pure pan.
    PointerInput pan(QPointF delta, double scale = 1) {
        PointerInput p = mouse(500, 500);
        p.device = PointerDevice::trackpad;
        p.panDelta = delta;
        p.scale = scale;
        return p;
    }
    PointerInput wheel(double dx, double dy) {
        PointerInput p = mouse(500, 500);
        p.scrollDelta = QPointF(dx, dy);
        return p;
    }
};

// The model works out button messages by comparing the button mask of an event with the one before
// it. Going from 1 to 3 adds bit 2 and gives a right down; going from 3 to 1 gives a right up. A
// changed mask turns a move into a button message with x and y 0, while an unchanged mask gives a
// plain move with the real position.
TEST_F(InputPointer, ButtonChangesBecomeDownsAndUps) {
    model->onPointHoverImage(mouse(100, 200));
    model->onPointDownImage(mouse(100, 200, 1));
    model->onPointMoveImage(mouse(110, 200, 1));
    model->onPointMoveImage(mouse(110, 200, 3)); // right pressed while left held
    model->onPointMoveImage(mouse(110, 200, 1)); // right released
    // The mask of this event is already 0, so the name "left" has to come from the previous mask,
    // 1.
    model->onPointUpImage(mouse(110, 200, 0));   // left released
    EXPECT_EQ(sentMouse(), (Msgs{
                               R"({"buttons":"","type":"","x":"100","y":"200"})",
                               R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                               R"({"buttons":"left","type":"","x":"110","y":"200"})",
                               R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                               R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                               R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                           }));
    // The next press is compared with this value. Starting from 0, a mask of 3 changes two bits at
    // once, which leads to the empty name below.
    EXPECT_EQ(model->lastButtons, 0);
    // Two buttons in one event have no single name.
    clearLog();
    model->onPointDownImage(mouse(110, 200, 3));
    EXPECT_EQ(sentMouse(), (Msgs{R"({"buttons":"","type":"down","x":"0","y":"0"})"}));
}

// Down messages carry 0, 0 instead of a position, so the remote cursor must be placed by a
// separate message before the press. Here y goes from -20 to 0 while x stays 300.
TEST_F(InputPointer, APressWithoutAMoveMovesThereFirstAndYIsClampedToZero) {
    model->onPointDownImage(mouse(300, -20, 1));
    EXPECT_EQ(sentMouse(), (Msgs{R"({"buttons":"","type":"","x":"300","y":"0"})",
                                 R"({"buttons":"left","type":"down","x":"0","y":"0"})"}));
}

// The extra fields follow the four basic ones in a fixed order: game_request first, then the held
// modifiers. Modifier state comes from earlier key events to the model, not from the pointer
// event, and the logo key appears as "command".
TEST_F(InputPointer, ModifiersAndGameRequestDecorateMouseMessages) {
    model->handleKeyEvent(key(KeyAction::down, 0x700E0, Qt::Key_Control, ModifierSlot::ControlLeft));
    model->handleKeyEvent(key(KeyAction::down, 0x700E3, Qt::Key_Super_L, ModifierSlot::MetaLeft));
    modes.activeRequest = 7;
    clearLog();
    model->onPointHoverImage(mouse(5, 6));
    EXPECT_EQ(sentMouse(),
              (Msgs{R"({"buttons":"","type":"","x":"5","y":"6","game_request":"7","ctrl":"true","command":"true"})"}));
}

// While the peer holds control, local events are swallowed until the pointer makes a large enough
// jump. Distance is measured from the previous event, not from where the protection began.
TEST_F(InputPointer, PeerControlProtection) {
    model->onPointHoverImage(mouse(100, 100));
    session.peerMoved = true; // the remote user moved the cursor just now
    session.control = false;
    clearLog();
    // A jump of 100 px would be enough by distance, but it is still dropped because the peer has
    // just moved the cursor.
    model->onPointHoverImage(mouse(200, 100));
    model->onPointDownImage(mouse(200, 100, 1));
    model->onPointUpImage(mouse(200, 100, 0));
    EXPECT_TRUE(sentMouse().empty());
    // The dropped events must still have updated the last position to 200. Measured from the first
    // hover at 100, the next hover at 210 would be a jump of 110 px and would take control back at
    // once.
    session.peerMoved = false;
    // Steps of at most 12 px between events keep the peer in control.
    for (double x = 210; x <= 258; x += 12) model->onPointHoverImage(mouse(x, 100));
    EXPECT_TRUE(sentMouse().empty());
    EXPECT_FALSE(session.control);
    // The previous hover was at 258, so this step is 13 px. The event that regains control is
    // itself sent, not just used as a trigger.
    model->onPointHoverImage(mouse(271, 100)); // 13 px
    EXPECT_EQ(sentMouse(), (Msgs{R"({"buttons":"","type":"","x":"271","y":"100"})"}));
    EXPECT_TRUE(session.control);
}

// With view only on, showing the local cursor decides whether hover and button messages pass.
// Camera view blocks them although view only is off.
TEST_F(InputPointer, ViewOnlyAndCameraView) {
    struct Case {
        const char *what;
        bool viewOnly, myCursor, camera;
        size_t messages; // hover, down, up
    } cases[] = {
        {"view only, my cursor shown", true, true, false, 3},
        {"view only, my cursor hidden", true, false, false, 0},
        {"camera view", false, false, true, 0},
    };
    for (const auto &c : cases) {
        session.isViewOnly = c.viewOnly;
        session.myCursor = c.myCursor;
        session.cameraView = c.camera;
        // The model is shared by the cases, so the pointer leaves before each one, and the log is
        // cleared afterwards to keep anything sent on leaving out of the count.
        model->enterOrLeave(false);
        clearLog();
        model->onPointHoverImage(mouse(40, 40));
        model->onPointDownImage(mouse(40, 40, 1));
        model->onPointUpImage(mouse(40, 40, 0));
        // A wheel turn is tried in each case but has no place in the expected counts: even the
        // case that lets three messages through must drop it.
        model->onPointerSignalImage(wheel(0, 3));
        EXPECT_EQ(sentMouse().size(), c.messages) << c.what;
    }
}

// A press from a touch device clears isPhysicalMouse, and the mouse paths stay silent from then
// on. The later move and release do not set the flag again.
TEST_F(InputPointer, TouchPressesStopMouseMessages) {
    model->onPointHoverImage(mouse(10, 10));
    model->onPointDownImage(mouse(20, 20, 1, PointerDevice::touch));
    EXPECT_FALSE(model->isPhysicalMouse);
    clearLog();
    model->onPointMoveImage(mouse(30, 30, 1));
    model->onPointUpImage(mouse(30, 30, 0));
    EXPECT_TRUE(sentMouse().empty());
}

// Wheel messages are a fixed text with a space after each colon and comma, unlike the other mouse
// messages. The larger axis wins, its sign is reversed and its size is reduced to one step: -7, 2
// gives x 1, and -120 gives y 1. Small deltas such as 0.4 or -0.5 still send a message, with both
// axes 0.
TEST_F(InputPointer, WheelLiteralTexts) {
    struct Case {
        double dx, dy;
        const char *text;
    } cases[] = {
        {0.4, 0, R"({"type": "wheel", "x": "0", "y": "0"})"},  {0, 3, R"({"type": "wheel", "x": "0", "y": "-1"})"},
        {0, -0.5, R"({"type": "wheel", "x": "0", "y": "0"})"}, {0, -120, R"({"type": "wheel", "x": "0", "y": "1"})"},
        {5, -5, R"({"type": "wheel", "x": "0", "y": "1"})"}, // a tie goes to the vertical axis
        {-7, 2, R"({"type": "wheel", "x": "1", "y": "0"})"},   {9, 0, R"({"type": "wheel", "x": "-1", "y": "0"})"},
    };
    // Held modifiers are not added to the literal text.
    model->handleKeyEvent(key(KeyAction::down, 0x700E1, Qt::Key_Shift, ModifierSlot::ShiftLeft));
    for (const auto &c : cases) {
        clearLog();
        model->onPointerSignalImage(wheel(c.dx, c.dy));
        EXPECT_EQ(sentMouse(), (Msgs{c.text})) << c.dx << "," << c.dy;
    }
    // This flag stops the wheel entirely; no zero message goes out in its place.
    modes.blocks = true;
    clearLog();
    model->onPointerSignalImage(wheel(0, 3));
    EXPECT_TRUE(sentMouse().empty());
}

// A pinch is sent as thousandths of the scale change: 1.05 - 1 = 0.05 becomes 50. The pan part of
// the same update, 3 px here, is dropped.
TEST_F(InputPointer, TrackpadPinchAndPanSteps) {
    model->onPointerPanZoomStart(pan({}));
    model->onPointerPanZoomUpdate(pan({3, 0}, 1.05));
    EXPECT_EQ(sentPointer(), (Msgs{R"({"k":"touch","v":{"t":"scale","v":50}})"}));
    EXPECT_TRUE(sentMouse().empty()); // no pan with a pinch step

    // A delta passes through the axis filter and is then truncated toward zero, so -4.6 gives -4.
    // If 0.15 were just truncated nothing would be sent, so the larger axis is raised to 1, while
    // 0.05 on both axes is too small for that. A Windows peer gets 2.0 x 2.5 = 5. A null text
    // means no message is expected.
    struct Case {
        const char *platform;
        QPointF delta;
        const char *text;
    } cases[] = {
        {"Mac OS", {0.15, 0.05}, R"({"type": "trackpad", "x": "1", "y": "0"})"}, // nudged on the larger axis
        {"Mac OS", {1.0, 1.7}, R"({"type": "trackpad", "x": "0", "y": "1"})"},   // x filtered away
        {"Mac OS", {-4.6, 0.2}, R"({"type": "trackpad", "x": "-4", "y": "0"})"},
        {"Windows", {2.0, 0}, R"({"type": "trackpad", "x": "5", "y": "0"})"}, // x 2.5
        {"Mac OS", {0.05, 0.05}, nullptr},
    };
    for (const auto &c : cases) {
        session.platform = c.platform;
        model->onPointerPanZoomStart(pan({}));
        clearLog();
        model->onPointerPanZoomUpdate(pan(c.delta));
        EXPECT_EQ(sentMouse(), c.text ? Msgs{c.text} : Msgs{}) << c.platform << " " << c.delta.x();
    }
}

// For a Linux peer 2 px become 0.12, and fractions are added up instead of being raised to 1.
// Eight updates reach 0.96, which still truncates to 0; the ninth crosses 1 and sends one step.
TEST_F(InputPointer, LinuxPeerCarriesTheRemainder) {
    session.platform = "Linux";
    model->onPointerPanZoomStart(pan({}));
    for (int i = 0; i < 8; ++i) model->onPointerPanZoomUpdate(pan({2, 0}));
    EXPECT_TRUE(sentMouse().empty());
    model->onPointerPanZoomUpdate(pan({2, 0})); // 9 x 0.12 = 1.08
    EXPECT_EQ(sentMouse(), (Msgs{R"({"type": "trackpad", "x": "1", "y": "0"})"}));
}

// When a pan ends, the last delta lives on as a fling that shrinks by 3 percent per step and sends
// the truncated value. It ends at the first step that truncates to 0, and that step sends nothing.
TEST_F(InputPointer, FlingDecaysUntilItsStepIsZero) {
    model->onPointerPanZoomStart(pan({}));
    model->onPointerPanZoomUpdate(pan({10, 0}));
    // Removes the message for the 10 px pan itself, so that the steps collected below come from
    // the fling alone.
    clearLog();
    model->onPointerPanZoomEnd(pan({}));
    EXPECT_EQ(sentPointer(), (Msgs{R"({"k":"touch","v":{"t":"scale","v":0}})"}));
    EXPECT_TRUE(model->flinging);
    ASSERT_TRUE(runUntil([&] { return !model->flinging; }, 8000));
    // 10 x 0.97^n truncated: 9 for n = 1 .. 3, then 8 ... down to 1.
    std::vector<int> steps;
    // The x field is a JSON string, not a number, so it is read as text and then converted.
    for (const auto &m : sentMouse()) steps.push_back(std::stoi(nlohmann::json::parse(m)["x"].get<std::string>()));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), 9);
    EXPECT_EQ(steps.back(), 1);
    // Read from the back the steps must not decrease, which means that the fling never speeds up.
    // Equal neighbours are fine, since several values truncate to the same integer.
    EXPECT_TRUE(std::is_sorted(steps.rbegin(), steps.rend()));
    // Counts the steps by the same repeated multiplication, which keeps rounding in line with the
    // model. 10 x 0.97^75 is about 1.02 and 10 x 0.97^76 about 0.99, so 75 messages are expected.
    double d = 10;
    size_t expected = 0;
    while (static_cast<int>(d *= 0.97) != 0) ++expected;
    EXPECT_EQ(steps.size(), expected);
}

TEST_F(InputPointer, FlingThresholdAndStop) {
    // Below the threshold of 2: no fling.
    model->onPointerPanZoomStart(pan({}));
    model->onPointerPanZoomUpdate(pan({1.9, 0}));
    model->onPointerPanZoomEnd(pan({}));
    EXPECT_FALSE(model->flinging);
    // Windows multiplies the delta and the threshold by 2.5: 1.9 x 2.5 > 2 x 2.5 fails, 2.1 passes.
    session.platform = "Windows";
    model->onPointerPanZoomStart(pan({}));
    model->onPointerPanZoomUpdate(pan({2.1, 0}));
    model->onPointerPanZoomEnd(pan({}));
    EXPECT_TRUE(model->flinging);
    // A hover stops it at its next step.
    model->onPointHoverImage(mouse(50, 50));
    // The hover's own move message is cleared here. What remains in the log afterwards must not
    // contain a trackpad step, so the step that notices the stop may not send one.
    clearLog();
    runUntil([&] { return !model->flinging; }, 1000);
    EXPECT_FALSE(model->flinging);
    for (const auto &m : sentMouse()) EXPECT_EQ(m.find("trackpad"), std::string::npos) << m;
}

// An Android peer gets the gesture itself instead of trackpad steps. The update carries the
// truncated delta, 5.7 to 5, the scale of 1.2 is ignored, and the end starts no fling. Held
// modifiers sit beside "k" and "v", not inside the nested value.
TEST_F(InputPointer, AndroidPeerGetsTouchPanMessages) {
    session.platform = "Android";
    model->handleKeyEvent(key(KeyAction::down, 0x700E1, Qt::Key_Shift, ModifierSlot::ShiftLeft));
    clearLog();
    model->onPointerPanZoomStart(pan({}));
    model->onPointerPanZoomUpdate(pan({5.7, 0}, 1.2));
    model->onPointerPanZoomEnd(pan({}));
    EXPECT_EQ(sentPointer(), (Msgs{
                                 R"({"k":"touch","v":{"t":"pan_start","v":{"x":500,"y":500}},"shift":"true"})",
                                 R"({"k":"touch","v":{"t":"pan_update","v":{"x":5,"y":0}},"shift":"true"})",
                                 R"({"k":"touch","v":{"t":"pan_end","v":{"x":500,"y":500}},"shift":"true"})",
                             }));
    EXPECT_TRUE(sentMouse().empty());
    EXPECT_FALSE(model->flinging);
}

// The pointer is 10 px from the left edge, so x becomes 0 and y is kept.
TEST_F(InputPointer, ExitMovesThePointerOntoTheNearestEdge) {
    model->tryMoveEdgeOnExit(QPointF(10, 500));
    EXPECT_EQ(sentMouse(), (Msgs{R"({"buttons":"","type":"","x":"0","y":"500"})"}));
}

// During a drag the pointer can leave our window and land on another remote window. The model then
// converts the position through that window's own canvas instead of ours.
TEST_F(InputPointer, DragOverAnotherRemoteWindowConvertsThroughIt) {
    OtherRemoteWindows others;
    others.frame = QRectF(100, 100, 1000, 800);
    RemoteWindowCoords w;
    w.windowRect = QRectF(1100, 100, 800, 600);
    // At scale 0.5 the 1600 x 1200 display exactly fills this 800 x 600 canvas, with no offset to
    // take into account.
    w.canvas = CanvasCoords{0, 0, 0.5, 0, 0, ScrollStyle::scrollauto, QSizeF(800, 600)};
    w.remoteRect = QRectF(0, 0, 1600, 1200);
    others.windows = {w};
    session.others = others;

    model->onPointHoverImage(mouse(500, 400));
    model->onPointDownImage(mouse(500, 400, 1));
    model->onPointMoveImage(mouse(600, 400, 1)); // starts collecting
    // The window list arrives asynchronously after the first drag move. Until windowFrame is set,
    // later moves cannot be matched against the other window.
    ASSERT_TRUE(runUntil([&] { return model->windowFrame.has_value(); }));
    // The offset is the other window's corner minus our frame's corner: 1100 - 100 = 1000 across
    // and 100 - 100 = 0 down.
    EXPECT_EQ(model->otherWindowCoords.front().relativeOffset, QPointF(1000, 0));
    const int follows = session.canvasFollows;
    clearLog();
    // Subtracting the offset from 1200, 300 gives 200, 300, and dividing by 0.5 gives 400, 600.
    model->onPointMoveImage(mouse(1200, 300, 1)); // 200, 300 in the other window, scale 0.5
    EXPECT_EQ(sentMouse(), (Msgs{R"({"buttons":"left","type":"","x":"400","y":"600"})"}));
    EXPECT_EQ(session.canvasFollows, follows); // our canvas does not scroll
    // Outside every window, and outside our display: nothing.
    clearLog();
    model->onPointMoveImage(mouse(-300, 300, 1));
    EXPECT_TRUE(sentMouse().empty());
    // A new press forgets the collected windows.
    model->onPointUpImage(mouse(10, 10, 0));
    // Windows may have moved between two drags, so the offsets are collected again for each drag.
    model->onPointDownImage(mouse(10, 10, 1));
    EXPECT_TRUE(model->otherWindowCoords.isEmpty());
    EXPECT_FALSE(model->windowFrame);
}

// These senders bypass the pointer event paths and build shorter messages. Coordinates are
// truncated toward zero, so -3.7 becomes -3, and a negative y is not clamped here. A tap is a down
// followed by an up.
TEST_F(InputPointer, SendersForGesturesAndMobileActions) {
    ASSERT_TRUE(await(model->moveMouse(12.9, -3.7)).finished);
    ASSERT_TRUE(await(model->tap(MouseButtons::right)).finished);
    ASSERT_TRUE(await(model->scroll(-3)).finished);
    // The back action depends on the peer's version: 1.3.7 gets a right click, and from 1.3.8 on,
    // the back button is used.
    session.version = "1.3.7";
    ASSERT_TRUE(await(model->onMobileBack()).finished);
    session.version = "1.3.8";
    ASSERT_TRUE(await(model->onMobileBack()).finished);
    EXPECT_EQ(sentMouse(), (Msgs{
                               R"({"x":"12","y":"-3"})",
                               R"({"type":"down","buttons":"right"})",
                               R"({"type":"up","buttons":"right"})",
                               R"({"id":"123456789","type":"wheel","y":"-3"})",
                               R"({"type":"down","buttons":"right"})",
                               R"({"type":"up","buttons":"right"})",
                               R"({"type":"down","buttons":"back"})",
                               R"({"type":"up","buttons":"back"})",
                           }));
    // Without keyboard permission the senders still finish normally but send nothing, so a caller
    // cannot tell from completion that the message went out.
    session.keyboard = false;
    clearLog();
    ASSERT_TRUE(await(model->tap(MouseButtons::left)).finished);
    ASSERT_TRUE(await(model->moveMouse(1, 1)).finished);
    EXPECT_TRUE(sentMouse().empty());
}

// Three kinds of game message get different treatment. The key message carries its own request and
// a lock mask, here 2 + 4 = 6. The start message goes out as built. The plain button message gains
// the active request and the held Control.
TEST_F(InputPointer, GameInputMessages) {
    locks = LockKeys{true, true, false};
    model->handleKeyEvent(key(KeyAction::down, 0x700E0, Qt::Key_Control, ModifierSlot::ControlLeft));
    modes.activeRequest = 4;
    clearLog();
    ASSERT_TRUE(await(model->sendGameKey(0x04, true, 4)).finished);
    MouseMessage start;
    start.set("game_mode", "start");
    start.set("request", "4");
    start.set("low_latency", "1");
    ASSERT_TRUE(await(model->sendGameCommand(start)).finished);
    MouseMessage button;
    button.set("type", "down");
    button.set("buttons", "left");
    ASSERT_TRUE(await(model->sendGameCommand(button)).finished);
    EXPECT_EQ(sentMouse(), (Msgs{
                               R"({"game_key":"4","down":"1","request":"4","locks":"6"})",
                               R"({"game_mode":"start","request":"4","low_latency":"1"})",
                               R"({"type":"down","buttons":"left","game_request":"4","ctrl":"true"})",
                           }));
}

} // namespace
} // namespace velmora::testing
