// The file-transfer window with its tabs, as the main window opens it
// against the stand-in's simulated peers: one tab per peer, reuse that
// applies nothing new, the messages of other windows and of the dock, and
// how tabs and the window close.
#include "file_window_fixture.h"

#include "desktop/session_notices.h"
#include "desktop/tabs/tabbar_widget.h"

#include <QLabel>
#include <QPushButton>

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::ordered_json;

namespace {

QString message(const json &j) { return QString::fromStdString(j.dump()); }

} // namespace

TEST_F(FileWindowTest, OneTabPerPeerAndReuseAppliesNoNewPasswordTokenOrPaths) {
    const int w = open(a());
    ASSERT_GT(w, 0);
    FileManagerPage *first = readyPage(w, a());
    ASSERT_TRUE(first);
    EXPECT_EQ(keys(w), QStringList{a()});
    EXPECT_TRUE(visible(w));
    EXPECT_TRUE(log_->contains(QStringLiteral("File manager page init success with id ") + a()));
    EXPECT_EQ(windows_->instance(w)->registry().find<FFI>(QStringLiteral("ft_") + a()), &first->ffi());
    // Both panes start at home: this computer's and the peer's.
    EXPECT_EQ(first->ffi().fileModel().localController.directory().path, q(local_));
    EXPECT_EQ(first->ffi().fileModel().remoteController.directory().path, QStringLiteral("/home/sim"));
    EXPECT_TRUE(first->jobList()->showsEmptyCard());
    EXPECT_EQ(sessions(a()), 1u);

    const QString secretPath = q(local_ / "never.txt");
    velmora_sim_clear_operation_log();
    call(w, "new_file_transfer",
         message({{"id", peerA_},
                  {"password", "other-secret"},
                  {"connToken", "tok"},
                  {"dropped_files", {secretPath.toStdString()}}}));
    EXPECT_FALSE(lastCallFailed_);
    runFor(50);
    EXPECT_EQ(keys(w), QStringList{a()});
    EXPECT_EQ(page(w, a()), first);
    EXPECT_TRUE(first->droppedFiles().isEmpty());
    EXPECT_TRUE(loggedCalls("session_add_sync").empty());
    // Window arguments never reach the log.
    EXPECT_FALSE(log_->contains(QStringLiteral("other-secret")));
    EXPECT_TRUE(
        log_->contains(QStringLiteral("[FileTransfer] call new_file_transfer from window 0 to ") + QString::number(w)));

    // A second peer opens a second tab of the same window.
    EXPECT_EQ(open(b()), w);
    EXPECT_EQ(keys(w), (QStringList{a(), b()}));
    ASSERT_TRUE(readyPage(w, b()));
    EXPECT_EQ(windows_->instance(w)->window().windowTitle().startsWith(b()), true);
}

TEST_F(FileWindowTest, MessagesTable) {
    const int w = open(a());
    ASSERT_TRUE(readyPage(w, a()));
    FileManagerPage *p = page(w, a());

    // Malformed arguments answer an error and change nothing.
    const QVariant bad[] = {QStringLiteral("{not json"), QStringLiteral("[1,2]"), QStringLiteral(R"({"id":5})"),
                            QStringLiteral(R"({"password":"x"})"), QVariant(7)};
    for (const QVariant &arg : bad)
        for (const char *method : {"new_file_transfer", "brisel_dropped_files", "brisel_transfer_dock_command"}) {
            call(w, method, arg);
            EXPECT_TRUE(lastCallFailed_) << method << " " << arg.toString().toStdString();
        }
    EXPECT_EQ(keys(w), QStringList{a()});
    EXPECT_TRUE(p->droppedFiles().isEmpty());

    // "active_session" selects a peer's tab, or answers false.
    EXPECT_EQ(call(w, "active_session", a()), QVariant(true));
    EXPECT_EQ(call(w, "active_session", QStringLiteral("nobody")), QVariant(false));
    EXPECT_EQ(keys(w), QStringList{a()});
    // Unknown methods answer null.
    EXPECT_TRUE(call(w, "whatever", QVariant()).isNull());
    EXPECT_FALSE(lastCallFailed_);

    // Dropped paths merge into the tab, old ones first, each once.
    putFile(local_ / "one.txt", "1");
    putFile(local_ / "two.txt", "22");
    putFile(local_ / "three.txt", "333");
    const std::string one = (local_ / "one.txt").string(), two = (local_ / "two.txt").string(),
                      three = (local_ / "three.txt").string();
    call(w, "brisel_dropped_files", message({{"id", peerA_}, {"dropped_files", {two, one}}}));
    call(w, "brisel_dropped_files", message({{"id", peerA_}, {"dropped_files", {one, three, two}}}));
    EXPECT_EQ(p->droppedFiles(), (QStringList{q(two), q(one), q(three)}));
    ASSERT_TRUE(p->droppedFilesPanel());
    // The dock query of a tab in its window.
    EXPECT_EQ(call(w, "brisel_transfer_dock_query", a()), QVariant(QStringLiteral(R"({"phase":"window"})")));
    EXPECT_TRUE(call(w, "brisel_transfer_dock_query", QStringLiteral("nobody")).isNull());
    // A command for a tab that is not docked is ignored.
    call(w, "brisel_transfer_dock_command", message({{"id", peerA_}, {"command", "close"}}));
    EXPECT_EQ(keys(w), QStringList{a()});
}

