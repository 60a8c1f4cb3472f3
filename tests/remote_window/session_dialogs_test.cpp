// The session's dialogs in a real remote window: the password prompt logs in
// on Enter and closes the tab on Escape, a connection error's OK closes the
// tab, the first frame runs the page's first-frame steps, and closing the
// window of several tabs asks first and survives the answer.
#include "remote_window_fixture.h"

#include "common/theme.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/message_box.h"
#include "desktop/session_notices.h"
#include "support/operation_log.h"
#include "support/window_lookups.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

// The open dialog frame of a page, if any.
CustomAlertDialog *dialogOf(QWidget *page) {
    // A closed dialog can remain a child of the page for a while, hence the test for visibility.
    // With several open, the first in child order is answered; dialogWith() picks a particular
    // one.
    for (auto *d : page->findChildren<CustomAlertDialog *>())
        if (d->isVisible()) return d;
    return nullptr;
}

// The open dialog of the page that offers the button.
CustomAlertDialog *dialogWith(QWidget *page, const QString &button) {
    for (auto *d : page->findChildren<CustomAlertDialog *>()) {
        if (!d->isVisible()) continue;
        // The text must match exactly. A visible dialog without the button is passed over, so a
        // caller can wait through one dialog for the next.
        for (auto *b : d->findChildren<QPushButton *>())
            if (b->text() == button) return d;
    }
    return nullptr;
}

// Tells whether the operation log holds a call of op for this session. QUuid adds braces by
// default, so they are left out to match the logged form. A call without a sessionId counts as ""
// and does not match.
bool loggedFor(const std::string &op, const QUuid &sid) {
    const std::string id = sid.toString(QUuid::WithoutBraces).toStdString();
    for (const auto &args : loggedCalls(op))
        if (args.value("sessionId", "") == id) return true;
    return false;
}

class SessionDialogs : public RemoteWindowTest {
protected:
    void SetUp() override {
        RemoteWindowTest::SetUp();
        // The counter is static and runs on while the fixture is made anew for each test:
        // rw-locked-1, then rw-locked-2. Sessions and log entries of one test are thus not taken
        // for those of another.
        static int n = 0;
        locked_ = QStringLiteral("rw-locked-%1").arg(++n);
        addSimPeer(simPeer(locked_.toStdString(), {{"password", "open sesame"}}));
    }

    // Opens the peer that asks for a password; answers its page once the
    // prompt is up with its field focused.
    RemotePage *prompted(int &windowId) {
        windowId = open(locked_);
        RemotePage *page = nullptr;
        // Host, page and prompt appear one after the other, so each poll looks them up again from
        // the window id.
        settleUntil([&] {
            auto *host = tabHost(windowId);
            page = host ? host->pageOf(locked_) : nullptr;
            return page && dialogOf(page) && page->findChild<QLineEdit *>(QStringLiteral("fieldInput"));
        });
        settleFor(100); // the field takes the focus a moment after it is shown
        return page;
    }

    QString locked_;
};

TEST_F(SessionDialogs, EnterOrKeypadEnterOnThePromptLogsTheSessionIn) {
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter; a prompt that handled
    // just one of them would fail a round.
    for (const bool keypad : {false, true}) {
        SCOPED_TRACE(keypad ? "keypad Enter" : "Return");
        int id = -1;
        RemotePage *page = prompted(id);
        ASSERT_NE(page, nullptr);
        CustomAlertDialog *dialog = dialogOf(page);
        ASSERT_NE(dialog, nullptr);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fieldInput"));
        ASSERT_NE(field, nullptr);

        // An empty password submits nothing; the prompt stays.
        QTest::keyClick(field, Qt::Key_Return);
        // Nothing should happen here, so there is no condition to wait for; the pause gives an
        // unwanted login time to reach the log.
        settleFor(100);
        EXPECT_FALSE(loggedFor("session_login", page->sessionId()));
        EXPECT_NE(dialogOf(page), nullptr);

        // The peer's password is "open sesame", so the login is right only if the prompt trims the
        // blanks around it.
        QTest::keyClicks(field, QStringLiteral("  open sesame "));
        if (keypad) QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        else QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(settleUntil([&] { return loggedFor("session_login", page->sessionId()); }));
        // Copied now because the page goes with its tab, while the check for session_close comes
        // after that.
        const QUuid sid = page->sessionId();
        RemotePage *live = livePage(id, locked_);
        ASSERT_EQ(live, page) << "the trimmed password was right: the picture came";
        EXPECT_TRUE(dialogsOf(page->ffi()).tags().isEmpty()) << "\"Logging in...\" went with the first frame";
        tabHost(id)->controller().closeBy(locked_);
        // The next round opens the same peer, so its session must have left the core first.
        ASSERT_TRUE(settleUntil([&] { return core().peerGetSessionsCount(locked_, 0) == 0; }));
        EXPECT_TRUE(loggedFor("session_close", sid));
        settleFor(300);
    }
}

