// When a remote page holds the keyboard: real pages in a real remote window,
// real window activation, focus and tab changes. The stand-in core records
// every enter and leave the session's input model sends it (the input source
// that lets the core capture keys itself logs each one).
#include "remote_window_fixture.h"

#include "common/widgets/blockable_overlay.h"
#include "desktop/session/keyboard_capture.h"
#include "desktop/session/raw_key_focus_scope.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/session/reconnect_panel.h"
#include "desktop/session_notices.h"
#include "models/input_model.h"
#include "models/state_model.h"
#include "platform/window_facility.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>

namespace velmora::testing {
namespace {

// Provokes window, focus, tab and pointer changes around a live remote page and reads from the
// core's log whether the session took or gave up the keyboard. The usual round is hold, to start
// with the keyboard taken, then mark, to set aside what was sent so far, then the action, a pause,
// and a comparison of enters with the expected list, where true is an enter and false a leave.
// Skipping mark would mix older calls into the result. The tests on keys and buttons switch to the
// second input source and read the key and mouse calls instead.
const QString kCoreCaptures = QStringLiteral("Input source 1");
// With this source the keys pass through the page and are logged as session_handle_ui_key_event,
// which the tests on Tab and on held keys rely on.
const QString kUiCaptures = QStringLiteral("Input source 2");

// Relative mouse mode switched on, counting its re-centres.
struct RelativeModeOn : InputModeHooks {
    // Makes the page act as in relative mode without a real pointer lock. The tests keep the
    // object on the stack, so they set the hooks back to null before it goes out of scope.
    bool relativeModeOn() const override { return true; }
    void relativeUpdatePointerLockCenter() override { ++recentres; }
    int recentres = 0;
};

// Holds one remote page in an active window, with helpers that turn the core's log into a list of
// enters and leaves for each page.
class KeyboardCaptureTest : public RemoteWindowTest {
protected:
    // The order matters: the page must exist before the input source is set, since that call needs
    // its session id. The main window is hidden so that it can't take the activation from the
    // remote window.
    void SetUp() override {
        RemoteWindowTest::SetUp();
        id_ = open(a());
        ASSERT_GT(id_, 0);
        sub_ = windows_->instance(id_);
        page_ = livePage(id_, a());
        ASSERT_NE(page_, nullptr);
        main_->window().hide();
        ASSERT_TRUE(activate(&sub_->window()));
        useInputSource(kCoreCaptures);
    }
    void TearDown() override {
        // Cleared first, so that useInputSource below takes its path without a session and touches
        // neither the page nor its window.
        page_ = nullptr;
        other_.reset();
        // The source is a setting of the core and would otherwise stay changed for the tests that
        // follow.
        useInputSource(kUiCaptures);
        RemoteWindowTest::TearDown();
    }

    void useInputSource(const QString &source) {
        if (!page_) {
            // Without a page there is no session to name, so a null id goes along and no window
            // state is refreshed.
            await(core().mainSetInputSource(QUuid(), source));
            return;
        }
        await(core().mainSetInputSource(page_->sessionId(), source));
        // Asked again after the core has changed, so that the window's state works with the new
        // source.
        sub_->stateGlobal().getInputSource(true);
    }
    // Activation is up to the window system and arrives later, so the result says whether it came;
    // callers assert on it.
    bool activate(QWidget *w) {
        w->show();
        w->activateWindow();
        return settleUntil([&] { return w->isActiveWindow(); });
    }
    // A window of another application comes to the front.
    void activateOther() {
        // Created on first use and kept until TearDown, so repeated blurs in one test go to the
        // same window.
        if (!other_) {
            other_ = std::make_unique<QWidget>();
            other_->resize(100, 100);
        }
        ASSERT_TRUE(activate(other_.get()));
    }

