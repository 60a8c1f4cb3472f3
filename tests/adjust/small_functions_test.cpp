// The shared small functions, one table per rule; the ones that ask the core
// run against the stand-in (printers, the remote-block guard).
#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/toast.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "shell/composed_app_instance.h"
#include "support/core_window_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
// Every ordered comparison with NaN is false, so it shows which branch a function falls into when
// none of its conditions holds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SmallFunctions, ReadableFileSize) {
    // Units change at powers of 1024, and the value is rounded to two places after the unit is
    // chosen. GB is the largest: 5 * 1024 GB stays "5120.00 GB".
    const std::pair<double, const char *> cases[] = {
        {0, "0.00 B"},           {1023, "1023.00 B"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, // rounded in its own unit, not moved up
        {1048576, "1.00 MB"},    {1023.0 * 1048576, "1023.00 MB"},
        {1073741824, "1.00 GB"}, {5.0 * 1073741824 * 1024, "5120.00 GB"},
    };
    for (const auto &[size, text] : cases) EXPECT_EQ(readableFileSize(size), QString::fromLatin1(text)) << size;
    // NaN passes none of the size limits and so ends in the last unit. How the number itself is
    // printed is left open.
    EXPECT_TRUE(readableFileSize(kNaN).endsWith(QStringLiteral(" GB")));
}

TEST(SmallFunctions, FormatDurationToTime) {
    // Fractions of a second are cut and not rounded, so 59.9 s gives 59. Hours are not carried
    // into days and may take three digits, as 100 h shows.
    const std::pair<std::chrono::milliseconds, const char *> cases[] = {
        {0ms, "00:00:00"},   {59900ms, "00:00:59"}, {3661s, "01:01:01"},
        {3599s, "00:59:59"}, {24h, "24:00:00"},     {100h, "100:00:00"},
    };
    for (const auto &[duration, text] : cases)
        EXPECT_EQ(formatDurationToTime(duration), QString::fromLatin1(text)) << duration.count();
}

