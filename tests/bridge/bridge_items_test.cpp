// Decoding of session stream items and cursor shapes.
#include "bridge_fixture.h"

#include "generated_bridge/wire_value_text.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

// Takes the list by value and moves it in, so a braced list of mixed numbers, flags, texts and
// bytes can be written straight into a test case.
WireValue list(WireList l) { return WireValue(std::move(l)); }

// The fill is arbitrary but not zero. The cursor case checks only how many bytes arrive.
WireBytes bytes(size_t n, uint8_t fill = 7) { return WireBytes{std::vector<uint8_t>(n, fill)}; }

// The first element is a tag that picks the variant: 0 event, 1 rgba, 2 texture, 3 cursor. The
// elements after it are read by position as that variant's fields, so their order here is part of
// the wire format.
TEST(EventToUIDecoding, EachVariantFromItsList) {
    EXPECT_EQ(wire2api_event_to_ui(list({int32_t(0), "close"})), (EventToUI{EventToUI::Event{"close"}}));
    EXPECT_EQ(wire2api_event_to_ui(list({int32_t(1), int32_t(2)})), (EventToUI{EventToUI::Rgba{2}}));
    EXPECT_EQ(wire2api_event_to_ui(list({int32_t(2), int32_t(1), false})), (EventToUI{EventToUI::Texture{1, false}}));

    // After the tag come id, hotx, hoty, width, height and colours. The 1024 bytes are 16 * 16
    // pixels at four bytes each.
    auto cursor =
        wire2api_event_to_ui(list({int32_t(3), "7", int32_t(4), int32_t(4), int32_t(16), int32_t(16), bytes(1024)}));
    // get_if gives null when another variant was decoded, so the assertion must stop the test
    // before the fields are read through the pointer.
    auto *c = std::get_if<EventToUI::Cursor>(&cursor.value);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, QStringLiteral("7"));
    EXPECT_EQ(c->hotx, 4);
    EXPECT_EQ(c->hoty, 4);
    EXPECT_EQ(c->width, 16);
    EXPECT_EQ(c->height, 16);
    EXPECT_EQ(c->colors.size(), 1024);

    // Elements beyond the variant's last position are ignored.
    EXPECT_EQ(wire2api_event_to_ui(list({int32_t(1), int32_t(0), "extra"})), (EventToUI{EventToUI::Rgba{0}}));
}

// A frame item may name where the frame changed: x, y, width and height per
// rectangle as typed int32 data, passed on unchecked for the image model to
// clip. Anything else says nothing, so the whole frame counts.
TEST(EventToUIDecoding, TheChangedRectanglesOfAFrame) {
    using Rects = std::optional<std::vector<FrameRectItem>>;
    // Wraps the numbers as typed int32 data. A plain WireList of the same numbers would be a
    // different kind of value on the wire.
    auto ints = [](std::vector<int32_t> v) { return WireI32Data{std::move(v)}; };
    struct Case {
        const char *name;
        WireList item;
        Rects changed;
    };
    // Two outcomes must stay apart: nullopt means the whole frame counts, while an empty vector
    // means nothing changed. Eight numbers make two rectangles, and negative ones come through as
    // they are. Three numbers are not a multiple of four. The case over the limit has
    // (kMaxFrameRectItems + 1) * 4 numbers, all whole rectangles, so only the count can rule it
    // out.
    const Case cases[] = {
        {"none named", {int32_t(1), int32_t(0)}, std::nullopt},
        {"two", {int32_t(1), int32_t(0), ints({1, 2, 3, 4, -5, 6, 7, -8})}, Rects({{1, 2, 3, 4}, {-5, 6, 7, -8}})},
        {"an empty list: nothing changed", {int32_t(1), int32_t(0), ints({})}, Rects(std::vector<FrameRectItem>{})},
        {"not whole rectangles", {int32_t(1), int32_t(0), ints({1, 2, 3})}, std::nullopt},
        {"more than are listed",
         {int32_t(1), int32_t(0), ints(std::vector<int32_t>((kMaxFrameRectItems + 1) * 4, 1))},
         std::nullopt},
        {"another kind of value", {int32_t(1), int32_t(0), "extra"}, std::nullopt},
    };
    // The decoded item is kept in a local because rgba points into it.
    for (const auto &c : cases) {
        const auto item = wire2api_event_to_ui(list(c.item));
        const auto *rgba = std::get_if<EventToUI::Rgba>(&item.value);
        ASSERT_NE(rgba, nullptr) << c.name;
        EXPECT_EQ(rgba->changed, c.changed) << c.name;
    }
}

