// The account user model against the demo account server: refreshing the
// signed-in user, signing in, the provider list and signing out.
#include "account_fixture.h"

#include "common/widgets/overlay_dialog_manager.h"
#include "servers/test_ca.h"
#include "support/window_lookups.h"
#include "utils/http_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Counts the logged core operations of one name. The count runs from the last time the log was
// cleared, so a test that wants an exact number after some setup has to clear it first.
int calls(const char *op) { return int(loggedCalls(op).size()); }

using UserModelTest = AccountFixture;

TEST_F(UserModelTest, RefreshOutcomes) {
    const struct {
        const char *name;
        // Without a script the demo server gives its own answer.
        std::optional<servers::ScriptedReply> scripted;
        bool signedInAfter;
        bool tokenKept;
        // Only the 401 clears the address book and the group. The 400 also signs the user out, but
        // leaves them.
        bool booksCleared;
        bool serverError;
        const char *error; // "" none, "*" any
    } cases[] = {
        {"200", std::nullopt, true, true, false, false, ""},
        {"200 with error", reply(200, R"({"error": "Server busy"})"), true, true, false, true, "Server busy"},
        {"401", reply(401, R"({"error": "Invalid token"})"), false, false, true, false, ""},
        {"400", reply(400, R"({"error": "Bad request"})"), false, false, false, false, ""},
        {"500 with {}", reply(500, "{}"), true, true, false, false, "HTTP 500"},
        {"500 with error", reply(500, R"({"error": "Down"})"), true, true, false, true, "Down"},
        {"502 page", reply(502, "<html>bad gateway</html>"), true, true, false, false, "HTTP 502"},
        {"200 not a user", reply(200, R"({"name": 5})"), true, true, false, false, "*"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearScripts();
        if (c.scripted) server->script("POST", "/api/currentUser", *c.scripted);
        // Stored again in each round, because the 401 and 400 cases remove the token and the user.
        storeSignIn();
        // The name is emptied, so finding "ann01" afterwards shows that this refresh put it there,
        // even when the server answered with a failure.
        user().userName.set(QString());
        velmora_sim_clear_operation_log();
        server->clearRequests();
        auto done = await(user().refreshCurrentUser(), 8000);
        ASSERT_TRUE(done.finished);
        // A failed refresh does not end in an exception. Callers learn of it through networkError
        // and isServerError.
        ASSERT_FALSE(done.error);
        ASSERT_EQ(server->requestsTo("/api/currentUser").size(), 1u);
        const auto request = server->requestsTo("/api/currentUser").front();
        // rfind with position 0 can only match at the start, so this tests for the prefix.
        EXPECT_EQ(request.header("authorization").value_or("").rfind("Bearer ", 0), 0u);
        EXPECT_EQ(request.header("content-type"), "application/json");
        const auto body = nlohmann::json::parse(request.body);
        EXPECT_TRUE(body.contains("id") && body.contains("uuid"));
        EXPECT_EQ(user().isLogin(), c.signedInAfter);
        if (c.signedInAfter) {
            EXPECT_EQ(user().userName(), "ann01");
        }
        EXPECT_EQ(!local("access_token").isEmpty(), c.tokenKept);
        EXPECT_EQ(!local("user_info").isEmpty(), c.tokenKept);
        EXPECT_EQ(calls("main_clear_ab") == 1 && calls("main_clear_group") == 1, c.booksCleared);
        // True only when the server sent an error text of its own and the user stays signed in: a
        // 500 with "Down" counts, a 500 with {} does not.
        EXPECT_EQ(user().isServerError(), c.serverError);
        // The star accepts whatever message there is, as long as it is not empty.
        if (std::string(c.error) == "*") {
            EXPECT_FALSE(user().networkError().isEmpty());
        } else EXPECT_EQ(user().networkError(), QString::fromUtf8(c.error));
        if (!c.signedInAfter) {
            EXPECT_TRUE(user().displayName().isEmpty());
            EXPECT_TRUE(user().avatar().isEmpty());
        }
    }
}

TEST_F(UserModelTest, ARefusedSavedSignInIsSaidOnceHoweverManyRequestsWereRefused) {
    shownDialogs();
    const QString notice = QStringLiteral("signed out: the account server refused the saved sign-in");
    const struct {
        const char *name;
        bool bookRefusedToo;
    } cases[] = {{"the user", false}, {"the user and the books", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The toasts are compared as a whole list, so one left from the round before would spoil
        // the result.
        dismissToasts(app->window());
        server->clearScripts();
        server->script("POST", "/api/currentUser", reply(401, R"({"error": "Invalid token"})"));
        if (c.bookRefusedToo) server->script("POST", "/api/ab/personal", reply(401, R"({"error": "Invalid token"})"));
        storeSignIn();
        // Both tasks are started before either is awaited, so the refresh and the book pull can be
        // refused on the same saved token.
        auto refresh = user().refreshCurrentUser();
        auto pull = app->windowStores().abModel.pullAb(ForcePullAb::listAndCurrent);
        ASSERT_TRUE(await(std::move(refresh), 8000).finished);
        ASSERT_TRUE(await(std::move(pull), 8000).finished);
        // A refused book pull signs out on its own turn of the loop.
        EXPECT_TRUE(runUntil([&] { return !user().isLogin(); }));
        // Equality with a list of one allows neither a second toast nor a different one.
        EXPECT_EQ(shownToasts(app->window()), QStringList{notice});
    }
    // A sign-out the user asked for says nothing of the kind.
    dismissToasts(app->window());
    server->clearScripts();
    storeSignIn();
    ASSERT_TRUE(await(user().logOut(), 8000).finished);
    EXPECT_FALSE(shownToasts(app->window()).contains(notice));
}

TEST_F(UserModelTest, ASuccessfulRefreshAppliesAndStoresTheUser) {
    storeSignIn();
    ASSERT_FALSE(await(user().refreshCurrentUser()).error);
    EXPECT_EQ(user().userName(), "ann01");
    EXPECT_EQ(user().displayName(), "Ann");
    EXPECT_TRUE(user().isAdmin());
    // The stored text may arrive after the refresh has ended. The result of the wait is not
    // checked, since the exact comparison after it fails if the text never came.
    runUntil([&] { return local("user_info").contains("Ann"); });
    EXPECT_EQ(local("user_info"), R"({"name":"ann01","display_name":"Ann","avatar":"","status":1})");
    EXPECT_EQ(user().accountLabelWithHandle(), "Ann (@ann01)");
}

TEST_F(UserModelTest, AnUnreachableServerKeepsTheSignIn) {
    storeSignIn();
    server->stop();
    ASSERT_FALSE(await(user().refreshCurrentUser(), 40000).error);
    EXPECT_EQ(user().userName(), "ann01"); // from the stored user
    EXPECT_FALSE(user().networkError().isEmpty());
    // No answer arrived, so there is no error text from the server; the failure shows in
    // networkError alone.
    EXPECT_FALSE(user().isServerError());
    EXPECT_FALSE(local("access_token").isEmpty());
}

TEST_F(UserModelTest, WithoutATokenNothingIsSent) {
    ASSERT_FALSE(await(user().refreshCurrentUser()).error);
    EXPECT_TRUE(server->requestsTo("/api/currentUser").empty());
    // The core's log is checked as well as the server, so a request that was attempted but never
    // arrived would be noticed.
    EXPECT_EQ(calls("main_http_request"), 0);
    EXPECT_FALSE(user().isLogin());
}

TEST_F(UserModelTest, TwoRefreshesTogetherSendOneRequest) {
    storeSignIn();
    // The answer is held back, so the second refresh starts while the first is still waiting for
    // it.
    server->script("POST", "/api/currentUser", reply(200, R"({"name": "ann01"})", 1, 300));
    auto first = user().refreshCurrentUser();
    auto second = user().refreshCurrentUser();
    auto a = await(std::move(first));
    auto b = await(std::move(second));
    // Both callers get an end to their task, although only one request was sent.
    ASSERT_TRUE(a.finished && b.finished);
    EXPECT_EQ(server->requestsTo("/api/currentUser").size(), 1u);
    EXPECT_FALSE(user().refreshInFlight());
    EXPECT_EQ(user().userName(), "ann01");
}

TEST_F(UserModelTest, AccountLabels) {
    const struct {
        const char *display, *name, *label, *shown;
    } cases[] = {
        {"Ann", "ann01", "Ann (@ann01)", "Ann"},
        {"ann01", "ann01", "ann01", "ann01"},
        {"  ", "ann01", "ann01", "ann01"},
        {" Ann ", " ann01 ", "Ann (@ann01)", " Ann "},
        {"Ann", "", "", "Ann"},
    };
    // The label works with trimmed names and the shown name does not: " Ann " with " ann01 " gives
    // "Ann (@ann01)" but is shown as " Ann ". A blank display name falls back to the user name,
    // equal names are not repeated, and without a user name the label is empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        user().displayName.set(QString::fromUtf8(c.display));
        user().userName.set(QString::fromUtf8(c.name));
        EXPECT_EQ(user().accountLabelWithHandle(), QString::fromUtf8(c.label));
        EXPECT_EQ(user().displayNameOrUserName(), QString::fromUtf8(c.shown));
    }
}

TEST_F(UserModelTest, ANewUserNameClearsTheNetworkError) {
    user().networkError.set(QStringLiteral("HTTP 500"));
    // Because a changed name wipes the error, a refresh that falls back on the stored user has to
    // set its error after the name. RefreshOutcomes expects both "ann01" and "HTTP 500" from one
    // such refresh.
    user().userName.set(QStringLiteral("someone"));
    EXPECT_TRUE(user().networkError().isEmpty());
}

TEST_F(UserModelTest, SignInAnswers) {
    auto request = [](const char *name, const char *password) {
        LoginRequest r;
        r.username = QString::fromUtf8(name);
        r.password = QString::fromUtf8(password);
        r.type = QStringLiteral("account");
        return r;
    };
    // Signed in: the user is applied and stored; the token is the caller's to keep.
    // Screens follow the user name: when it changes, the rest of the user is there.
    QString displayedWithTheName;
    QObject watcher;
    user().userName.subscribe(&watcher, [&](const QString &) { displayedWithTheName = user().displayName(); });
    auto ok = await(user().login(request("ann01", "Ann-Secret-1")));
    ASSERT_FALSE(ok.error);
    // The subscriber reads the display name at the moment the user name changes, so the display
    // name has to be set first. The other way round a screen would draw the new user with the old
    // display name.
    EXPECT_EQ(displayedWithTheName, "Ann");
    EXPECT_EQ(ok.value->type, QStringLiteral("access_token"));
    EXPECT_TRUE(ok.value->accessToken && !ok.value->accessToken->isEmpty());
    EXPECT_EQ(user().userName(), "ann01");
    EXPECT_TRUE(local("access_token").isEmpty());
    // The newest request is taken, which is the sign-in just made.
    const auto sent = nlohmann::json::parse(server->requestsTo("/api/login").back().body);
    EXPECT_EQ(sent["type"], "account");
    EXPECT_TRUE(sent["deviceInfo"].is_object());
    EXPECT_EQ(sent["autoLogin"], true);

    auto wrong = await(user().login(request("ann01", "nope")));
    EXPECT_TRUE(errorIs<RequestException>(wrong.error, [](const RequestException &e) {
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_EQ(e.error(), "Wrong user name or password");
    }));

    const struct {
        const char *name;
        servers::ScriptedReply scripted;
        // An error inside a 200 answer is reported with status 0 and not 200, while a 403 keeps
        // its number even when it brings no text.
        int status; // of the RequestException; -1: another error
        const char *error;
    } cases[] = {
        {"200 with error", reply(200, R"({"error": "Locked"})", 1), 0, "Locked"},
        {"403 without error", reply(403, "{}", 1), 403, ""},
        {"no object", reply(200, R"(["access_token"])", 1), -1, ""},
        {"no JSON", reply(502, "<html/>", 1), -1, ""},
        {"bad answer", reply(200, R"({"type": 5})", 1), -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->script("POST", "/api/login", c.scripted);
        auto r = await(user().login(request("ann01", "Ann-Secret-1")));
        ASSERT_TRUE(r.finished);
        ASSERT_TRUE(r.error);
        if (c.status >= 0) {
            EXPECT_TRUE(errorIs<RequestException>(r.error, [&](const RequestException &e) {
                EXPECT_EQ(e.statusCode(), c.status);
                EXPECT_EQ(e.error(), QString::fromUtf8(c.error));
            }));
        } else {
            // The callback is empty because only the type matters: an answer that cannot be read
            // must not look like a refusal by the server.
            EXPECT_FALSE(errorIs<RequestException>(r.error, [](const RequestException &) {}));
        }
    }
}

TEST_F(UserModelTest, ProviderListForms) {
    const struct {
        const char *name;
        servers::ScriptedReply scripted;
        // An empty provider list is a success and is written "[]", which keeps it apart from the
        // empty text for a failed query.
        const char *options; // "" when the query fails
    } cases[] = {
        {"oidc", reply(200, R"(["oidc/google", "oidc/github", "other"])"), R"([{"name":"google"},{"name":"github"}])"},
        {"common", reply(200, R"(["oidc/google", "common-oidc/[{\"name\":\"keycloak\",\"icon\":\"<svg/>\"}]"])"),
         R"([{"name":"keycloak","icon":"<svg/>"}])"},
        {"empty", reply(200, "[]"), "[]"},
        {"non-text element", reply(200, R"(["oidc/google", 5])"), ""},
        {"not a list", reply(200, R"({"oidc": "google"})"), ""},
        {"error status", reply(503, "{}"), ""},
    };
    // The first case keeps the names after "oidc/" and drops "other". In the second the list
    // inside the "common-oidc/" entry takes the place of the plain entries, so google is missing
    // from the result. One element that is not text makes the whole query fail.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearScripts();
        server->script("GET", "/api/login-options", c.scripted);
        auto r = await(user().queryOidcLoginOptions());
        ASSERT_TRUE(r.finished);
        if (std::string(c.options).empty()) {
            EXPECT_TRUE(r.error);
        } else {
            ASSERT_FALSE(r.error);
            // The texts are compared, so the order of the keys counts as well as their values.
            EXPECT_EQ(r.value->dump(), c.options);
        }
    }
    // No server configured: no request, no providers.
    server->clearRequests();
    // An address made of blanks counts as no server.
    setGlobal("api-server", "  ");
    auto none = await(user().queryOidcLoginOptions());
    ASSERT_FALSE(none.error);
    EXPECT_TRUE(none.value->empty());
}

TEST_F(UserModelTest, SignOutEndsTheTokenAndForgetsTheAccount) {
    shownDialogs();
    // Kept here because the stored copy is gone by the time the request is examined.
    const std::string token = storeSignIn();
    ASSERT_FALSE(await(user().refreshCurrentUser()).error);
    ASSERT_TRUE(user().isLogin());
    velmora_sim_clear_operation_log();
    ASSERT_FALSE(await(user().logOut()).error);
    EXPECT_FALSE(user().isLogin());
    EXPECT_TRUE(local("access_token").isEmpty());
    EXPECT_TRUE(local("user_info").isEmpty());
    EXPECT_EQ(calls("main_clear_ab"), 1);
    const auto out = server->requestsTo("/api/logout");
    ASSERT_EQ(out.size(), 1u);
    // The sign-out request still carries the token, although the local copy is empty at the end,
    // so the token has to be read before it is erased.
    EXPECT_EQ(out[0].header("authorization"), "Bearer " + token);
    // The server has ended the token too, not just the client.
    EXPECT_TRUE(server->liveTokens().empty());
    EXPECT_TRUE(globalDialogManager(*app).tags().isEmpty());
}

TEST_F(UserModelTest, SignOutWithASilentServerStillSignsOutWithinTwoSeconds) {
    OverlayDialogManager &dialogs = shownDialogs();
    storeSignIn();
    // The name is set by hand, so there is a signed-in user to clear without a refresh.
    user().userName.set(QStringLiteral("ann01"));
    // The answer is held back for far longer than the test waits, so the sign-out cannot finish by
    // receiving it.
    server->script("POST", "/api/logout", reply(200, "", -1, 20000));
    QElapsedTimer t;
    t.start();
    // The task is started and not yet awaited, which leaves the test free to watch for the dialog
    // while the request is open.
    auto task = user().logOut();
    // The loading dialog shows while the server keeps silent.
    ASSERT_TRUE(runUntil([&] { return !dialogs.tags().isEmpty(); }, 1000));
    auto r = await(std::move(task), 6000);
    ASSERT_TRUE(r.finished);
    EXPECT_LT(t.elapsed(), 3500);
    // The lower bound shows that the server was given its time before the sign-out went on without
    // it; the upper one leaves some room above the two seconds for a slow machine.
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_FALSE(user().isLogin());
    EXPECT_TRUE(local("access_token").isEmpty());
    EXPECT_TRUE(dialogs.tags().isEmpty());
    server->stop(); // ends the stalled answer
}

TEST_F(UserModelTest, HttpsWithTheGivenAuthorityAndNotWithAnUnknownOne) {
    const TestCertificates certs = makeTestCertificates();
    // A second authority that did not issue the server's certificate.
    const TestCertificates stranger = makeTestCertificates("Somebody Else CA");
    servers::AccountServiceOptions options;
    options.data = demoAccounts();
    options.tls = servers::TlsIdentity{certs.certificatePem, certs.privateKeyPem};
    servers::AccountService secure(std::move(options));
    const std::string url = secure.start();
    setGlobal("api-server", url);
    // With "N" the request goes direct and not through the core, so the certificates handed to
    // HttpService below are the ones that apply.
    setLocal("enable-ui-http-on-core", "N");

    HttpService &http = app->accountHttp();
    http.setExtraCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(stranger.caPem)));
    auto refused = await(user().queryOidcLoginOptions(), 10000);
    ASSERT_TRUE(refused.finished);
    EXPECT_TRUE(errorIs<HttpError>(refused.error, [](const HttpError &) {}));
    // The TLS handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_TRUE(secure.requestsTo("/api/login-options").empty());

    http.setExtraCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(certs.caPem)));
    auto trusted = await(user().queryOidcLoginOptions(), 10000);
    ASSERT_FALSE(trusted.error);
    EXPECT_EQ(trusted.value->dump(), R"([{"name":"demo"}])");
    EXPECT_EQ(secure.requestsTo("/api/login-options").size(), 1u);
    // The service belongs to the app and not to this test, so the added authority is taken out
    // again.
    http.setExtraCaCertificates({});
}

