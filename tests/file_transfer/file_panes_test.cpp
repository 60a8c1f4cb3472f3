// The two panes of a file-transfer session at model level, through a real
// session bundle against the stand-in's simulated peer: start folders,
// navigation, sends with their empty folders, overwrite questions, deletion
// and renaming answered in the session's dialogs, the stored folders of the
// next session, and names from the peer that must not reach a local path.
#include "support/file_bundle_fixture.h"

#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "desktop/session_notices.h"
#include "models/file_controller.h"
#include "models/file_dialog_event_loop.h"
#include "models/file_model.h"
#include "models/model.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::json;

namespace {

using FilePanesTest = FileBundleTest;

} // namespace

// ---- pure rules ----

TEST(FilePaneRules, NamesFromThePeerAndRemovalListingNames) {
    // A name counts as plain when it is one path component the peer could have given a file. The
    // check looks at the whole name, not its beginning: ".." is refused while "..a" and ".hidden"
    // pass. A forward slash is refused, but a backslash passes, as it is an ordinary character in
    // a name on systems other than Windows.
    const struct {
        const char *name;
        bool plain;
    } names[] = {{"a.txt", true}, {"", false},   {".", false},   {"..", false},
                 {"a/b", false},  {"..a", true}, {"a\\b", true}, {".hidden", true}};
    for (const auto &c : names) EXPECT_EQ(isPlainPeerName(QString::fromUtf8(c.name)), c.plain) << c.name;
    // The null character is joined on as a QChar because a C string literal in the table would end
    // there, and the rule would then be given the empty name already tested above.
    EXPECT_FALSE(isPlainPeerName(QString(QChar(u'\0')) + QStringLiteral("x")));

    // The second column chooses the path rules, and the third is the expected answer. The entry
    // "..\x" stands twice on purpose: with Windows rules it goes up a folder, without them it is a
    // single odd file name. In "sub/../../x" the walk goes one down and two up, so it ends one
    // above the start, although it begins inside. Dots within a component, as in "a..b", do not
    // climb.
    const struct {
        const char *name;
        bool windows, below;
    } rel[] = {{"sub/f.txt", false, true},    {"../f.txt", false, false},
               {"sub/../../x", false, false}, {"/etc/passwd", false, false},
               {"..\\x", true, false},        {"..\\x", false, true},
               {"C:\\x", true, false},        {"\\x", true, false},
               {"a..b/c", false, true},       {"", false, false}};
    for (const auto &c : rel) EXPECT_EQ(staysBelowFolder(QString::fromUtf8(c.name), c.windows), c.below) << c.name;
}

// The entries are compared as shared pointers, so the checks below tell which object is held and
// not just which path. That matters after a refresh, when the selection has to point at entries of
// the new listing.
TEST(FilePaneRules, SelectionKeepsOrderSkipsDrivesAndFollowsTheNewListingByPathAndKind) {
    // The name is what follows the last slash. "C:" has no slash, so the drive keeps its whole
    // path as its name. Kind 0 is used for folders, 4 for files and 3 for a drive.
    auto make = [](QString path, int type) {
        auto e = std::make_shared<Entry>();
        e->path = path;
        e->name = path.section('/', -1);
        e->entryType = type;
        return e;
    };
    SelectedItems sel(true);
    auto a = make("/d/a", 4), b = make("/d/b", 0), drive = make("C:", 3);
    sel.add(b);
    sel.add(a);
    sel.add(a);
    sel.add(drive);
    // Four calls leave two items: the second add of a is a duplicate and the drive is not taken.
    // Item 0 is b because it was added first, although its path sorts after that of a.
    ASSERT_EQ(sel.items().size(), 2);
    EXPECT_EQ(sel.items()[0], b);
    EXPECT_TRUE(sel.valid());
    // A drive on its own leaves a selection that is not valid, even though a valid one stood here
    // before. The earlier choice of b and a is replaced, not added to.
    sel.selectAll({drive});
    EXPECT_FALSE(sel.valid());

    sel.selectAll({a, b});
    // The new listing: a is now a folder, b is the same folder, c is new.
    auto a2 = make("/d/a", 0), b2 = make("/d/b", 0), c2 = make("/d/c", 4);
    // The match needs both path and kind. The selected a had kind 4 and the listing now has kind 0
    // at that path, so a drops out; b matches and is exchanged for b2; c2 was not selected before
    // and is not pulled in.
    sel.reconcile({c2, a2, b2});
    ASSERT_EQ(sel.items().size(), 1);
    EXPECT_EQ(sel.items()[0], b2);

    // One path listed twice with two kinds: each selected entry finds its own kind.
    auto xFolder = make("/d/x", 0), xFile = make("/d/x", 4), y = make("/d/y", 4);
    // These are fresh objects, so a match cannot come from pointer equality. The entry "/e/y"
    // shares its name with "/d/y" but not its path, so it must go. The result keeps the order of
    // the selection, y before x, although the new listing has x first.
    sel.selectAll({make("/d/y", 4), make("/d/x", 4), make("/e/y", 4)});
    sel.reconcile({xFolder, xFile, y});
    EXPECT_EQ(sel.items(), (QList<std::shared_ptr<Entry>>{y, xFile}));
}

