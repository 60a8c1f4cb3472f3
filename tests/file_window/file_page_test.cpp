// The file manager page of one tab against the stand-in's simulated peer:
// the job cards with their support code, Delete and Resume, files dragged
// from the desktop onto the panes, and the remote-folder picker.
#include "file_window_fixture.h"

#include "desktop/file_transfer/file_manager_view.h"
#include "desktop/widgets/orvo_support_code.h"
#include "support/fake_clock.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrl>

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::ordered_json;

namespace {

// A drop of local files from the desktop, delivered as the platform does.
void dropFiles(QWidget *target, const QStringList &paths) {
    // The mime data lives on the stack and the events merely point to it. That works because
    // sendEvent returns only after the event has been handled.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    // Both events use the target's centre. The enter has to come first, since Qt passes a drop on
    // to the widget that accepted the enter before it.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

// Clicks a card's button where the delegate paints it.
void clickCard(JobListView *view, int row, JobCardDelegate::Button button) {
    // Resume and remove are painted, not widgets, so there is no button to look up. The click
    // point comes from the delegate's own layout for this item, and goes to the viewport because
    // visualRect answers in its coordinates. The row must exist and be in sight.
    const QRect item = view->visualRect(view->model()->index(row, 0));
    const auto *model = qobject_cast<JobListModel *>(view->model());
    const JobCardDelegate::Layout at = JobCardDelegate::layoutOf(item, *model->job(row));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      (button == JobCardDelegate::Button::resume ? at.resume : at.remove).center());
}

// Makes a job for the table without any transfer behind it, 40 of 100 bytes done. The id goes into
// the path, so no two rows look alike, and the path is long enough to need shortening on a narrow
// card.
JobProgress row(int id, JobType type, JobState state, const char *err = "") {
    JobProgress j;
    j.id = id;
    j.type = type;
    j.state = state;
    j.err = QString::fromUtf8(err);
    j.path = QStringLiteral("/some/rather/long/folder/name/file-%1.txt").arg(id);
    j.totalSize = 100;
    j.finishedSize = 40;
    return j;
}

} // namespace

