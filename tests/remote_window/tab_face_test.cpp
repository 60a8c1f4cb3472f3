// The face of a remote tab and its context menu, in a real remote window
// against the stand-in core.
#include "remote_window/remote_window_fixture.h"

#include "common/shared_state.h"
#include "common/ui_services.h"
#include "common/widgets/small_views.h"
#include "desktop/remote/remote_tab_page.h"
#include "desktop/remote/tab_face.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/registry_tags.h"
#include "support/operation_log.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace velmora::testing {
namespace {

// Checks the text helpers behind a tab's face directly, then drives real tabs in a remote window:
// badge, unread count, context menu and label. The window tests start from open(), which yields
// the window id that the lookups take, and wait on livePage() before they rely on a running
// session. They change state through the registry, the page's model, the core's peer options or
// mouse clicks, and then read the widgets or the core's session count to see the effect.
TEST(TabFaceText, FingerprintsOverFortyCharactersSplitDroppingTheSeparator) {
    // Exactly 40 characters, the longest text that stays whole. Adding "z" makes 41, so the text
    // splits at index 39: the space there gives way to a newline, leaving 39 letters above "z".
    // The last case splits only once, so its later space survives.
    const QString forty = QString(39, QLatin1Char('a')) + QLatin1Char(' ');
    const struct {
        QString given, shown;
    } cases[] = {
        {QString(), QStringLiteral("N/A")},
        {QStringLiteral("ab cd"), QStringLiteral("ab cd")},
        {forty, forty},
        {forty + QLatin1Char('z'), QString(39, QLatin1Char('a')) + QStringLiteral("\nz")},
        {QString(39, QLatin1Char('a')) + QStringLiteral(" bbbb cccc"),
         QString(39, QLatin1Char('a')) + QStringLiteral("\nbbbb cccc")},
    };
    for (const auto &c : cases) EXPECT_EQ(fingerprintText(c.given), c.shown) << c.given.toStdString();
    // The second argument is appended to the first before ".svg", so an empty one adds nothing and
    // "_relay" leads to insecure_relay.svg.
    EXPECT_EQ(connectionBadgeAsset(QStringLiteral("secure"), QString()), QStringLiteral(":/assets/secure.svg"));
    EXPECT_EQ(connectionBadgeAsset(QStringLiteral("insecure"), QStringLiteral("_relay")),
              QStringLiteral(":/assets/insecure_relay.svg"));
}

class TabFaceTest : public RemoteWindowTest {
protected:
    // A face is matched through its direct parent, the TabWidget that carries the peer's key.
    // Returns null when the window has no tab host or no tab for that peer, so callers assert on
    // the result first.
    RemoteTabFace *face(int windowId, const QString &peer) {
        ConnectionTabPage *host = tabHost(windowId);
        if (!host) return nullptr;
        for (auto *f : host->tabBar()->findChildren<RemoteTabFace *>())
            if (auto *t = qobject_cast<TabWidget *>(f->parentWidget()); t && t->key() == peer) return f;
        return nullptr;
    }
    TabWidget *tab(int windowId, const QString &peer) { return tabOf(tabHost(windowId), peer); }
    QWidget *rightClick(int windowId, const QString &peer) { return rightClickTab(tabHost(windowId), peer); }
    QString tr(const char *key) { return UiServices::fromCore(core(), localeName()).tr(QString::fromUtf8(key)); }
};

TEST_F(TabFaceTest, TheBadgeShowsTheConnectionAndFingerprintOnceKnownAndTheUnreadCount) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_NE(page, nullptr);
    AppInstance &app = page->ffi().instance();
    RegistryTags tags(app.registry());
    // Held by reference, so the waits below see the live state change and the later write to
    // secure reaches what the badge shows.
    ConnectionType &type = ConnectionTypeState::find(tags, a());
    RemoteTabFace *f = face(w, a());
    ASSERT_NE(f, nullptr);
    settleUntil([&] { return type.isValid(); });
    ASSERT_TRUE(type.isValid()) << "the peer tells how it is connected";
    // 39 letters, a space and 4 digits make 44 characters, enough to have the tooltip break the
    // fingerprint before "1234".
    FingerprintState::find(tags, a()).set(QString(39, QLatin1Char('f')) + QStringLiteral(" 1234"));
    settleFor(20);
    // isVisibleTo(f) asks whether the badge would show if its face did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(f->badge()->isVisibleTo(f));
    EXPECT_EQ(f->badge()->property("asset").toString(), connectionBadgeAsset(type.secure(), type.direct()));
    const QString tip = f->badge()->toolTip();
    EXPECT_TRUE(tip.endsWith(tr("Fingerprint") + QStringLiteral(":\n") + QString(39, QLatin1Char('f')) +
                             QStringLiteral("\n1234")))
        << tip.toStdString();
    // Together with the check on the ending, this proves that other text comes before the
    // fingerprint; a tooltip of the fingerprint alone would pass the first check.
    EXPECT_FALSE(tip.startsWith(tr("Fingerprint")));

