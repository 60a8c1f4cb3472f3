// Real key, mouse and wheel events on a widget standing in for the session
// view reach the core in the input model's encoding.
#include "input_fixture.h"
#include "models/input_events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

namespace velmora::testing {
namespace {

// Forwards its events to the input model the way the session page does.
class SessionViewStandIn : public QWidget {
public:
    explicit SessionViewStandIn(InputModel &model) : model_(model) {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    bool event(QEvent *e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Every key, Tab included, is the peer's.
            if (auto k = keyInputFromEvent(*static_cast<QKeyEvent *>(e))) model_.handleKeyEvent(*k);
            return true;
        default: return QWidget::event(e);
        }
    }
    void mousePressEvent(QMouseEvent *e) override { model_.onPointDownImage(pointerInputFromMouse(*e)); }
    void mouseReleaseEvent(QMouseEvent *e) override { model_.onPointUpImage(pointerInputFromMouse(*e)); }
    void mouseMoveEvent(QMouseEvent *e) override {
        const PointerInput p = pointerInputFromMouse(*e);
        if (p.buttons) model_.onPointMoveImage(p);
        else model_.onPointHoverImage(p);
    }
    void wheelEvent(QWheelEvent *e) override {
        const WheelInput w = wheelInputFromEvent(*e);
        switch (w.kind) {
        case WheelKind::signal: model_.onPointerSignalImage(w.pointer); break;
        case WheelKind::panStart: model_.onPointerPanZoomStart(w.pointer); break;
        case WheelKind::panUpdate: model_.onPointerPanZoomUpdate(w.pointer); break;
        case WheelKind::panEnd: model_.onPointerPanZoomEnd(w.pointer); break;
        case WheelKind::ignore: break;
        }
    }
    void enterEvent(QEnterEvent *) override { model_.enterOrLeave(true); }
    void leaveEvent(QEvent *) override { model_.enterOrLeave(false); }
    void focusOutEvent(QFocusEvent *) override { model_.onViewFocusLost(); }

private:
    InputModel &model_;
};

class InputView : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new SessionViewStandIn(*model);
        view->setFixedSize(800, 600);
        other = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(other);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view->setFocus();
        runFor(20);
        clearLog();
    }
    void TearDown() override {
        window.reset();
        InputTest::TearDown();
    }
    std::unique_ptr<QWidget> window;
    SessionViewStandIn *view = nullptr;
    QLineEdit *other = nullptr;
};

TEST_F(InputView, KeysAndMouseReachTheCoreEncoded) {
    locks = LockKeys{true, false, false};
    // With a modifier QTest also presses and releases the modifier key.
    QTest::keyClick(view, Qt::Key_A, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_F12);

    const auto keys = loggedCalls("session_handle_ui_key_event");
    ASSERT_EQ(keys.size(), 8u);
    const std::pair<int, bool> expected[] = {{0xE1, true}, {0x04, true}, {0x04, false}, {0xE1, false},
                                             {0x2B, true}, {0x2B, false}, {0x45, true}, {0x45, false}};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i]["usbHid"], expected[i].first) << i;
        EXPECT_EQ(keys[i]["downOrUp"], expected[i].second) << i;
        EXPECT_EQ(keys[i]["lockModes"], 2) << i;
        EXPECT_EQ(keys[i]["sessionId"], session.id.toString(QUuid::WithoutBraces).toStdString());
    }
    EXPECT_EQ(keys[1]["character"], "a"); // QTest gives the unshifted text
    EXPECT_EQ(keys[4]["character"], ""); // Tab's "\t" is not a character
    EXPECT_FALSE(model->shift);

    clearLog();
    QTest::mouseMove(view, QPoint(100, 50));
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseMove(view, QPoint(140, 70));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(140, 70));
    QWheelEvent wheel(QPointF(140, 70), view->mapToGlobal(QPointF(140, 70)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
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

TEST_F(InputView, LosingFocusReleasesWhatIsHeld) {
    ASSERT_TRUE(view->hasFocus());
    QTest::mouseMove(view, QPoint(10, 10)); // entering releases what was held before
    clearLog();
    QTest::keyPress(view, Qt::Key_C, Qt::ControlModifier); // Control, then C
    QTest::mousePress(view, Qt::RightButton, Qt::ControlModifier, QPoint(10, 10));
    ASSERT_EQ(loggedCalls("session_handle_ui_key_event").size(), 2u) << operationLog().dump();
    clearLog();
    other->setFocus();
    ASSERT_TRUE(runUntil([&] { return !view->hasFocus(); }));
    const auto keys = loggedCalls("session_handle_ui_key_event");
    ASSERT_EQ(keys.size(), 2u) << operationLog().dump();
    EXPECT_EQ(keys[0]["usbHid"], 0xE0);
    EXPECT_EQ(keys[0]["downOrUp"], false);
    EXPECT_EQ(keys[1]["usbHid"], 0x06);
    EXPECT_EQ(keys[1]["downOrUp"], false);
    EXPECT_EQ(sentMouse(), (std::vector<std::string>{R"({"type":"up","buttons":"right"})"}));
    EXPECT_FALSE(model->ctrl);
}

} // namespace
} // namespace velmora::testing
