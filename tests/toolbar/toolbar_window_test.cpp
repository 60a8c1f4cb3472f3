// The toolbar of real remote tabs against the stand-in core: its state, where
// it docks from the stored options, the drag by mouse events, the auto-hide.
#include "toolbar/toolbar_fixture.h"

#include "desktop/remote/remote_page_toolbar.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/toolbar/orvo_toolbar_style.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "models/input_model.h"
#include "models/state_model.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include "common/theme.h"
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <QGraphicsDropShadowEffect>
#include <QTest>
#include <QWheelEvent>

namespace velmora::testing {
namespace {

// Adds short helpers for the options the toolbar reads from the core. The writes are awaited, so a
// toolbar opened on the next line already finds the new value. Peer options belong to one peer and
// disappear from view with the next fresh one; local options are shared by all peers, so cases
// that change them put them back.
class ToolbarWindowTest : public ToolbarSessionTest {
protected:
    void setPeerOption(const QString &peerId, const QString &key, const QString &value) {
        awaitDone(core().mainSetPeerOption(peerId, key, value));
    }
    QString peerOption(const QString &peerId, const QString &key) { return core().mainGetPeerOptionSync(peerId, key); }
    void setLocal(const QString &key, const QString &value) { awaitDone(core().mainSetLocalOption(key, value)); }
};

// ---------------------------------------------------------------- state

TEST_F(ToolbarWindowTest, TheStoredPinDecodesOnlyFromAnObjectWithABooleanPin) {
    // Two kinds of input both end up unpinned but differ in the log. A missing or null pin, or a
    // JSON null as a whole, counts as nothing stored and stays quiet. A pin of another type, a
    // bare true, an array or text that is not JSON is reported as a failure to decode.
    struct Case {
        const char *stored;
        bool pin;
        bool logged;
    } cases[] = {
        {"", false, false},
        {"{}", false, false},
        {R"({"pin":null})", false, false},
        {"null", false, false},
        {R"({"pin":true})", true, false},
        {R"({"pin":false})", false, false},
        {R"({"pin":"yes"})", false, true},
        {"[]", false, true},
        {"[true]", false, true},
        {"not json", false, true},
        {"true", false, true},
    };
    for (const auto &c : cases) {
        // The text has to be stored before the state is constructed, because the pin is checked
        // straight after construction, with no init call in between.
        awaitDone(core().setLocalUiOption(QStringLiteral("remoteMenubarState"), QString::fromUtf8(c.stored)));
        // The capture starts before the state exists, so a message logged during its construction
        // is caught too.
        LogCapture log;
        ToolbarState state(core());
        EXPECT_EQ(state.pin(), c.pin) << c.stored;
        EXPECT_EQ(log.contains(QStringLiteral("Failed to decode toolbar state ")), c.logged) << c.stored;
    }
    // The option is not tied to a peer, so a value left here would decide the pin of toolbars
    // opened later.
    awaitDone(core().setLocalUiOption(QStringLiteral("remoteMenubarState"), QString()));
}

TEST_F(ToolbarWindowTest, APinChosenOnOneToolbarIsReadBackByTheNextTab) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->state().pin());
    auto *pin = bar->bar()->findChild<toolbar::IconMenuButton *>(QStringLiteral("toolbarPin"));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->options().label, QStringLiteral("釘選"));
    QTest::mouseClick(pin, Qt::LeftButton);
    // The click starts a write that finishes later. The wait gives it time, and the comparison
    // after it decides the outcome and prints the value on failure.
    settleUntil([&] { return core().getLocalUiOption(QStringLiteral("remoteMenubarState")) == R"({"pin":true})"; });
    EXPECT_EQ(core().getLocalUiOption(QStringLiteral("remoteMenubarState")), QStringLiteral(R"({"pin":true})"));
    // The button is looked up again, so the check holds whether the bar changed the old button or
    // built a new one.
    auto *pinned = bar->bar()->findChild<toolbar::IconMenuButton *>(QStringLiteral("toolbarPin"));
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned->options().label, QStringLiteral("已釘選")) << "the button shows the new pin";

    // peer() makes a new id on each call, so this is a different session, and the pin can have
    // reached it only through the local option.
    RemoteToolbar *second = openToolbar(peer());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->state().pin()) << "the pin belongs to the user, not the session";
    awaitDone(core().setLocalUiOption(QStringLiteral("remoteMenubarState"), QString()));
}