    // The enters (true) and leaves (false) the page's session sent since the last mark.
    std::vector<bool> enters(RemotePage *page = nullptr) {
        // Without an argument the helpers mean the fixture's own page; the tab test passes the
        // second page explicitly.
        page = page ? page : page_;
        const std::string sid = page->sessionId().toString(QUuid::WithoutBraces).toStdString();
        std::vector<bool> out;
        // Rebuilds the session's whole history from the log on each call and then cuts off what
        // lies before the mark. With true, false, true logged and a mark of 2, the result is a
        // single true.
        for (const auto &args : loggedCalls("session_enter_or_leave"))
            if (args.value("sessionId", "") == sid) out.push_back(args.value("enter", false));
        // A page that was never marked starts at 0. The minimum keeps the start inside the list if
        // the log is shorter than the mark.
        const size_t from = std::min(marks_[page], out.size());
        return std::vector<bool>(out.begin() + long(from), out.end());
    }
    void mark(RemotePage *page = nullptr) {
        page = page ? page : page_;
        // The mark is set to 0 first so that enters returns the full history. With an old mark of
        // 2 and five calls logged, the new mark would otherwise come out as 3 instead of 5.
        marks_[page] = 0;
        marks_[page] = enters(page).size();
    }
    // Calls the region's enter handler directly, so no real pointer is needed. It can send an
    // enter itself, which is why tests set their mark after it.
    void hold(RemotePage *page = nullptr) {
        page = page ? page : page_;
        page->pointerRegion()->onEnter();
        settleFor(20);
        ASSERT_TRUE(page->keyboardEntered());
    }
    void emitLifecycle(Qt::ApplicationState s) {
        // Only the signal is sent; the application's real state doesn't change, so the windows
        // keep their activation.
        emit qApp->applicationStateChanged(s);
        settleFor(20);
    }

