// The common ground of the demo services: one HTTP or HTTPS server on
// 127.0.0.1 with a free port, every request recorded, and scripted replies
// that tests put in front of the real routes (a status, headers, a raw body,
// a stall before the head or inside the body).
#pragma once

#include "http_front.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::servers {

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in order; names may repeat
    std::string body;
    std::string contentType = "application/json";
    int stallBeforeHeadMs = 0; // waits before anything is sent
    int stallInBodyMs = 0;     // sends the first half of the body, then waits
    bool chunked = false;      // the body in chunked transfer coding, no declared length
    // A Content-Length other than the body's: the body is sent as it is and
    // the connection closed after it.
    std::optional<size_t> declaredLength;
    int repeat = -1; // answers this many requests; -1: every one until cleared
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;                               // without "?"
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;                                // empty when over kMaxRecordedBody
    size_t bodySize = 0;                             // the body's length as received

    std::optional<std::string> header(const std::string &lowerName) const {
        auto it = headers.find(lowerName);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

// A simulated peer of the stand-in core's peers file (sim-peers.json), read
// now: the one with the id, or the file's first peer for an empty id. Null
// when there is none.
nlohmann::json simPeerOf(const std::string &peersPath, const std::string &id);

// A random secret of the given number of bytes, as lower-case hexadecimal.
std::string randomHex(int bytes);

// A request body as JSON: discarded when it is no JSON or nested deeper than
// any answer of these services, so that no client makes a parse, copy or
// dump recurse without end.
constexpr int kMaxJsonDepth = 64;
nlohmann::json parseJsonBody(const std::string &body);

// The token of an "Authorization: Bearer <token>" header (the scheme in any
// case), or "".
std::string bearerToken(const std::string &authorization);

// Wrong passwords and codes per account: after kWrongTries of them in a row
// the account refuses every try, right or wrong, for the lock-out time.
class WrongTries {
public:
    static constexpr int kWrongTries = 5;
    explicit WrongTries(int lockoutSeconds) : lockout_(std::chrono::seconds(lockoutSeconds < 0 ? 0 : lockoutSeconds)) {}
    bool locked(const std::string &account);
    void wrong(const std::string &account);
    void right(const std::string &account);

private:
    struct Entry {
        int wrong = 0;
        std::chrono::steady_clock::time_point until;
    };
    std::chrono::seconds lockout_;
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

// Secrets the services hand out (bearer tokens, session cookies), each
// naming its owner (an account or member index) until it expires.
class ExpiringTokens {
public:
    explicit ExpiringTokens(int seconds) : seconds_(seconds < 0 ? 0 : seconds) {}
    int seconds() const { return seconds_; }
    // A new secret for the owner.
    std::string issue(int owner);
    // The owner of a live secret, or -1; an expired secret is dropped.
    int ownerOf(const std::string &token);
    void revoke(const std::string &token);
    void clear();
    std::vector<std::string> live() const;
    // The live secrets as [{"secret", "owner", "ends": seconds since the
    // epoch}], and taking them back (expired and malformed entries are left
    // out), so that a restarted service honours what it issued.
    nlohmann::json saved() const;
    void restore(const nlohmann::json &saved);

private:
    struct Entry {
        int owner;
        std::chrono::steady_clock::time_point ends;
    };
    int seconds_;
    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

class LoopbackService {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // Only the last kRecordedRequests requests are kept, bodies over
    // kMaxRecordedBody bytes without their body.
    static constexpr size_t kRecordedRequests = 1000;
    static constexpr size_t kMaxRecordedBody = 4096;

    explicit LoopbackService(std::optional<TlsIdentity> tls = std::nullopt, FrontLimits limits = {});
    virtual ~LoopbackService();
    LoopbackService(const LoopbackService &) = delete;
    LoopbackService &operator=(const LoopbackService &) = delete;

    // Binds 127.0.0.1 on the preferred port, or on a free one when that is
    // taken (or none is given), and serves on a thread of its own; answers
    // the base URL ("http://127.0.0.1:<port>" or https).
    std::string start(int preferredPort = 0);
    int port() const { return port_; }
    // Runs after every request was answered (on the serving thread); set
    // before start.
    void setAfterRequest(std::function<void()> hook) { afterRequest_ = std::move(hook); }
    // Appends every request to the file as a JSON line {"method", "path",
    // "query", "device", "body"} ("device": the X-ORVO-Device header, or
    // null); the body only where keepsBody(path) says so, cookies and other
    // headers never. Set before start.
    void setRequestLog(std::string path, std::function<bool(const std::string &path)> keepsBody);
    // Ends every stall at once, then stops serving (also done on destruction).
    void stop();
    std::string baseUrl() const;
    bool secure() const { return secure_; }

    // Every answer waits this long first (a slow server); 0 by default.
    void setAnswerDelayMs(int ms) { answerDelayMs_ = ms < 0 ? 0 : ms; }

    // Replies that win over the real route of (method, path) until used up.
    void script(const std::string &method, const std::string &path, ScriptedReply reply);
    void clearScripts();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string &path) const;
    void clearRequests();

protected:
    // Routes of a service; the request is recorded and scripts are asked first.
    void get(const std::string &path, Handler handler);
    void post(const std::string &path, Handler handler);
    void put(const std::string &path, Handler handler);
    void del(const std::string &path, Handler handler);

    // Waits up to ms, or less when the service stops.
    void pause(int ms);
    // Wakes whatever a service's own handlers wait on; stop() calls it
    // before it waits for the handlers.
    virtual void endWaits() {}
    // The body of an answer the server gives before any route (400, 408,
    // 413, 431), in the service's own form.
    virtual std::string refusalBody(int status, const std::string &reason) const;

private:
    void serve(const std::string &method, const httplib::Request &req, httplib::Response &res, const Handler &handler);
    std::optional<ScriptedReply> takeScript(const std::string &method, const std::string &path);
    void answer(const ScriptedReply &reply, httplib::Response &res);

    std::unique_ptr<HttpFront> server_;
    bool secure_ = false;
    bool serving_ = false;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> scripts_;
    std::deque<RecordedRequest> requests_;
    std::function<void()> afterRequest_;
    std::atomic<int> answerDelayMs_{0};
    std::string requestLogPath_;
    std::function<bool(const std::string &)> requestLogKeepsBody_;
};

} // namespace velmora::servers
