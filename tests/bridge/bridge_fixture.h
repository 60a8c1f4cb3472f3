// A window instance bound to the stand-in core, plus access to its test hooks.
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::testing {

inline nlohmann::json operationLog() {
    char *text = velmora_sim_operation_log();
    auto log = nlohmann::json::parse(text);
    velmora_sim_free(text);
    return log;
}

// The logged calls of one operation, oldest first.
inline std::vector<nlohmann::json> loggedCalls(const std::string &coreName) {
    std::vector<nlohmann::json> out;
    for (const auto &e : operationLog())
        if (e["op"] == coreName) out.push_back(e["args"]);
    return out;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmora_sim_clear_operation_log();
        instance = std::make_unique<AppInstance>();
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
