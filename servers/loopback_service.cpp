/*
 * Runs a loopback server whose every answer can be recorded, delayed or replaced by a script, and
 * supplies the token, lock-out and JSON helpers used around it. Routes added through get, post,
 * put or del are wrapped in serve, which records the request, waits out the answer delay and then
 * picks a scripted reply or the handler. start adds catch-all routes, so a service registers its
 * own routes before calling it. Scripts, recorded requests and the stop flag share one mutex,
 * which is free again while a handler runs. stop wakes the pauses first and waits for the workers
 * last.
 */
#include "loopback_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::servers {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

// Each byte gives two digits, high half first, so 0x3f becomes "3f" and 24 bytes become 48
// characters. A failing random source throws, so no caller ever gets a predictable secret.
std::string randomHex(int bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), bytes) != 1) throw std::runtime_error("no random source");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Measures the nesting in a flat loop before the recursive work starts. Brackets inside strings do
// not count, so {"a":"[["} has depth 1. With the limit of 64, the 64th open bracket passes and the
// 65th discards the body. Unbalanced brackets are left for the parser to reject.
nlohmann::json parseJsonBody(const std::string &body) {
    int depth = 0;
    bool inText = false, escaped = false;
    for (const char c : body) {
        if (inText) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return nlohmann::json(nlohmann::json::value_t::discarded);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // With exceptions turned off, bad JSON comes back as a discarded value. That is neither object
    // nor array, so a caller's is_object check covers both bad syntax and excessive depth.
    return nlohmann::json::parse(body, nullptr, false);
}

// The scheme counts seven characters with its space: "Bearer x" gives "x", while "Bearer " alone
// is too short and gives "". The size check comes first, so the remainder is never empty when the
// scheme matches.
std::string bearerToken(const std::string &authorization) {
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() <= scheme.size() || lower(authorization.substr(0, scheme.size())) != scheme) return {};
    return authorization.substr(scheme.size());
}

// A count below the limit does not fade with time; it stays until right() removes it or further
// wrong tries reach the limit.
bool WrongTries::locked(const std::string &account) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(account);
    if (it == entries_.end() || it->second.wrong < kWrongTries) return false;
    if (std::chrono::steady_clock::now() < it->second.until) return true;
    entries_.erase(it); // the lock-out is over: a fresh count
    return false;
}

void WrongTries::wrong(const std::string &account) {
    std::lock_guard lk(mu_);
    // Accounts whose lock-out ended go, so the table stays as small as the
    // accounts being guessed at.
    const auto now = std::chrono::steady_clock::now();
    // erase returns the next entry, which is why the loop header has no increment. If this
    // account's own lock-out is over, its entry goes here too and the line below starts it again
    // from zero.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.wrong >= kWrongTries && it->second.until <= now ? entries_.erase(it) : std::next(it);
    Entry &e = entries_[account];
    // The end is set only by the try that reaches the limit, so further wrong tries during a
    // lock-out do not prolong it.
    if (++e.wrong == kWrongTries) e.until = now + lockout_;
}

void WrongTries::right(const std::string &account) {
    std::lock_guard lk(mu_);
    entries_.erase(account);
}

// The secret is drawn before the lock is taken, so the mutex covers just the map. Lifetimes use
// the steady clock and are unaffected by changes to the system time; with a lifetime of 0 the
// secret is already expired at its first lookup.
std::string ExpiringTokens::issue(int owner) {
    const std::string token = randomHex(24);
    std::lock_guard lk(mu_);
    entries_[token] = {owner, std::chrono::steady_clock::now() + std::chrono::seconds(seconds_)};
    return token;
}

// A lookup does not extend the lifetime. Unknown, empty and expired secrets all give -1, so
// callers need only test for a negative owner.
int ExpiringTokens::ownerOf(const std::string &token) {
    if (token.empty()) return -1;
    std::lock_guard lk(mu_);
    auto it = entries_.find(token);
    if (it == entries_.end()) return -1;
    if (it->second.ends <= std::chrono::steady_clock::now()) {
        entries_.erase(it);
        return -1;
    }
    return it->second.owner;
}

void ExpiringTokens::revoke(const std::string &token) {
    std::lock_guard lk(mu_);
    entries_.erase(token);
}

void ExpiringTokens::clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
}

std::vector<std::string> ExpiringTokens::live() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    const auto now = std::chrono::steady_clock::now();
    for (const auto &[t, e] : entries_)
        if (e.ends > now) out.push_back(t);
    return out;
}

// The file is read again on every call, so edits take effect without a restart. Both a bare array
// and an object holding it under "peers" are accepted; an unreadable or malformed file counts as
// having no peers.
nlohmann::json simPeerOf(const std::string &peersPath, const std::string &id) {
    if (peersPath.empty()) return nullptr;
    std::ifstream in(peersPath);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json peers = nlohmann::json::parse(text.str(), nullptr, false);
    if (peers.is_object() && peers.contains("peers")) peers = peers["peers"];
    if (!peers.is_array()) return nullptr;
    for (const auto &p : peers) {
        // Entries without a text id are passed over, so a caller may use the "id" of a returned
        // peer without checking it.
        if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
        if (id.empty() || p["id"] == id) return p;
    }
    return nullptr;
}

