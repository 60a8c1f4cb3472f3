// Remote-desktop windows opened from the main window's registry: tabs per
// session, their pages' pictures and the window's message vocabulary.
#include "remote_window_fixture.h"

#include "common/shared_state.h"
#include "common/widgets/draggable.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/remote_status_overlay.h"
#include "desktop/session_notices.h"
#include "models/desktop_render_texture.h"
#include "models/registry_tags.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include <QJsonDocument>

namespace velmora::testing {
namespace {

// Opens remote desktops through the main window and follows them across the page, its window's
// registry and the core, with the core's session count as the measure of what is really open. Most
// tests start alike: open gives a window id, livePage waits for the first frame, and tabHost or
// the window's instance leads to the tabs and shared objects. Windows are then addressed by
// message through call, which leaves a failure in lastCallFailed_. Closing works in steps that
// finish at different times, so the tests poll for an expected change and use a fixed pause where
// nothing should change.
int sessionsOf(VelmoraImpl &core, const QString &peer) { return int(core.peerGetSessionsCount(peer, 0)); }

TEST_F(RemoteWindowTest, OpeningARemoteDesktopShowsThePeersFramesInOneTab) {
    const int id = open(a());
    ASSERT_GT(id, 0);
    ConnectionTabPage *host = tabHost(id);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->controller().length(), 1);
    AppInstance *sub = windows_->instance(id);
    sub->window().resize(640, 420);
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    // The view takes its new width some time after the window was resized, and the comparison
    // below depends on the final layout.
    ASSERT_TRUE(settleUntil([&] { return page->imageView()->width() > 300; }));
    settleFor(100); // the canvas follows the new size
    EXPECT_EQ(page->ffi().imageModel()->image().size(), QSize(160, 100));
    EXPECT_EQ(sub->registry().find<FFI>(a()), &page->ffi()) << "the bundle is found by its peer id";

    int outsideWrong = 0;
    // Samples the view every 7 pixels and looks up the frame pixel that belongs there. The share
    // may fall slightly short of 1, but the samples outside the picture must all be black.
    const double share = matchingShare(*page, &outsideWrong);
    EXPECT_GT(share, 0.97) << "the view shows the frame at the canvas's offset and scale";
    EXPECT_EQ(outsideWrong, 0) << "outside the picture the view is black";
    page->imageView()->grab().save(velmora::testing::screenshotPath(QStringLiteral("remote_window_view.png")));

