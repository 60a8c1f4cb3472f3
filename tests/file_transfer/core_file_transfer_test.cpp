// The stand-in's file transfer through the app's binding: confinement to
// the peer's folder, transfers both ways, overwrite questions and cancel.
#include "support/file_transfer_support.h"

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::json;

namespace {

// fromStdString goes by the string's length, so a path with a NUL inside reaches the core whole.
// The path tests below depend on that.
QString q(const std::string &s) { return QString::fromStdString(s); }
QString q(const fs::path &p) { return QString::fromStdString(p.string()); }
// Needed for literals: a const char* converts equally well to std::string and to fs::path, so
// without this overload such a call would be ambiguous.
QString q(const char *s) { return QString::fromUtf8(s); }

// The event carries the listing as JSON text inside its "value" field, so it takes a second parse.
json listingOf(const json &fileDir) { return json::parse(fileDir["value"].get<std::string>()); }

// Returned as a set, so comparisons do not depend on the order in which the entries were listed.
std::set<std::string> names(const json &listing) {
    std::set<std::string> out;
    for (const auto &e : listing["entries"]) out.insert(e["name"].get<std::string>());
    return out;
}

} // namespace

TEST_F(FileTransferTest, APeerDiskIsSeededAndListedInThePeersStyle) {
    const std::string win = addPeer("Windows"), posix = addPeer("Linux");
    auto &w = connect(win);
    auto &p = connect(posix);
    // The additions are JSON text within the event too, hence the parse before the lookup.
    const auto additions = json::parse(w.events("peer_info")[0]["platform_additions"].get<std::string>());
    EXPECT_EQ(additions["brisel_desktop"], "C:\\Users\\sim\\Desktop");

    // An empty path asks for the peer's home folder. The last argument asks for hidden entries:
    // with false only Desktop and Documents are listed, while the later read with true also shows
    // .settings.
    awaitDone(impl_->sessionReadRemoteDir(w.sid(), QString(), false));
    auto homeRead = w.waitEvent("file_dir", [](const json &) { return true; });
    ASSERT_TRUE(homeRead);
    EXPECT_EQ((*homeRead)["is_local"], "false");
    json home = listingOf(*homeRead);
    EXPECT_EQ(home["path"], "C:\\Users\\sim");
    EXPECT_EQ(names(home), (std::set<std::string>{"Desktop", "Documents"}));
    // The folder that stands for the peer's disk is open to its owner alone. The mask removes the
    // set-ID and sticky bits, so just the nine permission bits are compared.
    EXPECT_EQ(fs::status(sandbox_ / win).permissions() & fs::perms::all, fs::perms::owner_all);

    // waitEvent also finds events that have already arrived, and the predicates here accept any of
    // them. Without clearing, the previous listing would be taken for the new answer.
    w.clearEvents();
    // On a Windows-style peer "/" is the level above the drives, so the answer is the single drive
    // C: rather than a folder.
    awaitDone(impl_->sessionReadRemoteDir(w.sid(), "/", false));
    json drives = listingOf(*w.waitEvent("file_dir", [](const json &) { return true; }));
    ASSERT_EQ(drives["entries"].size(), 1u);
    EXPECT_EQ(drives["entries"][0]["name"], "C:");
    EXPECT_EQ(drives["entries"][0]["entry_type"], 3);

    w.clearEvents();
    awaitDone(impl_->sessionReadRemoteDir(w.sid(), "C:\\Users\\sim", true));
    EXPECT_TRUE(names(listingOf(*w.waitEvent("file_dir", [](const json &) { return true; }))).count(".settings"));
    w.clearEvents();
    awaitDone(impl_->sessionReadRemoteDir(w.sid(), "C:/Users/sim/Documents", false));
    json docs = listingOf(*w.waitEvent("file_dir", [](const json &) { return true; }));
    EXPECT_EQ(docs["path"], "C:/Users/sim/Documents"); // answered under the path it was asked for
    EXPECT_EQ(names(docs), (std::set<std::string>{"Archive", "measurements.bin"}));

    awaitDone(impl_->sessionReadRemoteDir(p.sid(), QString(), false));
    EXPECT_EQ(listingOf(*p.waitEvent("file_dir", [](const json &) { return true; }))["path"], "/home/sim");
}

