/*
 * Checks how the manager turns a request for a session into a window. The request becomes JSON,
 * which is either the start argument of a new window or the payload of a method call to an
 * existing one. Which of the two happens depends on the session kind, the open-in-tabs option, the
 * windows' answers to "active_session" and the sets of active and inactive windows. Member
 * sessions take separate roads: a launch token can end in the main window, and dropped files go to
 * transfer windows kept out of the ordinary lists.
 */
#include "windows_fixture.h"

#include <QGuiApplication>
#include <QScreen>

#include <qcoro/qcorotimer.h>

namespace velmora::testing {
namespace {

// Builds the services with a hook that stands in for the member workspace. The hook reads the
// fixture's fields when it is called, so a test can change memberWorkspaceAttached after SetUp.
class Manager : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        VelmoraMultiWindowManager::Hooks hooks;
        hooks.openMemberSession = [this](const StartArgs &r) {
            // Recorded before the decision, so refused requests are counted too. Returning true
            // keeps the session in the main window; false sends it on to an ordinary window.
            memberRequests.push_back(r);
            return memberWorkspaceAttached && r.password.value_or(QString()).startsWith("orvo-launch:");
        };
        makeServices({}, hooks);
    }
    // Open-in-tabs off for the next remote session.
    void tabsOff() { scriptText("main_get_local_option", "N"); }
    // Gives a new window only while no remote window is inactive and none claims the peer;
    // otherwise an existing one is returned. The option is scripted again for each opening, and
    // spin lets the window's deferred work finish.
    int newRemoteWindow(const QString &peer) {
        tabsOff();
        const auto r = run(manager->openSession({.id = peer}));
        spin();
        return r.windowId;
    }
    std::vector<StartArgs> memberRequests;
    bool memberWorkspaceAttached = true;
};

TEST_F(Manager, SessionArgumentsKeepTheirKeyOrderAndNulls) {
    auto text = [](const StartArgs &r) { return QString::fromStdString(toWindowArgs(r).dump()); };
    // Unset password and forceRelay are written as null, while other unset fields are left out.
    // The whole text is compared, so a changed key order fails as well.
    EXPECT_EQ(text({.id = "p"}), R"({"type":1,"id":"p","password":null,"forceRelay":null})");
    EXPECT_EQ(text({.id = "p",
                    .kind = ConnType::rdp,
                    .password = "pw",
                    .forceRelay = true,
                    .isSharedPassword = false,
                    .switchUuid = "u",
                    .connToken = "t"}),
              R"({"type":4,"id":"p","password":"pw","forceRelay":true,"switch_uuid":"u","isRDP":true,)"
              R"("isSharedPassword":false,"connToken":"t"})");
}

TEST_F(Manager, OneRemoteWindowWithTabsTakesTheSessionWithoutQuestions) {
    const int id = run(manager->openSession({.id = "a"})).windowId;
    ASSERT_EQ(id, 1);
    EXPECT_EQ(window(1).arguments.at(2), R"({"type":1,"id":"a","password":null,"forceRelay":null})");
    // Tabs are still on here, so the window is not asked about the peer first: the only message it
    // gets is the new session itself.
    const auto r = run(manager->openSession({.id = "b", .password = "pw", .switchUuid = "u"}));
    EXPECT_EQ(r.windowId, 1);
    EXPECT_EQ(window(1).methods(), QStringList{"new_remote_desktop"});
    EXPECT_EQ(window(1).received[0].argument.toString(),
              R"({"type":1,"id":"b","password":"pw","forceRelay":null,"switch_uuid":"u"})");
    EXPECT_EQ(facility->subWindowIds(), QList<int>{1});
}

TEST_F(Manager, WithoutTabsTheWindowHoldingThePeerComesForward) {
    newRemoteWindow("a");
    newRemoteWindow("b");
    ASSERT_EQ(facility->subWindowIds(), (QList<int>{1, 2}));
    std::vector<int> asked;
    // Each handler copies its own id but shares the list, which therefore records the order across
    // windows. Only window 2 claims peer "b".
    for (int id : {1, 2})
        window(id).answer = [&asked, id](const QString &m, const QVariant &a) {
            asked.push_back(id);
            return QVariant(m == "active_session" && a.toString() == "b" && id == 2);
        };
    tabsOff();
    const auto r = run(manager->openSession({.id = "b"}));
    EXPECT_EQ(r.windowId, 2);
    EXPECT_EQ(asked, (std::vector<int>{1, 2})) << "asked in creation order";
    EXPECT_EQ(window(2).received.back().argument.toString(), "b") << "the question carries the bare peer id";
    EXPECT_EQ(facility->subWindowIds(), (QList<int>{1, 2})) << "no window is made";
}

