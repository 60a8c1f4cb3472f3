// The dropped-files panel of a tab against the stand-in's simulated peer:
// staging, sending into the peer's desktop or a chosen folder, following,
// cancelling and queueing batches, the close countdown, and files that went
// missing before the send.
#include "file_window_fixture.h"

#include "desktop/widgets/expanding_card.h"
#include "support/fake_clock.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::ordered_json;

namespace {

// The windows take their calls as JSON text, so each test builds its payload as a json value and
// dumps it here.
QString message(const json &j) { return QString::fromStdString(j.dump()); }

// Gives null when the panel holds no QPushButton of that object name. The tests use the result
// without a check, so a renamed button shows up as a crash, not as a failed expectation.
QPushButton *button(QWidget *panel, const char *name) {
    return panel->findChild<QPushButton *>(QString::fromLatin1(name));
}
// An empty string stands for three cases: no such label, a hidden label, or a shown label without
// text. isVisibleTo(panel) asks whether the label would show if the panel did, so the answer does
// not depend on the panel's own window being on screen.
QString label(QWidget *panel, const char *name) {
    auto *l = panel->findChild<QLabel *>(QString::fromLatin1(name));
    return l && l->isVisibleTo(panel) ? l->text() : QString();
}

} // namespace

// Each test goes through stage(), which drives the same window call a real drop makes, and then
// works on the panel it returns by clicking its buttons and reading its labels and snapshot().
class DroppedPanelTest : public FileWindowTest {
protected:
    // Drops the paths into the peer's tab, as a remote window's drop does.
    DroppedFilesPanel *stage(const QString &peer, const std::vector<std::string> &paths, int *windowOut = nullptr) {
        // The window id is handed out before the wait, so the caller has it even when no panel
        // appears and null comes back.
        const int w = open(peer);
        if (windowOut) *windowOut = w;
        call(w, "brisel_dropped_files", message({{"id", peer.toStdString()}, {"dropped_files", paths}}));
        DroppedFilesPanel *panel = nullptr;
        // The page and panel are looked up afresh on each turn, since neither need exist yet when
        // the call returns. An error counts as ready too: paths that cannot be read leave no
        // entries, and without that case the wait would run to its limit.
        settleUntil([&] {
            FileManagerPage *p = page(w, peer);
            panel = p ? p->droppedFilesPanel() : nullptr;
            // Ready once the remote pane shows the peer's folder.
            return panel && p->ffi().fileModel().remoteController.openCount() > 0 &&
                   !p->ffi().fileModel().remoteController.directory().path.isEmpty() &&
                   (!panel->entries().isEmpty() || panel->error());
        });
        return panel;
    }
};