// A redirect to another origin never carries the bearer header along, on
// either road.
TEST_F(UserModelTest, TheBearerHeaderStaysWithItsOrigin) {
    // The port is part of an origin, so a second server on the same machine is already a different
    // one.
    servers::AccountService elsewhere(servers::AccountServiceOptions{});
    const std::string other = elsewhere.start();
    // The empty setting sends the request through the core and "N" sends it direct; each road
    // follows redirects in its own way, so both are tried.
    for (const char *road : {"", "N"}) {
        SCOPED_TRACE(*road ? "direct" : "through the core");
        setLocal("enable-ui-http-on-core", road);
        // The round before ended signed out, so the token is stored anew. Without one no request
        // would be sent at all.
        storeSignIn();
        server->clearScripts();
        elsewhere.clearRequests();
        // A 307 keeps the method and the body, so the second server receives the same POST.
        servers::ScriptedReply moved = reply(307, "", 1);
        moved.headers = {{"Location", other + "/api/currentUser"}};
        server->script("POST", "/api/currentUser", moved);
        ASSERT_TRUE(await(user().refreshCurrentUser(), 8000).finished);
        const auto arrived = elsewhere.requestsTo("/api/currentUser");
        // The redirect has to be followed for the next check to mean anything: a missing header
        // proves nothing if no request arrived.
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_FALSE(arrived[0].header("authorization"));
        // The other server does not know the token-less request: signed out.
        EXPECT_FALSE(user().isLogin());
    }
}

} // namespace

