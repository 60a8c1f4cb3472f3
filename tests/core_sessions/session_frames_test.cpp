// Frames of simulated displays: when they start, their size, the release
// handshake, what the picture shows, display switching and screenshots.
#include "session_test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>

using namespace velmora;
using namespace velmora::testing;

namespace {

// A pixel-buffer sink as the app registers one: it takes one frame, then
// refuses until the test drains it.
struct TestSink {
    VelmoraPixelbufferSink sink{this, &TestSink::onFrame};
    std::atomic<int> offered{0}, taken{0};
    std::atomic<bool> full{false};
    std::atomic<size_t> width{0};
    static bool onFrame(void *context, const uint8_t *, size_t w, size_t, size_t) {
        auto *self = static_cast<TestSink *>(context);
        ++self->offered;
        if (self->full.exchange(true)) return false;
        self->width = w;
        ++self->taken;
        return true;
    }
    void drain() { full = false; }
};

// The BGRA pixel at (x, y) of a frame of the given width.
std::array<uint8_t, 4> pixel(const std::vector<uint8_t> &frame, int width, int x, int y) {
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {frame[i], frame[i + 1], frame[i + 2], frame[i + 3]};
}

TEST_F(SessionTest, FramesStartAfterSetSizeAndEachIsReleasedBeforeTheNext) {
    addSimPeer(simPeer("110000001"));
    // The app takes 40 ms for each frame: the core must wait for every release.
    auto &s = connected("110000001", 40);
    runFor(250);
    EXPECT_EQ(s.announced_[0], 0) << "frames before the app told the display's size";

    await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
    ASSERT_TRUE(s.waitForFrames(0, 6));
    EXPECT_FALSE(s.overlapped_);
    EXPECT_FALSE(s.missingPixels_);
    EXPECT_EQ(s.lastSize_[0], 96u * 64u * 4u);
    EXPECT_LE(s.announced_[0] - s.released_[0], 1);

    // Between announcements nothing is waiting.
    ASSERT_TRUE(runUntil([&] { return s.announced_[0] == s.released_[0]; }));
    EXPECT_EQ(impl_->sessionGetRgbaSize(s.sid(), 1), 0u); // no such display
}

TEST_F(SessionTest, FramesFollowTheDefaultRateWhenReleasedAtOnce) {
    addSimPeer(simPeer("110000002"));
    auto &s = connected("110000002");
    await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
    ASSERT_TRUE(s.waitForFrames(0, 2));
    const int start = s.released_[0];
    QElapsedTimer t;
    t.start();
    runFor(1000);
    const double fps = (s.released_[0] - start) * 1000.0 / double(t.elapsed());
    EXPECT_GT(fps, 15.0);
    EXPECT_LT(fps, 36.0);
    EXPECT_FALSE(s.overlapped_);
}

TEST_F(SessionTest, PictureShowsThePointerItsButtonsAndTheTypedKeys) {
    addSimPeer(simPeer("110000003", {{"displays", {{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}}}}));
    auto &s = connected("110000003");
    await(impl_->sessionSetSize(s.sid(), 0, 320, 200));
    ASSERT_TRUE(s.waitForFrames(0, 1));
    auto nextFrame = [&] {
        const int n = s.released_[0];
        EXPECT_TRUE(s.waitForFrames(0, n + 2));
        return s.lastPixels_[0];
    };

    await(impl_->sessionSendMouse(s.sid(), R"({"type":"","x":"200","y":"150","buttons":""})"));
    auto frame = nextFrame();
    EXPECT_EQ(pixel(frame, 320, 200, 150), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    await(impl_->sessionSendMouse(s.sid(), R"({"type":"down","x":"0","y":"0","buttons":"left"})"));
    frame = nextFrame();
    EXPECT_EQ(pixel(frame, 320, 200, 150), (std::array<uint8_t, 4>{0, 0, 255, 255})); // red while held

    // The keys line of the text panel changes with what was typed.
    auto keysLine = [](const std::vector<uint8_t> &f) {
        std::vector<uint8_t> out;
        for (int y = 36; y < 46; ++y)
            out.insert(out.end(), f.begin() + (y * 320 + 8) * 4, f.begin() + (y * 320 + 300) * 4);
        return out;
    };
    const auto before = keysLine(frame);
    await(impl_->sessionInputString(s.sid(), "hello"));
    frame = nextFrame();
    EXPECT_NE(keysLine(frame), before);
}

// A camera session reports the peer's cameras as its displays and sends
// their picture, not the desktop's pattern, through the same frame path;
// the input it is sent reaches nothing on the peer.
TEST_F(SessionTest, CameraSessionShowsThePeersCamerasAndTakesNoInput) {
    struct Case {
        const char *peer;
        nlohmann::json cameras; // null: the default camera
        std::vector<std::pair<int, int>> sizes;
    } cases[] = {
        {"110000030", nullptr, {{1280, 720}}},
        {"110000031",
         {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 120}},
          {{"x", 160}, {"y", 0}, {"width", 200}, {"height", 100}}},
         {{160, 120}, {200, 100}}},
    };
    for (const auto &c : cases) {
        nlohmann::json extra{{"displays", {{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}}}};
        if (!c.cameras.is_null()) extra["cameras"] = c.cameras;
        addSimPeer(simPeer(c.peer, extra));
        auto &s = session(c.peer);
        ASSERT_EQ(s.add({}, true), QString());
        s.start();
        ASSERT_TRUE(s.waitFor("peer_info")) << c.peer;
        const auto info = s.events("peer_info").front();
        EXPECT_EQ(info.value("current_display", ""), "0") << c.peer;
        const auto displays = nlohmann::json::parse(info.value("displays", "[]"));
        ASSERT_EQ(displays.size(), c.sizes.size()) << c.peer;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(displays[i].value("width", 0), c.sizes[i].first) << c.peer << " camera " << i;
            EXPECT_EQ(displays[i].value("height", 0), c.sizes[i].second) << c.peer << " camera " << i;
        }