TEST_F(Manager, WithoutTabsTheFirstHiddenWindowIsReusedAtThePeersFrame) {
    newRemoteWindow("a");
    newRemoteWindow("b");
    // Hiding the widget does not by itself make a window reusable in this setup; unregistering is
    // what moves its id into the inactive set.
    for (int id : {1, 2}) {
        window(id).widget->hide();
        run(manager->unregisterActiveWindow(id));
    }
    ASSERT_EQ(manager->inactiveWindows(), (QSet<int>{1, 2}));
    // Opening "b" already asked window 1 about its peer, and that old question would otherwise
    // show up in the exact method list below.
    window(1).received.clear();
    QPoint posAtMessage;
    // The position is sampled inside the handler because the final position could not show whether
    // the frame came before the message. Answering false to "active_session" lets the search go on
    // to reuse.
    window(1).answer = [&](const QString &m, const QVariant &) {
        if (m == "new_remote_desktop") posAtMessage = window(1).widget->pos();
        return QVariant(false);
    };
    scriptText(
        "main_get_peer_ui_option_sync",
        R"({"width":900.0,"height":500.0,"offsetWidth":200.0,"offsetHeight":150.0,"isMaximized":false,"isFullscreen":false})");
    tabsOff();
    const auto r = run(manager->openSession({.id = "c"}));
    EXPECT_EQ(r.windowId, 1);
    EXPECT_EQ(window(1).methods(), (QStringList{"active_session", "new_remote_desktop"}));
    EXPECT_EQ(posAtMessage, QPoint(200, 150)) << "the peer's frame is applied before the message";
    EXPECT_EQ(window(1).widget->size(), QSize(900, 500));
    EXPECT_TRUE(manager->activeWindows().contains(1));
    EXPECT_FALSE(manager->inactiveWindows().contains(1));
    EXPECT_FALSE(window(1).widget->isVisible()) << "a remote window shows itself once placed";
    EXPECT_EQ(facility->subWindowIds(), (QList<int>{1, 2}));
}

TEST_F(Manager, WithoutTabsAndOnlyBusyWindowsANewWindowIsMade) {
    newRemoteWindow("a");
    // The window denies holding "b" and is still active, so it can be neither brought forward nor
    // reused.
    window(1).answer = [](const QString &, const QVariant &) { return QVariant(false); };
    EXPECT_EQ(newRemoteWindow("b"), 2);
    EXPECT_EQ(window(1).methods(), QStringList{"active_session"});
    EXPECT_EQ(window(2).widget->size(), QSize(1280, 720)) << "as large as the first, not 20 px larger";
}

TEST_F(Manager, FileTransfersShareOneCentredWindow) {
    const auto first = run(manager->openSession({.id = "a", .kind = ConnType::fileTransfer, .connToken = "t"}));
    ASSERT_EQ(first.windowId, 1);
    QWidget &w = *window(1).widget;
    EXPECT_EQ(w.size(), QSize(1280, 720));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of tolerance is needed because QRect::center rounds down. On an area 1920 wide
    // starting at 0 the centre is 959, while a window 1280 wide placed at 320 has its middle at
    // 320 + 640 = 960.
    EXPECT_NEAR(w.pos().x() + w.width() / 2, area.center().x(), 1);
    EXPECT_NEAR(w.pos().y() + w.height() / 2, area.center().y(), 1);
    EXPECT_EQ(w.windowTitle(), "a - title");
    EXPECT_FALSE(w.isVisible()) << "shown on the next turn";
    spin();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(manager->activeWindows().contains(1));

    // The second transfer goes straight to the existing window, with no "active_session" question
    // before it.
    run(manager->openSession({.id = "b", .kind = ConnType::fileTransfer}));
    EXPECT_EQ(window(1).methods(), QStringList{"new_file_transfer"});
    EXPECT_EQ(facility->subWindowIds(), QList<int>{1});
}

TEST_F(Manager, TerminalWindowsAreAskedNewestFirst) {
    const auto first = run(manager->openSession({.id = "a", .kind = ConnType::terminal, .password = "pw"}));
    // Unlike remote desktop arguments, terminal arguments write isSharedPassword and connToken as
    // null when they are unset.
    EXPECT_EQ(window(1).arguments.at(2),
              R"({"type":5,"id":"a","password":"pw","forceRelay":null,"isSharedPassword":null,"connToken":null})");
    std::vector<int> asked;
    // Makes a handler that claims exactly one peer. The peer is captured by value because the
    // handler outlives this call.
    auto holds = [&asked](int id, QString peer) {
        return [&asked, id, peer](const QString &m, const QVariant &a) {
            asked.push_back(id);
            return QVariant(m == "active_session" && a.toString() == peer);
        };
    };
    window(1).answer = holds(1, "a");
    EXPECT_EQ(run(manager->openSession({.id = "b", .kind = ConnType::terminal})).windowId, 2);
    window(2).answer = holds(2, "b");
    // Opening "b" has already asked window 1, so the list is emptied to hold the next search
    // alone: window 2 denies "a", then window 1 claims it.
    asked.clear();
    const auto r = run(manager->openSession({.id = "a", .kind = ConnType::terminal}));
    EXPECT_EQ(r.windowId, 1);
    EXPECT_EQ(asked, (std::vector<int>{2, 1}));
    EXPECT_EQ(first.windowId, 1);
    EXPECT_EQ(facility->subWindowIds(), (QList<int>{1, 2}));
    EXPECT_FALSE(window(1).methods().contains("new_terminal")) << "a terminal window reads its start argument";
}

