// The address-book model against the demo account server: the book list
// (personal, shared, legacy), paged book reads, the current book, every
// edit with its answer rules and toasts, the 401 rules and the queries.
#include "account_fixture.h"

#include "common/ui_services.h"
#include "models/ab_requests.h"
#include "support/log_capture.h"
#include "utils/http_service.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include <thread>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::json;

namespace {

// Colours are written as 0xAARRGGBB. The JSON of the books holds the same values in decimal:
// 4294198070 is 0xFFF44336, which is kRed, and 4283215696 is 0xFF4CAF50, which is kGreen.
constexpr QRgb kRed = 0xFFF44336, kGreen = 0xFF4CAF50, kOrange = 0xFFFF9800, kYellow = 0xFFFFEB3B;

// The tests lean on details of this data. Id 100 is in both the personal and the Writable book
// under different aliases, the two personal peers leave room for one more under the limit of 3,
// and Full starts empty. Edits are refused under rule 1, while the books with rules 2 and 3 count
// as writable.
json demoBooks() {
    return json::parse(R"({
      "personal": {
        "guid": "p-ann",
        "peers": [
          {"id": "100", "alias": "Desk", "tags": ["Office"], "note": "front door", "hash": "old"},
          {"id": "101", "hostname": "same", "tags": [], "same_server": true}
        ],
        "tags": [{"name": "Office", "color": 4294198070}, {"name": "Lab", "color": 4283215696}]
      },
      "shared": [
        {"guid": "s-read", "name": "Read only", "owner": "boss", "rule": 1, "note": "for all",
         "peers": [{"id": "200", "alias": "Kiosk"}], "tags": []},
        {"guid": "s-write", "name": "Writable", "owner": "boss", "rule": 2, "info": {"password": "team-pw"},
         "peers": [{"id": "100", "alias": "Shared desk"}, {"id": "201"}], "tags": []},
        {"guid": "s-full", "name": "Full", "owner": "ann01", "rule": 3, "peers": [], "tags": []}
      ]
    })");
}

// Signs in as the first demo account and drives the model against its books. A test usually calls
// signIn, scripts replies or makes edits through ab(), waits for them to end, and then compares
// the model's state with what sent() finds on the server. Replies are scripted after signIn unless
// the pull of the sign-in itself is meant to meet them.
class AbModelTest : public AccountFixture {
protected:
    // accounts[0] is ann01, the account that storeSignIn uses by default, so the books have to
    // hang on that entry. The limit of 3 comes back to the model as maxPeersPerBook.
    json serverData() override {
        json d = demoAccounts();
        d["accounts"][0]["books"] = books();
        d["max_peer_one_ab"] = 3;
        return d;
    }
    // A derived fixture overrides this to serve other books under the same account and limit, as
    // AbBigBookTest does.
    virtual json books() { return demoBooks(); }

    AbModel &ab() { return app->windowStores().abModel; }
    UiServices services() { return globalDialogManager(*app).services(); }
    QString tr(const char *key) { return services().tr(QString::fromUtf8(key)); }
    // Builds the text that a failed pull shows. The error may go on after the known part, so the
    // result is compared as a prefix.
    QString pullFailed(const QString &error) { return tr("pull_ab_failed_tip") + QStringLiteral(": ") + error; }

    // Every pull of the model and its books has ended.
    void settle() {
        // Both the model's flag and the books are looked at on each turn, since a book may still
        // be reading when the list pull is over. A failed assertion here returns from settle
        // alone, not from the test that called it.
        ASSERT_TRUE(runUntil([&] {
            if (ab().pullRunning) return false;
            for (const auto &b : ab().books())
                if (b->pullBusy()) return false;
            return true;
        }));
    }
    // Signs in as the app does at start: the refresh of the user pulls the books.
    void signIn() {
        // SetUp leaves the token empty, so the sign-in has to be stored before the refresh can
        // succeed.
        storeSignIn();
        ASSERT_FALSE(await(user().refreshCurrentUser(), 8000).error);
        ASSERT_TRUE(user().isLogin());
        // Waits for the pulls as well as the refresh, so that a test starts with loaded books and
        // no late request disturbs its counts.
        settle();
    }
    // By default the list and the current book are both read again. The paging tests pass
    // ForcePullAb::current, because they are about the peers of one book.
    void pullAgain(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
        awaitDone(ab().pullAb(force), 8000);
        settle();
    }
    static QStringList idsOf(const PeerList &peers) {
        QStringList out;
        for (const auto &p : peers) out << p->id;
        return out;
    }
    // Gives the texts of the toasts not yet marked as dismissed. The list is also empty when there
    // is no window, so a test that expects no toast calls shownDialogs first to give the check a
    // meaning.
    QStringList toasts() {
        QStringList out;
        if (!app->hasWindow()) return out;
        for (QWidget *t : app->window().findChildren<QWidget *>(QStringLiteral("toast")))
            if (!t->property("dismissed").toBool()) out << t->property("text").toString();
        return out;
    }
    // Marks the toasts instead of deleting them. toasts() then skips them, so a case in a loop
    // does not see the toast of the case before.
    void clearToasts() {
        if (!app->hasWindow()) return;
        for (QWidget *t : app->window().findChildren<QWidget *>(QStringLiteral("toast")))
            t->setProperty("dismissed", true);
    }
    // requestsTo selects by path alone, so the method is checked here. The results are copies in
    // the order of the record, and later requests do not change them.
    std::vector<servers::RecordedRequest> sent(const std::string &method, const std::string &path) {
        std::vector<servers::RecordedRequest> out;
        for (const auto &r : server->requestsTo(path))
            if (r.method == method) out.push_back(r);
        return out;
    }
};

