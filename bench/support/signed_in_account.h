// The account benchmarks' shared set-up: an account on the demo account
// server on loopback, signed in from the main window instance as the app is
// after a sign-in.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace velmora {
class AppInstance;
namespace servers {
class AccountService;
}
} // namespace velmora

namespace velmora::bench {

// The account "bench", holding what `account` adds to its name and
// password, signed in on the main window instance: the core holds the
// server, the token and the user's record, the window the user's name, and
// the app's HTTP goes through its direct client. Lives as long as the
// benchmark needs the server.
struct SignedInAccount {
    explicit SignedInAccount(nlohmann::json account);
    ~SignedInAccount();

    // What the app's client sends with each request: the token, and the
    // encodings it accepts, so that a bare client's baseline gets the same
    // compressed answers.
    httplib::Headers appClientHeaders() const;

    std::unique_ptr<servers::AccountService> server;
    std::string base, token;
    AppInstance *app = nullptr;
};

} // namespace velmora::bench
