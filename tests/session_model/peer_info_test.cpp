// Decoding what a peer reports, and the cached peer data a moved tab takes.
#include "common/shared_state.h"
#include "models/peer_info.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using Json = nlohmann::ordered_json;

// The scale is width divided by scaled_width: 2560 / 1280 = 2.0, with the divisor given as a
// number or as decimal text. Zero, text that is no number, or a divisor larger than the width
// (1280 / 2560 would be 0.5) falls back to 1.0.
TEST(PeerInfoDecoding, DisplayScaleAndMissingValues) {
    struct Case {
        const char *obj;
        double scale;
        // -1 marks an original size the peer did not report.
        int originalWidth;
        bool cursorEmbedded;
    } cases[] = {
        {R"({"x":0,"y":0,"width":2560,"height":1440,"scaled_width":1280})", 2.0, -1, false},
        {R"({"width":2560,"height":1440,"scaled_width":"1280"})", 2.0, -1, false},
        {R"({"width":1280,"height":720,"scaled_width":"0"})", 1.0, -1, false},
        {R"({"width":1280,"height":720,"scaled_width":"wide"})", 1.0, -1, false},
        {R"({"width":1280,"height":720,"scaled_width":2560})", 1.0, -1, false}, // larger than the width
        {R"({"width":1280,"height":720,"original_width":1280,"original_height":720,"cursor_embedded":1})", 1.0, 1280,
         true},
        {R"({"width":1280,"height":720,"cursor_embedded":true})", 1.0, -1, false},
    };
    for (const auto &c : cases) {
        const Display d = evtToDisplay(Json::parse(c.obj));
        EXPECT_DOUBLE_EQ(d.scale, c.scale) << c.obj;
        EXPECT_EQ(d.originalWidth, c.originalWidth) << c.obj;
        EXPECT_EQ(d.cursorEmbedded, c.cursorEmbedded) << c.obj;
    }
    // An object without any fields still decodes, with a fixed default size.
    const Display defaults = evtToDisplay(Json::object());
    EXPECT_EQ(defaults.width, 1080);
    EXPECT_EQ(defaults.height, 720);
    EXPECT_EQ(defaults.originalHeight, -1);
    // An object in place of the list is refused just like malformed text.
    EXPECT_THROW(decodeDisplays("{}"), std::exception);
    EXPECT_THROW(decodeDisplays("not json"), std::exception);
}

TEST(PeerInfoDecoding, ResolutionsSortedLargestFirstAndInvalidSkipped) {
    // Two of the five entries drop out: the zero width, and the width given as text, which is not
    // converted here as scaled_width is. The two 1920 widths are ordered by height, 1200 before
    // 1080.
    const auto list = parseResolutions(
        R"([{"width":1920,"height":1080},{"width":1280,"height":720},{"width":1920,"height":1200},{"width":0,"height":100},{"width":"800","height":600}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<Resolution>{{1920, 1200}, {1920, 1080}, {1280, 720}}));
    // The list may also come wrapped in an object, under "resolutions".
    const auto wrapped = parseResolutions(R"({"resolutions":[{"width":800,"height":600}]})");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->front().toString(), "Resolution(800,600)");
    // Unusable text gives an empty optional, where decodeDisplays throws.
    EXPECT_FALSE(parseResolutions("[oops"));
    EXPECT_FALSE(parseResolutions(R"({"other":[]})"));
}