// Steady-clock times mean nothing to another run, so the time left is added to the wall clock. A
// secret with 90 seconds left at wall time 1000 is saved as 1090; restored at 1030, it has 60
// seconds left.
nlohmann::json ExpiringTokens::saved() const {
    std::lock_guard lk(mu_);
    nlohmann::json out = nlohmann::json::array();
    const auto now = std::chrono::steady_clock::now();
    const auto wallNow = std::chrono::system_clock::now();
    for (const auto &[t, e] : entries_) {
        if (e.ends <= now) continue;
        const auto ends = wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(e.ends - now);
        out.push_back({{"secret", t},
                       {"owner", e.owner},
                       {"ends", std::chrono::duration_cast<std::chrono::seconds>(ends.time_since_epoch()).count()}});
    }
    return out;
}

// Adds to the secrets already held instead of replacing the table; an entry with the same secret
// is overwritten.
void ExpiringTokens::restore(const nlohmann::json &saved) {
    if (!saved.is_array()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto wallNow = std::chrono::system_clock::now();
    std::lock_guard lk(mu_);
    for (const auto &e : saved) {
        if (!e.is_object() || !e.contains("secret") || !e["secret"].is_string() || !e.contains("owner") ||
            !e["owner"].is_number_integer() || !e.contains("ends") || !e["ends"].is_number_integer())
            continue;
        const std::chrono::system_clock::time_point ends{std::chrono::seconds(e["ends"].get<int64_t>())};
        if (ends <= wallNow) continue;
        entries_[e["secret"].get<std::string>()] = {
            e["owner"].get<int>(),
            now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ends - wallNow)};
    }
}

// The refusal callback calls a virtual method through this, so a derived service's own form is
// used once it is built.
LoopbackService::LoopbackService(std::optional<TlsIdentity> tls, FrontLimits limits)
    : server_(std::make_unique<HttpFront>(
          tls, limits, [this](int status, const std::string &reason) { return refusalBody(status, reason); })),
      secure_(tls.has_value()) {}

// By now the derived part is gone and endWaits would resolve to the base version. A derived class
// whose handlers use its members must therefore call stop in its own destructor.
LoopbackService::~LoopbackService() { stop(); }

// httplib takes the first pattern that matches, so the catch-alls go in after a service's own
// routes. They too pass through serve, which means that a request to an unknown path is recorded
// and can be scripted.
std::string LoopbackService::start(int preferredPort) {
    // Whatever no route takes: a script, or the service's own "not found".
    auto unrouted = [](const httplib::Request &, httplib::Response &res) {
        res.status = 404;
        res.set_content(R"({"code":404,"message":"not found","reason":null,"data":null})", "application/json");
    };
    get(".*", unrouted);
    post(".*", unrouted);
    put(".*", unrouted);
    del(".*", unrouted);
    port_ = server_->bindLoopback(preferredPort);
    server_->startServing();
    serving_ = true;
    return baseUrl();
}

// The flag is never reset, so every later pause returns at once. A second call finds serving_
// false and skips stopServing, which lets a derived destructor and the base one both call this.
void LoopbackService::stop() {
    {
        // Setting the flag under the mutex keeps it from changing between a pause's check and its
        // sleep, where the wake-up would be lost.
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    stopped_.notify_all();
    endWaits();
    if (serving_) server_->stopServing();
    serving_ = false;
}

void LoopbackService::setRequestLog(std::string path, std::function<bool(const std::string &)> keepsBody) {
    std::lock_guard lk(mu_);
    requestLogPath_ = std::move(path);
    requestLogKeepsBody_ = std::move(keepsBody);
}

std::string LoopbackService::baseUrl() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Replies for one method and path queue up in order. One with an unlimited repeat blocks those
// behind it until clearScripts. The path is compared literally, not as a route pattern.
void LoopbackService::script(const std::string &method, const std::string &path, ScriptedReply reply) {
    std::lock_guard lk(mu_);
    scripts_[{method, path}].push_back(std::move(reply));
}

void LoopbackService::clearScripts() {
    std::lock_guard lk(mu_);
    scripts_.clear();
}

std::vector<RecordedRequest> LoopbackService::requests() const {
    std::lock_guard lk(mu_);
    return {requests_.begin(), requests_.end()};
}

std::string LoopbackService::refusalBody(int status, const std::string &reason) const {
    return nlohmann::json{{"code", status}, {"message", reason}, {"reason", nullptr}, {"data", nullptr}}.dump();
}

// Filters the copy that requests() makes and takes no lock here, because requests() locks the same
// non-recursive mutex.
std::vector<RecordedRequest> LoopbackService::requestsTo(const std::string &path) const {
    std::vector<RecordedRequest> out;
    for (auto &r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

void LoopbackService::clearRequests() {
    std::lock_guard lk(mu_);
    requests_.clear();
}

void LoopbackService::get(const std::string &path, Handler handler) {
    server_->Get(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("GET", req, res, handler);
    });
}

void LoopbackService::post(const std::string &path, Handler handler) {
    server_->Post(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("POST", req, res, handler);
    });
}

void LoopbackService::put(const std::string &path, Handler handler) {
    server_->Put(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("PUT", req, res, handler);
    });
}

