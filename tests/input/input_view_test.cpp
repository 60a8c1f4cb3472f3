// Real key, mouse and wheel events on a widget standing in for the session
// view reach the core in the input model's encoding.
#include "desktop/session/raw_pointer_mouse_region.h"
#include "input_fixture.h"
#include "models/input_events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

namespace velmora::testing {
namespace {

// Stands in for the session page's view: takes every key of the focused
// view and wraps the remote image in the pointer region, entering and
// leaving the session as the page does.
class SessionViewStandIn : public QWidget {
public:
    // Zero margins keep the region's coordinates equal to the view's, so a test position arrives
    // unshifted. StrongFocus lets the view take keyboard focus, without which it would get no key
    // events.
    explicit SessionViewStandIn(InputModel &model) : model_(model) {
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        region = new RawPointerMouseRegion(model, new QLabel(QStringLiteral("remote image")));
        region->onEnter = [this] { model_.enterOrLeave(true); };
        // The exit position is passed on after the leave, so that the remote cursor can be parked
        // on the edge where the pointer went out.
        region->onExit = [this](QPointF pos) {
            model_.enterOrLeave(false);
            model_.tryMoveEdgeOnExit(pos);
        };
        layout->addWidget(region);
    }
    RawPointerMouseRegion *region = nullptr;

protected:
    // Keys are caught here and not in keyPressEvent because QWidget::event uses Tab and Backtab to
    // move the focus before that handler is reached. Returning true also for keys that give no
    // input, such as the release half of an auto-repeat, keeps them from travelling on to the
    // parent.
    bool event(QEvent *e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Every key, Tab included, is the peer's.
            if (auto k = keyInputFromEvent(*static_cast<QKeyEvent *>(e))) model_.handleKeyEvent(*k);
            return true;
        default:
            return QWidget::event(e);
        }
    }
    // After the focus has moved, key releases go to another widget. The model has to let go of
    // held keys and buttons now, or they would stay down on the peer.
    void focusOutEvent(QFocusEvent *) override { model_.onViewFocusLost(); }

private:
    // Held by reference, so the model must outlive this widget; InputView::TearDown keeps to that
    // order.
    InputModel &model_;
};

// Shows a real window with the view and a line edit below it. The line edit is there to take the
// focus away from the view.
class InputView : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new SessionViewStandIn(*model);
        // The fixed size keeps the positions used in the tests inside the image, whatever the
        // layout would choose.
        view->setFixedSize(800, 600);
        other = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(other);
        window->show();
        // A widget gets keyboard focus just while its window is active, so the window is activated
        // and exposed before setFocus.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view->setFocus();
        // Lets pending focus and enter events run first, so that what they send is cleared with
        // the rest of the setup.
        runFor(20);
        clearLog();
    }
    void TearDown() override {
        // The window goes before the base fixture is torn down, because the view refers to the
        // model and may still call it while losing focus or being destroyed.
        window.reset();
        InputTest::TearDown();
    }
    std::unique_ptr<QWidget> window;
    // Both widgets belong to the window through its layout, so these pointers dangle once the
    // window is reset.
    SessionViewStandIn *view = nullptr;
    QLineEdit *other = nullptr;
};

