#include "text/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

namespace lanxi {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::uint64_t load8(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// End of the run of ASCII bytes that starts at `i`.
std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
    while (i + 8 <= n && (load8(s + i) & HIGH_BITS) == 0) i += 8;
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// One step of the WHATWG UTF-8 decoder at a non-ASCII byte `s[i]`. On a valid
// sequence gives its length and sets `cp`; on a malformed one gives the
// length of its maximal subpart (at least 1) as a negative number, since the
// byte that broke the sequence is read again as the start of the next one.
int utf8_step(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
    unsigned char b0 = s[i];
    int need;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= n) return -k;  // the end of the input inside a sequence
        unsigned char b = s[i + k];
        if (b < lower || b > upper) return -k;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return need + 1;
}

// Decodes the valid scalar value at `i`; gives its length, or 0 when the
// bytes at `i` are not a valid sequence.
std::size_t next_scalar(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
    if (s[i] < 0x80) {
        cp = s[i];
        return 1;
    }
    int len = utf8_step(s, n, i, cp);
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

bool is_ascii_white_space(unsigned char b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::size_t len;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    } else if (c < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        len = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        len = 4;
    }
    out.append(buf, len);
}

bool is_valid_utf8(std::string_view bytes) {
    const unsigned char* s = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (true) {
        i = skip_ascii(s, n, i);
        if (i == n) return true;
        char32_t cp;
        int len = utf8_step(s, n, i, cp);
        if (len < 0) return false;
        i += static_cast<std::size_t>(len);
    }
}

std::vector<std::string> split_trimmed(std::string_view text, std::string_view separators) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trim(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const unsigned char* s = bytes_of(text);
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        char32_t c;
        std::size_t len = next_scalar(s, end, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    // From the back: the last character starts at the last byte that is not a
    // continuation byte. A lead byte always starts a sequence when scanning
    // forward, so decoding from there gives the same answer as a forward scan.
    while (end > begin) {
        if (s[end - 1] < 0x80) {
            if (!is_ascii_white_space(s[end - 1])) break;
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (s[start] & 0xC0) == 0x80) --start;
        char32_t c;
        if (next_scalar(s, end, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view utf8) {
    // Every byte but a continuation byte (10xxxxxx) starts a scalar value.
    const unsigned char* s = bytes_of(utf8);
    const std::size_t n = utf8.size();
    std::size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = load8(s + i);
        std::uint64_t continuation = w & ~(w << 1) & HIGH_BITS;
        count += 8 - static_cast<std::size_t>(std::popcount(continuation));
    }
    for (; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) ++count;
    return count;
}

std::string_view take_chars(std::string_view utf8, std::size_t max_chars) {
    if (utf8.size() <= max_chars) return utf8;  // never more characters than bytes
    const unsigned char* s = bytes_of(utf8);
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            if (count == max_chars) return utf8.substr(0, i);
            ++count;
        }
    }
    return utf8;
}

bool has_alphabetic(std::string_view utf8) {
    const unsigned char* s = bytes_of(utf8);
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') return true;
            ++i;
            continue;
        }
        char32_t c;
        std::size_t len = next_scalar(s, n, i, c);
        if (len == 0) {
            ++i;  // a malformed byte is no letter
            continue;
        }
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
        i += len;
    }
    return false;
}

std::string decode_utf8(std::string_view bytes) {
    // Valid stretches are copied whole; each maximal subpart of a malformed
    // sequence becomes one U+FFFD.
    const unsigned char* s = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    std::size_t copied = 0, i = 0;
    while (true) {
        i = skip_ascii(s, n, i);
        if (i == n) break;
        char32_t cp;
        int len = utf8_step(s, n, i, cp);
        if (len > 0) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        out.append(bytes.data() + copied, i - copied);
        append_utf8(out, REPLACEMENT);
        i += static_cast<std::size_t>(-len);
        copied = i;
    }
    out.append(bytes.data() + copied, n - copied);
    return out;
}

namespace {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    const unsigned char* s = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n / 2 * 3 + 3);
    const int hi = big_endian ? 0 : 1;
    char16_t lead = 0;  // a pending lead surrogate, 0 when none
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        char16_t u = static_cast<char16_t>((s[i + hi] << 8) | s[i + 1 - hi]);
        if (lead != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (u - 0xDC00));
                lead = 0;
                continue;
            }
            lead = 0;
            append_utf8(out, REPLACEMENT);  // the lead was unpaired; u is read again
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            lead = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    // A pending lead surrogate, an odd last byte, or both give one U+FFFD.
    if (lead != 0 || i < n) append_utf8(out, REPLACEMENT);
    return out;
}

}  // namespace

std::string decode_utf16le(std::string_view bytes) { return decode_utf16(bytes, false); }
std::string decode_utf16be(std::string_view bytes) { return decode_utf16(bytes, true); }

std::string decode_detected(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16le(bytes.substr(2));
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16be(bytes.substr(2));
    return decode_gb18030(bytes);
}

}  // namespace lanxi
