// The Settings tab: which settings tabs a build lists, reaching a tab from
// elsewhere in the main window, and the check box rows bound to options.
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/option_check_box.h"
#include "main_window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

using K = SettingsTabKey;

// EXPECT_EQ on the vectors compares order as well as content, so a tab that moves fails just like
// one that is missing. Only the flags go in, so no window is needed.
TEST(SettingsTabKeys, FollowTheBuildSwitches) {
    struct Case {
        const char *name;
        SettingsBuildFlags flags;
        std::vector<K> keys;
    };
    // About is in every row, and Printer in none. One switch can drop several tabs:
    // disableSettings takes both safety and network but leaves general. The last row fills the
    // flags by position, so its seven values follow the order in which SettingsBuildFlags declares
    // them.
    const std::vector<Case> cases = {
        {"plain build", {}, {K::general, K::safety, K::network, K::display, K::account, K::about}},
        {"hidden general, outgoing only",
         {.hideGeneral = true, .outgoingOnly = true},
         {K::network, K::display, K::account, K::about}},
        {"hidden security", {.hideSecurity = true}, {K::general, K::network, K::display, K::account, K::about}},
        {"hidden network", {.hideNetwork = true}, {K::general, K::safety, K::display, K::account, K::about}},
        {"incoming only", {.incomingOnly = true}, {K::general, K::safety, K::network, K::account, K::about}},
        {"settings disabled", {.disableSettings = true}, {K::general, K::display, K::account, K::about}},
        {"account disabled", {.disableAccount = true}, {K::general, K::safety, K::network, K::display, K::about}},
        {"everything off", {true, true, true, true, true, true, true}, {K::about}},
    };
    for (const Case &c : cases) EXPECT_EQ(settingsTabKeysFor(c.flags), c.keys) << c.name;
}

class SettingsPageTest : public MainWindowTest {
protected:
    // The page is looked up anew on each call, so after a close and reopen this gives the new
    // page. The cast gives null for a null page or one of another type.
    DesktopSettingPage *settings() {
        return qobject_cast<DesktopSettingPage *>(tabPage->controller().pageOf("Settings"));
    }
    // Reads the widget the stack really shows, so a test can check it apart from the key that
    // currentPage() reports. Call it only while the Settings tab is open, since settings() is used
    // without a null check.
    QWidget *shownPage() { return settings()->findChild<QStackedWidget *>("SettingsPages")->currentWidget(); }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
};

TEST_F(SettingsPageTest, TabRowsAndSwitch2pageShowTheChosenPage) {
    // This build (not outgoing-only) lists every tab but Printer.
    const std::vector<K> listed = {K::general, K::safety, K::network, K::display, K::account, K::about};
    EXPECT_EQ(DesktopSettingPage::tabKeys(*main), listed);
    // A key this build does not list opens nothing.
    DesktopSettingPage::switch2page(*main, K::printer);
    // The single tab is Home, at index 0.
    EXPECT_EQ(tabPage->controller().length(), 1);

    // The button names no tab key, so the page opens on general, the first one listed.
    QTest::mouseClick(static_cast<QToolButton *>(tabPage->settingsButton()), Qt::LeftButton);
    DesktopSettingPage *page = settings();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->currentPage(), K::general);
    EXPECT_EQ(shownPage(), page->pageOf(K::general));
    // Rows exist only for listed keys; asking for the row of another key gives null.
    EXPECT_EQ(page->tabRow(K::printer), nullptr);
    EXPECT_TRUE(page->tabRow(K::general)->isChecked());

    // A click on a row shows its page and moves the highlight.
    QTest::mouseClick(page->tabRow(K::network), Qt::LeftButton);
    EXPECT_EQ(page->currentPage(), K::network);
    EXPECT_EQ(shownPage(), page->pageOf(K::network));
    EXPECT_TRUE(page->tabRow(K::network)->isChecked());
    EXPECT_FALSE(page->tabRow(K::general)->isChecked());

    // From Home, switch2page selects the Settings tab and shows Display.
    tabPage->controller().jumpTo(0);
    DesktopSettingPage::switch2page(*main, K::display);
    EXPECT_EQ(tabPage->controller().length(), 2);
    EXPECT_EQ(tabPage->controller().state().selected, 1);
    // The same pointer shows that the open page was reused: the length stays 2, with Home at 0 and
    // Settings at 1.
    EXPECT_EQ(settings(), page);
    EXPECT_EQ(page->currentPage(), K::display);
    EXPECT_EQ(shownPage(), page->pageOf(K::display));
    EXPECT_TRUE(page->tabRow(K::display)->isChecked());
    // With the page already open, an unlisted key must also leave the current choice alone.
    DesktopSettingPage::switch2page(*main, K::printer);
    EXPECT_EQ(page->currentPage(), K::display);

    // Closed, the page leaves the registry; the next switch2page opens a new
    // Settings tab on the key asked for.
    EXPECT_NE(main->registry().find<SettingPageController>("settingPageController"), nullptr);
    tabPage->controller().closeBy(QStringLiteral("Settings"));
    // Qt can hold back deferred deletes while a test pumps events by itself, so each turn sends
    // them by hand. The controller leaving the registry is the sign that the page is gone.
    ASSERT_TRUE(runUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return main->registry().find<SettingPageController>("settingPageController") == nullptr;
    }));
    // The tab key is a registry entry of its own, so it is checked apart from the controller.
    EXPECT_EQ(main->registry().find<Rx<SettingsTabKey>>("settingPageTabKey"), nullptr);
    DesktopSettingPage::switch2page(*main, K::account);
    ASSERT_NE(settings(), nullptr);
    // initialPage() is the key the new page was opened with; the next line checks that the stack
    // shows that page too.
    EXPECT_EQ(settings()->initialPage(), K::account);
    EXPECT_EQ(shownPage(), settings()->pageOf(K::account));
}

