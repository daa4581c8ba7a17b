#include "text/text.hpp"

#include <optional>

#include <unicode/uchar.h>

namespace lanxi {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one strict UTF-8 sequence at `pos`; gives false on a malformed one.
bool next_scalar(std::string_view s, std::size_t& pos, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        ++pos;
        return true;
    }
    std::size_t need;
    char32_t cp;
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
        return false;
    }
    if (pos + need >= s.size()) return false;
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char b = byte(pos + i);
        if (b < lower || b > upper) return false;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += need + 1;
    out = cp;
    return true;
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    char32_t c;
    while (pos < bytes.size())
        if (!next_scalar(bytes, pos, c)) return false;
    return true;
}

std::string_view trim(std::string_view text) {
    // Leading side.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        char32_t c;
        if (!next_scalar(text, pos, c) || !is_white_space(c)) break;
        begin = pos;
    }
    // Trailing side: scan forward, remembering where the last non-space ends.
    std::size_t end = begin, pos = begin;
    while (pos < text.size()) {
        char32_t c;
        std::size_t start = pos;
        if (!next_scalar(text, pos, c)) {
            pos = start + 1;
            end = pos;
            continue;
        }
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char b : utf8)
        if ((b & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view take_chars(std::string_view utf8, std::size_t max_chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (n == max_chars) return utf8.substr(0, i);
            ++n;
        }
    }
    return utf8;
}

bool has_alphabetic(std::string_view utf8) {
    std::size_t pos = 0;
    char32_t c;
    while (pos < utf8.size()) {
        if (!next_scalar(utf8, pos, c)) {
            ++pos;
            continue;
        }
        if (is_alphabetic(c)) return true;
    }
    return false;
}

std::string decode_utf8(std::string_view bytes) {
    // WHATWG: a maximal invalid prefix becomes one U+FFFD, and the byte that
    // broke it is looked at again.
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t c;
        std::size_t start = pos;
        if (next_scalar(bytes, pos, c)) {
            out.append(bytes.substr(start, pos - start));
            continue;
        }
        // Skip the lead and every continuation byte that was still acceptable.
        unsigned char b0 = static_cast<unsigned char>(bytes[start]);
        std::size_t skip = 1;
        unsigned char lower = 0x80, upper = 0xBF;
        std::size_t need = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lower = 0xA0;
            if (b0 == 0xED) upper = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lower = 0x90;
            if (b0 == 0xF4) upper = 0x8F;
        }
        for (std::size_t i = 1; i <= need && start + i < bytes.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[start + i]);
            if (b < lower || b > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++skip;
        }
        append_utf8(out, REPLACEMENT);
        pos = start + skip;
    }
    return out;
}

namespace {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char16_t {
        unsigned char a = static_cast<unsigned char>(bytes[i]);
        unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    };
    std::size_t i = 0;
    std::optional<char16_t> lead;
    for (; i + 1 < bytes.size(); i += 2) {
        char16_t u = unit(i);
        if (lead) {
            char16_t hi = *lead;
            lead.reset();
            if (u >= 0xDC00 && u <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) + (u - 0xDC00));
                continue;
            }
            append_utf8(out, REPLACEMENT);  // the lead was unpaired; look at u again
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            lead = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    // A dangling lead surrogate or an odd byte at the end each give one U+FFFD.
    if (lead || i < bytes.size()) append_utf8(out, REPLACEMENT);
    return out;
}

}  // namespace

std::string decode_utf16le(std::string_view bytes) { return decode_utf16(bytes, false); }
std::string decode_utf16be(std::string_view bytes) { return decode_utf16(bytes, true); }

}  // namespace lanxi
