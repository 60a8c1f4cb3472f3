// JSON that comes from outside the window: the core's events, a peer's facts,
// other windows' messages and stored texts. Such a text is parsed with a
// nesting limit, and numbers in it are range-checked before they become ints.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// Far deeper than any real event, display list or stored record, and far
// below what copying or printing the value (both recurse per level) can take.
inline constexpr int kMaxJsonInputDepth = 64;

class JsonTooDeep : public std::length_error {
public:
    JsonTooDeep() : std::length_error("JSON nested deeper than " + std::to_string(kMaxJsonInputDepth) + " levels") {}
};

// Throws JsonTooDeep when a list or object of the text opens below the
// limit. Brackets inside strings do not count; a malformed text may be
// counted wrongly, but then its parse fails anyway.
inline void checkJsonInputDepth(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (depth >= kMaxJsonInputDepth) throw JsonTooDeep();
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

// Parses text like Json::parse (throwing its parse errors), and throws
// JsonTooDeep for a text nested below the limit. The depth is checked by a
// scan first: a parse with a callback per value costs far more on large
// texts (a listing of a folder with many entries).
template <typename Json = nlohmann::ordered_json> Json parseJsonInput(std::string_view text) {
    checkJsonInputDepth(text);
    return Json::parse(text);
}

// As parseJsonInput, but a malformed or too deep text gives a discarded value.
template <typename Json = nlohmann::ordered_json> Json parseJsonInputOrDiscard(std::string_view text) {
    try {
        return parseJsonInput<Json>(text);
    } catch (const std::exception &) {
        return Json(Json::value_t::discarded);
    }
}

// A JSON number as an int within [lo, hi]: integers as they are, reals cut
// toward zero like a cast, but only after checking they fit (a cast of 1e300
// or 2147483648.0 to int is undefined). None for other values.
template <typename Json> std::optional<int> jsonIntIn(const Json &v, int lo = std::numeric_limits<int>::min(),
                                                      int hi = std::numeric_limits<int>::max()) {
    if (v.is_number_unsigned()) {
        const auto u = v.template get<unsigned long long>();
        if (hi < 0 || u > static_cast<unsigned long long>(hi) || (lo > 0 && u < static_cast<unsigned long long>(lo)))
            return std::nullopt;
        return int(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.template get<long long>();
        if (i < lo || i > hi) return std::nullopt;
        return int(i);
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.template get<double>());
        if (!std::isfinite(d) || d < double(lo) || d > double(hi)) return std::nullopt;
        return int(d);
    }
    return std::nullopt;
}

// A finite JSON number within [lo, hi] as a real; none otherwise.
template <typename Json> std::optional<double> jsonRealIn(const Json &v, double lo, double hi) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.template get<double>();
    if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
    return d;
}

} // namespace velmora
