// Camera windows opened from the main window: a tab per peer whose page
// shows the peer's camera and sends it nothing, the window's messages, its
// tab menu and the handover of a tab to a window of its own.
#include "remote_window/remote_window_fixture.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "desktop/remote/view_camera_page.h"
#include "desktop/remote/view_camera_tab_page.h"
#include "desktop/screen/desktop_view_camera_screen.h"
#include "desktop/session/image_paint.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/remote_view.h"
#include "desktop/session/scroll_frame.h"
#include "desktop/session/session_image_view.h"
#include "desktop/session_notices.h"
#include "models/input_model.h"
#include "models/registry_tags.h"
#include "models/state_model.h"

#include <QApplication>
#include <QKeyEvent>

namespace velmora::testing {
namespace {

// Opens camera tabs through the main window's manager, against a simulated core, and compares the
// state of the widgets with what the core counted and logged. A test registers its peers, gets a
// window id from open, and hands that id to livePage, which waits for a frame before any check
// reads the page. What must not happen, such as input reaching the peer, is shown by log counts
// taken before and after the action and filtered by session id. Several checks turn on the
// connection type below, by which the core counts a peer's camera sessions apart from its desktop
// ones, counted with 0.
constexpr int kCamera = int(ConnType::viewCamera);

// Ties the shared sub-window fixture to camera sessions: the peers it registers have cameras, and
// a session counts as closed by the camera count alone.
class CameraWindowTest : public SubWindowTest {
protected:
    CameraWindowTest() : SubWindowTest("cam") {}
    void addPeers() override {
        // The desktops are larger than the cameras: a picture of the
        // desktop's size would be the wrong one.
        addSimPeer(simPeer(peerA_, {{"displays", {{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}}},
                                    {"cameras", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}}}));
        // B's camera differs in size from A's 160 by 100, so the two pictures can be told apart.
        addSimPeer(simPeer(peerB_, {{"cameras", {{{"x", 0}, {"y", 0}, {"width", 120}, {"height", 90}}}}}));
    }
    // Covers the two standard peers only; a test that registers peers of its own has to wait for
    // their sessions itself.
    bool sessionsClosed() override {
        return core().peerGetSessionsCount(a(), kCamera) == 0 && core().peerGetSessionsCount(b(), kCamera) == 0;
    }
    // Returns as soon as the window has a tab page, which is before the peer's first frame. A
    // caller that needs the picture or the toolbar must go on with livePage.
    int open(const QString &peer) {
        const int id =
            openedWindow(main_->multiWindowManager().openSession({.id = peer, .kind = ConnType::viewCamera}));
        settleUntil([&] { return tabHost(id) != nullptr; });
        return id;
    }
    ViewCameraTabPage *tabHost(int windowId) { return tabPageOf<DesktopViewCameraScreen>(windowId); }
    // Looks the host and the page up afresh at each poll, because either may not exist yet when
    // the wait begins. The page counts as live once it holds an image, has stopped waiting for one
    // and has built its toolbar. Null means the peer had no page at the last poll.
    ViewCameraPage *livePage(int windowId, const QString &peer) {
        ViewCameraPage *page = nullptr;
        settleUntil([&] {
            auto *host = tabHost(windowId);
            page = host ? host->cameraPageOf(peer) : nullptr;
            return page && page->ffi().imageModel()->hasImage() && !page->ffi().ffiModel().waitingForImage() &&
                   page->toolbar();
        });
        return page;
    }
    // The core's log writes session ids without braces, so the comparisons in the counters below
    // need this form.
    QString sid(ViewCameraPage *page) const { return page->sessionId().toString(QUuid::WithoutBraces); }
    // Translates through the core in the current locale, so the menu checks hold in whatever
    // language the tests run.
    QString tr(const char *key) { return UiServices::fromCore(core(), localeName()).tr(QString::fromUtf8(key)); }
};

// The input operations of a session the core received.
size_t inputCallsOf(const QString &sid) {
    // The log is never cleared here, so the total means little by itself: callers take it before
    // and after an action and compare. A logged call without a session id yields an empty string
    // and matches no session.
    size_t n = 0;
    for (const char *op : {"session_send_mouse", "session_send_pointer", "session_input_key", "session_input_string",
                           "session_handle_ui_key_event", "session_handle_ui_raw_key_event"})
        for (const auto &args : loggedCalls(op))
            if (args.value("sessionId", "") == sid.toStdString()) ++n;
    return n;
}

// The frames of a session the app has released.
size_t releasedFrames(const QString &sid) {
    size_t n = 0;
    // A count that keeps growing shows that frames still arrive and are consumed, which one
    // picture on the screen would not prove.
    for (const auto &args : loggedCalls("session_next_rgba"))
        if (args.value("sessionId", "") == sid.toStdString()) ++n;
    return n;
}

// Goes from the session's bookkeeping to the pixels on the screen and then to the input, all on
// one page, since the later parts need the picture that the earlier ones waited for.
TEST_F(CameraWindowTest, ACameraTabShowsThePeersCameraAndSendsItNothing) {
    const int id = open(a());
    ASSERT_GT(id, 0);
    AppInstance *sub = windows_->instance(id);
    // Gives the window a known size, large enough for the view to pass the 300 pixel width awaited
    // further down.
    sub->window().resize(640, 420);
    ViewCameraPage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->ffi().imageModel()->image().size(), QSize(160, 100)) << "the camera's picture, not the desktop";
    EXPECT_EQ(core().peerGetSessionsCount(a(), kCamera), 1u);
    EXPECT_EQ(core().peerGetSessionsCount(a(), 0), 0u) << "no desktop session";
    EXPECT_EQ(sub->registry().find<FFI>(a()), &page->ffi());
    EXPECT_TRUE(sub->window().windowTitle().startsWith(a()));
    EXPECT_TRUE(sub->window().windowTitle().contains(QStringLiteral("View Camera")));
    EXPECT_TRUE(dialogsOf(page->ffi()).tags().isEmpty()) << "the connecting box went with the first frame";
    EXPECT_EQ(page->cameraView()->cursorPaint(), nullptr) << "a camera has no painted cursor";
    EXPECT_EQ(page->cameraView()->imagePaint()->look(), ImagePaintLook::camera);
    EXPECT_EQ(page->focusNode()->objectName(), QStringLiteral("rawkeyFocusNode"));

