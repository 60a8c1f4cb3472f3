// Restoring the viewer defaults: the keys of each level in their order,
// fixed keys skipped, the first failure ending the work, and the dialog and
// tile of the settings page on the real main window.
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/settings/general_settings_page.h"
#include "desktop/settings/restore_defaults.h"
#include "desktop/window_helpers.h"
#include "main_window_fixture.h"
#include "platform/async_util.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <set>
#include <stdexcept>

namespace velmora::testing {
namespace {

using L = TarrowResetLevel;

// What a reset did, in order: "clear key" and "local key=value".
struct Recorder {
    std::vector<std::string> done;
    // Keys that isFixed reports as locked. The reset asks about local options too, not just about
    // the clears.
    std::set<QString> fixed;
    QString failAt; // the clear of this key fails
    // The lambdas capture this, so the Recorder has to outlive the reset that runs them. The tests
    // keep it as a local and wait for the task to end.
    TarrowResetOperations ops() {
        TarrowResetOperations o;
        o.clearUserDefault = [this](QString key) -> QCoro::Task<void> {
            // The throw comes before the push, so the refused key is missing from done. In a
            // coroutine the exception is carried by the task and surfaces where the reset awaits
            // it.
            if (key == failAt) throw std::runtime_error("refused");
            done.push_back("clear " + key.toStdString());
            co_return;
        };
        o.isFixed = [this](QString key) -> QCoro::Task<bool> { co_return fixed.count(key) > 0; };
        o.setLocalOption = [this](QString key, QString value) -> QCoro::Task<void> {
            done.push_back("local " + key.toStdString() + "=" + value.toStdString());
            co_return;
        };
        return o;
    }
};

// Builds the entries that clearUserDefault records, so an expected list can be compared with
// Recorder::done as it is.
std::vector<std::string> cleared(std::initializer_list<const char *> keys) {
    std::vector<std::string> out;
    for (const char *k : keys) out.push_back(std::string("clear ") + k);
    return out;
}

// Each level contains the whole of the one before it: display clears 8 keys, controls adds 12 to
// make 20, and guide adds two local writes to make 22 entries.
TEST(RestoreDefaults, EachLevelClearsItsKeysInOrder) {
    const auto display = cleared({"view_style", "scroll_style", "edge-scroll-edge-thickness", "image_quality",
                                  "custom_image_quality", "custom-fps", "codec-preference", "i444"});
    auto controls = display;
    for (const auto &k : cleared({"trackpad-speed", "reverse_mouse_wheel", "swap-left-right-mouse",
                                  "show_remote_cursor", "follow_remote_cursor", "follow_remote_window", "zoom-cursor",
                                  "collapse_toolbar", "show_monitors_toolbar", "show_quality_monitor",
                                  "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session"}))
        controls.push_back(k);
    auto guide = controls;
    // The local writes come after all the clears, the member key before the entry key. Comparing
    // whole vectors makes that order part of the test.
    guide.push_back("local brisel-orvo-guide-member-v2=");
    guide.push_back("local brisel-orvo-entry-v1=choose");
    const std::pair<L, std::vector<std::string>> cases[] = {
        {L::display, display}, {L::controls, controls}, {L::guide, guide}};
    for (const auto &[level, expected] : cases) {
        Recorder r;
        awaitDone(resetTarrowPreferences(level, r.ops()));
        EXPECT_EQ(r.done, expected) << int(level);
    }
}

TEST(RestoreDefaults, FixedKeysAreSkippedAndAFailureStopsTheWork) {
    Recorder fixed;
    fixed.fixed = {"scroll_style", "brisel-orvo-entry-v1"};
    awaitDone(resetTarrowPreferences(L::guide, fixed.ops()));
    EXPECT_EQ(fixed.done.size(), 20u); // 20 keys and 2 locals, less the two fixed
    EXPECT_EQ(std::count(fixed.done.begin(), fixed.done.end(), "clear scroll_style"), 0);
    // With the entry key fixed, the member write is left as the last entry.
    EXPECT_EQ(fixed.done.back(), "local brisel-orvo-guide-member-v2=");

    Recorder failing;
    // image_quality is the fourth key of the display level, so three clears come before the
    // failure.
    failing.failAt = "image_quality";
    auto out = await(resetTarrowPreferences(L::controls, failing.ops()));
    EXPECT_TRUE(out.error);
    // What came before the failure stays written; nothing after it is tried.
    EXPECT_EQ(failing.done, cleared({"view_style", "scroll_style", "edge-scroll-edge-thickness"}));
}

class RestoreDefaultsWindowTest : public MainWindowTest {
protected:
    // Goes back to an edition whose settings are open, because the tests below make it
    // outgoing-only or lock its settings.
    void TearDown() override {
        velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false, "disable_settings": false}})");
        MainWindowTest::TearDown();
    }
    VelmoraImpl &core() { return main->platformFFI().ffiBind(); }
    // findChildren also returns hidden widgets, so a dialog that has closed but still exists is
    // passed over. Null means that no dialog is showing.
    CustomAlertDialog *dialog() const {
        for (auto *d : main->window().findChildren<CustomAlertDialog *>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Call this while a dialog is open, because the result of dialog() is used directly. The tests
    // wait for the dialog first.
    QPushButton *button(const char *name) const { return dialog()->findChild<QPushButton *>(name); }
};

TEST_F(RestoreDefaultsWindowTest, SettingsLockedFailsBeforeAnyWrite) {
    // Stored while the settings are still open, so there is a value that the refused reset has to
    // leave alone.
    awaitDone(core().mainSetUserDefaultOption("view_style", "adaptive"));
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": true, "disable_settings": true}})");
    auto out = await(resetTarrowPreferences(L::display, TarrowResetOperations::ofCore(*main)));
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(
        errorIs<std::runtime_error>(out.error, [](const auto &e) { EXPECT_STREQ(e.what(), "Settings locked"); }));
    EXPECT_EQ(core().mainGetUserDefaultOption("view_style"), "adaptive");
    // TearDown resets the configuration but not this option, so the test empties it here.
    awaitDone(core().mainSetUserDefaultOption("view_style", ""));
}

