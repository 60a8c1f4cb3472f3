// Whole window instances started in their roles, and the shell helpers.
#include "desktop/screen/role_screens.h"
#include "desktop/window_helpers.h"
#include "desktop/window_steps.h"
#include "models/model.h"
#include "models/state_model.h"
#include "models/window_stores.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "root_views.h"
#include "shell/composed_app_instance.h"
#include "shell_fixture.h"
#include "utils/multi_window_manager.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace velmora::testing {
namespace {

// Gives a handler that finishes at once. The tests use it to probe registerEventHandler: true
// means the event and name pair was still free, false that the window had already registered it.
EventHandler noop() {
    return [](const EventMap &) -> QCoro::Task<void> { co_return; };
}

TEST_F(ShellTest, MainWindowStartsShowsItsHomeAndChecksForUpdates) {
    ComposedAppInstance app;
    appMain(app, {});
    // Start-up goes on after appMain returns, so the test turns the event loop until the window is
    // up. hasWindow() is asked first, which keeps window() from being called too early.
    ASSERT_TRUE(runUntil([&] { return app.hasWindow() && app.window().isVisible(); }));
    auto *root = qobject_cast<App *>(app.window().content());
    ASSERT_NE(root, nullptr);
    EXPECT_NE(qobject_cast<DesktopTabPage *>(root->home()), nullptr);
    EXPECT_EQ(app.window().opacity(), 1.0);
    EXPECT_TRUE(app.window().isResizable());
    EXPECT_TRUE(app.windowFacility().isPreventClose());
    EXPECT_FALSE(app.window().options().transparentBackground);
    EXPECT_TRUE(app.window().options().hiddenTitleBar);
    const auto ops = loggedOps({"main_init", "main_check_connect_status", "main_start_service"});
    // The whole list is compared, so a repeated, lost or swapped call among these three fails.
    // Other operations logged between them are filtered out by loggedOps.
    EXPECT_EQ(ops, (std::vector<std::string>{"main_init", "main_check_connect_status", "main_start_service"}));
    // The main window does not take theme events itself; the core's answer to
    // the update check does go to it.
    EXPECT_TRUE(app.platformFFI().registerEventHandler("theme", "theme", noop()));
    // The update check may come well after the window is shown, so it is waited for with a limit
    // of its own.
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("main_get_software_update_url").empty(); }, 3000));
    QObject seen;
    std::vector<QString> urls;
    app.stateGlobal().updateUrl.subscribe(&seen, [&](const QString &url) { urls.push_back(url); });
    // The first event carries a number where the url should be text. The wait below then needs the
    // second, well-formed event to get through, so a bad payload must not stop later ones from
    // being handled.
    injectEvent("main", {{"name", "check_software_update_finish"}, {"url", 5}});
    injectEvent("main", {{"name", "check_software_update_finish"}, {"url", "https://example.test/v2"}});
    ASSERT_TRUE(runUntil([&] { return std::find(urls.begin(), urls.end(), "https://example.test/v2") != urls.end(); }));
    app.window().grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora-main-window.png")));
}

// A failed start-up ends the window's instance instead of leaving it without a window.
TEST_F(ShellTest, AFailedStartUpEndsTheInstance) {
    // The reply has to be scripted before appMain, because start-up makes this call. A leading 1
    // makes the call fail here, where the replies of the form [0, value] further down succeed.
    velmora_sim_script_reply("main_check_connect_status", R"([1, "E", "the core failed", null])");
    ComposedAppInstance app;
    std::optional<int> ended;
    // Connected before appMain so that the signal cannot be missed. The optional tells an instance
    // that has not ended from one that ended with code 0.
    QObject::connect(&app, &AppInstance::ended, [&](int code) { ended = code; });
    appMain(app, {});
    ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(*ended, 1);
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_FALSE(app.window().isVisible());
}

