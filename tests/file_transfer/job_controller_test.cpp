// The job list: rows made, found by id and changed by the core's job events
// (fed as the dispatcher hands them over), conflict batches, the result
// listener's time-out on a hand-driven clock, and a stored job resumed.
#include "support/file_transfer_support.h"

#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "models/file_model.h"
#include "models/job_controller.h"
#include "models/model.h"
#include "models/window_notices.h"
#include "platform/async_util.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QWidget>

#include <csignal>

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::json;

namespace {

EventMap evt(json j) { return EventMap(j); }

Entry fileEntry(const QString &path, qint64 size = 100) {
    Entry e;
    e.path = path;
    e.name = path.section('/', -1);
    e.size = size;
    return e;
}

class JobControllerTest : public LonelySessionTest {
protected:
    void SetUp() override {
        LonelySessionTest::SetUp();
        jobs_ = std::make_unique<JobController>(
            *impl_, ids_, sessionIdFn(), [] { return (WindowNotices *)nullptr; }, clock_);
    }
    void TearDown() override {
        jobs_.reset();
        LonelySessionTest::TearDown();
    }
    JobProgress &row(int id) { return *jobs_->jobTable.find(id); }

    JobID ids_;
    std::unique_ptr<JobController> jobs_;
};

} // namespace

TEST_F(JobControllerTest, TransferRowsFollowProgressDoneAndErrors) {
    const int a = jobs_->addTransferJob(fileEntry("/l/a.bin", 1000), false);
    const int b = jobs_->addTransferJob(fileEntry("/l/b.bin", 50), true);
    EXPECT_EQ(jobs_->getJob(b), 1);
    EXPECT_EQ(jobs_->getJob(12345), -1);
    EXPECT_EQ(row(a).state, JobState::inProgress);
    EXPECT_EQ(row(a).jobName, "a.bin");

    clock_->advance(40);
    jobs_->tryUpdateJobProgress(
        evt({{"id", std::to_string(a)}, {"file_num", "0"}, {"speed", "12.5"}, {"finished_size", "420"}}));
    EXPECT_EQ(row(a).finishedSize, 420);
    EXPECT_EQ(row(a).speed, 12.5);
    EXPECT_EQ(row(a).speedSampledAt, 40);
    EXPECT_EQ(row(a).percentText(), "42%");
    // A broken event stops where it breaks and is logged.
    LogCapture log;
    jobs_->tryUpdateJobProgress(evt({{"id", std::to_string(a)}, {"file_num", "2"}, {"speed", "x"}}));
    EXPECT_EQ(row(a).fileNum, 2);
    EXPECT_EQ(row(a).finishedSize, 420);
    EXPECT_TRUE(log.contains("Failed to tryUpdateJobProgress, evt: "));
    jobs_->clearTransferSpeeds();
    EXPECT_FALSE(row(a).speedSampledAt);

    EXPECT_TRUE(awaitValue(jobs_->jobDone(evt({{"id", std::to_string(a)}, {"file_num", "0"}, {"speed", "3"}}))));
    EXPECT_EQ(row(a).state, JobState::done);
    // A file counts as one file from the start.
    EXPECT_EQ(row(a).getStatus([](const QString &s) { return s; }), "Finished, 1/1 files, 1000.00 B");

    // "skipped" ends the row done at 100 %; a job error without "file_num" text is dropped.
    jobs_->jobError(evt({{"id", std::to_string(b)}, {"err", "skipped"}, {"file_num", "0"}}));
    EXPECT_EQ(row(b).state, JobState::done);
    EXPECT_EQ(row(b).display([](const QString &s) { return s; }), "Skipped");
    EXPECT_EQ(row(b).percentText(), "100%");
    const int c = jobs_->addTransferJob(fileEntry("/l/c.bin"), false);
    EXPECT_THROW(jobs_->jobError(evt({{"id", std::to_string(c)}, {"err", "disk full"}})), EventFieldError);
    jobs_->jobError(evt({{"id", "not a number"}, {"err", "x"}, {"file_num", "0"}}));
    EXPECT_TRUE(log.contains("Ignore job error with invalid id: "));

    // A row the user cancelled stays cancelled.
    jobs_->registerTransferConflictBatch({c});
    awaitDone(jobs_->cancelTransferConflictBatch(c));
    EXPECT_EQ(row(c).err, "cancel");
    jobs_->jobError(evt({{"id", std::to_string(c)}, {"err", "late"}, {"file_num", "0"}}));
    EXPECT_EQ(row(c).state, JobState::done);
    EXPECT_EQ(row(c).err, "cancel");
}

