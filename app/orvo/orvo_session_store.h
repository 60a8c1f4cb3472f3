// The remembered member sign-in, kept by the core in its keychain scope and
// reached only through one core call per command.
#pragma once

#include <QString>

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

} // namespace velmora
