// Port-forward windows as the main window opens them: the rules table on
// the real page with typed input, adds and removes through the stand-in
// core, the RDP variant, and the window's messages and tabs.
#include "common/widgets/add_button.h"
#include "desktop/port_forward/port_forward_page.h"
#include "desktop/port_forward/port_forward_tab_page.h"
#include "desktop/screen/desktop_port_forward_screen.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/tabs/tabbar_widget.h"
#include "models/model.h"
#include "models/native_model.h"
#include "platform/instance_registry.h"
#include "support/loopback_port.h"
#include "support/operation_log.h"
#include "support/sub_window_fixture.h"
#include "utils/multi_window_manager.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

// Opens real port-forward windows through the main window's manager and reaches into their pages.
// The helpers look up pages and rows afresh on every call, because windows, tabs and rows come and
// go while the event loop runs.
class PortForwardWindowTest : public LoggedSubWindowTest {
protected:
    PortForwardWindowTest() : LoggedSubWindowTest("pf") {}
    // Closed means that neither peer has a session of kind 2 or 3 left in the core; 3 is the kind
    // counted for RDP windows below.
    bool sessionsClosed() override {
        for (const QString &peer : {a(), b()})
            if (core().peerGetSessionsCount(peer, 2) + core().peerGetSessionsCount(peer, 3) > 0) return false;
        return true;
    }
    int open(const QString &peer, ConnType kind = ConnType::portForward) {
        // The password is a marker that the message test later searches for in the log, so both
        // spellings must stay the same.
        const int id = openedWindow(main_->multiWindowManager().openSession(
            {.id = peer, .kind = kind, .password = QStringLiteral("never-logged-secret")}));
        // The result of the wait is dropped, so a caller must still check that page() is not null.
        settleUntil([&] { return page(id, peer) != nullptr; });
        return id;
    }
    PortForwardTabPage *host(int windowId) { return tabPageOf<DesktopPortForwardScreen>(windowId); }
    PortForwardPage *page(int windowId, const QString &peer) {
        auto *h = host(windowId);
        // Null while the window has no tab page yet, which lets settleUntil poll this from the
        // moment the window is opened.
        return h ? h->pageOf(peer) : nullptr;
    }
    // What the rows of the page show, "local host remote" each.
    static QStringList shownRules(PortForwardPage &p) {
        QStringList out;
        for (auto *row : p.findChildren<QWidget *>(QStringLiteral("portForwardRule"))) {
            QStringList cells;
            // The arrow between the ports is a label too and is skipped, so a row reads "8080
            // localhost 80".
            for (auto *l : row->findChildren<QLabel *>())
                if (l->objectName() != QLatin1String("portForwardArrow")) cells << l->text();
            out << cells.join(QLatin1Char(' '));
        }
        return out;
    }
    // Types into the add row and presses Add.
    static void add(PortForwardPage &p, const QString &local, const QString &host, const QString &remote) {
        // Only for tunnel pages: an RDP page has no add row and returns null for its local port
        // field.
        for (auto [field, text] : {std::pair{p.localPortField(), local}, std::pair{p.remoteHostField(), host},
                                   std::pair{p.remotePortField(), remote}}) {
            field->clear();
            // Sent key by key so that the field checks its text after each character, as with a
            // real user.
            QTest::keyClicks(field, text);
        }
        QTest::mouseClick(p.addButton(), Qt::LeftButton);
    }
};

