// Member computers as tabs of the main window, through the real wiring: the
// whole main window on the stand-in core, a member signed in to the demo
// service whose access answers read the simulated peers.
#include "orvo/orvo_fixture.h"

#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/home/desktop_tab_page.h"
#include "desktop/orvo/orvo_workspace.h"
#include "desktop/remote/remote_page.h"
#include "desktop/session/audit_dialogs.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "models/window_notices.h"
#include "platform/app_window.h"
#include "platform/multi_window.h"
#include "root_views.h"
#include "servers/account_service.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/window_lookups.h"
#include "utils/multi_window_manager.h"
#include "velmora_sim.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Runs the whole app against a local member service. The parts depend on each other in one
// direction: the app uses the window facility and the service, so it is built last and taken down
// first.
class PortalWorkspaceTest : public ::testing::Test {
protected:
    // The order matters. The service has to run before its address is known, the core needs that
    // address before the app is made, and the sign-in needs the running app. A failed ASSERT stops
    // here and skips the test body, but TearDown still runs.
    void SetUp() override {
        servers::MemberServiceOptions options;
        options.data = memberData();
        options.simPeersPath = simText(velmora_sim_peers_path());
        service = std::make_unique<servers::MemberService>(std::move(options));
        memberBase = service->start();
        velmora_sim_set_core_config(nlohmann::json{{"member_service", memberBase}}.dump().c_str());
        // The lambda looks the facility up through the fixture each time a window is opened, so
        // the member must be set by then.
        windows = std::make_unique<MultiWindowFacility>(
            [this](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
        main = std::make_unique<ComposedAppInstance>();
        // A plain pointer that owns nothing: the facility has to outlive the app.
        main->multiWindow = windows.get();
        main->platformFFI().bind();
        // Written before appMain, so that the start already finds the member entry.
        awaitDone(main->core().mainSetLocalOption(QStringLiteral("brisel-orvo-entry-v1"), QStringLiteral("member")));
        appMain(*main, {});
        ASSERT_TRUE(runUntil([&] { return main->hasWindow() && main->window().isVisible(); }));
        // Borrowed from the app's registry; it must not be used once main has been reset.
        tabs = main->registry().find<DesktopTabController>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_NE(OrvoWorkspace::of(*main), nullptr) << "the outgoing-only edition attaches the workspace";
        awaitDone(main->orvoController().login(kMemberEmail, kMemberPassword, false));
        ASSERT_TRUE(main->orvoController().signedIn());
        // Drops the calls made while starting and signing in, so that a test counts just its own.
        velmora_sim_clear_operation_log();
    }
    // The tabs close while the app and the service are still up, and the pause lets that work
    // finish. Then main goes before windows, to which it holds a pointer, and the service goes
    // last. The check covers a SetUp that failed before it found the tabs.
    void TearDown() override {
        if (tabs) OrvoWorkspace::closeMemberTabs(*main);
        runFor(50);
        main.reset();
        windows.reset();
        runFor(10);
        velmora_sim_set_core_config("{}");
        service.reset();
    }
    // In tab order, with Home first.
    QStringList keys() const {
        QStringList out;
        for (const auto &t : tabs->state().tabs) out << t.key;
        return out;
    }

    // A live member tab of computer 11, its page once the first frame showed.
    RemotePage *liveMemberTab() {
        // Expects to be called with Home alone open, since it takes the tab at index 1 as the new
        // one. Each failure gives null, so callers check the result before they use it.
        if (!awaitValue(main->orvoController().authorize(11)) || tabs->length() < 2) return nullptr;
        auto *page = qobject_cast<RemotePage *>(tabs->pageOf(tabs->state().tabs[1].key));
        // An image alone is not enough: the page must also have stopped waiting for one, or its
        // waiting notice could still be up.
        if (!page || !runUntil([&] {
                return page->ffi().imageModel() && page->ffi().imageModel()->hasImage() &&
                       !page->ffi().ffiModel().waitingForImage();
            }))
            return nullptr;
        return page;
    }

    std::string memberBase;
    std::unique_ptr<servers::MemberService> service;
    std::unique_ptr<MultiWindowFacility> windows;
    // Declared after windows and service, so that it is destroyed before both, the same order
    // TearDown keeps.
    std::unique_ptr<AppInstance> main;
    DesktopTabController *tabs = nullptr;
};

// The session count is what tells selecting from opening: two authorisations, one tab and one
// session_add_sync call.
TEST_F(PortalWorkspaceTest, ConnectOpensTheComputerBesideHomeAndASecondOpenSelectsIt) {
    EXPECT_TRUE(OrvoWorkspace::homeSelected(*main));
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    ASSERT_EQ(tabs->length(), 2);
    // The key of a computer's tab is the computer's id, as the comparison with remoteIds below
    // confirms.
    const QString id = tabs->state().tabs[1].key;
    EXPECT_EQ(tabs->state().tabs[1].label, QStringLiteral("Studio"));
    EXPECT_EQ(tabs->state().selected, 1);
    EXPECT_FALSE(OrvoWorkspace::homeSelected(*main));
    auto *page = qobject_cast<RemotePage *>(tabs->pageOf(id));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->launchedByToken());
    EXPECT_EQ(OrvoWorkspace::remoteIds(*main), QStringList{id});
    // The session starts some time after the tab is there, so the first call is waited for before
    // the calls are counted.
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("session_add_sync").empty(); }));
    EXPECT_EQ(loggedCalls("session_add_sync").size(), 1u);

    // Back to Home first; otherwise the selection checked below would hold without the second
    // authorisation doing anything.
    tabs->jumpTo(0);
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    EXPECT_EQ(tabs->length(), 2) << "the tab is selected, not made again";
    EXPECT_EQ(tabs->state().selected, 1);
    // A call that must not happen cannot be waited for, so the app gets 100 ms in which a second
    // session would show.
    runFor(100);
    EXPECT_EQ(loggedCalls("session_add_sync").size(), 1u) << "the second token starts no session";

    // A direct connection's password is no launch token: it gets a window of its own.
    EXPECT_FALSE(OrvoWorkspace::open(*main, QStringLiteral("123123123"), QStringLiteral("secret")));
    // No password at all is turned down the same way. A false answer means that no tab was made
    // and the caller has to open the connection itself.
    EXPECT_FALSE(OrvoWorkspace::open(*main, QStringLiteral("123123123"), std::nullopt));
    EXPECT_EQ(tabs->length(), 2);
}

