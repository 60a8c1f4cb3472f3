// The remote window's transfer dock against the real file-transfer window of
// the process: the page's drop and paste staging a docked tab, the dock
// following and steering it, and how the dock tells a starting window, a
// closed one and a broken answer apart (on a hand-driven clock).
#include "remote_window/remote_window_fixture.h"

#include "app_entry.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/circular_progress.h"
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/file_transfer/file_manager_tab_page.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/session/raw_key_focus_scope.h"
#include "desktop/session/remote_file_drop.h"
#include "desktop/session/remote_view.h"
#include "desktop/session/transfer_dock.h"
#include "desktop/session/transfer_readout.h"
#include "desktop/widgets/transfer_done_countdown.h"
#include "models/drop_connection.h"
#include "models/input_model.h"
#include "platform/async_util.h"
#include "platform/platform_channel.h"
#include "support/fake_clock.h"

#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <fstream>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Turns the UTF-8 bytes of a literal into a QString, so that the Chinese labels below compare
// equal to widget texts. The parentheses matter: without them the u8 would become the literal's
// own prefix.
QString u8(const char *s) { return QString::fromUtf8(s); }

// The host's side of the window's channel: it takes the pointer whenever asked.
struct AgreeingHost : HostChannel, VelmoraHostServices {
    // Answers true whatever the method or arguments, and without suspending, so a request for
    // relative mouse mode is not turned down here.
    QCoro::Task<QVariant> invokeMethod(const QString &, const QVariant &) override { co_return QVariant(true); }
    HostChannel *channelForWindow(int, QWidget *) override { return this; }
};

// A file that can't be opened yields a marker text instead of no bytes, so a failed comparison
// tells a missing file from an empty one.
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Runs the remote window and the file-transfer window in one process. The tests send files from
// dir_ and look for them under sandbox_, where peer A's simulated disk lies, so a transfer is
// checked by the bytes that arrive and not just by what the dock shows.
class TransferDockTest : public RemoteWindowTest {
protected:
    // Peer A alone gets a sandbox here, so tests that look at transferred files have to use a() as
    // their peer.
    void addPeers() override {
        addSimPeer(simPeer(peerA_, {{"displays", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}},
                                    {"sandbox", (sandbox_.path() + QStringLiteral("/a")).toStdString()}}));
        addSimPeer(simPeer(peerB_));
    }
    // Prepares one plain file and one folder with a nested file, so a transfer has to handle both
    // a single item and a tree. The folders are made before deep.bin, because ofstream creates no
    // directories. Each temporary stream closes at the end of its statement, which puts the bytes
    // on disk before a test reads them.
    void SetUp() override {
        RemoteWindowTest::SetUp();
        file_ = dir_.path() + QStringLiteral("/notes.txt");
        std::ofstream(file_.toStdString()) << "dropped notes";
        QDir(dir_.path()).mkpath(QStringLiteral("folder/inner"));
        std::ofstream((dir_.path() + QStringLiteral("/folder/inner/deep.bin")).toStdString()) << "deep bytes";
    }
    FileManagerTabPage *transferHost(int windowId) { return tabPageOf<DesktopFileTransferScreen>(windowId); }
    // The peer's Desktop folder on this machine.
    QString peerDesktop() {
        // Searches all levels, so the tests need not know where the peer's home lies within its
        // sandbox. The first folder named Desktop wins; with none, the answer is an empty string.
        QDirIterator it(sandbox_.path() + QStringLiteral("/a"), QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).fileName() == QLatin1String("Desktop")) return it.filePath();
        return {};
    }
    // A docked tab of the peer's, opened as a drop does; answers its window.
    int stageDocked(RemotePage &page, QStringList paths) {
        // The result is nested: the outer optional tells whether the awaited call gave a value,
        // the inner one whether that value holds a window id. Both are checked before the double
        // dereference.
        auto docked = await(openDroppedFileTransfer(page.ffi(), paths, true));
        EXPECT_TRUE(docked.finished && !docked.error && docked.value && docked.value->has_value());
        // Without a window the id becomes -1, which the callers' ASSERT_GT(ft, 0) turns into an
        // early end of the test.
        const int ft = docked.value && docked.value->has_value() ? **docked.value : -1;
        // Looks for a tab of a(), so the page passed in has to be peer A's. A timeout is not
        // reported here; the id is returned either way.
        settleUntil([&] { return transferHost(ft) && !transferHost(ft)->pages(a()).isEmpty(); });
        return ft;
    }
    // Both folders and their contents are deleted along with the fixture object, so each test
    // starts with empty ones.
    QTemporaryDir dir_, sandbox_;
    QString file_;
    // Outlives the windows, whose channels refer to it.
    AgreeingHost host_;
};

