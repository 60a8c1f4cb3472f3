// The accessible-devices panel: which devices the group filter lets
// through, the rows of groups and users with their labels, and the panel
// on the real group model against the demo account server.
#include "accounts/account_fixture.h"
#include "desktop/peers/account_gate.h"
#include "desktop/peers/my_group.h"
#include "desktop/peers/peers_view.h"
#include "support/window_lookups.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextDocumentFragment>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// The display name may be empty. The filter test uses such a user, who can then be found only by
// name.
UserPayload userOf(const char *name, const char *display) {
    UserPayload u;
    u.name = QString::fromUtf8(name);
    u.displayName = QString::fromUtf8(display);
    return u;
}

DeviceGroupPayload deviceGroup(const char *name) {
    DeviceGroupPayload g;
    g.name = QString::fromUtf8(name);
    return g;
}

Peer device(const char *id, const char *login, const char *group) {
    Peer p;
    p.id = QString::fromUtf8(id);
    p.loginName = QString::fromUtf8(login);
    p.deviceGroupName = QString::fromUtf8(group);
    return p;
}

// Bob and Carl share the display name Sam, which forces the longer labels. The groups come as
// Office, Lab, so the panel's sorting shows. Carl's device names no group and can be reached only
// through its user.
json accessibleData() {
    return {
        {"device_groups", {{{"name", "Office"}}, {{"name", "Lab"}}}},
        {"users",
         {{{"name", "ann01"}, {"display_name", "Ann"}, {"status", 1}},
          {{"name", "bob"}, {"display_name", "Sam"}, {"status", 1}},
          {{"name", "carl"}, {"display_name", "Sam"}, {"status", 1}}}},
        {"peers",
         {{{"id", "300"}, {"info", {{"device_name", "desk"}}}, {"user_name", "ann01"}, {"device_group_name", "Office"}},
          {{"id", "301"}, {"info", {{"device_name", "bench"}}}, {"user_name", "bob"}, {"device_group_name", "Lab"}},
          {{"id", "302"}, {"info", {{"device_name", "attic"}}}, {"user_name", "carl"}}}}};
}

// The panel takes its content from the app's group model, so a test can either sign in and use the
// server's lists or set the model's lists by hand.
class MyGroupTest : public AccountFixture {
protected:
    json serverData() override {
        json d = demoAccounts();
        d["accounts"][0]["accessible"] = accessibleData();
        return d;
    }
    GroupModel &group() { return app->windowStores().groupModel; }
    void signIn() {
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        settleAccountModels();
        // All three devices must have arrived, because the later checks count on them.
        ASSERT_EQ(group().peers().size(), 3);
    }
    // The prefix tells groups from users, so one comparison covers the kind, the label and the
    // order of the rows.
    static QStringList texts(const MyGroup &panel) {
        QStringList out;
        for (AccessibleItemRow *r : panel.rows()) out << (r->isGroup() ? "G:" : "U:") + r->text();
        return out;
    }
    // Sorted, so that the checks depend on which devices are shown and not on the order the view
    // gives them.
    static QStringList shownIds(const MyGroup &panel) {
        QStringList out;
        for (const PeerRef &p : panel.peersView()->shownPeers()) out << p->id;
        std::sort(out.begin(), out.end());
        return out;
    }
    // Rows are looked up by label before each click, so no pointer is kept while the panel may
    // rebuild its rows.
    static AccessibleItemRow *row(const MyGroup &panel, const QString &text) {
        for (AccessibleItemRow *r : panel.rows())
            if (r->text() == text) return r;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }
};

TEST_F(MyGroupTest, TheFilterFollowsSearchAndSelection) {
    // The lists are set on the model directly, without signing in. The device in "Officers" is
    // there to be mistaken for Office: it must pass neither the search "offi" nor the selection of
    // Office, because the model lists no group of that name.
    group().users.set({userOf("ann01", "Ann"), userOf("bob", ""), userOf("zoe", "Zed")});
    group().deviceGroups.set({deviceGroup("Office")});
    const Peer desk = device("1", "ann01", "Office"), bench = device("2", "bob", "Lab"),
               loose = device("3", "nobody", "Officers"), cellar = device("4", "zoe", "");
    // Search and selection both have to let a device through. With "o" and bob selected, desk
    // passes the search by its group Office but fails the selection, so bench alone is left. With
    // "ann" and bob selected no device meets both.
    const struct {
        const char *search, *selected;
        bool isGroup;
        bool desk, bench, loose, cellar;
    } cases[] = {
        {"", "", false, true, true, true, true},
        // By the user's name or label, case aside.
        {"ANN", "", false, true, false, false, false},
        {"zed", "", false, false, false, false, true},
        // A group's devices by part of its name, but only of a group the model lists.
        {"offi", "", false, true, false, false, false},
        {"lab", "", false, false, false, false, false},
        // Selection after search.
        {"", "Office", true, true, false, false, false},
        {"", "bob", false, false, true, false, false},
        {"o", "bob", false, false, true, false, false},
        {"ann", "bob", false, false, false, false, false},
    };
    // One view serves all the cases, so it has to read the model's values at each call and not
    // keep those from its creation.
    const MyGroupPeerView view(group());
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.search << " / " << c.selected << " " << c.isGroup);
        group().searchAccessibleItemNameText.set(QString::fromUtf8(c.search));
        group().selectedAccessibleItemName.set(QString::fromUtf8(c.selected));
        group().isSelectedDeviceGroup.set(c.isGroup);
        EXPECT_EQ(view.filter(desk), c.desk);
        EXPECT_EQ(view.filter(bench), c.bench);
        EXPECT_EQ(view.filter(loose), c.loose);
        EXPECT_EQ(view.filter(cellar), c.cellar);
    }
}

