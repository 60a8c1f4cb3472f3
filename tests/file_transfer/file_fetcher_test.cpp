// The directory fetcher: reads joined to their answers, shared reads, the
// home read, errors, session changes and time-outs. The answers come from
// the session's events as the bundle's dispatcher routes them (a fetcher of
// a session the core does not know gets its answers from the test).
#include "support/file_transfer_support.h"

#include "models/file_fetcher.h"
#include "models/file_model.h"
#include "models/model.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

using namespace velmora;
using namespace velmora::testing;
using json = nlohmann::json;

namespace {

// Builds a listing answer as JSON text with exactly one entry. The id stays 0 unless given, so
// such an answer can be joined to its read by the path alone. The name must be valid UTF-8,
// because dump() with its default settings throws on anything else.
QString listingText(const QString &path, int id = 0, const QString &name = "a.txt") {
    return QString::fromStdString(
        json{{"id", id},
             {"path", path.toStdString()},
             {"entries", {{{"entry_type", 4}, {"modified_time", 1}, {"name", name.toStdString()}, {"size", 3}}}}}
            .dump());
}

// The outcome is held through a shared pointer because two sides use it: the coroutine in runner
// writes it, and the test polls it through its own copy of the pointer.
template <typename T> struct Started {
    std::shared_ptr<Outcome<T>> out = std::make_shared<Outcome<T>>();
    QCoro::Task<void> runner;
};

// Starts a task and keeps its outcome, without waiting for it.
template <typename T> Started<T> startTask(QCoro::Task<T> task) {
    Started<T> s;
    // The task and the outcome go in as parameters, not captures. Parameters are moved into the
    // coroutine's frame and live across the co_await, while captures would belong to the lambda
    // object, which is gone at the end of this statement.
    s.runner = [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
        try {
            o->value = co_await std::move(t);
        } catch (...) {
            // The exception is kept instead of leaving the runner, so a test can compare its text
            // later through errorText.
            o->error = std::current_exception();
        }
        // Set last on both paths, so whoever sees finished as true may read value or error at
        // once.
        o->finished = true;
    }(std::move(task), s.out);
    return s;
}

// A fetcher whose session the core does not know: requests go out, and only
// the test answers them; time moves only when the test says so.
class LonelyFetcherTest : public LonelySessionTest {
protected:
    void SetUp() override {
        LonelySessionTest::SetUp();
        // With the fake clock_, a plain directory read runs out after 30000, and the
        // empty-directories and recursive reads after 2000 each. WaitsRunOutWithTheirOwnTexts
        // steps the clock by amounts that add up to these numbers, so change them together.
        fetcher_ = std::make_unique<FileFetcher>(*impl_, sessionIdFn(), clock_, FetcherTimeouts{30000, 2000, 2000});
    }
    void TearDown() override {
        // The fetcher was built on the base fixture's impl_ and clock_, so it has to go before the
        // base's own teardown runs.
        fetcher_.reset();
        LonelySessionTest::TearDown();
    }
    std::unique_ptr<FileFetcher> fetcher_;
};

} // namespace

TEST_F(LonelyFetcherTest, ReadsOfOnePathShareOneRequestAndTheHomeReadTakesTheHomesRealPath) {
    velmora_sim_clear_operation_log();
    auto a = startTask(fetcher_->fetchDirectory("/x", false, false));
    auto b = startTask(fetcher_->fetchDirectory("/x", false, false));
    spin();
    // Two equal reads, one request: the second joins the first while that is pending, and the
    // single answer below must finish both.
    EXPECT_EQ(loggedCalls("session_read_remote_dir").size(), 1u);
    fetcher_->tryCompleteTask(listingText("/x"), QString("false"));
    ASSERT_TRUE(runUntil([&] { return a.out->finished && b.out->finished; }));
    ASSERT_FALSE(a.out->error) << errorText(a.out->error);
    EXPECT_EQ(a.out->value->path, "/x");
    EXPECT_EQ(b.out->value->entries.size(), 1);

    // The empty path asks for the home; the answer names the home's real path.
    auto home = startTask(fetcher_->fetchDirectory("", false, false));
    spin();
    // While a read of the empty path is pending, a path nobody asked for by name can still be its
    // answer. That is how "/home/sim" finds this read although it was started with "".
    EXPECT_TRUE(fetcher_->isLikelyRemoteHomeResponse("/home/sim"));
    fetcher_->tryCompleteTask(listingText("/home/sim"), QString("false"));
    ASSERT_TRUE(runUntil([&] { return home.out->finished; }));
    EXPECT_EQ(home.out->value->path, "/home/sim");

    // A local listing that arrives as an event answers no remote read.
    auto c = startTask(fetcher_->fetchDirectory("/y", false, false));
    spin();
    fetcher_->tryCompleteTask(listingText("/y"), QString("true"));
    // Gives a wrong completion time to show itself. Checking finished straight after the call
    // could pass merely because the coroutine had not resumed yet.
    runFor(20);
    EXPECT_FALSE(c.out->finished);
    EXPECT_TRUE(fetcher_->hasPendingRemoteRead("/y"));
}

