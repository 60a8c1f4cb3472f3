// The pure rules of dropped transfers: the wording of a running transfer,
// the checks of dropped paths, the counting of a dropped folder, the
// close countdown with its buttons, and which desktop paths count as absolute.
#include "desktop/file_transfer/dropped_files_panel.h"
#include "models/dropped_paths.h"
#include "models/transfer_countdown.h"
#include "models/transfer_texts.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace velmora;
using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

// Most tests here walk a table of inputs and expected wording, with u8 turning the UTF-8 literals
// into QString. The path tests build a real tree in a temporary directory and compare the entries,
// totals or error text that come back. The countdown tests hand a shared FakeClock to the object,
// so its seconds pass only when the test calls advance. Callbacks add to local counters that run
// on through a whole test, so a later expectation includes earlier calls.
QString u8(const char *s) { return QString::fromUtf8(s); }

// Parent folders come first because ofstream does not create them. The temporary stream closes at
// the end of its statement, so the full size is on disk before the caller goes on.
void writeFile(const fs::path &p, size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// A drop that is accepted yields the marker text, which matches no expected message, so the table
// row fails. Other exception types pass through and fail the test themselves.
QString failureOf(const QStringList &paths) {
    try {
        readDroppedPathsNow(paths);
    } catch (const DropFormatError &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(TransferTexts, RouteBytesDurationAndStatusTables) {
    // An unknown direct flag gives no route at all, even with a relay named. A relay outside the
    // known names, or an empty one, falls back to the plain relay wording.
    const struct {
        std::optional<bool> direct;
        const char *node;
        std::optional<QString> route;
    } routes[] = {{std::nullopt, "relay-a", std::nullopt},      {true, "relay-a", u8("直連傳送")},
                  {false, "relay-a", u8("中繼轉發（中繼 A）")}, {false, "relay-b", u8("中繼轉發（中繼 B）")},
                  {false, "relay-c", u8("中繼轉發")},           {false, "", u8("中繼轉發")}};
    for (const auto &c : routes) EXPECT_EQ(TransferTexts::route(c.direct, u8(c.node)), c.route) << c.node;

    // The unit follows the exact byte count, not the rounded number: 1048575 is one byte short of
    // a megabyte, so it stays in KB and rounds up to 1024.0. GB carries two decimals, KB and MB
    // one.
    const struct {
        qint64 n;
        const char *text;
    } sizes[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {1536, "1.5 KB"},
                 {1048575, "1024.0 KB"},
                 {1048576, "1.0 MB"},
                 {1073741823, "1024.0 MB"},
                 {1073741824, "1.00 GB"},
                 {5368709120LL + 536870912LL, "5.50 GB"}};
    for (const auto &c : sizes) EXPECT_EQ(TransferTexts::bytes(c.n), u8(c.text)) << c.n;

    // From one hour on the seconds are dropped, and hours never roll over into days: 90061 is 25 *
    // 3600 + 61, so 25 hours 1 minute.
    const struct {
        qint64 s;
        const char *text;
    } durations[] = {{0, "0 秒"},           {59, "59 秒"},         {60, "1 分 0 秒"},     {61, "1 分 1 秒"},
                     {3599, "59 分 59 秒"}, {3600, "1 小時 0 分"}, {3661, "1 小時 1 分"}, {90061, "25 小時 1 分"}};
    for (const auto &c : durations) EXPECT_EQ(TransferTexts::duration(c.s), u8(c.text)) << c.s;

    // A zero or negative speed has no usable estimate and gets the "calculating" wording. With
    // nothing remaining the estimate is left out. 1000 bytes at 100.5 B/s take about 9.95 seconds,
    // shown as 10, while the speed itself rounds to 101.
    const struct {
        std::optional<QString> route;
        qint64 remaining;
        double speed;
        const char *text;
    } statuses[] = {
        {u8("直連傳送"), 1000, 0, "直連傳送 · 正在計算速度"},
        {std::nullopt, 1000, -5, "正在計算速度"},
        {std::nullopt, 1000, 100.5, "101 B/s · 預計剩餘約 10 秒"},
        {std::nullopt, 0, 2.5, "3 B/s"},
        {u8("中繼轉發"), 3000, 1024, "中繼轉發 · 1.0 KB/s · 預計剩餘約 3 秒"},
        {std::nullopt, 1048576LL * 600, 1048576, "1.0 MB/s · 預計剩餘約 10 分 0 秒"},
    };
    for (const auto &c : statuses)
        EXPECT_EQ(TransferTexts::transferStatus(c.route, c.remaining, c.speed), u8(c.text)) << c.text;
}

TEST(DroppedPaths, ChecksEveryPathAndKeepsTheFirstOfEachInOrder) {
    QTemporaryDir tmp;
    const fs::path root(tmp.path().toStdString());
    writeFile(root / "a" / "b.txt", 7);
    writeFile(root / "c.bin", 3);
    fs::create_directories(root / "folder" / "inner");
    fs::create_symlink(root / "c.bin", root / "link");
    // This must stop the test on failure: a fifo that was never made would give the same message
    // as a missing path, and its row below would pass without testing anything.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const QString r = tmp.path();

    // Relative and empty paths share one message; links, missing paths and special files share
    // another. "//" counts as the root, just like "/".
    const struct {
        QStringList paths;
        const char *message;
    } failures[] = {
        {{u8("a/b.txt")}, "請拖入已儲存的本機檔案。"},
        {{QString()}, "請拖入已儲存的本機檔案。"},
        {{r + u8("/link")}, "檔案不存在或不支援此捷徑，請拖入原始檔案。"},
        {{r + u8("/missing")}, "檔案不存在或不支援此捷徑，請拖入原始檔案。"},
        {{r + u8("/fifo")}, "檔案不存在或不支援此捷徑，請拖入原始檔案。"},
        {{u8("/")}, "請拖入檔案或資料夾，不支援整個磁碟。"},
        {{u8("//")}, "請拖入檔案或資料夾，不支援整個磁碟。"},
        {{}, "沒有可傳送的檔案。"},
        // A bad path anywhere fails the whole drop.
        {{r + u8("/c.bin"), u8("relative")}, "請拖入已儲存的本機檔案。"},
    };
    for (const auto &c : failures) EXPECT_EQ(failureOf(c.paths), u8(c.message)) << c.paths.join(',').toStdString();

    // Duplicates are found after the paths are cleaned, so five paths give three entries: the
    // first two both become /a/b.txt, and "/folder/inner/../" becomes the earlier /folder. The
    // order is that of first appearance.
    const auto entries = readDroppedPathsNow(
        {r + u8("/a/./b.txt"), r + u8("/a/b.txt"), r + u8("/folder/"), r + u8("//c.bin"), r + u8("/folder/inner/../")});
    // The indexing below needs three entries, so a wrong size ends the test here.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], (DroppedEntry{false, u8("b.txt"), r + u8("/a/b.txt"), 7}));
    // A folder's entry has size 0; its contents are counted only by countDroppedFiles.
    EXPECT_EQ(entries[1], (DroppedEntry{true, u8("folder"), r + u8("/folder"), 0}));
    EXPECT_EQ(entries[2], (DroppedEntry{false, u8("c.bin"), r + u8("/c.bin"), 3}));

    // The future form gives the same.
    EXPECT_EQ(awaitValue(readDroppedPaths({r + u8("/c.bin")})).size(), 1);
}

TEST(DroppedPaths, AFolderCountsOnlyItsRegularFilesAndLinksAddNothing) {
    QTemporaryDir tmp;
    const fs::path root(tmp.path().toStdString());
    writeFile(root / "drop" / "one.txt", 10);
    writeFile(root / "drop" / "sub" / "two.txt", 20);
    fs::create_directories(root / "drop" / "empty");
    writeFile(root / "outside" / "big.bin", 5000);
    // The 5000 bytes lie outside the drop and can be reached only through the two links. The
    // expected totals are 3 files and 10 + 20 + 4 = 34 bytes, so following either link would show
    // at once.
    fs::create_symlink(root / "outside" / "big.bin", root / "drop" / "file-link");
    fs::create_symlink(root / "outside", root / "drop" / "folder-link");
    writeFile(root / "single.txt", 4);

    const auto entries = readDroppedPathsNow({tmp.path() + u8("/drop"), tmp.path() + u8("/single.txt")});
    QObject context;
    const DroppedTotals totals = awaitValue(countDroppedFiles(entries, &context, [] { return true; }));
    EXPECT_TRUE(totals.complete);
    EXPECT_EQ(totals.fileCount, 3);
    EXPECT_EQ(totals.totalBytes, 34);

    // A walk told to stop gives no usable result.
    int asked = 0;
    // The callback answers true the first time and false the second, so the walk starts and is
    // then stopped on the way.
    const DroppedTotals stopped = awaitValue(countDroppedFiles(entries, &context, [&] { return ++asked < 2; }));
    EXPECT_FALSE(stopped.complete);
}

TEST(TransferCountdown, ClosesAfterFiveSecondsOnlyWhileActiveAndNeverRestarts) {
    auto clock = std::make_shared<FakeClock>();
    int closed = 0;
    TransferCountdown running(
        true, [&] { ++closed; }, clock);
    clock->advance(4000);
    EXPECT_EQ(running.secondsLeft(), 1);
    EXPECT_EQ(closed, 0);
    clock->advance(1000);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(running.running());
    // Time going on after the close must not call the callback again.
    clock->advance(10000);
    EXPECT_EQ(closed, 1);

    TransferCountdown idle(
        false, [&] { ++closed; }, clock);
    clock->advance(10000);
    EXPECT_EQ(idle.secondsLeft(), 5);

    TransferCountdown stopped(
        true, [&] { ++closed; }, clock);
    clock->advance(2000);
    // Two of the five seconds are gone, so 3 remain frozen. Switching back to active does not
    // resume them, and closed keeps the 1 from the first countdown.
    stopped.setActive(false);
    stopped.setActive(true);
    clock->advance(10000);
    EXPECT_EQ(stopped.secondsLeft(), 3);
    EXPECT_EQ(closed, 1);
}

TEST(TransferDoneCountdown, ShowsTheSecondsAndItsButtonsByMode) {
    auto clock = std::make_shared<FakeClock>();
    int closed = 0, kept = 0;
    TransferDoneCountdown active(
        true, true, [&] { ++kept; }, [&] { ++closed; }, clock);
    active.show();
    EXPECT_EQ(active.text(), u8("5 秒後自動關閉視窗"));
    EXPECT_EQ(active.closeButton()->text(), u8("立即關閉"));
    clock->advance(1000);
    EXPECT_EQ(active.text(), u8("4 秒後自動關閉視窗"));
    // Keeping the window open freezes the countdown at 4 without closing anything; the close
    // button still works by hand afterwards.
    QTest::mouseClick(active.keepOpenButton(), Qt::LeftButton);
    EXPECT_EQ(kept, 1);
    clock->advance(10000);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(active.secondsLeft(), 4);
    QTest::mouseClick(active.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);

    // The second flag changes the countdown wording while active and the button's label while
    // inactive. Without a countdown the text is empty.
    const struct {
        bool active, closesWindow;
        const char *text, *button;
    } looks[] = {
        {true, false, "5 秒後自動收起", "立即關閉"}, {false, true, "", "關閉視窗"}, {false, false, "", "關閉"}};
    for (const auto &c : looks) {
        TransferDoneCountdown w(c.active, c.closesWindow, {}, {}, clock);
        // A child widget reports itself visible only once its parent is shown, so the isVisible
        // check below depends on this call.
        w.show();
        EXPECT_EQ(w.text(), u8(c.text));
        EXPECT_EQ(w.keepOpenButton()->isVisible(), c.active);
        EXPECT_EQ(w.closeButton()->text(), u8(c.button));
    }

    // Turned inactive while it runs: the seconds go and it stays stopped.
    TransferDoneCountdown docked(
        true, true, {}, [&] { ++closed; }, clock);
    docked.show();
    docked.setActive(false);
    clock->advance(10000);
    EXPECT_EQ(docked.text(), QString());
    // The 1 is the earlier click on the close button; this countdown added nothing.
    EXPECT_EQ(closed, 1);
}

TEST(DroppedFilesPanelRules, DesktopPathsAbsoluteByWindowsRules) {
    // A drive counts only as a letter, a colon and a separator: "C:Desktop" is relative to the
    // current folder of that drive, and "1:/x" has no letter. A leading slash or a double
    // backslash is enough without a drive.
    const struct {
        const char *path;
        bool absolute;
    } cases[] = {{"/Users/sim/Desktop", true},
                 {"\\\\server\\share", true},
                 {"C:\\Users\\sim\\Desktop", true},
                 {"c:/Users", true},
                 {"C:", false},
                 {"C:Desktop", false},
                 {"Desktop", false},
                 {"", false},
                 {"1:/x", false},
                 {"..\\Desktop", false}};
    for (const auto &c : cases)
        EXPECT_EQ(DroppedFilesPanel::isAbsoluteByWindowsRules(u8(c.path)), c.absolute) << c.path;
}