// Follows one drop through its whole life: staging in a hidden window, sending from the dock, done
// with a countdown, and the dock letting go by itself.
TEST_F(TransferDockTest, ADropStagesADockedTabThatTheDockSendsAndCountsDown) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->fileDrop());
    RemoteTransferDock *dock = page->transferDock();
    ASSERT_TRUE(dock);
    // Nothing staged, nothing pasted: the dock takes no room over the view.
    EXPECT_FALSE(dock->isVisible());
    EXPECT_TRUE(page->fileDropAllowed());

    // The drop is a coroutine started without waiting for it; the settleUntil below runs the event
    // loop that carries it forward.
    runDetached(page->fileDrop()->drop({file_, dir_.path() + QStringLiteral("/folder")}), QStringLiteral("test: "));
    ASSERT_TRUE(settleUntil(
        [&] {
            // Looked up anew at each check, since the button may not exist before staging. The
            // phase alone is not enough: a click on a disabled button does nothing, and the test
            // would then wait in vain for "done".
            QPushButton *send = dock->button(u8("傳送"));
            return dock->phase() == QLatin1String("staging") && send && send->isEnabled();
        },
        15000))
        << dock->phase().toStdString();
    // The first call gives the observable, the second reads its value: the id of the window that
    // holds the docked tab.
    const int ft = *page->transferDockWindow()();
    EXPECT_FALSE(windows_->window(ft)->isVisible());
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->pos(), QPoint(16, 16));
    // A drop is no paste: no plain-paste road.
    EXPECT_EQ(dock->button(u8("改用一般貼上")), nullptr);
    EXPECT_TRUE(dock->button(u8("變更位置")));

    QTest::mouseClick(dock->button(u8("傳送")), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return dock->phase() == QLatin1String("done"); }, 20000))
        << dock->phase().toStdString();
    // Waits for the countdown separately, as the phase may read "done" before the card with the
    // countdown has been built.
    ASSERT_TRUE(settleUntil([&] { return dock->card() && dock->card()->findChild<TransferDoneCountdown *>(); }));
    EXPECT_TRUE(dock->card()->findChild<TransferDoneCountdown *>()->text().contains(u8("秒後自動收起")));
    const QString desktop = peerDesktop();
    EXPECT_EQ(bytesOf(desktop + QStringLiteral("/notes.txt")), QByteArray("dropped notes"));
    EXPECT_EQ(bytesOf(desktop + QStringLiteral("/folder/inner/deep.bin")), QByteArray("deep bytes"));
    // The countdown closes the docked tab and gives the dock up.
    EXPECT_TRUE(settleUntil([&] { return !page->transferDockWindow()(); }, 10000));
    // Either ending counts: the window has lost its transfer screen, or the screen is there but
    // has no page for this peer.
    EXPECT_TRUE(settleUntil([&] { return transferHost(ft) == nullptr || transferHost(ft)->pages(a()).isEmpty(); }));
    EXPECT_TRUE(dock->pastePanel()->isHidden() || !dock->pastePanel()->shown());
}