    // The view shows the frame as the canvas places it, black around it.
    SessionImageView *view = page->cameraView()->imagePaint()->picture();
    // The canvas offset and scale follow the view's size, so they are read only after the layout
    // has widened the view and had a moment to settle.
    ASSERT_TRUE(settleUntil([&] { return view->width() > 300; }));
    settleFor(100);
    // Both images are brought to one pixel format, so that the grey values compared below are read
    // alike.
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage frame = page->ffi().imageModel()->image().convertToFormat(QImage::Format_RGB32);
    const CanvasModel &c = *page->ffi().canvasModel();
    int tried = 0, same = 0;
    // Samples every seventh pixel in both directions and stays 2 pixels off the edges.
    for (int vy = 2; vy < shown.height() - 2; vy += 7)
        for (int vx = 2; vx < shown.width() - 2; vx += 7) {
            // Reverses the canvas placement for the centre of a view pixel. Floor matters left of
            // and above the picture: with an offset of 17 and a scale of 2, vx 16 gives (16.5 -
            // 17) / 2 = -0.25, which floor makes -1 and the next line skips. Plain truncation
            // would make it 0 and compare the black border with the picture.
            const int ix = int(std::floor((vx + 0.5 - c.x()) / c.scale()));
            const int iy = int(std::floor((vy + 0.5 - c.y()) / c.scale()));
            // Points outside the frame lie in the surround and count neither for nor against the
            // match.
            if (ix < 0 || iy < 0 || ix >= frame.width() || iy >= frame.height()) continue;
            ++tried;
            // A difference of up to 12 grey levels passes, since scaling blends neighbouring
            // pixels.
            if (std::abs(qGray(shown.pixel(vx, vy)) - qGray(frame.pixel(ix, iy))) <= 12) ++same;
        }
    // Without a minimum of samples, a misplaced canvas that left a handful of points inside the
    // frame could still pass the ratio below.
    ASSERT_GT(tried, 100);
    // With 500 samples more than 450 must match; the rest leaves room for sharp edges inside the
    // picture.
    EXPECT_GT(same, tried * 9 / 10);