TEST_F(ShellTest, MainWindowPassesOnlyTheLeftShiftToThePeerList) {
    ComposedAppInstance app;
    appMain(app, {});
    ASSERT_TRUE(runUntil([&] { return app.hasWindow() && app.window().isVisible(); }));
    auto shift = [&app] { return app.windowStores().peerTabModel.shiftDown(); };
    QWidget *target = app.window().content();
    // Both Shift keys arrive as Qt::Key_Shift with the same modifier. The events differ just in
    // their native scan code and native virtual key, so the window has to look at those to tell
    // left from right.
    QKeyEvent rightDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 62, 0xffe2, 0);
    QApplication::sendEvent(target, &rightDown);
    EXPECT_FALSE(shift());
    QKeyEvent leftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0xffe1, 0);
    QApplication::sendEvent(target, &leftDown);
    EXPECT_TRUE(shift());
    // Releasing the right key must not clear the state while the left one is held. The event
    // reports no modifier, so the state cannot simply be copied from the modifiers.
    QKeyEvent rightUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, 62, 0xffe2, 0);
    QApplication::sendEvent(target, &rightUp);
    EXPECT_TRUE(shift());
    // QTest builds this event without native codes, and it still clears the state: a Shift release
    // that is not known to be the right key counts as the left one.
    QTest::keyRelease(target, Qt::Key_Shift);
    EXPECT_FALSE(shift());
    QTest::keyPress(target, Qt::Key_A);
    EXPECT_FALSE(shift());
}

TEST_F(ShellTest, ConnectionManagerStartsShownAtTheTopRight) {
    // The core starts the connection manager for an incoming connection;
    // without one the window would hide again.
    const int64_t client = velmora_sim_cm_add_client(R"({"name": "Ann", "peer_id": "111222333"})");
    ASSERT_GE(client, 0);
    // Removes the client however the test ends, also when a failed ASSERT returns early. It is
    // declared before app, so app is destroyed first and the client outlives it.
    struct Drop {
        int64_t id;
        ~Drop() { velmora_sim_cm_remove_client(id, true); }
    } drop{client};
    ComposedAppInstance app;
    appMain(app, {"--cm"});
    // Before the start-up show, a later show request does nothing.
    ASSERT_TRUE(await(showCmWindow(app)).finished);
    EXPECT_FALSE(app.window().isVisible());
    // cmWindowReady marks the end of the start-up show. Until it is set, showCmWindow finishes
    // without making the window visible, as checked just above.
    ASSERT_TRUE(runUntil([&] { return app.cmWindowReady; }));
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_EQ(app.window().opacity(), 1.0);
    EXPECT_EQ(app.window().size(), kCmWindowSize);
    // The option is an optional, so this holds only when it was set and is true. The hidden start
    // below leaves it without a value.
    EXPECT_EQ(app.window().options().alwaysOnTop, true);
    EXPECT_TRUE(app.window().options().transparentBackground);
    EXPECT_NE(qobject_cast<DesktopServerPage *>(app.window().content()), nullptr);
    EXPECT_FALSE(loggedCalls("main_hide_dock").empty());
    // The window may still be resizable when cmWindowReady turns true, so this is waited for
    // rather than checked at once.
    ASSERT_TRUE(runUntil([&] { return !app.window().isResizable(); }));
    EXPECT_FALSE(app.globalFFI().serverModel().hideCm);
    // Theme and language events reach the connection manager.
    EXPECT_FALSE(app.platformFFI().registerEventHandler("theme", "theme", noop()));
}

TEST_F(ShellTest, ConnectionManagerStartsHiddenWhenConfigured) {
    // The setting arrives as the text "true", not as a JSON boolean. It is scripted before appMain
    // because start-up reads it to choose between a shown and a hidden window.
    velmora_sim_script_reply("cm_get_config", R"([0, "true"])");
    ComposedAppInstance app;
    appMain(app, {"--cm"});
    ASSERT_TRUE(runUntil([&] { return app.cmWindowReady; }));
    EXPECT_FALSE(app.window().isVisible());
    // A hidden connection manager is both invisible and at opacity 0, so showing it has to restore
    // both. The checks after showCmWindow and the last hideCmWindow follow that pair there and
    // back.
    EXPECT_EQ(app.window().opacity(), 0.0);
    EXPECT_TRUE(app.globalFFI().serverModel().hideCm);
    EXPECT_FALSE(app.window().options().alwaysOnTop.has_value());
    EXPECT_EQ(loggedCalls("cm_get_config").at(0)["name"], "hide_cm");
    // Hiding again does nothing; showing brings it up at full opacity.
    ASSERT_TRUE(await(hideCmWindow(app)).finished);
    EXPECT_FALSE(app.window().isVisible());
    ASSERT_TRUE(await(showCmWindow(app)).finished);
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_EQ(app.window().opacity(), 1.0);
    EXPECT_EQ(app.window().size(), kCmWindowSize);
    ASSERT_TRUE(await(hideCmWindow(app)).finished);
    EXPECT_FALSE(app.window().isVisible());
    EXPECT_EQ(app.window().opacity(), 0.0);
}

