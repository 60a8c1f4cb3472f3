// The main window's screens, driven with real keys and clicks: the tab host,
// the Home page's boards, the connection entry and the status line.
#include "common/connect_entry.h"
#include "common/formatter/id_formatter.h"
#include "common/widgets/dialog_fields.h"
#include "desktop/instance_services.h"
#include "desktop/screen/role_screens.h"
#include "desktop/settings/general_settings_page.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/widgets/info_mark.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "main_window_fixture.h"
#include "models/state_model.h"
#include "shell/composed_app_instance.h"
#include "support/window_lookups.h"
#include "utils/multi_window_manager.h"
#include "utils/window_connection_router.h"
#include "utils/window_services.h"
#include <QLineEdit>
#include <QPushButton>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QRawFont>
#include <QSet>
#include <QTest>

namespace velmora::testing {
namespace {

// The start arguments of a sub window's session screen.
const WindowArgs *sessionArgs(AppInstance *sub) {
    // Both guards matter because callers poll this right after a sub window appears, when the
    // instance may not have a window yet. A window whose content is not a session screen also
    // gives null, so "not ready" and "wrong kind" look the same to a caller.
    if (!sub || !sub->hasWindow()) return nullptr;
    auto *screen = qobject_cast<SessionWindowScreen *>(sub->window().content());
    return screen ? &screen->params() : nullptr;
}

// Expected texts go through the instance's own lookup instead of English literals, so the
// comparisons hold for whichever language the instance runs in.
QString tr(AppInstance &app, const QString &key) { return uiServicesOf(app).tr(key); }

// The tab count carries this test: it goes from 1 to 2 when Settings first opens and must stay 2
// for every later way in, because each of them has to reuse the open tab.
TEST_F(MainWindowTest, HomeTabHostsTheHomePageAndOneSettingsTab) {
    DesktopTabController &c = tabPage->controller();
    ASSERT_EQ(c.length(), 1);
    EXPECT_EQ(c.state().tabs[0].key, "Home");
    EXPECT_FALSE(c.state().tabs[0].closable);
    // Compares addresses: code that looks the controller up in the registry must reach the very
    // object the tab page drives, not an equal one.
    EXPECT_EQ(main->registry().find<DesktopTabController>(), &c);
    EXPECT_TRUE(isInHomePage(*main));
    // The Home tab cannot be removed through the tab bar's close flow.
    EXPECT_TRUE(tabPage->settingsButton()->isVisible());

    QTest::mouseClick(static_cast<QToolButton *>(tabPage->settingsButton()), Qt::LeftButton);
    ASSERT_EQ(c.length(), 2);
    EXPECT_EQ(c.state().selected, 1);
    EXPECT_FALSE(isInHomePage(*main));
    // The cast gives null if the page under this key has another type, so the assertion below has
    // to come before the pointer is used. The same pointer serves the rest of the test, which
    // relies on the tab keeping its page.
    auto *settings = qobject_cast<DesktopSettingPage *>(c.pageOf("Settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->initialPage(), SettingsTabKey::general);

    // Back home, the ID board's "more" button selects the open Settings tab,
    // which keeps the page it shows.
    c.jumpTo(0);
    // A second Settings tab would make the length 3, and a rebuilt page would change the pointer;
    // both are ruled out here.
    QTest::mouseClick(home->moreButton(), Qt::LeftButton);
    EXPECT_EQ(c.length(), 2);
    EXPECT_EQ(c.state().selected, 1);
    EXPECT_EQ(c.pageOf("Settings"), settings);
    EXPECT_EQ(settings->currentPage(), SettingsTabKey::general);
    // The password board's edit button switches it to Security.
    c.jumpTo(0);
    QTest::mouseClick(home->editButton(), Qt::LeftButton);
    EXPECT_EQ(c.length(), 2);
    EXPECT_EQ(c.state().selected, 1);
    EXPECT_EQ(settings->currentPage(), SettingsTabKey::safety);
    // Asks isHidden() and not isVisible(): the first tells only whether the button itself was
    // hidden, while the second also depends on every parent being shown.
    EXPECT_FALSE(settings->setPasswordButton()->isHidden());
}

// Every text of the first picture is drawn by its widget's own font: a
// character only a fallback font has makes the first layout look that font
// up among all installed ones and load it, which the start waits for.
TEST_F(MainWindowTest, TheFirstPictureNeedsNoFallbackFont) {
    QStringList missing;
    // Counts the non-empty texts seen. Without it the test would pass with nothing checked if the
    // search below found no widgets.
    int texts = 0;
    // The assertion inside returns from this lambda only, which is why it must return void. The
    // test is marked as failed, but the loop over the widgets goes on.
    auto check = [&](QWidget *w, const QString &text) {
        if (text.isEmpty()) return;
        ++texts;
        const QRawFont raw = QRawFont::fromFont(w->font());
        ASSERT_TRUE(raw.isValid());
        // Walks whole code points, so a character stored as a surrogate pair is looked up once and
        // not as two halves. A miss is noted in hex with at least four digits: 0xE9 becomes
        // "U+00e9", followed by the text it came from.
        for (const uint ch : text.toUcs4())
            if (!QChar::isSpace(ch) && !raw.supportsCharacter(ch))
                missing << QStringLiteral("U+%1 in \"%2\"").arg(ch, 4, 16, QLatin1Char('0')).arg(text);
    };
    // The search covers all depths below the window. Hidden widgets are passed over because they
    // take no part in the first picture.
    for (QWidget *w : main->window().findChildren<QWidget *>()) {
        if (!w->isVisible()) continue;
        if (auto *label = qobject_cast<QLabel *>(w)) check(w, label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w)) check(w, button->text());
        else if (auto *field = qobject_cast<QLineEdit *>(w)) {
            // The placeholder is checked as well as the text, although a line edit shows only one
            // of them at a time; the empty one is skipped by the lambda.
            check(w, field->text());
            check(w, field->placeholderText());
        }
    }
    EXPECT_GT(texts, 5) << "the home page's texts were looked at";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();

    // The connection title's help mark is drawn, carries the entry's tip and
    // follows the palette's text colour.
    auto *mark = page->findChild<InfoMark *>(QStringLiteral("ConnectionHelpMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->toolTip(), tr(*main, "id_input_tip"));
    EXPECT_EQ(mark->cursor().shape(), Qt::WhatsThisCursor);
    // The palette is changed on the living widget and a new picture is taken for each colour, so a
    // drawing kept from an earlier round would be compared with the wrong ink.
    for (const QColor ink : {QColor(Qt::black), QColor(Qt::red), QColor(Qt::blue)}) {
        QPalette pal = mark->palette();
        pal.setColor(QPalette::WindowText, ink);
        mark->setPalette(pal);
        const QImage picture = mark->grab().toImage();
        // The corner pixel stands for the background, so this check needs a mark that leaves its
        // top left corner undrawn.
        const QColor ground = picture.pixelColor(0, 0);
        // Sum of the three channel differences, from 0 for equal colours to 765 between black and
        // white.
        auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                // On a white ground with red ink, a half blended pixel (255, 128, 128) is 254 from
                // the ground and 256 from the ink. It counts, since 254 is above 90 and 256 is
                // below the 510 between ground and ink. Fainter edge pixels are left out by the
                // limit of 90.
                const QColor c = picture.pixelColor(x, y);
                // Drawn pixels lie between the ground and the ink.
                if (distance(c, ground) > 90 && distance(c, ink) < distance(ground, ink)) ++inked;
            }
        EXPECT_GT(inked, 10) << "the mark is drawn in " << ink.name().toStdString();
    }
}

TEST_F(MainWindowTest, HomePageShowsTheOwnIdAndPasswordAndCopiesThem) {
    char *idText = nullptr;
    // The board fills from the core's answers.
    ASSERT_TRUE(runUntil([&] { return !home->idText()->text().startsWith(tr(*main, "Generating ...")); }));
    // Read only after the wait above, since until then the field holds the "Generating ..." text,
    // which also contains a blank and would satisfy the grouping check.
    const QString shownId = home->idText()->text();
    EXPECT_FALSE(shownId.isEmpty());
    EXPECT_TRUE(shownId.contains(' ')) << "the id is shown in groups";
    ASSERT_TRUE(runUntil([&] { return home->passwordText()->text() != tr(*main, "Generating ..."); }));
    EXPECT_NE(home->passwordText()->text(), "-") << "shown while one-time passwords are accepted";
    // Kept from before the refresh, because the only sign of a new password in the field is that
    // the text differs from this one.
    const QString oldPassword = home->passwordText()->text();
    EXPECT_TRUE(home->refreshButton()->isVisible());

    // The clipboard is compared with the shown text, so the copy includes the blanks between the
    // groups.
    QTest::mouseDClick(home->idText(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shownId);

    QTest::mouseClick(home->refreshButton(), Qt::LeftButton);
    // Two separate waits: the first shows that the click reached the core, the second that the
    // core's new password found its way back to the board.
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("main_update_temporary_password").empty(); }));
    ASSERT_TRUE(runUntil([&] { return home->passwordText()->text() != oldPassword; }));
    (void)idText;
}

TEST_F(MainWindowTest, ClickApprovalOrThePermanentPasswordHidesTheOneTimePassword) {
    VelmoraImpl &core = main->platformFFI().ffiBind();
    // The password has to be on show before the first option changes; otherwise the wait for "-"
    // could succeed at once without the option having done anything.
    ASSERT_TRUE(runUntil([&] { return home->refreshButton()->isVisible(); }));
    ASSERT_NE(home->passwordText()->text(), "-");
    struct Case {
        const char *key, *value;
    };
    // Each round changes one option and puts it back at its end, so the second case also starts
    // with the password shown and tests its option alone.
    for (const Case c : {Case{"approve-mode", "click"}, Case{"verification-method", "use-permanent-password"}}) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(await(core.mainSetOption(c.key, c.value)).finished);
        ASSERT_TRUE(runUntil([&] { return home->passwordText()->text() == "-"; })) << "the password is hidden";
        EXPECT_TRUE(home->refreshButton()->isHidden());
        // The clipboard is shared and may still hold an earlier text. A known value makes "nothing
        // was copied" something the test can see.
        QGuiApplication::clipboard()->setText("before");
        QTest::mouseDClick(home->passwordText(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "nothing is copied";
        ASSERT_TRUE(await(core.mainSetOption(c.key, "")).finished);
        ASSERT_TRUE(runUntil([&] { return home->passwordText()->text() != "-"; })) << "and shown again";
        EXPECT_TRUE(home->refreshButton()->isVisible());
    }
}

// The entry groups digits while typing and connects with the id without blanks.
TEST_F(MainWindowTest, EntryFormatsTheIdAndEnterOpensARemoteDesktop) {
    QLineEdit *field = page->idField();
    field->clear();
    field->setFocus();
    // Sends one key event per digit, so the grouping runs on each intermediate text as it does for
    // a user, which setText() with the whole id would not show.
    QTest::keyClicks(field, "123456789");
    EXPECT_EQ(field->text(), "123 456 789");
    // Blanks typed by the user do not reach the id.
    field->clear();
    // Only the id is compared here, with the blanks taken out, so the test does not fix how the
    // field groups digits that were typed with blanks between them.
    QTest::keyClicks(field, " 12 34 ");
    EXPECT_EQ(trimID(field->text()), "1234");
    field->clear();
    QTest::keyClicks(field, "987654321");
    QTest::keyClick(field, Qt::Key_Return);
    // Waiting for a sub window alone is not enough: its session screen may come later, and the
    // lines below dereference the arguments without another check.
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty() && sessionArgs(subWindows()[0]); }));
    AppInstance *remote = subWindows()[0];
    EXPECT_EQ(remote->desktopType, DesktopType::remote);
    const WindowArgs &args = *sessionArgs(remote);
    EXPECT_EQ(args["type"], 1);
    // The field groups these digits while they are typed, so an ungrouped id here shows that the
    // blanks were removed on the way to the new window.
    EXPECT_EQ(args["id"], "987654321");
    EXPECT_TRUE(args["password"].is_null());
    EXPECT_TRUE(
        main->multiWindowManager().findWindowsByType(WindowType::RemoteDesktop).contains(remote->windowId.value()));
}