    // The pointer over the picture: enter, hover, both buttons, the wheel,
    // keys on the focus the press gave. The core hears none of it.
    RawPointerMouseRegion *region = page->pointerRegion();
    const QString session = sid(page);
    // Taken before the first pointer event, so that anything the session sends from here on shows
    // as a difference.
    const size_t before = inputCallsOf(session);
    const QPointF at(region->width() / 2.0, region->height() / 2.0);
    // The enter event is built by hand and sent straight to the region, so the check doesn't
    // depend on where the real pointer is.
    QEnterEvent enter(at, at, region->mapToGlobal(at));
    QApplication::sendEvent(region, &enter);
    EXPECT_TRUE(page->cursorOverImage());
    QTest::mouseMove(region, at.toPoint() + QPoint(5, 5));
    QTest::mouseClick(region, Qt::LeftButton, {}, at.toPoint());
    QTest::mouseClick(region, Qt::RightButton, {}, at.toPoint());
    // An angle delta of -120 is one notch of a common wheel, turned toward the user.
    QWheelEvent wheel(at, region->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(region, &wheel);
    // The second half accepts a run in which no widget of the application has the focus, as
    // happens when the window was not activated.
    EXPECT_TRUE(page->focusNode()->hasFocus() || QApplication::focusWidget() == nullptr)
        << "a press takes the focus for the page";
    // The keys go to the focus node directly, so they arrive there even if the window has no real
    // focus.
    QTest::keyClicks(page->focusNode(), QStringLiteral("abc"));
    QTest::keyClick(page->focusNode(), Qt::Key_Return, Qt::ControlModifier);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(region, &leave);
    EXPECT_FALSE(page->cursorOverImage());
    // Input could be sent with a delay, so the count is read only after a pause.
    settleFor(200);
    EXPECT_EQ(inputCallsOf(session), before);
    // The peer's own view of it: a missing "keys" entry reads as "?" and fails, so the empty value
    // must really be reported.
    const nlohmann::json screen = screenOf(page->sessionId());
    EXPECT_EQ(screen.value("keys", std::string("?")), "") << "the peer received no key";
}

// Runs the messages against one window in sequence, so each block builds on the tabs the one
// before it left.
TEST_F(CameraWindowTest, TheWindowAnswersItsMessages) {
    const int id = open(a());
    ViewCameraPage *first = livePage(id, a());
    ASSERT_NE(first, nullptr);
    ViewCameraTabPage *host = tabHost(id);
    AppInstance *sub = windows_->instance(id);
    RegistryTags tags(sub->registry());
    const QString argsOfA = QStringLiteral(R"({"id":")") + a() + "\"}";

    // Bad requests fail before anything changes.
    call(id, "new_view_camera", QStringLiteral(R"({"id":")") + b() + QStringLiteral(R"(","session_id":"not-a-uuid"})"));
    EXPECT_TRUE(lastCallFailed_);
    EXPECT_EQ(host->controller().length(), 1) << "no tab for a bad session id";
    // The value is the string "yes" where a JSON boolean is needed, so the call fails and the
    // running tab stays as it was.
    call(id, "get_cached_session_data", QStringLiteral(R"({"id":")") + a() + QStringLiteral(R"(","close":"yes"})"));
    EXPECT_TRUE(lastCallFailed_) << "close must be a boolean";
    // An unknown peer isn't an error: the answer is empty and the call succeeds.
    EXPECT_EQ(call(id, "get_cached_session_data", QStringLiteral(R"({"id":"nobody","close":true})")), QVariant());
    EXPECT_FALSE(lastCallFailed_);

    // A duplicate selects the running tab; a second peer adds one.
    call(id, "new_view_camera", argsOfA);
    settleFor(100);
    EXPECT_EQ(host->controller().length(), 1);
    // The same page object must still be there; a tab closed and opened again would also give a
    // length of 1.
    EXPECT_EQ(host->cameraPageOf(a()), first);
    EXPECT_EQ(core().peerGetSessionsCount(a(), kCamera), 1u);
    // The second peer joins the existing window, which is why the id comes back unchanged.
    EXPECT_EQ(open(b()), id);
    ViewCameraPage *second = livePage(id, b());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(RemoteCountState::find(tags)(), 2);

    // The rows run in order on the same two tabs. A is made active again after the rows for B, so
    // the selection checked after the loop doesn't depend on what those rows did. B has a single
    // camera, so display 0 is found and display 1 is not. An unknown method gives an empty answer
    // without failing.
    struct Row {
        const char *method;
        QVariant argument;
        QVariant answer;
    } rows[] = {
        {"get_remote_list", QVariant(), a() + "," + b()},
        {"get_session_id_list", QVariant(), a() + "," + sid(first) + ";" + b() + "," + sid(second)},
        {"active_session", a(), true},
        {"active_session", QStringLiteral("nobody"), false},
        {"active_display_session", QStringLiteral(R"({"id":")") + b() + QStringLiteral(R"(","display":0})"), true},
        {"active_display_session", QStringLiteral(R"({"id":")") + b() + QStringLiteral(R"(","display":1})"), false},
        {"active_session", a(), true},
        {"set_fullscreen", QStringLiteral("TRUE"), QVariant()},
        {"disable_grab_keyboard", QVariant(), QVariant()},
        {"no_such_method", QVariant(), QVariant()},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(call(id, r.method, r.argument), r.answer) << r.method;
        EXPECT_FALSE(lastCallFailed_) << r.method;
    }
    EXPECT_EQ(host->controller().state().selected, 0) << "the unknown peer selected nothing";
    EXPECT_FALSE(sub->stateGlobal().fullscreen()) << "only \"true\" turns full screen on";
    call(id, "set_fullscreen", QStringLiteral("true"));
    EXPECT_TRUE(sub->stateGlobal().fullscreen());
    call(id, "set_fullscreen", QStringLiteral("false"));

    // The coordinates of the selected tab's view, for the pointer crossing windows.
    const auto coords =
        nlohmann::json::parse(call(id, "remote_window_coords", QVariant()).toString().toStdString(), nullptr, false);
    // Parsing runs without exceptions, so an answer that isn't JSON fails here as a non-object
    // instead of throwing.
    EXPECT_TRUE(coords.is_object() && coords.contains("canvas") && coords.contains("cursor")) << coords.dump();

    // onDestroy removes every tab and closes every session.
    call(id, "onDestroy", QVariant());
    // The window must still answer once its tabs are gone, and the empty lists count as answers.
    EXPECT_EQ(call(id, "get_remote_list", QVariant()), QVariant(QString()));
    EXPECT_EQ(call(id, "get_session_id_list", QVariant()), QVariant(QString()));
    // The sessions end asynchronously in the core, later than the tabs disappear.
    ASSERT_TRUE(settleUntil([&] { return sessionsClosed(); }));
}

// Checks the menu with one tab and with two, because the move entry depends on the count, then
// follows the moved session into its new window.
TEST_F(CameraWindowTest, TheTabMenuLeavesOutTheDesktopAndMovesATabWithItsSession) {
    const int from = open(a());
    ASSERT_NE(livePage(from, a()), nullptr);
    ViewCameraTabPage *host = tabHost(from);
    QStringList texts = menuTexts(rightClickTab(host, a()));
    EXPECT_EQ(texts, (QStringList{tr("Hide Toolbar"), tr("Copy Fingerprint"), tr("Close")}))
        << "one tab: no move, and nothing that acts on the peer's desktop";
    // Closes the open menu, so that the next right click starts from a fresh one.
    host->tabBar()->rightMenu()->close();

    ASSERT_EQ(open(b()), from);
    ViewCameraPage *moved = livePage(from, b());
    ASSERT_NE(moved, nullptr);
    // The id is copied now because the page it comes from goes away with the moved tab.
    const QUuid sessionOfB = moved->sessionId();
    QWidget *menu = rightClickTab(host, b());
    texts = menuTexts(menu);
    EXPECT_EQ(texts,
              (QStringList{tr("Hide Toolbar"), tr("Move tab to new window"), tr("Copy Fingerprint"), tr("Close")}));
    ASSERT_TRUE(clickMenuEntry(menu, tr("Move tab to new window")));

    // A new camera window takes the tab over, on the same core session.
    int to = -1;
    ASSERT_TRUE(settleUntil(
        [&] {
            // The new window's id isn't known beforehand, so the other windows are searched for
            // one that holds B. The wait also needs the old window to be down to one tab, or the
            // handover could be caught halfway.
            for (int w : windows_->subWindowIds())
                if (w != from && tabHost(w) && tabHost(w)->cameraPageOf(b())) to = w;
            return to != -1 && host->controller().length() == 1;
        },
        10000));
    ViewCameraPage *taken = livePage(to, b());
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->sessionId(), sessionOfB);
    // One session means the move neither closed it nor opened a second one beside it.
    EXPECT_EQ(core().peerGetSessionsCount(b(), kCamera), 1u);
    // More than two further frames are required, so a frame already under way at the handover
    // isn't enough to pass.
    const size_t frames = releasedFrames(sid(taken));
    EXPECT_TRUE(settleUntil([&] { return releasedFrames(sid(taken)) > frames + 2; })) << "the moved tab's frames go on";
    EXPECT_TRUE(CloseSessionOnDispose::of(*windows_->instance(from)).entries.isEmpty()) << "the entry was used once";
}