// Walks one batch from staging to done. The two regular files hold 4 bytes ("deep") and 6 bytes
// ("alpha!"), which gives the 10 B of the summary; the empty folder "hollow" adds nothing to the
// file count.
TEST_F(DroppedPanelTest, SendsAFolderAndAFileIntoThePeersDesktopAndReportsEachPhase) {
    putFile(local_ / "pack" / "inner" / "deep.txt", "deep");
    fs::create_directories(local_ / "pack" / "hollow");
    putFile(local_ / "secret.txt", std::string(5000, 's'));
    // The link points outside the dropped folder at a file of 5000 bytes. Were it followed, the
    // summary would read 3 files and 5010 bytes, and the file's contents would reach the peer.
    fs::create_symlink(local_ / "secret.txt", local_ / "pack" / "link.txt");
    putFile(local_ / "a.txt", "alpha!");
    int w = 0;
    DroppedFilesPanel *panel = stage(a(), {(local_ / "pack").string(), (local_ / "a.txt").string()}, &w);
    ASSERT_TRUE(panel);
    FileManagerPage *p = page(w, a());
    // The link inside the folder is neither counted nor sent.
    const json staging = panel->snapshot();
    EXPECT_EQ(staging["phase"], "staging");
    EXPECT_EQ(staging["summary"], "2 個項目 · 2 個檔案 · 10 B");
    EXPECT_EQ(staging["names"], "pack、a.txt");
    EXPECT_EQ(staging["location"], "Host 桌面（預設）");
    EXPECT_EQ(staging["canSend"], true);
    EXPECT_EQ(staging["progress"], 0.0);
    EXPECT_EQ(staging["queued"], 0);
    EXPECT_TRUE(staging["error"].is_null());
    // ordered_json keeps its keys in the order they were inserted, so this comparison pins the
    // order of the snapshot's fields as well as their names. A field added to the snapshot has to
    // be added here, in its place.
    std::vector<std::string> keys;
    for (const auto &[k, v] : staging.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"phase", "summary", "names", "location", "ready", "canSend", "progress",
                                              "detail", "status", "speed", "failed", "queued", "lost", "error"}));
    EXPECT_EQ(label(panel, "droppedTitle"), QStringLiteral("傳送檔案"));
    EXPECT_EQ(label(panel, "droppedLocationTitle"), QStringLiteral("儲存位置：Host 桌面（預設）"));
    // The dock's "next" does nothing while staging.
    panel->command(QStringLiteral("next"));
    // Both staged paths are still there: the command neither starts the send nor moves on to
    // another batch.
    EXPECT_EQ(p->droppedFiles().size(), 2);

    QTest::mouseClick(button(panel, "droppedSend"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return panel->finished(); }, 10000));
    const fs::path desktop = home(peerA_) / "Desktop";
    // The empty folder is waited for on its own, because it carries no bytes and finished() need
    // not mean that it has been made.
    ASSERT_TRUE(settleUntil([&] { return fs::is_directory(desktop / "pack" / "hollow"); }));
    EXPECT_EQ(fileBytes(desktop / "a.txt"), "alpha!");
    EXPECT_EQ(fileBytes(desktop / "pack" / "inner" / "deep.txt"), "deep");
    // symlink_status looks at the entry itself. A plain exists() follows links and would answer
    // false for a copied link whose target is missing, hiding the very thing tested.
    EXPECT_FALSE(fs::exists(fs::symlink_status(desktop / "pack" / "link.txt")));
    const json done = panel->snapshot();
    EXPECT_EQ(done["phase"], "done");
    // Once sent, the location loses its "（預設）" suffix, as there is no longer a choice to be made.
    EXPECT_EQ(done["location"], "Host 桌面");
    EXPECT_EQ(done["progress"], 1.0);
    EXPECT_EQ(label(panel, "droppedTitle"), QStringLiteral("傳送完成"));
    EXPECT_EQ(label(panel, "droppedBatchLine"), QStringLiteral("已儲存至Host 桌面"));
    // A clean finish in a tab of its window counts down to closing the tab.
    ASSERT_TRUE(panel->countdown());
    EXPECT_TRUE(panel->countdown()->active());
    QTest::mouseClick(panel->countdown()->closeButton(), Qt::LeftButton);
    // The local vector named keys hides the fixture's method of that name, hence this->. The tab's
    // key leaving the window is what shows that the click closed it.
    EXPECT_TRUE(settleUntil([&] { return keys.empty() || this->keys(w).isEmpty(); }));
}

