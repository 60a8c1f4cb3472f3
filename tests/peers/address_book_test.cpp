// The address-book panel and its tag chips on the real address-book model
// against the demo account server: the selector, the permission line and
// the menu of each kind of book, the Add ID and Add Tag dialogs, and the
// chips' rename, colour and delete, each checked on the requests the server
// recorded.
#include "accounts/account_fixture.h"
#include "common/widgets/dialog_fields.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/peers/account_gate.h"
#include "desktop/peers/address_book.h"
#include "desktop/peers/address_book_tag.h"
#include "desktop/peers/peers_view.h"
#include "desktop/widgets/color_picker.h"
#include "peer_card_host.h"
#include "platform/async_util.h"
#include "support/window_lookups.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// The rule number sets the rights on a shared book: the tests below see 1 as read-only and 3 as
// full control. The owner is fixed as "boss" because the permission line is checked for that name.
// The default for peers is an explicit array, so a book without devices still sends a list and not
// null.
json book(const char *guid, const char *name, int rule, json tags, json peers = json::array()) {
    return {{"guid", guid}, {"name", name}, {"owner", "boss"}, {"rule", rule}, {"tags", tags}, {"peers", peers}};
}

// Gives the first demo account one personal and three shared books. The shared names arrive as
// Team, alpha, Zulu, so a selector that kept the server's order or sorted by case would not show
// alpha, Team, Zulu. The one personal device carries Work and none carries Home, which the filter
// check relies on, and its ID serves as the duplicate in the Add ID test.
json booksData() {
    json d = demoAccounts();
    d["accounts"][0]["books"] = {
        {"personal",
         {{"guid", "p-ann"},
          {"peers", {{{"id", "700100200"}, {"alias", "Kiosk"}, {"tags", {"Work"}}}}},
          {"tags", {{{"name", "Home"}, {"color", 0xFF2196F3u}}, {{"name", "Work"}, {"color", 0xFF4CAF50u}}}}}},
        {"shared",
         {book("s-ro", "Team", 1, {{{"name", "Ops"}, {"color", 0xFFFF9800u}}}), book("s-rw", "alpha", 2, json::array()),
          book("s-fc", "Zulu", 3, json::array())}}};
    return d;
}

