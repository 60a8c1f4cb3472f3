// A print job from the peer in a real remote window: the printer list's
// height, the choice of the default or a listed printer, what OK answers the
// core and what Cancel and the two check boxes keep for later jobs.
#include "remote_window_fixture.h"

#include "common/widgets/dialog_frame.h"
#include "support/window_lookups.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

namespace velmora::testing {
namespace {

// Drives the print dialog of a live remote page with real clicks and keys, then reads the outcome
// from two places: the print responses recorded by the simulated peer's screen and the local
// options kept in the core. A job mostly starts as an injected "printer_request" event, for which
// the page must already be live; the last test lets a simulated peer send the job itself. The
// looped tests end a round by destroying the sub windows and waiting for the peer's session count
// to reach 0, so that the next round starts with a new session. Tear-down empties the options and
// puts back the core configuration if the printer list was replaced.
const QString kActionKey = QStringLiteral("printer-incomming-job-action");
const QString kPrinterKey = QStringLiteral("printer-selected-name");

CustomAlertDialog *printDialog(QWidget *page) { return shownDialogWith(page, QStringLiteral("printerList")); }

// Compares the whole text and gives null when nothing matches. The tests pass the result straight
// to a mouse click, so the text must be exactly what the button shows.
QPushButton *button(QWidget *dialog, const QString &text) {
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text) return b;
    return nullptr;
}

// Radio buttons and check boxes answer a click on their box or text only,
// and they stretch across the dialog: click their box.
void clickBox(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2)); }

