/*
 * Starts an account server holding one account, logs in to it over HTTP, and writes the result
 * into the main instance's core options and user model. The steps depend on each other: starting
 * the server gives the base address, the login gives the token, and the options need both.
 */
#include "signed_in_account.h"

#include "generated_bridge/velmora_impl.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "servers/account_service.h"
#include "support/await_task.h"
#include "support/session_bench.h"

#include <stdexcept>
#include <utility>

namespace velmora::bench {

namespace {

constexpr const char *kUser = "bench";
constexpr const char *kPassword = "Bench-Secret-1";

} // namespace

SignedInAccount::SignedInAccount(nlohmann::json account) {
    using nlohmann::json;
    // Written over whatever the caller passed, so the login below matches the stored account.
    account["name"] = kUser;
    account["password"] = kPassword;
    servers::AccountServiceOptions options;
    json accounts = json::array();
    accounts.push_back(std::move(account));
    options.data = {{"accounts", std::move(accounts)}};
    server = std::make_unique<servers::AccountService>(std::move(options));
    base = server->start();
    httplib::Client client(base);
    auto res = client.Post("/api/login", json{{"username", kUser}, {"password", kPassword}, {"type", "account"}}.dump(),
                           "application/json");
    // Nothing could be measured without the sign-in.
    if (!res || res->status != 200) throw std::runtime_error("no sign-in");
    token = json::parse(res->body)["access_token"];

    app = &boundMainInstance();
    VelmoraImpl &core = app->core();
    await(core.mainSetOption(QStringLiteral("api-server"), QString::fromStdString(base)));
    await(core.mainSetLocalOption(QStringLiteral("access_token"), QString::fromStdString(token)));
    // The name in this literal has to stay equal to kUser, which the login and the window's user
    // model use.
    await(core.mainSetLocalOption(QStringLiteral("user_info"), QStringLiteral(R"({"name": "bench"})")));
    await(core.mainSetLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N")));
    app->windowStores().userModel.userName.set(QString::fromLatin1(kUser));
}

// Defined here, where AccountService is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
SignedInAccount::~SignedInAccount() = default;

httplib::Headers SignedInAccount::appClientHeaders() const {
    return {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "gzip, deflate, br"}};
}

} // namespace velmora::bench