TEST_F(PortForwardWindowTest, PortFieldsKeepOnlyAPortNumber) {
    const int w = open(a());
    PortForwardPage *p = page(w, a());
    ASSERT_TRUE(p);
    struct Case {
        QString typed;
        QString shown;
    };
    // The field judges the text after every key. "65536" is fine up to "6553", and the last 6
    // takes it past 65535, which empties the field.
    const std::vector<Case> cases = {
        {QStringLiteral("0"), QStringLiteral("0")},
        {QStringLiteral("65535"), QStringLiteral("65535")},
        {QStringLiteral("65536"), QString()},             // the last digit empties it
        {QStringLiteral("007"), QStringLiteral("7")},     // a leading zero never stays
        {QStringLiteral("80a"), QString()},               // a letter empties it
        {QStringLiteral("8080 "), QString()},             // so does a space
        {QStringLiteral("6553"), QStringLiteral("6553")}, // a prefix of a port is a port
    };
    for (QLineEdit *field : {p->localPortField(), p->remotePortField()})
        for (const auto &c : cases) {
            field->clear();
            QTest::keyClicks(field, c.typed);
            EXPECT_EQ(field->text(), c.shown) << c.typed.toStdString();
        }
    // A paste is an edit too.
    p->localPortField()->clear();
    // Arrives as one edit, with no valid prefix typed before it, and must be emptied just the
    // same.
    p->localPortField()->insert(QStringLiteral("99999"));
    EXPECT_EQ(p->localPortField()->text(), QString());
}

TEST_F(PortForwardWindowTest, AddUsesLocalhostForAnEmptyHostTrimsItAndAddsNothingWithoutPortOrHost) {
    const int w = open(a());
    PortForwardPage *p = page(w, a());
    ASSERT_TRUE(p);
    // Visibility is asked relative to the page, so the answer does not depend on whether the page
    // itself is on screen.
    EXPECT_FALSE(p->promptBar()->isVisibleTo(p)) << "no rule, no prompt bar";
    // Taken from the system so that no fixed number collides with a port already in use. The third
    // is kept for the adds that must not go through.
    const int one = freeLoopbackPort(), two = freeLoopbackPort(), three = freeLoopbackPort();

    add(*p, QString::number(one), QString(), QStringLiteral("80"));
    ASSERT_TRUE(settleUntil([&] { return shownRules(*p).size() == 1; }));
    EXPECT_EQ(p->localPortField()->text(), QString()) << "fields cleared after a rule was added";
    EXPECT_TRUE(p->promptBar()->isVisibleTo(p));
    add(*p, QString::number(two), QStringLiteral("  example.test "), QStringLiteral("443"));
    ASSERT_TRUE(settleUntil([&] { return shownRules(*p).size() == 2; }));
    EXPECT_EQ(shownRules(*p), QStringList({QString::number(one) + QStringLiteral(" localhost 80"),
                                           QString::number(two) + QStringLiteral(" example.test 443")}));

    // Nothing is asked of the core, and what was typed stays.
    struct Case {
        QString local, host, remote;
    };
    // A host of blanks is not the same as an empty one: the empty field stands for localhost,
    // while blanks add nothing.
    const std::vector<Case> nothing = {
        {QString::number(three), QStringLiteral("   "), QStringLiteral("80")},
        {QString(), QStringLiteral("example.test"), QStringLiteral("80")},
        {QString::number(three), QStringLiteral("example.test"), QString()},
    };
    for (const auto &c : nothing) {
        // Cleared for each case, otherwise the calls of the two successful adds would still be
        // found.
        velmora_sim_clear_operation_log();
        add(*p, c.local, c.host, c.remote);
        // A call that must not happen cannot be waited for, so the loop gets a fixed 50 ms in
        // which a wrong one could appear.
        settleFor(50);
        EXPECT_TRUE(loggedCalls("session_add_port_forward").empty()) << c.host.toStdString();
        EXPECT_EQ(p->remoteHostField()->text(), c.host);
        EXPECT_EQ(p->localPortField()->text(), c.local);
        EXPECT_EQ(p->remotePortField()->text(), c.remote);
    }
    EXPECT_EQ(shownRules(*p).size(), 2);

    // The first rule is shaded, the second has the page's background.
    const auto rows = p->findChildren<QWidget *>(QStringLiteral("portForwardRule"));
    // Fatal, because the lines below index both rows.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->palette().color(QPalette::Window), QColor(PortForwardPage::kEvenRowLight));
    EXPECT_EQ(rows[1]->palette().color(QPalette::Window), p->palette().color(QPalette::Window));

    // Remove (the row's close button) leaves the other rule.
    QTest::mouseClick(rows[0]->findChild<QToolButton *>(QStringLiteral("portForwardRemove")), Qt::LeftButton);
    // shownRules searches the page again on each poll, so it does not touch the row widgets
    // collected above, which the removal may delete.
    ASSERT_TRUE(settleUntil([&] { return shownRules(*p).size() == 1; }));
    EXPECT_EQ(shownRules(*p), QStringList({QString::number(two) + QStringLiteral(" example.test 443")}));
}