TEST_F(LonelyFetcherTest, AnErrorWithIdZeroFailsTheOnlyPendingReadButNotOneOfTwo) {
    auto a = startTask(fetcher_->fetchDirectory("/a", false, false));
    auto b = startTask(fetcher_->fetchDirectory("/b", false, false));
    spin();
    // The error names no path. With "/a" and "/b" both pending there is no telling which one it
    // belongs to, so the call returns false and leaves both waiting. Once "/a" is answered, the
    // same text can only mean "/b" and is accepted.
    EXPECT_FALSE(fetcher_->tryCompleteRemoteTaskWithError("No such file or directory"));
    runFor(20);
    EXPECT_FALSE(a.out->finished || b.out->finished);
    fetcher_->tryCompleteTask(listingText("/a"), QString("false"));
    ASSERT_TRUE(runUntil([&] { return a.out->finished; }));
    EXPECT_TRUE(fetcher_->tryCompleteRemoteTaskWithError("No such file or directory"));
    ASSERT_TRUE(runUntil([&] { return b.out->finished; }));
    EXPECT_EQ(errorText(b.out->error), "No such file or directory");
}

TEST_F(LonelyFetcherTest, ASessionChangeFailsPendingReadsAndAReadWaitingForTheOtherHiddenChoice) {
    velmora_sim_clear_operation_log();
    auto plain = startTask(fetcher_->fetchDirectory("/p", false, false));
    // The path is the same but the hidden choice differs, so this read cannot share the first
    // one's answer. It waits its turn without sending anything, which is why only one request is
    // logged below.
    auto hidden = startTask(fetcher_->fetchDirectory("/p", false, true));
    spin();
    EXPECT_EQ(loggedCalls("session_read_remote_dir").size(), 1u);
    fetcher_->beginRemoteSession();
    ASSERT_TRUE(runUntil([&] { return plain.out->finished && hidden.out->finished; }));
    EXPECT_EQ(errorText(plain.out->error), "Remote directory read cancelled because the session changed");
    EXPECT_EQ(errorText(hidden.out->error), "Remote directory read cancelled because the session changed");

    // Without a session change the second read goes out after the first one ends.
    auto first = startTask(fetcher_->fetchDirectory("/q", false, false));
    auto second = startTask(fetcher_->fetchDirectory("/q", false, true));
    spin();
    fetcher_->tryCompleteTask(listingText("/q"), QString("false"));
    ASSERT_TRUE(runUntil([&] { return first.out->finished; }));
    spin();
    // The log is not cleared between the two halves: one request for "/p" and two for "/q" make 3.
    // The hidden read of "/p" adds none, since the session change failed it before it was sent.
    EXPECT_EQ(loggedCalls("session_read_remote_dir").size(), 3u);
    EXPECT_TRUE(loggedCalls("session_read_remote_dir").back()["includeHidden"].get<bool>());
    fetcher_->tryCompleteTask(listingText("/q", 0, ".h"), QString("false"));
    ASSERT_TRUE(runUntil([&] { return second.out->finished; }));
    EXPECT_EQ(second.out->value->entries[0]->name, ".h");
}

TEST_F(LonelyFetcherTest, WaitsRunOutWithTheirOwnTexts) {
    auto dir = startTask(fetcher_->fetchDirectory("/slow", false, false));
    auto empties = startTask(fetcher_->readEmptyDirs("/slow", false, false));
    // Only a second empty-directories read of the same path is turned away. The directory read and
    // the recursive read of "/slow" run beside the first one without a clash.
    auto again = startTask(fetcher_->readEmptyDirs("/slow", false, false));
    auto tree = startTask(fetcher_->fetchDirectoryRecursiveToRemove(7, "/slow", false));
    spin(20);
    // The duplicate fails before the clock has moved at all, so this is a refusal and not a
    // time-out.
    ASSERT_TRUE(runUntil([&] { return again.out->finished; }));
    EXPECT_EQ(errorText(again.out->error), "Failed to registerReadEmptyDirsTask, already have same read job");
    // One short of the 2000 limit, where nothing may have ended yet. The next step of 1 reaches it
    // exactly.
    clock_->advance(1999);
    EXPECT_FALSE(empties.out->finished || tree.out->finished);
    clock_->advance(1);
    ASSERT_TRUE(runUntil([&] { return empties.out->finished && tree.out->finished; }));
    EXPECT_EQ(errorText(empties.out->error), "Failed to read empty dirs, timeout");
    EXPECT_EQ(errorText(tree.out->error), "Failed to read dir, timeout");
    EXPECT_FALSE(dir.out->finished);
    // 1999 + 1 + 28000 = 30000, the limit of the plain directory read, which is still pending
    // after the shorter ones have failed.
    clock_->advance(28000);
    ASSERT_TRUE(runUntil([&] { return dir.out->finished; }));
    EXPECT_EQ(errorText(dir.out->error), "Failed to read dir, timeout");
    // A read that timed out must also leave the pending reads, or a later read of the path could
    // join one that has already ended.
    EXPECT_FALSE(fetcher_->hasPendingRemoteRead("/slow"));
}

