// Decoders against hand-derived cases, against ICU where ICU follows the
// same rules (UTF-8, UTF-16, the GB18030 mappings outside a known list), and
// the fast GB18030 decoder against a literal step-by-step form of the
// standard's algorithm.
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "text/text.hpp"

namespace lanxi {
namespace {

// One row of the four-byte ranges table: from this pointer on, code points rise one for one from
// code_point, which is how reference_gb18030 interpolates between rows.
struct Gb18030Range {
    std::uint32_t pointer;
    std::uint32_t code_point;
};
#include "text/gb18030_index.inc"

// One test vector: the encoded input bytes and the UTF-8 the decoder must produce from them.
struct DecodeCase {
    std::string bytes;
    std::string text;
};

// Formats bytes as space-separated uppercase hex pairs for failure messages; for example "A\x80"
// gives "41 80".
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        // b is unsigned char, so b >> 4 and b & 15 both stay in 0..15 and index the digit table.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Builds expectations through the library's own encoder from a known code point.
std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// The UTF-8 bytes of U+FFFD, EF BF BD, which every decoder here emits for malformed input.
const std::string FFFD = "\uFFFD";

// A byte string from a literal, NUL bytes included.
template <std::size_t N>
std::string B(const char (&s)[N]) {
    // N counts the literal's terminating NUL, so N - 1 keeps every byte before it, embedded NULs
    // included; B("A\0") has N = 3 and gives the two bytes 41 00.
    return std::string(s, N - 1);
}

// ICU's UTF-16 to UTF-8, failing on unpaired surrogates so that none slips by.
std::string icu_utf16_to_utf8(const std::u16string& units) {
    // A UTF-16 unit gives at most three UTF-8 bytes, and a surrogate pair is two units for four
    // bytes, so three per unit plus one always fits.
    std::string out(units.size() * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(units.data()),
                static_cast<int32_t>(units.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    // len is the count of bytes written, so the unused zero bytes are cut off.
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Owns one ICU converter; cnv is left null when the name is not known, which callers assert on
// before decoding. Copying is deleted so no two objects close the same converter.
struct IcuConverter {
    explicit IcuConverter(const char* name) {
        UErrorCode err = U_ZERO_ERROR;
        cnv = ucnv_open(name, &err);
        if (U_FAILURE(err)) cnv = nullptr;
    }
    ~IcuConverter() {
        if (cnv) ucnv_close(cnv);
    }
    IcuConverter(const IcuConverter&) = delete;
    IcuConverter& operator=(const IcuConverter&) = delete;

    // Decodes with ICU's default substitution of malformed input.
    std::string decode(std::string_view bytes) {
        // Resetting drops any partial sequence left from the previous input, so each call decodes
        // from a clean start.
        ucnv_reset(cnv);
        std::u16string units(bytes.size() + 2, u'\0');
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &err);
        EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
        units.resize(static_cast<std::size_t>(n));
        return icu_utf16_to_utf8(units);
    }
    UConverter* cnv;
};

// Length is drawn from 0 to max_len inclusive and each byte from pool; a pool of boundary bytes
// makes malformed and edge sequences common.
std::string random_bytes(std::mt19937& rng, const std::vector<unsigned char>& pool, std::size_t max_len) {
    std::string s(rng() % (max_len + 1), '\0');
    for (auto& b : s) b = static_cast<char>(pool[rng() % pool.size()]);
    return s;
}

// ---- UTF-8 ----

TEST(TextDecodeUtf8, Cases) {
    // Replacement follows the maximal-subpart rule: a cut-off prefix that was valid so far, such
    // as E0 A0, gives one U+FFFD, while each byte that cannot start or continue a sequence, such
    // as C0 or the 80 in E0 80 80, gives its own. A byte that breaks a sequence, like the A after
    // C2, is not consumed.
    const std::vector<DecodeCase> cases = {
        {"", ""},
        {"a\u00E9\u4F60\U0001F600", "a\u00E9\u4F60\U0001F600"},
        {"\xEF\xBB\xBF" "A", "\uFEFF" "A"},  // a byte-order mark is an ordinary character
        {"\x80", FFFD},
        {"\xFF", FFFD},
        {"\xC0\x80", FFFD + FFFD},
        {"\xC1\xBF", FFFD + FFFD},
        {"\xC2", FFFD},
        {"\xC2" "A", FFFD + "A"},
        {"\xE0\x80\x80", FFFD + FFFD + FFFD},
        {"\xE0\xA0", FFFD},
        {"\xE0\xA0" "A", FFFD + "A"},
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"\xED\x9F\xBF", "\uD7FF"},
        {"\xF0\x90\x80", FFFD},
        {"\xF0\x90\x80" "A", FFFD + "A"},
        {"\xF0\x80\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"\xF4\x8F\xBF\xBF", "\U0010FFFF"},
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"\xF5\x80", FFFD + FFFD},
        {"\xE2\x82\xAC\xE2\x82", "\u20AC" + FFFD},
        {"A\x80\x80" "B", "A" + FFFD + FFFD + "B"},
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
        {"0123456789abcdef\xFFghij", "0123456789abcdef" + FFFD + "ghij"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.text) << hex(c.bytes);
}

TEST(TextDecodeUtf8, AgreesWithIcuOnRandomInput) {
    // Lead bytes at each range edge, continuation bytes at the 80/8F/90/9F/A0/BF splits that E0,
    // ED, F0 and F4 check, and never-valid bytes, so random strings reach every branch.
    const std::vector<unsigned char> pool = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                             0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    // A fixed seed makes a failing input come back on the next run.
    std::mt19937 rng(20240918);
    for (int t = 0; t < 30000; ++t) {
        std::string s = random_bytes(rng, pool, 14);
        // One unit per input byte suffices: each substitution covers at least one byte and a
        // four-byte sequence gives only two units.
        std::u16string units(s.size() + 1, u'\0');
        int32_t len = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &len,
                             s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
        ASSERT_TRUE(U_SUCCESS(err));
        units.resize(static_cast<std::size_t>(len));
        std::string decoded = decode_utf8(s);
        ASSERT_EQ(decoded, icu_utf16_to_utf8(units)) << hex(s);
        // Decoding changes exactly the input that is not valid.
        ASSERT_EQ(is_valid_utf8(s), decoded == s) << hex(s);
    }
}

// ---- UTF-16 ----

TEST(TextDecodeUtf16, Cases) {
    // Little-endian bytes; the big-endian input is the same with each pair swapped.
    const std::vector<DecodeCase> cases = {
        {B(""), ""},
        {B("A\0"), "A"},
        {B("\xFF\xFE" "A\0"), "\uFEFF" "A"},
        {B("\0\0"), B("\0")},
        {B("A"), FFFD},
        {B("A\0B"), "A" + FFFD},
        {B("\x3D\xD8\x00\xDE"), "\U0001F600"},
        {B("\x3D\xD8"), FFFD},
        {B("\x3D\xD8" "A"), FFFD},  // pending lead and odd byte end as one
        {B("\x3D\xD8" "A\0"), FFFD + "A"},
        {B("\x00\xDE"), FFFD},
        {B("\x3D\xD8\x3D\xD8\x00\xDE"), FFFD + "\U0001F600"},
        {B("\x00\xDE\x3D\xD8"), FFFD + FFFD},
        {B("\xFF\xDB\xFF\xDF"), "\U0010FFFF"},
        {B("\xFF\xD7\x00\xE0"), "\uD7FF\uE000"},
        {B("\x60\x4F\x7D\x59"), "\u4F60\u597D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf16le(c.bytes), c.text) << "LE " << hex(c.bytes);
        std::string be = c.bytes;
        // Swapping each byte pair turns the little-endian vectors into big-endian ones; an odd
        // trailing byte has no partner and stays, so odd-length cases hold in both orders.
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        EXPECT_EQ(decode_utf16be(be), c.text) << "BE " << hex(be);
    }
}

TEST(TextDecodeUtf16, AgreesWithIcuOnRandomInput) {
    // Both converters are opened once and reset inside decode for each input.
    IcuConverter le("UTF-16LE"), be("UTF-16BE");
    ASSERT_TRUE(le.cnv && be.cnv);
    // D8-DB make high surrogate halves and DC-DF low ones, with D7 and E0 just outside, so random
    // pairs form valid, unpaired and reversed surrogates in both byte orders.
    const std::vector<unsigned char> pool = {0x00, 0x41, 0x20, 0xD7, 0xD8, 0xDB, 0xDC, 0xDF, 0xE0, 0xFE, 0xFF};
    std::mt19937 rng(7);
    for (int t = 0; t < 30000; ++t) {
        std::string s = random_bytes(rng, pool, 13);
        ASSERT_EQ(decode_utf16le(s), le.decode(s)) << "LE " << hex(s);
        ASSERT_EQ(decode_utf16be(s), be.decode(s)) << "BE " << hex(s);
    }
}

// ---- GB18030 ----

std::string four_bytes(std::uint32_t pointer) {
    // Turns a four-byte pointer back into bytes in mixed radix 10, 126, 10 over 30-39, 81-FE,
    // 30-39, with the first byte from 81; pointer 0 gives 81 30 81 30, which the cases decode to
    // U+0080.
    std::string b(4, '\0');
    b[3] = static_cast<char>(0x30 + pointer % 10);
    pointer /= 10;
    b[2] = static_cast<char>(0x81 + pointer % 126);
    pointer /= 126;
    b[1] = static_cast<char>(0x30 + pointer % 10);
    pointer /= 10;
    b[0] = static_cast<char>(0x81 + pointer);
    return b;
}

// Each lead has 190 trails: trail indexes 0-62 sit on bytes 40-7E and 63-189 on 80-FE, skipping
// 7F. Pointer 63 gives 0 / 190 = 0, lead 81, and trail 63 + 0x41, byte 80.
std::string two_bytes(std::uint32_t pointer) {
    unsigned trail = pointer % 190;
    return {static_cast<char>(0x81 + pointer / 190), static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}

// A bad trail in ASCII, such as 7F or a space after 81, is given back and read as its own
// character, while a bad non-ASCII trail such as FF is swallowed with the lead. After 81 30, a
// byte outside 81-FE gives one U+FFFD and the 30 comes out as "0".
TEST(TextDecodeGb18030, Cases) {
    const std::vector<DecodeCase> cases = {
        {"", ""},
        {"abc", "abc"},
        {"\xC4\xE3\xBA\xC3", "\u4F60\u597D"},
        {"\x80", "\u20AC"},
        {"a\x80" "b", "a\u20AC" "b"},
        {"\xA2\xE3", "\u20AC"},
        {"\xFF", FFFD},
        {"\x81", FFFD},
        {"\x81\x40", "\u4E02"},
        {"\x81\x41", "\u4E04"},
        {"\x81\x7E", "\u4E8A"},
        {"\x81\x80", "\u4E90"},
        {"\x81\xFE", "\u4FA2"},
        {"\xFE\x40", "\uFA0C"},
        {"\xA1\xAB", "\uFF5E"},
        {"\xA1\xAD", "\u2026"},
        {"\x81\x7F", FFFD + "\x7F"},
        {"\xFE\xFF", FFFD},
        {"\x81\xFF", FFFD},
        {"\x81\x20", FFFD + " "},
        {"\x81" "A", "\u4E04"},
        {"\xC4" "a", "\u8176"},
        {"\x81\x30", FFFD},
        {"\x81\x30\x81", FFFD},
        {"\x81\x30\x81\x30", "\u0080"},
        {"\x81\x30" "A", FFFD + "0A"},
        {"\x81\x30\xFF", FFFD + "0" + FFFD},
        {"\x81\x30\x81" "A", FFFD + "0\u4E04"},
        {"\x81\x30\x81\xFF", FFFD + "0" + FFFD},
        {"\x81\x30\xFE\x29", FFFD + "0" + FFFD + ")"},
        {"\x83\x36\xC8\x30", "\uE7C8"},
        {"\x81\x81\x30\x81\x30", "\u4E96" "0" + FFFD},
        {"\xA3\xA0", "\u3000"},
        {"\xA8\xBC", "\u1E3F"},
        {"\x81\x35\xF4\x36", "\u1E3E"},
        {"\x81\x35\xF4\x37", "\uE7C7"},
        {"\x81\x35\xF4\x38", "\u1E40"},
        {"\xA6\xD9", "\uFE10"},
        {"\xFE\x51", "\uE816"},
        {"\xFE\xFE", "\uE4C5"},
        {"\x84\x31\xA4\x39", "\uFFFF"},
        {"\x84\x31\xA5\x30", FFFD},
        {"\x8F\x39\xFE\x39", FFFD},
        {"\x90\x30\x81\x30", "\U00010000"},
        {"\xE3\x32\x9A\x35", "\U0010FFFF"},
        {"\xE3\x32\x9A\x36", FFFD},
        {"\xFE\x39\xFE\x39", FFFD},
        {"\x84\x31\xA5\x30" "A", FFFD + "A"},
        {std::string("\x81\0", 2), FFFD + std::string("\0", 1)},
        {"\xEF\xBB\xBF", "\u9518" + FFFD},  // no byte-order-mark handling
    };
    for (const auto& c : cases) EXPECT_EQ(decode_gb18030(c.bytes), c.text) << hex(c.bytes);
}

// Every two-byte and four-byte sequence that maps to a code point, against
// ICU. ICU follows GB18030-2005, so it differs exactly where the 2024 index
// follows GB18030-2022 and at A3 A0; those pointers are checked by value.
TEST(TextDecodeGb18030, MappingsAgreeWithIcuOutsideKnownDifferences) {
    // The whole test needs ICU's GB18030 converter, so it stops if that fails to open.
    IcuConverter icu("gb18030");
    ASSERT_TRUE(icu.cnv);
    // Kept in ascending pointer order: the loop walks this list in step with p, so an unsorted
    // entry would never match.
    const std::vector<std::pair<std::uint32_t, char32_t>> known = {
        {6555, 0x3000},  {7182, 0xFE10},  {7183, 0xFE12},  {7184, 0xFE11},  {7185, 0xFE13},
        {7186, 0xFE14},  {7187, 0xFE15},  {7188, 0xFE16},  {7201, 0xFE17},  {7202, 0xFE18},
        {7208, 0xFE19},  {23775, 0x9FB4}, {23783, 0x9FB5}, {23788, 0x9FB6}, {23789, 0x9FB7},
        {23795, 0x9FB8}, {23812, 0x9FB9}, {23829, 0x9FBA}, {23845, 0x9FBB},
    };
    std::size_t k = 0;
    // 126 leads times 190 trails covers every two-byte pointer.
    for (std::uint32_t p = 0; p < 126 * 190; ++p) {
        std::string b = two_bytes(p);
        // k moves only on a match, so each listed pointer is used once; the check that k reached
        // the end catches an entry that was skipped.
        if (k < known.size() && known[k].first == p) {
            EXPECT_EQ(decode_gb18030(b), utf8_of(known[k].second)) << "pointer " << p;
            ++k;
            continue;
        }
        ASSERT_EQ(decode_gb18030(b), icu.decode(b)) << "pointer " << p << " " << hex(b);
    }
    ASSERT_EQ(k, known.size());
    // Four-byte pointers: all of the BMP part, then a spread over the
    // supplementary planes with both of its ends.
    auto check_four = [&](std::uint32_t p) {
        std::string b = four_bytes(p);
        ASSERT_EQ(decode_gb18030(b), icu.decode(b)) << "pointer " << p << " " << hex(b);
    };
    // 39419 is the last BMP pointer: it gives 84 31 A4 39, which the cases decode to U+FFFF.
    for (std::uint32_t p = 0; p <= 39419; ++p) check_four(p);
    // From 189000 (90 30 81 30, U+10000) in steps of 61; the stride misses 1237575 (E3 32 9A 35,
    // U+10FFFF), so that pointer is checked on its own.
    for (std::uint32_t p = 189000; p <= 1237575; p += 61) check_four(p);
    check_four(1237575);
}

// The standard's decoder step by step: a byte queue, three state bytes, and
// bytes put back in front of the queue.
std::string reference_gb18030(std::string_view bytes) {
    std::deque<int> queue(bytes.begin(), bytes.end());
    // Bytes from char may be negative; masking maps them into 0..255 and leaves -1 free as the end
    // marker.
    for (auto& b : queue) b &= 0xFF;
    queue.push_back(-1);  // end of queue
    // Zero means unset: a held first or third byte is at least 81 and a second byte at least 30.
    int first = 0, second = 0, third = 0;
    std::string out;
    auto ranges_code_point = [](std::uint32_t pointer) -> char32_t {
        // A result of 0 means no code point; the caller turns it into U+FFFD.
        if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
        // Pointer 7457 is 81 35 F4 37, which the cases decode to U+E7C7 between neighbours that
        // give U+1E3E and U+1E40, so it is handled before the range lookup.
        if (pointer == 7457) return 0xE7C7;
        const Gb18030Range* last = nullptr;
        // Takes the last row, in table order, whose start is at or below the pointer.
        for (const auto& r : GB18030_RANGES)
            if (r.pointer <= pointer) last = &r;
        return last->code_point + pointer - last->pointer;
    };
    while (true) {
        int byte = queue.front();
        queue.pop_front();
        if (byte < 0) {
            if (first || second || third) out += FFFD;
            return out;
        }
        // A byte outside 30-39 after three held bytes puts back that byte, third and second, in
        // that order, so second is read next; only first is dropped. 81 30 FE 29 gives U+FFFD,
        // then "0", then U+FFFD and ")" for FE 29.
        if (third) {
            if (byte < 0x30 || byte > 0x39) {
                queue.push_front(byte);
                queue.push_front(third);
                queue.push_front(second);
                first = second = third = 0;
                out += FFFD;
                continue;
            }
            // 12600 is 10 * 126 * 10 and 1260 is 126 * 10, the inverse of four_bytes.
            std::uint32_t pointer = (first - 0x81) * 12600 + (second - 0x30) * 1260 + (third - 0x81) * 10 + byte - 0x30;
            first = second = third = 0;
            char32_t c = ranges_code_point(pointer);
            out += c ? utf8_of(c) : FFFD;
            continue;
        }
        if (second) {
            if (byte >= 0x81 && byte <= 0xFE) {
                third = byte;
                continue;
            }
            // The byte and then the held digit go back to the front, so the digit is read next and
            // comes out as ASCII.
            queue.push_front(byte);
            queue.push_front(second);
            first = second = 0;
            out += FFFD;
            continue;
        }
        if (first) {
            if (byte >= 0x30 && byte <= 0x39) {
                second = byte;
                continue;
            }
            int lead = first;
            first = 0;
            // The offset skips 7F, so trails 40-7E index 0-62 and 80-FE index 63-189.
            int offset = byte < 0x7F ? 0x40 : 0x41;
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE)) {
                out += utf8_of(GB18030_INDEX[(lead - 0x81) * 190 + (byte - offset)]);
                continue;
            }
            // Only an ASCII byte is put back; a bad non-ASCII trail is lost with its lead.
            if (byte < 0x80) queue.push_front(byte);
            out += FFFD;
            continue;
        }
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte == 0x80) {
            out += "\u20AC";
        } else if (byte <= 0xFE) {
            first = byte;
        } else {
            out += FFFD;
        }
    }
}

TEST(TextDecodeGb18030, AgreesWithStepByStepAlgorithmOnRandomInput) {
    // Bytes at the edges of every range the decoder tells apart.
    const std::vector<unsigned char> pool = {0x00, 0x2F, 0x30, 0x31, 0x35, 0x39, 0x3A, 0x3F, 0x40, 0x41, 0x7E,
                                             0x7F, 0x80, 0x81, 0x84, 0x8F, 0x90, 0xA0, 0xA3, 0xA4, 0xE3, 0xFE, 0xFF};
    std::mt19937 rng(18030);
    for (int t = 0; t < 40000; ++t) {
        std::string s = random_bytes(rng, pool, 12);
        ASSERT_EQ(decode_gb18030(s), reference_gb18030(s)) << hex(s);
    }
}

TEST(TextDecodeGb18030, LongInputDecodesPieceByPiece) {
    // Every piece ends in a neutral state, so the whole decodes to the
    // pieces' decodings in a row.
    const std::vector<std::string> pieces = {"abc", "\xC4\xE3\xBA\xC3", "\x80", "\x81\x30\x81\x30", "\x81" "A",
                                             "\x81\x30" "A", "\xFF", "\x90\x30\x81\x30", "\x81\x7F"};
    std::string input, expected;
    // 3u << 20 is 3 MiB; pieces are added in turn until the input passes that size, and the
    // expected text is built from each piece decoded alone.
    for (int round = 0; input.size() < (3u << 20); ++round) {
        const std::string& p = pieces[round % pieces.size()];
        input += p;
        expected += decode_gb18030(p);
    }
    EXPECT_EQ(decode_gb18030(input), expected);
}

}  // namespace
}  // namespace lanxi