TEST_F(PortalWorkspaceTest, AMemberTabLaysAToolbarOverItsPageThatFollowsThePointer) {
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    ASSERT_EQ(tabs->length(), 2);
    const QString id = tabs->state().tabs[1].key;
    auto *page = qobject_cast<RemotePage *>(tabs->pageOf(id));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->toolbar() != nullptr; })) << "the toolbar comes with the first layout";
    RemoteToolbar *bar = page->toolbar();
    EXPECT_EQ(bar->config().id, id);
    // Compares addresses: the toolbar has to act on the page's own session object, not on another
    // one for the same id.
    EXPECT_EQ(bar->ffi(), &page->ffi());
    // The events are sent straight to the region and handled before sendEvent returns, so the test
    // needs neither a real pointer nor a wait.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(page->pointerRegion(), &enter);
    EXPECT_TRUE(bar->pointerOverImage());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(page->pointerRegion(), &leave);
    EXPECT_FALSE(bar->pointerOverImage());
    // Keyboard recovery reaches the member's page as it does a connection tab's.
    ASSERT_TRUE(bar->config().recoverKeyboard && bar->config().reassertKeyboardGrab);
    bar->config().recoverKeyboard();
    bar->config().reassertKeyboardGrab();
    runFor(50);
    // Recovering the keyboard must leave the tabs as they were.
    EXPECT_EQ(tabs->length(), 2);
}

TEST_F(PortalWorkspaceTest, SigningOutClosesTheMemberTabs) {
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    ASSERT_EQ(tabs->length(), 2);
    awaitDone(main->orvoController().logout());
    // The tabs may close after logout itself has finished, so the count is waited for.
    ASSERT_TRUE(runUntil([&] { return tabs->length() == 1; }));
    EXPECT_EQ(keys(), QStringList{QStringLiteral("Home")});
    EXPECT_TRUE(OrvoWorkspace::remoteIds(*main).isEmpty());
}