// Sends events through the whole chain from Qt to the logged core calls. The three clicks make
// eight key calls: Shift around A gives four, Tab two and F12 two.
TEST_F(InputView, KeysAndMouseReachTheCoreEncoded) {
    locks = LockKeys{true, false, false};
    // With a modifier QTest also presses and releases the modifier key.
    QTest::keyClick(view, Qt::Key_A, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_F12);

    const auto keys = loggedCalls("session_handle_ui_key_event");
    ASSERT_EQ(keys.size(), 8u);
    const std::pair<int, bool> expected[] = {{0xE1, true}, {0x04, true},  {0x04, false}, {0xE1, false},
                                             {0x2B, true}, {0x2B, false}, {0x45, true},  {0x45, false}};
    // The core gets the bare usage id, 0xE1 for 0x700E1. The lock mask is 2 throughout, since one
    // lock is on from the start.
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i]["usbHid"], expected[i].first) << i;
        EXPECT_EQ(keys[i]["downOrUp"], expected[i].second) << i;
        EXPECT_EQ(keys[i]["lockModes"], 2) << i;
        EXPECT_EQ(keys[i]["sessionId"], session.id.toString(QUuid::WithoutBraces).toStdString());
    }
    EXPECT_EQ(keys[1]["character"], "a"); // QTest gives the unshifted text
    EXPECT_EQ(keys[4]["character"], "");  // Tab's "\t" is not a character
    EXPECT_FALSE(model->shift);

    clearLog();
    // The move comes first so that the press finds the cursor already in place; a press elsewhere
    // would add a move message of its own.
    QTest::mouseMove(view->region, QPoint(100, 50));
    QTest::mousePress(view->region, Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseMove(view->region, QPoint(140, 70));
    QTest::mouseRelease(view->region, Qt::LeftButton, {}, QPoint(140, 70));
    // The pixel delta is empty and the angle delta is one notch of -120. Since the model reverses
    // the wheel sign, the expected y of -1 means that the region hands over a positive vertical
    // delta.
    QWheelEvent wheel(QPointF(140, 70), view->mapToGlobal(QPointF(140, 70)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so the log can be read on the next line without
    // running the event loop.
    QApplication::sendEvent(view->region, &wheel);
    std::vector<std::string> mouse = sentMouse();
    EXPECT_EQ(mouse, (std::vector<std::string>{
                         R"({"buttons":"","type":"","x":"100","y":"50"})",
                         R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                         R"({"buttons":"left","type":"","x":"140","y":"70"})",
                         R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                         R"({"type": "wheel", "x": "0", "y": "-1"})",
                     }));
    for (const auto &a : loggedCalls("session_send_mouse"))
        EXPECT_EQ(a["sessionId"], session.id.toString(QUuid::WithoutBraces).toStdString());
}

// Zoom gesture values are increments of the scale, so 0.05 becomes 50 thousandths. The increment
// of 0.0001 is a tenth of a thousandth and truncates to 0, which is not sent. The end does send a
// 0, telling the peer that the pinch is over.
TEST_F(InputView, TouchpadPinchAndTheCursorOverTheImage) {
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent g(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 50), QPointF(50, 50),
                              view->region->mapToGlobal(QPointF(50, 50)), value, QPointF());
        QApplication::sendEvent(view->region, &g);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.05);
    gesture(Qt::ZoomNativeGesture, 0.0001); // below one thousandth: nothing
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_EQ(sentPointer(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":50}})",
                                                       R"({"k":"touch","v":{"t":"scale","v":0}})"}));
    EXPECT_TRUE(sentMouse().empty());

    view->region->setMouseCursor(QCursor(Qt::CrossCursor));
    EXPECT_EQ(view->region->cursor().shape(), Qt::CrossCursor);
    session.isViewOnly = true;
    // Changing the session flag does not touch the widget by itself; the region picks it up in
    // this call.
    view->region->updateCursor();
    // This attribute is set while a widget has a cursor of its own. Checking it shows that the
    // cursor was really removed, not replaced by an arrow.
    EXPECT_FALSE(view->region->testAttribute(Qt::WA_SetCursor));
}

