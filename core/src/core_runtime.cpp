#include "core_runtime.h"

#include "scripted_replies.h"
#include "velmora_adaptive_mutex.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace velmora::core {
namespace {

std::atomic<VelmoraPostFunction> gPost{nullptr};

void answerAsync(int64_t port, const Args &args);

// Work for the core thread: an async call to answer (kept as it is, so
// queueing it allocates nothing of its own) or any other function.
struct CoreJob {
    int64_t port = 0;
    std::shared_ptr<const Args> call;
    std::function<void()> fn;
    void operator()() {
        if (call) answerAsync(port, *call);
        else fn();
    }
};

// Whether the core thread was made: the end has nothing to stop otherwise.
std::atomic<bool> gCoreThreadStarted{false};

// One core thread makes every async reply, in call order; long work (HTTP,
// simulated peers) runs on threads of its own and posts from there.
//
// Calls come in bursts (a screen asks several things, each answer leads to
// the next call), so after the queue runs dry the thread keeps looking for a
// short while before it sleeps: a call made meanwhile is taken at once,
// without the cost of waking a sleeping thread. Only a push that finds the
// thread asleep signals it.
class CoreThread {
public:
    CoreThread() : thread_([this] { run(); }) { gCoreThreadStarted.store(true, std::memory_order_release); }
    ~CoreThread() { stop(false); }
    // Ends the thread and waits for it: after the job it runs and, with
    // finishQueued, what is queued now. Work pushed afterwards never runs.
    void stop(bool finishQueued) {
        {
            std::lock_guard lk(mu_);
            if (!stop_) finishQueued_ = finishQueued;
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void push(CoreJob job) {
        bool wake = false;
        {
            std::lock_guard lk(mu_);
            queue_.push_back(std::move(job));
            pending_.store(true, std::memory_order_release);
            wake = sleeping_;
        }
        if (wake) cv_.notify_one();
    }

private:
    // How long the thread looks for more work before it sleeps.
    static constexpr auto kLinger = std::chrono::microseconds(200);

    void run() {
        std::deque<CoreJob> batch;
        for (;;) {
            {
                std::unique_lock lk(mu_);
                if (queue_.empty() && !stop_) {
                    lk.unlock();
                    linger();
                    lk.lock();
                }
                if (queue_.empty() && !stop_) {
                    sleeping_ = true;
                    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
                    sleeping_ = false;
                }
                // In the static objects' tear-down, what is still queued is
                // dropped: the app that would take the replies is gone, and
                // so may be the state the handlers use. Stopped before that,
                // the work asked so far is done first.
                if (stop_ && !std::exchange(finishQueued_, false)) return;
                if (queue_.empty()) return;
                batch.swap(queue_);
                pending_.store(false, std::memory_order_relaxed);
            }
            while (!batch.empty()) {
                // Taken off first: the work may push more (it runs after this batch).
                CoreJob job = std::move(batch.front());
                batch.pop_front();
                runJob(job);
            }
        }
    }

    // Handlers' failures become error replies already; what is left (a
    // post that cannot allocate) must not end the thread every reply needs.
    static void runJob(CoreJob &job) noexcept {
        try {
            job();
        } catch (const std::exception &e) {
            coreLog(std::string("the core thread's work stopped on an unexpected error: ") + e.what());
        } catch (...) {
            coreLog("the core thread's work stopped on an unexpected error");
        }
    }

    void linger() {
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (!pending_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }

    AdaptiveMutex mu_;
    std::condition_variable_any cv_;
    std::deque<CoreJob> queue_;
    std::atomic<bool> pending_{false};
    bool sleeping_ = false;
    bool stop_ = false;
    bool finishQueued_ = false;
    std::thread thread_;
};

CoreThread &coreThread() {
    static CoreThread t;
    return t;
}

// Looked up by the operation's name as it stands, without making a string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Registry {
    std::mutex mu;
    std::unordered_map<std::string, Handler, NameHash, std::equal_to<>> handlers;
    std::unordered_map<std::string, StreamHandler, NameHash, std::equal_to<>> streams;
};

Registry &registry() {
    static Registry r;
    return r;
}

// ---- operation log ----------------------------------------------------------

bool containsWord(std::string_view haystack, std::string_view needle) {
    std::string h(haystack);
    for (auto &c : h) c = char(std::tolower(static_cast<unsigned char>(c)));
    return h.find(needle) != std::string::npos;
}

// How one argument of an operation is logged. Decided once per operation:
// only an option value's secrecy depends on the call (on the key it is
// stored under).
enum class ArgLog : uint8_t { Plain, Secret, Url, Key, KeyedValue, Length };

struct OperationLogRules {
    std::vector<ArgLog> args;
    int keyArg = -1; // the argument naming the key of a KeyedValue
};

OperationLogRules makeLogRules(const OperationInfo &op) {
    static const char *secretNames[] = {"password", "ospassword", "conntoken", "token", "pin", "code", "header"};
    OperationLogRules rules;
    std::string_view opName = op.coreName;
    for (size_t i = 0; i < op.args.size(); ++i) {
        std::string_view n = op.args[i].name;
        if (n == "key" || n == "k" || n == "name") {
            rules.keyArg = int(i);
            break;
        }
    }
    const bool secretOperation = containsWord(op.coreName, "password") || containsWord(op.coreName, "2fa") ||
                                 containsWord(op.coreName, "unlock_pin") || containsWord(op.coreName, "socks");
    for (const auto &arg : op.args) {
        std::string_view argName = arg.name;
        std::string lower(arg.name);
        for (auto &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        bool secret = false, decided = false;
        // Request bodies (sign-in forms) and the account caches (they hold the bearer token).
        if (opName == "main_http_request" && argName == "body") secret = decided = true;
        if ((opName == "main_save_ab" || opName == "main_save_group") && argName == "json") secret = decided = true;
        // What is typed into a terminal or a chat may be anything (passwords
        // at a prompt, private words): only its length is logged.
        if ((opName == "session_send_terminal_input" && argName == "data") ||
            (opName == "session_send_chat" && argName == "text") || (opName == "cm_send_chat" && argName == "msg")) {
            rules.args.push_back(ArgLog::Length);
            continue;
        }
        for (const char *s : secretNames)
            if (!decided && lower == s) secret = decided = true;
        // Whole operations about secrets: every text they carry is secret.
        if (!decided && secretOperation) {
            secret = arg.kind == ArgKind::Text || arg.kind == ArgKind::OptText;
            decided = true;
        }
        ArgLog rule = ArgLog::Plain;
        if (secret) rule = ArgLog::Secret;
        else if (!decided && (argName == "value" || argName == "v") && rules.keyArg >= 0) rule = ArgLog::KeyedValue;
        else if (argName == "url") rule = ArgLog::Url;
        else if (argName == "key" || argName == "k") rule = ArgLog::Key;
        rules.args.push_back(rule);
    }
    return rules;
}

const OperationLogRules &logRules(const OperationInfo &op) {
    static const std::vector<OperationLogRules> table = [] {
        std::vector<OperationLogRules> t;
        t.reserve(kOperationCount);
        for (size_t i = 0; i < kOperationCount; ++i) t.push_back(makeLogRules(kOperations[i]));
        return t;
    }();
    const size_t index = size_t(&op - kOperations);
    if (index < table.size()) return table[index];
    thread_local OperationLogRules other;
    other = makeLogRules(op);
    return other;
}

// Option values stored under a key that names a secret.
bool isSecretKey(const std::string &key) {
    return containsWord(key, "password") || containsWord(key, "token") || containsWord(key, "orvo-store") ||
           containsWord(key, "secret");
}

// Keys of the member bridge carry payloads (tokens, stored records) after their prefix.
std::string maskKey(const std::string &key) {
    for (const char *prefix : {"brisel-mac-orvo-store:", "brisel-orvo:", "brisel-orvo-discard:"}) {
        if (key.rfind(prefix, 0) == 0) return std::string(prefix) + "***";
    }
    return key;
}

std::string maskUrl(const std::string &url) {
    std::string out = url;
    auto q = out.find_first_of("?#");
    if (q != std::string::npos) out = out.substr(0, q) + "?***";
    auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        auto at = out.find('@', scheme + 3);
        auto slash = out.find('/', scheme + 3);
        if (at != std::string::npos && (slash == std::string::npos || at < slash))
            out = out.substr(0, scheme + 3) + "***@" + out.substr(at + 1);
    }
    return out;
}

std::mutex gLogMu;
std::deque<LoggedCall> gLog;
using LogListeners = std::vector<std::function<void(const Args &, const LoggedCall &)>>;
// Replaced whole when a listener is added, so a call takes the current set
// without copying it.
std::shared_ptr<const LogListeners> gLogListeners = std::make_shared<LogListeners>();
constexpr size_t kMaxLogEntries = 20000;

nlohmann::ordered_json argToJson(const ArgValue &v) {
    return std::visit(
        [](const auto &x) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else return x;
        },
        v);
}

nlohmann::ordered_json entryJson(const LoggedCall &call) {
    nlohmann::ordered_json entry;
    entry["op"] = call.operation->coreName;
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    const std::vector<ArgValue> &args = call.args();
    for (size_t i = 0; i < call.operation->args.size() && i < args.size(); ++i) {
        try {
            a[call.operation->args[i].name] = argToJson(args[i]);
        } catch (const nlohmann::json::exception &) {
            a[call.operation->args[i].name] = "<not UTF-8>";
        }
    }
    entry["args"] = std::move(a);
    return entry;
}

} // namespace

std::string LoggedCall::json() const {
    return entryJson(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void logOperation(const std::shared_ptr<const Args> &shared) {
    const Args &args = *shared;
    const auto &op = args.operation();
    const OperationLogRules &rules = logRules(op);
    // Secrets are masked before the entry is kept: the log never holds them.
    // Most calls carry none and share their arguments with the call itself.
    auto ruleAt = [&](size_t i) {
        ArgLog rule = i < rules.args.size() ? rules.args[i] : ArgLog::Plain;
        if (rule == ArgLog::KeyedValue) {
            const auto *key = std::get_if<std::string>(&args.at(size_t(rules.keyArg)));
            rule = key && isSecretKey(*key) ? ArgLog::Secret : ArgLog::Plain;
        }
        return rule;
    };
    const size_t n = std::min(op.args.size(), args.size());
    bool plain = true;
    for (size_t i = 0; i < n && plain; ++i) plain = ruleAt(i) == ArgLog::Plain;
    LoggedCall call{&op, nullptr, {}};
    if (plain) {
        call.call = shared;
    } else {
        call.masked.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const ArgValue &value = args.at(i);
            const auto *text = std::get_if<std::string>(&value);
            const bool blank = std::holds_alternative<std::monostate>(value) || (text && text->empty());
            const ArgLog rule = ruleAt(i);
            if (rule == ArgLog::Secret && !blank) call.masked.emplace_back(std::string("***"));
            else if (rule == ArgLog::Url && text) call.masked.emplace_back(maskUrl(*text));
            else if (rule == ArgLog::Key && text) call.masked.emplace_back(maskKey(*text));
            else if (rule == ArgLog::Length && text)
                call.masked.emplace_back("<" + std::to_string(text->size()) + " bytes>");
            else call.masked.push_back(value);
        }
    }
    std::shared_ptr<const LogListeners> listeners;
    {
        std::lock_guard lk(gLogMu);
        listeners = gLogListeners;
        gLog.push_back(call);
        if (gLog.size() > kMaxLogEntries) gLog.pop_front();
    }
    for (const auto &l : *listeners) l(args, call);
}

void addOperationListener(std::function<void(const Args &, const LoggedCall &)> listener) {
    std::lock_guard lk(gLogMu);
    auto next = std::make_shared<LogListeners>(*gLogListeners);
    next->push_back(std::move(listener));
    gLogListeners = std::move(next);
}

std::string operationLogJson() {
    std::lock_guard lk(gLogMu);
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto &e : gLog) arr.push_back(entryJson(e));
    return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void clearOperationLog() {
    std::lock_guard lk(gLogMu);
    gLog.clear();
}

namespace {
std::mutex gDiagMu;
std::deque<std::string> gDiag;
constexpr size_t kMaxDiagLines = 2000;
} // namespace

void coreLog(const std::string &line) {
    {
        std::lock_guard lk(gDiagMu);
        gDiag.push_back(line);
        if (gDiag.size() > kMaxDiagLines) gDiag.pop_front();
    }
    std::cerr << "[core] " << line << std::endl;
}

std::string coreLogJson() {
    std::lock_guard lk(gDiagMu);
    nlohmann::json arr = nlohmann::json::array();
    for (const auto &l : gDiag) arr.push_back(l);
    return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void clearCoreLog() {
    std::lock_guard lk(gDiagMu);
    gDiag.clear();
}

// ---- values ---------------------------------------------------------------

namespace {
void fillCoreValue(CoreValue *out, const WireValue &value) {
    std::memset(out, 0, sizeof *out);
    std::visit(
        [out](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out->kind = CORE_VALUE_NULL;
            } else if constexpr (std::is_same_v<T, bool>) {
                out->kind = CORE_VALUE_BOOL;
                out->as.b = x;
            } else if constexpr (std::is_same_v<T, int32_t>) {
                out->kind = CORE_VALUE_I32;
                out->as.i32 = x;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out->kind = CORE_VALUE_I64;
                out->as.i64 = x;
            } else if constexpr (std::is_same_v<T, double>) {
                out->kind = CORE_VALUE_F64;
                out->as.f64 = x;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out->kind = CORE_VALUE_TEXT;
                out->len = int64_t(x.size());
                out->as.text = static_cast<char *>(std::malloc(x.size() + 1));
                std::memcpy(out->as.text, x.data(), x.size());
                out->as.text[x.size()] = 0;
            } else if constexpr (std::is_same_v<T, WireList>) {
                out->kind = CORE_VALUE_LIST;
                out->len = int64_t(x.size());
                out->as.items = static_cast<CoreValue *>(std::calloc(x.empty() ? 1 : x.size(), sizeof(CoreValue)));
                for (size_t i = 0; i < x.size(); ++i) fillCoreValue(&out->as.items[i], x[i]);
            } else if constexpr (std::is_same_v<T, WireBytes>) {
                out->kind = CORE_VALUE_BYTES;
                out->len = int64_t(x.data.size());
                out->as.bytes = static_cast<uint8_t *>(std::malloc(x.data.empty() ? 1 : x.data.size()));
                if (!x.data.empty()) std::memcpy(out->as.bytes, x.data.data(), x.data.size());
            } else if constexpr (std::is_same_v<T, WireI32Data>) {
                out->kind = CORE_VALUE_I32_DATA;
                out->len = int64_t(x.data.size());
                out->as.i32s = static_cast<int32_t *>(std::malloc(x.data.empty() ? 4 : x.data.size() * 4));
                if (!x.data.empty()) std::memcpy(out->as.i32s, x.data.data(), x.data.size() * 4);
            }
        },
        value.v);
}

void releaseCoreValue(CoreValue *v) {
    switch (v->kind) {
    case CORE_VALUE_TEXT:
        std::free(v->as.text);
        break;
    case CORE_VALUE_LIST:
        for (int64_t i = 0; i < v->len; ++i) releaseCoreValue(&v->as.items[i]);
        std::free(v->as.items);
        break;
    case CORE_VALUE_BYTES:
        std::free(v->as.bytes);
        break;
    case CORE_VALUE_I32_DATA:
        std::free(v->as.i32s);
        break;
    default:
        break;
    }
}
} // namespace

CoreValue *buildCoreValue(const WireValue &value) {
    auto *v = static_cast<CoreValue *>(std::malloc(sizeof(CoreValue)));
    fillCoreValue(v, value);
    return v;
}

void freeCoreValue(CoreValue *value) {
    if (!value) return;
    releaseCoreValue(value);
    std::free(value);
}

bool postMessage(int64_t port, const WireValue &message) {
    VelmoraPostFunction post = gPost.load();
    if (!post) return false;
    CoreValue *m = buildCoreValue(message);
    bool ok = post(port, m);
    freeCoreValue(m);
    return ok;
}

bool postItem(int64_t port, const WireValue &value) {
    VelmoraPostFunction post = gPost.load();
    if (!post) return false;
    // Most replies: the frame of [0, value] lives on the stack, only the
    // value's own storage is allocated.
    CoreValue items[2];
    fillCoreValue(&items[0], WireValue(int32_t(0)));
    fillCoreValue(&items[1], value);
    CoreValue message{};
    message.kind = CORE_VALUE_LIST;
    message.len = 2;
    message.as.items = items;
    const bool ok = post(port, &message);
    releaseCoreValue(&items[1]);
    return ok;
}

bool postError(int64_t port, const std::string &code, const std::string &message) {
    return postMessage(port, WireList{int32_t(1), code, message, nullptr});
}

void stopCoreThread() {
    if (gCoreThreadStarted.load(std::memory_order_acquire)) coreThread().stop(true);
}

void runOnCoreThread(std::function<void()> fn) {
    CoreJob job;
    job.fn = std::move(fn);
    coreThread().push(std::move(job));
}

WireValue defaultResult(ResultKind kind) {
    switch (kind) {
    case ResultKind::String:
        return std::string();
    case ResultKind::bool_:
        return false;
    case ResultKind::usize:
        return int64_t(0);
    case ResultKind::StringList:
        return WireList{};
    case ResultKind::f64:
        return 0.0;
    case ResultKind::i32:
        return int32_t(0);
    case ResultKind::i64:
        return int64_t(0);
    default:
        return nullptr; // unit and every optional kind
    }
}

void registerHandler(std::string_view coreName, Handler handler) {
    std::lock_guard lk(registry().mu);
    registry().handlers[std::string(coreName)] = std::move(handler);
}

void registerConstant(std::string_view coreName, WireValue value) {
    registerHandler(coreName, [value = std::move(value)](const Args &) -> WireValue { return value; });
}

void registerStreamHandler(std::string_view coreName, StreamHandler handler) {
    std::lock_guard lk(registry().mu);
    registry().streams[std::string(coreName)] = std::move(handler);
}

namespace {
Handler findHandler(std::string_view name) {
    std::lock_guard lk(registry().mu);
    auto it = registry().handlers.find(name);
    return it == registry().handlers.end() ? Handler() : it->second;
}

StreamHandler findStreamHandler(std::string_view name) {
    std::lock_guard lk(registry().mu);
    auto it = registry().streams.find(name);
    return it == registry().streams.end() ? StreamHandler() : it->second;
}

// Runs a handler; a failure becomes the error reply.
WireValue runHandler(const Args &args, std::string *errCode, std::string *errMessage) {
    const auto &op = args.operation();
    try {
        Handler h = findHandler(op.coreName);
        return h ? h(args) : defaultResult(op.result);
    } catch (const CoreError &e) {
        *errCode = e.code;
        *errMessage = e.what();
    } catch (const std::exception &e) {
        *errCode = "CORE_INTERNAL";
        *errMessage = e.what();
    }
    return {};
}
} // namespace

void dispatchAsync(int64_t port, Args args) {
    ensureInitialised();
    CoreJob job;
    job.port = port;
    job.call = std::make_shared<const Args>(std::move(args));
    logOperation(job.call);
    coreThread().push(std::move(job));
}

namespace {
void answerAsync(int64_t port, const Args &args) {
    if (auto scripted = takeScriptedReply(args.operation().coreName)) {
        postMessage(port, *scripted);
        return;
    }
    std::string code, message;
    WireValue value = runHandler(args, &code, &message);
    if (!code.empty()) postError(port, code, message);
    else postItem(port, value);
}
} // namespace

WireSyncReturn dispatchSync(Args call) {
    ensureInitialised();
    auto shared = std::make_shared<const Args>(std::move(call));
    logOperation(shared);
    const Args &args = *shared;
    if (auto scripted = takeScriptedReply(args.operation().coreName)) return buildCoreValue(*scripted);
    std::string code, message;
    WireValue value = runHandler(args, &code, &message);
    if (!code.empty()) return buildCoreValue(WireList{message, false});
    return buildCoreValue(WireList{std::move(value), true});
}

void dispatchStream(int64_t port, Args call) {
    ensureInitialised();
    auto shared = std::make_shared<const Args>(std::move(call));
    logOperation(shared);
    const Args &args = *shared;
    StreamHandler h = findStreamHandler(args.operation().coreName);
    runOnCoreThread([port, h, shared] {
        const Args &args = *shared;
        if (auto scripted = takeScriptedReply(args.operation().coreName)) {
            postMessage(port, *scripted);
            return;
        }
        if (!h) {
            postEnd(port);
            return;
        }
        try {
            h(port, args);
        } catch (const CoreError &e) {
            postError(port, e.code, e.what());
        } catch (const std::exception &e) {
            postError(port, "CORE_INTERNAL", e.what());
        }
    });
}

} // namespace velmora::core

extern "C" {

void store_post_function(VelmoraPostFunction post) { velmora::core::gPost.store(post); }

void free_WireSyncReturn(WireSyncReturn value) { velmora::core::freeCoreValue(value); }

} // extern "C"