// Runs each row of the table four times: on a plain and a custom client, and against the server
// and the local store.
TEST_F(SettingsPageTest, CheckBoxShowsAndWritesByTheKeysRule) {
    struct Case {
        const char *key;
        const char *stored;
        bool shown;
        const char *writesOn, *writesOff, *customOn, *customOff;
    };
    // The "enable-" keys and "approve-mode-x" show checked unless "N" is stored, so "junk" counts
    // as on. The other keys here show checked only for an exact "Y", so "yes" counts as off. On a
    // plain client the side that matches the unset state is often written as "", but a custom
    // client gets an explicit "Y" or "N".
    const std::vector<Case> cases = {
        {"enable-keyboard", "", true, "", "N", "Y", "N"},
        {"enable-keyboard", "N", false, "", "N", "Y", "N"},
        {"enable-keyboard", "junk", true, "", "N", "Y", "N"},
        {"enable-udp-punch", "", true, "Y", "N", "Y", "N"},
        {"enable-webrtc", "N", false, "Y", "N", "Y", "N"},
        {"allow-auto-disconnect", "", false, "Y", "", "Y", "N"},
        {"allow-auto-disconnect", "Y", true, "Y", "", "Y", "N"},
        {"stop-service", "yes", false, "Y", "", "Y", "N"},
        {"direct-server", "Y", true, "Y", "", "Y", "N"},
        {"force-always-relay", "", false, "Y", "", "Y", "N"},
        {"approve-mode-x", "", true, "Y", "N", "Y", "N"},
        {"approve-mode-x", "N", false, "Y", "N", "Y", "N"},
    };
    for (bool custom : {false, true}) {
        // Set before the row is built and clicked, as it decides which pair of columns applies.
        main->cachedIsCustomClient = custom;
        for (const Case &c : cases) {
            const QString key = QString::fromLatin1(c.key);
            SCOPED_TRACE(std::string(c.key) + " stored \"" + c.stored + "\"" + (custom ? " custom" : ""));
            for (bool isServer : {true, false}) {
                // Writes to the store that isServer selects and waits for it, so the row built
                // next reads the new value.
                auto set = [&](const char *text) {
                    if (isServer) awaitDone(core().mainSetOption(key, QString::fromLatin1(text)));
                    else awaitDone(core().mainSetLocalOption(key, QString::fromLatin1(text)));
                };
                // Reads the same store that set() wrote. In each case the expected value differs
                // from the stored one, so a row that writes to the wrong store fails.
                auto stored = [&] { return isServer ? core().mainGetOptionSync(key) : core().mainGetLocalOption(key); };
                set(c.stored);
                OptionCheckBoxOptions o;
                o.isServer = isServer;
                std::vector<bool> updates;
                // The callback holds updates by reference; updates is declared before the row and
                // so outlives it.
                o.update = [&](bool v) { updates.push_back(v); };
                OptionCheckBox row(*main, QStringLiteral("Label"), key, o);
                EXPECT_EQ(row.box()->isChecked(), c.shown);
                // The box writes the opposite, then shows what it reads back.
                QTest::mouseClick(row.box(), Qt::LeftButton);
                // The write is asynchronous, and the update callback marks its end. Reading the
                // store or the box before it could still give the old state.
                ASSERT_TRUE(runUntil([&] { return updates.size() == 1; }));
                // A box shown checked is turned off by the click, so the Off columns apply,
                // otherwise the On columns. For example "allow-auto-disconnect" stored as "Y"
                // becomes "" on a plain client and "N" on a custom one.
                EXPECT_EQ(stored(), QString::fromLatin1(c.shown ? (custom ? c.customOff : c.writesOff)
                                                                : (custom ? c.customOn : c.writesOn)));
                EXPECT_EQ(updates[0], !c.shown);
                EXPECT_EQ(row.box()->isChecked(), !c.shown);
                set("");
            }
        }
    }
    main->cachedIsCustomClient = false;
}