// The peer would keep Control, C and the right button pressed if the focus moved away without
// releases, so the model sends them itself.
TEST_F(InputView, LosingFocusReleasesWhatIsHeld) {
    ASSERT_TRUE(view->hasFocus());
    // If the press below were the first event on the region, the enter it causes would release the
    // keys just pressed and leave nothing to test.
    QTest::mouseMove(view->region, QPoint(10, 10)); // entering releases what was held before
    clearLog();
    QTest::keyPress(view, Qt::Key_C, Qt::ControlModifier); // Control, then C
    QTest::mousePress(view->region, Qt::RightButton, Qt::ControlModifier, QPoint(10, 10));
    ASSERT_EQ(loggedCalls("session_handle_ui_key_event").size(), 2u) << operationLog().dump();
    clearLog();
    other->setFocus();
    ASSERT_TRUE(runUntil([&] { return !view->hasFocus(); }));
    const auto keys = loggedCalls("session_handle_ui_key_event");
    ASSERT_EQ(keys.size(), 2u) << operationLog().dump();
    // Keys are released in the order they were pressed, Control before C.
    EXPECT_EQ(keys[0]["usbHid"], 0xE0);
    EXPECT_EQ(keys[0]["downOrUp"], false);
    EXPECT_EQ(keys[1]["usbHid"], 0x06);
    EXPECT_EQ(keys[1]["downOrUp"], false);
    // The button release takes the short form without a position, unlike a release that comes from
    // a mouse event.
    EXPECT_EQ(sentMouse(), (std::vector<std::string>{R"({"type":"up","buttons":"right"})"}));
    EXPECT_FALSE(model->ctrl);
    // The physical release that follows sends nothing more; QTest also
    // remembers held buttons and keys across tests.
    clearLog();
    // The model has already forgotten the button, so this mask change must not produce a second up
    // message.
    QTest::mouseRelease(view->region, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(sentMouse().empty());
    QTest::keyRelease(other, Qt::Key_C);
    QTest::keyRelease(other, Qt::Key_Control);
}

// Checks the conversion from a Qt event alone, without a model. An empty action means that the
// event must give no input at all. The scan codes are X keycodes: 38 - 8 = 30 gives usage 0x70004.
TEST(InputEvents, NativeKeyDataDecidesThePhysicalKeyAndSide) {
    struct Case {
        const char *what;
        QEvent::Type type;
        int key;
        quint32 scanCode, keysym;
        QString text;
        bool repeat;
        std::optional<KeyAction> action;
        uint32_t usage;
        ModifierSlot slot;
        const char *character;
    } cases[] = {
        {"A by scan code", QEvent::KeyPress, Qt::Key_A, 38, 0x61, "a", false, KeyAction::down, 0x70004,
         ModifierSlot::None, "a"},
        // The scan code wins over the Qt key (an AZERTY Q is the A position).
        {"layout key", QEvent::KeyPress, Qt::Key_Q, 38, 0x71, "q", false, KeyAction::down, 0x70004, ModifierSlot::None,
         "q"},
        {"right Shift", QEvent::KeyPress, Qt::Key_Shift, 62, 0xffe2, "", false, KeyAction::down, 0x700E5,
         ModifierSlot::ShiftRight, ""},
        {"right Control up", QEvent::KeyRelease, Qt::Key_Control, 105, 0xffe4, "", false, KeyAction::up, 0x700E4,
         ModifierSlot::ControlRight, ""},
        {"logo key is Command", QEvent::KeyPress, Qt::Key_Super_L, 133, 0xffeb, "", false, KeyAction::down, 0x700E3,
         ModifierSlot::MetaLeft, ""},
        {"power", QEvent::KeyPress, Qt::Key_PowerOff, 124, 0x1008ff2a, "", false, KeyAction::down, 0x70066,
         ModifierSlot::None, ""},
        {"repeat", QEvent::KeyPress, Qt::Key_M, 58, 0x6d, "m", true, KeyAction::repeat, 0x70010, ModifierSlot::None,
         "m"},
        {"repeat release", QEvent::KeyRelease, Qt::Key_M, 58, 0x6d, "m", true, std::nullopt, 0, ModifierSlot::None, ""},
        {"release has no character", QEvent::KeyRelease, Qt::Key_M, 58, 0x6d, "m", false, KeyAction::up, 0x70010,
         ModifierSlot::None, ""},
        {"control character", QEvent::KeyPress, Qt::Key_C, 54, 0x63, "\x03", false, KeyAction::down, 0x70006,
         ModifierSlot::None, ""},
        {"no native data", QEvent::KeyPress, Qt::Key_F12, 0, 0, "", false, KeyAction::down, 0x70045, ModifierSlot::None,
         ""},
    };
    for (const auto &c : cases) {
        // The arguments after the modifiers are the native scan code, the native virtual key,
        // which is the keysym here, and the native modifiers.
        QKeyEvent e(c.type, c.key, Qt::NoModifier, c.scanCode, c.keysym, 0, c.text, c.repeat);
        const auto k = keyInputFromEvent(e);
        // This has to be an ASSERT, because the checks below read both optionals and would be
        // undefined with one of them empty.
        ASSERT_EQ(k.has_value(), c.action.has_value()) << c.what;
        if (!k) continue;
        EXPECT_EQ(k->action, *c.action) << c.what;
        EXPECT_EQ(k->physicalKey, c.usage) << c.what;
        EXPECT_EQ(k->modifier, c.slot) << c.what;
        EXPECT_EQ(k->character, QString::fromLatin1(c.character)) << c.what;
        // The logical key stays what Qt reported even where the physical key differs: the layout
        // case keeps Key_Q beside the usage of the A position.
        EXPECT_EQ(k->logicalKey, c.key) << c.what;
    }
}

TEST(InputEvents, SystemLockStateWithoutAnXServerIsAllOff) {
    // The tests run on the offscreen platform: no X display to ask.
    EXPECT_EQ(lockModes(makeSystemKeyboardLockState()->current()), 0);
}

} // namespace
} // namespace velmora::testing