// The close button hides the main window while a session window is active,
// and ends the application once no window is.
TEST_F(MainWindowTest, ClosingTheMainWindowHidesItOrQuits) {
    page->idField()->setText("111222333");
    QTest::keyClick(page->idField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty() && subWindows()[0]->window().isVisible(); }));
    const int remoteId = subWindows()[0]->windowId.value();
    // Being visible and being listed as active are two separate states. If the main window were
    // closed before the session window is listed, the close could end the application instead of
    // hiding the window.
    ASSERT_TRUE(runUntil([&] { return main->multiWindowManager().activeWindows().contains(remoteId); }));
    main->window().close();
    ASSERT_TRUE(runUntil([&] { return !main->window().isVisible(); }, 3000));
    EXPECT_FALSE(main->windowServices().terminating());
    EXPECT_TRUE(windows->hasWindow(remoteId));
    // Window id 0 is the main window, as the message sent to it below also shows. Hiding it must
    // take it off the active list, or it would count as a window still in use.
    EXPECT_FALSE(main->multiWindowManager().activeWindows().contains(0));

    // Shown again by a message, then closed with the session window gone.
    ASSERT_FALSE(await(windows->invokeMethod(0, "main_window_on_top", QVariant(), remoteId)).error);
    ASSERT_TRUE(runUntil([&] { return main->window().isVisible(); }));
    // The close block is lifted first, because the wait below needs the window to be really gone
    // and not merely asked to close.
    windows->controller(remoteId).setPreventClose(false);
    windows->closeWindow(remoteId);
    ASSERT_TRUE(runUntil([&] { return !windows->hasWindow(remoteId); }));
    // The window was closed directly through the facility, so the manager is told separately. A
    // stale entry for it would make the next close hide the main window again instead of ending
    // the application.
    ASSERT_FALSE(await(main->multiWindowManager().unregisterActiveWindow(remoteId)).error);
    main->window().close();
    ASSERT_TRUE(runUntil([&] { return main->windowServices().terminating(); }, 3000));
    ASSERT_TRUE(runUntil([&] { return !main->window().isVisible(); }, 3000));
}