// Breaks one condition at a time and checks both the page's own answer and a real drag event, then
// covers the case of a page whose tab is not selected.
TEST_F(TransferDockTest, DropsAreRefusedWhileAnyConditionFails) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    FFI &ffi = page->ffi();
    // Relative mouse mode needs a host that agrees to it, so this is set before the cases run.
    instance(w).setHostServices(&host_);
    // One condition under test: apply breaks it, undo restores it fully, and what names it in
    // failure messages.
    struct Case {
        const char *what;
        std::function<void()> apply, undo;
    };
    // Order is free as long as each undo leaves drops allowed again, because the loop checks that
    // before the next apply.
    const std::vector<Case> cases{
        {"view only", [&] { ffi.ffiModel().viewOnly = true; }, [&] { ffi.ffiModel().viewOnly = false; }},
        {"no file permission", [&] { ffi.ffiModel().permissions()[QStringLiteral("file")] = false; },
         [&] { ffi.ffiModel().permissions()[QStringLiteral("file")] = true; }},
        {"waiting for a picture", [&] { ffi.ffiModel().waitingForImage.set(true); },
         [&] { ffi.ffiModel().waitingForImage.set(false); }},
        {"peer unknown", [&] { ffi.ffiModel().pi.infoReceived = false; },
         [&] { ffi.ffiModel().pi.infoReceived = true; }},
        {"overlay blocked", [&] { page->overlayState()->setMiddleBlocked(true); },
         [&] { page->overlayState()->setMiddleBlocked(false); }},
        {"relative mouse mode",
         [&] {
             // An ASSERT inside a lambda leaves just the lambda, not the test, so after a failure
             // here the loop still runs its checks for this case.
             ASSERT_TRUE(ffi.inputModel().setRelativeMouseMode(true));
             // Waits for the mode to be really on; asking for it is not yet the state that refuses
             // drops.
             ASSERT_TRUE(settleUntil([&] { return ffi.inputModel().relativeModeOn(); }));
         },
         [&] { ffi.inputModel().setRelativeMouseMode(false); }},
    };
    // The drag events keep a pointer to this object, so it is declared outside the loop and
    // outlives them all.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file_)});
    for (const Case &c : cases) {
        // Shows that the last undo worked, so a refusal after apply comes from this case alone.
        EXPECT_TRUE(page->fileDropAllowed()) << "before " << c.what;
        c.apply();
        EXPECT_FALSE(page->fileDropAllowed()) << c.what;
        // A new event for each case, because acceptance is stored in the event and would carry
        // over.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once, so the results can be checked without running the event
        // loop.
        QCoreApplication::sendEvent(page->fileDrop(), &enter);
        EXPECT_FALSE(enter.isAccepted()) << c.what;
        EXPECT_FALSE(page->fileDrop()->hovering()) << c.what;
        c.undo();
    }
    EXPECT_TRUE(page->fileDropAllowed());

    // Another tab selected: this page's view takes no drop.
    const int w2 = open(b());
    ASSERT_EQ(w2, w);
    ASSERT_TRUE(livePage(w, b()));
    tabHost(w)->controller().jumpToByKey(b());
    // The result is ignored on purpose: after a timeout the EXPECT below reports the failure.
    settleUntil([&] { return !page->fileDropAllowed(); });
    EXPECT_FALSE(page->fileDropAllowed());
}

