// The portal page with real widgets and events, on a controller that talks
// to the demo member service on loopback.
#include "portal_page_fixture.h"

#include "desktop/orvo/orvo_inline_qr_panel.h"
#include "desktop/orvo/orvo_page.h"
#include "desktop/peers/orvo_manual_layout.h"
#include "desktop/widgets/orvo_support_code.h"
#include "desktop/widgets/orvo_theme.h"
#include "platform/language_font.h"

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The page holds this object through a shared pointer and current() copies whatever keys holds at
// that moment. A case therefore changes keys first and then sends a key or focus event, which is
// what makes the page look again.
struct FakeLockState : KeyboardLockState {
    LockKeys keys;
    LockKeys current() const override { return keys; }
};

// The toasts the window shows now, by their text.
QStringList toasts(QWidget *window) {
    // The search goes through the whole widget tree under the window and picks by object name,
    // then reads the dynamic property "text". A widget of that name without the property would add
    // an empty string, so the list length still counts the toasts found.
    QStringList out;
    for (QWidget *t : window->findChildren<QWidget *>(QStringLiteral("toast"))) out << t->property("text").toString();
    return out;
}

// Each case sets its switches (failChoice, browserWorks, lock) and then calls show(), which builds
// the page over the fixture's controller. The page's callbacks only write into the members below,
// where the case reads them back. Those callbacks capture this, and these members are destroyed
// before the base class's page would be, so the page.reset() in the fixture's TearDown has to come
// first.
class PortalPageTest : public PortalPageFixture {
protected:
    // Runs before the case makes a controller or a page, so both find the hand-driven clock
    // already at the present time and not at its default start.
    void SetUp() override { fake->setEpochStart(QDateTime::currentMSecsSinceEpoch()); }

    // Builds a new page and leaves it shown and settled. The page gets a raw pointer to the
    // controller, so a case that wants another controller has to drop the page first, then reset
    // controller_, then call show() again; the loops below keep that order.
    OrvoPage &show(const QString &entryOption = QStringLiteral("member"), QSize size = {900, 720}) {
        OrvoPageOptions o;
        o.controller = &controller();
        // Forgets the widget of an earlier page, so that a non-null pointer afterwards proves that
        // this page asked for its connection page.
        connection = nullptr;
        // A factory and not a ready widget, so the cases can see when, and how often, the page
        // asks for it. The widget is returned without a parent; the page takes it into its own
        // tree, which the OrvoManualScope check relies on.
        o.connectionPage = [this] {
            ++connectionPagesMade;
            connection = new QLineEdit;
            connection->setObjectName(QStringLiteral("connection page"));
            return connection;
        };
        o.onSettings = [this] { ++settingsOpened; };
        o.versionLabel = QStringLiteral("1.4.6-r37");
        o.entryOption = entryOption;
        // The choice is recorded before the throw, so chosen holds it even when storing fails. As
        // this is a coroutine, the exception is kept in the returned task and reaches the page
        // when it awaits that task, not at the call itself.
        o.onChoose = [this](OrvoEntry e) -> QCoro::Task<void> {
            chosen.push_back(e);
            if (failChoice) throw std::runtime_error("the option store is gone");
            co_return;
        };
        // No browser starts: the address is kept for the case to compare, and the returned flag
        // tells the page whether opening worked.
        o.openUrl = [this](const QUrl &url) {
            opened.push_back(url);
            return browserWorks;
        };
        o.lockState = lock;
        // The same clock the controller was given, so one fake->advance() moves the timers of
        // both.
        o.clock = fake;
        page = std::make_unique<OrvoPage>(std::move(o));
        page->resize(size);
        page->show();
        // Lets the show and resize events and anything queued by the constructor run, so callers
        // can check the body and visibility straight away.
        spin();
        return *page;
    }

    std::shared_ptr<FakeLockState> lock = std::make_shared<FakeLockState>();
    QLineEdit *connection = nullptr; // made when manual mode first shows
    // Counts over all pages of a case, as show() does not set it back to zero. A second visit to
    // manual mode on one page must leave it at 1.
    int connectionPagesMade = 0;
    int settingsOpened = 0;
    std::vector<OrvoEntry> chosen;
    bool failChoice = false;
    std::vector<QUrl> opened;
    bool browserWorks = true;
};