TEST_F(JobControllerTest, AChangeTheCoreNeverAnsweredEndsWithTheSession) {
    std::optional<std::optional<QString>> answer;
    auto waiter = [](JobController &jobs, std::optional<std::optional<QString>> &out) -> QCoro::Task<void> {
        out = co_await jobs.changeAnswer(7);
    };
    runDetached(waiter(*jobs_, answer), QStringLiteral("rename: "));
    spin();
    EXPECT_FALSE(answer) << "no answer before the session goes";
    jobs_.reset();
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<QString>(QStringLiteral("The connection closed")));
}

TEST_F(JobControllerTest, FolderDeletionEndsAtItsLastEntryAndShowsCancelWhenCancelled) {
    const int dir = jobs_->addDeleteDirJob(fileEntry("/l/tree"), true, 4);
    EXPECT_EQ(row(dir).state, JobState::none);
    EXPECT_FALSE(awaitValue(jobs_->jobDone(evt({{"id", std::to_string(dir)}, {"file_num", "1"}}))));
    row(dir).fileNum = 5;
    // A late event (file 3 while at 5) changes nothing but asks for a reload.
    EXPECT_TRUE(awaitValue(jobs_->jobDone(evt({{"id", std::to_string(dir)}, {"file_num", "3"}}))));
    EXPECT_EQ(row(dir).fileNum, 5);
    EXPECT_EQ(row(dir).state, JobState::none);
    row(dir).fileNum = 0;
    EXPECT_TRUE(awaitValue(jobs_->jobDone(evt({{"id", std::to_string(dir)}, {"file_num", "3"}}))));
    EXPECT_EQ(row(dir).state, JobState::done);

    // A cancelled folder deletion reads "Cancel", not "Finished".
    const int other = jobs_->addDeleteDirJob(fileEntry("/l/other"), true, 3);
    jobs_->updateJobStatus(other, 1);
    EXPECT_EQ(row(other).state, JobState::error);
    EXPECT_EQ(row(other).err, "cancel");
    jobs_->updateJobStatus(other, std::nullopt, JobState::done);
    EXPECT_EQ(row(other).display([](const QString &s) { return s; }), "Cancel");
}

TEST_F(JobControllerTest, TheResultListenerWaitsForOneResultAndTimesOut) {
    const int file = jobs_->addDeleteFileJob(fileEntry("/l/x"), false);
    auto first = jobs_->jobResultListener.start();
    auto second = await(jobs_->jobResultListener.start(), 100);
    EXPECT_EQ(errorText(second.error), "Already start listen");
    awaitValue(jobs_->jobDone(evt({{"id", std::to_string(file)}, {"file_num", "0"}})));
    auto got = await(std::move(first));
    ASSERT_TRUE(got.value);
    EXPECT_EQ((*got.value)["id"], std::to_string(file));
    EXPECT_EQ(row(file).state, JobState::done);

    auto late = jobs_->jobResultListener.start();
    clock_->advance(4999);
    EXPECT_TRUE(jobs_->jobResultListener.waiting());
    clock_->advance(1);
    auto timedOut = await(std::move(late));
    EXPECT_EQ(errorText(timedOut.error), "Time out");
}

