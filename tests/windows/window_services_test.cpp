/*
 * Tests the services around the windows: full-screen placement, shutdown, closing tabs, calls to
 * the host, screen lists, labels and the routing of new sessions. The tests act through the
 * services or the window manager and then look at what the fixture recorded, such as messages to
 * windows, host calls and core calls. Shutdown is driven by the manager's list of active windows,
 * so its listener must be registered before windows come and go. Work that is not awaited needs
 * the event loop to run before its effects can be checked.
 */
#include "windows_fixture.h"

#include <QEvent>

#include "common/window_names.h"

namespace velmora::testing {
namespace {

class Services : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        makeServices();
    }
};

TEST_F(Services, ANewWindowGoesFullScreenOnTheChosenScreen) {
    mainWidget->show();
    spin();
    // The rectangle is given by two corners, so it is 1920 x 1080 starting at x = 1920. The window
    // is first put 30 pixels inside it, at 1950, 30, and the switch to full screen follows 300 ms
    // later.
    services->tryMoveToScreenAndSetFullscreen(QRectF(QPointF(1920, 0), QPointF(3840, 1080)));
    EXPECT_EQ(QRect(mainWidget->pos(), mainWidget->size()), QRect(1950, 30, 600, 400));
    timers.advance(299);
    EXPECT_TRUE(fullscreenRequests.empty());
    timers.advance(1);
    EXPECT_EQ(fullscreenRequests, std::vector<bool>{true});

    // Already full screen on that screen: neither moved nor switched again.
    fullscreenRequests.clear();
    runningFullscreen = true;
    mainWidget->move(1920, 0);
    mainWidget->resize(1920, 1080);
    services->tryMoveToScreenAndSetFullscreen(QRectF(QPointF(1920, 0), QPointF(3840, 1080)));
    timers.advance(1000);
    EXPECT_EQ(mainWidget->pos(), QPoint(1920, 0));
    EXPECT_TRUE(fullscreenRequests.empty());

    // Full screen on another screen: moved to the chosen one.
    mainWidget->move(0, 0);
    services->tryMoveToScreenAndSetFullscreen(QRectF(QPointF(1920, 0), QPointF(3840, 1080)));
    EXPECT_EQ(mainWidget->pos(), QPoint(1950, 30));
    services->tryMoveToScreenAndSetFullscreen(std::nullopt);
    EXPECT_EQ(mainWidget->pos(), QPoint(1950, 30));
}

// Records the close of a widget in a shared event list.
class CloseSpy : public QObject {
public:
    // The list is held by reference and must outlive the spy.
    CloseSpy(QString name, std::vector<QString> &events) : name_(std::move(name)), events_(events) {}
    // Returning false lets the close go on to the widget, so watching it does not change the
    // outcome.
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Close) events_.push_back("close " + name_);
        return false;
    }

private:
    QString name_;
    std::vector<QString> &events_;
};