// Drives the real panel and dialogs with mouse and keys, then judges them by the chips shown, the
// model's state and the requests the server recorded. Tests that need a book call signIn() first.
// The other helpers build the panel when they first need it.
class AddressBookTest : public AccountFixture {
protected:
    json serverData() override { return booksData(); }
    // The order matters: the option is cleared through the app's core, so this must come before
    // the base class tears the fixture down. The core configuration goes back to empty so that a
    // fixed option set by one test does not reach the next.
    void TearDown() override {
        closeMenus();
        // The chosen book outlives the window in the core.
        awaitDone(app->core().setLocalUiOption(QStringLiteral("current-ab-name"), QString()));
        velmora_sim_set_core_config("{}");
        AccountFixture::TearDown();
    }
    AbModel &ab() { return app->windowStores().abModel; }
    // A failed ASSERT in here returns from this helper only, and the calling test goes on. The
    // models are settled before the check because the current book is known only after they have
    // loaded.
    void signIn() {
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        settleAccountModels();
        ASSERT_EQ(ab().current().name(), kPersonalAbName);
    }
    // The panel in the shown main window, so that its dialogs have an overlay.
    AddressBook &panel() {
        // Built on the first call, so a test decides by its first use whether the panel is created
        // before or after signing in. The main window is its parent and deletes it.
        if (!panel_) {
            shownDialogs();
            panel_ = new AddressBook(*app, &app->window());
            panel_->setGeometry(0, 0, 800, 500);
            panel_->show();
        }
        return *panel_;
    }
    // Leaves the menu open for chooseInMenu() or closeMenus(). It waits for exactly one open menu,
    // so a menu from an earlier step has to be closed before this is called.
    QStringList openPanelMenu() {
        QToolButton *more = panel().moreButton();
        QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
        EXPECT_TRUE(runUntil([] { return openMenus() == 1; }));
        QStringList texts = menuTexts();
        return texts;
    }
    // Searches the labels of the shown menus for the exact text and clicks the middle of the
    // label's parent, which stands for the whole entry, not the text itself.
    void chooseInMenu(const QString &label) {
        QLabel *entry = nullptr;
        for (LocalPopupMenu *m : shownMenus())
            for (QLabel *l : m->findChildren<QLabel *>())
                if (l->text() == label) entry = l;
        ASSERT_NE(entry, nullptr) << label.toStdString();
        QTest::mouseClick(entry->parentWidget(), Qt::LeftButton, {}, entry->parentWidget()->rect().center());
    }
    // Looks the chip up anew at each call, so a test need not keep a pointer across a rename or
    // reload. Null means that no chip has this name, which the delete test waits for.
    AddressBookTag *chip(const QString &name) {
        for (AddressBookTag *c : panel().chips())
            if (c->name() == name) return c;
        return nullptr;
    }
    // Keeps the panel's own order, so comparing the result checks the order of the chips as well
    // as their names.
    QStringList chipNames() {
        QStringList out;
        for (AddressBookTag *c : panel().chips()) out << c->name();
        return out;
    }
    // Counts what the server has recorded on this path since it started, so later checks in a test
    // compare running totals and not the requests of the last step.
    size_t requests(const std::string &path) { return server->requestsTo(path).size(); }
    template <typename W = QPushButton> W *shown(const char *name) { return shownChild<W>(app->window(), name); }
    // A dialog counts as open for as long as its OK button can be found in the window. Tests wait
    // on this both for opening and for closing.
    bool dialogOpen(const char *okName) { return shown(okName) != nullptr; }
    // Switches the book through the model without touching the selector, then lets the models
    // settle so that the panel can be checked straight away.
    void useBook(const QString &name) {
        awaitDone(ab().setCurrentName(name), 8000);
        settleAccountModels();
    }
    QString tr(const char *key) { return app->globalFFI().uiServices().tr(QString::fromUtf8(key)); }

    // Becomes null by itself if the window deletes the panel first, so no stale pointer is left
    // behind.
    QPointer<AddressBook> panel_;
};

// The empty string is the divider. Four names with the personal book among them get one after it,
// three names get none. The last case has four names but no personal book, and so no divider
// either. Sorting ignores case: b, A, c, D becomes A, b, c, D.
TEST(AbSelectorNames, PersonalFirstAndTheDividerOnlyBeyondThreeNames) {
    const QString me = kPersonalAbName;
    const struct {
        QStringList loaded, shown;
    } cases[] = {
        {{"zulu", me, "Alpha", "beta"}, {me, "", "Alpha", "beta", "zulu"}},
        {{"zulu", me, "Alpha"}, {me, "Alpha", "zulu"}},
        {{"b", "A", "c", "D"}, {"A", "b", "c", "D"}},
    };
    for (const auto &c : cases) EXPECT_EQ(abSelectorNames(c.loaded, me), c.shown) << c.loaded.join(',').toStdString();
}

TEST(WebConsoleUrl, OnlyWebAddressesWithAHost) {
    EXPECT_TRUE(isWebConsoleUrl("http://127.0.0.1:21114"));
    EXPECT_TRUE(isWebConsoleUrl("https://admin.example.test/x"));
    for (const char *bad : {"", "file:///etc/passwd", "javascript:alert(1)", "http://", "ftp://host", "host:80"})
        EXPECT_FALSE(isWebConsoleUrl(QString::fromUtf8(bad))) << bad;
}

