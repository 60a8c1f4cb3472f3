// Pasting the clipboard's files: the core's answer of which files are on
// the clipboard, the peer's progress reports and their panel on a
// hand-driven clock, and the readout's rate and route texts.
#include "desktop/session/clipboard_paste_panel.h"
#include "desktop/session/transfer_readout.h"
#include "desktop/widgets/transfer_done_countdown.h"
#include "models/clipboard_paste_progress.h"
#include "models/local_clipboard_paths.h"
#include "support/fake_clock.h"
#include "velmora_sim.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Decodes a UTF-8 literal, so the Chinese texts and the dash compare as QString values.
QString u8(const char *s) { return QString::fromUtf8(s); }

// A well-formed report with its counts sent as decimal texts; the parser takes numbers too. The
// names list holds "a.bin" whatever fileName and fileCount say, so a test that needs several names
// replaces it.
EventMap report(qint64 copied, qint64 total, const char *generation = "g1", int fileCount = 1,
                const char *fileName = "a.bin") {
    return EventMap{{"copied", std::to_string(copied)},
                    {"total", std::to_string(total)},
                    {"generation", generation},
                    {"file_name", fileName},
                    {"file_count", std::to_string(fileCount)},
                    {"names", {"a.bin"}}};
}

} // namespace

// Units step at 1024: 1023 is still whole bytes, while 1536 / 1024 gives "1.5 KiB/s". GiB is the
// last unit, so 1024 GiB is not turned into a larger one. A negative, NaN, infinite or absent rate
// reads as a dash, which keeps "unknown" apart from a real "0 B/s".
TEST(TransferReadoutTexts, RateTextByMagnitude) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> rate;
        const char *text;
    } cases[] = {
        {0.0, "0 B/s"},
        {1023.0, "1023 B/s"},
        {1024.0, "1.0 KiB/s"},
        {1536.0, "1.5 KiB/s"},
        {1048576.0, "1.0 MiB/s"},
        {1024.0 * 1024 * 1024, "1.0 GiB/s"},
        {1024.0 * 1024 * 1024 * 1024, "1024.0 GiB/s"},
        {-1.0, "—"},
        {nan, "—"},
        {inf, "—"},
        {std::nullopt, "—"},
    };
    for (const auto &c : cases) EXPECT_EQ(transferRateText(c.rate), u8(c.text)) << c.text;
}

