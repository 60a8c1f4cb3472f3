// The one reader of event fields: each kind of value the core may put into a
// field (missing, text, number, flag, JSON nested as text, a wrong kind) read
// as text, integer, real, truth value and JSON.
#include "models/event_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::testing {
namespace {

using Json = nlohmann::ordered_json;

// What each reader gives for one field value; "throws" marks EventFieldError.
struct Row {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char *what;
    Json value; // discarded json: the field is missing
    // Empty means that eventText gives no value, unless textThrows is set; then this field is not
    // looked at.
    std::optional<std::string> text;
    bool textThrows;
    // Empty covers values that are not whole (1.5) and those beyond int (5000000000): eventInt
    // gives nothing for them instead of rounding or wrapping.
    std::optional<int> integer;
    // Holds for eventReal too: an object or a list makes both number readers throw.
    bool intThrows;
    // Reaches further than integer: "1.5" and 5000000000 have a real value but no int.
    std::optional<double> real;
    // Set only for real flags and the exact texts "true" and "false". The number 7 and the text
    // "Y" leave it empty.
    std::optional<bool> flag;
    // Only text is parsed; objects and lists are taken as they are. So the text "-3" gives -3,
    // while the number 7 makes eventJson throw.
    std::optional<std::string> json; // dump of eventJson
    bool jsonThrows;
};

TEST(EventFields, eachKindOfValueReadsTheSameWayEverywhere) {
    // A discarded value is distinct from null, so the first two rows can test an absent field and
    // a null one separately.
    const Json missing = Json(Json::value_t::discarded);
    const Row rows[] = {
        {"missing", missing, {}, false, {}, false, {}, {}, {}, false},
        {"null", Json(nullptr), {}, false, {}, false, {}, {}, {}, false},
        {"text", "hello", "hello", false, {}, false, {}, {}, {}, true},
        {"empty text", "", "", false, {}, false, {}, {}, {}, true},
        {"decimal text", " 42 ", " 42 ", false, 42, false, 42.0, {}, "42", false},
        {"negative text", "-3", "-3", false, -3, false, -3.0, {}, "-3", false},
        {"real text", "1.5", "1.5", false, {}, false, 1.5, {}, "1.5", false},
        {"integer", 7, "7", false, 7, false, 7.0, {}, {}, true},
        {"whole real", 8.0, "8", false, 8, false, 8.0, {}, {}, true},
        {"real", 2.25, "2.25", false, {}, false, 2.25, {}, {}, true},
        {"integer beyond int", 5000000000LL, "5000000000", false, {}, false, 5e9, {}, {}, true},
        {"text beyond int", "5000000000", "5000000000", false, {}, false, 5e9, {}, "5000000000", false},
        {"flag true", true, "true", false, {}, false, {}, true, {}, true},
        {"flag false", false, "false", false, {}, false, {}, false, {}, true},
        {"text true", "true", "true", false, {}, false, {}, true, "true", false},
        {"text false", "false", "false", false, {}, false, {}, false, "false", false},
        {"text Y is no truth value", "Y", "Y", false, {}, false, {}, {}, {}, true},
        {"JSON text of a list", "[1,2]", "[1,2]", false, {}, false, {}, {}, "[1,2]", false},
        {"JSON text of an object", R"({"a":"b"})", R"({"a":"b"})", false, {}, false, {}, {}, R"({"a":"b"})", false},
        {"malformed JSON text", "{\"a\":", "{\"a\":", false, {}, false, {}, {}, {}, true},
        {"object", Json{{"a", 1}}, {}, true, {}, true, {}, {}, R"({"a":1})", false},
        {"list", Json::array({1}), {}, true, {}, true, {}, {}, "[1]", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Json event = {{"name", "x"}};
        // Skipped for the missing row, so that event has no "f" key at all.
        if (!r.value.is_discarded()) event["f"] = r.value;

        if (r.textThrows) {
            EXPECT_THROW(eventText(event, "f"), EventFieldError);
        } else {
            const auto t = eventText(event, "f");
            // Fatal, because the comparison below dereferences r.text whenever t has a value.
            ASSERT_EQ(t.has_value(), r.text.has_value());
            if (t) {
                EXPECT_EQ(t->toStdString(), *r.text);
            }
            // The fallback replaces a missing or null field only; an empty text stays empty.
            EXPECT_EQ(eventTextOr(event, "f", QStringLiteral("fallback")).toStdString(), r.text.value_or("fallback"));
        }

        if (r.intThrows) {
            EXPECT_THROW(eventInt(event, "f"), EventFieldError);
            EXPECT_THROW(eventReal(event, "f"), EventFieldError);
        } else {
            EXPECT_EQ(eventInt(event, "f"), r.integer);
            EXPECT_EQ(eventReal(event, "f"), r.real);
        }
        // The strict reader throws wherever eventInt gives nothing, so a missing field or "1.5" is
        // an error here.
        if (r.integer) {
            EXPECT_EQ(requireEventInt(event, "f"), *r.integer);
        } else EXPECT_THROW(requireEventInt(event, "f"), EventFieldError);

        EXPECT_EQ(eventBool(event, "f"), r.flag);
        // An empty optional compares unequal to true, so a field without a truth value must read
        // as false.
        EXPECT_EQ(eventIsTrue(event, "f"), r.flag == true);

        if (r.jsonThrows) {
            EXPECT_THROW(eventJson(event, "f"), EventFieldError);
        } else {
            const auto j = eventJson(event, "f");
            ASSERT_EQ(j.has_value(), r.json.has_value());
            if (j) {
                // dump() drops the spacing of the source text: " 42 " is compared as "42".
                EXPECT_EQ(j->dump(), *r.json);
            }
        }
    }
}

// Looking up a name in a list or a text would make the JSON library throw; the readers have to
// report an absent field instead.
TEST(EventFields, aNonObjectEventHasNoFields) {
    for (const Json &event : {Json(nullptr), Json("text"), Json::array({1, 2})}) {
        EXPECT_EQ(eventText(event, "f"), std::nullopt);
        EXPECT_EQ(eventInt(event, "f"), std::nullopt);
        EXPECT_EQ(eventBool(event, "f"), std::nullopt);
        EXPECT_EQ(eventJson(event, "f"), std::nullopt);
    }
}

} // namespace
} // namespace velmora::testing
