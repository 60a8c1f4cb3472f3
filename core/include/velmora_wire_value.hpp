// A C++ value tree mirroring CoreValue, used on both sides of the C interface:
// the core builds replies from it, the app copies posted messages into it.
#pragma once

#include "velmora_core.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

struct WireBytes {
    std::vector<uint8_t> data;
    bool operator==(const WireBytes &) const = default;
};

struct WireI32Data {
    std::vector<int32_t> data;
    bool operator==(const WireI32Data &) const = default;
};

struct WireValue;
using WireList = std::vector<WireValue>;

struct WireValue {
    using Storage =
        std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, WireList, WireBytes, WireI32Data>;
    Storage v;

    WireValue() = default;
    WireValue(std::nullptr_t) {}
    WireValue(bool b) : v(b) {}
    WireValue(int32_t i) : v(i) {}
    WireValue(int64_t i) : v(i) {}
    WireValue(double d) : v(d) {}
    WireValue(std::string s) : v(std::move(s)) {}
    WireValue(const char *s) : v(std::string(s)) {}
    WireValue(WireList l) : v(std::move(l)) {}
    WireValue(WireBytes b) : v(std::move(b)) {}
    WireValue(WireI32Data d) : v(std::move(d)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    bool isInteger() const { return std::holds_alternative<int32_t>(v) || std::holds_alternative<int64_t>(v); }
    int64_t asInteger() const {
        if (auto *p = std::get_if<int32_t>(&v)) return *p;
        return std::get<int64_t>(v);
    }
    template <typename T> const T *get() const { return std::get_if<T>(&v); }
    bool operator==(const WireValue &) const = default;
};

// How deep a native message may nest (a list in a list counts one level
// each). Real messages are a few levels deep; a deeper one is refused so
// that neither the copy nor the copy's destruction can run out of stack.
inline constexpr int kMaxWireDepth = 64;

// A native message that cannot be copied: nested too deeply, or with a
// negative length.
class MalformedCoreValue : public std::length_error {
public:
    using std::length_error::length_error;
};

// Deep copy of a native message. Unknown kinds become null; a malformed
// message throws MalformedCoreValue.
inline WireValue copyFromCore(const CoreValue *c, int depthLeft = kMaxWireDepth) {
    if (!c) return {};
    auto length = [c] {
        if (c->len < 0) throw MalformedCoreValue("a native value with a negative length");
        return size_t(c->len);
    };
    switch (c->kind) {
    case CORE_VALUE_BOOL:
        return WireValue(c->as.b);
    case CORE_VALUE_I32:
        return WireValue(c->as.i32);
    case CORE_VALUE_I64:
        return WireValue(c->as.i64);
    case CORE_VALUE_F64:
        return WireValue(c->as.f64);
    case CORE_VALUE_TEXT: {
        const size_t n = length();
        return WireValue(c->as.text ? std::string(c->as.text, n) : std::string());
    }
    case CORE_VALUE_LIST: {
        if (depthLeft <= 0)
            throw MalformedCoreValue("a native value nested deeper than " + std::to_string(kMaxWireDepth) + " levels");
        const size_t n = length();
        WireList l;
        l.reserve(n);
        for (size_t i = 0; i < n; ++i) l.push_back(copyFromCore(&c->as.items[i], depthLeft - 1));
        return WireValue(std::move(l));
    }
    case CORE_VALUE_BYTES: {
        WireBytes b;
        if (const size_t n = length(); n > 0) b.data.assign(c->as.bytes, c->as.bytes + n);
        return WireValue(std::move(b));
    }
    case CORE_VALUE_I32_DATA: {
        WireI32Data d;
        if (const size_t n = length(); n > 0) d.data.assign(c->as.i32s, c->as.i32s + n);
        return WireValue(std::move(d));
    }
    default:
        return {};
    }
}

} // namespace velmora