void LoopbackService::del(const std::string &path, Handler handler) {
    server_->Delete(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("DELETE", req, res, handler);
    });
}

// Must be called without mu_ held, since it locks it. The wait releases the mutex, so other
// requests go on meanwhile.
void LoopbackService::pause(int ms) {
    std::unique_lock lk(mu_);
    stopped_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void LoopbackService::serve(const std::string &method, const httplib::Request &req, httplib::Response &res,
                            const Handler &handler) {
    RecordedRequest record{method, req.path, {}, {}, {}, req.body.size()};
    if (req.body.size() <= kMaxRecordedBody) record.body = req.body;
    // The query is cut from the raw target and so keeps its percent-encoding: "/a?x=1" gives
    // "x=1".
    const auto q = req.target.find('?');
    if (q != std::string::npos) record.query = req.target.substr(q + 1);
    for (const auto &[name, value] : req.headers) record.headers.emplace(lower(name), value);
    {
        // The lock also covers the file, so lines from different workers do not mix. The keepsBody
        // callback runs under it and must not call methods here that lock mu_.
        std::lock_guard lk(mu_);
        if (!requestLogPath_.empty()) {
            const auto device = record.header("x-orvo-device");
            const bool keepBody = requestLogKeepsBody_ && requestLogKeepsBody_(record.path);
            const nlohmann::json line = {{"method", record.method},
                                         {"path", record.path},
                                         {"query", record.query},
                                         {"device", device ? nlohmann::json(*device) : nlohmann::json()},
                                         {"body", keepBody ? record.body : std::string()}};
            // The stream closes at the end of the statement, which puts the line in the file
            // before the request is answered. Invalid UTF-8 is replaced, as dump would otherwise
            // throw.
            std::ofstream(requestLogPath_, std::ios::app)
                << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        }
        if (requests_.size() >= kRecordedRequests) requests_.pop_front();
        requests_.push_back(std::move(record));
    }
    // The delay and the reply come after the lock's scope, since pause and takeScript both lock
    // mu_.
    if (const int delay = answerDelayMs_; delay > 0) pause(delay);
    if (auto reply = takeScript(method, req.path)) answer(*reply, res);
    else handler(req, res);
    if (afterRequest_) afterRequest_();
}

// The reply is copied first, because the pop destroys the original. With repeat 2 the first call
// leaves 1 and the second reaches 0 and removes it; a repeat of -1 is never counted down.
std::optional<ScriptedReply> LoopbackService::takeScript(const std::string &method, const std::string &path) {
    std::lock_guard lk(mu_);
    auto it = scripts_.find({method, path});
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    ScriptedReply reply = it->second.front();
    auto &front = it->second.front();
    if (front.repeat > 0 && --front.repeat == 0) it->second.pop_front();
    return reply;
}

// The body's form is chosen in this order: chunked, declared length, stalled, plain. A chunked
// reply therefore ignores stallInBodyMs, while the stall before the head applies to all forms.
void LoopbackService::answer(const ScriptedReply &reply, httplib::Response &res) {
    if (reply.stallBeforeHeadMs > 0) pause(reply.stallBeforeHeadMs);
    res.status = reply.status;
    for (const auto &[name, value] : reply.headers) res.headers.emplace(name, value);
    // The content providers run after this method has returned and the reply is gone, so they
    // share ownership of the body.
    auto body = std::make_shared<std::string>(reply.body);
    if (reply.chunked) {
        // A few pieces, so that the client reads more than one chunk.
        res.set_chunked_content_provider(reply.contentType.c_str(), [body](size_t offset, httplib::DataSink &sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // A body of 10000 bytes goes out as 4096, 4096 and 1808 bytes; the next call finds
            // nothing left and ends the transfer.
            const size_t piece = std::min<size_t>(body->size() - offset, 4096);
            sink.write(body->data() + offset, piece);
            return true;
        });
        return;
    }
    if (reply.declaredLength) {
        res.set_content_provider(*reply.declaredLength, reply.contentType.c_str(),
                                 [body](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset >= body->size()) return false; // short: the connection ends
                                     sink.write(body->data() + offset, body->size() - offset);
                                     return true;
                                 });
        return;
    }
    if (reply.stallInBodyMs <= 0) {
        res.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    // The head and half the body go out, then the rest after the stall.
    const int stall = reply.stallInBodyMs;
    res.set_content_provider(body->size(), reply.contentType.c_str(),
                             [this, body, stall](size_t offset, size_t, httplib::DataSink &sink) {
                                 // httplib calls again with the new offset until the full length
                                 // is sent. Nine bytes go out as 4, then 5 after the stall; a
                                 // single byte has a half of 0 and is sent without one.
                                 const size_t half = body->size() / 2;
                                 if (offset == 0 && half > 0) {
                                     sink.write(body->data(), half);
                                     pause(stall);
                                     return true;
                                 }
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                             });
}

} // namespace velmora::servers
