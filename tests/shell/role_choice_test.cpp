// The role an instance takes from its arguments.
#include "shell/composed_app_instance.h"
#include "shell_fixture.h"

namespace velmora::testing {
namespace {

// The arguments of a process decide what its window instance becomes, and a table pairs argument
// lists with the expected choice. An unset optional is part of the expectation: it tells a start
// that was not understood from one that was understood but not allowed. Further tests check the
// argument map passed to a sub window and the names of the enum values. The last ones run appMain
// on a real instance, which copies the choice into its fields and then builds the window, so the
// fields can be read at once and the window has to be waited for.
struct RoleCase {
    QStringList args;
    Role role;
    std::optional<int> windowId;
    std::optional<WindowType> windowType;
    std::optional<DesktopType> desktopType;
    QString appType;
};

TEST(RoleChoice, TableOfArguments) {
    // For sub windows the id and the type are judged separately. With a numeric id and a bad type,
    // as in {"type":9}, the id is kept and the type becomes Unknown; with "x" as the id, both stay
    // unset even though the type is valid. A type given as the text "2" is not converted. Main is
    // recognised as a type but does not start a sub window.
    const std::vector<RoleCase> cases = {
        {{}, Role::Main, {}, {}, DesktopType::main, "main"},
        {{"--connect", "123"}, Role::Main, {}, {}, DesktopType::main, "main"},
        // "--cm" counts only as the first argument.
        {{"--cm"}, Role::ConnectionManager, {}, {}, DesktopType::cm, "cm"},
        {{"--connect", "--cm"}, Role::Main, {}, {}, DesktopType::main, "main"},
        // "--install" counts anywhere and leaves the role unset.
        {{"--install"}, Role::Install, {}, {}, {}, "main"},
        {{"x", "--install"}, Role::Install, {}, {}, {}, "main"},
        {{"--cm", "--install"}, Role::ConnectionManager, {}, {}, DesktopType::cm, "cm"},
        // Sub windows: types 1 to 5 start; an empty argument reads as type -1.
        {{"multi_window", "3", ""}, Role::None, 3, WindowType::Unknown, {}, ""},
        {{"multi_window", "2", R"({"type":2,"id":"abc"})"},
         Role::MultiWindow,
         2,
         WindowType::FileTransfer,
         DesktopType::fileTransfer,
         "file transfer"},
        {{"multi_window", "4", R"({"type":1})"},
         Role::MultiWindow,
         4,
         WindowType::RemoteDesktop,
         DesktopType::remote,
         "remote"},
        {{"multi_window", "5", R"({"type":3})"},
         Role::MultiWindow,
         5,
         WindowType::ViewCamera,
         DesktopType::viewCamera,
         "view camera"},
        {{"multi_window", "6", R"({"type":4})"},
         Role::MultiWindow,
         6,
         WindowType::PortForward,
         DesktopType::portForward,
         "port forward"},
        {{"multi_window", "7", R"({"type":5})"},
         Role::MultiWindow,
         7,
         WindowType::Terminal,
         DesktopType::terminal,
         "terminal"},
        {{"multi_window", "1", R"({"type":0})"}, Role::None, 1, WindowType::Main, {}, ""},
        {{"multi_window", "1", R"({"type":9})"}, Role::None, 1, WindowType::Unknown, {}, ""},
        {{"multi_window", "1", R"({"type":"2"})"}, Role::None, 1, WindowType::Unknown, {}, ""},
        // Malformed starts leave the instance idle.
        {{"multi_window", "x", R"({"type":2})"}, Role::None, {}, {}, {}, ""},
        {{"multi_window", "1", "[2]"}, Role::None, 1, WindowType::Unknown, {}, ""},
        {{"multi_window", "1", "{not json"}, Role::None, 1, WindowType::Unknown, {}, ""},
    };
    for (const auto &c : cases) {
        // Puts the argument list into failure messages, since the rows share the same expectations
        // below.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RoleChoice r = chooseRole(c.args);
        EXPECT_EQ(r.role, c.role);
        EXPECT_EQ(r.windowId, c.windowId);
        EXPECT_EQ(r.windowType, c.windowType);
        EXPECT_EQ(r.desktopType, c.desktopType);
        EXPECT_EQ(r.appType, c.appType);
    }
}

TEST(RoleChoice, WindowArgumentsGetTheWindowId) {
    const RoleChoice r = chooseRole({"multi_window", "2", R"({"type":2,"id":"abc","password":"p"})"});
    // The id comes from the second argument, not from the JSON, and is added as a number.
    EXPECT_EQ(r.windowArgs["windowId"], 2);
    EXPECT_EQ(r.windowArgs["id"], "abc");
    EXPECT_EQ(r.windowArgs["type"], 2);
    // Key order of the given map is kept; the id comes last.
    EXPECT_EQ(r.windowArgs.dump(), R"({"type":2,"id":"abc","password":"p","windowId":2})");
}

TEST(RoleChoice, TextForms) {
    EXPECT_EQ(toString(WindowType::Main), "WindowType.Main");
    EXPECT_EQ(toString(WindowType::RemoteDesktop), "WindowType.RemoteDesktop");
    EXPECT_EQ(toString(DesktopType::fileTransfer), "DesktopType.fileTransfer");
    EXPECT_EQ(windowTypeFromName("Terminal"), WindowType::Terminal);
    // Names are matched by case and without the "WindowType." prefix that toString puts in front,
    // so the output of toString cannot be passed in as it is.
    EXPECT_EQ(windowTypeFromName("terminal"), std::nullopt);
}

TEST_F(ShellTest, AppMainRecordsTheRoleOnTheInstance) {
    ComposedAppInstance app;
    appMain(app, {"multi_window", "2", R"({"type":2,"dock":true})"});
    EXPECT_EQ(app.windowId, 2);
    // The id is held in two places, the instance and its global state, and both have to agree.
    EXPECT_EQ(app.stateGlobal().windowId, 2);
    EXPECT_EQ(app.windowType, WindowType::FileTransfer);
    EXPECT_EQ(app.desktopType, DesktopType::fileTransfer);
    // The arguments are kept whole, including "multi_window" and the JSON text.
    EXPECT_EQ(app.bootArgs.size(), 3);
    // appMain returns before the content is built, so this waits for both the window and its
    // content.
    ASSERT_TRUE(runUntil([&] { return app.hasWindow() && app.window().content() != nullptr; }));
}

// The installer has no role, so it follows theme and language changes.
TEST_F(ShellTest, InstallerRegistersThemeAndLanguageHandlers) {
    ComposedAppInstance app;
    appMain(app, {"--install"});
    EXPECT_FALSE(app.desktopType.has_value());
    ASSERT_TRUE(runUntil([&] { return app.hasWindow() && app.window().isVisible(); }));
    EXPECT_EQ(app.window().size(), kInstallWindowSize);
    // A refused registration is the proof: without the replace argument it answers false just when
    // a handler of that name is already there. The empty handler is never run.
    EXPECT_FALSE(app.platformFFI().registerEventHandler("theme", "theme",
                                                        [](const EventMap &) -> QCoro::Task<void> { co_return; }));
    EXPECT_FALSE(app.platformFFI().registerEventHandler("language", "language",
                                                        [](const EventMap &) -> QCoro::Task<void> { co_return; }));
}

} // namespace
} // namespace velmora::testing
