// The dashboard's dialogs and records on real widgets over a dialog
// manager, driven by clicks and keys, against the demo member service: the
// repair and restart dialog, the member-site dialog, the name editor, and
// the records' cards and paging.
#include "orvo/orvo_fixture.h"

#include "dialogs/dialog_test_support.h"

#include "common/widgets/dialog_fields.h"
#include "desktop/orvo/orvo_computer_alias.h"
#include "desktop/orvo/orvo_records.h"
#include "desktop/orvo/orvo_services.h"
#include "desktop/widgets/orvo_support_code.h"
#include "desktop/widgets/orvo_theme.h"
#include "orvo/orvo_lease.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

// Dialogs open on a manager over a real window, with a controller already signed in to the demo
// service. Tests find widgets by object name, click them and wait with runUntil() for replies,
// while repair polling moves only when the fake clock is advanced. What was sent is then read from
// the service's request list.
class PortalServicesTest : public OrvoTest {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        // The manager and the controller get the same fake clock, so one advance() moves both.
        manager = std::make_unique<OverlayDialogManager>(makeServices(log, fake));
        manager->setOverlayState(std::make_shared<OverlayKeyState>(window.get()));
        window->show();
        // Exposure is required, but the result of the activation wait below is dropped; key() has
        // a fallback for when no widget holds focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get());
        controller = makeController({}, fake);
        // The sign-in must finish before a test starts, because row() reads the computers held by
        // the controller.
        awaitDone(controller->login(kMemberEmail, kMemberPassword, false));
        ASSERT_TRUE(controller->signedIn());
    }
    void TearDown() override {
        // The manager goes first, since its key state was given a pointer to the window. Widgets
        // released with deleteLater() are then deleted here instead of lingering into the next
        // test.
        manager.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Gives a copy of the row as it is now, so a test must call it again to see a change. An
    // unknown id gives a null value.
    ordered_json row(qint64 id) const {
        for (const auto &r : controller->computers())
            if (r["computerId"] == id) return r;
        return {};
    }
    // Hidden widgets with the same name are passed over, so a button on a page that is not showing
    // counts as absent. The result is null when nothing visible matches.
    template <typename T = QPushButton> T *find(const char *name) const {
        for (T *w : window->findChildren<T *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Waits for the button, as it may not be there yet. A failed ASSERT returns from this helper
    // only; the calling test runs on.
    void click(const char *name) {
        QPushButton *b = nullptr;
        ASSERT_TRUE(runUntil([&] { return (b = find(name)) != nullptr; })) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        spin();
    }
    // Empty while no message label is visible, so it can be polled before the label exists.
    QString message() const {
        auto *m = find<QLabel>("orvoRepairMessage");
        return m ? m->text() : QString();
    }
    bool open() const { return !manager->tags().isEmpty(); }
    void key(Qt::Key k) {
        // Keys go to the focused widget, as they would from a keyboard, or to the window when
        // nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), k);
        spin();
    }

    std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
    std::unique_ptr<QWidget> window;
    std::unique_ptr<OverlayDialogManager> manager;
    std::unique_ptr<OrvoController> controller;
};

TEST_F(PortalServicesTest, TheRestartIsConfirmedOnceAndBackSendsNothing) {
    OrvoRepairDialog::show(*manager, *controller, row(11));
    click("orvoRepairRestart");
    // The first click only leads to the confirmation page; no restart has been sent, so there is
    // no message.
    EXPECT_TRUE(find<QLabel>("orvoRepairMessage") == nullptr);
    click("orvoRepairBack");
    EXPECT_TRUE(find("orvoRepairFix")) << "back on the choice page";
    EXPECT_TRUE(service().requestsTo("/rebootComputer").empty());

    click("orvoRepairRestart");
    QPushButton *confirm = find("orvoRepairConfirm");
    ASSERT_TRUE(confirm);
    // Both clicks go straight to the same button with no wait between them, as in a double click.
    // The request count below must still be 1.
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return message() == QStringLiteral("已送出硬體重開指令，請等待約 1 分鐘後再連線。"); }));
    EXPECT_EQ(service().requestsTo("/rebootComputer").size(), 1u);
    EXPECT_FALSE(find<QLabel>("orvoRepairCheckFirst"));
    click("orvoRepairClose");
    EXPECT_FALSE(open());
}