    int id_ = -1;
    AppInstance *sub_ = nullptr;
    RemotePage *page_ = nullptr;
    std::unique_ptr<QWidget> other_;
    // Kept per page, so that two tabs of one window can be followed side by side.
    std::map<RemotePage *, size_t> marks_;
};

using Steps = std::vector<std::pair<std::function<void()>, std::vector<bool>>>;

// Each case is a list of actions with the exact calls each one may send. The last step always
// takes the keyboard again, which gives the next case a held keyboard to start from.
TEST_F(KeyboardCaptureTest, EachConditionLetsGoAndTheUsersReturnTakesTheKeyboardAgain) {
    RemotePage *p = page_;
    auto enter = [p] { p->pointerRegion()->onEnter(); };
    auto leave = [p] { p->pointerRegion()->onExit(QPointF(-5, -5)); };
    auto click = [p] { p->pointerRegion()->onPointerDown(PointerInput{}); };
    // Looked up at each use instead of being kept, and asserted once before the cases rely on it.
    auto overlay = [p] { return dynamic_cast<BlockableOverlayState *>(&dialogsOf(p->ffi()).overlayState()); };
    ASSERT_NE(overlay(), nullptr);
    struct Case {
        const char *what;
        Steps steps;
    };
    // The cases differ in what brings the keyboard back. After a lifted block or a closed dialog
    // it returns by itself, after a blur it takes a click, and after a release for a tab move only
    // reassertKeyboardGrab helps. An empty list means the step must send nothing.
    const std::vector<Case> cases = {
        {"the pointer enters again while held: the enter is re-asserted", {{enter, {true}}}},
        {"the pointer leaves the image, then comes back", {{leave, {false}}, {enter, {true}}}},
        {"the application goes inactive, then is resumed",
         {{[&] { emitLifecycle(Qt::ApplicationInactive); }, {false}},
          {[&] { emitLifecycle(Qt::ApplicationActive); }, {true}}}},
        {"the application is suspended, then resumed",
         {{[&] { emitLifecycle(Qt::ApplicationSuspended); }, {false}},
          {[&] { emitLifecycle(Qt::ApplicationActive); }, {true}}}},
        {"another window takes the focus; the focus alone brings nothing back; a click does",
         {{[&] { activateOther(); }, {false}}, {[&] { ASSERT_TRUE(activate(&sub_->window())); }, {}}, {click, {true}}}},
        {"the view loses the focus inside the window: suspended until the pointer comes back",
         {{[p] { p->focusScope()->clearFocus(); }, {false}},
          {[&] {
               // Going inactive and active again would normally restore the keyboard, as an
               // earlier case shows. Here the view lost its focus inside the window, so the pair
               // must send nothing.
               emitLifecycle(Qt::ApplicationInactive);
               emitLifecycle(Qt::ApplicationActive);
           },
           {}},
          {enter, {true}}}},
        {"the overlay is blocked, then the block lifts",
         {{[&] { overlay()->setMiddleBlocked(true); }, {false}},
          {enter, {}},
          {[&] { overlay()->setMiddleBlocked(false); }, {true}},
          {enter, {true}}}},
        {"a dialog comes over the page, then goes",
         {{[p] { dialogsOf(p->ffi()).showLoading(QStringLiteral("Wait")); }, {false}},
          {enter, {}},
          {[p] { dialogsOf(p->ffi()).dismissAll(); }, {true}},
          {enter, {true}}}},
        {"the input is released for a tab move: nothing but the re-assert takes it again",
         {{[p] { p->releaseMacOSInputForTabTransfer(); }, {false}},
          {enter, {}},
          {click, {}},
          {[&] { emitLifecycle(Qt::ApplicationInactive); }, {}},
          {[&] { emitLifecycle(Qt::ApplicationActive); }, {}},
          {[p] { p->reassertKeyboardGrab(); }, {true}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hold();
        mark();
        int n = 0;
        for (const auto &[act, want] : c.steps) {
            SCOPED_TRACE(++n);
            act();
            settleFor(30);
            EXPECT_EQ(enters(), want);
            // The last call a step sent decides the state, so a step that ends in a leave must
            // find the keyboard released. Steps that send nothing set no expectation for it.
            EXPECT_EQ(p->keyboardEntered(), !want.empty() ? want.back() : p->keyboardEntered());
            // Marked after each step, so that the next expected list covers that step alone.
            mark();
        }
        EXPECT_TRUE(p->keyboardEntered()) << "the last step takes the keyboard again";
        EXPECT_TRUE(p->focusScope()->hasFocus());
    }
}

// Ties the two states together: taking the keyboard puts the Qt focus on the view's scope, and
// letting go removes it.
TEST_F(KeyboardCaptureTest, ThePageHoldsTheKeyboardOnlyWithTheFocusOfItsView) {
    hold();
    EXPECT_TRUE(page_->focusScope()->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), page_->focusScope());
    // The position lies outside the region, as it does when a real pointer leaves over the top
    // left edge.
    page_->pointerRegion()->onExit(QPointF(-5, -5));
    settleFor(20);
    EXPECT_FALSE(page_->focusScope()->hasFocus()) << "letting go gives the focus up too";
}

// Two tabs share the window, and both pages believe the pointer is over their picture. What is
// tested is the order of the handover: the leave is sent during the selection, the enter only once
// the event loop runs.
TEST_F(KeyboardCaptureTest, SelectingAnotherTabLetsGoAtOnceAndTheOtherTakesItAfterTheQueuedCall) {
    const int id = open(b());
    ASSERT_EQ(id, id_) << "both sessions are tabs of one window";
    RemotePage *second = livePage(id_, b());
    ASSERT_NE(second, nullptr);
    // Opening the tab brought the window to the front; that settles first.
    ASSERT_TRUE(activate(&sub_->window()));
    // Activation can still cause late enters, which would blur the marks taken below.
    settleFor(200);
    DesktopTabController &tabs = tabHost(id_)->controller();
    // The page area follows a selection a moment later.
    auto shown = [&](RemotePage *p) { return settleUntil([&] { return p->isVisible(); }); };
    // Opening the second peer brought its tab forward, so the first tab has to be selected again
    // before its page can hold the keyboard.
    ASSERT_TRUE(tabs.jumpToByKey(a()));
    ASSERT_TRUE(shown(page_));
    hold();
    // The pointer rests over the picture of both tabs.
    second->pointerRegion()->onEnter();
    settleFor(20);
    // The enter still counts for later: once this tab is selected it takes the keyboard without
    // another pointer event.
    EXPECT_FALSE(second->keyboardEntered()) << "a tab behind takes nothing";
    EXPECT_TRUE(page_->keyboardEntered());
    mark();
    mark(second);

    tabs.jumpToByKey(b());
    // Read with no pause after the jump, so the leave can only have been sent inside it. A leave
    // left to the event loop would not be in the log yet.
    EXPECT_EQ(enters(), std::vector<bool>{false}) << "the first lets go at once";
    EXPECT_EQ(enters(second), std::vector<bool>{}) << "the second waits for the queued call";
    ASSERT_TRUE(shown(second));
    settleFor(30);
    // Taken, perhaps re-asserted as the window settles, never let go.
    const auto taken = enters(second);
    // Needed beside the check below, because all_of is also true for an empty list.
    EXPECT_FALSE(taken.empty());
    EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](bool e) { return e; })) << ::testing::PrintToString(taken);
    EXPECT_TRUE(second->keyboardEntered());
    EXPECT_FALSE(page_->keyboardEntered());
    mark();
    mark(second);