// The rule behind the table: "choose" asks for the entry whatever the sign-in; otherwise a
// signed-in member gets the dashboard, even with "trial" stored. Signed out, the stored entry
// decides, and an empty or unknown value such as "bogus" asks.
TEST_F(PortalPageTest, TheStoredEntryAndARestoredSignInChooseTheFirstBody) {
    using B = OrvoPage::Body;
    struct Case {
        const char *entry;
        bool signedIn;
        B body;
    };
    const std::vector<Case> cases = {
        {"", false, B::entryChoice},   {"bogus", false, B::entryChoice},  {"trial", false, B::manual},
        {"member", false, B::signIn},  {"choose", false, B::entryChoice}, {"", true, B::dashboard},
        {"trial", true, B::dashboard}, {"member", true, B::dashboard},    {"choose", true, B::entryChoice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.signedIn ? " signed in" : " signed out"));
        // The previous page is already gone at this point, so nothing points at the old controller
        // any more. The next call of controller() makes a fresh one that is signed out, which
        // keeps one row's sign-in out of the next.
        controller_.reset();
        if (c.signedIn) signIn();
        show(QString::fromLatin1(c.entry));
        EXPECT_EQ(page->body(), c.body);
        // The connection page exists only once manual mode has shown.
        EXPECT_EQ(connection != nullptr, c.body == B::manual);
        // The pointer is tested first because in most rows no connection page was ever made.
        const bool manualVisible = connection && connection->isVisible();
        EXPECT_EQ(manualVisible, c.body == B::manual);
        if (c.body == B::manual) {
            EXPECT_TRUE(OrvoManualScope::contains(connection));
            EXPECT_EQ(page->backControl()->text(), QStringLiteral("返回 ORVO 首頁"));
        }
        // The manual button is there unless the choice is asked.
        EXPECT_EQ(page->manualButton() != nullptr, c.body != B::entryChoice && c.body != B::manual);
        // Depends on the sign-in alone, not on the body: in the last row, "choose" while signed
        // in, the entry choice is shown and the account button is still there.
        EXPECT_EQ(page->accountButton() != nullptr, c.signedIn);
        EXPECT_EQ(page->versionText()->text(), QStringLiteral("1.4.6-r37"));
        page.reset();
    }
}

TEST_F(PortalPageTest, CardsHeaderAndHelpMoveBetweenTheBodies) {
    show(QString());
    ASSERT_EQ(page->body(), OrvoPage::Body::entryChoice);
    EXPECT_TRUE(page->findChild<QLabel *>() != nullptr);
    EXPECT_EQ(connectionPagesMade, 0);
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::trial), Qt::LeftButton);
    spin();
    EXPECT_EQ(page->body(), OrvoPage::Body::manual);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->isVisible());
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], OrvoEntry::trial);
    QTest::mouseClick(page->backControl(), Qt::LeftButton);
    spin();
    // Back does not return to the entry choice the user came from. With "trial" chosen and nobody
    // signed in it leads to the sign-in form.
    EXPECT_EQ(page->body(), OrvoPage::Body::signIn);
    QTest::mouseClick(page->manualButton(), Qt::LeftButton);
    spin();
    EXPECT_EQ(page->body(), OrvoPage::Body::manual);
    // Manual mode again: the same connection page.
    EXPECT_EQ(connectionPagesMade, 1);
    EXPECT_TRUE(connection->isVisible());
    // Calls the handler with the string the menu action carries as its data, so no popup has to be
    // opened. The list checked below ties that string to the visible label.
    page->helpSelected(QStringLiteral("entry"));
    spin();
    EXPECT_EQ(page->body(), OrvoPage::Body::entryChoice);
    // The help menu holds its three entries in order.
    QStringList entries;
    // Label and data are joined as "label=data", so one comparison covers the texts, the keys
    // given to helpSelected() and their order.
    for (QAction *a : page->helpButton()->menu()->actions()) entries << a->text() + "=" + a->data().toString();
    EXPECT_EQ(entries, (QStringList{"選擇連線方式=entry", "聯絡客服=support", "使用教學=guide"}));
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::member), Qt::LeftButton);
    spin();
    EXPECT_EQ(page->body(), OrvoPage::Body::signIn);
    QTest::mouseClick(page->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(PortalPageTest, EveryTextOfThePageTakesTheFaceOfItsLanguage) {
    // The expected family depends on the fonts of the machine. Without one for this language there
    // is nothing to compare with, so the case is skipped, not failed.
    const QString face = preferredSansFamily(QStringLiteral("zh-tw"));
    if (face.isEmpty()) GTEST_SKIP() << "no face for Traditional Chinese is installed";
    show(QString());
    ASSERT_EQ(page->body(), OrvoPage::Body::entryChoice);
    // Headings, card texts, the brand with its Latin letters and the version
    // line: all of one face, whatever their size and weight.
    const QStringList texts{QStringLiteral("你要怎麼連線？"), QStringLiteral("試用：使用 ID／密碼"),
                            QStringLiteral("之後可從「協助 → 選擇連線方式」重新選擇。"),
                            QStringLiteral("Pellam科技 · Brisel"), QStringLiteral("1.4.6-r37")};
    for (const QString &text : texts) {
        // Stays null when no label has the text, and the assertion below then names the missing
        // text before the pointer is used.
        QLabel *label = nullptr;
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->text() == text) label = l;
        ASSERT_NE(label, nullptr) << text.toStdString();
        // QFontInfo reports the family really used for drawing, whereas the label's QFont would
        // only repeat the family asked for.
        EXPECT_EQ(QFontInfo(label->font()).family(), face) << text.toStdString();
    }
    // The connection page taken in for manual mode follows the page.
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::trial), Qt::LeftButton);
    spin();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(QFontInfo(connection->font()).family(), face);
}

