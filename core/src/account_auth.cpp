/*
 * Signs the user in through a page opened in the browser, while a worker thread talks to the
 * account server. The start handler replaces any earlier attempt and starts the worker, which asks
 * the server for a code and a page URL, then polls until the server gives a result, an error or
 * the time runs out. The worker writes its progress into one shared status, which the app fetches
 * through the result handler. A cancel or a new start sets the old attempt's stop flag, and from
 * then on that worker can no longer change the status.
 */
#include "account_auth.h"

#include "core_config.h"
#include "core_runtime.h"
#include "http_client.h"
#include "option_stores.h"
#include "peer_option_access.h"
#include "state_files.h"
#include "thread_group.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace velmora::core {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPollGap = 1s;
// A sign-in nobody answers in the browser ends by itself.
constexpr auto kGiveUpAfter = 10min;

// One provider sign-in at a time; a start or a cancel ends the one before.
struct Attempt {
    // Read without a lock by the worker and by the HTTP requests it is passed to, hence atomic.
    // The mutex and condition variable below only serve to cut the poll gap short.
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable cv;
};

// The mutex guards current and status, which the app's calls and the worker both use.
struct AuthState {
    std::mutex mu;
    std::shared_ptr<Attempt> current;
    json status;         // null: nothing to report
    ThreadGroup threads; // last member: joined before the others go

    // The stop flag ends a running request and the notification ends a poll gap, so the join need
    // not wait for the sign-in to finish. The join happens outside the lock because a worker may
    // still need that mutex in report; holding it here would deadlock.
    ~AuthState() {
        {
            std::lock_guard lk(mu);
            if (current) current->stop = true;
            if (current) current->cv.notify_all();
        }
        threads.joinAll();
    }
};

AuthState &auth() {
    static AuthState s;
    return s;
}

