// A click lands on the peer where the user clicked: real pointer events on a
// remote window smaller than the remote screen, whose picture pans with the
// pointer, through the page's view and the session's input model to the
// simulated peer.
#include "remote_window_fixture.h"

#include "desktop/session/raw_pointer_mouse_region.h"

#include <QTest>

namespace velmora::testing {
namespace {

// Gives each test a new peer with a 1280 by 720 display in a 640 by 420 window, so the picture
// overflows and has to pan. The tests work in window coordinates and add the view's origin to
// reach a point in the picture.
class PointerLanding : public RemoteWindowTest {
protected:
    void SetUp() override {
        RemoteWindowTest::SetUp();
        // The counter lives as long as the process, so the peers are land-1, land-2 and so on, and
        // no test opens a peer id used by an earlier one.
        static int n = 0;
        peer_ = QStringLiteral("land-%1").arg(++n);
        addSimPeer(
            simPeer(peer_.toStdString(), {{"displays", {{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}}}}));
        id_ = open(peer_);
        // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use sub_
        // and page_ without checking them.
        ASSERT_GT(id_, 0);
        sub_ = windows_->instance(id_);
        sub_->window().resize(640, 420);
        page_ = livePage(id_, peer_);
        ASSERT_NE(page_, nullptr);
        ASSERT_TRUE(settleUntil([&] { return page_->ffi().canvasModel()->imageOverflow(); }))
            << "the remote screen is larger than the window";
        // The pointer is the offscreen platform's: no other window may lie
        // under it.
        main_->window().hide();
        sub_->window().activateWindow();
        settleFor(100);
    }

    QWidget *window() { return &sub_->window(); }
    RawPointerMouseRegion *region() { return page_->pointerRegion(); }
    // The peer point under a window position, from what the view paints
    // now: the picture's offset and scale of the canvas.
    QPoint shownPeerPoint(QPoint windowPos) {
        // Inverts the painting, where a view position is the offset plus the scale times the peer
        // position. With offset -100 and scale 1, view x 250 shows peer x 350. Flooring keeps 10.9
        // in pixel 10 and sends -0.5 to -1, outside the picture, instead of to 0. The result holds
        // only until the next pan.
        const CanvasModel &c = *page_->ffi().canvasModel();
        const QPointF v = region()->mapFrom(window(), QPointF(windowPos));
        return QPoint(int(std::floor((v.x() - c.x()) / c.scale())), int(std::floor((v.y() - c.y()) / c.scale())));
    }
    QPoint viewOriginInWindow() { return region()->mapTo(window(), QPoint(0, 0)); }