// Covers the three ways the form can come late: a page that opens on another body has none, a
// message given earlier must still appear in it, and login() must create it by itself. Code that
// uses accountField() or formMessage() has to expect null until then.
TEST_F(PortalPageTest, TheFormIsBuiltWhenItFirstComesForward) {
    // A page opening on another body has no form yet.
    struct Case {
        const char *entry;
        bool signedIn;
    };
    for (const Case &c : {Case{"", false}, Case{"trial", false}, Case{"member", true}}) {
        SCOPED_TRACE(std::string(c.entry) + (c.signedIn ? " signed in" : " signed out"));
        controller_.reset();
        if (c.signedIn) signIn();
        show(QString::fromLatin1(c.entry));
        EXPECT_NE(page->body(), OrvoPage::Body::signIn);
        EXPECT_EQ(page->accountField(), nullptr);
        // The accessor could be null while a hidden form exists, so the widget tree is searched
        // for the password field as well.
        EXPECT_EQ(page->findChild<QLineEdit *>(QStringLiteral("orvo-login-password")), nullptr);
        page.reset();
    }
    // It comes forward showing what was said before it existed.
    controller_.reset();
    show(QString());
    // The page stands on the entry choice here, so there is no form label to take the message. The
    // page has to keep the text and hand it over when the card below builds the form.
    awaitDone(page->openAccountPage(QStringLiteral("/register/"), QStringLiteral("註冊帳號")));
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::member), Qt::LeftButton);
    spin();
    ASSERT_EQ(page->body(), OrvoPage::Body::signIn);
    ASSERT_NE(page->accountField(), nullptr);
    EXPECT_TRUE(page->accountField()->isVisible());
    EXPECT_TRUE(page->formMessage()->isVisible());
    EXPECT_EQ(page->formMessage()->text(),
              QStringLiteral("已另外開啟「註冊帳號」瀏覽器分頁。請在新頁面完成後，回到這裡登入。"));
    page.reset();
    // A sign-in asked of a page without its form builds it and refuses the
    // empty fields, sending nothing.
    show(QString());
    // The page is still on the entry choice, so this call finds no fields. The account error read
    // below can exist only because login() built the form first.
    page->login();
    spin();
    ASSERT_NE(page->accountError(), nullptr);
    EXPECT_EQ(page->accountError()->text(), QStringLiteral("請輸入手機號碼或 Email"));
    EXPECT_FALSE(controller().signedIn());
    EXPECT_FALSE(controller().loading());
}

TEST_F(PortalPageTest, AChoiceThatCannotBeStoredStillSwitches) {
    // Makes onChoose throw after recording the choice. The page must catch that, keep the new body
    // and report the failure in a toast: the user can go on, and only the memory of the choice is
    // lost.
    failChoice = true;
    show(QString());
    QTest::mouseClick(page->entryChoice()->card(OrvoEntry::member), Qt::LeftButton);
    spin();
    EXPECT_EQ(page->body(), OrvoPage::Body::signIn);
    EXPECT_TRUE(toasts(page.get()).contains(QStringLiteral("已切換連線方式，但未能儲存本次選擇。")));
}