TEST_F(PortForwardWindowTest, ARefusedAddShowsTheCoresReasonAndKeepsTheFields) {
    const int w = open(a());
    PortForwardPage *p = page(w, a());
    ASSERT_TRUE(p);
    // The field accepts 0, as the table of typed cases shows, so the refusal has to come from the
    // core.
    add(*p, QStringLiteral("0"), QStringLiteral("example.test"), QStringLiteral("80"));
    ASSERT_TRUE(settleUntil([&] { return p->failureLine()->isVisibleTo(p); }));
    EXPECT_EQ(p->failureLine()->text(), QStringLiteral("local port 0 is not from 1 to 65535"));
    // The fields are cleared only after a successful add, so the user can correct the refused
    // values instead of typing them again.
    EXPECT_EQ(p->localPortField()->text(), QStringLiteral("0"));
    EXPECT_EQ(p->remoteHostField()->text(), QStringLiteral("example.test"));
    EXPECT_TRUE(shownRules(*p).isEmpty());
    // The next add that works takes the line away.
    add(*p, QString::number(freeLoopbackPort()), QStringLiteral("example.test"), QStringLiteral("80"));
    ASSERT_TRUE(settleUntil([&] { return shownRules(*p).size() == 1; }));
    EXPECT_FALSE(p->failureLine()->isVisibleTo(p));
}