// Every way a path could leave the peer's folder is refused with the
// request's id, and the sentinel outside stays as it was.
TEST_F(FileTransferTest, PathsThatLeaveThePeersFolderAreRefused) {
    for (const std::string platform : {"Windows", "Linux"}) {
        SCOPED_TRACE(platform);
        const bool windows = platform == "Windows";
        const std::string peer = addPeer(platform);
        auto &s = connect(peer);
        // A link inside the home folder that points outside, so that a path without any ".." can
        // still lead out.
        fs::create_directory_symlink(outside_, home(peer, windows) / "escape");
        writeBytes(local_ / "up.txt", "upload");
        const auto before = treeOf(outside_);
        // Besides plain "..", these climb from deep inside, go through the link, or hold a NUL.
        // Three steps up from C:\Users\sim pass Users and the drive and would end above it. The
        // Windows list adds a character that names there cannot hold and another drive; the Linux
        // list adds a relative path.
        const std::vector<std::string> paths =
            windows ? std::vector<std::string>{"..",
                                               "/../x",
                                               "C:\\..\\..",
                                               "C:\\Users\\sim\\..\\..\\..\\outside",
                                               "C:\\Users\\sim\\escape\\sentinel.txt",
                                               std::string("C:\\Users\\sim\\a") + '\0' + "b",
                                               "C:\\Users\\sim\\a|b",
                                               "D:\\x"}
                    : std::vector<std::string>{"..",
                                               "/../x",
                                               "/home/sim/../../../outside",
                                               "/home/sim/escape/sentinel.txt",
                                               std::string("/home/sim/a") + '\0' + "b",
                                               "relative/x"};
        for (const auto &path : paths) {
            SCOPED_TRACE(path);
            s.clearEvents();
            awaitDone(impl_->sessionReadRemoteDir(s.sid(), q(path), false));
            // Listing a folder has no job of its own, so its refusal comes under the ID "0", which
            // is a string in the event.
            auto listed = s.waitEvent("job_error", [](const json &e) { return e["id"] == "0"; });
            EXPECT_TRUE(listed);
            EXPECT_TRUE(s.events("file_dir").empty());

            // Pairs an operation with the job ID it is to use, so that each refusal can be matched
            // to the request that caused it.
            struct Op {
                const char *what;
                std::function<QCoro::Task<void>(int)> call;
            };
            // The lambdas below hold this string and the session by reference, so they have to be
            // called and awaited within this pass of the loop.
            const QString p = q(path);
            const std::vector<Op> ops{
                {"download",
                 [&](int id) {
                     return impl_->sessionSendFiles(s.sid(), id, p, q(local_ / "down"), 0, true, true, true);
                 }},
                {"upload into",
                 [&](int id) {
                     return impl_->sessionSendFiles(s.sid(), id, q(local_ / "up.txt"),
                                                    p + (windows ? "\\up.txt" : "/up.txt"), 0, true, false, false);
                 }},
                {"remove", [&](int id) { return impl_->sessionRemoveFile(s.sid(), id, p, 0, true); }},
                {"remove folder", [&](int id) { return impl_->sessionRemoveAllEmptyDirs(s.sid(), id, p, true); }},
                {"rename", [&](int id) { return impl_->sessionRenameFile(s.sid(), id, p, "renamed", true); }},
                {"create folder", [&](int id) { return impl_->sessionCreateDir(s.sid(), id, p + "\\new", true); }},
                {"list to remove",
                 [&](int id) { return impl_->sessionReadDirToRemoveRecursive(s.sid(), id, p, true, true); }},
            };
            for (const auto &op : ops) {
                SCOPED_TRACE(op.what);
                // A new ID for each operation, so that waitJobEnd cannot pick up the end of an
                // earlier one.
                const int id = nextId();
                awaitDone(op.call(id));
                auto end = s.waitJobEnd(id);
                ASSERT_TRUE(end);
                EXPECT_EQ((*end)["name"], "job_error");
            }
            // Compared with the snapshot taken before the first path, so a file added, changed or
            // removed outside shows up under the path that caused it.
            EXPECT_EQ(treeOf(outside_), before);
            // symlink_status does not follow links, so even a dangling link left at the download
            // target would count as existing.
            EXPECT_FALSE(fs::exists(fs::symlink_status(local_ / "down")));
        }
        // The link itself is listed as a link and cannot be opened as a folder.
        s.clearEvents();
        awaitDone(
            impl_->sessionReadRemoteDir(s.sid(), q(windows ? "C:\\Users\\sim\\escape" : "/home/sim/escape"), false));
        EXPECT_TRUE(s.waitEvent("job_error", [](const json &e) { return e["id"] == "0"; }));
        s.clearEvents();
        awaitDone(impl_->sessionReadRemoteDir(s.sid(), QString(), false));
        const json homeListing = listingOf(*s.waitEvent("file_dir", [](const json &) { return true; }));
        for (const auto &e : homeListing["entries"])
            if (e["name"] == "escape") {
                EXPECT_EQ(e["entry_type"], 5);
            }
        EXPECT_EQ(readBytes(outside_ / "sentinel.txt"), "keep me");
    }
}