TEST_F(PortalPageTest, SigningInFromTheFormShowsTheDashboardAndForgetsThePassword) {
    show();
    ASSERT_EQ(page->body(), OrvoPage::Body::signIn);
    EXPECT_EQ(page->heading()->text(), QStringLiteral("登入 ORVO 雲電腦"));
    EXPECT_EQ(page->rememberSubtitle()->text(), QStringLiteral("登入憑證儲存在這位使用者的系統鑰匙圈"));
    EXPECT_FALSE(page->rememberBox()->isChecked());
    // Keyboard focus is given only within an active window, so the window is activated and the
    // events are run before hasFocus() is checked.
    page->activateWindow();
    spin();
    EXPECT_TRUE(page->accountField()->hasFocus()) << "the account field takes the focus";
    // The two leading blanks are typed on purpose. The email in the request body below must equal
    // the plain address, which shows that the account is trimmed before sending.
    QTest::keyClicks(page->accountField(), QStringLiteral("  ") + kMemberEmail);
    QTest::keyClicks(page->passwordField(), kMemberPassword);
    QTest::keyClick(page->passwordField(), Qt::Key_Return);
    // Checked right after the key press with no event loop run in between, so the field has to be
    // emptied while the sign-in is being started, not when the answer arrives.
    EXPECT_TRUE(page->passwordField()->text().isEmpty()) << "the password is never kept";
    ASSERT_TRUE(runUntil([&] { return page->body() == OrvoPage::Body::dashboard; }));
    ASSERT_NE(page->accountButton(), nullptr);
    const auto logins = service().requestsTo("/user/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(logins[0].body)["email"], kMemberEmail.toStdString());
    // The account menu signs out.
    QMenu *menu = page->accountButton()->menu();
    // Stands in for opening the menu: entries the page fills in on this signal are there before
    // the last action is read, and no popup has to be shown.
    emit menu->aboutToShow();
    QAction *logout = menu->actions().last();
    EXPECT_EQ(logout->text(), QStringLiteral("登出帳號"));
    logout->trigger();
    ASSERT_TRUE(runUntil([&] { return page->body() == OrvoPage::Body::signIn; }));
}

TEST_F(PortalPageTest, AWrongPasswordShowsTheServiceTextAndTheNextTryIsTypedAtOnce) {
    show();
    page->activateWindow();
    spin();
    QTest::keyClicks(page->accountField(), kMemberPhone);
    QTest::keyClicks(page->passwordField(), QStringLiteral("wrong"));
    QTest::keyClick(page->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->errorAlert()->isVisible(); }));
    EXPECT_EQ(page->errorAlert()->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly) != nullptr, true);
    // The controller passes on the service's own text, and the alert has to show the same words
    // among its labels.
    EXPECT_EQ(controller().error(), QStringLiteral("帳號或密碼錯誤"));
    QStringList texts;
    for (QLabel *l : page->errorAlert()->findChildren<QLabel *>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("帳號或密碼錯誤")));
    auto *code = page->errorAlert()->findChild<SupportCodeButton *>();
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->isVisible());
    EXPECT_EQ(code->text(), QStringLiteral("客服代碼：TRW-ORVO-AUTH"));
    EXPECT_FALSE(page->retryRestoreButton()->isVisible()) << "no remembered session is held";
    EXPECT_EQ(page->body(), OrvoPage::Body::signIn);
    // The form was disabled while asking; the keyboard is back in the password.
    EXPECT_TRUE(page->passwordField()->hasFocus());
    // The keys go to whichever widget has the focus, as a user's would, and not to a named field.
    // The earlier text must be gone as well: if "wrong" were still there, the good password would
    // be added to it and the second sign-in would fail.
    QTest::keyClicks(QApplication::focusWidget(), kMemberPassword);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->body() == OrvoPage::Body::dashboard; }));
}

// The account is trimmed before the check and the password is not: three blanks are no account,
// yet they are a password and are sent as they are. The rows run on one page, so the account error
// raised by the second row has to disappear again in the third.
TEST_F(PortalPageTest, EmptyFieldsAreRefusedWithNothingSent) {
    show();
    struct Case {
        QString account, password;
        bool accountError, passwordError;
    };
    const std::vector<Case> cases = {
        {"   ", "pw", true, false},
        {"", "", true, true},
        {kMemberEmail, "", false, true},
    };
    for (const auto &c : cases) {
        page->accountField()->setText(c.account);
        page->passwordField()->setText(c.password);
        QTest::mouseClick(page->signInButton(), Qt::LeftButton);
        spin();
        EXPECT_EQ(page->accountError()->isVisible(), c.accountError);
        EXPECT_EQ(page->passwordError()->isVisible(), c.passwordError);
        if (c.accountError) {
            EXPECT_EQ(page->accountError()->text(), QStringLiteral("請輸入手機號碼或 Email"));
        }
        if (c.passwordError) {
            EXPECT_EQ(page->passwordError()->text(), QStringLiteral("請輸入 ORVO 密碼"));
        }
    }
    // Gives a request that was sent in spite of the refusal time to reach the service; an
    // immediate check could pass before it arrived.
    runFor(50);
    EXPECT_TRUE(service().requestsTo("/user/login").empty());
    // A password of blanks counts as one.
    page->accountField()->setText(kMemberEmail);
    page->passwordField()->setText(QStringLiteral("   "));
    QTest::mouseClick(page->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return service().requestsTo("/user/login").size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(service().requestsTo("/user/login")[0].body)["password"], "   ");
}