TEST_F(PortalWorkspaceTest, ClosingTheWindowAsksOnlyWhileMemberTabsAreOpen) {
    // True means that the window may close. The call only answers and clears the member tabs; the
    // window itself stays, which lets the test go on.
    EXPECT_TRUE(awaitValue(OrvoWorkspace::closeWindow(*main))) << "no member tab: no question";
    EXPECT_TRUE(awaitValue(main->orvoController().authorize(11)));
    // Turns the confirmation off, so that the next call can finish without a dialog to answer.
    awaitDone(main->core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
    EXPECT_TRUE(awaitValue(OrvoWorkspace::closeWindow(*main)));
    EXPECT_EQ(keys(), QStringList{QStringLiteral("Home")}) << "the member tabs closed with the window";
}

TEST_F(PortalWorkspaceTest, AMemberTabClosedByItsButtonAsksForTheNote) {
    // A second service beside the member one, which receives the notes. It is a local, so it ends
    // before TearDown runs.
    servers::AccountService account(servers::AccountServiceOptions{});
    const std::string accountBase = account.start();
    velmora_sim_set_core_config(
        nlohmann::json{{"member_service", memberBase}, {"audit_server", accountBase}}.dump().c_str());
    // These options are in place before the computer is opened, so the session runs with them from
    // its beginning.
    awaitDone(main->core().mainSetOption(QStringLiteral("api-server"), QString::fromStdString(accountBase)));
    awaitDone(main->core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
    // The server takes notes only with a token it handed out.
    awaitDone(
        main->core().mainSetLocalOption(QStringLiteral("access_token"), QString::fromStdString(account.issueToken(0))));
    RemotePage *page = liveMemberTab();
    ASSERT_NE(page, nullptr);
    // The audit id can arrive later than the first frame, so the test waits for it before it
    // closes the tab.
    ASSERT_TRUE(runUntil([&] { return !main->core().sessionGetAuditGuid(page->sessionId()).isEmpty(); }));
    const QString key = tabs->state().tabs[1].key;
    // Looks the dialog up afresh on each call and gives null while there is none, or one without a
    // note field, so it can serve as the condition of a wait. It captures page by reference and so
    // follows the reassignment further down.
    auto noteField = [&]() -> NoteTextField * {
        auto *d = shownDialog(page);
        return d ? d->findChild<NoteTextField *>() : nullptr;
    };

    tabs->state().tabs[1].onTabCloseButton();
    ASSERT_TRUE(runUntil([&] { return noteField() != nullptr; })) << "the close asks for the note";
    QTest::keyClicks(noteField()->editor(), QStringLiteral("member note"));
    shownDialogButton(page, QStringLiteral("OK"))->click();
    // indexOf is negative once the tab has gone. The key was copied beforehand because the tab's
    // own entry goes with it.
    ASSERT_TRUE(runUntil([&] { return tabs->indexOf(key) < 0; }));
    // The note travels to the service on its own, so the closed tab does not yet mean that it has
    // arrived.
    ASSERT_TRUE(runUntil([&] { return !account.auditNotes().empty(); }));
    EXPECT_EQ(nlohmann::json::parse(account.auditNotes()[0].body).value("note", ""), "member note");

    // The window's close asks too, after the close confirmation.
    page = liveMemberTab();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return !main->core().sessionGetAuditGuid(page->sessionId()).isEmpty(); }));
    awaitDone(main->core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
    // The task is kept rather than awaited, because it cannot finish until the note dialog is
    // answered below.
    auto closing = OrvoWorkspace::closeWindow(*main);
    ASSERT_TRUE(runUntil([&] { return noteField() != nullptr; }));
    shownDialogButton(page, QStringLiteral("Cancel"))->click();
    // Cancel ends the whole close, not just the note: the answer is false and the tab stays.
    EXPECT_FALSE(awaitValue(std::move(closing))) << "a cancelled note keeps the window";
    EXPECT_EQ(tabs->length(), 2);
    // The options are cleared while the account service still runs. The member tab is still open,
    // and TearDown can then close it without a question.
    awaitDone(main->core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
    awaitDone(main->core().mainSetOption(QStringLiteral("api-server"), QString()));
}

TEST_F(PortalWorkspaceTest, AMemberComputersFilesOpenAsOneTabOfTheMainWindow) {
    RemotePage *page = liveMemberTab();
    ASSERT_NE(page, nullptr);
    const QString id = page->id();
    // The session is named without the braces that QUuid::toString adds by default.
    const QString session = page->sessionId().toString(QUuid::WithoutBraces);
    VelmoraMultiWindowManager &manager = main->multiWindowManager();
    // Each call fetches a new launch token for the same session and computer.
    auto grant = [&] { return awaitValue(main->orvoController().authorizeFileDrop(session, id)); };

    // The toolbar's transfer: no files yet.
    const QString first = grant();
    ASSERT_TRUE(first.startsWith(QStringLiteral("orvo-launch:")));
    (void)awaitValue(manager.newDroppedFileTransfer(id, std::nullopt, false, first, {}));
    // The prefix keeps the file tab apart from the computer's own tab, whose key is the bare id.
    const QString key = QStringLiteral("ft_") + id;
    ASSERT_GE(tabs->indexOf(key), 0) << keys().join(',').toStdString();
    EXPECT_EQ(tabs->state().tabs[size_t(tabs->indexOf(key))].label, QStringLiteral("傳檔 · ") + id);
    EXPECT_EQ(tabs->state().selected, tabs->indexOf(key));
    auto *files = qobject_cast<FileManagerPage *>(tabs->pageOf(key));
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(windows->subWindowIds().isEmpty()) << "no window of its own";

    // Dropped files extend the same tab; its session stays, the new token is dropped.
    velmora_sim_clear_operation_log();
    // Leaves the file tab, so that the check of the selection proves the drop brought it back.
    tabs->jumpTo(1);
    (void)awaitValue(manager.newDroppedFileTransfer(id, std::nullopt, false, grant(), {"/tmp/a.txt", "/tmp/b.txt"}));
    (void)awaitValue(manager.newDroppedFileTransfer(id, std::nullopt, false, grant(), {"/tmp/b.txt", "/tmp/c.txt"}));
    // Home, the computer and its files: two more transfers have added no tab.
    EXPECT_EQ(tabs->length(), 3);
    EXPECT_EQ(tabs->pageOf(key), files);
    // New files go to the end, and b.txt, dropped twice, is listed once.
    EXPECT_EQ(files->droppedFiles(), (QStringList{"/tmp/a.txt", "/tmp/b.txt", "/tmp/c.txt"}));
    EXPECT_EQ(tabs->state().selected, tabs->indexOf(key));
    int discarded = 0;
    // rfind with position 0 matches only at the beginning of the key, so it works as a test for
    // the prefix.
    for (const auto &call : loggedCalls("main_get_common_sync"))
        if (call.value("key", "").rfind("brisel-orvo-discard:", 0) == 0) ++discarded;
    EXPECT_EQ(discarded, 2) << "each unused token is given back";

    // Signing out closes it with the member's computer.
    awaitDone(main->orvoController().logout());
    ASSERT_TRUE(runUntil([&] { return tabs->length() == 1; }));
}

TEST_F(PortalWorkspaceTest, SigningOutClosesTheMemberFileWindows) {
    RemotePage *page = liveMemberTab();
    ASSERT_NE(page, nullptr);
    const QString session = page->sessionId().toString(QUuid::WithoutBraces);
    // The remote window's transfer dock keeps a window of its own.
    const QString token = awaitValue(main->orvoController().authorizeFileDrop(session, page->id()));
    // The third argument decides the place: true gives the transfer a window of its own, where
    // false in the test above made a tab.
    const auto opened =
        awaitValue(main->multiWindowManager().newDroppedFileTransfer(page->id(), std::nullopt, true, token, {}));
    // A window of its own has an id above zero.
    ASSERT_GT(opened.windowId, 0);
    ASSERT_TRUE(windows->subWindowIds().contains(opened.windowId));
    awaitDone(main->orvoController().logout());
    EXPECT_TRUE(runUntil([&] { return !windows->subWindowIds().contains(opened.windowId); }))
        << "the member's file window closed with the sign-out";
}

// Both message types have to end in the same waiting text, so a member is not asked for a
// password. The title in the message is not what the label shows.
TEST_F(PortalWorkspaceTest, AMemberComputerWaitingForItsUserSaysSo) {
    RemotePage *page = liveMemberTab();
    ASSERT_NE(page, nullptr);
    // The simulated core finds the session by its id, again written without braces.
    const std::string sid = page->sessionId().toString(QUuid::WithoutBraces).toStdString();
    for (const char *type : {"orvo-wait-approval", "input-password"}) {
        SCOPED_TRACE(type);
        const nlohmann::json box{{"name", "msgbox"}, {"type", type}, {"title", "Prompt"},
                                 {"text", ""},       {"link", ""},   {"hasRetry", "false"}};
        ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), box.dump().c_str()));
        QLabel *text = nullptr;
        ASSERT_TRUE(runUntil([&] {
            // The page can hold several labels of this name, some of them hidden, so only a
            // visible one counts.
            for (auto *l : page->findChildren<QLabel *>(QStringLiteral("loadingText")))
                if (l->isVisible()) text = l;
            return text != nullptr;
        }));
        EXPECT_EQ(text->text(), QStringLiteral("等待遠端使用者同意"));
        // Takes the notice away before the next type, whose wait could otherwise be met by the
        // label left from this one.
        page->ffi().notices()->dismissAll();
        runFor(20);
    }
}

} // namespace