// Fills the job table by hand, so that states which are hard to reach by real transfers can be
// checked together, first through the delegate's rules and then in the list as shown.
TEST_F(FileWindowTest, CardsShowTheSupportCodeOnlyForRealErrorsAndResumeOnlyWhenPaused) {
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    // How many cards are in sight depends on the size of the window, and the button counts below
    // depend on that, so the size is fixed first.
    windows_->instance(w)->window().resize(1400, 700);
    JobTable &table = p->ffi().fileModel().jobController.jobTable;
    // The same error text gives a support code for a transfer and none for a delete. "cancel" and
    // "skipped" are also stored as errors, yet they come from a choice and not from a failure.
    // Resume depends on the paused state, for a delete as much as for a transfer.
    const struct {
        JobType type;
        JobState state;
        const char *err;
        bool support, resume;
    } cases[] = {
        {JobType::transfer, JobState::error, "Permission denied", true, false},
        {JobType::transfer, JobState::error, "cancel", false, false},
        {JobType::transfer, JobState::error, "skipped", false, false},
        {JobType::transfer, JobState::done, "", false, false},
        {JobType::transfer, JobState::paused, "", false, true},
        {JobType::transfer, JobState::inProgress, "", false, false},
        {JobType::deleteFile, JobState::error, "Permission denied", false, false},
        {JobType::deleteDir, JobState::paused, "", false, true},
    };
    // Raised before use, so the rows get the ids 901 to 908, and a failed expectation prints the
    // id that tells which case it was.
    int id = 900;
    for (const auto &c : cases) {
        const JobProgress j = row(++id, c.type, c.state, c.err);
        EXPECT_EQ(JobCardDelegate::showsSupportCode(j), c.support) << id;
        EXPECT_EQ(JobCardDelegate::shows(j, JobCardDelegate::Button::resume), c.resume) << id;
        EXPECT_TRUE(JobCardDelegate::shows(j, JobCardDelegate::Button::remove));
        table.append(j);
    }
    // The view hears of changes through notify(), not through append(), so many rows can be added
    // for the price of one update.
    table.notify();
    JobListView *view = p->jobList()->listView();
    settleFor(50);
    EXPECT_FALSE(p->jobList()->showsEmptyCard());
    EXPECT_EQ(view->model()->rowCount(), int(std::size(cases)));
    // The one real failure in sight carries the support code.
    const auto buttons = view->supportButtons();
    // Support buttons are real widgets laid over the cards, unlike the painted ones, so they can
    // be counted and placed. One of the eight rows qualifies, the first.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->code(), QStringLiteral("TRW-FILE"));
    const QRect first = view->visualRect(view->model()->index(0, 0));
    EXPECT_TRUE(first.contains(buttons.front()->geometry().center()));
    // The path keeps its end visible.
    const QString shortened =
        JobCardDelegate::elidedPath(QStringLiteral("/a/very/long/path/to/report.pdf"), view->fontMetrics(),
                                    view->fontMetrics().horizontalAdvance("xxxxxxxxxxxxxxxreport.pdf"));
    // The limit is measured in the view's own font, with room for "report.pdf" and fifteen more
    // letters, so the file name fits whole and the cut falls at the start.
    EXPECT_TRUE(shortened.startsWith(QStringLiteral("..."))) << shortened.toStdString();
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("report.pdf")));

    // A whole big folder makes as many rows; only the failed cards in sight carry a button.
    for (int i = 0; i < 20000; ++i) table.append(row(5000 + i, JobType::transfer, JobState::error, "Disk full"));
    table.notify();
    settleFor(50);
    EXPECT_EQ(view->model()->rowCount(), int(std::size(cases)) + 20000);
    // Division rounds down, and a scrolled list can show part of a card at each edge, hence the 2.
    // With a pitch of 100 and a height of 650 that is 6 + 2 = 8, the most that can be touched at
    // once.
    const int inSight = view->viewport()->height() / (JobCardDelegate::kCardHeight + JobCardDelegate::kGap) + 2;
    // The lower bound matters as much as the upper: a list that dropped its buttons altogether
    // would pass the second check alone.
    EXPECT_GE(view->supportButtons().size(), 1);
    EXPECT_LE(view->supportButtons().size(), inSight);
    view->scrollToBottom();
    settleFor(50);
    // After the jump to the end the buttons have to belong to the cards now in sight, still
    // without one for each of the 20000 failed rows.
    EXPECT_GE(view->supportButtons().size(), 1);
    EXPECT_LE(view->supportButtons().size(), inSight);
}

