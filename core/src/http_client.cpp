#include "http_client.h"

#include "core_config.h"
#include "core_runtime.h"
#include "keychain.h"
#include "option_stores.h"
#include "state_files.h"
#include "thread_group.h"

#include <curl/curl.h>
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

// Aborts a transfer when the process is ending.
int onProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return requests().stopping ? 1 : 0; }

size_t onBody(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

size_t onHeader(char *data, size_t size, size_t n, void *user) {
    auto *headers = static_cast<nlohmann::json *>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        *headers = nlohmann::json::object(); // a new response (after a redirect)
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    auto trim = [](std::string &s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
        size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        s.erase(0, i);
    };
    trim(name);
    trim(value);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!name.empty()) (*headers)[name] = value;
    return size * n;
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
    CURL *curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    nlohmann::json headers = nlohmann::json::object();
    curl_slist *list = nullptr;
    auto h = parseBoundedJson(r.headerJson);
    if (h.is_object())
        for (auto it = h.begin(); it != h.end(); ++it) {
            std::string value = it->is_string() ? it->get<std::string>() : it->dump();
            // Header names and values must not smuggle extra lines into the request.
            if (it.key().find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
                continue;
            list = curl_slist_append(list, (it.key() + ": " + value).c_str());
        }
    std::string method = r.method;
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return char(std::toupper(c)); });

    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, r.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, r.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (r.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body->size()));
        if (method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }
    if (!r.proxy.empty()) {
        std::string proxy = r.proxy.find("://") == std::string::npos ? "socks5h://" + r.proxy : r.proxy;
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (!r.proxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
        }
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        if (requests().stopping) return std::nullopt;
        coreLog(std::string("HTTP request failed: ") + curl_easy_strerror(rc));
        return std::nullopt;
    }
    nlohmann::json record = {{"status_code", status}, {"headers", headers}, {"body", body}};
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
    q.threads.start([&q, r = std::move(r), serial] {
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

void registerHttpOperations() {
    static std::once_flag curlOnce;
    std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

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
        case Outcome::State::Running: return std::string(" ");
        case Outcome::State::Done: return it->second.record;
        case Outcome::State::Failed: return nullptr;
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