TEST_F(ToolbarWindowTest, InitReadsTheSessionTogglesOnceAndAnUnknownSessionReadsAsOff) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    const QUuid sid = bar->ffi()->sessionId();
    const std::string sidText = sid.toString(QUuid::WithoutBraces).toStdString();
    // Counts the logged toggle reads whose arguments mention this session's id, which leaves out
    // reads made for other sessions.
    auto reads = [&] {
        int n = 0;
        for (const auto &a : loggedCalls("session_get_toggle_option"))
            if (a.dump().find(sidText) != std::string::npos) ++n;
        return n;
    };
    // A second state for the same session, separate from the toolbar's own. The toolbar has
    // already read the toggles for itself, so only the difference from this point on is compared.
    ToolbarState state(core());
    const int before = reads();
    // Both calls are started before either is awaited, so the second has to join or reuse the work
    // of the first. Two reads are one for each toggle; four would mean that each call read them
    // for itself.
    auto first = state.init(sid);
    auto second = state.init(sid);
    awaitDone(std::move(first));
    awaitDone(std::move(second));
    EXPECT_EQ(reads() - before, 2) << "one pair of reads for two calls";
    EXPECT_TRUE(state.initialized());

    ToolbarState unknown(core());
    // A random id belongs to no open session. The init must still complete, because openToolbar,
    // for one, waits for initialized() before it goes on.
    awaitDone(unknown.init(QUuid::createUuid()));
    EXPECT_TRUE(unknown.initialized());
    EXPECT_FALSE(unknown.collapse());
    EXPECT_FALSE(unknown.hide());
}

TEST_F(ToolbarWindowTest, HideShowsNothingOfTheToolbarNotEvenTheHandle) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    awaitDone(bar->state().switchHide(bar->ffi()->sessionId()));
    EXPECT_FALSE(bar->content()->isVisible());
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the image below";
    EXPECT_TRUE(core().sessionGetToggleOptionSync(bar->ffi()->sessionId(), QStringLiteral("hide-toolbar")));
    // The same call switches back, and both the visible content and the session's stored toggle
    // have to follow in each direction.
    awaitDone(bar->state().switchHide(bar->ffi()->sessionId()));
    EXPECT_TRUE(bar->content()->isVisible());
    EXPECT_FALSE(core().sessionGetToggleOptionSync(bar->ffi()->sessionId(), QStringLiteral("hide-toolbar")));
}

// ---------------------------------------------------------------- docking

TEST_F(ToolbarWindowTest, TheFirstToolbarOfASessionDocksFromTheStoredOptions) {
    // With multi-edge docking on, the stored texts are left as they were even when the value in
    // use differs: 1.7 stays stored while the toolbar stands at 1.0. With it off, the place in use
    // is written back, so a stored "bottom" becomes "top". Bounds of 0.8 and 0.2 first raise 0.5
    // to 0.8 and then lower it to 0.2, and bounds that are not finite do not limit the fraction.
    struct Case {
        const char *name;
        bool multi;
        QMap<QString, QString> stored; // peer options
        QString dragLeft, dragRight;   // local options
        ToolbarEdge edge;
        double fraction;
        // What the peer options hold afterwards (edge, frac).
        QString edgeAfter, fracAfter;
    } cases[] = {
        {"nothing stored, top only", false, {}, "", "", ToolbarEdge::top, 0.5, "top", "0.5"},
        {"left with drag-x",
         true,
         {{"remote-menubar-edge", "left"}, {"remote-menubar-drag-x", "0.2"}},
         "",
         "",
         ToolbarEdge::left,
         0.5,
         "left",
         ""},
        {"top with drag-x", true, {{"remote-menubar-drag-x", "0.2"}}, "", "", ToolbarEdge::top, 0.2, "", ""},
        {"bottom while top only",
         false,
         {{"remote-menubar-edge", "bottom"}},
         "",
         "",
         ToolbarEdge::top,
         0.5,
         "top",
         "0.5"},
        {"too far along the left",
         true,
         {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "1.7"}},
         "",
         "",
         ToolbarEdge::left,
         1.0,
         "left",
         "1.7"},
        {"below the drag bounds",
         true,
         {{"remote-menubar-frac", "0.05"}},
         "0.1",
         "0.9",
         ToolbarEdge::top,
         0.1,
         "",
         "0.05"},
        {"unreadable fraction", true, {{"remote-menubar-frac", "abc"}}, "", "", ToolbarEdge::top, 0.5, "", "abc"},
        {"unreadable edge", true, {{"remote-menubar-edge", "LEFT"}}, "", "", ToolbarEdge::top, 0.5, "LEFT", ""},
        {"bounds in the wrong order",
         false,
         {{"remote-menubar-drag-x", "0.5"}},
         "0.8",
         "0.2",
         ToolbarEdge::top,
         0.2,
         "top",
         "0.2"},
        {"bounds not finite",
         false,
         {{"remote-menubar-drag-x", "0.3"}},
         "nan",
         "inf",
         ToolbarEdge::top,
         0.3,
         "top",
         "0.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer means a new session without a cached place, so the toolbar has to work out
        // its position from the options.
        const QString id = peer();
        // The options go in before the toolbar is opened, because its first placement is taken
        // from them.
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it) setPeerOption(id, it.key(), it.value());
        setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), c.multi ? QStringLiteral("Y") : QString());
        setLocal(QStringLiteral("remote-menubar-drag-left"), c.dragLeft);
        setLocal(QStringLiteral("remote-menubar-drag-right"), c.dragRight);
        RemoteToolbar *bar = openToolbar(id);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->edge(), c.edge);
        EXPECT_NEAR(bar->fraction(), c.fraction, 1e-9);
        EXPECT_EQ(bar->multiEdge(), c.multi);
        // Top-only docking writes its place after the toolbar appears, and this wait covers that.
        // In the multi-edge cases the expected texts are the stored ones, so it ends as soon as it
        // looks.
        settleUntil(
            [&] {
                return peerOption(id, "remote-menubar-edge") == c.edgeAfter &&
                       peerOption(id, "remote-menubar-frac") == c.fracAfter;
            },
            1000);
        EXPECT_EQ(peerOption(id, "remote-menubar-edge"), c.edgeAfter);
        EXPECT_EQ(peerOption(id, "remote-menubar-frac"), c.fracAfter);
        call(windowId_, "onDestroy", QVariant());
        settleFor(100);
    }
    // These local options outlive the session and would move the toolbars of other tests.
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QString());
    setLocal(QStringLiteral("remote-menubar-drag-left"), QString());
    setLocal(QStringLiteral("remote-menubar-drag-right"), QString());
}