TEST_F(PortalServicesTest, AFailedRestartAsksToCheckTheComputerFirstAFailedRepairDoesNot) {
    service().setRebootStatus(11, 2);
    OrvoRepairDialog::show(*manager, *controller, row(11));
    click("orvoRepairRestart");
    click("orvoRepairConfirm");
    ASSERT_TRUE(runUntil([&] { return message() == QStringLiteral("設備目前不在線上，請聯絡客服"); }));
    auto *shown = find<QLabel>("orvoRepairMessage");
    // The expected colour comes from the theme for the current palette, so the check does not
    // depend on a light or dark desktop.
    EXPECT_TRUE(shown->styleSheet().contains(orvoTheme(QApplication::palette()).error.name()));
    ASSERT_TRUE(find<QLabel>("orvoRepairCheckFirst"));
    EXPECT_EQ(find<QLabel>("orvoRepairCheckFirst")->text(),
              QStringLiteral("請先確認設備狀態，避免重複送出強制重開指令。"));
    // The second dialog uses the same object names, so the first must be gone or find() could
    // return its widgets.
    click("orvoRepairClose");

    service().setRepairScript(11, {"Checking", "Failed"});
    OrvoRepairDialog::show(*manager, *controller, row(11));
    click("orvoRepairFix");
    // The poll timer has to be running before the clock moves. An advance made too early would be
    // lost, and the poll would then wait for time that never comes.
    ASSERT_TRUE(runUntil([&] { return fake->activeTimers() > 0; }));
    fake->advance(5000);
    ASSERT_TRUE(runUntil([&] { return message() == QStringLiteral("修正未完成，請聯絡客服協助。"); }));
    // The hint warns against sending a forced restart twice, so it belongs to a failed restart and
    // not to a failed repair.
    EXPECT_FALSE(find<QLabel>("orvoRepairCheckFirst"));
}

TEST_F(PortalServicesTest, WhileARepairPollsTheDialogStaysAndFollowsTheService) {
    OrvoRepairDialog::show(*manager, *controller, row(11));
    click("orvoRepairFix");
    ASSERT_TRUE(runUntil([&] { return fake->activeTimers() > 0; }));
    EXPECT_EQ(message(), QStringLiteral("正在檢查這台電腦…"));
    ASSERT_TRUE(find("orvoRepairClose"));
    // Close stays visible but disabled during the repair, and Escape must be refused as well,
    // since it is a second way out of the dialog.
    EXPECT_FALSE(find("orvoRepairClose")->isEnabled());
    key(Qt::Key_Escape);
    EXPECT_TRUE(open()) << "Escape does not close a running repair";
    EXPECT_TRUE(controller->repairing().count(11));
    const QString states[] = {"正在安裝遠端程式，請稍候…", "正在修正遠端連線…", "正在同步新的連線資料…"};
    // Each 5000 ms step lets one poll run, and the wait lets its reply reach the dialog before
    // time moves again. A single jump of 15 s could not check the states one by one.
    for (const QString &state : states) {
        fake->advance(5000);
        ASSERT_TRUE(runUntil([&] { return message() == state; })) << state.toStdString();
    }
    // The fourth step brings the final state: the controller drops the computer from its repairing
    // set, and both Close and Escape are allowed again.
    fake->advance(5000);
    ASSERT_TRUE(runUntil([&] { return message() == QStringLiteral("連線資料已更新，請關閉此視窗後按「連線」。"); }));
    EXPECT_TRUE(find("orvoRepairClose")->isEnabled());
    EXPECT_TRUE(controller->repairing().empty());
    key(Qt::Key_Escape);
    EXPECT_FALSE(open());
}

TEST_F(PortalServicesTest, TheMemberSiteClosesBeforeTheBrowserOpensAndShowsThePhoneEntry) {
    // Starts as true so that a callback that never ran cannot pass for one that ran after the
    // dialog closed.
    bool openWhenCalled = true;
    int opened = 0;
    const QString entry = base() + QStringLiteral("/m/");
    // open() is read inside the callback, which captures the order itself: the dialog must already
    // be gone at the moment the browser would be opened.
    OrvoMemberPortal::show(*manager, entry, [&] {
        ++opened;
        openWhenCalled = open();
    });
    ASSERT_TRUE(runUntil([&] { return find("orvoPortalPhone") != nullptr; }));
    EXPECT_TRUE(find("orvoPortalDesktop")->isChecked());
    click("orvoPortalPhone");
    auto *code = find<QLabel>("orvoPortalQr");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), QSize(190, 190));
    EXPECT_EQ(code->accessibleName(), QStringLiteral("手機版入口 QR Code：") + entry);
    EXPECT_EQ(find<QLabel>("orvoPortalLink")->text(), entry);
    EXPECT_TRUE(find("orvoPortalPhone")->isChecked());
    EXPECT_FALSE(find("orvoPortalDesktop")->isChecked());
    // The two choices exclude each other, so this turns the phone entry off again before the site
    // is opened.
    click("orvoPortalDesktop");
    click("orvoPortalOpen");
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(openWhenCalled);
    EXPECT_FALSE(open());
}

