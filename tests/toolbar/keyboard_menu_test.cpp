// The toolbar's keyboard menu on real remote tabs against the stand-in core:
// which keyboard modes and input sources it offers, and how view-only, the
// own cursor and the peer's platform and version shape it.
#include "toolbar/menu_rows.h"
#include "toolbar/toolbar_fixture.h"

#include "desktop/toolbar/keyboard_menu.h"
#include "desktop/toolbar/keyboard_recovery_action.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "models/state_model.h"
#include "support/log_capture.h"
#include "support/operation_log.h"

#include <QImage>

namespace velmora::testing {
namespace {

using toolbar::KeyboardMenu;

// Each test opens a remote page for a described peer, opens the toolbar's keyboard menu and
// compares its rows with what that peer, the input source and the core config allow. Rows are read
// from an open menu, so a test that changes state calls open() again and looks its entries up
// afresh in the new rows. Clicks and source changes take effect through the event loop, which is
// why checks come after a settleUntil or an awaited call. The core config is set without naming a
// session, so it lasts beyond a test until TearDown resets it.
class KeyboardMenuTest : public ToolbarSessionTest {
protected:
    // The config goes back to "{}" before the base class tears down, so a source list set by one
    // test can't shape the menus of the next.
    void TearDown() override {
        velmora_sim_set_core_config("{}");
        ToolbarSessionTest::TearDown();
    }
    KeyboardMenu *button() {
        return page_->toolbar()->bar()->findChild<KeyboardMenu *>(QStringLiteral("keyboardMenu"));
    }
    // Opens the menu anew and returns its rows. A menu that is still open is closed first, so the
    // rows are read from one opened after the latest state change. The result is empty when the
    // page has no such button or the menu hasn't appeared by the end of the wait; lookups then
    // find nothing and the test fails at its own check.
    std::vector<Row> open() {
        KeyboardMenu *b = button();
        if (!b) return {};
        if (b->openMenu()) b->openMenu()->close();
        settleFor(20);
        // A press alone is sent, with no release: the menu is expected to open on the press.
        QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        settleUntil([&] { return b->openMenu() && b->openMenu()->isVisible(); });
        return b->openMenu() ? rowsOf(b->openMenu()) : std::vector<Row>{};
    }
    FFI &ffi() { return page_->ffi(); }
    QString tr(const QString &key) { return toolbar::entryText(ffi(), key); }
    // Waits for the change to finish, so an open() right after it sees the new source.
    void useInputSource(const QString &source) {
        awaitDone(page_->ffi().instance().stateGlobal().setInputSource(ffi().sessionId(), source));
    }
    // The radios of one group, by the values they stand for.
    static QStringList radios(const std::vector<Row> &rows, const QStringList &values) {
        // The result follows the order of the rows, not of the values passed in, so comparing it
        // with an expected list also checks the order in the menu. The prefix "radio:" has six
        // characters: "radio:map" gives "map". Both radio groups share that prefix, and the list
        // of values is what tells them apart.
        QStringList out;
        for (const auto &r : rows) {
            const QString name = r.widget->objectName();
            if (name.startsWith(QLatin1String("radio:")) && values.contains(name.mid(6))) out << name.mid(6);
        }
        return out;
    }
    static QStringList modes(const std::vector<Row> &rows) {
        return radios(rows, {QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")});
    }
    static QStringList sources(const std::vector<Row> &rows) {
        return radios(rows, {QStringLiteral("Input source 1"), QStringLiteral("Input source 2")});
    }
};

TEST_F(KeyboardMenuTest, KeyboardModesFollowTheInputSourceAndThePeer) {
    struct Case {
        const char *name;
        nlohmann::json peer;
        QString source;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"the app's input source forces map", nlohmann::json::object(), kInputSourceUi, {"map"}},
        {"... or legacy without map", {{"keyboard_modes", {"legacy", "translate"}}}, kInputSourceUi, {"legacy"}},
        {"... and no forced mode without either", {{"keyboard_modes", {"translate"}}}, kInputSourceUi, {"translate"}},
        {"another source lists every supported mode",
         nlohmann::json::object(),
         QStringLiteral("Input source 1"),
         {"legacy", "map", "translate"}},
        {"a Wayland peer gets map only",
         {{"platform", "Linux"}, {"platform_additions", {{"is_wayland", true}}}},
         QStringLiteral("Input source 1"),
         {"map"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = peer(c.peer);
        ASSERT_NE(openPage(id), nullptr);
        useInputSource(c.source);
        const auto rows = open();
        EXPECT_EQ(modes(rows), c.expected);
        // The label carries a " beta" suffix after the translated text, so the entry is looked up
        // by the whole string.
        if (c.expected.contains(QStringLiteral("translate"))) {
            EXPECT_NE(find(rows, tr(QStringLiteral("Translate mode")) + QStringLiteral(" beta")), nullptr);
        }
        // Back to the app's own source while the page is still there.
        useInputSource(kInputSourceUi);
        // Each case describes another peer, so its session is closed before the next page opens.
        closeSession(id);
    }
}

TEST_F(KeyboardMenuTest, ChoosingAModeStoresItAndChoosingASourceSelectsItInTheCore) {
    ASSERT_NE(openPage(peer()), nullptr);
    // Translate has to be on offer for the first half of the test, and the app's own source would
    // narrow the modes to map for this peer.
    useInputSource(QStringLiteral("Input source 1"));
    auto rows = open();
    const Row *translate = find(rows, tr(QStringLiteral("Translate mode")) + QStringLiteral(" beta"));
    ASSERT_NE(translate, nullptr);
    click(translate->widget);
    // The wait ends on a match or when its time is up. The check after it reads the mode again, so
    // a timeout shows up as a failure with the actual value.
    settleUntil([&] { return awaitValue(core().sessionGetKeyboardMode(ffi().sessionId())) == "translate"; });
    EXPECT_EQ(awaitValue(core().sessionGetKeyboardMode(ffi().sessionId())), std::optional<QString>("translate"));

    rows = open();
    const Row *ui = find(rows, tr(QStringLiteral("input_source_2_tip")));
    ASSERT_NE(ui, nullptr);
    click(ui->widget);
    settleUntil([&] { return page_->ffi().instance().stateGlobal().getInputSource() == kInputSourceUi; });
    // The wait looked at the app's state model; this asks the core itself, so both have to agree
    // on the source.
    EXPECT_EQ(core().mainGetInputSource(), kInputSourceUi);
    // The app's own source cannot take "translate": the mode is picked again.
    settleUntil([&] { return awaitValue(core().sessionGetKeyboardMode(ffi().sessionId())) == "map"; });
    EXPECT_EQ(awaitValue(core().sessionGetKeyboardMode(ffi().sessionId())), std::optional<QString>("map"));
}

TEST_F(KeyboardMenuTest, TheInputSourceGroupNeedsADecodableListOfTwo) {
    struct Case {
        const char *name;
        const char *config;
        QStringList expected;
        // Text the log must contain, or null where the log isn't checked. It stops after the
        // comma, leaving the wording of the decoder's own error open.
        const char *logged;
    };
    // In "not a list" the escaped quotes make the value a string that itself holds the JSON {"a":
    // 1}: it parses, but it isn't a list. The last case is a proper list, yet one source leaves
    // nothing to choose, so the group is gone without an expected log line.
    const std::vector<Case> cases = {
        {"two sources", R"({})", {"Input source 1", "Input source 2"}, nullptr},
        {"empty", R"({"supported_input_sources": ""})", {}, nullptr},
        {"not a list", R"({"supported_input_sources": "{\"a\": 1}"})", {}, "Failed to decode {\"a\": 1}, "},
        {"not JSON", R"({"supported_input_sources": "[[oops"})", {}, "Failed to decode [[oops, "},
        {"a single entry", R"({"supported_input_sources": [["Input source 1", "input_source_1_tip"]]})", {}, nullptr},
    };
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The page stays open over all the cases; only the config changes, and the next opening of
        // the menu has to pick it up.
        velmora_sim_set_core_config(c.config);
        // A new capture for each case, started before the menu opens, keeps a message of an
        // earlier case from satisfying this one.
        LogCapture log;
        const auto rows = open();
        EXPECT_EQ(sources(rows), c.expected);
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged)));
        }
        EXPECT_NE(find(rows, tr(QStringLiteral("View Mode"))), nullptr) << "the rest of the menu stays";
    }
}

TEST_F(KeyboardMenuTest, ViewOnlyDisablesTheRadiosAndShowMyCursorTurnsItOn) {
    ASSERT_NE(openPage(peer()), nullptr);
    auto rows = open();
    // Without a mode radio the loop below would have nothing to check and would pass.
    ASSERT_FALSE(modes(rows).isEmpty());
    for (const auto &r : rows)
        if (r.widget->objectName().startsWith(QLatin1String("radio:"))) {
            EXPECT_TRUE(r.enabled);
        }
    const Row *cursor = find(rows, tr(QStringLiteral("Show my cursor")));
    ASSERT_NE(cursor, nullptr);
    EXPECT_FALSE(cursor->selected);
    click(cursor->widget);
    // One click on the cursor entry has to set two flags; the wait is on view-only, the one that
    // follows from it.
    settleUntil([&] { return ffi().ffiModel().viewOnly; });
    EXPECT_TRUE(ffi().ffiModel().showMyCursor);
    EXPECT_TRUE(ffi().ffiModel().viewOnly) << "showing my cursor means only watching";

    rows = open();
    for (const auto &r : rows)
        if (r.widget->objectName().startsWith(QLatin1String("radio:"))) {
            EXPECT_FALSE(r.enabled) << r.widget->objectName().toStdString();
        }
    // "View Mode" shows as selected although only "Show my cursor" was clicked.
    EXPECT_TRUE(find(rows, tr(QStringLiteral("View Mode")))->selected);
    EXPECT_FALSE(find(rows, tr(QStringLiteral("Trackpad speed")))->enabled);

    click(find(rows, tr(QStringLiteral("View Mode")))->widget);
    settleUntil([&] { return !ffi().ffiModel().viewOnly; });
    EXPECT_FALSE(ffi().ffiModel().viewOnly);
}

// "Show my cursor" stands in under "View Mode" as a whole: its box and its
// label move together, so the label keeps the box's spacing of every entry.
TEST_F(KeyboardMenuTest, ShowMyCursorMovesInWithItsBox) {
    ASSERT_NE(openPage(peer()), nullptr);
    auto rows = open();
    const Row *view = find(rows, tr(QStringLiteral("View Mode")));
    const Row *cursor = find(rows, tr(QStringLiteral("Show my cursor")));
    ASSERT_TRUE(view && cursor);
    // The left edge of the check box, found on the row's picture.
    auto boxLeft = [](MenuEntryRow *row) {
        const QImage shot = row->grab().toImage();
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, shot.height() / 2);
            if (c.blue() > 180 && c.red() < 120) return x / shot.devicePixelRatio();
        }
        // Minus one means no such pixel. The view row's result is checked for it directly; for the
        // cursor row the difference would then be negative and miss 26.
        return -1.0;
    };
    const double viewBox = boxLeft(view->widget), cursorBox = boxLeft(cursor->widget);
    ASSERT_GE(viewBox, 0);
    // The box is measured on rendered pixels and may be off by one, while the label's position
    // comes from the layout and must match exactly.
    EXPECT_NEAR(cursorBox - viewBox, 26, 1) << "the box moves in";
    const int viewLabel = view->widget->child()->geometry().left();
    const int cursorLabel = cursor->widget->child()->geometry().left();
    EXPECT_EQ(cursorLabel - viewLabel, 26) << "and its label with it";
}