    // The loading box went with the first frame; the selection effects ran.
    EXPECT_TRUE(dialogsOf(page->ffi()).tags().isEmpty());
    EXPECT_TRUE(sub->window().windowTitle().startsWith(a()));
    EXPECT_EQ(sessionsOf(core(), a()), 1);
}

TEST_F(RemoteWindowTest, ARemoteWindowStartsWithItsStoredFloatingPositionsAndNotMovableByTheSystem) {
    // Stored before the window opens, because the positions are loaded at its start. The text
    // "10.5,20.0" has to come back as the point (10.5, 20.0).
    ASSERT_FALSE(
        await(core().setLocalUiOption(QStringLiteral("draggablePositionChat"), QStringLiteral("10.5,20.0"))).error);
    const int id = open(a());
    ASSERT_GT(id, 0);
    AppInstance *sub = windows_->instance(id);
    ASSERT_NE(sub, nullptr);
    auto *positions = sub->registry().find<DraggablePositions>();
    ASSERT_NE(positions, nullptr) << "the window's start loaded its floating positions";
    EXPECT_EQ(positions->chat.position(), QPointF(10.5, 20.0));
    // Nothing was stored for this one, so it must stay invalid and not take over the chat's
    // position.
    EXPECT_TRUE(positions->mobile.isInvalid());
    EXPECT_FALSE(windows_->controller(id).isMovable());
}

TEST_F(RemoteWindowTest, ASecondConnectionSelectsTheTabAndASecondPeerAddsOne) {
    const int id = open(a());
    RemotePage *first = livePage(id, a());
    ASSERT_NE(first, nullptr);
    // Kept to show later that the second open left the running session alone and did not replace
    // it behind the same page.
    const QUuid sid = first->sessionId();

    EXPECT_EQ(open(a()), id);
    // Gives a wrongly added second tab or session the time to appear before they are counted.
    settleFor(100);
    ConnectionTabPage *host = tabHost(id);
    EXPECT_EQ(host->controller().length(), 1);
    EXPECT_EQ(host->pageOf(a()), first) << "the running page stays";
    EXPECT_EQ(first->sessionId(), sid);
    EXPECT_EQ(sessionsOf(core(), a()), 1) << "no second session to the same peer";

    EXPECT_EQ(open(b()), id);
    RemotePage *second = livePage(id, b());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(host->controller().length(), 2);
    // Tabs are numbered from 0 in the order they were opened, so 1 is the second peer: a new tab
    // is selected at once.
    EXPECT_EQ(host->controller().state().selected, 1);
    EXPECT_EQ(call(id, "get_remote_list", QVariant()).toString(), a() + "," + b());
    // Peer and session id are joined by a comma and the pairs by a semicolon, in tab order:
    // "A,sidA;B,sidB".
    EXPECT_EQ(call(id, "get_session_id_list", QVariant()).toString(),
              a() + "," + sid.toString(QUuid::WithoutBraces) + ";" + b() + "," +
                  second->sessionId().toString(QUuid::WithoutBraces));
    RegistryTags tags(windows_->instance(id)->registry());
    EXPECT_EQ(RemoteCountState::find(tags)(), 2);

    // "active_session" selects the peer's tab; an unknown peer answers false.
    EXPECT_EQ(call(id, "active_session", a()), QVariant(true));
    EXPECT_EQ(host->controller().state().selected, 0);
    EXPECT_EQ(call(id, "active_session", QStringLiteral("nobody")), QVariant(false));
    // An unknown peer must leave the selection where the call before put it.
    EXPECT_EQ(host->controller().state().selected, 0);
    call(id, "active_session", QVariant(5));
    EXPECT_TRUE(lastCallFailed_) << "a non-text argument fails the call";
}

TEST_F(RemoteWindowTest, ClosingATabClosesItsSessionInTheCore) {
    const int id = open(a());
    ASSERT_NE(livePage(id, a()), nullptr);
    open(b());
    RemotePage *pageB = livePage(id, b());
    ASSERT_NE(pageB, nullptr);
    AppInstance *sub = windows_->instance(id);
    ConnectionTabPage *host = tabHost(id);
    // Read before the close, since the page that owns the id goes away with its tab.
    const QString sidB = pageB->sessionId().toString(QUuid::WithoutBraces);
    ASSERT_EQ(sessionsOf(core(), b()), 1);

    // The tab's close button.
    host->controller().state().tabs[1].onTabCloseButton();
    ASSERT_TRUE(settleUntil([&] { return sessionsOf(core(), b()) == 0; }));
    EXPECT_EQ(host->controller().length(), 1);
    EXPECT_EQ(sessionsOf(core(), a()), 1) << "the other tab's session stays";
    // The count alone would not tell how the session ended. The log must show a close call
    // carrying this session's id.
    bool closedInCore = false;
    for (const auto &args : loggedCalls("session_close"))
        if (args.value("sessionId", "") == sidB.toStdString()) closedInCore = true;
    EXPECT_TRUE(closedInCore);
    // The bundle leaves the registry after the core has closed the session, so it needs a wait of
    // its own before the shared states are checked.
    ASSERT_TRUE(settleUntil([&] { return sub->registry().find<FFI>(b()) == nullptr; }));
    RegistryTags tags(sub->registry());
    EXPECT_EQ(tags.lookup<FingerprintState::Observable>(FingerprintState::tag(b())), nullptr)
        << "the peer's shared states went with its page";
    EXPECT_EQ(RemoteCountState::find(tags)(), 1);

    // The last tab closed closes (hides) the window.
    host->controller().closeBy(a());
    ASSERT_TRUE(settleUntil([&] { return sessionsOf(core(), a()) == 0; }));
    EXPECT_TRUE(settleUntil([&] { return !sub->window().isVisible(); }, 3000));
}

TEST_F(RemoteWindowTest, AWindowThatGoesWhileItsClosedTabWithdrawsTexturesTakesTheBundleAlong) {
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    // A QPointer turns null when its object is destroyed, which lets the test see the bundle's end
    // without keeping it alive.
    QPointer<FFI> bundle(&page->ffi());
    TextureModel &textures = *page->ffi().textureModel();
    textures.updateCurrentDisplay(0);
    // An id of -1 means the texture is not registered yet. Closing earlier would leave nothing to
    // withdraw, and the overlap under test would not occur.
    ASSERT_TRUE(settleUntil([&] {
        return textures.pixelbufferTextures().count(0) && textures.control(0) &&
               textures.control(0)->rgbaTextureId() != -1;
    }));
    // This shared reference keeps the texture object readable after the model and the window are
    // gone; the last check needs it.
    const std::shared_ptr<PixelbufferTexture> texture = textures.pixelbufferTextures().at(0);

    // The tab closes; its tear-down reaches the texture, which waits for the
    // core to stop drawing into it.
    tabHost(id)->controller().closeBy(a());
    // Here the texture is being withdrawn while the bundle still exists, which is exactly the
    // moment at which the window has to go.
    ASSERT_TRUE(settleUntil([&] { return texture->destroying; }));
    ASSERT_FALSE(bundle.isNull());

    // The window goes meanwhile: the bundle goes with it, before the core
    // binding it talks through, and the texture is still released.
    QPointer<AppInstance> sub(windows_->instance(id));
    // With the interception on, the close could be held back to ask first; it has to go through
    // while the texture is still waiting.
    windows_->controller(id).setPreventClose(false);
    windows_->closeWindow(id);
    ASSERT_TRUE(settleUntil([&] { return sub.isNull(); }));
    EXPECT_TRUE(bundle.isNull()) << "no bundle outlives its window";
    EXPECT_TRUE(settleUntil([&] { return texture->textureKey == -1; }));
    // Leaves the event loop running a little longer, so that callbacks arriving after the window's
    // end are met within this test.
    settleFor(50);
}

TEST_F(RemoteWindowTest, TheQualityMonitorShowsTheSessionsFiguresWhileItsToggleIsOn) {
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    // The low height forces the case in which the card does not fit and has to scroll.
    windows_->instance(id)->window().resize(700, 180); // shorter than the card
    RemoteStatusOverlay *overlay = page->statusOverlay();
    QualityMonitor *monitor = overlay->monitor();
    EXPECT_FALSE(page->ffi().qualityMonitorModel().show());
    EXPECT_TRUE(monitor->lines().isEmpty());
    EXPECT_FALSE(overlay->scrollArea()->isVisible());

    // The toggle changes the option in the core; the model shows it only after its own check has
    // read the option back, so the two calls must come in this order.
    await(core().sessionToggleOption(page->sessionId(), QStringLiteral("show-quality-monitor")));
    await(page->ffi().qualityMonitorModel().checkShowQualityMonitor());
    ASSERT_TRUE(settleUntil([&] { return monitor->lines().join("\n").contains("Latency: 12 ms"); }, 5000))
        << monitor->lines().join("\n").toStdString();
    const QString text = monitor->lines().join("\n");
    EXPECT_TRUE(text.contains("Target bitrate: 4000 kbit/s")) << text.toStdString();
    EXPECT_TRUE(text.contains("Video codec: VP9")) << text.toStdString();
    EXPECT_TRUE(text.contains("Frame rate: ")) << text.toStdString();
    EXPECT_FALSE(text.contains("Relay endpoint")) << "the network details start collapsed";
    ASSERT_TRUE(settleUntil([&] { return overlay->scrollArea()->isVisible(); }));
    settleFor(50);
    const QRect card = overlay->scrollArea()->geometry();
    // QRect::right() is the last column inside the rectangle, hence the extra 1: in an overlay 700
    // wide with a margin of 10 the card ends at column 689.
    EXPECT_EQ(card.right(), overlay->width() - 1 - RemoteStatusOverlay::kMargin);
    EXPECT_EQ(card.top(), RemoteStatusOverlay::kMargin);
    EXPECT_LE(card.width(), RemoteStatusOverlay::kMaxWidth);
    EXPECT_LE(card.bottom(), overlay->height() - RemoteStatusOverlay::kMargin) << "it scrolls instead of overflowing";
    page->grab().save(velmora::testing::screenshotPath(QStringLiteral("remote_window_monitor.png")));
}

TEST_F(RemoteWindowTest, ThePageSendsPointerAndKeysOnlyWhileThePointerIsOverTheImage) {
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    AppInstance *sub = windows_->instance(id);
    sub->window().activateWindow();
    settleFor(50);
    const QUuid sid = page->sessionId();

    // Away from the image the keys stay here. Keys go where the window has
    // its focus, as a user's do.
    QWidget *window = &sub->window();
    // Evaluated again for each key, because the focus can move when the pointer enters the image.
    // Without a focused widget the window itself gets the key.
    auto focused = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : window; };
    QTest::keyClick(focused(), Qt::Key_Q);
    settleFor(100);
    EXPECT_FALSE(page->keyboardEntered());