// Any connection started in the main window (a peer card, a link) shows
// its id in the entry.
TEST_F(MainWindowTest, ConnectElsewhereInTheMainWindowShowsTheIdInTheEntry) {
    // Starts from an empty field, so the id found later can only come from the connect call.
    page->idField()->clear();
    ASSERT_FALSE(await(connect(main->platformFFI().ffiBind(), main->connectionRouter(),
                               {.id = "444555666", .kind = ConnType::fileTransfer}))
                     .error);
    // Checked without a wait: the field must already show the grouped id when the awaited connect
    // call has finished.
    EXPECT_EQ(page->idField()->text(), "444 555 666");
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty() && sessionArgs(subWindows()[0]); }));
    EXPECT_EQ(subWindows()[0]->desktopType, DesktopType::fileTransfer);
}

TEST_F(MainWindowTest, ConnectWithAnEmptyFieldDoesNothing) {
    page->idField()->clear();
    QTest::mouseClick(page->connectButton(), Qt::LeftButton);
    QTest::keyClick(page->idField(), Qt::Key_Return);
    // An absent window cannot be waited for, so the events run for a while to give a wrongly
    // started connection the time to show up.
    runFor(100);
    EXPECT_TRUE(subWindows().isEmpty());
    EXPECT_TRUE(loggedCalls("main_handle_relay_id").empty());
}