// One question at a time, in order, also when the queue is started twice.
TEST(FilePaneRules, TheQueueRunsOnePassAndOneQuestionAtATime) {
    auto clock = std::make_shared<FakeClock>();
    // The counter goes up when a handler starts and down when it ends, and the peak is kept beside
    // it. Two handlers that overlap would push the peak to 2, even if they happened to finish in
    // the right order.
    struct Probe {
        int running = 0, most = 0;
        std::vector<int> order;
    };
    auto probe = std::make_shared<Probe>();
    struct Slow : BaseEvent<int, int> {
        Slow(int n, std::shared_ptr<FakeClock> c, std::shared_ptr<Probe> p)
            : BaseEvent(0, n), clock(std::move(c)), probe(std::move(p)) {}
        std::shared_ptr<FakeClock> clock;
        std::shared_ptr<Probe> probe;
        Callback findCallback(int) const override {
            // The callback takes its own shared pointers instead of the event, so the clock and
            // the probe do not depend on the event staying alive. Since the callback is a
            // coroutine, its captures live in the callback object and its argument is a reference.
            // Both are used after the wait, so the loop has to keep them until the task has ended.
            auto c = clock;
            auto p = probe;
            return [c, p](const int &n) -> QCoro::Task<void> {
                ++p->running;
                p->most = std::max(p->most, p->running);
                // The handler stays suspended for 250 units of the fake clock, longer than the
                // first advance of 100. This gives the test a moment in which a pass is surely
                // still under way.
                co_await delayOn(*c, 250);
                p->order.push_back(n);
                --p->running;
            };
        }
    };
    BaseEventLoop<int, int> loop(clock);
    await(loop.onReady());
    for (int i = 1; i <= 3; ++i) loop.pushEvent(std::make_shared<Slow>(i, clock, probe));
    clock->advance(100);
    spin();
    // After 100 units the first handler is still waiting. A pass is running, so the loop is not
    // armed: arming it now could start a second pass over the same queue.
    EXPECT_TRUE(loop.passRunning());
    EXPECT_FALSE(loop.armed());
    // A reconnection during the pass arms nothing.
    await(loop.onReady());
    EXPECT_FALSE(loop.armed());
    // Small steps are needed because the next handler begins its own wait once the one before has
    // resumed, and a single large jump would not carry all three through. Three waits of 250 make
    // 750, and twenty steps of 50 give up to 1000. The limit makes a stuck queue fail the checks
    // below instead of hanging the test.
    for (int step = 0; step < 20 && probe->order.size() < 3; ++step) {
        clock->advance(50);
        spin();
    }
    EXPECT_EQ(probe->order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(probe->most, 1);
    // The loop arms itself again when the pass has emptied the queue, without another call to
    // onReady. Close then takes that away, and an event pushed afterwards is queued but not run,
    // however far the clock moves.
    EXPECT_TRUE(loop.armed());
    await(loop.close());
    EXPECT_FALSE(loop.armed());
    loop.pushEvent(std::make_shared<Slow>(4, clock, probe));
    clock->advance(500);
    spin();
    EXPECT_EQ(loop.queued(), 1u); // kept for the next start
}

// ---- a real session ----

TEST_F(FilePanesTest, PanesOpenHomeFoldersAndNavigateInEachStyle) {
    const std::string peer = addPeer("Windows");
    FFI &b = open(peer);
    FileController &r = remote(b);
    EXPECT_EQ(local(b).directory().path, q(local_));
    EXPECT_EQ(r.directory().path, "C:\\Users\\sim");
    EXPECT_EQ(r.homePath(), "C:\\Users\\sim");
    EXPECT_TRUE(r.options().isWindows);
    EXPECT_FALSE(local(b).options().isWindows);
    EXPECT_TRUE(log_->contains(QStringLiteral("init remote home: C:\\Users\\sim")));

    // A drive path written with a leading slash is asked for in the peer's form.
    velmora_sim_clear_operation_log();
    // The leading slash is cut off and a backslash is put at the end, while the slash inside
    // stays: "/C:/Users" becomes "C:/Users\". The pane shows the same text it asked for. The log
    // was cleared first so that this read is the single one counted.
    EXPECT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/C:/Users"))));
    const auto reads = loggedCalls("session_read_remote_dir");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["path"], "C:/Users\\");
    EXPECT_EQ(r.directory().path, "C:/Users\\");

    // The parent of a drive root is the drive list.
    EXPECT_TRUE(awaitValue(r.openDirectory(QStringLiteral("C:\\"))));
    // The two dots are not sent on as a folder name but turned into the parent. From "C:\" that
    // gives "/", where the listing holds drives instead of files.
    EXPECT_TRUE(awaitValue(r.openDirectory(QStringLiteral(".."))));
    EXPECT_EQ(r.directory().path, "/");
    ASSERT_EQ(namesOf(r), QStringList{"C:"});
    EXPECT_TRUE(r.directory().entries[0]->isDrive());

    // Sorted by size, largest last: the next folder comes the same way.
    r.changeSortStyle(SortBy::size, false);
    EXPECT_TRUE(awaitValue(r.openDirectory(QStringLiteral("C:\\Users\\sim\\Documents"))));
    EXPECT_EQ(r.sortBy(), SortBy::size);
    EXPECT_EQ(namesOf(r), (QStringList{"Archive", "measurements.bin"}));

    // Back skips the entries that name the folder shown.
    EXPECT_EQ(r.history().back(), "/");
    // Documents is shown and stands twice at the end. One step back drops both and opens
    // "C:\Users\sim", which leaves just the initial entry. The step itself must not push the
    // folder it leaves, or the history would not shrink to that one entry.
    r.history.set({"", "C:\\Users\\sim", "C:\\Users\\sim\\Documents", "C:\\Users\\sim\\Documents"});
    r.goBack();
    ASSERT_TRUE(runUntil([&] { return r.directory().path == "C:\\Users\\sim"; }));
    EXPECT_EQ(r.history(), QStringList{""});
    r.goBack(); // the initial empty path: stays
    // There is no event to wait for when nothing should happen, so the test lets time pass. A
    // folder opened by mistake would have changed the path by then.
    runFor(100);
    EXPECT_EQ(r.directory().path, "C:\\Users\\sim");
    EXPECT_TRUE(r.history().isEmpty());

    // A folder the peer refuses leaves the pane as it was.
    EXPECT_FALSE(awaitValue(r.openDirectory(QStringLiteral("C:\\Users\\sim\\..\\..\\.."))));
    EXPECT_EQ(r.directory().path, "C:\\Users\\sim");
    EXPECT_TRUE(log_->contains(QStringLiteral("Failed to openDirectory C:\\Users\\sim\\..\\..\\..: ")));
}