    // Calls the region's handler directly, so the test does not depend on where the real pointer
    // is.
    page->pointerRegion()->onEnter();
    EXPECT_TRUE(page->cursorOverImage());
    EXPECT_TRUE(page->keyboardEntered());
    QTest::keyClick(focused(), Qt::Key_Z);
    const QPoint centre = page->pointerRegion()->rect().center();
    QTest::mouseClick(page->pointerRegion(), Qt::LeftButton, {}, centre);
    // Keys and the click travel separately: wait for both to reach the peer.
    ASSERT_TRUE(settleUntil(
        [&] {
            // An x above 0 stands for the arrived click, and the letter z for the arrived key. A
            // screen that is not an object yet counts as not arrived.
            const auto j = screenOf(sid);
            return j.is_object() && j.value("keys", nlohmann::json()).dump().find('z') != std::string::npos &&
                   j.value("x", 0.0) > 0;
        },
        3000))
        << screenOf(sid).dump();
    const auto j = screenOf(sid);
    EXPECT_EQ(j["keys"].dump().find('q'), std::string::npos) << "no key from before the pointer came";
    // The click in the middle of the view lands on the remote display, in
    // the middle of its width.
    EXPECT_NEAR(j.value("x", 0.0), 80, 3) << j.dump();
    // The peer's display is 160 x 100, so the middle of its width is 80. The height gets a looser
    // check: anywhere inside the display will do.
    EXPECT_GT(j.value("y", -1.0), 0) << j.dump();
    EXPECT_LT(j.value("y", 1000.0), 100) << j.dump();