// Builds docks by hand around a real transfer window, with the test in control of their inputs and
// clock. First the dock asks for a tab that does not exist, then for a missing window, then for
// the real tab, and last it hears answers made up by the test.
TEST_F(TransferDockTest, WatchingTellsAStartingWindowAClosedOneAndABrokenAnswerApart) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    const int ft = stageDocked(*page, {file_});
    ASSERT_GT(ft, 0);

    auto clock = std::make_shared<FakeClock>();
    // These take the place of the page's own state. The dock both reads window and empties it when
    // it gives up, which is how the test sees a release.
    Rx<std::optional<int>> window{std::nullopt};
    Rx<bool> fromPaste{true};
    PasteProgressRx progress{std::nullopt};
    int pastes = 0;
    QString peer = QStringLiteral("no-such-tab");
    // Uses the value peer has at the time of the call, so a change of peer is followed by a new
    // dock.
    auto makeDock = [&] {
        return std::make_unique<RemoteTransferDock>(instance(w),
                                                    TransferDockInputs{peer, window, fromPaste, [&] { ++pastes; },
                                                                       progress,
                                                                       [] { return std::optional<QString>(); }},
                                                    clock);
    };
    // Moves the fake clock one poll at a time and lets the event loop run for 5 ms after each, so
    // the answer to one query can arrive before the next is due. Times are rounded up to whole
    // polls.
    auto step = [&](int ms) {
        for (int t = 0; t < ms; t += RemoteTransferDock::kPollMs) {
            clock->advance(RemoteTransferDock::kPollMs);
            settleFor(5);
        }
    };

    // A window that has no tab of this id yet: "opening" through the grace time.
    auto dock = makeDock();
    dock->show();
    // The window is real but has no tab "no-such-tab", which looks the same as a window still
    // starting up.
    window.set(ft);
    step(10000);
    EXPECT_EQ(dock->shownTexts(), (QStringList{u8("傳送檔案"), u8("正在準備傳送…")}));
    EXPECT_EQ(window(), std::optional<int>(ft));
    // Makes 16 s of fake time in all: at 10 s the dock still waited, so the grace time has to end
    // between the two checks.
    step(6000);
    EXPECT_EQ(window(), std::nullopt);
    EXPECT_FALSE(dock->snapshot());

    // A closed window lets the dock go at its first answer, grace or not.
    window.set(ft + 100);
    // The fake clock stands still here, so the release has to come from the query made when the id
    // was set and not from a later poll.
    settleFor(20);
    EXPECT_EQ(window(), std::nullopt);

    // The real tab: staging, with the plain-paste road for a paste.
    peer = a();
    // The new dock is built before the assignment destroys the old one, so two exist for a moment.
    // The window is empty at that point and is set afterwards, so neither has a tab to follow
    // meanwhile.
    dock = makeDock();
    dock->show();
    window.set(ft);
    ASSERT_TRUE(settleUntil([&] { return dock->phase() == QLatin1String("staging"); }));
    ASSERT_TRUE(dock->button(u8("改用一般貼上")));
    EXPECT_EQ(dock->button(u8("改用一般貼上"))->toolTip(), u8("貼到遠端目前開啟的資料夾"));
    const QStringList texts = dock->shownTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) {
        return t.startsWith(u8("儲存位置："));
    })) << texts.join("|").toStdString();

    // Collapsed survives only the change into "sending".
    QToolButton *collapse = dock->card()->findChild<QToolButton *>(QStringLiteral("transferDockCollapse"));
    ASSERT_TRUE(collapse);
    QTest::mouseClick(collapse, Qt::LeftButton);
    settleFor(5);
    EXPECT_TRUE(dock->collapsed());
    ASSERT_TRUE(dock->capsule());
    EXPECT_EQ(dock->shownTexts(), QStringList{u8("檔案待傳送")});

    // The window's answer from here on.
    QString answer;
    // Replaces the real window's handler, so the tab behind it no longer has a say. The handler
    // reads answer by reference at each query: assigning a new text changes what the next poll
    // hears.
    windows_->setMethodHandler(ft, [&answer](const QString &method, const QVariant &, int) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("brisel_transfer_dock_query")) co_return QVariant(answer);
        co_return QVariant();
    });
    // Sending keeps the capsule, its ring filled with the share sent.
    answer = QStringLiteral(R"({"phase":"sending","progress":0.426,"speed":"1.0 MiB/s"})");
    step(400);
    ASSERT_TRUE(dock->capsule());
    // 0.426 is 42.6 percent, shown rounded as 43%, while the ring below keeps the exact value.
    EXPECT_EQ(dock->shownTexts(), QStringList{u8("43%  1.0 MiB/s")});
    auto *ring = dock->capsule()->findChild<CircularProgress *>();
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_DOUBLE_EQ(ring->value(), 0.426);
    EXPECT_TRUE(dock->capsule()->rect().contains(ring->geometry()));
    // Any other change of phase opens the card again.
    answer = QStringLiteral(R"({"phase":"done","progress":1,"summary":"1 個檔案"})");
    step(400);
    EXPECT_FALSE(dock->collapsed());
    ASSERT_TRUE(dock->card());
    // Finds the button again: the earlier collapse pointer belonged to the card that the capsule
    // replaced.
    QTest::mouseClick(dock->card()->findChild<QToolButton *>(QStringLiteral("transferDockCollapse")), Qt::LeftButton);
    settleFor(5);
    ASSERT_TRUE(dock->collapsed());
    EXPECT_EQ(dock->shownTexts(), QStringList{u8("傳送完成")});
    EXPECT_FALSE(dock->capsule()->findChild<CircularProgress *>()) << "a ring only while sending";

    // A window answering an object without a text phase: recovering at once.
    answer = QStringLiteral(R"({"phase":3})");
    step(400);
    // The number 3 is valid JSON but no phase name, so the dock reports a phase of its own and
    // offers the way to the window.
    EXPECT_EQ(dock->phase(), QStringLiteral("recovering"));
    EXPECT_FALSE(dock->collapsed());
    EXPECT_EQ(dock->shownTexts(), QStringList{u8("正在重新取得傳檔狀態…")});
    EXPECT_TRUE(dock->button(u8("開啟傳檔視窗")));
    // The plain-paste button was shown but not clicked, and no change of phase may trigger a paste
    // by itself.
    EXPECT_EQ(pastes, 0);
}