TEST_F(LonelyFetcherTest, UndecodableAnswersAreLoggedAndDropped) {
    LogCapture log;
    auto dir = startTask(fetcher_->fetchDirectory("/d", false, false));
    auto empties = startTask(fetcher_->readEmptyDirs("/d", false, false));
    spin(20);
    // In turn: broken JSON, an array where an object is needed, a listing without entries, and an
    // entry whose name is a number and whose other fields are absent.
    for (const char *bad : {"{", "[]", R"({"id":0,"path":"/d"})", R"({"id":0,"path":"/d","entries":[{"name":1}]})"})
        fetcher_->tryCompleteTask(QString(bad), QString("false"));
    fetcher_->tryCompleteTask(std::nullopt, QString("false"));
    fetcher_->tryCompleteEmptyDirsTask(QString(R"({"path":"/d","empty_dirs":{}})"), QString("false"));
    fetcher_->tryCompleteEmptyDirsTask(QString("not json"), QString("false"));
    runFor(20);
    EXPECT_FALSE(dir.out->finished || empties.out->finished);
    // Seven bad answers went in, four from the loop and three after it, but six lines with this
    // text are expected: one of them is dropped without it.
    EXPECT_EQ(log.matching("tryCompleteJob err: ").size(), 6);
    // A good answer still completes the read, so the bad ones left it registered. The listing is
    // parsed before it is nested, because empty_dirs holds listing objects and not strings of
    // JSON.
    fetcher_->tryCompleteEmptyDirsTask(
        QString::fromStdString(
            json{{"path", "/d"}, {"empty_dirs", json::array({json::parse(listingText("/d/e").toStdString())})}}.dump()),
        QString("false"));
    ASSERT_TRUE(runUntil([&] { return empties.out->finished; }));
    ASSERT_EQ(empties.out->value->size(), 1);
    EXPECT_EQ(empties.out->value->at(0).path, "/d/e");
}

// The bundle's own fetcher against the simulated peer, answered through the
// session stream and the dispatcher.
TEST_F(FileTransferTest, TheBundlesFetcherReadsThePeersDiskThroughItsEvents) {
    ComposedAppInstance app;
    app.desktopType = DesktopType::fileTransfer;
    await(app.platformFFI().init(QStringLiteral("file transfer")));
    const std::string peer = addPeer("Windows");
    auto bundle = std::make_unique<FFI>(app);
    bundle->start({.id = QString::fromStdString(peer), .kind = ConnType::fileTransfer});
    FileFetcher &fetcher = bundle->fileModel().fileFetcher;
    // Reads start only after the session has begun in the fetcher, since the start of a session
    // fails the reads that are pending at that moment.
    ASSERT_TRUE(runUntil([&] { return fetcher.generation() == 1; }));

    const FileDirectory home = awaitValue(fetcher.fetchDirectory("", false, false));
    EXPECT_EQ(home.path, "C:\\Users\\sim");
    const FileDirectory docs = awaitValue(fetcher.fetchDirectory("C:\\Users\\sim\\Documents", false, true));
    EXPECT_EQ(docs.entries.size(), 2);
    const auto empties = awaitValue(fetcher.readEmptyDirs("C:\\Users\\sim\\Documents", false, false));
    ASSERT_EQ(empties.size(), 1);
    EXPECT_EQ(empties[0].path, "C:\\Users\\sim\\Documents\\Archive");
    const FileDirectory tree =
        awaitValue(fetcher.fetchDirectoryRecursiveToRemove(4242, "C:\\Users\\sim\\Documents", false));
    // The recursive read returns files with names relative to the path asked for. The empty
    // Archive directory adds no entry, so one remains.
    ASSERT_EQ(tree.entries.size(), 1);
    EXPECT_EQ(tree.entries[0]->name, "measurements.bin");
    const FileDirectory local =
        awaitValue(fetcher.fetchDirectory(QString::fromStdString(outside_.string()), true, false));
    EXPECT_EQ(local.entries[0]->name, "sentinel.txt");

    // A refused path fails the read with the core's text and touches nothing.
    auto refused = await(fetcher.fetchDirectory("C:\\Users\\sim\\..\\..\\..", false, false));
    // The outcome is taken with await because the error itself is under test here.
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(errorText(refused.error), "Access denied: the path leaves the shared folder");
    auto escaped = await(fetcher.fetchDirectoryRecursiveToRemove(4243, "C:\\..", false));
    ASSERT_TRUE(escaped.error);
    EXPECT_EQ(readBytes(outside_ / "sentinel.txt"), "keep me");

    await(bundle->close());
    bundle.reset();
}