    page->pointerRegion()->onExit(QPointF(-5, -5));
    EXPECT_FALSE(page->keyboardEntered());
}

TEST_F(RemoteWindowTest, AHandedOverTabLeavesItsSessionOpenAndBadArgumentsFail) {
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    ConnectionTabPage *host = tabHost(id);
    const QUuid sid = page->sessionId();

    // Malformed messages change nothing.
    call(id, "new_remote_desktop", QStringLiteral(R"({"id":"x","session_id":"not-a-uuid"})"));
    EXPECT_TRUE(lastCallFailed_);
    call(id, "get_cached_session_data", QStringLiteral(R"({"id":")") + a() + "\"}");
    EXPECT_TRUE(lastCallFailed_) << "close is required";
    // An unknown peer is not an error here: the answer is an empty value, unlike the failed calls
    // above.
    EXPECT_EQ(call(id, "get_cached_session_data", QStringLiteral(R"({"id":"nobody","close":true})")), QVariant());
    EXPECT_EQ(host->controller().length(), 1);
    EXPECT_EQ(call(id, "orvo_reauthorize_progress", QVariantMap{{"session", "x"}, {"message", "m"}}, 0),
              QVariant(true));

    // The tab is handed to another window: cached data answered, tab gone,
    // session left open for the new owner.
    const QVariant data =
        call(id, "get_cached_session_data", QStringLiteral(R"({"id":")") + a() + QStringLiteral(R"(","close":true})"));
    ASSERT_EQ(data.typeId(), QMetaType::QString);
    const auto cached = nlohmann::json::parse(data.toString().toStdString(), nullptr, false);
    // The parser is told not to throw, so unreadable text ends up as a value that is not an object
    // and fails this check.
    EXPECT_TRUE(cached.is_object() && cached.contains("peerInfo") && cached.contains("permissions"));
    ASSERT_TRUE(settleUntil([&] { return host->controller().length() == 0; }));
    // The session must not close, which cannot be waited for; the pause gives a late close from
    // the removed page time to reach the core.
    settleFor(300);
    EXPECT_EQ(sessionsOf(core(), a()), 1) << "the moved session lives on";
    EXPECT_TRUE(CloseSessionOnDispose::of(*windows_->instance(id)).entries.isEmpty()) << "the entry was used once";
    // The test closes what it kept open.
    await(core().sessionClose(sid));
}