TEST_F(JobControllerTest, ConflictBatchesRememberOneAnswerUntilTheirLastJobEnds) {
    jobs_->registerTransferConflictBatch({});
    EXPECT_FALSE(jobs_->transferConflictBatchId(1));
    const int a = jobs_->addTransferJob(fileEntry("/l/a"), false), b = jobs_->addTransferJob(fileEntry("/l/b"), false);
    const int single = jobs_->addTransferJob(fileEntry("/l/s"), false);
    jobs_->registerTransferConflictBatch({a, b});
    jobs_->registerTransferConflictBatch({single});
    EXPECT_EQ(jobs_->transferConflictBatchId(a), jobs_->transferConflictBatchId(b));
    EXPECT_NE(jobs_->transferConflictBatchId(a), jobs_->transferConflictBatchId(single));
    jobs_->rememberTransferConflictBatch(a, true);
    EXPECT_EQ(jobs_->transferConflictRememberOverrideConfirm(jobs_->transferConflictBatchId(b)), true);
    EXPECT_FALSE(jobs_->transferConflictRememberOverrideConfirm(jobs_->transferConflictBatchId(single)));
    awaitValue(jobs_->jobDone(evt({{"id", std::to_string(a)}, {"file_num", "0"}})));
    EXPECT_TRUE(jobs_->rememberedBatchId());
    awaitValue(jobs_->jobDone(evt({{"id", std::to_string(b)}, {"file_num", "0"}})));
    EXPECT_FALSE(jobs_->rememberedBatchId());
    EXPECT_FALSE(jobs_->hasTransferConflictJob(b));

    // Cancelling a batch marks every unfinished row and asks the core once per job.
    const int c = jobs_->addTransferJob(fileEntry("/l/c"), false), d = jobs_->addTransferJob(fileEntry("/l/d"), false);
    jobs_->registerTransferConflictBatch({c, d});
    velmora_sim_clear_operation_log();
    awaitDone(jobs_->cancelTransferConflictBatch(d));
    EXPECT_EQ(row(c).err, "cancel");
    EXPECT_EQ(row(d).state, JobState::done);
    EXPECT_EQ(loggedCalls("session_cancel_job").size(), 2u);
    EXPECT_FALSE(jobs_->hasTransferConflictJob(c));
}

