// Fitting the remote window to the remote display, and the resolution
// submenu that asks the peer for another size.
#include "toolbar/toolbar_fixture.h"

#include "desktop/toolbar/display_menu.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/toolbar/resolutions_menu.h"
#include "desktop/toolbar/screen_adjustor.h"
#include "models/state_model.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace velmora::testing {
namespace {

using toolbar::DisplayMenu;
using toolbar::ToolbarMenu;

// Pure geometry on a 1920 x 1080 screen. The new frame is the remote size plus the window's chrome
// (window minus view) plus the borders, centred on the old frame's centre and then moved, not
// shrunk, to stay on the screen. A frame that cannot meet the limits gives nullopt instead of a
// smaller one.
TEST(WindowFit, TheFrameIsRecentredKeptOnTheScreenOrRefused) {
    const QRectF screen(0, 0, 1920, 1080);
    struct Case {
        const char *name;
        QRectF window;
        QSizeF view;
        QSizeF borders;
        QSizeF remote;
        std::optional<QRectF> frame;
    } cases[] = {
        {"recentred", {100, 100, 800, 600}, {800, 560}, {2, 2}, {400, 300}, QRectF(299, 229, 402, 342)},
        {"under 300 wide", {100, 100, 800, 600}, {800, 600}, {0, 0}, {290, 400}, std::nullopt},
        {"under 300 high", {100, 100, 800, 600}, {800, 600}, {0, 0}, {400, 299}, std::nullopt},
        {"wider than the screen", {0, 0, 800, 600}, {800, 600}, {0, 0}, {1921, 400}, std::nullopt},
        {"negative chrome", {0, 0, 800, 600}, {801, 600}, {0, 0}, {400, 400}, std::nullopt},
        {"clamped right", {1500, 100, 400, 400}, {400, 400}, {0, 0}, {600, 400}, QRectF(1320, 100, 600, 400)},
        {"clamped bottom", {100, 900, 400, 400}, {400, 400}, {0, 0}, {400, 600}, QRectF(100, 480, 400, 600)},
        {"clamped left and top", {-300, -300, 400, 400}, {400, 400}, {0, 0}, {500, 500}, QRectF(0, 0, 500, 500)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitWindowFrame({c.window, c.view, c.borders, c.remote, screen}), c.frame);
    }
}

// Outside full screen the visible frame is used as it is. In full screen a recorded width and
// height must be there as a list of two, and anything else gives no frame, so no fit can be worked
// out from it.
TEST(WindowFit, FullScreenMenuChecksUseTheHostsWorkArea) {
    const QRectF visible(0, 25, 1920, 1055);
    EXPECT_EQ(effectiveScreenFrame(visible, false, std::nullopt), std::optional<QRectF>(visible));
    EXPECT_EQ(effectiveScreenFrame(visible, true, std::nullopt), std::nullopt) << "nothing recorded: no frame";
    // Each side takes the smaller value and the origin stays: min(1920, 1440) = 1440 wide,
    // min(1055, 2000) = 1055 high, still at (0, 25).
    EXPECT_EQ(effectiveScreenFrame(visible, true, QVariant(QVariantList{1440, 2000})),
              std::optional<QRectF>(QRectF(0, 25, 1440, 1055)));
    EXPECT_EQ(effectiveScreenFrame(visible, true, QVariant(QVariantList{1440})), std::nullopt);
    EXPECT_EQ(effectiveScreenFrame(visible, true, QVariant(QStringLiteral("1440x900"))), std::nullopt);
    // In full screen the menu allows 2 x 30 for the window's borders.
    const auto work = effectiveScreenFrame(visible, true, QVariant(QVariantList{1440, 900}));
    ASSERT_TRUE(work);
    // An exact fit is accepted: 1438 + 2 = 1440 and 870 + 30 = 900. Centred on (960, 540) the
    // corner would be (240, 90), and the clamp to the work area brings it to (0, 25).
    EXPECT_EQ(fitWindowFrame({QRectF(0, 0, 1920, 1080), QSizeF(1920, 1080), QSizeF(2, 30), QSizeF(1438, 870), *work}),
              std::optional<QRectF>(QRectF(0, 25, 1440, 900)));
    // One pixel more makes 1441 against a work area of 1440, so the fit is refused.
    EXPECT_EQ(fitWindowFrame({QRectF(0, 0, 1920, 1080), QSizeF(1920, 1080), QSizeF(2, 30), QSizeF(1439, 870), *work}),
              std::nullopt);
}

// Builds display menus on a real remote page. Tests either open the toolbar's own menu or make a
// separate one with menuOf, whose timers run on the fake clock.
class ScreenAdjustorTest : public ToolbarSessionTest {
protected:
    // Hides the fixture's two-argument openPage so that each page here opens at 640 x 480. The
    // size tests need a known start that differs from the size they expect.
    RemotePage *openPage(const QString &peerId) { return ToolbarSessionTest::openPage(peerId, {640, 480}); }
    AppInstance &sub() { return *windows_->instance(windowId_); }
    // A display menu of the page's session, on the window's own clock.
    DisplayMenu *menuOf(const QString &id) {
        // Replacing the host deletes the previous one together with the button parented to it, so
        // a DisplayMenu pointer from an earlier call must not be used after the next call.
        menu_ = std::make_unique<QWidget>();
        auto *m = new DisplayMenu(
            id, page_->ffi(), [this](bool on) { sub().stateGlobal().setFullscreen(on); }, menu_.get(), clock_);
        menu_->show();
        return m;
    }
    // Waits for the slots first, because rows that depend on the core's answers are not there
    // until then. Only visible rows whose child is a plain QLabel are listed, so a missing text
    // can also mean a row with a composed face.
    QStringList rowsOf(ToolbarMenu *menu) {
        settleUntil([&] {
            for (auto *s : menu->findChildren<FutureSlot *>())
                if (!s->done()) return false;
            return true;
        });
        QStringList out;
        for (auto *r : menu->findChildren<toolbar::MenuEntryRow *>())
            if (auto *l = qobject_cast<QLabel *>(r->child()); l && r->isVisibleTo(menu)) out << l->text();
        return out;
    }
    // Returns null if the menu does not open in time, so callers check the result. This overload
    // would hide the base fixture's open, which takes a peer id; the using declaration below
    // brings it back for the test with two tabs.
    ToolbarMenu *open(DisplayMenu *b) {
        QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        settleUntil([&] { return b->openMenu() != nullptr; });
        return b->openMenu();
    }
    using RemoteWindowTest::open;