TEST_F(FileTransferTest, FilesAndFoldersTravelBothWaysWithTheirBytes) {
    const std::string peer = addPeer("Windows");
    auto &s = connect(peer);
    // A folder with a hidden file, a sub-folder, an empty folder and a link that must not travel.
    const fs::path src = local_ / "project";
    writeBytes(src / "a.bin", randomBytes(3 << 20, 1));
    writeBytes(src / ".hidden", "secret-ish");
    writeBytes(src / "sub" / "b.txt", "bee");
    fs::create_directories(src / "empty");
    // The link points outside the folder. Neither the link nor the file behind it may be part of
    // the upload.
    fs::create_symlink(outside_ / "sentinel.txt", src / "link");
    writeBytes(local_ / "single.txt", randomBytes(4096, 2));

    const int file = nextId(), folder = nextId();
    // The last three flags are, in order, whether hidden entries are included, whether this is a
    // download, and whether the source is a folder. The folder upload below sets the first, which
    // lets .hidden travel.
    awaitDone(impl_->sessionSendFiles(s.sid(), file, q(local_ / "single.txt"), "C:\\Users\\sim\\Desktop\\single.txt", 0,
                                      false, false, false));
    awaitDone(
        impl_->sessionSendFiles(s.sid(), folder, q(src), "C:\\Users\\sim\\Desktop\\project", 0, true, false, true));
    ASSERT_EQ((*s.waitJobEnd(file))["name"], "job_done");
    ASSERT_EQ((*s.waitJobEnd(folder))["name"], "job_done");
    auto totals = s.waitEvent("update_folder_files", [](const json &) { return true; });
    ASSERT_TRUE(totals);
    const json info = json::parse((*totals)["info"].get<std::string>());
    EXPECT_EQ(info["id"], folder);
    // The three entries are a.bin, .hidden and sub/b.txt; the link and the empty folder are not
    // counted. The size is 3,145,728 + 10 + 3 = 3,145,741 bytes.
    EXPECT_EQ(info["num_entries"], 3);
    EXPECT_EQ(info["total_size"].get<double>(), double((3 << 20) + 10 + 3));
    EXPECT_FALSE(s.events("job_progress").empty());

    // The empty folder comes over as the app does it: read, then created.
    const json empties =
        json::parse(awaitValue(impl_->sessionReadLocalEmptyDirsRecursiveSync(s.sid(), q(src), true)).toStdString());
    ASSERT_EQ(empties.size(), 1u);
    EXPECT_EQ(empties[0]["path"], (src / "empty").string());
    const int mk = nextId();
    awaitDone(impl_->sessionCreateDir(s.sid(), mk, "C:\\Users\\sim\\Desktop\\project\\empty", true));
    ASSERT_EQ((*s.waitJobEnd(mk))["name"], "job_done");

    const fs::path desk = home(peer) / "Desktop";
    EXPECT_EQ(readBytes(desk / "single.txt"), readBytes(local_ / "single.txt"));
    // In treeOf's keys a link ends in "@" and an empty folder in "/". Just the link is taken out
    // here, because the empty folder has been created on the peer by now.
    auto expected = treeOf(src);
    expected.erase("link@");
    EXPECT_EQ(treeOf(desk / "project"), expected);

    // And back again, from the peer into a new local folder.
    const int down = nextId();
    awaitDone(impl_->sessionSendFiles(s.sid(), down, "C:\\Users\\sim\\Desktop\\project", q(local_ / "back"), 0, true,
                                      true, true));
    ASSERT_EQ((*s.waitJobEnd(down))["name"], "job_done");
    // The listing inside the event carries the job's ID as a number, which tells this transfer's
    // file list from other file_dir events.
    auto listed = s.waitEvent("file_dir", [&](const json &e) { return listingOf(e)["id"] == down; });
    ASSERT_TRUE(listed);
    // The names are relative to the folder and keep the peer's separator, so it is "sub\b.txt"
    // here, while the file ends up locally as b.txt in the folder sub.
    EXPECT_EQ(names(listingOf(*listed)), (std::set<std::string>{".hidden", "a.bin", "sub\\b.txt"}));
    // The download goes by that list of files, so an empty folder does not come back with it.
    expected.erase("empty/");
    EXPECT_EQ(treeOf(local_ / "back"), expected);
    EXPECT_EQ(readBytes(outside_ / "sentinel.txt"), "keep me");
}

