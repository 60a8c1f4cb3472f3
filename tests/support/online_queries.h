// The online queries the app sent the stand-in core, from its operation log.
#pragma once

#include "support/operation_log.h"
#include "support/test_support.h"

#include <set>
#include <string>
#include <vector>

namespace velmora::testing {

// The ids of every online query so far, one set per query, oldest first;
// queued work runs first, so that a query just asked for is among them.
inline std::vector<std::set<std::string>> onlineQueries() {
    runFor(20);
    std::vector<std::set<std::string>> out;
    for (const auto &args : loggedCalls("query_onlines")) {
        std::set<std::string> ids;
        for (const auto &id : args["ids"]) ids.insert(id.get<std::string>());
        out.push_back(ids);
    }
    return out;
}

} // namespace velmora::testing
