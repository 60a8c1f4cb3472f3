// A C++ value tree mirroring CoreValue, used on both sides of the C interface:
// the core builds replies from it, the app copies posted messages into it.
#pragma once

#include "velmora_core.h"

#include <cstdint>
#include <cstring>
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
    using Storage = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, WireList,
                                 WireBytes, WireI32Data>;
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

// Deep copy of a native message. Unknown kinds become null.
inline WireValue copyFromCore(const CoreValue *c) {
    if (!c) return {};
    switch (c->kind) {
    case CORE_VALUE_BOOL: return WireValue(c->as.b);
    case CORE_VALUE_I32: return WireValue(c->as.i32);
    case CORE_VALUE_I64: return WireValue(c->as.i64);
    case CORE_VALUE_F64: return WireValue(c->as.f64);
    case CORE_VALUE_TEXT: return WireValue(std::string(c->as.text ? c->as.text : "", c->as.text ? size_t(c->len) : 0));
    case CORE_VALUE_LIST: {
        WireList l;
        l.reserve(size_t(c->len));
        for (int64_t i = 0; i < c->len; ++i) l.push_back(copyFromCore(&c->as.items[i]));
        return WireValue(std::move(l));
    }
    case CORE_VALUE_BYTES: {
        WireBytes b;
        if (c->len > 0) b.data.assign(c->as.bytes, c->as.bytes + c->len);
        return WireValue(std::move(b));
    }
    case CORE_VALUE_I32_DATA: {
        WireI32Data d;
        if (c->len > 0) d.data.assign(c->as.i32s, c->as.i32s + c->len);
        return WireValue(std::move(d));
    }
    default: return {};
    }
}

} // namespace velmora
