// The card menus of each list and edition, the actions behind their
// entries against the stand-in core, and how a card connects (with the
// address book's passwords).
#include "accounts/account_fixture.h"
#include "common/connect_entry.h"
#include "common/formatter/id_formatter.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/peers/address_book_tag.h"
#include "desktop/peers/computer_menu_row.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "peer_card_host.h"
#include "platform/async_util.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace velmora::testing {
namespace {

using A = PeerAccessAction;

// Checks the plain function with no window or core. The last two rows show that the outgoing-only
// edition overrides the platform: with Windows set too, camera, both terminals and tunnelling
// still drop out.
TEST(PeerAccessActions, ByPlatformAndEdition) {
    const struct {
        bool android, outgoingOnly, windows;
        QList<A> actions;
    } cases[] = {
        {false, false, false, {A::connect, A::file, A::camera, A::terminal, A::tunnel, A::relayPreference}},
        {false,
         false,
         true,
         {A::connect, A::file, A::camera, A::terminal, A::adminTerminal, A::tunnel, A::relayPreference}},
        {true, false, false, {A::connect, A::file, A::camera, A::terminal, A::relayPreference}},
        {false, true, true, {A::connect, A::file, A::relayPreference}},
        {true, true, false, {A::connect, A::file, A::relayPreference}},
    };
    for (const auto &c : cases) {
        // The three flags print without separators, so the second case is traced as
        // "falsefalsetrue".
        SCOPED_TRACE(::testing::Message() << c.android << c.outgoingOnly << c.windows);
        EXPECT_EQ(peerAccessActions(c.android, c.outgoingOnly, c.windows), c.actions);
    }
}

// The labels of a built menu, "---" for a divider.
QStringList labelsOf(const PeerCardMenu &menu, QWidget *context) {
    // The result has one string per entry, in menu order, so an index found here is also the index
    // into menu.entries. run() and runEntry() depend on that to pick the entry behind a label.
    QStringList out;
    for (const auto &entry : menu.entries) {
        if (std::dynamic_pointer_cast<MenuEntryDivider>(entry)) {
            out << "---";
            continue;
        }
        // A switch is named by its own text and its row is not built, so the list says nothing
        // about whether it is on.
        if (auto sw = std::dynamic_pointer_cast<MenuEntrySwitchBase>(entry)) {
            out << sw->text;
            continue;
        }
        // Other entries have to be built to show their text. The texts of one entry are joined
        // with spaces, and an entry without text still adds an empty string, which keeps the
        // indexes aligned.
        const QList<QWidget *> items = entry->build(context, menu.config);
        QStringList texts;
        for (QWidget *item : items) {
            for (QLabel *l : item->findChildren<QLabel *>())
                if (!l->text().isEmpty()) texts << l->text();
            // The rows were built just to be read. Deleting them leaves the entry itself usable,
            // and it can be built again, as the outgoing-only test does after reading the labels.
            delete item;
        }
        out << texts.join(" ");
    }
    return out;
}

// One request to open a session, cut down to what the tests compare. The optional fields keep
// "nothing was sent" apart from an empty password or a false flag.
struct Recorded {
    QString kind, id;
    std::optional<QString> password;
    std::optional<bool> shared;
};

// Takes the place of the real router in connectInPeerTab, so that connecting ends in a record
// instead of a session window. openSession records and finishes without waiting for anything.
class RecordingRouter : public ConnectionRouter {
public:
    std::vector<Recorded> opened;
    bool isMainWindow() const override { return true; }
    QCoro::Task<void> openSession(StartArgs r) override {
        // The tests compare just "remote" and "file"; every other connection type falls together
        // under "other".
        const char *kind = r.kind == ConnType::defaultConn    ? "remote"
                           : r.kind == ConnType::fileTransfer ? "file"
                                                              : "other";
        opened.push_back({kind, r.id, r.password, r.isSharedPassword});
        co_return;
    }
    // Records nothing, so a connection routed through here instead of openSession would leave
    // opened empty and fail the test that waits for it.
    QCoro::Task<void> callMainConnect(QVariantMap) override { co_return; }
    void windowOnTop() override {}
};

// Builds card menus directly through BasePeerCard::forTab instead of clicking cards, so the peers
// used here need not be on any list of the window.
class PeerCardMenuTest : public MainWindowTest {
protected:
    QStringList menuOf(PeerTabIndex tab, const Peer &peer) {
        auto card = BasePeerCard::forTab(*main, tab);
        QWidget context;
        // The build is a task that holds the context as a QPointer. It is awaited while the
        // context is still in scope, because a build whose context is gone gives a menu without
        // entries.
        auto building = card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(peer));
        auto built = await(std::move(building));
        EXPECT_FALSE(built.error);
        return built.value ? labelsOf(*built.value, &context) : QStringList{};
    }
    // Replaces the whole list of favourites. The assertion leaves just this helper when it fails,
    // so the calling test runs on with the failure recorded.
    void storeFavs(QStringList favs) {
        auto storing = main->core().mainStoreFav(favs);
        ASSERT_FALSE(await(std::move(storing)).error);
    }
    // Reads the toasts from the widgets under the main window and skips the dismissed ones, which
    // may still exist there.
    QStringList toasts() {
        QStringList out;
        for (QWidget *t : main->window().findChildren<QWidget *>(QStringLiteral("toast")))
            if (!t->property("dismissed").toBool()) out << t->property("text").toString();
        return out;
    }
    // Marks the present toasts as dismissed so that toasts() leaves them out. Without this a toast
    // from an earlier round could satisfy the wait of the next one.
    void clearToasts() {
        for (QWidget *t : main->window().findChildren<QWidget *>(QStringLiteral("toast")))
            t->setProperty("dismissed", true);
    }
    // The names of the logged calls in log order, so that the position of one call relative to
    // another can be checked with indexOf.
    static QStringList ops() {
        QStringList out;
        for (const auto &e : operationLog()) out << QString::fromStdString(e["op"].get<std::string>());
        return out;
    }
    static Peer peer(const char *id, const char *platform = "Linux") {
        Peer p;
        p.id = QString::fromLatin1(id);
        p.platform = QString::fromLatin1(platform);
        return p;
    }
};