TEST_F(AbModelTest, SigningInPullsTheListAndTheCurrentBook) {
    signIn();
    // The personal book comes first, then the shared ones in the order the server lists them.
    EXPECT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Read only", "Writable", "Full"}));
    EXPECT_EQ(ab().currentBookName(), "My address book");
    EXPECT_EQ(ab().personalGuid, "p-ann");
    EXPECT_EQ(ab().maxPeersPerBook, 3);
    EXPECT_FALSE(ab().legacyServer());
    EXPECT_TRUE(ab().listLoaded);
    EXPECT_TRUE(ab().pulledOnce);
    EXPECT_FALSE(ab().pullRunning);
    EXPECT_TRUE(ab().current().initialized);
    EXPECT_EQ(idsOf(ab().currentAbPeers()), (QStringList{"100", "101"}));
    EXPECT_EQ(ab().currentAbTags(), (QStringList{"Office", "Lab"}));
    EXPECT_EQ(ab().current().tagColors().value("Office"), kRed);
    EXPECT_TRUE(ab().abPullError().isEmpty());
    // The address-book list shows the current book.
    EXPECT_EQ(idsOf(ab().peersModel.peers()), (QStringList{"100", "101"}));
    // Every request carries the account's token; the list requests have no body.
    const auto personal = sent("POST", "/api/ab/personal");
    // This is an ASSERT because front() below needs an element. The count also shows that one
    // sign-in asks for the personal book once.
    ASSERT_EQ(personal.size(), 1u);
    EXPECT_EQ(personal.front().header("authorization"), "Bearer " + local("access_token").toStdString());
    EXPECT_EQ(personal.front().header("content-length"), "0");
    // Only the current book was read.
    EXPECT_TRUE(sent("POST", "/api/ab/tags/s-write").empty());
    ASSERT_EQ(sent("POST", "/api/ab/tags/p-ann").size(), 1u);
}

TEST_F(AbModelTest, SelectingABookReadsItOnceAndTheListFollows) {
    signIn();
    // The spy is made after the sign-in, so it counts just the signals that the switch of books
    // causes.
    QSignalSpy listed(&ab().peersModel, &Peers::changed);
    awaitDone(ab().setCurrentName(QStringLiteral("Writable")), 8000);
    EXPECT_EQ(ab().currentBookName(), "Writable");
    EXPECT_EQ(idsOf(ab().peersModel.peers()), (QStringList{"100", "201"}));
    EXPECT_GE(listed.count(), 1);
    // The second selection is measured against this count: a book that has been read is shown
    // again without another request.
    const size_t reads = sent("POST", "/api/ab/tags/s-write").size();
    awaitDone(ab().setCurrentName(QStringLiteral("Writable")), 8000);
    EXPECT_EQ(sent("POST", "/api/ab/tags/s-write").size(), reads);
    // An unknown name falls back to the personal book.
    awaitDone(ab().setCurrentName(QStringLiteral("Nope")), 8000);
    EXPECT_EQ(ab().currentBookName(), "My address book");
}

TEST_F(AbModelTest, TheRememberedBookIsCurrentAfterTheFirstListPull) {
    // A remembered name that is not in the list and an empty one both lead to the personal book.
    const struct {
        const char *remembered;
        const char *current;
    } cases[] = {{"Writable", "Writable"}, {"Nope", "My address book"}, {"", "My address book"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remembered);
        awaitDone(core().setLocalUiOption(QStringLiteral("current-ab-name"), QString::fromUtf8(c.remembered)));
        // Drops the books, so that the sign-in below makes a first list pull again. The remembered
        // name is stored before that, because that pull is where it takes effect.
        awaitDone(ab().reset());
        signIn();
        EXPECT_EQ(ab().currentBookName(), QString::fromUtf8(c.current));
        EXPECT_TRUE(ab().current().initialized);
    }
}

TEST_F(AbModelTest, ALegacyServerHasOnlyTheLegacyBookUntilItAnswersAgain) {
    // The script serves one request and is then used up, so the second pull below meets the demo
    // server's own answer.
    server->script("POST", "/api/ab/personal", reply(404, R"({"error": "Not found"})", 1));
    signIn();
    EXPECT_TRUE(ab().legacyServer());
    EXPECT_FALSE(ab().personalGuid.has_value());
    EXPECT_EQ(ab().addressBookNames(), QStringList{"Legacy address book"});
    EXPECT_EQ(ab().currentBookName(), "Legacy address book");
    EXPECT_TRUE(ab().abPullError().isEmpty());
    // The 404 on the personal request settles the matter, and the settings are not asked for.
    EXPECT_TRUE(sent("POST", "/api/ab/settings").empty());
    EXPECT_EQ(ab().addressBooksCanWrite(), QStringList{"Legacy address book"});

    // The legacy state does not stick: a forced pull asks for the personal book again and brings
    // back the full list.
    pullAgain();
    EXPECT_FALSE(ab().legacyServer());
    EXPECT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Read only", "Writable", "Full"}));
    EXPECT_EQ(ab().currentBookName(), "My address book");
}