// The last open started wins, whatever order the answers come in.
TEST_F(FilePanesTest, TheLastOpenWinsAndAReconnectionReadiesBothPanesAgain) {
    const std::string peer = addPeer("Linux");
    FFI &b = open(peer);
    FileController &r = remote(b);
    // A's request goes out, its answer is held back.
    velmora_sim_script_reply("session_read_remote_dir", "[0, null]");
    // The pane is handed over as a parameter, not captured. The lambda object is a temporary that
    // is gone after this statement, while its coroutine is still suspended; parameters are kept in
    // the coroutine's own frame, captures are not.
    auto a = start([](FileController &p) -> QCoro::Task<void> {
        auto t = p.openDirectory(QStringLiteral("/home/sim/Desktop"));
        co_await t;
    }(r));
    // The first request has to be out before the second open begins. Otherwise the scripted reply
    // could be used up by the second request, and the order under test would be lost.
    spin(20);
    EXPECT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Documents"))));
    EXPECT_EQ(r.directory().path, "/home/sim/Documents");
    // A's answer last.
    const json late{{"name", "file_dir"},
                    {"is_local", "false"},
                    {"value", json{{"id", 0},
                                   {"path", "/home/sim/Desktop"},
                                   {"entries", {{{"entry_type", 4}, {"modified_time", 1}, {"name", "x"}, {"size", 1}}}}}
                                  .dump()}};
    const std::string sid = b.sessionId().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), late.dump().c_str()));
    // The overtaken open still has to finish, as its caller is waiting for it. It ends without
    // putting Desktop in place of Documents, which the next line checks.
    ASSERT_TRUE(runUntil([&] { return *a.done; }));
    EXPECT_EQ(r.directory().path, "/home/sim/Documents");

    // A read pending when the session starts again fails with the session's text.
    velmora_sim_script_reply("session_read_remote_dir", "[0, null]");
    auto pending = start([](FileController &p) -> QCoro::Task<void> {
        auto t = p.openDirectory(QStringLiteral("/home/sim/Desktop"));
        const bool ok = co_await t;
        EXPECT_FALSE(ok);
    }(r));
    spin(20);
    // The start of the session has already read the stored options once. Clearing the log here
    // lets the count of reads further down begin with the reconnection.
    velmora_sim_clear_operation_log();
    const json again{{"name", "peer_info"}, {"platform", "Linux"},    {"version", "1.4.6"},
                     {"username", "sim"},   {"current_display", "0"}, {"displays", "[]"}};
    ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), again.dump().c_str()));
    ASSERT_TRUE(runUntil([&] { return *pending.done; }));
    EXPECT_TRUE(log_->contains(QStringLiteral(
        "Failed to openDirectory /home/sim/Desktop: Remote directory read cancelled because the session changed")));
    // Both panes prepare again: their stored folders are read and opened.
    ASSERT_TRUE(runUntil(
        [&] {
            // The count must be exactly two, one for the local and one for the remote folder.
            // Preparing one pane alone, or preparing a pane twice, would not satisfy it. A remote
            // read must follow as well, so reading the options without opening anything is not
            // enough.
            int reads = 0;
            for (const auto &c : loggedCalls("session_get_peer_option"))
                if (c["name"] == "local_dir" || c["name"] == "remote_dir") ++reads;
            return reads == 2 && !loggedCalls("session_read_remote_dir").empty();
        },
        6000));
}

// The first session is closed before the second is opened for the same peer, so what the second
// one shows can only have come through the stored options. The hidden choice is changed on the
// remote side alone, to show that the two panes are stored apart.
TEST_F(FilePanesTest, ANewSessionReopensTheStoredFoldersAndHiddenChoice) {
    const std::string peer = addPeer("Windows");
    fs::create_directories(local_ / "work");
    {
        FFI &b = open(peer);
        EXPECT_TRUE(awaitValue(local(b).openDirectory(q(local_ / "work"))));
        EXPECT_TRUE(awaitValue(remote(b).openDirectory(QStringLiteral("C:\\Users\\sim\\Documents"))));
        remote(b).toggleShowHidden();
        runFor(100);
        // The options are looked up after the close has been awaited, so whatever is stored while
        // closing is in the log too. A check before this point could miss the folders.
        await(b.close());
        const auto stored = loggedCalls("session_peer_option");
        std::map<std::string, std::string> values;
        // A later write for the same name replaces an earlier one, so the map ends with the values
        // the next session would find. Asking it for a name that was not stored yields an empty
        // string, which is how the untouched local choice passes.
        for (const auto &c : stored) values[c["name"]] = c["value"];
        EXPECT_EQ(values["local_dir"], (local_ / "work").string());
        EXPECT_EQ(values["remote_dir"], "C:\\Users\\sim\\Documents");
        EXPECT_EQ(values["remote_show_hidden"], "Y");
        EXPECT_EQ(values["local_show_hidden"], ""); // never "N"
    }
    FFI &next = open(peer);
    ASSERT_TRUE(runUntil([&] { return remote(next).directory().path == "C:\\Users\\sim\\Documents"; }));
    EXPECT_EQ(local(next).directory().path, q(local_ / "work"));
    EXPECT_TRUE(remote(next).options().showHidden);
    EXPECT_FALSE(local(next).options().showHidden);
}