// The access entries of the full edition for a peer that is neither Windows nor Android and has no
// alias. With an alias the first entry carries the id as well, as in "Connect 111" below.
const QStringList kAccess = {"Connect",         "Transfer file", "View camera",
                             "Terminal (beta)", "TCP tunneling", "Always connect via relay"};

// Compares whole lists, so the order of the entries and the place of each divider count too. The
// favourite "222" is stored first because it decides between "Add to Favorites" and "Remove from
// Favorites".
TEST_F(PeerCardMenuTest, EachListHasItsEntries) {
    storeFavs({"222"});
    Peer windows = peer("111", "Windows");
    windows.alias = "Desk";
    QStringList windowsAccess = {"Connect 111",
                                 "Transfer file",
                                 "View camera",
                                 "Terminal (beta)",
                                 "Terminal (Run as administrator) (beta)",
                                 "TCP tunneling",
                                 "Always connect via relay"};
    EXPECT_EQ(menuOf(PeerTabIndex::recent, windows),
              (windowsAccess + QStringList{"---", "Rename", "Add to Favorites", "---", "Delete"}));
    // Makes the core report a stored password, which brings "Forget Password" into the next menu.
    // The menu of "111" was built before this and has no such entry.
    velmora_sim_script_reply("main_peer_has_password", "[0, true]");
    EXPECT_EQ(menuOf(PeerTabIndex::recent, peer("222")),
              (kAccess + QStringList{"---", "Rename", "Forget Password", "Remove from Favorites", "---", "Delete"}));
    // The platform is that of the peer, not of the machine running the window: an Android peer
    // loses "TCP tunneling", just as the Windows peer above gained the administrator terminal.
    EXPECT_EQ(menuOf(PeerTabIndex::fav, peer("222", "Android")),
              (QStringList{"Connect", "Transfer file", "View camera", "Terminal (beta)", "Always connect via relay",
                           "---", "Rename", "Remove from Favorites", "---", "Delete"}));
    Peer online = peer("333");
    // The peer is marked online and still gets "WOL" here. The outgoing-only test builds the same
    // kind of menu for an online peer and expects none.
    online.online = true;
    EXPECT_EQ(menuOf(PeerTabIndex::lan, online), (kAccess + QStringList{"WOL", "Add to Favorites", "---", "Delete"}));
    EXPECT_EQ(menuOf(PeerTabIndex::group, peer("444")), kAccess);
}

TEST_F(PeerCardMenuTest, OutgoingOnlyMenusAreStyledRowsWithFewerEntries) {
    // The edition changes after SetUp has built the main window, so the card must take it from the
    // core's present state and not from what held at start-up.
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": true}})");
    storeFavs({"222"});
    // Stored before the menu is built, since the row's check mark is expected to show this value
    // from the start.
    auto setting = main->core().mainSetPeerOption("222", "force-always-relay", "Y");
    ASSERT_FALSE(await(std::move(setting)).error);
    Peer fav = peer("222");
    fav.managedName = "Front desk";
    auto card = BasePeerCard::forTab(*main, PeerTabIndex::fav);
    QWidget context;
    auto built = await(card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(fav)));
    ASSERT_TRUE(built.value);
    // Header, then no "Delete" on favourites; the relay switch shows its stored value.
    EXPECT_EQ(labelsOf(*built.value, &context),
              (QStringList{"Front desk", "---", "Connect " + formatID("222"), "Transfer file",
                           "Always connect via relay", "---", "Rename", "Remove from Favorites"}));
    EXPECT_EQ(built.value->config.height, 36);
    EXPECT_EQ(built.value->appearance.minWidth, 216);
    // Entry 4 is the relay row, counting from zero in the list above: header 0, divider 1,
    // "Connect" 2, "Transfer file" 3, relay 4. A new entry before it moves this index.
    const QList<QWidget *> rows = built.value->entries[4]->build(&context, built.value->config);
    auto *check = rows[0]->findChild<MenuCheckBox *>("ComputerMenuCheck");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    // A click sets the opposite of the value the menu showed.
    rows[0]->show();
    QTest::mouseClick(rows[0], Qt::LeftButton);
    // The click stores the value in the background, so the core is asked again until the answer
    // differs. The test requires just that it is no longer "Y", not what stands for off.
    ASSERT_TRUE(runUntil([&] {
        auto reading = main->core().mainGetPeerOption("222", "force-always-relay");
        return awaitValue(std::move(reading)) != "Y";
    }));
    delete rows[0];
    Peer online = peer("333");
    online.online = true;
    card = BasePeerCard::forTab(*main, PeerTabIndex::lan);
    built = await(card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(online)));
    ASSERT_TRUE(built.value);
    EXPECT_FALSE(labelsOf(*built.value, &context).contains("WOL"));
}

