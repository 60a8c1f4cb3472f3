// The bounded copy of the member's computers that the remembered sign-in
// keeps for an outage at the next start.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace velmora {

inline constexpr std::int64_t kOrvoRecordBudget = 262144;
inline constexpr int kOrvoCachedRowLimit = 200;

// The cached rows of rows (a JSON list): at most 200, each charged its JSON
// length plus one against budget; a row that does not fit is skipped and a
// smaller later one may still go in.
nlohmann::ordered_json orvoDisplayRows(const nlohmann::ordered_json &rows, std::int64_t budget = kOrvoRecordBudget);

// The keys a cached row keeps, of their types, in their order.
nlohmann::ordered_json orvoCachedRow(const nlohmann::ordered_json &row);

} // namespace velmora
