// The host channel "app/host" of one window: an in-process method channel
// whose values are those of the standard method codec. Integers travel as
// 64-bit integers and reals as doubles and never turn into each other.
#pragma once

#include "platform/platform_channel.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace velmora::host {

inline constexpr const char *kHostChannelName = "app/host";

// The value as the codec carries it: null, bool, qint64, double, QString,
// QByteArray, QVariantList or QVariantMap (text keys), recursively. Throws
// std::invalid_argument for anything the codec cannot carry.
QVariant toCodecValue(const QVariant &value);

// The codec integer in value; none for reals, truth values, texts and null.
std::optional<qint64> codecInteger(const QVariant &value);

class HostMethodChannel : public HostChannel {
public:
    explicit HostMethodChannel(QString name = QString::fromLatin1(kHostChannelName)) : name_(std::move(name)) {}
    const QString &name() const { return name_; }

    // The host's handler of the app's calls.
    void setHostHandler(MethodCallHandler handler) { host_ = std::move(handler); }

    // A call of the app. Without a host handler: not implemented.
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &argument) override;
    // The app's handler of the host's calls.
    void setMethodCallHandler(MethodCallHandler handler) override { app_ = std::move(handler); }
    bool hasAppHandler() const { return static_cast<bool>(app_); }

    // A call of the host to the app; its answer (or failure) is dropped.
    void invokeAppMethod(const QString &method, const QVariant &argument);

private:
    QString name_;
    MethodCallHandler host_;
    MethodCallHandler app_;
};

} // namespace velmora::host