// The path and status lines tell the whole path half a second after the
// pointer stops on them (the style's own tooltips wait longer); the rest of
// the card tells nothing.
TEST_F(FileWindowTest, ACardTellsItsWholePathOverItsPathAndStatusAfterHalfASecond) {
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    auto clock = std::make_shared<FakeClock>();
    // A second list beside the page's own, fed by the same job table but with a clock the test
    // controls. It is narrow so that the path does not fit.
    JobListPanel panel(p->ffi(), nullptr, clock);
    panel.resize(320, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    JobTable &table = p->ffi().fileModel().jobController.jobTable;
    JobProgress job = row(77, JobType::transfer, JobState::inProgress);
    // The tags are part of the file name. A tooltip can read its text as markup, so they show
    // whether the path reaches the reader unchanged.
    job.path = QStringLiteral("/home/sim/a/folder/deep/enough/that/the/card/cuts/its/start/<b>report</b>.pdf");
    table.append(job);
    table.notify();
    settleFor(50);
    JobListView *view = panel.listView();
    const JobCardDelegate::Layout at = JobCardDelegate::layoutOf(view->visualRect(view->model()->index(0, 0)), job);
    // Without a path that is really cut on this card, a tooltip with the whole of it would prove
    // little.
    ASSERT_NE(JobCardDelegate::elidedPath(job.path, view->fontMetrics(), at.path.width()), job.path);
    const struct {
        QPoint point;
        QString tip;
    } cases[] = {
        {at.path.center(), job.path},
        {at.status.center(), job.path},
        {at.bar.center(), QString()},
        {at.remove.center(), QString()},
    };
    for (const auto &c : cases) {
        // hideText() takes the tip away after a short delay, so the test waits until it is gone; a
        // tip left from the case before would be taken for this one's.
        QToolTip::hideText();
        ASSERT_TRUE(runUntil([] { return !QToolTip::isVisible(); }));
        // Sent to the list itself: the session's window may lie over it on the screen.
        QMouseEvent move(QEvent::MouseMove, c.point, view->viewport()->mapToGlobal(c.point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        // The style's tooltip event shows nothing of its own.
        QHelpEvent help(QEvent::ToolTip, c.point, view->viewport()->mapToGlobal(c.point));
        // Sent while the half second is still running: if the list let the default handling act on
        // it, a tip would already be visible at 499 ms.
        QCoreApplication::sendEvent(view->viewport(), &help);
        // The two steps pin the limit from both sides: nothing at 499 ms, and the tip at 500. The
        // move sent for each case is what starts the wait again.
        clock->advance(499);
        EXPECT_FALSE(QToolTip::isVisible()) << c.point.y();
        clock->advance(1);
        // Reads the tip as the user would see it. An unescaped path would lose its <b> tags here
        // and no longer equal the job's path. No tip at all becomes an empty string, which is what
        // the last two cases expect.
        const QString shown =
            QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText() : QString();
        EXPECT_EQ(shown, c.tip) << c.point.y();
        // tooltipAt() answers at once, without the clock, and with the plain path instead of its
        // escaped form.
        EXPECT_EQ(view->tooltipAt(c.point), c.tip);
    }
    // The tooltip is shared by the whole application, so it is taken down before another test
    // looks at it.
    QToolTip::hideText();
}

// The empty list shows the transfer icon, drawn, not a character; a job
// added to a list scrolled to its top is scrolled into view.
TEST_F(FileWindowTest, TheEmptyListShowsTheTransferIconAndANewJobScrollsIntoView) {
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    JobListPanel panel(p->ffi(), nullptr, std::make_shared<FakeClock>());
    panel.resize(320, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Checked before any row is added, since the icon belongs to the card that stands in for an
    // empty list.
    ASSERT_TRUE(panel.showsEmptyCard());
    auto *icon = panel.findChild<QLabel *>(QStringLiteral("jobListEmptyIcon"));
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->text().isEmpty());
    ASSERT_FALSE(icon->pixmap().isNull());
    // The size is compared in device-independent pixels: on a screen with a ratio of 2 the pixmap
    // is 80 by 80 and still counts as 40 by 40.
    EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), QSize(40, 40));

    JobTable &table = p->ffi().fileModel().jobController.jobTable;
    for (int id = 1; id <= 12; ++id) table.append(row(id, JobType::transfer, JobState::inProgress));
    table.notify();
    settleFor(50);
    JobListView *view = panel.listView();
    // Adding the twelve rows may itself have scrolled the list, so it is put back to the top;
    // otherwise the new row could be in sight without having been scrolled to.
    view->verticalScrollBar()->setValue(0);
    table.append(row(99, JobType::transfer, JobState::inProgress));
    table.notify();
    settleFor(50);
    // The rows 0 to 11 are the first twelve jobs, so job 99 is at index 12. Its whole rectangle
    // has to lie in the viewport, not just an edge.
    const QRect last = view->visualRect(view->model()->index(12, 0));
    EXPECT_TRUE(view->viewport()->rect().contains(last)) << last.top() << " " << view->viewport()->height();

    // A job stopped by an error and then offered again drops its support code.
    JobProgress &newest = table.at(12);
    // The row is changed in place through the reference, which is kept no longer than the table
    // stays at thirteen rows. The list learns of the change from the notify() that follows.
    newest.state = JobState::error;
    newest.err = QStringLiteral("Connection reset by peer");
    table.notify();
    ASSERT_TRUE(runUntil([&] { return view->supportButtons().size() == 1; }));
    newest.state = JobState::paused;
    table.notify();
    EXPECT_TRUE(runUntil([&] { return view->supportButtons().isEmpty(); }));
}

TEST_F(FileWindowTest, DeleteRemovesTheRowThenCancelsInTheCoreAndAnInterruptedJobResumes) {
    // Eight seconds of transfer, one progress a second.
    addPeer(peerA_, {{"transfer_rate", 1 << 20}});
    putFile(local_ / "big.bin", std::string(8 << 20, 'b'));
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    windows_->instance(w)->window().resize(1400, 700);
    JobTable &table = p->ffi().fileModel().jobController.jobTable;

    dropFiles(p->remoteArea(), {q(local_ / "big.bin")});
    // Waiting for the first bytes makes sure the transfer is running in the core, so the click
    // cancels real work and not a row that has just been added.
    ASSERT_TRUE(settleUntil([&] { return table.size() == 1 && table.at(0).finishedSize > 0; }));
    // Kept now, because the row is gone after the click and the id is needed to match the logged
    // cancel.
    const int jobId = table.at(0).id;
    // Emptied before the click, so that the first cancel found in the log is the one this click
    // caused.
    velmora_sim_clear_operation_log();
    clickCard(p->jobList()->listView(), 0, JobCardDelegate::Button::remove);
    // Not waited for: the row leaves the table within the click itself, while the cancel reaches
    // the core afterwards and has to be waited for.
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(p->jobList()->showsEmptyCard());
    ASSERT_TRUE(settleUntil([] { return !loggedCalls("session_cancel_job").empty(); }));
    EXPECT_EQ(loggedCalls("session_cancel_job").front()["actId"], jobId);

    // A transfer cut off by the tab's close is offered again, paused, to the next tab.
    dropFiles(p->remoteArea(), {q(local_ / "big.bin")});
    ASSERT_TRUE(settleUntil([&] { return table.size() == 1 && table.at(0).finishedSize > 0; }));
    host(w)->controller().closeBy(a());
    // The old session has to end before the tab is opened again, or the new tab could meet it
    // still running instead of the job it left behind.
    ASSERT_TRUE(settleUntil([&] { return sessions(a()) == 0; }));
    ASSERT_EQ(open(a()), w);
    FileManagerPage *next = readyPage(w, a());
    ASSERT_TRUE(next);
    // The page and the table are fetched again, since the earlier ones belonged to the tab that
    // was closed.
    JobTable &offered = next->ffi().fileModel().jobController.jobTable;
    ASSERT_TRUE(settleUntil([&] { return offered.size() == 1 && offered.at(0).state == JobState::paused; }));
    velmora_sim_clear_operation_log();
    clickCard(next->jobList()->listView(), 0, JobCardDelegate::Button::resume);
    // As with Delete, the row changes within the click and the call to the core follows; its log
    // was cleared just before, so an entry there stems from this click.
    EXPECT_EQ(offered.at(0).state, JobState::inProgress);
    EXPECT_TRUE(settleUntil([] { return !loggedCalls("session_resume_job").empty(); }));
}

// Uses a folder with a nested file and an empty branch, a short file and a longer one, so that
// contents and structure are both checked at the far end.
TEST_F(FileWindowTest, FilesDroppedOnTheRemotePaneGoToItsFolderAndOnTheLocalPaneNowhere) {
    putFile(local_ / "pack" / "inner" / "deep.txt", "deep bytes");
    fs::create_directories(local_ / "pack" / "hollow" / "deeper");
    putFile(local_ / "a.txt", "alpha");
    putFile(local_ / "b.bin", std::string(3000, 'z'));
    fs::create_directories(home(peerA_) / "Inbox");
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    FileModel &files = p->ffi().fileModel();
    // A drop goes to the folder the remote pane shows, so the pane is moved to Inbox and the
    // listing awaited before anything is dropped.
    ASSERT_TRUE(awaitValue(files.remoteController.openDirectory(QStringLiteral("/home/sim/Inbox"))));

    dropFiles(p->localArea(), {q(local_ / "a.txt")});
    // A refused drop leaves no event to wait for, so the test gives a job time to appear and then
    // checks that none did.
    settleFor(100);
    EXPECT_TRUE(files.jobController.jobTable.empty());

    dropFiles(p->remoteArea(), {q(local_ / "pack"), q(local_ / "a.txt"), q(local_ / "b.bin")});
    JobTable &table = files.jobController.jobTable;
    // Checked without a wait, as the rows are added while the drop is handled. Three paths make
    // three rows: the folder is one job, however many files it holds.
    ASSERT_EQ(table.size(), 3);
    EXPECT_TRUE(files.jobController.hasTransferConflictJob(table.at(0).id));
    ASSERT_TRUE(settleUntil(
        [&] {
            // One unfinished row is enough to wait on. The deepest empty folder is part of the
            // condition because it carries no bytes that a row's progress could show.
            for (const auto &r : table.rows())
                if (r.state != JobState::done) return false;
            return fs::exists(home(peerA_) / "Inbox" / "pack" / "hollow" / "deeper");
        },
        10000));
    EXPECT_EQ(fileBytes(home(peerA_) / "Inbox" / "a.txt"), "alpha");
    EXPECT_EQ(fileBytes(home(peerA_) / "Inbox" / "b.bin"), std::string(3000, 'z'));
    EXPECT_EQ(fileBytes(home(peerA_) / "Inbox" / "pack" / "inner" / "deep.txt"), "deep bytes");
    EXPECT_TRUE(fs::is_directory(home(peerA_) / "Inbox" / "pack" / "hollow"));
    // Nothing lands next to the folder the local pane shows.
    EXPECT_FALSE(fs::exists(home(peerA_) / "Inbox" / "hollow"));

    // A dropped file whose length cannot be read ends the drop: nothing is sent.
    auto failed = await(p->handleDragDone({q(local_ / "a.txt"), q(local_ / "gone.txt")}, true));
    // The readable file comes first in the list and is still not sent: the failure of the second
    // one ends the drop before any row is added, so the table keeps its three.
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(table.size(), 3);
}

TEST_F(FileWindowTest, TheRemoteFolderPickerMovesTheRemotePaneAndAnswersItsFolder) {
    fs::create_directories(home(peerA_) / "Projects");
    const int w = open(a());
    FileManagerPage *p = readyPage(w, a());
    ASSERT_TRUE(p);
    // Both rounds stand in the same valid folder with the button enabled, so the differing answers
    // come from the button clicked and not from where the pane was.
    for (bool use : {true, false}) {
        // Two levels, because cancelling is an answer too: the outer one is empty until the picker
        // has closed, and the inner one is empty when it closed without a folder.
        std::optional<std::optional<QString>> answer;
        // The page and the result come in as parameters, which a coroutine copies into its own
        // frame; captures would live in the lambda object instead. The pointer to the result has
        // to stay valid until the picker answers, which the wait for the answer below sees to.
        auto watch = [](FileManagerPage *page, std::optional<std::optional<QString>> *out) -> QCoro::Task<void> {
            auto pick = page->chooseRemoteFolder();
            *out = co_await std::move(pick);
        };
        // Detached, because the picker answers only after a click that this same test still has to
        // make; awaiting it here would never end.
        runDetached(watch(p, &answer), QStringLiteral("picker: "));
        ASSERT_TRUE(settleUntil([&] { return p->folderPicker() && p->folderPicker()->isVisible(); }));
        QWidget *picker = p->folderPicker();
        EXPECT_NE(picker->findChild<FileManagerView *>(), nullptr);
        // Opened through the page's own remote controller, not through the picker: the two share
        // the folder, and so the picker's answer follows the pane.
        ASSERT_TRUE(
            awaitValue(p->ffi().fileModel().remoteController.openDirectory(QStringLiteral("/home/sim/Projects"))));
        auto *button =
            picker->findChild<QPushButton *>(use ? QStringLiteral("pickerUse") : QStringLiteral("pickerCancel"));
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return answer.has_value(); }));
        if (use) EXPECT_EQ(*answer, std::optional<QString>(QStringLiteral("/home/sim/Projects")));
        else EXPECT_EQ(*answer, std::nullopt);
    }
}