// The order is the point: the build is started, its context is destroyed, and then the build is
// awaited. The QPointer turns null in between, and the result must be a menu without entries, not
// an error or a missing value.
TEST_F(PeerCardMenuTest, AMenuWhoseContextWentAwayIsEmpty) {
    auto card = BasePeerCard::forTab(*main, PeerTabIndex::recent);
    auto context = std::make_unique<QWidget>();
    auto building = card->buildPopupMenu(QPointer<QWidget>(context.get()), std::make_shared<Peer>(peer("111")));
    context.reset();
    auto built = await(std::move(building));
    ASSERT_TRUE(built.value);
    EXPECT_TRUE(built.value->entries.empty());
}

// Runs the entry with this label of a recent card's menu.
class PeerCardActionTest : public PeerCardMenuTest {
protected:
    // Finds the entry by its label and calls its action directly, without showing a menu. A label
    // that is absent gives -1 and fails here, before it could be used as an index.
    void run(PeerTabIndex tab, const Peer &p, const QString &label) {
        // Held in the member because the action may go on after this method returns, for example
        // with a dialog. The context widget and the menu below are gone by then, so an action
        // cannot count on them.
        card = BasePeerCard::forTab(*main, tab);
        QWidget context;
        auto built = await(card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(p)));
        ASSERT_TRUE(built.value);
        const QStringList labels = labelsOf(*built.value, &context);
        const auto at = labels.indexOf(label);
        ASSERT_GE(at, 0) << label.toStdString();
        // Just plain button entries can be run this way. A switch has no proceed step here and is
        // tested through its getter and setOption in the relay test.
        auto button = std::dynamic_pointer_cast<MenuEntryButton>(built.value->entries[size_t(at)]);
        ASSERT_TRUE(button);
        button->proceed();
    }
    // The shown one: a closed dialog may linger hidden for a moment.
    template <typename W = QPushButton> W *shown(const char *name) {
        for (W *w : main->window().findChildren<W *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Gives null while no such button is visible, which serves both to wait for a dialog and to
    // see that it has closed.
    QPushButton *dialogButtonNamed(const char *name) { return shown(name); }
    std::shared_ptr<BasePeerCard> card;
};

TEST_F(PeerCardActionTest, DeleteAsksThenRemovesAndReloadsTheRecentList) {
    Peer p = peer("123456789");
    run(PeerTabIndex::recent, p, "Delete");
    ASSERT_TRUE(runUntil([&] { return dialogButtonNamed("deleteConfirmOk") != nullptr; }));
    auto *title = main->window().findChild<QLabel *>("deleteConfirmText");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->toolTip(), "Delete \"" + formatID("123456789") + "\"?");
    // Cleared while the question is open, so the log holds what follows the confirmation and none
    // of the calls made to build the menu.
    velmora_sim_clear_operation_log();
    QTest::mouseClick(dialogButtonNamed("deleteConfirmOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }));
    const QStringList log = ops();
    const auto removed = log.indexOf("main_remove_peer");
    ASSERT_GE(removed, 0);
    // The search starts at the removal, so a reload from before it does not count. If there is
    // none after it, indexOf gives -1 and the comparison fails. The log was taken when the toast
    // appeared, so the reload must have been requested by then.
    EXPECT_GT(log.indexOf("main_load_recent_peers", removed), removed);
    EXPECT_TRUE(runUntil([&] { return dialogButtonNamed("deleteConfirmOk") == nullptr; }));
}

// Covers one action that runs at once and one that asks first. In both, an error from the core
// must end in "Failed" with no "Successful" beside it.
TEST_F(PeerCardActionTest, AFailedCoreCallShowsFailedInsteadOfSuccessful) {
    const struct {
        PeerTabIndex tab;
        const char *label, *failing;
    } cases[] = {
        {PeerTabIndex::recent, "Add to Favorites", "main_store_fav"},
        {PeerTabIndex::lan, "Delete", "main_remove_discovered"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        clearToasts();
        // Scripted before the action runs, so the first call of this name that the action makes
        // already gets the error.
        velmora_sim_script_reply(c.failing, R"([1, "E", "disk full", null])");
        run(c.tab, peer("555"), c.label);
        // "Delete" reaches the core after its question is confirmed, whereas "Add to Favorites"
        // calls it straight away.
        if (QString(c.label) == "Delete") {
            ASSERT_TRUE(runUntil([&] { return dialogButtonNamed("deleteConfirmOk") != nullptr; }));
            QTest::mouseClick(dialogButtonNamed("deleteConfirmOk"), Qt::LeftButton);
        }
        ASSERT_TRUE(runUntil([&] { return toasts().contains("Failed"); }));
        EXPECT_FALSE(toasts().contains("Successful"));
        // Takes the scripted error back, so that the next round fails through its own call and not
        // through this one.
        velmora_sim_clear_scripted_replies();
    }
}

// The two "Remove from Favorites" rows differ by list: on Favorites the change must reload that
// list, on Discovered it must not.
TEST_F(PeerCardActionTest, EntriesCallTheCoreAndTellTheOutcome) {
    const struct {
        PeerTabIndex tab;
        QStringList favs;
        const char *label;
        QStringList calls; // in this order
        QStringList absent;
        const char *toast; // nullptr: none
    } cases[] = {
        {PeerTabIndex::recent, {}, "Add to Favorites", {"main_get_fav", "main_store_fav"}, {}, "Successful"},
        // Already a favourite: stored as it was, still "Successful".
        {PeerTabIndex::fav,
         {"555"},
         "Remove from Favorites",
         {"main_store_fav", "main_load_fav_peers"},
         {},
         "Successful"},
        {PeerTabIndex::lan,
         {"555"},
         "Remove from Favorites",
         {"main_store_fav"},
         {"main_load_fav_peers"},
         "Successful"},
        {PeerTabIndex::lan, {}, "WOL", {"main_wol"}, {}, nullptr},
        // No personal book took the change: nothing to tell outside the address book.
        {PeerTabIndex::recent, {}, "Forget Password", {"main_forget_password"}, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        storeFavs(c.favs);
        clearToasts();
        // Has to come after storeFavs, which logs a "main_store_fav" of its own. Left in the log,
        // that call would end the wait below before the entry had done anything.
        velmora_sim_clear_operation_log();
        // The entry is offered just when the core reports a stored password, so without this reply
        // run() would not find its label.
        if (QString(c.label) == "Forget Password") velmora_sim_script_reply("main_peer_has_password", "[0, true]");
        run(c.tab, peer("555"), c.label);
        ASSERT_TRUE(runUntil([&] { return !loggedCalls(c.calls.back().toStdString()).empty(); }));
        // The toast follows the core's answer, a moment after the call.
        if (c.toast) runUntil([&] { return toasts().contains(c.toast); });
        // Extra time for calls or toasts that should not come; without it the checks for absent
        // calls and for the exact toasts could pass too early.
        runFor(100);
        const QStringList log = ops();
        qsizetype at = 0;
        for (const QString &call : c.calls) {
            // Each search goes on from the last hit, so other calls may lie between the expected
            // ones but their order must hold. For "Add to Favorites" the list is read first and
            // then stored.
            at = log.indexOf(call, at);
            EXPECT_GE(at, 0) << call.toStdString();
        }
        for (const QString &call : c.absent) EXPECT_FALSE(log.contains(call)) << call.toStdString();
        // Compares the full list, so a second toast fails as much as a missing one. The result of
        // the wait for the toast is not checked above because this line catches it.
        EXPECT_EQ(toasts(), c.toast ? QStringList{c.toast} : QStringList{});
    }
}

TEST_F(PeerCardActionTest, TheRelaySwitchStoresThePeersPreference) {
    auto card = BasePeerCard::forTab(*main, PeerTabIndex::recent);
    QWidget context;
    auto built = await(card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(peer("556"))));
    ASSERT_TRUE(built.value);
    // Found by its type, so the test does not depend on the position or the label of the switch.
    std::shared_ptr<MenuEntrySwitch> relay;
    for (const auto &e : built.value->entries)
        if (auto sw = std::dynamic_pointer_cast<MenuEntrySwitch>(e)) relay = sw;
    ASSERT_TRUE(relay);
    // Nothing is stored for this peer yet, and a missing preference has to read as off.
    EXPECT_FALSE(awaitValue(relay->getter()));
    awaitDone(relay->setOption(true));
    EXPECT_EQ(awaitValue(main->core().mainGetPeerOption("556", "force-always-relay")), "Y");
    // The getter is asked a second time on the same entry, which shows that it reads the stored
    // value again and does not repeat its first answer.
    EXPECT_TRUE(awaitValue(relay->getter()));
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }));
}