TEST_F(Services, ShutdownClosesSubWindowsThenTheMainWindowThenAsksTheHost) {
    std::vector<QString> events;
    // The shutdown starts from this listener when the active windows change; the test does not
    // call it directly.
    manager->registerActiveWindowListener([this] { return services->onActiveWindowChanged(); });
    mainWidget->show();
    run(manager->registerActiveWindow(0));
    run(manager->openSession({.id = "a"}));
    for (const char *peer : {"t1", "t2", "t3"}) run(manager->openSession({.id = peer, .kind = ConnType::terminal}));
    spin();
    ASSERT_EQ(facility->subWindowIds(), (QList<int>{1, 2, 3, 4}));
    CloseSpy mainSpy("main", events);
    mainWidget->installEventFilter(&mainSpy);
    // installEventFilter takes no ownership, so the spies are held here until the test ends.
    std::vector<std::unique_ptr<CloseSpy>> spies;
    for (int id : {1, 2, 3, 4}) {
        window(id).widget->move(10 * id, 10 * id);
        spies.push_back(std::make_unique<CloseSpy>(QString::number(id), events));
        window(id).widget->installEventFilter(spies.back().get());
        window(id).answer = [](const QString &m, const QVariant &) {
            return m == "get_remote_list" ? QVariant(QStringLiteral("a")) : QVariant(false);
        };
        // In the registry's eyes hidden; still on screen so their frames can be saved.
        run(manager->unregisterActiveWindow(id));
    }
    // Host calls go into the same list as the closes, so their order can be compared. Window 0 is
    // still active at this point, which is why nothing has reached the host yet.
    host.answer = [&events](const QString &m) {
        events.push_back(m);
        return QVariant();
    };
    EXPECT_TRUE(host.calls.empty());

    // Taking out the last active window starts the shutdown. The sub windows may close in any
    // order among themselves, so the first four events are sorted before comparing; the main
    // window and "terminate" have fixed places after them.
    run(manager->unregisterActiveWindow(0));
    spin();
    EXPECT_TRUE(facility->subWindowIds().isEmpty());
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(windows.count(i), 0u);
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[4], "close main");
    EXPECT_EQ(events[5], "terminate");
    std::vector<QString> subs(events.begin(), events.begin() + 4);
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<QString>{"close 1", "close 2", "close 3", "close 4"}));

    // Of the terminal windows only the last saved its frame.
    const QString prefix = windowFramePrefix(*impl);
    std::vector<std::string> saved;
    for (const auto &a : loggedCalls("set_local_ui_option"))
        saved.push_back(a["k"].get<std::string>() + " " + a["v"].get<std::string>());
    ASSERT_EQ(saved.size(), 2u);
    // Windows were moved to ten times their id, which tells the records apart: 10 belongs to
    // window 1, the remote desktop, and 40 to window 4, the last terminal. Windows 2 and 3 write
    // nothing.
    auto at = [](int x) { return LastWindowPosition{1280, 720, double(x), double(x), false, false}; };
    EXPECT_EQ(saved[0], (prefix + "RemoteDesktop " + at(10).toString()).toStdString());
    EXPECT_EQ(saved[1], (prefix + "Terminal " + at(40).toString()).toStdString());
    EXPECT_TRUE(manager->findWindowsByType(WindowType::Terminal).isEmpty());

    // "terminate" at once and again every 30 ms.
    timers.advance(90);
    ASSERT_EQ(host.calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(host.calls[i].method, "terminate");
        EXPECT_EQ(host.calls[i].at, 30 * i);
    }
    EXPECT_TRUE(services->terminating());
}

TEST_F(Services, NoShutdownWhileAWindowIsActive) {
    manager->registerActiveWindowListener([this] { return services->onActiveWindowChanged(); });
    run(manager->registerActiveWindow(0));
    // The window of this session is active once it is open, so taking out window 0 leaves one and
    // the shutdown must not start.
    run(manager->openSession({.id = "a", .kind = ConnType::fileTransfer}));
    run(manager->unregisterActiveWindow(0));
    timers.advance(100);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(facility->subWindowIds(), QList<int>{1});
}

TEST_F(Services, WindowOnTopShowsAndRegistersTheWindow) {
    run(facility->createWindow("{}"));
    // The window has only been created so far. The call shows it and has it registered, the latter
    // with a "show" message to the main window that carries the id.
    run(services->windowOnTop(1));
    spin();
    EXPECT_TRUE(window(1).widget->isVisible());
    ASSERT_EQ(mainReceived.size(), 1u);
    EXPECT_EQ(mainReceived[0].method, "show");
    EXPECT_EQ(mainReceived[0].argument.toMap(), (QVariantMap{{"id", 1}}));
    EXPECT_TRUE(manager->activeWindows().contains(1));

    mainWidget->showMinimized();
    spin();
    run(services->windowOnTop());
    spin();
    EXPECT_TRUE(mainWidget->isVisible());
    EXPECT_FALSE(mainWidget->isMinimized());
    EXPECT_TRUE(manager->activeWindows().contains(0));
}

class FakeTabs : public SessionTabs {
public:
    std::function<QCoro::Task<void>()> closeWindowAction() const override { return action; }
    // A missing key stands for the selected tab and is recorded as a marker, so the two uses can
    // be told apart.
    void closeBy(const std::optional<QString> &key) override { closed.push_back(key.value_or("<selected>")); }
    bool isBackgroundTab(const QString &) const override { return false; }
    bool jumpToByKey(const QString &) override { return false; }
    std::function<QCoro::Task<void>()> action;
    std::vector<QString> closed;
};