// Calls releaseTransferDock directly, without a dock's buttons, once for a staging tab and once
// for a sending one, as the two have opposite outcomes.
TEST_F(TransferDockTest, ReleaseOpensASendingTabsWindowAndClosesAnyOtherTab) {
    // Registers peer A again with a limited rate before any session opens. The big file has 2 <<
    // 20 = 2097152 bytes, 32 times that rate figure, so its batch is still under way when the dock
    // is released.
    velmora_sim_set_peer(simPeer(peerA_, {{"displays", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}},
                                          {"sandbox", (sandbox_.path() + QStringLiteral("/a")).toStdString()},
                                          {"transfer_rate", 65536}})
                             .dump()
                             .c_str());
    const QString big = dir_.path() + QStringLiteral("/big.bin");
    std::ofstream(big.toStdString()) << std::string(2 << 20, 'x');
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);

    // Staging: released, the tab closes.
    int ft = stageDocked(*page, {file_});
    ASSERT_GT(ft, 0);
    releaseTransferDock(instance(w), ft, a());
    EXPECT_TRUE(settleUntil([&] { return !transferHost(ft) || transferHost(ft)->pages(a()).isEmpty(); }));

    // Sending: released, the batch goes on in its window, now in front.
    ft = stageDocked(*page, {big});
    ASSERT_GT(ft, 0);
    FileManagerPage *tab = transferHost(ft)->pages(a()).front();
    // The snapshot function may not be linked yet, so it is tested before it is called. Sending
    // has to wait for canSend, as the staged files may not be ready earlier.
    ASSERT_TRUE(settleUntil([&] { return tab->dock().snapshot && tab->dock().snapshot()["canSend"] == true; }, 15000));
    tab->dock().command(QStringLiteral("send"));
    ASSERT_TRUE(settleUntil([&] { return tab->dock().snapshot()["phase"] == "sending"; }));
    releaseTransferDock(instance(w), ft, a());
    EXPECT_TRUE(settleUntil([&] { return windows_->window(ft)->isVisible(); }));
    EXPECT_FALSE(tab->dock().docked());
    // The page has to survive the release, which also keeps the tab pointer valid for the cancel
    // below.
    EXPECT_EQ(transferHost(ft)->pages(a()).size(), 1);
    // Ends the slow batch, which would otherwise still be running when the fixture is torn down.
    tab->dock().command(QStringLiteral("cancel"));
}