TEST(PeerInfoDecoding, BoundingRectangleAndDisplayChoice) {
    Display a;
    a.width = 2560, a.height = 1440, a.scale = 2.0;
    Display b;
    b.x = 2560, b.width = 1280, b.height = 720;
    // Without scaling the right edge is 2560 + 1280 = 3840, and the taller display sets the
    // height, 1440.
    EXPECT_EQ(*getDisplaysRect({a, b}, false, false), QRectF(0, 0, 3840, 1440));
    // Sizes are divided by the scale but positions are not: a shrinks to 1280x720, b still starts
    // at 2560, so the width stays 3840 and the height drops to 720.
    EXPECT_EQ(*getDisplaysRect({a, b}, false, true), QRectF(0, 0, 3840, 720)) << "a Linux peer's sizes are scaled";
    EXPECT_EQ(*getDisplaysRect({a}, true, false), QRectF(0, 0, 1280, 720));
    EXPECT_FALSE(getDisplaysRect({}, false, false));

    PeerInfo pi;
    EXPECT_FALSE(pi.tryGetDisplay());
    pi.displays = {a, b};
    pi.currentDisplay = kAllDisplayValue;
    EXPECT_EQ(pi.getCurDisplays().size(), 2u);
    EXPECT_EQ(*pi.tryGetDisplay(), a);
    EXPECT_FALSE(pi.tryGetDisplayIfNotAllDisplay());
    pi.currentDisplay = 5;
    // An invalid index selects no display here, although tryGetDisplay below still returns one.
    EXPECT_TRUE(pi.getCurDisplays().empty());
    EXPECT_EQ(*pi.tryGetDisplay(), a) << "an invalid index falls back to the first display";
    EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(0), 2.0);
    // An index outside the list gives the neutral scale.
    EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(7), 1.0);
    pi.platform = "Mac OS";
    // The Mac platform counts as installed by itself; Windows does only once is_installed is
    // reported.
    EXPECT_TRUE(pi.isInstalled());
    pi.platform = "Windows";
    EXPECT_FALSE(pi.isInstalled());
    pi.platformAdditions = Json{{"is_installed", true}, {"velmora_virtual_displays", {1, 2}}};
    EXPECT_TRUE(pi.isInstalled());
    EXPECT_EQ(pi.velmoraVirtualDisplays(), (std::vector<int>{1, 2}));
    // The additions have no such count, which reads as zero.
    EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 0);
}

TEST(CachedPeerDataText, RoundTripAndRejection) {
    CachedPeerData d;
    d.peerInfo = Json{{"name", "peer_info"}, {"version", "1.4.6"}, {"displays", "[]"}};
    d.lastCursorId = Json{{"id", "7"}};
    d.permissions = {{"keyboard", false}, {"file", true}};
    d.secure = true;
    d.streamType = "TCP";
    const QString text = d.toString();
    const Json j = Json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto &[k, v] : j.items()) keys.push_back(k);
    // ordered_json keeps the order of the text, so this pins the order of the written keys as well
    // as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"updatePrivacyMode", "peerInfo", "lastCursorId", "permissions", "secure",
                                              "direct", "streamType"}));
    const auto back = CachedPeerData::fromString(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->peerInfo, d.peerInfo);
    EXPECT_EQ(back->lastCursorId, d.lastCursorId);
    EXPECT_EQ(back->permissions, d.permissions);
    EXPECT_TRUE(back->secure);
    // Never set above: an untouched flag comes back as false.
    EXPECT_FALSE(back->direct);
    EXPECT_EQ(back->streamType, "TCP");

    // Fresh data writes its defaults out, so its text has these keys too.
    const Json fresh = Json::parse(CachedPeerData().toString().toStdString());
    EXPECT_EQ(fresh["secure"], false);
    EXPECT_EQ(fresh["streamType"], "");

    // The objects among these each break one rule: streamType is absent, peerInfo is text, or a
    // permission or secure is the text "true" instead of a flag. Nothing is converted or filled
    // in; the whole text is rejected.
    for (
        const char *bad :
        {"", "[]",
         R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false})",
         R"({"updatePrivacyMode":{},"peerInfo":"x","lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
         R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"keyboard":"true"},"secure":false,"direct":false,"streamType":""})",
         R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":"true","direct":false,"streamType":""})"}) {
        EXPECT_FALSE(CachedPeerData::fromString(bad)) << bad;
    }
}