TEST_F(Manager, ALaunchTokenOpensInTheMainWindow) {
    const auto r = run(manager->openSession({.id = "m1", .password = "orvo-launch:abc"}));
    EXPECT_EQ(r.windowId, 0);
    ASSERT_EQ(memberRequests.size(), 1u);
    EXPECT_EQ(memberRequests[0].id, "m1");
    EXPECT_TRUE(facility->subWindowIds().isEmpty());

    // Without a member tab host the session takes the ordinary road.
    memberWorkspaceAttached = false;
    EXPECT_EQ(run(manager->openSession({.id = "m1", .password = "orvo-launch:abc"})).windowId, 1);
    // An ordinary password is never offered to the member workspace.
    memberRequests.clear();
    // The hook records even what it refuses, so an empty list proves that it was not called at
    // all.
    run(manager->openSession({.id = "x", .password = "secret"}));
    EXPECT_TRUE(memberRequests.empty());
}

TEST_F(Manager, CallsToAKindWithoutWindowsSendNothing) {
    // A window id of -1 with a null reply means that no window was reached. The main window needs
    // no creation and answers as id 0.
    const auto unknown = run(manager->call(WindowType::Unknown, "anything", QVariant()));
    EXPECT_EQ(unknown.windowId, -1);
    EXPECT_TRUE(unknown.reply.isNull());
    EXPECT_EQ(run(manager->call(WindowType::RemoteDesktop, "x", QVariant())).windowId, -1);
    EXPECT_EQ(run(manager->call(WindowType::Main, "ping", QVariant())).windowId, 0);
    EXPECT_EQ(mainReceived.size(), 1u);
}

TEST_F(Manager, CallPrefersTheFirstActiveWindow) {
    newRemoteWindow("a");
    newRemoteWindow("b");
    run(manager->unregisterActiveWindow(1));
    EXPECT_EQ(run(manager->call(WindowType::RemoteDesktop, "x", QVariant())).windowId, 2);
    // With no active window left, the call falls back to the first one created, so inactive
    // windows still receive calls.
    run(manager->unregisterActiveWindow(2));
    EXPECT_EQ(run(manager->call(WindowType::RemoteDesktop, "x", QVariant())).windowId, 1);
}

TEST_F(Manager, OnlyRemoteAndCameraTabsMove) {
    run(manager->moveTabToNewWindow(3, "p", "sid", WindowType::FileTransfer));
    run(manager->moveTabToNewWindow(3, "p", "sid", WindowType::Terminal));
    EXPECT_TRUE(facility->subWindowIds().isEmpty());
    run(manager->moveTabToNewWindow(3, "p", "sid", WindowType::ViewCamera));
    ASSERT_EQ(facility->subWindowIds(), QList<int>{1});
    // The new window learns where the tab came from: tab_window_id is the source window 3, and
    // session_id names the session to carry over.
    EXPECT_EQ(window(1).arguments.at(2), R"({"type":3,"id":"p","tab_window_id":3,"session_id":"sid"})");
    EXPECT_EQ(manager->findWindowsByType(WindowType::ViewCamera), QList<int>{1});
}

TEST_F(Manager, AllDisplaysOfAMonitorSessionAreListed) {
    // Display -1 is expanded with the display count, so 3 gives [0,1,2]. A specific display such
    // as 1 gives just [1], whatever the count.
    run(manager->openMonitorSession(4, "p", -1, 3, std::nullopt, 1));
    ASSERT_EQ(facility->subWindowIds(), QList<int>{1});
    EXPECT_EQ(window(1).arguments.at(2), R"({"type":1,"id":"p","tab_window_id":4,"display":-1,"displays":[0,1,2]})");
    EXPECT_EQ(window(1).widget->size(), QSize(1280, 720));

    // On a chosen screen the window places itself: no default frame.
    run(manager->openMonitorSession(4, "p", 1, 3, QRectF(QPointF(1920, 0), QPointF(3840, 1080)), 1));
    ASSERT_EQ(facility->subWindowIds(), (QList<int>{1, 2}));
    // The rectangle is sent as edges, not as a size: r is 3840.0, although the screen is 1920
    // wide.
    EXPECT_EQ(window(2).arguments.at(2), R"({"type":1,"id":"p","tab_window_id":4,"display":1,"displays":[1],)"
                                         R"("screen_rect":{"l":1920.0,"t":0.0,"r":3840.0,"b":1080.0}})");
    EXPECT_NE(window(2).widget->size(), QSize(1340, 760));
}