TEST_F(PortalPageTest, WhileLoadingEveryInputIsDisabled) {
    servers::ScriptedReply slow = reply(401, envelope(401, nullptr, "帳號或密碼錯誤"), 1);
    // The answer is held back for 700 ms of real time. This keeps the loading state open long
    // enough to look at every control before the reply ends it.
    slow.stallBeforeHeadMs = 700;
    service().script("POST", "/user/login", slow);
    show();
    QTest::keyClicks(page->accountField(), kMemberEmail);
    QTest::keyClicks(page->passwordField(), QStringLiteral("pw"));
    QTest::mouseClick(page->signInButton(), Qt::LeftButton);
    spin();
    ASSERT_TRUE(controller().loading());
    for (QWidget *w : {static_cast<QWidget *>(page->accountField()), static_cast<QWidget *>(page->passwordField()),
                       static_cast<QWidget *>(page->rememberBox()), static_cast<QWidget *>(page->signInButton()),
                       static_cast<QWidget *>(page->lineButton())})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(page->signInButton()->text(), QStringLiteral("登入中…"));
    // The spinner is turned by the page's clock, which stands still until the case moves it, so
    // the icon is looked at after a step of 80 ms.
    fake->advance(80);
    EXPECT_FALSE(page->signInButton()->icon().isNull()) << "a small spinner turns beside the text";
    ASSERT_TRUE(runUntil([&] { return !controller().loading(); }));
    EXPECT_TRUE(page->signInButton()->isEnabled());
    EXPECT_EQ(page->signInButton()->text(), QStringLiteral("登入"));
    EXPECT_TRUE(page->signInButton()->icon().isNull());
}

// Three steps: a remembered sign-in writes the keychain record, a new controller reads it and is
// refused, and the page shown afterwards must offer the retry from the controller's state alone,
// as it was not there when the restore failed.
TEST_F(PortalPageTest, AFailedRestoreOffersAnotherTryWhileTheSessionIsHeld) {
    // A remembered sign-in whose list the service refuses (403): the cookie
    // stays, and so does the way to try again.
    awaitDone(controller().login(kMemberEmail, kMemberPassword, true));
    ASSERT_TRUE(keychain.record.has_value());
    // Acts as a restart of the program. The next controller() gets the same keychain store, so the
    // record is all that is left of the sign-in.
    controller_.reset();
    // This refusal is used up by the restore() below. The click on the retry button then gets the
    // service's normal answer and ends on the dashboard.
    service().script("GET", "/api/remote/computers", reply(403, envelope(403, nullptr, "帳號已停用"), 1));
    awaitDone(controller().restore());
    ASSERT_FALSE(controller().signedIn());
    show();
    ASSERT_TRUE(page->errorAlert()->isVisible());
    ASSERT_TRUE(page->retryRestoreButton()->isVisible());
    EXPECT_EQ(page->retryRestoreButton()->text(), QStringLiteral("重試恢復登入"));
    QTest::mouseClick(page->retryRestoreButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->body() == OrvoPage::Body::dashboard; }));
}

TEST_F(PortalPageTest, CapsLockHintShowsOnlyInThePasswordField) {
    lock->keys.capsLock = true;
    show();
    page->accountField()->setFocus();
    // Caps Lock is on and a key is pressed, yet no hint may appear, because the account field has
    // the focus. Moving the focus to the password is enough to show it, without a key press.
    QTest::keyClick(page->accountField(), Qt::Key_A);
    spin();
    EXPECT_FALSE(page->capsLockHint()->isVisible());
    page->passwordField()->setFocus();
    spin();
    EXPECT_TRUE(page->capsLockHint()->isVisible());
    EXPECT_EQ(page->capsLockHint()->text(), QStringLiteral("大寫鎖定（Caps Lock）已開啟"));
    // The fake state has to change before the key event is sent, since the page reads the lock
    // state while handling that event.
    lock->keys.capsLock = false;
    QTest::keyClick(page->passwordField(), Qt::Key_CapsLock);
    spin();
    EXPECT_FALSE(page->capsLockHint()->isVisible());
    // The eye shows the text and says what it would do next.
    EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->eyeAction()->toolTip(), QStringLiteral("顯示密碼"));
    page->eyeAction()->trigger();
    EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->eyeAction()->toolTip(), QStringLiteral("隱藏密碼"));
}

