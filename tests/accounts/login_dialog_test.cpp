// The sign-in dialogs through their widgets and real key and mouse events,
// against the demo account server, and the identity-provider sign-in
// through the stand-in core's provider flow.
#include "account_fixture.h"

#include "common/ui_services.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/accounts/login_dialogs.h"
#include "desktop/accounts/oidc_auth.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Counts what the app hands to the system browser.
class BrowserSpy : public QObject {
    Q_OBJECT
public:
    // Qt looks the handler up per scheme and calls the slot by its name, so `open` has to stay a
    // slot under exactly that spelling. While a spy lives, web pages land in `opened` and no real
    // browser starts.
    BrowserSpy() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    // The registration belongs to the process and not to this object, so it is taken back here.
    // Otherwise it would outlast the test that made the spy.
    ~BrowserSpy() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Kept in the order of opening, so tests can check both how many pages were opened and which
    // one came at a given index.
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.push_back(url); }
};

class LoginDialogTest : public AccountFixture {
protected:
    // The base fixture runs first because the dialog manager and its services are fetched from
    // what it sets up.
    void SetUp() override {
        AccountFixture::SetUp();
        dialogs = &shownDialogs();
        services = dialogs->services();
    }
    // GoogleTest runs this even when SetUp failed fatally, which is why `dialogs` may still be
    // null. Open dialogs are dismissed and the event loop gets 50 ms to finish them while the app
    // still exists; only then does the base fixture tear down.
    void TearDown() override {
        if (dialogs) dialogs->dismissAll();
        settleFor(50);
        AccountFixture::TearDown();
    }