    std::unique_ptr<QWidget> menu_;
    // Shared by the menus that menuOf makes, so the refit delay is passed with advance() instead
    // of real waiting.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(ScreenAdjustorTest, AdjustWindowFitsTheWindowToTheRemoteDisplay) {
    const QString id = peer({{"displays", {{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 320}}}}});
    ASSERT_NE(openPage(id), nullptr);
    awaitDone(core().sessionSetViewStyle(page_->ffi().sessionId(), QStringLiteral("original")));
    // Brings the canvas in line with the style just stored in the core; the expected window size
    // below is worked out from the canvas's scale and edges.
    awaitDone(page_->ffi().canvasModel()->updateViewStyle());
    // The toolbar's own menu: the window it adjusts is the one it is in.
    DisplayMenu *b = page_->toolbar()->bar()->findChild<DisplayMenu *>(QStringLiteral("displayMenu"));
    ASSERT_NE(b, nullptr);
    ToolbarMenu *m = open(b);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(rowsOf(m).contains(QStringLiteral("Adjust Window")));
    auto *adjust = m->findChild<toolbar::MenuEntryRow *>(QStringLiteral("adjustWindow"));
    ASSERT_NE(adjust, nullptr);
    // Starts from a maximized state so the test also shows that adjusting clears it.
    sub().stateGlobal().setMaximized(true);
    QTest::mouseClick(adjust, Qt::LeftButton);
    const CanvasModel &c = *page_->ffi().canvasModel();
    // Computed after the click from the canvas's current scale and edges. Each side is summed
    // first and then cut to a whole number, so rounding the parts separately could come out a
    // pixel off.
    const QSize want(int(400 * c.scale() + c.leftToEdge() + c.rightToEdge()),
                     int(320 * c.scale() + c.topToEdge() + c.bottomToEdge()));
    EXPECT_TRUE(settleUntil([&] { return sub().window().size() == want; }))
        << sub().window().width() << "x" << sub().window().height();
    EXPECT_FALSE(sub().stateGlobal().isMaximized());
}

