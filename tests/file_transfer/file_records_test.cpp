// The file-transfer records: sorting, the job rows' words, names and paths
// in both styles, and the window's job ids.
#include "file_transfer_support.h"

#include "models/file_records.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

std::shared_ptr<Entry> entry(const QString &name, int type, qint64 size = 0, qint64 mtime = 0) {
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->entryType = type;
    e->size = size;
    e->modifiedTime = mtime;
    return e;
}

QStringList namesOf(const FileDirectory &d) {
    QStringList out;
    for (const auto &e : d.entries) out.append(e->name);
    return out;
}

QString identity(const QString &s) { return s; }

} // namespace

TEST(FileRecords, SortOrdersKeepFoldersFirstAndFollowTheirKey) {
    FileDirectory d;
    d.entries = {entry("b", 0, 0, 50),      entry("c.TXT", 4, 30, 10),  entry("A", 0, 0, 40),
                 entry("a.zip", 4, 10, 20), entry("Readme", 4, 20, 30), entry("D:", 3, 0, 0)};
    struct Case {
        SortBy key;
        bool ascending;
        QStringList order;
    };
    const std::vector<Case> cases{
        {SortBy::name, true, {"A", "b", "D:", "a.zip", "c.TXT", "Readme"}},
        {SortBy::name, false, {"D:", "b", "A", "Readme", "c.TXT", "a.zip"}},
        // The extension of a name without a dot is the whole name.
        {SortBy::type, true, {"A", "b", "D:", "Readme", "c.TXT", "a.zip"}},
        {SortBy::size, true, {"A", "b", "D:", "c.TXT", "Readme", "a.zip"}},
        {SortBy::size, false, {"D:", "b", "A", "a.zip", "Readme", "c.TXT"}},
        {SortBy::modified, true, {"b", "A", "Readme", "a.zip", "c.TXT", "D:"}},
        {SortBy::modified, false, {"D:", "c.TXT", "a.zip", "Readme", "A", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(sortByText(c.key).toStdString() + (c.ascending ? " up" : " down"));
        d.changeSortStyle(c.key, c.ascending);
        EXPECT_EQ(namesOf(d), c.order);
    }
    // The Part's own example, and a drive list that keeps every drive.
    FileDirectory small;
    small.entries = {entry("b", 0), entry("A", 0), entry("c.TXT", 4), entry("a.zip", 4)};
    small.changeSortStyle(SortBy::type);
    EXPECT_EQ(namesOf(small), (QStringList{"A", "b", "c.TXT", "a.zip"}));
    FileDirectory drives;
    drives.entries = {entry("D:", 3), entry("C:", 3)};
    for (SortBy k : {SortBy::name, SortBy::modified, SortBy::type, SortBy::size}) {
        drives.changeSortStyle(k, false);
        EXPECT_EQ(drives.entries.size(), 2);
    }
}

TEST(FileRecords, ListingsAreReadStrictlyAndFormattedInTheirStyle) {
    const auto good = nlohmann::json::parse(
        R"({"id":0,"path":"C:\\Users","entries":[{"entry_type":0,"modified_time":5,"name":"sim","size":0}]})");
    FileDirectory d = FileDirectory::fromJson(good);
    d.format(true);
    EXPECT_EQ(d.entries[0]->path, "C:\\Users\\sim");
    d.path = "/";
    d.format(false, SortBy::name);
    EXPECT_EQ(d.entries[0]->path, "/sim");
    for (const char *bad :
         {R"({"path":"/","entries":[]})", R"({"id":"0","path":"/","entries":[]})",
          R"({"id":0,"path":"/","entries":[{"entry_type":0,"name":"x","size":0}]})",
          R"({"id":0,"path":"/","entries":[{"entry_type":0,"modified_time":1.5,"name":"x","size":0}]})",
          R"({"id":0,"path":"/","entries":{}})", R"([])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FileDirectory::fromJson(nlohmann::json::parse(bad)), FileRecordError);
    }
}

TEST(FileRecords, RowsShowTheirStateWordAndPercentage) {
    struct Case {
        JobType type;
        JobState state;
        QString err;
        QString word;
    };
    const std::vector<Case> cases{
        {JobType::transfer, JobState::none, "", "Waiting"},
        {JobType::transfer, JobState::inProgress, "", "Transfer file"},
        {JobType::transfer, JobState::done, "", "Finished"},
        {JobType::transfer, JobState::done, "cancel", "Cancel"},
        {JobType::transfer, JobState::done, "skipped", "Skipped"},
        {JobType::transfer, JobState::error, "skipped", "Error"},
        {JobType::transfer, JobState::paused, "", ""},
        {JobType::deleteFile, JobState::inProgress, "cancel", "Cancel"},
        {JobType::deleteDir, JobState::done, "cancel", "Cancel"},
        {JobType::deleteDir, JobState::error, "cancel", "Cancel"},
    };
    for (const auto &c : cases) {
        JobProgress row;
        row.type = c.type;
        row.state = c.state;
        row.err = c.err;
        EXPECT_EQ(row.display(identity), c.word) << c.word.toStdString();
    }
    JobProgress row;
    EXPECT_EQ(row.percentText(), "0%");
    row.totalSize = 200;
    row.finishedSize = 84;
    EXPECT_EQ(row.percentText(), "42%");
}

TEST(FileRecords, StatusLinesByKindAndState) {
    const auto tr = [](const QString &s) { return s; };
    JobProgress done;
    done.state = JobState::done;
    done.fileCount = 10;
    done.totalSize = 1048576;
    EXPECT_EQ(done.getStatus(tr), "Finished, 10/10 files, 1.00 MB");
    EXPECT_EQ(done.percentText(), "100%");

    JobProgress running;
    running.state = JobState::inProgress;
    running.fileCount = 4;
    running.fileNum = 1;
    running.fileNumReported = true;
    running.totalSize = 2048;
    running.finishedSize = 1024;
    EXPECT_EQ(running.getStatus(tr), "2/4 files, 1.00 KB / 2.00 KB");
    running.fileNumReported = false;
    running.fileNum = 9;
    EXPECT_EQ(running.getStatus(tr), "4/4 files, 1.00 KB / 2.00 KB");

    JobProgress empty;
    EXPECT_EQ(empty.getStatus(tr), "0/0 files");
    EXPECT_EQ(empty.percentText(), "0%");

    JobProgress folder;
    folder.type = JobType::deleteDir;
    folder.state = JobState::none;
    folder.fileCount = 3;
    folder.totalSize = 10;
    EXPECT_EQ(folder.getStatus(tr), "0/3 files, 10.00 B");
    folder.state = JobState::done;
    folder.err = "cancel";
    EXPECT_EQ(folder.getStatus(tr), "Cancel 3/3 files, 10.00 B");

    JobProgress file;
    file.type = JobType::deleteFile;
    file.state = JobState::done;
    EXPECT_EQ(file.getStatus(tr), "Finished");
}

TEST(FileRecords, NamesAndPathsInBothStyles) {
    struct NameCase {
        QString name;
        bool windows, valid;
    };
    const std::vector<NameCase> names{
        {"", false, false},         {"", true, false},
        {"a:b", true, false},       {"a:b", false, true},
        {"a/b", false, false},      {"a\\b", true, false},
        {"a\\b", false, true},      {QString("a") + QChar(0), false, false},
        {"report.txt", true, true}, {"a?", true, false},
        {"a*", true, false},        {"a\n", true, true},
    };
    for (const auto &c : names)
        EXPECT_EQ(PathUtil::validName(c.name, c.windows), c.valid) << c.name.toStdString() << " " << c.windows;

    EXPECT_EQ(PathUtil::join("/home/sim", "a", false), "/home/sim/a");
    EXPECT_EQ(PathUtil::join("/", "a", false), "/a");
    EXPECT_EQ(PathUtil::join("C:\\Users", "a", true), "C:\\Users\\a");
    EXPECT_EQ(PathUtil::join("C:\\", "a", true), "C:\\a");
    EXPECT_EQ(PathUtil::dirname("/home/sim/", false), "/home");
    EXPECT_EQ(PathUtil::dirname("/", false), "/");
    EXPECT_EQ(PathUtil::dirname("C:\\Users\\sim", true), "C:\\Users");
    EXPECT_EQ(PathUtil::dirname("C:\\Users", true), "C:\\");
    EXPECT_EQ(PathUtil::dirname("C:\\", true), "C:\\");
    EXPECT_EQ(PathUtil::split("/home/sim", false), (QStringList{"/", "home", "sim"}));
    EXPECT_EQ(PathUtil::split("C:\\Users/sim", true), (QStringList{"C:\\", "Users", "sim"}));

    struct OtherCase {
        QString current, path;
        bool windows;
        QString other;
        bool otherWindows;
        QString mapped;
    };
    const std::vector<OtherCase> other{
        {"/home/me/pics", "/home/me/pics/trip/empty", false, "C:\\Users\\sim\\Desktop", true,
         "C:\\Users\\sim\\Desktop\\trip\\empty"},
        {"C:\\Users\\sim", "C:\\Users\\sim\\Docs\\Old", true, "/tmp/in", false, "/tmp/in/Docs/Old"},
        {"c:\\users\\SIM", "C:\\Users\\sim\\x", true, "/t", false, "/t/x"},
        {"/a", "/a/b/c", false, "/z", false, "/z/b/c"},
    };
    for (const auto &c : other)
        EXPECT_EQ(PathUtil::getOtherSidePath(c.current, c.path, c.windows, c.other, c.otherWindows), c.mapped);
}

TEST_F(FileTransferTest, JobIdsComeFromTheCoreAndOtherwiseFromTheWindowsOwnCounter) {
    // Without the core's ids a window counts 1, 2, 3.
    JobID ids;
    for (int i = 0; i < 3; ++i) velmora_sim_script_reply("main_get_common_sync", R"(["boom", false])");
    EXPECT_EQ(ids.next(*impl_), 1);
    EXPECT_EQ(ids.next(*impl_), 2);
    EXPECT_EQ(ids.next(*impl_), 3);
    // An id of the core's that the counter handed out already is not used twice.
    velmora_sim_script_reply("main_get_common_sync", R"(["2", true])");
    EXPECT_EQ(ids.next(*impl_), 4);
    const int fromCore = ids.next(*impl_);
    EXPECT_GT(fromCore, 4);
    // A failure after that continues above the core's id.
    velmora_sim_script_reply("main_get_common_sync", R"(["not a number", true])");
    EXPECT_EQ(ids.next(*impl_), fromCore + 1);
    EXPECT_EQ(&JobID::of(instance_), &JobID::of(instance_));
}
