// Light, dark and system themes: what is stored, told to the core and the
// host, and what the window shows.
#include "app_entry.h"
#include "common/theme.h"
#include "platform/app_window.h"
#include "platform/platform_channel.h"
#include "root_views.h"
#include "shell/composed_app_instance.h"
#include "shell_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace velmora::testing {
namespace {

// Drives theme changes on main and sub windows against a simulated core, whose replies are
// scripted beforehand and whose calls are read back from an operation log. What a window shows is
// judged mainly by its palette's background colour. Where a test judges calls, it normally clears
// the log just before the step in question, since start-up may log calls too. The fake host stands
// in for the platform side: it gives itself out as the channel for any window, so every call lands
// in one list in order.
struct FakeHost : VelmoraHostServices, HostChannel {
    HostChannel *channelForWindow(int, QWidget *) override { return this; }
    HostChannel *gameInputChannelForWindow(int, QWidget *) override { return nullptr; }
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &arguments) override {
        // Kept as method, space, theme name, for example "setWindowTheme dark"; a call without a
        // themeName leaves the method and a trailing space.
        calls.push_back(method + QLatin1Char(' ') + arguments.toMap().value(QStringLiteral("themeName")).toString());
        co_return QVariant();
    }
    std::vector<QString> calls;
};

QColor windowColour(AppInstance &app) { return app.window().palette().color(QPalette::Window); }
// fromRgba takes the alpha from the top byte: FF is opaque, then red 24, green 25, blue 30.
const QColor kDarkBackground = QColor::fromRgba(0xFF18191E);
const QColor kLightBackground = QColor(Qt::white);

void scriptPreference(const char *stored) {
    // The reply is JSON text, so "dark" goes in as ["dark",true].
    velmora_sim_script_reply("main_get_local_option", nlohmann::json::array({stored, true}).dump().c_str());
}

TEST_F(ShellTest, PreferenceReadsLightDarkOrSystem) {
    auto app = boundInstance("main", DesktopType::main);
    // The match is exact, case included: "Dark" and "LIGHT" fall back to system just as the empty
    // text does.
    const std::pair<const char *, ThemeMode> cases[] = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark},
                                                        {"", ThemeMode::system},     {"system", ThemeMode::system},
                                                        {"Dark", ThemeMode::system}, {"LIGHT", ThemeMode::system}};
    for (const auto &[stored, mode] : cases) {
        scriptPreference(stored);
        EXPECT_EQ(app->theme().getThemeModePreference(), mode) << stored;
    }
    // System follows what the desktop reports now.
    app->theme().systemScheme().report(1);
    // The desktop's last report was 1, dark, so an empty preference resolves to dark.
    scriptPreference("");
    EXPECT_EQ(app->theme().currentThemeMode(), ThemeMode::dark);
    app->theme().systemScheme().report(0);
    scriptPreference("system");
    EXPECT_EQ(app->theme().currentThemeMode(), ThemeMode::light);
    // The last report was light, so dark can only come from the stored preference.
    scriptPreference("dark");
    EXPECT_EQ(app->theme().currentThemeMode(), ThemeMode::dark);
}