// Files and a folder both ways; a folder's empty sub-folder is made on the
// other side, except when a peer before 1.3.3 sends it.
TEST_F(FilePanesTest, SendsFilesAndFoldersBothWaysWithTheirEmptyFolders) {
    // The two versions lie on either side of 1.3.3. Each round uses its own peer and its own
    // upload folder, but both download into the same local folder, which is why the end of the
    // loop has to clean up.
    for (const std::string version : {"1.4.6", "1.3.2"}) {
        SCOPED_TRACE(version);
        const std::string peer = addPeer("Linux", {{"version", version}});
        const fs::path up = local_ / ("up-" + version);
        writeBytes(up / "note.txt", "a note");
        writeBytes(up / "pack" / "inner.bin", randomBytes(5000));
        fs::create_directories(up / "pack" / "hollow");
        const fs::path peerHome = home(peer, false);
        fs::create_directories(peerHome / "Desktop");
        writeBytes(peerHome / "Shared" / "report.txt", "from the peer");
        fs::create_directories(peerHome / "Shared" / "blank");

        FFI &b = open(peer);
        FileController &l = local(b), &r = remote(b);
        // Rows are in the order of sending: 0 is the note, 1 the folder, and 2 the later download.
        // The checks below rely on these positions, so another send put in between would shift
        // them.
        JobTable &rows = b.fileModel().jobController.jobTable;
        ASSERT_TRUE(awaitValue(l.openDirectory(q(up))));
        ASSERT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Desktop"))));

        // Upload: a file and a folder in one send.
        l.selectedItems().selectAll({entryNamed(l, "note.txt"), entryNamed(l, "pack")});
        awaitDone(l.sendFiles(l.selectedItems(), r.directoryData()));
        ASSERT_EQ(rows.size(), 2);
        {
            // One batch for both; a job that already ended has left its batch.
            const auto first = b.fileModel().jobController.transferConflictBatchId(rows.at(0).id);
            const auto second = b.fileModel().jobController.transferConflictBatchId(rows.at(1).id);
            if (first && second) {
                EXPECT_EQ(first, second);
            } else {
                EXPECT_TRUE(first || second || rows.at(0).state == JobState::done);
            }
        }
        ASSERT_TRUE(
            runUntil([&] { return rows.at(0).state == JobState::done && rows.at(1).state == JobState::done; }, 10000));
        const fs::path desk = peerHome / "Desktop";
        EXPECT_EQ(readBytes(desk / "note.txt"), "a note");
        EXPECT_EQ(readBytes(desk / "pack" / "inner.bin"), readBytes(up / "pack" / "inner.bin"));
        // From this computer the empty folders always go along.
        ASSERT_TRUE(runUntil([&] { return fs::is_directory(desk / "pack" / "hollow"); }));
        for (const auto &c : loggedCalls("session_send_files")) EXPECT_EQ(c["fileNum"], 0);

        // Download: the peer's folder into this computer's folder (once the
        // refreshes after the upload are through).
        runFor(300);
        ASSERT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim"))));
        ASSERT_TRUE(awaitValue(l.openDirectory(q(local_))));
        ASSERT_TRUE(entryNamed(r, "Shared")) << namesOf(r).join(", ").toStdString();
        r.selectedItems().selectAll({entryNamed(r, "Shared")});
        awaitDone(r.sendFiles(r.selectedItems(), l.directoryData()));
        ASSERT_TRUE(runUntil([&] { return rows.size() == 3 && rows.at(2).state == JobState::done; }, 10000));
        EXPECT_EQ(readBytes(local_ / "Shared" / "report.txt"), "from the peer");
        // The empty folders come after the files, also once the job tells it is done.
        if (version == "1.4.6") {
            EXPECT_TRUE(runUntil([&] { return fs::is_directory(local_ / "Shared" / "blank"); }));
        } else {
            // A folder that should not appear gives nothing to wait for, so a fixed time is
            // allowed for it to turn up wrongly.
            runFor(300);
            EXPECT_FALSE(fs::is_directory(local_ / "Shared" / "blank"));
        }
        // The job's own listing gave the totals of the download.
        EXPECT_EQ(rows.at(2).fileCount, 1);
        EXPECT_EQ(rows.at(2).totalSize, 13);

        await(b.close());
        // Without this the second round would find the first round's download: report.txt would
        // raise an overwrite question, and the "blank" folder made for 1.4.6 would fail the check
        // that 1.3.2 makes none. The log is cleared so that the next round counts its own calls.
        fs::remove_all(local_ / "Shared");
        velmora_sim_clear_operation_log();
    }
}

// A listing the peer made up: names that would climb out of, or into, the
// local folder are refused, and nothing is sent for them.
TEST_F(FilePanesTest, CraftedRemoteNamesNeverBecomeLocalPaths) {
    const std::string peer = addPeer("Linux");
    FFI &b = open(peer);
    FileController &l = local(b), &r = remote(b);
    // The target lies one level deeper than needed. A name of ".." would then land in a folder
    // that belongs to the test and holds a file, so damage would show when the whole tree is
    // compared with its earlier state.
    const fs::path target = local_ / "target" / "inner";
    fs::create_directories(target);
    writeBytes(local_ / "target" / "keep.txt", "keep");
    ASSERT_TRUE(awaitValue(l.openDirectory(q(target))));
    const auto before = treeOf(base_);

    velmora_sim_script_reply("session_read_remote_dir", "[0, null]");
    auto opening = start([](FileController &p) -> QCoro::Task<void> {
        auto t = p.openDirectory(QStringLiteral("/home/sim/Desktop"));
        co_await t;
    }(r));
    spin(20);
    json entries = json::array();
    for (const char *name : {"..", "a/b", "."})
        entries.push_back({{"entry_type", 4}, {"modified_time", 1}, {"name", name}, {"size", 3}});
    // The same name is given once more as a folder, because files and folders must both be
    // refused. With the three files above this makes four entries.
    entries.push_back({{"entry_type", 0}, {"modified_time", 1}, {"name", ".."}, {"size", 0}});
    const json crafted{{"name", "file_dir"},
                       {"is_local", "false"},
                       {"value", json{{"id", 0}, {"path", "/home/sim/Desktop"}, {"entries", entries}}.dump()}};
    const std::string sid = b.sessionId().toString(QUuid::WithoutBraces).toStdString();
    velmora_sim_clear_operation_log();
    ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), crafted.dump().c_str()));
    ASSERT_TRUE(runUntil([&] { return *opening.done; }));
    // The listing itself is taken over with its four entries; it is the send that refuses them.
    // Should the listing begin to filter names, this line fails first and tells that the rest no
    // longer tests the send.
    ASSERT_EQ(r.directory().entries.size(), 4);

    r.selectedItems().selectAll(r.directory().entries);
    awaitDone(r.sendFiles(r.selectedItems(), l.directoryData()));
    runFor(300);
    EXPECT_TRUE(loggedCalls("session_send_files").empty());
    EXPECT_TRUE(loggedCalls("session_create_dir").empty());
    JobTable &rows = b.fileModel().jobController.jobTable;
    // Refused entries are not dropped silently: each of the four gets a row with the error. None
    // of them is in a conflict batch, so no overwrite question can be asked or answered for them.
    ASSERT_EQ(rows.size(), 4);
    for (const auto &row : rows.rows()) {
        EXPECT_EQ(row.state, JobState::error);
        EXPECT_TRUE(row.err.startsWith("The peer gave a name that is not a plain file name")) << row.err.toStdString();
        EXPECT_FALSE(b.fileModel().jobController.hasTransferConflictJob(row.id));
    }
    EXPECT_EQ(treeOf(base_), before);
}