// The location card and each folder row start closed; a click on one opens
// it to its full path, a second closes it. An open folder row stays open
// when the list is rebuilt for paths dropped later; file rows do not open.
TEST_F(DroppedPanelTest, TheLocationCardAndFolderRowsOpenToTheirFullPaths) {
    // One folder and one file are dropped, so the list has a row that can open beside one that
    // cannot.
    fs::create_directories(local_ / "album" / "2024");
    putFile(local_ / "note.txt", "n");
    int w = 0;
    DroppedFilesPanel *panel = stage(a(), {(local_ / "album").string(), (local_ / "note.txt").string()}, &w);
    ASSERT_TRUE(panel);
    // The table of cases below dereferences target(), so the peer's desktop path has to be known
    // first.
    ASSERT_TRUE(settleUntil([&] { return panel->target().has_value(); }));
    auto *card = panel->findChild<ExpandingCard *>(QStringLiteral("droppedLocation"));
    ASSERT_TRUE(card);
    // Finds the folder's row by the text of its name label. It is called anew for each use rather
    // than kept as a pointer, since rebuilding the list can replace the row widgets.
    auto folderRow = [&] {
        for (auto *row : panel->findChildren<ExpandingCard *>(QStringLiteral("droppedEntry")))
            if (row->findChild<QLabel *>(QStringLiteral("droppedEntryName"))->text() == QStringLiteral("album"))
                return row;
        // The cast gives both returns the same type; a bare nullptr would make the lambda's
        // deduced return type ambiguous and fail to compile.
        return static_cast<ExpandingCard *>(nullptr);
    };
    ASSERT_TRUE(folderRow());
    EXPECT_EQ(panel->findChildren<ExpandingCard *>(QStringLiteral("droppedEntry")).size(), 1)
        << "the file row opens not";
    // The click is sent to the card itself, at the spot where the label lies, so the card has to
    // tell its header from its path by position. mapTo turns the label's centre into the card's
    // own coordinates.
    auto clickOn = [](QWidget *card, const char *labelName) {
        auto *l = card->findChild<QLabel *>(QString::fromLatin1(labelName));
        QTest::mouseClick(card, Qt::LeftButton, {}, l->mapTo(card, l->rect().center()));
    };

    // The card is given as a function so that the folder row can be looked up at each step. The
    // detail label is the one that stays hidden until its card opens.
    const struct {
        std::function<ExpandingCard *()> card;
        const char *header;
        const char *detail;
        QString shown;
    } cases[] = {
        {[&] { return card; }, "droppedLocationTitle", "droppedLocationPath", *panel->target()},
        {folderRow, "droppedEntryName", "droppedEntryPath", q(local_ / "album")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(label(panel, c.detail), QString()) << c.detail;
        clickOn(c.card(), c.header);
        EXPECT_TRUE(c.card()->expanded());
        EXPECT_EQ(label(panel, c.detail), c.shown);
        EXPECT_TRUE(c.card()->findChild<QLabel *>(QString::fromLatin1(c.detail))->textInteractionFlags() &
                    Qt::TextSelectableByMouse);
        // A click on the shown path (to select it) leaves the card open.
        clickOn(c.card(), c.detail);
        EXPECT_TRUE(c.card()->expanded());
        QTest::mouseClick(c.card()->toggleButton(), Qt::LeftButton);
        EXPECT_EQ(label(panel, c.detail), QString());
        // Opens the card once more, so that the location card and the folder row are both open
        // when the rebuild below puts them to the test.
        clickOn(c.card(), c.header);
    }

    // Another path dropped while staging rebuilds the rows; the folder stays open.
    putFile(local_ / "later.txt", "l");
    FileManagerPage *p = page(w, a());
    // set() replaces the whole list, so the new path is added to a copy of the current ones;
    // setting just the new path would drop the two already staged.
    QStringList more = p->droppedFiles();
    more << q(local_ / "later.txt");
    p->droppedFiles.set(more);
    ASSERT_TRUE(settleUntil([&] { return panel->entries().size() == 3; }));
    ASSERT_TRUE(folderRow());
    EXPECT_TRUE(folderRow()->expanded());
    // New rows show on the next turn.
    EXPECT_TRUE(settleUntil([&] { return label(panel, "droppedEntryPath") == q(local_ / "album"); }));
    EXPECT_TRUE(card->expanded());
}

// At 1 MiB a second a file of 6 MiB needs about six seconds, which leaves time to queue another
// path and to cancel while both jobs are still running.
TEST_F(DroppedPanelTest, CancelsOneOrAllJobsOfABatchAndQueuesPathsDroppedMeanwhile) {
    addPeer(peerA_, {{"transfer_rate", 1 << 20}});
    putFile(local_ / "one.bin", std::string(6 << 20, '1'));
    putFile(local_ / "two.bin", std::string(6 << 20, '2'));
    putFile(local_ / "later.txt", "later");
    int w = 0;
    DroppedFilesPanel *panel = stage(a(), {(local_ / "one.bin").string(), (local_ / "two.bin").string()}, &w);
    ASSERT_TRUE(panel);
    FileManagerPage *p = page(w, a());
    QTest::mouseClick(button(panel, "droppedSend"), Qt::LeftButton);
    // The phase alone is not enough: the cancel below is meant to meet both jobs, so the test also
    // waits until both have their ids.
    ASSERT_TRUE(settleUntil([&] { return panel->snapshot()["phase"] == "sending" && panel->jobIds().size() == 2; }));
    EXPECT_EQ(label(panel, "droppedTitle"), QStringLiteral("正在傳送"));

    // A path dropped during the batch waits as the next one.
    call(w, "brisel_dropped_files", message({{"id", peerA_}, {"dropped_files", {(local_ / "later.txt").string()}}}));
    // There is no event to wait for when nothing should happen, so the test lets the queues run
    // for a moment and then checks that no third job was added to the batch.
    settleFor(50);
    EXPECT_EQ(panel->jobIds().size(), 2);
    EXPECT_EQ(panel->snapshot()["queued"], 1);
    EXPECT_EQ(label(panel, "droppedNotice"), QStringLiteral("另有 1 個項目待確認；本批完成後可繼續傳送。"));

    // Cancelling a batch of several cancels all of its jobs.
    QTest::mouseClick(button(panel, "droppedCancelSend"), Qt::LeftButton);
    // finished() says that the batch has ended, not that it went well. A cancelled batch is
    // finished as well, with "failed" as its phase and a line for each entry that did not arrive.
    ASSERT_TRUE(settleUntil([&] { return panel->finished(); }));
    const json failed = panel->snapshot();
    EXPECT_EQ(failed["phase"], "failed");
    EXPECT_EQ(failed["failed"], json({"one.bin：已取消", "two.bin：已取消"}));
    EXPECT_EQ(label(panel, "droppedTitle"), QStringLiteral("傳送未完成"));
    // With a failed batch there is something left to read, so no countdown is made that could
    // close the tab.
    EXPECT_EQ(panel->countdown(), nullptr);
    QPushButton *next = button(panel, "droppedNextBatch");
    ASSERT_TRUE(next->isVisible());
    EXPECT_EQ(next->text(), QStringLiteral("確認下一批 1 個項目"));
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return panel->entries().size() == 1; }));
    // The cancelled paths are gone from the list and the queued one has taken their place. It is
    // staged again, not sent, so the user still confirms it.
    EXPECT_EQ(p->droppedFiles(), QStringList{q(local_ / "later.txt")});
    EXPECT_EQ(panel->snapshot()["phase"], "staging");

    // A batch of one entry is cancelled alone, here through the dock's command.
    addPeer(peerB_, {{"transfer_rate", 1 << 20}});
    // The other peer gets a tab of its own, so the path still staged for the first peer plays no
    // part here.
    DroppedFilesPanel *single = stage(b(), {(local_ / "one.bin").string()});
    ASSERT_TRUE(single);
    QTest::mouseClick(button(single, "droppedSend"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return single->snapshot()["phase"] == "sending"; }));
    single->command(QStringLiteral("cancel"));
    ASSERT_TRUE(settleUntil([&] { return single->finished(); }));
    EXPECT_EQ(single->snapshot()["failed"], json({"one.bin：已取消"}));
}