TEST_F(ShellTest, MainWindowStoresTellsAndAppliesItsChoice) {
    // Declared before the app, so it is destroyed after it and the pointer handed over stays valid
    // for the app's whole life.
    FakeHost host;
    auto app = std::make_unique<ComposedAppInstance>();
    app->setHostServices(&host);
    app->desktopType = DesktopType::main;
    ASSERT_TRUE(await(initEnv(*app, "main")).finished);
    runMainRootView(*app);
    EXPECT_EQ(windowColour(*app), kLightBackground);
    // Both records are emptied so that the exact comparisons below see the change alone and not
    // what start-up did.
    velmora_sim_clear_operation_log();
    host.calls.clear();

    ASSERT_TRUE(await(app->theme().changeDarkMode(ThemeMode::dark)).finished);
    // The whole list is compared, so a second store of the same choice would fail as well as a
    // missing one.
    EXPECT_EQ(loggedCalls("main_set_local_option"),
              (std::vector<nlohmann::json>{{{"key", "theme"}, {"value", "dark"}}}));
    EXPECT_EQ(loggedCalls("main_change_theme"), (std::vector<nlohmann::json>{{{"dark", "dark"}}}));
    EXPECT_EQ(windowColour(*app), kDarkBackground);
    EXPECT_EQ(host.calls, std::vector<QString>{"setWindowTheme dark"});

    // System is stored as the empty text in an ordinary build.
    velmora_sim_clear_operation_log();
    ASSERT_TRUE(await(app->theme().changeDarkMode(ThemeMode::system)).finished);
    // at(0) throws when nothing was logged, which fails the test instead of reading past the end.
    EXPECT_EQ(loggedCalls("main_set_local_option").at(0)["value"], "");
    EXPECT_EQ(loggedCalls("main_change_theme").at(0)["dark"], "system");
    EXPECT_EQ(windowColour(*app), kLightBackground); // the desktop reports light here

    // The window follows the desktop while the preference is system.
    velmora_sim_clear_operation_log();
    // Scripted before the report, because the reaction depends on the stored preference: with
    // "light" stored, the same report changes nothing.
    scriptPreference("");
    app->theme().systemScheme().report(1);
    EXPECT_EQ(windowColour(*app), kDarkBackground);
    // Here the core is told the resolved look, "dark", whereas choosing system by hand tells it
    // "system".
    EXPECT_EQ(loggedCalls("main_change_theme").at(0)["dark"], "dark");
}

TEST_F(ShellTest, AWidgetWithItsOwnStyleSheetDrawsInTheWindowsLook) {
    auto app = std::make_unique<ComposedAppInstance>();
    app->desktopType = DesktopType::main;
    ASSERT_TRUE(await(initEnv(*app, "main")).finished);
    runMainRootView(*app);
    // A note field styled for its border only, and a label naming palette().
    auto *field = new QPlainTextEdit(&app->window());
    // The sheet says nothing about the background, so the field's ground has to come from the
    // window's look.
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); }"));
    auto *label = new QLabel(QStringLiteral("text"), &app->window());
    label->setStyleSheet(QStringLiteral("QLabel { color: palette(window-text); }"));
    // Dark comes first and light second, so the same widgets are also checked on the way back.
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        ASSERT_TRUE(await(app->theme().changeDarkMode(mode)).finished);
        field->resize(120, 60);
        field->show();
        label->show();
        // Gives the pending style and paint events time to run before the field is grabbed.
        runFor(20);
        const bool dark = mode == ThemeMode::dark;
        // (60, 30) is the middle of the 120 by 60 field, clear of the border, and the field holds
        // no text.
        const QColor base = field->grab().toImage().pixelColor(60, 30);
        EXPECT_EQ(base.lightness() < 128, dark) << "the field's ground follows the look";
        // The opposite of the ground: light text in the dark look, dark text in the light one.
        EXPECT_EQ(label->palette().color(QPalette::WindowText).lightness() > 128, dark);
    }
}

TEST_F(ShellTest, ACustomClientStoresSystemAsSuch) {
    auto app = boundInstance("main", DesktopType::main);
    velmora_sim_script_reply("is_custom_client", "[true, true]");
    velmora_sim_clear_operation_log();
    ASSERT_TRUE(await(app->theme().changeDarkMode(ThemeMode::system)).finished);
    EXPECT_EQ(loggedCalls("main_set_local_option").at(0)["value"], "system");
    // The log is not cleared between the two changes, so this second store is read at index 1.
    ASSERT_TRUE(await(app->theme().changeDarkMode(ThemeMode::light)).finished);
    EXPECT_EQ(loggedCalls("main_set_local_option").at(1)["value"], "light");
}