TEST_F(SettingsPageTest, CheckBoxReverseFakeValueAndFixedKey) {
    // Reverse over an unset "enable-" key: shown unchecked; checking writes off.
    {
        OptionCheckBoxOptions o;
        o.reverse = true;
        // Starts true so that the wait below cannot pass before the callback has run. The callback
        // gets the option's own value, not the box's: with "N" stored it is false while the
        // reversed box shows checked.
        bool readBack = true;
        o.update = [&](bool v) { readBack = v; };
        OptionCheckBox row(*main, QStringLiteral("Label"), QStringLiteral("enable-clipboard"), o);
        EXPECT_FALSE(row.box()->isChecked());
        // A click on the label toggles the row as well.
        QTest::mouseClick(row.label(), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return core().mainGetOptionSync("enable-clipboard") == "N"; }));
        ASSERT_TRUE(runUntil([&] { return !readBack; }));
        EXPECT_TRUE(row.box()->isChecked());
        awaitDone(core().mainSetOption("enable-clipboard", ""));
    }
    // A fake value shows, greys the label and never writes.
    {
        OptionCheckBoxOptions o;
        o.fakeValue = true;
        OptionCheckBox row(*main, QStringLiteral("Label"), QStringLiteral("allow-fake"), o);
        EXPECT_TRUE(row.box()->isChecked());
        EXPECT_FALSE(row.box()->isEnabled());
        QTest::mouseClick(row.box(), Qt::LeftButton);
        QTest::mouseClick(row.label(), Qt::LeftButton);
        // Leaves time for a write that must not happen; without it the checks below could pass too
        // early.
        runFor(20);
        EXPECT_TRUE(row.box()->isChecked());
        EXPECT_EQ(core().mainGetOptionSync("allow-fake"), "");
        EXPECT_NE(row.label()->palette().color(QPalette::WindowText), row.palette().color(QPalette::WindowText));
    }
    // A fixed key ignores clicks but keeps the label's normal colour.
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false}, "fixed_options": ["allow-fixed"]})");
    {
        // Built after the core config names the key in fixed_options. Nothing is stored for this
        // "allow-" key, so the box starts unchecked.
        OptionCheckBox row(*main, QStringLiteral("Label"), QStringLiteral("allow-fixed"));
        EXPECT_TRUE(row.isFixed());
        EXPECT_FALSE(row.box()->isChecked());
        QTest::mouseClick(row.label(), Qt::LeftButton);
        runFor(20);
        EXPECT_FALSE(row.box()->isChecked());
        EXPECT_EQ(core().mainGetOptionSync("allow-fixed"), "");
        // Compared with the row's own palette and not a set colour, so the check does not depend
        // on the theme.
        EXPECT_EQ(row.label()->palette().color(QPalette::WindowText), row.palette().color(QPalette::WindowText));
    }
}

} // namespace
} // namespace velmora::testing