TEST_F(AbModelTest, AServerWithoutSharedBooksIsNoError) {
    // The two requests can be missing independently. Without settings the shared books still come
    // but no limit does. Without profiles the limit is read and the personal book stands alone.
    const struct {
        const char *name;
        bool settings404, profiles404;
        QStringList books;
    } cases[] = {
        {"settings", true, false, {"My address book", "Read only", "Writable", "Full"}},
        {"profiles", false, true, {"My address book"}},
        {"both", true, true, {"My address book"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 404 replies repeat without end, so those of the case before have to go first.
        server->clearScripts();
        if (c.settings404) server->script("POST", "/api/ab/settings", reply(404, ""));
        if (c.profiles404) server->script("POST", "/api/ab/shared/profiles", reply(404, ""));
        awaitDone(ab().reset());
        // A case before may have left 3 here. Starting from 0 shows whether the pull wrote a
        // limit: it stays 0 when settings answers 404 and becomes 3 otherwise.
        ab().maxPeersPerBook = 0;
        signIn();
        EXPECT_EQ(ab().addressBookNames(), c.books);
        EXPECT_TRUE(ab().abPullError().isEmpty()) << ab().abPullError().toStdString();
        EXPECT_EQ(ab().maxPeersPerBook, c.settings404 ? 0 : 3);
        EXPECT_TRUE(ab().current().initialized);
    }
}

TEST_F(AbModelTest, ARepeatedIdOnALaterPageReplacesTheEarlierEntryInPlace) {
    signIn();
    // A total of 150 at 100 per page makes two pages, and the two scripts answer one each, in
    // order. Page one gives a and b. Page two adds c and sends b again, which overwrites the entry
    // at index 1, so the list ends as a, b, c and b has the alias B2.
    server->script("POST", "/api/ab/peers",
                   reply(200, R"({"total": 150, "data": [{"id": "a"}, {"id": "b", "alias": "B"}]})", 1));
    server->script("POST", "/api/ab/peers",
                   reply(200, R"({"total": 150, "data": [{"id": "c"}, {"id": "b", "alias": "B2"}]})", 1));
    pullAgain(ForcePullAb::current);
    EXPECT_EQ(idsOf(ab().currentAbPeers()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(ab().currentAbPeers()[1]->alias, "B2");
    EXPECT_TRUE(ab().current().initialized);
}

TEST_F(AbModelTest, PagingEndsAtTheTotalWithoutOneOrWhenAPageBringsNothingNew) {
    signIn();
    // Without a total the read ends after one request and its item is not taken. With 100000 the
    // first page brings x and the second brings x again, so nothing is new and the read ends at
    // two requests. An empty first page ends it at one. All three count as a finished read, so the
    // book is initialized.
    const struct {
        const char *name;
        std::string answer;
        size_t requests;
        QStringList ids;
    } cases[] = {
        {"no total", R"({"data": [{"id": "x"}]})", 1, {}},
        {"a total the pages never reach", R"({"total": 100000, "data": [{"id": "x"}]})", 2, {"x"}},
        {"a total with empty pages", R"({"total": 100000, "data": []})", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearScripts();
        server->script("POST", "/api/ab/peers", reply(200, c.answer));
        // Forgets the reads of the sign-in and of the case before, so that the count below belongs
        // to this pull.
        server->clearRequests();
        pullAgain(ForcePullAb::current);
        EXPECT_EQ(server->requestsTo("/api/ab/peers").size(), c.requests);
        EXPECT_EQ(idsOf(ab().currentAbPeers()), c.ids);
        EXPECT_TRUE(ab().current().initialized);
    }
}

TEST_F(AbModelTest, PagingStopsAfterAThousandPages) {
    // A server whose every page brings new ids under a total it never reaches.
    httplib::Server endless;
    // The id is made from the page number, such as p7 for page 7. No page repeats an earlier one,
    // so the rule that ends the read when nothing is new cannot apply. The nested braces make data
    // an array holding one object.
    endless.Post("/api/ab/peers", [](const httplib::Request &req, httplib::Response &res) {
        const std::string page = req.get_param_value("current");
        res.set_content(json{{"total", 1000000000}, {"data", {{{"id", "p" + page}}}}}.dump(), "application/json");
    });
    // Binding on this thread gives the port before the thread starts and before the address is
    // built from it.
    const int port = endless.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { endless.listen_after_bind(); });
    // A thousand answers through the core: polled without a pause.
    app->accountHttp().setPollIntervalMs(0);
    // The callback below holds this by reference, so it has to outlive the reading.
    KeyedRecords<QString> ids;
    auto reading = readPages(
        app->accountHttp(), HttpMethod::post, QStringLiteral("http://127.0.0.1:%1/api/ab/peers").arg(port),
        abHeaders(core(), true), {},
        [&](const json &item) { return ids.put(QString::fromStdString(item["id"].get<std::string>()), {}); }, false);
    const auto outcome = await(std::move(reading), 60000);
    // Stop and join come before the assertions. A failed ASSERT returns from the test, and
    // destroying a std::thread that is still joinable terminates the process.
    endless.stop();
    serving.join();
    // A timeout and an error are both ruled out before the value is dereferenced below.
    ASSERT_TRUE(outcome.finished);
    ASSERT_FALSE(errorIs<std::exception>(outcome.error, [](const std::exception &e) { ADD_FAILURE() << e.what(); }));
    // Reaching the page cap counts as a complete read, not as an error.
    EXPECT_TRUE(outcome.value->complete);
    // Each page brings one new id, so the number of items is the number of pages read.
    EXPECT_EQ(ids.items().size(), kAbMaxPages);
}

TEST_F(AbModelTest, BadAnswersShowTheirErrorAndRestoreTheFlags) {
    signIn();
    // Errors of list requests and errors of the current book are kept apart, and listError says
    // where to look. A type error goes on with the details from the JSON library, so just its
    // start is given. An empty 500 keeps the comma here, whereas the toast of an edit shows the
    // bare status.
    const struct {
        const char *name;
        const char *path;
        servers::ScriptedReply answer;
        bool listError; // else the current book's error
        QString error;  // the start of the shown error, after the tip
    } cases[] = {
        {"a total that is no integer", "/api/ab/shared/profiles", reply(200, R"({"total": "3", "data": []})"), true,
         "type error"},
        {"a profile whose note is no text", "/api/ab/shared/profiles",
         reply(200, R"({"total": 1, "data": [{"guid": "g", "name": "N", "note": 5}]})"), true, "type error"},
        {"a tag without an integer colour", "/api/ab/tags/p-ann",
         reply(200, R"([{"name": "Kept", "color": 1}, {"name": "Bad", "color": "red"}])"), false, "type error"},
        {"a peer with a wrongly typed field", "/api/ab/peers",
         reply(200, R"({"total": 1, "data": [{"id": "1", "alias": 5}]})"), false, "type error"},
        {"a book read answered 500 with an empty body", "/api/ab/peers", reply(500, ""), false, "HTTP 500, "},
        {"a book read answered 200 with no JSON", "/api/ab/peers", reply(200, "no json here"), false, "no json here"},
        {"a book read with an error member", "/api/ab/peers", reply(200, R"({"error": "Busy"})"), false, "Busy"},
        {"a list read answered 502", "/api/ab/personal", reply(502, "{}"), true, "HTTP 502"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearScripts();
        server->script("POST", c.path, c.answer);
        // Pulls the list and the current book together, so one loop serves both kinds of case.
        pullAgain();
        const QString shown = c.listError ? ab().listPullError() : ab().current().pullError();
        EXPECT_TRUE(shown.startsWith(pullFailed(c.error))) << shown.toStdString();
        // The combined error gives whichever of the two is set.
        EXPECT_EQ(ab().abPullError(), shown);
        EXPECT_FALSE(ab().pullRunning);
        EXPECT_FALSE(ab().currentAbLoading());
        // A bad answer leaves the account signed in, unlike the 401 of the next test.
        EXPECT_TRUE(user().isLogin());
        // Tags are taken one at a time, so Kept was stored before the colour of Bad failed. The
        // partial result stays visible, but the book does not count as initialized.
        if (std::string(c.path) == "/api/ab/tags/p-ann") {
            EXPECT_EQ(ab().currentAbTags(), QStringList{"Kept"});
            EXPECT_FALSE(ab().current().initialized);
        }
        // Cleared so that the next case cannot pass on the error of this one.
        ab().clearPullErrors();
        EXPECT_TRUE(ab().abPullError().isEmpty());
    }
}

TEST_F(AbModelTest, A401SignsOutOnListRequestsAlwaysAndOnBookReadsWhileAnErrorShows) {
    // quiet is handed to the book's pull, and errorShownBefore puts an error on the book first. A
    // quiet read on its own swallows the 401 and shows nothing. With an error already showing, it
    // signs out just as a read that is not quiet does.
    const struct {
        const char *name;
        const char *path;
        bool quiet;
        bool errorShownBefore;
        bool signedOut;
    } cases[] = {
        {"list request", "/api/ab/personal", false, false, true},
        {"shared profiles", "/api/ab/shared/profiles", false, false, true},
        {"book read", "/api/ab/peers", false, false, true},
        {"quiet book read", "/api/ab/peers", true, false, false},
        {"quiet book read while an error shows", "/api/ab/peers", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 401 of the case before repeats without end, so it has to go before the new sign-in.
        // That case may also have signed out, hence the reset and the fresh start.
        server->clearScripts();
        awaitDone(ab().reset());
        signIn();
        auto book = ab().book(QStringLiteral("My address book"));
        ASSERT_TRUE(book);
        if (c.errorShownBefore) book->pullError.set(QStringLiteral("an earlier error"));
        // Scripted after the sign-in, so that the pull below is the first to meet it.
        server->script("POST", c.path, reply(401, R"({"error": "Invalid token"})"));
        // Book reads go straight to the book, because pullAgain has no way to ask for a quiet one.
        if (std::string(c.path) == "/api/ab/peers") awaitDone(book->pullAb(c.quiet), 8000);
        else pullAgain();
        if (c.signedOut) {
            // The sign-out and the emptying of the books may finish later than the pull, so both
            // are waited for.
            EXPECT_TRUE(runUntil([&] { return !user().isLogin(); }));
            EXPECT_TRUE(runUntil([&] { return ab().books().empty(); }));
            EXPECT_TRUE(local("access_token").isEmpty());
        } else {
            // That nothing happens cannot be waited for. Spinning for a short while gives a wrong
            // sign-out the chance to show before the checks.
            spin(20);
            EXPECT_TRUE(user().isLogin());
            EXPECT_TRUE(book->pullError().isEmpty());
        }
    }
}

TEST_F(AbModelTest, EditAnswersAreReadByTheirRules) {
    signIn();
    shownDialogs();
    // Success is a 200 with an empty body; a body on a 200 makes the edit fail and is shown as the
    // toast. Text in the error member is shown alone, without the status. A null error member is
    // no message, so the whole body is shown instead. The 500 cases show the status, followed by a
    // comma and the body if there is one.
    const struct {
        const char *name;
        servers::ScriptedReply answer;
        bool ok;
        const char *toast;
    } cases[] = {
        {"500 with an empty body", reply(500, ""), false, "HTTP 500"},
        {"500 with a body", reply(500, "oops"), false, "HTTP 500, oops"},
        {"400 with an error member", reply(400, R"({"error": "Alias too long"})"), false, "Alias too long"},
        {"200 with an empty body", reply(200, ""), true, nullptr},
        {"200 with a body", reply(200, "done"), false, "done"},
        {"200 with a null error member", reply(200, R"({"error": null})"), false, R"({"error": null})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearScripts();
        server->script("PUT", "/api/ab/peer/update/p-ann", c.answer);
        clearToasts();
        const bool ok = awaitValue(ab().changeAlias(QStringLiteral("100"), QStringLiteral("Front")), 8000);
        EXPECT_EQ(ok, c.ok);
        if (c.toast) {
            // The whole list is compared, so a second toast would fail the case too.
            EXPECT_EQ(toasts(), QStringList{QString::fromUtf8(c.toast)});
        } else EXPECT_TRUE(toasts().isEmpty());
    }
}

TEST_F(AbModelTest, EditsReachTheServerAndTheBookIsReadAgain) {
    signIn();
    shownDialogs();
    // Looks the peer up afresh at each call, because the book is read again after an edit and a
    // kept entry could be out of date.
    auto current = [&] { return ab().current().find(QStringLiteral("100")); };
    EXPECT_TRUE(awaitValue(ab().changeAlias(QStringLiteral("100"), QStringLiteral("Front")), 8000));
    EXPECT_EQ(current()->alias, "Front");
    EXPECT_TRUE(awaitValue(ab().changeNote(QStringLiteral("100"), QStringLiteral("by the window")), 8000));
    EXPECT_EQ(ab().getPeerNote(QStringLiteral("100")), "by the window");
    // Untagged is left out: two names go in and one request goes out, for Home.
    EXPECT_TRUE(awaitValue(ab().addTags({QStringLiteral("Untagged"), QStringLiteral("Home")}), 8000));
    EXPECT_EQ(ab().currentAbTags(), (QStringList{"Office", "Lab", "Home"}));
    const auto added = sent("POST", "/api/ab/tag/add/p-ann");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(json::parse(added.front().body)["name"], "Home");
    // This goes out as one request per peer, which makes up two of the four updates counted below.
    EXPECT_TRUE(awaitValue(
        ab().changeTagForPeers({QStringLiteral("100"), QStringLiteral("101")}, {QStringLiteral("Home")}), 8000));
    EXPECT_EQ(ab().getPeerTags(QStringLiteral("101")), json::array({"Home"}));
    EXPECT_EQ(sent("PUT", "/api/ab/peer/update/p-ann").size(), 4u); // alias, note, two tag changes

    // The selection is set before the rename to show that it follows: Home, Lab becomes House,
    // Lab, with the place kept.
    ab().current().selectedTags.set({QStringLiteral("Home"), QStringLiteral("Lab")});
    EXPECT_TRUE(awaitValue(ab().renameTag(QStringLiteral("Home"), QStringLiteral("House")), 8000));
    EXPECT_EQ(ab().currentAbTags(), (QStringList{"Office", "Lab", "House"}));
    EXPECT_EQ(ab().selectedTags(), (QStringList{"House", "Lab"}));
    EXPECT_TRUE(awaitValue(ab().setTagColor(QStringLiteral("House"), kGreen), 8000));
    EXPECT_EQ(ab().getCurrentAbTagColor(QStringLiteral("House")), kGreen);
    EXPECT_TRUE(awaitValue(ab().deleteTag(QStringLiteral("Lab")), 8000));
    EXPECT_EQ(ab().currentAbTags(), (QStringList{"Office", "House"}));

    int callbacks = 0;
    // One delete is expected to call the listener once. The listener holds a local variable by
    // reference, so it is removed again before the test ends.
    ab().addPeerUpdateListener(QStringLiteral("AllPeersLoader"), [&] { ++callbacks; });
    EXPECT_TRUE(awaitValue(ab().deletePeers({QStringLiteral("101")}), 8000));
    EXPECT_EQ(idsOf(ab().currentAbPeers()), QStringList{"100"});
    EXPECT_EQ(idsOf(ab().peersModel.peers()), QStringList{"100"});
    EXPECT_EQ(callbacks, 1);
    ab().removePeerUpdateListener(QStringLiteral("AllPeersLoader"));
    // The ids to delete travel in the body as an array, while the path names just the book.
    EXPECT_EQ(json::parse(sent("DELETE", "/api/ab/peer/p-ann").front().body), json::array({"101"}));
    // A toast here would mean that one of the edits above reported an error, and its text is
    // printed with the failure.
    EXPECT_TRUE(toasts().isEmpty()) << toasts().join(QLatin1Char('|')).toStdString();
}

TEST_F(AbModelTest, AReadOnlySharedBookRefusesEditsWithItsError) {
    signIn();
    shownDialogs();
    awaitDone(ab().setCurrentName(QStringLiteral("Read only")), 8000);
    // The book is under rule 1. The edit returns false with a single toast, and the alias in the
    // loaded book stays as it was.
    EXPECT_FALSE(awaitValue(ab().changeAlias(QStringLiteral("200"), QStringLiteral("X")), 8000));
    EXPECT_EQ(toasts(), QStringList{"No permission"});
    EXPECT_EQ(ab().find(QStringLiteral("200"))->alias, "Kiosk");
    EXPECT_EQ(ab().addressBooksCanWrite(), (QStringList{"My address book", "Writable", "Full"}));
}

TEST_F(AbModelTest, AddingPeersSkipsKnownIdsAndStopsAtTheLimit) {
    signIn();
    // The return value is an error text, and nullopt stands for success. A single known id is
    // reported as an error, whereas a known id within a batch is skipped without one, as the next
    // step shows.
    EXPECT_EQ(awaitValue(ab().addIdToCurrent(QStringLiteral("100"), {}, {}, {}, {}), 8000),
              QStringLiteral("100 already exists in address book My address book"));
    EXPECT_TRUE(sent("POST", "/api/ab/peer/add/p-ann").empty());

    // Id 100 is already in the book, so the batch of two comes down to one request, for 300.
    const QList<OrderedJson> maps = {OrderedJson{{"id", "100"}},
                                     OrderedJson{{"id", "300"}, {"password", "pw"}, {"tags", {"Office", "Gone"}}}};
    EXPECT_EQ(awaitValue(ab().addPeersTo(maps, QStringLiteral("My address book")), 8000), std::nullopt);
    const auto added = sent("POST", "/api/ab/peer/add/p-ann");
    ASSERT_EQ(added.size(), 1u);
    // The personal book keeps no password; tags the book lacks are cut.
    EXPECT_EQ(json::parse(added.front().body), json::parse(R"({"id": "300", "tags": ["Office"]})"));
    EXPECT_EQ(idsOf(ab().currentAbPeers()), (QStringList{"100", "101", "300"}));
    // The two peers of the demo data and the new one make 3, which is the limit set in serverData.
    EXPECT_TRUE(ab().current().isFull());
    shownDialogs();
    // This query has a side effect, the toast, so the window has to be shown before it is called.
    EXPECT_TRUE(ab().isCurrentAbFull());
    EXPECT_EQ(toasts(), QStringList{tr("exceed_max_devices")});

    EXPECT_EQ(awaitValue(ab().addIdToCurrent(QStringLiteral("301"), QStringLiteral("Spare"), {}, {}, {}), 8000),
              tr("exceed_max_devices"));
    // Still the one request from before: the limit is checked before anything is sent.
    EXPECT_EQ(sent("POST", "/api/ab/peer/add/p-ann").size(), 1u);
    EXPECT_EQ(awaitValue(ab().addPeersTo(maps, QStringLiteral("Nope")), 8000),
              QStringLiteral("no such addressbook: Nope"));

    // A shared book keeps the password and never the hash.
    const QList<OrderedJson> shared = {OrderedJson{{"id", "400"}, {"password", "pw"}, {"hash", "h"}}};
    // Full was never selected in this test. Adding to it by name works all the same and leaves the
    // new id in its loaded records, where idExistIn finds it.
    EXPECT_EQ(awaitValue(ab().addPeersTo(shared, QStringLiteral("Full")), 8000), std::nullopt);
    EXPECT_EQ(json::parse(sent("POST", "/api/ab/peer/add/s-full").front().body),
              json::parse(R"({"id": "400", "password": "pw"})"));
    EXPECT_EQ(ab().idExistIn(QStringLiteral("400")), QStringList{"Full"});
}

TEST_F(AbModelTest, RenamingToAnExistingTagSendsNothing) {
    signIn();
    shownDialogs();
    // The demo data already has a tag Lab, so the rename is refused from the loaded tags without
    // asking the server.
    EXPECT_FALSE(awaitValue(ab().renameTag(QStringLiteral("Office"), QStringLiteral("Lab")), 8000));
    EXPECT_EQ(toasts(), QStringList{"Tag Lab already exists"});
    EXPECT_TRUE(sent("PUT", "/api/ab/tag/rename/p-ann").empty());
}

TEST_F(AbModelTest, PasswordEditsGoToTheRightBooks) {
    signIn();
    // The personal book takes hashes of peers it holds; others need no request.
    EXPECT_TRUE(awaitValue(ab().changePersonalHashPassword(QStringLiteral("100"), QStringLiteral("new")), 8000));
    EXPECT_EQ(ab().book(QStringLiteral("My address book"))->find(QStringLiteral("100"))->hash, "new");
    // An id that the book does not hold counts as success with nothing to do, so the count below
    // stays at the one request for 100.
    EXPECT_TRUE(awaitValue(ab().changePersonalHashPassword(QStringLiteral("999"), QStringLiteral("x")), 8000));
    EXPECT_EQ(sent("PUT", "/api/ab/peer/update/p-ann").size(), 1u);
    // Both an unknown name and the personal book give false, as this edit is for shared books.
    EXPECT_FALSE(awaitValue(
        ab().changeSharedPassword(QStringLiteral("Nope"), QStringLiteral("100"), QStringLiteral("p")), 8000));
    EXPECT_FALSE(awaitValue(
        ab().changeSharedPassword(QStringLiteral("My address book"), QStringLiteral("100"), QStringLiteral("p")),
        8000));
    // The name picks the target, so Writable need not be the current book. The body holds the id
    // and the changed field and nothing else.
    EXPECT_TRUE(awaitValue(
        ab().changeSharedPassword(QStringLiteral("Writable"), QStringLiteral("201"), QStringLiteral("team")), 8000));
    EXPECT_EQ(json::parse(sent("PUT", "/api/ab/peer/update/s-write").front().body),
              json::parse(R"({"id": "201", "password": "team"})"));
}

TEST_F(AbModelTest, RecentSessionsUpdateTheBooksPeers) {
    signIn();
    // Selecting Writable loads its peers, which the sync needs to find those it should update.
    awaitDone(ab().setCurrentName(QStringLiteral("Writable")), 8000);
    auto recent = [](const char *id, const char *hostname, const char *hash) {
        auto p = std::make_shared<Peer>();
        p->id = QString::fromUtf8(id);
        p->hostname = QString::fromUtf8(hostname);
        p->username = QStringLiteral("ann");
        p->hash = QString::fromUtf8(hash);
        return p;
    };
    // Id 100 is in both books, 101 is in the personal one alone with same_server set, and 999 is
    // in neither. That makes two updates for the personal book and one for the shared book.
    const PeerList recents = {recent("100", "desk-pc", "h100"), recent("101", "other", "h101"),
                              recent("999", "stranger", "h999")};
    auto personal = ab().book(QStringLiteral("My address book"));
    auto shared = ab().book(QStringLiteral("Writable"));
    awaitDone(personal->syncFromRecent(recents), 8000);
    awaitDone(shared->syncFromRecent(recents), 8000);
    const auto toPersonal = sent("PUT", "/api/ab/peer/update/p-ann");
    ASSERT_EQ(toPersonal.size(), 2u);
    EXPECT_EQ(json::parse(toPersonal[0].body),
              json::parse(R"({"username": "ann", "hostname": "desk-pc", "hash": "h100", "id": "100"})"));
    // A peer on the same server takes only the hash.
    EXPECT_EQ(json::parse(toPersonal[1].body), json::parse(R"({"hash": "h101", "id": "101"})"));
    const auto toShared = sent("PUT", "/api/ab/peer/update/s-write");
    // The shared update leaves out the hash although the recent peer has one. Id 999 is not added,
    // because the sync updates peers that a book holds and creates none.
    ASSERT_EQ(toShared.size(), 1u);
    EXPECT_EQ(json::parse(toShared[0].body), json::parse(R"({"username": "ann", "hostname": "desk-pc", "id": "100"})"));
    EXPECT_EQ(shared->find(QStringLiteral("100"))->hostname, "desk-pc");
    EXPECT_FALSE(shared->find(QStringLiteral("999")));
}

TEST_F(AbModelTest, QueriesAnswerFromTheLoadedBooks) {
    signIn();
    EXPECT_TRUE(ab().idContainByCurrent(QStringLiteral("101")));
    EXPECT_FALSE(ab().idContainByCurrent(QStringLiteral("200")));
    EXPECT_EQ(ab().getPeerNote(QStringLiteral("100")), "front door");
    EXPECT_EQ(ab().getPeerNote(QStringLiteral("999")), "");
    EXPECT_EQ(ab().getPeerTags(QStringLiteral("100")), json::array({"Office"}));
    EXPECT_EQ(ab().getPeerTags(QStringLiteral("999")), json::array());
    // The personal book has no shared password, so there is no value. After the switch below, the
    // value comes from the info member of Writable.
    EXPECT_EQ(ab().getdefaultSharedPassword(), std::nullopt);
    awaitDone(ab().setCurrentName(QStringLiteral("Writable")), 8000);
    EXPECT_EQ(ab().getdefaultSharedPassword(), QStringLiteral("team-pw"));
    EXPECT_EQ(ab().idExistIn(QStringLiteral("100")), (QStringList{"My address book", "Writable"}));
    // The books not yet read add nothing; the copies are records of their own.
    auto all = ab().allPeers();
    QStringList ids;
    for (const auto &p : all) ids << p.id;
    // Peers come book by book in the order of the list and are not merged, so 100 appears twice,
    // once from each book.
    EXPECT_EQ(ids, (QStringList{"100", "101", "100", "201"}));
    all.front().tags.push_back("changed");
    EXPECT_EQ(ab().book(QStringLiteral("My address book"))->find(QStringLiteral("100"))->tags, json::array({"Office"}));
    // The name of the personal book goes through translation, whereas the name of a shared book is
    // shown as the server gave it.
    EXPECT_EQ(ab().translatedName(QStringLiteral("My address book")), tr("My address book"));
    EXPECT_EQ(ab().translatedName(QStringLiteral("Writable")), "Writable");
}

TEST_F(AbModelTest, SigningOutForgetsTheBooks) {
    signIn();
    ASSERT_FALSE(ab().books().empty());
    // Emptied here so that the one main_clear_ab call counted below belongs to the sign-out.
    velmora_sim_clear_operation_log();
    awaitDone(user().logOut(), 8000);
    EXPECT_TRUE(ab().books().empty());
    // With no books left the name is empty, and the fallback to the personal book does not apply.
    EXPECT_EQ(ab().currentBookName(), "");
    EXPECT_FALSE(ab().pulledOnce);
    EXPECT_FALSE(ab().listLoaded);
    EXPECT_TRUE(ab().peersModel.peers().isEmpty());
    EXPECT_EQ(loggedCalls("main_clear_ab").size(), 1u);
    // Signed out, nothing is pulled.
    server->clearRequests();
    awaitDone(ab().pullAb(ForcePullAb::listAndCurrent));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AbModelTest, ThePlaceholderBookStandsInWhileNoBookIsLoaded) {
    // Nobody signs in here, so current() has no loaded book to return and hands out a placeholder,
    // which callers can query like a real book.
    EXPECT_EQ(ab().current().name(), "dummpy");
    EXPECT_TRUE(ab().currentAbPeers().isEmpty());
    EXPECT_TRUE(ab().currentAbTags().isEmpty());
    EXPECT_TRUE(ab().abPullError().isEmpty());
    EXPECT_TRUE(ab().currentAbEmpty());
    EXPECT_FALSE(ab().isCurrentAbFull());
    // Edits on the placeholder fail and send nothing. addPeers returns an error text instead of a
    // bool, and here that text is the placeholder's name.
    EXPECT_FALSE(awaitValue(ab().changeAlias(QStringLiteral("1"), QStringLiteral("a"))));
    EXPECT_FALSE(awaitValue(ab().deleteTag(QStringLiteral("a"))));
    EXPECT_EQ(awaitValue(ab().current().addPeers({OrderedJson{{"id", "1"}}})), QStringLiteral("dummpy"));
    EXPECT_TRUE(ab().addressBookNames().isEmpty());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AbModelTest, TagColoursComeFromTheBookOrThePalette) {
    // Untagged has a fixed colour that beats a stored one, and a stored colour is used as it is.
    // With nothing stored, a palette name gives its own colour and another name gets one from a
    // hash. A hashed colour that another tag uses is passed over: ab gives kOrange, with orange
    // taken kRed, and with red taken too kGreen.
    const struct {
        const char *name;
        QMap<QString, QRgb> stored;
        const char *tag;
        QRgb colour;
    } cases[] = {
        {"untagged wins over a stored colour", {{"Untagged", kGreen}}, "Untagged", 0xFF0071FF},
        {"a stored colour", {{"Work", 0xFF123456}}, "Work", 0xFF123456},
        {"a palette name", {}, "Red", kRed},
        {"yellow", {}, "Yellow", kYellow},
        {"a hashed name", {}, "ab", kOrange},
        {"a hashed name whose colour is used", {{"x", kOrange}}, "ab", kRed},
        {"the first free colour", {{"x", kOrange}, {"y", kRed}}, "ab", kGreen},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a sign-in this is the placeholder book. The whole map is replaced, so no colour
        // from the case before is left to count as used.
        ab().current().tagColors.set(c.stored);
        EXPECT_EQ(ab().getCurrentAbTagColor(QString::fromUtf8(c.tag)), c.colour);
    }
}

TEST_F(AbModelTest, CuttingTagsKeepsOnlyTheBooksTagsInOrder) {
    ab().current().tags.set({QStringLiteral("a"), QStringLiteral("b")});
    // The peer's own order is kept, so b, x, a becomes b, a and not the book's a, b. A tags value
    // that is no array, or an array with an item that is no text, is removed together with its
    // key. A map without tags is left alone.
    const struct {
        json in, out;
    } cases[] = {
        {{{"id", "1"}, {"tags", {"b", "x", "a"}}}, {{"id", "1"}, {"tags", {"b", "a"}}}},
        {{{"id", "1"}, {"tags", "a"}}, {{"id", "1"}}},
        {{{"id", "1"}, {"tags", {"a", 5}}}, {{"id", "1"}}},
        {{{"id", "1"}}, {{"id", "1"}}},
    };
    for (const auto &c : cases) {
        OrderedJson map = c.in;
        ab().current().removeNonExistentTags(map);
        // Plain json compares objects without regard to the order of their members, so the check
        // is about content alone.
        EXPECT_EQ(json(map), c.out) << c.in.dump();
    }
}

TEST_F(AbModelTest, TheBookOptionsAreReadAndWrittenAsTheyAreStored) {
    setLocal("sync-ab-tags", "Y");
    setLocal("filter-ab-by-intersection", "");
    // A second set of stores is built after the options are written, so what its model reports
    // comes from the stored values and not from a setter.
    WindowStores later(*app);
    EXPECT_TRUE(later.abModel.tagSorting());
    EXPECT_FALSE(later.abModel.intersectTagFilter());
    // Off is stored as an empty text, not as a word for no.
    const struct {
        bool on;
        const char *stored;
    } cases[] = {{true, "Y"}, {false, ""}};
    for (const auto &c : cases) {
        // Lowered again so that each case has to raise it by itself, switching off included.
        ab().fullSyncPending = false;
        awaitDone(setShouldAsync(ab(), c.on));
        EXPECT_EQ(local("sync-ab-with-recent-sessions"), QString::fromUtf8(c.stored));
        EXPECT_EQ(shouldSyncAb(core()), c.on);
        EXPECT_TRUE(ab().fullSyncPending);
    }
}

// A personal book of 250 peers, read in three pages.
class AbBigBookTest : public AbModelTest {
protected:
    json books() override {
        json b = demoBooks();
        // The demo peers are dropped first, so the book holds just ids 1000 to 1249. The limit of
        // 3 from serverData still stands, yet the test below reads all 250, because the limit does
        // not cut a read short.
        b["personal"]["peers"] = json::array();
        for (int i = 0; i < 250; ++i) b["personal"]["peers"].push_back({{"id", std::to_string(1000 + i)}});
        return b;
    }
};

TEST_F(AbBigBookTest, ATotalOf250ReadsPagesOneToThree) {
    signIn();
    // At 100 per page a total of 250 takes three pages of 100, 100 and 50 peers, and the last id
    // is 1000 + 249.
    EXPECT_EQ(ab().currentAbPeers().size(), 250);
    EXPECT_EQ(ab().currentAbPeers().back()->id, "1249");
    QStringList pages;
    // The record holds the reads of the sign-in alone, so a page asked for twice or out of order
    // would show in the list compared below.
    for (const auto &r : sent("POST", "/api/ab/peers")) {
        const QUrlQuery q(QString::fromStdString(r.query));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("pageSize")), "100");
        EXPECT_EQ(q.queryItemValue(QStringLiteral("ab")), "p-ann");
        pages << q.queryItemValue(QStringLiteral("current"));
    }
    EXPECT_EQ(pages, (QStringList{"1", "2", "3"}));
}

} // namespace