TEST_F(ShellTest, SubWindowsBuildTheirScreenAndShowUnlessDocked) {
    ComposedAppInstance shown;
    // The arguments are the marker, the window id and a JSON text whose type picks the screen: 2
    // gives file transfer here, 1 gives the remote screen below.
    appMain(shown, {"multi_window", "2", R"({"type":2,"id":"peer1"})"});
    ASSERT_TRUE(runUntil([&] { return shown.hasWindow() && shown.window().isVisible(); }));
    auto *ft = qobject_cast<DesktopFileTransferScreen *>(shown.window().content());
    ASSERT_NE(ft, nullptr);
    // The JSON holds no windowId; the screen's parameters get it from the second argument, as a
    // number.
    EXPECT_EQ(ft->params()["windowId"], 2);
    EXPECT_EQ(ft->params()["id"], "peer1");
    EXPECT_TRUE(shown.windowFacility().isPreventClose());
    EXPECT_EQ(loggedCalls("start_global_event_stream").back()["appType"], "file transfer");

    ComposedAppInstance docked;
    appMain(docked, {"multi_window", "4", R"({"type":1,"id":"peer2","dock":true,"screen_rect":{"x":0}})"});
    // A docked window is not shown at start, so the wait is for its content instead of its
    // visibility.
    ASSERT_TRUE(runUntil([&] { return docked.hasWindow() && docked.window().content() != nullptr; }));
    EXPECT_NE(qobject_cast<DesktopRemoteScreen *>(docked.window().content()), nullptr);
    // The log now holds the stream starts of both instances, so back() picks the newest. The
    // remote role adds its window id to the app type, while file transfer above went without one.
    EXPECT_EQ(loggedCalls("start_global_event_stream").back()["appType"], "remote,4");
    // A window that wrongly shows itself may do so late. Without this pause the check below could
    // pass before that happened.
    runFor(50);
    EXPECT_FALSE(docked.window().isVisible());

    ComposedAppInstance idle;
    appMain(idle, {"multi_window", "3", ""});
    // With an empty argument text nothing is built or bound. There is no event to wait for in that
    // case, so the test lets some time pass and then checks.
    runFor(100);
    EXPECT_FALSE(idle.hasWindow());
    EXPECT_FALSE(idle.platformFFI().isBound());
}