TEST_F(FileTransferTest, AnExistingTargetIsOverwrittenSkippedOrRememberedAsAnswered) {
    const std::string peer = addPeer("Linux");
    auto &s = connect(peer);
    const fs::path desk = home(peer, false) / "Desktop";
    // Each file exists on both sides with different text, so its content shows afterwards whether
    // it was overwritten or kept.
    for (const char *n : {"1", "2", "3"}) {
        writeBytes(local_ / "three" / n, std::string("new ") + n);
        writeBytes(desk / "three" / n, std::string("old ") + n);
    }
    // The event gives the job's ID as a string, while the calls take it as a number.
    auto question = [&](int id) {
        return s.waitEvent("override_file_confirm", [&](const json &e) { return e["id"] == std::to_string(id); });
    };

    // Overwrite, remembered: one question for three files.
    int id = nextId();
    awaitDone(
        impl_->sessionSendFiles(s.sid(), id, q(local_ / "three"), "/home/sim/Desktop/three", 0, false, false, true));
    auto first = question(id);
    ASSERT_TRUE(first);
    // For an upload the path in question is the target on the peer, not the local file being read.
    EXPECT_EQ((*first)["read_path"], "/home/sim/Desktop/three/1");
    EXPECT_EQ((*first)["is_upload"], "true");
    EXPECT_EQ((*first)["is_identical"], "false");
    // The arguments after the job's ID are the number of the file in question, overwrite or skip,
    // remember for the rest, and whether this is an upload. Remembering at file 0 settles files 1
    // and 2 without another question.
    awaitDone(impl_->sessionSetConfirmOverrideFile(s.sid(), id, 0, true, true, true));
    ASSERT_EQ((*s.waitJobEnd(id))["name"], "job_done");
    EXPECT_EQ(s.events("override_file_confirm").size(), 1u);
    EXPECT_EQ(readBytes(desk / "three" / "3"), "new 3");

    // The same files again: identical now; skipped for all.
    s.clearEvents();
    // Makes the second file differ from the peer's "new 2", so an overwrite despite the remembered
    // skip would be seen.
    writeBytes(local_ / "three" / "2", "newer 2");
    id = nextId();
    awaitDone(
        impl_->sessionSendFiles(s.sid(), id, q(local_ / "three"), "/home/sim/Desktop/three", 0, false, false, true));
    // This concerns the file being asked about, the first one, which holds "new 1" on both sides.
    // The changed second file does not alter it.
    EXPECT_EQ((*question(id))["is_identical"], "true");
    awaitDone(impl_->sessionSetConfirmOverrideFile(s.sid(), id, 0, false, true, true));
    ASSERT_EQ((*s.waitJobEnd(id))["name"], "job_done");
    EXPECT_EQ(readBytes(desk / "three" / "2"), "new 2");

    // A single file skipped ends as "skipped" and keeps the target.
    s.clearEvents();
    id = nextId();
    awaitDone(impl_->sessionSendFiles(s.sid(), id, q(local_ / "three" / "2"), "/home/sim/Desktop/three/2", 0, false,
                                      false, false));
    ASSERT_TRUE(question(id));
    awaitDone(impl_->sessionSetConfirmOverrideFile(s.sid(), id, 0, false, false, true));
    auto end = s.waitJobEnd(id);
    // A single file that is skipped ends its job as an error, whereas the folder above, skipped
    // throughout, ended as done.
    EXPECT_EQ((*end)["name"], "job_error");
    EXPECT_EQ((*end)["err"], "skipped");
    EXPECT_EQ(readBytes(desk / "three" / "2"), "new 2");

    // Asked per file without remember; an answer for another file is not taken.
    s.clearEvents();
    id = nextId();
    awaitDone(
        impl_->sessionSendFiles(s.sid(), id, q(local_ / "three"), "/home/sim/Desktop/three", 0, false, false, true));
    ASSERT_TRUE(question(id));
    // The open question is about file 0, but this answer names file 1. It must be ignored, so no
    // further question may follow within the wait.
    awaitDone(impl_->sessionSetConfirmOverrideFile(s.sid(), id, 1, true, false, true));
    runFor(100);
    EXPECT_EQ(s.events("override_file_confirm").size(), 1u);
    for (int f = 0; f < 3; ++f) {
        // Each answer waits for its own question, since one with another file's number is not
        // taken. Only file 1, the one named "2", is overwritten, which leads to "newer 2" below.
        ASSERT_TRUE(
            s.waitEvent("override_file_confirm", [&](const json &e) { return e["file_num"] == std::to_string(f); }));
        awaitDone(impl_->sessionSetConfirmOverrideFile(s.sid(), id, f, f == 1, false, true));
    }
    ASSERT_EQ((*s.waitJobEnd(id))["name"], "job_done");
    EXPECT_EQ(readBytes(desk / "three" / "2"), "newer 2");
    EXPECT_EQ(treeOf(desk / "three").size(), 3u); // no part file left behind
}

TEST_F(FileTransferTest, ACancelledTransferLeavesNoTargetFile) {
    // The rate is in bytes per second: 8 MiB at 2 MiB a second take about four seconds, so a
    // cancel after the first progress report comes in the middle of the transfer.
    const std::string peer = addPeer("Linux", {{"transfer_rate", 2 << 20}});
    auto &s = connect(peer);
    writeBytes(local_ / "big.bin", randomBytes(8 << 20, 3));
    const int id = nextId();
    awaitDone(impl_->sessionSendFiles(s.sid(), id, q(local_ / "big.bin"), "/home/sim/big.bin", 0, false, false, false));
    // Waits until bytes are moving, so that the cancel has a partly written file to clear away.
    ASSERT_TRUE(s.waitFor("job_progress"));
    awaitDone(impl_->sessionCancelJob(s.sid(), id));
    runFor(300);
    // A cancelled job reports neither done nor an error, so the short wait for its end has to come
    // back empty.
    EXPECT_FALSE(s.waitJobEnd(id, 200));
    const auto left = treeOf(home(peer, false));
    EXPECT_EQ(left.count("big.bin"), 0u);
    EXPECT_EQ(left.count(".big.bin.velmora-part"), 0u);
}

