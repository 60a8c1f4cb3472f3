/*
 * Carries calls between the app and the host inside one process, while limiting their values to
 * what the method codec could carry. A call in either direction has its argument normalised by
 * toCodecValue before the other side's handler gets it. The app's calls await the host handler and
 * have their reply normalised too, while the host's calls run detached and only log a failure.
 * Handlers may suspend, so each running call holds its own copy of the handler, name and value.
 */
#include "host_channel.h"

#include <QByteArray>
#include <QDebug>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <stdexcept>

namespace velmora::host {

QVariant toCodecValue(const QVariant &value) {
    if (!value.isValid()) return QVariant();
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return QVariant();
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // Checked before the cast, which would wrap: 9223372036854775807 passes,
        // 9223372036854775808 would turn negative and throws instead.
        const qulonglong u = value.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            throw std::invalid_argument("an unsigned integer beyond the codec's 64-bit range");
        return QVariant(static_cast<qint64>(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : value.toList()) out << toCodecValue(item);
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash becomes a map as well, so a receiver has one type to test for. One unsupported
        // value at any depth rejects the whole container.
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), toCodecValue(it.value()));
        return QVariant(out);
    }
    default:
        throw std::invalid_argument(std::string("a value the method codec cannot carry: ") + value.typeName());
    }
}

std::optional<qint64> codecInteger(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Too large is no integer here, where toCodecValue throws.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(value.toULongLong());
    default:
        return std::nullopt;
    }
}

QCoro::Task<QVariant> HostMethodChannel::invokeMethod(const QString &method, const QVariant &argument) {
    // Copies before the first suspension: the call may outlive the caller's
    // temporaries, and a later handler must not change a running call.
    const QString name = method;
    const QVariant value = toCodecValue(argument);
    if (!host_) throw MethodNotImplementedError(name);
    MethodCallHandler handler = host_;
    const QVariant reply = co_await handler(name, value);
    co_return toCodecValue(reply);
}

void HostMethodChannel::invokeAppMethod(const QString &method, const QVariant &argument) {
    if (!app_) return;
    // Captures nothing on purpose: parameters passed by value live in the coroutine frame, while
    // captures would die with the lambda when invokeAppMethod returns.
    auto run = [](MethodCallHandler handler, QString name, QVariant value) -> QCoro::Task<void> {
        try {
            co_await handler(name, value);
        } catch (const std::exception &e) {
            qDebug().noquote() << "The app failed the host's call" << name << ":" << e.what();
        }
    };
    // The argument is converted outside the coroutine, so an unsupported value throws to the
    // caller instead of being logged. Dropping the returned task does not stop the call.
    run(app_, method, toCodecValue(argument));
}

} // namespace velmora::host
