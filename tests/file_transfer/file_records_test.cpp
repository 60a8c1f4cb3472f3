// The file-transfer records: sorting, the job rows' words, names and paths
// in both styles, and the window's job ids.
#include "support/file_transfer_support.h"

#include "models/file_listing_reader.h"
#include "models/file_records.h"
#include "platform/json_input.h"

#include <random>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Builds one record for the tests below; types up to 3 sort on the folder side and 4 stands for a
// file. The path is left empty, because a listing's format() fills it in.
std::shared_ptr<Entry> entry(const QString &name, int type, qint64 size = 0, qint64 mtime = 0) {
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->entryType = type;
    e->size = size;
    e->modifiedTime = mtime;
    return e;
}

// Reads the names in the order the directory holds them, so comparing the result with a list
// checks the sort itself.
QStringList namesOf(const FileDirectory &d) {
    QStringList out;
    for (const auto &e : d.entries) out.append(e->name);
    return out;
}

// Stands in for the translator that display() takes: each key comes back unchanged, so the
// expected words can be written in plain English.
QString identity(const QString &s) { return s; }

} // namespace

// One directory is sorted again for every case without being rebuilt, so each sort starts from the
// order the last one left. The result therefore has to depend on the key and direction alone.
TEST(FileRecords, SortOrdersKeepFoldersFirstAndFollowTheirKey) {
    FileDirectory d;
    // Sizes and times run in different orders, so a sort by the wrong key shows up: by size the
    // files go c.TXT 30, Readme 20, a.zip 10, by time Readme 30, a.zip 20, c.TXT 10.
    d.entries = {entry("b", 0, 0, 50),      entry("c.TXT", 4, 30, 10),  entry("A", 0, 0, 40),
                 entry("a.zip", 4, 10, 20), entry("Readme", 4, 20, 30), entry("D:", 3, 0, 0)};
    struct Case {
        SortBy key;
        bool ascending;
        QStringList order;
    };
    // Ascending means largest first for size and newest first for modified. Name, type and size
    // put folders and drives first and order them by name, even where the files follow another
    // key. Modified mixes both kinds: b 50, A 40, Readme 30, a.zip 20, c.TXT 10, D: 0.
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
    // The files are given in an order that already fits the type key, since "txt" comes before
    // "zip", while the folders b and A have to change places.
    small.entries = {entry("b", 0), entry("A", 0), entry("c.TXT", 4), entry("a.zip", 4)};
    small.changeSortStyle(SortBy::type);
    EXPECT_EQ(namesOf(small), (QStringList{"A", "b", "c.TXT", "a.zip"}));
    FileDirectory drives;
    // With drives alone the file side is empty. Only the count is checked here, so an entry lost
    // or doubled by any of the four keys fails the test.
    drives.entries = {entry("D:", 3), entry("C:", 3)};
    for (SortBy k : {SortBy::name, SortBy::modified, SortBy::type, SortBy::size}) {
        drives.changeSortStyle(k, false);
        EXPECT_EQ(drives.entries.size(), 2);
    }
}