TEST_F(FileTransferTest, RemoveRenameAndNewFoldersAnswerWithTheirId) {
    const std::string peer = addPeer("Windows");
    auto &s = connect(peer);
    const fs::path docs = home(peer) / "Documents";
    writeBytes(docs / "tree" / "x.txt", "x");
    writeBytes(docs / "tree" / "deep" / "y.txt", "y");
    fs::create_directories(docs / "tree" / "deep" / "void");
    // A link to a folder outside. Deleting the tree must remove the link without touching what is
    // behind it.
    fs::create_symlink(outside_, docs / "tree" / "out");

    int id = nextId();
    awaitDone(impl_->sessionReadDirToRemoveRecursive(s.sid(), id, "C:\\Users\\sim\\Documents\\tree", true, true));
    auto listed = s.waitEvent("file_dir", [&](const json &e) { return listingOf(e)["id"] == id; });
    ASSERT_TRUE(listed);
    // The list holds files and links relative to the folder. The folders "deep" and "void" are not
    // in it, and "out" is a single item whose contents are not listed.
    EXPECT_EQ(names(listingOf(*listed)), (std::set<std::string>{"deep\\y.txt", "out", "x.txt"}));
    // Items are removed one by one, as the app would work through the list. The file number 2 is
    // merely handed back, as a string, so the caller can tell which item was answered.
    for (const std::string n : {"deep\\y.txt", "out", "x.txt"}) {
        const int rid = nextId();
        awaitDone(impl_->sessionRemoveFile(s.sid(), rid, q("C:\\Users\\sim\\Documents\\tree\\" + n), 2, true));
        auto end = s.waitJobEnd(rid);
        EXPECT_EQ((*end)["name"], "job_done");
        EXPECT_EQ((*end)["file_num"], "2");
    }
    id = nextId();
    // Comes after the files, because this call takes away empty folders only. What is left by now
    // is void inside deep inside tree, and the three go together.
    awaitDone(impl_->sessionRemoveAllEmptyDirs(s.sid(), id, "C:\\Users\\sim\\Documents\\tree", true));
    EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_done");
    EXPECT_FALSE(fs::exists(docs / "tree"));
    EXPECT_EQ(readBytes(outside_ / "sentinel.txt"), "keep me");

    id = nextId();
    awaitDone(impl_->sessionRenameFile(s.sid(), id, "C:\\Users\\sim\\Documents\\measurements.bin", "data.bin", true));
    EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_done");
    EXPECT_TRUE(fs::exists(docs / "data.bin"));
    // "Archive" is already there, ":" and "\" cannot be part of a Windows name, and ".." and the
    // empty string name no item. Each must fail and leave data.bin where it is.
    for (const std::string bad : {"Archive", "a:b", "a\\b", "..", ""}) {
        id = nextId();
        awaitDone(impl_->sessionRenameFile(s.sid(), id, "C:\\Users\\sim\\Documents\\data.bin", q(bad), true));
        EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_error") << bad;
    }
    EXPECT_TRUE(fs::exists(docs / "data.bin"));
    EXPECT_TRUE(fs::is_directory(docs / "Archive"));

    id = nextId();
    // n1 does not exist yet, so the call has to create the missing parent as well as n2.
    awaitDone(impl_->sessionCreateDir(s.sid(), id, "C:\\Users\\sim\\Documents\\n1\\n2", true));
    EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_done");
    EXPECT_TRUE(fs::is_directory(docs / "n1" / "n2"));
}