// Three conflicts of one send, answered in the session's dialog.
TEST_F(FilePanesTest, ConflictsOfOneSendAreAskedOnceForAllOrCancelTheBatch) {
    // In the first case the answer replaces the files, in the second they stay, and in the third
    // the batch ends with no answer sent. The two flags are kept apart because the old content
    // remains for both Skip and Cancel, though by different ways.
    const struct {
        const char *button;
        bool overwrite; // what reached the files
        bool cancelled;
    } cases[] = {{"fileDialogOk", true, false}, {"fileDialogSkip", false, false}, {"fileDialogCancel", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        const std::string peer = addPeer("Linux");
        const fs::path src = local_ / ("src-" + std::string(c.button));
        const fs::path desk = home(peer, false) / "Desktop";
        for (const char *n : {"a.txt", "b.txt", "c.txt"}) {
            // The file's name is part of its content, so the final comparison also notices if one
            // file was written over another.
            writeBytes(src / n, std::string("new ") + n);
            writeBytes(desk / n, std::string("old ") + n);
        }
        FFI &b = sendAllToDesktop(peer, src);

        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(titleOf(d), "Overwrite");
        EXPECT_EQ(contentOf(d), "/home/sim/Desktop/a.txt");
        // The tick makes OK or Skip hold for the rest of the batch. Cancel is left without it, to
        // show that it ends the batch on its own.
        if (!c.cancelled) tick(d);
        click(d, c.button);
        ASSERT_TRUE(gone(d));

        JobTable &rows = b.fileModel().jobController.jobTable;
        ASSERT_TRUE(runUntil(
            [&] {
                for (const auto &row : rows.rows())
                    if (row.state != JobState::done && row.state != JobState::error) return false;
                return true;
            },
            10000));
        // Time for a second question to appear if the first answer did not cover the other files.
        runFor(400);
        EXPECT_TRUE(dialogs().empty()) << "a second dialog";
        const auto answers = loggedCalls("session_set_confirm_override_file");
        if (c.cancelled) {
            EXPECT_TRUE(answers.empty());
            // The row translates its text through the function it is given. Returning the key
            // unchanged keeps the test independent of the language in use.
            for (const auto &row : rows.rows()) EXPECT_EQ(row.display([](const QString &s) { return s; }), "Cancel");
            // The rows say so at once; the core is told one job after another.
            runUntil([&] { return loggedCalls("session_cancel_job").size() >= 3; }, 10000);
            EXPECT_EQ(loggedCalls("session_cancel_job").size(), 3u);
        } else {
            ASSERT_EQ(answers.size(), 3u);
            for (const auto &a : answers) {
                EXPECT_EQ(a["needOverride"], c.overwrite);
                EXPECT_EQ(a["remember"], true);
            }
        }
        for (const char *n : {"a.txt", "b.txt", "c.txt"})
            EXPECT_EQ(readBytes(desk / n), std::string(c.overwrite ? "new " : "old ") + n);
        await(b.close());
    }
}

// The bad questions are handed straight to the model, so an unusable id must end in a log line
// there and must not throw. The valid question later comes as a session event, the way a peer's
// question arrives.
TEST_F(FilePanesTest, AQuestionForAnEndedJobIsDroppedAndDialogTextsArePlain) {
    const std::string peer = addPeer("Linux");
    FFI &b = open(peer);
    for (const char *id : {"0", "x", "987654"}) {
        b.fileModel().postOverrideFileConfirm(EventMap{
            {"id", id}, {"file_num", "0"}, {"read_path", "/p"}, {"is_upload", "true"}, {"is_identical", "false"}});
    }
    // The id is an object here and absent in the next call. Together with the zero, the text and
    // the unknown number above, that makes the five log lines expected.
    b.fileModel().postOverrideFileConfirm(EventMap{{"id", {{"nested", 1}}}, {"file_num", "0"}});
    b.fileModel().postOverrideFileConfirm(EventMap{{"file_num", "0"}});
    EXPECT_EQ(log_->matching(QStringLiteral("Ignore stale override confirm event: ")).size(), 5);
    runFor(300);
    EXPECT_TRUE(dialogs().empty());

    // A path that looks like markup stays as it is.
    Entry e;
    e.path = QStringLiteral("/l/<b>bold</b>.txt");
    e.name = QStringLiteral("<b>bold</b>.txt");
    // The job is entered by hand and put in a batch of its own, which makes it count as active
    // without a real transfer. The question that follows must carry its id, or it would be dropped
    // like the five before.
    const int id = b.fileModel().jobController.addTransferJob(e, false);
    b.fileModel().jobController.registerTransferConflictBatch({id});
    const std::string sid = b.sessionId().toString(QUuid::WithoutBraces).toStdString();
    const json ask{{"name", "override_file_confirm"}, {"id", std::to_string(id)}, {"file_num", "0"},
                   {"read_path", "<b>bold</b>.txt"},  {"is_upload", "true"},      {"is_identical", "true"}};
    ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), ask.dump().c_str()));
    QPointer<CustomAlertDialog> d = waitDialog();
    ASSERT_TRUE(d);
    auto *content = d->findChild<QLabel *>(QStringLiteral("fileDialogContent"));
    ASSERT_TRUE(content);
    // The format is the real check. A label returns its text unchanged even when it draws it as
    // markup, and by default it guesses from the content, which looks like markup here.
    EXPECT_EQ(content->textFormat(), Qt::PlainText);
    EXPECT_EQ(content->text(), "<b>bold</b>.txt");
    // Escape answers Cancel: the batch is cancelled.
    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_TRUE(gone(d));
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("session_cancel_job").empty(); }));
    EXPECT_EQ(b.fileModel().jobController.jobTable.find(id)->err, "cancel");
}