TEST_F(KeyboardMenuTest, PeerPlatformAndVersionShapeTheMenu) {
    struct Case {
        const char *name;
        nlohmann::json peer;
        bool viewModeEnabled;
        bool showMyCursor;
        bool phoneButtons;
    };
    // The versions sit on both sides of a limit: 1.1.9 and 1.2.0 for an enabled "View Mode", 1.2.6
    // and 1.2.7 for the phone buttons. The Android peers have no "Show my cursor" at either
    // version.
    const std::vector<Case> cases = {
        {"a peer older than 1.2.0", {{"platform", "Mac OS"}, {"version", "1.1.9"}}, false, true, false},
        {"1.2.0", {{"platform", "Linux"}, {"version", "1.2.0"}}, true, true, false},
        {"Android 1.2.6", {{"platform", "Android"}, {"version", "1.2.6"}}, true, false, false},
        {"Android 1.2.7", {{"platform", "Android"}, {"version", "1.2.7"}}, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = peer(c.peer);
        ASSERT_NE(openPage(id), nullptr);
        // tr() goes through the page's session, so the labels can only be built once the page is
        // open.
        const QStringList phone{tr("Back"), tr("Home"), tr("Apps"), tr("Volume up"), tr("Volume down"), tr("Power")};
        const auto rows = open();
        const Row *view = find(rows, tr(QStringLiteral("View Mode")));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->enabled, c.viewModeEnabled);
        EXPECT_EQ(find(rows, tr(QStringLiteral("Show my cursor"))) != nullptr, c.showMyCursor);
        const QStringList shown = labels(rows);
        // Takes as many labels from the end as there are phone buttons: of 10 rows, those from
        // index 4 on. With fewer than six rows the start stays at 0 instead of turning negative.
        // Comparing the whole tail checks that the buttons come last and in this order.
        QStringList tail = shown.mid(std::max<qsizetype>(0, shown.size() - phone.size()));
        EXPECT_EQ(tail == phone, c.phoneButtons) << shown.join(", ").toStdString();
        closeSession(id);
    }
}