TEST_F(ToolbarWindowTest, ARebuiltToolbarTakesItsCachedPlaceAndFollowsTheMultiEdgeSwitch) {
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QString());
    const QString id = peer();
    RemoteToolbar *bar = openToolbar(id);
    ASSERT_NE(bar, nullptr);
    // The last argument records that the place was made with multi-edge docking off. The cache
    // keeps it with the edge and the fraction, and it decides below whether a rebuilt toolbar may
    // take the place over.
    bar->commitPlacement(ToolbarEdge::top, 0.25, false);
    AppInstance &app = bar->app();

    // Builds another toolbar for the session that is already open, as happens when a page makes
    // its toolbar anew. It gets a state of its own, so what it shares with the first one is the
    // session id, which is the key of the docking cache.
    auto rebuilt = [&] {
        RemoteToolbarConfig c;
        c.id = id;
        c.ffi = &page_->ffi();
        c.state = std::make_shared<ToolbarState>(core());
        return std::make_unique<RemoteToolbar>(app, std::move(c), page_->viewArea());
    };
    // Same option: placed from the cache at once, before any frame.
    {
        auto again = rebuilt();
        EXPECT_TRUE(again->ready());
        EXPECT_EQ(again->edge(), ToolbarEdge::top);
        EXPECT_DOUBLE_EQ(again->fraction(), 0.25);
    }
    // Multi-edge switched on: the cached top place stays and is written.
    setPeerOption(id, "remote-menubar-edge", "left");
    // The stored options now disagree with the cache on purpose: left at 0.9 against top at 0.25.
    // Whichever ends up in the options shows which source won.
    setPeerOption(id, "remote-menubar-frac", "0.9");
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QStringLiteral("Y"));
    {
        // Confirms the starting point: the cached place still carries the old setting of the
        // switch, which is how the later sync can tell that it changed.
        auto cached = ToolbarDockingCache::of(app).find(page_->sessionId().toString(QUuid::WithoutBraces));
        ASSERT_TRUE(cached.has_value());
        EXPECT_FALSE(cached->multiEdge);
        auto again = rebuilt();
        EXPECT_TRUE(again->ready());
        // The sync after the first frame sees the switch.
        settleUntil([&] {
            return peerOption(id, "remote-menubar-frac") == "0.25" && peerOption(id, "remote-menubar-edge") == "top";
        });
        EXPECT_EQ(again->edge(), ToolbarEdge::top);
        EXPECT_DOUBLE_EQ(again->fraction(), 0.25);
        settleUntil([&] { return peerOption(id, "remote-menubar-frac") == "0.25"; });
        EXPECT_EQ(peerOption(id, "remote-menubar-edge"), "top");
        EXPECT_EQ(peerOption(id, "remote-menubar-frac"), "0.25");
        // Leaves a place on the left edge, made with multi-edge docking on, in the cache for the
        // next block.
        again->commitPlacement(ToolbarEdge::left, 0.5, true);
    }
    // Switched off again with a placement made while it was on: top, written.
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QString());
    {
        auto again = rebuilt();
        // The constructor has found a cached place made under the other setting and must not use
        // it, so the toolbar is not ready until the event loop has run its sync.
        EXPECT_FALSE(again->ready()) << "a place made on another edge is not taken over";
        // The forced sync after the first frame places it.
        settleUntil([&] { return again->ready(); });
        EXPECT_TRUE(again->ready());
        EXPECT_EQ(again->edge(), ToolbarEdge::top);
        settleUntil([&] { return peerOption(id, "remote-menubar-edge") == "top"; });
        EXPECT_EQ(peerOption(id, "remote-menubar-edge"), "top");
    }
}

