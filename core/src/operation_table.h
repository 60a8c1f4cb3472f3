// The core's view of its operations: the generated table, decoded arguments,
// and the dispatch entry points the generated export trampolines call.
#pragma once

#include "velmora_core.h"
#include "velmora_wire_value.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::core {

enum class ArgKind { Text, OptText, SessionId, TextList, I32List, Bool, I32, U32, U64, USize };
enum class OpKind { Async, Sync, Stream };
enum class ResultKind {
    unit,
    String,
    bool_,
    opt_String,
    usize,
    StringList,
    f64,
    i32,
    opt_i32,
    opt_bool,
    event_to_ui,
    i64,
    opt_cursor_shape,
    opt_i32_list
};

struct ArgInfo {
    const char *name;
    ArgKind kind;
};

struct OperationInfo {
    const char *method;
    const char *coreName;
    OpKind kind;
    ResultKind result;
    std::vector<ArgInfo> args;
};

extern const OperationInfo kOperations[];
extern const size_t kOperationCount;

const OperationInfo *findOperation(std::string_view coreName);

// One decoded argument. Absent optional texts are monostate.
using ArgValue =
    std::variant<std::monostate, bool, int64_t, std::string, std::vector<std::string>, std::vector<int32_t>>;

// The arguments of one call, readable by name.
class Args {
public:
    Args(const OperationInfo *op, std::initializer_list<ArgValue> values) : op_(op), values_(values) {}
    Args(const OperationInfo *op, std::vector<ArgValue> values) : op_(op), values_(std::move(values)) {}

    const OperationInfo &operation() const { return *op_; }
    size_t size() const { return values_.size(); }
    const ArgValue &at(size_t i) const { return values_.at(i); }
    const std::vector<ArgValue> &values() const { return values_; }

    const std::string &text(std::string_view name) const;
    std::optional<std::string> optText(std::string_view name) const;
    bool flag(std::string_view name) const;
    int64_t integer(std::string_view name) const;
    const std::vector<std::string> &texts(std::string_view name) const;
    const std::vector<int32_t> &ints(std::string_view name) const;
    // The session id argument (UUID text), wherever it stands.
    const std::string &sessionId() const;

private:
    const ArgValue &byName(std::string_view name) const;
    const OperationInfo *op_;
    std::vector<ArgValue> values_;
};

// A failure that an operation reports to the app as [1, code, message, null].
struct CoreError : std::runtime_error {
    CoreError(std::string code, const std::string &message) : std::runtime_error(message), code(std::move(code)) {}
    std::string code;
};

// Argument decoding; each takes ownership of its record and frees it.
ArgValue takeText(wire_uint_8_list *rec);
ArgValue takeOptText(wire_uint_8_list *rec);
ArgValue takeSessionId(wire_uint_8_list *rec);
ArgValue takeTextList(wire_StringList *rec);
ArgValue takeI32List(wire_int_32_list *rec);
inline ArgValue takeBool(bool b) { return b; }
inline ArgValue takeI32(int32_t v) { return int64_t(v); }
inline ArgValue takeU32(uint32_t v) { return int64_t(v); }
inline ArgValue takeU64(uint64_t v) { return int64_t(v); }
inline ArgValue takeUSize(uintptr_t v) { return int64_t(v); }

void dispatchAsync(int64_t port, Args args);
WireSyncReturn dispatchSync(Args args);
void dispatchStream(int64_t port, Args args);

} // namespace velmora::core