TEST_F(PortalPageTest, BothSignInButtonsShareOneHeightAtEveryWidth) {
    // The form shown at once, and the form reached from the entry choice
    // (measured only once it comes to the front).
    for (const QString &entry : {QStringLiteral("member"), QString()}) {
        SCOPED_TRACE(entry.toStdString());
        show(entry);
        // Only the round with the empty entry gets here. It reaches the form through the card, so
        // the form is built after the page was already laid out.
        if (page->body() == OrvoPage::Body::entryChoice) {
            QTest::mouseClick(page->entryChoice()->card(OrvoEntry::member), Qt::LeftButton);
            spin();
        }
        ASSERT_EQ(page->body(), OrvoPage::Body::signIn);
        for (int width : {320, 500, 700, 1200}) {
            SCOPED_TRACE(width);
            page->resize(width, 720);
            // The new width takes effect in the layout only once the events have run; without this
            // the heights of the previous width would be measured.
            spin();
            EXPECT_EQ(page->signInButton()->height(), page->lineButton()->height());
            EXPECT_GE(page->signInButton()->height(), 44);
            EXPECT_EQ(page->lineButton()->font().pixelSize(), 15);
        }
        page.reset();
    }
}

// The wording depends on two things: whether the browser opened, and, on success only, whether a
// member is signed in. The failure text is the same for both, which is why the second and fourth
// rows match.
TEST_F(PortalPageTest, AccountPagesOpenInTheBrowserAndSaySo) {
    struct Case {
        bool works, signedIn;
        QString message;
    };
    const std::vector<Case> cases = {
        {true, false, "已另外開啟「註冊帳號」瀏覽器分頁。請在新頁面完成後，回到這裡登入。"},
        {false, false, "無法開啟「註冊帳號」網頁，請確認預設瀏覽器後重試。"},
        {true, true, "已另外開啟「註冊帳號」瀏覽器分頁。請在網頁登入後完成操作。"},
        {false, true, "無法開啟「註冊帳號」網頁，請確認預設瀏覽器後重試。"},
    };
    for (const auto &c : cases) {
        controller_.reset();
        if (c.signedIn) signIn();
        browserWorks = c.works;
        opened.clear();
        show(QStringLiteral("member"));
        awaitDone(page->openAccountPage(QStringLiteral("/register/"), QStringLiteral("註冊帳號")));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].toString(), base() + "/register/");
        EXPECT_EQ(page->pageMessage(), c.message);
        EXPECT_EQ(page->pageMessageIsError(), !c.works);
        // Signed in the message stands under the header, else under the form
        // (which a signed-in page has not built).
        EXPECT_EQ(page->headerMessage()->isVisible(), c.signedIn);
        // formMessage() is null on a page that opened signed in, so the pointer is tested before
        // its visibility.
        EXPECT_EQ(page->formMessage() && page->formMessage()->isVisible(), !c.signedIn);
        page.reset();
    }
    // The form's links and the help menu's support entry.
    browserWorks = true;
    opened.clear();
    controller_.reset();
    show();
    ASSERT_TRUE(page->forgotLink()->isVisible());
    QTest::mouseClick(page->forgotLink(), Qt::LeftButton);
    page->helpSelected(QStringLiteral("support"));
    // One address from the link and one from the help menu, in that order. If the count is wrong,
    // the first address is printed to show which of the two worked.
    ASSERT_EQ(opened.size(), 2u) << (opened.empty() ? std::string() : opened[0].toString().toStdString());
    EXPECT_EQ(opened[0].toString(), base() + "/login/?action=forgot-password");
    EXPECT_EQ(opened[1].toString(), base() + "/contact-us/");
    EXPECT_EQ(page->pageMessage(), QStringLiteral("已另外開啟客服聯絡頁。"));
    page.reset();

    // What the sign-in view said stays behind when the member signs in.
    browserWorks = false;
    controller_.reset();
    show(QStringLiteral("member"));
    awaitDone(page->openAccountPage(QStringLiteral("/register/"), QStringLiteral("註冊帳號")));
    ASSERT_TRUE(page->formMessage()->isVisible());
    QTest::keyClicks(page->accountField(), kMemberEmail);
    QTest::keyClicks(page->passwordField(), kMemberPassword);
    QTest::keyClick(page->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->body() == OrvoPage::Body::dashboard; }));
    EXPECT_TRUE(page->pageMessage().isEmpty());
    EXPECT_FALSE(page->headerMessage()->isVisible());
}

