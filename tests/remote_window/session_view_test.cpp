// The session view: the picture by textures or image, the scroll frame, the
// painted remote cursor and the pointer's shape, through the real page and
// the stand-in's peers where the wiring matters.
#include "common/shared_state.h"
#include "common/widgets/gestures.h"
#include "desktop/session/cursor_paint.h"
#include "desktop/session/image_paint.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/remote_status_overlay.h"
#include "desktop/session/remote_view.h"
#include "desktop/session/scroll_frame.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/input_model.h"
#include "models/registry_tags.h"
#include "remote_window_fixture.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace velmora::testing {
namespace {

// ---------------------------------------------------------------- rules

TEST(SessionViewRules, FilterQualityOfTheFrameImage) {
    // The rows sit on either side of the steps: 1.0005 still counts as unscaled, 10 is the last
    // value tried that stays medium, and 10.5 is already high. Shrinking to 0.5 shares medium with
    // moderate enlargement.
    struct Case {
        double scale;
        FilterQuality quality;
    } cases[] = {{1, FilterQuality::none},
                 {1.0005, FilterQuality::none},
                 {0.5, FilterQuality::medium},
                 {10, FilterQuality::medium},
                 {10.5, FilterQuality::high}};
    for (const auto &c : cases) EXPECT_EQ(imageFilterQuality(c.scale), c.quality) << c.scale;
    // Textures choose their filter by the name of the view style, not by a scale, so the numeric
    // steps above do not apply to them.
    EXPECT_EQ(textureFilterQuality(QStringLiteral("original")), FilterQuality::none);
    EXPECT_EQ(textureFilterQuality(QStringLiteral("adaptive")), FilterQuality::low);
}

TEST(SessionViewRules, PointerShapeOverTheImage) {
    // The seven flags are filled in by position: pointer over the image, game mode capturing, game
    // cursor state, keyboard control, cursor drawn in the frames, relative mouse, peer moved its
    // cursor. Inserting or reordering a field of PointerShapeFacts would change what each row
    // means without a compile error. The last row fixes a precedence: without keyboard control the
    // forbidden sign wins over the game cursor's arrow.
    struct Case {
        const char *what;
        PointerShapeFacts facts;
        PointerShape shape;
    } cases[] = {
        {"pointer elsewhere", {false, false, false, true, false, false, false}, PointerShape::inherit},
        {"game mode captures", {true, true, false, true, false, false, false}, PointerShape::hidden},
        {"game cursor state", {true, false, true, true, false, false, false}, PointerShape::basicArrow},
        {"cursor in the frames", {true, false, false, true, true, false, false}, PointerShape::hidden},
        {"relative mouse", {true, false, false, true, false, true, false}, PointerShape::hidden},
        {"peer moved its cursor", {true, false, false, true, false, false, true}, PointerShape::hidden},
        {"keyboard control", {true, false, false, true, false, false, false}, PointerShape::remoteCursor},
        {"no keyboard control", {true, false, false, false, false, false, false}, PointerShape::forbidden},
        {"no keyboard, game cursor", {true, false, true, false, false, false, false}, PointerShape::forbidden},
    };
    for (const auto &c : cases) EXPECT_EQ(pointerShapeFor(c.facts), c.shape) << c.what;
}

TEST(SessionViewRules, DesktopCursorScale) {
    // With the zoom off the result is exactly 1 although the canvas scale is 0.6 and both display
    // factors are 2. With it on, 0.6 * 2 = 1.2, so the factor of 2 enters once, not twice.
    CursorScaleFacts mac;
    mac.platform = QStringLiteral("Mac OS");
    mac.viewStyle = QStringLiteral("adaptive");
    mac.scale = 0.6;
    mac.firstShownDisplayScale = 2;
    mac.devicePixelRatio = 2;
    EXPECT_EQ(desktopCursorScale(mac), 1) << "Mac OS, adaptive, zoom off: whatever the display scale";
    mac.zoomCursor = true;
    EXPECT_DOUBLE_EQ(desktopCursorScale(mac), 1.2) << "zoomed: the canvas scale times the display scale";

    // In the original style over all displays the scale of the display under the pointer divides
    // the cursor: 1 / 2 = 0.5 at a local ratio of 1, and back to 1 when the tracked display has
    // scale 1.
    CursorScaleFacts linux;
    linux.platform = QStringLiteral("Linux");
    linux.viewStyle = QStringLiteral("original");
    linux.allDisplays = true;
    linux.devicePixelRatio = 1;
    linux.trackedDisplayScale = 2;
    EXPECT_DOUBLE_EQ(desktopCursorScale(linux), 0.5);
    linux.trackedDisplayScale = 1;
    EXPECT_DOUBLE_EQ(desktopCursorScale(linux), 1);

    // Here the local device pixel ratio alone shrinks the cursor, 1 / 2 = 0.5; no tracked display
    // scale is set.
    CursorScaleFacts windows;
    windows.platform = QStringLiteral("Windows");
    windows.viewStyle = QStringLiteral("original");
    windows.devicePixelRatio = 2;
    EXPECT_DOUBLE_EQ(desktopCursorScale(windows), 0.5);
}

TEST(SessionViewRules, PaintedCursorPosition) {
    // The base facts put the cursor at (1020 - 1000, 310 - 300) = (20, 10) inside the displays.
    // Less the hot spot (4, 6) that leaves (16, 4), and the adaptive placement becomes 16 * 0.5 +
    // 40 = 48 and 4 * 0.5 + 20 = 22 in view pixels. The zoomed row is in image pixels instead, so
    // the canvas offset is divided by the scale: 16 + 40 / 0.5 = 96 and 4 + 20 / 0.5 = 44.
    CursorPaintFacts base;
    base.hotx = 4;
    base.hoty = 6;
    base.cursorX = 1020;
    base.cursorY = 310;
    base.displayOriginX = 1000;
    base.displayOriginY = 300;
    base.canvasX = 40;
    base.canvasY = 20;
    base.scale = 0.5;
    base.viewStyle = QStringLiteral("adaptive");
    base.displaysRect = QRectF(1000, 300, 1920, 1080);

    struct Case {
        const char *what;
        std::function<void(CursorPaintFacts &)> change;
        std::optional<CursorPlacement> expected;
    } cases[] = {
        {"adaptive: view pixels at scale 1", [](CursorPaintFacts &) {},
         CursorPlacement{(20 - 4) * 0.5 + 40, (10 - 6) * 0.5 + 20, 1}},
        {"zoomed: image pixels at the canvas scale", [](CursorPaintFacts &f) { f.zoomCursor = true; },
         CursorPlacement{20 - 4 + 80, 10 - 6 + 40, 0.5}},
        {"no image: the default cursor's centre as hot spot",
         [](CursorPaintFacts &f) {
             // The hot spot (4, 6) of the base facts must be ignored here: half of 32 replaces it
             // on both axes, which gives (42, 17).
             f.hasImage = false;
             f.defaultCursorSize = QSizeF(32, 32);
         },
         CursorPlacement{(20 - 16) * 0.5 + 40, (10 - 16) * 0.5 + 20, 1}},
        {"original with scroll bars: a negative offset follows the scroll percentage",
         [](CursorPaintFacts &f) {
             // The two axes take different paths. canvasX is negative, so its -300 is dropped for
             // 25 % of the displays' width: 16 - 1920 * 0.25 = -464. canvasY is positive and is
             // added as it stands: 4 + 10 = 14.
             f.viewStyle = QStringLiteral("original");
             f.scrollStyle = ScrollStyle::scrollbar;
             f.scale = 1;
             f.canvasX = -300;
             f.canvasY = 10;
             f.scrollX = 0.25;
         },
         CursorPlacement{20 - 4 - 1920 * 0.25, 10 - 6 + 10, 1}},
        {"original with scroll bars and no displays rectangle: nothing",
         [](CursorPaintFacts &f) {
             // canvasX keeps its positive 40 from the base facts, so the missing rectangle alone
             // is enough to give no placement, even where no scroll percentage would be needed.
             f.viewStyle = QStringLiteral("original");
             f.scrollStyle = ScrollStyle::scrollbar;
             f.displaysRect.reset();
         },
         std::nullopt},
    };
    for (const auto &c : cases) {
        // Each row changes a fresh copy of the base facts, so one row's settings cannot leak into
        // the next.
        CursorPaintFacts f = base;
        c.change(f);
        const auto got = cursorPaintPlacement(f);
        // Presence is asserted before the values are read: past this check either both sides hold
        // a placement or neither does, and the latter case ends the round.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->x, c.expected->x) << c.what;
        EXPECT_DOUBLE_EQ(got->y, c.expected->y) << c.what;
        EXPECT_DOUBLE_EQ(got->scale, c.expected->scale) << c.what;
    }
}

// ---------------------------------------------------------------- scroll frame

// The bars as they are drawn over the picture: a 12 px thumb 4 px off the
// view's edge, grey, darker under the pointer, absent until a scroll.
TEST(ScrollFrameView, TheBarsThumbShowsWhereAndHowTheLookSays) {
    // Locals are destroyed in reverse order, so the picture goes before the frame that shows it,
    // and the frame before the two controllers it was built on. Keep the declarations in this
    // order.
    ScrollController h, v;
    ScrollFrame frame(h, v);
    frame.resize(400, 300);
    QWidget picture;
    // A plain child widget does not fill its own background. The opaque white gives the thumb's
    // colours a known ground to be read against.
    picture.setAutoFillBackground(true);
    QPalette white = picture.palette();
    white.setColor(QPalette::Window, Qt::white);
    picture.setPalette(white);
    frame.setPicture(&picture, QSize(400, 300), QSize(1000, 900));
    frame.show();
    // grab() renders the frame anew on each call, so a sample reflects the bar's present state.
    // The mask drops the alpha byte, which lets the colours be compared as plain 0xRRGGBB values.
    auto at = [&](QPoint p) { return frame.grab().toImage().pixelColor(p).rgb() & 0xFFFFFF; };
    // Across the horizontal bar's thumb , from the view's bottom edge up.
    auto across = [&](int fromBottom) { return at(QPoint(60, 300 - 1 - fromBottom)); };
    EXPECT_EQ(across(8), 0xFFFFFFu) << "no thumb before a scroll";

    // Starting from 0, a scroll of one pixel is enough to bring the thumb up while leaving it near
    // the left end, where the sampled column x = 60 still crosses it.
    frame.horizontalBar()->setValue(0);
    frame.scrollTo(Qt::Horizontal, 1);
    ASSERT_TRUE(frame.horizontalBar()->showing());
    // A 12 px thumb that starts 4 px above the edge covers the distances 4 to 15. The pairs 3 and
    // 5, then 15 and 17, therefore straddle its two borders, and 10 is its middle.
    struct Case {
        int fromBottom;
        QRgb colour;
    } rest[] = {{1, 0xFFFFFF}, {3, 0xFFFFFF}, {5, 0x9E9E9E}, {10, 0x9E9E9E}, {15, 0x9E9E9E}, {17, 0xFFFFFF}};
    for (const Case &c : rest) EXPECT_EQ(across(c.fromBottom), c.colour) << c.fromBottom << " px above the edge";

    // The hover is played with hand-made enter and leave events, so the result does not depend on
    // where the machine's real pointer happens to be.
    QEnterEvent enter(QPointF(60, 10), QPointF(60, 10), frame.horizontalBar()->mapToGlobal(QPointF(60, 10)));
    QApplication::sendEvent(frame.horizontalBar(), &enter);
    EXPECT_EQ(across(10), 0x616161u) << "under the pointer";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(frame.horizontalBar(), &leave);
    EXPECT_EQ(across(10), 0x9E9E9Eu);
}

// One frame is taken through three pictures in turn: overflow in width, overflow both ways, and no
// overflow. Each setPicture must undo what the previous layout left behind, such as attached
// controllers, bar depth and offsets.
TEST(ScrollFrameView, WiderThanTheViewButNotHigherThenBothDirections) {
    ScrollController h, v;
    ScrollFrame frame(h, v);
    frame.resize(400, 300);
    QWidget picture;
    // The height of 201 leaves an odd remainder of 99, so that the halving has something to
    // truncate. A spacer of 49.5 would put the picture between pixels.
    frame.setPicture(&picture, QSize(400, 300), QSize(1000, 201));
    frame.show();
    EXPECT_TRUE(frame.scrollsHorizontally());
    EXPECT_FALSE(frame.scrollsVertically());
    EXPECT_EQ(frame.spacer(), QPoint(0, 49)) << "centred by whole pixels: (300 - 201) / 2 truncated";
    EXPECT_EQ(picture.geometry(), QRect(0, 49, 1000, 201));
    EXPECT_TRUE(frame.horizontalBar()->isVisible());
    EXPECT_FALSE(frame.verticalBar()->isVisible());
    // With a single scroll view the horizontal bar belongs to the outermost level, 0. It moves to
    // 1 below, once the vertical view encloses it.
    EXPECT_EQ(frame.horizontalBar()->depth(), 0);
    EXPECT_EQ(frame.horizontalBar()->height(), FrameScrollBar::kBand);
    EXPECT_TRUE(h.attached());
    EXPECT_FALSE(v.attached());
    // The extent is what does not fit: 1000 - 400 = 600.
    EXPECT_DOUBLE_EQ(h.maxScrollExtent(), 600);

    // The bar moves the picture and the controller; the wheel does not
    // while the pointer is over the image.
    int notified = 0;
    // One change of the bar's value must produce one notification, although it moves the picture,
    // the controller and the bar together.
    frame.onScrollNotification = [&](int) { ++notified; };
    frame.horizontalBar()->setValue(150);
    EXPECT_EQ(picture.geometry().left(), -150);
    EXPECT_DOUBLE_EQ(h.pixels(), 150);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(frame.horizontalBar()->showing());
    // This is one notch of a plain vertical wheel without modifiers. Since the picture overflows
    // in width only, the notch has to move the x offset once wheel scrolling is allowed.
    QWheelEvent wheel(QPointF(100, 100), frame.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&frame, &wheel);
    EXPECT_EQ(frame.offset().x(), 150);
    // The same event is sent again with only this switch changed, so the difference in offset is
    // down to the switch.
    frame.setWheelScrolls(true);
    QApplication::sendEvent(&frame, &wheel);
    EXPECT_GT(frame.offset().x(), 150) << "away from the image the wheel scrolls";

    // Both directions: the horizontal view lies inside the vertical one.
    frame.setPicture(&picture, QSize(400, 300), QSize(1000, 900));
    // The frame is reused without being rebuilt: going from one direction to two has to nest the
    // existing horizontal view and clear the old 49 px spacer, since 900 exceeds 300.
    EXPECT_TRUE(frame.scrollsVertically());
    EXPECT_EQ(frame.horizontalBar()->depth(), 1);
    EXPECT_EQ(frame.verticalBar()->depth(), 0);
    EXPECT_EQ(frame.spacer(), QPoint(0, 0));
    // The horizontal bar is still showing from the scroll above. It is put away by hand, so that
    // its later state tells whether the vertical scroll brought it back.
    frame.horizontalBar()->setShowing(false);
    frame.verticalBar()->setValue(100);
    EXPECT_TRUE(frame.verticalBar()->showing());
    EXPECT_FALSE(frame.horizontalBar()->showing()) << "a vertical scroll is not the horizontal bar's";
    EXPECT_EQ(picture.geometry().top(), -100);

    // Fits both ways: no scroll view at all.
    frame.setPicture(&picture, QSize(400, 300), QSize(200, 100));
    // A picture that fits must also let go of both controllers, so that nothing keeps scrolling a
    // view that is gone. The remaining space is halved on each side: (400 - 200) / 2 and (300 -
    // 100) / 2 are both 100.
    EXPECT_FALSE(frame.scrollsHorizontally() || frame.scrollsVertically());
    EXPECT_FALSE(h.attached() || v.attached());
    EXPECT_EQ(picture.geometry(), QRect(100, 100, 200, 100));
}

// The texture is created and placed but never given a frame, so its id is valid while there is
// nothing to draw. Black has to come out of this state as well as out of an empty view.
TEST(ImagePaintSurface, ATextureWithoutAFrameAndAnEmptyViewPaintNothing) {
    PixelbufferTextureHub hub;
    TextureControl control;
    auto id = await(hub.create(7));
    ASSERT_TRUE(id.value);
    control.setRgbaTextureId(*id.value);
    ImageModel image(PictureBundleRef{});
    CanvasModel canvas(PictureBundleRef{});
    SessionImageView view(image, canvas);
    view.resize(40, 20);
    view.showTextures({TexturePlacement{QPointer<TextureControl>(&control), QRectF(0, 0, 40, 20), 1}}, hub,
                      FilterQuality::low);
    // In RGB32 a pixel reads back with full alpha, which makes the exact comparison with qRgb
    // possible.
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(20, 10), qRgb(0, 0, 0)) << "no frame yet: nothing of another display";
    // The view lets go of its placement before the texture is closed below, and the close is
    // awaited while the hub still exists.
    view.showNothing();
    EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(5, 5), qRgb(0, 0, 0));
    await(hub.close(7));
}

