/*
 * Converts the four server values between the core's options, a struct and a share text. encode()
 * trims, writes JSON, applies base64 and reverses the characters; decode() undoes this backwards,
 * but first tries the text as plain JSON. The helpers report bad input by throwing
 * ServerConfigError, which decode() lets pass to its caller.
 */
#include "common/server_config.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora {
namespace {

// fromOptions picks these by position, so their order must match its assignments.
const char *const kOptionKeys[] = {"custom-rendezvous-server", "relay-server", "api-server", "key"};

QString reversed(const QString &s) {
    QString r = s;
    std::reverse(r.begin(), r.end());
    return r;
}

// Either base64 alphabet, padding optional; a length of 4n+1 can never be
// padded into valid base64.
QByteArray decodeBase64(QString text) {
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.endsWith(QLatin1Char('='))) text.chop(1);
    // Counted after the padding is stripped: 6 characters get two "=" back to make 8, while 5 are
    // refused.
    if (text.size() % 4 == 1) throw ServerConfigError("invalid base64 length");
    while (text.size() % 4 != 0) text.append(QLatin1Char('='));
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Looks at the original characters, since toLatin1() cannot represent those beyond Latin-1 and
    // would hide what was there.
    for (QChar c : text)
        if (c.unicode() > 0x7f) throw ServerConfigError("invalid base64 character");
    if (!result) throw ServerConfigError("invalid base64");
    return *result;
}

// An absent member and a null both give an empty text; a number, list or object throws.
QString member(const nlohmann::json &object, const char *name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw ServerConfigError(std::string("member is not a text: ") + name);
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Inside each initializer's parentheses the name means the parameter, outside it the field.
ServerConfig::ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer,
                           const QString &key)
    : idServer(idServer.trimmed()), relayServer(relayServer.trimmed()), apiServer(apiServer.trimmed()),
      key(key.trimmed()) {}

ServerConfig ServerConfig::fromOptions(const QMap<QString, QString> &options) {
    ServerConfig c;
    c.idServer = options.value(QString::fromLatin1(kOptionKeys[0]));
    c.relayServer = options.value(QString::fromLatin1(kOptionKeys[1]));
    c.apiServer = options.value(QString::fromLatin1(kOptionKeys[2]));
    c.key = options.value(QString::fromLatin1(kOptionKeys[3]));
    return c;
}

ServerConfig ServerConfig::decode(const QString &text) {
    // The false turns parser exceptions off: text that is not JSON yields a discarded value, fails
    // is_object() and goes on to the base64 path.
    nlohmann::json object = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!object.is_object()) {
        const QByteArray bytes = decodeBase64(reversed(text));
        // Malformed UTF-8 becomes U+FFFD rather than a failure.
        const QString json = QString::fromUtf8(bytes);
        object = nlohmann::json::parse(json.toStdString(), nullptr, false);
        if (!object.is_object()) throw ServerConfigError("not a JSON object");
    }
    ServerConfig c;
    c.idServer = member(object, "host");
    c.relayServer = member(object, "relay");
    c.apiServer = member(object, "api");
    c.key = member(object, "key");
    return c;
}

QString ServerConfig::encode() const {
    // The ordered type keeps the members as inserted; the plain one sorts them by name, which
    // would change the share text.
    nlohmann::ordered_json j;
    j["host"] = idServer.trimmed().toStdString();
    j["relay"] = relayServer.trimmed().toStdString();
    j["api"] = apiServer.trimmed().toStdString();
    j["key"] = key.trimmed().toStdString();
    // dump() writes compact text and leaves non-ASCII characters as they are.
    const QByteArray utf8 = QByteArray::fromStdString(j.dump());
    // Padding is kept, so it leads the reversed text: four empty values make 40 bytes of JSON, 56
    // base64 characters, and a share text starting with "==".
    const QByteArray b64 = utf8.toBase64(QByteArray::Base64UrlEncoding);
    return reversed(QString::fromLatin1(b64));
}

} // namespace velmora