TEST_F(KeyboardMenuTest, PhoneButtonsReachThePhonesScreenByName) {
    const QString id = peer({{"platform", "Android"}, {"version", "1.4.0"}});
    ASSERT_NE(openPage(id), nullptr);
    const QByteArray sid = ffi().sessionId().toString(QUuid::WithoutBraces).toUtf8();
    // Gives an empty string when the screen has no "keys" yet, so the first comparison has
    // something to start from.
    auto keys = [&] {
        return nlohmann::json::parse(simText(velmora_sim_session_screen(sid.constData()))).value("keys", std::string());
    };
    // The screen keeps the last keys; each press ends the line with its name.
    std::string before = keys();
    const std::pair<const char *, const char *> buttons[] = {
        {"Back", "<PHONE BACK>"},     {"Home", "<PHONE HOME>"},         {"Apps", "<PHONE APPS>"},
        {"Volume up", "<VOLUME UP>"}, {"Volume down", "<VOLUME DOWN>"}, {"Power", "<POWER>"}};
    for (const auto &[label, shown] : buttons) {
        SCOPED_TRACE(label);
        const auto rows = open();
        const Row *row = find(rows, tr(QString::fromLatin1(label)));
        ASSERT_NE(row, nullptr) << labels(rows).join(", ").toStdString();
        click(row->widget);
        // The text has to differ from the one before the click and end with this button's name.
        // After "Back" it ends with <PHONE BACK>; the click on "Home" counts once it ends with
        // <PHONE HOME>.
        EXPECT_TRUE(settleUntil(
            [&] {
                const std::string now = keys();
                return now != before && now.size() >= strlen(shown) && now.ends_with(shown);
            },
            3000))
            << keys();
        before = keys();
    }
}