// A connection that drops under a transfer stops it with the drop's reason:
// nothing reports done for bytes that did not arrive, the part file stays,
// and after the reconnect the job is offered under its own id and resumed
// from its part to the whole file. A file of the user's that holds the
// part's name is left as it was.
TEST_F(FileTransferTest, ADroppedConnectionStopsATransferThatResumesAfterTheReconnect) {
    // The rates keep the 6 MiB file on its way long enough to be interrupted: about three seconds
    // for the upload at 2 MiB a second and one second for the download at 6 MiB.
    struct Case {
        const char *what;
        bool download;
        int rate;
    } cases[] = {{"upload", false, 2 << 20}, {"download", true, 6 << 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string peer = addPeer("Linux", {{"transfer_rate", c.rate}});
        auto &s = connect(peer);
        const fs::path desk = home(peer, false) / "Desktop";
        const std::string bytes = randomBytes(6 << 20, 11);
        const fs::path source = c.download ? desk / "big.bin" : local_ / "big.bin";
        const fs::path target = c.download ? local_ / "in" / "big.bin" : desk / "big.bin";
        writeBytes(source, bytes);
        // Takes the usual name for a part file in advance. The transfer then has to use the name
        // ending in "-2", and this content must survive both the drop and the resumed transfer.
        writeBytes(target.parent_path() / ".big.bin.velmora-part", "mine");
        const QString from = c.download ? "/home/sim/Desktop/big.bin" : q(source);
        const QString to = c.download ? q(target) : "/home/sim/Desktop/big.bin";
        const int id = nextId();
        awaitDone(impl_->sessionSendFiles(s.sid(), id, from, to, 0, false, c.download, false));
        ASSERT_TRUE(s.waitFor("job_progress"));
        ASSERT_TRUE(velmora_sim_peer_drop(s.sid().toString(QUuid::WithoutBraces).toUtf8().constData(), "{}"));

        auto end = s.waitJobEnd(id);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["name"], "job_error");
        EXPECT_EQ((*end)["err"], "Connection reset by peer");
        runFor(600); // what a transfer that went on would have sent meanwhile
        EXPECT_TRUE(s.events("job_done").empty());
        EXPECT_FALSE(fs::exists(target));
        const fs::path part = target.parent_path() / ".big.bin.velmora-part-2";
        ASSERT_TRUE(fs::exists(part));
        // Remembered so that the resumed transfer can be measured against it. It must lie strictly
        // between zero and the full 6 MiB, or nothing was really interrupted.
        const auto arrived = fs::file_size(part);
        EXPECT_GT(arrived, 0u);
        EXPECT_LT(arrived, bytes.size());
        EXPECT_EQ(readBytes(target.parent_path() / ".big.bin.velmora-part"), "mine");

        // Removes the first run's job_progress and job_error events. The waits below look for the
        // same job ID and would otherwise match those.
        s.clearEvents();
        awaitDone(impl_->sessionReconnect(s.sid(), false));
        auto offered = s.waitEvent("load_last_job", [](const json &) { return true; });
        ASSERT_TRUE(offered);
        const json value = json::parse((*offered)["value"].get<std::string>());
        EXPECT_EQ(value["id"], id);
        EXPECT_EQ(value["is_remote"], c.download);
        // The offer does not start by itself. The job is first added under its old ID and then
        // resumed by a separate call.
        EXPECT_EQ(value["auto_start"], false);
        // The app answers an offer as it answers any stored job.
        awaitDone(impl_->sessionAddJob(s.sid(), id, from, to, value["file_num"].get<int>(), false, c.download));
        awaitDone(impl_->sessionResumeJob(s.sid(), id, c.download));
        auto resumed = s.waitEvent("job_progress", [&](const json &e) { return e["id"] == std::to_string(id); });
        ASSERT_TRUE(resumed);
        // The first report after resuming already counts the bytes in the part file, which shows
        // that the transfer did not begin again from zero. Sizes come as decimal strings, hence
        // stoll.
        EXPECT_GE(std::stoll((*resumed)["finished_size"].get<std::string>()), int64_t(arrived));
        end = s.waitJobEnd(id);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["name"], "job_done");
        EXPECT_EQ(readBytes(target), bytes);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(readBytes(target.parent_path() / ".big.bin.velmora-part"), "mine");
    }
}

// A paced transfer tells its first bytes at once and then follows them:
// the card never sits at 0 % while a whole chunk waits its turn.
TEST_F(FileTransferTest, APacedTransferReportsItsFirstBytesAtOnceAndThenAsTheyArrive) {
    // At 256 KiB a second the 2 MiB file would need about eight seconds, which leaves ample time
    // for three reports before the cancel.
    const std::string peer = addPeer("Linux", {{"transfer_rate", 256 << 10}});
    auto &s = connect(peer);
    const fs::path source = local_ / "slow.bin";
    writeBytes(source, randomBytes(2 << 20, 5));
    const int id = nextId();
    awaitDone(impl_->sessionSendFiles(s.sid(), id, q(source), "/home/sim/Desktop/slow.bin", 0, false, false, false));
    std::vector<int64_t> told;
    for (int i = 0; i < 3; ++i) {
        // Earlier events stay in the list, so a report must also exceed the last size noted. Each
        // pass therefore finds a new one, and the sizes can only rise.
        auto report = s.waitEvent("job_progress", [&](const json &e) {
            return e["id"] == std::to_string(id) &&
                   (told.empty() || std::stoll(e["finished_size"].get<std::string>()) > told.back());
        });
        ASSERT_TRUE(report) << i;
        told.push_back(std::stoll((*report)["finished_size"].get<std::string>()));
        if (i == 0) {
            // Told long before a whole chunk could be paced (4 s at this
            // rate): less than a second's bytes, however busy the machine.
            EXPECT_LT(told.front(), int64_t(256 << 10));
            EXPECT_EQ((*report)["speed"], "0.0") << "no speed from the first bytes alone";
        }
    }
    EXPECT_GT(told.front(), 0);
    // Each report is a fraction of a second's bytes, far below a chunk.
    EXPECT_LT(told.back(), int64_t(1 << 20));
    // Three reports are enough; without the cancel the job would still be running when the test
    // ends.
    awaitDone(impl_->sessionCancelJob(s.sid(), id));
}

