/*
 * Typed access to the fields of a JSON event, with one shared lookup that treats a missing field
 * and a null one alike. Readers return none for an absent field, and the numeric ones also for a
 * scalar they cannot convert. A kind that can never fit, such as an object where a number is
 * expected, raises EventFieldError instead. The boolean readers are the exception and never raise
 * it.
 */
#include "models/event_fields.h"

#include "platform/json_input.h"

#include <cmath>
#include <limits>

namespace velmora {

namespace {

// The value of the field; null when the event is no object or lacks it.
const EventMap *valueOf(const EventMap &event, const char *key) {
    // The returned pointer refers into the event, so it is valid only while the event lives
    // unchanged.
    if (!event.is_object()) return nullptr;
    auto it = event.find(key);
    if (it == event.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char *key, const char *expected) {
    throw EventFieldError(std::string("event field \"") + key + "\" is not " + expected);
}

bool isStructured(const EventMap &v) { return v.is_object() || v.is_array(); }

std::optional<int> inIntRange(double v) {
    if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
    // The range is tested before the cast, since converting an out-of-range double to int is
    // undefined. So 5.0 gives 5, while 5.5 and 3e9 give none.
    if (v < double(std::numeric_limits<int>::min()) || v > double(std::numeric_limits<int>::max())) return std::nullopt;
    return int(v);
}

} // namespace

std::optional<QString> eventText(const EventMap &event, const char *key) {
    const EventMap *v = valueOf(event, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return QString::fromStdString(v->get_ref<const std::string &>());
    if (v->is_boolean()) return QString::fromLatin1(v->get<bool>() ? "true" : "false");
    if (v->is_number_integer()) {
        // Unsigned values are read separately because those above the int64_t maximum would not
        // survive the signed path.
        return v->is_number_unsigned() ? QString::number(v->get<uint64_t>()) : QString::number(v->get<int64_t>());
    }
    // Seventeen significant digits let the text convert back to the same double, at the price of
    // 0.1 reading "0.10000000000000001".
    if (v->is_number_float()) return QString::number(v->get<double>(), 'g', 17);
    wrongKind(key, "a text");
}

QString eventTextOr(const EventMap &event, const char *key, const QString &fallback) {
    return eventText(event, key).value_or(fallback);
}

std::optional<int> eventInt(const EventMap &event, const char *key) {
    const EventMap *v = valueOf(event, key);
    if (!v) return std::nullopt;
    if (isStructured(*v)) wrongKind(key, "an integer");
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        // Too large means none, not a wrapped number: 4294967295 does not become -1.
        return u <= uint64_t(std::numeric_limits<int>::max()) ? std::optional<int>(int(u)) : std::nullopt;
    }
    if (v->is_number_integer()) {
        const int64_t i = v->get<int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return std::nullopt;
        return int(i);
    }
    if (v->is_number_float()) return inIntRange(v->get<double>());
    if (v->is_string()) {
        bool ok = false;
        // Text must be a whole decimal number: " 42 " gives 42, but "4.0" gives none although the
        // JSON number 4.0 gives 4.
        const int i = QString::fromStdString(v->get_ref<const std::string &>()).trimmed().toInt(&ok);
        return ok ? std::optional<int>(i) : std::nullopt;
    }
    return std::nullopt;
}

int requireEventInt(const EventMap &event, const char *key) {
    // Here none is an error too, so a missing, null or unconvertible field throws.
    if (auto v = eventInt(event, key)) return *v;
    wrongKind(key, "an integer");
}

std::optional<double> eventReal(const EventMap &event, const char *key) {
    const EventMap *v = valueOf(event, key);
    if (!v) return std::nullopt;
    if (isStructured(*v)) wrongKind(key, "a number");
    double d = 0;
    if (v->is_number()) {
        d = v->get<double>();
    } else if (v->is_string()) {
        bool ok = false;
        d = QString::fromStdString(v->get_ref<const std::string &>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Qt also parses "inf" and "nan" as doubles, so the finite check applies to text as well.
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<bool> eventBool(const EventMap &event, const char *key) {
    const EventMap *v = valueOf(event, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_string()) {
        const auto &s = v->get_ref<const std::string &>();
        // The match is exact: "True", " true" and the number 1 all give none.
        if (s == "true") return true;
        if (s == "false") return false;
    }
    return std::nullopt;
}

bool eventIsTrue(const EventMap &event, const char *key) { return eventBool(event, key) == true; }

std::optional<nlohmann::ordered_json> eventJson(const EventMap &event, const char *key) {
    const EventMap *v = valueOf(event, key);
    if (!v) return std::nullopt;
    // The field may hold the structure directly or as encoded text; a bare number or boolean is
    // refused.
    if (isStructured(*v)) return *v;
    if (!v->is_string()) wrongKind(key, "a JSON text");
    try {
        return parseJsonInput(v->get_ref<const std::string &>());
    } catch (const nlohmann::json::exception &e) {
        // Both parser failures become EventFieldError with the field's name, so callers need to
        // handle only one type.
        throw EventFieldError(std::string("event field \"") + key + "\" is not valid JSON: " + e.what());
    } catch (const JsonTooDeep &e) {
        throw EventFieldError(std::string("event field \"") + key + "\" is " + e.what());
    }
}

} // namespace velmora