    type.secure.set(ConnectionType::invalidValue());
    settleFor(20);
    EXPECT_FALSE(f->badge()->isVisibleTo(f)) << "no badge while the kind is not known";

    EXPECT_FALSE(f->unread()->isVisibleTo(f));
    UnreadChatCountState::find(tags, a()).set(3);
    settleFor(20);
    EXPECT_TRUE(f->unread()->isVisibleTo(f));
    EXPECT_EQ(f->unread()->text(), QStringLiteral("3"));
    EXPECT_EQ(f->unread()->size(), QSize(16, 16)) << "the shared unread badge";
    // The next line reads the badge with no settling in between, so a count of zero has to hide it
    // within this call.
    UnreadChatCountState::find(tags, a()).set(0);
    EXPECT_FALSE(f->unread()->isVisibleTo(f));
}

TEST_F(TabFaceTest, TheMenuWaitsForThePeerAndOffersMoveOnlyWithTwoTabs) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_NE(page, nullptr);
    // The session is already live, so this flag is the one thing that differs between the two
    // right clicks.
    page->ffi().ffiModel().pi.infoReceived = false;
    EXPECT_EQ(rightClick(w, a()), nullptr) << "no menu before the peer has described itself";
    page->ffi().ffiModel().pi.infoReceived = true;
    QWidget *menu = rightClick(w, a());
    ASSERT_NE(menu, nullptr);
    QStringList texts = menuTexts(menu);
    EXPECT_EQ(texts.first(), tr("Hide Toolbar"));
    EXPECT_FALSE(texts.contains(tr("Move tab to new window")));
    EXPECT_TRUE(texts.contains(tr("Insert Lock")));
    EXPECT_TRUE(texts.contains(tr("Copy Fingerprint")));
    EXPECT_EQ(texts.last(), tr("Close"));
    menu->close();

    ASSERT_EQ(open(b()), w) << "the second peer joins the window";
    ASSERT_NE(livePage(w, b()), nullptr);
    // The menu is asked for again because its entries depend on the number of tabs: with one tab
    // the move entry is absent, with two it stands at index 1, right after the toolbar entry.
    texts = menuTexts(rightClick(w, a()));
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.at(1), tr("Move tab to new window"));
}

TEST_F(TabFaceTest, CloseStaysOpenWhenCancelledAndClosesTheTabOtherwise) {
    const int w = open(a());
    ASSERT_NE(livePage(w, a()), nullptr);
    ConnectionTabPage *host = tabHost(w);
    bool cancel = true;
    // The hook answers at once in place of a dialog, and true means cancelled. It captures the
    // local by reference, so setting cancel to false later changes the answer without installing
    // the hook again.
    host->tryShowAuditDialogCloseCancelled = [&cancel](QString) -> QCoro::Task<bool> { co_return cancel; };
    QWidget *menu = rightClick(w, a());
    ASSERT_NE(menu, nullptr);
    // Clicks the row around the label, and returns false when no entry has that text, so a missing
    // entry fails the test at once. It can run twice because a cancelled close keeps the same
    // menu.
    auto pressClose = [&] {
        for (auto *l : menu->findChildren<QLabel *>())
            if (l->text() == tr("Close")) {
                QWidget *row = l->parentWidget();
                QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
                return true;
            }
        return false;
    };
    ASSERT_TRUE(pressClose());
    // A fixed wait, since a cancelled close should change nothing and so offers no condition to
    // wait for.
    settleFor(100);
    EXPECT_TRUE(menu->isVisible()) << "a cancelled close leaves the menu open";
    EXPECT_EQ(host->controller().state().tabs.size(), 1u);
    cancel = false;
    ASSERT_TRUE(pressClose());
    settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    EXPECT_EQ(core().peerGetSessionsCount(a(), 0), 0u) << "the tab and its session closed";
}

TEST_F(TabFaceTest, MoveTabToNewWindowSendsTheMessageAndClosesTheMenuAfterTheAnswer) {
    const int w = open(a());
    ASSERT_NE(livePage(w, a()), nullptr);
    ASSERT_EQ(open(b()), w);
    ASSERT_NE(livePage(w, b()), nullptr);
    QWidget *menu = rightClick(w, a());
    ASSERT_NE(menu, nullptr);
    // Becomes null if the menu is deleted, so the checks below can count both a deleted and a
    // hidden menu as closed without touching a dangling pointer.
    QPointer<QWidget> watched(menu);
    for (auto *l : menu->findChildren<QLabel *>())
        if (l->text() == tr("Move tab to new window")) {
            QWidget *row = l->parentWidget();
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
            // The list holds plain pointers and the click can lead to the menu closing, so no
            // further label is read after it.
            break;
        }
    settleUntil([&] { return tabHost(w)->controller().state().tabs.size() == 1; }, 10000);
    ASSERT_EQ(tabHost(w)->controller().state().tabs.size(), 1u) << "the tab left this window";
    EXPECT_EQ(tabHost(w)->controller().state().tabs.front().key, b());
    settleUntil([&] { return !watched || !watched->isVisible(); });
    EXPECT_TRUE(!watched || !watched->isVisible()) << "the menu closed after the answer";
    // A count of 1 tells a move from a close, which would end the session and leave 0.
    EXPECT_EQ(core().peerGetSessionsCount(a(), 0), 1u) << "the session lives on in the new window";
}