// ---------------------------------------------------------------- real pages

class SessionView : public RemoteWindowTest {
protected:
    // Opens the peer and waits until its first picture ended the wait.
    RemotePage *openLive(const QString &peer) {
        // The tab host and the page are looked up again in each round, as neither need exist right
        // after opening. Both conditions matter: the peer's information has arrived and the wait
        // for an image is over. Null comes back when no page turned up, so callers assert on the
        // pointer before using it.
        const int id = open(peer);
        RemotePage *page = nullptr;
        settleUntil([&] {
            auto *host = tabHost(id);
            page = host ? host->pageOf(peer) : nullptr;
            return page && page->ffi().ffiModel().pi.infoReceived && !page->ffi().ffiModel().waitingForImage();
        });
        return page;
    }
    // A new 800 x 500 peer, opened at 200 % with scroll bars.
    RemotePage *openScrolledAtTwiceTheSize(const QString &peer) {
        // The options are stored before the peer is opened, so that the page starts out with them.
        // The custom style takes its factor from the separate percentage option; 200 makes the
        // picture 1600 x 1000, which is meant to overflow the window both ways.
        addSimPeer(
            simPeer(peer.toStdString(), {{"displays", {{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 500}}}}}));
        await(core().mainSetPeerOption(peer, QStringLiteral("view_style"), QStringLiteral("custom")));
        await(core().mainSetPeerOption(peer, QStringLiteral("scroll_style"), QStringLiteral("scrollbar")));
        await(core().mainSetPeerOption(peer, QStringLiteral("ui:custom_scale_percent"), QStringLiteral("200")));
        return openLive(peer);
    }
    // The logged call serves as a counter for runs of the first-frame callbacks. The log can hold
    // entries from before, so callers compare with a count taken at their start rather than with
    // zero.
    static int firstFrameRuns() { return int(loggedCalls("session_get_is_recording").size()); }
    // The pointer comes over the picture at a point of the region.
    static void enter(QWidget *region, QPointF at) {
        // The enter event is followed by a move at the same point, as with a real pointer. Both go
        // straight to the region, so no window has to be hit and the machine's pointer stays out
        // of it.
        QEnterEvent e(at, at, region->mapToGlobal(at));
        QApplication::sendEvent(region, &e);
        QMouseEvent move(QEvent::MouseMove, at, region->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(region, &move);
    }
};