TEST_F(ShellTest, MainWindowIgnoresTheDesktopWhenThePreferenceIsFixed) {
    auto app = boundInstance("main", DesktopType::main);
    runMainRootView(*app);
    velmora_sim_clear_operation_log();
    // The fixed preference must be in place before the desktop reports dark; the window then stays
    // light and the core hears nothing.
    scriptPreference("light");
    app->theme().systemScheme().report(1);
    EXPECT_EQ(windowColour(*app), kLightBackground);
    EXPECT_TRUE(loggedCalls("main_change_theme").empty());
}

TEST_F(ShellTest, ASubWindowChangesOnlyItselfAndStoresNothing) {
    auto sub = boundInstance("file transfer", DesktopType::fileTransfer, 2);
    // Starts in light, so the dark background below can only come from the change.
    runApp(*sub, "t", new QWidget, ThemeMode::light);
    velmora_sim_clear_operation_log();
    ASSERT_TRUE(await(sub->theme().changeDarkMode(ThemeMode::dark)).finished);
    EXPECT_EQ(windowColour(*sub), kDarkBackground);
    EXPECT_TRUE(loggedCalls("main_set_local_option").empty());
    EXPECT_TRUE(loggedCalls("main_change_theme").empty());
}

TEST_F(ShellTest, ASubWindowFollowsTheThemeEvent) {
    auto sub = boundInstance("terminal", DesktopType::terminal, 3);
    runApp(*sub, "t", new QWidget, ThemeMode::light);
    injectEvent("terminal", {{"name", "theme"}, {"dark", "dark"}});
    // The event is handled some time after it is injected, so the test waits for the colour
    // instead of reading it at once.
    ASSERT_TRUE(runUntil([&] { return windowColour(*sub) == kDarkBackground; }));
    injectEvent("terminal", {{"name", "theme"}}); // no value: nothing changes
    // No change is expected, so there is no condition to wait for and a fixed time has to do.
    runFor(50);
    EXPECT_EQ(sub->theme().themeMode(), ThemeMode::dark);
    injectEvent("terminal", {{"name", "theme"}, {"dark", "system"}});
    ASSERT_TRUE(runUntil([&] { return sub->theme().themeMode() == ThemeMode::system; }));
    EXPECT_EQ(windowColour(*sub), kLightBackground);
    injectEvent("terminal", {{"name", "theme"}, {"dark", "light"}});
    // Waits on the mode, not the colour: the window was already light under system, so a wait for
    // the colour would end at once.
    ASSERT_TRUE(runUntil([&] { return sub->theme().themeMode() == ThemeMode::light; }));
    EXPECT_TRUE(loggedCalls("main_set_local_option").empty());
}

TEST(Theme, ColourSetsAndPaddings) {
    const auto light = ColorThemeExtension::light();
    const auto dark = ColorThemeExtension::dark();
    EXPECT_EQ(light.windowBorder.rgba(), 0xFFCCCCCCu);
    EXPECT_EQ(dark.errorBannerBackground.rgba(), 0xFF470F2Du);
    // An opacity of 0.6 is 153 of 255.
    EXPECT_EQ(light.toastBackground.alpha(), qRound(0.6 * 255));
    // The ends of the blend must equal the two sets exactly, with no rounding drift.
    EXPECT_EQ(light.lerp(dark, 0.0), light);
    EXPECT_EQ(light.lerp(dark, 1.0), dark);
    EXPECT_EQ(TabbarTheme::dark().unselectedTabIcon.rgba(), 0xFF1E4162u);
    // QMargins runs left, top, right, bottom, so the flag changes the bottom alone, from 24 to 20.
    EXPECT_EQ(MyTheme::dialogContentPadding(true), QMargins(24, 24, 24, 20));
    EXPECT_EQ(MyTheme::dialogContentPadding(false), QMargins(24, 24, 24, 24));
    EXPECT_EQ(MyTheme::dialogTitlePadding(), QMargins(24, 24, 24, 0));
    EXPECT_EQ(toShortString(ThemeMode::system), "system");
}

} // namespace
} // namespace velmora::testing
