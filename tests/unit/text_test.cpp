/*
 * Tests the UTF-8 text helpers: trimming and blank checks by the Unicode White_Space property, the
 * white-space and alphabetic predicates, strict validation, character counting and prefix taking,
 * and the encoder. Hand-picked cases pin the edge behaviour, and ICU's property lookup and UTF-8
 * iteration serve as the reference on random text and on ASCII. Malformed bytes are never taken as
 * white space or letters.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "text/text.hpp"

namespace lanxi {
namespace {

// Encodes one code point with append_utf8, for building test text.
std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

TEST(Text, TrimRemovesWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    // Only White_Space characters are removed. A cut-off E3 80 is malformed and stays, and the
    // stray 80 bytes before a full E3 80 80 must not be joined to it when scanning back from the
    // end.
    const std::vector<Case> cases = {
        {"", ""},
        {"a", "a"},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r a \r\n", "a"},
        {"\u3000\u8BCD\u3000", "\u8BCD"},
        {"\u00A0x\u0085", "x"},
        {"\u1680\u2000\u200A\u2028\u2029\u202F\u205F y \u3000", "y"},
        {" \u3000\t\n", ""},
        {"\uFEFF" "a\uFEFF", "\uFEFF" "a\uFEFF"},      // U+FEFF is not white space
        {"\u200B" "a\u200B", "\u200B" "a\u200B"},      // nor is ZERO WIDTH SPACE
        {"\x1C" "a\x1F", "\x1C" "a\x1F"},              // nor the ASCII separators
        {"\u180E" "a", "\u180E" "a"},                  // nor MONGOLIAN VOWEL SEPARATOR
        {"\xFF ", "\xFF"},                            // malformed bytes are never white space
        {" \x80", "\x80"},
        {"\xE3\x80 ", "\xE3\x80"},                    // a cut-off U+3000
        {"\x80\x80\x80\x80\xE3\x80\x80", "\x80\x80\x80\x80"},
        {"a\xE3\x80\x80\xE3\x80\x80", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
    EXPECT_TRUE(is_blank(" \u3000\t"));
    EXPECT_TRUE(is_blank(""));
    // U+FEFF between spaces is enough to make the text not blank.
    EXPECT_FALSE(is_blank(" \uFEFF "));
}

TEST(Text, TrimAgreesWithForwardScanOnRandomText) {
    // Trimming from the back must find the same end as walking forward with
    // ICU's decoder, malformed bytes included.
    const std::vector<std::string> pool = {" ",    "a",    "\u3000", "\u00A0", "\u4F60", "\x80",
                                           "\xE3", "\xE3\x80", "\xFF",    "\uFEFF",  "\t",     "\xF0\x9F\x98"};
    std::mt19937 rng(99);
    for (int t = 0; t < 20000; ++t) {
        std::string text;
        // Up to six pieces; E3, E3 80 and 80 may join into a full U+3000 or stay malformed,
        // depending on their neighbours.
        for (int k = rng() % 7; k > 0; --k) text += pool[rng() % pool.size()];
        const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
        int32_t n = static_cast<int32_t>(text.size()), i = 0;
        std::size_t first = text.size(), last = 0;
        while (i < n) {
            int32_t start = i;
            UChar32 c;
            // U8_NEXT moves i past one character or one malformed sequence and sets c negative
            // when malformed, which counts as text that is not white space.
            U8_NEXT(s, i, n, c);
            if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
                // first is the start of the first unit that is not white space and last the end of
                // the final one.
                if (first == text.size()) first = static_cast<std::size_t>(start);
                last = static_cast<std::size_t>(i);
            }
        }
        // first < last only if such a unit was found; otherwise the text is empty or all white
        // space and trims to nothing.
        std::string expected = first < last ? text.substr(first, last - first) : "";
        ASSERT_EQ(trim(text), expected) << text;
    }
}

TEST(Text, PropertiesMatchIcuOnAscii) {
    // The ASCII shortcuts must give ICU's answer.
    for (char32_t c = 0; c < 0x80; ++c) {
        EXPECT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) << static_cast<unsigned>(c);
        EXPECT_EQ(is_alphabetic(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) << static_cast<unsigned>(c);
        std::string one(1, static_cast<char>(c));
        // A single ASCII byte has letters only if it is one, and trims to empty only if it is
        // white space.
        EXPECT_EQ(has_alphabetic(one), is_alphabetic(c)) << static_cast<unsigned>(c);
        EXPECT_EQ(trim(one).empty(), is_white_space(c)) << static_cast<unsigned>(c);
    }
    EXPECT_FALSE(is_white_space(0xFEFF));
    EXPECT_TRUE(is_white_space(0x3000));
}

TEST(Text, IsValidUtf8IsStrict) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Strict means shortest form only, no surrogates, nothing above U+10FFFF and no cut-off
    // sequence, also where the fault follows a run of ASCII.
    const std::vector<Case> cases = {
        {"", true},
        {std::string("a\0b", 3), true},
        {"\u4F60\u597D\U0001F600", true},
        {"\xED\x9F\xBF", true},       // U+D7FF
        {"\xEE\x80\x80", true},       // U+E000
        {"\xEF\xBF\xBF", true},       // U+FFFF
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\x80", false},          // overlong
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xED\xA0\x80", false},      // surrogates
        {"\xED\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},
        {"\xE4\xBD", false},          // cut off
        {"abcdefghijklm\x80nop", false},
        {"abcdefghijklmnop\xE4\xBD\xA0", true},
        {"abcdefghijklmnop\xE4\xBD", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, CharCountAndTakeChars) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("\u4F60\u597D"), 2u);
    EXPECT_EQ(char_count("\U0001F600a"), 2u);
    // Ten Han characters and three ASCII letters make 13.
    EXPECT_EQ(char_count("\u4E00\u4E8C\u4E09\u56DB\u4E94\u516D\u4E03\u516B\u4E5D\u5341abc"), 13u);

    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"\u4F60\u597D\u4E16\u754C", 2, "\u4F60\u597D"},
        {"\u4F60\u597D", 2, "\u4F60\u597D"},
        {"\u4F60\u597D", 3, "\u4F60\u597D"},
        {"abc", 5, "abc"},
        {"abc", 0, ""},
        {"", 0, ""},
        {"\U0001F600\U0001F600", 1, "\U0001F600"},
        {"a\u4F60b", 2, "a\u4F60"},
    };
    for (const auto& c : cases) EXPECT_EQ(take_chars(c.in, c.max), c.out) << c.in << " " << c.max;

    // Long text of mixed widths: the counts of every prefix that ends on a
    // character boundary are known by construction.
    const char32_t widths[] = {U'a', 0xE9, 0x4F60, 0x1F600};
    std::string text;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < 300; ++i) {
        // (i * 7 + i / 5) % 4 mixes the widths; i = 0..5 picks a, U+1F600, U+4F60, U+00E9, a, a.
        text += utf8_of(widths[(i * 7 + i / 5) % 4]);
        // ends[i] is the byte length of the first i + 1 characters.
        ends.push_back(text.size());
    }
    for (std::size_t i = 0; i < ends.size(); ++i) {
        ASSERT_EQ(char_count(std::string_view(text).substr(0, ends[i])), i + 1);
        // take_chars must stop exactly on that boundary, never inside a multi-byte character.
        ASSERT_EQ(take_chars(text, i + 1).size(), ends[i]);
    }
}

TEST(Text, HasAlphabetic) {
    struct Case {
        std::string text;
        bool alpha;
    };
    // Letter numbers and combining marks with the property count; digits, punctuation and emoji do
    // not. Malformed bytes are passed over, so a later Han character still counts.
    const std::vector<Case> cases = {
        {"", false},
        {"123 _-!", false},
        {"1a", true},
        {"Z", true},
        {"\u4F60", true},              // Han
        {"\uFF11\uFF12\uFF13", false},  // fullwidth digits
        {"\uFF01\uFF1F\u3002", false},  // fullwidth punctuation
        {"\U0001F600", false},
        {"\u216B", true},              // ROMAN NUMERAL TWELVE
        {"\u30FC", true},              // KATAKANA-HIRAGANA PROLONGED SOUND MARK
        {"\u0345", true},              // Other_Alphabetic combining mark
        {"\xFF" "1", false},
        {"\xE4\xBD", false},           // a cut-off Han character
        {"12\xFF\u4F60", true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_alphabetic(c.text), c.alpha) << c.text;
}

TEST(Text, AppendUtf8AtEncodingBoundaries) {
    struct Case {
        char32_t c;
        std::string bytes;
    };
    // Each pair of rows is the last code point of one length and the first of the next, so every
    // change of UTF-8 length is covered.
    const std::vector<Case> cases = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_of(c.c), c.bytes) << static_cast<unsigned>(c.c);
}

}  // namespace
}  // namespace lanxi