// The desktop path comes from the peer and is checked before use: a POSIX or a Windows absolute
// path becomes the target, while a relative path or a value that is not a string gives none.
TEST_F(DroppedPanelTest, TheDesktopTargetNeedsAnAbsolutePathFromThePeer) {
    const struct {
        json desktop;
        bool target;
    } cases[] = {{"/home/sim/Desktop", true}, {"Desktop", false}, {5, false}, {"C:\\Users\\sim\\Desktop", true}};
    putFile(local_ / "t.txt", "t");
    int n = 0;
    for (const auto &c : cases) {
        // Each case gets a peer of its own, "-d1" to "-d4" after the base id, so that a tab opened
        // for one case cannot serve the next with the earlier desktop value.
        const std::string peer = peerA_ + "-d" + std::to_string(++n);
        addPeer(peer, {{"platform_additions", {{"brisel_desktop", c.desktop}}}});
        DroppedFilesPanel *panel = stage(QString::fromStdString(peer), {(local_ / "t.txt").string()});
        ASSERT_TRUE(panel) << c.desktop.dump();
        const json snap = panel->snapshot();
        // The file itself is staged without trouble in all four cases; the missing destination
        // alone is what keeps the send disabled.
        EXPECT_EQ(snap["canSend"], c.target) << c.desktop.dump();
        EXPECT_EQ(snap["location"].is_null(), !c.target) << c.desktop.dump();
        EXPECT_EQ(button(panel, "droppedSend")->isEnabled(), c.target);
        EXPECT_EQ(label(panel, "droppedLocationSubtitle"),
                  c.target ? QString()
                           : QStringLiteral("無法取得 Host 桌面位置。請更新 Host，或按「變更位置」指定資料夾。"));
    }
}