TEST_F(PortForwardWindowTest, AStoredListOfAnotherShapeLeavesTheShownRules) {
    const int w = open(a());
    PortForwardPage *p = page(w, a());
    ASSERT_TRUE(p);
    add(*p, QString::number(freeLoopbackPort()), QString(), QStringLiteral("80"));
    ASSERT_TRUE(settleUntil([&] { return shownRules(*p).size() == 1; }));
    const QStringList before = shownRules(*p);
    // Someone else's edit of the stored record.
    const QString path = qEnvironmentVariable("VELMORA_HOME") + QStringLiteral("/peers.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto records = nlohmann::json::parse(f.readAll().toStdString());
    f.close();
    // Three ways to be wrong: an entry with two parts, a local port given as text, and a good
    // entry followed by something that is not an entry. The last one shows that a list is taken
    // whole or not at all.
    for (const auto &bad : {nlohmann::json::array({{1, "host"}}), nlohmann::json::array({{"80", "host", 80}}),
                            nlohmann::json::array({{1, "host", 2}, "rule"})}) {
        // Only this field of the peer's record is replaced; the rest of the file is written back
        // as it was read.
        records[a().toStdString()]["port_forwards"] = bad;
        // Replaced whole, as an editor saves: the core's own threads read the
        // file too and must never see it half written.
        QSaveFile edit(path);
        ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
        edit.write(QByteArray::fromStdString(records.dump()));
        ASSERT_TRUE(edit.commit());
        p->refreshTunnelConfig();
        // Compared without waiting, so refreshTunnelConfig must have read and judged the file by
        // the time it returns.
        EXPECT_EQ(shownRules(*p), before) << bad.dump();
    }
}

TEST_F(PortForwardWindowTest, TheRdpTabShowsOneFixedRowAndTheCoresWordOnNewRdp) {
    const int w = open(a(), ConnType::rdp);
    PortForwardPage *p = page(w, a());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isRDP());
    // Shown from the start, unlike on a tunnel page, where the bar waits for the first rule.
    EXPECT_TRUE(p->promptBar()->isVisibleTo(p));
    EXPECT_EQ(p->localPortField(), nullptr) << "no add row";
    auto *button = p->findChild<QPushButton *>(QStringLiteral("portForwardNewRdp"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("New RDP"));
    EXPECT_EQ(core().peerGetSessionsCount(a(), 3), 1);
    // No client on the core's PATH: the reason shows under the table.
    core().mainSetEnv(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    ASSERT_TRUE(settleUntil([&] {
        // The click is part of the polled condition, so it is repeated, with 100 ms for each
        // answer, until the expected reason is shown.
        QTest::mouseClick(button, Qt::LeftButton);
        settleFor(100);
        return p->failureLine()->text().startsWith(QStringLiteral("No RDP client is installed"));
    })) << p->failureLine()->text().toStdString();
    // Gives the core the PATH of this process again, so that the empty search path does not
    // outlast the test.
    core().mainSetEnv(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
}

TEST_F(PortForwardWindowTest, MessagesAddATabPerPeerOnlyRaiseForAKnownOneAndLogNoArgument) {
    const int w = open(a());
    ASSERT_GT(w, 0);
    PortForwardTabPage *h = host(w);
    ASSERT_TRUE(h);
    // isRdp is a JSON value rather than a bool so that a wrong type can be sent; null leaves the
    // key out.
    auto request = [](const QString &peer, nlohmann::ordered_json isRdp) {
        nlohmann::ordered_json j{{"type", 4}, {"id", peer.toStdString()}, {"password", "never-logged-secret"}};
        if (!isRdp.is_null()) j["isRDP"] = isRdp;
        return QString::fromStdString(j.dump());
    };
    call(w, QStringLiteral("new_port_forward"), request(b(), "yes"));
    ASSERT_TRUE(settleUntil([&] { return page(w, b()) != nullptr; }));
    EXPECT_FALSE(page(w, b())->isRDP()) << "a non-boolean isRDP opens the tunnel";
    // Selects tab 0, so that a jump to the known peer's tab 1 by the second message would be seen
    // below.
    h->controller().jumpToByKey(a());
    call(w, QStringLiteral("new_port_forward"), request(b(), true));
    // Nothing is expected to change, so there is no condition to wait for, only time in which a
    // wrong change could happen.
    settleFor(50);
    EXPECT_EQ(tabKeysOf(h), QStringList({a(), b()}));
    EXPECT_EQ(h->controller().state().selected, 0) << "the known peer's tab is not selected";
    EXPECT_FALSE(page(w, b())->isRDP()) << "the open tab stays as it is";
    // The bar's add button brings the main window to the front.
    auto *addTab = h->tabBar()->findChild<AddButton *>();
    ASSERT_TRUE(addTab);
    QTest::mouseClick(addTab, Qt::LeftButton);
    // Only the log shows the click's effect here, as the call that reaches the main window.
    EXPECT_TRUE(settleUntil([&] { return log_->contains(QStringLiteral("call main_window_on_top")); }));
    // Each page's session is in the registry under its tag.
    EXPECT_EQ(instance(w).registry().find<FFI>(QStringLiteral("pf_") + b()), &page(w, b())->ffi());
    EXPECT_FALSE(log_->contains(QStringLiteral("never-logged-secret")));
    // Shows that the message itself was logged, so the missing password is not just the result of
    // an empty log.
    EXPECT_TRUE(log_->contains(QStringLiteral("[Port Forward] call new_port_forward")));

    // Closing one tab keeps the window; the last one hides it.
    h->controller().closeBy(b());
    ASSERT_TRUE(settleUntil([&] { return tabKeysOf(h) == QStringList({a()}); }));
    EXPECT_TRUE(instance(w).window().isVisible());
    // The session's entry must leave the registry together with its tab, or a later lookup by the
    // tag would still find the closed session.
    EXPECT_EQ(instance(w).registry().find<FFI>(QStringLiteral("pf_") + b()), nullptr);
    h->controller().closeBy(a());
    // The window may be gone from the manager or kept hidden, and either is accepted. The id is
    // checked first, so instance(w) is asked only for a window the manager still knows.
    EXPECT_TRUE(
        settleUntil([&] { return !windows_->subWindowIds().contains(w) || !instance(w).window().isVisible(); }));
    // Hiding the window is not enough; the core must also have dropped the sessions of both peers.
    EXPECT_TRUE(settleUntil([&] { return sessionsClosed(); }));
}

} // namespace
} // namespace velmora::testing
