#include "http_client.h"

#include "core_config.h"
#include "core_module.h"
#include "core_runtime.h"
#include "http_transfer.h"
#include "keychain.h"
#include "option_stores.h"
#include "state_files.h"
#include "thread_group.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::core {
namespace {

// One request's outcome: running, done (the answer record) or failed.
struct Outcome {
    enum class State { Running, Done, Failed } state = State::Running;
    std::string record;
    unsigned serial = 0;
};

constexpr size_t kMaxOutcomes = 256;

// The requests under way and their outcomes. Every request thread is joined
// before the table goes: at exit the transfers are aborted, then joined.
struct Requests {
    std::mutex mu;
    std::map<std::string, Outcome> outcomes; // by the request's address text
    unsigned serial = 0;
    std::atomic<bool> stopping{false};
    ThreadGroup threads; // last member: joined before the others go

    ~Requests() {
        stopping = true;
        threads.joinAll();
    }
};

Requests &requests() {
    static Requests r;
    return r;
}

struct Request {
    std::string url, method;
    std::optional<std::string> body;
    std::string headerJson;
    long timeoutMs;
    std::string proxy, proxyUser, proxyPassword;
};

// Runs one request to its end; answers the record or nullopt on failure.
std::optional<std::string> perform(const Request &r) {
    using Perform = void (*)(const HttpTransfer &, HttpTransferResult &);
    static const auto transfer = reinterpret_cast<Perform>(coreModuleSymbol(kHttpModuleFile, "velmora_http_perform"));
    if (!transfer) return std::nullopt;
    HttpTransfer t;
    t.url = r.url;
    t.method = r.method;
    std::transform(t.method.begin(), t.method.end(), t.method.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    t.body = r.body;
    auto h = parseBoundedJson(r.headerJson);
    if (h.is_object())
        for (auto it = h.begin(); it != h.end(); ++it) {
            std::string value = it->is_string() ? it->get<std::string>() : it->dump();
            // Header names and values must not smuggle extra lines into the request.
            if (it.key().find_first_of("\r\n:") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos)
                continue;
            t.headerLines.push_back(it.key() + ": " + value);
        }
    t.timeoutMs = r.timeoutMs;
    t.proxy = r.proxy;
    t.proxyUser = r.proxyUser;
    t.proxyPassword = r.proxyPassword;
    t.stopping = &requests().stopping;
    HttpTransferResult result;
    transfer(t, result);
    if (!result.error.empty()) {
        if (requests().stopping) return std::nullopt;
        coreLog("HTTP request failed: " + result.error);
        return std::nullopt;
    }
    nlohmann::json record = {{"status_code", result.status}, {"headers", result.headers}, {"body", result.body}};
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void start(Request r) {
    auto &q = requests();
    std::lock_guard lk(q.mu);
    if (q.stopping) return;
    const unsigned serial = ++q.serial;
    const std::string url = r.url;
    q.outcomes[url] = Outcome{Outcome::State::Running, {}, serial};
    // Keep memory bounded: forget the oldest finished outcomes.
    while (q.outcomes.size() > kMaxOutcomes) {
        auto oldest = q.outcomes.end();
        for (auto it = q.outcomes.begin(); it != q.outcomes.end(); ++it)
            if (it->second.state != Outcome::State::Running &&
                (oldest == q.outcomes.end() || it->second.serial < oldest->second.serial))
                oldest = it;
        if (oldest == q.outcomes.end()) break;
        q.outcomes.erase(oldest);
    }
    q.threads.start("an HTTP request", [&q, r = std::move(r), serial] {
        std::optional<std::string> answer;
        try {
            answer = perform(r);
        } catch (...) {
            answer.reset();
        }
        std::lock_guard lk(q.mu);
        auto it = q.outcomes.find(r.url);
        // A newer request for the same address has taken the slot: its outcome counts.
        if (it == q.outcomes.end() || it->second.serial != serial) return;
        it->second.state = answer ? Outcome::State::Done : Outcome::State::Failed;
        if (answer) it->second.record = std::move(*answer);
    });
}

} // namespace

std::optional<HttpExchange> httpExchange(const std::string &url, const std::string &method,
                                         const std::optional<std::string> &body,
                                         const std::vector<std::string> &headerLines, const std::atomic<bool> *stop) {
    using Perform = void (*)(const HttpTransfer &, HttpTransferResult &);
    static const auto transfer = reinterpret_cast<Perform>(coreModuleSymbol(kHttpModuleFile, "velmora_http_perform"));
    if (!transfer) return std::nullopt;
    HttpTransfer t;
    t.url = url;
    t.method = method;
    t.body = body;
    t.headerLines = headerLines;
    t.timeoutMs = coreConfig().httpTimeoutMs;
    t.proxy = stores::get(stores::coreState(), "socks_proxy");
    t.proxyUser = stores::get(stores::coreState(), "socks_username");
    t.proxyPassword = keychain::get("socks-password").value_or("");
    t.stopping = stop;
    HttpTransferResult result;
    transfer(t, result);
    if (!result.error.empty()) return std::nullopt;
    return HttpExchange{result.status, std::move(result.body)};
}

void registerHttpOperations() {
    registerHandler("main_http_request", [](const Args &a) -> WireValue {
        Request r;
        r.url = a.text("url");
        r.method = a.text("method");
        r.body = a.optText("body");
        r.headerJson = a.text("header");
        r.timeoutMs = coreConfig().httpTimeoutMs;
        r.proxy = stores::get(stores::coreState(), "socks_proxy");
        r.proxyUser = stores::get(stores::coreState(), "socks_username");
        r.proxyPassword = keychain::get("socks-password").value_or("");
        start(std::move(r));
        return nullptr;
    });

    // " " while running; the record when done; null when it failed or was
    // never started. A finished outcome stays readable until the next request
    // for the same address (or until it is among the oldest of many).
    registerHandler("main_get_http_status", [](const Args &a) -> WireValue {
        auto &q = requests();
        std::lock_guard lk(q.mu);
        auto it = q.outcomes.find(a.text("url"));
        if (it == q.outcomes.end()) return nullptr;
        switch (it->second.state) {
        case Outcome::State::Running:
            return std::string(" ");
        case Outcome::State::Done:
            return it->second.record;
        case Outcome::State::Failed:
            return nullptr;
        }
        return nullptr;
    });
}

void resetHttpState() {
    auto &q = requests();
    std::lock_guard lk(q.mu);
    q.outcomes.clear();
}

} // namespace velmora::core