namespace {

// The account's token is kept in the core's option file (mode 0600) when no
// Secret Service keeps it, so that a sign-in survives a restart of the core;
// it never reaches the core's log.
TEST_F(UserModelTest, TheTokenSurvivesARestartAndStaysOutOfTheLog) {
    const std::string token = storeSignIn();
    const QString file = QString::fromLocal8Bit(qgetenv("VELMORA_HOME")) + QStringLiteral("/local-options.json");
    QFile options(file);
    ASSERT_TRUE(options.exists());
    // Masks out the group and other read and write bits and expects none of them set. The owner's
    // bits are not looked at.
    EXPECT_EQ(options.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    velmora_sim_restart_core();
    // The restarted core has to read the token from its storage, and it must come back unchanged.
    EXPECT_EQ(local("access_token").toStdString(), token);
    const std::string coreLog = simText(velmora_sim_core_log());
    // The search is for the full token text, in the core's own log here and in the operation log
    // below.
    EXPECT_EQ(coreLog.find(token), std::string::npos);
    EXPECT_EQ(operationLog().dump().find(token), std::string::npos);
    // Writing an empty text takes the token out of the store again, and it then reads as empty.
    setLocal("access_token", "");
    EXPECT_TRUE(local("access_token").isEmpty());
}

} // namespace
