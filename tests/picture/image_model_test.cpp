/*
 * Checks the path of a video frame from the core's buffer to the screen. For a frame item the
 * image model asks for the size, reads the buffer, decodes it into an image, publishes that and
 * then acknowledges the frame, which hands the buffer back. Rejected frames are acknowledged too,
 * or the core would wait for its buffer. The first image also places the canvas and the cursor
 * before it is shown, and a separate hook ends the waiting state. Fakes record the calls in order,
 * so tests compare whole sequences; the last tests paint through the real view and pull frames
 * through the core bindings.
 */
#include "picture_fixture.h"

#include "desktop/session/session_image_view.h"
#include "models/core_picture_bundle.h"
#include "shell/composed_app_instance.h"
#include "velmora_sim.h"

#include <QImage>

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

// True means that handling ended without an error, not that an image came out: a rejected frame
// returns true as well.
bool runFrame(FakeBundle &b, int display) {
    auto r = await(b.image->handleRgbaItem(display));
    return r.finished && !r.error;
}

// Every frame item is acknowledged exactly once, whatever becomes of it.
TEST(ImageModelFrames, EveryFrameItemIsAcknowledgedExactlyOnce) {
    // The listed display is 4 by 2, so a good frame has 4 * 2 * 4 = 32 bytes. The "no buffer" case
    // reports 32 bytes but has none to read, a 3 by 2 frame has only 24, and display 3 has a good
    // buffer but no entry in the list.
    struct Case {
        const char *name;
        std::function<void(FakeBundle &)> setup;
        int display;
        bool published;
    } cases[] = {
        {"good frame", [](FakeBundle &b) { b.frames[0] = bgraFrame(4, 2, qRgb(1, 2, 3)); }, 0, true},
        {"size 0", [](FakeBundle &) {}, 0, false},
        {"no buffer", [](FakeBundle &b) { b.sizeOverride[0] = 32; }, 0, false},
        {"display not listed", [](FakeBundle &b) { b.frames[3] = bgraFrame(4, 2, qRgb(1, 2, 3)); }, 3, false},
        {"size does not match the display", [](FakeBundle &b) { b.frames[0] = bgraFrame(3, 2, qRgb(1, 2, 3)); }, 0,
         false},
        {"no displays yet",
         [](FakeBundle &b) {
             b.displayList.clear();
             b.frames[0] = bgraFrame(4, 2, qRgb(1, 2, 3));
         },
         0, false},
    };
    for (const auto &c : cases) {
        // A new bundle for each case, so that acknowledgements and images do not carry over.
        FakeBundle b;
        c.setup(b);
        ASSERT_TRUE(runFrame(b, c.display)) << c.name;
        EXPECT_EQ(b.acks[c.display], 1) << c.name;
        EXPECT_EQ(b.image->hasImage(), c.published) << c.name;
    }
}

TEST(ImageModelFrames, AcknowledgementComesOnlyAfterTheDecode) {
    FakeBundle b;
    b.frames[0] = bgraFrame(4, 2, qRgb(9, 8, 7));
    // The task is kept and not awaited, so the test can stop at the moment of the acknowledgement.
    auto task = b.image->handleRgbaItem(0);
    ASSERT_TRUE(runUntil([&] { return b.acks[0] == 1; }));
    // The buffer stayed the core's until the image was made from it.
    EXPECT_TRUE(b.imageAtAck);
    // Leaves time for a second acknowledgement, which would show up in the count.
    runFor(20);
    EXPECT_EQ(b.acks[0], 1);
}

TEST(ImageModelFrames, FrameDecodedDuringCloseIsDroppedAndAcknowledged) {
    FakeBundle b;
    b.frames[0] = bgraFrame(4, 2, qRgb(9, 8, 7));
    // The bundle closes once the decode has begun.
    b.onDisplaysRead = [&] { b.peer.clear(); };
    auto task = b.image->handleRgbaItem(0);
    ASSERT_TRUE(runUntil([&] { return b.acks[0] == 1; }));
    EXPECT_FALSE(b.image->hasImage());
    runFor(20);
    EXPECT_EQ(b.acks[0], 1);
}

