// Window instances bound to the stand-in core, and its operation log.
#pragma once

#include "main.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// Names of the logged operations, oldest first, limited to those in keep
// (all when keep is empty).
inline std::vector<std::string> loggedOps(const std::vector<std::string> &keep = {}) {
    std::vector<std::string> out;
    for (const auto &e : operationLog()) {
        const std::string op = e["op"];
        if (keep.empty() || std::find(keep.begin(), keep.end(), op) != keep.end()) out.push_back(op);
    }
    return out;
}

inline void injectEvent(const char *target, const nlohmann::json &event) {
    velmora_sim_inject_global_event(target, event.dump().c_str());
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { velmora_sim_clear_operation_log(); }

    // An instance started with the role's common set-up, as its role would.
    std::unique_ptr<AppInstance> boundInstance(const QString &appType, std::optional<DesktopType> role,
                                               std::optional<int> windowId = {}) {
        auto app = std::make_unique<ComposedAppInstance>();
        app->desktopType = role;
        app->windowId = windowId;
        auto r = await(initEnv(*app, appType));
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        // The global stream is open once the core took its port.
        runUntil([&] { return !loggedCalls("start_global_event_stream").empty(); });
        return app;
    }
};

} // namespace velmora::testing