// A text nested `depth` lists deep around `inner`.
std::string nested(int depth, const std::string &inner = "0") {
    // For example, nested(2) gives "[[0]]".
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

// Converting a floating-point number that does not fit into int is undefined in C++, so the range
// has to be checked first. A width of 0 passes and -1 does not; an original size may be -1,
// meaning unknown, but not -2. 2147483648 is one more than a 32-bit int holds.
TEST(PeerInputLimits, DisplayNumbersAreRangeCheckedBeforeConversion) {
    struct Case {
        const char *obj;
        bool accepted;
    } cases[] = {
        {R"({"x":-1280.5,"y":0,"width":0,"height":720})", true},
        {R"({"width":65536,"height":1,"original_width":-1,"original_height":0})", true},
        {R"({"width":1280.9,"height":720})", true}, // cut toward zero like before
        {R"({"x":1e300,"width":1280,"height":720})", false},
        {R"({"y":-1e300,"width":1280,"height":720})", false},
        {R"({"width":2147483648,"height":720})", false},
        {R"({"width":-2147483648,"height":720})", false},
        {R"({"width":1280,"height":1e300})", false},
        {R"({"width":-1,"height":720})", false},
        {R"({"width":1280,"height":720,"original_width":2147483648})", false},
        {R"({"width":1280,"height":720,"original_height":-2})", false},
        {R"({"width":18446744073709551615,"height":720})", false},
    };
    for (const auto &c : cases) {
        const Json obj = Json::parse(c.obj);
        if (c.accepted) {
            EXPECT_NO_THROW(evtToDisplay(obj)) << c.obj;
        } else {
            EXPECT_THROW(evtToDisplay(obj), std::invalid_argument) << c.obj;
            // One bad display rejects the whole list, unlike parseResolutions, which skips the bad
            // entry.
            EXPECT_THROW(decodeDisplays(QString::fromStdString("[" + obj.dump() + "]")), std::invalid_argument)
                << c.obj;
        }
    }
    EXPECT_EQ(evtToDisplay(Json::parse(R"({"width":1280.9})")).width, 1280);

    const auto list = parseResolutions(
        R"([{"width":2147483648,"height":1080},{"width":1920,"height":-2147483648},{"width":1280,"height":720}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<Resolution>{{1280, 720}}));

    PeerInfo pi;
    pi.platformAdditions =
        Json::parse(R"({"amyuni_virtual_displays":1e300,"velmora_virtual_displays":[1e300,2,-3.5]})");
    // A count out of range reads as zero, as an absent one does.
    EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 0);
    // 1e300 is dropped from the list, and -3.5 is cut toward zero to -3, not down to -4.
    EXPECT_EQ(pi.velmoraVirtualDisplays(), (std::vector<int>{2, -3}));
}

TEST(PeerInputLimits, DeeplyNestedTextsAreRefusedNotRecursedInto) {
    // Descending 10000 levels by recursion could exhaust the stack, so the depth must be refused
    // up front.
    const std::string deep = nested(10000);
    EXPECT_THROW(decodeDisplays(QString::fromStdString(deep)), std::exception);
    // The limit covers the whole text, including values inside an entry.
    EXPECT_THROW(decodeDisplays(QString::fromStdString("[{\"x\":" + nested(10000) + "}]")), std::exception);
    EXPECT_FALSE(parseResolutions(QString::fromStdString(deep)));
    EXPECT_FALSE(parseResolutions(QString::fromStdString(R"({"resolutions":)" + deep + "}")));
    // All required keys are present with the right kinds around the deep value.
    const std::string cached = R"({"updatePrivacyMode":{},"peerInfo":{"displays":)" + deep +
                               R"(},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})";
    EXPECT_FALSE(CachedPeerData::fromString(QString::fromStdString(cached)));
    // Real texts are a few levels deep and stay readable.
    EXPECT_EQ(decodeDisplays(QString::fromStdString("[{\"x\":0,\"extra\":" + nested(50) + "}]")).size(), 1u);
}

TEST(ConnectionTypeState, InvalidUntilSetThenDirectEncrypted) {
    ConnectionType t;
    EXPECT_FALSE(t.isValid());
    t.setSecure(true);
    t.setDirect(true);
    // Both flags are set, but the type stays invalid until the stream type is known too.
    EXPECT_FALSE(t.isValid());
    t.setStreamType("TCP");
    EXPECT_TRUE(t.isValid());
    EXPECT_EQ(t.secure(), "secure");
    // A direct connection has an empty text; only a relayed one gets a suffix.
    EXPECT_EQ(t.direct(), "");
    t.setDirect(false);
    t.setSecure(false);
    EXPECT_EQ(t.direct(), "_relay");
    EXPECT_EQ(t.secure(), "insecure");
}

TEST(ConnTypes, TextAndCoreNumbers) {
    // The text carries the enum's name as a prefix, not just the value's.
    EXPECT_EQ(connTypeText(ConnType::viewCamera), "ConnType.viewCamera");
    EXPECT_EQ(connTypeCoreKind(ConnType::defaultConn), 0);
    // The core's numbering of connection kinds.
    EXPECT_EQ(connTypeCoreKind(ConnType::portForward), 2);
    EXPECT_EQ(connTypeCoreKind(ConnType::rdp), 3);
    EXPECT_EQ(connTypeCoreKind(ConnType::terminal), 4);
    EXPECT_EQ(connTypeCoreKind(ConnType::viewCamera), 5);
}

} // namespace
} // namespace velmora::testing