// Deleting on the peer, item by item: counters, the tick box, empty folders,
// Cancel, and the emptied tree with the history entries below it.
TEST_F(FilePanesTest, DeletionAsksPerItemAndRemovesTheTreeAfterTheLastFile) {
    const std::string peer = addPeer("Linux");
    const fs::path desk = home(peer, false) / "Desktop";
    for (const char *folder : {"one", "two"})
        for (const char *n : {"f1", "f2", "f3"}) writeBytes(desk / folder / n, n);
    fs::create_directories(desk / "hollow");
    writeBytes(desk / "single.txt", "single");
    FFI &b = open(peer);
    FileController &r = remote(b);
    ASSERT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Desktop"))));
    JobTable &rows = b.fileModel().jobController.jobTable;
    // The entry is looked up by name on every call, as a deletion refreshes the listing and
    // entries taken earlier may no longer be in it.
    const auto select = [&](const QString &name) {
        SelectedItems sel(false);
        sel.add(entryNamed(r, name));
        return sel.items();
    };

    // Three dialogs with counters, each with the tick box; OK (Enter on the last).
    {
        r.selectedItems().selectAll(select("one"));
        // The first two entries are the folder to be removed and one below it. The third merely
        // begins with the same letters, so it must survive: the comparison has to end at a
        // separator, not at a plain prefix.
        r.history.set({"/home/sim/Desktop/one", "/home/sim/Desktop/one/x", "/home/sim/Desktop/onex"});
        // The removal runs on while the test answers its dialogs. Awaiting it here would block,
        // since it cannot end before the questions are answered.
        auto removing = start(r.removeAction(r.selectedItems()));
        QStringList titles;
        for (int i = 0; i < 3; ++i) {
            QPointer<CustomAlertDialog> d = waitDialog();
            ASSERT_TRUE(d);
            titles << titleOf(d);
            EXPECT_TRUE(d->findChild<QCheckBox *>(QStringLiteral("fileDialogRemember")));
            EXPECT_TRUE(contentOf(d).startsWith("Are you sure you want to delete the file of this directory?"));
            if (i == 2) QTest::keyClick(d, Qt::Key_Return);
            else click(d, "fileDialogOk");
            // The old dialog must be gone before the next round, or waiting for a dialog could
            // find the same one again and record its title twice.
            ASSERT_TRUE(gone(d));
        }
        ASSERT_TRUE(runUntil([&] { return *removing.done; }, 8000));
        EXPECT_EQ(titles, (QStringList{"Not an empty directory (1/3)", "Not an empty directory (2/3)",
                                       "Not an empty directory (3/3)"}));
        ASSERT_TRUE(runUntil([&] { return !fs::exists(desk / "one"); }));
        EXPECT_EQ(r.history(), QStringList{"/home/sim/Desktop/onex"});
        EXPECT_EQ(rows.at(rows.size() - 1).state, JobState::done);
    }
    // Tick + OK on the first: the rest goes without asking, then the folder.
    {
        r.selectedItems().selectAll(select("two"));
        auto removing = start(r.removeAction(r.selectedItems()));
        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(titleOf(d), "Not an empty directory (1/3)");
        tick(d);
        click(d, "fileDialogOk");
        ASSERT_TRUE(gone(d));
        ASSERT_TRUE(runUntil([&] { return *removing.done; }, 8000));
        EXPECT_TRUE(dialogs().empty());
        ASSERT_TRUE(runUntil([&] { return !fs::exists(desk / "two"); }));
        // The log has not been cleared since the first folder, so the count is three files of
        // "one" and three of "two". The last two went without a dialog but still by a call for
        // each file.
        EXPECT_EQ(loggedCalls("session_remove_file").size(), 6u);
    }
    // An empty folder: one question naming it by its path, as a file is, no tick box.
    {
        r.selectedItems().selectAll(select("hollow"));
        auto removing = start(r.removeAction(r.selectedItems()));
        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(titleOf(d), "Are you sure you want to delete this empty directory?");
        EXPECT_EQ(contentOf(d), "/home/sim/Desktop/hollow");
        EXPECT_FALSE(d->findChild<QCheckBox *>(QStringLiteral("fileDialogRemember")));
        click(d, "fileDialogOk");
        ASSERT_TRUE(runUntil([&] { return *removing.done; }, 8000));
        ASSERT_TRUE(runUntil([&] { return !fs::exists(desk / "hollow"); }));
    }
    // One file, cancelled: the row says Cancel and the file stays.
    {
        r.selectedItems().selectAll(select("single.txt"));
        auto removing = start(r.removeAction(r.selectedItems()));
        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(titleOf(d), "Are you sure you want to delete this file?");
        EXPECT_EQ(contentOf(d), "/home/sim/Desktop/single.txt");
        EXPECT_FALSE(d->findChild<QCheckBox *>(QStringLiteral("fileDialogRemember")));
        click(d, "fileDialogCancel");
        ASSERT_TRUE(runUntil([&] { return *removing.done; }, 8000));
        // The newest job is the last row. The reference is used while no further job is added,
        // because the table may move its rows when it grows.
        const JobProgress &row = rows.at(rows.size() - 1);
        EXPECT_EQ(row.type, JobType::deleteFile);
        EXPECT_EQ(row.display([](const QString &s) { return s; }), "Cancel");
        EXPECT_TRUE(fs::exists(desk / "single.txt"));
    }
}

