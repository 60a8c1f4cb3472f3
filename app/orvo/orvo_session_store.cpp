/*
 * Talks to the keychain through text commands and turns a stored record back into a session or a
 * computer list. Text from read() goes through parseOrvoRecord(), which throws on a malformed
 * record; the object then feeds currentOrvoSession() and rememberedOrvoList(). Those two never
 * throw over a missing or mistyped field they look up but answer none, and each checks only its
 * own fields, so an expired session can still yield its list.
 */
#include "orvo/orvo_session_store.h"

#include "orvo/orvo_computer_cache.h"
#include "platform/json_input.h"

namespace velmora {

std::optional<QString> MacOrvoSessionStore::read() const {
    const QString answer = call_(QStringLiteral("read"));
    if (answer == QLatin1String("absent")) return std::nullopt;
    // mid(3) drops the "ok:" prefix: "ok:{}" gives "{}". A bare "ok:" gives an empty string, which
    // is not the same as no record.
    if (answer.startsWith(QLatin1String("ok:"))) return answer.mid(3);
    throw OrvoStoreError("無法讀取鑰匙圈");
}

void MacOrvoSessionStore::write(const QString &record) const {
    if (call_(QStringLiteral("write:") + record) != QLatin1String("ok")) throw OrvoStoreError("無法寫入鑰匙圈");
}

void MacOrvoSessionStore::clear() const {
    if (call_(QStringLiteral("clear")) != QLatin1String("ok")) throw OrvoStoreError("無法清除鑰匙圈");
}

using nlohmann::ordered_json;

QString orvoIsoUtc(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

std::optional<QDateTime> orvoIsoTime(const ordered_json &value) {
    if (!value.is_string()) return std::nullopt;
    // Text without a zone suffix is read as local time, so records should be written with
    // orvoIsoUtc().
    const QDateTime t = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}

ordered_json parseOrvoRecord(const QString &text) {
    ordered_json record = parseJsonInput(text.toStdString()); // throws on bad or too deep JSON
    if (!record.is_object()) throw OrvoStoreError("the remembered sign-in is not an object");
    // contains() must come first: operator[] on this non-const object would insert a null
    // "expires".
    if (!record.contains("expires") || !orvoIsoTime(record["expires"]))
        throw OrvoStoreError("the remembered sign-in has no valid expiry");
    return record;
}

std::optional<OrvoRememberedSession> currentOrvoSession(const ordered_json &record, const QString &base,
                                                        const QDateTime &now) {
    // On a const object operator[] requires the key to exist, hence contains() first. A record
    // that is not an object simply finds nothing.
    const auto expires = record.contains("expires") ? orvoIsoTime(record["expires"]) : std::nullopt;
    const auto baseOf = record.find("base");
    const auto cookie = record.find("cookie");
    // A session expiring exactly at now has already ended. The base must match character for
    // character, so even an extra trailing slash rejects the cookie.
    if (!expires || *expires <= now || baseOf == record.end() || !baseOf->is_string() ||
        QString::fromStdString(baseOf->get<std::string>()) != base || cookie == record.end() || !cookie->is_string() ||
        cookie->get<std::string>().empty())
        return std::nullopt;
    return OrvoRememberedSession{QString::fromStdString(cookie->get<std::string>()), *expires};
}

std::optional<OrvoRememberedList> rememberedOrvoList(const ordered_json &record) {
    const auto syncedAt = record.contains("syncedAt") ? orvoIsoTime(record["syncedAt"]) : std::nullopt;
    const auto account = record.find("account");
    const auto computers = record.find("computers");
    if (!syncedAt || account == record.end() || !account->is_string() || computers == record.end() ||
        !computers->is_array())
        return std::nullopt;
    // The rows pass through orvoDisplayRows() again, so stored rows are not handed on as they were
    // read.
    return OrvoRememberedList{QString::fromStdString(account->get<std::string>()), *syncedAt,
                              orvoDisplayRows(*computers)};
}

} // namespace velmora
