// A language chosen in Settings reaches every open window at once: the
// words of the main window, a remote desktop with its toolbar, a file
// transfer, a terminal, a port forward, a camera view and an open dialog
// change in place, and what the user had there stays: sessions, typed
// text, the current page, scroll positions.
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/message_box.h"
#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/file_transfer/file_manager_tab_page.h"
#include "desktop/home/desktop_tab_page.h"
#include "desktop/peers/ab_dialogs.h"
#include "desktop/peers/peer_card_menu.h"
#include "desktop/remote/remote_page.h"
#include "desktop/remote/remote_tab_page.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/screen/desktop_terminal_screen.h"
#include "desktop/session/login_prompts.h"
#include "desktop/session_notices.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/password_dialog.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/settings/settings_scroll_page.h"
#include "desktop/terminal/terminal_page.h"
#include "desktop/terminal/terminal_tab_page.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/window_helpers.h"
#include "models/file_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "platform/async_util.h"
#include "root_views.h"
#include "support/sub_window_fixture.h"
#include "utils/multi_window_manager.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>

namespace velmora::testing {
namespace {

// The places where a widget can carry translated words. Naming the place lets one table describe
// labels, tool tips, placeholders and accessible names alike.
enum class Slot { text, toolTip, placeholder, accessibleName };

// A widget without the requested kind of text gives an empty string, which cannot match the words
// the tests look for. What is typed into a line edit is not counted as text.
QString shown(QWidget *w, Slot slot) {
    switch (slot) {
    case Slot::text:
        if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
        return {};
    case Slot::toolTip:
        return w->toolTip();
    case Slot::placeholder:
        if (auto *f = qobject_cast<QLineEdit *>(w)) return f->placeholderText();
        return {};
    case Slot::accessibleName:
        return w->accessibleName();
    }
    return {};
}

// Whether a widget of the window shows text in the slot, on the page in
// front or on one behind it; a widget put away on its own does not count.
bool windowShows(QWidget *window, Slot slot, const QString &text) {
    // Tests poll with this before a window exists, so a missing window simply shows nothing.
    if (!window) return false;
    // isHidden() is true for a widget that was itself hidden. Widgets on a page behind another are
    // invisible through their parent and still count, while the hidden page itself does not.
    for (QWidget *w : window->findChildren<QWidget *>())
        if (!w->isHidden() && shown(w, slot) == text) return true;
    return false;
}

// The bars a toolbar builds from now on: each build puts a new content
// widget into it.
class ToolbarBuilds : public QObject {
public:
    // The toolbar owns the counter. Becoming its child happens before the filter is installed, so
    // the counter does not see its own arrival, and builds finished earlier are not counted
    // either.
    explicit ToolbarBuilds(QWidget *toolbar) : QObject(toolbar) { toolbar->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        // Layouts, timers and other plain objects also arrive as children, so widgets alone are
        // counted. Returning false lets the toolbar handle the event as usual.
        if (e->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(e)->child()->isWidgetType()) ++count;
        return false;
    }
};

class LanguageChangeTest : public SubWindowTest {
protected:
    LanguageChangeTest() : SubWindowTest("lang") {}
    void SetUp() override {
        ::setenv("SHELL", "/bin/sh", 1);
        // The configuration goes in before the base SetUp and is reset after the base TearDown, so
        // it holds for as long as the fixture's windows exist. Fixing SHELL above keeps the test
        // independent of the shell of the user who runs it.
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
        SubWindowTest::SetUp();
    }
    void TearDown() override {
        SubWindowTest::TearDown();
        velmora_sim_set_core_config("{}");
    }
    void addPeers() override {
        // Peer a gets a folder of its own under the test's home directory and one small display.
        // The sessions in both tests go to this peer.
        const std::string sandbox = (qEnvironmentVariable("VELMORA_HOME") + "/lang-peer").toStdString();
        addSimPeer(simPeer(peerA_, {{"platform", "Linux"},
                                    {"sandbox", sandbox},
                                    {"displays", {{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}}}));
        addSimPeer(simPeer(peerB_));
    }
    bool sessionsClosed() override {
        // One session left under any of these four kinds means that closing is not finished. Peer
        // b is not asked about, since the tests open nothing to it.
        for (int kind : {0, 1, 4, 5})
            if (core().peerGetSessionsCount(a(), kind) != 0) return false;
        return true;
    }
    int opened(QCoro::Task<MultiWindowCallResult> task) {
        // Waits for the window manager to finish and returns the id of the window the session went
        // to, or -1 with the failures recorded when there is none.
        auto r = await(std::move(task));
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        return r.value ? r.value->windowId : -1;
    }
    // Id 0 is the main window and other ids are looked up among the sub-windows, so the table of
    // words can name both in the same way.
    QWidget *window(int id) { return id == 0 ? &main_->window() : windows_->window(id); }
    template <typename Screen> Screen *screen(int id) {
        // Gives null while the instance or its window is missing, or when the content is another
        // kind of screen, so it can be polled during opening.
        AppInstance *sub = windows_->instance(id);
        return sub && sub->hasWindow() ? qobject_cast<Screen *>(sub->window().content()) : nullptr;
    }
    // The page of peer a in the remote window once it shows the picture and
    // its toolbar; none when it does not.
    RemotePage *shownRemotePage(int id) {
        RemotePage *page = nullptr;
        // The page is looked up again on each poll because it may not exist at first. The tool tip
        // is matched in English, so call this before the language changes. On a timeout the result
        // is null even if a page without a picture was found.
        const bool shown = settleUntil(
            [&] {
                auto *s = screen<DesktopRemoteScreen>(id);
                page = s && s->tabPage() ? s->tabPage()->pageOf(a()) : nullptr;
                return page && page->ffi().imageModel()->hasImage() && page->toolbar() &&
                       windowShows(window(id), Slot::toolTip, "Display Settings");
            },
            8000);
        return shown ? page : nullptr;
    }
    DesktopTabPage *mainTabs() {
        auto *root = qobject_cast<App *>(main_->window().content());
        return root ? qobject_cast<DesktopTabPage *>(root->home()) : nullptr;
    }
    DesktopSettingPage *settings() {
        // "Settings" is the tab's key here and not its label, so the lookup still works when the
        // label reads 設定.
        return qobject_cast<DesktopSettingPage *>(mainTabs()->controller().pageOf("Settings"));
    }
    // Chooses the language in the General tab's drop-down, as a user does.
    void choose(const QString &name) {
        if (!settings()) DesktopTabPage::onAddSetting(*main_);
        ASSERT_TRUE(settleUntil([&] { return settings() && settings()->pageOf(SettingsTabKey::general); }));
        auto *general = qobject_cast<SettingsScrollPage *>(settings()->pageOf(SettingsTabKey::general));
        ASSERT_NE(general, nullptr);
        QComboBox *combo = nullptr;
        // The drop-down may be built after the page and its list filled later still, so the box is
        // fetched anew on each poll until the name is in it. Languages are listed under their own
        // names, which lets the same call switch in both directions.
        ASSERT_TRUE(settleUntil([&] {
            auto *box =
                general->content() ? general->content()->findChild<SettingsComboBox *>("LanguageComboBox") : nullptr;
            combo = box ? box->combo() : nullptr;
            return combo && combo->findText(name) >= 0;
        }));
        const int index = combo->findText(name);
        combo->setCurrentIndex(index);
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the
        // signal is sent by hand to make the selection take effect.
        emit combo->activated(index);
    }
};

TEST_F(LanguageChangeTest, EveryOpenWindowTakesTheNewWordsAndKeepsItsState) {
    // Each kind of window, open with its session.
    const int remote = opened(main_->multiWindowManager().openSession({.id = a()}));
    RemotePage *remotePage = shownRemotePage(remote);
    ASSERT_NE(remotePage, nullptr);
    // Kept for comparison after the change: the same id shows that the session was not closed and
    // opened again.
    const QUuid remoteSession = remotePage->ffi().sessionId();
    // A message box of the session, open over its picture.
    msgBox(remoteSession.toString(QUuid::WithoutBraces), QStringLiteral("custom-nocancel"), QStringLiteral("Error"),
           QStringLiteral("Are you sure to close the connection?"), QString(), dialogsOf(remotePage->ffi()));
    ASSERT_TRUE(settleUntil([&] { return windowShows(window(remote), Slot::text, "Error"); }));

    const int files = opened(main_->multiWindowManager().openSession({.id = a(), .kind = ConnType::fileTransfer}));
    FileManagerPage *filePage = nullptr;
    ASSERT_TRUE(settleUntil(
        [&] {
            auto *s = screen<DesktopFileTransferScreen>(files);
            const auto pages = s && s->tabPage() ? s->tabPage()->pages(a()) : QList<FileManagerPage *>{};
            filePage = pages.isEmpty() ? nullptr : pages.front();
            // The remote folder's path is empty until the first listing arrives, and an empty path
            // would prove nothing when it is compared later.
            return filePage && !filePage->ffi().fileModel().remoteController.directory().path.isEmpty();
        },
        8000));
    const QString remoteFolder = filePage->ffi().fileModel().remoteController.directory().path;

    const int terminal = opened(main_->multiWindowManager().openSession({.id = a(), .kind = ConnType::terminal}));
    TerminalPage *terminalPage = nullptr;
    ASSERT_TRUE(settleUntil(
        [&] {
            auto *s = screen<DesktopTerminalScreen>(terminal);
            TerminalTabPage *host = s ? s->tabPage() : nullptr;
            // The terminal's tab appears after its window, so the page is fetched through the
            // first tab's key and is ready once its model reports the terminal as open.
            if (!host || host->controller().state().tabs.empty()) return false;
            terminalPage = host->pageOf(host->controller().state().tabs.front().key);
            return terminalPage && terminalPage->terminalModel().isOpened();
        },
        8000));

    const int forward = opened(main_->multiWindowManager().openSession({.id = a(), .kind = ConnType::portForward}));
    const int camera = opened(main_->multiWindowManager().openSession({.id = a(), .kind = ConnType::viewCamera}));
    ASSERT_TRUE(settleUntil([&] {
        return windowShows(window(forward), Slot::text, "Local Port") &&
               windowShows(window(camera), Slot::toolTip, "Hide Toolbar");
    }));

    // The main window: a typed ID, the Settings page scrolled down, and an
    // open dialog over it.
    auto *idField = main_->window().findChild<QLineEdit *>("RemoteIdField");
    ASSERT_NE(idField, nullptr);
    // The typed ID sits on the home page, which goes behind Settings with the next call. Its words
    // are still checked there, because windowShows counts pages that are not in front.
    idField->setText("123 456 789");
    DesktopTabPage::onAddSetting(*main_);
    ASSERT_TRUE(settleUntil([&] { return settings() && settings()->currentPage() == SettingsTabKey::general; }));
    auto *general = qobject_cast<SettingsScrollPage *>(settings()->pageOf(SettingsTabKey::general));
    // A scroll bar limits its value to its maximum, so setting 40 is meaningful once the page is
    // long enough to scroll further than that.
    ASSERT_TRUE(settleUntil([&] { return general->verticalScrollBar()->maximum() > 40; }));
    general->verticalScrollBar()->setValue(40);
    // The tag identifies this dialog later, when the test checks that it is still open.
    const QString loading = globalDialogManager(*main_).showLoading(QStringLiteral("Connecting..."));
    ASSERT_TRUE(settleUntil([&] { return windowShows(window(0), Slot::text, "Cancel"); }));
    // The dialog's task lasts as long as the dialog, so it is started without waiting for it.
    // Waiting here would stop the test before anything could be typed.
    runDetached(setPasswordDialog(settings()->dialogManager(), core()), QStringLiteral("password dialog: "));
    DialogTextField *passwordField = nullptr;
    ASSERT_TRUE(
        settleUntil([&] { return (passwordField = settings()->findChild<DialogTextField *>("PasswordField")); }));
    QTest::keyClicks(passwordField->input(), "Abc123xy");
    // Address-book dialogs over the main window, with what was typed there.
    runDetached(editAbPeerNoteDialog(*main_, a()), QStringLiteral("note dialog: "));
    QPlainTextEdit *noteField = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (noteField = main_->window().findChild<QPlainTextEdit *>("abNoteField")); }));
    QTest::keyClicks(noteField, "kitchen pc");
    Peer shared;
    shared.id = a();
    runDetached(setSharedAbPasswordDialog(*main_, QStringLiteral("team"), shared),
                QStringLiteral("shared password dialog: "));
    QLineEdit *sharedField = nullptr;
    ASSERT_TRUE(
        settleUntil([&] { return (sharedField = main_->window().findChild<QLineEdit *>("sharedPasswordField")); }));
    QTest::keyClicks(sharedField, "s3cret");
    // Sign-in prompts of the sessions, with what was typed there.
    enter2FaDialog(filePage->ffi());
    Dialog2FaField *codeField = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (codeField = window(files)->findChild<Dialog2FaField *>()); }));
    QTest::keyClicks(codeField->codeField()->field()->input(), "123");
    enterUserLoginAndPasswordDialog(terminalPage->ffi());
    DialogTextField *osUserField = nullptr;
    ASSERT_TRUE(
        settleUntil([&] { return (osUserField = window(terminal)->findChild<DialogTextField *>("osUsernameField")); }));
    QTest::keyClicks(osUserField->input(), "admin");
    // "Exist in" from an address-book card's menu.
    {
        auto card = BasePeerCard::forTab(*main_, PeerTabIndex::ab);
        QWidget context;
        auto building = card->buildPopupMenu(QPointer<QWidget>(&context), std::make_shared<Peer>(shared));
        // The menu is built by a coroutine, so its entries are available after this wait. The
        // context widget stays alive until the end of the block.
        auto built = await(std::move(building));
        ASSERT_TRUE(built.value);
        std::shared_ptr<MenuEntryButton> existIn;
        for (const auto &entry : built.value->entries) {
            auto button = std::dynamic_pointer_cast<MenuEntryButton>(entry);
            if (!button) continue;
            // The builder hands over a new widget, which is needed just long enough to read its
            // label. The label may be the item itself or lie inside it, and entries that are not
            // buttons were skipped above.
            std::unique_ptr<QWidget> item(button->childBuilder(MenuTextStyle{}));
            auto *label = qobject_cast<QLabel *>(item.get());
            if (!label) label = item->findChild<QLabel *>();
            if (label && label->text() == "Exist in") existIn = button;
        }
        ASSERT_TRUE(existIn);
        // Runs the entry's action as a click would, without showing the menu. The dialog it opens
        // takes the entry's name as its title.
        existIn->proceed();
        ASSERT_TRUE(settleUntil([&] { return windowShows(window(0), Slot::text, "Exist in"); }));
    }

    // One place where words are shown, with its text in both languages. The check covers the whole
    // window, so a new row needs words that differ between the languages and whose old form stays
    // nowhere in the same window and slot.
    struct Row {
        const char *where;
        int window;
        Slot slot;
        const char *english;
        const char *chinese;
    };
    const Row rows[] = {
        {"settings header", 0, Slot::text, "Settings", "設定"},
        {"main tab labels", 0, Slot::accessibleName, "Home", "首頁"},
        {"connect button", 0, Slot::text, "Connect", "連線"},
        {"ID help", 0, Slot::toolTip,
         "Enter the ID of the remote device, or its IP address or domain name with an optional port.",
         "輸入遠端裝置的 ID，或它的 IP 位址、網域名稱（可加上連接埠）。"},
        {"tab bar gear", 0, Slot::toolTip, "Settings", "設定"},
        {"peer list search", 0, Slot::placeholder, "Search ID", "搜尋 ID"},
        {"peer list tool", 0, Slot::toolTip, "Search", "搜尋"},
        {"dialog button", 0, Slot::text, "Cancel", "取消"},
        {"dialog text", 0, Slot::text, "Connecting...", "連線中…"},
        {"dialog title", 0, Slot::text, "Set Password", "設定密碼"},
        {"dialog field", 0, Slot::text, "Confirmation", "確認密碼"},
        {"note dialog title", 0, Slot::text, "Edit note", "編輯備註"},
        {"note dialog label", 0, Slot::text, "Note", "備註"},
        {"shared password title", 0, Slot::text, "Set shared password", "設定共享密碼"},
        {"shared password check box", 0, Slot::text, "Show password", "顯示密碼"},
        {"card menu dialog title", 0, Slot::text, "Exist in", "存在於"},
        {"message box title", remote, Slot::text, "Error", "錯誤"},
        {"message box text", remote, Slot::text, "Are you sure to close the connection?", "確定要關閉連線嗎？"},
        {"toolbar menu button", remote, Slot::toolTip, "Display Settings", "顯示設定"},
        {"toolbar handle", remote, Slot::toolTip, "Hide Toolbar", "隱藏工具列"},
        {"file pane title", files, Slot::text, "Local Computer", "本機"},
        {"file pane button", files, Slot::text, "Send", "傳送"},
        {"file list header", files, Slot::accessibleName, "Name", "名稱"},
        {"transfer list", files, Slot::text, "No transfers in progress", "目前沒有傳輸"},
        {"terminal tab button", terminal, Slot::toolTip, "New tab", "新分頁"},
        {"two-factor field", files, Slot::text, "Verification code", "驗證碼"},
        {"sign-in title", terminal, Slot::text, "Password Required", "需要密碼"},
        {"sign-in account tip", terminal, Slot::text,
         "Enter the user name and password of an account on the remote computer.",
         "請輸入遠端電腦上帳戶的使用者名稱與密碼。"},
        {"sign-in password tip", terminal, Slot::text, "Enter the password of the remote device to connect.",
         "請輸入遠端裝置的密碼以連線。"},
        {"sign-in check box", terminal, Slot::text, "Remember password", "記住密碼"},
        {"port forward page", forward, Slot::text, "Local Port", "本機連接埠"},
        {"port forward button", forward, Slot::text, "Add", "新增"},
        {"camera page's toolbar", camera, Slot::toolTip, "Hide Toolbar", "隱藏工具列"},
    };
    // Every widget changed: the new words are there and the old ones gone.
    auto expectAll = [&](bool chinese) {
        // The words of the current language must be present and those of the other absent, each
        // row with its own time limit. EXPECT keeps the loop going, so one run reports every row
        // that failed.
        for (const Row &r : rows) {
            const QString now = QString::fromUtf8(chinese ? r.chinese : r.english);
            const QString before = QString::fromUtf8(chinese ? r.english : r.chinese);
            EXPECT_TRUE(settleUntil(
                [&] {
                    QWidget *w = window(r.window);
                    return windowShows(w, r.slot, now) && !windowShows(w, r.slot, before);
                },
                3000))
                << r.where << ": " << now.toStdString();
        }
    };
    auto expectKept = [&] {
        EXPECT_EQ(core().peerGetSessionsCount(a(), 0), 1u);
        // Comparing pointers shows that the pages and fields are the same objects as before.
        // Rebuilding them with copied text would pass the text checks but fail here.
        EXPECT_EQ(screen<DesktopRemoteScreen>(remote)->tabPage()->pageOf(a()), remotePage);
        EXPECT_EQ(remotePage->ffi().sessionId(), remoteSession);
        EXPECT_EQ(screen<DesktopFileTransferScreen>(files)->tabPage()->pages(a()).front(), filePage);
        EXPECT_EQ(filePage->ffi().fileModel().remoteController.directory().path, remoteFolder);
        EXPECT_TRUE(terminalPage->terminalModel().isOpened());
        EXPECT_EQ(idField->text(), "123 456 789");
        EXPECT_EQ(mainTabs()->controller().pageOf("Settings"), settings());
        EXPECT_EQ(settings()->currentPage(), SettingsTabKey::general);
        // Longer or shorter words can change the page's layout, so the scroll position may take a
        // moment to come back to 40.
        EXPECT_TRUE(settleUntil([&] { return general->verticalScrollBar()->value() == 40; }));
        EXPECT_TRUE(dialogsOf(main_->globalFFI()).existing(loading));
        EXPECT_EQ(settings()->findChild<DialogTextField *>("PasswordField"), passwordField);
        EXPECT_EQ(passwordField->input()->text(), "Abc123xy");
        // The remote session still has its one message box, neither closed nor opened a second
        // time in the new language.
        EXPECT_EQ(dialogsOf(remotePage->ffi()).tags().size(), 1);
        EXPECT_EQ(window(files)->findChild<Dialog2FaField *>(), codeField);
        EXPECT_EQ(codeField->text(), "123");
        EXPECT_EQ(window(terminal)->findChild<DialogTextField *>("osUsernameField"), osUserField);
        EXPECT_EQ(osUserField->input()->text(), "admin");
        EXPECT_EQ(main_->window().findChild<QPlainTextEdit *>("abNoteField"), noteField);
        EXPECT_EQ(noteField->toPlainText(), "kitchen pc");
        EXPECT_EQ(main_->window().findChild<QLineEdit *>("sharedPasswordField"), sharedField);
        EXPECT_EQ(sharedField->text(), "s3cret");
    };
    // Confirms the English words first. A row with a wrong slot or text fails here, before any
    // change is made.
    expectAll(false);

    choose(QString::fromUtf8("繁體中文"));
    // The stored option shows that the choice reached the core. The windows may follow later,
    // which is why expectAll polls.
    ASSERT_TRUE(settleUntil([&] { return core().mainGetLocalOption("lang") == "zh-tw"; }));
    expectAll(true);
    expectKept();
    for (int id : {0, remote, files})
        window(id)->grab().save(screenshotPath(QStringLiteral("velmora-language-zh-%1.png").arg(id)));

    // Going back checks the other direction: words must also change from the translation to
    // English, with the same state kept through a second change.
    choose(QStringLiteral("English"));
    ASSERT_TRUE(settleUntil([&] { return core().mainGetLocalOption("lang") == "en"; }));
    expectAll(false);
    expectKept();
    // Ends the dialogs in these two managers, whose tasks were started detached, before the
    // fixture closes the windows.
    dialogsOf(main_->globalFFI()).dismissAll();
    settings()->dialogManager().dismissAll();
}