// The header gives up text step by step. At 750 all of it is shown; at 650 the account name goes;
// at 550 the manual button loses its label; at 450 the back control does. A button without its
// label keeps the words as its tooltip.
TEST_F(PortalPageTest, TheHeaderFollowsTheWindowWidth) {
    signIn();
    show(QStringLiteral("member"), {750, 720});
    ASSERT_NE(page->accountButton(), nullptr);
    EXPECT_TRUE(page->accountButton()->nameShown());
    EXPECT_TRUE(page->accountButton()->text().startsWith(QStringLiteral("Ada")));
    // A notice that changes nothing the header shows keeps its buttons (and
    // so an open menu of theirs).
    QToolButton *help = page->helpButton();
    // Sent by hand with nothing changed in the controller. Comparing the button pointer before and
    // after shows whether the header was rebuilt.
    emit controller().changed();
    spin();
    EXPECT_EQ(page->helpButton(), help);
    EXPECT_EQ(static_cast<QToolButton *>(page->manualButton())->text(), QStringLiteral("手動連線"));
    page->resize(650, 720);
    spin();
    EXPECT_FALSE(page->accountButton()->nameShown());
    EXPECT_EQ(static_cast<QToolButton *>(page->manualButton())->text(), QStringLiteral("手動連線"));
    page->resize(550, 720);
    spin();
    EXPECT_TRUE(static_cast<QToolButton *>(page->manualButton())->text().isEmpty());
    EXPECT_EQ(page->manualButton()->toolTip(), QStringLiteral("使用 ID／密碼手動連線"));
    QTest::mouseClick(page->manualButton(), Qt::LeftButton);
    spin();
    EXPECT_EQ(page->backControl()->text(), QStringLiteral("返回 ORVO 首頁"));
    page->resize(450, 720);
    spin();
    EXPECT_TRUE(page->backControl()->text().isEmpty());
    EXPECT_EQ(page->backControl()->toolTip(), QStringLiteral("返回 ORVO 首頁"));
}

// The header follows the page's width: a page that first shows at its own
// size builds it once, at that size, whatever body it starts on.
TEST_F(PortalPageTest, TheHeaderIsBuiltOnceWhenThePageFirstShows) {
    // Installed on the application, this filter sees the events of every object, so it picks the
    // header by its object name and counts only widgets, not layouts or other helper objects.
    // Returning false lets every event go on to its receiver.
    struct HeaderChildren : QObject {
        int added = 0;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::ChildAdded && watched->objectName() == QLatin1String("OrvoHeader") &&
                static_cast<QChildEvent *>(event)->child()->isWidgetType())
                ++added;
            return false;
        }
    };
    for (const char *entry : {"member", "choose", "trial"}) {
        SCOPED_TRACE(entry);
        HeaderChildren counted;
        // Must be in place before show(), since the page and its header are made in there, and is
        // taken off right after so that later events do not count.
        qApp->installEventFilter(&counted);
        show(QString::fromLatin1(entry), {750, 720});
        qApp->removeEventFilter(&counted);
        auto *header = page->findChild<QWidget *>(QStringLiteral("OrvoHeader"));
        ASSERT_NE(header, nullptr);
        // A row that was replaced is hidden at once (and deleted later).
        int shown = 0;
        for (QWidget *w : header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            shown += !w->isHidden();
        // Without this an empty header would pass the next check as 0 == 0.
        EXPECT_GT(shown, 0);
        // Each widget ever added must still be showing. A single row replaced once would give 2
        // added but 1 shown, and so reveal the second build.
        EXPECT_EQ(counted.added, shown);
        page.reset();
    }
}

TEST_F(PortalPageTest, TheQrRoadThroughThePage) {
    show();
    // Typed only to be thrown away: changing to the LINE code must empty the password field.
    QTest::keyClicks(page->passwordField(), QStringLiteral("typed"));
    QTest::mouseClick(page->lineButton(), Qt::LeftButton);
    spin();
    EXPECT_TRUE(page->qrMode());
    EXPECT_TRUE(page->passwordField()->text().isEmpty());
    EXPECT_EQ(page->heading()->text(), QStringLiteral("用 LINE 掃碼登入"));
    ASSERT_TRUE(runUntil([&] { return page->qrPanel()->codeView()->isVisible(); }));
    EXPECT_FALSE(page->qrPanel()->codeView()->pixmap().isNull());
    EXPECT_EQ(page->qrPanel()->restartButton()->text(), QStringLiteral("重新取碼"));
    // The approval has to be at the service before the clock moves. The page asks for the state on
    // its clock, so the step of 3000 ms sets off the question that then finds the code approved.
    service().approveQr();
    fake->advance(3000);
    ASSERT_TRUE(runUntil([&] { return page->body() == OrvoPage::Body::dashboard; }));
    EXPECT_FALSE(page->qrMode());
}