TEST_F(AddressBookTest, TheWebConsoleEntryFindsAPageAtTheServersAddress) {
    const QString api = awaitValue(core().mainGetApiServer());
    ASSERT_TRUE(isWebConsoleUrl(api)) << api.toStdString();
    httplib::Client client(base);
    auto page = client.Get("/");
    // The result is empty when the connection fails, so it is checked before the status and the
    // header are read through it.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

TEST_F(AddressBookTest, SignedOutThePanelOffersLogin) {
    EXPECT_EQ(panel().gate()->shown(), AccountGate::Shown::login);
    QTest::mouseClick(panel().gate()->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return shown<QWidget>("loginUserName") != nullptr; }));
}

TEST_F(AddressBookTest, EachKindOfBookHasItsSelectorPermissionsChipsAndMenu) {
    signIn();
    ASSERT_EQ(panel().gate()->shown(), AccountGate::Shown::content);
    // The server sends only Home and Work. The panel itself puts Untagged in front, and as it is
    // no real tag it offers no menu.
    ASSERT_TRUE(runUntil([&] { return chipNames() == QStringList{"Untagged", "Home", "Work"}; }));
    // A personal book has one entry here and names no owner, while the shared books below show
    // their right and then the owner.
    EXPECT_EQ(panel().permissionTips(), QStringList{tr("Personal")});
    EXPECT_TRUE(chip("Home")->offersMenu());
    EXPECT_FALSE(chip("Untagged")->offersMenu());
    EXPECT_EQ(openPanelMenu(), (QStringList{"Add ID", "Add Tag", "Unselect all tags", "Sync with recent sessions",
                                            "Filter by intersection", tr("ab_web_console_tip")}));
    closeMenus();

    // The selector: the personal book, the divider, the rest case aside; its search narrows.
    AbBookSelector *selector = panel().selector();
    ASSERT_NE(selector, nullptr);
    QTest::mouseClick(selector, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return selector->popupList() && selector->popupList()->isVisible(); }));
    EXPECT_EQ(selector->visibleNames(), (QStringList{kPersonalAbName, "alpha", "Team", "Zulu"}));
    // Five rows for four names: the divider is a row of its own that visibleNames() leaves out.
    EXPECT_EQ(selector->popupList()->count(), 5);
    // The upper-case search still finds Team, and neither alpha nor Zulu contains "te", so one
    // name is left.
    QTest::keyClicks(selector->popupSearch(), "TE");
    EXPECT_EQ(selector->visibleNames(), QStringList{"Team"});
    QListWidget *list = selector->popupList();
    // The row is found by the name stored in its data, so the test does not depend on where the
    // divider or rows outside the search sit in the list.
    QListWidgetItem *team = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == "Team") team = list->item(i);
    ASSERT_NE(team, nullptr);
    // List items are not widgets. The click goes to the viewport, in whose coordinates
    // visualItemRect() gives the item's place.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(team).center());
    // Waits for the end of loading as well as for the name, because the chips and rights checked
    // next come from the loaded book.
    ASSERT_TRUE(runUntil([&] { return ab().current().name() == "Team" && !ab().currentAbLoading(); }));
    settleAccountModels();

    // A read-only book: no chip menu, the visibility icon and the owner, a short menu.
    ASSERT_TRUE(runUntil([&] { return chipNames() == QStringList{"Untagged", "Ops"}; }));
    EXPECT_FALSE(chip("Ops")->offersMenu());
    EXPECT_EQ(panel().permissionTips(), (QStringList{tr("Read-only"), tr("Owner") + ": boss"}));
    EXPECT_EQ(openPanelMenu(), (QStringList{"Unselect all tags", "Filter by intersection"}));
    closeMenus();
    // A secondary click on a chip without a menu opens none.
    QTest::mouseClick(chip("Ops"), Qt::RightButton);
    // There is no event to wait for when nothing should happen, so the event loop runs for a
    // moment to give a menu the chance to open.
    runFor(50);
    EXPECT_EQ(openMenus(), 0);

    useBook("Zulu");
    EXPECT_EQ(panel().permissionTips(), (QStringList{tr("Full Control"), tr("Owner") + ": boss"}));

    // Hiding the side panel keeps the selection and with it the filter.
    useBook(kPersonalAbName);
    // No device in the personal book carries Home, since Kiosk has only Work. An empty device list
    // therefore shows that the filter still applies while the side panel is hidden. Without the
    // filter Kiosk would come back.
    ab().current().selectedTags.set({"Home"});
    app->windowStores().peerBrowser.hideAbTagsPanel.set(true);
    EXPECT_FALSE(panel().sidePanel()->isVisible());
    EXPECT_EQ(ab().selectedTags(), QStringList{"Home"});
    ASSERT_TRUE(
        runUntil([&] { return panel().peersView()->isEmptyShown() || panel().peersView()->shownPeers().isEmpty(); }));
    app->windowStores().peerBrowser.hideAbTagsPanel.set(false);
}