TEST_F(FileWindowTest, DockedTabsKeepTheWindowHiddenAndAnswerTheDock) {
    putFile(local_ / "d.txt", "docked bytes");
    const QStringList paths{q(local_ / "d.txt")};
    auto r = await(main_->multiWindowManager().newDroppedFileTransfer(a(), std::nullopt, true, std::nullopt, paths));
    ASSERT_TRUE(r.finished);
    ASSERT_FALSE(r.error);
    const int w = r.value->windowId;
    ASSERT_TRUE(settleUntil([&] { return page(w, a()) != nullptr; }));
    FileManagerPage *p = page(w, a());
    settleFor(100);
    EXPECT_FALSE(visible(w));
    EXPECT_TRUE(p->dock().docked());
    // No "Connecting..." box in a docked tab.
    EXPECT_TRUE(dialogsOf(p->ffi()).tags().isEmpty());

    // The panel links its snapshot; until then the dock hears "opening".
    ASSERT_TRUE(settleUntil([&] { return p->droppedFilesPanel() && !p->droppedFilesPanel()->entries().isEmpty(); }));
    const json snap = json::parse(call(w, "brisel_transfer_dock_query", a()).toString().toStdString());
    EXPECT_EQ(snap["phase"], "staging");
    EXPECT_EQ(snap["names"], "d.txt");
    {
        auto saved = std::move(p->dock().snapshot);
        p->dock().snapshot = {};
        EXPECT_EQ(call(w, "brisel_transfer_dock_query", a()), QVariant(QStringLiteral(R"({"phase":"opening"})")));
        p->dock().snapshot = std::move(saved);
    }

    // A docked request for the docked tab keeps the window hidden.
    call(w, "brisel_dropped_files", message({{"id", peerA_}, {"dropped_files", json::array()}, {"dock", true}}));
    settleFor(50);
    EXPECT_FALSE(visible(w));
    EXPECT_TRUE(p->dock().docked());

    // "open" undocks the tab and shows the window; a later query says "window".
    call(w, "brisel_transfer_dock_command", message({{"id", peerA_}, {"command", "open"}}));
    settleFor(50);
    EXPECT_TRUE(visible(w));
    EXPECT_FALSE(p->dock().docked());
    EXPECT_EQ(call(w, "brisel_transfer_dock_query", a()), QVariant(QStringLiteral(R"({"phase":"window"})")));
}

TEST_F(FileWindowTest, ReleaseWhileStagingClosesTheTabAndTheLastTabHidesTheWindow) {
    putFile(local_ / "r.txt", "r");
    const QStringList paths{q(local_ / "r.txt")};
    auto r = await(main_->multiWindowManager().newDroppedFileTransfer(a(), std::nullopt, true, std::nullopt, paths));
    ASSERT_TRUE(r.finished && !r.error);
    const int w = r.value->windowId;
    ASSERT_TRUE(settleUntil([&] { return page(w, a()) && page(w, a())->droppedFilesPanel(); }));
    call(w, "brisel_transfer_dock_command", message({{"id", peerA_}, {"command", "release"}}));
    EXPECT_TRUE(settleUntil([&] { return keys(w).isEmpty(); }));
    EXPECT_TRUE(settleUntil([&] { return sessions(a()) == 0; }));
    EXPECT_FALSE(visible(w));
    // The main window reuses the hidden window for the next transfer.
    EXPECT_EQ(open(a()), w);
    EXPECT_TRUE(visible(w));
}