TEST_F(Services, CloseConnectionClosesATabOrTheTerminalWindow) {
    FakeTabs tabs;
    run(services->closeConnection(QString("p1")));
    EXPECT_TRUE(tabs.closed.empty()) << "a window without tabs closes nothing";
    WindowServices::Hooks hooks;
    hooks.sessionTabs = [&tabs] { return &tabs; };
    // The services are built anew because the first ones were made without this hook.
    makeServices(hooks);
    run(services->closeConnection(QString("p1")));
    run(services->closeConnection());
    EXPECT_EQ(tabs.closed, (std::vector<QString>{"p1", "<selected>"}));

    // In a terminal window the close action runs in place of closing a tab, so the key is not used
    // and closed stays at two entries.
    selfType = WindowType::Terminal;
    makeServices(hooks);
    int actions = 0;
    tabs.action = [&actions]() -> QCoro::Task<void> {
        ++actions;
        throw std::runtime_error("gone");
        // Not reached, but it makes the lambda a coroutine: the exception is kept in the task and
        // comes out when that is awaited, not from the call itself.
        co_return;
    };
    run(services->closeConnection(QString("p1")));
    EXPECT_EQ(actions, 1) << "its failure is logged, not passed on";
    EXPECT_EQ(tabs.closed.size(), 2u);
}

TEST_F(Services, HostChannelCalls) {
    EXPECT_FALSE(run(channel->bumpMouse(3, -4))) << "no answer counts as false";
    host.answer = [](const QString &m) { return m == "bumpMouse" ? QVariant(true) : QVariant(); };
    EXPECT_TRUE(run(channel->bumpMouse(3, -4)));
    run(channel->changeSystemWindowTheme(SystemWindowTheme::dark));
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].argument.toMap(), (QVariantMap{{"dx", 3}, {"dy", -4}}));
    EXPECT_EQ(host.calls[2].method, "setWindowTheme");
    EXPECT_EQ(host.calls[2].argument.toMap(), (QVariantMap{{"themeName", "dark"}}));
}

TEST_F(Services, ScreenListsComeFromTheCoreOrTheMainWindow) {
    scriptBool("main_current_is_wayland", false);
    scriptText("main_get_displays", R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":1280,"h":"bad"}])");
    EXPECT_EQ(run(services->getScreenRectList(false)), (QList<QRectF>{QRectF(0, 0, 1920, 1080)}))
        << "what could be read is kept";

    mainAnswer = [this](const QString &m, const QVariant &) {
        return m == "get_screen_list" ? QVariant(screenListJson(screens)) : QVariant();
    };
    // Under Wayland the list is asked of the main window by message. The result uses the whole
    // frame, 1080 high, and not the visible one that starts at y = 25.
    scriptBool("main_current_is_wayland", true);
    EXPECT_EQ(run(services->getScreenRectList(false)), (QList<QRectF>{QRectF(0, 0, 1920, 1080)}));
    EXPECT_EQ(
        screenListJson(screens),
        R"([{"frame":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0},"visibleFrame":{"l":0.0,"t":25.0,"r":1920.0,"b":1080.0},"scaleFactor":1.0}])");
}

