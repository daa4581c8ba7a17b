#include "mining/banned_words.hpp"

#include "text/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lanxi {
namespace {

// The rule the automaton stands for: any trimmed, non-blank entry found as a substring.
bool plain_rule(const std::vector<std::string>& entries, std::string_view word) {
    for (const auto& entry : entries) {
        std::string_view t = trim(entry);
        if (!t.empty() && word.find(t) != std::string_view::npos) return true;
    }
    return false;
}

TEST(BannedWords, AgreesWithThePlainSubstringRule) {
    struct Case {
        std::vector<std::string> entries;
        std::string word;
        bool banned;
    };
    const std::vector<Case> cases = {
        {{}, "抖音", false},
        {{"", "  ", "\u3000", "\t\n"}, "抖音", false},  // empty and blank entries ban nothing
        {{" 抖 "}, "抖音", true},                        // trimmed before use
        {{"音乐"}, "抖音", false},
        {{"抖音"}, "抖音", true},                        // equal to the word
        {{"抖音短视频"}, "抖音", false},                 // longer than the word
        {{"abcd", "bc"}, "xbcx", true},                  // one entry inside another
        {{"abcd", "bc"}, "abcx", true},
        {{"abcd", "bcx"}, "abcd", true},                 // a failed longer match falls back onto a shorter one
        {{"abcd", "cdx"}, "abcdx", true},
        {{"aab"}, "aaab", true},
        {{"X"}, "x", false},                             // case-sensitive
        {{"音"}, "抖音", true},                          // multi-byte text
        {{"\xE9\x9F"}, "抖音", true},                    // byte-wise, as a find would be
        {{"乐"}, "抖音", false},
        {{"手机", "壳"}, "手机壳", true},
        {{"ab", "b c"}, "a b c", true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(plain_rule(c.entries, c.word), c.banned) << c.word;
        EXPECT_EQ(BannedWords(c.entries).bans(c.word), c.banned) << c.word << " / " << ::testing::PrintToString(c.entries);
    }
}

TEST(BannedWords, AgreesWithThePlainRuleOnRandomText) {
    // A small alphabet, ASCII and multi-byte, so that entries overlap and nest often.
    const std::vector<std::string> alphabet = {"a", "b", "c", " ", "抖", "音", "\xE6\x8A"};
    std::mt19937 random(20);
    auto text = [&](std::size_t max_len) {
        std::string out;
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_len)(random);
        for (std::size_t i = 0; i < n; ++i)
            out += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> entries;
        const int count = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < count; ++i) entries.push_back(text(4));
        const BannedWords banned(entries);
        for (int w = 0; w < 40; ++w) {
            const std::string word = text(10);
            ASSERT_EQ(banned.bans(word), plain_rule(entries, word))
                << ::testing::PrintToString(word) << " / " << ::testing::PrintToString(entries);
        }
    }
}

}  // namespace
}  // namespace lanxi