TEST_F(FileWindowTest, ClosingTheWindowWithTwoTabsWithoutConfirmationHidesIt) {
    await(core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
    const int w = open(a());
    ASSERT_EQ(open(b()), w);
    ASSERT_TRUE(readyPage(w, b()));
    windows_->instance(w)->windowFacility().requestClose();
    EXPECT_TRUE(settleUntil([&] { return !visible(w); }));
    EXPECT_TRUE(keys(w).isEmpty());
    EXPECT_TRUE(settleUntil([&] { return sessions(a()) == 0 && sessions(b()) == 0; }));
    EXPECT_TRUE(windows_->hasWindow(w));
    await(core().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString()));
}

TEST_F(FileWindowTest, ClosingATabKeepsTheFoldersBeforeTheSessionClosesAndTheNextTabOpensThem) {
    fs::create_directories(local_ / "work");
    fs::create_directories(home(peerA_) / "Documents");
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    FileModel &files = p->ffi().fileModel();
    ASSERT_TRUE(awaitValue(files.localController.openDirectory(q(local_ / "work"))));
    ASSERT_TRUE(awaitValue(files.remoteController.openDirectory(QStringLiteral("/home/sim/Documents"))));
    velmora_sim_clear_operation_log();
    // The tab's own close button.
    auto *h = host(w);
    h->controller().state().tabs.front().onTabCloseButton();
    ASSERT_TRUE(settleUntil([&] { return sessions(a()) == 0; }));
    settleFor(100);
    EXPECT_EQ(windows_->instance(w)->registry().find<FFI>(QStringLiteral("ft_") + a()), nullptr);
    // The folders went to the peer's options while the session was open.
    const json log = operationLog();
    int lastOption = -1, close = -1;
    for (int i = 0; i < int(log.size()); ++i) {
        const std::string op = log[i]["op"];
        if (op.find("session_peer_option") != std::string::npos || op.find("set_peer_option") != std::string::npos)
            lastOption = i;
        if (op == "session_close" && close < 0) close = i;
    }
    ASSERT_GE(lastOption, 0) << log.dump();
    ASSERT_GE(close, 0);
    EXPECT_LT(lastOption, close);

    const int again = open(a());
    EXPECT_EQ(again, w);
    FileManagerPage *next = readyPage(again, a());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ffi().fileModel().localController.directory().path, q(local_ / "work"));
    EXPECT_EQ(next->ffi().fileModel().remoteController.directory().path, QStringLiteral("/home/sim/Documents"));
}

TEST_F(FileWindowTest, TheFirstDialogOfADockedTabUndocksItAndShowsItsWindow) {
    addPeer(peerB_, {{"password", "peer-secret"}});
    putFile(local_ / "p.txt", "p");
    auto r = await(main_->multiWindowManager().newDroppedFileTransfer(b(), std::nullopt, true, std::nullopt,
                                                                      {q(local_ / "p.txt")}));
    ASSERT_TRUE(r.finished && !r.error);
    const int w = r.value->windowId;
    ASSERT_TRUE(settleUntil([&] { return page(w, b()) != nullptr; }));
    FileManagerPage *p = page(w, b());
    // The password prompt is the session's first dialog.
    ASSERT_TRUE(settleUntil([&] { return !dialogsOf(p->ffi()).tags().isEmpty(); }));
    EXPECT_FALSE(p->dock().docked());
    EXPECT_TRUE(settleUntil([&] { return visible(w); }));
}

TEST_F(FileWindowTest, ConnectingShowsInThePageAndItsCancelClosesTheTab) {
    // A peer slow to answer: nothing of the session replaces the box meanwhile
    // (a peer that answers at once, even with a prompt, may do so before the
    // box was ever painted on a slow machine).
    addPeer(peerA_, {{"answer_after_seconds", 30}});
    const int w = open(a());
    FileManagerPage *p = page(w, a());
    ASSERT_TRUE(p);
    QWidget *box = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        box = p->findChild<QWidget *>(QStringLiteral("loadingBody"));
        return box && box->isVisible();
    }));
    auto *text = box->findChild<QLabel *>(QStringLiteral("loadingText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Connecting..."));
    // Drawn inside the page, not over the whole window.
    EXPECT_TRUE(p->isAncestorOf(box));
    QPushButton *cancel = nullptr;
    for (auto *b : box->window()->findChildren<QPushButton *>())
        if (b->isVisible() && p->isAncestorOf(b) && b->text() == QStringLiteral("Cancel")) cancel = b;
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return keys(w).isEmpty(); }));
    EXPECT_TRUE(settleUntil([&] { return sessions(a()) == 0; }));
}
