// The remembered member sign-in, kept by the core in its keychain scope and
// reached only through one core call per command.
#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velmora {

// A keychain answer other than the expected one. The member never sees its
// text; the controller shows its own.
class OrvoStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MacOrvoSessionStore {
public:
    // From a command ("read", "write:<record>", "clear") to the core's answer.
    using CoreCall = std::function<QString(const QString &command)>;
    explicit MacOrvoSessionStore(CoreCall call) : call_(std::move(call)) {}

    // The record's JSON text, or none when there is no record.
    std::optional<QString> read() const;
    void write(const QString &record) const;
    void clear() const;

private:
    CoreCall call_;
};

// Reading a record back. The record's JSON object; throws when the text is
// not JSON, not an object, or has no valid ISO-8601 "expires".
nlohmann::ordered_json parseOrvoRecord(const QString &text);

struct OrvoRememberedSession {
    QString cookie;
    QDateTime expires;
};
// The session of a record when it is current: of this base, expiring after
// now, with a non-empty cookie text.
std::optional<OrvoRememberedSession> currentOrvoSession(const nlohmann::ordered_json &record, const QString &base,
                                                        const QDateTime &now);

struct OrvoRememberedList {
    QString account;
    QDateTime syncedAt;
    nlohmann::ordered_json computers; // the cached rows, bounded again
};
// The list a record keeps for an outage, when its "syncedAt" is a time, its
// "account" text and its "computers" a list.
std::optional<OrvoRememberedList> rememberedOrvoList(const nlohmann::ordered_json &record);

// ISO-8601 in UTC ("…Z"), as records keep times; and back (none when invalid).
QString orvoIsoUtc(const QDateTime &time);
std::optional<QDateTime> orvoIsoTime(const nlohmann::ordered_json &value);

} // namespace velmora