TEST_F(RestoreDefaultsWindowTest, FailedResetStaysOpenForAnotherTry) {
    int attempts = 0;
    std::vector<L> levels;
    auto reset = [&](L level) -> QCoro::Task<void> {
        // The level is recorded before the possible throw, so the failed attempt is counted in
        // levels too.
        levels.push_back(level);
        if (++attempts == 1) throw std::runtime_error("locked");
        co_return;
    };
    // Empty while the dialog is open, then the dialog's answer. Shared ownership keeps it alive
    // for the detached coroutine that writes it.
    auto shown = std::make_shared<std::optional<bool>>();
    // Everything is passed as a parameter and nothing is captured: a coroutine keeps its
    // parameters in its own frame, while captures would stay in the lambda object.
    auto run = [](OverlayDialogManager &d, std::function<QCoro::Task<void>(L)> r,
                  std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<void> {
        auto t = tarrowResetDialog(d, r);
        *into = co_await t;
    };
    runDetached(run(globalDialogManager(*main), reset, shown), QStringLiteral("test: "));
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->findChild<QLabel *>("TarrowResetFailure"), nullptr);
    // The third level, by a click on its row.
    QTest::mouseClick(dialog()->findChild<QWidget *>("ResetLevel_2"), Qt::LeftButton);
    // Buttons are looked up by name before each click, since choosing a row or a failed attempt
    // may have rebuilt the dialog's content.
    ASSERT_TRUE(settleUntil([&] { return button("TarrowResetConfirm") != nullptr; }));
    QTest::mouseClick(button("TarrowResetConfirm"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return dialog() && dialog()->findChild<QLabel *>("TarrowResetFailure"); }));
    EXPECT_EQ(dialog()->findChild<QLabel *>("TarrowResetFailure")->text(),
              QString::fromUtf8("未全部完成。請確認設定未被鎖定，再重新套用。"));
    // The failure leaves the dialog's task pending, so no answer has been written yet.
    EXPECT_FALSE(shown->has_value());
    QTest::mouseClick(button("TarrowResetConfirm"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shown->has_value(); }));
    EXPECT_EQ(**shown, true);
    // No row is clicked between the two confirms, so the equal levels show that the failed attempt
    // kept the choice. ResetLevel_2 counts from zero and stands for guide.
    EXPECT_EQ(levels, (std::vector<L>{L::guide, L::guide}));
}

TEST_F(RestoreDefaultsWindowTest, TileOfAnOutgoingOnlyGeneralTabResetsTheStore) {
    // Outgoing-only as in the locked test, but with the settings enabled, so here the reset is
    // allowed to write.
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": true, "disable_settings": false}})");
    awaitDone(core().mainSetUserDefaultOption("view_style", "adaptive"));
    awaitDone(core().mainSetUserDefaultOption("trackpad-speed", "300"));
    GeneralSettingsPage general(*main);
    // Builds the content at once, so that the row can be found below.
    general.rebuildNow();
    general.show();
    auto *row = general.content()->findChild<QWidget *>("RestoreDefaultsRow");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    // Cancel changes nothing.
    QTest::mouseClick(button("TarrowResetCancel"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog() == nullptr; }));
    EXPECT_EQ(core().mainGetUserDefaultOption("view_style"), "adaptive");

    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    // No row is chosen, so the confirm applies the level the dialog opens with, display.
    // view_style is among its 8 keys, while trackpad-speed first comes with controls.
    QTest::mouseClick(button("TarrowResetConfirm"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog() == nullptr; }));
    // A cleared default reads as the product's; the first level leaves the
    // trackpad speed alone.
    EXPECT_EQ(core().mainGetUserDefaultOption("view_style"), "original");
    EXPECT_EQ(core().mainGetUserDefaultOption("trackpad-speed"), "300");
    // The reset left this key alone, so the test has to empty it.
    awaitDone(core().mainSetUserDefaultOption("trackpad-speed", ""));
}

} // namespace
} // namespace velmora::testing