// The kind menu: "View camera" opens a camera window of the id; closing the
// menu without a choice clears its open state.
TEST_F(MainWindowTest, ConnectMenuOpensTheChosenKind) {
    page->idField()->setText("555 666 777");
    // The menu is searched among the top level widgets because a popup is a window of its own. It
    // is looked up anew on each call, so no pointer is kept to a menu that has closed. The cast on
    // the last return gives both returns the same type, which the lambda's deduced return type
    // needs.
    auto findMenu = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<LocalPopupMenu *>(w); m && m->isVisible()) return m;
        return static_cast<LocalPopupMenu *>(nullptr);
    };
    // The label is only a part of its entry, so the click goes to the centre of the parent widget.
    // The function returns right after the click, since the menu may close and the rest of the
    // label list must then not be touched. False means no open menu or no such entry.
    auto clickEntry = [&](const QString &label) {
        LocalPopupMenu *menu = findMenu();
        if (!menu) return false;
        for (QLabel *l : menu->findChildren<QLabel *>()) {
            if (l->text() != label) continue;
            QWidget *entry = l->parentWidget();
            QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
            return true;
        }
        return false;
    };

    QTest::mousePress(page->kindButton(), Qt::LeftButton);
    QTest::mouseRelease(page->kindButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return findMenu() != nullptr; }));
    EXPECT_TRUE(page->menuOpen());
    QStringList labels;
    for (QLabel *l : findMenu()->findChildren<QLabel *>()) labels << l->text();
    // Compares the whole list, so a missing, extra or moved entry fails too. The " (beta)" suffix
    // is added outside the translation.
    EXPECT_EQ(labels, (QStringList{tr(*main, "Transfer file"), tr(*main, "View camera"),
                                   tr(*main, "Terminal") + " (beta)", tr(*main, "TCP tunneling")}));
    ASSERT_TRUE(clickEntry(tr(*main, "View camera")));
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty() && sessionArgs(subWindows()[0]); }));
    EXPECT_EQ(subWindows()[0]->desktopType, DesktopType::viewCamera);
    EXPECT_EQ((*sessionArgs(subWindows()[0]))["id"], "555666777");
    // Choosing an entry must clear the open state as well, not only Escape; the second half of the
    // test starts from a closed menu.
    ASSERT_TRUE(runUntil([&] { return !page->menuOpen(); }));

    QTest::mousePress(page->kindButton(), Qt::LeftButton);
    QTest::mouseRelease(page->kindButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return findMenu() != nullptr; }));
    QTest::keyClick(findMenu(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !page->menuOpen(); }));
    // The one window is the camera window from before, so leaving the menu with Escape opened
    // nothing further.
    EXPECT_EQ(subWindows().size(), 1);
}

// The status line follows the core's answers, poll by poll.
TEST_F(MainWindowTest, StatusLineFollowsTheServiceStatus) {
    OnlineStatusLine *line = page->statusLine();
    ASSERT_NE(line, nullptr);
    runFor(50); // the first poll runs at once
    // Scripts the core's next answers and then runs one update. The status is JSON text inside a
    // JSON array, so dump() escapes it: {"status_num":1} is sent as [0, "{\"status_num\":1}"]. The
    // public server answer is scripted only when the caller gives one.
    auto poll = [&](const char *status, std::optional<bool> publicServer = {}) {
        velmora_sim_script_reply("main_get_connect_status", nlohmann::json::array({0, status}).dump().c_str());
        if (publicServer)
            velmora_sim_script_reply("main_is_using_public_server",
                                     nlohmann::json::array({0, *publicServer}).dump().c_str());
        return await(line->updateStatus());
    };
    ASSERT_FALSE(poll(R"({"status_num":0,"video_conn_count":2})").error);
    EXPECT_EQ(line->statusText(), tr(*main, "connecting_status"));
    // The colour reads as alpha, red, green, blue: FF, F5, 85, 3B, an opaque orange. The stopped
    // service below uses the same one, so the text is what tells the two states apart.
    EXPECT_EQ(line->dotColor(), QColor(0xFFF5853B));
    // The first pair of parentheses fetches the holder of the count, the second reads its value.
    EXPECT_EQ(line->videoConnCount()(), 2);

    ASSERT_FALSE(poll(R"({"status_num":2})").error);
    EXPECT_EQ(line->statusText(), tr(*main, "not_ready_status"));
    EXPECT_EQ(line->dotColor(), QColor(0xFFE04F5F));
    EXPECT_EQ(line->videoConnCount()(), 2) << "a missing count keeps the last one";

    // Here the count is present and zero, unlike the poll before, where it was left out and the
    // old value stayed.
    ASSERT_FALSE(poll(R"({"status_num":1,"video_conn_count":0})", true).error);
    EXPECT_EQ(line->statusText(), tr(*main, "Ready"));
    EXPECT_EQ(line->dotColor(), QColor(0xFF32BEA6));
    EXPECT_TRUE(line->publicServerHintShown());
    EXPECT_FALSE(line->startLinkShown());
    // The status is the same as in the poll before and only the server answer differs, so the hint
    // must go by that answer and not by "Ready".
    ASSERT_FALSE(poll(R"({"status_num":1})", false).error);
    EXPECT_FALSE(line->publicServerHintShown());

    // A broken answer ends the update and changes nothing.
    EXPECT_TRUE(poll("not json").error);
    // This is valid JSON with the number given as a string. It must fail like unreadable text
    // does, and not be converted to 1.
    EXPECT_TRUE(poll(R"({"status_num":"1"})").error);
    EXPECT_EQ(line->statusText(), tr(*main, "Ready"));

    // A stopped service wins over any status.
    main->registry().find<ServiceStoppedFlag>(ServiceStoppedFlag::tag())->set(true);
    // Read straight after the flag is set, with no poll and no wait between: the line must follow
    // the flag by itself, over the "Ready" of the last good answer.
    EXPECT_EQ(line->statusText(), tr(*main, "Service is not running"));
    EXPECT_EQ(line->dotColor(), QColor(0xFFF5853B));
    EXPECT_TRUE(line->startLinkShown());
    EXPECT_FALSE(line->publicServerHintShown());
}