// Begins with a state in which adjusting is allowed, then changes one condition at a time and puts
// it back, so each refusal has a single cause. The second tab comes last because it is not undone.
TEST_F(ScreenAdjustorTest, NoAdjustWindowForTwoTabsOtherViewStylesOrFullScreenWithoutAWorkArea) {
    const nlohmann::json display{{"displays", {{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 320}}}}};
    const QString id = peer(display);
    ASSERT_NE(openPage(id), nullptr);
    const QUuid sid = page_->ffi().sessionId();
    awaitDone(core().sessionSetViewStyle(sid, QStringLiteral("original")));
    ScreenAdjustor adjustor(page_->ffi(), [] {});
    EXPECT_TRUE(awaitValue(adjustor.isWindowCanBeAdjusted()));
    ASSERT_TRUE(adjustor.currentScreen());
    // Qt's available geometry leaves out the space taken by system bars, so the fit is measured
    // against that and not the full screen.
    EXPECT_EQ(adjustor.currentScreen()->visibleFrame, QRectF(sub().window().screen()->availableGeometry()));
    awaitDone(core().sessionSetViewStyle(sid, QStringLiteral("adaptive")));
    EXPECT_FALSE(awaitValue(adjustor.isWindowCanBeAdjusted()));
    awaitDone(core().sessionSetViewStyle(sid, QStringLiteral("original")));
    // In full screen the menu asks the host for its work area; this window has no host.
    sub().stateGlobal().fullscreen.set(true);
    EXPECT_FALSE(awaitValue(adjustor.isWindowCanBeAdjusted()));
    sub().stateGlobal().fullscreen.set(false);
    // A second remote tab in the window.
    const QString other = peer(display);
    open(other);
    // The tab is created asynchronously; asking before its page is live could still count one tab.
    ASSERT_TRUE(settleUntil([&] { return livePage(windowId_, other) != nullptr; }));
    EXPECT_FALSE(awaitValue(adjustor.isWindowCanBeAdjusted()));
}

TEST_F(ScreenAdjustorTest, ResolutionChoicesAskThePeerAndRefitTheWindowThreeSecondsLater) {
    // A high-density display: the menu works in half its pixels.
    const QString id = peer({{"displays", {{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 640}, {"scale", 2}}}},
                             {"resolutions", {{{"width", 800}, {"height", 640}}, {{"width", 600}, {"height", 480}}}}});
    ASSERT_NE(openPage(id), nullptr);
    FFI &ffi = page_->ffi();
    awaitDone(core().sessionSetViewStyle(ffi.sessionId(), QStringLiteral("original")));
    awaitDone(ffi.canvasModel()->updateViewStyle());
    DisplayMenu *b = menuOf(id);
    ToolbarMenu *m = open(b);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(rowsOf(m).contains(QStringLiteral("Resolution")));
    ResolutionsMenuState *state = b->resolutions();
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(ffi.ffiModel().rect);
    const int w = int(ffi.ffiModel().rect->width()), h = int(ffi.ffiModel().rect->height());
    // The menu's value is the model's rect divided by the scale of 2: a rect of 800 x 640 reads as
    // 400x320.
    EXPECT_EQ(state->groupValue(), QStringLiteral("%1x%2").arg(w / 2).arg(h / 2));
    velmora_sim_clear_operation_log();
    // The size already shown sends nothing.
    state->onChanged(QStringLiteral("%1x%2").arg(w / 2).arg(h / 2));
    // A value that is no size sends nothing to the peer but is still stored as the last choice for
    // display 0, as the check below shows.
    state->onChanged(QStringLiteral("garbage"));
    settleFor(50);
    EXPECT_TRUE(loggedCalls("session_change_resolution").empty());
    EXPECT_EQ(sub().stateGlobal().getLastResolutionGroupValue(id, 0),
              std::optional<QString>(QStringLiteral("garbage")));
    // Another size goes to the peer; 3 s later the window follows it. The
    // 3 s start when the peer has answered, which may come after the new
    // size has reached the session.
    const int timersBefore = clock_->activeTimers();
    state->onChanged(QStringLiteral("600x480"));
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_change_resolution").empty(); }));
    const auto call = loggedCalls("session_change_resolution").back();
    EXPECT_EQ(call["width"], 600);
    EXPECT_EQ(call["height"], 480);
    ASSERT_TRUE(settleUntil([&] { return ffi.ffiModel().rect && int(ffi.ffiModel().rect->width()) == 600; }));
    // Advancing the fake clock before the refit timer exists would not count toward its three
    // seconds, so the test waits for one more active timer than before the choice.
    ASSERT_TRUE(settleUntil([&] { return clock_->activeTimers() > timersBefore; }));
    // Taken once the new resolution has reached the session, so an unchanged size at 2999 ms shows
    // that the window waits for the timer and not for the peer.
    const QSize before = sub().window().size();
    clock_->advance(2999);
    settleFor(50);
    EXPECT_EQ(sub().window().size(), before) << "not before 3 s";
    clock_->advance(1);
    const CanvasModel &c = *ffi.canvasModel();
    const QSize want(int(c.getDisplayWidth() * c.scale() + c.leftToEdge() + c.rightToEdge()),
                     int(c.getDisplayHeight() * c.scale() + c.topToEdge() + c.bottomToEdge()));
    EXPECT_TRUE(settleUntil([&] { return sub().window().size() == want; }))
        << sub().window().width() << "x" << sub().window().height() << " want " << want.width() << "x" << want.height();
}