TEST_F(JobControllerTest, FolderTotalsAndStoredJobs) {
    const int dir = jobs_->addTransferJob(fileEntry("/l/dir", 0), false);
    jobs_->updateFolderFiles(evt({{"info", json{{"id", dir}, {"num_entries", 3}, {"total_size", 1048576.0}}.dump()}}));
    EXPECT_EQ(row(dir).fileCount, 3);
    EXPECT_EQ(row(dir).totalSize, 1048576);
    EXPECT_THROW(jobs_->updateFolderFiles(evt({{"info", R"({"id":1,"num_entries":"3","total_size":1})"}})),
                 EventFieldError);

    // Without auto start a stored job waits as a paused row under a new id.
    velmora_sim_clear_operation_log();
    const json value{{"remote", "C:\\Users\\sim\\big.bin"},
                     {"to", "/l/big.bin"},
                     {"show_hidden", false},
                     {"file_num", 2},
                     {"is_remote", true},
                     {"auto_start", true}};
    awaitDone(jobs_->loadLastJob(evt({{"value", value.dump()}})));
    const JobProgress &paused = jobs_->jobTable.at(jobs_->jobTable.size() - 1);
    EXPECT_EQ(paused.state, JobState::paused);
    EXPECT_EQ(paused.path, "C:\\Users\\sim\\big.bin");
    EXPECT_EQ(paused.fileNum, 2);
    EXPECT_TRUE(jobs_->hasTransferConflictJob(paused.id));
    ASSERT_EQ(loggedCalls("session_add_job").size(), 1u);
    EXPECT_EQ(loggedCalls("session_add_job")[0]["to"], "/l/big.bin");
    EXPECT_TRUE(loggedCalls("session_resume_job").empty());
    // With an id it starts at once and adds no row.
    const auto rows = jobs_->jobTable.size();
    json withId = value;
    withId["id"] = 77;
    awaitDone(jobs_->loadLastJob(evt({{"value", withId.dump()}})));
    EXPECT_EQ(jobs_->jobTable.size(), rows);
    ASSERT_EQ(loggedCalls("session_resume_job").size(), 1u);
    EXPECT_EQ(loggedCalls("session_resume_job")[0]["actId"], 77);
    // A job still on its card, stopped by a lost connection, is offered there
    // under its own id, with what stopped it; Resume continues that id.
    const int cut = jobs_->addTransferJob(fileEntry("/l/cut.bin", 1024), false);
    jobs_->jobError(evt({{"id", std::to_string(cut)}, {"err", "Connection reset by peer"}, {"file_num", "0"}}));
    const auto shown = jobs_->jobTable.size();
    json offer = value;
    offer["id"] = cut;
    offer["auto_start"] = false;
    awaitDone(jobs_->loadLastJob(evt({{"value", offer.dump()}})));
    EXPECT_EQ(jobs_->jobTable.size(), shown);
    EXPECT_EQ(row(cut).state, JobState::paused);
    EXPECT_EQ(row(cut).getStatus([](const QString &s) { return s; }), "Connection reset by peer, 1/1 files, 1.00 KB");
    EXPECT_EQ(loggedCalls("session_add_job").back()["actId"], cut);
    jobs_->resumeJob(cut);
    ASSERT_TRUE(runUntil([] { return loggedCalls("session_resume_job").size() == 2; }));
    EXPECT_EQ(loggedCalls("session_resume_job").back()["actId"], cut);
    json broken = value;
    broken.erase("to");
    auto dropped = await(jobs_->loadLastJob(evt({{"value", broken.dump()}})));
    EXPECT_TRUE(dropped.error);

    // Resuming an id without a row only logs.
    LogCapture log;
    jobs_->resumeJob(999999);
    EXPECT_TRUE(log.contains("jobId 999999 is not exists"));
}

// The one-way tip is a message box, at most one every 3 s and none in the
// first 3 s of the job list.
TEST_F(FileTransferTest, OneWayTransferTipsShowAtMostOneBoxEveryThreeSeconds) {
    QWidget window;
    window.resize(800, 560);
    window.show();
    int shown = 0;
    OverlayDialogManager manager(UiServices::fromCore(*impl_, QStringLiteral("en")), [&] { ++shown; });
    manager.setOverlayState(std::make_shared<OverlayKeyState>(&window));
    DialogNotices notices(manager);
    auto clock = std::make_shared<FakeClock>();
    JobID ids;
    JobController jobs(
        *impl_, ids, [] { return QUuid::createUuid(); }, [&] { return &notices; }, clock);
    const EventMap tip = evt({{"id", "5"}, {"err", "one-way-file-transfer-tip"}, {"file_num", "0"}});
    const std::vector<std::pair<int, int>> steps{{0, 0}, {3001, 1}, {1000, 1}, {2500, 2}};
    for (const auto &[advance, boxes] : steps) {
        clock->advance(advance);
        jobs.jobError(tip);
        spin(10);
        EXPECT_EQ(shown, boxes) << "after " << advance << " ms";
    }
    manager.dismissAll();
    spin(10);
}

// A whole folder selected makes that many rows; each is found by its id.
TEST_F(JobControllerTest, ManyRowsAreFoundByTheirId) {
    for (int i = 0; i < 5; ++i) velmora_sim_script_reply("main_get_common_sync", R"(["x", false])");
    std::vector<int> made;
    for (int i = 0; i < 20000; ++i)
        made.push_back(jobs_->addTransferJob(fileEntry("/l/f" + QString::number(i)), false));
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(jobs_->getJob(made[size_t(i)]), i);
    jobs_->jobTable.removeAt(0);
    EXPECT_EQ(jobs_->getJob(made[1]), 0);
    EXPECT_EQ(jobs_->getJob(made[0]), -1);
}

