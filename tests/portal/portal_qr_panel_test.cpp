// The QR panel: what it shows for each input, its countdown on a
// hand-driven clock and the code it draws.
#include "desktop/orvo/orvo_inline_qr_panel.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The tests feed Inputs through update() and read the widgets back. The two callbacks only count,
// so a test can tell a click from a state change, and time moves only when a test advances the
// clock.
class PortalQrPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock->setEpochStart(1'800'000'000'000);
        panel = std::make_unique<OrvoInlineQrPanel>(
            clock, [this] { ++restarts; }, [this] { ++backs; });
        panel->resize(400, 600);
        // isVisible() is false for a child of a hidden parent, so without this no widget could
        // pass as shown.
        panel->show();
    }
    // The expiry is counted from the fake clock's present time, so a negative value gives a ticket
    // that has already ended: -1000 expired one second ago.
    OrvoQrTicket ticketIn(qint64 ms) {
        return {QUrl(QStringLiteral("https://member.example/login/line-qr/phone.html#") + QString(64, 'c')),
                QDateTime::fromMSecsSinceEpoch(clock->epochMs() + ms)};
    }
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<OrvoInlineQrPanel> panel;
    int restarts = 0, backs = 0;
};

TEST_F(PortalQrPanelTest, WhatShowsForEachInput) {
    struct Case {
        const char *what;
        std::optional<qint64> ticketMs;
        bool busy, canRetry;
        bool code, spinner, expired;
        QString restart;
        bool restartEnabled;
    };
    // A ticket outranks busy: with both set the code shows, the spinner stays hidden and restart
    // is enabled. Busy without a ticket is the one row that disables restart.
    const std::vector<Case> cases = {
        {"fetching the first code", std::nullopt, true, false, false, true, false, "重新取碼", false},
        {"nothing running", std::nullopt, false, false, false, false, false, "重新開始", true},
        {"an unconfirmed proof", std::nullopt, false, true, false, false, false, "重試換碼", true},
        {"a code shown", 120000, true, false, true, false, false, "重新取碼", true},
        {"an expired code", -1000, false, false, false, false, true, "重新取碼", true},
    };
    // One panel goes through all the rows, so each update() must also undo what the row before it
    // showed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OrvoInlineQrPanel::Inputs in;
        if (c.ticketMs) in.ticket = ticketIn(*c.ticketMs);
        in.busy = c.busy;
        in.canRetryExchange = c.canRetry;
        panel->update(in);
        EXPECT_EQ(panel->codeView()->isVisible(), c.code);
        EXPECT_EQ(panel->spinner()->isVisible(), c.spinner);
        EXPECT_EQ(panel->expiredText()->isVisible(), c.expired);
        EXPECT_EQ(panel->restartButton()->text(), c.restart);
        EXPECT_EQ(panel->restartButton()->isEnabled(), c.restartEnabled);
    }
    // The last row leaves restart enabled, which this click needs. A count of exactly 1 also shows
    // that no update() above ran a callback.
    QTest::mouseClick(panel->restartButton(), Qt::LeftButton);
    QTest::mouseClick(panel->backButton(), Qt::LeftButton);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(backs, 1);
}

TEST_F(PortalQrPanelTest, TheCountdownTicksEverySecondAndStopsAtTheExpiry) {
    OrvoInlineQrPanel::Inputs in;
    in.ticket = ticketIn(59000);
    panel->update(in);
    EXPECT_EQ(panel->remainingText()->text(), QStringLiteral("00:59"));
    EXPECT_EQ(panel->remainingText()->accessibleName(), QStringLiteral("掃碼剩餘時間：0 分 59 秒"));
    clock->advance(500); // a fraction counts as a whole second
    EXPECT_EQ(panel->secondsLeft(), 59);
    clock->advance(500);
    EXPECT_EQ(panel->remainingText()->text(), QStringLiteral("00:58"));
    // 500 + 500 + 58000 ms reaches the 59000 ms expiry exactly, so the code counts as expired at
    // zero, not one tick later.
    clock->advance(58000);
    EXPECT_TRUE(panel->expiredText()->isVisible());
    EXPECT_FALSE(panel->codeView()->isVisible());
    EXPECT_FALSE(panel->watching()) << "the timer ends with the code";

    // 125.5 s rounds up to 126 s, hence 02:06. The timer ended with the previous code, so this
    // update() must start it again.
    in.ticket = ticketIn(125500);
    panel->update(in);
    EXPECT_EQ(panel->remainingText()->text(), QStringLiteral("02:06"));
    EXPECT_TRUE(panel->watching());
    // Without the cap 2000 s would read 33:20.
    in.ticket = ticketIn(2000000); // held at 900 s
    panel->update(in);
    EXPECT_EQ(panel->remainingText()->text(), QStringLiteral("15:00"));
    panel->update({});
    EXPECT_FALSE(panel->watching());
}

TEST_F(PortalQrPanelTest, TheCodeIsAScannableSquareOnWhite) {
    const QImage modules =
        orvoQrImage(QStringLiteral("https://member.example/login/line-qr/phone.html#") + QString(64, 'c'));
    ASSERT_FALSE(modules.isNull());
    EXPECT_EQ(modules.width(), modules.height());
    // Level M for a text of this length needs version 5 (37 modules) at most.
    EXPECT_GE(modules.width(), 21);
    // The finder pattern's corner module is dark, with no quiet zone.
    EXPECT_EQ(QColor(modules.pixel(0, 0)), QColor(Qt::black));
    OrvoInlineQrPanel::Inputs in;
    in.ticket = ticketIn(60000);
    panel->update(in);
    const QPixmap shown = panel->codeView()->pixmap();
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(shown.width(), 220);
    // The module image starts with a dark pixel at its corner, so white here shows that the panel
    // adds the margin itself.
    EXPECT_EQ(QColor(shown.toImage().pixel(5, 5)), QColor(Qt::white)) << "the margin";
    EXPECT_EQ(panel->codeView()->accessibleName(), QStringLiteral("請用 LINE 或手機相機掃描此 QR 碼"));
}

} // namespace