TEST(ImageModelFrames, FailedOrStrayFrameKeepsTheLastGoodImage) {
    FakeBundle b;
    b.frames[0] = bgraFrame(4, 2, qRgb(200, 100, 50));
    ASSERT_TRUE(runFrame(b, 0));
    ASSERT_TRUE(b.image->hasImage());
    // A QImage's cache key changes when its content is replaced, so an equal key shows that the
    // image was left alone and not rebuilt with the same colours.
    const qint64 key = b.image->image().cacheKey();
    int notifications = 0;
    // Connected after the first good frame, so only notifications caused by the two bad ones are
    // counted.
    QObject::connect(b.image.get(), &ImageModel::changed, [&] { ++notifications; });

    b.frames[0] = bgraFrame(3, 3, qRgb(0, 0, 0)); // does not fit the display
    ASSERT_TRUE(runFrame(b, 0));
    b.frames[5] = bgraFrame(4, 2, qRgb(0, 0, 0)); // a display the peer does not list
    ASSERT_TRUE(runFrame(b, 5));

    EXPECT_EQ(b.acks[0], 2);
    EXPECT_EQ(b.acks[5], 1);
    ASSERT_TRUE(b.image->hasImage());
    EXPECT_EQ(b.image->image().cacheKey(), key);
    EXPECT_EQ(b.image->image().pixel(0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(notifications, 0);
}

TEST(ImageModelFrames, LaterFramesReplaceTheImageWithoutCopyingItForTheView) {
    FakeBundle b;
    b.frames[0] = bgraFrame(4, 2, qRgb(10, 20, 30));
    ASSERT_TRUE(runFrame(b, 0));
    b.frames[0] = bgraFrame(4, 2, qRgb(40, 50, 60));
    ASSERT_TRUE(runFrame(b, 0));
    b.frames[0] = bgraFrame(4, 2, qRgb(70, 80, 90));
    ASSERT_TRUE(runFrame(b, 0));
    EXPECT_EQ(b.image->image().pixel(3, 1), qRgb(70, 80, 90));
    // A copy held by a view keeps its own pixels when the next frame arrives.
    QImage held = b.image->image();
    b.frames[0] = bgraFrame(4, 2, qRgb(1, 1, 1));
    ASSERT_TRUE(runFrame(b, 0));
    EXPECT_EQ(held.pixel(0, 0), qRgb(70, 80, 90));
    EXPECT_EQ(b.image->image().pixel(0, 0), qRgb(1, 1, 1));
}

TEST(ImageModelFrames, LargeFramesCopiedInStripesKeepEveryRow) {
    FakeBundle b;
    const int w = 1920, h = 1080;
    b.displayList = {{0, 0, w, h}};
    QByteArray frame(w * h * 4, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char *p = frame.data() + (size_t(y) * w + x) * 4;
            // Green and red together hold the row number, so a row copied to the wrong place is
            // noticed: row 270 has green 14 and red 1. Blue holds the low byte of the column.
            p[0] = char(x & 0xff);
            p[1] = char(y & 0xff);
            p[2] = char((y >> 8) & 0xff);
            p[3] = char(0xff);
        }
    b.frames[0] = frame;
    for (int round = 0; round < 2; ++round) { // the second frame lands in a reused buffer
        ASSERT_TRUE(runFrame(b, 0));
        const QImage &img = b.image->image();
        ASSERT_EQ(img.size(), QSize(w, h));
        // Besides the first and last rows, the pairs 269/270 and 539/540 lie on both sides of a
        // quarter and a half of 1080, where borders between stripes are likely to fall.
        for (int y : {0, 1, 269, 270, 539, 540, 811, 1079})
            for (int x : {0, 1000, 1919})
                ASSERT_EQ(img.pixel(x, y), qRgb((y >> 8) & 0xff, y & 0xff, x & 0xff)) << x << "," << y;
    }
    EXPECT_EQ(b.acks[0], 2);
}

TEST(ImageModelFrames, FirstImageInitialisesCanvasAndCursorBeforeItIsShown) {
    FakeBundle b;
    // With no waiting state to end, the placement seen here is the work of publishing the first
    // image, not of the first-frame hook.
    b.waitingImage = false;
    b.waitingDialog = false;
    b.displayList = {{1920, 0, 4, 2}};
    b.rect = QRectF(1920, 0, 4, 2);
    b.thickness = 40;
    // Starts as true, so the check below also fails if the cursor model never reports a change.
    bool imageSeenAtInit = true;
    QObject::connect(b.image.get(), &ImageModel::changed, [&] { b.calls << "published"; });
    QObject::connect(b.cursor.get(), &CursorModel::changed, [&] { imageSeenAtInit = b.image->hasImage(); });
    b.frames[0] = bgraFrame(4, 2, qRgb(1, 2, 3));
    ASSERT_TRUE(runFrame(b, 0));
    // Canvas and cursor are placed before the image is published, so the first paint already has
    // the right scale and offset. The acknowledgement comes last.
    QStringList expected{"frameReady", "viewStyle", "scrollStyle", "edgeThickness",
                         "moveMouse",  "published", "nextRgba 0"};
    EXPECT_EQ(b.calls, expected);
    EXPECT_FALSE(imageSeenAtInit);
    EXPECT_EQ(b.canvas->edgeScrollEdgeThickness(), 40);
    EXPECT_EQ(b.cursor->x(), 1921);
    EXPECT_EQ(b.cursor->y(), 1);
    EXPECT_EQ(b.mouseMoves.front(), std::make_pair(1920.0, 0.0));

    // The second frame repeats none of the placement; doing so would throw away the user's
    // scrolling and pointer position.
    b.calls.clear();
    ASSERT_TRUE(runFrame(b, 0));
    EXPECT_EQ(b.calls, (QStringList{"frameReady", "published", "nextRgba 0"}));
}

TEST(ImageModelFrames, FirstFrameHookRunsItsStepsInOrderOnce) {
    FakeBundle b;
    std::vector<QString> firstImagePeers;
    b.image->addCallbackOnFirstImage([&](const QString &peer) {
        b.calls << "callback1";
        firstImagePeers.push_back(peer);
    });
    b.image->addCallbackOnFirstImage([&](const QString &) { b.calls << "callback2"; });
    ASSERT_TRUE(await(b.image->onEvent2UIRgba()).finished);
    // Waiting state and dialogs are cleared first, then the canvas is set up, then the callbacks
    // run in the order they were added, so a callback finds the canvas ready.
    const QStringList expected{"frameReady",
                               "waitingForImageDialogShown=0",
                               "cancelWaitingForImageTimer",
                               "clearWaitingForImage",
                               "waitingForImage=0",
                               "cancelPendingMonitorRestoreTimer",
                               "resetRestartReconnectState",
                               "dismissAll",
                               "viewStyle",
                               "scrollStyle",
                               "edgeThickness",
                               "callback1",
                               "callback2",
                               "applyPendingMonitorRestore"};
    EXPECT_EQ(b.calls, expected);
    EXPECT_EQ(firstImagePeers, std::vector<QString>{QStringLiteral("123456789")});

    // The waiting flag is down by now, so a later frame is only noted and the callbacks do not run
    // again.
    b.calls.clear();
    ASSERT_TRUE(await(b.image->onEvent2UIRgba()).finished);
    EXPECT_EQ(b.calls, QStringList{"frameReady"});
}

TEST(ImageModelFrames, FirstFrameHookAppliesMonitorRestoreEvenWhenAStepFails) {
    FakeBundle b;
    // The failing step skips the callbacks after it, but the error does not leave the hook, and
    // the monitor restore runs regardless so that a pending one is not lost.
    b.scrollStyleValue = QStringLiteral("sideways"); // unknown: the scroll-style step fails
    b.image->addCallbackOnFirstImage([&](const QString &) { b.calls << "callback"; });
    ASSERT_TRUE(await(b.image->onEvent2UIRgba()).finished);
    EXPECT_FALSE(b.calls.contains("callback"));
    EXPECT_EQ(b.calls.last(), "applyPendingMonitorRestore");
}

TEST(ImageModelFrames, FirstImageShowsEvenWhenTheCanvasCannotBePlaced) {
    FakeBundle b;
    b.waitingImage = false;
    // The same failure on the publishing path: an error in placing the canvas must hold back
    // neither the cursor, nor the image, nor the acknowledgement.
    b.scrollStyleValue = QStringLiteral("sideways");
    b.frames[0] = bgraFrame(4, 2, qRgb(1, 2, 3));
    ASSERT_TRUE(runFrame(b, 0));
    EXPECT_TRUE(b.image->hasImage());
    EXPECT_TRUE(b.calls.contains("moveMouse")); // the cursor was still placed
    EXPECT_EQ(b.acks[0], 1);
}

TEST(ImageModelFrames, UpdateWithNoneReleasesWithoutNotifying) {
    FakeBundle b;
    b.frames[0] = bgraFrame(4, 2, qRgb(1, 2, 3));
    ASSERT_TRUE(runFrame(b, 0));
    int notifications = 0;
    QObject::connect(b.image.get(), &ImageModel::changed, [&] { ++notifications; });
    // Releasing the image is silent, so views are not asked to repaint by it.
    ASSERT_TRUE(await(b.image->update(std::nullopt)).finished);
    EXPECT_FALSE(b.image->hasImage());
    EXPECT_EQ(notifications, 0);
}

// A frame painted by the session view shows the colours the peer sent.
TEST(SessionImageViewPaint, BgraFrameShowsItsColoursOnScreen) {
    FakeBundle b;
    const int w = 8, h = 4;
    b.displayList = {{0, 0, w, h}};
    b.rect = QRectF(0, 0, w, h);
    // The view is as large as the frame, so it is drawn at scale 1 and no smoothing mixes
    // neighbouring colours.
    b.viewSize = QSizeF(w, h);
    QByteArray frame(w * h * 4, Qt::Uninitialized);
    // Each colour fills two columns. The last one has three different channel values, so any swap
    // of channels would change it.
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(18, 52, 86)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = colours[(x / 2) % 4];
            char *p = frame.data() + (y * w + x) * 4;
            p[0] = char(qBlue(c)); // blue, green, red, alpha
            p[1] = char(qGreen(c));
            p[2] = char(qRed(c));
            p[3] = char(0xff);
        }
    b.frames[0] = frame;
    ASSERT_TRUE(runFrame(b, 0));

    SessionImageView view(*b.image, *b.canvas);
    view.resize(w, h);
    // RGB32 pixels have a full alpha byte, as qRgb values do, so the two can be compared directly.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(w, h));
    for (int x = 0; x < w; ++x) EXPECT_EQ(shot.pixel(x, 1), colours[(x / 2) % 4]) << "x=" << x;
}

TEST(SessionImageViewPaint, ScaledAndOffsetPictureFillsOnlyTheRestWithBackground) {
    FakeBundle b;
    b.displayList = {{0, 0, 40, 20}};
    b.rect = QRectF(0, 0, 40, 20);
    b.viewSize = QSizeF(100, 60);
    b.viewStyleValue = QStringLiteral("adaptive");
    b.frames[0] = bgraFrame(40, 20, qRgb(0, 200, 0));
    // The first frame places the canvas as well, so no separate call to update the view style is
    // needed.
    ASSERT_TRUE(runFrame(b, 0));
    // adaptive: min(100/40, 60/20) = 2.5, centred at y = (60 - 50) / 2 = 5
    EXPECT_DOUBLE_EQ(b.canvas->scale(), 2.5);
    EXPECT_DOUBLE_EQ(b.canvas->y(), 5);
    SessionImageView view(*b.image, *b.canvas);
    view.resize(100, 60);
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture is 40 * 2.5 = 100 wide and fills the width; it covers y from 5 to 55. Rows 2 and
    // 57 are therefore background, and row 54 in column 99 is the picture's last corner.
    EXPECT_EQ(shot.pixel(50, 2), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(50, 30), qRgb(0, 200, 0));
    EXPECT_EQ(shot.pixel(99, 54), qRgb(0, 200, 0));
    EXPECT_EQ(shot.pixel(50, 57), qRgb(0, 0, 0));
}

// The core path: size asked, frame pulled by the direct export, one release.
struct CoreBackedBundle : FakeBundle {
    // Routes the three frame calls through a real CorePictureBundle while the fake answers the
    // rest. The inner class only fills in the virtual functions it must have; the image model
    // never asks it for displays or a pointer. The frame entry is passed in so that a test
    // function can stand in for the direct export.
    CoreBackedBundle(VelmoraImpl &impl, CorePictureBundle::FrameEntry entry) : core(impl, entry) {}
    struct Core : CorePictureBundle {
        Core(VelmoraImpl &impl, FrameEntry e) : CorePictureBundle(impl, e) {}
        QUuid id;
        QUuid sessionId() const override { return id; }
        QString peerId() const override { return {}; }
        std::vector<PictureDisplay> displays() const override { return {}; }
        int currentDisplay() const override { return 0; }
        std::optional<QRectF> displayRect() const override { return {}; }
        QCoro::Task<void> refreshVideo() override { co_return; }
        QSizeF windowViewSize() const override { return {}; }
        QCoro::Task<std::optional<bool>> bumpMouse(int, int) override { co_return std::nullopt; }
        QCoro::Task<void> moveMouse(double, double) override { co_return; }
    } core;
    size_t rgbaSize(int d) override { return core.rgbaSize(d); }
    const uint8_t *rgba(int d, size_t s) override { return core.rgba(d, s); }
    void nextRgba(int d) override {
        // The fake is told as well, so its acknowledgement count keeps working beside the call to
        // the core.
        FakeBundle::nextRgba(d);
        core.nextRgba(d);
    }
};

// The frame entry is a plain function pointer and cannot capture anything, so its buffer and the
// session it was asked for live in globals. The pointer it returns goes straight into this array,
// which must stay unchanged while a frame is read.
QByteArray gCoreFrame;
std::string gAskedSession;
const uint8_t *fakeFrameEntry(const char *sid, size_t) {
    gAskedSession = sid;
    return reinterpret_cast<const uint8_t *>(gCoreFrame.constData());
}

// Returns the arguments of each logged call of one operation, in log order. The simulator hands
// over a text that the caller has to free, which is possible as soon as it is parsed.
std::vector<nlohmann::json> loggedCalls(const std::string &op) {
    char *text = velmora_sim_operation_log();
    auto log = nlohmann::json::parse(text);
    velmora_sim_free(text);
    std::vector<nlohmann::json> out;
    for (const auto &e : log)
        if (e["op"] == op) out.push_back(e["args"]);
    return out;
}

TEST(CoreFramePath, OneReleasePerFrameThroughTheCore) {
    ComposedAppInstance instance;
    VelmoraImpl impl(instance);
    gCoreFrame = bgraFrame(4, 2, qRgb(5, 6, 7));
    CoreBackedBundle b(impl, &fakeFrameEntry);
    // Uses the fake's session id for the inner bundle too, so that the id reaching the core can be
    // compared with it.
    b.core.id = b.sid;
    // Drops calls made while the instance was set up, so the counts below cover just the two
    // frames.
    velmora_sim_clear_operation_log();

    // A frame of 32 bytes, then one the core reports empty.
    velmora_sim_script_reply("session_get_rgba_size", R"([{"$i64": 32}, true])");
    ASSERT_TRUE(runFrame(b, 0));
    velmora_sim_script_reply("session_get_rgba_size", R"([{"$i64": 0}, true])");
    ASSERT_TRUE(runFrame(b, 0));

    EXPECT_EQ(loggedCalls("session_get_rgba_size").size(), 2u);
    // The empty frame has to be released as well, so there are two releases although only one
    // frame had pixels.
    EXPECT_EQ(loggedCalls("session_next_rgba").size(), 2u);
    // The core is given the session id as text without the braces that QUuid adds by default.
    EXPECT_EQ(gAskedSession, b.sid.toString(QUuid::WithoutBraces).toStdString());
    // The empty second frame leaves the image of the first in place.
    ASSERT_TRUE(b.image->hasImage());
    EXPECT_EQ(b.image->image().pixel(0, 0), qRgb(5, 6, 7));
}

} // namespace
} // namespace velmora::testing