// ---- a transfer interrupted by a killed process, resumed by the next one ----

namespace {
const char *kChildEnv = "VELMORA_TEST_UPLOAD_CHILD";

// Runs the child case with a transfer (peer, from, to, is_remote), lets it
// get under way and kills the child.
::testing::AssertionResult killChildMidTransfer(json job, const fs::path &marker) {
    job["home"] = testHome().string();
    job["marker"] = marker.string();
    ChildProcess child(QCoreApplication::applicationFilePath().toStdString(),
                       {"--gtest_filter=FileTransferTest.ChildUploadsUntilKilled"}, {{kChildEnv, job.dump()}});
    if (!child.started()) return ::testing::AssertionFailure() << "the child did not start";
    if (!runUntil([&] { return fs::exists(marker); }, 20000))
        return ::testing::AssertionFailure() << "the child's transfer did not get under way";
    runFor(300);
    child.kill(SIGKILL);
    if (!child.waitForFinished(5000)) return ::testing::AssertionFailure() << "the child did not end";
    return ::testing::AssertionSuccess();
}
} // namespace

// Runs only as the child the next case starts: begins a slow upload and
// waits to be killed.
TEST_F(FileTransferTest, ChildUploadsUntilKilled) {
    const QByteArray args = qgetenv(kChildEnv);
    if (args.isEmpty()) GTEST_SKIP() << "only run as the child of the resume case";
    const json a = json::parse(args.toStdString());
    qputenv("VELMORA_HOME", QByteArray::fromStdString(a["home"].get<std::string>()));
    velmora_sim_restart_core();
    auto &s = connect(a["peer"].get<std::string>());
    awaitDone(impl_->sessionSendFiles(s.sid(), 1, QString::fromStdString(a["from"].get<std::string>()),
                                      QString::fromStdString(a["to"].get<std::string>()), 0, false,
                                      a.value("is_remote", false), false));
    ASSERT_TRUE(s.waitFor("job_progress"));
    std::ofstream(a["marker"].get<std::string>()) << "started";
    runFor(60000);
}

TEST_F(FileTransferTest, AnUploadKilledHalfWayIsOfferedAtTheNextConnectionAndResumedToEqualBytes) {
    if (qEnvironmentVariableIsSet(kChildEnv)) GTEST_SKIP();
    const std::string peer = addPeer("Windows", {{"transfer_rate", 4 << 20}});
    {
        auto &first = connect(peer);
        first.close();
    } // the peer's disk is made
    const fs::path big = local_ / "big.bin";
    writeBytes(big, randomBytes(6 << 20, 9));
    const fs::path marker = base_ / "marker";
    const fs::path target = home(peer) / "Desktop" / "big.bin";

    ASSERT_TRUE(killChildMidTransfer(
        {{"peer", peer}, {"from", big.string()}, {"to", "C:\\Users\\sim\\Desktop\\big.bin"}}, marker));
    EXPECT_FALSE(fs::exists(target)); // only the hidden part
    const fs::path part = target.parent_path() / ".big.bin.velmora-part";
    ASSERT_TRUE(fs::exists(part));
    const auto partial = qint64(fs::file_size(part));
    EXPECT_GT(partial, 0);

    // The next connection, through a real bundle: offered once, added as a paused row, resumed.
    ComposedAppInstance app;
    app.desktopType = DesktopType::fileTransfer;
    await(app.platformFFI().init(QStringLiteral("file transfer")));
    auto bundle = std::make_unique<FFI>(app);
    velmora_sim_clear_operation_log();
    bundle->start({.id = QString::fromStdString(peer), .kind = ConnType::fileTransfer});
    JobController &jobs = bundle->fileModel().jobController;
    ASSERT_TRUE(runUntil([&] { return jobs.jobTable.size() == 1; }, 5000));
    const JobProgress offered = jobs.jobTable.at(0);
    EXPECT_EQ(offered.state, JobState::paused);
    EXPECT_EQ(offered.path, QString::fromStdString(big.string()));
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("session_add_job").empty(); }));
    qint64 firstReport = -1;
    QObject::connect(&jobs.jobTable, &JobTable::changed, &app, [&] {
        const JobProgress &r = jobs.jobTable.at(0);
        if (firstReport < 0 && r.fileNumReported && r.finishedSize > 0) firstReport = r.finishedSize;
    });
    jobs.resumeJob(offered.id);
    ASSERT_TRUE(runUntil([&] { return jobs.jobTable.at(0).state == JobState::done; }, 15000));
    EXPECT_EQ(readBytes(target), readBytes(big));
    EXPECT_FALSE(fs::exists(target.parent_path() / ".big.bin.velmora-part"));
    // Continued from the part, not started over.
    EXPECT_GE(firstReport, partial);
    await(bundle->close());
    bundle.reset();

    // Offered once only.
    auto &again = connect(peer);
    runFor(200);
    EXPECT_TRUE(again.events("load_last_job").empty());
}