TEST_F(SessionDialogs, EscapeOrCancelOnThePromptClosesTheTab) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        int id = -1;
        RemotePage *page = prompted(id);
        ASSERT_NE(page, nullptr);
        open(a()); // a second tab, selected: the prompt's own tab must close, not this one
        ASSERT_NE(livePage(id, a()), nullptr);
        ConnectionTabPage *host = tabHost(id);
        host->controller().jumpToByKey(locked_);
        CustomAlertDialog *dialog = nullptr;
        // While the other tab is selected, this page and its dialogs are not visible and
        // dialogOf() answers null. The dialog is therefore looked up after the jump.
        ASSERT_TRUE(settleUntil([&] { return (dialog = dialogOf(page)) != nullptr; })) << "the prompt's tab is shown";
        const QUuid sid = page->sessionId();
        if (escape) {
            // The prompt's tab was in the background; selected again, its
            // prompt holds the window's keyboard.
            QWidget *focused = nullptr;
            ASSERT_TRUE(settleUntil([&] {
                // QWidget::focusWidget() names the window's own focus child even when the window
                // is not the active one, so the check does not hang on window activation.
                focused = windows_->instance(id)->window().focusWidget();
                return focused && dialog->isAncestorOf(focused);
            })) << "the prompt has the keyboard";
            // The key is sent to the widget that holds the focus, not to the dialog, so it travels
            // up as a user's key press would.
            QTest::keyClick(focused, Qt::Key_Escape);
        } else {
            for (auto *b : dialog->findChildren<QPushButton *>())
                if (b->text() == QLatin1String("Cancel")) b->click();
        }
        // A negative index means that the key has no tab any more.
        ASSERT_TRUE(settleUntil([&] { return host->controller().indexOf(locked_) < 0; }));
        EXPECT_EQ(host->controller().indexOf(a()), 0) << "the other tab stays";
        // The tab can be gone before the close shows in the log, so this is a wait of its own.
        ASSERT_TRUE(settleUntil([&] { return loggedFor("session_close", sid); }));
        // Both rounds use the same second peer; its tab and session have to end before the loop
        // opens it again.
        host->controller().closeBy(a());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
        settleFor(300);
    }
}

TEST_F(SessionDialogs, AWrongPasswordOffersRetryThenTheTabClosesOnCancel) {
    int id = -1;
    RemotePage *page = prompted(id);
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(page->findChild<QLineEdit *>(QStringLiteral("fieldInput")), QStringLiteral("wrong"));
    QTest::keyClick(page->findChild<QLineEdit *>(QStringLiteral("fieldInput")), Qt::Key_Return);
    // The core answers "re-input-password": its text with Retry and Cancel.
    ASSERT_TRUE(settleUntil([&] { return dialogWith(page, QStringLiteral("Retry")) != nullptr; }));
    // Remembered so that the wait below can tell this box from the prompt that replaces it.
    CustomAlertDialog *wrong = dialogWith(page, QStringLiteral("Retry"));
    QTest::keyClick(wrong, Qt::Key_Return); // Enter is Retry
    ASSERT_TRUE(settleUntil([&] {
        auto *d = dialogOf(page);
        return d && d != wrong && d->findChild<QLineEdit *>(QStringLiteral("fieldInput"));
    })) << "Retry asks for the password again";
    QTest::keyClick(dialogOf(page), Qt::Key_Escape);
    ConnectionTabPage *host = tabHost(id);
    ASSERT_TRUE(settleUntil([&] { return host->controller().length() == 0; }));
}

TEST_F(SessionDialogs, OkOnAConnectionErrorClosesTheTab) {
    boxEdition();
    // The number in locked_ is new for each test, so the longer id, such as rw-locked-5-offline,
    // is new as well.
    const std::string offline = locked_.toStdString() + "-offline";
    addSimPeer(simPeer(offline, {{"offline", true}}));
    const int id = open(QString::fromStdString(offline));
    ConnectionTabPage *host = tabHost(id);
    ASSERT_NE(host, nullptr);
    RemotePage *page = host->pageOf(QString::fromStdString(offline));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(settleUntil([&] { return dialogWith(page, QStringLiteral("OK")) != nullptr; }));
    QTest::keyClick(dialogWith(page, QStringLiteral("OK")), Qt::Key_Return); // Enter is OK
    ASSERT_TRUE(settleUntil([&] { return host->controller().length() == 0; })) << "no black tab stays behind";
}

