// This machine's displays as the core answers them: the ones the
// configuration names, else the X server's screens, else one 1920×1080
// screen where no X server answers. The X cases run on an Xvfb of a known
// size (core_stores_tests_x11).
#include "stores_fixture.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

using LocalDisplays = CoreStoresTest;

nlohmann::json displays(Window &w) { return nlohmann::json::parse(w.impl.mainGetDisplays().toStdString()); }
nlohmann::json mainDisplay(Window &w) { return nlohmann::json::parse(w.impl.mainGetMainDisplay().toStdString()); }
nlohmann::json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

TEST_F(LocalDisplays, WithoutAnXServerOneFullHdScreenIsAssumed) {
    const QByteArray kept = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    Window w;
    EXPECT_EQ(displays(w), nlohmann::json::array({rect(0, 0, 1920, 1080)}));
    EXPECT_EQ(mainDisplay(w), (nlohmann::json{{"w", 1920}, {"h", 1080}}));
    if (!kept.isEmpty()) qputenv("DISPLAY", kept);
}

TEST_F(LocalDisplays, XServerScreensUnlessTheConfigurationNamesDisplays) {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server of 1366x768";
    Window w;
    struct Case {
        const char *config;
        nlohmann::json displays;
    } cases[] = {
        {"{}", nlohmann::json::array({rect(0, 0, 1366, 768)})},
        {R"({"local_displays": []})", nlohmann::json::array({rect(0, 0, 1366, 768)})},
        {R"({"local_displays": [{"x": 0, "y": 0, "w": 800, "h": 600}, {"x": 800, "y": 0, "w": 1024, "h": 768}]})",
         nlohmann::json::array({rect(0, 0, 800, 600), rect(800, 0, 1024, 768)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        velmora_sim_set_core_config(c.config);
        EXPECT_EQ(displays(w), c.displays);
        EXPECT_EQ(mainDisplay(w), (nlohmann::json{{"w", c.displays[0]["w"]}, {"h", c.displays[0]["h"]}}));
    }
    velmora_sim_set_core_config("{}");
}

} // namespace