TEST_F(MyGroupTest, NamesFromTheServerAreShownAsTextNotMarkup) {
    storeSignIn();
    ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
    settleAccountModels();
    // Replaces what the server sent, so that the one user with markup in the name makes the only
    // row.
    group().deviceGroups.set({});
    group().users.set({userOf("eve", "<b>Eve</b> &amp; co")});
    MyGroup panel(*app);
    ASSERT_EQ(panel.rows().size(), 1);
    AccessibleItemRow *row = panel.rows().front();
    EXPECT_EQ(row->text(), "<b>Eve</b> &amp; co");
    // What the tooltip draws is the name itself, tags and entities included.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(row->toolTip()).toPlainText(), "<b>Eve</b> &amp; co");
}

TEST_F(MyGroupTest, SignedOutTheTabOffersLogin) {
    // The login dialog opens in the main window, so the window is made ready for dialogs before
    // the click.
    shownDialogs();
    MyGroup panel(*app);
    EXPECT_EQ(panel.gate()->shown(), AccountGate::Shown::login);
    QTest::mouseClick(panel.gate()->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return shownChild<QWidget>(app->window(), "loginUserName") != nullptr; }));
}

TEST_F(MyGroupTest, RowsLabelsAndSelectionOnTheServersLists) {
    signIn();
    MyGroup panel(*app);
    panel.resize(700, 500);
    panel.show();
    ASSERT_EQ(panel.gate()->shown(), AccountGate::Shown::content);
    // Groups first, then users; one display name twice names both users.
    EXPECT_EQ(texts(panel), (QStringList{"G:Lab", "G:Office", "U:Ann", "U:Sam (@bob)", "U:Sam (@carl)"}));
    // Ann is the row of the signed-in account.
    EXPECT_TRUE(row(panel, "Ann")->isMe());
    EXPECT_FALSE(row(panel, "Sam (@bob)")->isMe());
    ASSERT_TRUE(runUntil([&] { return shownIds(panel).size() == 3; }));

    // A user: only their devices; a second click clears the selection.
    QTest::mouseClick(row(panel, "Sam (@carl)"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shownIds(panel) == QStringList{"302"}; }));
    EXPECT_TRUE(row(panel, "Sam (@carl)")->isHighlighted());
    // Choosing a group while a user is selected replaces the selection. If both applied, no device
    // would be left, since 302 belongs to no group.
    QTest::mouseClick(row(panel, "Office"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shownIds(panel) == QStringList{"300"}; }));
    QTest::mouseClick(row(panel, "Office"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shownIds(panel).size() == 3; }));
    // Clearing the selection empties only the name and leaves this flag as it was. Whether
    // something is selected must therefore be read from the name.
    EXPECT_TRUE(group().isSelectedDeviceGroup());

    // Typing clears the selection; a search hiding one Sam shows the other plainly.
    QTest::mouseClick(row(panel, "Ann"), Qt::LeftButton);
    // "car" matches carl alone. With bob filtered out the name Sam is no longer shared among the
    // visible rows, so the label drops its "(@carl)".
    QTest::keyClicks(panel.searchField(), "car");
    EXPECT_TRUE(group().selectedAccessibleItemName().isEmpty());
    EXPECT_EQ(texts(panel), (QStringList{"U:Sam"}));
    ASSERT_TRUE(runUntil([&] { return shownIds(panel) == QStringList{"302"}; }));

    // The search outlives the panel.
    MyGroup again(*app);
    EXPECT_EQ(again.searchField()->text(), "car");
    EXPECT_EQ(texts(again), (QStringList{"U:Sam"}));
}

} // namespace