TEST_F(PortalServicesTest, TheNameEditorKeepsTwentyFourCharactersAndSavesOnEnter) {
    OrvoComputerAliasDialog::show(*manager, *controller, row(12));
    QLineEdit *edit = nullptr;
    ASSERT_TRUE(runUntil([&] { return (edit = find<QLineEdit>("fieldInput")) != nullptr; }));
    EXPECT_EQ(edit->text(), QString()) << "an empty alias opens empty";
    ASSERT_TRUE(runUntil([&] { return edit->hasFocus(); }));
    // 23 letters leave room for exactly one more character. The emoji takes two QString units,
    // giving 25 units but 24 characters, so a limit counted in units would refuse or split it.
    const QString twentyThree = QString(23, QLatin1Char('a'));
    QTest::keyClicks(edit, twentyThree);
    // An emoji is two halves in the text: it goes in whole or not at all.
    edit->insert(QStringLiteral("😀"));
    EXPECT_EQ(edit->text(), twentyThree + QStringLiteral("😀"));
    // At the limit neither a plain letter nor a second emoji may change the text.
    QTest::keyClicks(edit, QStringLiteral("b"));
    edit->insert(QStringLiteral("😀"));
    EXPECT_EQ(edit->text(), twentyThree + QStringLiteral("😀"));
    EXPECT_EQ(find<QLabel>("orvoAliasCounter")->text(), QStringLiteral("24/24"));

    // With everything selected, insert() replaces the old name. The spaces around the new one are
    // deliberate: the request checked below must carry the name without them.
    edit->selectAll();
    edit->insert(QStringLiteral("  書房電腦 "));
    // The save waits for the service while Escape and Cancel do nothing.
    servers::ScriptedReply slow;
    slow.body = envelope(200, {{"alias", "書房電腦"}});
    // The delay keeps the save pending long enough to see the progress bar and try Escape. With an
    // instant reply the dialog could close before either check.
    slow.stallBeforeHeadMs = 400;
    slow.repeat = 1;
    service().script("POST", "/api/remote/computer-alias", slow);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return find<QProgressBar>("orvoAliasProgress") != nullptr; }));
    key(Qt::Key_Escape);
    EXPECT_TRUE(open());
    EXPECT_FALSE(find("orvoAliasCancel")->isEnabled());
    // Nothing is clicked here: the dialog closes by itself once the reply has arrived.
    ASSERT_TRUE(runUntil([&] { return !open(); }));
    const auto sent = service().requestsTo("/api/remote/computer-alias");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["alias"], "書房電腦");
    // The controller's own row must have the new name too, without the computers being loaded
    // again by the test.
    EXPECT_EQ(row(12)["alias"], "書房電腦");
}

TEST_F(PortalServicesTest, ANameAfterTheSignInChangedStaysWithItsError) {
    OrvoComputerAliasDialog::show(*manager, *controller, row(11));
    QLineEdit *edit = nullptr;
    ASSERT_TRUE(runUntil([&] { return (edit = find<QLineEdit>("fieldInput")) != nullptr; }));
    EXPECT_EQ(edit->text(), QStringLiteral("Studio"));
    // Signed out meanwhile (another account is the controller's own test).
    awaitDone(controller->logout());
    // The editor is looked up again after the sign-out instead of trusting the earlier pointer.
    edit = find<QLineEdit>("fieldInput");
    ASSERT_TRUE(edit);
    edit->setText(QStringLiteral("工作用"));
    click("orvoAliasSave");
    ASSERT_TRUE(runUntil([&] {
        auto *field = find<DialogTextField>("orvoAliasField");
        return field && field->errorText() == QStringLiteral("登入或電腦分配已變更，請關閉後重新操作");
    }));
    EXPECT_TRUE(open());
    EXPECT_EQ(find<QLineEdit>("fieldInput")->text(), QStringLiteral("工作用"));
    // The save is refused before anything is sent; the dialog stays open with the typed name so
    // that the user does not lose it.
    EXPECT_TRUE(service().requestsTo("/api/remote/computer-alias").empty());
}

