// The quit guard: a pending update with open sessions refuses the app's
// repeated quit requests with one alert per quit attempt.
#include "host_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

namespace velmora::host::testing {
namespace {

QList<QMessageBox *> visibleAlerts() {
    QList<QMessageBox *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) out << box;
    return out;
}

class QuitGuardTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        main->awakeFromNib(0, nullptr, [](int, char **, VelmoraHostServices *) { return 0; });
        FakeCore::log.clear();
    }
    void TearDown() override {
        for (QMessageBox *box : visibleAlerts()) box->close();
        runFor(10);
        HostTest::TearDown();
    }
    // The app's stopping: "terminate" at once and every 30 ms; each reply
    // must come back without waiting for the alert.
    int repeatTerminate(int ms) {
        int replies = 0;
        QTimer timer;
        auto ask = [&] {
            const auto r = call(QStringLiteral("terminate"));
            if (r.finished && !r.error && !r.value->isValid()) ++replies;
        };
        QObject::connect(&timer, &QTimer::timeout, ask);
        ask();
        timer.start(30);
        runFor(ms);
        return replies;
    }
};

TEST_F(QuitGuardTest, WithoutPendingUpdateQuitIsAllowedWithoutAskingTheCore) {
    FakeCore::updateReady = false; // sessions open, but nothing to install
    EXPECT_EQ(repeatTerminate(0), 1);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(FakeCore::log.contains(QStringLiteral("update_ready")));
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

TEST_F(QuitGuardTest, PendingUpdateWithOpenSessionsShowsOneAlertPerQuitAttempt) {
    updater.pending = true;
    FakeCore::updateReady = false;
    const int replies = repeatTerminate(300);
    EXPECT_GE(replies, 5); // every request answered, none blocked
    EXPECT_EQ(quits, 0);
    EXPECT_GE(FakeCore::log.count(QStringLiteral("update_ready")), replies); // asked each time
    auto alerts = visibleAlerts();
    ASSERT_EQ(alerts.size(), 1);
    QMessageBox *alert = alerts.front();
    EXPECT_EQ(alert->text(), QStringLiteral("更新尚未安裝"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("仍有遠端連線或傳檔視窗。請先結束它們，再按更新視窗的安裝並重新啟動。"));
    ASSERT_EQ(alert->buttons().size(), 1);
    QAbstractButton *ok = alert->buttons().front();
    EXPECT_EQ(ok->text(), QStringLiteral("知道了"));
    EXPECT_TRUE(alert->isModal());

    // Dismissed; the same attempt goes on without a new alert.
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(runUntil([] { return visibleAlerts().isEmpty(); }));
    repeatTerminate(200);
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_EQ(quits, 0);

    // Once the sessions are closed, the same request quits.
    FakeCore::updateReady = true;
    repeatTerminate(0);
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitGuardTest, ALaterQuitAttemptShowsTheAlertAgain) {
    updater.sessionInProgress = true;
    updater.quitAttemptGapMs = 150;
    FakeCore::updateReady = false;
    repeatTerminate(100);
    ASSERT_EQ(visibleAlerts().size(), 1);
    visibleAlerts().front()->close();
    runFor(250); // the requests stopped: the attempt is over
    repeatTerminate(100);
    EXPECT_EQ(visibleAlerts().size(), 1);
    EXPECT_EQ(quits, 0);
    // A new attempt while the alert is still open raises it, no second one.
    runFor(250);
    repeatTerminate(0);
    EXPECT_EQ(visibleAlerts().size(), 1);
}

TEST_F(QuitGuardTest, AnAbortedInstallationLetsQuitGoAgain) {
    updater.pending = true;
    FakeCore::updateReady = false;
    repeatTerminate(0);
    EXPECT_EQ(quits, 0);
    updater.pending = false; // the framework reported an abort
    repeatTerminate(0);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace velmora::host::testing