// Decoding must throw a BridgeError for each of these rather than return a partly filled item.
TEST(EventToUIDecoding, BadItemsFail) {
    struct Case {
        WireValue raw;
        const char *text; // nullptr: any BridgeError
    };
    // The first three have no usable tag: 4 is past the last variant, an empty list has no first
    // element, and a text is not a list. The rest have a valid tag but a missing or wrongly typed
    // field.
    const Case cases[] = {
        {list({int32_t(4)}), "unreachable"},
        {list({}), "unreachable"},
        {WireValue("x"), "unreachable"},
        {list({int32_t(1)}), nullptr},             // missing display
        {list({int32_t(0), int32_t(5)}), nullptr}, // event text of the wrong type
        {list({int32_t(2), int32_t(1)}), nullptr}, // missing GPU flag
        {list({int32_t(3), "7", int32_t(0), int32_t(0), int32_t(1), int32_t(1),
               list({int32_t(1), int32_t(2), int32_t(3), int32_t(4)})}),
         "type error: expected typed byte data"}, // colours as a list of numbers
    };
    // Reaching ADD_FAILURE means nothing was thrown. An exception of another type is not caught
    // here and fails the test as well.
    for (const auto &c : cases) {
        try {
            wire2api_event_to_ui(c.raw);
            ADD_FAILURE() << "decoded " << wireValueToText(c.raw).toStdString();
        } catch (const BridgeError &e) {
            if (c.text) {
                EXPECT_EQ(e.text(), QString::fromUtf8(c.text));
            }
        }
    }
}

// Equal items must hash alike, and a change to a single colour byte must make them unequal.
TEST(EventToUIDecoding, EqualityHashAndText) {
    EventToUI a{EventToUI::Cursor{"1", 1, 2, 2, 2, QByteArray(16, 'x')}};
    EventToUI b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Writing through the non-const operator detaches the shared QByteArray, so only b changes and
    // a keeps its sixteen 'x' bytes.
    std::get<EventToUI::Cursor>(b.value).colors[3] = 'y';
    EXPECT_NE(a, b);
    // Both hold 1 as their first field, so the variant itself must take part in the comparison.
    EXPECT_NE((EventToUI{EventToUI::Rgba{1}}), (EventToUI{EventToUI::Texture{1, false}}));
    EXPECT_EQ((EventToUI{EventToUI::Rgba{3}}).toString(), QStringLiteral("EventToUI.rgba(field0: 3)"));
    EXPECT_EQ((EventToUI{EventToUI::Texture{1, true}}).toString(),
              QStringLiteral("EventToUI.texture(field0: 1, field1: true)"));
}

using CursorShapes = BridgeTest;

TEST_F(CursorShapes, ReplyShapesThroughTheBinding) {
    const QUuid sid = QUuid::createUuid();
    // A scripted reply is a pair: 0 for success, then the result. It must be set before the call
    // that is to receive it. The shape is 2 by 1 pixels, so its colours are 2 * 1 * 4 = 8 bytes.
    velmora_sim_script_reply("session_get_cursor_shape", R"([0, [1, 2, 2, 1, {"$bytes": "AQIDBAUGBwg="}]])");
    auto ok = await(impl->sessionGetCursorShape(sid, QStringLiteral("1")));
    ASSERT_TRUE(ok.finished);
    ASSERT_FALSE(ok.error);
    ASSERT_TRUE(ok.value->has_value());
    // The first star reaches the call's result and the second the optional shape inside it. Both
    // were asserted to be present above.
    const CursorShape &s = **ok.value;
    EXPECT_EQ(s.hotx, 1);
    EXPECT_EQ(s.hoty, 2);
    EXPECT_EQ(s.width, 2);
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.colors, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08"));

    // A null result is a success without a shape: no error, and an empty optional.
    velmora_sim_script_reply("session_get_cursor_shape", R"([0, null])");
    auto none = await(impl->sessionGetCursorShape(sid, QStringLiteral("1")));
    ASSERT_FALSE(none.error);
    EXPECT_FALSE(none.value->has_value());

    // The shape list must have exactly five elements. Unlike a stream item, which may carry extra
    // ones, a sixth here is an error.
    velmora_sim_script_reply("session_get_cursor_shape", R"([0, [1, 2, 2, 1, {"$bytes": ""}, 9]])");
    auto bad = await(impl->sessionGetCursorShape(sid, QStringLiteral("1")));
    EXPECT_TRUE(errorIs<BridgeError>(bad.error, [](const BridgeError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("unexpected arr length: expect 5 but see 6"));
    }));
}

TEST_F(CursorShapes, OptionalAndTypedResultsDecode) {
    velmora_sim_script_reply("session_get_custom_image_quality", R"([0, {"$i32data": [50, 60]}])");
    auto q = await(impl->sessionGetCustomImageQuality(QUuid::createUuid()));
    ASSERT_FALSE(q.error);
    EXPECT_EQ(**q.value, (QList<int32_t>{50, 60}));

    // The same kind of numbers in a plain list is refused, because this result must arrive as
    // typed int32 data.
    velmora_sim_script_reply("session_get_custom_image_quality", R"([0, [50]])");
    auto wrong = await(impl->sessionGetCustomImageQuality(QUuid::createUuid()));
    EXPECT_TRUE(errorIs<BridgeError>(wrong.error, [](const auto &) {}));

    // This call returns its value directly, with no await, and its scripted reply has the value
    // first. The number does not fit in 32 bits, so it is marked as $i64.
    velmora_sim_script_reply("version_to_number", R"([{"$i64": 281479271743489}, true])");
    EXPECT_EQ(impl->versionToNumber(QStringLiteral("1.0.0.1")), 281479271743489LL);

    // One element of the wrong type fails the whole list; the good "a" before it is not handed
    // over.
    velmora_sim_script_reply("main_get_fav", R"([0, ["a", 1]])");
    auto langs = await(impl->mainGetFav());
    EXPECT_TRUE(errorIs<BridgeError>(langs.error, [](const auto &) {}));
}

} // namespace