TEST_F(SessionView, FirstFrameCallbacksRunOnceAfterEveryWait) {
    boxEdition(); // the boxes' own retries, a second apart
    // Taken before the page opens, or the first run could already be in the count.
    const int before = firstFrameRuns();
    RemotePage *page = openLive(a());
    ASSERT_NE(page, nullptr);
    // Time for further frames to arrive: a callback wired to each frame would push the count past
    // one here.
    settleFor(400);
    EXPECT_EQ(firstFrameRuns(), before + 1) << "once for the start, not once per frame";

    // A reconnect waits for a picture again: the drop's box retries by itself.
    const QUuid sid = page->sessionId();
    // Each further wait is checked in two steps: first until the count has grown by one, then a
    // pause in which a late second run would show. Waiting for the number alone would miss a
    // duplicate that comes afterwards.
    ASSERT_TRUE(velmora_sim_peer_disconnect(sid.toString(QUuid::WithoutBraces).toUtf8().constData()));
    ASSERT_TRUE(settleUntil([&] { return firstFrameRuns() == before + 2; }));
    settleFor(300);
    EXPECT_EQ(firstFrameRuns(), before + 2);

    // So does a restart of the remote device, once it is back (the restart
    // wait reconnects).
    await(core().sessionRestartRemoteDevice(sid));
    // The session id from before the restart stays in use, and the page pointer too: the reconnect
    // happens inside the same page.
    ASSERT_TRUE(settleUntil([&] { return firstFrameRuns() == before + 3; }));
    settleFor(300);
    EXPECT_EQ(firstFrameRuns(), before + 3);
    EXPECT_FALSE(page->ffi().ffiModel().waitingForImage());
}

