/*
 * Cuts the service's computer rows down to the few keys worth showing, dropping values of another
 * type, and packs them in list order within a row limit and a byte budget.
 */
#include "orvo/orvo_computer_cache.h"

namespace velmora {

using nlohmann::ordered_json;

ordered_json orvoCachedRow(const ordered_json &row) {
    ordered_json out = ordered_json::object();
    // The const operator[] needs the key to be there; orvoDisplayRows checks that before it calls.
    out["computerId"] = row["computerId"];
    for (const char *key : {"number", "name", "alias", "expiresAt", "state", "message"})
        if (auto it = row.find(key); it != row.end() && it->is_string()) out[key] = *it;
    for (const char *key : {"canConnect", "canRepair"})
        if (auto it = row.find(key); it != row.end() && it->is_boolean()) out[key] = *it;
    return out;
}

ordered_json orvoDisplayRows(const ordered_json &rows, std::int64_t budget) {
    ordered_json result = ordered_json::array();
    if (!rows.is_array()) return result;
    for (const auto &row : rows) {
        if (result.size() >= size_t(kOrvoCachedRowLimit)) break;
        if (!row.is_object()) continue;
        auto id = row.find("computerId");
        if (id == row.end() || !id->is_number_integer()) continue;
        ordered_json cached = orvoCachedRow(row);
        // The extra one covers the comma between rows: 99 bytes of JSON take 100 from the budget.
        const std::int64_t cost = std::int64_t(cached.dump().size()) + 1;
        if (cost > budget) continue;
        budget -= cost;
        result.push_back(std::move(cached));
    }
    return result;
}

} // namespace velmora