// Runs the main window in the edition that only takes incoming connections. The set-up replaces
// the base one, since the edition has to be known when the window starts, while the tear-down
// still ends with the base one.
class IncomingOnlyHomeTest : public MainWindowTest {
protected:
    void SetUp() override { startMainWindow(R"({"edition": {"outgoing_only": false, "incoming_only": true}})"); }
    void TearDown() override {
        // The test below stops the service. The option is cleared here and not in the test body,
        // so it also happens when an assertion leaves the body early. It must come before the base
        // tear-down, while the main instance can still take the call.
        await(main->core().mainSetOption(QStringLiteral("stop-service"), QString()));
        MainWindowTest::TearDown();
    }
};

// The incoming-only home: no entry, a gear at the pane's foot, the window
// sized to the pane's column, and the status line in two rows.
TEST_F(IncomingOnlyHomeTest, TheGearTheMeasuredSizeAndTheTwoRowStatusLine) {
    EXPECT_EQ(page, nullptr);
    QToolButton *gear = home->gearButton();
    ASSERT_NE(gear, nullptr);
    ASSERT_TRUE(runUntil([&] { return gear->isVisible(); }));
    // The gear's geometry is relative to its parent, so the parent is the right frame for the
    // position checks below.
    QWidget *pane = gear->parentWidget();
    EXPECT_EQ(pane->width(), 280);
    EXPECT_LE(gear->geometry().left(), 4) << "at the left";
    // QRect::bottom() is top + height - 1. In a pane 600 high, a gear flush with the foot has
    // bottom 599, and anything from 596 on is accepted.
    EXPECT_GE(gear->geometry().bottom(), pane->height() - 4) << "at the bottom";

    // The window takes the column's size, measured at the pane's width (280),
    // not at the 200 of the other editions.
    ASSERT_TRUE(runUntil([&] { return main->incomingOnlyHomeSize != QSize(280, 300); }));
    // A copy and not a reference, because the size grows later and the end of the size check
    // compares the new height with this one.
    const QSize measured = main->incomingOnlyHomeSize;
    EXPECT_EQ(measured.width(), 280);
    EXPECT_GT(measured.height(), 300) << "the column is taller than the first guess";
    // The window is 2 wider and 38 higher than the column: a column of 280 x 420 needs a window of
    // 282 x 458.
    ASSERT_TRUE(runUntil([&] { return main->window().size() == measured + QSize(2, 38); }));

    auto *line = home->findChild<OnlineStatusLine *>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->statusLabel()->width(), 226);
    await(main->core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
    ASSERT_TRUE(runUntil([&] { return line->startLinkShown(); }));
    EXPECT_EQ(line->statusText(), tr(*main, "Service is not running"));
    ASSERT_TRUE(runUntil([&] { return line->startLink()->isVisible(); }));
    EXPECT_GE(line->startLink()->y(), line->statusLabel()->geometry().bottom()) << "the start link on a row of its own";
    EXPECT_EQ(line->startLink()->x(), line->statusLabel()->x()) << "under the text";
    EXPECT_FALSE(line->publicServerHintShown());
    // A taller column makes a taller window.
    ASSERT_TRUE(runUntil([&] { return main->incomingOnlyHomeSize.height() > measured.height(); }, 3000));

    QTest::mouseClick(gear, Qt::LeftButton);
    DesktopTabController &c = tabPage->controller();
    ASSERT_TRUE(runUntil([&] { return c.length() == 2; }));
    auto *settings = qobject_cast<DesktopSettingPage *>(c.pageOf("Settings"));
    ASSERT_NE(settings, nullptr);
    // Compared with the first key this instance offers, not with a fixed page, because the list of
    // settings pages is asked for per instance.
    EXPECT_EQ(settings->currentPage(), DesktopSettingPage::tabKeys(*main).front());
}

