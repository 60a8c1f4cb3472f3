// The stand-in core's runtime: posting to the app, the core thread on which
// every async reply is made, the handler registry and the operation log.
#pragma once

#include "operation_table.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// An async or sync operation: answers the reply value or throws CoreError.
using Handler = std::function<WireValue(const Args &)>;
// A stream operation: keeps the port and posts items to it until it ends.
using StreamHandler = std::function<void(int64_t port, const Args &)>;

void registerHandler(std::string_view coreName, Handler handler);
// An operation whose answer never changes (a fact this machine or this
// edition fixes): registered as a handler that answers the value.
void registerConstant(std::string_view coreName, WireValue value);
void registerStreamHandler(std::string_view coreName, StreamHandler handler);

// Posts one raw message; the message is built, posted and freed here.
bool postMessage(int64_t port, const WireValue &message);
bool postItem(int64_t port, const WireValue &value); // [0, value]
inline bool postEnd(int64_t port) { return postMessage(port, WireList{int32_t(2)}); }
bool postError(int64_t port, const std::string &code, const std::string &message);

// Runs fn on the core thread, after everything queued before it.
void runOnCoreThread(std::function<void()> fn);
// Ends the core thread once it has done the work queued so far; work
// pushed later is never run.
void stopCoreThread();

// The valid default answer of a result kind.
WireValue defaultResult(ResultKind kind);

// Native messages built from value trees (and freed again).
CoreValue *buildCoreValue(const WireValue &value);
void freeCoreValue(CoreValue *value);

// The log of operations the app called: names and non-secret arguments,
// one JSON object per entry.
struct LoggedCall {
    const OperationInfo *operation;
    // The call's own arguments when none needed masking (shared, not
    // copied), else their masked copy.
    std::shared_ptr<const Args> call;
    std::vector<ArgValue> masked;
    const std::vector<ArgValue> &args() const { return call ? call->values() : masked; }
    // The entry as the log shows it: {"op": ..., "args": {...}}.
    std::string json() const;
};
void logOperation(const std::shared_ptr<const Args> &args);
std::string operationLogJson();
void clearOperationLog();
// Called with every logged operation and its entry (secrets already masked),
// on the calling thread and in call order.
void addOperationListener(std::function<void(const Args &, const LoggedCall &entry)> listener);

// Diagnostics of the stand-in (stderr, prefixed), never with secrets.
void coreLog(const std::string &line);
// The diagnostics written so far (a JSON array of lines), for tests.
std::string coreLogJson();
void clearCoreLog();

// Makes sure every handler module is registered (once).
void ensureInitialised();

} // namespace velmora::core