TEST_F(PortalServicesTest, RecordPagingFollowsTheTotal) {
    // The cases sit on both sides of the page size of 10: 10 records need no paging, 11 need a
    // second page, 20 end exactly on page 2 and 21 begin a third.
    struct Case {
        int total;
        int page;
        bool paging;
        QString text;
        bool previous, next;
    } cases[] = {
        {10, 1, false, "", false, false},
        {11, 1, true, "第 1 / 2 頁", false, true},
        {20, 2, true, "第 2 / 2 頁", true, false},
        {21, 2, true, "第 2 / 3 頁", true, true},
    };
    // The view is on the stack although the window is its parent. It is destroyed when the test
    // returns, before TearDown() deletes the window, so the window does not delete it too.
    OrvoRecordsView view(*controller, window.get());
    view.setKind(QStringLiteral("orders"));
    view.resize(600, 800);
    view.show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.total);
        nlohmann::json rows = nlohmann::json::array();
        // The number of rows that belong on the page: for 21 records on page 2, min(10, 21 - 10) =
        // 10. The total itself travels in "count".
        for (int i = 0; i < std::min(10, c.total - (c.page - 1) * 10); ++i)
            rows.push_back({{"orderId", std::to_string(i)}});
        service().script("GET", "/user/orders", reply(200, envelope(200, {{"rows", rows}, {"count", c.total}}), 1));
        awaitDone(controller->loadMember(QStringLiteral("orders"), c.page));
        spin();
        EXPECT_EQ(int(view.cards().size()), int(rows.size()));
        EXPECT_EQ(view.pagingRow()->isVisible(), c.paging);
        // A hidden paging row has no text or button states worth checking, so the remaining
        // columns of the first case are unused.
        if (!c.paging) continue;
        EXPECT_EQ(view.pageText()->text(), c.text);
        EXPECT_EQ(view.previousButton()->isEnabled(), c.previous);
        EXPECT_EQ(view.nextButton()->isEnabled(), c.next);
    }
    // Next asks for the following page.
    service().clearRequests();
    // The last case left the view on page 2 of 3, so Next must ask for page 3.
    QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !controller->memberLoading(); }));
    ASSERT_EQ(service().requestsTo("/user/orders").size(), 1u);
    EXPECT_EQ(service().requestsTo("/user/orders")[0].query, "page=3&limit=10");

    // A failed page offers a retry of the same page.
    service().script("GET", "/user/orders", reply(500, envelope(500, nullptr, "壞了"), 1));
    // Page 2 fails after page 3 was requested, so the retry has to remember the page that failed.
    awaitDone(controller->loadMember(QStringLiteral("orders"), 2));
    spin();
    EXPECT_FALSE(view.pagingRow()->isVisible());
    auto *retry = view.findChild<QPushButton *>(QStringLiteral("OrvoRecordsRetry"));
    ASSERT_TRUE(retry);
    // The failed load sent the very same query. Without clearing it, the check below would pass
    // even if the retry button did nothing.
    service().clearRequests();
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !controller->memberLoading(); }));
    EXPECT_EQ(service().requestsTo("/user/orders")[0].query, "page=2&limit=10");
}

