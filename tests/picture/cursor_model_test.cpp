/*
 * Checks how the cursor model maps points of the view to points of the remote display and back it
 * with the pointer moves it sends, and how it reacts to positions reported by the peer. The
 * mapping depends on the canvas's scale and offset, so tests update the canvas first and then set
 * the display origin. Time-based rules run on a fake clock that moves only when told. The last
 * tests cover the record that describes a window's view to another window, both how it is filled
 * from canvas and cursor and how it is written and read as JSON.
 */
#include "picture_fixture.h"

#include "models/remote_window_coords.h"

namespace velmora::testing {
namespace {

TEST(CursorMapping, ViewPointsMapToRemotePointsOfTheDisplayShown) {
    FakeBundle b;
    b.viewStyleValue = QStringLiteral("custom");
    b.customScale = 0.5;
    b.viewSize = QSizeF(1000, 600);
    // (1000 - w * 0.5) / 2 = 100 → w = 1600; (600 - h * 0.5) / 2 = 50 → h = 1000.
    b.rect = QRectF(0, 0, 1600, 1000);
    await(b.canvas->updateViewStyle());
    ASSERT_DOUBLE_EQ(b.canvas->x(), 100);
    ASSERT_DOUBLE_EQ(b.canvas->y(), 50);
    b.cursor->updateDisplayOrigin(1920, 0, false);
    ASSERT_DOUBLE_EQ(b.canvas->x(), 100); // resetOffset keeps the centred offset
    // QRectF built from two points takes corners, so this display is 1920 by 1080. The canvas is
    // not updated again and keeps scale 0.5 and offset (100, 50).
    b.rect = QRectF(QPointF(1920, 0), QPointF(3840, 1080));

    // The view's corner lies at the origin minus offset over scale: 1920 - 100 / 0.5 = 1720 and 0
    // - 50 / 0.5 = -100. The view covers 1000 / 0.5 = 2000 by 600 / 0.5 = 1200 remote pixels.
    const QRectF visible = b.cursor->getVisibleRect();
    EXPECT_EQ(visible, QRectF(QPointF(1720, -100), QPointF(3720, 1100)));
    // 1720 + 300 / 0.5 = 2320 and -100 + 250 / 0.5 = 400. With x = 50 the result would be 1820,
    // outside a display that starts at 1920.
    EXPECT_EQ(b.cursor->getRemotePosInRect(QPointF(300, 250)), QPointF(2320, 400));
    EXPECT_EQ(b.cursor->getRemotePosInRect(QPointF(50, 250)), std::nullopt); // left of the display
    // A point exactly on the visible rectangle's right edge is accepted.
    b.rect = QRectF(QPointF(1720, -100), QPointF(3720, 1100));
    EXPECT_EQ(b.cursor->getRemotePosInRect(QPointF(1000, 250)), QPointF(3720, 400));
    EXPECT_EQ(b.cursor->getRemotePosInRect(QPointF(1000.5, 250)), std::nullopt);

    // A move uses the same mapping, sends the result to the peer and stores it as the cursor's own
    // position.
    ASSERT_TRUE(await(b.cursor->move(300, 250)).value.value_or(false));
    EXPECT_EQ(b.mouseMoves.back(), std::make_pair(2320.0, 400.0));
    EXPECT_EQ(b.cursor->offset(), QPointF(2320, 400));
}

TEST(CursorMapping, DisplayOriginPutsTheCursorInsideAndMovesToTheOrigin) {
    FakeBundle b;
    b.cursor->updateDisplayOrigin(1920, 0);
    // The local cursor is placed one pixel inside the display, while the peer is sent the exact
    // origin.
    EXPECT_EQ(b.cursor->offset(), QPointF(1921, 1));
    ASSERT_EQ(b.mouseMoves.size(), 1u);
    EXPECT_EQ(b.mouseMoves[0], std::make_pair(1920.0, 0.0));
}

// Cursor moves of the peer take control from the local user, except in the
// first 2 seconds after the first reported position.
TEST(CursorPeerControl, PeerMovesAfterTheFirstTwoSecondsProtectTheRemoteUser) {
    FakeBundle b;
    // Takes absolute times and advances the clock by the difference, so calls must come in rising
    // order of time.
    auto at = [&](qint64 ms, const char *x, const char *y) {
        b.clock->advance(ms - b.clock->nowMs());
        ASSERT_TRUE(await(b.cursor->updateCursorPosition(x, y, b.peer)).finished);
    };
    EXPECT_FALSE(b.cursor->isPeerControlProtected());
    at(0, "10", "20");
    EXPECT_TRUE(b.cursor->gotMouseControl());
    // 1500 ms is still within 2 seconds of the first report at 0, so the local user keeps control;
    // 2500 ms is not.
    at(1500, "11", "21");
    EXPECT_TRUE(b.cursor->gotMouseControl());
    EXPECT_FALSE(b.cursor->isPeerControlProtected());
    at(2500, "12", "22");
    EXPECT_FALSE(b.cursor->gotMouseControl());
    EXPECT_EQ(b.cursor->offset(), QPointF(12, 22));
    EXPECT_EQ(b.remoteCursorMoved, true);
    // Protection lasts 1000 ms from the latest peer move: it still holds at 3499 and has ended at
    // 3500.
    b.clock->advance(999);
    EXPECT_TRUE(b.cursor->isPeerControlProtected());
    b.clock->advance(1);
    EXPECT_FALSE(b.cursor->isPeerControlProtected());
}

TEST(CursorPeerControl, ANonNumberMovesOnlyWhatParsed) {
    FakeBundle b;
    // Puts the cursor at (1, 1), which gives y a known value to keep.
    b.cursor->updateDisplayOrigin(0, 0);
    auto r = await(b.cursor->updateCursorPosition("15", "north", b.peer));
    EXPECT_TRUE(r.error);
    // x is applied before y is parsed and is not taken back when y fails.
    EXPECT_EQ(b.cursor->x(), 15);
    EXPECT_EQ(b.cursor->y(), 1);
}

TEST(CursorPan, DragsAreClampedToTheDisplayAndTheVisiblePart) {
    FakeBundle b;
    b.viewSize = QSizeF(1000, 600);
    b.rect = QRectF(0, 0, 1000, 600);
    await(b.canvas->updateViewStyle()); // original, scale 1, offset 0
    b.cursor->updateDisplayOrigin(0, 0);
    // Setting the display origin sends a move of its own, which would upset the counts below.
    b.mouseMoves.clear();
    // Off the display on both axes: nothing moves.
    await(b.cursor->updatePan(QPointF(-50, -50), QPointF(10, 10), true));
    EXPECT_TRUE(b.mouseMoves.empty());
    EXPECT_EQ(b.cursor->offset(), QPointF(1, 1));
    // Off on one axis: clamped to that edge.
    await(b.cursor->updatePan(QPointF(100, -50), QPointF(10, 10), true));
    EXPECT_EQ(b.cursor->offset(), QPointF(101, 0));
    ASSERT_EQ(b.mouseMoves.size(), 1u);
}

TEST(CursorClear, ClearForgetsXAndTheShapesButKeepsY) {
    FakeBundle b;
    await(b.cursor->updateCursorPosition("5", "6", b.peer));
    b.cursor->setId("7");
    await(b.cursor->updateCursorData("7", 0, 0, 2, 2, rgbaShape(2, 2)));
    const int gen = b.cursor->cacheGeneration();
    // Clearing raises the generation, by which answers to earlier fetches are recognised as stale.
    // The id survives, so the model still knows which shape the peer is using even though its data
    // is gone.
    b.cursor->clear();
    EXPECT_EQ(b.cursor->x(), -10000);
    EXPECT_EQ(b.cursor->y(), 6);
    EXPECT_EQ(b.cursor->id(), "7");
    EXPECT_EQ(b.cursor->currentData(), nullptr);
    EXPECT_TRUE(b.cursor->cachedImages().empty());
    EXPECT_EQ(b.cursor->cacheGeneration(), gen + 1);
    EXPECT_TRUE(b.cursor->gotMouseControl());
}

TEST(WindowCoords, AnswerDescribesTheViewFromItsTopLeftCorner) {
    FakeBundle b;
    b.viewSize = QSizeF(1000, 600);
    b.rect = QRectF(1920, 0, 1920, 1080);
    await(b.canvas->updateViewStyle()); // original: scale 1, x = -460, y = -240
    b.cursor->updateDisplayOrigin(1920, 0, false);
    // Either missing rectangle, the display's or the window's, means that there is no answer.
    EXPECT_FALSE(RemoteWindowCoords::answer(*b.canvas, *b.cursor, std::nullopt, QRectF(0, 0, 1, 1)));
    EXPECT_FALSE(RemoteWindowCoords::answer(*b.canvas, *b.cursor, b.rect, std::nullopt));
    auto a = RemoteWindowCoords::answer(*b.canvas, *b.cursor, b.rect, QRectF(10, 20, 1000, 628));
    ASSERT_TRUE(a);
    // The cursor offset is the remote point in the view's top left corner: the display origin
    // minus the canvas offset over the scale, here 1. The canvas size is the view's 600 in height,
    // not the 628 of the window.
    EXPECT_EQ(a->cursor.offset, QPointF(1920 + 460, 240));
    EXPECT_DOUBLE_EQ(a->canvas.x, -460);
    EXPECT_EQ(a->canvas.size, QSizeF(1000, 600));
    EXPECT_EQ(a->remoteRect, QRectF(1920, 0, 1920, 1080));
}

TEST(WindowCoords, RecordsAreWrittenWithRealNumbersAndReadBack) {
    CanvasCoords c;
    c.x = -120.5;
    c.y = 0;
    c.scale = 0.5;
    c.scrollX = 0.25;
    c.scrollY = 0;
    c.scrollStyle = ScrollStyle::scrollbar;
    c.size = QSizeF(800, 600);
    // Compared as text, so the order of the fields and the .0 of whole numbers are part of the
    // format.
    EXPECT_EQ(
        c.toJson().dump(),
        R"({"x":-120.5,"y":0.0,"scale":0.5,"scrollX":0.25,"scrollY":0.0,"scrollStyle":"scrollbar","size":{"w":800.0,"h":600.0}})");
    // Given by corners but written as left, top, width and height: 1380 - 100 = 1280 and 770 - 50
    // = 720.
    const QRectF r(QPointF(100, 50), QPointF(1380, 770));
    EXPECT_EQ(RemoteWindowCoords::rectToJson(r).dump(), R"({"l":100.0,"t":50.0,"w":1280.0,"h":720.0})");
    EXPECT_EQ(RemoteWindowCoords::rectFromJson(RemoteWindowCoords::rectToJson(r)), r);

    RemoteWindowCoords w;
    w.windowRect = r;
    w.canvas = c;
    w.cursor.offset = QPointF(3, 4);
    w.remoteRect = QRectF(0, 0, 1920, 1080);
    // The relative offset is not written, so a value other than zero here must read back as (0,
    // 0).
    w.relativeOffset = QPointF(9, 9);
    auto j = nlohmann::json::parse(w.toJsonText().toStdString());
    // nlohmann::json sorts keys while parsing, so the first key is the alphabetically first one,
    // whatever the order in the text.
    EXPECT_EQ(j.begin().key(), "canvas");
    auto back = RemoteWindowCoords::fromJson(j);
    EXPECT_EQ(back.relativeOffset, QPointF(0, 0));
    EXPECT_EQ(back.cursor.offset, QPointF(3, 4));
    EXPECT_EQ(back.canvas.scrollStyle, ScrollStyle::scrollbar);

    j["canvas"]["scrollStyle"] = "sideways";
    // An unknown style text falls back here instead of throwing as scrollStyleFromString does, so
    // one odd value does not cost the whole record. A number sent as text is still refused.
    EXPECT_EQ(RemoteWindowCoords::fromJson(j).canvas.scrollStyle, ScrollStyle::scrollauto);
    j["canvas"]["scale"] = "0.5";
    EXPECT_THROW(RemoteWindowCoords::fromJson(j), std::invalid_argument);
    j.erase("cursor");
    EXPECT_THROW(RemoteWindowCoords::fromJson(j), std::invalid_argument);
}

} // namespace
} // namespace velmora::testing