TEST_F(PeerCardActionTest, RenameStoresANewAliasAndReloadsButIgnoresTheSameName) {
    auto setting = main->core().mainSetPeerAlias("777", "Old");
    ASSERT_FALSE(await(std::move(setting)).error);
    // "Old" goes first because it leaves the alias alone, so the second dialog opens with "Old"
    // again, as the check on the field expects in both rounds.
    for (const char *typed : {"Old", "New name"}) {
        SCOPED_TRACE(typed);
        clearToasts();
        velmora_sim_clear_operation_log();
        run(PeerTabIndex::recent, peer("777"), "Rename");
        QLineEdit *field = nullptr;
        ASSERT_TRUE(runUntil([&] {
            // The name belongs to a widget around the input, so the line edit is looked up inside
            // it. Both may be missing until the dialog has been built.
            auto *form = shown<QWidget>("renameField");
            field = form ? form->findChild<QLineEdit *>() : nullptr;
            return field != nullptr;
        }));
        EXPECT_EQ(field->text(), "Old");
        field->setText(QString::fromLatin1(typed));
        QTest::mouseClick(shown("renameOk"), Qt::LeftButton);
        if (QString(typed) == "Old") {
            // There is no event to wait for when nothing should happen, so a wrong call gets 200
            // ms to show itself.
            runFor(200);
            EXPECT_TRUE(loggedCalls("main_set_peer_alias").empty());
            EXPECT_TRUE(toasts().isEmpty());
        } else {
            ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }));
            ASSERT_EQ(loggedCalls("main_set_peer_alias").size(), 1u);
            EXPECT_TRUE(runUntil([&] { return !loggedCalls("main_load_recent_peers").empty(); }));
        }
        // The dialog closes in both rounds. It must be gone before the next one starts, or shown()
        // could return the old field.
        ASSERT_TRUE(runUntil([&] { return shown<QWidget>("renameField") == nullptr; }));
    }
}

TEST_F(PeerCardActionTest, AdminTerminalMarksTheCoreThenOpensATerminal) {
    run(PeerTabIndex::recent, peer("888", "Windows"), "Terminal (Run as administrator) (beta)");
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty(); }));
    EXPECT_EQ(subWindows()[0]->desktopType, DesktopType::terminal);
    // Looks in the log and not at the mark's value, because the mark may already have been cleared
    // when the window is up.
    ASSERT_FALSE(loggedCalls("main_set_env").empty());
    // Once the terminal window has the request the mark is cleared again.
    EXPECT_TRUE(runUntil([&] { return main->core().mainGetEnv("IS_TERMINAL_ADMIN") != "Y"; }, 5000));
}

// ------------------------------------------------------- address book