// A false entry in CloseSessionOnDispose tells a closing page to leave its session alone. The test
// shows that the entry works for one close and that the next close of the same peer ends the
// session again.
TEST_F(CameraWindowTest, APageClosedWithItsEntryFalseLeavesTheSessionOpenOnce) {
    const int id = open(a());
    ViewCameraPage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    // The id must outlive the page, because the session is closed by hand with it later.
    const QUuid kept = page->sessionId();
    AppInstance &app = *windows_->instance(id);
    CloseSessionOnDispose::of(app).entries[a()] = false;
    ASSERT_EQ(open(b()), id) << "a second tab keeps the window open";
    ASSERT_NE(livePage(id, b()), nullptr);
    tabHost(id)->controller().closeBy(a());
    // Nothing is expected to happen, so there is no condition to wait for, only time in which a
    // wrong close would show.
    settleFor(300);
    EXPECT_EQ(core().peerGetSessionsCount(a(), kCamera), 1u) << "the session stays for the window that took it";
    EXPECT_FALSE(CloseSessionOnDispose::of(app).entries.contains(a())) << "the entry is gone";

    // A later page of the peer ends its session when it goes.
    await(core().sessionClose(kept));
    // The session that was left open has to be gone first, or the count could not return to 0
    // after the second page closes.
    ASSERT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(a(), kCamera) == 0; }));
    open(a());
    ASSERT_NE(livePage(id, a()), nullptr);
    tabHost(id)->controller().closeBy(a());
    EXPECT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(a(), kCamera) == 0; }));
}

