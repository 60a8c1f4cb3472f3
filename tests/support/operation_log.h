// What the app asked of the stand-in core, from its operation log.
#pragma once

#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora::testing {

// A text the stand-in core handed over, freed once copied.
inline std::string simText(char *text) {
    std::string out = text ? text : "";
    velmora_sim_free(text);
    return out;
}

// The whole log: a JSON array of {"op", "args"}, oldest first.
inline nlohmann::json operationLog() { return nlohmann::json::parse(simText(velmora_sim_operation_log())); }

// The arguments of every logged call of one operation, oldest first.
inline std::vector<nlohmann::json> loggedCalls(const std::string &coreName) {
    std::vector<nlohmann::json> out;
    for (const auto &e : operationLog())
        if (e["op"] == coreName) out.push_back(e["args"]);
    return out;
}

} // namespace velmora::testing