TEST_F(ScreenAdjustorTest, AVirtualDisplayTakesATypedSizeAndRemembersCustom) {
    // An older peer, whose display switch moves the one shown display.
    const QString id = peer({{"platform_additions", {{"is_installed", true}, {"idd_impl", "velmora_idd"}}},
                             {"version", "1.2.0"},
                             {"resolutions", nlohmann::json::array()}});
    ASSERT_NE(openPage(id), nullptr);
    FFI &ffi = page_->ffi();
    // A physical display with one resolution: no submenu.
    DisplayMenu *b = menuOf(id);
    ToolbarMenu *m = open(b);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(rowsOf(m).contains(QStringLiteral("Resolution")));
    m->close();
    // Plug in a virtual display and show it.
    awaitDone(core().sessionToggleVirtualDisplay(ffi.sessionId(), 1, true));
    // Display index 1 exists only after the peer has reported the plugged-in display, so the
    // switch has to wait for it.
    ASSERT_TRUE(settleUntil([&] { return ffi.ffiModel().pi.displays.size() == 2; }));
    awaitDone(core().sessionSwitchDisplay(true, ffi.sessionId(), QList<int>{1}));
    ASSERT_TRUE(settleUntil(
        [&] { return ffi.ffiModel().pi.currentDisplay == 1 && ffi.ffiModel().isVirtualDisplayResolution(); }));
    // A fresh menu, since the earlier one was built for the physical display and has no resolution
    // submenu.
    b = menuOf(id);
    m = open(b);
    ASSERT_TRUE(rowsOf(m).contains(QStringLiteral("Resolution")));
    ResolutionsMenuState *state = b->resolutions();
    QList<toolbar::SubmenuButton *> subs = m->findChildren<toolbar::SubmenuButton *>();
    toolbar::SubmenuButton *resolution = nullptr;
    // Submenus are told apart by their label. The cast result is used directly, so each submenu
    // button in this menu must have a plain QLabel as its child.
    for (auto *s : subs)
        if (qobject_cast<QLabel *>(s->child())->text() == QStringLiteral("Resolution")) resolution = s;
    ASSERT_NE(resolution, nullptr);
    QTest::mouseClick(resolution, Qt::LeftButton);
    ASSERT_NE(resolution->openMenu(), nullptr);
    auto *width = resolution->openMenu()->findChild<QLineEdit *>(QStringLiteral("customWidth"));
    auto *height = resolution->openMenu()->findChild<QLineEdit *>(QStringLiteral("customHeight"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->text(), QStringLiteral("1280"));
    EXPECT_EQ(width->maxLength(), 4);
    // Digits only, at most four.
    width->clear();
    // The letter is dropped, 1, 2, 3 and 4 fill the field, and the 5 no longer fits.
    QTest::keyClicks(width, QStringLiteral("12a345"));
    EXPECT_EQ(width->text(), QStringLiteral("1234"));
    height->clear();
    QTest::keyClicks(height, QStringLiteral("700"));
    velmora_sim_clear_operation_log();
    QTest::mouseClick(resolution->openMenu()->findChild<toolbar::MenuEntryRow *>(QStringLiteral("resolutionCustom")),
                      Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_change_resolution").empty(); }));
    EXPECT_EQ(loggedCalls("session_change_resolution").back()["width"], 1234);
    EXPECT_EQ(loggedCalls("session_change_resolution").back()["height"], 700);
    // Choices are remembered per peer and display, here under display 1.
    EXPECT_EQ(this->sub().stateGlobal().getLastResolutionGroupValue(id, 1),
              std::optional<QString>(QStringLiteral("custom")));
    // Unreadable fields send nothing, and custom is still remembered.
    velmora_sim_clear_operation_log();
    state->setCustomSize(QString(), QStringLiteral("700"));
    state->onChanged(QStringLiteral("custom"));
    settleFor(50);
    EXPECT_TRUE(loggedCalls("session_change_resolution").empty());
    // build() returns a widget without a parent, so the caller owns it. The choice must still read
    // custom after the submenu has been built again.
    std::unique_ptr<QWidget> rebuilt(state->build());
    EXPECT_EQ(state->groupValue(), QStringLiteral("custom"));
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// Separates two kinds of no size: an empty answer or a missing side is silent, while text that is
// not a JSON object or sides that are not whole, non-negative numbers also set the error.
TEST(MainDisplay, TheLocalSizeReadsOnlyFromWholeNumbers) {
    struct Case {
        const char *text;
        std::optional<Resolution> size;
        bool error;
    } cases[] = {
        {"", std::nullopt, false},
        {R"({"w":1920,"h":1080})", Resolution{1920, 1080}, false},
        {R"({"w":1920})", std::nullopt, false},
        {"not json", std::nullopt, true},
        {"[1920,1080]", std::nullopt, true},
        {R"({"w":1.5,"h":2})", std::nullopt, true},
        {R"({"w":"1920","h":"1080"})", std::nullopt, true},
        {R"({"w":-5,"h":10})", std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        EXPECT_EQ(parseMainDisplay(QString::fromLatin1(c.text), &error), c.size);
        EXPECT_EQ(!error.isEmpty(), c.error);
    }
}

TEST_F(ScreenAdjustorTest, FitLocalIsOfferedOnlyForAReadableMainDisplayThePeerSupports) {
    struct Case {
        const char *scripted; // the core's main display answer; none: the stand-in's 1920 x 1080
        bool offered;
    } cases[] = {{nullptr, true}, {R"(["", true])", false}, {R"(["{nope", true])", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scripted ? c.scripted : "stand-in");
        const QString id =
            peer({{"displays", {{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 320}}}},
                  {"resolutions", {{{"width", 1920}, {"height", 1080}}, {{"width", 400}, {"height", 320}}}}});
        ASSERT_NE(openPage(id), nullptr);
        // Must be scripted before the menu opens, because opening it is what leads to the lookup.
        // It is cleared again after the lookup so that it does not reach the next case.
        if (c.scripted) velmora_sim_script_reply("main_get_main_display", c.scripted);
        DisplayMenu *b = menuOf(id);
        ToolbarMenu *m = open(b);
        ASSERT_NE(m, nullptr);
        // Called only for its wait on the slots; the labels are not needed.
        rowsOf(m);
        settleFor(30); // the local size is looked up after the first build
        velmora_sim_clear_scripted_replies();
        ASSERT_NE(b->resolutions(), nullptr);
        EXPECT_EQ(b->resolutions()->localResolution().has_value(), c.offered);
        QWidget host;
        QWidget *built = b->resolutions()->build();
        ASSERT_NE(built, nullptr);
        auto *sub = static_cast<toolbar::SubmenuButton *>(built);
        // Hands the unparented widget to the host, which deletes it at the end of the pass.
        built->setParent(&host);
        host.show();
        QTest::mouseClick(sub, Qt::LeftButton);
        ASSERT_NE(sub->openMenu(), nullptr);
        auto *fit = sub->openMenu()->findChild<toolbar::MenuEntryRow *>(QStringLiteral("resolutionFitLocal"));
        EXPECT_EQ(fit != nullptr, c.offered);
        if (fit) {
            EXPECT_TRUE(qobject_cast<QLabel *>(fit->child())->text().endsWith(QStringLiteral(" 1920x1080")));
            velmora_sim_clear_operation_log();
            QTest::mouseClick(fit, Qt::LeftButton);
            ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_change_resolution").empty(); }));
            EXPECT_EQ(loggedCalls("session_change_resolution").back()["width"], 1920);
            // The local variable sub hides the fixture's method of that name, hence the explicit
            // this.
            EXPECT_EQ(this->sub().stateGlobal().getLastResolutionGroupValue(id, 0), std::nullopt)
                << "fit local leaves the remembered choice alone";
        }
        // Both menus are closed before the session they act on goes away, and the next pass opens
        // its own page.
        if (auto *open = sub->openMenu()) open->close();
        if (auto *menu = b->openMenu()) menu->close();
        closeSession(id);
    }
}

} // namespace
} // namespace velmora::testing