// Names a disk may hold reach the records as the document writer would have
// spelt them: escapes undone, and bytes that are not UTF-8 as U+FFFD.
TEST_F(FileTransferTest, AnyNameOnEitherDiskReachesTheRecordsIntact) {
    // From the "bad" name on, none is valid UTF-8. Take care when editing: a hex escape swallows
    // every hex digit after it, so without the hyphen in "\x80-big" the b would become part of the
    // escape.
    const std::vector<std::string> names{"quote\"d",
                                         "back\\slash",
                                         "new\nline",
                                         "tab\tand\x01\x1f",
                                         "del\x7f",
                                         "\xc3\xbcn\xc3\xaf \xe2\x82\xac",
                                         "\xf0\x9f\x98\x80",
                                         "bad\xff-byte",
                                         "cut\xe2\x82",
                                         "cut\xe2\x82x",
                                         "\xed\xa0\x80sur",
                                         "\xc0\xafover",
                                         "\xf4\x90\x80\x80-big"};
    // A JSON round trip gives the expected spelling: the replace handler turns invalid bytes into
    // U+FFFD where dump() would otherwise throw, and parse undoes the escapes. The name
    // "bad\xff-byte" becomes "bad", U+FFFD, "-byte". Both sides are sorted, so the order of a
    // listing does not matter.
    const auto expected = [&] {
        QStringList out;
        for (const auto &n : names)
            out.append(QString::fromStdString(
                json::parse(json(n).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>()));
        out.sort();
        return out;
    }();
    const auto namesIn = [](const FileDirectory &d) {
        QStringList out;
        for (const auto &e : d.entries) out.append(e->name);
        out.sort();
        return out;
    };

    ComposedAppInstance app;
    app.desktopType = DesktopType::fileTransfer;
    await(app.platformFFI().init(QStringLiteral("file transfer")));
    const std::string peer = addPeer("Linux");
    {
        auto &first = connect(peer);
        first.close();
    } // the peer's disk is made
    // This directory on the test's disk is what the peer shows as "/home/sim/odd".
    const fs::path odd = home(peer, false) / "odd";
    for (const auto &n : names) {
        writeBytes(odd / n, "x");
        writeBytes(local_ / "odd" / n, "x");
    }
    auto bundle = std::make_unique<FFI>(app);
    bundle->start({.id = QString::fromStdString(peer), .kind = ConnType::fileTransfer});
    FileFetcher &fetcher = bundle->fileModel().fileFetcher;
    ASSERT_TRUE(runUntil([&] { return fetcher.generation() == 1; }));

    const FileDirectory remote = awaitValue(fetcher.fetchDirectory("/home/sim/odd", false, false));
    EXPECT_EQ(remote.path, "/home/sim/odd");
    EXPECT_EQ(namesIn(remote), expected);
    const FileDirectory local =
        awaitValue(fetcher.fetchDirectory(QString::fromStdString((local_ / "odd").string()), true, false));
    EXPECT_EQ(namesIn(local), expected);
    // Reads one level above "odd", so the names arrive as "odd/" plus the file name. Other files
    // of the home are skipped, and mid(4) cuts the four characters of "odd/" before the
    // comparison.
    const FileDirectory tree = awaitValue(fetcher.fetchDirectoryRecursiveToRemove(4244, "/home/sim", false));
    QStringList below;
    for (const auto &e : tree.entries)
        if (e->name.startsWith(QLatin1String("odd/"))) below.append(e->name.mid(4));
    below.sort();
    EXPECT_EQ(below, expected);
    for (const auto &e : remote.entries) {
        EXPECT_EQ(e->entryType, 4);
        // Each file was written with the single byte "x".
        EXPECT_EQ(e->size, 1);
        EXPECT_GT(e->modifiedTime, 0);
    }

    // The session is closed before the bundle is destroyed, and the bundle goes before app, on
    // which it was built.
    await(bundle->close());
    bundle.reset();
}