TEST_F(RemoteWindowTest, AMovedTabOpensItsWindowOneStepDownAndRightOfTheOldOne) {
    const int from = open(a());
    ASSERT_NE(livePage(from, a()), nullptr);
    ASSERT_EQ(open(b()), from) << "the second peer is a second tab";
    RemotePage *moved = livePage(from, b());
    ASSERT_NE(moved, nullptr);
    WindowController old = windows_->controller(from);
    // A known frame away from the screen's corner makes the step to the new window measurable.
    old.setFrame(QRect(200, 150, 900, 600));
    settleFor(20);
    // Read back after the pause instead of reusing the requested numbers, so the comparison holds
    // even if the window was placed a little differently.
    const QRect before = *old.frame();
    // The fields are the old window's id, the peer, the session id and the kind of window. The
    // two-argument form of arg fills both texts in one pass, so a percent sign in the peer's id is
    // not taken for a place marker.
    const QString argument =
        QStringLiteral("%1,%2,%3,RemoteDesktop").arg(from).arg(b(), moved->sessionId().toString(QUuid::WithoutBraces));
    // Goes to window 0 and not to the window holding the tab, whose id travels in the argument.
    call(0, "move_tab_to_new_window", argument);
    int to = -1;
    // The new window's id is not returned, so it is found by what it holds: any window but the old
    // one that has a page for the peer.
    ASSERT_TRUE(settleUntil([&] {
        for (int w : windows_->subWindowIds())
            if (w != from && tabHost(w) && tabHost(w)->pageOf(b())) to = w;
        return to != -1;
    }));
    // The position is polled separately, since the page can exist before the window is in place.
    // From (200, 150) the new window belongs at (230, 180).
    ASSERT_TRUE(settleUntil([&] {
        const auto frame = windows_->controller(to).frame();
        return frame && frame->topLeft() == before.topLeft() + QPoint(30, 30);
    })) << "at "
        << windows_->controller(to).frame().value_or(QRect()).x() << ","
        << windows_->controller(to).frame().value_or(QRect()).y();
}

} // namespace
} // namespace velmora::testing