std::string dumpText(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Updates the reported state while the attempt is still the current one.
void report(const std::shared_ptr<Attempt> &attempt, const std::function<void(json &)> &change) {
    // Comparing with current under the lock keeps a replaced worker from writing into the status
    // of the attempt that followed it.
    auto &s = auth();
    std::lock_guard lk(s.mu);
    if (s.current != attempt || attempt->stop) return;
    change(s.status);
}

// Only the message is set; a page URL reported earlier stays in the status.
void fail(const std::shared_ptr<Attempt> &attempt, const std::string &message) {
    report(attempt, [&](json &st) { st["failed_msg"] = message; });
}

// Makes a text fit for a query value. Each other byte becomes a percent sign and two hex digits: a
// space, 0x20, gives "%20". The unsigned type matters, as a negative char would index outside the
// digit table.
std::string percentEncoded(const std::string &text) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The user's option comes before the configured server. Trailing slashes go because the paths
// appended in run begin with one.
std::string apiServer() {
    std::string s = globalOption("api-server");
    if (s.empty()) s = coreConfig().apiServer;
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

json deviceInfo() {
    // One byte less than the buffer is offered, so a host name that is cut short still ends in a
    // zero.
    char host[256] = {0};
    ::gethostname(host, sizeof host - 1);
    return {{"os", "linux"}, {"type", "client"}, {"name", std::string(host)}};
}

// Waits the poll gap, or less when the attempt is stopped; false when stopped.
bool waitGap(const std::shared_ptr<Attempt> &attempt) {
    // The predicate is checked before sleeping as well, so an attempt already stopped does not
    // wait at all.
    std::unique_lock lk(attempt->mu);
    attempt->cv.wait_for(lk, kPollGap, [&] { return attempt->stop.load(); });
    return !attempt->stop;
}

// The worker's whole course. Each early return either reports a failure or follows a stop, where
// nothing is to be reported.
void run(std::shared_ptr<Attempt> attempt, std::string op, bool rememberMe) {
    const std::string api = apiServer();
    if (api.empty()) return fail(attempt, "No account server is set");
    const std::string id = stores::get(stores::coreState(), "my_id");
    const std::string uuid = stores::get(stores::coreState(), "uuid");
    const std::vector<std::string> headers = {"Content-Type: application/json"};
    const json startBody = {{"op", op}, {"id", id}, {"uuid", uuid}, {"deviceInfo", deviceInfo()}};
    auto started = httpExchange(api + "/api/oidc/auth", "POST", dumpText(startBody), headers, &attempt->stop);
    // This comes before the check for a missing answer, because a stopped request must not be
    // taken for a failed connection.
    if (attempt->stop) return;
    if (!started) return fail(attempt, "Failed to connect to the account server");
    const json answer = parseBoundedJson(started->body);
    // Both texts are needed: the code to poll with and the URL for the app to open. Without them
    // the server's own error text is preferred to the general message.
    if (started->status != 200 || !answer.is_object() || !answer.contains("code") || !answer["code"].is_string() ||
        !answer.contains("url") || !answer["url"].is_string()) {
        if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
            return fail(attempt, answer["error"].get<std::string>());
        return fail(attempt, "Bad response from the account server");
    }
    const std::string code = answer["code"];
    // The app opens the page itself: this core opens no browser.
    report(attempt, [&](json &st) {
        st["url"] = answer["url"];
        st["url_launched"] = false;
    });
    const std::string query = api + "/api/oidc/auth-query?code=" + percentEncoded(code) + "&id=" + percentEncoded(id) +
                              "&uuid=" + percentEncoded(uuid);
    // The limit starts once the page URL is known, so the time of the first request does not
    // count. It is checked before each poll, not during one.
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (waitGap(attempt)) {
        if (std::chrono::steady_clock::now() > giveUp) return fail(attempt, "Timeout");
        auto polled = httpExchange(query, "GET", std::nullopt, {}, &attempt->stop);
        if (attempt->stop) return;
        if (!polled) continue; // the server may come back within the time limit
        const json state = parseBoundedJson(polled->body);
        const bool object = state.is_object();
        const std::string error =
            object && state.contains("error") && state["error"].is_string() ? state["error"].get<std::string>() : "";
        // Only this error text with status 200 means that the user has not finished yet; any other
        // error text ends the sign-in.
        if (polled->status == 200 && error == "pending") continue;
        if (!error.empty()) return fail(attempt, error);
        // Reached only without an error text: a 500 with an empty object reports "HTTP 500". A 200
        // whose body is no object ends here too.
        if (polled->status != 200 || !object) return fail(attempt, "HTTP " + std::to_string(polled->status));
        // Decides only whether a token is stored. The server's answer is reported below even when
        // it holds no token, so the app has to look into it.
        const bool signedIn = state.contains("access_token") && state["access_token"].is_string() &&
                              !state["access_token"].get<std::string>().empty();
        // A token that cannot be remembered leaves this sign-in standing;
        // the store tells the app that it cannot be saved.
        if (signedIn && rememberMe) (void)setLocalOption("access_token", state["access_token"].get<std::string>());
        report(attempt, [&](json &st) { st["auth_body"] = state; });
        return;
    }
}

// The caller must hold the state's mutex. The old worker keeps its own reference to the attempt,
// so resetting the pointer does not pull it away from under that thread.
void stopCurrent(AuthState &s) {
    if (!s.current) return;
    s.current->stop = true;
    s.current->cv.notify_all();
    s.current.reset();
}

} // namespace

void registerAccountAuthOperations() {
    registerHandler("main_account_auth", [](const Args &a) -> WireValue {
        auto &s = auth();
        auto attempt = std::make_shared<Attempt>();
        {
            // The old attempt is stopped and the new one put in place with a fresh status under
            // one lock, so the result handler cannot see the new attempt with the old outcome.
            std::lock_guard lk(s.mu);
            stopCurrent(s);
            s.current = attempt;
            s.status = {{"state_msg", "Requesting account auth"},
                        {"failed_msg", ""},
                        {"url", nullptr},
                        {"url_launched", nullptr},
                        {"auth_body", nullptr}};
        }
        // The values are captured by copy, since the thread may outlive this call and its
        // arguments.
        s.threads.start("the account sign-in", [attempt, op = a.text("op"), remember = a.flag("rememberMe")] {
            try {
                run(attempt, op, remember);
            } catch (...) {
                // An exception, for instance from a JSON access, ends up as a failure the app can
                // show.
                fail(attempt, "Failed");
            }
        });
        return nullptr;
    });
    registerHandler("main_account_auth_result", [](const Args &) -> WireValue {
        auto &s = auth();
        std::lock_guard lk(s.mu);
        // An empty text means that no sign-in was started or that it was cancelled. A finished
        // attempt stays current, so its outcome can be fetched repeatedly.
        return s.current && !s.status.is_null() ? dumpText(s.status) : std::string();
    });
    registerHandler("main_account_auth_cancel", [](const Args &) -> WireValue {
        auto &s = auth();
        std::lock_guard lk(s.mu);
        stopCurrent(s);
        s.status = nullptr;
        return nullptr;
    });
}

} // namespace velmora::core
