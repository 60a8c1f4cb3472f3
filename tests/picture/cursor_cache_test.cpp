/*
 * Checks the cursor shape cache: how one shape is scaled into variants, how many shapes keep their
 * pixels, how lost pixels are fetched again, and how a shape becomes a native cursor. A shape
 * arrives by setting its id and passing its pixels, and becomes the current one. Switching away
 * makes it a candidate for losing its pixels, while its record stays. Asking for the image or for
 * a native cursor then starts an asynchronous fetch from the core, which tests wait for by running
 * the event loop. Keys tie a native cursor to its model, peer, shape and size.
 */
#include "picture_fixture.h"

#include <limits>

#include "native/custom_cursor.h"

namespace velmora::testing {
namespace {

// Builds an opaque square or strip with its hot spot in the centre and both forms of its pixels,
// the image and the PNG bytes.
CursorData makeData(int w, int h) {
    QImage src(w, h, QImage::Format_RGBA8888);
    src.fill(QColor(10, 20, 30, 255));
    return CursorData("peer", "5", src, 1.0, encodePng(src), w / 2.0, h / 2.0, w, h);
}

TEST(CursorVariants, SmallScalesKeepAtLeastTwelvePixels) {
    CursorData d = makeData(32, 32);
    // 32 * 0.25 would be 8 pixels, so the scale is raised to 12 / 32 = 0.375. The hot spot follows
    // the raised scale, 16 * 0.375 = 6, and the key ends in the real size, so requests that are
    // raised to the same size can share a variant.
    const QString key = d.updateGetKey(0.25);
    EXPECT_EQ(key, "peer_5_120000000_120000000_12_12");
    EXPECT_DOUBLE_EQ(d.scale, 0.375);
    EXPECT_EQ(d.scaledWidth, 12);
    EXPECT_EQ(d.scaledHeight, 12);
    EXPECT_DOUBLE_EQ(d.scaledHotx, 6);
    ASSERT_TRUE(d.data.has_value());
    // The stored bytes must be encoded again at the new size, or they would disagree with the size
    // in the key.
    EXPECT_EQ(QImage::fromData(*d.data, "PNG").size(), QSize(12, 12));
}

TEST(CursorVariants, NoVariantIsLongerThan512AndRejectionsWarnOnce) {
    CursorData d = makeData(1024, 16);
    // The long side limits the scale: 512 / 1024 = 0.5. The height then becomes 16 * 0.5 = 8,
    // below the usual minimum of twelve, so the upper limit wins.
    EXPECT_DOUBLE_EQ(d.checkScale(1), 0.5);
    EXPECT_EQ(d.scaledWidth, 512);
    EXPECT_EQ(d.scaledHeight, 8);
    EXPECT_TRUE(d.scaleRejected);
    EXPECT_DOUBLE_EQ(d.checkScale(1), 0.5);
    EXPECT_TRUE(d.scaleRejected);
    // A scale within the limits clears the rejected flag and is used as given, 1024 * 0.25 = 256.
    d.checkScale(0.25);
    EXPECT_FALSE(d.scaleRejected);
    EXPECT_EQ(d.scaledWidth, 256);
}

TEST(CursorVariants, InvalidScalesKeepTheCurrentVariant) {
    for (double bad : {0.0, -2.0, std::nan("")}) {
        CursorData d = makeData(32, 32);
        // Starts from a variant other than the original size, so that keeping 2 and 64 can be told
        // apart from falling back to scale 1.
        d.checkScale(2);
        ASSERT_EQ(d.scaledWidth, 64);
        EXPECT_DOUBLE_EQ(d.checkScale(bad), 2) << bad;
        EXPECT_EQ(d.scaledWidth, 64) << bad;
        EXPECT_TRUE(d.scaleRejected) << bad;
    }
}

// Colours are weighted by alpha: the red pixel has weight 255 and the blue one 0, so the result is
// pure red. Alpha itself is a plain mean, 255 / 2 cut to 127. An unweighted mean of the colours
// would leave a blue fringe at the edges of cursors.
TEST(CursorVariants, AlphaWeightedReductionIgnoresTransparentColour) {
    QImage src(2, 1, QImage::Format_RGBA8888);
    src.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    src.setPixelColor(1, 0, QColor(0, 0, 255, 0));
    const QImage out = alphaWeightedReduce(src, 1, 1);
    const QColor c = out.pixelColor(0, 0);
    EXPECT_EQ(c.red(), 255);
    EXPECT_EQ(c.blue(), 0);
    EXPECT_EQ(c.alpha(), 127);
}

struct CacheFixture : ::testing::Test {
    FakeBundle b;
    // Delivers one shape in the order the model needs: first its id, so that it is the current
    // shape, then its pixels. A failed assertion here ends only this helper, not the test that
    // called it.
    void feed(const QString &id, int size = 8) {
        b.cursor->setId(id);
        ASSERT_TRUE(await(b.cursor->updateCursorData(id, 1, 1, size, size, rgbaShape(size, size))).finished);
    }
};

TEST_F(CacheFixture, WithoutTheRemoteCursorOnlyTheCurrentImageStaysDecoded) {
    feed("1");
    feed("2");
    feed("3");
    ASSERT_EQ(b.cursor->cachedImages().size(), 1u);
    EXPECT_EQ(b.cursor->cachedImages().front().id, "3");
    EXPECT_FALSE(b.cursor->currentImage().isNull());
}

TEST_F(CacheFixture, WithTheRemoteCursorTheSixtyFifthShapePushesOutTheLeastRecentlyUsed) {
    // While the remote cursor is shown, decoded images are kept for reuse, up to 64; without it
    // the cache holds just the current one.
    b.showRemote = true;
    for (int i = 0; i < 64; ++i) feed(QString::number(i));
    ASSERT_EQ(b.cursor->cachedImages().size(), 64u);
    // Shape 0 is used again, so 1 is now the least recently used.
    b.cursor->setId("0");
    b.cursor->updateCursorId();
    feed("64");
    ASSERT_EQ(b.cursor->cachedImages().size(), 64u);
    std::vector<QString> ids;
    for (const auto &e : b.cursor->cachedImages()) ids.push_back(e.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), QStringLiteral("1")), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), QStringLiteral("0")), 1);
    // The list is kept in order of use, with the latest at the back.
    EXPECT_EQ(ids.back(), "64");
}