// Names and extensions sort as their lower-case forms compare, also where
// lowering changes a name's length or turns a non-ASCII letter into an
// ASCII one; equal keys keep the listing's order.
TEST(FileRecords, NameAndTypeOrdersAreThoseOfTheLowerCaseNames) {
    // U+0130 lowers to two characters and U+212A to a plain "k". The lone dot and ".Txt" give
    // names with several dots, a leading dot, or a dot at the end, whose extension is empty.
    const QStringList pieces{"a", "A", "b",      "B",      ".",      "z", "_",          "~",      "\u0130", "\u212a",
                             "k", "K", "\u00e9", "\u00c9", "\u00df", "1", "\U0001F600", "\u03a3", "\u03c3", ".Txt"};
    // A fixed seed repeats the same draws on each run, so a failing order can be reproduced.
    std::mt19937 gen(11);
    FileDirectory d;
    for (int i = 0; i < 3000; ++i) {
        QString name;
        // One to six pieces per name. Among 3000 names this short many share a key, which is what
        // puts the order of ties to the test.
        const int length = 1 + int(gen() % 6);
        for (int j = 0; j < length; ++j) name += pieces[int(gen() % pieces.size())];
        // About a quarter of the entries are folders. The sizes 0 to 4 take no part in the name
        // and type keys, so they must not influence the result.
        d.entries.append(entry(name, gen() % 4 == 0 ? 0 : 4, qint64(gen() % 5)));
    }
    // A plain second implementation of the order, to compare with changeSortStyle(). It reads
    // d.entries as they stand at the call, so it has to run before the directory is sorted.
    const auto expected = [&](SortBy key, bool ascending) {
        // Lowers the whole name first and looks for the last dot afterwards, because lowering can
        // move the dot's position. "a.b.Txt" gives "txt", "a." gives an empty key, and a name
        // without a dot gives itself.
        const auto keyOf = [key](const Entry &e, bool folder) {
            const QString lower = e.name.toLower();
            // Folders are compared by their whole name even when the key is the type, so "x.b"
            // counts as "x.b" and not as "b".
            if (folder || key == SortBy::name) return lower;
            const qsizetype dot = lower.lastIndexOf(u'.');
            return dot < 0 ? lower : lower.mid(dot + 1);
        };
        std::vector<std::shared_ptr<Entry>> folders, files;
        for (const auto &e : d.entries) (e->entryType <= 3 ? folders : files).push_back(e);
        for (auto *side : {&folders, &files}) {
            const bool folder = side == &folders;
            // Stability matters here: entries with equal keys keep the order they had in the
            // listing, and the comparison below is exact about that.
            std::stable_sort(side->begin(), side->end(),
                             [&](const auto &a, const auto &b) { return keyOf(*a, folder) < keyOf(*b, folder); });
            // Descending is the exact reverse of ascending, ties included: equal entries listed as
            // x, y come out as y, x. Sorting with a reversed comparison would leave them x, y and
            // not match.
            if (!ascending) std::reverse(side->begin(), side->end());
        }
        QStringList out;
        // The two sides are joined after any reversal, so folders lead in both directions.
        for (const auto *side : {&folders, &files})
            for (const auto &e : *side) out.append(e->name);
        return out;
    };
    for (SortBy key : {SortBy::name, SortBy::type}) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(sortByText(key).toStdString() + (ascending ? " up" : " down"));
            // Taken before the sort on the next line, since ties depend on the order the entries
            // had going in.
            const QStringList want = expected(key, ascending);
            d.changeSortStyle(key, ascending);
            EXPECT_EQ(namesOf(d), want);
        }
    }
}