nlohmann::json cardBooks() {
    // Each book stands for one case: "Read only" takes no changes, "Writable" has tags and a
    // password of its own, and "Plain" can be changed but has neither. Id 100 is in two books
    // under different aliases, and in "Writable" 201 has its own password and a tag while 202 has
    // nothing.
    return nlohmann::json::parse(R"({
      "personal": {"guid": "p-ann", "peers": [{"id": "100", "alias": "Desk", "hash": "h"}], "tags": []},
      "shared": [
        {"guid": "s-read", "name": "Read only", "owner": "boss", "rule": 1,
         "peers": [{"id": "100", "alias": "Kiosk"}], "tags": []},
        {"guid": "s-write", "name": "Writable", "owner": "boss", "rule": 2, "info": {"password": "team-pw"},
         "peers": [{"id": "201", "password": "own-pw", "tags": ["Work"]}, {"id": "202"}],
         "tags": [{"name": "Home", "color": 4278222847}, {"name": "Work", "color": 4294901760},
                  {"name": "Lab", "color": 4278255360}]},
        {"guid": "s-plain", "name": "Plain", "owner": "boss", "rule": 2,
         "peers": [{"id": "301", "alias": "Shop"}], "tags": []}
      ]
    })");
}

// Runs the address-book cards against an account server that holds the books above. A test signs
// in first, then chooses a book with use(), because ab().find() looks in the current book.
class AbCardTest : public AccountFixture {
protected:
    void SetUp() override {
        // Set before the base SetUp, so that the full edition already holds while the fixture is
        // being set up.
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
        AccountFixture::SetUp();
    }
    nlohmann::json serverData() override {
        nlohmann::json d = demoAccounts();
        // Replaces the books of the first demo account and keeps the rest of the demo data.
        d["accounts"][0]["books"] = cardBooks();
        return d;
    }
    AbModel &ab() { return app->windowStores().abModel; }
    void signIn() {
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        // The refresh can end while the books are still being read, so this also waits until the
        // list is loaded and no pull is running.
        ASSERT_TRUE(runUntil([&] { return ab().listLoaded && !ab().pullRunning; }, 8000));
    }
    void use(const char *book) {
        awaitDone(ab().setCurrentName(QString::fromLatin1(book)), 8000);
        ASSERT_TRUE(runUntil(
            [&] {
                // Checks the name as well as the pulls, then each book's own pull. A pull that is
                // still running could change the peers while the test works with them.
                if (ab().pullRunning || ab().current().name() != QString::fromLatin1(book)) return false;
                for (const auto &b : ab().books())
                    if (b->pullBusy()) return false;
                return true;
            },
            8000));
    }
    QStringList menuOf(const Peer &p) {
        auto card = BasePeerCard::forTab(*app, PeerTabIndex::ab);
        QWidget context;
        auto built = await(card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(p)), 8000);
        return built.value ? labelsOf(*built.value, &context) : QStringList{};
    }
};

TEST_F(AbCardTest, MenusFollowTheBooksRights) {
    signIn();
    use("Read only");
    // A copy, so the record stays the same when the current book changes. It is the "Kiosk" entry
    // of this book and not the "Desk" entry with the same id in the personal one.
    Peer kiosk = *ab().find("100");
    // A read-only book keeps the access entries and "Exist in".
    EXPECT_EQ(menuOf(kiosk),
              (QStringList{"Connect 100", "Transfer file", "View camera", "Terminal (beta)", "TCP tunneling",
                           "Always connect via relay", "Add to address book", "Exist in"}));
    use("My address book");
    const QStringList personal = menuOf(*ab().find("100"));
    EXPECT_TRUE(personal.contains("Rename"));
    EXPECT_TRUE(personal.contains("Forget Password")); // the peer has a hash
    EXPECT_TRUE(personal.contains("Delete"));
    use("Writable");
    const QStringList writable = menuOf(*ab().find("201"));
    EXPECT_TRUE(writable.contains("Rename"));
    EXPECT_FALSE(writable.contains("Forget Password")); // only in the personal book
    EXPECT_TRUE(writable.contains("Change Password"));
    EXPECT_TRUE(writable.contains("Edit note"));
    // 202 has no password of its own in this book, so the entry offers to set one; 201 has one and
    // is offered "Change Password" above.
    EXPECT_TRUE(menuOf(*ab().find("202")).contains("Set shared password"));
    // On the address-book tab the current book is no target of "Add to address book".
    app->windowStores().peerTabModel.setCurrentTab(int(PeerTabIndex::ab));
    // With "Writable" current and "Read only" unable to take peers, the targets left are "My
    // address book" and "Plain".
    EXPECT_TRUE(menuOf(*ab().find("202")).contains("Add to address book")); // two other books remain
    app->windowStores().peerTabModel.setCurrentTab(0);
}