TEST_F(CacheFixture, OldestSwitchedAwayShapeLosesItsPixelsAndComesBackFromTheCore) {
    for (int i = 0; i < 66; ++i) feed(QString::number(i));
    // 65 shapes were switched away; at most 64 keep their pixels.
    EXPECT_EQ(b.cursor->switchedAwayIds().size(), 64);
    // Only the pixels are dropped. The record itself stays, which is why the shape is later known
    // without a fetch but cannot be drawn without one.
    auto oldest = b.cursor->cursorData("0");
    ASSERT_TRUE(oldest);
    EXPECT_TRUE(oldest->image.isNull());
    EXPECT_FALSE(oldest->data.has_value());
    EXPECT_FALSE(b.cursor->cursorData("1")->image.isNull());

    // Back to shape 0: its image is no longer cached either, so asking for
    // the current image fetches it from the core.
    b.coreShapes["0"] = CursorShape{1, 1, 8, 8, rgbaShape(8, 8, qRgba(0, 255, 0, 255))};
    b.cursor->setId("0");
    b.cursor->updateCursorId();
    EXPECT_TRUE(b.shapeFetches.empty()); // its data is still known
    // Called for its side effect: finding no pixels, it starts the fetch. The image arrives later,
    // through the event loop.
    b.cursor->image();
    EXPECT_EQ(b.shapeFetches, std::vector<QString>{"0"});
    ASSERT_TRUE(runUntil([&] { return !b.cursor->isRestoring("0"); }));
    EXPECT_FALSE(b.cursor->currentImage().isNull());
    ASSERT_NE(b.cursor->currentData(), nullptr);
    EXPECT_TRUE(b.cursor->currentData()->data.has_value());
}