// The camera's picture as the canvas places it: centred by whole pixels
// where it fits, scrolled where it does not, nothing in a view of no width,
// and textures unfiltered only in the original view style.
TEST_F(CameraWindowTest, ThePictureIsLaidOutAsTheCanvasSaysWithoutACursor) {
    // One layout to try: the camera's size, the peer's view options, the size the view must reach,
    // and a check that runs once all of that has settled.
    struct Case {
        const char *name;
        QSize camera;
        const char *viewStyle, *scrollStyle;
        bool textures;
        QSize view; // empty: as the window gives it
        std::function<void(ImagePaint &)> check;
    } cases[] = {
        {"five points wider than the picture",
         {400, 300},
         "custom",
         "scrollbar",
         false,
         {805, 400},
         [](ImagePaint &paint) {
             // At 200 percent the 400 by 300 camera becomes 800 by 600. A width of 805 leaves 5
             // spare, so there is nothing to scroll sideways, while 600 exceeds the height of 400.
             ScrollFrame *frame = paint.scrollFrame();
             EXPECT_TRUE(frame->isVisible());
             EXPECT_FALSE(frame->scrollsHorizontally());
             EXPECT_TRUE(frame->scrollsVertically());
             EXPECT_EQ(frame->spacer(), QPoint(2, 0)) << "half of 5, toward zero";
         }},
        {"twice as wide and less tall",
         {400, 100},
         "custom",
         "scrollbar",
         false,
         {400, 300},
         [](ImagePaint &paint) {
             // Here the picture is 800 by 200 in a view of 400 by 300: too wide, so it scrolls
             // sideways, with 100 spare in height, half of it above.
             ScrollFrame *frame = paint.scrollFrame();
             EXPECT_TRUE(frame->isVisible());
             EXPECT_TRUE(frame->scrollsHorizontally());
             EXPECT_FALSE(frame->scrollsVertically());
             EXPECT_EQ(frame->spacer(), QPoint(0, 50)) << "centred vertically";
         }},
        {"no width with scrollauto",
         {400, 300},
         "custom",
         "scrollauto",
         false,
         {0, 300},
         [](ImagePaint &paint) {
             EXPECT_FALSE(paint.scrollFrame()->isVisible());
             EXPECT_TRUE(paint.picture()->paintsNothing());
         }},
        {"original textures",
         {160, 100},
         "original",
         "scrollauto",
         true,
         {},
         [](ImagePaint &paint) { EXPECT_EQ(paint.picture()->textureQuality(), FilterQuality::none); }},
        {"adaptive textures",
         {160, 100},
         "adaptive",
         "scrollauto",
         true,
         {},
         [](ImagePaint &paint) { EXPECT_EQ(paint.picture()->textureQuality(), FilterQuality::low); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a peer id of its own, so the options stored for one case can't reach the
        // next and the sessions are counted apart.
        const QString peer = a() + QStringLiteral("-layout-") + QString::number(++n);
        addSimPeer(
            simPeer(peer.toStdString(),
                    {{"cameras", {{{"x", 0}, {"y", 0}, {"width", c.camera.width()}, {"height", c.camera.height()}}}}}));
        // The options are stored before the session opens, so the page finds them when it first
        // lays itself out.
        await(core().mainSetPeerOption(peer, QStringLiteral("view_style"), QString::fromUtf8(c.viewStyle)));
        await(core().mainSetPeerOption(peer, QStringLiteral("scroll_style"), QString::fromUtf8(c.scrollStyle)));
        await(core().mainSetPeerOption(peer, QStringLiteral("ui:custom_scale_percent"), QStringLiteral("200")));
        await(core().mainSetLocalOption(QStringLiteral("use-texture-render"), c.textures ? "Y" : "N"));
        const int id = open(peer);
        ViewCameraPage *page = livePage(id, peer);
        ASSERT_NE(page, nullptr);
        ImagePaint &paint = *page->cameraView()->imagePaint();
        // Texture cases wait only for textures to be painted and keep the window's size. The other
        // cases must first bring the view to the size their check was worked out for.
        if (c.textures) {
            ASSERT_TRUE(settleUntil([&] { return paint.picture()->paintsTextures(); }));
        } else if (c.view.width() == 0) {
            // Only the zero-width case gets here, as a default QSize has a width of -1. The paint
            // widget itself is resized, not the window around it.
            paint.resize(c.view);
        } else {
            // The window's size that leaves the view the wanted size.
            QWidget &window = windows_->instance(id)->window();
            window.resize(900, 600);
            ASSERT_TRUE(settleUntil([&] { return paint.width() > 0 && window.width() == 900; }));
            // What surrounds the view keeps its size, so the difference carries over to the
            // window. If a 900 by 600 window left a view of 900 by 560, asking for 805 by 400
            // would give a window of 805 by 440.
            window.resize(window.size() + c.view - paint.size());
            ASSERT_TRUE(settleUntil([&] { return paint.size() == c.view; }));
            ASSERT_TRUE(settleUntil([&] { return paint.scrollFrame()->isVisible(); }));
        }
        settleFor(50);
        c.check(paint);
        EXPECT_EQ(page->pointerRegion()->cursor().shape(), Qt::ArrowCursor) << "the picture has no pointer of its own";
        // Ends the case's tab and session before the next case opens a window.
        call(id, "onDestroy", QVariant());
        ASSERT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(peer, kCamera) == 0; }));
    }
    // This option belongs to the core and not to a peer, so the last case's value would otherwise
    // carry over into later tests.
    await(core().mainSetLocalOption(QStringLiteral("use-texture-render"), QString()));
}

} // namespace
} // namespace velmora::testing