// visualItemRect answers in viewport coordinates, so the click goes to the viewport and not to the
// list widget around it. The row must exist and be scrolled into view.
void clickRow(QListWidget *list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

class PrintJobs : public RemoteWindowTest {
protected:
    void TearDown() override {
        // These four options are what the tests store themselves or make the dialog store. Each
        // write is awaited, so all of them are done before the base tear-down starts.
        for (const QString &key : {kActionKey, kPrinterKey, QStringLiteral("allow-printer-dialog-save"),
                                   QStringLiteral("allow-printer-auto-print")})
            await(core().mainSetLocalOption(key, QString()));
        // Other tests here expect row 1 to be "Photo Inkjet"; a generated list left in the core
        // would give them "Printer 1" instead.
        if (printersChanged_) velmora_sim_set_core_config("{}");
        RemoteWindowTest::TearDown();
    }
    // Must run before jobShown, so that the dialog is built from the new list. The names "A" and
    // "B" become {"printers":["A","B"]}.
    void setPrinters(const QStringList &names) {
        nlohmann::json list = nlohmann::json::array();
        for (const QString &n : names) list.push_back(n.toStdString());
        velmora_sim_set_core_config(nlohmann::json{{"printers", list}}.dump().c_str());
        printersChanged_ = true;
    }
    // Opens the peer and sends a print job as the peer would.
    CustomAlertDialog *jobShown(const nlohmann::json &job) {
        // Opening comes first because the event below is addressed by the session id of the live
        // page. The page is kept in page_, which responses() and the closing checks of the tests
        // read.
        const int id = open(a());
        page_ = livePage(id, a());
        if (!page_) return nullptr;
        nlohmann::json event = job;
        event["name"] = "printer_request";
        EXPECT_TRUE(velmora_sim_inject_session_event(
            page_->ffi().sessionId().toString(QUuid::WithoutBraces).toUtf8().constData(), event.dump().c_str()));
        CustomAlertDialog *dialog = nullptr;
        // The wait's own result is not used: when it runs out, dialog is still null, and the
        // callers assert on that.
        settleUntil([&] { return (dialog = printDialog(page_)) != nullptr; });
        return dialog;
    }
    // Needs page_ to be set. It asks the simulated screen anew on each call, so it can be polled;
    // a screen object without the entry yields a null value, whose size is 0, which reads as no
    // answer yet.
    nlohmann::json responses() { return screenOf(page_->ffi().sessionId())["print_responses"]; }

    RemotePage *page_ = nullptr;
    bool printersChanged_ = false;
};

TEST_F(PrintJobs, TheListIsThreeToEightRowsHighAndScrollsBeyond) {
    // The heights are 30 pixels a row with the row count held between 3 and 8: 2 printers still
    // get 3 * 30 = 90, 5 get 5 * 30 = 150, and 12 get 8 * 30 = 240 and have to scroll.
    struct Case {
        int printers, height;
        bool scrolls;
    } cases[] = {{2, 90, false}, {5, 150, false}, {12, 240, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printers);
        QStringList names;
        for (int i = 0; i < c.printers; ++i) names << QStringLiteral("Printer %1").arg(i);
        setPrinters(names);
        CustomAlertDialog *dialog = jobShown({{"id", 1}, {"path", "/tmp/job.txt"}});
        ASSERT_NE(dialog, nullptr);
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("printerList"));
        EXPECT_EQ(list->height(), c.height);
        EXPECT_EQ(list->width(), 500);
        EXPECT_EQ(list->count(), c.printers);
        // A scroll bar's maximum stays 0 while all rows fit, so this tells scrolling without
        // depending on whether the bar is drawn.
        EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, c.scrolls);
        QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
        settleUntil([&] { return !printDialog(page_); });
        // Destroying the windows ends their sessions. Without the wait that follows, the next
        // round could reuse the running page instead of opening one for its own printer list.
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(PrintJobs, OkAnswersTheDefaultOrTheChosenPrinter) {
    // Both cases tap row 1, "Photo Inkjet", while "Office Laser" is the stored name. With the
    // default action the tap is ignored and the answer is the empty name; with "selected" chosen
    // first, the answer is the tapped printer and not the stored one.
    struct Case {
        const char *name;
        bool chooseSelected; // pick the "selected" action before tapping
        int tappedRow;
        const char *printer; // answered
    } cases[] = {
        {"a tap while the default is chosen changes nothing", false, 1, ""},
        {"the listed printer tapped", true, 1, "Photo Inkjet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stored printer is highlighted from the start.
        await(core().mainSetLocalOption(kPrinterKey, QStringLiteral("Office Laser")));
        CustomAlertDialog *dialog = jobShown({{"id", 7}, {"path", "/tmp/seven.txt"}});
        ASSERT_NE(dialog, nullptr);
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("printerList"));
        // The order matters: the tap on the list counts only once the "selected" action is chosen,
        // as the first case shows.
        if (c.chooseSelected) clickBox(dialog->findChild<QRadioButton *>(QStringLiteral("printerSelected")));
        clickRow(list, c.tappedRow);
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return responses().size() == 1; }));
        // The whole object is compared, so a missing, changed or additional field in the answer
        // fails as well.
        EXPECT_EQ(responses()[0], (nlohmann::json{{"id", 7}, {"path", "/tmp/seven.txt"}, {"printer", c.printer}}));
        EXPECT_FALSE(printDialog(page_));
        EXPECT_EQ(core().mainGetLocalOption(kActionKey), QString()) << "nothing kept without a tick";
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(PrintJobs, TheTicksKeepTheChoice) {
    // The last three texts are the options expected afterwards, an empty one meaning not stored.
    // In the fourth case "don't show again" with OK stores "selected", the printer and "Y", while
    // the save option stays empty because its own box was not ticked.
    struct Case {
        const char *name;
        bool saveSettings, dontShowAgain, ok;
        const char *action, *printer, *autoPrint;
    } cases[] = {
        {"Cancel without a tick stores nothing", false, false, false, "", "", ""},
        {"Cancel with don't show again stores dismiss", false, true, false, "dismiss", "", ""},
        {"OK with save settings keeps the printer", true, false, true, "selected", "Photo Inkjet", ""},
        {"OK with don't show again also prints by itself", false, true, true, "selected", "Photo Inkjet", "Y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round must start from empty options: a "dismiss" kept by the second case would
        // otherwise still be stored when the third one sends its job.
        for (const QString &key : {kActionKey, kPrinterKey, QStringLiteral("allow-printer-dialog-save"),
                                   QStringLiteral("allow-printer-auto-print")})
            await(core().mainSetLocalOption(key, QString()));
        CustomAlertDialog *dialog = jobShown({{"id", 2}, {"path", "/tmp/two.txt"}});
        ASSERT_NE(dialog, nullptr);
        clickBox(dialog->findChild<QRadioButton *>(QStringLiteral("printerSelected")));
        // The printer is picked in the cancelled cases too, so their empty printer option shows
        // that Cancel drops a choice that was really made.
        clickRow(dialog->findChild<QListWidget *>(QStringLiteral("printerList")), 1);
        if (c.saveSettings) clickBox(dialog->findChild<QCheckBox *>(QStringLiteral("printerSaveSettings")));
        if (c.dontShowAgain) clickBox(dialog->findChild<QCheckBox *>(QStringLiteral("printerDontShowAgain")));
        QTest::mouseClick(button(dialog, c.ok ? "OK" : "Cancel"), Qt::LeftButton);
        settleUntil([&] { return !printDialog(page_); });
        // The answer and the options reach the core after the dialog has
        // closed: wait for what should be there, then give a wrong extra
        // answer a moment to show.
        settleUntil([&] {
            // Polls everything at once but is not asserted. On a timeout the single checks below
            // still run and name the value that differs.
            return responses().size() == (c.ok ? 1u : 0u) &&
                   core().mainGetLocalOption(kActionKey) == QString(c.action) &&
                   core().mainGetLocalOption(kPrinterKey) == QString(c.printer) &&
                   core().mainGetLocalOption(QStringLiteral("allow-printer-auto-print")) == QString(c.autoPrint) &&
                   core().mainGetLocalOption(QStringLiteral("allow-printer-dialog-save")) ==
                       QString(c.saveSettings ? "Y" : "");
        });
        settleFor(100);
        EXPECT_EQ(responses().size(), c.ok ? 1u : 0u) << "Cancel answers the core nothing";
        EXPECT_EQ(core().mainGetLocalOption(kActionKey), QString(c.action));
        EXPECT_EQ(core().mainGetLocalOption(kPrinterKey), QString(c.printer));
        EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-printer-auto-print")), QString(c.autoPrint));
        EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("allow-printer-dialog-save")),
                  QString(c.saveSettings ? "Y" : ""))
            << "the save tick is stored as soon as it changes";
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(PrintJobs, AJobWithoutAnIntegerIdOrATextPathKeepsTheDialogAtOk) {
    // In turn: an id that is text, a path that is a number, and no path at all.
    for (const nlohmann::json &job : {nlohmann::json{{"id", "seven"}, {"path", "/tmp/x.txt"}},
                                      nlohmann::json{{"id", 3}, {"path", 12}}, nlohmann::json{{"id", 3}}}) {
        SCOPED_TRACE(job.dump());
        CustomAlertDialog *dialog = jobShown(job);
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
        // Nothing is expected to happen, so there is no condition to wait for; a fixed pause gives
        // a wrong answer or a closing dialog the time to show.
        settleFor(100);
        // Comparing the pointers also rules out that the dialog was closed and a new one shown in
        // its place.
        EXPECT_EQ(printDialog(page_), dialog) << "the dialog stays";
        EXPECT_TRUE(responses().empty());
        QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(PrintJobs, APrintingPeerIsAnsweredEndToEnd) {
    // A peer id of its own leaves the fixture's first peer as it was registered. With "print_jobs"
    // at 1 this peer sends one job after connecting, so nothing is injected here.
    const std::string printing = peerA_ + "-prints";
    addSimPeer(simPeer(printing, {{"print_jobs", 1}}));
    const QString peer = QString::fromStdString(printing);
    const int id = open(peer);
    page_ = livePage(id, peer);
    ASSERT_NE(page_, nullptr);
    CustomAlertDialog *dialog = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (dialog = printDialog(page_)) != nullptr; }, 8000));
    // The Return key has to act like OK; since no printer was chosen, the answer carries the empty
    // name of the default.
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return responses().size() == 1; }));
    const nlohmann::json answer = responses()[0];
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["printer"], "");
    // The path was made up by the injected jobs, but here it comes from the running session, so
    // the file behind it must exist and hold the peer's text.
    const std::string path = answer["path"];
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    EXPECT_TRUE(file.readAll().startsWith("Print job 1")) << "the peer's document is on this machine";
}

} // namespace
} // namespace velmora::testing
