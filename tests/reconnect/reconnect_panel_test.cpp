// The reconnect panel as the user sees it: what it shows in each state and
// what its buttons do, with real widgets and clicks on a hand-driven clock.
#include "desktop/session/reconnect_panel.h"
#include "desktop/widgets/orvo_support_code.h"
#include "models/reconnect_status.h"

#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// The tests drive status_ and the clock, then read the panel's widgets by object name. Nothing
// reconnects here: the callbacks only count what the panel asked for.
class ReconnectPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        view_.resize(900, 600);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
        panel_ = new ReconnectPanel(
            status_, [this] { ++closes_; }, &view_);
        panel_->setGeometry(view_.rect());
    }

    // A widget that does not exist counts as not shown, and so does one inside a hidden panel.
    bool shown(const char *name) const {
        auto *w = panel_->findChild<QWidget *>(QString::fromLatin1(name));
        return w && w->isVisibleTo(&view_) && panel_->isVisibleTo(&view_);
    }
    // A missing or hidden label gives an empty string, so an empty result stands for no such line.
    QString text(const char *name) const {
        auto *l = panel_->findChild<QLabel *>(QString::fromLatin1(name));
        return l && l->isVisibleTo(panel_) ? l->text() : QString();
    }
    // The texts come in the order of this list, whatever the buttons' places in the panel.
    QStringList buttons() const {
        QStringList out;
        for (const char *name : {"reconnectStop", "reconnectKeepWaiting", "reconnectRetry", "reconnectClose"})
            if (shown(name)) out << panel_->findChild<QPushButton *>(QString::fromLatin1(name))->text();
        return out;
    }
    void click(const char *name) {
        auto *b = panel_->findChild<QPushButton *>(QString::fromLatin1(name));
        // Ends only this helper, not the test that called it.
        ASSERT_TRUE(b && b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        spin();
    }

    // The clock and the counters come before status_, which is built from them. view_ comes after
    // it, so the panel's parent goes before the status the panel reads.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    int attempts_ = 0, stops_ = 0, closes_ = 0;
    ReconnectStatus status_{[this] { ++stops_; }, [this] { ++attempts_; }, clock_};
    QWidget view_;
    ReconnectPanel *panel_ = nullptr;
};

TEST_F(ReconnectPanelTest, AWaitShowsItsClockAndStopsOnRequest) {
    EXPECT_FALSE(panel_->isVisible()) << "nothing while no reconnect runs";
    status_.setSupportCode(QStringLiteral("TRW-CONNECT"));
    status_.begin();
    ASSERT_TRUE(panel_->isVisible());
    EXPECT_EQ(panel_->geometry(), view_.rect()) << "it covers the whole view";
    EXPECT_TRUE(shown("reconnectSpinner"));
    EXPECT_FALSE(shown("reconnectCloudOff"));
    EXPECT_EQ(text("reconnectTitle"), QStringLiteral("連線中斷，正在重新連線"));
    EXPECT_EQ(text("reconnectClock"), QStringLiteral("已等待 0 分 0 秒"));
    EXPECT_EQ(text("reconnectMessage"), QString()) << "no message line";
    auto *code = panel_->findChild<SupportCodeButton *>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), QStringLiteral("客服代碼：TRW-CONNECT"));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("停止重連"), QStringLiteral("關閉")}));
    // The column with the title stays narrow although the view is 900 wide.
    EXPECT_LE(panel_->findChild<QLabel *>(QStringLiteral("reconnectTitle"))->parentWidget()->width(), 440);

    clock_->advance(65000);
    // A second begin does not restart the wait: 65 s and 1 s add up to 1 minute 6 seconds.
    status_.begin(); // the first attempt failed
    clock_->advance(1000);
    EXPECT_EQ(text("reconnectClock"), QStringLiteral("已等待 1 分 6 秒"));

    click("reconnectStop");
    EXPECT_EQ(stops_, 1);
    EXPECT_TRUE(shown("reconnectCloudOff"));
    EXPECT_FALSE(shown("reconnectSpinner"));
    EXPECT_EQ(text("reconnectTitle"), QStringLiteral("連線中斷"));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("重新連線"), QStringLiteral("關閉")}));

    // Attempts may already have been counted during the wait, so the retry is measured from here.
    const int before = attempts_;
    click("reconnectRetry");
    EXPECT_EQ(attempts_, before + 1) << "a retry reconnects at once";
    // Unlike another begin, a retry starts the wait from zero.
    EXPECT_EQ(text("reconnectClock"), QStringLiteral("已等待 0 分 0 秒"));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("停止重連"), QStringLiteral("關閉")}));

    click("reconnectClose");
    EXPECT_EQ(closes_, 1);
}

// Covers a stop that brings a message, and then a wait that reaches its limit.
TEST_F(ReconnectPanelTest, AStopWithAnErrorAndGivingUp) {
    status_.begin();
    status_.stop(QStringLiteral("<b>Access denied</b>"));
    EXPECT_EQ(text("reconnectTitle"), QStringLiteral("連線中斷"));
    auto *message = panel_->findChild<QLabel *>(QStringLiteral("reconnectMessage"));
    EXPECT_EQ(message->text(), QStringLiteral("<b>Access denied</b>"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText) << "the core's text is never markup";
    EXPECT_FALSE(panel_->findChild<SupportCodeButton *>()) << "no support code set";

    status_.resume();
    // Exactly five minutes, 300000 ms, already counts as over the limit.
    clock_->advance(300000);
    EXPECT_EQ(text("reconnectTitle"), QStringLiteral("等待已超過五分鐘"));
    // The stop button gives way to keeping on waiting or retrying at once.
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("繼續等待"), QStringLiteral("重新連線"), QStringLiteral("關閉")}));
    click("reconnectKeepWaiting");
    // Waiting on leaves the automatic attempts running and brings back the first title.
    EXPECT_TRUE(status_.isAuto());
    EXPECT_EQ(text("reconnectTitle"), QStringLiteral("連線中斷，正在重新連線"));

    // The picture is back: the panel goes.
    status_.transportReady();
    // The panel is checked after both signals, the transport's and the first frame's.
    status_.frameReady();
    EXPECT_FALSE(panel_->isVisible());
}

} // namespace
} // namespace velmora::testing