TEST(FileRecords, ListingsAreReadStrictlyAndFormattedInTheirStyle) {
    // The doubled backslash is JSON's own escape inside a raw string, so the path read is C:\Users
    // with a single one.
    const auto good = nlohmann::json::parse(
        R"({"id":0,"path":"C:\\Users","entries":[{"entry_type":0,"modified_time":5,"name":"sim","size":0}]})");
    FileDirectory d = FileDirectory::fromJson(good);
    d.format(true);
    EXPECT_EQ(d.entries[0]->path, "C:\\Users\\sim");
    // Formatting again replaces the paths built before. With the root as the folder, the result
    // must be "/sim" and not "//sim".
    d.path = "/";
    d.format(false, SortBy::name);
    EXPECT_EQ(d.entries[0]->path, "/sim");
    // Each text is valid JSON, so the parser accepts it and the fault must be found by fromJson():
    // a missing id, an id held as text, a missing time, a fractional time, entries as an object,
    // and a list at the top level.
    for (const char *bad :
         {R"({"path":"/","entries":[]})", R"({"id":"0","path":"/","entries":[]})",
          R"({"id":0,"path":"/","entries":[{"entry_type":0,"name":"x","size":0}]})",
          R"({"id":0,"path":"/","entries":[{"entry_type":0,"modified_time":1.5,"name":"x","size":0}]})",
          R"({"id":0,"path":"/","entries":{}})", R"([])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FileDirectory::fromJson(nlohmann::json::parse(bad)), FileRecordError);
    }
}

// The reader that goes straight from text to records gives what the
// document's reader gives, for good listings and for every kind of fault.
TEST(FileRecords, ListingTextsAreReadAsTheirDocuments) {
    // 200 nested lists, which is meant to lie beyond kMaxJsonInputDepth; the checks after the loop
    // rely on that.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The table doesn't say which texts are good; the loop asks the document's reader. Zero bytes
    // need care: one text adds '\0' as a character, and another gives the length 9, which keeps
    // the zero byte and leaves out the brace after it.
    const std::vector<std::string> texts{
        R"({"id":0,"path":"/","entries":[]})",
        R"({"id":7,"path":"C:\\U","entries":[{"entry_type":0,"modified_time":5,"name":"sim","size":0},
            {"entry_type":4,"modified_time":-3,"name":"a \"b\" \u00e9\ud83d\ude00","size":123456789012}]})",
        // Other keys are stepped over whatever they hold; keys come in any order.
        R"({"x":{"entries":[1,2]},"entries":[{"size":1,"other":[{"name":5}],"name":"n","modified_time":2,
            "entry_type":5}],"path":"/p","id":1,"more":null})",
        // The last of repeated keys counts, also when an earlier one was bad.
        R"({"id":"x","id":3,"path":"/","entries":[1],"entries":[{"entry_type":4,"modified_time":1,"name":"a",
            "name":"b","size":0}]})",
        R"({"id":3,"path":"/","entries":[{"entry_type":4,"modified_time":1,"name":"a","size":0}],"entries":7})",
        // Values cut to the range of int, or refused beyond a 64-bit integer.
        R"({"id":99999999999,"path":"/","entries":[{"entry_type":-99999999999,"modified_time":1,"name":"a",
            "size":9223372036854775807}]})",
        R"({"id":0,"path":"/","entries":[{"entry_type":4,"modified_time":1,"name":"a","size":9223372036854775808}]})",
        // Missing keys and keys of the wrong type, at both levels.
        R"({"path":"/","entries":[]})", R"({"id":"0","path":"/","entries":[]})", R"({"id":0,"entries":[]})",
        R"({"id":0,"path":["/"],"entries":[]})", R"({"id":0,"path":"/"})", R"({"id":0,"path":"/","entries":{}})",
        R"({"id":0,"path":"/","entries":[{"entry_type":0,"name":"x","size":0}]})",
        R"({"id":0,"path":"/","entries":[{"entry_type":0,"modified_time":1.5,"name":"x","size":0}]})",
        R"({"id":0,"path":"/","entries":[{"entry_type":0,"modified_time":1,"name":null,"size":0}]})",
        R"({"id":0,"path":"/","entries":[{"entry_type":0,"modified_time":1,"name":"x","size":{}}]})",
        R"({"id":0,"path":"/","entries":[{"entry_type":true,"modified_time":1,"name":"x","size":0}]})",
        R"({"id":0,"path":"/","entries":[{"entry_type":0,"modified_time":1,"name":"x","size":0},"y"]})",
        R"({"id":0,"path":"/","entries":[[]]})", R"([])", R"("text")", R"(5)",
        // Every spelling the grammar allows, and the near misses it does not.
        "\xEF\xBB\xBF {\"id\":0,\"path\":\"/\",\"entries\":[]}\r\n\t ",
        "\xEF\xBB{\"id\":0,\"path\":\"/\",\"entries\":[]}",
        R"({"id":-0,"path":"\/\b\f\n\r\t\"\\\u0000\u00E9\u00e9\ud83D\uDE00","entries":[]})",
        R"({"id":0,"path":"\x","entries":[]})", R"({"id":0,"path":"\u12","entries":[]})",
        R"({"id":0,"path":"\udc00","entries":[]})", R"({"id":0,"path":"\ud800\u0041","entries":[]})",
        R"({"id":0,"path":"\ud800","entries":[]})", "{\"id\":0,\"path\":\"a\x01\",\"entries\":[]}",
        "{\"id\":0,\"path\":\"\xc0\xaf\",\"entries\":[]}", "{\"id\":0,\"path\":\"\xed\xa0\x80\",\"entries\":[]}",
        "{\"id\":0,\"path\":\"\xf4\x90\x80\x80\",\"entries\":[]}",
        "{\"id\":0,\"path\":\"\xf0\x9f\x98\x80\xe2\x82\xac\",\"entries\":[]}",
        "{\"id\":0,\"path\":\"\xe2\x82\",\"entries\":[]}", R"({"id":1e5,"path":"/","entries":[]})",
        R"({"id":1E+2,"path":"/","entries":[]})", R"({"id":-9223372036854775809,"path":"/","entries":[]})",
        R"({"id":18446744073709551616,"path":"/","entries":[]})",
        R"({"id":18446744073709551615,"path":"/","entries":[]})", R"({"id":-,"path":"/","entries":[]})",
        R"({"id":01,"path":"/","entries":[]})", R"({"id":1.,"path":"/","entries":[]})",
        R"({"id":.5,"path":"/","entries":[]})", R"({"id":+1,"path":"/","entries":[]})",
        R"({"id":1e,"path":"/","entries":[]})", R"({"id":tru,"path":"/","entries":[]})",
        R"({"id":0,"path":"/","entries":[],"x":[1,]})", R"({"id":0,"path":"/","entries":[],"x":{"a" 1}})",
        R"({"id":0,"path":"/","entries":[],"x":{"a":1,}})", R"({"id":0,"path":"/","entries":[],"x":[true,false,null]})",
        R"({"id":0,"path":"/","entries":[],/*c*/"x":1})", R"({"id":0,"path":"/","entries":[],1:1})",
        std::string(R"({"id":0,"path":"/","entries":[]} )") + '\0' + "rest", std::string("{\"id\":0,\0}", 9),
        // Not JSON at all.
        "", "{", R"({"id":0,"path":"/","entries":[]} x)", R"({"id":0,"path":"/","entries":[],})", "\xff",
        R"({"id":0,"path":"\ud800","entries":[]})", deep};
    for (const auto &text : texts) {
        SCOPED_TRACE(text);
        // Stays empty when the parser or fromJson() throws, so a syntax fault and a record fault
        // both mean "refused" here.
        std::optional<FileDirectory> expected;
        try {
            expected = FileDirectory::fromJson(parseJsonInput<nlohmann::json>(text));
        } catch (const std::exception &) {
        }
        if (!expected) {
            // Only the refusal is compared in the loop; which exception is thrown is checked for
            // chosen texts further down.
            EXPECT_ANY_THROW(readListingText(text));
            continue;
        }
        // If the direct reader throws on a text the document's reader took, the exception leaves
        // the test body and the test fails.
        const FileDirectory got = readListingText(text);
        EXPECT_EQ(got.id, expected->id);
        EXPECT_EQ(got.path, expected->path);
        // Has to stop the test on a mismatch, because the loop below uses one size to index both
        // lists.
        ASSERT_EQ(got.entries.size(), expected->entries.size());
        for (qsizetype i = 0; i < got.entries.size(); ++i) {
            EXPECT_EQ(got.entries[i]->entryType, expected->entries[i]->entryType);
            EXPECT_EQ(got.entries[i]->modifiedTime, expected->entries[i]->modifiedTime);
            EXPECT_EQ(got.entries[i]->name, expected->entries[i]->name);
            EXPECT_EQ(got.entries[i]->size, expected->entries[i]->size);
            // Reading leaves the paths empty; they are built later by format().
            EXPECT_TRUE(got.entries[i]->path.isEmpty());
        }
    }
    // The faults keep their kinds: a record fault, or too deep a text.
    EXPECT_THROW(readListingText(R"({"id":0,"path":"/"})"), FileRecordError);
    // Broken syntax is reported as a record fault too, so a caller sees the same type for "not
    // JSON" and "not a listing".
    EXPECT_THROW(readListingText("{"), FileRecordError);
    EXPECT_THROW(readListingText(deep), JsonTooDeep);
    // The deep value sits under a key the reader steps over, which shows that skipped values count
    // towards the depth as well.
    const std::string deepInside = R"({"id":0,"path":"/","x":)" + deep + R"(,"entries":[]})";
    EXPECT_THROW(readListingText(deepInside), JsonTooDeep);
    // The listing is complete before the zero byte, yet the depth of what follows it still decides
    // which fault is reported.
    EXPECT_THROW(readListingText(std::string(R"({"id":0,"path":"/","entries":[]})") + '\0' + deep), JsonTooDeep);
    // The outer object takes one level, so kMaxJsonInputDepth - 1 lists inside it reach the limit
    // exactly, which must still be accepted.
    const std::string atTheLimit = std::string(kMaxJsonInputDepth - 1, '[') + std::string(kMaxJsonInputDepth - 1, ']');
    EXPECT_EQ(readListingText(R"({"id":0,"path":"/","x":)" + atTheLimit + R"(,"entries":[]})").path, "/");
}

