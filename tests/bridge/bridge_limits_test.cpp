// Native messages the binding refuses to copy: nested too deeply (the copy
// and its destruction recurse once per level) or with a negative length.
#include "generated_bridge/bridge_runtime.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;
using namespace velmora::testing;

namespace {

// A list in a list ... `depth` levels, the innermost holding a text; built
// without recursion so the test itself cannot overflow.
struct NestedValue {
    // Each level points to the next and the last to the leaf: a depth of 2 gives levels[0],
    // levels[1], leaf, and a depth of 0 only the leaf. The pointers lead into this object, so it
    // must not be copied, and levels must not grow once they are set.
    explicit NestedValue(int depth) : levels(size_t(depth)) {
        leaf.kind = CORE_VALUE_TEXT;
        leaf.as.text = text;
        leaf.len = 4;
        for (size_t i = 0; i < levels.size(); ++i) {
            levels[i].kind = CORE_VALUE_LIST;
            levels[i].len = 1;
            levels[i].as.items = i + 1 < levels.size() ? &levels[i + 1] : &leaf;
        }
    }
    CoreValue *root() { return levels.empty() ? &leaf : &levels.front(); }
    std::vector<CoreValue> levels;
    CoreValue leaf{};
    char text[5] = "deep";
};

// Tests both sides of the limit: kMaxWireDepth levels still copy, one more throws.
TEST(BridgeLimits, CopiesAreBoundedInDepthAndLength) {
    struct Case {
        int depth;
        bool copies;
    } cases[] = {{0, true}, {1, true}, {kMaxWireDepth, true}, {kMaxWireDepth + 1, false}, {20000, false}};
    for (const auto &c : cases) {
        NestedValue v(c.depth);
        if (c.copies) {
            const WireValue copy = copyFromCore(v.root());
            const WireValue *inner = &copy;
            // Steps down one list per level, so after depth steps inner must be the text.
            for (int i = 0; i < c.depth; ++i) inner = &inner->get<WireList>()->front();
            EXPECT_EQ(*inner->get<std::string>(), "deep") << c.depth;
        } else {
            EXPECT_THROW(copyFromCore(v.root()), MalformedCoreValue) << c.depth;
        }
    }
    // Each kind that carries a length must refuse -1. The data pointers are null here, so the
    // check has to come before any element is read.
    for (int kind : {CORE_VALUE_TEXT, CORE_VALUE_LIST, CORE_VALUE_BYTES, CORE_VALUE_I32_DATA}) {
        CoreValue bad{};
        bad.kind = kind;
        bad.len = -1;
        EXPECT_THROW(copyFromCore(&bad), MalformedCoreValue) << kind;
    }
}

// The post still counts as accepted although the message cannot be copied. The receiver gets an
// error in its place, a list of four that starts with 1, the code and the text, so a waiting
// caller is answered and not left hanging.
TEST(BridgeLimits, ATooDeepMessageReachesItsPortAsAnError) {
    auto &registry = bridge::PortRegistry::instance();
    std::optional<WireValue> received;
    const int64_t port =
        registry.open(bridge::PortKind::OneShot, QStringLiteral("limits"), [&](const WireValue &m) { received = m; });
    NestedValue v(20000);
    EXPECT_TRUE(bridge::PortRegistry::postFunction(port, v.root()));
    ASSERT_TRUE(runUntil([&] { return received.has_value(); }));
    const auto *l = received->get<WireList>();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 4u);
    EXPECT_EQ((*l)[0], WireValue(int32_t(1)));
    EXPECT_EQ(*(*l)[1].get<std::string>(), "MALFORMED_MESSAGE");
    EXPECT_NE((*l)[2].get<std::string>()->find("nested deeper than 64"), std::string::npos);
}

} // namespace
