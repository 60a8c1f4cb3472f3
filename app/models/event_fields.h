// The one reader of the fields of core events. Events are JSON objects whose
// values the core mostly writes as texts, but also as numbers, flags and JSON
// nested as text; every handler reads them through these functions so that
// one value means the same everywhere. (The windows' own messages, written
// with JSON's kinds, are read by the stricter rule of common/start_args.)
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace velmora {

// A decoded event: a JSON object with a "name".
using EventMap = nlohmann::ordered_json;

// A field holds a value of the wrong kind, or a malformed JSON text. Thrown
// out of a handler it ends the handling of that one event.
class EventFieldError : public std::runtime_error {
public:
    explicit EventFieldError(const std::string &what) : std::runtime_error(what) {}
};

// The field as text: a text as it is, a number in decimal, a flag as "true"
// or "false". None when the field is absent or null. An object or a list
// throws EventFieldError.
std::optional<QString> eventText(const EventMap &event, const char *key);

// eventText, or the empty text when the field is absent or null.
QString eventTextOr(const EventMap &event, const char *key, const QString &fallback = QString());

// The field as an integer: a JSON integer, a real without fraction, or a
// text of decimal digits (blanks around it allowed), within the range of int.
// None when the field is absent, null or no such integer. An object or a list
// throws EventFieldError.
std::optional<int> eventInt(const EventMap &event, const char *key);

// eventInt for a field the event cannot do without: absent or not an integer
// throws EventFieldError.
int requireEventInt(const EventMap &event, const char *key);

// The field as a finite real number (a JSON number or a decimal text); none
// otherwise, and EventFieldError for an object or a list.
std::optional<double> eventReal(const EventMap &event, const char *key);

// The field as a truth value: JSON true/false or the texts "true"/"false".
// None for anything else.
std::optional<bool> eventBool(const EventMap &event, const char *key);

// True only for JSON true or the text "true".
bool eventIsTrue(const EventMap &event, const char *key);

// A JSON value nested as text, decoded. A field that already holds an object
// or a list is taken as it is. None when absent or null; a malformed text or
// a value of another kind throws EventFieldError.
std::optional<nlohmann::ordered_json> eventJson(const EventMap &event, const char *key);

} // namespace velmora