TEST(OrvoRecordFaces, OrdersAndRenewalsShowWhatTheyHaveAndSubstituteTheRest) {
    // Rows range from complete to nearly empty. A missing amount reads "NT$ 0" on an order but
    // "NT$ —" on a renewal. Refunds of 0 and of the text "12" add no refund line, while the number
    // 300 does. Types matter for the status too: a renewal with the number 1 is approved, but the
    // text "1" falls back to the pending label, as an unknown order status does.
    struct Case {
        const char *row;
        bool order;
        QString title, pill, amount;
        QStringList details;
        QString small;
        QStringList extra;
    } cases[] = {
        {R"({"orderId": "O-1", "computerCode": "PC-11", "planName": "旗艦", "orderTypeText": "續租",
             "periodStart": "2026-01-01", "periodEnd": "2026-02-01", "amount": 1200, "refundAmount": 300,
             "status": "ACTIVE"})",
         true,
         "O-1",
         "有效",
         "NT$ 1200",
         {"PC-11 · 旗艦", "續租"},
         "訂單期間：2026-01-01 → 2026-02-01（台灣）",
         {"退款紀錄：NT$ 300"}},
        {R"({"status": "RECORDED", "refundAmount": 0})",
         true,
         "—",
         "已記錄",
         "NT$ 0",
         {"— · 雲電腦", "訂單"},
         "訂單期間：— → —（台灣）",
         {}},
        {R"({"status": "EXPIRED", "refundAmount": "12"})",
         true,
         "—",
         "已到期",
         "NT$ 0",
         {"— · 雲電腦", "訂單"},
         "訂單期間：— → —（台灣）",
         {}},
        {R"({"status": "RELEASED"})",
         true,
         "—",
         "已釋放",
         "NT$ 0",
         {"— · 雲電腦", "訂單"},
         "訂單期間：— → —（台灣）",
         {}},
        {R"({"status": "NEW"})", true, "—", "待確認", "NT$ 0", {"— · 雲電腦", "訂單"}, "訂單期間：— → —（台灣）", {}},
        {R"({"id": 7, "computers": "PC-11, PC-12", "lease_time": 30, "transfer_amount": 600,
             "createdAt": "2025-03-31T16:05:00Z", "remarks": "已匯款", "status": 0})",
         false,
         "續費申請 #7",
         "待審核",
         "NT$ 600",
         {"續費電腦：PC-11, PC-12", "續費 30 天"},
         "提交：2025/04/01 00:05（台灣）",
         {"備註：已匯款"}},
        {R"({"id": 8, "status": 1, "remarks": ""})",
         false,
         "續費申請 #8",
         "已通過",
         "NT$ —",
         {"續費電腦：—", "續費 — 天"},
         "提交：尚未設定（台灣）",
         {}},
        {R"({"id": 9, "status": 2})",
         false,
         "續費申請 #9",
         "未通過",
         "NT$ —",
         {"續費電腦：—", "續費 — 天"},
         "提交：尚未設定（台灣）",
         {}},
        {R"({"id": 10, "status": "1"})",
         false,
         "續費申請 #10",
         "待確認",
         "NT$ —",
         {"續費電腦：—", "續費 — 天"},
         "提交：尚未設定（台灣）",
         {}},
    };
    for (const auto &c : cases) {
        // Names the JSON row in a failure, since many rows expect the same substitute texts.
        SCOPED_TRACE(c.row);
        const auto row = ordered_json::parse(c.row);
        const OrvoRecordFace f = c.order ? orvoOrderFace(row) : orvoRenewalFace(row);
        EXPECT_EQ(f.title, c.title);
        EXPECT_EQ(f.pill, c.pill);
        EXPECT_EQ(f.amount, c.amount);
        EXPECT_EQ(f.details, c.details);
        EXPECT_EQ(f.smallDetail, c.small);
        EXPECT_EQ(f.extra, c.extra);
    }
}

TEST(OrvoRecordFaces, DatesAreShownInTaiwanTime) {
    // 16:05 UTC plus 8 hours is 00:05 the next day, while a time already at +08:00 stays as it is.
    // 23:59:59.500 UTC gives 07:59, so seconds are cut off and not rounded up. A date without a
    // time, other text, a number and null all give the same placeholder.
    const struct {
        ordered_json value;
        QString shown;
    } cases[] = {
        {"2025-03-31T16:05:00Z", "2025/04/01 00:05"},
        {"2025-03-31T16:05:00+08:00", "2025/03/31 16:05"},
        {"2025-12-31T23:59:59.500Z", "2026/01/01 07:59"},
        {"2025-03-31", "尚未設定"},
        {"tomorrow", "尚未設定"},
        {12345, "尚未設定"},
        {nullptr, "尚未設定"},
    };
    for (const auto &c : cases) EXPECT_EQ(orvoDate(c.value), c.shown) << c.value.dump();
    // Without a zone the text is local time.
    const QDateTime local(QDate(2025, 6, 1), QTime(12, 0));
    // The expected text is computed instead of written out because it depends on the time zone of
    // the machine running the test: local noon is taken to UTC and then moved 8 hours ahead.
    EXPECT_EQ(orvoDate("2025-06-01T12:00:00"),
              local.toUTC().addSecs(8 * 3600).toString(QStringLiteral("yyyy/MM/dd HH:mm")));
}

} // namespace