// The process's window set makes each sub window as an instance of its own,
// started in the role its arguments name.
TEST_F(ShellTest, TheWindowSetStartsSubWindowsInTheirRole) {
    std::unique_ptr<MultiWindowFacility> windows;
    // The callback refers to the windows variable itself, which is why it is declared first and
    // assigned here. It must hold the set by the time a window is created and the callback runs.
    windows = std::make_unique<MultiWindowFacility>(
        [&](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
    ComposedAppInstance main;
    // Set before appMain so that start-up can enter the main window in the set, where it is found
    // as window 0.
    main.multiWindow = windows.get();
    appMain(main, {});
    ASSERT_TRUE(runUntil([&] { return main.hasWindow() && main.window().isVisible(); }));
    EXPECT_EQ(windows->window(0), &main.window());
    EXPECT_GE(main.window().width(), 300); // a frame, saved or default
    EXPECT_TRUE(main.multiWindowManager().activeWindows().contains(0));

    auto made = await(windows->createWindow(R"({"type":4,"id":"peer9","isRDP":true})"));
    ASSERT_TRUE(made.finished);
    ASSERT_FALSE(made.error);
    const int id = *made.value;
    AppInstance *sub = windows->instance(id);
    ASSERT_NE(sub, nullptr);
    // createWindow yields an id whose instance already exists, but the window of that instance
    // appears later.
    ASSERT_TRUE(runUntil([&] { return sub->hasWindow() && sub->window().isVisible(); }));
    EXPECT_EQ(windows->window(id), &sub->window());
    EXPECT_EQ(sub->windowId, id);
    EXPECT_EQ(sub->desktopType, DesktopType::portForward);
    EXPECT_NE(qobject_cast<DesktopPortForwardScreen *>(sub->window().content()), nullptr);
    // The window's title names the peer of its tab.
    EXPECT_TRUE(runUntil([&] { return sub->window().windowTitle() == "peer9 - " + getWindowName(*sub); }))
        << sub->window().windowTitle().toStdString();
    // Prevent-close is lifted first so that it does not hold back the close. The window leaves the
    // set some time after closeWindow, hence the wait.
    windows->controller(id).setPreventClose(false);
    windows->closeWindow(id);
    ASSERT_TRUE(runUntil([&] { return !windows->hasWindow(id); }));
    // Destroys the set while main is still alive. Left to scope exit, main would go first, as it
    // is declared later.
    windows.reset();
}

// Two windows in one process share nothing but the core.
TEST_F(ShellTest, TwoInstancesKeepSeparateState) {
    ComposedAppInstance main;
    appMain(main, {});
    ComposedAppInstance sub;
    appMain(sub, {"multi_window", "1", R"({"type":5})"});
    ASSERT_TRUE(runUntil(
        [&] { return main.hasWindow() && main.window().isVisible() && sub.hasWindow() && sub.window().isVisible(); }));
    EXPECT_NE(&main.globalFFI(), &sub.globalFFI());
    EXPECT_NE(main.globalFFI().sessionId(), sub.globalFFI().sessionId());
    EXPECT_NE(&main.windowStores(), &sub.windowStores());
    EXPECT_NE(&main.platformFFI().ffiBind(), &sub.platformFFI().ffiBind());
    // The outgoing-only edition's main window holds member tabs: it is window 0.
    EXPECT_EQ(main.stateGlobal().windowId, 0);
    EXPECT_EQ(sub.stateGlobal().windowId, 1);
    EXPECT_EQ(main.desktopType, DesktopType::main);
    EXPECT_EQ(sub.desktopType, DesktopType::terminal);

    // Handler tables are per window.
    EXPECT_TRUE(main.platformFFI().registerEventHandler("x", "t", noop()));
    // The same event and name pair is free again here, although main has just taken it; a table
    // shared by both windows would refuse it.
    EXPECT_TRUE(sub.platformFFI().registerEventHandler("x", "t", noop()));

    // A theme change in the sub window leaves the main window alone.
    ASSERT_TRUE(await(sub.theme().changeDarkMode(ThemeMode::dark)).finished);
    EXPECT_EQ(sub.theme().themeMode(), ThemeMode::dark);
    EXPECT_EQ(main.theme().themeMode(), ThemeMode::light);
    EXPECT_NE(main.window().palette().color(QPalette::Window), sub.window().palette().color(QPalette::Window));

    // An event for the main window reaches only its fallback.
    injectEvent("main", {{"name", "some_session_event"}});
    // No handler is registered for this name, so the event falls through to the window's ffiModel,
    // which counts it. The pause that follows gives a misrouted copy time to reach sub before its
    // count is checked.
    ASSERT_TRUE(runUntil([&] { return main.globalFFI().ffiModel().receivedEvents == 1; }));
    runFor(30);
    EXPECT_EQ(sub.globalFFI().ffiModel().receivedEvents, 0);
}

TEST_F(ShellTest, KeepAwakeFollowsTheOptionAndTheLastKey) {
    auto app = boundInstance("remote", DesktopType::remote, 1);
    std::vector<bool> facility;
    app->keepAwakeFacility = [&](bool on) { facility.push_back(on); };
    // With the option at "N", enable takes no hold, and the matching disable must not call the
    // facility either.
    velmora_sim_script_reply("main_get_local_option", R"(["N", true])");
    WakelockManager::enable(*app, "a");
    EXPECT_FALSE(app->wakelockHeld);
    WakelockManager::disable(*app, "a");
    EXPECT_TRUE(facility.empty());

    WakelockManager::enable(*app, "a"); // unset reads as on
    WakelockManager::enable(*app, "b");
    WakelockManager::disable(*app, "a");
    EXPECT_TRUE(app->wakelockHeld);
    // Disabling a key that was never enabled must not release the hold that "b" still has.
    WakelockManager::disable(*app, "never");
    EXPECT_TRUE(app->wakelockHeld);
    WakelockManager::disable(*app, "b");
    EXPECT_FALSE(app->wakelockHeld);
    // The facility hears only the changes between no key and some key: true when "a" came, false
    // when "b" left. Adding "b" and removing "a" caused no call.
    EXPECT_EQ(facility, (std::vector<bool>{true, false}));
}

TEST_F(ShellTest, StartServiceNeedsThePermissionOfAnInstalledApp) {
    auto app = boundInstance("main", DesktopType::main);
    velmora_sim_script_reply("main_is_installed", "[true, true]");
    velmora_sim_script_reply("main_check_super_user_permission", "[0, false]");
    ASSERT_TRUE(await(startService(*app, true)).finished);
    // The app counts as installed and the permission is refused, so the start writes no option at
    // all. The stop below is therefore entry 0 of the log and the second start entry 1.
    EXPECT_TRUE(loggedCalls("main_set_option").empty());
    ASSERT_TRUE(await(startService(*app, false)).finished);
    EXPECT_EQ(loggedCalls("main_set_option").at(0), (nlohmann::json{{"key", "stop-service"}, {"value", "Y"}}));
    ASSERT_TRUE(await(startService(*app, true)).finished);
    // The scripted refusal no longer applies to this start, so it goes through. Starting means
    // emptying stop-service, and stopping means setting it to "Y".
    EXPECT_EQ(loggedCalls("main_set_option").at(1), (nlohmann::json{{"key", "stop-service"}, {"value", ""}}));
}

TEST(ShellHelpers, SmallHelpers) {
    ComposedAppInstance app;
    EXPECT_EQ(getIncomingOnlyHomeSize(app), QSize(282, 338));
    EXPECT_EQ(getIncomingOnlySettingsSize(), QSize(768, 600));
    const auto locales = supportedLocales();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(locales.size(), 43u);
    EXPECT_EQ(locales[0].name(), "en_US");
    EXPECT_EQ(locales[2].name(), "zh_TW");

    QObject context;
    int runs = 0;
    auto cb = [&]() -> QCoro::Task<void> {
        ++runs;
        co_return;
    };
    QTimer *timer = periodicImmediate(&context, 40, cb);
    EXPECT_EQ(runs, 0); // not inside the call
    // The limit of 30 is shorter than the interval of 40, so the first run must come without
    // waiting for a full interval. The third run then needs about two intervals, 80, well inside
    // 1000.
    EXPECT_TRUE(runUntil([&] { return runs >= 1; }, 30));
    EXPECT_TRUE(runUntil([&] { return runs >= 3; }, 1000));
    // The callback refers to locals of this test, so the timer is stopped before they go out of
    // scope.
    timer->stop();
}

} // namespace
} // namespace velmora::testing
namespace velmora::testing {
namespace {

// The look reaches every view of the window, not only the window itself.
TEST_F(ShellTest, TheWholeWindowShowsTheChosenLook) {
    ComposedAppInstance app;
    appMain(app, {});
    ASSERT_TRUE(runUntil([&] { return app.hasWindow() && app.window().isVisible(); }));
    auto *root = qobject_cast<App *>(app.window().content());
    ASSERT_NE(root, nullptr);
    const QColor dark = QColor::fromRgba(0xFF18191E);
    ASSERT_TRUE(await(app.theme().changeDarkMode(ThemeMode::dark)).finished);
    // The palette is read from the home page, a child view, to show that the look is passed down.
    // The pixel check below shows that it is painted as well.
    EXPECT_EQ(root->home()->palette().color(QPalette::Window), dark);
    EXPECT_EQ(root->home()->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QImage shot = app.window().grab().toImage();
    shot.save(velmora::testing::screenshotPath(QStringLiteral("velmora-main-dark.png")));
    // Bottom left: the home page (the top left holds the window buttons).
    const QPoint probe(5, shot.height() - 5);
    EXPECT_EQ(shot.pixelColor(probe), dark);
    ASSERT_TRUE(await(app.theme().changeDarkMode(ThemeMode::light)).finished);
    // The probe point is reused on a fresh grab, so this relies on the window keeping its size
    // when the look changes.
    EXPECT_EQ(app.window().grab().toImage().pixelColor(probe), QColor(Qt::white));
}

} // namespace
} // namespace velmora::testing