// ---------------------------------------------------------------- drag

void sendMouse(QWidget *w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    // Qt keeps the button that caused an event apart from the buttons held down. A move is caused
    // by none, so the held left button of a drag travels in `buttons` alone, and a release passes
    // an empty set there.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    // The event goes straight to the widget and is handled before the call returns. No hit test
    // takes place, so positions far outside the widget still reach it, as they would during a real
    // mouse grab.
    QApplication::sendEvent(w, &e);
}

TEST_F(ToolbarWindowTest, DraggingTheGripMovesTheToolbarAndStoresItsPlaceAsShortTexts) {
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QString());
    const QString id = peer();
    RemoteToolbar *bar = openToolbar(id);
    ASSERT_NE(bar, nullptr);
    QWidget *grip = bar->handle()->grip();
    const QPoint g = grip->rect().center();

    // A drag without movement commits the place it started from, again.
    setPeerOption(id, "remote-menubar-frac", "");
    // The stored fraction was emptied just before, so the 0.5 awaited below shows that the release
    // wrote it again although the place did not change.
    sendMouse(grip, QEvent::MouseButtonPress, g, Qt::LeftButton);
    EXPECT_TRUE(bar->dragging());
    sendMouse(grip, QEvent::MouseButtonRelease, g, Qt::NoButton);
    EXPECT_FALSE(bar->dragging());
    settleUntil([&] {
        return peerOption(id, "remote-menubar-frac") == "0.5" && peerOption(id, "remote-menubar-drag-x") == "0.5";
    });
    EXPECT_EQ(peerOption(id, "remote-menubar-frac"), "0.5");
    EXPECT_EQ(peerOption(id, "remote-menubar-drag-x"), "0.5") << "top only: the legacy fraction too";

    // Far to the right and down: the end of the top edge (the edge stays).
    grip = bar->handle()->grip();
    // The grip is fetched again because the drop may have rebuilt the handle. The start point `g`
    // is in the grip's own coordinates and stays usable.
    sendMouse(grip, QEvent::MouseButtonPress, g, Qt::LeftButton);
    EXPECT_FALSE(bar->content()->graphicsEffect() == nullptr) << "the bar paints nothing while dragged";
    EXPECT_TRUE(bar->content()->isVisible()) << "but stays, holding the mouse";
    // Forty steps of 50 pixels, each also going down by a quarter of the distance, end at (2000,
    // 500), well past the right side of a window 1000 wide. The overshoot must be held to a
    // fraction of 1.0, and the way down must not change the edge.
    for (int dx = 50; dx <= 2000; dx += 50) sendMouse(grip, QEvent::MouseMove, g + QPoint(dx, dx / 4), Qt::LeftButton);
    EXPECT_EQ(bar->previewEdge(), std::optional<ToolbarEdge>(ToolbarEdge::top));
    EXPECT_EQ(bar->previewFraction(), std::optional<double>(1.0));
    sendMouse(grip, QEvent::MouseButtonRelease, g + QPoint(2000, 500), Qt::NoButton);
    EXPECT_EQ(bar->edge(), ToolbarEdge::top);
    EXPECT_DOUBLE_EQ(bar->fraction(), 1.0);
    // The whole number is stored as "1.0", with its decimal, so the comparison is made on that
    // exact text.
    settleUntil([&] {
        return peerOption(id, "remote-menubar-frac") == "1.0" && peerOption(id, "remote-menubar-drag-x") == "1.0";
    });
    EXPECT_EQ(peerOption(id, "remote-menubar-edge"), "top");
    EXPECT_EQ(peerOption(id, "remote-menubar-frac"), "1.0");
    EXPECT_EQ(peerOption(id, "remote-menubar-drag-x"), "1.0");
    settleFor(50);
    // QRect::right() is the last column inside the rectangle, hence the width minus one for a bar
    // that touches the end.
    EXPECT_EQ(bar->content()->geometry().right(), bar->width() - 1) << "flush with the end of the edge";
    EXPECT_EQ(bar->content()->graphicsEffect(), nullptr);
}