// A removal listing that names items outside its folder removes nothing.
TEST_F(FilePanesTest, ARemovalListingThatClimbsOutRemovesNothing) {
    const std::string peer = addPeer("Linux");
    const fs::path desk = home(peer, false) / "Desktop";
    writeBytes(desk / "box" / "f", "f");
    FFI &b = open(peer);
    FileController &r = remote(b);
    ASSERT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Desktop"))));
    // Three ways out of the folder: up from the start, an absolute path, and down one level but up
    // two. The file "box/f" has to survive each round, since the next one selects the same folder
    // again.
    for (const char *bad : {"../../../outside/sentinel.txt", "/etc/passwd", "sub/../../x"}) {
        SCOPED_TRACE(bad);
        velmora_sim_clear_operation_log();
        velmora_sim_script_reply("session_read_dir_to_remove_recursive", "[0, null]");
        r.selectedItems().selectAll({entryNamed(r, "box")});
        auto removing = start(r.removeAction(r.selectedItems()));
        ASSERT_TRUE(runUntil([&] { return !loggedCalls("session_read_dir_to_remove_recursive").empty(); }));
        // The listing is matched to the waiting removal by its id, so the id is taken from the
        // logged request. With any other number the removal would go on waiting.
        const int id = loggedCalls("session_read_dir_to_remove_recursive")[0]["actId"];
        const json listing{{"name", "file_dir"},
                           {"is_local", "false"},
                           {"value", json{{"id", id},
                                          {"path", "/home/sim/Desktop/box"},
                                          {"entries",
                                           {{{"entry_type", 4}, {"modified_time", 1}, {"name", "f"}, {"size", 1}},
                                            {{"entry_type", 4}, {"modified_time", 1}, {"name", bad}, {"size", 1}}}}}
                                         .dump()}};
        const std::string sid = b.sessionId().toString(QUuid::WithoutBraces).toStdString();
        ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), listing.dump().c_str()));
        // The listing holds the harmless "f" beside the bad name. The whole listing must be
        // refused, not just the bad entry, so "f" is not removed either.
        ASSERT_TRUE(runUntil([&] { return *removing.done; }, 5000));
        // The error is shown in a box with a close button; nothing was asked or removed.
        ASSERT_TRUE(runUntil([&] { return dialogsOf(b).tags().size() == 1; }));
        EXPECT_TRUE(loggedCalls("session_remove_file").empty());
        // The error box is closed so that the next round again waits for exactly one.
        dialogsOf(b).dismissAll();
    }
    EXPECT_TRUE(fs::exists(desk / "box" / "f"));
    EXPECT_EQ(readBytes(outside_ / "sentinel.txt"), "keep me");
}