// Stop and Start go to the core, and the Service card's button, the status
// line and the one-time password board follow the stored option, whichever
// control changed it.
TEST_F(MainWindowTest, ServiceStopAndStartFollowTheStoredOption) {
    // The page stands alone, outside the Settings tab, but works on the same main instance. It and
    // the Home page therefore meet only through the stored option. As a local object it is gone
    // before the fixture takes the instance down.
    GeneralSettingsPage general(*main);
    general.rebuildNow();
    general.show();
    // The button is found by its text on every call instead of being kept, so the helpers still
    // work if the page replaces its content after the option changes.
    auto serviceButton = [&]() -> QPushButton * {
        for (auto *b : general.content()->findChildren<QPushButton *>())
            if (b->text() == tr(*main, "Stop") || b->text() == tr(*main, "Start")) return b;
        return nullptr;
    };
    auto buttonReads = [&](const char *label) {
        return runUntil([&] { return serviceButton() && serviceButton()->text() == tr(*main, label); }, 3000);
    };
    // The wait for "enabled" is needed because a click on a disabled button does nothing, and the
    // next wait would then run out. The assertion leaves only this lambda.
    auto pressWhenEnabled = [&] {
        ASSERT_TRUE(runUntil([&] { return serviceButton() && serviceButton()->isEnabled(); }, 3000));
        QTest::mouseClick(serviceButton(), Qt::LeftButton);
    };
    OnlineStatusLine *line = page->statusLine();
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(runUntil([&] { return home->passwordText()->text() != tr(*main, "Generating ..."); }));
    // The label names what a click will do, not the present state: "Stop" means the service runs,
    // "Start" that it is stopped.
    ASSERT_TRUE(buttonReads("Stop"));

    pressWhenEnabled();
    ASSERT_TRUE(buttonReads("Start"));
    EXPECT_EQ(main->core().mainGetOptionSync(QStringLiteral("stop-service")), "Y");
    EXPECT_EQ(line->statusText(), tr(*main, "Service is not running"));
    EXPECT_TRUE(line->startLinkShown());
    // The password field follows the stopped service a moment after the button.
    runUntil([&] { return home->passwordText()->text() == "-"; }, 3000);
    EXPECT_EQ(home->passwordText()->text(), "-");

    pressWhenEnabled();
    ASSERT_TRUE(buttonReads("Stop"));
    // Any value but "Y" counts as running here, so the check does not depend on how a started
    // service is stored.
    EXPECT_NE(main->core().mainGetOptionSync(QStringLiteral("stop-service")), "Y");
    EXPECT_NE(line->statusText(), tr(*main, "Service is not running"));
    EXPECT_FALSE(line->startLinkShown());
    // The result of the wait is dropped on purpose: on a timeout the comparison below fails
    // instead and prints the text the field really held.
    runUntil([&] { return home->passwordText()->text() != "-"; }, 3000);
    EXPECT_NE(home->passwordText()->text(), "-");

    // The status line's link starts a service stopped in Settings.
    pressWhenEnabled();
    ASSERT_TRUE(runUntil([&] { return line->startLinkShown(); }));
    auto *link = line->findChild<QLabel *>(QStringLiteral("OnlineStartServiceLink"));
    ASSERT_NE(link, nullptr);
    // Blanks around the link's text are layout and are cut off before the comparison.
    ASSERT_EQ(link->text().trimmed(), tr(*main, "Start service"));
    main->window().show();
    QTest::mouseClick(link, Qt::LeftButton);
    // The click was on the Home page, yet the button on the separate settings page has to change,
    // which shows that both follow the option and not their own clicks.
    ASSERT_TRUE(buttonReads("Stop"));
    EXPECT_FALSE(line->startLinkShown());
}

TEST_F(MainWindowTest, TheStatusLinesServerLinkSaysWhenNoBrowserCouldBeStarted) {
    // No browser on this desktop.
    qunsetenv("DEFAULT_BROWSER");
    // BROWSER names a program that does not exist, so trying to start it must fail, and the
    // failure message is what this test is after.
    qputenv("BROWSER", "/nonexistent/velmora-no-browser");
    OnlineStatusLine *line = page->statusLine();
    ASSERT_NE(line, nullptr);
    velmora_sim_script_reply("main_get_connect_status", R"([0, "{\"status_num\":1}"])");
    velmora_sim_script_reply("main_is_using_public_server", "[0, true]");
    // The public server answer must be in place before this update, because the hint that gets
    // clicked below exists only after it.
    ASSERT_FALSE(await(line->updateStatus()).error);
    ASSERT_TRUE(line->publicServerHintShown());
    main->window().show();
    main->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main->window()));
    auto *link = line->findChild<QLabel *>(QStringLiteral("OnlinePublicServerHint"));
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !shownToasts(main->window()).isEmpty(); }));
    const QStringList toasts = shownToasts(main->window());
    ASSERT_EQ(toasts.size(), 1);
    // Only the tip, one blank and the start of the address are compared, so the test does not
    // depend on where the link leads.
    EXPECT_TRUE(toasts[0].startsWith(tr(*main, "link_open_failed_tip") + QStringLiteral(" https://")))
        << toasts[0].toStdString();
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that run later.
    qunsetenv("BROWSER");
    dismissToasts(main->window());
}

TEST(ConnectStatus, ParsesTheCoreAnswer) {
    // Numbers outside the known range, below or above, are accepted and read as "not ready"; only
    // a status that is no integer, or an answer that is no object, gives no result at all.
    EXPECT_EQ(parseConnectStatus(R"({"status_num":-1})")->status, SvcStatus::notReady);
    EXPECT_EQ(parseConnectStatus(R"({"status_num":7})")->status, SvcStatus::notReady);
    EXPECT_FALSE(parseConnectStatus(R"({"status_num":1.5})"));
    EXPECT_FALSE(parseConnectStatus("[1]"));
    // A count of the wrong type is dropped by itself: the result is still there, as the access
    // through it requires, and only the count is empty.
    EXPECT_FALSE(parseConnectStatus(R"({"status_num":1,"video_conn_count":"3"})")->videoConnCount);
    // Pairs of row count and list height. The steps are uneven (52, 48, 46, 47), so this is no
    // plain multiple of a row height, and from five rows on the height stays at 200.
    const std::vector<std::pair<int, int>> heights = {{0, 0},   {1, 52},  {2, 100}, {3, 146},
                                                      {4, 193}, {5, 200}, {7, 200}};
    for (auto [n, h] : heights) EXPECT_EQ(suggestionListHeight(n), h) << n;
}