// Goes from the desktop to a chosen folder, back, and to the folder again, then sends, so that the
// file's final place proves which target was in force.
TEST_F(DroppedPanelTest, AChosenFolderIsTheTargetUntilTheDesktopIsChosenAgain) {
    putFile(local_ / "c.txt", "chosen");
    fs::create_directories(home(peerA_) / "Chosen");
    int w = 0;
    DroppedFilesPanel *panel = stage(a(), {(local_ / "c.txt").string()}, &w);
    ASSERT_TRUE(panel);
    FileManagerPage *p = page(w, a());
    QTest::mouseClick(button(panel, "droppedChangeLocation"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return p->folderPicker() && p->folderPicker()->isVisible(); }));
    // The picker answers with the folder the remote pane shows, so the listing has to be complete
    // before the "use" button is clicked.
    ASSERT_TRUE(awaitValue(p->ffi().fileModel().remoteController.openDirectory(QStringLiteral("/home/sim/Chosen"))));
    QTest::mouseClick(p->folderPicker()->findChild<QPushButton *>(QStringLiteral("pickerUse")), Qt::LeftButton);
    ASSERT_TRUE(
        settleUntil([&] { return panel->target() == std::optional<QString>(QStringLiteral("/home/sim/Chosen")); }));
    EXPECT_EQ(panel->snapshot()["location"], "指定資料夾");
    QPushButton *desktop = button(panel, "droppedUseDesktop");
    ASSERT_TRUE(desktop->isVisible());
    QTest::mouseClick(desktop, Qt::LeftButton);
    // Going back to the desktop takes effect within the click, so no wait is needed, unlike the
    // picker's answer, which arrives later.
    EXPECT_EQ(panel->snapshot()["location"], "Host 桌面（預設）");
    QTest::mouseClick(button(panel, "droppedChangeLocation"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return p->folderPicker() && p->folderPicker()->isVisible(); }));
    // No folder is opened this time: the remote pane still shows Chosen from the first visit, and
    // accepting the picker as it stands selects it again.
    QTest::mouseClick(p->folderPicker()->findChild<QPushButton *>(QStringLiteral("pickerUse")), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return panel->snapshot()["location"] == "指定資料夾"; }));
    QTest::mouseClick(button(panel, "droppedSend"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return panel->finished(); }));
    EXPECT_EQ(fileBytes(home(peerA_) / "Chosen" / "c.txt"), "chosen");
}