TEST_F(AddressBookTest, AFixedBookNameKeepsTheSelectorShut) {
    // Set before the panel is first built, so the option is already fixed when the selector comes
    // into being.
    velmora_sim_set_core_config(R"({"fixed_options": ["current-ab-name"]})");
    signIn();
    AbBookSelector *selector = panel().selector();
    ASSERT_NE(selector, nullptr);
    QTest::mouseClick(selector, Qt::LeftButton);
    runFor(50);
    // The popup must not even have been created, which is stricter than it being hidden.
    EXPECT_EQ(selector->popup(), nullptr);
}

TEST_F(AddressBookTest, AddIdRefusesEmptyAndDuplicateIdsInTheDialog) {
    signIn();
    const std::string add = "/api/ab/peer/add/p-ann";
    openPanelMenu();
    chooseInMenu("Add ID");
    ASSERT_TRUE(runUntil([&] { return dialogOpen("addIdOk"); }));
    // A personal book asks for no password and shows no share warning.
    EXPECT_EQ(shown<QLineEdit>("addIdPassword"), nullptr);
    // An empty ID is no error in the dialog: OK closes it, and the request count of 0 shows that
    // nothing was added.
    QTest::mouseClick(shown("addIdOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("addIdOk"); }));
    EXPECT_EQ(requests(add), 0u);

    auto adding = addIdDialog(*app);
    ASSERT_TRUE(runUntil([&] { return dialogOpen("addIdOk"); }));
    QTest::keyClicks(shown<QLineEdit>("addIdField"), "700100200");
    // The field groups the digits by three while they are typed. The duplicate must still be
    // recognised against the book's "700100200", so the comparison cannot use the shown text as it
    // stands.
    EXPECT_EQ(shown<QLineEdit>("addIdField")->text(), "700 100 200");
    QTest::mouseClick(shown("addIdOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shown<QLabel>("addIdError") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("addIdError")->text(), tr("ID already exists"));
    EXPECT_TRUE(dialogOpen("addIdOk"));

    // The refusal left the dialog open, so the same dialog takes the valid ID. The old text has to
    // go first, or the new digits would be added to it.
    shown<QLineEdit>("addIdField")->clear();
    QTest::keyClicks(shown<QLineEdit>("addIdField"), "123456789");
    QTest::keyClicks(shown<QLineEdit>("addIdAlias"), "  Lab box ");
    QTest::mouseClick(shown("addIdOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("addIdOk"); }, 8000));
    ASSERT_EQ(requests(add), 1u);
    // The body shows what is cleaned before sending: the ID goes out without the grouping spaces,
    // and "  Lab box " loses its outer spaces but keeps the inner one.
    const json sent = json::parse(server->requestsTo(add)[0].body);
    EXPECT_EQ(sent["id"], "123456789");
    EXPECT_EQ(sent["alias"], "Lab box");
    EXPECT_TRUE(runUntil([&] { return ab().idContainByCurrent("123456789"); }));
}

TEST_F(AddressBookTest, AddTagSplitsDropsEmptyPiecesAndRefusesUntagged) {
    signIn();
    panel();
    const std::string add = "/api/ab/tag/add/p-ann";
    // The dialog runs detached because it finishes only when it is closed, and the test has to
    // type and click in the meantime. Whether the dialog closes is left to the caller, as a
    // refused name keeps it open.
    auto addTags = [&](const QString &text) {
        runDetached(addTagDialog(*app), QStringLiteral("add tag: "));
        ASSERT_TRUE(runUntil([&] { return dialogOpen("addTagOk"); }));
        shown<QPlainTextEdit>("addTagField")->setPlainText(text);
        QTest::mouseClick(shown("addTagOk"), Qt::LeftButton);
    };
    // One forbidden name refuses the whole input: x would be valid alone, yet no request is sent
    // for it either.
    addTags("x Untagged");
    ASSERT_TRUE(runUntil([&] { return !shownToasts(app->window()).isEmpty(); }));
    EXPECT_EQ(shownToasts(app->window()).last(), tr("Tag name cannot be") + " \"Untagged\"");
    EXPECT_TRUE(dialogOpen("addTagOk"));
    EXPECT_EQ(requests(add), 0u);
    QTest::mouseClick(shown("addTagCancel"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("addTagOk"); }));

    // The comma gives an empty piece and "q". Only the second becomes a tag, hence one request.
    addTags(",q");
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("addTagOk"); }, 8000));
    EXPECT_EQ(requests(add), 1u);
    // Comma, space and semicolon all separate, so this is four names with one request each: 1 from
    // before plus 4 makes 5.
    addTags("a,b c;d");
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("addTagOk"); }, 8000));
    EXPECT_EQ(requests(add), 5u);
    ASSERT_TRUE(runUntil(
        [&] { return chipNames() == QStringList{"Untagged", "Home", "Work", "q", "a", "b", "c", "d"}; }, 8000));

    // Line breaks separate too, and a run of separators yields no empty names between the pieces.
    EXPECT_EQ(splitTagNames(" a\n\nb ;; ,c "), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(splitTagNames(" ,; ").isEmpty());
}