TEST_F(LanguageChangeTest, OneChangeBuildsARemoteWindowsToolbarOnce) {
    const int remote = opened(main_->multiWindowManager().openSession({.id = a()}));
    RemotePage *page = shownRemotePage(remote);
    ASSERT_NE(page, nullptr);
    // A second window hears the same change.
    const int files = opened(main_->multiWindowManager().openSession({.id = a(), .kind = ConnType::fileTransfer}));
    ASSERT_TRUE(settleUntil([&] { return windowShows(window(files), Slot::text, "Local Computer"); }, 8000));
    // Lets the builds that belong to opening the windows finish, so the counter starts from a
    // quiet toolbar.
    settleFor(300);
    auto *builds = new ToolbarBuilds(page->toolbar());

    choose(QString::fromUtf8("繁體中文"));
    ASSERT_TRUE(settleUntil([&] { return windowShows(window(remote), Slot::toolTip, QString::fromUtf8("顯示設定")); }));
    ASSERT_TRUE(settleUntil([&] { return windowShows(window(files), Slot::text, QString::fromUtf8("本機")); }));
    // Waiting for the new words proves that one build happened. The extra time gives a second,
    // unwanted build the chance to be counted.
    settleFor(500);
    EXPECT_EQ(builds->count, 1);

    choose(QStringLiteral("English"));
    ASSERT_TRUE(settleUntil([&] { return windowShows(window(remote), Slot::toolTip, "Display Settings"); }));
    settleFor(500);
    // The count runs on from the first change, so 2 means one build for each. The counter lives as
    // a child of the toolbar, so reading it here relies on the toolbar itself staying while its
    // content is replaced.
    EXPECT_EQ(builds->count, 2);
}

} // namespace
} // namespace velmora::testing