TEST_F(SessionView, AllDisplaysStandSideBySideThroughTheirTextures) {
    const QString peer = QStringLiteral("sv-all-") + a();
    // The value -1 for the current display stands for all displays at once. The second starts at x
    // = 160, where the first ends, so together they make a picture of 280 x 100.
    addSimPeer(simPeer(peer.toStdString(), {{"current_display", -1},
                                            {"displays",
                                             {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}},
                                              {{"x", 160}, {"y", 0}, {"width", 120}, {"height", 100}}}}}));
    RemotePage *page = openLive(peer);
    ASSERT_NE(page, nullptr);
    ImagePaint *paint = page->remoteView()->imagePaint();
    ASSERT_TRUE(paint->textureRendering());
    PixelbufferTextureHub &hub = page->ffi().pixelbufferTextures();
    // Two placements are not enough: a texture without a frame paints black, and the comparison of
    // pixels below would then fail for the wrong reason.
    ASSERT_TRUE(settleUntil([&] {
        if (paint->texturePlacements().size() != 2) return false;
        for (const auto &p : paint->texturePlacements())
            if (!p.control || hub.frame(p.control->textureId()).isNull()) return false;
        return true;
    }));
    const auto &placements = paint->texturePlacements();
    const CanvasModel &c = *page->ffi().canvasModel();
    // The distance on screen is the first display's width times the canvas scale. The canvas's own
    // offset cancels out in the subtraction.
    EXPECT_DOUBLE_EQ(placements[1].rect.left() - placements[0].rect.left(), 160 * c.scale()) << "side by side";
    EXPECT_DOUBLE_EQ(placements[0].rect.top(), placements[1].rect.top());
    EXPECT_TRUE(page->ffi().textureModel()->pixelbufferTextures().count(1));

    // Each display's frame shows at its rectangle.
    const QImage shown = page->imageView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const auto &p : placements) {
        const QImage frame = hub.frame(p.control->textureId()).convertToFormat(QImage::Format_RGB32);
        // The loops take 4 rows by 10 columns, 40 points for each display. At least 36 must match,
        // which leaves room for the moving bar to cover a few.
        int tried = 0, same = 0;
        // The lower quarter is the grey ramp, which the moving bar rarely crosses.
        for (double fy = 0.8; fy < 0.97; fy += 0.05)
            for (double fx = 0.05; fx < 0.96; fx += 0.1) {
                // One fraction of the width and height addresses the same spot in both images,
                // whatever the scale between the shown rectangle and the frame.
                const QPoint at(int(p.rect.left() + fx * p.rect.width()), int(p.rect.top() + fy * p.rect.height()));
                const QPoint src(int(fx * frame.width()), int(fy * frame.height()));
                ++tried;
                // Brightness is compared with a tolerance of 12 levels, because scaling and
                // filtering blend neighbouring pixels of the ramp.
                const QRgb a = shown.pixel(at), b = frame.pixel(src);
                if (std::abs(qGray(a) - qGray(b)) <= 12) ++same;
            }
        EXPECT_GE(same, tried * 9 / 10) << "display at " << p.rect.left();
    }

    // Back to one display: the other display's textures go.
    RegistryTags tags(page->ffi().instance().registry());
    auto &current = tags.get<CurrentDisplayState::Observable>(CurrentDisplayState::tag(peer));
    // The model's plain field is written before the observable is set, so whatever reacts to set()
    // already finds display 0. The checks follow without settling, so the textures have to be
    // dropped within that call.
    page->ffi().ffiModel().pi.currentDisplay = 0;
    current.set(0);
    EXPECT_FALSE(page->ffi().textureModel()->pixelbufferTextures().count(1));
    EXPECT_TRUE(page->ffi().textureModel()->pixelbufferTextures().count(0));
}

TEST_F(SessionView, ALinuxPointerTakesTheScaleOfTheDisplayUnderIt) {
    const QString peer = QStringLiteral("sv-linux-") + a();
    // The first display is 200 pixels wide at scale 2, thus 100 wide in logical size. That is why
    // the second one begins at x = 100 and the two do not overlap on screen.
    addSimPeer(simPeer(peer.toStdString(), {{"platform", "Linux"},
                                            {"current_display", -1},
                                            {"displays",
                                             {{{"x", 0}, {"y", 0}, {"width", 200}, {"height", 120}, {"scale", 2}},
                                              {{"x", 100}, {"y", 0}, {"width", 100}, {"height", 60}}}}}));
    RemotePage *page = openLive(peer);
    ASSERT_NE(page, nullptr);
    ImagePaint *paint = page->remoteView()->imagePaint();
    ASSERT_TRUE(settleUntil([&] { return paint->texturePlacements().size() == 2; }));
    // A copy, not a reference: the rectangles aimed at stay the same even if hovering makes the
    // paint rebuild its list.
    const auto placements = paint->texturePlacements();
    EXPECT_DOUBLE_EQ(placements[0].displayScale, 2);
    const double scale = page->ffi().canvasModel()->scale();
    EXPECT_DOUBLE_EQ(placements[0].rect.width(), 200 * scale / 2) << "the scale-2 display at its logical size";
    RawPointerMouseRegion *region = page->pointerRegion();
    const double dpr = region->devicePixelRatioF();
    // The placements' rectangles are used directly as points of the region, which relies on the
    // region covering the same area as the view.
    auto hover = [&](QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, region->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(region, &move);
    };
    hover(placements[0].rect.center());
    EXPECT_DOUBLE_EQ(paint->trackedDisplayScale(), 2);
    // Both divisors apply, the tracked display's scale and the local ratio: at a ratio of 1 this
    // is 0.5 over the first display and 1 over the second.
    EXPECT_DOUBLE_EQ(paint->cursorScale(), 1 / 2.0 / dpr);
    hover(placements[1].rect.center());
    EXPECT_DOUBLE_EQ(paint->trackedDisplayScale(), 1);
    EXPECT_DOUBLE_EQ(paint->cursorScale(), 1 / dpr);
}

TEST_F(SessionView, AMacPointerKeepsItsSizeUnlessTheCursorIsZoomed) {
    const QString peer = QStringLiteral("sv-mac-") + a();
    addSimPeer(simPeer(
        peer.toStdString(),
        {{"platform", "Mac OS"}, {"displays", {{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 240}, {"scale", 2}}}}}));
    // The style is fixed before opening, because the rule that keeps the cursor at scale 1 is the
    // one for the adaptive view.
    await(core().mainSetPeerOption(peer, QStringLiteral("view_style"), QStringLiteral("adaptive")));
    RemotePage *page = openLive(peer);
    ASSERT_NE(page, nullptr);
    RawPointerMouseRegion *region = page->pointerRegion();
    enter(region, region->rect().center());
    // The pointer's shape depends on the page knowing that the pointer is over the image, and the
    // peer's cursor arrives on its own time. Both are awaited before any size is read.
    ASSERT_TRUE(settleUntil([&] { return page->cursorOverImage(); }));
    ImagePaint *paint = page->remoteView()->imagePaint();
    CursorModel &cursors = *page->ffi().cursorModel();
    ASSERT_TRUE(settleUntil([&] { return cursors.currentData() != nullptr; })) << "the peer's cursor shape";
    ASSERT_EQ(paint->pointerShape(), PointerShape::remoteCursor);
    // Kept as a number, so that the comparisons below do not depend on the cursor data staying
    // alive.
    const int nativeWidth = cursors.currentData()->width;
    // What the local pointer shows: the registered image at the cursor scale.
    auto pointerWidth = [&] { return region->cursor().pixmap().width(); };
    EXPECT_EQ(paint->cursorScale(), 1) << "adaptive, zoom off: whatever the display scale";
    EXPECT_EQ(pointerWidth(), nativeWidth);

    // Zoomed: the canvas scale times the display's scale.
    RegistryTags tags(page->ffi().instance().registry());
    // Setting the observable must take effect at once: the scale and the registered pointer are
    // read right after it, with no settling in between.
    tags.get<PeerBoolOption::Observable>(PeerBoolOption::tag(peer)).set(true);
    const double canvasScale = page->ffi().canvasModel()->scale();
    EXPECT_DOUBLE_EQ(paint->cursorScale(), canvasScale * 2);
    // A pointer image has whole pixels, so the scaled width is rounded up: a width of 24 at a
    // scale of 1.3 would give 31.2 and be registered as 32.
    EXPECT_EQ(pointerWidth(), int(std::ceil(nativeWidth * paint->cursorScale())));
}