// The order of the checks is what counts here. A lost connection wins over everything, even a
// known direct route. Next, an unknown direct flag gives no key although a node is named. A direct
// route then hides the node, and a relay without a node name falls back to the general relay key.
TEST(TransferReadoutTexts, RouteKeyFirstMatchWins) {
    const struct {
        std::optional<bool> direct;
        const char *node;
        bool lost;
        std::optional<QString> key;
    } cases[] = {
        {true, "relay-a", true, QStringLiteral("Disconnected")},
        {std::nullopt, "", true, QStringLiteral("Disconnected")},
        {std::nullopt, "relay-a", false, std::nullopt},
        {true, "relay-a", false, QStringLiteral("Direct Connection")},
        {false, "relay-a", false, QStringLiteral("Relay A")},
        {false, "relay-b", false, QStringLiteral("Relay B")},
        {false, "", false, QStringLiteral("Relay Connection")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(transferRouteKey(c.direct, QString::fromUtf8(c.node), c.lost), c.key) << c.node << c.lost;
}

// Both counts must be present and be whole numbers, with 0 <= copied <= total and total above 0.
// Texts and numbers are both taken, and spaces around the digits are allowed, so " 10 " of "10"
// passes as a finished paste. "1e3" is refused instead of being read as 1000, and {1} is a list,
// not a number.
TEST(ClipboardPasteProgress, ParseAcceptsOnlySensibleCounts) {
    const struct {
        EventMap in;
        bool accepted;
    } cases[] = {
        {{{"copied", "5"}, {"total", "10"}}, true},
        {{{"copied", 5}, {"total", 10}}, true},
        {{{"copied", " 10 "}, {"total", "10"}}, true},
        {{{"copied", 0}, {"total", 1}}, true},
        {{{"total", "10"}}, false},
        {{{"copied", "5"}}, false},
        {{{"copied", "-1"}, {"total", "10"}}, false},
        {{{"copied", "11"}, {"total", "10"}}, false},
        {{{"copied", "0"}, {"total", "0"}}, false},
        {{{"copied", "five"}, {"total", "10"}}, false},
        {{{"copied", "5"}, {"total", "1e3"}}, false},
        {{{"copied", {1}}, {"total", "10"}}, false},
        {EventMap::object(), false},
    };
    for (const auto &c : cases) EXPECT_EQ(ClipboardPasteProgress::parse(c.in).has_value(), c.accepted) << c.in.dump();

    // Large byte counts, names that are texts only, and the defaults.
    const auto full = ClipboardPasteProgress::parse({{"copied", "4294967296"},
                                                     {"total", "8589934592"},
                                                     {"generation", 7},
                                                     {"file_name", "b.iso"},
                                                     {"file_count", "3"},
                                                     {"names", {"a", 2, "<b>c</b>", nullptr}}});
    ASSERT_TRUE(full);
    // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold, so a narrower count
    // would come out wrong.
    EXPECT_EQ(full->copied, 4294967296LL);
    // A generation sent as a number becomes its text, so it can be compared with one sent as text.
    EXPECT_EQ(full->generation, QStringLiteral("7"));
    EXPECT_EQ(full->fileName, QStringLiteral("b.iso"));
    EXPECT_EQ(full->fileCount, 3);
    // Entries that are not texts are dropped one by one and the rest keep their order. Markup in a
    // name comes through unchanged, so parsing does no escaping.
    EXPECT_EQ(full->names, (QStringList{QStringLiteral("a"), QStringLiteral("<b>c</b>")}));
    const auto bare =
        ClipboardPasteProgress::parse({{"copied", 1}, {"total", 2}, {"names", "not a list"}, {"file_count", "x"}});
    ASSERT_TRUE(bare);
    // An unreadable file count falls back to 1 and a names value that is no list to an empty one;
    // neither makes the report invalid, as a bad byte count would.
    EXPECT_EQ(bare->fileCount, 1);
    EXPECT_TRUE(bare->names.isEmpty());
    EXPECT_EQ(bare->generation, QString());
}

TEST(LocalClipboardPaths, ReadsTheCoreExportThroughItsHook) {
    ClipboardPathsEntry read = lookupClipboardPathsEntry();
    ASSERT_NE(read, nullptr);
    // Starts from no text, whatever was set before; the end of the test sets it back to none.
    velmora_sim_set_clipboard_file_paths(nullptr);
    // No reader and no text: nothing on the clipboard.
    EXPECT_TRUE(localClipboardPaths(read).isEmpty());
    velmora_sim_set_clipboard_file_paths(R"(["/tmp/a b.txt","/tmp/\u00e9"])");
    EXPECT_EQ(localClipboardPaths(read), (QStringList{QStringLiteral("/tmp/a b.txt"), u8("/tmp/é")}));
    velmora_sim_set_clipboard_file_paths("[]");
    EXPECT_TRUE(localClipboardPaths(read).isEmpty());
    // Anything but a list of texts throws, which keeps a broken answer apart from an empty
    // clipboard. One wrong entry, the 3 after "/tmp/a", fails the whole list, unlike the names of
    // a progress report, where it is skipped.
    for (const char *bad : {"[\"/tmp/a\", 3]", "{\"paths\": []}", "not json", "\"/tmp/a\""}) {
        velmora_sim_set_clipboard_file_paths(bad);
        EXPECT_THROW(localClipboardPaths(read), ClipboardPathsError) << bad;
    }
    velmora_sim_set_clipboard_file_paths(nullptr);
    // A null entry point counts as an empty clipboard, not as an error.
    EXPECT_TRUE(localClipboardPaths(nullptr).isEmpty());
}

// The panel is built from the members above it, so it has to stay last: members are initialized in
// the order of their declaration and destroyed in reverse. Time moves only when a test advances
// clock_.
class PastePanelTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    PasteProgressRx progress_{std::nullopt};
    std::optional<QString> route_ = QStringLiteral("直連傳送");
    ClipboardPastePanel panel_{progress_, [this] { return route_; }, clock_};
    // A report that fails to parse is set as nullopt, so the panel sees it just as it sees no
    // paste at all.
    void publish(const EventMap &r) { progress_.set(ClipboardPasteProgress::parse(r)); }
};

TEST_F(PastePanelTest, RateIsTheMeanOfTheLastSecondsAndStartsOverAfterAStall) {
    // The first report is the base of the rate: only bytes copied after it count. 8 << 20 is 8
    // MiB.
    publish(report(0, 8 << 20));
    ASSERT_TRUE(panel_.shown());
    EXPECT_EQ(panel_.title(), u8("正在貼上到遠端"));
    publish(report(1 << 20, 8 << 20));
    clock_->advance(1000);
    EXPECT_DOUBLE_EQ(panel_.rate(), 1048576.0);
    // Two MiB are now copied since the base, and the clock will stand 2 s after it, so the mean
    // stays at 1 MiB/s.
    publish(report(2 << 20, 8 << 20));
    clock_->advance(1000);
    EXPECT_DOUBLE_EQ(panel_.rate(), 1048576.0);
    EXPECT_TRUE(panel_.statusLine().startsWith(u8("直連傳送"))) << panel_.statusLine().toStdString();

    // No report for 4 s: the peer stopped reading.
    clock_->advance(4000);
    EXPECT_TRUE(panel_.stale());
    EXPECT_EQ(panel_.title(), u8("遠端暫停讀取"));
    EXPECT_EQ(panel_.rate(), 0.0);
    // One report ends the stall at once, but the rate stays 0 because a single sample has nothing
    // to be measured against. The MiB gained over the stall is not counted as speed.
    publish(report(3 << 20, 8 << 20));
    EXPECT_FALSE(panel_.stale());
    EXPECT_EQ(panel_.rate(), 0.0);
    clock_->advance(1000);
    // Samples started over at the report after the stall: nothing moved since.
    EXPECT_EQ(panel_.rate(), 0.0);

    // A paste that says nothing more for 30 s goes.
    clock_->advance(30000);
    EXPECT_FALSE(panel_.shown());
    EXPECT_FALSE(panel_.isVisible());
}

TEST_F(PastePanelTest, SameReportTwiceChangesNothingAndTimersKeepTheirStart) {
    panel_.show();
    publish(report(10, 100));
    clock_->advance(3000);
    // The file count of 2 is there to be noticed: had this report been taken, the summary would no
    // longer be the bare file name.
    publish(report(10, 100, "g1", 2)); // same copied, same generation: ignored
    EXPECT_EQ(panel_.summary(), u8("a.bin"));
    // The stale mark falls due 4 s after the first report, not the ignored one.
    clock_->advance(1000);
    // The clock stands at 4000 ms. Had the repeated report restarted the timer at 3000 ms, the
    // mark would not be due before 7000 ms.
    EXPECT_TRUE(panel_.stale());
}

TEST_F(PastePanelTest, HiddenGenerationStaysHiddenUntilAnotherOneOrNothing) {
    panel_.show();
    publish(report(10, 100));
    QTest::mouseClick(panel_.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel_.shown());
    // More bytes of the closed generation do not bring the panel back; hiding goes by generation,
    // not by progress.
    publish(report(20, 100));
    EXPECT_FALSE(panel_.shown());
    publish(report(5, 100, "g2"));
    EXPECT_TRUE(panel_.shown());
    QTest::mouseClick(panel_.closeButton(), Qt::LeftButton);
    // The end of a paste clears the memory of what was closed, so the same "g2" may show again on
    // the next line.
    progress_.set(std::nullopt);
    publish(report(30, 100, "g2"));
    EXPECT_TRUE(panel_.shown());
    // An invalid report hides the panel.
    publish(EventMap{{"copied", "-1"}, {"total", "100"}});
    EXPECT_FALSE(panel_.shown());
}

TEST_F(PastePanelTest, SummaryCollapsingAndTheFinishedCountdown) {
    panel_.show();
    publish(report(50, 100, "g1", 1, "one.bin"));
    EXPECT_EQ(panel_.summary(), u8("one.bin"));
    // With one file the summary already names it, so the line for the current file stays empty.
    EXPECT_EQ(panel_.currentFileLine(), QString());
    // Only the percentage is compared; the rest of the line is left out of this check.
    EXPECT_EQ(panel_.percentLine().left(4), u8("50% "));

    EventMap many = report(25, 100, "g2", 3, "b.bin");
    // Two names for three files: the summary lists those it has and ends with 等 for the remainder.
    many["names"] = {"a.bin", "b.bin"};
    publish(many);
    EXPECT_EQ(panel_.summary(), u8("3 個檔案 · a.bin、b.bin 等"));
    EXPECT_EQ(panel_.currentFileLine(), u8("目前檔案：b.bin"));

    QTest::mouseClick(panel_.toggleButton(), Qt::LeftButton);
    EXPECT_TRUE(panel_.collapsed());
    // Collapsed, the title takes over the percentage, here 25 of 100 bytes.
    EXPECT_EQ(panel_.title(), u8("正在貼上到遠端 · 25%"));
    EXPECT_EQ(panel_.toggleButton()->toolTip(), u8("展開"));
    const int collapsedWidth = panel_.width();

    // Finishing opens the panel again and counts down to hiding it.
    many["copied"] = "100";
    publish(many);
    EXPECT_FALSE(panel_.collapsed());
    EXPECT_GT(panel_.width(), collapsedWidth);
    EXPECT_EQ(panel_.title(), u8("貼上完成"));
    EXPECT_EQ(panel_.closeButton()->toolTip(), u8("關閉"));
    // Has to be an ASSERT, as the next line dereferences the countdown.
    ASSERT_TRUE(panel_.countdown());
    EXPECT_EQ(panel_.countdown()->text(), u8("5 秒後自動收起"));
    clock_->advance(5000);
    EXPECT_FALSE(panel_.shown());
    // The finished generation stays hidden.
    publish(many);
    EXPECT_FALSE(panel_.shown());
}

// The header's toggle is drawn in the card's ink, and follows a new look: on
// a dark card it must not stay dark.
TEST_F(PastePanelTest, TheToggleIsDrawnInTheInkOfTheLook) {
    panel_.show();
    publish(report(50, 100));
    // The mean lightness of the icon's drawn pixels; -1 when it draws none.
    auto inkOfToggle = [&] {
        const QImage icon = panel_.toggleButton()->icon().pixmap(QSize(24, 24)).toImage();
        int sum = 0, drawn = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Pixels less than about half opaque are left out, so that the background and the
                // soft edges of the strokes do not distort the mean.
                if (c.alpha() < 128) continue;
                sum += c.lightness();
                ++drawn;
            }
        return drawn ? sum / drawn : -1;
    };
    QPalette light = panel_.palette();
    light.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    panel_.setPalette(light);
    const int lightInk = inkOfToggle();
    // An icon that draws nothing answers -1, which would pass the upper bound below; this check
    // rules that out.
    EXPECT_GE(lightInk, 0);
    EXPECT_LT(lightInk, 60);
    // Starts from the panel's present palette so that just the card colour and the ink change. The
    // ink 0xee has lightness 238, well above the limit of 200, while the earlier 0x20 has 32.
    QPalette dark = panel_.palette();
    dark.setColor(QPalette::Base, QColor(0x24, 0x26, 0x2b));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    panel_.setPalette(dark);
    EXPECT_GT(inkOfToggle(), 200);
    // Collapsed, the expand icon takes the same ink.
    QTest::mouseClick(panel_.toggleButton(), Qt::LeftButton);
    ASSERT_TRUE(panel_.collapsed());
    EXPECT_GT(inkOfToggle(), 200);
}