TEST_F(Manager, TwoQuickDropsOnAMemberComputerOpenOneWindow) {
    // Both tasks are started before either is awaited, so the second drop arrives while the first
    // opening is still under way.
    auto first = manager->newDroppedFileTransfer("m1", std::nullopt, false, QString("orvo-launch:one"), {"/tmp/a"});
    auto second = manager->newDroppedFileTransfer("m1", std::nullopt, false, QString("orvo-launch:two"), {"/tmp/b"});
    const auto r1 = run(std::move(first));
    const auto r2 = run(std::move(second));
    EXPECT_EQ(r1.windowId, 1);
    EXPECT_EQ(r2.windowId, 1);
    EXPECT_EQ(facility->subWindowIds(), QList<int>{1});
    // The second drop reaches the shared window as a message with its own token and files, not as
    // a second window.
    EXPECT_EQ(window(1).methods(), QStringList{"brisel_dropped_files"});
    EXPECT_EQ(window(1).received[0].argument.toString(),
              R"({"type":2,"id":"m1","password":"orvo-launch:two","connToken":null,"dropped_files":["/tmp/b"]})");
    const auto discards = loggedCalls("main_get_common_sync");
    // Two drops lead to one discarded launch token. The log masks the token, so the test can count
    // discards but not tell which token it was.
    ASSERT_EQ(discards.size(), 1u);
    EXPECT_EQ(discards[0]["key"], "brisel-orvo-discard:***");
    EXPECT_TRUE(manager->findWindowsByType(WindowType::FileTransfer).isEmpty())
        << "member transfer windows are in no list";
}

TEST_F(Manager, AMemberChangeFailsOpeningsStillWaiting) {
    // A slow listener keeps the first opening waiting.
    manager->registerActiveWindowListener(
        []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(20)); });
    auto first = manager->newDroppedFileTransfer("m1", std::nullopt, false, QString("orvo-launch:one"), {"/a"});
    auto second = manager->newDroppedFileTransfer("m2", std::nullopt, false, QString("orvo-launch:two"), {"/b"});
    // Started while both openings are pending, so it has to fail the one held up by the listener
    // as well as the one for another member.
    auto closing = manager->closeMemberTransfers();
    // Errors are expected here, so await is used to keep them for the checks below.
    const auto o1 = await(std::move(first));
    const auto o2 = await(std::move(second));
    run(std::move(closing));
    spin();
    auto isMemberChange = [](const MemberStateError &e) { EXPECT_STREQ(e.what(), "會員登入狀態已變更"); };
    EXPECT_TRUE(errorIs<MemberStateError>(o1.error, isMemberChange));
    EXPECT_TRUE(errorIs<MemberStateError>(o2.error, isMemberChange));
    EXPECT_TRUE(facility->subWindowIds().isEmpty()) << "the window made meanwhile is closed";
    EXPECT_FALSE(manager->activeWindows().contains(1));

    // Later openings work again.
    const auto r = run(manager->newDroppedFileTransfer("m1", std::nullopt, false, QString("orvo-launch:x"), {"/c"}));
    // The id is taken from the result because the failed openings may have used up numbers, and
    // ids are not handed out again.
    EXPECT_EQ(facility->subWindowIds(), QList<int>{r.windowId});
}

TEST_F(Manager, ListenersRunInOrderAndMayNotChangeWhileRunning) {
    std::vector<int> order;
    manager->registerActiveWindowListener([&]() -> QCoro::Task<void> {
        order.push_back(1);
        co_return;
    });
    manager->registerActiveWindowListener([&]() -> QCoro::Task<void> {
        order.push_back(2);
        co_return;
    });
    // Registering and unregistering both notify the listeners, so two calls with two listeners
    // give 1, 2, 1, 2.
    run(manager->registerActiveWindow(0));
    run(manager->unregisterActiveWindow(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_TRUE(manager->inactiveWindows().isEmpty()) << "the main window is never inactive";

    manager->registerActiveWindowListener([this]() -> QCoro::Task<void> {
        manager->registerActiveWindowListener([]() -> QCoro::Task<void> { co_return; });
        co_return;
    });
    // The nested registration throws inside a listener, and the error travels out through the task
    // of the call that was notifying. No window 3 is needed for the listeners to run.
    const auto out = await(manager->registerActiveWindow(3));
    EXPECT_TRUE(errorIs<std::logic_error>(out.error, [](const auto &) {}));
}

} // namespace
} // namespace velmora::testing