TEST_F(TabFaceTest, TheMenuUsesTheSessionWindowsLayout) {
    const int w = open(a());
    ASSERT_NE(livePage(w, a()), nullptr);
    QWidget *menu = rightClick(w, a());
    ASSERT_NE(menu, nullptr);
    const auto dividers = menu->findChildren<PopupMenuDivider *>();
    // Without this check the loop would pass on a menu that has no dividers at all.
    ASSERT_FALSE(dividers.isEmpty());
    for (auto *d : dividers) EXPECT_EQ(d->height(), 12) << "the taller divider of session windows' tab menus";
}

// Tabs read the peer as the window title does: the alias, else the id, with
// "@host" once the peer's record knows it, or a member computer's managed
// name; the label follows a change made while the tab is open.
TEST_F(TabFaceTest, TabLabelsFollowTheAliasTheHostAndTheManagedName) {
    // Gives each case its own peer id, label-1 to label-4 on a first run, so options stored for
    // one case cannot colour the next.
    static int n = 0;
    struct Case {
        const char *what;
        QString alias, managedName;
        QString before, after; // before and after the peer described itself
    } cases[] = {
        {"no alias: the host arrives with the peer", "", "", "", "@simhost"},
        {"an alias", "Office", "", "Office", "Office@simhost"},
        {"an alias that holds the host", "SIMHOST desk", "", "SIMHOST desk", "SIMHOST desk"},
        {"a member computer's managed name", "", "Room 7", "Room 7", "Room 7@simhost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString peer = QStringLiteral("label-%1").arg(++n);
        addSimPeer(simPeer(peer.toStdString()));
        // Options are stored before the window opens, so even the first label can use them.
        if (!c.alias.isEmpty()) await(core().mainSetPeerOption(peer, QStringLiteral("alias"), c.alias));
        if (!c.managedName.isEmpty())
            await(core().mainSetPeerOption(peer, QStringLiteral("brisel-managed-name"), c.managedName));
        const int w = open(peer);
        ASSERT_GT(w, 0);
        TabWidget *t = tab(w, peer);
        ASSERT_NE(t, nullptr);
        const QString before = c.before.isEmpty() ? peer : c.before;
        // The peer may have described itself already, in which case the early label is no longer
        // there to check and the test goes on to the final one.
        if (tabHost(w)->pageOf(peer) && !tabHost(w)->pageOf(peer)->ffi().ffiModel().pi.infoReceived)
            EXPECT_EQ(t->shownLabel(), before);
        ASSERT_NE(livePage(w, peer), nullptr);
        // An expected text that begins with "@" is completed with the id, giving label-1@simhost
        // in the first case. "SIMHOST desk" stays as it is, because the host is found in it
        // regardless of case.
        const QString after = c.after.startsWith(QLatin1Char('@')) ? peer + c.after : c.after;
        EXPECT_TRUE(settleUntil([&] { return tab(w, peer) && tab(w, peer)->shownLabel() == after; }))
            << tab(w, peer)->shownLabel().toStdString();
        EXPECT_TRUE(windows_->instance(w)->window().windowTitle().startsWith(after + QStringLiteral(" - ")))
            << windows_->instance(w)->window().windowTitle().toStdString();
        // Ends this peer's session before the next case opens its own.
        tabHost(w)->controller().clear();
        settleUntil([&] { return core().peerGetSessionsCount(peer, 0) == 0; });
    }

    // Renamed elsewhere while the tab is open: the tab reads the new alias
    // when its window comes to the front again.
    const int w = open(a());
    ASSERT_NE(livePage(w, a()), nullptr);
    AppInstance &sub = *windows_->instance(w);
    await(core().mainSetPeerOption(a(), QStringLiteral("alias"), QStringLiteral("Renamed")));
    // The main window takes the activation first, so that activating the session window afterwards
    // is a real change and not a repeat that raises no event.
    main_->window().show();
    main_->window().activateWindow();
    // activateWindow() is only a request that the window system may refuse, so Qt's own active
    // window is set as well.
    QApplication::setActiveWindow(&main_->window());
    settleFor(30);
    sub.window().activateWindow();
    QApplication::setActiveWindow(&sub.window());
    EXPECT_TRUE(settleUntil([&] { return tab(w, a())->shownLabel() == QStringLiteral("Renamed@simhost"); }))
        << tab(w, a())->shownLabel().toStdString();
}

} // namespace
} // namespace velmora::testing