TEST_F(ToolbarWindowTest, WithMultiEdgeDockingAGripDraggedToTheLeftDocksThere) {
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QStringLiteral("Y"));
    const QString id = peer();
    RemoteToolbar *bar = openToolbar(id);
    ASSERT_NE(bar, nullptr);
    QWidget *grip = bar->handle()->grip();
    const QPoint g = grip->rect().center();
    sendMouse(grip, QEvent::MouseButtonPress, g, Qt::LeftButton);
    // sendMouse takes positions in the grip's coordinates, so the target is translated from the
    // toolbar's. It is 5 pixels from the left edge. On a page 600 high the top is 300 away, and
    // still 250 after the 50 pixels credited to the previewed edge, so left wins clearly.
    const QPoint leftMiddle = grip->mapFrom(bar, QPoint(5, bar->height() / 2));
    sendMouse(grip, QEvent::MouseMove, leftMiddle, Qt::LeftButton);
    EXPECT_EQ(bar->previewEdge(), std::optional<ToolbarEdge>(ToolbarEdge::left));
    sendMouse(grip, QEvent::MouseButtonRelease, leftMiddle, Qt::NoButton);
    EXPECT_EQ(bar->edge(), ToolbarEdge::left);
    settleUntil([&] { return peerOption(id, "remote-menubar-edge") == "left"; });
    EXPECT_EQ(peerOption(id, "remote-menubar-edge"), "left");
    EXPECT_EQ(peerOption(id, "remote-menubar-drag-x"), "") << "the legacy fraction is for the top-only bar";
    settleFor(50);
    EXPECT_EQ(bar->content()->geometry().left(), 0);
    // Docked at the side, the bar lays its items out from top to bottom, so its height has to
    // exceed its width.
    EXPECT_LT(bar->content()->width(), bar->content()->height()) << "the bar turned upright";
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QString());
}

// ---------------------------------------------------------------- auto-hide

TEST_F(ToolbarWindowTest, AnUnpinnedToolbarCollapsesFiveSecondsAfterThePointerEntersTheImage) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    // The page's real pointer wiring reaches the toolbar it built.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    // Sent to the page's own pointer region instead of the toolbar, so the check covers the path
    // from the region to the toolbar.
    QApplication::sendEvent(page_->pointerRegion(), &enter);
    EXPECT_TRUE(bar->pointerOverImage());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(page_->pointerRegion(), &leave);
    EXPECT_FALSE(bar->pointerOverImage());

    // The countdown itself, on a hand-driven clock, with the page's registration.
    auto clock = std::make_shared<FakeClock>();
    // The timed toolbar gets its own state, so collapsing it leaves the live one alone, and a
    // clock that advances only when told to, so no real seconds pass.
    auto state = std::make_shared<ToolbarState>(core());
    RemoteToolbarConfig c = remotePageToolbarConfig(*page_, page_->id(), state);
    c.clock = clock;
    auto timed = std::make_unique<RemoteToolbar>(bar->app(), std::move(c), page_->viewArea());
    // Init reads the collapse toggle from the session. It has to be over before the cases set
    // collapse themselves, or a late read could overwrite them.
    settleUntil([&] { return state->initialized(); });
    const QUuid sid = page_->sessionId();

    // The bar collapses only with all three conditions met: not pinned, the pointer over the image
    // and no drag under way. Each of the first three cases breaks one of them.
    struct Case {
        const char *name;
        bool pinned, over, dragging, collapses;
    } cases[] = {
        {"pinned", true, true, false, false},
        {"pointer away", false, false, false, false},
        {"dragging", false, true, true, false},
        {"unpinned over the image", false, true, false, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        state->collapse.set(false);
        // switchPin flips the current value, so it is called only when the case needs the other
        // one. The first case turns the pin on and the second turns it off again.
        if (state->pin() != k.pinned) awaitDone(state->switchPin());
        // The pointer enters in every case, and "pointer away" then leaves again. That case
        // therefore checks that a countdown already started comes to nothing, not just that none
        // was begun.
        QApplication::sendEvent(page_->pointerRegion(), &enter);
        if (!k.over) QApplication::sendEvent(page_->pointerRegion(), &leave);
        // The drag begins after the pointer has entered, so it has to hold back a countdown that
        // is already running.
        if (k.dragging) timed->dragging.set(true);
        // One millisecond short of five seconds nothing may have happened; the single millisecond
        // that follows completes the 5000.
        clock->advance(4999);
        EXPECT_FALSE(state->collapse());
        clock->advance(1);
        EXPECT_EQ(state->collapse(), k.collapses);
        // The drag flag and the pointer are put back, so the next case starts from a toolbar at
        // rest.
        timed->dragging.set(false);
        QApplication::sendEvent(page_->pointerRegion(), &leave);
    }
    // Collapsed in memory only; expanding by the handle leaves the stored
    // toggle as it was, so the next session opens expanded.
    EXPECT_FALSE(core().sessionGetToggleOptionSync(sid, QStringLiteral("collapse_toolbar")));
    // The last case left the bar collapsed in memory, so this call expands it.
    awaitDone(state->switchCollapse(sid));
    EXPECT_FALSE(state->collapse());
    EXPECT_FALSE(core().sessionGetToggleOptionSync(sid, QStringLiteral("collapse_toolbar")));
    // Collapsing by the handle is stored.
    awaitDone(state->switchCollapse(sid));
    EXPECT_TRUE(core().sessionGetToggleOptionSync(sid, QStringLiteral("collapse_toolbar")));
    awaitDone(state->switchCollapse(sid));
    EXPECT_FALSE(core().sessionGetToggleOptionSync(sid, QStringLiteral("collapse_toolbar")));
    awaitDone(core().setLocalUiOption(QStringLiteral("remoteMenubarState"), QString()));
    timed.reset();
}

