// The four values that tell the core which servers to use, and their
// share text: the form one installation hands to another through the
// clipboard, so it must stay byte for byte the same across versions.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace velmora {

// A share text that could not be read.
class ServerConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerConfig {
    QString idServer;
    QString relayServer;
    QString apiServer;
    QString key;

    ServerConfig() = default;
    // Trims each value.
    ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer, const QString &key);

    // The core's global options by key; absent keys give "". Not trimmed.
    static ServerConfig fromOptions(const QMap<QString, QString> &options);
    // Reads a share text, or a plain JSON object with the same members.
    // Not trimmed. Throws ServerConfigError.
    static ServerConfig decode(const QString &text);
    // The share text: compact JSON, URL-safe padded base64, reversed.
    QString encode() const;

    bool operator==(const ServerConfig &) const = default;
};

} // namespace velmora