TEST(FileRecords, RowsShowTheirStateWordAndPercentage) {
    struct Case {
        JobType type;
        JobState state;
        QString err;
        QString word;
    };
    // For transfers the err text counts only in state done: "skipped" there gives "Skipped", but
    // in state error the word is "Error". Deletions show "Cancel" in all three states listed. A
    // paused transfer has no word at all.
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
    // A fresh row has no total size, so the percentage must be "0%" without a division by zero;
    // then 84 of 200 gives 42%.
    JobProgress row;
    EXPECT_EQ(row.percentText(), "0%");
    row.totalSize = 200;
    row.finishedSize = 84;
    EXPECT_EQ(row.percentText(), "42%");
}

TEST(FileRecords, StatusLinesByKindAndState) {
    const auto tr = [](const QString &s) { return s; };
    // No finished size or file number is set, so "10/10" and "100%" have to follow from the state
    // done. 1048576 bytes are 1024 * 1024, shown as 1.00 MB.
    JobProgress done;
    done.state = JobState::done;
    done.fileCount = 10;
    done.totalSize = 1048576;
    EXPECT_EQ(done.getStatus(tr), "Finished, 10/10 files, 1.00 MB");
    EXPECT_EQ(done.percentText(), "100%");

    JobProgress running;
    running.state = JobState::inProgress;
    running.fileCount = 4;
    // A reported file number counts from zero, so 1 is shown as the second file, "2/4".
    running.fileNum = 1;
    running.fileNumReported = true;
    running.totalSize = 2048;
    running.finishedSize = 1024;
    EXPECT_EQ(running.getStatus(tr), "2/4 files, 1.00 KB / 2.00 KB");
    running.fileNumReported = false;
    // The number shown is capped at the file count: 9 with a count of 4 reads "4/4" and not more.
    running.fileNum = 9;
    EXPECT_EQ(running.getStatus(tr), "4/4 files, 1.00 KB / 2.00 KB");

    // A count the core has not told yet (a resume offer) is left out, never "0/0 files".
    JobProgress empty;
    EXPECT_EQ(empty.getStatus(tr), "");
    JobProgress offer;
    offer.state = JobState::paused;
    EXPECT_EQ(offer.getStatus(tr), "");
    EXPECT_EQ(empty.percentText(), "0%");

    // A folder deletion that waits shows its count and total without a word. Once cancelled, the
    // word is put in front with no comma, unlike "Finished," of a transfer.
    JobProgress folder;
    folder.type = JobType::deleteDir;
    folder.state = JobState::none;
    folder.fileCount = 3;
    folder.totalSize = 10;
    EXPECT_EQ(folder.getStatus(tr), "0/3 files, 10.00 B");
    folder.state = JobState::done;
    folder.err = "cancel";
    EXPECT_EQ(folder.getStatus(tr), "Cancel 3/3 files, 10.00 B");

    // Deleting a single file shows the word alone, with neither count nor size.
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
    // Colon, question mark, star and backslash are refused for Windows only; a slash is refused in
    // the POSIX style and a zero character too. A line break passes even for Windows. The zero is
    // appended as a QChar because a literal would end there.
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

    // join() adds a separator only where the folder doesn't end in one, so the roots "/" and "C:\"
    // give "/a" and "C:\a".
    EXPECT_EQ(PathUtil::join("/home/sim", "a", false), "/home/sim/a");
    EXPECT_EQ(PathUtil::join("/", "a", false), "/a");
    EXPECT_EQ(PathUtil::join("C:\\Users", "a", true), "C:\\Users\\a");
    EXPECT_EQ(PathUtil::join("C:\\", "a", true), "C:\\a");
    // A trailing slash is dropped before the last part is cut off. A root is its own parent, and
    // the parent of a first-level Windows folder keeps its backslash: "C:\", not "C:".
    EXPECT_EQ(PathUtil::dirname("/home/sim/", false), "/home");
    EXPECT_EQ(PathUtil::dirname("/", false), "/");
    EXPECT_EQ(PathUtil::dirname("C:\\Users\\sim", true), "C:\\Users");
    EXPECT_EQ(PathUtil::dirname("C:\\Users", true), "C:\\");
    EXPECT_EQ(PathUtil::dirname("C:\\", true), "C:\\");
    // The root is a part of its own at the front. In the Windows style both kinds of slash
    // separate parts.
    EXPECT_EQ(PathUtil::split("/home/sim", false), (QStringList{"/", "home", "sim"}));
    EXPECT_EQ(PathUtil::split("C:\\Users/sim", true), (QStringList{"C:\\", "Users", "sim"}));

    struct OtherCase {
        QString current, path;
        bool windows;
        QString other;
        bool otherWindows;
        QString mapped;
    };
    // The part of the path below the current folder is moved under the other side's folder and
    // written with that side's separator: "trip/empty" becomes "trip\empty". The third case shows
    // that a Windows prefix matches regardless of letter case.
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

// Each next() uses up one scripted reply, so the replies and the calls have to stay in step.
TEST_F(FileTransferTest, JobIdsComeFromTheCoreAndOtherwiseFromTheWindowsOwnCounter) {
    // Without the core's ids a window counts 1, 2, 3.
    JobID ids;
    // The second element of the reply is the success flag; false makes next() fall back to the
    // counter.
    for (int i = 0; i < 3; ++i) velmora_sim_script_reply("main_get_common_sync", R"(["boom", false])");
    EXPECT_EQ(ids.next(*impl_), 1);
    EXPECT_EQ(ids.next(*impl_), 2);
    EXPECT_EQ(ids.next(*impl_), 3);
    // An id of the core's that the counter handed out already is not used twice.
    velmora_sim_script_reply("main_get_common_sync", R"(["2", true])");
    EXPECT_EQ(ids.next(*impl_), 4);
    // No reply is scripted for this call, so the exact number isn't known; it only has to lie
    // above those already given.
    const int fromCore = ids.next(*impl_);
    EXPECT_GT(fromCore, 4);
    // A failure after that continues above the core's id.
    velmora_sim_script_reply("main_get_common_sync", R"(["not a number", true])");
    EXPECT_EQ(ids.next(*impl_), fromCore + 1);
    // Two lookups for one window must give the same object, or each would count from 1 and repeat
    // ids.
    EXPECT_EQ(&JobID::of(instance_), &JobID::of(instance_));
}
