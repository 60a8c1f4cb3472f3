/*
 * Turns values received from the core into Qt and C++ types, refusing any whose held kind does not
 * match. A mismatch goes to typeError, which throws a BridgeError naming the expected kind and the
 * text of the value. The optional forms answer nullopt for null and check everything else, and the
 * text list passes its elements through the plain text decoder.
 */
#include "generated_bridge/decoders.h"

#include "generated_bridge/wire_value_text.h"

#include <limits>

namespace velmora {
namespace {

[[noreturn]] void typeError(const char *expected, const WireValue &raw) {
    throw BridgeError(
        QStringLiteral("type error: expected %1 but got %2").arg(QLatin1String(expected), wireValueToText(raw)));
}

} // namespace

QString wire2api_String(const WireValue &raw) {
    auto *s = raw.get<std::string>();
    if (!s) typeError("a text", raw);
    return QString::fromUtf8(s->data(), qsizetype(s->size()));
}

bool wire2api_bool(const WireValue &raw) {
    auto *b = raw.get<bool>();
    if (!b) typeError("a boolean", raw);
    return *b;
}

std::optional<QString> wire2api_opt_String(const WireValue &raw) {
    if (raw.isNull()) return std::nullopt;
    return wire2api_String(raw);
}

size_t wire2api_usize(const WireValue &raw) {
    if (!raw.isInteger()) typeError("an integer", raw);
    int64_t v = raw.asInteger();
    // Checked before the cast, since -1 would otherwise become the largest size_t.
    if (v < 0) typeError("an unsigned integer", raw);
    return size_t(v);
}

QStringList wire2api_StringList(const WireValue &raw) {
    auto *l = raw.get<WireList>();
    if (!l) typeError("a list", raw);
    QStringList out;
    out.reserve(qsizetype(l->size()));
    // One element that is not a text throws, so the caller gets the whole list or nothing.
    for (const auto &e : *l) out << wire2api_String(e);
    return out;
}

double wire2api_f64(const WireValue &raw) {
    auto *d = raw.get<double>();
    if (!d) typeError("a real number", raw);
    return *d;
}

int32_t wire2api_i32(const WireValue &raw) {
    if (!raw.isInteger()) typeError("an integer", raw);
    int64_t v = raw.asInteger();
    // Compared as 64 bits, before narrowing: 2147483648 is refused here instead of turning into a
    // negative number.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        typeError("a 32-bit integer", raw);
    return int32_t(v);
}

int64_t wire2api_i64(const WireValue &raw) {
    if (!raw.isInteger()) typeError("an integer", raw);
    return raw.asInteger();
}

std::optional<int32_t> wire2api_opt_box_autoadd_i32(const WireValue &raw) {
    if (raw.isNull()) return std::nullopt;
    return wire2api_i32(raw);
}

std::optional<bool> wire2api_opt_box_autoadd_bool(const WireValue &raw) {
    if (raw.isNull()) return std::nullopt;
    return wire2api_bool(raw);
}

std::optional<QList<int32_t>> wire2api_opt_int_32_list(const WireValue &raw) {
    // Null and empty stay distinct: null gives nullopt, while typed data without elements gives an
    // empty list.
    if (raw.isNull()) return std::nullopt;
    auto *d = raw.get<WireI32Data>();
    if (!d) typeError("typed 32-bit integer data", raw);
    return QList<int32_t>(d->data.begin(), d->data.end());
}

} // namespace velmora