TEST(SmallFunctions, IsPointInRectIncludesEveryEdge) {
    const QRectF r(QPointF(10, 20), QPointF(110, 70)); // left 10, top 20, right 110, bottom 70
    struct Case {
        QPointF point;
        QRectF rect;
        bool inside;
    };
    // Besides the inclusive edges, NaN in either coordinate of the point or in the rectangle
    // itself must give false, not count as inside.
    const Case cases[] = {
        {{50, 50}, r, true},      {{10, 20}, r, true},
        {{110, 70}, r, true}, // right and bottom edges
        {{110.01, 50}, r, false}, {{50, 70.01}, r, false},
        {{9.99, 50}, r, false},   {{kNaN, 50}, r, false},
        {{50, kNaN}, r, false},   {{50, 50}, QRectF(QPointF(kNaN, 20), QPointF(110, 70)), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPointInRect(c.point, c.rect), c.inside) << c.point.x() << "," << c.point.y();
}

TEST(SmallFunctions, CapitalizedAndVersionLabel) {
    // Just the first character changes. Capitals further on stay as they are, an accented letter
    // is raised too, and a digit is left alone.
    const std::pair<QString, QString> cases[] = {
        {"", ""}, {"hello", "Hello"}, {"hELLO wORLD", "HELLO wORLD"}, {"élan", "Élan"}, {"1st", "1st"}};
    for (const auto &[in, out] : cases) EXPECT_EQ(toCapitalized(in), out) << in.toStdString();
    EXPECT_EQ(macTarrowVersionLabel(QStringLiteral("1.4.6")), QStringLiteral("1.4.6-r37"));
}

// matchPeer accepts this type although it is defined just for the test, so it works on members by
// their names; renaming a field here would break the call.
struct TestPeer {
    QString id, hostname, username, alias, note;
};

TEST(SmallFunctions, MatchPeer) {
    const TestPeer peer{"123456789", "Office-PC", "Alice", "Front Desk", "spare Key in drawer"};
    struct Case {
        const char *search;
        PeerTabIndex tab;
        bool match;
    };
    // The note is searched in the address-book and group tabs alone: "drawer" occurs in the note
    // and nowhere else, and it matches in group but not in recent, fav or lan. An empty search
    // matches every peer.
    const Case cases[] = {
        {"", PeerTabIndex::recent, true},        {"", PeerTabIndex::group, true},
        {"4567", PeerTabIndex::recent, true},    {"office", PeerTabIndex::fav, true}, // fields are lower-cased
        {"alice", PeerTabIndex::lan, true},      {"front d", PeerTabIndex::recent, true},
        {"Office", PeerTabIndex::fav, false}, // the search text is compared as given
        {"drawer", PeerTabIndex::recent, false}, {"drawer", PeerTabIndex::fav, false},
        {"drawer", PeerTabIndex::lan, false},    {"key in", PeerTabIndex::ab, true},
        {"drawer", PeerTabIndex::group, true},   {"bob", PeerTabIndex::ab, false},
    };
    for (const auto &c : cases) {
        const bool got = matchPeer(QString::fromUtf8(c.search), peer, c.tab).value;
        EXPECT_EQ(got, c.match) << c.search << " in tab " << int(c.tab);
    }
}

TEST(SmallFunctions, Str2ColorHashesEveryCodeUnitWithWrapping) {
    // Each step multiplies the value so far by 31 and adds the next code unit: "ab" is 97 * 31 +
    // 98 = 3105 = 0xC21. The low 24 bits become the colour, with bit 0x8000 cleared. The Japanese
    // text shows that UTF-16 units are added, not UTF-8 bytes: 26085 * 31 + 26412 = 0x0CBDE7,
    // which becomes 0x0C3DE7.
    const std::pair<QString, QRgb> cases[] = {
        {"", 0x000000},
        {"a", 0x000061},
        {"ab", 0x000C21},
        {"abcd", 0x2D1442}, // 0x2D9442 with the bit 0x8000 cleared
        {"peer-42", 0xD72AC9},
        {QString::fromUtf8("日本"), 0x0C3DE7},
        // Long enough to wrap the 64-bit value below zero.
        {"The quick brown fox jumps over the lazy dog", 0xAC5D53},
    };
    for (const auto &[text, rgb] : cases) {
        const QColor c = str2color(text);
        // Without a second argument the colour is opaque; the call after the loop passes 0x80 and
        // expects it as the alpha.
        EXPECT_EQ(c.rgba(), 0xFF000000u | rgb) << text.toStdString();
    }
    EXPECT_EQ(str2color(QStringLiteral("ab"), 0x80).rgba(), 0x80000C21u);
}

TEST(SmallFunctions, Str2Color2PicksPaletteColours) {
    constexpr QRgb red = 0xFFF44336, green = 0xFF4CAF50, orange = 0xFFFF9800, pink200 = 0xFFF48FB1, yellow = 0xFFFFEB3B,
                   brown = 0xFF795548;
    // Lists the twelve colours that a text without a colour name can get, in the order of the
    // index; the case with all of them taken passes the whole list. Yellow is not among them and
    // is reached by name.
    const std::vector<QRgb> palette{0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E,
                                    0xFF00BCD4, 0xFFCDDC39, 0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
    struct Case {
        const char *text;
        std::vector<QRgb> inUse;
        QRgb expected;
    };
    // Names are matched without regard to case. For other texts the sum of the character codes
    // picks the entry, and when that one is in use the search starts again from the front: with
    // orange taken, "ab" gets red, and with red taken as well, green.
    const Case cases[] = {
        {"RED", {}, red},
        {"Pink", {}, pink200},
        {"brown", {brown}, brown}, // names ignore the list
        {"Yellow", {yellow}, yellow},
        {"ab", {}, orange}, // 97 + 98 = 195, 195 % 12 = 3
        {"ab", {orange}, red},
        {"ab", {orange, red}, green},
        {"ab", palette, orange}, // all taken: keep it
    };
    for (const auto &c : cases) {
        const QColor got = str2color2(QString::fromLatin1(c.text), c.inUse);
        EXPECT_EQ(got.rgba(), c.expected) << c.text;
        EXPECT_EQ(got.alpha(), 255);
    }
}

TEST(SmallFunctions, ConnectionText) {
    UiServices services;
    // The marks show which part went through the translation. In the results they close before the
    // stream name, so the brackets with TCP or UDP are added untranslated.
    services.coreTranslate = [](const QString &k) { return QStringLiteral("«") + k + QStringLiteral("»"); };
    struct Case {
        bool secure, direct;
        const char *stream;
        const char *text;
    };
    // An empty stream adds no brackets, and "Relay" is shown as TCP. Other names appear as given.
    const Case cases[] = {
        {true, true, "", "«Direct and encrypted connection»"},
        {true, false, "Relay", "«Relayed and encrypted connection» (TCP)"},
        {false, true, "UDP", "«Direct and unencrypted connection» (UDP)"},
        {false, false, "TCP", "«Relayed and unencrypted connection» (TCP)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(getConnectionText(services, c.secure, c.direct, QString::fromLatin1(c.stream)),
                  QString::fromUtf8(c.text));
}

TEST(SmallFunctions, PrinterNamesLeaveOutTheAppsOwnPrinter) {
    struct Case {
        const char *answer;
        QStringList names;
        bool logged;
    };
    // The app's printer is left out by an exact comparison, so the lower-case spelling stays.
    // Entries that are not strings are turned into text instead of spoiling the list. An empty
    // answer counts as no printers and logs nothing, unlike an answer that cannot be read as a
    // list.
    const Case cases[] = {
        {"", {}, false},
        {R"(["Office", "Velmora Printer", "Lab"])", {"Office", "Lab"}, false},
        {R"(["velmora printer", 7, null])", {"velmora printer", "7", "null"}, false},
        {R"({"name": "Office"})", {}, true},
        {"not json", {}, true},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         {},
         true}, // nested deeper than any answer
    };
    for (const auto &c : cases) {
        // A new capture for each case keeps a message logged by one from being counted for the
        // next.
        LogCapture log;
        EXPECT_EQ(printerNamesFrom(QString::fromLatin1(c.answer), QStringLiteral("Velmora")), c.names) << c.answer;
        EXPECT_EQ(log.contains(QStringLiteral("failed to parse printer names, err: ")), c.logged) << c.answer;
    }
}

TEST(SmallFunctions, DisabledTextColourIsTheTitleColourDimmed) {
    QWidget w;
    QPalette p = w.palette();
    p.setColor(QPalette::WindowText, QColor(0x20, 0x40, 0x60));
    w.setPalette(p);
    // An enabled text needs no colour of its own, so nothing is returned and the caller can keep
    // its default.
    EXPECT_FALSE(disabledTextColor(&w, true).has_value());
    const std::optional<QColor> dim = disabledTextColor(&w, false);
    ASSERT_TRUE(dim.has_value());
    EXPECT_EQ(dim->rgb(), QColor(0x20, 0x40, 0x60).rgb());
    // Alpha is stored in coarser steps than a double, so 0.6 comes back slightly off and is
    // compared with a tolerance.
    EXPECT_NEAR(dim->alphaF(), 0.6, 0.01);
}

TEST(SmallFunctions, CopyingAFingerprintPutsItOnTheClipboardAndSaysSo) {
    auto clock = std::make_shared<FakeClock>();
    UiServices services;
    services.clock = clock;
    // Answers one key and returns an empty string for the rest. The first toast still reads "no
    // fingerprints", which shows that a key without a translation is displayed as it stands.
    services.coreTranslate = [](const QString &k) { return k == "Copied" ? QStringLiteral("Copied!") : QString(); };
    QWidget window;
    window.resize(400, 300);
    window.show();
    auto toastTexts = [&] {
        QStringList out;
        for (auto *t : window.findChildren<QWidget *>(QStringLiteral("toast"))) out << t->property("text").toString();
        return out;
    };

    // Gives the clipboard a known text, so that the check after the empty fingerprint can tell
    // "left alone" from "cleared".
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    onCopyFingerprint(&window, services, QString());
    EXPECT_EQ(toastTexts(), QStringList{QStringLiteral("no fingerprints")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // Three seconds end the first toast, and spin() lets its removal happen. Otherwise the next
    // lookup could find two toasts where one is expected.
    clock->advance(3000);
    spin();

    onCopyFingerprint(&window, services, QStringLiteral("ab:cd:ef"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab:cd:ef"));
    EXPECT_EQ(toastTexts(), QStringList{QStringLiteral("ab:cd:ef\nCopied!")});
    clock->advance(3000);
    spin();
}

// ---------------------------------------------------------------- with the core

using CoreFunctions = CoreWindowTest;

TEST_F(CoreFunctions, PrinterNamesComeFromTheCoreWithoutTheVirtualPrinter) {
    // The list is asked for anew on each call: the changed configurations below take effect with
    // the very next one.
    EXPECT_EQ(getPrinterNames(*app), (QStringList{"Office Laser", "Photo Inkjet"}));
    velmora_sim_set_core_config(R"({"printers": ["Basement"]})");
    EXPECT_EQ(getPrinterNames(*app), QStringList{"Basement"});
    velmora_sim_set_core_config(R"({"printers": []})");
    EXPECT_EQ(getPrinterNames(*app), QStringList());

    LogCapture log;
    // The call itself succeeds, but the text it delivers holds an object where a list is expected.
    // The result is an empty list and a log line, not an error for the caller.
    velmora_sim_script_reply("main_get_printer_names", R"(["{\"not\": \"a list\"}", true])");
    EXPECT_EQ(getPrinterNames(*app), QStringList());
    EXPECT_TRUE(log.contains(QStringLiteral("failed to parse printer names, err: ")));
}

TEST_F(CoreFunctions, CanBeBlockedFollowsThePermissionsThenTheAccessMode) {
    struct Case {
        const char *permissions, *accessMode, *allowModify;
        bool blockable;
    };
    // "true" and "false" from the control permissions decide at once. Anything else, such as "" or
    // "maybe", passes on to the access mode: view can be blocked and full cannot. With any other
    // mode, remote changes being allowed with "Y" means not blockable, and "" or "N" means
    // blockable.
    const Case cases[] = {
        {"true", "view", "", false}, // the control permissions beat the access mode
        {"false", "full", "Y", true}, {"", "view", "Y", true}, {"", "full", "", false},   {"", "custom", "Y", false},
        {"", "custom", "", true},     {"", "", "N", true},     {"maybe", "", "Y", false},
    };
    QObject asker;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.permissions) + "/" + c.accessMode + "/" + c.allowModify);
        awaitDone(core().mainSetOption(QStringLiteral("access-mode"), QString::fromLatin1(c.accessMode)));
        awaitDone(core().mainSetOption(QStringLiteral("allow-remote-config-modification"),
                                       QString::fromLatin1(c.allowModify)));
        // A scripted answer is set just for cases with a permission text; with an empty one the
        // simulated core gives its own answer.
        if (*c.permissions)
            velmora_sim_script_reply("main_get_common", (std::string(R"([0, ")") + c.permissions + R"("])").c_str());
        EXPECT_EQ(awaitValue(canBeBlocked(core(), &asker)), c.blockable);
        // Earlier cases are still in the log, so the last entry is the one that belongs to this
        // case.
        const auto asked = loggedCalls("main_get_common");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back()["key"], "is-remote-modify-enabled-by-control-permissions");
    }
    awaitDone(core().mainSetOption(QStringLiteral("access-mode"), QString()));
    awaitDone(core().mainSetOption(QStringLiteral("allow-remote-config-modification"), QString()));
}

TEST_F(CoreFunctions, CanBeBlockedAsksNothingMoreOnceItsWindowHasGone) {
    // The window (and with it the core binding) closes while the first
    // answer is still on its way: the answer may not reach a core that is gone.
    auto asker = std::make_unique<QObject>();
    // The call runs up to its first question to the core and is then suspended, with the answer
    // outstanding. Holding the task unawaited leaves room to take the window away in that state.
    auto asking = canBeBlocked(core(), asker.get());
    asker.reset();
    app.reset();
    // The task must still finish, and with false, so that whoever waits for it is not left
    // hanging.
    EXPECT_FALSE(awaitValue(std::move(asking)));
    spin();
    EXPECT_FALSE(loggedCalls("main_get_common").empty());
    // The access mode would be read through this operation. Its absence shows that the function
    // stopped after the first answer.
    EXPECT_TRUE(loggedCalls("main_get_option").empty());
}

TEST_F(CoreFunctions, ShouldBeBlockedComparesTheMouseStampAfter120Ms) {
    auto clock = std::make_shared<FakeClock>();
    // A start far from zero is needed for the "never used" case: subtracting the same number puts
    // the mouse stamp near 0, long before the check.
    clock->setEpochStart(1'800'000'000'000);
    struct Case {
        const char *what;
        double stampFromNoted; // the core's mouse stamp minus the time noted at the start
        bool blocked;
    };
    // The flag depends on the time noted at the start minus the stamp being below 120: 119 blocks
    // and 120 does not. A stamp from after the start gives a negative difference and blocks too.
    // With NaN the comparison is false, so nothing is blocked.
    const Case cases[] = {
        {"used 50 ms before", -50, true},          {"used 119 ms before", -119, true},
        {"used 120 ms before", -120, false},       {"used during the check", 60, true},
        {"never used", -1'800'000'000'000, false}, {"not a number", kNaN, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QObject view;
        // Starts at the opposite of the expected result, so the final check can pass only if the
        // function really wrote the value.
        Rx<bool> blocked{!c.blocked};
        const double noted = double(clock->epochMs());
        velmora_sim_set_mouse_time(noted + c.stampFromNoted);
        // Cleared for each case, because the checks below count the calls of a single run.
        velmora_sim_clear_operation_log();
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            co_await shouldBeBlocked(blocked, {}, core(), clock, &view);
            done = true;
        };
        auto task = run();
        // The clock may be moved only after the function has set its timer. Advancing earlier
        // would not count towards the wait, and the 120 ms would end later than the test assumes.
        ASSERT_TRUE(runUntil([&] { return clock->activeTimers() == 1; })); // stamped, now waiting
        EXPECT_EQ(loggedCalls("main_check_mouse_time").size(), 1u);
        // At 119 ms the stamp has not been asked for and the flag is untouched; the one
        // millisecond more that follows ends the wait.
        clock->advance(119);
        spin();
        EXPECT_TRUE(loggedCalls("main_get_mouse_time").empty());
        EXPECT_EQ(blocked(), !c.blocked);
        clock->advance(1);
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(blocked(), c.blocked);
    }
}

TEST_F(CoreFunctions, ShouldBeBlockedStopsAtACheckThatSaysNo) {
    auto clock = std::make_shared<FakeClock>();
    // The mouse counts as used right now, which would block if the check were passed over. A false
    // result is thus owed to the check.
    velmora_sim_set_mouse_time(double(clock->epochMs()));
    QObject view;
    Rx<bool> blocked{true};
    int asked = 0;
    std::function<QCoro::Task<bool>()> check = [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    // Can be awaited directly with the clock standing still, because a check that says no ends the
    // function before its 120 ms wait.
    awaitDone(shouldBeBlocked(blocked, check, core(), clock, &view));
    EXPECT_EQ(asked, 1);
    // The flag began as true, so a refusing check clears it and does not just leave it as it was.
    EXPECT_FALSE(blocked());
    EXPECT_TRUE(loggedCalls("main_check_mouse_time").empty());

    // canBeBlocked as the check, through the core: blockable, and the mouse
    // was used just now.
    velmora_sim_script_reply("main_get_common", R"([0, "false"])");
    // The flag is false from the first half, so the true expected at the end has to come from this
    // run. The "false" scripted for the permissions makes canBeBlocked say yes, and the stamp set
    // at the start equals the time noted, a difference of 0.
    std::function<QCoro::Task<bool>()> real = [&]() { return canBeBlocked(core(), &view); };
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await shouldBeBlocked(blocked, real, core(), clock, &view);
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(runUntil([&] { return clock->activeTimers() == 1; }));
    clock->advance(120);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(blocked());
}

} // namespace
} // namespace velmora::testing