        const auto [w, h] = c.sizes.front();
        runFor(100);
        EXPECT_EQ(s.announced_[0], 0) << c.peer << ": frames before the app told the camera's size";
        s.frameWidth_ = w;
        await(impl_->sessionSetSize(s.sid(), 0, w, h));
        ASSERT_TRUE(s.waitForFrames(0, 2)) << c.peer;
        EXPECT_FALSE(s.overlapped_) << c.peer;
        EXPECT_EQ(s.lastSize_[0], size_t(w) * size_t(h) * 4) << c.peer;
        // The top row is the camera's dark blue, where the desktop has its white bar.
        const auto first = s.lastPixels_[0];
        EXPECT_EQ(pixel(first, w, w - 1, 0), (std::array<uint8_t, 4>{90, 30, 20, 255})) << c.peer;

        // Input of every kind: the peer's screen stays as it was.
        auto screen = [&] {
            const auto j = nlohmann::json::parse(simText(velmora_sim_session_screen(s.sidText().c_str())));
            return nlohmann::json{{"x", j["x"]}, {"y", j["y"]}, {"buttons", j["buttons"]}, {"keys", j["keys"]}};
        };
        const auto before = screen();
        await(impl_->sessionSendMouse(s.sid(), R"({"type":"down","x":"40","y":"30","buttons":"left"})"));
        await(impl_->sessionInputString(s.sid(), "hello"));
        await(impl_->sessionInputKey(s.sid(), "VK_A", true, true, false, false, false, false));
        await(impl_->sessionHandleUiKeyEvent(s.sid(), "a", 4, 0, true));
        const int n = s.released_[0];
        ASSERT_TRUE(s.waitForFrames(0, n + 3)) << c.peer;
        EXPECT_EQ(screen(), before) << c.peer;
        // The disc moves: frames differ, and only where they say they do.
        EXPECT_NE(s.lastPixels_[0], first) << c.peer;
        EXPECT_EQ(s.changesUnnamed_, 0) << c.peer;
    }
}

// A frame names where it differs from the display's previous one, while
// only a bar, the text panel and the pointer's cross change; a picture that
// changes everywhere, a refresh and the first frame name nothing.
TEST_F(SessionTest, FramesNameWhatChangedSinceThePreviousFrame) {
    struct Case {
        const char *peer;
        const char *motion;
        bool named;
    } cases[] = {{"110000020", "bar", true}, {"110000021", "full", false}};
    for (const auto &c : cases) {
        addSimPeer(simPeer(
            c.peer,
            {{"motion", c.motion}, {"fps", 0}, {"displays", {{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}}}}));
        auto &s = connected(c.peer);
        s.frameWidth_ = 320;
        await(impl_->sessionSetSize(s.sid(), 0, 320, 200));
        ASSERT_TRUE(s.waitForFrames(0, 5)) << c.motion;
        await(impl_->sessionSendMouse(s.sid(), R"({"type":"","x":"200","y":"150","buttons":""})"));
        await(impl_->sessionInputString(s.sid(), "hello"));
        await(impl_->sessionSendMouse(s.sid(), R"({"type":"down","x":"10","y":"20","buttons":"left"})"));
        ASSERT_TRUE(s.waitForFrames(0, 30)) << c.motion;
        EXPECT_EQ(s.wholeFrames_[0] >= 1, true) << c.motion << ": the first frame is whole";
        if (c.named) EXPECT_GE(s.namedFrames_[0], 25) << c.motion;
        else EXPECT_EQ(s.namedFrames_[0], 0) << c.motion;
        EXPECT_EQ(s.changesUnnamed_, 0) << c.motion;

        // A refresh asks for a whole frame.
        const int whole = s.wholeFrames_[0];
        await(impl_->sessionRefresh(s.sid(), 0));
        ASSERT_TRUE(runUntil([&] { return s.wholeFrames_[0] > whole; })) << c.motion;
    }
}