// Screenshots of the Home tab in both looks, for the eye.
TEST_F(MainWindowTest, HomeLooksRightInLightAndDark) {
    main->window().resize(1000, 640);
    // Waits for the real password, so that the pictures and the brightness check below are not
    // taken of the "Generating ..." text.
    ASSERT_TRUE(runUntil([&] { return home->passwordText()->text() != tr(*main, "Generating ..."); }));
    ASSERT_TRUE(await(main->theme().changeDarkMode(ThemeMode::light)).finished);
    // The theme change has finished by now, but the widgets still need the event loop to repaint
    // before the picture is taken.
    runFor(50);
    const QImage light = main->window().grab().toImage();
    light.save(velmora::testing::screenshotPath(QStringLiteral("velmora-home-light.png")));
    ASSERT_TRUE(await(main->theme().changeDarkMode(ThemeMode::dark)).finished);
    runFor(50);
    const QImage dark = main->window().grab().toImage();
    dark.save(velmora::testing::screenshotPath(QStringLiteral("velmora-home-dark.png")));
    // The id and the password are drawn dark on light and light on dark.
    for (QLabel *text : {home->idText(), home->passwordText()}) {
        // The pictures show the whole window, so the label's corner is mapped into window
        // coordinates. These are used directly as pixel positions, which assumes one picture pixel
        // per unit.
        const QRect r(text->mapTo(&main->window(), QPoint()), text->size());
        // Both start at the opposite end of the scale, so the first pixel looked at already
        // replaces them.
        int darkest = 255, brightest = 0;
        for (int y = r.top(); y < r.bottom(); ++y)
            for (int x = r.left(); x < r.right(); ++x) {
                darkest = std::min(darkest, QColor(light.pixel(x, y)).lightness());
                brightest = std::max(brightest, QColor(dark.pixel(x, y)).lightness());
            }
        // The darkest pixel is taken from the light picture and the brightest from the dark one.
        // Text that kept its light colour in the light look would leave the darkest value high and
        // fail here.
        EXPECT_LT(darkest, 80) << text->objectName().toStdString();
        EXPECT_GT(brightest, 180) << text->objectName().toStdString();
    }
}

// End to end: the demo peer's id typed and Enter opens a remote-desktop
// window on it; once that window runs its session, its view shows frames.
TEST_F(MainWindowTest, DemoPeerOpensInARemoteWindowThatShowsItsFrames) {
    const nlohmann::json peer = demoPeer();
    ASSERT_TRUE(peer.is_object() && peer.contains("id"));
    const QString id = QString::fromStdString(peer["id"].get<std::string>());
    page->idField()->clear();
    page->idField()->setFocus();
    QTest::keyClicks(page->idField(), id);
    QTest::keyClick(page->idField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty() && sessionArgs(subWindows()[0]); }));
    AppInstance *remote = subWindows()[0];
    EXPECT_EQ(remote->desktopType, DesktopType::remote);
    EXPECT_EQ((*sessionArgs(remote))["id"], id.toStdString());
    ASSERT_TRUE(runUntil([&] { return remote->window().isVisible(); }));

    // The frame check needs the remote window's session page.
    std::string session;
    runUntil(
        [&] {
            // The session id is not handed out, so it is read from the logged call: first the call
            // that mentions the peer's id, then its argument of 36 characters. With several
            // matches the last one wins.
            for (const auto &call : loggedCalls("session_add_sync")) {
                const std::string text = call.dump();
                if (text.find(id.toStdString()) == std::string::npos) continue;
                for (const auto &a : call)
                    if (a.is_string() && a.get<std::string>().size() == 36) session = a.get<std::string>();
            }
            return !session.empty();
        },
        3000);
    ASSERT_FALSE(session.empty()) << "the remote window starts its session";
    // The demo peer asks for its password: type it into the session's prompt.
    DialogPasswordField *prompt = nullptr;
    // The prompt comes up after the session has started, and a hidden field may exist earlier, so
    // only a visible one ends the wait.
    ASSERT_TRUE(runUntil([&] {
        for (auto *f : remote->window().findChildren<DialogPasswordField *>())
            if (f->isVisible()) prompt = f;
        return prompt != nullptr;
    }));
    // The prompt's field wraps the real editor, and the keys have to go to that inner widget.
    auto *edit = prompt->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QString::fromStdString(peer["password"].get<std::string>()));
    QPushButton *ok = nullptr;
    for (auto *b : remote->window().findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == QLatin1String("OK")) ok = b;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(runUntil(
        [&] {
            // The simulator hands over a C string that must be given back with its own free
            // function. It is released right after parsing, before the early returns, so each
            // round of the wait frees its copy.
            char *screen = velmora_sim_session_screen(session.c_str());
            // With exceptions turned off, broken text gives a discarded value. It is no object, so
            // the check below treats it as "no frames yet" and the wait goes on.
            const auto j = nlohmann::json::parse(screen, nullptr, false);
            velmora_sim_free(screen);
            if (!j.is_object() || !j.contains("frames")) return false;
            for (const auto &f : j["frames"])
                if (f.is_number() && f.get<double>() > 0) return true;
            return false;
        },
        10000));
    // The frame counter tells that a frame arrived, not that it was painted, so the window gets
    // time to draw before the picture is taken.
    runFor(300);
    const QImage shot = remote->window().grab().toImage();
    shot.save(velmora::testing::screenshotPath(QStringLiteral("velmora-e2e-remote.png")));
    QSet<QRgb> colours;
    // Samples every seventh pixel of the middle half in each direction, which keeps the window's
    // edges out of the count. A picture of 800 x 600 gives 58 x 43 = 2494 samples.
    for (int y = shot.height() / 4; y < shot.height() * 3 / 4; y += 7)
        for (int x = shot.width() / 4; x < shot.width() * 3 / 4; x += 7) colours.insert(shot.pixel(x, y));
    // The simulated peer's test card: several colour bars, not one blank colour.
    EXPECT_GE(colours.size(), 4) << "the view shows the peer's picture";
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// The command line and a link of the app's scheme open a session at start.
class StartArgumentsTest : public ::testing::TestWithParam<QStringList> {};