TEST_F(ToolbarWindowTest, TheHandleSwitchesFullScreenAndCollapsesTheBar) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    // The window's own state is watched next to the handle, so a button that changed merely its
    // tooltip would not pass.
    StateGlobal &window = windows_->instance(windowId_)->stateGlobal();
    EXPECT_EQ(bar->handle()->fullscreenButton()->toolTip(), QStringLiteral("Fullscreen"));
    QTest::mouseClick(bar->handle()->fullscreenButton(), Qt::LeftButton);
    EXPECT_TRUE(window.fullscreen());
    EXPECT_FALSE(window.showTabBar());
    // The tooltip follows the state and may arrive later than the click. The handle and its button
    // are asked for anew on each look, in case they are rebuilt on the way.
    settleUntil([&] { return bar->handle()->fullscreenButton()->toolTip() == QStringLiteral("Exit Fullscreen"); });
    QTest::mouseClick(bar->handle()->fullscreenButton(), Qt::LeftButton);
    EXPECT_FALSE(window.fullscreen());
    EXPECT_TRUE(window.showTabBar());

    EXPECT_EQ(bar->handle()->collapseButton()->toolTip(), QStringLiteral("Hide Toolbar"));
    QTest::mouseClick(bar->handle()->collapseButton(), Qt::LeftButton);
    // Collapsing takes the bar away altogether, so bar() returns null while handle() still gives a
    // widget. Code that uses bar() has to allow for that.
    settleUntil([&] { return bar->state().collapse() && bar->bar() == nullptr; });
    EXPECT_EQ(bar->bar(), nullptr) << "only the handle is left";
    EXPECT_EQ(bar->handle()->collapseButton()->toolTip(), QStringLiteral("Show Toolbar"));
}

TEST_F(ToolbarWindowTest, SetFullscreenTrueSwitchesTheRealWindowAndTheHandleSwitchesItBack) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    AppInstance *sub = windows_->instance(windowId_);
    call(windowId_, "set_fullscreen", QStringLiteral("true"));
    EXPECT_TRUE(sub->stateGlobal().fullscreen());
    EXPECT_FALSE(sub->stateGlobal().showTabBar()) << "the tab bar is hidden";
    // The window state is a set of flags, so the full-screen bit is tested by itself; the window
    // may be maximised as well.
    EXPECT_TRUE(sub->window().windowState() & Qt::WindowFullScreen) << "the real window is full screen";
    QTest::mouseClick(bar->handle()->fullscreenButton(), Qt::LeftButton);
    EXPECT_FALSE(sub->stateGlobal().fullscreen());
    EXPECT_FALSE(sub->window().windowState() & Qt::WindowFullScreen);
    // A full screen the window manager made is recorded too.
    sub->window().setWindowState(sub->window().windowState() | Qt::WindowFullScreen);
    // This change comes from the window and not through the toolbar, so the recorded state catches
    // up only after the window's event has been handled.
    settleUntil([&] { return sub->stateGlobal().fullscreen(); });
    EXPECT_TRUE(sub->stateGlobal().fullscreen());
    EXPECT_EQ(bar->handle()->fullscreenButton()->toolTip(), QStringLiteral("Exit Fullscreen"));
    // The comparison respects case. Any other text, this one included, means leaving full screen,
    // which is what the window is in at this point.
    call(windowId_, "set_fullscreen", QStringLiteral("TRUE"));
    EXPECT_FALSE(sub->stateGlobal().fullscreen()) << "only \"true\" means full screen";
}