// The file is removed after staging has accepted it, so the error has to come from a second look
// at the paths when the send begins.
TEST_F(DroppedPanelTest, FilesThatWentMissingShowThePanelsErrorAndSendNothing) {
    putFile(local_ / "gone.txt", "soon gone");
    int w = 0;
    DroppedFilesPanel *panel = stage(a(), {(local_ / "gone.txt").string()}, &w);
    ASSERT_TRUE(panel);
    fs::remove(local_ / "gone.txt");
    QTest::mouseClick(button(panel, "droppedSend"), Qt::LeftButton);
    // Waiting for the end of sending as well as for the error makes sure that no job can still be
    // on its way when the job lists are checked.
    ASSERT_TRUE(settleUntil([&] { return panel->error().has_value() && !panel->sending(); }));
    EXPECT_EQ(*panel->error(), QStringLiteral("檔案不存在或不支援此捷徑，請拖入原始檔案。"));
    EXPECT_EQ(label(panel, "droppedError"), *panel->error());
    EXPECT_TRUE(panel->jobIds().isEmpty());
    EXPECT_TRUE(page(w, a())->ffi().fileModel().jobController.jobTable.empty());

    // Paths that cannot be read at all show the reading error.
    call(w, "brisel_dropped_files", message({{"id", peerA_}, {"dropped_files", {"relative/path"}}}));
    // The error of the first part may still be set at this point, so the wait compares the text;
    // has_value() could be true before the new paths were read.
    ASSERT_TRUE(settleUntil([&] {
        return panel->error() == std::optional<QString>(QStringLiteral("無法讀取檔案，請確認檔案仍存在且可讀取。"));
    }));
    // "取消" empties the paths: the tab shows its panes again.
    QTest::mouseClick(button(panel, "droppedCancel"), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return page(w, a())->droppedFilesPanel() == nullptr; }));
    EXPECT_TRUE(page(w, a())->paneRow()->isVisible());
}

// Builds the panel directly instead of through a tab, in order to pass in a clock, a dock link and
// a close callback that merely counts.
TEST_F(DroppedPanelTest, TheCountdownClosesAfterFiveSecondsUnlessDockedOrKeptOpen) {
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    for (bool docked : {false, true}) {
        // Time for the countdown passes only through advance(), so five seconds cost the test
        // nothing and cannot run out early on a slow machine.
        auto clock = std::make_shared<FakeClock>();
        // A name of its own each time: the same name would ask before overwriting.
        const fs::path file = local_ / (docked ? "docked.txt" : "window.txt");
        putFile(file, "k");
        // The paths and the counter are declared ahead of the panel, so they are destroyed after
        // it; the close callback holds a reference to the counter.
        Rx<QStringList> paths{QStringList{q(file)}};
        int closed = 0;
        auto link = std::make_shared<TransferDockLink>(docked);
        auto *child = new QWidget;
        DroppedFilesPanel panel(
            p->ffi(), paths, {}, child, [&] { ++closed; }, link, clock);
        panel.show();
        ASSERT_TRUE(settleUntil([&] { return !panel.entries().isEmpty(); }));
        EXPECT_TRUE(bool(link->snapshot));
        QTest::mouseClick(button(&panel, "droppedSend"), Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return panel.finished() && panel.countdown(); }));
        // A docked panel has a countdown object too, but an idle one, and its button offers to
        // close the window instead of closing at once.
        EXPECT_EQ(panel.countdown()->active(), !docked);
        EXPECT_EQ(panel.countdown()->closeButton()->text(),
                  docked ? QStringLiteral("關閉視窗") : QStringLiteral("立即關閉"));
        // 4000 ms is still short of the limit, and 1000 more reach 5000 exactly. In a window that
        // closes once; in the dock the same five seconds change nothing.
        clock->advance(4000);
        EXPECT_EQ(closed, 0);
        clock->advance(1000);
        EXPECT_EQ(closed, docked ? 0 : 1);
        // "進階檔案管理" shows the ordinary body and keeps the panel open.
        QTest::mouseClick(button(&panel, "droppedAdvancedButton"), Qt::LeftButton);
        // The callback only raised the counter, so the panel is still alive after the countdown
        // ran out and can be switched to its ordinary body and back.
        EXPECT_TRUE(panel.advanced());
        EXPECT_TRUE(child->isVisible());
        QTest::mouseClick(button(&panel, "droppedBack"), Qt::LeftButton);
        EXPECT_FALSE(child->isVisible());
    }
}
