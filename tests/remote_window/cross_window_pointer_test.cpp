// A drag that leaves one remote window over another goes on through the
// other window's picture: two remote windows side by side, real pointer
// events through the pages, the window messages between the windows and the
// stand-in core. The drag stays the dragging session's.
#include "remote_window_fixture.h"

#include "desktop/session/raw_pointer_mouse_region.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>

namespace velmora::testing {
namespace {

class CrossWindowPointer : public RemoteWindowTest {
protected:
    void SetUp() override {
        RemoteWindowTest::SetUp();
        static int n = 0;
        ++n;
        left_ = QStringLiteral("left-%1").arg(n);
        right_ = QStringLiteral("right-%1").arg(n);
        // The right window's picture lies far right in the remote space, so
        // a move mapped through it is told apart from one of the left window.
        addSimPeer(
            simPeer(left_.toStdString(), {{"displays", {{{"x", 0}, {"y", 0}, {"width", 640}, {"height", 360}}}}}));
        addSimPeer(
            simPeer(right_.toStdString(), {{"displays", {{{"x", 3000}, {"y", 0}, {"width", 640}, {"height", 360}}}}}));
        // Each connection in a window of its own.
        await(core().mainSetLocalOption(QStringLiteral("enable-open-new-connections-in-tabs"), QStringLiteral("N")));
        first_ = open(left_);
        second_ = open(right_);
        ASSERT_GT(first_, 0);
        ASSERT_GT(second_, 0);
        ASSERT_NE(first_, second_) << "two remote windows";
        ASSERT_NE(livePage(first_, left_), nullptr);
        ASSERT_NE(livePage(second_, right_), nullptr);
        // Side by side, the second right of the first.
        windows_->instance(first_)->window().setGeometry(40, 40, 700, 460);
        windows_->instance(second_)->window().setGeometry(800, 60, 700, 460);
        main_->window().hide();
        windows_->instance(first_)->window().activateWindow();
        settleFor(100);
    }
    void TearDown() override {
        await(core().mainSetLocalOption(QStringLiteral("enable-open-new-connections-in-tabs"), QString()));
        RemoteWindowTest::TearDown();
    }

    RemotePage *page(int id) { return tabHost(id)->pageOf(id == first_ ? left_ : right_); }
    QWidget *window(int id) { return &windows_->instance(id)->window(); }
    // A point of a window's picture, in the first window's coordinates.
    QPoint inFirst(int id, QPoint inView) {
        RawPointerMouseRegion *region = page(id)->pointerRegion();
        const QPoint global = region->mapToGlobal(inView);
        return window(first_)->mapFromGlobal(global);
    }

    QString left_, right_;
    int first_ = -1, second_ = -1;
};

TEST_F(CrossWindowPointer, ADragReleasedOverTheOtherWindowGoesOnInItsPicture) {
    const QUuid sid = page(first_)->sessionId();
    RawPointerMouseRegion *region = page(first_)->pointerRegion();
    // The pointer is held by the region it was pressed on, wherever it goes
    // (as the window system's grab does): the events go to that region.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        const QPointF local = region->mapFromGlobal(QPointF(global));
        QMouseEvent e(type, local, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(region, &e);
        QCoreApplication::processEvents();
    };
    LogCapture log;
    const QPoint start = region->mapToGlobal(QPoint(200, 150));
    RawPointerMouseRegion *other = page(second_)->pointerRegion();
    const QPoint over = other->mapToGlobal(QPoint(300, 150));
    send(QEvent::MouseMove, start, Qt::NoButton);
    settleFor(20);
    velmora_sim_clear_operation_log();
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The first move asks for the other windows; the rest go where they point.
    send(QEvent::MouseMove, start + QPoint(10, 0), Qt::LeftButton);
    settleFor(100);
    for (int i = 1; i <= 10; ++i) send(QEvent::MouseMove, start + (over - start) * i / 10, Qt::LeftButton);
    settleFor(50);
    send(QEvent::MouseButtonRelease, over, Qt::NoButton);
    settleFor(50);

    const std::vector<QPoint> moves = sentMoves(sid);
    ASSERT_FALSE(moves.empty());
    const bool overSecond = std::any_of(moves.begin(), moves.end(), [](QPoint p) { return p.x() >= 3000; });
    EXPECT_TRUE(overSecond) << "the drag went on through the second window's picture";
    // The peer point the second window shows under the pointer.
    const CanvasModel &shownThere = *page(second_)->ffi().canvasModel();
    const QPointF shown((300 - shownThere.x()) / shownThere.scale() + 3000,
                        (150 - shownThere.y()) / shownThere.scale());
    const QPoint last = moves.back();
    EXPECT_NEAR(last.x(), shown.x(), 2) << "the last move under the pointer in the second window";
    EXPECT_NEAR(last.y(), shown.y(), 2);
    EXPECT_TRUE(log.matching("Failed to get frame of window").isEmpty()) << log.lines().join('\n').toStdString();
}

} // namespace
} // namespace velmora::testing
