#include "core_runtime.h"

#include "scripted_replies.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace velmora::core {
namespace {

std::atomic<VelmoraPostFunction> gPost{nullptr};

// One core thread makes every async reply, in call order; long work (HTTP,
// simulated peers) runs on threads of its own and posts from there.
class CoreThread {
public:
    CoreThread() : thread_([this] { run(); }) {}
    ~CoreThread() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void push(std::function<void()> fn) {
        {
            std::lock_guard lk(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
                // At exit, what is still queued is dropped: the app that
                // would take the replies is gone, and so may be the state
                // the handlers use.
                if (stop_) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

CoreThread &coreThread() {
    static CoreThread t;
    return t;
}

struct Registry {
    std::mutex mu;
    std::unordered_map<std::string, Handler> handlers;
    std::unordered_map<std::string, StreamHandler> streams;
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

bool isSecretArgument(const OperationInfo &op, const ArgInfo &arg, const Args &args) {
    static const char *secretNames[] = {"password", "ospassword", "conntoken", "token", "pin", "code", "header"};
    // Request bodies (sign-in forms) and the account caches (they hold the bearer token).
    std::string_view opName = op.coreName;
    std::string_view argName = arg.name;
    if (opName == "main_http_request" && argName == "body") return true;
    if ((opName == "main_save_ab" || opName == "main_save_group") && argName == "json") return true;
    std::string name(arg.name);
    for (auto &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *s : secretNames)
        if (name == s) return true;
    // Whole operations about secrets: every text they carry is secret.
    if (containsWord(op.coreName, "password") || containsWord(op.coreName, "2fa") ||
        containsWord(op.coreName, "unlock_pin") || containsWord(op.coreName, "socks"))
        return arg.kind == ArgKind::Text || arg.kind == ArgKind::OptText;
    // Option values stored under a key that names a secret.
    if (std::string_view(arg.name) == "value" || std::string_view(arg.name) == "v") {
        for (size_t i = 0; i < op.args.size() && i < args.size(); ++i) {
            std::string_view n = op.args[i].name;
            if (n == "key" || n == "k" || n == "name") {
                auto *key = std::get_if<std::string>(&args.at(i));
                if (key && (containsWord(*key, "password") || containsWord(*key, "token") ||
                            containsWord(*key, "orvo-store") || containsWord(*key, "secret")))
                    return true;
            }
        }
    }
    return false;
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
std::deque<nlohmann::ordered_json> gLog;
std::vector<std::function<void(const Args &, const std::string &)>> gLogListeners;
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


} // namespace

void logOperation(const Args &args) {
    const auto &op = args.operation();
    nlohmann::ordered_json entry;
    entry["op"] = op.coreName;
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    for (size_t i = 0; i < op.args.size() && i < args.size(); ++i) {
        const auto &info = op.args[i];
        const auto *text = std::get_if<std::string>(&args.at(i));
        const bool blank = std::holds_alternative<std::monostate>(args.at(i)) || (text && text->empty());
        if (!blank && isSecretArgument(op, info, args)) {
            a[info.name] = "***";
        } else if (std::string_view(info.name) == "url" && std::holds_alternative<std::string>(args.at(i))) {
            // Query strings and user parts of addresses may carry tokens.
            a[info.name] = maskUrl(std::get<std::string>(args.at(i)));
        } else if ((std::string_view(info.name) == "key" || std::string_view(info.name) == "k") &&
                   std::holds_alternative<std::string>(args.at(i))) {
            a[info.name] = maskKey(std::get<std::string>(args.at(i)));
        } else {
            try {
                a[info.name] = argToJson(args.at(i));
            } catch (const nlohmann::json::exception &) {
                a[info.name] = "<not UTF-8>";
            }
        }
    }
    entry["args"] = std::move(a);
    std::vector<std::function<void(const Args &, const std::string &)>> listeners;
    {
        std::lock_guard lk(gLogMu);
        listeners = gLogListeners;
    }
    if (!listeners.empty()) {
        const std::string text = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (const auto &l : listeners) l(args, text);
    }
    std::lock_guard lk(gLogMu);
    gLog.push_back(std::move(entry));
    if (gLog.size() > kMaxLogEntries) gLog.pop_front();
}

void addOperationListener(std::function<void(const Args &, const std::string &)> listener) {
    std::lock_guard lk(gLogMu);
    gLogListeners.push_back(std::move(listener));
}

std::string operationLogJson() {
    std::lock_guard lk(gLogMu);
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto &e : gLog) arr.push_back(e);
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
    case CORE_VALUE_TEXT: std::free(v->as.text); break;
    case CORE_VALUE_LIST:
        for (int64_t i = 0; i < v->len; ++i) releaseCoreValue(&v->as.items[i]);
        std::free(v->as.items);
        break;
    case CORE_VALUE_BYTES: std::free(v->as.bytes); break;
    case CORE_VALUE_I32_DATA: std::free(v->as.i32s); break;
    default: break;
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

bool postError(int64_t port, const std::string &code, const std::string &message) {
    return postMessage(port, WireList{int32_t(1), code, message, nullptr});
}

void runOnCoreThread(std::function<void()> fn) { coreThread().push(std::move(fn)); }

WireValue defaultResult(ResultKind kind) {
    switch (kind) {
    case ResultKind::String: return std::string();
    case ResultKind::bool_: return false;
    case ResultKind::usize: return int64_t(0);
    case ResultKind::StringList: return WireList{};
    case ResultKind::f64: return 0.0;
    case ResultKind::i32: return int32_t(0);
    case ResultKind::i64: return int64_t(0);
    default: return nullptr; // unit and every optional kind
    }
}

void registerHandler(std::string_view coreName, Handler handler) {
    std::lock_guard lk(registry().mu);
    registry().handlers[std::string(coreName)] = std::move(handler);
}

void registerStreamHandler(std::string_view coreName, StreamHandler handler) {
    std::lock_guard lk(registry().mu);
    registry().streams[std::string(coreName)] = std::move(handler);
}

namespace {
Handler findHandler(const std::string &name) {
    std::lock_guard lk(registry().mu);
    auto it = registry().handlers.find(name);
    return it == registry().handlers.end() ? Handler() : it->second;
}

StreamHandler findStreamHandler(const std::string &name) {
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
    logOperation(args);
    runOnCoreThread([port, args = std::move(args)] {
        if (auto scripted = takeScriptedReply(args.operation().coreName)) {
            postMessage(port, *scripted);
            return;
        }
        std::string code, message;
        WireValue value = runHandler(args, &code, &message);
        if (!code.empty()) postError(port, code, message);
        else postItem(port, std::move(value));
    });
}

WireSyncReturn dispatchSync(Args args) {
    ensureInitialised();
    logOperation(args);
    if (auto scripted = takeScriptedReply(args.operation().coreName)) return buildCoreValue(*scripted);
    std::string code, message;
    WireValue value = runHandler(args, &code, &message);
    if (!code.empty()) return buildCoreValue(WireList{message, false});
    return buildCoreValue(WireList{std::move(value), true});
}

void dispatchStream(int64_t port, Args args) {
    ensureInitialised();
    logOperation(args);
    StreamHandler h = findStreamHandler(args.operation().coreName);
    runOnCoreThread([port, h, args = std::move(args)] {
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
