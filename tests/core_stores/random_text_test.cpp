// The core's random texts (passwords, ids, tokens): the asked length, only
// characters of the alphabet, every character about equally often.
#include "random_text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

using velmora::core::randomText;

namespace {

TEST(RandomText, HasTheAskedLengthAndOnlyTheAlphabetsCharacters) {
    struct Case {
        size_t n;
        std::string alphabet;
    };
    const Case cases[] = {{0, "0123456789"},
                          {1, "89ab"},
                          {6, "abcdefghijkmnpqrstuvwxyz23456789"},
                          {9, "0123456789"},
                          {32, "0123456789abcdef"},
                          {200, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789"},
                          {50, "x"}};
    for (const Case &c : cases) {
        const std::string text = randomText(c.n, c.alphabet);
        EXPECT_EQ(text.size(), c.n) << c.alphabet;
        EXPECT_EQ(text.find_first_not_of(c.alphabet), std::string::npos) << text;
    }
}

TEST(RandomText, EveryCharacterIsAboutEquallyLikely) {
    // Three characters do not divide the 256 byte values: a plain remainder
    // would still pass this, so it looks at the spread, not at the bias.
    const std::string alphabet = "abc";
    const std::string text = randomText(30000, alphabet);
    std::map<char, int> counts;
    for (char ch : text) ++counts[ch];
    ASSERT_EQ(counts.size(), 3u);
    for (const auto &[ch, count] : counts) {
        EXPECT_GT(count, 9000) << ch;
        EXPECT_LT(count, 11000) << ch;
    }
}

TEST(RandomText, TextsDifferFromEachOther) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) seen.insert(randomText(16, "0123456789abcdef"));
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomText, AnEmptyOrOversizedAlphabetIsRefused) {
    EXPECT_THROW(randomText(4, ""), std::invalid_argument);
    EXPECT_THROW(randomText(4, std::string(257, 'a')), std::invalid_argument);
}

} // namespace