TEST_F(SessionView, TheLaidOutViewSizeReachesTheInputModel) {
    RemotePage *page = openLive(a());
    ASSERT_NE(page, nullptr);
    InputModel &input = page->ffi().inputModel();
    RemoteView *view = page->remoteView();
    // Without the second condition two empty sizes would count as a match before the first layout
    // has taken place.
    ASSERT_TRUE(settleUntil([&] { return input.imageViewSize() == view->size() && !view->size().isEmpty(); }));
    QWidget *window = page->window();
    window->resize(window->size() + QSize(120, 80));
    ASSERT_TRUE(settleUntil([&] { return input.imageViewSize() == view->size(); }));
    EXPECT_EQ(input.imageViewSize().width(), view->width());

    // A relative mouse mode installed later still learns where the centre is.
    struct Modes : InputModeHooks {
        QSize size;
        void relativeUpdateImageViewSize(QSize s) override { size = s; }
    } modes;
    input.setModeHooks(&modes);
    EXPECT_EQ(modes.size, view->size());
    // The window changes by a different amount than before, so the size delivered now cannot be
    // mistaken for the one handed over on installing.
    window->resize(window->size() - QSize(60, 40));
    ASSERT_TRUE(settleUntil([&] { return modes.size == view->size(); }));
    // The hooks live on this function's stack while the input model belongs to the page, so the
    // pointer is taken back before they go out of scope.
    input.setModeHooks(nullptr);
}

TEST_F(SessionView, APeerMovedCursorIsPaintedAndHidesTheLocalPointer) {
    await(core().mainSetPeerOption(a(), QStringLiteral("show-remote-cursor"), QStringLiteral("Y")));
    RemotePage *page = openLive(a());
    ASSERT_NE(page, nullptr);
    RawPointerMouseRegion *region = page->pointerRegion();
    // The starting state is established first: the pointer is over the image and shows the peer's
    // shape, and nothing is painted. Otherwise the switch to a painted cursor further down would
    // prove little.
    enter(region, region->rect().center());
    ASSERT_TRUE(settleUntil([&] { return page->cursorOverImage(); }));
    ImagePaint *paint = page->remoteView()->imagePaint();
    EXPECT_EQ(paint->pointerShape(), PointerShape::remoteCursor);
    EXPECT_NE(region->cursor().shape(), Qt::BlankCursor);
    EXPECT_FALSE(page->remoteView()->cursorPaint()->isVisible());

    settleFor(500); // the local pointer's last effects settle before the peer moves its own
    const QString sid = page->sessionId().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(velmora_sim_remote_pointer(sid.toUtf8().constData(), 40, 30));
    RegistryTags states(page->ffi().instance().registry());
    // These references serve the failure message: they tell whether the peer's move was not
    // noticed or the option was not in force.
    auto &moved = states.get<RemoteCursorMovedState::Observable>(RemoteCursorMovedState::tag(a()));
    auto &showRemote = states.get<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(a()));
    ASSERT_TRUE(settleUntil([&] { return page->remoteView()->cursorPaint()->isVisible(); }))
        << "moved " << moved() << " show " << showRemote();
    EXPECT_EQ(paint->pointerShape(), PointerShape::hidden);
    EXPECT_EQ(region->cursor().shape(), Qt::BlankCursor) << "the local pointer stays hidden meanwhile";
    // The placement is in image pixels and the canvas offset in view pixels, hence the division by
    // the scale. A tolerance is used because of that division.
    const auto at = page->remoteView()->cursorPaint()->placement();
    ASSERT_TRUE(at.has_value());
    const CanvasModel &c = *page->ffi().canvasModel();
    EXPECT_NEAR(at->x, 40 + c.x() / c.scale(), 1e-6) << "original view: image pixels, hot spot at the arrow's tip";

    // Keyboard control withdrawn: the forbidden sign.
    RegistryTags tags(page->ffi().instance().registry());
    // The moved flag goes first, since it brings on the hidden shape. With it cleared, the lost
    // keyboard control is left to decide the result.
    tags.get<RemoteCursorMovedState::Observable>(RemoteCursorMovedState::tag(a())).set(false);
    tags.get<KeyboardEnabledState::Observable>(KeyboardEnabledState::tag(a())).set(false);
    EXPECT_EQ(paint->pointerShape(), PointerShape::forbidden);
    // The sign is a picture, not one of Qt's built-in shapes, and Qt reports a pointer made from a
    // pixmap as BitmapCursor.
    EXPECT_EQ(region->cursor().shape(), Qt::BitmapCursor);
}