TEST_F(Services, MonitorRequestsAndRebuildsAreSent) {
    // This call and the reload below are not awaited, so the test has to wait for the messages to
    // arrive. The rectangle travels as its corners l, t, r and b, not as a width and height.
    services->openMonitorInNewTabOrWindow(2, "p", 3, QRectF(QPointF(0, 0), QPointF(100, 50)));
    run(facility->createWindow("{}"));
    run(facility->createWindow("{}"));
    services->reloadAllWindows();
    runUntil([&] { return !mainReceived.empty() && !window(2).received.empty(); }, 1000);
    ASSERT_EQ(mainReceived.size(), 1u);
    EXPECT_EQ(mainReceived[0].method, "open_monitor_session");
    EXPECT_EQ(mainReceived[0].argument.toString(),
              R"({"window_id":0,"peer_id":"p","display":2,"display_count":3,"window_type":0,)"
              R"("screen_rect":{"l":0.0,"t":0.0,"r":100.0,"b":50.0}})");
    EXPECT_EQ(window(1).methods(), QStringList{"rebuild"});
    EXPECT_EQ(window(2).methods(), QStringList{"rebuild"});
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(Services, TabLabelsAddTheHostnameOnce) {
    // The hostname follows the alias after an @ unless the alias already contains it in either
    // case: "my ws-01 box" holds WS-01. Without an alias, the outgoing-only edition uses the
    // managed name if there is one; otherwise the id p1 stands alone. An empty, missing or
    // unreadable hostname adds nothing to the alias.
    struct Case {
        const char *alias;
        bool outgoingOnly;
        const char *managedName;
        const char *peerRecord;
        const char *label;
    } cases[] = {
        {"office", false, "", R"({"info":{"hostname":"WS-01"}})", "office@WS-01"},
        {"my ws-01 box", false, "", R"({"info":{"hostname":"WS-01"}})", "my ws-01 box"},
        {"office", false, "", "", "office"},
        {"", false, "", R"({"info":{"hostname":""}})", "p1"},
        {"", true, "Desk 7", "", "Desk 7"},
        {"", true, "", "", "p1"},
        {"office", false, "", "not json", "office"},
    };
    for (const auto &c : cases) {
        // These answers are asked for only when there is no alias; scripted for the other rows,
        // they would stay queued and reach a later one.
        if (!*c.alias) {
            scriptBool("is_outgoing_only", c.outgoingOnly);
            if (c.outgoingOnly) scriptText("main_get_peer_option_sync", c.managedName);
        }
        scriptText("main_get_peer_sync", c.peerRecord);
        EXPECT_EQ(getDesktopTabLabel(*impl, "p1", c.alias), c.label) << c.alias << " / " << c.peerRecord;
    }
    EXPECT_EQ(getWindowName(WindowType::FileTransfer), "File Transfer - Pellam科技雲電腦");
    EXPECT_EQ(getWindowName(WindowType::Terminal), "Pellam科技雲電腦");
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(Services, RefreshingVideoAsksForEveryShownDisplay) {
    const QUuid sid = QUuid::createUuid();
    // A display of -1 stands for all and becomes one call for each index below the count of 3. The
    // second request sends 2 alone, so the list is 0, 1, 2, 2.
    run(sessionRefreshVideo(*impl, sid, -1, 3));
    run(sessionRefreshVideo(*impl, sid, 2, 3));
    std::vector<int> displays;
    for (const auto &a : loggedCalls("session_refresh")) displays.push_back(a["display"].get<int>());
    EXPECT_EQ(displays, (std::vector<int>{0, 1, 2, 2}));
    // Spaces are replaced one for one, so two in a row stay two.
    EXPECT_EQ(nonBreaking("a b  c"), QString::fromUtf8("a\u00A0b\u00A0\u00A0c"));
}

} // namespace
} // namespace velmora::testing

#include "utils/window_connection_router.h"

namespace velmora::testing {
namespace {

TEST_F(Services, TheConnectEntryReachesTheRegistry) {
    WindowConnectionRouter mainRouter(0, *manager, *services);
    EXPECT_TRUE(mainRouter.isMainWindow());
    // Handed on at once; the window comes up while the test waits for it.
    auto opening = mainRouter.openSession(
        {.id = "p", .kind = ConnType::fileTransfer, .password = QString("pw"), .isSharedPassword = true});
    runUntil([&] { return windows.count(1) == 1; }, 1000);
    ASSERT_EQ(windows.count(1), 1u);
    // The relay choice was not given and is written as null, not left out, so the receiving window
    // can tell it from false.
    EXPECT_EQ(window(1).arguments.at(2),
              R"({"type":2,"id":"p","password":"pw","forceRelay":null,"isSharedPassword":true})");

    WindowConnectionRouter subRouter(1, *manager, *services);
    EXPECT_FALSE(subRouter.isMainWindow());
    run(subRouter.callMainConnect({{"id", "q"}, {"isFileTransfer", true}}));
    // One message in all: the main window's router opened its session without sending one, and the
    // sub window's router passed its map on to the main window.
    ASSERT_EQ(mainReceived.size(), 1u);
    EXPECT_EQ(mainReceived[0].method, "connect");
    EXPECT_EQ(mainReceived[0].argument.toMap().value("id").toString(), "q");
}

} // namespace
} // namespace velmora::testing