TEST_F(AddressBookTest, ChipMenuRenamesRecoloursAndDeletesOnTheServer) {
    signIn();
    ASSERT_TRUE(runUntil([&] { return chip("Home") != nullptr; }));
    const std::string rename = "/api/ab/tag/rename/p-ann", update = "/api/ab/tag/update/p-ann",
                      remove = "/api/ab/tag/p-ann";
    // Opens the menu with a secondary click in the middle of the chip and checks that the menu's
    // position is that same point in screen coordinates.
    auto chipMenu = [&](const QString &name) {
        AddressBookTag *c = chip(name);
        ASSERT_NE(c, nullptr);
        QTest::mouseClick(c, Qt::RightButton, {}, c->rect().center());
        ASSERT_TRUE(runUntil([] { return openMenus() == 1; }));
        EXPECT_EQ(menuTexts(), (QStringList{"Rename", "Change Color", "Delete"}));
        EXPECT_EQ(c->menuPosition(), c->mapToGlobal(c->rect().center()));
    };
    // Selecting all first makes the typed text replace the current name. The short run lets the
    // dialog react, and the caller then checks whether it stayed open.
    auto renameTo = [&](const QString &text) {
        DialogTextField *field = shown<DialogTextField>("renameField");
        field->input()->selectAll();
        QTest::keyClicks(field->input(), text);
        QTest::mouseClick(shown("renameOk"), Qt::LeftButton);
        runFor(30);
    };

    chipMenu("Home");
    chooseInMenu("Rename");
    ASSERT_TRUE(runUntil([&] { return dialogOpen("renameOk"); }));
    // The three names go one after another into the same dialog, which must stay open each time. A
    // null error marks the reserved name, whose message is put together with the name itself and
    // so cannot be looked up by one key.
    const struct {
        const char *typed, *error;
    } refused[] = {{"Work", "Already exists"}, {"Untagged", nullptr}, {" ", "Can not be empty"}};
    for (const auto &r : refused) {
        renameTo(QString::fromUtf8(r.typed));
        ASSERT_TRUE(dialogOpen("renameOk")) << r.typed;
        const QString expected = r.error ? tr(r.error) : tr("Tag name cannot be") + " \"Untagged\"";
        EXPECT_EQ(shown<DialogTextField>("renameField")->errorText(), expected) << r.typed;
    }
    // The same name closes without a request.
    renameTo("Home");
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("renameOk"); }));
    // The total also covers the three refused names: none of them reached the server.
    EXPECT_EQ(requests(rename), 0u);

    chipMenu("Home");
    chooseInMenu("Rename");
    ASSERT_TRUE(runUntil([&] { return dialogOpen("renameOk"); }));
    renameTo("House");
    ASSERT_TRUE(runUntil([&] { return requests(rename) == 1u; }, 8000));
    EXPECT_EQ(json::parse(server->requestsTo(rename)[0].body), (json{{"old", "Home"}, {"new", "House"}}));
    ASSERT_TRUE(runUntil([&] { return chip("House") != nullptr; }, 8000));

    // Colour: OK on the starting colour sends nothing, a new one its update.
    chipMenu("House");
    chooseInMenu("Change Color");
    ASSERT_TRUE(runUntil([&] { return dialogOpen("tagColorOk"); }));
    QTest::mouseClick(shown("tagColorOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !dialogOpen("tagColorOk"); }));
    runFor(50);
    EXPECT_EQ(requests(update), 0u);
    chipMenu("House");
    chooseInMenu("Change Color");
    ASSERT_TRUE(runUntil([&] { return dialogOpen("tagColorOk"); }));
    QToolButton *red = nullptr;
    for (QToolButton *cell : app->window().findChildren<QToolButton *>("primaryColor"))
        if (cell->property("color").value<QColor>() == QColor(0xF44336)) red = cell;
    ASSERT_NE(red, nullptr);
    QTest::mouseClick(red, Qt::LeftButton);
    QTest::mouseClick(shown("tagColorOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return requests(update) == 1u; }, 8000));
    const json colour = json::parse(server->requestsTo(update)[0].body);
    EXPECT_EQ(colour["name"], "House");
    // The colour is sent with its alpha byte on top, as 0xFFF44336 or 4294198070. That is beyond a
    // signed 32-bit integer, so it is read and compared as 64 bits.
    EXPECT_EQ(colour["color"].get<int64_t>(), int64_t(0xFFF44336u));

    chipMenu("House");
    chooseInMenu("Delete");
    ASSERT_TRUE(runUntil([&] { return requests(remove) == 1u; }, 8000));
    // Deletion sends an array of names, and it must hold the name the tag got from the rename.
    EXPECT_EQ(json::parse(server->requestsTo(remove)[0].body), json::array({"House"}));
    EXPECT_TRUE(runUntil([&] { return chip("House") == nullptr; }, 8000));
}

// Starts from the plain demo data, not from booksData(), and gives the account a single legacy
// book. Everything else, the clean-up included, comes from the parent fixture.
class LegacyAddressBookTest : public AddressBookTest {
protected:
    json serverData() override {
        json d = demoAccounts();
        d["legacy_ab"] = true;
        d["accounts"][0]["legacy_book"] = {{"tags", {"Home"}}, {"peers", json::array()}};
        return d;
    }
};

TEST_F(LegacyAddressBookTest, LegacyModeSortsTagsAndHasNoSelectorPermissionsOrWebConsole) {
    // Takes the steps of signIn() without its check that the personal book is the current one.
    storeSignIn();
    ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
    settleAccountModels();
    ASSERT_TRUE(ab().legacyServer());
    EXPECT_EQ(panel().selector(), nullptr);
    // Asks whether the line itself is hidden inside the panel, which does not depend on the window
    // being on screen.
    EXPECT_FALSE(panel().permissionLine()->isVisibleTo(&panel()));
    EXPECT_EQ(openPanelMenu(), (QStringList{"Add ID", "Add Tag", "Unselect all tags", "Sort tags",
                                            "Sync with recent sessions", "Filter by intersection"}));
}

} // namespace