TEST_F(SessionView, ScrollBarsAtTwiceTheSizeAndTheWheelReachesThePeer) {
    RemotePage *page = openScrolledAtTwiceTheSize(QStringLiteral("sv-big-") + a());
    ASSERT_NE(page, nullptr);
    ImagePaint *paint = page->remoteView()->imagePaint();
    ScrollFrame *frame = paint->scrollFrame();
    // The bars exist only after the picture has been laid out at its doubled size, so the geometry
    // taken below as the reference must wait for this.
    ASSERT_TRUE(settleUntil([&] { return frame->isVisible() && frame->scrollsHorizontally(); }));
    EXPECT_TRUE(frame->scrollsVertically());
    // What the frame scrolls: the touch region with the pointer region in it.
    QWidget *placed = page->gestureRegion();
    const QRect before = placed->geometry();

    // The wheel over the picture goes to the peer; the picture stays.
    RawPointerMouseRegion *region = page->pointerRegion();
    enter(region, QPointF(100, 100));
    ASSERT_TRUE(settleUntil([&] { return page->cursorOverImage(); }));
    enter(region, QPointF(700, 400));
    // The pause also lets the moves go out before the log is cleared, so that none of them is
    // taken for what the wheel sends.
    settleFor(100);
    EXPECT_EQ(placed->geometry(), before) << "the pointer's moves do not scroll the picture";
    // The log keeps only its newest entries, and the frames fill it: what
    // the wheel sends is looked for in a log cleared just before.
    velmora_sim_clear_operation_log();
    QWheelEvent wheel(QPointF(100, 100), region->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The wheel is delivered to the region inside the scroll frame. If the region left it
    // unhandled, Qt would offer it to the parents and the frame could scroll, which the unchanged
    // geometry rules out.
    QApplication::sendEvent(region, &wheel);
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_send_mouse").empty(); }));
    EXPECT_EQ(placed->geometry(), before);

    // Dragging the horizontal bar moves the picture and the canvas's percentage.
    FrameScrollBar *bar = frame->horizontalBar();
    // Grip and distance are fractions of the bar, so the drag works at whatever width the window
    // gives it: pressed a tenth of the way in, pulled a third of the width to the right.
    const QPoint grip(bar->width() / 10, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, grip + QPoint(bar->width() / 3, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(bar->width() / 3, 0));
    // Pulling the bar to the right moves the picture to the left. The canvas keeps its own scroll
    // percentage, and it has to follow, since the cursor's placement is computed from it.
    EXPECT_LT(placed->geometry().left(), before.left());
    EXPECT_GT(page->ffi().canvasModel()->scrollX(), 0);
}

TEST_F(SessionView, AMoveLandsUnderThePointerInTheScrolledPictureWhateverItsScenePosition) {
    RemotePage *page = openScrolledAtTwiceTheSize(QStringLiteral("sv-land-") + a());
    ASSERT_NE(page, nullptr);
    ScrollFrame *frame = page->remoteView()->imagePaint()->scrollFrame();
    ASSERT_TRUE(settleUntil([&] { return frame->isVisible() && frame->scrollsHorizontally(); }));
    // Offsets other than zero make the two coordinate systems differ. With 300 scrolled away,
    // region point 700 lies at 400 in the view; halving the latter would send 200 to the peer
    // instead of 350.
    frame->scrollTo(Qt::Horizontal, 300);
    frame->scrollTo(Qt::Vertical, 120);
    RawPointerMouseRegion *region = page->pointerRegion();
    enter(region, QPointF(400, 200));
    ASSERT_TRUE(settleUntil([&] { return page->cursorOverImage(); }));
    const QString sid = page->sessionId().toString(QUuid::WithoutBraces);
    // The log is searched from the newest entry back. An entry counts as a move when its message
    // has an empty type and an x; a message that does not parse becomes a discarded value, not an
    // exception, and is passed over. The coordinates are sent as strings, hence the conversion.
    auto lastMove = [&]() -> std::optional<QPoint> {
        const auto calls = loggedCalls("session_send_mouse");
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            auto m = nlohmann::json::parse(it->value("msg", "{}"), nullptr, false);
            if (m.is_object() && m.value("type", "-") == "" && m.contains("x"))
                return QPoint(std::stoi(m["x"].get<std::string>()), std::stoi(m["y"].get<std::string>()));
        }
        return std::nullopt;
    };
    // The region holds the whole picture at twice the size: the peer point
    // is half the region point. The move Qt sends on entering after the
    // scroll bar's grab carries no scene position (-1, -1).
    struct Case {
        const char *what;
        QPointF at;
        std::optional<QPointF> scene;
    } cases[] = {{"an ordinary move", QPointF(700, 420), std::nullopt},
                 {"a move without a scene position", QPointF(900, 500), QPointF(-1, -1)},
                 {"a move with a stale scene position", QPointF(820, 460), QPointF(10, 10)}};
    for (const auto &c : cases) {
        const QPointF scene = c.scene.value_or(region->mapTo(region->window(), c.at));
        QMouseEvent move(QEvent::MouseMove, c.at, scene, region->mapToGlobal(c.at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(region, &move);
        // The expected points are (350, 210), (450, 250) and (410, 230). They differ from row to
        // row, so a move left in the log by an earlier row cannot satisfy a later one.
        ASSERT_TRUE(settleUntil([&] { return lastMove() == QPoint(int(c.at.x() / 2), int(c.at.y() / 2)); }))
            << c.what << ": the peer got " << (lastMove() ? lastMove()->x() : -1) << ","
            << (lastMove() ? lastMove()->y() : -1);
    }
}

TEST_F(SessionView, TheQualityCardTakesClicksTheEmptyOverlayDoesNot) {
    await(core().mainSetPeerOption(a(), QStringLiteral("show-quality-monitor"), QStringLiteral("Y")));
    RemotePage *page = openLive(a());
    ASSERT_NE(page, nullptr);
    RemoteStatusOverlay *overlay = page->statusOverlay();
    QWidget *body = page->viewArea();
    // Laid out for the window's size: the card inside the view, the picture over all of it.
    ASSERT_TRUE(settleUntil([&] {
        // childAt passes over hidden children and those transparent to the mouse. The hits below
        // mean something only once the card is in place and the region is full size and takes the
        // pointer.
        return overlay->scrollArea()->isVisible() && body->rect().contains(overlay->scrollArea()->geometry()) &&
               page->pointerRegion()->size() == body->size() &&
               !page->pointerRegion()->testAttribute(Qt::WA_TransparentForMouseEvents) &&
               page->remoteView()->imagePaint()->isVisible();
    }));
    const QRect card = overlay->scrollArea()->geometry();
    // A point near the left edge, half way down, stands for the part of the overlay that holds
    // nothing.
    QWidget *empty = body->childAt(QPoint(20, body->height() / 2));
    EXPECT_EQ(empty, page->pointerRegion()) << "the empty part of the overlay lets the pointer through: "
                                            << (empty ? empty->metaObject()->className() : "");
    EXPECT_EQ(body->childAt(card.center())->window(), page->window());
    EXPECT_NE(body->childAt(card.center()), page->pointerRegion()) << "the card takes the pointer";

    auto *details = overlay->monitor()->findChild<QToolButton *>(QStringLiteral("networkDetails"));
    ASSERT_NE(details, nullptr);
    velmora_sim_clear_operation_log(); // the log keeps only its newest entries
    // Through the window, as a real click finds its widget.
    QWindow *window = page->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // Events sent to a QWindow are in window coordinates, so the button's centre is mapped up to
    // the top-level widget first.
    const QPoint at = details->mapTo(page->window(), details->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
    settleFor(100);
    EXPECT_TRUE(overlay->monitor()->networkDetailsExpanded());
    for (const auto &sent : loggedCalls("session_send_mouse"))
        EXPECT_EQ(sent.dump().find("\"down\""), std::string::npos);
}

TEST_F(SessionView, AClickOnNetworkDetailsHoldsWhileNewFiguresArrive) {
    await(core().mainSetPeerOption(a(), QStringLiteral("show-quality-monitor"), QStringLiteral("Y")));
    RemotePage *page = openLive(a());
    ASSERT_NE(page, nullptr);
    RemoteStatusOverlay *overlay = page->statusOverlay();
    ASSERT_TRUE(settleUntil([&] {
        // The button is searched for by name in each round: the lookup gives null until the card
        // has been built.
        auto *d = overlay->monitor()->findChild<QToolButton *>(QStringLiteral("networkDetails"));
        return d && d->isVisible() && overlay->scrollArea()->isVisible();
    }));
    QWindow *window = page->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    auto *details = overlay->monitor()->findChild<QToolButton *>(QStringLiteral("networkDetails"));
    // One window point serves both clicks. The button therefore has to stay where it is while the
    // details open beneath the same pointer and new figures come in.
    const QPoint at = details->mapTo(page->window(), details->rect().center());
    // The peer's figures come every second, also between press and release
    // of an unhurried click.
    int updates = 0;
    QObject::connect(&page->ffi().qualityMonitorModel(), &QualityMonitorModel::changed, overlay, [&] { ++updates; });
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    // The release waits for a real update in between. If the card rebuilt its button for new
    // figures, the press would be lost with the old widget and no click would follow.
    ASSERT_TRUE(settleUntil([&] { return updates >= 1; }, 3000));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    settleFor(100);
    EXPECT_TRUE(overlay->monitor()->networkDetailsExpanded());
    EXPECT_TRUE(overlay->monitor()->lines().join("\n").contains("Relay endpoint"));

    // And closes again the same way, the figures still current.
    const int seen = updates;
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    // Counting from the value noted before the press ensures that the update falls within this
    // second click as well, not in the time before it.
    ASSERT_TRUE(settleUntil([&] { return updates > seen; }, 3000));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    settleFor(100);
    EXPECT_FALSE(overlay->monitor()->networkDetailsExpanded());
    EXPECT_TRUE(overlay->monitor()->lines().join("\n").contains("Latency: 12 ms"));
}

// ---------------------------------------------------------------- live frames

// The identity of an image's pixel memory: a reused buffer keeps both, a
// new allocation gets a new data serial even where the allocator hands the
// same address out again.
std::pair<const uchar *, qint64> bufferOf(const QImage &img) { return {img.constBits(), img.cacheKey() >> 32}; }

// A copy of the core's frame that is out for the display, of the image's
// size; null when none is out.
QImage coreFrame(const QUuid &sid, int display, QSize size) {
    // The core's pointer is borrowed and carries no size, so the caller's size must be that of the
    // display's frame. Rows are read as tightly packed, four bytes to a pixel.
    const uint8_t *core = session_get_rgba(sid.toString(QUuid::WithoutBraces).toUtf8().constData(), size_t(display));
    if (!core || size.isEmpty()) return {};
    // A QImage built on foreign memory only wraps it. copy() gives the result pixels of its own,
    // which stay valid after the core takes its frame back.
    return QImage(core, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32).copy();
}

// Whether the image holds exactly the core's frame that is out for the display.
bool sameAsCoreFrame(const QImage &img, const QUuid &sid, int display) {
    // The image's own size describes the core's frame, so an empty image gives false and not a
    // match of nothing with nothing.
    const QImage core = coreFrame(sid, display, img.size());
    if (core.isNull()) return false;
    // Whole rows are compared byte by byte, including the fourth byte that RGB32 does not use for
    // colour: the copy has to be literal.
    const size_t row = size_t(img.width()) * 4;
    for (int y = 0; y < img.height(); ++y)
        if (std::memcmp(img.constScanLine(y), core.constScanLine(y), row) != 0) return false;
    return true;
}

TEST_F(SessionView, ALiveSessionCopiesItsFramesIntoTheSameFewBuffers) {
    // The two displays adjoin at x = 320. The first case shows the left one alone and goes through
    // the image; the second shows both and goes through the textures.
    const nlohmann::json left = {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}};
    const nlohmann::json right = {{"x", 320}, {"y", 0}, {"width", 320}, {"height", 200}};
    struct Case {
        const char *name;
        nlohmann::json peer;
        bool textures;
    } cases[] = {
        // As fast as the app lets the frames go, so that 100 come quickly.
        {"frame image", {{"fps", 0}, {"displays", {left}}}, false},
        {"textures of every display", {{"fps", 0}, {"current_display", -1}, {"displays", {left, right}}}, true},
    };
    // The first frames are passed over because the buffers are still being allocated then. What
    // counts is that no new ones appear afterwards.
    constexpr int kWarmUp = 10, kMeasured = 100;
    int made = 0;
    for (const auto &c : cases) {
        // The running number gives each case a peer of its own, so the second does not inherit the
        // first one's session or options.
        const QString peer = QStringLiteral("sv-buffers%1-").arg(++made) + a();
        addSimPeer(simPeer(peer.toStdString(), c.peer));
        RemotePage *page = openLive(peer);
        ASSERT_NE(page, nullptr) << c.name;
        // Makes sure that the case really takes the path it is named after; otherwise the counts
        // below would be gathered from the wrong signal.
        ASSERT_EQ(page->remoteView()->imagePaint()->textureRendering(), c.textures) << c.name;
        std::set<std::pair<const uchar *, qint64>> buffers;
        int frames = 0, wrong = 0;
        auto seen = [&](const QImage &img, bool checkPixels) {
            // The counter goes up for each frame, but just numbers 11 to 110 are recorded. The
            // wait below ends at number 111, when the measured hundred are complete.
            if (++frames <= kWarmUp || frames > kWarmUp + kMeasured) return;
            buffers.insert(bufferOf(img));
            // The frame is still out while it is published: what was copied
            // (perhaps only what changed) must make up the whole frame.
            if (checkPixels && !sameAsCoreFrame(img, page->sessionId(), 0)) ++wrong;
        };
        QMetaObject::Connection link;
        if (c.textures) {
            PixelbufferTextureHub &hub = page->ffi().pixelbufferTextures();
            // The hub announces frames for the textures of both displays. Keeping to display 0
            // means that the buffers of one texture are counted, not the sum of two.
            TextureControl *display0 = &page->ffi().textureModel()->ensureControl(0);
            link = QObject::connect(&hub, &PixelbufferTextureHub::frameReady, page, [&, display0](int64_t id) {
                if (id == display0->textureId()) seen(hub.frame(id), false);
            });
        } else {
            // The pixels are compared on this path alone; for the textures the count of wrong
            // frames stays at zero by construction.
            ImageModel *image = page->ffi().imageModel();
            link = QObject::connect(image, &ImageModel::changed, page, [&, image] { seen(image->image(), true); });
        }
        ASSERT_TRUE(settleUntil([&] { return frames > kWarmUp + kMeasured; }, 20000)) << c.name << ": " << frames;
        // The handler refers to variables of this loop round. It must be gone before they are, as
        // the page may go on receiving frames.
        QObject::disconnect(link);
        // A new allocation for each frame would leave up to 100 entries in the set, so a small
        // limit clearly tells reuse from copying into fresh memory.
        EXPECT_LE(buffers.size(), size_t(DisplayFrameBuffers::kBuffers)) << c.name;
        EXPECT_EQ(wrong, 0) << c.name;
        if (!c.textures) EXPECT_LE(page->ffi().imageModel()->frameBuffers(0), DisplayFrameBuffers::kBuffers);
    }
}

// What the screen shows of a widget now: its window's backing store, as it
// was last painted (a grab would paint it anew).
QImage onScreen(QWidget *w) {
    // The grab works on the native top-level window, so the widget's origin is translated into it
    // and the grabbed area limited to the widget.
    QWidget *top = w->window();
    const QPoint at = w->mapTo(top, QPoint(0, 0));
    return top->screen()
        ->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Collects the regions a widget is asked to paint.
class PaintRecorder : public QObject {
public:
    // Installing a filter leaves the widget itself unchanged, and Qt drops the filter when the
    // recorder is destroyed.
    explicit PaintRecorder(QWidget *w) { w->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        // Regions are united over several paint events, since one change may be painted in more
        // than one pass. Returning false lets the widget go on and paint as usual.
        if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent *>(e)->region();
        return false;
    }
};

TEST_F(SessionView, AFrameWithChangedRectanglesCopiesAndRepaintsOnlyThose) {
    // One frame a second of its own, so that the announced ones stand alone.
    const QString peer = QStringLiteral("sv-changes-") + a();
    addSimPeer(simPeer(peer.toStdString(),
                       {{"fps", 1}, {"displays", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}}}));
    RemotePage *page = openLive(peer);
    ASSERT_NE(page, nullptr);
    ImageModel *image = page->ffi().imageModel();
    SessionImageView *view = page->imageView();
    const CanvasModel &canvas = *page->ffi().canvasModel();
    // Named rectangles are cut to this area. From (150, 90) with 50 x 50 only 10 x 10 remains;
    // from (-10, -5) with 30 x 20 it is (0, 0) with 20 x 15. A right edge of 2147483600 + 1000
    // exceeds a 32-bit int, and such a rectangle must come to nothing and not wrap round into the
    // picture.
    const QRect whole(0, 0, 160, 100);
    // Two kinds of nothing are kept apart: an empty rectangle means that changes were named but
    // none touches the picture, so nothing is copied; no value means that nothing was named, so
    // the whole frame is.
    struct Case {
        const char *name;
        const char *rects;
        std::optional<QRect> copied; // none: the whole frame
    } cases[] = {
        {"inside", "[[10, 20, 30, 8]]", QRect(10, 20, 30, 8)},
        {"past the right and bottom edges", "[[150, 90, 50, 50]]", QRect(150, 90, 10, 10)},
        {"before the left and top edges", "[[-10, -5, 30, 20]]", QRect(0, 0, 20, 15)},
        {"wholly outside", "[[500, 500, 10, 10]]", QRect()},
        {"negative sizes", "[[10, 10, -5, 4], [10, 10, 5, -4]]", QRect()},
        {"past the range of a number", "[[2147483600, 0, 1000, 10], [-2147483600, 0, 10, 10]]", QRect()},
        {"without rectangles", "null", std::nullopt},
    };
    for (const auto &c : cases) {
        // An empty rectangle becomes an empty region inside a filled optional, which does not
        // compare equal to the missing value of the last row.
        const std::optional<QRegion> expected = c.copied ? std::optional<QRegion>(QRegion(*c.copied)) : std::nullopt;
        QImage after, core, shownBefore;
        bool caught = false;
        std::optional<PaintRecorder> paints;
        auto link = QObject::connect(image, &ImageModel::changed, page, [&] {
            // The peer's own frames come through the same signal. The first one whose changes
            // match the announced ones is taken, and later ones are ignored, so the images
            // gathered here belong together.
            if (caught || image->lastChanges() != expected) return;
            // Published, not yet painted: the screen still shows the frame before.
            caught = true;
            // Each of these has to be fetched inside the signal: the image's buffer is reused by
            // later frames, the core's frame is out just while it is published, and the screen is
            // about to be repainted.
            after = image->image().copy();
            core = coreFrame(page->sessionId(), 0, after.size());
            shownBefore = onScreen(view);
            // The recorder starts at this moment, so paints of earlier frames do not count.
            paints.emplace(view);
        });
        ASSERT_TRUE(
            velmora_sim_announce_frame_changes(page->sessionId().toString(QUuid::WithoutBraces).toUtf8(), 0, c.rects))
            << c.name;
        ASSERT_TRUE(settleUntil([&] { return caught; }, 5000)) << c.name;
        // Where something changed, the first paint ends the wait. Where nothing did, there is no
        // event to wait for, and a short pause gives an unwanted paint the chance to show up.
        if (!c.copied || !c.copied->isEmpty()) ASSERT_TRUE(settleUntil([&] { return !paints->painted.isEmpty(); }));
        else settleFor(100);
        // The handler captures this round's variables by reference, so it is detached before they
        // go, and before the next announcement.
        QObject::disconnect(link);
        const QImage shownAfter = onScreen(view);

        // What the core named was copied from its frame.
        ASSERT_FALSE(core.isNull()) << c.name;
        int wrongInside = 0;
        // right() and bottom() of a QRect are the last pixels inside it, hence the inclusive
        // loops. An empty region has no rectangles, so those rows compare nothing here.
        for (const QRect &r : expected.value_or(QRegion(whole)))
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) wrongInside += after.pixel(x, y) != core.pixel(x, y);
        EXPECT_EQ(wrongInside, 0) << c.name << ": pixels not copied from the core's frame";

        // The view repaints the rectangles' place on screen, with a pixel of
        // filtering around it when the picture is scaled; a frame that names
        // nothing repaints all of it.
        const double s = canvas.scale();
        // Turns a rectangle of the picture into view pixels. The growth is in picture pixels and
        // is scaled along: (10, 20, 30, 8) grown by 1 at scale 2 with no canvas offset becomes
        // (18, 38, 64, 20).
        auto place = [&](const QRect &r, double grow) {
            return QRectF(canvas.x() + (r.x() - grow) * s, canvas.y() + (r.y() - grow) * s, (r.width() + 2 * grow) * s,
                          (r.height() + 2 * grow) * s);
        };
        // The painted region is held between two bounds. The outer one grows the place by a
        // picture pixel for filtering and a view pixel for rounding; the inner one is a view pixel
        // smaller on each side, because edge pixels may be covered in part.
        const QRect target = c.copied ? *c.copied : whole;
        const QRegion allowed = !c.copied          ? QRegion(view->rect())
                                : target.isEmpty() ? QRegion()
                                                   : QRegion(place(target, 1).toAlignedRect().adjusted(-1, -1, 1, 1));
        const QRect required = target.isEmpty() ? QRect() : place(target, 0).toAlignedRect().adjusted(1, 1, -1, -1);
        // The two differences check both directions: the first finds paint outside the outer
        // bound, the second finds parts of the inner bound left unpainted. With an empty target
        // the first demands that nothing was painted at all.
        EXPECT_TRUE((paints->painted - allowed).isEmpty()) << c.name << ": painted beyond the change";
        EXPECT_TRUE((QRegion(required) - paints->painted).isEmpty()) << c.name << ": the change was not repainted";

        // Outside the repainted place the screen shows what it showed before.
        const QRect picture = place(whole, 0).toAlignedRect() & view->rect();
        // This looks at the resulting pixels, not at the paint events. For a frame without named
        // changes the allowed place is the whole view, so no pixel is left to compare in that row.
        int changedOutside = 0;
        for (int y = picture.top(); y <= picture.bottom(); ++y)
            for (int x = picture.left(); x <= picture.right(); ++x)
                if (!allowed.contains(QPoint(x, y)))
                    changedOutside += shownAfter.pixel(x, y) != shownBefore.pixel(x, y);
        EXPECT_EQ(changedOutside, 0) << c.name << ": the screen changed outside the repainted place";
    }
}

} // namespace
} // namespace velmora::testing