// An earlier file named as a part would be is someone else's unless this
// job's record names it: it stays, whether the transfer ends or is cancelled.
TEST_F(FileTransferTest, AFileThatHoldsThePartsNameIsLeftAlone) {
    // 6 MiB at 4 MiB a second take about one and a half seconds, so the second pass can cancel
    // while the file is still on its way.
    const std::string peer = addPeer("Linux", {{"transfer_rate", 4 << 20}});
    auto &s = connect(peer);
    const fs::path desk = home(peer, false) / "Desktop";
    writeBytes(local_ / "doc.txt", randomBytes(6 << 20, 5));
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "done");
        // The first pass leaves the finished file behind, and an existing target would raise the
        // overwrite question. In the first pass there is nothing to remove, which is not an error.
        fs::remove(desk / "doc.txt");
        writeBytes(desk / ".doc.txt.velmora-part", "the user's own notes");
        const int id = nextId();
        awaitDone(impl_->sessionSendFiles(s.sid(), id, q(local_ / "doc.txt"), "/home/sim/Desktop/doc.txt", 0, false,
                                          false, false));
        if (cancel) {
            ASSERT_TRUE(s.waitEvent("job_progress", [&](const json &e) { return e["id"] == std::to_string(id); }));
            awaitDone(impl_->sessionCancelJob(s.sid(), id));
            runFor(300);
            EXPECT_FALSE(fs::exists(desk / "doc.txt"));
        } else {
            ASSERT_EQ((*s.waitJobEnd(id))["name"], "job_done");
            EXPECT_EQ(readBytes(desk / "doc.txt"), readBytes(local_ / "doc.txt"));
        }
        EXPECT_EQ(readBytes(desk / ".doc.txt.velmora-part"), "the user's own notes");
        // The transfer's own part file goes under this name because the plain one is taken. It
        // must be gone in both passes, after completion as well as after a cancel.
        EXPECT_FALSE(fs::exists(desk / ".doc.txt.velmora-part-2"));
    }
}