// The book dialogs, driven through their fields and buttons.
class AbDialogTest : public AbCardTest {
protected:
    template <typename W = QPushButton> W *shown(const char *name) {
        for (W *w : app->window().findChildren<W *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    QStringList toasts() {
        QStringList out;
        for (QWidget *t : app->window().findChildren<QWidget *>(QStringLiteral("toast")))
            if (!t->property("dismissed").toBool()) out << t->property("text").toString();
        return out;
    }
    // Looks in the named book whichever is current and gives null when the book or the peer is
    // missing. Callers look up again on each try, because a new read of the book may bring new
    // records.
    PeerRef inBook(const char *book, const char *id) {
        auto b = ab().book(QString::fromLatin1(book));
        return b ? b->find(QString::fromLatin1(id)) : nullptr;
    }
};

TEST_F(AbDialogTest, AddingPeersPicksAWritableBookAndLeavesPasswordsBehind) {
    signIn();
    shownDialogs();
    Peer p;
    p.id = "900";
    p.password = "secret";
    p.hash = "h";
    // Started without waiting for it, so that the test can go on to work the dialog's fields and
    // buttons.
    runDetached(addPeersToAbDialog(*app, {p}), "add: ");
    ASSERT_TRUE(runUntil([&] { return shown<QComboBox>("addToAbBooks") != nullptr; }));
    QComboBox *books = shown<QComboBox>("addToAbBooks");
    QStringList names;
    // Reads the data behind each entry and not its display text. "Read only" is missing from the
    // expected names because it cannot take peers.
    for (int i = 0; i < books->count(); ++i) names << books->itemData(i).toString();
    EXPECT_EQ(names, (QStringList{"My address book", "Writable", "Plain"}));
    // A typed name that is no entry adds nothing.
    books->setEditText("Nope");
    QTest::mouseClick(shown("addToAbOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("illegal address book name: Nope"); }));
    // The error has left the dialog open, so the same box is used again. Index 2 is "Plain", after
    // "My address book" at 0 and "Writable" at 1.
    books->setCurrentIndex(2);
    QTest::mouseClick(shown("addToAbOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }, 8000));
    ASSERT_TRUE(runUntil([&] { return shown<QComboBox>("addToAbBooks") == nullptr; }));
    use("Plain");
    const PeerRef added = inBook("Plain", "900");
    ASSERT_TRUE(added);
    // The peer went in with a password and a hash; neither may be copied into a book.
    EXPECT_EQ(added->password, "");
    EXPECT_EQ(added->hash, "");
}

TEST_F(AbDialogTest, TheNoteIsSavedAsTypedUpToItsLimit) {
    signIn();
    shownDialogs();
    use("Writable");
    runDetached(editAbPeerNoteDialog(*app, "202"), "note: ");
    ASSERT_TRUE(runUntil([&] { return shown<QPlainTextEdit>("abNoteField") != nullptr; }));
    QPlainTextEdit *field = shown<QPlainTextEdit>("abNoteField");
    // One character over the limit: of 301 the field keeps 300, and the counter shows the length
    // after the cut.
    field->setPlainText(QString(301, 'n'));
    EXPECT_EQ(field->toPlainText().size(), kAbNoteMaxLength);
    EXPECT_EQ(shown<QLabel>("abNoteCounter")->text(), "300/300");
    // The spaces at both ends have to survive, so saving must not trim the text.
    field->setPlainText("  back door  ");
    QTest::mouseClick(shown("abNoteOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return ab().getPeerNote("202") == "  back door  "; }, 8000));
}

TEST_F(AbDialogTest, TheSharedPasswordIsSetOrRemoved) {
    signIn();
    shownDialogs();
    use("Writable");
    runDetached(setSharedAbPasswordDialog(*app, "Writable", *ab().find("202")), "password: ");
    ASSERT_TRUE(runUntil([&] { return shown<QLineEdit>("sharedPasswordField") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("sharedPasswordTitle")->text(), "Set shared password");
    EXPECT_EQ(shown("sharedPasswordRemove"), nullptr);
    // With an empty field there is nothing to set, so OK stays disabled until something is typed.
    // Removing a password has a button of its own, which is absent here because 202 has none.
    EXPECT_FALSE(shown("sharedPasswordOk")->isEnabled());
    EXPECT_NE(shown<QLabel>("sharedPasswordTip"), nullptr);
    QTest::keyClicks(shown<QLineEdit>("sharedPasswordField"), "pw-2");
    EXPECT_TRUE(shown("sharedPasswordOk")->isEnabled());
    QTest::mouseClick(shown("sharedPasswordOk"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }, 8000));
    ASSERT_TRUE(
        runUntil([&] { return inBook("Writable", "202") && inBook("Writable", "202")->password == "pw-2"; }, 8000));

    runDetached(setSharedAbPasswordDialog(*app, "Writable", *ab().find("201")), "password: ");
    // Waiting for this button also tells the two dialogs apart, since the first one had none and
    // cannot satisfy the wait while it closes.
    ASSERT_TRUE(runUntil([&] { return shown("sharedPasswordRemove") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("sharedPasswordTitle")->text(), "Change Password");
    QTest::mouseClick(shown("sharedPasswordRemove"), Qt::LeftButton);
    ASSERT_TRUE(
        runUntil([&] { return inBook("Writable", "201") && inBook("Writable", "201")->password.isEmpty(); }, 8000));
}

// The tag dialog's chips, by name, and whether each is shown selected.
class AbTagDialogTest : public AbDialogTest {
protected:
    // Gives an empty list when the dialog is not open, so the methods below need no check of their
    // own.
    QList<AddressBookTag *> chips() {
        QList<AddressBookTag *> out;
        if (QWidget *flow = shown<QWidget>("abTagChips"))
            for (auto *chip : flow->findChildren<AddressBookTag *>()) out << chip;
        return out;
    }
    // Lists the names in the order of the chips on screen, which can differ from the order in
    // which they were chosen and are submitted.
    QStringList selectedChips() {
        QStringList out;
        for (AddressBookTag *chip : chips())
            if (chip->isSelected()) out << chip->name();
        return out;
    }
    AddressBookTag *chip(const char *name) {
        for (AddressBookTag *c : chips())
            if (c->name() == QString::fromLatin1(name)) return c;
        return nullptr;
    }
    // Where keys go: the focused widget of the dialog, as a user's would.
    QWidget *keyTarget() {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus : shown<QWidget>("abTagChips");
    }
    // Opens the dialog; the callback records the chosen tags and then waits
    // until released.
    void open(QStringList preselected) {
        // The callback is a coroutine that uses this fixture's members, so a test must see the
        // dialog closed before it ends.
        runDetached(editAbTagDialog(*app, preselected,
                                    [this](QStringList chosen) -> QCoro::Task<void> {
                                        submitted.push_back(chosen);
                                        while (!released) co_await nextTurn();
                                    }),
                    "edit tag: ");
        ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") != nullptr; }));
    }
    std::vector<QStringList> submitted;
    // While this is false a submitted dialog stays busy. A test that submits has to set it to
    // true, or the dialog does not close.
    bool released = false;
};

TEST_F(AbTagDialogTest, ChipsToggleAndEnterSubmitsTheSelection) {
    signIn();
    shownDialogs();
    use("Writable");
    open({"Work"});
    EXPECT_EQ(shown<QLabel>("abTagTitle")->text(), "Edit Tag");
    QStringList names;
    for (AddressBookTag *c : chips()) names << c->name();
    EXPECT_EQ(names, (QStringList{"Home", "Work", "Lab"}));
    EXPECT_EQ(selectedChips(), QStringList{"Work"});
    // The chips are the book's tags as they were when the dialog opened.
    ab().current().tags.set({"Other"});
    EXPECT_EQ(chips().size(), 3);
    // The selection starts as Work. Lab makes it Work, Lab; Work is then taken out; Home makes it
    // Lab, Home. The right click on Home changes nothing. On screen that reads Home, Lab, while
    // the callback gets Lab, Home.
    QTest::mouseClick(chip("Lab"), Qt::LeftButton);
    QTest::mouseClick(chip("Work"), Qt::LeftButton);
    QTest::mouseClick(chip("Home"), Qt::LeftButton);
    QTest::mouseClick(chip("Home"), Qt::RightButton);
    EXPECT_EQ(selectedChips(), (QStringList{"Home", "Lab"}));
    EXPECT_FALSE(shown<QProgressBar>("abTagProgress"));
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !submitted.empty(); }));
    EXPECT_EQ(submitted[0], (QStringList{"Lab", "Home"})); // in the order chosen
    // While the callback runs: the bar shows, the dialog stays, a second OK starts nothing.
    EXPECT_TRUE(shown<QProgressBar>("abTagProgress"));
    QTest::mouseClick(shown("abTagOk"), Qt::LeftButton);
    // Gives a second submission time to arrive before the count is checked.
    runFor(50);
    EXPECT_EQ(submitted.size(), 1u);
    // Lets the waiting callback return, and that is what allows the dialog to close.
    released = true;
    ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") == nullptr; }));
}

TEST_F(AbTagDialogTest, EscAndCancelCloseWithoutACall) {
    signIn();
    shownDialogs();
    use("Writable");
    // Both rounds share the list of submissions, which must still be empty after the second. A
    // chip is selected each time, so there is a choice that could be sent by mistake.
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Esc" : "Cancel");
        open({});
        EXPECT_TRUE(selectedChips().isEmpty());
        QTest::mouseClick(chip("Home"), Qt::LeftButton);
        if (byKey) QTest::keyClick(keyTarget(), Qt::Key_Escape);
        else QTest::mouseClick(shown("abTagCancel"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") == nullptr; }));
        runFor(50);
        EXPECT_TRUE(submitted.empty());
    }
}

// "Edit Tag" of an address-book card, run through the card's real menu.
class AbCardTagTest : public AbTagDialogTest {
protected:
    // Passes the record of the current book itself and not a copy, so use() must have chosen a
    // book that holds this id.
    void runEntry(const char *id, const QString &label) {
        // Held in the member so that the card outlives this method: the tag dialog and the storing
        // come after it returns.
        card = BasePeerCard::forTab(*app, PeerTabIndex::ab);
        QWidget context;
        auto built = await(card->buildPopupMenu(QPointer<QWidget>(&context), ab().find(QString::fromLatin1(id))), 8000);
        ASSERT_TRUE(built.value);
        const auto at = labelsOf(*built.value, &context).indexOf(label);
        ASSERT_GE(at, 0) << label.toStdString();
        auto button = std::dynamic_pointer_cast<MenuEntryButton>(built.value->entries[size_t(at)]);
        ASSERT_TRUE(button);
        button->proceed();
    }
    // The peer's tags as the account server holds them.
    QStringList serverTags(const char *guid, const char *id) {
        // Asks the server directly with the stored sign-in instead of reading the app's model, so
        // a change that was made just locally would not pass.
        httplib::Client client(base);
        const httplib::Headers auth = {{"Authorization", "Bearer " + local("access_token").toStdString()}};
        auto res = client.Post(std::string("/api/ab/peers?current=1&pageSize=100&ab=") + guid, auth, "", "text/plain");
        EXPECT_TRUE(res && res->status == 200);
        QStringList out;
        // An empty result can mean a peer without tags or no answer; the check above has already
        // recorded a failure in the second case.
        if (!res) return out;
        const nlohmann::json page = nlohmann::json::parse(res->body);
        for (const auto &peer : page["data"])
            if (peer.value("id", "") == id)
                for (const auto &tag : peer.value("tags", nlohmann::json::array()))
                    out << QString::fromStdString(tag.get<std::string>());
        return out;
    }
    std::shared_ptr<BasePeerCard> card;
};

// The entry needs both rights and tags. "Plain" fails for its missing tags although it can be
// changed, and "My address book" has no tags either.
TEST_F(AbCardTagTest, OfferedInWritableBooksWithTags) {
    signIn();
    const struct {
        const char *book, *id;
        bool offered;
    } cases[] = {
        {"Writable", "202", true},
        {"Plain", "301", false},     // writable, but no tags
        {"Read only", "100", false}, // read-only
        {"My address book", "100", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.book);
        use(c.book);
        EXPECT_EQ(menuOf(*ab().find(QString::fromLatin1(c.id))).contains("Edit Tag"), c.offered);
    }
}

TEST_F(AbCardTagTest, TheChosenTagsReachTheServer) {
    signIn();
    shownDialogs();
    use("Writable");
    runEntry("201", "Edit Tag");
    ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") != nullptr; }));
    // Preselected: the peer's tags in the book.
    EXPECT_EQ(selectedChips(), QStringList{"Work"});
    // Home is added to the preselected Work, so the expected result is Work, Home, in that order.
    // A change that sent just the new tag would lose Work.
    QTest::mouseClick(chip("Home"), Qt::LeftButton);
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return toasts().contains("Successful"); }, 8000));
    EXPECT_FALSE(toasts().contains("Failed"));
    EXPECT_EQ(serverTags("s-write", "201"), (QStringList{"Work", "Home"}));
    ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") == nullptr; }));
    // The book was read again: the card's own record has the new tags.
    EXPECT_TRUE(runUntil([&] { return ab().getPeerTags("201") == nlohmann::ordered_json({"Work", "Home"}); }, 8000));
    // So has the list the cards are drawn from.
    EXPECT_TRUE(runUntil(
        [&] {
            // Looks through the list on each try, because it may be filled anew after the book has
            // been read again.
            for (const PeerRef &p : ab().peersModel.peers())
                if (p->id == "201") return p->tags == nlohmann::ordered_json({"Work", "Home"});
            return false;
        },
        8000));
}

TEST_F(AbCardTagTest, ARefusedChangeShowsTheFailure) {
    signIn();
    shownDialogs();
    use("Writable");
    // "server gone" has to be the last case, since the server is stopped and not started again.
    const struct {
        const char *what;
        bool stopServer;
        QStringList toasts;
    } cases[] = {
        // What the server answers for a book the user may only read.
        {"refused", false, {"No permission", "Failed"}},
        {"server gone", true, {"Failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the "Failed" toast of the first round, which would otherwise end the wait of the
        // second at once.
        for (QWidget *t : app->window().findChildren<QWidget *>(QStringLiteral("toast")))
            t->setProperty("dismissed", true);
        runEntry("202", "Edit Tag");
        ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") != nullptr; }));
        QTest::mouseClick(chip("Lab"), Qt::LeftButton);
        // The failure is set up once the dialog is open, so that it hits the storing of the tags
        // and not the building of the menu or the dialog.
        if (c.stopServer) server->stop();
        else server->script("PUT", "/api/ab/peer/update/s-write", reply(403, R"({"error": "No permission"})"));
        QTest::keyClick(keyTarget(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return toasts().contains("Failed"); }, 8000));
        ASSERT_TRUE(runUntil([&] { return shown<QWidget>("abTagChips") == nullptr; }, 8000));
        for (const QString &t : c.toasts) EXPECT_TRUE(toasts().contains(t)) << t.toStdString();
        EXPECT_FALSE(toasts().contains("Successful"));
        // A running server can still be asked what it holds: 202 must have no tags after the
        // refusal. A stopped one could not answer.
        if (!c.stopServer) {
            server->clearScripts();
            EXPECT_TRUE(serverTags("s-write", "202").isEmpty());
        }
    }
}

TEST_F(AbCardTest, ConnectSendsTheBooksPasswords) {
    signIn();
    // The peer's own password goes before the book's: 201 sends "own-pw", while 202 has none and
    // falls back to "team-pw". The personal peer has a hash, yet no password is sent for it.
    const struct {
        const char *book, *id;
        std::optional<QString> password;
        std::optional<bool> shared;
    } cases[] = {
        {"My address book", "100", std::nullopt, std::nullopt},
        {"Writable", "201", QStringLiteral("own-pw"), true},
        {"Writable", "202", QStringLiteral("team-pw"), true},
        {"Plain", "301", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.book) + " " + c.id);
        use(c.book);
        const PeerRef p = ab().find(QString::fromLatin1(c.id));
        ASSERT_TRUE(p);
        // A new router for each case, so that the first record belongs to this connection.
        RecordingRouter router;
        // Cleared so that the alias count below covers this connection alone.
        velmora_sim_clear_operation_log();
        awaitDone(connectInPeerTab(*app, router, *p, PeerTabIndex::ab), 5000);
        ASSERT_TRUE(runUntil([&] { return !router.opened.empty(); }));
        EXPECT_EQ(router.opened[0].kind, "remote");
        EXPECT_EQ(router.opened[0].password, c.password);
        // An unset flag counts the same as false here, while the password above must match
        // exactly, unset included.
        EXPECT_EQ(router.opened[0].shared.value_or(false), c.shared.value_or(false));
        // The book's alias reaches the core when the core has none.
        if (!p->alias.isEmpty()) {
            // Applies to 100 and 301, which have the aliases "Desk" and "Shop" in their books; the
            // other two cases skip it.
            EXPECT_EQ(loggedCalls("main_set_peer_alias").size(), 1u);
        }
    }
    // Outside the address book no password goes along.
    RecordingRouter router;
    // The loop ended on "Plain", so 301 is still found in the current book. The same peer is now
    // connected as from the Recent list, and as a file transfer.
    awaitDone(connectInPeerTab(*app, router, *ab().find("301"), PeerTabIndex::recent, ConnType::fileTransfer), 5000);
    ASSERT_TRUE(runUntil([&] { return !router.opened.empty(); }));
    EXPECT_EQ(router.opened[0].kind, "file");
    EXPECT_EQ(router.opened[0].password, std::nullopt);
}

} // namespace
} // namespace velmora::testing