    QString peer_;
    int id_ = -1;
    AppInstance *sub_ = nullptr;
    RemotePage *page_ = nullptr;
};

TEST_F(PointerLanding, AClickLandsUnderThePointerAfterThePictureHasPanned) {
    const QUuid sid = page_->sessionId();
    const QPoint origin = viewOriginInWindow();
    const QSize view = region()->size();
    struct Case {
        const char *what;
        QPoint from, to;
        int step; // 0: one jump
    } cases[] = {
        {"5 px steps", origin + QPoint(40, 40), origin + QPoint(200, 120), 5},
        {"50 px steps", origin + QPoint(view.width() - 40, view.height() - 40), origin + QPoint(90, 60), 50},
        {"a jump", origin + QPoint(30, 30), origin + QPoint(view.width() - 30, view.height() - 30), 0},
        {"a jump back", origin + QPoint(view.width() - 20, 200), origin + QPoint(20, 20), 0},
    };
    // The cases share one page, so each starts with the pan the previous one left. The move to the
    // start point is settled before the measured path begins.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseMove(window(), c.from);
        settleFor(20);
        velmora_sim_clear_operation_log();
        if (c.step > 0) {
            const QPointF d = QPointF(c.to - c.from);
            // The first case covers 160 by 80 px, a length of about 178.9; divided by 5 and
            // rounded up, that makes 36 moves.
            const int n = int(std::ceil(std::hypot(d.x(), d.y()) / c.step));
            for (int i = 1; i <= n; ++i) {
                // Each position is computed from the start and not from the last rounded one, so
                // rounding does not add up and the last move lands exactly on the target.
                QTest::mouseMove(window(), c.from + (d * i / n).toPoint());
                QCoreApplication::processEvents();
            }
        } else {
            QTest::mouseMove(window(), c.to);
        }
        settleFor(20);
        EXPECT_GT(matchingShare(*page_), 0.97) << "the view paints the picture at the canvas's offset";
        // Read only after the moves have settled, because the pan follows the pointer and changes
        // which peer point lies under it.
        const QPoint expected = shownPeerPoint(c.to);
        // From here the log holds only what the click causes, which the check for no moves at the
        // end of the case relies on.
        velmora_sim_clear_operation_log();
        QTest::mouseClick(window(), Qt::LeftButton, {}, c.to);
        EXPECT_TRUE(settleUntil(
            [&] {
                // The object check must come first, as value throws on JSON that is not an object.
                // A missing coordinate reads as -1 and matches no point inside the picture.
                const auto j = screenOf(sid);
                return j.is_object() && j.value("x", -1) == expected.x() && j.value("y", -1) == expected.y();
            },
            2000))
            << "shown under the pointer: (" << expected.x() << "," << expected.y() << "), the peer has "
            << screenOf(sid).dump();
        EXPECT_TRUE(sentMoves(sid).empty()) << "the click moved nothing";
    }
}

// View sample points that show no picture: their canvas mapping falls
// outside the frame (a black band beside a picture larger than the view).
int bandPoints(RemotePage &page) {
    const QImage frame = page.ffi().imageModel()->image();
    const CanvasModel &c = *page.ffi().canvasModel();
    const QSizeF view = c.size();
    int band = 0;
    // Samples every 9 px from 1 up to the far edge: a view 100 wide is sampled at 1, 10 and on to
    // 91.
    for (double vy = 1; vy < view.height() - 1; vy += 9)
        for (double vx = 1; vx < view.width() - 1; vx += 9) {
            const double ix = (vx - c.x()) / c.scale(), iy = (vy - c.y()) / c.scale();
            // With offset 12 and scale 1, view x 1 maps to -11 and counts as band; with offset 0
            // it maps to 1 and does not.
            if (ix < 0 || iy < 0 || ix >= frame.width() || iy >= frame.height()) ++band;
        }
    return band;
}

TEST_F(PointerLanding, ThePictureNeverPansPastItsEnd) {
    const QPoint origin = viewOriginInWindow();
    const QSize view = region()->size();
    const QPoint inside = origin + QPoint(view.width() / 2, view.height() / 2);
    struct Case {
        const char *what;
        // The corner cases use the centre as nearEdge, so there the pointer leaves in a single
        // jump with no position near the edge before it.
        QPoint nearEdge, out;
    } cases[] = {
        {"a 24 px exit on the right", origin + QPoint(view.width() - 2, 200), origin + QPoint(view.width() + 24, 200)},
        {"a 24 px exit at the bottom", origin + QPoint(300, view.height() - 2),
         origin + QPoint(300, view.height() + 24)},
        {"a 24 px exit on the left", origin + QPoint(2, 200), origin + QPoint(-24, 200)},
        {"a jump to a far corner, bottom right", inside, origin + QPoint(view.width() * 3, view.height() * 3)},
        {"a jump to a far corner, bottom left", inside, origin + QPoint(-view.width() * 2, view.height() * 3)},
        {"a jump to a far corner, right above", inside, origin + QPoint(view.width() * 3, -view.height() * 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseMove(window(), inside);
        QTest::mouseMove(window(), c.nearEdge);
        settleFor(20);
        QTest::mouseMove(window(), c.out);
        settleFor(40);
        const CanvasModel &canvas = *page_->ffi().canvasModel();
        // The scaled size gives the lower limit for the offset. For a view 640 wide and a picture
        // 1280 wide at scale 1, x must stay from -640 to 0; at -640 the picture's right end meets
        // the view's right edge.
        const double sw = canvas.getDisplayWidth() * canvas.scale(), sh = canvas.getDisplayHeight() * canvas.scale();
        EXPECT_LE(canvas.x(), 0);
        EXPECT_GE(canvas.x(), canvas.size().width() - sw);
        EXPECT_LE(canvas.y(), 0);
        EXPECT_GE(canvas.y(), canvas.size().height() - sh);
        EXPECT_EQ(bandPoints(*page_), 0) << "the view shows a band beside the picture";
        EXPECT_GT(matchingShare(*page_), 0.97) << "the view paints the picture at the canvas's offset";
    }

    // Panned to the bottom right, then the window grows, then the scale changes.
    QTest::mouseMove(window(), origin + QPoint(view.width() - 1, view.height() - 1));
    settleFor(20);
    // Growing the view can expose a band if the offset stays put. At offset -640 a 1280 px picture
    // ends at 640, so a view 900 wide would show 260 empty pixels until the offset moves up to
    // -380.
    sub_->window().resize(900, 560);
    ASSERT_TRUE(settleUntil([&] { return page_->ffi().canvasModel()->size().width() > view.width() + 100; }));
    settleFor(40);
    EXPECT_EQ(bandPoints(*page_), 0) << "after the resize";
    QTest::mouseMove(window(), viewOriginInWindow() + QPoint(region()->width() - 1, region()->height() - 1));
    settleFor(20);
    const QUuid sid = page_->sessionId();
    VelmoraImpl &core = sub_->core();
    // The percentage and the style are both stored before the canvas is told to update, and each
    // call is awaited, so the update does not run ahead of the values it needs.
    await(core.sessionSetUiOption(sid, QStringLiteral("custom_scale_percent"), QStringLiteral("150")));
    await(core.sessionSetViewStyle(sid, QStringLiteral("custom")));
    await(page_->ffi().canvasModel()->updateViewStyle());
    settleFor(40);
    // Proves that the larger scale is in effect; without it the band check below could pass on the
    // old scale.
    EXPECT_GT(page_->ffi().canvasModel()->scale(), 1.2);
    EXPECT_EQ(bandPoints(*page_), 0) << "after the scale change";
    QTest::mouseMove(window(), viewOriginInWindow() + QPoint(region()->width() + 40, region()->height() + 40));
    settleFor(40);
    EXPECT_EQ(bandPoints(*page_), 0) << "an exit at the new scale";
}

TEST_F(PointerLanding, ThePointerOverTheTabBarNeverReachesThePeer) {
    const QUuid sid = page_->sessionId();
    const QPoint origin = viewOriginInWindow();
    QTest::mouseMove(window(), origin + QPoint(100, 60));
    // Shows first that moves do reach this peer, so a lack of moves later says something about the
    // tab bar.
    ASSERT_TRUE(settleUntil([&] { return !sentMoves(sid).empty(); }));
    velmora_sim_clear_operation_log();
    // Up over the tab bar, along it, and back into the picture.
    for (int y = origin.y() + 40; y >= 4; y -= 6) QTest::mouseMove(window(), QPoint(origin.x() + 100, y));
    for (int x = origin.x() + 100; x < origin.x() + 300; x += 20) QTest::mouseMove(window(), QPoint(x, 10));
    settleFor(50);
    // An empty list passes. A move held to the picture's top row would arrive with y 0, which is
    // why y has to be above 0.
    for (const QPoint &p : sentMoves(sid))
        EXPECT_GT(p.y(), 0) << "a move reached the peer at (" << p.x() << "," << p.y() << ")";
    velmora_sim_clear_operation_log();
    // A drag that leaves the picture over the tab bar: only the release.
    const QPoint start = origin + QPoint(150, 50);
    QTest::mouseMove(window(), start);
    QTest::mousePress(window(), Qt::LeftButton, {}, start);
    // The button stays down all the way up, so this covers moves during a drag, which the hover
    // pass above does not.
    for (int y = start.y(); y >= 6; y -= 8) QTest::mouseMove(window(), QPoint(start.x(), y));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, QPoint(start.x(), 6));
    settleFor(50);
    for (const QPoint &p : sentMoves(sid))
        EXPECT_GT(p.y(), 0) << "a drag move reached the peer at (" << p.x() << "," << p.y() << ")";
    const auto j = screenOf(sid);
    // The default is JSON null, which differs from an empty array, so a missing buttons field
    // fails as well as a button still held.
    EXPECT_EQ(j.value("buttons", nlohmann::json()), nlohmann::json::array())
        << "the release reached the peer: " << j.dump();
}

TEST_F(PointerLanding, ANewTabUnderARestingPointerLeavesThePeerPointerOfTheTabBehindAlone) {
    const QPoint at = viewOriginInWindow() + QPoint(120, 126);
    QTest::mouseMove(window(), at);
    settleFor(50);
    // Drops the move that placed the pointer, so whatever is logged for this session from here on
    // was caused by opening the new tab.
    velmora_sim_clear_operation_log();
    // The pointer has not crossed the picture's edge: the page simply went
    // behind the new one, so its peer's pointer stays where it was.
    ASSERT_EQ(open(b()), id_) << "the peer opens as a tab of the same window";
    ASSERT_NE(livePage(id_, b()), nullptr);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a late
    // move time to show up.
    settleFor(200);
    // page_ still refers to the first page, now behind the new tab, so only moves sent in its
    // session count.
    for (const QPoint &p : sentMoves(page_->sessionId()))
        ADD_FAILURE() << "the page behind moved its peer's pointer to (" << p.x() << "," << p.y() << ")";
}

} // namespace
} // namespace velmora::testing
