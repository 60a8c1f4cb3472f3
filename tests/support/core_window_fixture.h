// A main window's instance bound to the stand-in core, without its screens:
// for tests of shared functions and views that ask the core.
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::testing {

class CoreWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<ComposedAppInstance>();
        app->desktopType = DesktopType::main;
        auto r = await(initEnv(*app, QStringLiteral("main")));
        ASSERT_TRUE(r.finished);
        ASSERT_FALSE(r.error);
        velmora_sim_clear_scripted_replies();
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        velmora_sim_set_mouse_time(0);
        velmora_sim_set_core_config("{}");
        app.reset();
    }
    VelmoraImpl &core() { return app->core(); }
    std::unique_ptr<ComposedAppInstance> app;
};

} // namespace velmora::testing