TEST_F(CacheFixture, ShapeTheCoreNoLongerKeepsShowsTheDefaultAndIsAskedOnce) {
    // No shape is set up under this id in the fake core, so the fetch comes back with nothing and
    // the id is marked as unavailable.
    b.cursor->setId("42");
    b.cursor->updateCursorId();
    ASSERT_TRUE(runUntil([&] { return !b.cursor->isRestoring("42"); }));
    EXPECT_EQ(b.cursor->unavailableId(), QStringLiteral("42"));
    EXPECT_EQ(b.cursor->currentData(), nullptr);
    EXPECT_TRUE(b.cursor->currentImage().isNull());
    b.cursor->updateCursorId();
    b.cursor->image();
    // Gives a repeated fetch time to show up before the count is checked.
    runFor(20);
    EXPECT_EQ(b.shapeFetches.size(), 1u);
    // The mark belongs to the current id, so a switch lifts it.
    b.cursor->setId("43");
    EXPECT_FALSE(b.cursor->unavailableId().has_value());
}

TEST_F(CacheFixture, StreamItemsAndCursorIdEventsSwitchShapes) {
    b.showRemote = true;
    EventToUI::Cursor item{QStringLiteral("10"), 3, 4, 8, 8, rgbaShape(8, 8)};
    ASSERT_TRUE(await(b.cursor->handleCursorItem(item)).finished);
    EXPECT_EQ(b.cursor->id(), "10");
    EXPECT_EQ(b.cursor->hotx(), 3);
    EXPECT_FALSE(b.cursor->currentImage().isNull());
    item.id = QStringLiteral("11");
    // The second shape gets another hot spot, so reading 3 after the switch back proves that the
    // value comes from the record of shape 10 and not from the last item.
    item.hotx = 0;
    await(b.cursor->handleCursorItem(item));
    b.cursor->handleCursorId(QStringLiteral("10"));
    EXPECT_EQ(b.cursor->hotx(), 3);
    // The current data must be the very object held in the cache, not a copy.
    EXPECT_EQ(b.cursor->currentData(), b.cursor->cursorData("10").get());
    EXPECT_TRUE(b.shapeFetches.empty()); // known shapes cost nothing
}

TEST_F(CacheFixture, UndecodablePixelsMakeTheCurrentShapeUnavailable) {
    struct Case {
        int width, height;
        QByteArray pixels;
    };
    const int big = std::numeric_limits<int>::max();
    // An 8 by 8 shape needs 8 * 8 * 4 = 256 bytes, not 10. The third case claims about 17 billion
    // bytes but brings 8. In the last, -8 * -8 * 4 is again 256, so a comparison of byte counts
    // alone would accept it.
    const Case cases[] = {
        {8, 8, QByteArray(10, 'x')},
        {big, big, QByteArray()}, // the pixel count of the claimed size overflows
        {big, 2, QByteArray(8, 'x')},
        {-8, -8, QByteArray(256, 'x')},
    };
    for (const auto &c : cases) {
        // A good shape comes first in each round, so an image left over from it would be noticed,
        // and the switch lifts the mark set by the round before.
        feed("1");
        b.cursor->setId("2");
        await(b.cursor->updateCursorData("2", 0, 0, c.width, c.height, c.pixels));
        EXPECT_EQ(b.cursor->unavailableId(), QStringLiteral("2")) << c.width << "x" << c.height;
        EXPECT_EQ(b.cursor->currentData(), nullptr);
        EXPECT_TRUE(b.cursor->currentImage().isNull());
    }
}

TEST_F(CacheFixture, LateAnswersAfterClearAreDropped) {
    // The core does have this shape, so the missing record at the end can only come from the
    // answer being dropped.
    b.coreShapes["9"] = CursorShape{0, 0, 4, 4, rgbaShape(4, 4)};
    struct Slow : FakeBundle {};
    b.cursor->setId("9");
    b.cursor->restorePixels("9");
    b.cursor->clear(); // the answer (already queued) belongs to the old generation
    runFor(20);
    EXPECT_EQ(b.cursor->cursorData("9"), nullptr);
}