    // Searches the whole widget tree under the main window and skips hidden matches. A null result
    // therefore means "not on screen", whether the widget was never made, is already gone or is
    // only hidden. Tests use it both to wait for a dialog and to prove that one has closed.
    template <typename W> W *find(const char *name) {
        for (W *w : app->window().findChildren<W *>(QString::fromUtf8(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Unlike `find`, this does not stop at the first match, so a test can prove that a dialog is
    // not shown twice.
    template <typename W> std::vector<W *> all(const char *name) {
        std::vector<W *> out;
        for (W *w : app->window().findChildren<W *>(QString::fromUtf8(name)))
            if (w->isVisible()) out.push_back(w);
        return out;
    }
    // Looked up afresh at each call, so no pointer outlives the dialog it came from. It is null
    // while no sign-in dialog is visible.
    DialogTextField *userField() { return find<DialogTextField>("loginUserName"); }
    DialogPasswordField *passwordField() { return find<DialogPasswordField>("loginPassword"); }
    // The visible user name field stands for the whole dialog. Tests wait for it, up to 3 seconds,
    // before they touch other widgets.
    bool loginShown() {
        return settleUntil([&] { return userField() != nullptr; }, 3000);
    }
    // Sends one key event per character, so the field's own edit handling runs as it does for a
    // person. Text is added to what the field holds: "42424" followed by "2" gives "424242".
    void type(QLineEdit *edit, const QString &text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Fills in both fields and clicks the button, but does not wait for the answer. Only the user
    // name is cleared first, since it may be prefilled; a caller that signs in again in the same
    // dialog has to empty the password itself. A failed assertion here leaves this helper only,
    // not the calling test.
    void signInWith(const QString &name, const QString &password) {
        ASSERT_TRUE(loginShown());
        userField()->input()->clear();
        type(userField()->input(), name);
        type(passwordField()->field()->input(), password);
        QTest::mouseClick(find<QPushButton>("loginButton"), Qt::LeftButton);
    }
    // Entries of the provider column, by provider name.
    OidcProviderEntry *entry(const QString &name) {
        // Does not check visibility, unlike `find`, so it can return an entry that is hidden. The
        // name is matched with its case: "Azure" and "azure" are different entries.
        return app->window().findChild<OidcProviderEntry *>(QStringLiteral("oidcEntry_") + name);
    }

    // Borrowed from the app and never deleted here. Null until SetUp has run.
    OverlayDialogManager *dialogs = nullptr;
    UiServices services;
};

// Return submits from the user name field. The fields are checked in order, name before password,
// and a missing one is reported in the dialog itself without a request to the server.
TEST_F(LoginDialogTest, AnEmptyUserNameIsNamedAndNothingIsSent) {
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    EXPECT_TRUE(userField()->input()->text().isEmpty()); // no stored user
    // Focus arrives through the event loop, so it is waited for and not read at once.
    ASSERT_TRUE(settleUntil([&] { return userField()->input()->hasFocus(); }, 1000));
    QTest::keyClick(userField()->input(), Qt::Key_Return);
    // Gives a request that should not exist time to reach the server. Without the pause the check
    // for an empty request list could pass too early.
    settleFor(50);
    EXPECT_EQ(userField()->errorText(), services.tr(QStringLiteral("Username missed")));
    EXPECT_TRUE(server->requestsTo("/api/login").empty());
    // A single typed character is enough to remove the error, before the form is submitted again.
    type(userField()->input(), QStringLiteral("a"));
    EXPECT_TRUE(userField()->errorText().isEmpty());
    // Then the password.
    QTest::keyClick(userField()->input(), Qt::Key_Return);
    settleFor(50);
    EXPECT_EQ(passwordField()->field()->errorText(), services.tr(QStringLiteral("Password missed")));
    EXPECT_TRUE(server->requestsTo("/api/login").empty());
    // Esc cancels with false.
    QTest::keyClick(userField()->input(), Qt::Key_Escape);
    auto r = await(std::move(task));
    ASSERT_TRUE(r.finished);
    // The fallback is `true`, so a dialog that ended without an answer fails here as well. Only an
    // explicit `false` passes.
    EXPECT_EQ(r.value->value_or(true), false);
}

TEST_F(LoginDialogTest, TheUserNameIsPrefilledFromTheStoredUser) {
    // Has to be stored before the dialog opens for the name to be there when the field first
    // shows.
    setLocal("user_info", R"({"name":"ann01","display_name":"Ann","avatar":"","status":1})");
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    EXPECT_EQ(userField()->input()->text(), "ann01");
    // The close button counts as an answer and gives `false`, as Esc does. Dismissing from outside
    // gives no answer at all.
    QTest::mouseClick(find<QToolButton>("loginCloseButton"), Qt::LeftButton);
    auto r = await(std::move(task));
    EXPECT_EQ(r.value->value_or(true), false);
}

TEST_F(LoginDialogTest, AWrongPasswordShowsTheServersTextUnderThePassword) {
    auto task = loginDialog(*app);
    signInWith(QStringLiteral("ann01"), QStringLiteral("not-it"));
    ASSERT_TRUE(settleUntil([&] { return !passwordField()->field()->errorText().isEmpty(); }));
    EXPECT_EQ(passwordField()->field()->errorText(), services.tr(QStringLiteral("Wrong user name or password")));
    // The button has to come back after a refusal so the user can try again in the same dialog.
    EXPECT_TRUE(find<QPushButton>("loginButton")->isEnabled());
    EXPECT_FALSE(user().isLogin());
    // The password travels in the body of the sign-in request only.
    const auto sent = server->requestsTo("/api/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["password"], "not-it");
    // An empty query shows that nothing was put into the address, where a password could end up in
    // logs.
    EXPECT_EQ(sent[0].query, "");
    dialogs->dismissAll();
    auto r = await(std::move(task));
    EXPECT_FALSE(r.value->has_value()); // dismissed: none
}

TEST_F(LoginDialogTest, APasswordSignInStoresTheTokenAndEndsTrue) {
    auto task = loginDialog(*app);
    signInWith(QStringLiteral("ann01"), QStringLiteral("Ann-Secret-1"));
    auto r = await(std::move(task));
    ASSERT_TRUE(r.finished);
    // Two layers: `r.value` holds what the task returned, and that is itself an optional, empty
    // when the dialog was dismissed. The whole inner optional is compared, so "no answer" cannot
    // pass for `true`.
    EXPECT_EQ(*r.value, std::optional<bool>(true));
    EXPECT_EQ(user().userName(), "ann01");
    EXPECT_FALSE(local("access_token").isEmpty());
    // Compares the complete list, so the server must have exactly one live token and it must be
    // the one stored locally.
    EXPECT_EQ(server->liveTokens(), std::vector<std::string>{local("access_token").toStdString()});
    // Compared as text, so the order of the keys and the presence of the empty avatar matter too.
    // It is the same form the prefill test stores.
    EXPECT_EQ(local("user_info"), R"({"name":"ann01","display_name":"Ann","avatar":"","status":1})");
    EXPECT_EQ(userField(), nullptr);
}

// Each answer has status 200 and fails only by its content: a missing token, a type or code kind
// the client does not know, or JSON that is not an object. None of them may store a token or close
// the dialog.
TEST_F(LoginDialogTest, UnusableAnswersKeepTheDialogOpenWithAReason) {
    const struct {
        const char *name;
        servers::ScriptedReply answer;
        const char *shown;
    } cases[] = {
        {"signed in without a token", reply(200, R"({"type": "access_token", "user": {"name": "ann01"}})", 1),
         "Failed, bad response from server"},
        {"unknown type", reply(200, R"({"type": "sso"})", 1), "Failed, bad response from server"},
        {"unknown code kind", reply(200, R"({"type": "email_check", "tfa_type": "sms"})", 1),
         "Failed, bad tfa type from server"},
        {"no object", reply(200, R"(["access_token"])", 1), "Unknown Error: the answer is not a JSON object"},
    };
    // One dialog serves all the cases, which also shows that it stays usable after each bad
    // answer.
    auto task = loginDialog(*app);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->script("POST", "/api/login", c.answer);
        passwordField()->field()->input()->clear();
        signInWith(QStringLiteral("ann01"), QStringLiteral("Ann-Secret-1"));
        ASSERT_TRUE(settleUntil([&] { return !passwordField()->field()->errorText().isEmpty(); }));
        // The expected text is compared literally and not through `tr()`, so the cases rely on the
        // interface showing the English wording.
        EXPECT_EQ(passwordField()->field()->errorText(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(local("access_token").isEmpty());
        // A click on a disabled button does nothing, so the next round may start only when the
        // button is enabled again.
        ASSERT_TRUE(settleUntil([&] { return find<QPushButton>("loginButton")->isEnabled(); }));
    }
    dialogs->dismissAll();
    (void)await(std::move(task));
}

// The first request carries the password and the server answers by asking for a code. The second
// request is made from the code dialog, and its result becomes the result of the original
// `loginDialog` call.
TEST_F(LoginDialogTest, ATwoFactorStepIsSentAtTheSixthDigitWithoutThePassword) {
    auto task = loginDialog(*app);
    signInWith(QStringLiteral("tfa"), QStringLiteral("Tfa-Secret-4"));
    ASSERT_TRUE(settleUntil([&] { return find<Dialog2FaField>("dialog2FaField") != nullptr; }));
    // The authenticator step and the email step exclude each other: neither the address nor the
    // email code field may show here.
    EXPECT_EQ(find<DialogTextField>("codeDialogEmail"), nullptr);
    EXPECT_EQ(find<DialogEmailCodeField>("dialogEmailCodeField"), nullptr);
    QLineEdit *code = find<Dialog2FaField>("dialog2FaField")->codeField()->field()->input();
    EXPECT_FALSE(find<QPushButton>("codeDialogVerify")->isEnabled());
    // Five digits are one short. The request count stays at 1, which is the password request.
    type(code, QStringLiteral("42424"));
    settleFor(100);
    EXPECT_EQ(server->requestsTo("/api/login").size(), 1u);
    // The sixth digit sends the code by itself; the test never clicks the verify button.
    type(code, QStringLiteral("2"));
    auto r = await(std::move(task));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(*r.value, std::optional<bool>(true)); // the code step signs in: true, as callers test
    const auto sent = server->requestsTo("/api/login");
    ASSERT_EQ(sent.size(), 2u);
    const auto second = nlohmann::json::parse(sent[1].body);
    EXPECT_FALSE(second.contains("password"));
    // The request type is "email_code" although this code is not an emailed one, and the same six
    // digits go into both code fields below.
    EXPECT_EQ(second["type"], "email_code");
    EXPECT_EQ(second["tfaCode"], "424242");
    EXPECT_EQ(second["verificationCode"], "424242");
    EXPECT_EQ(second["username"], "tfa");
    EXPECT_FALSE(local("access_token").isEmpty());
    EXPECT_EQ(user().userName(), "tfa");
    EXPECT_EQ(find<Dialog2FaField>("dialog2FaField"), nullptr);
}

// Both accounts lead to the email step and are checked alike, each with a sign-in dialog of its
// own.
TEST_F(LoginDialogTest, AnEmailCodeStepShowsTheAddressAndAWrongCode) {
    for (const char *account : {"mailer", "typed"}) {
        SCOPED_TRACE(account);
        auto task = loginDialog(*app);
        signInWith(QString::fromUtf8(account),
                   QString::fromUtf8(account == std::string("mailer") ? "Mail-Secret-2" : "Typed-Secret-3"));
        ASSERT_TRUE(settleUntil([&] { return find<DialogEmailCodeField>("dialogEmailCodeField") != nullptr; }));
        ASSERT_NE(find<DialogTextField>("codeDialogEmail"), nullptr);
        EXPECT_EQ(find<DialogTextField>("codeDialogEmail")->input()->text(),
                  QString::fromUtf8(account) + "@example.test");
        EXPECT_EQ(find<Dialog2FaField>("dialog2FaField"), nullptr);
        // This pointer is good only while the code dialog is open. After the cancel below, the
        // test looks the field up again by name.
        DialogEmailCodeField *field = find<DialogEmailCodeField>("dialogEmailCodeField");
        // Six characters complete the code, so it is sent without a click, just as six digits are
        // in the authenticator step.
        type(field->codeField()->field()->input(), QStringLiteral("ZZZZZZ"));
        ASSERT_TRUE(settleUntil([&] { return !field->codeField()->field()->errorText().isEmpty(); }));
        EXPECT_EQ(field->codeField()->field()->errorText(), services.tr(QStringLiteral("Wrong verification code")));
        EXPECT_FALSE(user().isLogin());
        // Cancel ends the code dialog only; the sign-in dialog stays.
        QTest::mouseClick(find<QPushButton>("codeDialogCancel"), Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return find<DialogEmailCodeField>("dialogEmailCodeField") == nullptr; }));
        EXPECT_NE(userField(), nullptr);
        // Closes the sign-in dialog that the cancel left open, so the second account does not join
        // it: a call made while one is open shares that dialog.
        dialogs->dismissAll();
        (void)await(std::move(task));
    }
}

// Both calls are made before the dialog is waited for, so the second finds the first still
// pending. It must join it and receive the same answer.
TEST_F(LoginDialogTest, TwoCallsShareOneDialogAndItsResult) {
    auto first = loginDialog(*app);
    auto second = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    // Leaves time for a second dialog to appear, so that the counts below mean something.
    settleFor(100);
    EXPECT_EQ(all<DialogTextField>("loginUserName").size(), 1u);
    // The widget count covers what is visible; the manager's tags also cover a dialog that is
    // registered but not seen.
    EXPECT_EQ(dialogs->tags().size(), 1);
    QTest::keyClick(userField()->input(), Qt::Key_Escape);
    auto a = await(std::move(first));
    auto b = await(std::move(second));
    ASSERT_TRUE(a.finished && b.finished);
    EXPECT_EQ(*a.value, std::optional<bool>(false));
    EXPECT_EQ(*b.value, std::optional<bool>(false));
    // Closed: the next call opens a new one.
    auto third = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    dialogs->dismissAll();
    (void)await(std::move(third));
}

TEST_F(LoginDialogTest, SignOutAsksFirstThenSignsOut) {
    storeSignIn();
    // The refresh has to succeed first, because the checks below ask `isLogin()` and would say
    // nothing about a user who was never signed in.
    ASSERT_FALSE(await(user().refreshCurrentUser()).error);
    // Cancel changes nothing.
    auto cancelled = logOutConfirmDialog(*app);
    ASSERT_TRUE(settleUntil([&] { return find<QPushButton>("logoutCancel") != nullptr; }));
    EXPECT_EQ(find<QLabel>("logoutTip")->text(), services.tr(QStringLiteral("logout_tip")));
    QTest::mouseClick(find<QPushButton>("logoutCancel"), Qt::LeftButton);
    ASSERT_TRUE(await(std::move(cancelled)).finished);
    EXPECT_TRUE(user().isLogin());
    auto confirmed = logOutConfirmDialog(*app);
    ASSERT_TRUE(settleUntil([&] { return find<QPushButton>("logoutOk") != nullptr; }));
    QTest::mouseClick(find<QPushButton>("logoutOk"), Qt::LeftButton);
    ASSERT_TRUE(await(std::move(confirmed)).finished);
    // Signing out has to clear both places: the user held in memory and the stored token.
    EXPECT_FALSE(user().isLogin());
    EXPECT_TRUE(local("access_token").isEmpty());
    // Counts the whole test, so a single request also proves that the cancelled dialog sent none.
    EXPECT_EQ(server->requestsTo("/api/logout").size(), 1u);
}

// ---- identity providers ----------------------------------------------------

TEST(OidcBranding, NamesAndIcons) {
    // The name as the server spells it, the name shown to the user, and the key of the icon.
    // Display name and key can both differ from the server's name, as "Azure" becoming "Microsoft"
    // and "microsoft" shows.
    const struct {
        const char *name, *display, *key;
    } cases[] = {
        {"Azure", "Microsoft", "microsoft"}, {"github", "GitHub", "github"},       {"GitLab", "GitLab", "gitlab"},
        {"google", "Google", "google"},      {"keycloak", "Keycloak", "keycloak"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = oidcProviderBranding(QString::fromUtf8(c.name));
        EXPECT_EQ(b.displayName, QString::fromUtf8(c.display));
        EXPECT_EQ(b.iconKey, QString::fromUtf8(c.key));
    }
    // QIcon has no comparison by content, so both icons are drawn at 20 by 20 and their pixels
    // compared.
    auto same = [](const QIcon &a, const QIcon &b) { return a.pixmap(20, 20).toImage() == b.pixmap(20, 20).toImage(); };
    const QIcon fallback(QStringLiteral(":/assets/auth-default.svg"));
    const QIcon google(QStringLiteral(":/assets/auth-google.svg"));
    // Two icons that both failed to load would give equal empty images. This check and the one
    // that the two files differ keep the comparisons here from passing for that reason.
    EXPECT_FALSE(fallback.pixmap(20, 20).isNull());
    // Keycloak has an icon key but gets the default picture when the server sends none of its own.
    EXPECT_TRUE(same(oidcProviderIcon(QStringLiteral("keycloak"), std::nullopt), fallback));
    EXPECT_TRUE(same(oidcProviderIcon(QStringLiteral("google"), std::nullopt), google));
    EXPECT_FALSE(same(google, fallback));
    const QString red = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">)"
                                       R"(<rect width="4" height="4" fill="#f00"/></svg>)");
    // A picture supplied for the provider takes precedence over the default.
    EXPECT_FALSE(same(oidcProviderIcon(QStringLiteral("keycloak"), red), fallback));
    // Too large or not a picture: the default.
    const QString huge = red.left(red.size() - 6) + QString(70 * 1024, QLatin1Char(' ')) + QStringLiteral("</svg>");
    // The text is cut before its last 6 characters, the closing tag, padded with 70 * 1024 = 71680
    // spaces and closed again. It stays well-formed, so size is the only reason to refuse it.
    EXPECT_TRUE(same(oidcProviderIcon(QStringLiteral("keycloak"), huge), fallback));
    EXPECT_TRUE(same(oidcProviderIcon(QStringLiteral("keycloak"), QStringLiteral("<not svg")), fallback));
}

TEST_F(LoginDialogTest, OneButtonPerProviderWithItsLabel) {
    // The part after "oidc/" names the entry, so these two options become the entries "google" and
    // "Azure".
    server->setLoginOptions(nlohmann::json::array({"oidc/google", "oidc/Azure"}));
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    // The provider entries can arrive after the dialog itself, so they are waited for separately.
    ASSERT_TRUE(settleUntil([&] { return entry("google") && entry("Azure"); }));
    EXPECT_EQ(entry("google")->button()->text(), services.tr(QStringLiteral("Continue with {Google}")));
    // The label uses the display name, while the entry is still found under the server's name.
    EXPECT_EQ(entry("Azure")->button()->text(), services.tr(QStringLiteral("Continue with {Microsoft}")));
    // The name in braces stands in the wording.
    setLocal("lang", "en");
    EXPECT_EQ(services.tr(QStringLiteral("Continue with {Google}")), "Continue with Google");
    setLocal("lang", "zh-tw");
    EXPECT_EQ(services.tr(QStringLiteral("Continue with {Google}")), QString::fromUtf8("使用 Google 繼續"));
    setLocal("lang", "");
    EXPECT_NE(find<QLabel>("loginOrLabel"), nullptr);
    dialogs->dismissAll();
    (void)await(std::move(task));
}

TEST_F(LoginDialogTest, TheProviderAreaShowsWholeAtTheDialogsOwnSize) {
    // `last` is the bottom entry of the column, the first to be cut off when the area is too low.
    struct Case {
        nlohmann::json options;
        const char *last;
    } cases[] = {
        {nlohmann::json::array({"oidc/google"}), "google"},
        {nlohmann::json::array({"oidc/google", "oidc/Azure", "oidc/github"}), "github"},
        {nlohmann::json::array({"oidc/google", "oidc/Azure", "oidc/github", "oidc/GitLab"}), "GitLab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.dump());
        server->setLoginOptions(c.options);
        auto task = loginDialog(*app);
        ASSERT_TRUE(loginShown());
        ASSERT_TRUE(settleUntil([&] { return entry(QString::fromUtf8(c.last)) != nullptr; }));
        // Positions are read below, so the layout gets time to settle after the last entry was
        // added.
        settleFor(50);
        auto *scroll = find<QScrollArea>("loginOptionsScroll");
        ASSERT_NE(scroll, nullptr);
        // A maximum of 0 means the content fits and there is nothing to scroll.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the provider column scrolls";
        QWidget *last = entry(QString::fromUtf8(c.last));
        // The entry's rectangle is moved into the viewport's coordinates. Only then can the two be
        // compared, since the entry may sit several parents deep.
        const QRect shown = last->rect().translated(last->mapTo(scroll->viewport(), QPoint(0, 0)));
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the last provider is in sight";
        dialogs->dismissAll();
        (void)await(std::move(task));
        settleFor(20);
    }
}

TEST_F(LoginDialogTest, AFailingProviderListOffersRetry) {
    // Stopped before the dialog opens, so its request for the provider list has to fail.
    server->stop(); // nothing answers
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    // Waits longer than elsewhere, as a failing connection may take a while to be reported.
    ASSERT_TRUE(settleUntil([&] { return find<QPushButton>("loginOptionsRetry") != nullptr; }, 8000));
    EXPECT_EQ(find<QLabel>("loginOptionsNetworkTip")->text(), services.tr(QStringLiteral("network_error_tip")));
    ASSERT_NE(find<QLabel>("loginOptionsError"), nullptr);
    // Only required to be present; the exact error text is left open.
    EXPECT_FALSE(find<QLabel>("loginOptionsError")->text().isEmpty());
    EXPECT_TRUE(find<QPushButton>("loginOptionsRetry")->isEnabled());
    dialogs->dismissAll();
    (void)await(std::move(task));
}

// While a password sign-in runs, the provider buttons and the login button are locked together, so
// two sign-ins cannot be started side by side. The refusal then has to unlock the providers.
TEST_F(LoginDialogTest, APasswordSignInDisablesTheProviders) {
    server->setLoginOptions(nlohmann::json::array({"oidc/demo"}));
    server->script("POST", "/api/login", reply(401, R"({"error": "No"})", 1, 600));
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    ASSERT_TRUE(settleUntil([&] { return entry("demo") != nullptr; }));
    EXPECT_TRUE(entry("demo")->button()->isEnabled());
    signInWith(QStringLiteral("ann01"), QStringLiteral("x"));
    // The locked state lasts only while the request is under way, so it is polled for within a
    // short limit and not read after a fixed pause.
    ASSERT_TRUE(settleUntil([&] { return !entry("demo")->button()->isEnabled(); }, 1000));
    EXPECT_FALSE(find<QPushButton>("loginButton")->isEnabled());
    ASSERT_TRUE(settleUntil([&] { return entry("demo")->button()->isEnabled(); }, 3000));
    dialogs->dismissAll();
    (void)await(std::move(task));
}

// Follows the switch on both sides: the operation log shows what the core was told, and the
// pending codes show what the server still waits for. B may start only after A is cancelled, and
// approving A afterwards must not sign anyone in.
TEST_F(LoginDialogTest, ProviderAThenBCancelsAFirstAndBSignsIn) {
    BrowserSpy browser;
    server->setLoginOptions(nlohmann::json::array({"oidc/alpha", "oidc/beta"}));
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    ASSERT_TRUE(settleUntil([&] { return entry("alpha") && entry("beta"); }));
    QTest::mouseClick(entry("alpha")->button(), Qt::LeftButton);
    // A filled address means the core has started the sign-in and returned the page to open.
    ASSERT_TRUE(settleUntil([&] { return !entry("alpha")->authUrl().isEmpty(); }));
    ASSERT_TRUE(entry("alpha")->status()->isVisible());
    ASSERT_EQ(server->pendingProviderCodes().size(), 1u);
    // Taken while A is the only pending sign-in, so the code is certain to be A's.
    const std::string codeA = server->pendingProviderCodes()[0];
    // Drops A's own start from the log. Otherwise "start alpha" would be the first entry and the
    // order below would be off.
    velmora_sim_clear_operation_log();

    QTest::mouseClick(entry("beta")->button(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !entry("beta")->authUrl().isEmpty(); }));
    // The core's sign-in of A ended before B's began.
    std::vector<std::string> order;
    // Polls and other calls are left out. What remains should begin with "cancel", "start beta".
    for (const auto &e : operationLog())
        if (e["op"] == "main_account_auth" || e["op"] == "main_account_auth_cancel")
            order.push_back(e["op"] == "main_account_auth" ? "start " + e["args"]["op"].get<std::string>() : "cancel");
    // At least two, because only the first two entries are checked and later ones do no harm.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "cancel");
    EXPECT_EQ(order[1], "start beta");
    // Either is enough: the whole entry may be hidden, or only its status area.
    EXPECT_FALSE(entry("alpha")->isVisible() && entry("alpha")->status()->isVisible());
    EXPECT_FALSE(entry("alpha")->polling());

    // A late approval of A changes nothing: its sign-in is over.
    server->approveProvider(codeA);
    // Long enough for a poll left over from A to pick up the approval, if one were still running.
    settleFor(1500);
    EXPECT_FALSE(user().isLogin());
    EXPECT_NE(userField(), nullptr);

    // Several polls of B opened the browser once, with B's page.
    settleFor(1200);
    ASSERT_EQ(browser.opened.size(), 2u); // A's page, then B's
    EXPECT_EQ(browser.opened[1].toString().toStdString(), entry("beta")->authUrl().toStdString());
    // A's code is no longer pending after its approval, so the one left, at index 0, is B's.
    ASSERT_EQ(server->pendingProviderCodes().size(), 1u);
    server->approveProvider(server->pendingProviderCodes()[0]);
    auto r = await(std::move(task), 6000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(*r.value, std::optional<bool>(true));
    EXPECT_EQ(user().userName(), "ann01");
    // The core kept the token; the app wrote none.
    EXPECT_FALSE(local("access_token").isEmpty());
    // One live token, B's: the late approval of A left none behind on the server.
    EXPECT_EQ(server->liveTokens().size(), 1u);
    EXPECT_EQ(browser.opened.size(), 2u);
}

TEST_F(LoginDialogTest, ClosingTheDialogCancelsTheProviderSignInInTheCore) {
    BrowserSpy browser;
    server->setLoginOptions(nlohmann::json::array({"oidc/demo"}));
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    ASSERT_TRUE(settleUntil([&] { return entry("demo") != nullptr; }));
    QTest::mouseClick(entry("demo")->button(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !entry("demo")->authUrl().isEmpty(); }));
    // Anything logged from here on comes from closing the dialog, so the cancel found below cannot
    // be an earlier one.
    velmora_sim_clear_operation_log();
    QTest::keyClick(userField()->input(), Qt::Key_Escape);
    auto r = await(std::move(task));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(*r.value, std::optional<bool>(false));
    EXPECT_GE(loggedCalls("main_account_auth_cancel").size(), 1u);
    // Asks the core directly: after the cancel it has no sign-in state left to report.
    EXPECT_EQ(await(core().mainAccountAuthResult()).value, QString());
    // The browser's late approval signs nobody in.
    server->approveProvider(server->pendingProviderCodes().at(0));
    settleFor(1500);
    EXPECT_TRUE(local("access_token").isEmpty());
}

// The core's answers are scripted, so states its own flow may not produce can be tried. Malformed
// ones must end in the error box and stop the polling, and neither a page marked as launched nor a
// file address may be opened.
TEST_F(LoginDialogTest, CoreStatesTheEntryShowsSafely) {
    BrowserSpy browser;
    const struct {
        const char *name;
        std::vector<std::string> states; // scripted answers of the core, in order
        const char *failure;             // the error box, "" none
        // How many pages the browser should receive; 0 in all of these cases.
        size_t opened;
    } cases[] = {
        {"launched already",
         {R"({"state_msg":"Requesting account auth","failed_msg":"","url":"https://provider.invalid/a",)"
          R"("url_launched":true,"auth_body":null})"},
         "",
         0},
        {"not a web address",
         {R"({"state_msg":"Requesting account auth","failed_msg":"","url":"file:///etc/passwd",)"
          R"("url_launched":false,"auth_body":null})"},
         "",
         0},
        {"failed",
         {R"({"state_msg":"","failed_msg":"denied","url":null,"url_launched":null,"auth_body":null})"},
         "denied",
         0},
        {"state no text",
         {R"({"state_msg":5,"failed_msg":"","url":null,"url_launched":null,"auth_body":null})"},
         "Failed",
         0},
        {"body no object",
         {R"({"state_msg":"","failed_msg":"","url":null,"url_launched":null,"auth_body":"token"})"},
         "Failed",
         0},
        {"no object", {R"([1,2])"}, "Failed", 0},
    };
    server->setLoginOptions(nlohmann::json::array({"demo"}));
    server->setLoginOptions(nlohmann::json::array({"oidc/demo"}));
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    ASSERT_TRUE(settleUntil([&] { return entry("demo") != nullptr; }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        browser.opened.clear();
        velmora_sim_clear_scripted_replies();
        for (const auto &s : c.states)
            velmora_sim_script_reply("main_account_auth_result", nlohmann::json::array({0, s}).dump().c_str());
        // The core's own flow is not to start here.
        velmora_sim_script_reply("main_account_auth", "[0, null]");
        ASSERT_TRUE(settleUntil([&] { return entry("demo")->button()->isEnabled(); }));
        QTest::mouseClick(entry("demo")->button(), Qt::LeftButton);
        settleFor(400);
        EXPECT_EQ(browser.opened.size(), c.opened);
        // Tests the first character, so an empty string means that no error is expected.
        if (*c.failure) {
            ASSERT_TRUE(settleUntil([&] { return entry("demo")->failure()->isVisible(); }));
            // A reason given by the core, such as "denied", is shown as it comes through `tr()`.
            // States that cannot be read share the general "Failed".
            EXPECT_EQ(entry("demo")->failure()->text(), services.tr(QString::fromUtf8(c.failure)));
            EXPECT_FALSE(entry("demo")->polling());
            EXPECT_TRUE(settleUntil([&] { return entry("demo")->button()->isEnabled(); }));
        } else {
            EXPECT_FALSE(entry("demo")->failure()->isVisible());
        }
        velmora_sim_clear_scripted_replies();
        // Ends the attempt before the next case.
        QTest::mouseClick(entry("demo")->button(), Qt::LeftButton);
        settleFor(100);
    }
    dialogs->dismissAll();
    (void)await(std::move(task));
}

TEST_F(LoginDialogTest, TheFallbackLinkShowsTheWholeUrlAndCopiesIt) {
    BrowserSpy browser;
    server->setLoginOptions(nlohmann::json::array({"oidc/demo"}));
    auto task = loginDialog(*app);
    ASSERT_TRUE(loginShown());
    ASSERT_TRUE(settleUntil([&] { return entry("demo") != nullptr; }));
    QTest::mouseClick(entry("demo")->button(), Qt::LeftButton);
    // The link appears only once there is an address to offer, so its visibility is the thing to
    // wait for.
    ASSERT_TRUE(settleUntil([&] { return entry("demo")->status()->linkButton()->isVisible(); }));
    EXPECT_EQ(entry("demo")->status()->statusLabel()->text(), services.tr(QStringLiteral("Requesting account auth")));
    QTest::mouseClick(entry("demo")->status()->linkButton(), Qt::LeftButton);
    EXPECT_TRUE(entry("demo")->status()->fullUrl()->isVisible());
    // Compared with the entry's own address, so a shortened version would fail. The same click has
    // to put that full address on the clipboard.
    EXPECT_EQ(entry("demo")->status()->fullUrl()->text(), entry("demo")->authUrl());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), entry("demo")->authUrl());
    dialogs->dismissAll();
    (void)await(std::move(task));
}

} // namespace

#include "login_dialog_test.moc"
