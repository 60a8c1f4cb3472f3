/*
 * Follows textures from creation to release through the fake bundle, whose shared call log shows
 * registrations and plugin closes in one order. Creation and release are asynchronous, so the
 * tests start them with updateCurrentDisplay or destroy and then run the event loop until a
 * registration or a close is seen. The rule under test is that the core is told to stop using a
 * pointer, by registering 0, some time before the texture behind it is freed. The last test uses
 * the real pixel buffer hub instead of the fake plugin.
 */
#include "picture_fixture.h"

#include <QElapsedTimer>

namespace velmora::testing {
namespace {

struct TextureFixture : ::testing::Test {
    FakeBundle b;
    void SetUp() override { b.displayList = {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}}; }
};

TEST_F(TextureFixture, CreatedTextureIsRegisteredThenWithdrawnWithZeroBeforeItIsFreed) {
    b.texture->updateCurrentDisplay(0);
    // The registration is the last visible step of creation, so waiting for it makes sure there is
    // a pointer to withdraw later.
    ASSERT_TRUE(runUntil([&] { return !b.pixelRegistrations.empty(); }));
    const auto [display, ptr] = b.pixelRegistrations.front();
    EXPECT_EQ(display, 0);
    EXPECT_NE(ptr, 0u);
    ASSERT_NE(b.texture->control(0), nullptr);
    EXPECT_EQ(b.texture->control(0)->textureId(), 10);
    EXPECT_EQ(b.texture->control(0)->rgbaTextureId(), 10);

    b.calls.clear();
    QElapsedTimer clock;
    clock.start();
    qint64 registeredZeroAt = -1, closedAt = -1;
    ASSERT_EQ(b.texture->pixelbufferTextures().size(), 1u);
    b.texture->updateCurrentDisplay(1); // display 0 is no longer shown
    // No event loop runs between the switch and this scan, so the withdrawal must already have
    // been made inside updateCurrentDisplay.
    for (int i = 0; i < int(b.calls.size()); ++i)
        if (b.calls[i] == "register 0 0") registeredZeroAt = clock.elapsed();
    ASSERT_TRUE(runUntil([&] { return b.pixelPlugin.closes == 1; }));
    closedAt = clock.elapsed();
    const int zeroIdx = int(b.calls.indexOf("register 0 0"));
    const int closeIdx = int(b.calls.indexOf("plugin.close 1"));
    ASSERT_GE(zeroIdx, 0);
    ASSERT_GT(closeIdx, zeroIdx);
    EXPECT_GE(registeredZeroAt, 0);
    // The core may still be drawing when the pointer is withdrawn, so the free has to come clearly
    // later; 95 ms is the least gap accepted here.
    EXPECT_GE(closedAt - registeredZeroAt, 95);
    EXPECT_EQ(b.texture->control(0), nullptr);
    EXPECT_EQ(b.texture->pixelbufferTextures().count(0), 0u);
    EXPECT_EQ(b.texture->pixelbufferTextures().count(1), 1u);
}

TEST_F(TextureFixture, AllDisplaysThenOneKeepsItsTexturesAndReleasesTheOthers) {
    b.current = -1;
    b.texture->updateCurrentDisplay(-1);
    EXPECT_EQ(b.texture->pixelbufferTextures().size(), 3u);
    EXPECT_EQ(b.texture->gpuTextures().size(), 3u);
    ASSERT_TRUE(runUntil([&] { return b.pixelRegistrations.size() == 3; }));
    const auto kept = b.texture->pixelbufferTextures().at(1);
    b.current = 1;
    b.texture->updateCurrentDisplay(1);
    EXPECT_EQ(b.texture->pixelbufferTextures().size(), 1u);
    EXPECT_EQ(b.texture->pixelbufferTextures().at(1), kept); // never created twice
    EXPECT_EQ(b.texture->gpuTextures().size(), 1u);
    EXPECT_EQ(b.texture->controls().size(), 1u);
    ASSERT_TRUE(runUntil([&] { return b.pixelPlugin.closes == 2; }));
    // Longer than the release delay, so a wrong third close would have time to show up.
    runFor(150);
    EXPECT_EQ(b.pixelPlugin.closes, 2);
}

TEST_F(TextureFixture, ReleasingTheSameTextureTwiceClosesItOnce) {
    b.texture->updateCurrentDisplay(0);
    ASSERT_TRUE(runUntil([&] { return !b.pixelRegistrations.empty(); }));
    auto t = b.texture->pixelbufferTextures().at(0);
    auto first = t->destroy(true, PictureBundleRef(&b));
    // Asked for while the first release is still under way, so the second call has to notice that
    // and leave the texture alone.
    auto second = t->destroy(true, PictureBundleRef(&b));
    ASSERT_TRUE(runUntil([&] { return t->textureKey == -1; }));
    // textureKey may reach -1 before a second close would arrive, so the loop runs a little longer
    // before counting.
    runFor(50);
    EXPECT_EQ(b.pixelPlugin.closes, 1);
    EXPECT_EQ(b.calls.count("register 0 0"), 1);
}

TEST_F(TextureFixture, PageDisposeForAMovedTabClosesWithoutWithdrawing) {
    b.texture->updateCurrentDisplay(0);
    ASSERT_TRUE(runUntil([&] { return !b.pixelRegistrations.empty(); }));
    b.calls.clear();
    auto r = await(b.texture->onRemotePageDispose(false));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(b.pixelPlugin.closes, 1);
    EXPECT_FALSE(b.calls.contains("register 0 0"));
    EXPECT_EQ(b.texture->pixelbufferTextures().size(), 1u); // the maps are kept
}

TEST_F(TextureFixture, TextureItemSetsTheTypeOnItsDisplayAndOnTheCurrentOne) {
    b.current = 0;
    // Ids are set by hand, without the plugin: display 2 gets one of each kind, display 0 only a
    // pixel buffer id.
    b.texture->setRgbaTextureId(2, 7);
    b.texture->setRgbaTextureId(0, 5);
    b.texture->setGpuTextureId(2, 70);
    EXPECT_TRUE(b.texture->handleTextureItem(2, false, false));
    EXPECT_EQ(b.texture->control(2)->textureId(), 7);
    EXPECT_EQ(b.texture->control(0)->textureId(), 5);

    // A GPU item on a platform without GPU textures changes nothing.
    EXPECT_FALSE(b.texture->handleTextureItem(2, true, false));
    EXPECT_EQ(b.texture->control(2)->textureId(), 7);
    EXPECT_FALSE(b.texture->control(2)->isGpuTexture());

    EXPECT_TRUE(b.texture->handleTextureItem(2, true, true));
    EXPECT_EQ(b.texture->control(2)->textureId(), 70);
    EXPECT_TRUE(b.texture->control(0)->isGpuTexture());
    EXPECT_EQ(b.texture->control(0)->textureId(), -1); // display 0 has no GPU texture

    b.multiUi = true;
    b.texture->handleTextureItem(2, false, false);
    EXPECT_TRUE(b.texture->control(0)->isGpuTexture()); // not touched with several UI sessions
}

TEST_F(TextureFixture, GpuTexturesAreNotSupported) {
    b.texture->updateCurrentDisplay(0);
    ASSERT_TRUE(runUntil([&] { return !b.pixelRegistrations.empty(); }));
    const auto gpu = b.texture->gpuTextures().at(0);
    EXPECT_FALSE(gpu->supported);
    EXPECT_EQ(gpu->textureId, -1);
    EXPECT_FALSE(b.calls.contains("registerGpu"));
}

TEST(PixelbufferSink, CoreFramesDrawnIntoTheSinkArriveOnTheGuiThread) {
    PixelbufferTextureHub hub;
    auto id = await(hub.create(4));
    ASSERT_TRUE(id.value);
    auto ptr = await(hub.nativePointer(4));
    ASSERT_TRUE(ptr.value && *ptr.value != 0);
    // The hub passes the sink's address as an integer, because that is the form in which the core
    // receives it.
    auto *sink = reinterpret_cast<VelmoraPixelbufferSink *>(*ptr.value);
    const QByteArray frame = bgraFrame(2, 2, qRgb(12, 34, 56));
    // Called from another thread, as the core does. The last argument is the row length in bytes:
    // 2 pixels × 4 bytes = 8.
    std::thread core(
        [&] { sink->on_frame(sink->context, reinterpret_cast<const uint8_t *>(frame.constData()), 2, 2, 8); });
    // Joined before the next ASSERT, which can return early; destroying a thread that is still
    // joinable would end the whole test program.
    core.join();
    ASSERT_TRUE(runUntil([&] { return !hub.frame(*id.value).isNull(); }));
    EXPECT_EQ(hub.frame(*id.value).pixel(1, 1), qRgb(12, 34, 56));
    await(hub.close(4));
    EXPECT_TRUE(hub.frame(*id.value).isNull());
}

} // namespace
} // namespace velmora::testing