    tabs.jumpToByKey(a());
    // The same handover in the other direction, again read before any queued call can run.
    EXPECT_EQ(enters(second), std::vector<bool>{false});
    ASSERT_TRUE(shown(page_));
    settleFor(30);
    const auto back = enters();
    EXPECT_FALSE(back.empty()) << "back on the first tab with the pointer over its picture";
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](bool e) { return e; })) << ::testing::PrintToString(back);
    EXPECT_TRUE(page_->keyboardEntered());
}

// After a blur, getting the window focus back isn't enough in a plain window, while relative mode
// and full screen take the keyboard on focus alone. In all three the pointer entering the image
// works.
TEST_F(KeyboardCaptureTest, AfterABlurOnlyThePointerTakesTheKeyboardExceptInRelativeModeAndFullScreen) {
    RelativeModeOn relative;
    struct Case {
        const char *what;
        // Brings the page into the mode while it is still focused, before hold and mark, so the
        // calls caused by the change of mode are not counted.
        std::function<void()> before;
        std::vector<bool> afterFocus;
    };
    const std::vector<Case> cases = {
        {"plain window", [] {}, {}},
        {"relative mouse mode", [&] { page_->ffi().inputModel().setModeHooks(&relative); }, {true}},
        {"full screen",
         [&] {
             sub_->window().showFullScreen();
             ASSERT_TRUE(settleUntil([&] { return sub_->stateGlobal().fullscreen(); }));
             settleFor(50);
         },
         {true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        hold();
        mark();
        activateOther();
        EXPECT_EQ(enters(), std::vector<bool>{false});
        // This suspension is what keeps the focus alone from taking the keyboard back in the plain
        // window.
        EXPECT_TRUE(page_->keyboardCapture().keyboardGrabSuspended());
        mark();
        ASSERT_TRUE(activate(&sub_->window()));
        settleFor(50);
        EXPECT_EQ(enters(), c.afterFocus) << "the focus alone";
        page_->pointerRegion()->onEnter();
        settleFor(20);
        EXPECT_TRUE(page_->keyboardEntered()) << "the pointer over the image always takes it";
        // Undone at the end of each round, so the full screen case isn't helped by the relative
        // mode of the case before it.
        page_->ffi().inputModel().setModeHooks(nullptr);
        // Waits for the window's own state to follow, since the rest of the page reads that state
        // and not the widget's flag.
        if (sub_->window().isFullScreen()) {
            sub_->window().showNormal();
            settleUntil([&] { return !sub_->stateGlobal().fullscreen(); });
            settleFor(50);
        }
    }
}

// Each full screen change queues a restore of the focus under a new generation number, and a
// queued restore acts only if its number is still the latest.
TEST_F(KeyboardCaptureTest, OfTwoQuickFullScreenChangesOnlyTheLastGenerationActs) {
    hold();
    mark();
    const int before = page_->keyboardCapture().focusRecovery().generation;
    // No events are processed between the two calls, so the second change arrives while the
    // restore for the first is still open.
    sub_->window().showFullScreen();
    sub_->window().showNormal();
    settleFor(100);
    // At least two and not exactly two, because the window system may report more changes than
    // were asked for.
    EXPECT_GE(page_->keyboardCapture().focusRecovery().generation, before + 2);
    EXPECT_FALSE(page_->keyboardCapture().focusRecovery().pending) << "consumed";
    EXPECT_EQ(enters(), std::vector<bool>{true}) << "one restore re-asserted the keyboard, not two";

    // A blur while a restore is pending cancels it.
    mark();
    sub_->window().showFullScreen();
    activateOther();
    settleFor(100);
    // The blur's leave is the only call; a restore that survived it would add an enter after it.
    EXPECT_EQ(enters(), std::vector<bool>{false});
    EXPECT_FALSE(page_->keyboardCapture().focusRecovery().pending);
    ASSERT_TRUE(activate(&sub_->window()));
    settleFor(100);

    // In full screen with the pointer outside the image, the focus queues a
    // restore that would force the pointer flag on; a full-screen change
    // right after it (the window settling in full screen) queues a newer one
    // that needs the pointer over the image. Only the newer one acts, so
    // nothing is taken.
    ASSERT_TRUE(sub_->stateGlobal().fullscreen());
    // Turns the pointer flag off, which the newer restore depends on. The leave this sends falls
    // before the mark.
    page_->pointerRegion()->onExit(QPointF(-5, -5));
    settleFor(20);
    mark();
    WindowFacility &facility = WindowFacility::of(sub_->window());
    // Both signals are sent in one go, before the event loop can run the first restore.
    emit facility.focused();
    emit facility.enteredFullScreen();
    settleFor(100);
    EXPECT_EQ(enters(), std::vector<bool>{});
    EXPECT_FALSE(page_->cursorOverImage());
    sub_->window().showNormal();
    settleFor(50);
}

// Sets one obstacle at a time while the input is released and shows that recoverKeyboard then
// changes nothing: no call is sent and the release stays in force.
TEST_F(KeyboardCaptureTest, TheRecoveryIsRefusedWhileTheSessionCannotTakeTheKeyboard) {
    FfiModel &model = page_->ffi().ffiModel();
    struct Case {
        const char *what;
        // The second function undoes the first, so that the next case meets its own obstacle
        // alone.
        std::function<void()> set, unset;
    };
    const std::vector<Case> refused = {
        {"view-only", [&] { model.viewOnly = true; }, [&] { model.viewOnly = false; }},
        {"no keyboard permission", [&] { model.permissions()["keyboard"] = false; },
         [&] { model.permissions().erase("keyboard"); }},
        {"before the first frame", [&] { model.waitingForImage.set(true); }, [&] { model.waitingForImage.set(false); }},
        {"under a dialog", [&] { dialogsOf(page_->ffi()).showLoading(QStringLiteral("Wait")); },
         [&] { dialogsOf(page_->ffi()).dismissAll(); }},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        // The round before left the input released, and in that state an entering pointer takes
        // nothing, so the release has to be lifted before hold can work.
        page_->reassertKeyboardGrab();
        hold();
        page_->releaseMacOSInputForTabTransfer();
        settleFor(20);
        c.set();
        // Set after the obstacle, because raising it may send calls of its own.
        mark();
        EXPECT_FALSE(page_->keyboardRecoverable());
        page_->recoverKeyboard();
        settleFor(50);
        EXPECT_EQ(enters(), std::vector<bool>{});
        EXPECT_TRUE(page_->keyboardCapture().remoteInputReleased());
        c.unset();
        settleFor(30);
    }
    // With nothing in the way it lets go, re-initialises the input source
    // and takes the keyboard again.
    EXPECT_TRUE(page_->keyboardRecoverable());
    mark();
    page_->recoverKeyboard();
    // Read without a pause: the work is deferred, so nothing may be in the log yet.
    EXPECT_EQ(enters(), std::vector<bool>{}) << "after the next frame";
    settleFor(50);
    // There is no leave in front of the enter, because the input had already been released when
    // the recovery began.
    EXPECT_EQ(enters(), std::vector<bool>{true});
    EXPECT_FALSE(page_->keyboardCapture().remoteInputReleased());
    EXPECT_TRUE(page_->keyboardEntered());
}

TEST_F(KeyboardCaptureTest, WithTheUiInputSourceAPointerDownDoesNotReassert) {
    hold();
    // Every enter makes the session the core's current one, whatever the source.
    const std::string sid = page_->sessionId().toString(QUuid::WithoutBraces).toStdString();
    // The enter and leave log depends on the source in use, so this test counts the calls that
    // make the session current instead.
    auto currentSessionCalls = [&] {
        size_t n = 0;
        for (const auto &args : loggedCalls("set_cur_session_id"))
            if (args.value("sessionId", "") == sid) ++n;
        return n;
    };
    struct Case {
        QString source;
        size_t reasserts;
    };
    // The first source is tried again at the end, to show that the difference comes from the
    // source and not from what happened before.
    for (const Case &c : {Case{kCoreCaptures, 1}, Case{kUiCaptures, 0}, Case{kCoreCaptures, 1}}) {
        SCOPED_TRACE(c.source.toStdString());
        useInputSource(c.source);
        // Counted after the switch, so that calls caused by changing the source are left out.
        const size_t before = currentSessionCalls();
        page_->pointerRegion()->onPointerDown(PointerInput{});
        settleFor(20);
        EXPECT_EQ(currentSessionCalls() - before, c.reasserts);
        EXPECT_TRUE(page_->keyboardEntered());
    }
}

// A press can arrive before the window has reported its focus. The page then logs the odd order,
// treats the window as focused and carries on.
TEST_F(KeyboardCaptureTest, APointerDownWhileBlurredLogsAndGoesOn) {
    hold();
    activateOther();
    ASSERT_TRUE(page_->keyboardCapture().windowBlurred());
    // Starts after the blur, so only messages from the press can be found in it.
    LogCapture log;
    page_->pointerRegion()->onPointerDown(PointerInput{});
    EXPECT_TRUE(
        log.contains("Unexpected status: onPointerDown is triggered while the remote window is in blur status"));
    // Checked with no pause in between, so the handler itself must have cleared the blur.
    EXPECT_FALSE(page_->keyboardCapture().windowBlurred());
    EXPECT_TRUE(sub_->stateGlobal().isFocused());
}

TEST_F(KeyboardCaptureTest, WindowMovesRecentreThePointerLockOncePerBurstInRelativeMode) {
    RelativeModeOn relative;
    page_->ffi().inputModel().setModeHooks(&relative);
    // Five widths from 700 to 740 follow each other with no pause between them, so they form one
    // burst.
    for (int i = 0; i < 5; ++i) sub_->window().resize(700 + i * 10, 500);
    ASSERT_TRUE(settleUntil([&] { return relative.recentres > 0; }));
    // Leaves time for a second re-centre to show itself before the count is checked.
    settleFor(150);
    EXPECT_EQ(relative.recentres, 1) << "one re-centre after the burst";
    // Leaving relative mode drops a pending re-centre.
    sub_->window().resize(760, 520);
    // Long enough for the resize to reach the page, but short enough that the delayed re-centre is
    // still waiting.
    settleFor(10);
    ASSERT_TRUE(page_->keyboardCapture().pointerLockCenterPending());
    page_->ffi().inputModel().setRelativeMouseMode(false);
    EXPECT_FALSE(page_->keyboardCapture().pointerLockCenterPending());
    // Waits past the time at which the dropped re-centre would have run; the count must not move.
    settleFor(150);
    EXPECT_EQ(relative.recentres, 1);
    page_->ffi().inputModel().setModeHooks(nullptr);
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// The keys the peer saw, as (logical key name or character, down).
std::vector<std::pair<std::string, bool>> peerKeys(const QUuid &sid, size_t from = 0) {
    // Each pair holds the logged call as JSON text, useful in failure messages, and whether the
    // key went down. The last argument skips entries already seen and is limited to the length of
    // the list.
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    std::vector<std::pair<std::string, bool>> out;
    for (const auto &args : loggedCalls("session_handle_ui_key_event")) {
        if (args.value("sessionId", "") != id) continue;
        out.emplace_back(args.dump(), args.value("downOrUp", false));
    }
    return std::vector<std::pair<std::string, bool>>(out.begin() + long(std::min(from, out.size())), out.end());
}

// Tab, Shift+Tab and Ctrl+Tab are keys that Qt or the window would normally use for itself. A
// focusable field and a shortcut are put in place so that there is something to lose them to.
TEST_F(KeyboardCaptureTest, TabBacktabAndShortcutsReachThePeerAndTheFocusStaysOnTheView) {
    useInputSource(kUiCaptures);
    hold();
    QWidget *scope = page_->focusScope();
    ASSERT_EQ(QApplication::focusWidget(), scope);
    // A field elsewhere in the window that Tab could move to.
    auto *field = new QLineEdit(&sub_->window());
    // A hidden widget can't take the focus, so the field has to be shown to be a real rival.
    field->show();
    int shortcutFired = 0;
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), &sub_->window());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutFired; });
    const size_t before = peerKeys(page_->sessionId()).size();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    const std::vector<Case> cases = {
        {Qt::Key_Tab, {}}, {Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Tab, Qt::ControlModifier}};
    size_t seen = before;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.key));
        // The key goes to whatever has the focus at that moment, so focus lost in one case would
        // also spoil the next.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.mods);
        settleFor(20);
        EXPECT_EQ(QApplication::focusWidget(), scope) << "the focus stays on the view";
        const auto got = peerKeys(page_->sessionId(), seen);
        // At least two, because pressing and releasing a modifier can add entries of its own.
        EXPECT_GE(got.size(), 2u) << "pressed and released at the peer";
        seen += got.size();
    }
    EXPECT_EQ(shortcutFired, 0) << "no shortcut of the window took a key meant for the peer";
    // Both belong to the window and would stay there until it closes, and the shortcut's handler
    // refers to a local counter of this test.
    delete shortcut;
    delete field;
}