// Takes a paste of files from the shortcut to staging, then switches to the plain paste, where the
// peer does the copying. Two more pastes follow: one onto names already taken, one with unusable
// clipboard data.
TEST_F(TransferDockTest, PastedFilesStageAndThePlainPasteLetsThePeerCopyThemItself) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    RemoteTransferDock *dock = page->transferDock();
    ASSERT_TRUE(dock);
    const QString folder = dir_.path() + QStringLiteral("/folder");
    // Cleared before the key press, so the check for a leaked V sees nothing older than this
    // paste.
    velmora_sim_clear_operation_log();
    velmora_sim_set_clipboard_file_paths(nlohmann::json({file_.toStdString(), folder.toStdString()}).dump().c_str());
    QTest::keyClick(page->focusScope(), Qt::Key_V, Qt::MetaModifier);
    ASSERT_TRUE(settleUntil([&] { return dock->phase() == QLatin1String("staging"); }, 15000));
    // The paste was taken whole: neither the V nor its release reached the peer.
    for (const auto &k : loggedCalls("session_handle_ui_key_event")) EXPECT_NE(k.value("usbHid", 0), 0x19);
    QPushButton *plain = dock->button(u8("改用一般貼上"));
    ASSERT_TRUE(plain);

    QTest::mouseClick(plain, Qt::LeftButton);
    // The docked tab goes, the peer gets one Ctrl+V and copies the files itself.
    EXPECT_TRUE(settleUntil([&] { return !page->transferDockWindow()(); }));
    // Looks for the V pressed with Ctrl among the inputs sent to the session, which is a different
    // log entry from the raw key events checked above.
    ASSERT_TRUE(settleUntil([&] {
        const auto keys = loggedCalls("session_input_key");
        return std::any_of(keys.begin(), keys.end(), [](const nlohmann::json &k) {
            return k.value("name", "") == "VK_V" && k.value("ctrl", false) && k.value("press", false);
        });
    }));
    ClipboardPastePanel *panel = dock->pastePanel();
    ASSERT_TRUE(settleUntil([&] { return panel->shown() && panel->title() == u8("貼上完成"); }, 15000))
        << panel->title().toStdString();
    EXPECT_TRUE(panel->isVisible());
    const QString desktop = peerDesktop();
    EXPECT_EQ(bytesOf(desktop + QStringLiteral("/notes.txt")), QByteArray("dropped notes"));
    EXPECT_EQ(bytesOf(desktop + QStringLiteral("/folder/inner/deep.bin")), QByteArray("deep bytes"));

    // A second paste of the same files lands beside the first ones.
    velmora_sim_set_clipboard_file_paths(nullptr);
    // Goes straight to the core and past the page's paste handling, so no new tab is staged. The
    // peer still has the earlier files to copy although the local paths were just cleared.
    await(core().sessionInputKey(page->sessionId(), QStringLiteral("VK_V"), false, true, false, true, false, false));
    // A taken name is not overwritten: the number goes before the extension, so notes.txt becomes
    // "notes (2).txt", and at the end of a folder's name.
    EXPECT_TRUE(settleUntil([&] { return QFile::exists(desktop + QStringLiteral("/notes (2).txt")); }, 15000));
    EXPECT_TRUE(QFileInfo(desktop + QStringLiteral("/folder (2)")).isDir());

    // A clipboard answer that does not decode is no file paste: the V goes on.
    velmora_sim_set_clipboard_file_paths("[1]");
    // "[1]" parses as a list, but its entry is a number and not a path.
    QTest::keyClick(page->focusScope(), Qt::Key_V, Qt::MetaModifier);
    settleUntil([&] {
        const auto keys = loggedCalls("session_handle_ui_key_event");
        return std::any_of(keys.begin(), keys.end(),
                           [](const nlohmann::json &k) { return k.value("usbHid", 0) == 0x19; });
    });
    const auto keys = loggedCalls("session_handle_ui_key_event");
    EXPECT_TRUE(
        std::any_of(keys.begin(), keys.end(), [](const nlohmann::json &k) { return k.value("usbHid", 0) == 0x19; }));
    // The simulated clipboard does not belong to this fixture object, so it is emptied before the
    // next test.
    velmora_sim_set_clipboard_file_paths(nullptr);
}

// Feeds rate events into the live session and checks the small readout over the view: hidden at
// first, shown with route and speed, then hidden again.
TEST_F(TransferDockTest, TheReadoutShowsTheClipboardCopysRouteAndRateWhileItRuns) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    TransferReadout *readout = page->remoteView()->transferReadout();
    ASSERT_TRUE(readout);
    // Lets mouse events through to the remote view beneath, which would otherwise lose that
    // corner.
    EXPECT_TRUE(readout->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(readout->isVisible());
    // The braces that toString adds by default are left out to give the plain form of the id used
    // to address the session.
    const std::string sid = page->sessionId().toString(QUuid::WithoutBraces).toStdString();
    auto rate = [&](const char *bps) {
        ASSERT_TRUE(velmora_sim_inject_session_event(
            sid.c_str(), nlohmann::json({{"name", "clipboard_file_rate"}, {"bytes_per_second", bps}}).dump().c_str()));
    };
    // 1572864 / 1048576 = 1.5, hence the "1.5 MiB/s" expected below.
    rate("1572864");
    ASSERT_TRUE(settleUntil([&] { return readout->isVisible(); }));
    EXPECT_TRUE(readout->speedText().endsWith(QStringLiteral(": 1.5 MiB/s"))) << readout->speedText().toStdString();
    EXPECT_FALSE(readout->routeText().isEmpty());
    // Bottom-left of the view, 10 px in.
    EXPECT_EQ(readout->x(), 10);
    // QRect::bottom() is top + height - 1, so 1 is added to get the true lower edge. In a view 100
    // px high that edge has to be at 90.
    EXPECT_EQ(readout->geometry().bottom() + 1, page->remoteView()->height() - 10);
    rate("");
    EXPECT_TRUE(settleUntil([&] { return !readout->isVisible(); }));
}
