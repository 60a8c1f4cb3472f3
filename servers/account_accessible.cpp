// What an account of the demo account server may reach: its device groups,
// the users and their devices, each list read page by page from the
// account's "accessible" data. A device without an "id" is the core's own
// demo peer, as in the books.
#include "account_service.h"

namespace velmora::servers {
namespace {

using nlohmann::json;

// The accessible list of the account's data (an empty one when absent).
json accessibleList(const json &account, const char *key) {
    if (!account.is_object() || !account.contains("accessible") || !account["accessible"].is_object()) return {};
    const json &accessible = account["accessible"];
    return accessible.contains(key) && accessible[key].is_array() ? accessible[key] : json::array();
}

} // namespace

void AccountService::addAccessibleRoutes() {
    using Req = const httplib::Request &;
    using Res = httplib::Response &;
    get("/api/device-group/accessible", [this](Req q, Res r) { accessible(q, r, "device_groups"); });
    get("/api/users", [this](Req q, Res r) { accessible(q, r, "users"); });
    get("/api/peers", [this](Req q, Res r) { accessible(q, r, "peers"); });
}

void AccountService::accessible(const httplib::Request &req, httplib::Response &res, const char *list) {
    const int account = accountOfToken(req);
    if (account < 0) return error(res, 401, "Invalid token");
    json items = accessibleList(data_["accounts"][account], list);
    // Unless the data says otherwise, the demo peer tells what it is itself.
    if (std::string(list) == "peers")
        items = withDemoPeer(items, [](json &device, const json &sim) {
            if (device.contains("info")) return;
            device["info"] = {{"device_name", sim.value("hostname", "simhost")},
                              {"username", sim.value("username", "sim")},
                              {"os", sim.value("platform", "Windows")}};
        });
    const auto answer = pageOf(req, items);
    if (!answer) return error(res, 400, "Bad request");
    reply(res, 200, *answer);
}

} // namespace velmora::servers