// The cases share one session and build on each other: the refused names must leave "first.txt"
// and "folder" in place for the later ones, and the accepted rename stands last because it takes
// "first.txt" away.
TEST_F(FilePanesTest, RenameRefusesTakenAndInvalidNamesThenRenames) {
    const std::string peer = addPeer("Linux");
    const fs::path desk = home(peer, false) / "Desktop";
    writeBytes(desk / "first.txt", "1");
    writeBytes(desk / "second.txt", "2");
    fs::create_directories(desk / "folder");
    FFI &b = open(peer);
    FileController &r = remote(b);
    ASSERT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Desktop"))));

    const struct {
        const char *entry;
        const char *typed;
        const char *error; // empty: renamed, the dialog closes
    } cases[] = {{"first.txt", "second.txt", "Already exists"},
                 {"folder", "a/b", "Invalid folder name"},
                 {"first.txt", "x/y", "Invalid file name"},
                 // Passes this side's check; the core's refusal keeps the dialog.
                 {"first.txt", "..", "Invalid file name"},
                 {"folder", ".", "Invalid file name"},
                 {"first.txt", "third.txt", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        auto renaming = start(r.renameAction(entryNamed(r, QString::fromUtf8(c.entry)), false));
        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        auto *field = d->findChild<DialogTextField *>(QStringLiteral("renameField"));
        ASSERT_TRUE(field);
        // The typed characters have to replace what the field holds. Without the selection they
        // would be added to it, and the name tested would be a different one.
        field->input()->selectAll();
        QTest::keyClicks(field->input(), QString::fromUtf8(c.typed));
        QTest::keyClick(field->input(), Qt::Key_Return);
        if (*c.error) {
            // The error is waited for, as a refusal by the core arrives later than one found by
            // the dialog's own check. The dialog stays open so the user can correct the name.
            ASSERT_TRUE(runUntil([&] { return !field->errorText().isEmpty(); }));
            EXPECT_EQ(field->errorText(), c.error);
            EXPECT_TRUE(d->isVisible());
            // Typing clears the error.
            QTest::keyClick(field->input(), Qt::Key_Backspace);
            EXPECT_TRUE(field->errorText().isEmpty());
            // A refused name does not end the action, so the dialog is cancelled to let it finish.
            // In the accepted case it closes by itself, and both ways meet at the wait below.
            click(d, "renameCancel");
        }
        ASSERT_TRUE(runUntil([&] { return *renaming.done; }));
    }
    ASSERT_TRUE(runUntil([&] { return fs::exists(desk / "third.txt"); }));
    EXPECT_FALSE(fs::exists(desk / "first.txt"));
    EXPECT_TRUE(fs::exists(desk / "second.txt"));
}

// The empty folders the peer lists for a folder it sends are made here only
// below the target folder.
TEST_F(FilePanesTest, EmptyFoldersFromThePeerStayBelowTheTarget) {
    const std::string peer = addPeer("Linux");
    writeBytes(home(peer, false) / "Desktop" / "pack" / "f.txt", "f");
    FFI &b = open(peer);
    FileController &l = local(b), &r = remote(b);
    const fs::path target = local_ / "into";
    fs::create_directories(target);
    ASSERT_TRUE(awaitValue(l.openDirectory(q(target))));
    ASSERT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Desktop"))));
    velmora_sim_clear_operation_log();
    velmora_sim_script_reply("session_read_remote_empty_dirs_recursive_sync", "[0, null]");
    r.selectedItems().selectAll({entryNamed(r, "pack")});
    auto sending = start(r.sendFiles(r.selectedItems(), l.directoryData()));
    // The answer may be injected once the request is out; before that no one would be waiting for
    // it.
    ASSERT_TRUE(runUntil([] { return !loggedCalls("session_read_remote_empty_dirs_recursive_sync").empty(); }));
    json dirs = json::array();
    // Only the first path lies below the folder sent. The others are a neighbour, a path that
    // starts with the right prefix but resolves to "/home/up", an unrelated absolute path, and the
    // parent folder itself. A plain prefix comparison would let the third one through.
    for (const char *p : {"/home/sim/Desktop/pack/ok", "/home/sim/escape", "/home/sim/Desktop/pack/../../../up", "/etc",
                          "/home/sim/Desktop"})
        dirs.push_back({{"id", 0}, {"path", p}, {"entries", json::array()}});
    const json answer{{"name", "empty_dirs"},
                      {"is_local", "false"},
                      {"value", json{{"path", "/home/sim/Desktop/pack"}, {"empty_dirs", dirs}}.dump()}};
    const std::string sid = b.sessionId().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(velmora_sim_inject_session_event(sid.c_str(), answer.dump().c_str()));
    ASSERT_TRUE(runUntil([&] { return *sending.done; }));
    // An exception in the background task is kept in its handle. It is thrown again here so that
    // the test reports its text, instead of failing later with a missing folder.
    if (*sending.error) {
        try {
            std::rethrow_exception(*sending.error);
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
    }
    ASSERT_TRUE(runUntil([] { return !loggedCalls("session_create_dir").empty(); }));
    // The first creation has been seen; the extra time lets wrong ones arrive before the calls are
    // counted.
    runFor(200);
    const auto made = loggedCalls("session_create_dir");
    ASSERT_EQ(made.size(), 1u);
    // The part of the path from the sent folder downwards is put under the target:
    // "/home/sim/Desktop/pack/ok" becomes "pack/ok" there.
    EXPECT_EQ(made[0]["path"], (target / "pack" / "ok").string());
    EXPECT_EQ(made[0]["isRemote"], false);
    EXPECT_EQ(log_->matching(QStringLiteral("Skipped an empty folder outside the folder sent: ")).size(), 4);
}

// A stored folder that is gone: the next candidate, the home folder, opens.
TEST_F(FilePanesTest, AStoredFolderThatIsGoneFallsBackToHome) {
    const std::string peer = addPeer("Linux");
    {
        FFI &b = open(peer);
        ASSERT_TRUE(awaitValue(remote(b).openDirectory(QStringLiteral("/home/sim/Documents"))));
        await(b.close());
    }
    // The folder is removed between the two sessions, after its path has been stored, so the
    // second session starts with a path the peer can no longer list.
    fs::remove_all(home(peer, false) / "Documents");
    velmora_sim_clear_operation_log();
    FFI &next = open(peer);
    EXPECT_EQ(remote(next).directory().path, "/home/sim");
    std::vector<std::string> asked;
    for (const auto &c : loggedCalls("session_read_remote_dir")) asked.push_back(c["path"]);
    // Exactly two reads in this order: the stored folder is tried once, and its failure leads to
    // the next candidate without a retry.
    EXPECT_EQ(asked, (std::vector<std::string>{"/home/sim/Documents", ""}));
}

// A question dismissed with the page is sent as Skip; one whose job ended
// while it was open is not answered at all.
TEST_F(FilePanesTest, ADismissedQuestionSkipsAndAnEndedJobGetsNoAnswer) {
    for (const bool endTheJob : {false, true}) {
        SCOPED_TRACE(endTheJob ? "job ended" : "dismissed");
        const std::string peer = addPeer("Linux");
        const fs::path src = local_ / (endTheJob ? "ended" : "dismissed");
        const fs::path desk = home(peer, false) / "Desktop";
        writeBytes(src / "a.txt", "new");
        writeBytes(desk / "a.txt", "old");
        FFI &b = sendAllToDesktop(peer, src);
        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        JobController &jobs = b.fileModel().jobController;
        const int id = jobs.jobTable.at(0).id;
        if (endTheJob) {
            // Taking the job out of its batch while the dialog is open stands for a job that ends
            // in the meantime. The click on OK then finds it inactive, so the overwrite must be
            // logged and not sent.
            jobs.unregisterTransferConflictJob(id);
            click(d, "fileDialogOk");
            ASSERT_TRUE(runUntil(
                [&] { return log_->contains(QStringLiteral("Ignore override confirm result for inactive job: ")); }));
            runFor(200);
            EXPECT_TRUE(loggedCalls("session_set_confirm_override_file").empty());
            // The transfer got no answer, so it is ended explicitly before the session is closed.
            awaitDone(jobs.cancelJob(id));
        } else {
            // Closing the model dismisses the open dialog. The transfer still gets an answer,
            // since it would otherwise go on waiting. The answer keeps the existing file and is
            // not remembered for others, because the user made no choice.
            awaitDone(b.fileModel().close());
            ASSERT_TRUE(runUntil([] { return !loggedCalls("session_set_confirm_override_file").empty(); }));
            const auto answer = loggedCalls("session_set_confirm_override_file")[0];
            EXPECT_EQ(answer["needOverride"], false);
            EXPECT_EQ(answer["remember"], false);
            // A skipped file still ends its job as done and not as an error, with the old content
            // left in place.
            ASSERT_TRUE(runUntil([&] { return jobs.jobTable.at(0).state == JobState::done; }));
            EXPECT_EQ(readBytes(desk / "a.txt"), "old");
        }
        await(b.close());
    }
}