// A peer starts on its own current display, at the first connection and
// again after a drop, whatever the app had switched to before.
TEST_F(SessionTest, PeerShowsItsCurrentDisplayFirstAtEveryConnection) {
    addSimPeer(simPeer("110000030", {{"current_display", 2},
                                     {"displays",
                                      {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}},
                                       {{"x", 96}, {"y", 0}, {"width", 64}, {"height", 48}},
                                       {{"x", 160}, {"y", 0}, {"width", 80}, {"height", 40}}}}}));
    auto &s = connected("110000030");
    EXPECT_EQ(s.events("peer_info").back()["current_display"], "2");
    for (size_t d = 0; d < 3; ++d) await(impl_->sessionSetSize(s.sid(), d, 8, 8));
    ASSERT_TRUE(s.waitForFrames(2, 2));
    EXPECT_EQ(s.announced_[0], 0) << "display 0 is not shown";

    await(impl_->sessionSwitchDisplay(true, s.sid(), {1}));
    ASSERT_TRUE(s.waitForFrames(1, 2));
    ASSERT_TRUE(velmora_sim_peer_drop(s.sidText().c_str(), "{}"));
    ASSERT_TRUE(s.waitForMsgBox("error"));
    const int before = s.announced_[2];
    await(impl_->sessionReconnect(s.sid(), false));
    ASSERT_TRUE(s.waitFor("peer_info", 2));
    EXPECT_EQ(s.events("peer_info").back()["current_display"], "2");
    ASSERT_TRUE(runUntil([&] { return s.announced_[2] > before; })) << "the peer is back on its own display";
    const int shownOne = s.announced_[1];
    runFor(150);
    EXPECT_EQ(s.announced_[1], shownOne) << "the display chosen before the drop is not shown by the peer";
}

TEST_F(SessionTest, SwitchingDisplaysAndChangingResolution) {
    addSimPeer(simPeer("110000004", {{"displays",
                                      {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}},
                                       {{"x", 96}, {"y", 0}, {"width", 64}, {"height", 48}}}}}));
    auto &s = connected("110000004");
    auto displays = nlohmann::json::parse(s.events("peer_info").front()["displays"].get<std::string>());
    ASSERT_EQ(displays.size(), 2u);
    await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
    ASSERT_TRUE(s.waitForFrames(0, 2));

    await(impl_->sessionSwitchDisplay(true, s.sid(), {1}));
    ASSERT_TRUE(s.waitFor("switch_display"));
    auto sw = s.events("switch_display").back();
    EXPECT_EQ(sw["display"], "1");
    EXPECT_EQ(sw["x"], "96");
    EXPECT_EQ(sw["width"], "64");
    EXPECT_EQ(sw["original_height"], "48");
    await(impl_->sessionSetSize(s.sid(), 1, 64, 48));
    ASSERT_TRUE(s.waitForFrames(1, 2));
    EXPECT_EQ(s.lastSize_[1], 64u * 48u * 4u);
    const int shownZero = s.announced_[0];
    runFor(200);
    EXPECT_EQ(s.announced_[0], shownZero) << "display 0 is no longer shown";

    await(impl_->sessionChangeResolution(s.sid(), 1, 80, 60));
    ASSERT_TRUE(s.waitFor("switch_display", 2));
    EXPECT_EQ(s.events("switch_display").back()["width"], "80");
    EXPECT_EQ(s.events("switch_display").back()["original_width"], "64");
    ASSERT_TRUE(runUntil([&] { return s.lastSize_[1] == 80u * 60u * 4u; }));

    // All displays: each is drawn into the sink the app registered for it,
    // announced by one texture item, with one frame at most waiting per sink.
    TestSink sink0, sink1;
    impl_->sessionRegisterPixelbufferTexture(s.sid(), 0, reinterpret_cast<uintptr_t>(&sink0.sink));
    impl_->sessionRegisterPixelbufferTexture(s.sid(), 1, reinterpret_cast<uintptr_t>(&sink1.sink));
    const int announcedOne = s.announced_[1];
    await(impl_->sessionSwitchDisplay(true, s.sid(), {0, 1}));
    ASSERT_TRUE(runUntil([&] { return sink0.offered >= 3 && sink1.offered >= 3; }));
    EXPECT_EQ(sink0.width, 96u);
    EXPECT_EQ(sink1.width, 80u);
    EXPECT_EQ(sink0.taken, 1) << "a sink whose frame is still waiting takes no other";
    ASSERT_TRUE(runUntil([&] { return s.textureItems_[0] == 1 && s.textureItems_[1] == 1; }));
    sink0.drain();
    ASSERT_TRUE(runUntil([&] { return sink0.taken == 2; }));
    runFor(150);
    EXPECT_EQ(s.textureItems_[0], 1) << "one texture item per sink and connection";
    EXPECT_LE(s.announced_[1], announcedOne + 1) << "no frame items while textures are drawn";
    // Withdrawn: the core no longer draws into it.
    impl_->sessionRegisterPixelbufferTexture(s.sid(), 1, 0);
    sink1.drain();
    const int offeredOne = sink1.offered;
    runFor(200);
    EXPECT_EQ(sink1.offered, offeredOne);

    // A list without any valid display keeps the picture.
    EXPECT_FALSE(await(impl_->sessionSwitchDisplay(true, s.sid(), {7})).error);
}