// A name holding "\" on the peer's disk: a Windows-style peer cannot have
// it, so it is never listed nor written there (a path built from it would
// name another item); a Linux-style peer keeps it as a plain name, and
// every operation reaches exactly that item.
TEST_F(FileTransferTest, NamesHoldingABackslashOnWindowsAndLinuxPeers) {
    for (const std::string platform : {"Windows", "Linux"}) {
        SCOPED_TRACE(platform);
        const bool windows = platform == "Windows";
        const std::string peer = addPeer(platform);
        auto &s = connect(peer);
        // The folder in two spellings: docs is where it lies on the test's own disk, and docsText
        // is how the peer names it in requests.
        const fs::path docs = home(peer, windows) / "Documents";
        const std::string sep = windows ? "\\" : "/";
        const std::string docsText = windows ? "C:\\Users\\sim\\Documents" : "/home/sim/Documents";
        const std::string deskText = windows ? "C:\\Users\\sim\\Desktop" : "/home/sim/Desktop";
        writeBytes(docs / "real.txt", "real");
        // On the test's disk a backslash is an ordinary character, so this is a separate file
        // beside real.txt. In a Windows-style path the two would be easy to confuse.
        writeBytes(docs / "\\real.txt", "odd");
        writeBytes(docs / "a" / "b.txt", "inner");
        // A single file whose name reads, in Windows spelling, like b.txt inside the folder a,
        // which exists too. Different contents show which of the two was reached.
        writeBytes(docs / "a\\b.txt", "ab");

        // Listed or not.
        s.clearEvents();
        awaitDone(impl_->sessionReadRemoteDir(s.sid(), q(docsText), true));
        const auto listed = names(listingOf(*s.waitEvent("file_dir", [](const json &) { return true; })));
        EXPECT_EQ(listed.count("\\real.txt"), windows ? 0u : 1u);
        EXPECT_EQ(listed.count("a\\b.txt"), windows ? 0u : 1u);
        EXPECT_EQ(listed.count("real.txt"), 1u);
        int id = nextId();
        awaitDone(impl_->sessionReadDirToRemoveRecursive(s.sid(), id, q(docsText), true, true));
        const auto toRemove =
            names(listingOf(*s.waitEvent("file_dir", [&](const json &e) { return listingOf(e)["id"] == id; })));
        EXPECT_EQ(toRemove.count(windows ? "a\\b.txt" : "a/b.txt"), 1u); // the file inside the folder
        EXPECT_EQ(toRemove.count("\\real.txt"), windows ? 0u : 1u);
        // On Windows these are real.txt, a\b.txt from inside the folder, and measurements.bin.
        // Linux adds the two files with a backslash in their own names, which makes five.
        EXPECT_EQ(toRemove.size(), windows ? 3u : 5u); // with measurements.bin

        // A folder download brings what is listed, nothing in its place.
        id = nextId();
        awaitDone(impl_->sessionSendFiles(s.sid(), id, q(docsText), q(local_ / platform), 0, true, true, true));
        ASSERT_EQ((*s.waitJobEnd(id))["name"], "job_done");
        EXPECT_EQ(readBytes(local_ / platform / "a" / "b.txt"), "inner");
        // Present just for the Linux peer. A Windows peer did not list the file, so the download
        // must neither bring it nor put another file under its name.
        EXPECT_EQ(fs::exists(local_ / platform / "\\real.txt"), !windows);
        if (!windows) {
            EXPECT_EQ(readBytes(local_ / platform / "a\\b.txt"), "ab");
            // The single item itself, by its path.
            id = nextId();
            awaitDone(impl_->sessionSendFiles(s.sid(), id, q(docsText + "/a\\b.txt"), q(local_ / "one.txt"), 0, false,
                                              true, false));
            ASSERT_EQ((*s.waitJobEnd(id))["name"], "job_done");
            EXPECT_EQ(readBytes(local_ / "one.txt"), "ab");
            fs::remove(local_ / "one.txt");
        }

        // Rename and delete reach exactly the item they name.
        id = nextId();
        // The new name holds a backslash, so the Windows peer refuses it and real.txt stays. On
        // the Linux peer the file becomes x\y.txt, which is why its text "real" is read from there
        // further down.
        awaitDone(impl_->sessionRenameFile(s.sid(), id, q(docsText + sep + "real.txt"), "x\\y.txt", true));
        EXPECT_EQ((*s.waitJobEnd(id))["name"], windows ? "job_error" : "job_done");
        EXPECT_EQ(fs::exists(docs / "x\\y.txt"), !windows);
        if (!windows) {
            id = nextId();
            awaitDone(impl_->sessionRenameFile(s.sid(), id, q(docsText + "/a\\b.txt"), "c\\d.txt", true));
            EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_done");
            EXPECT_EQ(readBytes(docs / "c\\d.txt"), "ab");
            id = nextId();
            // The slash ends the folder and the backslash belongs to the name, so this must delete
            // the file that holds "odd".
            awaitDone(impl_->sessionRemoveFile(s.sid(), id, q(docsText + "/\\real.txt"), 0, true));
            EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_done");
            EXPECT_FALSE(fs::exists(docs / "\\real.txt"));
            EXPECT_EQ(readBytes(docs / "x\\y.txt"), "real");
        } else {
            id = nextId();
            // Here the backslash is the separator, so the request means real.txt. The two files
            // with a backslash in their names must keep their contents.
            awaitDone(impl_->sessionRemoveFile(s.sid(), id, q(docsText + "\\real.txt"), 0, true));
            EXPECT_EQ((*s.waitJobEnd(id))["name"], "job_done");
            EXPECT_FALSE(fs::exists(docs / "real.txt"));
            EXPECT_EQ(readBytes(docs / "\\real.txt"), "odd");
            EXPECT_EQ(readBytes(docs / "a\\b.txt"), "ab");
        }
        EXPECT_EQ(readBytes(docs / "a" / "b.txt"), "inner");

        // A folder upload holding such a name: a Windows peer refuses that
        // entry (and says which), the rest arrives; a Linux peer takes it.
        writeBytes(local_ / "up" / "ok.txt", "ok");
        writeBytes(local_ / "up" / "x\\y.txt", "xy");
        id = nextId();
        awaitDone(
            impl_->sessionSendFiles(s.sid(), id, q(local_ / "up"), q(deskText + sep + "up"), 0, false, false, true));
        auto end = s.waitJobEnd(id);
        ASSERT_TRUE(end);
        const fs::path up = home(peer, windows) / "Desktop" / "up";
        EXPECT_EQ(readBytes(up / "ok.txt"), "ok");
        if (windows) {
            // One refused entry makes the whole job end as an error, even though ok.txt arrived.
            // The folder on the peer then holds that one file and nothing from the refused one.
            EXPECT_EQ((*end)["name"], "job_error");
            EXPECT_EQ((*end)["err"], "Invalid file name: x\\y.txt");
            EXPECT_EQ(treeOf(up).size(), 1u);
        } else {
            EXPECT_EQ((*end)["name"], "job_done");
            EXPECT_EQ(readBytes(up / "x\\y.txt"), "xy");
        }
    }
}