// A job whose offer is not taken up leaves no part file behind: the part of
// an upload on the peer's disk or of a download on this computer goes when
// the offer is forgotten at the connection after the one it was made to, or
// when the offered job is cancelled. Other hidden files beside it stay.
TEST_F(FileTransferTest, APartFileGoesWithTheOfferOfItsJob) {
    if (qEnvironmentVariableIsSet(kChildEnv)) GTEST_SKIP();
    struct Case {
        bool download, cancel;
    };
    int n = 0;
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.download ? "download" : "upload") + (c.cancel ? ", cancelled" : ", not taken"));
        const std::string peer = addPeer("Windows", {{"transfer_rate", 4 << 20}});
        {
            auto &first = connect(peer);
            first.close();
        } // the peer's disk is made
        const std::string name = "big" + std::to_string(++n) + ".bin";
        const fs::path source = c.download ? home(peer) / "Documents" / name : local_ / "from" / name;
        const fs::path target = c.download ? local_ / "to" / name : home(peer) / "Desktop" / name;
        const std::string sourceText = c.download ? "C:\\Users\\sim\\Documents\\" + name : source.string();
        const std::string targetText = c.download ? target.string() : "C:\\Users\\sim\\Desktop\\" + name;
        writeBytes(source, randomBytes(6 << 20, 5));
        const fs::path part = target.parent_path() / ("." + name + ".velmora-part");
        const fs::path otherPart = target.parent_path() / ".other.bin.velmora-part";
        const fs::path hidden = target.parent_path() / ".keep";
        writeBytes(otherPart, "other");
        writeBytes(hidden, "keep");
        const fs::path marker = base_ / ("marker" + std::to_string(n));
        ASSERT_TRUE(killChildMidTransfer(
            {{"peer", peer}, {"from", sourceText}, {"to", targetText}, {"is_remote", c.download}}, marker));
        ASSERT_TRUE(fs::exists(part));

        auto &offered = connect(peer);
        ASSERT_TRUE(offered.waitFor("load_last_job"));
        if (c.cancel) {
            const int id = nextId();
            awaitDone(impl_->sessionAddJob(offered.sid(), id, QString::fromStdString(sourceText),
                                           QString::fromStdString(targetText), 0, false, c.download));
            awaitDone(impl_->sessionCancelJob(offered.sid(), id));
            EXPECT_TRUE(runUntil([&] { return !fs::exists(part); }, 3000));
        } else {
            EXPECT_TRUE(fs::exists(part)); // still there to resume while the offer stands
        }
        offered.close();

        auto &next = connect(peer);
        EXPECT_TRUE(runUntil([&] { return !fs::exists(part); }, 3000));
        runFor(100);
        EXPECT_TRUE(next.events("load_last_job").empty());
        next.close();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(readBytes(otherPart), "other");
        EXPECT_EQ(readBytes(hidden), "keep");
    }
}