TEST_F(KeyboardMenuTest, WithoutKeyboardPermissionOnlyTheRecoveryEntryRemains) {
    ASSERT_NE(openPage(peer({{"permissions", {{"keyboard", false}}}})), nullptr);
    ASSERT_NE(button(), nullptr);
    // Asks whether the button would show if the page did, so the answer doesn't depend on the
    // window being on screen.
    EXPECT_TRUE(button()->isVisibleTo(page_)) << "the recovery entry keeps the button";
    const auto rows = open();
    // Has to stop the test on failure, because the lines below take the first row without asking
    // again.
    ASSERT_EQ(rows.size(), 1u) << labels(rows).join(", ").toStdString();
    auto *recovery = dynamic_cast<KeyboardRecoveryAction *>(rows.front().widget);
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->text(), QStringLiteral("被控端未開放鍵盤權限"));
    EXPECT_FALSE(rows.front().enabled);
    EXPECT_EQ(button()->toolTip(), tr(QStringLiteral("Keyboard Settings")));
}

TEST_F(KeyboardMenuTest, WithoutRecoveryOrKeyboardPermissionThereIsNoButton) {
    ASSERT_NE(openPage(peer({{"permissions", {{"keyboard", false}}}})), nullptr);
    // A second menu button is built by hand with an empty argument where a recovery entry could
    // go, since the toolbar's own button stays visible through its entry. The page is its parent,
    // but the local object is destroyed first and takes itself off the page's children.
    KeyboardMenu menu(page_->ffi().id(), ffi(), {}, page_);
    EXPECT_TRUE(menu.isHidden());
    const QByteArray sid = ffi().sessionId().toString(QUuid::WithoutBraces).toUtf8();
    // The permission arrives as the string "true" in an event for this session, and the button
    // already built has to react to it.
    ASSERT_TRUE(velmora_sim_inject_session_event(sid.constData(), R"({"name": "permission", "keyboard": "true"})"));
    settleUntil([&] { return !menu.isHidden(); });
    EXPECT_FALSE(menu.isHidden()) << "the button follows the permission the peer grants";
}

} // namespace
} // namespace velmora::testing