// A link in a session's box, on a desktop where no browser can be started,
// says so over the window instead of doing nothing.
TEST_F(SessionDialogs, ABoxsLinkSaysWhenNoBrowserCouldBeStarted) {
    // With DEFAULT_BROWSER gone, BROWSER is the variable left to name a browser, and it is given a
    // path that does not exist.
    qunsetenv("DEFAULT_BROWSER");
    qputenv("BROWSER", "/nonexistent/velmora-no-browser");
    int id = -1;
    RemotePage *page = prompted(id);
    ASSERT_NE(page, nullptr);
    // The box is raised while the password prompt is already on the page, so it is recognised
    // below by its link button.
    msgBox(page->ffi().sessionId().toString(QUuid::WithoutBraces), QStringLiteral("custom-nocancel-info"),
           QStringLiteral("Title"), QStringLiteral("Text"), QStringLiteral("https://help.example/page"),
           dialogsOf(page->ffi()));
    QPushButton *jump = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        CustomAlertDialog *d = dialogOf(page);
        // The button shows the translation of the key JumpLink, so the expected text comes through
        // the same tr().
        const QString label = page->ffi().uiServices().tr(QStringLiteral("JumpLink"));
        // For a moment no dialog may be visible; the empty list then makes this poll find nothing
        // instead of following a null pointer.
        for (auto *b : d ? d->findChildren<QPushButton *>() : QList<QPushButton *>{})
            if (b->text() == label) jump = b;
        return jump != nullptr;
    }));
    QWidget *top = page->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    QTest::mouseClick(jump, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !shownToasts(*top).isEmpty(); }));
    const QStringList toasts = shownToasts(*top);
    EXPECT_TRUE(toasts[0].endsWith(QStringLiteral(" https://help.example/page"))) << toasts[0].toStdString();
    // A notice without words would be a blank and the link, which passes the check above; this one
    // catches it.
    EXPECT_FALSE(toasts[0].startsWith(QStringLiteral(" "))) << "the notice's words come first";
    qunsetenv("BROWSER");
    dismissToasts(*top);
}

// Pixels of the image far from the colour in lightness (text on a card).
int contrasting(const QImage &image, const QColor &card) {
    // Lightness runs from 0 to 255. On a card of 255, pixels of 154 or less are counted, so faint
    // edges of the letters are left out.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(QColor(image.pixel(x, y)).lightness() - card.lightness()) > 100) ++n;
    return n;
}

TEST_F(SessionDialogs, ThePromptIsReadableInBothLooksOverTheBlackPage) {
    int id = -1;
    RemotePage *page = prompted(id);
    ASSERT_NE(page, nullptr);
    // The theme is changed on the remote window's own instance, the one that draws the prompt.
    AppInstance *sub = windows_->instance(id);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        ASSERT_TRUE(await(sub->theme().changeDarkMode(mode)).finished);
        settleFor(100);
        CustomAlertDialog *dialog = dialogOf(page);
        ASSERT_NE(dialog, nullptr);
        const QImage shot = dialog->grab().toImage();
        const QColor card = shot.pixelColor(shot.width() / 2, 6); // inside the rounded border
        // The two sides are compared as truth values, so both looks are tested: a dark card in the
        // light look fails as well as a light card in the dark one.
        EXPECT_EQ(card.lightness() < 128, mode == ThemeMode::dark) << "the card follows the look";
        for (const char *name : {"dialogTitle", "passwordTip"}) {
            auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            // At least 21 pixels must differ clearly, so a label drawn nearly in the card's colour
            // fails.
            EXPECT_GT(contrasting(label->grab().toImage(), card), 20) << name << " stands out from the card";
        }
    }
}

TEST_F(SessionDialogs, TheFirstFrameRunsThePagesFirstFrameSteps) {
    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    // The page's first-frame step reads the recording state of the session.
    EXPECT_TRUE(settleUntil([&] { return loggedFor("session_get_is_recording", page->sessionId()); }, 2000));
}

TEST_F(SessionDialogs, ClosingAWindowOfTwoTabsAsksAndSurvivesOk) {
    const int id = open(a());
    ASSERT_NE(livePage(id, a()), nullptr);
    // The second peer has to become a tab of the first window: the next line looks for its page
    // under the same window id.
    open(b());
    ASSERT_NE(livePage(id, b()), nullptr);
    AppInstance *sub = windows_->instance(id);
    ConnectionTabPage *host = tabHost(id);
    // Shared with the coroutine, so the value lives as long as either side needs it. An empty
    // optional means no answer yet, which differs from an answer of false.
    auto answer = std::make_shared<std::optional<bool>>();
    // The lambda captures nothing, and the host and the answer are passed in. A coroutine keeps
    // its parameters in its own frame, while captures would live in the lambda object, which is
    // gone at the end of this statement.
    auto asking = [](ConnectionTabPage *h, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
        *out = co_await h->handleWindowCloseButton();
    }(host, answer);
    // The task is not awaited here: it ends after the question is answered, and the steps below
    // have to give that answer.
    Q_UNUSED(asking);
    CustomAlertDialog *confirm = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        // The question concerns the whole window, so the search starts there and not at one tab's
        // page.
        confirm = dialogOf(&sub->window());
        return confirm != nullptr;
    }));
    QTest::keyClick(confirm, Qt::Key_Return); // Enter is OK
    ASSERT_TRUE(settleUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, std::optional<bool>(true));
    ASSERT_TRUE(settleUntil(
        [&] { return core().peerGetSessionsCount(a(), 0) == 0 && core().peerGetSessionsCount(b(), 0) == 0; }));
    // The host is used once more after both sessions have ended, so it must have outlived its
    // tabs.
    EXPECT_EQ(host->controller().length(), 0);
}

} // namespace
} // namespace velmora::testing
