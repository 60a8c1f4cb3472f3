// Argument records: made by the constructors the app calls, taken over and
// freed by the export trampolines.
#include "operation_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace velmora::core;

namespace {

// The zero fill matters for the text list: a slot the caller never sets stays null, and takeText()
// turns null into an empty text.
template <typename T> T *allocElements(int32_t len) {
    // Always a valid address, also for a count of 0, so "empty" and "absent" differ.
    size_t n = len > 0 ? size_t(len) : 0;
    return static_cast<T *>(std::calloc(n == 0 ? 1 : n, sizeof(T)));
}

void freeBytes(wire_uint_8_list *rec) {
    if (!rec) return;
    std::free(rec->ptr);
    std::free(rec);
}

} // namespace

extern "C" {

// A negative len is stored as 0, because the take functions cast it to size_t, where -1 would
// become a huge length.
wire_uint_8_list *new_uint_8_list_0(int32_t len) {
    auto *rec = static_cast<wire_uint_8_list *>(std::malloc(sizeof(wire_uint_8_list)));
    rec->ptr = allocElements<uint8_t>(len);
    rec->len = len > 0 ? len : 0;
    return rec;
}

// The list holds only pointers. Each element is a byte record with its own allocation, and
// takeTextList() frees those as well as the list.
wire_StringList *new_StringList_0(int32_t len) {
    auto *rec = static_cast<wire_StringList *>(std::malloc(sizeof(wire_StringList)));
    rec->ptr = allocElements<wire_uint_8_list *>(len);
    rec->len = len > 0 ? len : 0;
    return rec;
}

wire_int_32_list *new_int_32_list_0(int32_t len) {
    auto *rec = static_cast<wire_int_32_list *>(std::malloc(sizeof(wire_int_32_list)));
    rec->ptr = allocElements<int32_t>(len);
    rec->len = len > 0 ? len : 0;
    return rec;
}

} // extern "C"

namespace velmora::core {

// Copies by length, so a zero byte inside the text is kept. The record is freed here and must not
// be used again by the caller.
ArgValue takeText(wire_uint_8_list *rec) {
    if (!rec) return std::string();
    std::string s(reinterpret_cast<const char *>(rec->ptr), size_t(rec->len));
    freeBytes(rec);
    return s;
}

// A null record stays distinguishable from an empty one: null gives monostate, which optText()
// reports as nullopt, while a record of length 0 gives "".
ArgValue takeOptText(wire_uint_8_list *rec) {
    if (!rec) return std::monostate{};
    return takeText(rec);
}

// Only a record of exactly 16 bytes gives an id; null or another length gives an empty text. The
// record is freed in either case.
ArgValue takeSessionId(wire_uint_8_list *rec) {
    std::string out;
    if (rec && rec->len == 16) {
        // Every session call carries one: formatted by hand, not through printf.
        static constexpr char kHex[] = "0123456789abcdef";
        out.resize(36);
        const uint8_t *b = rec->ptr;
        size_t o = 0;
        for (int i = 0; i < 16; ++i) {
            // 32 digits and 4 dashes fill the 36 characters. The first four bytes take out[0] to
            // out[7], so the dash before byte 4 lands at out[8]; a byte 0x3f is written as "3f".
            if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
            out[o++] = kHex[b[i] >> 4];
            out[o++] = kHex[b[i] & 0xf];
        }
    }
    freeBytes(rec);
    return out;
}

ArgValue takeTextList(wire_StringList *rec) {
    std::vector<std::string> out;
    if (!rec) return out;
    out.reserve(size_t(rec->len));
    // takeText() frees each element as it is copied, which leaves only the pointer array and the
    // list record to free below.
    for (int32_t i = 0; i < rec->len; ++i) out.push_back(std::get<std::string>(takeText(rec->ptr[i])));
    std::free(rec->ptr);
    std::free(rec);
    return out;
}

ArgValue takeI32List(wire_int_32_list *rec) {
    std::vector<int32_t> out;
    if (!rec) return out;
    out.assign(rec->ptr, rec->ptr + rec->len);
    std::free(rec->ptr);
    std::free(rec);
    return out;
}

// ---- Args ------------------------------------------------------------------

const ArgValue &Args::byName(std::string_view name) const {
    // Names and values are paired by position, so the search stops at the shorter of the two
    // lists.
    for (size_t i = 0; i < op_->args.size() && i < values_.size(); ++i)
        if (name == op_->args[i].name) return values_[i];
    // An unknown name throws, whereas the typed getters below answer a value of another type with
    // an empty or zero default.
    throw CoreError("BAD_ARGUMENT", std::string(op_->coreName) + " has no argument " + std::string(name));
}

const std::string &Args::text(std::string_view name) const {
    const auto &v = byName(name);
    if (auto *s = std::get_if<std::string>(&v)) return *s;
    static const std::string empty;
    return empty;
}

std::optional<std::string> Args::optText(std::string_view name) const {
    const auto &v = byName(name);
    if (auto *s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

bool Args::flag(std::string_view name) const {
    const auto &v = byName(name);
    auto *b = std::get_if<bool>(&v);
    return b && *b;
}

int64_t Args::integer(std::string_view name) const {
    const auto &v = byName(name);
    auto *i = std::get_if<int64_t>(&v);
    return i ? *i : 0;
}

const std::vector<std::string> &Args::texts(std::string_view name) const {
    const auto &v = byName(name);
    if (auto *l = std::get_if<std::vector<std::string>>(&v)) return *l;
    static const std::vector<std::string> empty;
    return empty;
}

const std::vector<int32_t> &Args::ints(std::string_view name) const {
    const auto &v = byName(name);
    if (auto *l = std::get_if<std::vector<int32_t>>(&v)) return *l;
    static const std::vector<int32_t> empty;
    return empty;
}

// Finds the argument by its kind, so callers need not know its name. The first one wins, and an
// operation without one gives an empty text.
const std::string &Args::sessionId() const {
    for (size_t i = 0; i < op_->args.size() && i < values_.size(); ++i)
        if (op_->args[i].kind == ArgKind::SessionId) return std::get<std::string>(values_[i]);
    static const std::string empty;
    return empty;
}

// The result points into the operation table, so the caller must not free it. An unknown name
// gives nullptr.
const OperationInfo *findOperation(std::string_view coreName) {
    for (size_t i = 0; i < kOperationCount; ++i)
        if (coreName == kOperations[i].coreName) return &kOperations[i];
    return nullptr;
}

} // namespace velmora::core
