// A window instance bound to the stand-in core, plus access to its test hooks.
#pragma once

#include "support/operation_log.h"

#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::testing {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmora_sim_clear_operation_log();
        instance = std::make_unique<ComposedAppInstance>();
        impl = std::make_unique<VelmoraImpl>(*instance);
    }
    void TearDown() override {
        impl.reset();
        instance.reset();
    }
    std::unique_ptr<AppInstance> instance;
    std::unique_ptr<VelmoraImpl> impl;
};

} // namespace velmora::testing