TEST_F(ToolbarWindowTest, LabelsShowOnlyOnAHorizontalBarInAWideWindow) {
    RemoteToolbar *wide = openToolbar(peer(), QSize(1000, 700));
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(wide->labelsShown());
    // The button is found by its object name, which does not depend on the label or the interface
    // language.
    auto *close = wide->bar()->findChild<toolbar::IconMenuButton *>(QStringLiteral("toolbarDisconnect"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->face()->size(), QSize(52, 46));
    // The bar's own surface shows between its items (not the page's black).
    const QImage shot = wide->bar()->grab().toImage();
    // Three pixels in from the left at mid height lies in the margin before the first item, where
    // the bar's own colour shows.
    const QColor surface = shot.pixelColor(3, shot.height() / 2);
    EXPECT_NEAR(surface.red(), 0x1E, 3);
    EXPECT_NEAR(surface.green(), 0x24, 3);
    EXPECT_NEAR(surface.blue(), 0x30, 3);

    windows_->instance(windowId_)->window().resize(800, 600);
    // The toolbar is asked for from the page on every look, since a new width may lead to a new
    // bar; `wide` and `close` are not relied on after the resize.
    settleUntil([&] { return !page_->toolbar()->labelsShown(); });
    close = page_->toolbar()->bar()->findChild<toolbar::IconMenuButton *>(QStringLiteral("toolbarDisconnect"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->face()->size(), QSize(36, 36));
}

TEST_F(ToolbarWindowTest, DividersSeparateGroupsAndNeverStandSideBySide) {
    RemoteToolbar *t = openToolbar(peer());
    ASSERT_NE(t, nullptr);
    auto *scroll = t->bar()->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QList<QWidget *> items;
    // The container's children also include its layout and may include hidden widgets. Only
    // visible widgets take up a place in the row, so the others are dropped before neighbours are
    // compared.
    for (QObject *o : scroll->widget()->children())
        if (auto *w = qobject_cast<QWidget *>(o); w && w->isVisible()) items << w;
    // The order of children need not be the order on screen, so the items are sorted by their left
    // edge. This suits the horizontal bar that a fresh peer gets.
    std::sort(items.begin(), items.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    // Having at least three items is asserted first because front() and back() may not be called
    // on an empty list.
    ASSERT_GE(items.size(), 3);
    auto divider = [](QWidget *w) { return dynamic_cast<OrvoToolbarDivider *>(w) != nullptr; };
    EXPECT_FALSE(divider(items.front()));
    EXPECT_FALSE(divider(items.back()));
    for (qsizetype i = 1; i < items.size(); ++i)
        EXPECT_FALSE(divider(items[i - 1]) && divider(items[i])) << "two dividers at " << i;
    // One after the pin, one after the session's menus, one after the game-mode control.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), divider), 3);
}

TEST_F(ToolbarWindowTest, BarAndHandleFloatWithTheLooksShadowAndItsMenusTakeTheLooksBorder) {
    RemoteToolbar *bar = openToolbar(peer(), QSize(1000, 700));
    ASSERT_NE(bar, nullptr);
    const ColorThemeExtension &look = bar->app().theme().color();
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(bar->content()->graphicsEffect());
    ASSERT_NE(shadow, nullptr) << "bar and handle are lifted off the picture";
    // rgb() leaves the alpha out, so the two colours may differ in opacity and still match here.
    EXPECT_EQ(shadow->color().rgb(), look.toolbarShadow.rgb());
    EXPECT_GT(shadow->blurRadius(), 0);
    EXPECT_EQ(bar->menuBorder(), look.toolbarBorder);
}

TEST_F(ToolbarWindowTest, OnAPageTooSmallForTheBarItsItemsScrollAlongIt) {
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QStringLiteral("Y"));
    RemoteToolbar *bar = openToolbar(peer(), QSize(600, 400));
    ASSERT_NE(bar, nullptr);
    bar->commitPlacement(ToolbarEdge::left, 0.5, true);
    // The length is taken after docking at the left, when the size hint describes the upright bar,
    // and before the window shrinks.
    const int length = bar->bar()->sizeHint().height();
    // For a bar 400 long the window becomes 240 high, so the items cannot all fit whatever the
    // bar's exact length is on this platform.
    windows_->instance(windowId_)->window().resize(600, 40 + length / 2);
    // The bar can be missing for a moment while the toolbar is rebuilt, so it is checked before
    // its height is read.
    settleUntil([&] { return page_->toolbar()->bar() && page_->toolbar()->bar()->height() < length; });
    bar = page_->toolbar();
    settleFor(50);
    ASSERT_LT(bar->height(), length) << "the page is shorter than the upright bar";
    EXPECT_LE(bar->content()->height(), bar->height()) << "the bar stays inside the page";
    auto *scroll = bar->bar()->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar *along = scroll->verticalScrollBar();
    // A maximum above zero means that the content is longer than the viewport. Without that the
    // wheel turn below would have nothing to move.
    ASSERT_GT(along->maximum(), 0) << "the items beyond the page are reached by scrolling";
    QWheelEvent wheel(QPointF(5, 5), QPointF(scroll->viewport()->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(along->value(), 0) << "a wheel turn scrolls along the bar";
    setLocal(QStringLiteral("allow-multi-edge-toolbar-dock"), QString());
}

TEST_F(ToolbarWindowTest, DisconnectClosesTheTabAndItsSessionUnlessTheQuestionIsCancelled) {
    const QString id = peer();
    RemoteToolbar *bar = openToolbar(id);
    ASSERT_NE(bar, nullptr);
    ConnectionTabPage *host = tabHost(windowId_);
    bool cancel = true;
    int asked = 0;
    // Stands in for the dialog and answers at once. Returning true means the user cancelled.
    // `cancel` is captured by reference, so changing it later changes the answer without
    // installing the hook again.
    host->tryShowAuditDialogCloseCancelled = [&](QString) -> QCoro::Task<bool> {
        ++asked;
        co_return cancel;
    };
    auto *close = bar->bar()->findChild<toolbar::IconMenuButton *>(QStringLiteral("toolbarDisconnect"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // The expected result is that the tab does not close, and there is no event to wait for, so a
    // fixed time is given in which a wrong close would show.
    settleFor(200);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(host->controller().length(), 1) << "cancelled: the tab stays";

    cancel = false;
    // The button is fetched from the page's current toolbar, because the first one may have been
    // replaced during the wait.
    close = page_->toolbar()->bar()->findChild<toolbar::IconMenuButton *>(QStringLiteral("toolbarDisconnect"));
    QTest::mouseClick(close, Qt::LeftButton);
    settleUntil([&] { return core().peerGetSessionsCount(id, 0) == 0; });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(core().peerGetSessionsCount(id, 0), 0) << "the core session closed with the tab";
}

TEST_F(ToolbarWindowTest, MenuEntriesTrackTheSessionsPointerAndARadioKeepsItsMenuOpen) {
    RemoteToolbar *bar = openToolbar(peer());
    ASSERT_NE(bar, nullptr);
    FFI *ffi = bar->ffi();
    QWidget &window = windows_->instance(windowId_)->window();
    int choice = 0;
    // The entries get the session's ffi, which is how a hover over a row can reach the session's
    // input model.
    auto entries = [&]() -> QList<QWidget *> {
        return {new toolbar::MenuButton([&] { choice = 10; }, toolbar::menuText(QStringLiteral("Refresh")), ffi),
                new toolbar::RdoMenuButton<int>(
                    1, choice, [&](int v) { choice = v; }, toolbar::menuText(QStringLiteral("One")), ffi)};
    };
    // The menu is opened directly, without a toolbar button, so it holds exactly these two
    // entries: the button at index 0 and the radio at index 1.
    auto *menu = new toolbar::ToolbarMenu(bar->bar(), entries, toolbar::MenuStyle{});
    menu->open();
    ASSERT_TRUE(menu->isVisible());
    QWidget *button = menu->entries().at(0);
    QWidget *radio = menu->entries().at(1);

    // Hovering an entry keeps the session's pointer position where the user's is.
    const QPoint over = radio->rect().center();
    QMouseEvent move(QEvent::MouseMove, QPointF(over), QPointF(radio->mapToGlobal(over)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(radio, &move);
    // The stored position is relative to the window, while the menu has its own coordinates. The
    // point therefore goes from the row to the screen and from there into the window before it is
    // compared.
    EXPECT_EQ(ffi->inputModel().lastPointerPos, QPointF(window.mapFromGlobal(radio->mapToGlobal(over))));

    QTest::mouseClick(radio, Qt::LeftButton);
    // Leaves time for a close that should not come before the menu is checked for still being
    // open.
    settleFor(100);
    EXPECT_EQ(choice, 1);
    EXPECT_TRUE(menu->isVisible()) << "a radio without close-on-activate keeps the menu";

    // The next click may delete the menu along with its rows. The QPointer notices that, where
    // `menu` itself would be left dangling.
    QPointer<toolbar::ToolbarMenu> open(menu);
    QTest::mouseClick(button, Qt::LeftButton);
    settleFor(50);
    EXPECT_EQ(choice, 10);
    EXPECT_TRUE(open.isNull() || !open->isVisible()) << "a button closes its menu";
}

} // namespace
} // namespace velmora::testing
