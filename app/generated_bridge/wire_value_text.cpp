/*
 * Converts wire values to a readable text for error messages and to a QVariant for the details of
 * an error reply. Both functions visit the variant and pick a branch at compile time by the type
 * held, calling themselves for the elements of a list.
 */
#include "generated_bridge/wire_value_text.h"

#include <QByteArray>
#include <QVariantList>

namespace velmora {

// The text is for reading and cannot be parsed back: texts get no quotes, so null and the text
// "null" look the same.
QString wireValueToText(const WireValue &value) {
    return std::visit(
        [](const auto &x) -> QString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return QStringLiteral("null");
            else if constexpr (std::is_same_v<T, bool>) return x ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) return QString::number(x);
            else if constexpr (std::is_same_v<T, double>) return QString::number(x);
            else if constexpr (std::is_same_v<T, std::string>) return QString::fromUtf8(x.data(), qsizetype(x.size()));
            else if constexpr (std::is_same_v<T, WireList>) {
                QStringList parts;
                // Nested lists keep their brackets: a list of 1 and the list [2, a] reads [1, [2,
                // a]].
                for (const auto &e : x) parts << wireValueToText(e);
                return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
            } else if constexpr (std::is_same_v<T, WireBytes>) {
                QStringList parts;
                for (auto b : x.data) parts << QString::number(b);
                return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
            } else {
                // The last branch takes the remaining alternative, typed integers, which therefore
                // look just like a list of the same numbers.
                QStringList parts;
                for (auto i : x.data) parts << QString::number(i);
                return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
            }
        },
        value.v);
}

// Both integer widths become qint64, so a reader of the variant need not know which one the core
// sent.
QVariant wireValueToVariant(const WireValue &value) {
    return std::visit(
        [](const auto &x) -> QVariant {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return QVariant();
            else if constexpr (std::is_same_v<T, bool>) return x;
            else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) return qint64(x);
            else if constexpr (std::is_same_v<T, double>) return x;
            else if constexpr (std::is_same_v<T, std::string>) return QString::fromUtf8(x.data(), qsizetype(x.size()));
            else if constexpr (std::is_same_v<T, WireList>) {
                QVariantList l;
                // Each element is appended as one QVariant, so an inner list stays a single entry
                // and is not flattened into the outer one.
                for (const auto &e : x) l << wireValueToVariant(e);
                return l;
            } else if constexpr (std::is_same_v<T, WireBytes>) {
                // The bytes are copied into one QByteArray rather than a list, and do not depend
                // on the wire value afterwards.
                return QByteArray(reinterpret_cast<const char *>(x.data.data()), qsizetype(x.data.size()));
            } else {
                QVariantList l;
                // Widened like single integers, so typed data and an ordinary list of integers
                // give equal variants.
                for (auto i : x.data) l << qint64(i);
                return l;
            }
        },
        value.v);
}

} // namespace velmora