// A native cursor is registered once per key; later calls only show it.
TEST_F(CacheFixture, NativeCursorIsRegisteredOncePerKey) {
    auto &registry = b.window.customCursors();
    EXPECT_FALSE(buildCursorOfCache(*b.cursor, nullptr, 1).has_value()); // deferring before any
    feed("1", 16);
    CursorData *data = b.cursor->currentData();
    ASSERT_NE(data, nullptr);
    auto first = buildCursorOfCache(*b.cursor, data, 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(registry.registrations(), 1);
    for (int i = 0; i < 3; ++i) buildCursorOfCache(*b.cursor, data, 1);
    EXPECT_EQ(registry.registrations(), 1);
    EXPECT_EQ(b.cursor->registeredKeys().size(), 1);
    const QString key = b.cursor->registeredKeys().front();
    EXPECT_EQ(b.cursor->shownKey(), key);
    // The key starts with the model's serial number, followed by the peer and the shape, so two
    // models in one window do not share a registration by accident.
    EXPECT_TRUE(key.startsWith(QString::number(b.cursor->instanceNumber()) + "_123456789_1_"));
    EXPECT_EQ(first->pixmap().size(), QSize(16, 16));

    // Switched away after registration: the pixels go.
    feed("2", 16);
    EXPECT_FALSE(b.cursor->cursorData("1")->data.has_value());
    // A new scale for shape 1 needs pixels it no longer has: the shown
    // cursor stays until the core gives them back, then it is registered.
    b.coreShapes["1"] = CursorShape{1, 1, 16, 16, rgbaShape(16, 16)};
    b.cursor->setId("1");
    b.cursor->updateCursorId();
    // Holding the shared pointer keeps the record alive during the call, which is given only a raw
    // pointer.
    auto d1 = b.cursor->cursorData("1");
    auto shownBefore = b.cursor->shownKey();
    auto meanwhile = buildCursorOfCache(*b.cursor, d1.get(), 2);
    EXPECT_EQ(b.cursor->shownKey(), shownBefore);
    EXPECT_EQ(registry.registrations(), 1);
    ASSERT_TRUE(runUntil([&] { return b.cursor->cursorData("1")->data.has_value(); }));
    // The record is looked up again once the pixels are back. Scale 2 gives 16 * 2 = 32 pixels and
    // therefore a new key, hence the second registration.
    auto later = buildCursorOfCache(*b.cursor, b.cursor->cursorData("1").get(), 2);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(registry.registrations(), 2);
    EXPECT_EQ(later->pixmap().size(), QSize(32, 32));
}

TEST_F(CacheFixture, ForbiddenCursorIsNeverRememberedAsShown) {
    PredefinedCursor &forbidden = b.window.preForbiddenCursor();
    ASSERT_TRUE(forbidden.cache);
    // The forbidden sign goes through the same path as peer shapes and yields a cursor, but it
    // must leave the shown key empty, since that key stands for a peer's shape.
    auto c = buildCursorOfCache(*b.cursor, forbidden.cache.get(), 1);
    EXPECT_TRUE(c.has_value());
    EXPECT_FALSE(b.cursor->shownKey().has_value());
    EXPECT_EQ(forbidden.cache->hotx, 0);
}

TEST(BuiltInCursors, DefaultDotAndForbiddenSignMatchTheirDescription) {
    PictureWindowContext window;
    PredefinedCursor &dot = window.preDefaultCursor();
    EXPECT_EQ(dot.id, "-1");
    ASSERT_TRUE(dot.cache);
    EXPECT_EQ(dot.source.size(), QSize(32, 32));
    EXPECT_EQ(dot.cache->hotx, 16);
    EXPECT_EQ(dot.cache->hoty, 16);
    const QColor centre = dot.source.pixelColor(16, 16);
    EXPECT_EQ(centre.blue(), 255);
    EXPECT_GT(centre.alpha(), 150);
    EXPECT_EQ(dot.source.pixelColor(1, 1).alpha(), 0);
    // Five pixels left of the centre the dot is only faintly drawn: 102 is 40 percent of 255, with
    // some room for rounding.
    EXPECT_NEAR(dot.source.pixelColor(11, 16).alpha(), 102, 5);
    PredefinedCursor &sign = window.preForbiddenCursor();
    EXPECT_EQ(sign.id, "-2");
    const QColor arrowInside = sign.source.pixelColor(16, 20);
    EXPECT_EQ(arrowInside, QColor(Qt::white));
    // Two cursor models of a window get different serial numbers.
    FakeBundle a, c;
    EXPECT_EQ(a.cursor->instanceNumber(), 0);
    EXPECT_EQ(c.cursor->instanceNumber(), 0); // each fake has its own window
    // This model shares the window of a, whose own cursor model already took number 0. The numbers
    // are counted per window.
    CursorModel second{PictureBundleRef(&a), &a.window};
    EXPECT_EQ(second.instanceNumber(), 1);
}

} // namespace
} // namespace velmora::testing