TEST_F(SessionTest, PluggingVirtualDisplaysInWhileAFrameIsDrawnKeepsTheStream) {
    // The peer's worker draws a frame outside the session's lock; each
    // display plugged in may move the list of displays under it. A large,
    // fast display keeps the worker drawing most of the time.
    for (int round = 0; round < 20; ++round) {
        const std::string id = std::to_string(110000100 + round);
        addSimPeer(simPeer(id, {{"fps", 120},
                                {"platform_additions", {{"is_installed", true}, {"idd_impl", "velmora_idd"}}},
                                {"displays", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}}));
        auto &s = connected(id);
        await(impl_->sessionSetSize(s.sid(), 0, 1920, 1080));
        ASSERT_TRUE(s.waitForFrames(0, 2));
        for (int n = 1; n <= 4; ++n) await(impl_->sessionToggleVirtualDisplay(s.sid(), n, true));
        const int drawn = s.released_[0];
        ASSERT_TRUE(s.waitForFrames(0, drawn + 3)) << "round " << round;
        for (int n = 4; n >= 1; --n) await(impl_->sessionToggleVirtualDisplay(s.sid(), n, false));
        ASSERT_TRUE(s.waitForFrames(0, drawn + 6)) << "round " << round;
        EXPECT_FALSE(s.overlapped_);
        EXPECT_FALSE(s.missingPixels_);
    }
}

TEST_F(SessionTest, RefreshDeliversAFrameOfAStillPeer) {
    addSimPeer(simPeer("110000005", {{"fps", 5}}));
    auto &s = connected("110000005");
    await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
    ASSERT_TRUE(s.waitForFrames(0, 1));
    const int n = s.released_[0];
    await(impl_->sessionRefresh(s.sid(), 0));
    ASSERT_TRUE(s.waitForFrames(0, n + 1, 150));
}

TEST_F(SessionTest, ScreenshotAndRecording) {
    addSimPeer(simPeer("110000006"));
    auto &s = connected("110000006");
    await(impl_->sessionSetSize(s.sid(), 0, 96, 64));
    ASSERT_TRUE(s.waitForFrames(0, 1));

    await(impl_->sessionTakeScreenshot(s.sid(), 0));
    ASSERT_TRUE(s.waitFor("screenshot"));
    EXPECT_EQ(s.events("screenshot").back()["msg"], "");
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    EXPECT_EQ(await(impl_->sessionHandleScreenshot(s.sid(), "0:" + path)).value, QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray png = f.readAll();
    // The whole picture, compressed: it decodes to the display's size and
    // takes less room than its raw pixels.
    const QImage decoded = QImage::fromData(png, "PNG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(96, 64));
    EXPECT_LT(png.size(), 96 * 64 * 4);
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.mid(16, 8), QByteArray("\0\0\0\x60\0\0\0\x40", 8)); // 96 x 64
    auto failed = await(impl_->sessionHandleScreenshot(s.sid(), "0:" + dir.filePath("missing/shot.png")));
    ASSERT_TRUE(failed.value);
    EXPECT_FALSE(failed.value->isEmpty());

    EXPECT_FALSE(impl_->sessionGetIsRecording(s.sid()));
    await(impl_->sessionRecordScreen(s.sid(), true));
    ASSERT_TRUE(s.waitFor("record_status"));
    EXPECT_EQ(s.events("record_status").back()["start"], "true");
    EXPECT_TRUE(impl_->sessionGetIsRecording(s.sid()));
}

} // namespace