// Both parameter sets must end in the same state: one remote desktop window for the id and a main
// window that is not shown.
TEST_P(StartArgumentsTest, OpenASessionFromTheCommandLine) {
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
    std::unique_ptr<MultiWindowFacility> windows;
    // The pointer is declared first and filled here, because the callback captures it by reference
    // and uses it later, when a sub window is to be made.
    windows = std::make_unique<MultiWindowFacility>(
        [&](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
    auto main = std::make_unique<ComposedAppInstance>();
    main->multiWindow = windows.get();
    QStringList args = GetParam();
    if (args.value(0) == "link") args = {QStringLiteral("velmora://") + args.value(1)};
    appMain(*main, args);
    ASSERT_TRUE(runUntil([&] { return !windows->subWindowIds().isEmpty(); }));
    AppInstance *remote = windows->instance(windows->subWindowIds()[0]);
    ASSERT_TRUE(runUntil([&] { return remote->hasWindow() && sessionArgs(remote); }));
    EXPECT_EQ(remote->desktopType, DesktopType::remote);
    EXPECT_EQ((*sessionArgs(remote))["id"], "123456789");
    // The main window stays hidden behind the session it was started for.
    EXPECT_FALSE(main->window().isVisible());
    closeSubWindows(*windows);
    runFor(20);
    // The instance holds a plain pointer to the facility, so it has to go first. The short run
    // before this lets the closed sub windows finish their pending events.
    main.reset();
    windows.reset();
}

INSTANTIATE_TEST_SUITE_P(MainWindow, StartArgumentsTest,
                         ::testing::Values(QStringList{"--connect", "123456789"}, QStringList{"link", "123456789"}));

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// A later launch with a link hands it to the main window that runs (here a
// main window of the same process; the socket between processes has its
// own tests) and ends; the running one opens it.
TEST(LinkHandOver, ALaterLaunchsLinkOpensInTheRunningMainWindow) {
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}})");
    std::unique_ptr<MultiWindowFacility> windows;
    windows = std::make_unique<MultiWindowFacility>(
        [&](int, const QStringList &args) { return startWindowInstance(*windows, nullptr, args); });
    auto running = std::make_unique<ComposedAppInstance>();
    running->multiWindow = windows.get();
    appMain(*running, {});
    ASSERT_TRUE(runUntil([&] { return running->hasWindow() && running->window().isVisible(); }));

    // Each launch runs against the same running window, so windowsAfter is a running total: the
    // first link opens one window, the second opens none and leaves it at 1. A link without a peer
    // is told apart by its exit code.
    struct Launch {
        const char *what;
        QString link;
        int exitCode;
        int windowsAfter;
    } launches[] = {
        {"a link to a peer", QStringLiteral("velmora://123456789"), 0, 1},
        {"a link that names no peer", QStringLiteral("velmora://x"), 2, 1},
    };
    for (const auto &l : launches) {
        SCOPED_TRACE(l.what);
        // The later launch gets a facility that makes no windows, so a session window can only
        // come from the running instance. It is declared before the instance that points to it and
        // so outlives it.
        MultiWindowFacility ownWindows([](int, const QStringList &) { return std::unique_ptr<AppInstance>(); });
        ComposedAppInstance later;
        later.multiWindow = &ownWindows;
        std::optional<int> ended;
        // Connected before appMain(), because the launch may end while that call is still running
        // and the signal would be missed.
        QObject::connect(&later, &AppInstance::ended, [&](int code) { ended = code; });
        appMain(later, {l.link});
        ASSERT_TRUE(runUntil([&] { return ended.has_value(); })) << "the later launch ends";
        EXPECT_EQ(*ended, l.exitCode);
        EXPECT_FALSE(later.hasWindow() && later.window().isVisible()) << "it never shows a window";
        // The second case expects no new window, which cannot be waited for, so a wrongly opened
        // one gets time to appear before the count.
        runFor(200);
        EXPECT_EQ(windows->subWindowIds().size(), size_t(l.windowsAfter));
    }
    AppInstance *remote = windows->instance(windows->subWindowIds().value(0));
    ASSERT_TRUE(runUntil([&] { return remote && remote->hasWindow() && sessionArgs(remote); }));
    EXPECT_EQ((*sessionArgs(remote))["id"], "123456789");
    EXPECT_TRUE(running->window().isVisible()) << "the running main window stays as it was";

    // "close" from another launch closes every window of the app.
    velmora_sim_inject_global_event("main", R"({"name": "on_url_scheme_received", "url": "close"})");
    // An expectation and not an assertion, so that the orderly release below runs even when the
    // windows did not close.
    EXPECT_TRUE(runUntil([&] { return windows->subWindowIds().isEmpty() && !running->window().isVisible(); }));
    running.reset();
    windows.reset();
}

} // namespace
} // namespace velmora::testing