TEST_F(PortalPageTest, GoingBackFromTheQrCodeCancelsItAtTheService) {
    show();
    QTest::mouseClick(page->lineButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->qrPanel()->codeView()->isVisible(); }));
    QTest::mouseClick(page->qrPanel()->backButton(), Qt::LeftButton);
    spin();
    EXPECT_FALSE(page->qrMode());
    EXPECT_EQ(controller().notice(), QStringLiteral("已取消 LINE 掃碼登入。"));
    EXPECT_TRUE(page->noticeAlert()->isVisible());
    // The notice is one line across the form, not a column of words.
    auto *text = page->noticeAlert()->findChild<QLabel *>(QStringLiteral("OrvoAlertText"));
    ASSERT_NE(text, nullptr);
    spin();
    // Allows 60 pixels for whatever stands beside the text. With the height check below, which
    // stays under two lines, this catches a label squeezed narrow and wrapped.
    EXPECT_GE(text->width(), page->noticeAlert()->width() - 60);
    EXPECT_LT(text->height(), 2 * text->fontMetrics().height());
    // The cancel request reaches the service after the form has already come back, so it is waited
    // for, and exactly one must arrive.
    ASSERT_TRUE(runUntil([&] { return service().qrCancels().size() == 1; }));
}

// Four of the base colours stay the same in the light look and get a brighter partner in the dark
// one. Grey has its own value for each look, and a colour outside the set comes back as it was in
// both.
TEST(PortalPaletteTest, ToneTable) {
    struct Case {
        QRgb base, light, dark;
    };
    const std::vector<Case> cases = {
        {0xFF16856B, 0xFF16856B, 0xFF62D5B1},
        {0xFF3875DC, 0xFF3875DC, 0xFF8FBAFF},
        {0xFFB35C00, 0xFFB35C00, 0xFFFFB26B},
        {0xFFC62828, 0xFFC62828, 0xFFFF8A80},
        {orvo_tone::grey.rgba(), 0xFF627086, 0xFFB3BDCC},
        {0xFFBA1A1A, 0xFFBA1A1A, 0xFFBA1A1A}, // another colour passes unchanged
    };
    for (const auto &c : cases) {
        EXPECT_EQ(orvoTone(false, QColor::fromRgba(c.base)).rgba(), c.light);
        EXPECT_EQ(orvoTone(true, QColor::fromRgba(c.base)).rgba(), c.dark);
    }
    // The theme is told nothing but the palette, and the window colour decides: white gives the
    // light values, 0x202020 the dark ones.
    QPalette light, dark;
    light.setColor(QPalette::Window, Qt::white);
    dark.setColor(QPalette::Window, QColor(0xFF202020));
    EXPECT_EQ(orvoTheme(light).primary.rgba(), 0xFF3875DCu);
    EXPECT_EQ(orvoTheme(dark).primary.rgba(), 0xFF8FBAFFu);
    EXPECT_EQ(orvoTheme(dark).onPrimary.rgba(), 0xFF0F2A55u);
    EXPECT_EQ(orvoTheme(dark).raisedBack.rgba(), 0xFF3875DCu);
    // The pill takes the tone of the look it is shown in.
    OrvoTag tag(QStringLiteral("已連線"), orvo_tone::green);
    // The tag was made with the plain green tone. Once its palette is dark, color() must give the
    // dark partner from the first row of the table.
    tag.setPalette(dark);
    EXPECT_EQ(tag.color().rgba(), 0xFF62D5B1u);
}

// Tried on the scoped widget itself, on a child of it and on a widget outside. A null pointer is a
// valid question too and gets false.
TEST(PortalScopeTest, ContainsWalksUpTheParents) {
    QWidget outside;
    auto *inner = new QWidget;
    auto *deep = new QLabel(inner);
    OrvoManualScope scope(inner);
    EXPECT_TRUE(OrvoManualScope::contains(deep));
    EXPECT_TRUE(OrvoManualScope::contains(inner));
    EXPECT_FALSE(OrvoManualScope::contains(&outside));
    EXPECT_FALSE(OrvoManualScope::contains(nullptr));
}

} // namespace