TEST_F(KeyboardCaptureTest, NoWidgetOfTheWindowTakesTheFocusFromTheViewByTab) {
    // The reconnect panel's buttons take the keyboard only while the
    // session shows no picture (and holds no keyboard).
    auto inReconnectPanel = [](QWidget *w) {
        // Starts with the widget itself and climbs through its parents, so the panel and
        // everything nested in it are exempt.
        for (QWidget *p = w; p; p = p->parentWidget())
            if (qobject_cast<ReconnectPanel *>(p)) return true;
        return false;
    };
    QStringList takers;
    // The Tab bit is also part of Qt's strong and wheel focus policies, so widgets with those are
    // caught too. The view's own scope is left out, since it is the one meant to have the focus.
    for (QWidget *w : sub_->window().findChildren<QWidget *>())
        if ((w->focusPolicy() & Qt::TabFocus) && !inReconnectPanel(w) && !qobject_cast<RawKeyFocusScope *>(w))
            takers << (w->metaObject()->className() + QStringLiteral(" ") + w->objectName() + QStringLiteral(" in ") +
                       (w->parentWidget() ? w->parentWidget()->metaObject()->className() : ""));
    EXPECT_TRUE(takers.isEmpty()) << takers.join(", ").toStdString();
}

// A key or button still down when the page lets go would stay pressed at the peer, because its
// real release goes elsewhere. Four ways of letting go must each send the missing releases.
TEST_F(KeyboardCaptureTest, LettingGoReleasesHeldKeysAndButtonsOnThePeer) {
    useInputSource(kUiCaptures);
    const QUuid sid = page_->sessionId();
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    // The mouse call carries its details as JSON in a string, so it is parsed a second time; text
    // that doesn't parse is skipped.
    auto buttonUps = [&] {
        int n = 0;
        for (const auto &args : loggedCalls("session_send_mouse")) {
            if (args.value("sessionId", "") != id) continue;
            const auto m = nlohmann::json::parse(args.value("msg", "{}"), nullptr, false);
            if (m.is_object() && m.value("type", "") == "up") ++n;
        }
        return n;
    };
    struct Case {
        const char *what;
        std::function<void()> letGo;
    };
    const std::vector<Case> cases = {
        {"the pointer leaves", [&] { page_->pointerRegion()->onExit(QPointF(-5, -5)); }},
        {"another window is activated", [&] { activateOther(); }},
        {"the view loses the focus", [&] { page_->focusScope()->clearFocus(); }},
        {"the tab moves to another window", [&] { page_->releaseMacOSInputForTabTransfer(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left another window in front, the focus cleared or the input
        // released, so all three are restored before hold.
        ASSERT_TRUE(activate(&sub_->window()));
        page_->reassertKeyboardGrab();
        hold();
        const size_t keysBefore = peerKeys(sid).size();
        const int upsBefore = buttonUps();
        // Only pressed, never released before letGo, so any release the peer sees comes from the
        // page letting go.
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_A);
        const QPoint centre = page_->pointerRegion()->rect().center();
        QTest::mousePress(page_->pointerRegion(), Qt::LeftButton, {}, centre);
        settleFor(30);
        c.letGo();
        settleFor(30);
        const auto keys = peerKeys(sid, keysBefore);
        ASSERT_FALSE(keys.empty());
        // The first entry after the mark must be the press and the last one a release, whatever
        // lies between them.
        EXPECT_TRUE(keys.front().second) << "a went down";
        EXPECT_FALSE(keys.back().second) << "and up again: " << keys.back().first;
        EXPECT_EQ(buttonUps(), upsBefore + 1) << "the left button went up";
        // Ends the simulated press on Qt's side as well. It comes after the checks, so this
        // release can't be mistaken for the one the page sent.
        QTest::mouseRelease(page_->pointerRegion(), Qt::LeftButton, {}, centre);
        // After a blur or a cleared focus no widget may have the focus, so the window takes the
        // release instead.
        QTest::keyRelease(QApplication::focusWidget() ? QApplication::focusWidget() : &sub_->window(), Qt::Key_A);
        settleFor(20);
    }
}

} // namespace
} // namespace velmora::testing
