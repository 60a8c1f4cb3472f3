// The display a remote tab shows, on real windows against the stand-in core:
// the user's choice comes back after the peer drops and the tab reconnects,
// and "use all my displays" spreads the peer's displays over the local
// screens, one window each.
#include "remote_window/remote_window_fixture.h"

#include "common/shared_state.h"
#include "models/registry_tags.h"
#include "models/state_model.h"
#include "platform/window_facility.h"

namespace velmora::testing {
namespace {

const nlohmann::json kThreeDisplays = {{"displays",
                                        {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}},
                                         {{"x", 160}, {"y", 0}, {"width", 128}, {"height", 96}},
                                         {{"x", 288}, {"y", 0}, {"width", 120}, {"height", 80}}}}};

class DisplayChoiceTest : public RemoteWindowTest {
protected:
    void addPeers() override {
        addSimPeer(simPeer(peerA_, kThreeDisplays));
        addSimPeer(simPeer(peerB_));
    }
    void TearDown() override {
        RemoteWindowTest::TearDown();
        velmora_sim_set_core_config("{}");
    }
    int currentDisplayState(int windowId) {
        RegistryTags tags(windows_->instance(windowId)->registry());
        return CurrentDisplayState::find(tags, a())();
    }
    static nlohmann::json shown(RemotePage *page) { return screenOf(page->ffi().sessionId())["shown_displays"]; }
    static std::string sid(RemotePage *page) {
        return page->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
    }
    // Drops the connection from the peer's side, reconnects as the user's
    // retry does, and waits until the tab shows a picture again.
    void dropAndReconnect(RemotePage *page) {
        int waits = 0;
        QObject watch;
        page->ffi().ffiModel().waitingForImage.subscribe(&watch, [&](const bool &on) { waits += on; });
        ASSERT_TRUE(velmora_sim_peer_drop(sid(page).c_str(), "{}"));
        ASSERT_TRUE(settleUntil([&] { return screenOf(page->ffi().sessionId())["connected"] == false; }));
        page->ffi().ffiModel().reconnect(page->ffi().sessionId(), false);
        ASSERT_TRUE(settleUntil([&] { return waits > 0 && !page->ffi().ffiModel().waitingForImage(); }))
            << "reconnected with a picture";
    }
};

TEST_F(DisplayChoiceTest, TheChosenDisplayComesBackAfterTheTabReconnects) {
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_TRUE(page);
    FFI &ffi = page->ffi();
    ASSERT_TRUE(openMonitorInTheSameTab(1, ffi, ffi.ffiModel().pi, {.updateCursorPos = false}));
    ASSERT_TRUE(settleUntil([&] { return shown(page) == nlohmann::json{1}; }));

    dropAndReconnect(page);
    // The peer starts on its own first display; the tab asks for its choice again.
    ASSERT_TRUE(settleUntil([&] { return shown(page) == nlohmann::json{1} && ffi.ffiModel().pi.currentDisplay == 1; }));
    EXPECT_EQ(currentDisplayState(id), 1) << "the view and the toolbar follow";
    EXPECT_FALSE(ffi.ffiModel().pendingMonitorRestore);
    EXPECT_EQ(ffi.ffiModel().lastSelectedDisplay, std::optional<int>(1));
    ASSERT_TRUE(settleUntil([&] { return ffi.imageModel()->image().size() == QSize(128, 96); }))
        << "the picture is the chosen display's";

    // Using all local displays, the tab keeps what the peer shows.
    awaitDone(core().sessionSetUseAllMyDisplaysForTheRemoteSession(ffi.sessionId(), QStringLiteral("Y")));
    dropAndReconnect(page);
    EXPECT_FALSE(ffi.ffiModel().pendingMonitorRestore);
    EXPECT_EQ(ffi.ffiModel().pi.currentDisplay, 0);
    EXPECT_EQ(currentDisplayState(id), 0);
    EXPECT_EQ(shown(page), nlohmann::json{0});
}

TEST_F(DisplayChoiceTest, AllMyDisplaysOpensEachDisplayFullScreenOnAScreenOfItsOwn) {
    velmora_sim_set_core_config(
        R"({"local_displays": [{"x": 0, "y": 0, "w": 1280, "h": 720}, {"x": 1280, "y": 0, "w": 1024, "h": 768}]})");
    awaitDone(core().mainSetPeerOption(a(), QStringLiteral("use_all_my_displays_for_the_remote_session"),
                                       QStringLiteral("Y")));
    const auto before = windows_->subWindowIds();
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_TRUE(page);
    // This window: the first display, moved onto the first screen and full screen.
    ASSERT_TRUE(settleUntil([&] { return windows_->instance(id)->stateGlobal().fullscreen(); }));
    EXPECT_EQ(shown(page), nlohmann::json{0});
    EXPECT_EQ(currentDisplayState(id), 0);

    // Display 2 in a window of its own, full screen on the second screen;
    // the third display has no screen left.
    int other = -1;
    ASSERT_TRUE(settleUntil([&] {
        for (int w : windows_->subWindowIds())
            if (w != id && !before.contains(w)) other = w;
        return other != -1 && tabHost(other) && tabHost(other)->pageOf(a());
    }));
    RemotePage *second = livePage(other, a());
    ASSERT_TRUE(second);
    EXPECT_EQ(shown(second), nlohmann::json{1});
    EXPECT_EQ(second->ffi().ffiModel().pi.currentDisplay, 1);
    ASSERT_TRUE(settleUntil([&] { return windows_->instance(other)->stateGlobal().fullscreen(); }));
    EXPECT_EQ(windows_->subWindowIds().size(), before.size() + 2);
}

} // namespace
} // namespace velmora::testing
